// SPDX-License-Identifier: MIT
#include "gui/mainwindow.h"
#include "gui/plugin.h"
#include "gui/views/queryviews.h"

// Opens a tag filter for the list in a floating dock.
class FilterPlugin final : public desktop::MainPlugin
{
public:
    QString name() const override { return QStringLiteral("Filter by Tags"); }
    int kind() const override { return ViewKind; }
    void execute(desktop::MainWindow* window, desktop::FileList* list) override
    {
        window->addFloatingDock(new desktop::QueryView(list));
    }
};

namespace {
const desktop::PluginRegistration<FilterPlugin> registration;
} // namespace
