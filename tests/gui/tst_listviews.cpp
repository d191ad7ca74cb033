// SPDX-License-Identifier: MIT
// The information line, the file list table and the halved mouse wheel of the thumbnail cells.
#include "engine/engine.h"
#include "gui/mainwindow.h"
#include "gui/views/listviews.h"
#include "gui/views/tagreader.h"
#include "gui/views/thumbsview.h"
#include "support/guisupport.h"

#include <QAbstractItemDelegate>
#include <QDir>
#include <QHeaderView>
#include <QImage>
#include <QItemSelectionModel>
#include <QScrollBar>
#include <QSet>
#include <QStandardPaths>
#include <QStringListModel>
#include <QTableView>
#include <QTest>
#include <QWheelEvent>

#include <memory>

using desktop::EntryHandle;
using desktop::FileList;
using desktop::InfoView;
using desktop::ListView;
using desktop::MainWindow;
using desktop::ThumbsView;

// Runs the list-based views on real image files and reads back what they show: the information
// text, row order, selection, painted cells and scroll position. Qt Test calls init() before each
// test and cleanup() after it, so a test starts with a newly opened state of three images. The
// views are built over the one list in that state, and a click, sort or tag made through one of
// them is checked through the list or through another view. Tests that need other files write them
// into a folder and scan it again. The wheel and cell-size tests leave the list alone and drive
// MyListView over a plain string model.
class TestListViews : public QObject, public testsupport::GuiFixture
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void infoLineDescribesImage_data();
    void infoLineDescribesImage();
    void infoLineFollowsCurrentRowAndChanges();
    void infoLineTellsTheFileSizeOfAShrunkImage();

    void listViewShowsSharedList();
    void listViewSortsOnlyOnHeaderClick();
    void tagSortReadsTagsFirst_data();
    void tagSortReadsTagsFirst();
    void listViewSharesSelectionWithThumbnails();

    void rowChangesRepaintOnlyTheirCells_data();
    void rowChangesRepaintOnlyTheirCells();
    void changedCellResizesUnlessFixed_data();
    void changedCellResizesUnlessFixed();

    void wheelScrollsHalfAsFar_data();
    void wheelScrollsHalfAsFar();
    void tinyWheelDoesNotScroll();

private:
    FileList& list() { return state->fileList; }
    QStringList rowPaths();
    void tagRow(int row, const QStringList& tags);
};

void TestListViews::initTestCase()
{
    // This comes before init() opens the first state, so that locations taken from QStandardPaths
    // are the test ones and not the user's own.
    QStandardPaths::setTestModeEnabled(true);
}

void TestListViews::init()
{
    // The number matters to the tests: texts such as "#2/3", the row numbers 0 to 2 and the fourth
    // place of an added file count on exactly three images. When this check fails, Qt Test skips
    // the test function.
    QVERIFY(openState(3));
}

void TestListViews::cleanup()
{
    closeState();
}

QStringList TestListViews::rowPaths()
{
    // Reads the paths in the order the rows have now, so comparing the result with `paths` tells
    // whether a sort has taken place.
    QStringList result;
    for (int row = 0; row < list().rowCount(); ++row)
        result.append(list().entryAt(row)->path());
    return result;
}

// Stores `tags` in the catalogue item of the file at `row` (hashing it here if need be).
void TestListViews::tagRow(int row, const QStringList& tags)
{
    // The tags go into the entry's own item, which is then saved through the engine, and no change
    // is announced to the views here. A failed check returns from this helper only: the test is
    // marked as failed, but its caller runs on.
    const EntryHandle entry = list().entryAt(row);
    tavrin::FileItemRecord& item = entry->item();
    QVERIFY2(!item.id.isNull(), qPrintable(entry->path() + " was not catalogued"));
    bool rotationChanged = false;
    for (const QString& tag : tags)
        item.insertTag(tag, &rotationChanged);
    QVERIFY(engine->saveItem(item, QDateTime::currentDateTime()));
}

