// SPDX-License-Identifier: MIT
#include "gui/mainwindow.h"
#include "gui/plugin.h"
#include "gui/views/thumbsview.h"

// Opens a grid of thumbnails in a floating dock; activating a cell opens no window.
class ThumbsPlugin final : public desktop::MainPlugin
{
public:
    QString name() const override { return QStringLiteral("Thumbnails"); }
    int kind() const override { return ViewKind; }
    void execute(desktop::MainWindow* window, desktop::FileList* list) override
    {
        window->addFloatingDock(
            new desktop::ThumbsView(window, list, &window->thumbCache(), true, false));
    }
};

namespace {
const desktop::PluginRegistration<ThumbsPlugin> registration;
} // namespace
