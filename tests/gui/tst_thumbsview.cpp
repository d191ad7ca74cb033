// SPDX-License-Identifier: MIT
// The thumbnail cells: what one cell paints and when, and the strip and grid views over them.
#include "engine/engine.h"
#include "engine/thumbstore.h"
#include "gui/mainwindow.h"
#include "gui/views/listviews.h"
#include "gui/views/mainimageview.h"
#include "gui/views/thumbsview.h"
#include "support/guisupport.h"

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QItemSelectionModel>
#include <QPainter>
#include <QScreen>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QStyleOptionViewItem>
#include <QTest>

using desktop::EntryHandle;
using desktop::FileList;
using desktop::MainWindow;
using desktop::ThumbsDelegate;
using desktop::ThumbsView;

namespace {

// Where the cell is painted on the canvas, away from its edges so that spills show.
constexpr int cellLeft = 20;
constexpr int cellTop = 30;
// The grey differs from the white cell and from the black selection frame, so a pixel painted
// outside the cell shows up as a change of colour.
const QRgb canvasColour = qRgb(128, 128, 128);
// Far enough from white, black and the canvas grey that thumbnailArea can pick it out with a
// tolerance: against the grey, red alone differs by 92.
const QColor sourceColour(220, 30, 30);

QRect cellRect()
{
    return QRect(cellLeft, cellTop, ThumbsDelegate::cellWidth, ThumbsDelegate::cellHeight);
}

// Sets just the rectangle and the state; the font, palette and the rest keep the defaults of the
// option.
QStyleOptionViewItem cellOption(bool selected)
{
    QStyleOptionViewItem option;
    option.rect = cellRect();
    option.state = QStyle::State_Enabled;
    if (selected)
        option.state |= QStyle::State_Selected;
    return option;
}

QImage blankCanvas()
{
    // The 20 extra pixels on the right and at the bottom, with cellLeft and cellTop on the other
    // sides, leave canvas all round the cell.
    QImage canvas(cellLeft + ThumbsDelegate::cellWidth + 20,
                  cellTop + ThumbsDelegate::cellHeight + 20, QImage::Format_RGB32);
    canvas.fill(canvasColour);
    return canvas;
}

// Calls the delegate directly, with no view in between. A paint is not only a picture: it is also
// what makes the delegate ask for a missing item or thumbnail, so the number and order of calls
// matter in the tests below.
QImage paintCell(const ThumbsDelegate& delegate, const QModelIndex& index, bool selected = false)
{
    QImage canvas = blankCanvas();
    QPainter painter(&canvas);
    delegate.paint(&painter, cellOption(selected), index);
    return canvas;
}

// The line under the file name that shows the tags, or "loading..." until the item is known.
QImage tagLine(const QImage& canvas)
{
    return canvas.copy(cellLeft, cellTop + 140, ThumbsDelegate::cellWidth, 20);
}

// The tag line as it looks with `text` on it, drawn by the same painter defaults.
QImage tagLineWith(const QString& text)
{
    QImage canvas = blankCanvas();
    QPainter painter(&canvas);
    // Fills the cell with the painter's default background, white, since the text would otherwise
    // stand on the canvas grey and never match a painted cell.
    painter.eraseRect(QRectF(cellRect()));
    // Callers compare this line pixel by pixel with a painted cell, so the rectangle and alignment
    // must match what the delegate uses; a shift of one pixel fails them.
    painter.drawText(QRect(cellLeft, cellTop + 140, ThumbsDelegate::cellWidth, 20),
                     Qt::AlignHCenter | Qt::AlignTop, text);
    // Painting is ended before the image is copied, so that no painter is active on the canvas
    // while it is read.
    painter.end();
    return tagLine(canvas);
}

// The bounding box of the pixels in the source images' colour, with their count.
QRect thumbnailArea(const QImage& canvas, int* count = nullptr)
{
    // Starts null. Uniting a null rectangle with another gives the other, so the first match
    // starts the box, and with no match the result equals QRect(), which tests read as "no
    // thumbnail drawn".
    QRect area;
    int found = 0;
    for (int y = 0; y < canvas.height(); ++y) {
        for (int x = 0; x < canvas.width(); ++x) {
            const QColor pixel = canvas.pixelColor(x, y);
            // The tolerance of 40 for each channel allows for JPEG loss. A pixel of (200, 45, 20)
            // counts, while the canvas grey (128, 128, 128) does not.
            if (qAbs(pixel.red() - sourceColour.red()) < 40 &&
                qAbs(pixel.green() - sourceColour.green()) < 40 &&
                qAbs(pixel.blue() - sourceColour.blue()) < 40) {
                area |= QRect(x, y, 1, 1);
                ++found;
            }
        }
    }
    if (count)
        *count = found;
    return area;
}

// Goes through the application's top-level widgets, hidden ones included, and keeps the main
// windows. This is how a test finds a window that the code under test opened by itself.
QList<MainWindow*> mainWindows()
{
    QList<MainWindow*> windows;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* window = qobject_cast<MainWindow*>(widget))
            windows.append(window);
    }
    return windows;
}

} // namespace

