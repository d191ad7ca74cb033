// SPDX-License-Identifier: MIT
#include "gui/mainwindow.h"
#include "gui/plugin.h"
#include "gui/views/queryviews.h"

// Opens a tag search over the list in a floating dock.
class SearchPlugin final : public desktop::MainPlugin
{
public:
    QString name() const override { return QStringLiteral("Search by Tags"); }
    int kind() const override { return ViewKind; }
    void execute(desktop::MainWindow* window, desktop::FileList* list) override
    {
        window->addFloatingDock(new desktop::SearchView(list));
    }
};

namespace {
const desktop::PluginRegistration<SearchPlugin> registration;
} // namespace