void TestListViews::infoLineDescribesImage_data()
{
    // The megapixels are expected with two significant digits: 640 x 480 is 307200 pixels, shown
    // as 0.31, and 1920 x 1080 is 2073600, shown as 2.1. Tags are expected in sorted order,
    // whatever the order they were added in.
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QStringList>("tags");
    QTest::addColumn<QString>("expected");

    // An invalid size stands for a file that does not decode.
    QTest::newRow("vga, no tags") << QSize(640, 480) << QStringList()
                                  << "#3/3  shot.png 640x480 (0.31MP) { }";
    QTest::newRow("full hd, tags sorted") << QSize(1920, 1080) << QStringList{"sun", "beach"}
                                          << "#3/3  shot.png 1920x1080 (2.1MP) { beach sun }";
    QTest::newRow("12 megapixels")
        << QSize(4000, 3000) << QStringList{"x"} << "#3/3  shot.png 4000x3000 (12MP) { x }";
    QTest::newRow("undecodable") << QSize() << QStringList() << "#3/3  shot.jpg 0x0 (0MP) { }";
}

void TestListViews::infoLineDescribesImage()
{
    QFETCH(QSize, size);
    QFETCH(QStringList, tags);
    QFETCH(QString, expected);

    // Two pattern images and the one under test, which sorts after them.
    QFile::remove(paths.takeLast());
    QString path;
    // Both names begin with "shot", which sorts after img00 and img01, so the file lands in row 2
    // and the text begins with "#3/3". The text file is listed for its .jpg name although it holds
    // no image, and its size is then told as 0x0.
    if (!size.isValid()) {
        path = folder->filePath("shot.jpg");
        testsupport::writeFile(path, QByteArray("not a jpeg at all").repeated(20));
    } else {
        path = folder->filePath("shot.png");
        QImage image(size, QImage::Format_RGB32);
        image.fill(Qt::darkCyan);
        QVERIFY(image.save(path));
    }
    scan(folder->path());
    // The path is looked up in canonical form, with symbolic links resolved, because the temporary
    // folder may itself be reached through a link.
    const int row = list().indexOf(QFileInfo(path).canonicalFilePath());
    QCOMPARE(row, 2);

    // The view exists before the row is made current and before the tags are added, so the
    // expected text also depends on the view following both changes.
    InfoView info(&list(), &state->imageCache);
    list().setCurrentIndex(row);
    // Making the row current selects it, so the view's tag command reaches this file only.
    for (const QString& tag : std::as_const(tags))
        info.addTagToSelection(tag);
    QCOMPARE(info.text(), expected);
}

