// SPDX-License-Identifier: MIT
#include "gui/mainwindow.h"
#include "gui/plugin.h"
#include "gui/views/mainimageview.h"

// Opens another view of the current image in a floating dock.
class MainImagePlugin final : public desktop::MainPlugin
{
public:
    QString name() const override { return QStringLiteral("Image"); }
    int kind() const override { return ViewKind; }
    void execute(desktop::MainWindow* window, desktop::FileList* list) override
    {
        window->addFloatingDock(new desktop::MainImageView(window, list, &window->imageCache()));
    }
};

namespace {
const desktop::PluginRegistration<MainImagePlugin> registration;
} // namespace