class TestThumbsView : public QObject, public testsupport::GuiFixture
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void cellFitsHalvedThumbnail_data();
    void cellFitsHalvedThumbnail();
    void cellFramesSelection_data();
    void cellFramesSelection();
    void cellLoadsItemInBackground();
    void entryChangeDoesNotHash();
    void cellShowsThumbnailOrBrokenMark_data();
    void cellShowsThumbnailOrBrokenMark();
    void cellOfUnreadableFileShowsBrokenMark();

    void viewShapes_data();
    void viewShapes();
    void rotationAsksCacheAgain();
    void scrolledGridKeepsThumbsNearScreen();
    void activationOpensImageWindow_data();
    void activationOpensImageWindow();

private:
    // Reads through `state`, which init() and cleanup() open and close around each test, so the
    // reference is not to be kept beyond one test.
    FileList& list() { return state->fileList; }
    // Lists a new folder holding one solid image of `size`; returns its canonical path.
    QString listSolidImage(const QSize& size);
    void addShapeRows();
};

void TestThumbsView::initTestCase()
{
    // Sends QStandardPaths lookups to test locations instead of the user's own. It has to come
    // before anything asks for such a path, hence once ahead of all tests.
    QStandardPaths::setTestModeEnabled(true);
}

void TestThumbsView::init()
{
    // Runs before each data row, so no row sees the list or cache of another. Tests that scan no
    // folder themselves rely on the rows this leaves in the list: cellFramesSelection uses row 0
    // and activationOpensImageWindow row 1.
    QVERIFY(openState(2));
}

void TestThumbsView::cleanup()
{
    // Qt Test calls this after a failed row too, so a test may return early from a failed check
    // without closing anything.
    closeState();
}

// Reports failure by an empty string, since QVERIFY returns without a value and cannot be used
// here; callers check for it. The file is listed but not yet catalogued, which the background
// loading tests depend on.
QString TestThumbsView::listSolidImage(const QSize& size)
{
    const QString dir = folder->filePath(QStringLiteral("solid"));
    if (!QDir().mkpath(dir))
        return QString();
    const QString path = dir + QStringLiteral("/solid.png");
    QImage image(size, QImage::Format_RGB32);
    image.fill(sourceColour);
    if (!image.save(path))
        return QString();
    scan(dir);
    // Canonical because the temporary folder may be reached through a symbolic link, and the tests
    // look up the pending load and the stored item by this path.
    return QFileInfo(path).canonicalFilePath();
}

