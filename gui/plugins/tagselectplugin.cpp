// SPDX-License-Identifier: MIT
#include "gui/mainwindow.h"
#include "gui/plugin.h"
#include "gui/views/queryviews.h"

// Opens the tag selection line in a floating dock; the Selection menu's command of the same name
// asks once instead.
class TagSelectPlugin final : public desktop::MainPlugin
{
public:
    QString name() const override { return QStringLiteral("Select by Tags"); }
    int kind() const override { return ViewKind; }
    void execute(desktop::MainWindow* window, desktop::FileList* list) override
    {
        window->addFloatingDock(new desktop::TagSelectView(list));
    }
};

namespace {
const desktop::PluginRegistration<TagSelectPlugin> registration;
} // namespace
