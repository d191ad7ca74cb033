// SPDX-License-Identifier: MIT
#include "gui/mainwindow.h"
#include "gui/plugin.h"
#include "gui/views/mainimageview.h"

#include <QBoxLayout>
#include <QWidget>

// Opens the current image above the First, Previous, Next and Last buttons in a floating dock.
class MainImageVCRPlugin final : public desktop::MainPlugin
{
public:
    QString name() const override { return QStringLiteral("Image with Controls"); }
    // Without this override the base class would return SelectionKind.
    int kind() const override { return ViewKind; }
    void execute(desktop::MainWindow* window, desktop::FileList* list) override
    {
        auto* composite = new QWidget;
        composite->setWindowTitle(QStringLiteral("Image with Controls"));
        // Constructed on the composite, this layout makes it the parent of each widget added
        // below, so deleting the composite deletes them too.
        auto* column = new QVBoxLayout(composite);
        // Stretch 1 here against 0 for the buttons gives the image the spare height when the dock
        // grows.
        column->addWidget(new desktop::MainImageView(window, list, &window->imageCache()), 1);
        auto* row = new QHBoxLayout;
        row->addStretch(1);
        column->addLayout(row);
        column->addWidget(new desktop::VCRView(window, list), 0);
        window->addFloatingDock(composite);
    }
};

namespace {
// Only the factory is stored at static initialisation; a plug-in object exists once that factory
// is called.
const desktop::PluginRegistration<MainImageVCRPlugin> registration;
} // namespace