void TestThumbsView::cellFitsHalvedThumbnail_data()
{
    QTest::addColumn<QSize>("source");
    QTest::addColumn<QRect>("drawn");

    // The thumbnail fits 266 x 200 and is drawn at half size, centred in a 133 x 100 box
    // 5 pixels inside the cell.
    QTest::newRow("fills the box") << QSize(266, 200) << QRect(5, 5, 133, 100);
    // Fitting 300 x 400 into 266 x 200 gives 150 x 200, drawn as 75 x 100. The left edge is 5 +
    // (133 - 75) / 2 = 34.
    QTest::newRow("portrait") << QSize(300, 400) << QRect(34, 5, 75, 100);
    // Already fits, so it is just halved to 50 x 25. The offsets round down: 5 + 83 / 2 = 46 and 5
    // + 75 / 2 = 42.
    QTest::newRow("small, not enlarged") << QSize(100, 50) << QRect(46, 42, 50, 25);
}

void TestThumbsView::cellFitsHalvedThumbnail()
{
    QFETCH(QSize, source);
    QFETCH(QRect, drawn);

    const QString path = listSolidImage(source);
    QVERIFY(!path.isEmpty());
    const EntryHandle entry = list().entryAt(0);
    // Catalogued here, so that the cell goes straight to the thumbnail.
    const QString hash = entry->hash();
    QVERIFY(!hash.isEmpty());
    const QModelIndex index = list().index(0, 0);
    ThumbsDelegate delegate(&list(), &state->thumbCache);
    QCOMPARE(delegate.sizeHint(cellOption(false), index), QSize(153, 180));
    // An empty option and an invalid index give the same size, so the hint depends on neither. The
    // views need this, as they treat all cells as equal in size.
    QCOMPARE(delegate.sizeHint(QStyleOptionViewItem(), QModelIndex()), QSize(153, 180));

    // The first paint finds no thumbnail and draws none, but it asks for one. Without this paint
    // the wait below would time out.
    QCOMPARE(thumbnailArea(paintCell(delegate, index)), QRect());
    QVERIFY(!delegate.isShown(hash));
    // The thumbnail is kept by hash, rotation and size together. QTRY_VERIFY runs the event loop
    // while waiting, which lets the background result arrive.
    QTRY_VERIFY(state->thumbCache.containsThumb(hash, entry->rotation(), 266, 200));

    int count = 0;
    QCOMPARE(thumbnailArea(paintCell(delegate, index), &count),
             drawn.translated(cellLeft, cellTop));
    // The bounding box alone would also match a thumbnail with holes; the count proves it solid,
    // for example 133 * 100 = 13300 pixels in the first row.
    QCOMPARE(count, drawn.width() * drawn.height());
    // Having the thumbnail in the cache is not enough for isShown: it was false after the first
    // paint and turns true once a paint has drawn the thumbnail.
    QVERIFY(delegate.isShown(hash));
}

void TestThumbsView::cellFramesSelection_data()
{
    QTest::addColumn<bool>("selected");
    QTest::newRow("selected") << true;
    QTest::newRow("not selected") << false;
}

// Samples single pixels on the frame, just inside it and just outside the cell. An unselected cell
// must be white at the frame's points, so the same points serve both rows.
void TestThumbsView::cellFramesSelection()
{
    QFETCH(bool, selected);
    ThumbsDelegate delegate(&list(), &state->thumbCache);
    const QImage canvas = paintCell(delegate, list().index(0, 0), selected);

    const QRect cell = cellRect();
    const QList<QPoint> onFrame = {
        {cell.left() + 2, cell.center().y()}, {cell.right() - 2, cell.center().y()},
        {cell.center().x(), cell.top() + 2},  {cell.center().x(), cell.bottom() - 2},
        {cell.left() + 1, cell.top() + 1},    {cell.right() - 1, cell.bottom() - 1},
    };
    const QRgb frameColour = selected ? qRgb(0, 0, 0) : qRgb(255, 255, 255);
    for (const QPoint& point : onFrame) {
        // Written with QVERIFY2 so that a failure names the point in cell coordinates, not canvas
        // coordinates.
        QVERIFY2(canvas.pixel(point) == frameColour,
                 qPrintable(QStringLiteral("pixel %1,%2 of the cell is %3")
                                .arg(point.x() - cell.left())
                                .arg(point.y() - cell.top())
                                .arg(canvas.pixelColor(point).name())));
    }
    // The frame is 4 pixels wide and stays inside the cell.
    const QList<QPoint> offFrame = {
        {cell.left() + 5, cell.center().y()},
        {cell.right() - 5, cell.center().y()},
        {cell.center().x(), cell.top() + 5},
    };
    // The left and top points lie on the first column and row of the thumbnail's box, so they are
    // white only while no thumbnail is drawn. The test therefore paints once and does not wait.
    for (const QPoint& point : offFrame)
        QCOMPARE(canvas.pixel(point), qRgb(255, 255, 255));
    // QRect::right() and bottom() are the last pixels inside, so adding 1 gives the first pixel
    // outside.
    const QList<QPoint> outside = {
        {cell.left() - 1, cell.center().y()},
        {cell.right() + 1, cell.center().y()},
        {cell.center().x(), cell.top() - 1},
        {cell.center().x(), cell.bottom() + 1},
    };
    for (const QPoint& point : outside)
        QCOMPARE(canvas.pixel(point), canvasColour);
}

