// SPDX-License-Identifier: MIT
#include "gui/mainwindow.h"
#include "gui/plugin.h"
#include "gui/views/thumbsview.h"

// Opens a sideways strip of thumbnails in a floating dock.
class ThumbsStripPlugin final : public desktop::MainPlugin
{
public:
    QString name() const override { return QStringLiteral("Thumb Strip"); }
    int kind() const override { return ViewKind; }
    void execute(desktop::MainWindow* window, desktop::FileList* list) override
    {
        window->addFloatingDock(
            new desktop::ThumbsView(window, list, &window->thumbCache(), false, false));
    }
};

namespace {
const desktop::PluginRegistration<ThumbsStripPlugin> registration;
} // namespace
