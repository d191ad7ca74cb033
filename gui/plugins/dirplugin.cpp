// SPDX-License-Identifier: MIT
#include "gui/mainwindow.h"
#include "gui/plugin.h"
#include "gui/views/dirview.h"

// Opens the folder tree in a floating dock.
class DirPlugin final : public desktop::MainPlugin
{
public:
    QString name() const override { return QStringLiteral("Folders"); }
    int kind() const override { return ViewKind; }
    void execute(desktop::MainWindow* window, desktop::FileList* list) override
    {
        window->addFloatingDock(new desktop::DirView(list));
    }
};

namespace {
const desktop::PluginRegistration<DirPlugin> registration;
} // namespace