void TestThumbsView::cellLoadsItemInBackground()
{
    const QString path = listSolidImage(QSize(266, 200));
    QVERIFY(!path.isEmpty());
    const EntryHandle entry = list().entryAt(0);
    const QModelIndex index = list().index(0, 0);
    ThumbsDelegate delegate(&list(), &state->thumbCache);
    // Nothing may be pending beforehand, or the check after the paint would not prove that the
    // paint asked for the item.
    QVERIFY(!list().isItemLoadPending(path));

    const QImage loading = paintCell(delegate, index);
    QVERIFY2(list().isItemLoadPending(path), "the cell did not ask for the item");
    // Checked straight after the paint, before the event loop runs again: a stored item at this
    // point could only come from hashing inside the paint itself.
    QVERIFY2(storedItem(path).id.isNull(), "the cell catalogued the file on the GUI thread");
    QCOMPARE(tagLine(loading), tagLineWith("loading..."));
    QCOMPARE(thumbnailArea(loading), QRect());

    // Starts as true so that the wait passes only once isItemLoaded has cleared it.
    bool wouldBlock = true;
    QTRY_VERIFY(entry->isItemLoaded(&wouldBlock) && !wouldBlock);
    QVERIFY(!storedItem(path).id.isNull());
    // Loaded but without tags, the line is blank, which differs from "loading...".
    QCOMPARE(tagLine(paintCell(delegate, index)), tagLineWith(QString()));

    // A reference to the entry's own item, so the tags inserted below are what the next paint
    // reads, with no reload.
    tavrin::FileItemRecord& item = entry->item();
    bool rotationChanged = false;
    item.insertTag("sun", &rotationChanged);
    item.insertTag("beach", &rotationChanged);
    QVERIFY(engine->saveItem(item, QDateTime::currentDateTime()));
    // Inserted as "sun" then "beach" but shown as "beach sun": the line follows the tags' sorted
    // order, not the order of insertion.
    QCOMPARE(tagLine(paintCell(delegate, index)), tagLineWith("beach sun"));

    QTRY_VERIFY(state->thumbCache.containsThumb(entry->hash(), entry->rotation(), 266, 200));
    const QImage done = paintCell(delegate, index);
    QCOMPARE(thumbnailArea(done), QRect(cellLeft + 5, cellTop + 5, 133, 100));
    QCOMPARE(tagLine(done), tagLineWith("beach sun"));
}

void TestThumbsView::entryChangeDoesNotHash()
{
    const QString path = listSolidImage(QSize(40, 30));
    QVERIFY(!path.isEmpty());
    // No main window: its information line would catalogue the current file itself.
    ThumbsView thumbs(nullptr, &list(), &state->thumbCache, false, false);
    // The file has not been catalogued so far, so a stored item after this notification could only
    // come from the view's reaction to it.
    list().notifyEntryChanged(0, nullptr);
    QVERIFY2(storedItem(path).id.isNull(), "the view catalogued the file on the GUI thread");
}