void TestListViews::infoLineTellsTheFileSizeOfAShrunkImage()
{
    const QString path = folder->filePath("wide.png");
    QImage image(QSize(4000, 3000), QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QVERIFY(image.save(path));
    scan(folder->path());
    // A budget of 1 MiB decodes the 48 MB image much smaller.
    desktop::ImageCache smallCache(2, 1 << 20);
    InfoView info(&list(), &smallCache);
    list().setCurrentIndex(list().indexOf(QFileInfo(path).canonicalFilePath()));
    // Makes sure that the cache did shrink the image; otherwise the text below would be right even
    // if it told the decoded size. At four bytes a pixel the full image takes 4000 x 3000 x 4 =
    // 48000000 bytes, against a budget of 1048576.
    QVERIFY(smallCache.get(QFileInfo(path).canonicalFilePath())->width() < 4000);
    QCOMPARE(info.text(), QString("#4/4  wide.png 4000x3000 (12MP) { }"));
}

void TestListViews::infoLineFollowsCurrentRowAndChanges()
{
    // No row has been chosen yet, and the first one is described as soon as the view is made. The
    // size is 64 x 48 = 3072 pixels, which gives 0.0031MP.
    InfoView info(&list(), &state->imageCache);
    QCOMPARE(info.text(), QString("#1/3  img00.jpg 64x48 (0.0031MP) { }"));

    list().setCurrentIndex(1);
    QCOMPARE(info.text(), QString("#2/3  img01.jpg 64x48 (0.0031MP) { }"));

    // A tag stored behind the list's back shows once the list reports the change.
    tagRow(1, {"beach"});
    QCOMPARE(info.text(), QString("#2/3  img01.jpg 64x48 (0.0031MP) { }"));
    list().emitAllChanged();
    QCOMPARE(info.text(), QString("#2/3  img01.jpg 64x48 (0.0031MP) { beach }"));

    // An empty folder leaves no row to describe. The line is expected to keep its last text then,
    // not to become blank.
    QTemporaryDir empty;
    QVERIFY(empty.isValid());
    scan(empty.path());
    QCOMPARE(list().rowCount(), 0);
    QCOMPARE(info.text(), QString("#2/3  img01.jpg 64x48 (0.0031MP) { beach }"));
}

void TestListViews::listViewShowsSharedList()
{
    auto* window = new MainWindow(desktop::ImageViewLayout, state);
    ListView view(window, &list());
    QCOMPARE(view.windowTitle(), QString("File List"));
    QCOMPARE(view.table()->model(), &list());
    // It must be the same selection model object, not an equal one: this is how a row selected in
    // the table becomes selected in the other views of the list.
    QCOMPARE(view.table()->selectionModel(), list().selectionModel());
    const int widths[] = {150, 100, 150, 50, 300};
    // The column count is checked first because the loop reads one entry of `widths` for each of
    // the five columns.
    QCOMPARE(view.table()->horizontalHeader()->count(), 5);
    for (int column = 0; column < 5; ++column)
        QCOMPARE(view.table()->columnWidth(column), widths[column]);
}

void TestListViews::listViewSortsOnlyOnHeaderClick()
{
    // Tag counts 2, 0, 1: sorting by tags puts the rows out of path order.
    tagRow(0, {"a", "b"});
    tagRow(2, {"c"});
    QCOMPARE(rowPaths(), paths);

    auto* window = new MainWindow(desktop::ImageViewLayout, state);
    ListView view(window, &list());
    view.resize(900, 300);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    // Checked once more after the table is built and shown, because a table view that has sorting
    // switched on sorts at once by its header's current section. The rows must stay in path order
    // until the user clicks.
    QCOMPARE(rowPaths(), paths);

    QHeaderView* header = view.table()->horizontalHeader();
    // The middle of the tags header, in coordinates of the header's viewport, which is also where
    // the click is sent. The five columns take 750 pixels together, so the window is made 900 wide
    // to have them in view.
    const QPoint tagsHeader(header->sectionViewportPosition(FileList::TagsColumn) +
                                header->sectionSize(FileList::TagsColumn) / 2,
                            header->height() / 2);
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, tagsHeader);
    QCOMPARE(header->sortIndicatorSection(), int(FileList::TagsColumn));
    // The fewest tags come first: row 1 has none, row 2 has one and row 0 has two. An order by
    // text would differ, since "a b" comes before "c".
    QCOMPARE(rowPaths(), (QStringList{paths[1], paths[2], paths[0]}));

    view.table()->sortByColumn(FileList::TagsColumn, Qt::DescendingOrder);
    QCOMPARE(rowPaths(), (QStringList{paths[0], paths[2], paths[1]}));
}

void TestListViews::tagSortReadsTagsFirst_data()
{
    QTest::addColumn<bool>("cancelled");
    QTest::newRow("read") << false;
    QTest::newRow("cancelled") << true;
}

