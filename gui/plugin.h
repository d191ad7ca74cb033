// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

#include <memory>
#include <vector>

namespace desktop {

class FileList;
class MainWindow;

// A command on the list's selection or a view opened on demand. Each main window makes its own
// instance of every registered plug-in and offers it in the menu its kind names.
class MainPlugin
{
public:
    enum Kind
    {
        SelectionKind = 1,
        ViewKind = 2,
        PluginMenuKind = 3,
    };

    virtual ~MainPlugin();

    // The menu text, also the sort key.
    virtual QString name() const = 0;
    virtual int kind() const;
    virtual void execute(MainWindow* window, FileList* list) = 0;
};

using PluginFactory = std::unique_ptr<MainPlugin> (*)();

// Plug-ins register once, before the first window is built; the list lives for the process.
void registerPlugin(PluginFactory factory);
const std::vector<PluginFactory>& pluginFactories();

// Registers `Plugin` when constructed; each plug-in's file holds one at namespace scope, so that
// the plug-ins register in the order their objects are linked.
template <class Plugin> struct PluginRegistration final
{
    PluginRegistration()
    {
        registerPlugin([]() -> std::unique_ptr<MainPlugin> { return std::make_unique<Plugin>(); });
    }
};

} // namespace desktop