void TestThumbsView::cellShowsThumbnailOrBrokenMark_data()
{
    QTest::addColumn<QString>("name");
    // Empty: a 266 x 200 image in the source colour, saved in the format the name says.
    QTest::addColumn<QByteArray>("content");

    QTest::newRow("jpeg suffix") << QStringLiteral("scan.jpeg") << QByteArray();
    QTest::newRow("upper JPE suffix") << QStringLiteral("scan.JPE") << QByteArray();
    QTest::newRow("text named jpg") << QStringLiteral("bad.jpg") << QByteArray("not an image");
    // Starts as a PNG does but goes on with 500 equal bytes, so the file looks like an image and
    // fails only when it is decoded.
    QTest::newRow("png of noise") << QStringLiteral("noise.png")
                                  << QByteArray("\x89PNG\r\n\x1a\n").append(500, '\x5a');
}

// A photo's cell shows its thumbnail; a file no thumbnail can be made of shows a broken-image
// mark in the thumbnail's box, and its thumbnail is not asked for again and again.
void TestThumbsView::cellShowsThumbnailOrBrokenMark()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, content);

    const QString dir = folder->filePath(QStringLiteral("one"));
    QVERIFY(QDir().mkpath(dir));
    const QString path = dir + u'/' + name;
    if (content.isEmpty()) {
        QImage image(QSize(266, 200), QImage::Format_RGB32);
        image.fill(sourceColour);
        // The format is given outright, so writing the file does not depend on whether Qt knows
        // the suffix, as with "scan.JPE".
        QVERIFY(image.save(path, "JPEG", 95));
    } else {
        testsupport::writeFile(path, content);
    }
    scan(dir);
    QCOMPARE(list().rowCount(), 1);
    const EntryHandle entry = list().entryAt(0);
    const QString hash = entry->hash();
    QVERIFY(!hash.isEmpty());
    const QModelIndex index = list().index(0, 0);
    ThumbsDelegate delegate(&list(), &state->thumbCache);
    const QRect box(cellLeft + 5, cellTop + 5, 133, 100);
    // Serves two ends: it keeps the look of an empty box to compare with later, and it makes the
    // delegate ask for the thumbnail.
    const QImage blankBox = paintCell(delegate, index).copy(box);
    // Holds for the broken files as well: the cache records a thumbnail that could not be made,
    // and that record is what stops further attempts.
    QTRY_VERIFY(state->thumbCache.containsThumb(hash, entry->rotation(), 266, 200));

    const QImage canvas = paintCell(delegate, index);
    // A broken-image mark counts as shown too, so isShown tells that the cell is finished, not
    // that it has a picture.
    QVERIFY(delegate.isShown(hash));
    if (content.isEmpty()) {
        QCOMPARE(thumbnailArea(canvas), box);
        return;
    }
    QVERIFY2(canvas.copy(box) != blankBox, "the box of a failed thumbnail is left empty");
    // The key is built from the same hash, rotation and size as the cell's request; any other
    // value would make the pending check below pass without testing anything.
    const QString key = tavrin::thumbPath(hash, entry->rotation(), 266, 200);
    for (int paint = 0; paint < 3; ++paint) {
        QCOMPARE(paintCell(delegate, index).copy(box), canvas.copy(box));
        // Lets queued work run between paints, so that a repeated request would have the chance to
        // start before it is looked for.
        QCoreApplication::processEvents();
        QVERIFY2(!state->thumbCache.isThumbPending(key), "the failed thumbnail is made again");
    }
}