// The tags of every row are read before a sort by tags; a cancelled read leaves the rows, the
// current row, the selection and the header's order as they were.
void TestListViews::tagSortReadsTagsFirst()
{
    QFETCH(bool, cancelled);
    tagRow(0, {"a", "b"});
    tagRow(2, {"c"});
    std::vector<int> readRows;
    // Takes the place of the real reading: it notes the rows asked for and answers false for a
    // cancelled read. It holds references to locals of this function, so it must not be called
    // after the function has returned.
    desktop::installTagsReader([&](FileList*, const std::vector<int>& rows) {
        readRows = rows;
        return !cancelled;
    });
    auto* window = new MainWindow(desktop::ImageViewLayout, state);
    ListView view(window, &list());
    view.resize(900, 300);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    QHeaderView* header = view.table()->horizontalHeader();
    // Starts from an order that is neither the initial one nor the one a click on the tags header
    // gives. A cancelled sort that fell back to a default order would thus be noticed.
    view.table()->sortByColumn(FileList::PathColumn, Qt::DescendingOrder);
    const QStringList sorted = rowPaths();
    QCOMPARE(sorted, (QStringList{paths[2], paths[1], paths[0]}));
    list().setCurrentIndex(1);
    const QItemSelection selected = list().selectionModel()->selection();

    const QPoint tagsHeader(header->sectionViewportPosition(FileList::TagsColumn) +
                                header->sectionSize(FileList::TagsColumn) / 2,
                            header->height() / 2);
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, tagsHeader);
    // Done before the checks, because a failing QCOMPARE returns from the function at once and
    // would skip it.
    desktop::installTagReading();

    // The rows are asked for by their numbers in the order at the time of the click, and all three
    // are asked for, also row 1, whose file has no tags.
    QCOMPARE(readRows, (std::vector<int>{0, 1, 2}));
    QCOMPARE(list().isLastSortCancelled(), cancelled);
    if (!cancelled) {
        QCOMPARE(header->sortIndicatorSection(), int(FileList::TagsColumn));
        QCOMPARE(rowPaths(), (QStringList{paths[1], paths[2], paths[0]}));
        return;
    }
    // The click has already moved the header's sort indicator to the tags column when the sort
    // begins, so after a cancelled read the indicator has to be put back to match the rows.
    QCOMPARE(header->sortIndicatorSection(), int(FileList::PathColumn));
    QCOMPARE(header->sortIndicatorOrder(), Qt::DescendingOrder);
    QCOMPARE(rowPaths(), sorted);
    QCOMPARE(list().currentIndex(), 1);
    QCOMPARE(list().selectionModel()->selection(), selected);
}

void TestListViews::listViewSharesSelectionWithThumbnails()
{
    auto* window = new MainWindow(desktop::ImageViewLayout, state);
    ListView listView(window, &list());
    ThumbsView thumbs(window, &list(), &state->thumbCache, true, false);
    listView.resize(900, 300);
    thumbs.resize(600, 400);
    listView.show();
    thumbs.show();
    QVERIFY(QTest::qWaitForWindowExposed(&listView));
    QVERIFY(QTest::qWaitForWindowExposed(&thumbs));

    QTableView* table = listView.table();
    QItemSelectionModel* cellSelection = thumbs.cells()->selectionModel();
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {},
                      table->visualRect(list().index(1, 0)).center());
    // selectedRows() counts a row only if all its columns are selected. A click in the table
    // selects the whole row, so it is found here through the selection model of the cells.
    QCOMPARE(cellSelection->selectedRows().size(), 1);
    QCOMPARE(cellSelection->selectedRows().first().row(), 1);

    // With Ctrl held the click adds row 2 and keeps row 1, which was selected in the table before.
    // A plain click would replace the selection.
    QTest::mouseClick(thumbs.cells()->viewport(), Qt::LeftButton, Qt::ControlModifier,
                      thumbs.cells()->visualRect(list().index(2, 0)).center());
    // The cells select the first column only; the table sees the rows as selected there.
    QItemSelectionModel* tableSelection = table->selectionModel();
    QVERIFY(tableSelection->isSelected(list().index(1, 0)));
    QVERIFY(tableSelection->isSelected(list().index(2, 0)));
    QVERIFY(!tableSelection->isSelected(list().index(0, 0)));
}

