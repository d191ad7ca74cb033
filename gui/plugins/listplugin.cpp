// SPDX-License-Identifier: MIT
#include "gui/mainwindow.h"
#include "gui/plugin.h"
#include "gui/views/listviews.h"

// Opens the file table in a floating dock.
class ListPlugin final : public desktop::MainPlugin
{
public:
    QString name() const override { return QStringLiteral("File List"); }
    int kind() const override { return ViewKind; }
    void execute(desktop::MainWindow* window, desktop::FileList* list) override
    {
        window->addFloatingDock(new desktop::ListView(window, list));
    }
};

namespace {
const desktop::PluginRegistration<ListPlugin> registration;
} // namespace