// A file that can no longer be read when its cell asks for it (here emptied after the walk)
// ends its "loading..." with the broken-image mark.
void TestThumbsView::cellOfUnreadableFileShowsBrokenMark()
{
    const QString path = listSolidImage(QSize(266, 200));
    QVERIFY(!path.isEmpty());
    // Emptied after the scan, so the row stays in the list, and before the first paint, so the
    // cell's request is the one that meets the empty file.
    testsupport::writeFile(path, QByteArray());
    const EntryHandle entry = list().entryAt(0);
    const QModelIndex index = list().index(0, 0);
    ThumbsDelegate delegate(&list(), &state->thumbCache);
    const QRect box(cellLeft + 5, cellTop + 5, 133, 100);

    // Also the baseline for the box: the wait below ends when the box no longer looks like this.
    const QImage loading = paintCell(delegate, index);
    QCOMPARE(tagLine(loading), tagLineWith("loading..."));
    bool wouldBlock = true;
    QTRY_VERIFY(entry->isItemLoaded(&wouldBlock) && !wouldBlock);
    // A hash of the content before it was emptied may still land first; then the thumbnail that
    // cannot be made ends in the same mark a little later.
    QTRY_VERIFY2(paintCell(delegate, index).copy(box) != loading.copy(box),
                 "the box of an unreadable file is left empty");
    QCOMPARE(tagLine(paintCell(delegate, index)), tagLineWith(QString()));
    // The paints above came after loading had ended, so this also shows that painting an
    // unreadable file does not ask for it again.
    QVERIFY(!list().isItemLoadPending(path));
}

// Shared by two tests that each fetch just the columns they need: viewShapes leaves out
// `opensWindow`, and activationOpensImageWindow leaves out `grid`.
void TestThumbsView::addShapeRows()
{
    QTest::addColumn<int>("layout");
    QTest::addColumn<bool>("grid");
    QTest::addColumn<bool>("opensWindow");
    QTest::newRow("strip") << int(desktop::ThumbStripLayout) << false << false;
    QTest::newRow("grid") << int(desktop::ThumbnailCatalogLayout) << true << false;
    QTest::newRow("opening grid") << int(desktop::ThumbnailsLayout) << true << true;
}

void TestThumbsView::viewShapes_data()
{
    addShapeRows();
}

void TestThumbsView::viewShapes()
{
    QFETCH(int, layout);
    QFETCH(bool, grid);

    auto* window = new MainWindow(layout, state);
    auto* thumbs = window->findChild<ThumbsView*>();
    QVERIFY(thumbs);
    MyListView* cells = thumbs->cells();
    QCOMPARE(thumbs->windowTitle(), QString("Thumbnails"));
    QCOMPARE(cells->isWrapping(), grid);
    QCOMPARE(cells->isSelectionRectVisible(), grid);
    QCOMPARE(cells->flow(), QListView::LeftToRight);
    QVERIFY(cells->uniformItemSizes());
    QVERIFY(cells->hasFixedCellSize());
    QCOMPARE(cells->model(), &list());
    QCOMPARE(cells->selectionModel(), list().selectionModel());
    // Compared by address: the delegate whose isShown() and shownCount() other tests query must be
    // the one that paints the cells.
    QCOMPARE(cells->itemDelegate(), &thumbs->cellDelegate());
}

// A rotation leaves the file's hash unchanged, so the view has to notice it by other means and
// drop the thumbnail it shows under that same hash.
void TestThumbsView::rotationAsksCacheAgain()
{
    auto* window = new MainWindow(desktop::ThumbStripLayout, state);
    window->resize(900, 700);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    auto* thumbs = window->findChild<ThumbsView*>();
    QVERIFY(thumbs);
    // Computed from the file directly, so getting the hash does not go through the list's entry
    // and leaves the loading to the window.
    const QString hash = tavrin::hashFile(paths[0]);
    QTRY_VERIFY(thumbs->cellDelegate().isShown(hash));
    // Once the preloader is done, only the cell can ask for the rotated thumbnail.
    QTRY_VERIFY(!state->futureLoader.isRunning());
    // Proves that the rotated thumbnail was not made ahead of time; otherwise the later wait for
    // it would show nothing.
    QVERIFY(!state->thumbCache.containsThumb(hash, 1, 266, 200));

    list().selectionModel()->select(list().index(0, 0), QItemSelectionModel::ClearAndSelect);
    // A second view on the same list makes the change, so the strip can learn of it only through
    // what they share.
    desktop::View other(&list());
    other.addTagToSelection("rotate=90");
    // Checked before the event loop runs again, so the old thumbnail must be dropped during the
    // change itself, not at some later repaint.
    QVERIFY2(!thumbs->cellDelegate().isShown(hash), "the strip kept the unrotated thumbnail");
    QTRY_VERIFY(state->thumbCache.containsThumb(hash, 1, 266, 200));
    QTRY_VERIFY(thumbs->cellDelegate().isShown(hash));
}