namespace {

// Sends one wheel turn of `delta` eighths of a degree downwards to `view`.
void turnWheel(QAbstractItemView* view, int delta)
{
    const QPointF position(view->viewport()->rect().center());
    // A negative vertical angle turns the wheel downwards. The pixel delta is left null, so the
    // angle is all the view has to go by, and sendEvent() delivers the event before it returns, so
    // the scroll position can be read straight afterwards.
    QWheelEvent event(position, view->viewport()->mapToGlobal(position), QPoint(),
                      QPoint(0, -delta), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(view->viewport(), &event);
}

QPoint scrollPosition(const QAbstractItemView* view)
{
    // Both bars are read so that the same comparison works for a strip, which scrolls sideways,
    // and for a grid, which scrolls downwards.
    return QPoint(view->horizontalScrollBar()->value(), view->verticalScrollBar()->value());
}

// A shown view over `model` of fixed size, laid out in `flow`, wrapping or not.
template <typename View>
std::unique_ptr<View> makeListView(QStringListModel* model, QListView::Flow flow, bool wrap)
{
    auto view = std::make_unique<View>(nullptr);
    view->setFlow(flow);
    view->setWrapping(wrap);
    view->setModel(model);
    // The same fixed size gives two views of one model the same range to scroll over; without it
    // their positions could not be compared. The view does not own the model, which must outlive
    // it.
    view->setFixedSize(200, 200);
    view->show();
    return view;
}

} // namespace

namespace {

// Stands in for a view's delegate and passes everything on to it, noting the rows it paints and
// how often the view asks for a cell's size, which a list view's layout does once per pass.
class CellProbe final : public QAbstractItemDelegate
{
public:
    // The inner delegate is not owned and has to live as long as the probe is in use, since both
    // painting and size requests are handed on to it.
    explicit CellProbe(const QAbstractItemDelegate* inner) : inner(inner) {}

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override
    {
        painted.insert(index.row());
        inner->paint(painter, option, index);
    }
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        ++sizeRequests;
        return inner->sizeHint(option, index);
    }
    void clear()
    {
        painted.clear();
        sizeRequests = 0;
    }

    // Mutable because the delegate's paint() and sizeHint() are const. A row is noted once,
    // however many of its cells are painted and however often.
    mutable QSet<int> painted;
    mutable int sizeRequests = 0;

private:
    const QAbstractItemDelegate* inner;
};

// The rows the model has announced as changed, whoever changed them.
class ChangedRows final
{
public:
    explicit ChangedRows(const QAbstractItemModel* model)
    {
        // The connection is tied to `context`, so it ends when this object goes and the lambda is
        // not called with a dead `this`. The last row of the range is included, so a change from
        // row 3 to row 5 adds 3, 4 and 5.
        QObject::connect(model, &QAbstractItemModel::dataChanged, &context,
                         [this](const QModelIndex& topLeft, const QModelIndex& bottomRight) {
                             for (int row = topLeft.row(); row <= bottomRight.row(); ++row)
                                 rows.insert(row);
                         });
    }
    QSet<int> rows;

private:
    QObject context;
};

// The first two are both ThumbsView, told apart by a constructor argument, and the third is the
// table of ListView. The values travel through the test data as int.
enum Shape
{
    GridShape,
    StripShape,
    TableShape,
};

// The rows whose cell shows in `view`'s viewport, the cell being the `column` of the row.
QSet<int> visibleRows(const QAbstractItemView* view, int rowCount, int column)
{
    QSet<int> rows;
    for (int row = 0; row < rowCount; ++row) {
        // visualRect() is in viewport coordinates, so it can be compared with the viewport's own
        // rectangle. A cell that shows only in part counts as visible.
        const QRect cell = view->visualRect(view->model()->index(row, column));
        if (cell.intersects(view->viewport()->rect()))
            rows.insert(row);
    }
    return rows;
}

} // namespace

void TestListViews::rowChangesRepaintOnlyTheirCells_data()
{
    QTest::addColumn<int>("shape");
    QTest::newRow("thumbnail grid") << int(GridShape);
    QTest::newRow("thumbnail strip") << int(StripShape);
    QTest::newRow("file table") << int(TableShape);
}

