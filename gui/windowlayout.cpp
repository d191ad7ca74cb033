// SPDX-License-Identifier: MIT
// The arrangements of views a main window can be built in.
#include "app/mainstate.h"
#include "gui/mainwindow.h"
#include "gui/views/dirview.h"
#include "gui/views/listviews.h"
#include "gui/views/mainimageview.h"
#include "gui/views/queryviews.h"
#include "gui/views/tageditor.h"
#include "gui/views/thumbsview.h"

#include <QBoxLayout>
#include <QDockWidget>
#include <QStyle>

namespace desktop {

MainImageView* MainWindow::makeImageView()
{
    return new MainImageView(this, fileList, &state->imageCache);
}

// The image over a centred information line and the four step buttons.
QWidget* MainWindow::imageComposite()
{
    auto* composite = new QWidget;
    auto* column = new QVBoxLayout(composite);
    MainImageView* image = makeImageView();
    column->addWidget(image, 1);
    auto* infoRow = new QHBoxLayout;
    infoRow->addStretch(1);
    auto* info = new InfoView(fileList, &state->imageCache);
    connect(image, &MainImageView::zoomChanged, info, &InfoView::showZoomLevel);
    infoRow->addWidget(info);
    infoRow->addStretch(1);
    column->addLayout(infoRow, 0);
    column->addWidget(new VCRView(this, fileList), 0);
    return composite;
}

// The image over a centred tag search line.
QWidget* MainWindow::searchComposite()
{
    auto* composite = new QWidget;
    auto* column = new QVBoxLayout(composite);
    column->addWidget(makeImageView(), 1);
    auto* searchRow = new QHBoxLayout;
    searchRow->addStretch(1);
    searchRow->addWidget(new SearchSelectView(fileList));
    searchRow->addStretch(1);
    column->addLayout(searchRow, 0);
    return composite;
}

// Shuffling and the tag filter, stacked at the top of their dock.
QWidget* MainWindow::filterPanel()
{
    auto* panel = new QWidget;
    panel->setWindowTitle(QStringLiteral("Filter"));
    auto* column = new QVBoxLayout(panel);
    column->addWidget(new ShuffleView(fileList));
    column->addWidget(new QueryView(fileList));
    column->addStretch(1);
    return panel;
}

// Opens a thumbnail grid's dock wide enough for a few cells side by side: docks start at their
// content's size hint, which would leave a grid of one column.
void MainWindow::widenGridDock(QDockWidget* dock, ThumbsView* grid)
{
    constexpr int gridColumns = 3;
    // A dock among tabs gets its width less the frames of the tab group and of its own page,
    // on either side.
    const int tabGroupFrame =
        tabifiedDockWidgets(dock).isEmpty()
            ? 0
            : 4 * style()->pixelMetric(QStyle::PM_DockWidgetFrameWidth, nullptr, dock);
    resizeDocks({dock}, {grid->widthForColumns(gridColumns) + tabGroupFrame}, Qt::Horizontal);
}

QWidget* MainWindow::buildLayout(int layout, QWidget** focus)
{
    const auto thumbs = [this](bool grid, bool openWindow) {
        return new ThumbsView(this, fileList, &state->thumbCache, grid, openWindow);
    };
    const auto imageViewOf = [](QWidget* composite) {
        return composite->findChild<MainImageView*>();
    };

    switch (layout) {
    case ImageViewLayout: {
        QWidget* central = imageComposite();
        *focus = imageViewOf(central);
        return central;
    }
    case ThumbStripLayout: {
        QWidget* central = imageComposite();
        *focus = imageViewOf(central);
        addDockWidget(Qt::BottomDockWidgetArea, makeDock(thumbs(false, false)));
        return central;
    }
    case ThumbnailCatalogLayout: {
        ThumbsView* grid = thumbs(true, false);
        QDockWidget* gridDock = makeDock(grid);
        addDockWidget(Qt::LeftDockWidgetArea, gridDock);
        QWidget* central = searchComposite();
        *focus = imageViewOf(central);
        addDockWidget(Qt::RightDockWidgetArea, makeDock(new TagEditorView(this, fileList)));
        widenGridDock(gridDock, grid);
        return central;
    }
    case FolderAndListLayout: {
        addDockWidget(Qt::LeftDockWidgetArea, makeDock(new DirView(fileList)));
        QDockWidget* listDock = makeDock(new ListView(this, fileList));
        addDockWidget(Qt::LeftDockWidgetArea, listDock);
        ThumbsView* grid = thumbs(true, false);
        QDockWidget* thumbsDock = makeDock(grid);
        addDockWidget(Qt::LeftDockWidgetArea, thumbsDock);
        tabifyDockWidget(listDock, thumbsDock);
        QWidget* central = searchComposite();
        *focus = imageViewOf(central);
        addDockWidget(Qt::RightDockWidgetArea, makeDock(new TagEditorView(this, fileList)));
        addDockWidget(Qt::RightDockWidgetArea, makeDock(filterPanel()));
        widenGridDock(thumbsDock, grid);
        return central;
    }
    case ThumbnailsLayout:
        addDockWidget(Qt::LeftDockWidgetArea, makeDock(new DirView(fileList)));
        return thumbs(true, true);
    default:
        return nullptr;
    }
}

} // namespace desktop