// Scrolled from the first cell to the last, a grid holds the thumbnails of the cells on screen and
// of a few screens around them, not of every cell it has painted; a cell scrolled back to paints
// its thumbnail again, with its tags, never "loading...".
void TestThumbsView::scrolledGridKeepsThumbsNearScreen()
{
    // Distinct content for each file: the same colour in another size.
    const QString dir = folder->filePath(QStringLiteral("many"));
    QVERIFY(QDir().mkpath(dir));
    constexpr int files = 5000;
    for (int i = 0; i < files; ++i) {
        // Each pair of i % 70 and i / 70 occurs once, so no two sizes agree: file 71 is 3 x 3 and
        // file 4999 is 31 x 73. Equal files would share a hash, and one shown thumbnail would then
        // stand for several cells.
        QImage image(QSize(2 + i % 70, 2 + i / 70), QImage::Format_RGB32);
        image.fill(sourceColour);
        // Padded to four digits, so that the names sort in the order of their numbers.
        QVERIFY(image.save(dir + QStringLiteral("/%1.png").arg(i, 4, 10, QLatin1Char('0'))));
    }
    scan(dir);
    QCOMPARE(list().rowCount(), files);

    ThumbsView thumbs(nullptr, &list(), &state->thumbCache, true, false);
    thumbs.resize(1000, 700);
    thumbs.show();
    QVERIFY(QTest::qWaitForWindowExposed(&thumbs));
    MyListView* cells = thumbs.cells();
    const QRect screen = cells->viewport()->rect();
    // visualRect is in viewport coordinates and changes with scrolling, so this has to be called
    // again after each move. Cells that are only partly visible count as well.
    const auto rowsOnScreen = [&] {
        QList<int> rows;
        for (int row = 0; row < files; ++row) {
            if (cells->visualRect(list().index(row, 0)).intersects(screen))
                rows.append(row);
        }
        return rows;
    };
    // Waits up to 20 seconds until each given row is loaded and its thumbnail is shown, and
    // returns false on timeout. An empty list of rows passes at once.
    const auto thumbsShown = [&](const QList<int>& rows) {
        return QTest::qWaitFor(
            [&] {
                for (int row : rows) {
                    bool wouldBlock = false;
                    const EntryHandle entry = list().entryAt(row);
                    // The order matters: hash() is asked only after the item is loaded, as it
                    // would otherwise catalogue the file right here instead of leaving that to the
                    // cell.
                    if (!entry->isItemLoaded(&wouldBlock) ||
                        !thumbs.cellDelegate().isShown(entry->hash()))
                        return false;
                }
                return true;
            },
            20000);
    };

    const QList<int> firstScreen = rowsOnScreen();
    QVERIFY(!firstScreen.isEmpty());
    QVERIFY(thumbsShown(firstScreen));
    const QString firstHash = list().entryAt(0)->hash();
    // The screen itself plus keptScreens on either side. With 30 cells on screen and 2 kept
    // screens, for example, the bound would be (2 * 2 + 1) * 30 = 150.
    const int bound = (2 * ThumbsView::keptScreens + 1) * int(firstScreen.size());
    QScrollBar* bar = cells->verticalScrollBar();
    QVERIFY(bar->maximum() > 0);
    int largest = 0;
    // Goes one page past the maximum because setValue clamps. With a maximum of 250 and a page of
    // 100 the values are 0, 100, 200 and 300, and the last one lands on 250, the true end.
    for (int value = 0; value <= bar->maximum() + bar->pageStep(); value += bar->pageStep()) {
        bar->setValue(value);
        QVERIFY(thumbsShown(rowsOnScreen()));
        // Measured only after the screen has filled, so the bound is tested with the thumbnails of
        // this position already added.
        largest = std::max(largest, thumbs.cellDelegate().shownCount());
        QVERIFY2(largest <= bound,
                 qPrintable(QStringLiteral("%1 thumbnails held at %2, more than %3")
                                .arg(largest)
                                .arg(value)
                                .arg(bound)));
    }
    // Without this the bound could be kept by dropping the wrong cells; the first one is now
    // farthest away and must be gone.
    QVERIFY2(!thumbs.cellDelegate().isShown(firstHash),
             "the first cell's thumbnail is still held");

    bar->setValue(0);
    // Painted before any waiting: the thumbnail was dropped, but the item stays loaded, so the tag
    // line is blank at once.
    QCOMPARE(tagLine(paintCell(thumbs.cellDelegate(), list().index(0, 0))),
             tagLineWith(QString()));
    QVERIFY(thumbsShown(firstScreen));
    // The first image is 2 x 2 and is drawn at half size, about one pixel, so the test asks only
    // that something is drawn.
    QVERIFY(!thumbnailArea(paintCell(thumbs.cellDelegate(), list().index(0, 0))).isEmpty());
}