void TestListViews::rowChangesRepaintOnlyTheirCells()
{
    QFETCH(int, shape);
    constexpr int rowCount = 2000;
    // Files the list takes for images; their hashes and failed thumbnails come in the
    // background, as the burst below does.
    const QString dir = folder->filePath(QStringLiteral("many"));
    QVERIFY(QDir().mkpath(dir));
    for (int i = 0; i < rowCount; ++i) {
        // The number is padded to four digits, as in f0007.jpg for 7, so that path order is also
        // number order. The content differs from file to file.
        testsupport::writeFile(dir + QStringLiteral("/f%1.jpg").arg(i, 4, 10, QLatin1Char('0')),
                               "not a jpeg " + QByteArray::number(i));
    }
    scan(dir);
    QCOMPARE(list().rowCount(), rowCount);

    std::unique_ptr<QWidget> widget;
    QAbstractItemView* view = nullptr;
    int column = 0;
    if (shape == TableShape) {
        auto listView = std::make_unique<ListView>(nullptr, &list());
        view = listView->table();
        column = FileList::TagsColumn;
        widget = std::move(listView);
    } else {
        auto thumbs = std::make_unique<ThumbsView>(nullptr, &list(), &state->thumbCache,
                                                   shape == GridShape, false);
        view = thumbs->cells();
        widget = std::move(thumbs);
    }
    CellProbe probe(view->itemDelegate());
    // The view does not take ownership of a delegate it is given, nor does it delete the one it
    // had, so the probe can go on using the old one.
    view->setItemDelegate(&probe);
    widget->resize(800, 600);
    widget->show();
    QVERIFY(QTest::qWaitForWindowActive(widget.get()));
    QTRY_VERIFY(!probe.painted.isEmpty());
    const QSet<int> visible = visibleRows(view, rowCount, column);
    // The test needs more than one visible row but fewer than 200 of the 2000. If nearly
    // everything were in view, painting only what shows would look the same as painting it all.
    QVERIFY2(visible.size() > 1 && visible.size() < rowCount / 10,
             qPrintable(QStringLiteral("%1 rows show").arg(visible.size())));

    // One change per row, each handled on its own, as hashing and thumbnails deliver them.
    probe.clear();
    ChangedRows changed(&list());
    for (int row = 0; row < rowCount; ++row) {
        // The events are processed after each row so that the view deals with each change by
        // itself. Emitted in one go, the changes could be merged into a single repaint.
        list().emitRowChanged(row);
        QCoreApplication::processEvents();
    }
    QTRY_VERIFY2(visible - probe.painted == QSet<int>(), "a changed cell was not repainted");
    // Laying out a list view asks the delegate for cell sizes, so no request means that no change
    // set off a new layout. The table is left out of this check.
    if (shape != TableShape)
        QCOMPARE(probe.sizeRequests, 0);
    const QSet<int> unchangedPainted = probe.painted - changed.rows;
    QVERIFY2(unchangedPainted.isEmpty(),
             qPrintable(
                 QStringLiteral("%1 unchanged rows were repainted").arg(unchangedPainted.size())));

    // A change of every row at once, as after a tag command, repaints every shown cell.
    probe.clear();
    list().emitAllChanged();
    QTRY_VERIFY2(visible - probe.painted == QSet<int>(), "a changed cell was not repainted");
    if (shape != TableShape)
        QCOMPARE(probe.sizeRequests, 0);

    // A new set of rows is laid out and painted anew, scrolled to the current file.
    probe.clear();
    list().sort(FileList::PathColumn, Qt::DescendingOrder);
    // The visible rows are worked out again at each try, because the sort may scroll the view
    // while the test waits.
    QTRY_VERIFY(visibleRows(view, rowCount, column) - probe.painted == QSet<int>());
    if (shape != TableShape)
        QVERIFY(probe.sizeRequests > 0);
}

void TestListViews::changedCellResizesUnlessFixed_data()
{
    QTest::addColumn<bool>("fixed");
    QTest::newRow("sizes follow the data") << false;
    QTest::newRow("fixed cell size") << true;
}