void TestThumbsView::activationOpensImageWindow_data()
{
    addShapeRows();
}

void TestThumbsView::activationOpensImageWindow()
{
    QFETCH(int, layout);
    QFETCH(bool, opensWindow);

    auto* window = new MainWindow(layout, state);
    window->resize(900, 700);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    auto* thumbs = window->findChild<ThumbsView*>();
    QVERIFY(thumbs);
    MyListView* cells = thumbs->cells();
    const QRect cell = cells->visualRect(list().index(1, 0));
    // A click outside the viewport would hit no cell, and the test would then fail for a
    // misleading reason.
    QVERIFY2(cells->viewport()->rect().contains(cell.center()), "the cell is not on screen");

    QSignalSpy activated(cells, &QAbstractItemView::activated);
    // A double click arrives as a click followed by the double-click press and release.
    QTest::mouseClick(cells->viewport(), Qt::LeftButton, {}, cell.center());
    QTest::mouseDClick(cells->viewport(), Qt::LeftButton, {}, cell.center());
    // Exactly one: neither the leading click nor the extra press and release may activate the cell
    // a second time.
    QCOMPARE(activated.size(), 1);

    QList<MainWindow*> opened = mainWindows();
    // The window under test is itself a top-level main window, so it is taken out; what remains
    // was opened by the activation.
    opened.removeOne(window);
    if (!opensWindow) {
        QCOMPARE(opened.size(), 0);
        return;
    }
    QCOMPARE(opened.size(), 1);
    MainWindow* imageWindow = opened.first();
    QVERIFY(imageWindow->isVisible());
    // windowState() is a set of flags, so the bit is tested instead of comparing the whole value.
    QVERIFY2(imageWindow->windowState() & Qt::WindowMaximized, "the window is not maximized");
    // Where no window manager maximizes, it is still as large as the window it came from.
    QCOMPARE(imageWindow->normalGeometry().size(),
             window->size().boundedTo(window->screen()->availableGeometry().size()));
    // Tells an image window from another main window that merely shows thumbnails.
    QVERIFY(imageWindow->findChild<desktop::MainImageView*>());
}

// Supplies main() with the application object that widgets need. The generated moc file is
// included after it because the Q_OBJECT class is defined in this source file, not in a header.
QTEST_MAIN(TestThumbsView)
#include "tst_thumbsview.moc"