void TestListViews::changedCellResizesUnlessFixed()
{
    // With a fixed cell size a longer text must leave the neighbouring cell where it is; without
    // one the cell must grow and push its neighbour away.
    QFETCH(bool, fixed);
    QStringListModel model({"a", "b", "c"});
    MyListView view(nullptr);
    view.setFixedCellSize(fixed);
    QCOMPARE(view.hasFixedCellSize(), fixed);
    // Sideways, so that a wider first cell pushes the second one to the right.
    view.setFlow(QListView::LeftToRight);
    view.setModel(&model);
    view.resize(400, 300);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    // Done now rather than by a layout still pending from the show.
    view.doItemsLayout();
    const QModelIndex second = model.index(1);
    const int before = view.visualRect(second).left();
    // The second cell has to stand to the right of the first, or its left edge would not tell
    // anything about the first cell's width.
    QVERIFY(before > 0);

    model.setData(model.index(0), QString(40, QLatin1Char('w')));
    // Nothing is supposed to happen in the fixed case, so there is nothing to wait for: pending
    // events get one chance to move the cell. In the other case the new layout may come later and
    // is waited for.
    if (fixed) {
        QCoreApplication::processEvents();
        QCOMPARE(view.visualRect(second).left(), before);
    } else {
        QTRY_VERIFY(view.visualRect(second).left() > before);
    }
}

void TestListViews::wheelScrollsHalfAsFar_data()
{
    QTest::addColumn<QListView::Flow>("flow");
    QTest::addColumn<bool>("wrap");
    QTest::newRow("top to bottom") << QListView::TopToBottom << false;
    // The two shapes of the thumbnail cells: a strip scrolls sideways, a grid downwards.
    QTest::newRow("thumbnail strip") << QListView::LeftToRight << false;
    QTest::newRow("thumbnail grid") << QListView::LeftToRight << true;
}

void TestListViews::wheelScrollsHalfAsFar()
{
    QFETCH(QListView::Flow, flow);
    QFETCH(bool, wrap);
    QStringList rows;
    // Far more rows than 200 pixels can show, so that the three turns below do not run into the
    // end of the scroll range.
    for (int i = 0; i < 500; ++i)
        rows.append(QStringLiteral("row %1").arg(i));
    QStringListModel model(rows);
    const auto halved = makeListView<MyListView>(&model, flow, wrap);
    const auto plain = makeListView<QListView>(&model, flow, wrap);
    QVERIFY(QTest::qWaitForWindowExposed(halved.get()));
    QVERIFY(QTest::qWaitForWindowExposed(plain.get()));
    QCOMPARE(scrollPosition(halved.get()), QPoint());

    // A full step of 120 on MyListView must land exactly where half a step of 60 lands on a plain
    // QListView. Comparing after each of three turns also catches a difference that builds up.
    for (int turn = 1; turn <= 3; ++turn) {
        turnWheel(halved.get(), 120);
        turnWheel(plain.get(), 60);
        // Without this check two views that both stayed at zero would pass as equal.
        QVERIFY2(scrollPosition(halved.get()) != QPoint(), "the wheel did not scroll at all");
        QCOMPARE(scrollPosition(halved.get()), scrollPosition(plain.get()));
    }
}

void TestListViews::tinyWheelDoesNotScroll()
{
    QStringList rows;
    for (int i = 0; i < 500; ++i)
        rows.append(QStringLiteral("row %1").arg(i));
    QStringListModel model(rows);
    const auto view = makeListView<MyListView>(&model, QListView::TopToBottom, false);
    QVERIFY(QTest::qWaitForWindowExposed(view.get()));
    // One unit is an eighth of a degree, against 120 for a usual wheel step of 15 degrees. The
    // full step that follows shows that the view can scroll and stood still only because the turn
    // was so small.
    turnWheel(view.get(), 1);
    QCOMPARE(view->verticalScrollBar()->value(), 0);
    turnWheel(view.get(), 120);
    QVERIFY2(view->verticalScrollBar()->value() > 0, "a full wheel step did not scroll");
}

// Supplies main() with the application object that widgets need. The moc output is included below
// because the Q_OBJECT class is defined in a source file and not in a header.
QTEST_MAIN(TestListViews)
#include "tst_listviews.moc"
