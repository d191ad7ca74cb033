// SPDX-License-Identifier: MIT
#include "engine/engine.h"
#include "model/background.h"
#include "model/filelist.h"
#include "model/filelistloader.h"
#include "support/modelsupport.h"

#include <QAbstractItemModelTester>
#include <QDir>
#include <QFile>
#include <QItemSelectionModel>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

using namespace desktop;
using namespace testsupport;

namespace {

// Inherits the base constructors, so a recorder is tied to its list from the moment it is made. It
// keeps what it was told, so a test can check both that a notice arrived and that one was held
// back.
class RecordingListener final : public FileListListener
{
public:
    using FileListListener::FileListListener;
    void fileListChanged(FileList*) override { ++listChanges; }
    // Rows are appended in the order of the calls, so the list shows how often and in which order
    // entries were reported.
    void fileListEntryChanged(FileList*, int row) override { changedRows.append(row); }

    int listChanges = 0;
    QList<int> changedRows;
};

} // namespace

// QtTest calls the private slots in order and wraps each test in init() and cleanup(), so a test
// starts with a freshly opened model. The usual course is to write files, tag some of them, call
// openFolder() and then work on list. Files have to exist before openFolder(), because the rows
// come from that walk.
class TestFileList : public QObject, protected ModelFixture
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void columnsShowFileFacts_data();
    void columnsShowFileFacts();
    void newFileShowsLoadingThenTags();
    void unreadableFileStopsAsking();
    void currentIndexChangesOnlyForValidRows();
    void sortByTags();
    void sortDescendingThenAscending_data();
    void sortDescendingThenAscending();
    void sortAnnouncesBeforeReordering();
    void cancelledTagReadLeavesTheSort();
    void longListSortsWhileEventsRun_data();
    void longListSortsWhileEventsRun();
    void sortKeepsCurrentFileAndSelection_data();
    void sortKeepsCurrentFileAndSelection();
    void listenersAreNotifiedAndForgotten();
    void entryRotation_data();
    void entryRotation();
    void registerHashed_data();
    void registerHashed();

private:
    QString filePath(const QString& name) const { return folder->filePath(name); }
    void openFolder();
    void tag(const QString& name, const QStringList& tags);
    QString cell(int row, int column) const;

    // Checks the model's contract while the tests run and reports breaches as test failures. It
    // points at list, so it has to go before the list does.
    std::unique_ptr<QAbstractItemModelTester> tester;
};

void TestFileList::initTestCase()
{
    // Sends the standard paths to test locations, so that a run does not touch the user's own
    // settings and data.
    QStandardPaths::setTestModeEnabled(true);
}

void TestFileList::init()
{
    // Has to be registered before openModel(), which sets off the message. QtTest also fails the
    // test if an expected message never arrives.
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression(QStringLiteral("^Engine random boot")));
    QVERIFY(openModel());
    tester = std::make_unique<QAbstractItemModelTester>(list.get());
}

void TestFileList::cleanup()
{
    // Reset first, so that the tester is no longer attached to the model while closeModel() runs.
    tester.reset();
    closeModel();
}

void TestFileList::openFolder()
{
    // The loader's lifetime is the transaction: its destructor ends it, so callers find the
    // finished rows when this function returns.
    FileListLoader loader(list.get(), nullptr, true);
    loader.setBaseDir(folder->path());
}

void TestFileList::tag(const QString& name, const QStringList& tags)
{
    // Entries carry canonical paths, so the tags must be stored under the canonical path too. With
    // a temporary folder reached through a link, filePath() could give another spelling of it.
    tagFile(QDir(folder->path()).canonicalPath() + QLatin1Char('/') + name, tags);
}

QString TestFileList::cell(int row, int column) const
{
    // An invalid variant turns into an empty string here, so tests that must tell the two apart
    // call data() directly. Reading the tags cell of an entry that is not loaded yet also starts
    // its loading.
    return list->data(list->index(row, column)).toString();
}

void TestFileList::columnsShowFileFacts_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<QString>("sizeText");
    // Sizes are shown in whole units of 1024 bytes, rounded down: 1023 gives 0K, and 1536, which
    // is 1.5 units, gives 1K.
    QTest::newRow("just under 1K") << 1023 << "0K";
    QTest::newRow("one and a half K") << 1536 << "1K";
    QTest::newRow("ten K") << 10240 << "10K";
}

void TestFileList::columnsShowFileFacts()
{
    QFETCH(int, size);
    QFETCH(QString, sizeText);
    writeFile(filePath(QStringLiteral("a.jpg")), QByteArray(size, 'x'));
    // Given as b, a but expected as " a b" below: the cell shows tags in sorted order, each with a
    // space in front, including the first.
    tag(QStringLiteral("a.jpg"), {QStringLiteral("b"), QStringLiteral("a")});
    openFolder();

    QCOMPARE(list->rowCount(), 1);
    QCOMPARE(list->columnCount(), 5);
    const QStringList headers = {"Filename", "Tags", "Date", "Size", "Path"};
    for (int column = 0; column < 5; ++column)
        QCOMPARE(list->headerData(column, Qt::Horizontal).toString(), headers[column]);
    QVERIFY(!list->headerData(0, Qt::Vertical).isValid());

    QCOMPARE(cell(0, FileList::NameColumn), QStringLiteral("a.jpg"));
    QCOMPARE(cell(0, FileList::TagsColumn), QStringLiteral(" a b"));
    QVERIFY(!cell(0, FileList::DateColumn).isEmpty());
    QCOMPARE(cell(0, FileList::SizeColumn), sizeText);
    QCOMPARE(cell(0, FileList::PathColumn), QDir(folder->path()).canonicalPath());
    QVERIFY(!list->data(list->index(0, 0), Qt::DecorationRole).isValid());
    // With one row, row 1 is just past the end, and the model must answer with an invalid variant.
    QVERIFY(!list->data(list->index(1, 0)).isValid());
}

void TestFileList::newFileShowsLoadingThenTags()
{
    writeFile(filePath(QStringLiteral("known.jpg")), "known");
    writeFile(filePath(QStringLiteral("new.jpg")), "new");
    tag(QStringLiteral("known.jpg"), {QStringLiteral("cat")});
    // Same bytes as known.jpg but written after the tagging, so the path is unknown to the
    // catalogue while the content is not. The rows come out as known, new, same.
    writeFile(filePath(QStringLiteral("same.jpg")), "known");
    openFolder();

    QCOMPARE(cell(0, FileList::TagsColumn), QStringLiteral(" cat"));
    // Created after the first cell was read, so it counts just the changes that come from loading
    // rows 1 and 2.
    QSignalSpy changed(list.get(), &QAbstractItemModel::dataChanged);
    const quint64 writesBefore = engine->writeTransactionCount();
    QCOMPARE(cell(1, FileList::TagsColumn), QStringLiteral("loading..."));
    QVERIFY(list->isItemLoadPending(list->entryAt(1)->path()));

    // Loading ends in the background; QTRY_COMPARE runs the event loop until its result reaches
    // the model. Row 2 has not been asked for yet, so the count stops at one.
    QTRY_COMPARE(changed.count(), 1);
    QCOMPARE(changed[0][0].toModelIndex(), list->index(1, FileList::TagsColumn));
    // An empty cell now means loaded without tags, as opposed to the earlier loading text.
    QCOMPARE(cell(1, FileList::TagsColumn), QString());
    QVERIFY(list->entryAt(1)->isItemLoaded());
    QCOMPARE(list->entryAt(1)->hash().size(), 40);
    // Registered in the catalogue, by a connection other than the GUI thread's.
    tavrin::FilePathRecord stored;
    QCOMPARE(engine->getItemByPath(list->entryAt(1)->path(), nullptr, nullptr, &stored),
             tavrin::Found);
    QCOMPARE(stored.hash, list->entryAt(1)->hash());

    // A copy of a tagged file shows the tags of its content once hashed.
    QCOMPARE(cell(2, FileList::TagsColumn), QStringLiteral("loading..."));
    QTRY_COMPARE(changed.count(), 2);
    QCOMPARE(changed[1][0].toModelIndex(), list->index(2, FileList::TagsColumn));
    QCOMPARE(cell(2, FileList::TagsColumn), QStringLiteral(" cat"));
    QCOMPARE(list->entryAt(2)->hash(), list->entryAt(0)->hash());
    // Two files were registered in between, yet this engine's own count of write transactions has
    // not moved: the writes did not go through the GUI thread's connection.
    QCOMPARE(engine->writeTransactionCount(), writesBefore);
}

void TestFileList::unreadableFileStopsAsking()
{
    const QString path = filePath(QStringLiteral("gone.jpg"));
    writeFile(path, "content");
    openFolder();
    // Emptied after the walk: its hash cannot be computed any more.
    writeFile(path, "");

    QSignalSpy changed(list.get(), &QAbstractItemModel::dataChanged);
    QCOMPARE(cell(0, FileList::TagsColumn), QStringLiteral("loading..."));
    QTRY_COMPARE(changed.count(), 1);
    QCOMPARE(cell(0, FileList::TagsColumn), QString());
    QVERIFY(list->entryAt(0)->isItemLoaded());
    QVERIFY(list->entryAt(0)->item().tags.empty());
    QVERIFY(!list->isItemLoadPending(list->entryAt(0)->path()));
    // The cell was read again after the failure. Had the entry stayed unloaded, that read would
    // have started another load, and its dataChanged would turn up during this wait.
    QTest::qWait(100);
    QCOMPARE(changed.count(), 1);
}

void TestFileList::currentIndexChangesOnlyForValidRows()
{
    for (const char* name : {"a.jpg", "b.jpg", "c.jpg"})
        writeFile(filePath(QLatin1String(name)), name);
    openFolder();
    QCOMPARE(list->currentIndex(), 0);

    QSignalSpy current(list->selectionModel(), &QItemSelectionModel::currentChanged);
    // Row 0 is already current, and -1 and 3 lie outside rows 0 to 2, so none of these three calls
    // may emit currentChanged.
    list->setCurrentIndex(0);
    list->setCurrentIndex(-1);
    list->setCurrentIndex(3);
    QCOMPARE(current.count(), 0);
    list->setCurrentIndex(2);
    QCOMPARE(current.count(), 1);
    QCOMPARE(list->currentIndex(), 2);
    // The selection moves along with the current row: row 0 is no longer selected, and row 2 is
    // selected in its first column alone.
    QCOMPARE(list->selectionModel()->selectedIndexes(), QModelIndexList{list->index(2, 0)});

    const QString path = list->entryAt(1)->path();
    QCOMPARE(list->indexOf(path), 1);
    QCOMPARE(list->indexOf(path + QLatin1Char('x')), -1);
}

// Ascending order puts files without a $ tag first, then one, two and three $ signs. Comparing the
// cell texts would instead start with c.jpg, since '$' sorts before 'p'. The expected order is the
// exact reverse of the listing, so a sort that did nothing cannot pass.
void TestFileList::sortByTags()
{
    const QList<QPair<QString, QStringList>> files = {
        {"a.jpg", {"$$$"}},         {"b.jpg", {"$$", "x"}}, {"c.jpg", {"$"}},
        {"d.jpg", {"p", "q", "r"}}, {"e.jpg", {"p"}},
    };
    for (const auto& file : files) {
        writeFile(filePath(file.first), file.first.toUtf8());
        tag(file.first, file.second);
    }
    openFolder();
    // Set up after openFolder(), whose own reset would otherwise be counted. The sort must
    // announce itself with exactly one reset.
    QSignalSpy reset(list.get(), &QAbstractItemModel::modelReset);
    list->sort(FileList::TagsColumn, Qt::AscendingOrder);
    QCOMPARE(reset.count(), 1);

    QStringList names;
    for (int row = 0; row < list->rowCount(); ++row)
        names.append(list->entryAt(row)->name());
    QCOMPARE(names, QStringList({"e.jpg", "d.jpg", "c.jpg", "b.jpg", "a.jpg"}));
}

void TestFileList::sortDescendingThenAscending_data()
{
    QTest::addColumn<int>("column");
    QTest::newRow("name") << int(FileList::NameColumn);
    QTest::newRow("date") << int(FileList::DateColumn);
    QTest::newRow("size") << int(FileList::SizeColumn);
    QTest::newRow("path") << int(FileList::PathColumn);
}

void TestFileList::sortDescendingThenAscending()
{
    QFETCH(int, column);
    // Read once, so that the file times below are exactly ten seconds apart.
    const QDateTime now = QDateTime::currentDateTime();
    const QStringList names = {"a.jpg", "b.jpg", "c.jpg", "d.jpg"};
    // Name, size and time rise together: a.jpg has 100 bytes and is 100 seconds old, d.jpg has 400
    // bytes and is 70 seconds old. One expected order therefore fits each column. For the path
    // column the files share one folder and must still reverse.
    for (int i = 0; i < names.size(); ++i) {
        writeFile(filePath(names[i]), QByteArray(100 * (i + 1), 'x'));
        setModified(filePath(names[i]), now.addSecs(-100 + i * 10));
    }
    openFolder();

    auto order = [this] {
        QStringList shown;
        for (int row = 0; row < list->rowCount(); ++row)
            shown.append(list->entryAt(row)->name());
        return shown;
    };
    // Descending comes first because the list opens in ascending name order, where an ascending
    // sort would prove nothing.
    list->sort(column, Qt::DescendingOrder);
    QCOMPARE(order(), QStringList({"d.jpg", "c.jpg", "b.jpg", "a.jpg"}));
    list->sort(column, Qt::AscendingOrder);
    QCOMPARE(order(), names);

    // A rebuild of the rows returns to the listing order.
    list->sort(column, Qt::DescendingOrder);
    {
        FileListLoader loader(list.get(), nullptr, true);
        // The filter keeps the four files but makes the loader rebuild the rows, which drops the
        // descending order.
        loader.setFilter(QStringLiteral("all"));
    }
    QCOMPARE(order(), names);
}

void TestFileList::sortAnnouncesBeforeReordering()
{
    const QStringList names = {"a.jpg", "b.jpg", "c.jpg"};
    for (const QString& name : names)
        writeFile(filePath(name), name.toUtf8());
    openFolder();

    // A view that asks the model on the announcement must still find the old rows.
    QList<QStringList> announced;
    // Reads the rows through the model, as a view would, at the moment of the announcement.
    const auto recordRows = [this, &announced] {
        QStringList shown;
        for (int row = 0; row < list->rowCount(); ++row)
            shown.append(cell(row, FileList::NameColumn));
        announced.append(shown);
    };
    // Both kinds of announcement go to the same recorder. The comparison with a single entry then
    // shows that the sort announces itself once, by one of the two, with the rows still in the old
    // order.
    connect(list.get(), &QAbstractItemModel::modelAboutToBeReset, this, recordRows);
    connect(list.get(), &QAbstractItemModel::layoutAboutToBeChanged, this, recordRows);
    list->sort(FileList::NameColumn, Qt::DescendingOrder);

    QCOMPARE(announced, QList<QStringList>{names});
    QCOMPARE(cell(0, FileList::NameColumn), QStringLiteral("c.jpg"));
}

// A sort by tags waits for the tags of every row; when their reading is cancelled nothing moves
// and nothing is announced. Other columns need no tags.
void TestFileList::cancelledTagReadLeavesTheSort()
{
    const QStringList names = {"a.jpg", "b.jpg", "c.jpg"};
    for (const QString& name : names)
        writeFile(filePath(name), name.toUtf8());
    tag("a.jpg", {"$$"});
    openFolder();
    QItemSelectionModel* selection = list->selectionModel();
    selection->select(QItemSelection(list->index(0, 0), list->index(0, FileList::PathColumn)),
                      QItemSelectionModel::ClearAndSelect);
    // NoUpdate moves the current row without touching the selection, so row 0 is selected while
    // row 2 is current. The two can then be checked separately after the cancelled sort.
    selection->setCurrentIndex(list->index(2, 0), QItemSelectionModel::NoUpdate);
    const QItemSelection selected = selection->selection();
    int reads = 0;
    // Stands in for the reading of tags: returning false reports it as cancelled, and the counter
    // shows whether a sort asked for tags at all.
    installTagsReader([&reads](FileList*, const std::vector<int>&) {
        ++reads;
        return false;
    });
    QSignalSpy resets(list.get(), &QAbstractItemModel::modelReset);
    QSignalSpy selectionChanges(selection, &QItemSelectionModel::selectionChanged);

    list->sort(FileList::TagsColumn, Qt::DescendingOrder);
    QCOMPARE(reads, 1);
    QVERIFY(list->isLastSortCancelled());
    QCOMPARE(resets.count(), 0);
    QCOMPARE(selectionChanges.count(), 0);
    QCOMPARE(cell(0, FileList::NameColumn), QStringLiteral("a.jpg"));
    QCOMPARE(selection->selection(), selected);
    QCOMPARE(list->currentIndex(), 2);

    // Sorting by name must not call the reader, so reads stays at 1, and the completed sort clears
    // the cancelled flag.
    list->sort(FileList::NameColumn, Qt::DescendingOrder);
    installTagsReader({});
    QCOMPARE(reads, 1);
    QVERIFY(!list->isLastSortCancelled());
    QCOMPARE(cell(0, FileList::NameColumn), QStringLiteral("c.jpg"));
}

void TestFileList::longListSortsWhileEventsRun_data()
{
    QTest::addColumn<bool>("replaceRows");
    QTest::newRow("rows kept") << false;
    QTest::newRow("rows replaced meanwhile") << true;
}

// A list long enough to be sorted beside the GUI thread: calls posted before the sort run before
// it returns, and rows replaced by one of them cancel the sort rather than mix old and new.
void TestFileList::longListSortsWhileEventsRun()
{
    QFETCH(bool, replaceRows);
    constexpr int files = 5000;
    // Names are padded to five digits, so that name order is number order: 0 becomes 00000.jpg and
    // 4999 becomes 04999.jpg.
    for (int i = 0; i < files; ++i)
        writeFile(filePath(QStringLiteral("%1.jpg").arg(i, 5, 10, QLatin1Char('0'))),
                  QByteArray::number(i));
    openFolder();
    QCOMPARE(list->rowCount(), files);
    list->selectionModel()->select(
        QItemSelection(list->index(10, 0), list->index(19, FileList::PathColumn)),
        QItemSelectionModel::ClearAndSelect);

    bool postedCallRan = false;
    // Posted before the sort starts, so it can run just if the sort lets events through while it
    // works. In the second data row it cuts the list to its first three entries under the running
    // sort.
    runInGuiThread([this, &postedCallRan, replaceRows] {
        postedCallRan = true;
        if (replaceRows)
            list->replaceRows({list->rowEntries().begin(), list->rowEntries().begin() + 3});
    });
    list->sort(FileList::NameColumn, Qt::DescendingOrder);

    QVERIFY(postedCallRan);
    QCOMPARE(list->isLastSortCancelled(), replaceRows);
    if (replaceRows) {
        // The replacement wins: three rows in the order they were given, untouched by the
        // cancelled sort.
        QCOMPARE(list->rowCount(), 3);
        QCOMPARE(cell(0, FileList::NameColumn), QStringLiteral("00000.jpg"));
        return;
    }
    QCOMPARE(cell(0, FileList::NameColumn), QStringLiteral("04999.jpg"));
    QCOMPARE(cell(files - 1, FileList::NameColumn), QStringLiteral("00000.jpg"));
    // Files 10 to 19 were selected: now the rows from the end, as one range.
    const QItemSelection selected = list->selectionModel()->selection();
    QCOMPARE(selected.size(), 1);
    // Descending order moves file i to row 4999 - i. File 19 lands on row 4980, which is files -
    // 20, and file 10 on row 4989, which is files - 11.
    QCOMPARE(selected.first().top(), files - 20);
    QCOMPARE(selected.first().bottom(), files - 11);
}

void TestFileList::sortKeepsCurrentFileAndSelection_data()
{
    QTest::addColumn<QString>("current");
    QTest::addColumn<QStringList>("selected");
    // Number of cells selected in each chosen row, counted from the first column: 1 is the name
    // cell, ColumnCount the whole row.
    QTest::addColumn<int>("selectedColumns");

    QTest::newRow("current only") << "b.jpg" << QStringList{"b.jpg"} << 1;
    QTest::newRow("first row current, last selected too")
        << "a.jpg" << QStringList{"a.jpg", "e.jpg"} << 1;
    QTest::newRow("whole rows, as the table selects")
        << "d.jpg" << QStringList{"b.jpg", "c.jpg", "d.jpg"} << int(FileList::ColumnCount);
    QTest::newRow("current not selected") << "c.jpg" << QStringList{"a.jpg", "b.jpg"} << 1;
}

void TestFileList::sortKeepsCurrentFileAndSelection()
{
    QFETCH(QString, current);
    QFETCH(QStringList, selected);
    QFETCH(int, selectedColumns);

    const QStringList names = {"a.jpg", "b.jpg", "c.jpg", "d.jpg", "e.jpg"};
    for (const QString& name : names)
        writeFile(filePath(name), name.toUtf8());
    openFolder();
    // Looks a file up by name each time, because its row changes with the sort: b.jpg is row 1
    // before it and row 3 after.
    const auto rowOf = [this](const QString& name) {
        for (int row = 0; row < list->rowCount(); ++row) {
            if (list->entryAt(row)->name() == name)
                return row;
        }
        return -1;
    };
    QItemSelectionModel* selection = list->selectionModel();
    QItemSelection chosen;
    for (const QString& name : selected)
        chosen.select(list->index(rowOf(name), 0), list->index(rowOf(name), selectedColumns - 1));
    selection->select(chosen, QItemSelectionModel::ClearAndSelect);
    // The current row is set after the selection and with NoUpdate, so the case whose current file
    // is not selected stays that way.
    selection->setCurrentIndex(list->index(rowOf(current), 0), QItemSelectionModel::NoUpdate);
    QSignalSpy currentChanges(selection, &QItemSelectionModel::currentChanged);

    list->sort(FileList::NameColumn, Qt::DescendingOrder);
    QCOMPARE(list->entryAt(0)->name(), QStringLiteral("e.jpg"));

    QCOMPARE(list->currentIndex(), rowOf(current));
    // The signal is required even when the row number stays the same: c.jpg is the middle of five
    // and is row 2 before and after. A model reset takes the current index away from the views, so
    // they have to be told again.
    QVERIFY2(!currentChanges.isEmpty(), "the views were not told of the current row");
    QCOMPARE(currentChanges.last().at(0).toModelIndex(), list->index(rowOf(current), 0));
    QStringList selectedNow;
    for (const QString& name : names) {
        const int row = rowOf(name);
        bool whole = true;
        bool any = false;
        for (int column = 0; column < FileList::ColumnCount; ++column) {
            const bool on = selection->isSelected(list->index(row, column));
            any = any || on;
            // Stays true when exactly the first selectedColumns cells are on. A row with nothing
            // selected ends up false here, which is why it is tested after any.
            whole = whole && (on == (column < selectedColumns));
        }
        if (any) {
            QVERIFY2(whole, qPrintable(name + QStringLiteral(" lost or gained selected cells")));
            selectedNow.append(name);
        }
    }
    // Names are visited in alphabetical order, so the data rows must list their selected files in
    // that order too.
    QCOMPARE(selectedNow, selected);
}

void TestFileList::listenersAreNotifiedAndForgotten()
{
    auto early = std::make_unique<RecordingListener>(list.get());
    RecordingListener view(list.get());
    auto late = std::make_unique<RecordingListener>(list.get());

    // The listener passed as source is skipped, as it knows of its own change. No folder is open
    // here, so row 4 does not exist: the number is passed on as given.
    list->notifyEntryChanged(4, &view);
    QCOMPARE(view.changedRows, QList<int>());
    QCOMPARE(early->changedRows, QList<int>{4});
    // Without a source nobody is skipped, so the three listeners get this one.
    list->notifyListChanged(nullptr);
    QCOMPARE(view.listChanges, 1);

    // A destroyed listener must take itself off the list, or the next notification would call into
    // freed memory.
    early.reset();
    list->notifyListChanged(&view);
    QCOMPARE(late->listChanges, 2);
    QCOMPARE(view.listChanges, 1);

    tester.reset();
    // The list goes while two listeners still live. It must clear their pointer to it, because
    // their destructors run afterwards and would otherwise reach for a deleted list.
    list.reset();
    QCOMPARE(view.fileList(), nullptr);
    late.reset();
}

void TestFileList::entryRotation_data()
{
    QTest::addColumn<QStringList>("tags");
    QTest::addColumn<int>("rotation");
    QTest::newRow("no tag, no EXIF") << QStringList{} << 0;
    // Rotation counts quarter turns: 270 / 90 = 3. An angle of 45 is no whole number of quarter
    // turns and gives 0.
    QTest::newRow("rotate tag") << QStringList{"rotate=270"} << 3;
    QTest::newRow("unusable rotate tag") << QStringList{"rotate=45"} << 0;
}

void TestFileList::entryRotation()
{
    QFETCH(QStringList, tags);
    QFETCH(int, rotation);
    writeFile(filePath(QStringLiteral("a.jpg")), "content");
    tag(QStringLiteral("a.jpg"), tags);
    openFolder();
    QCOMPARE(list->entryAt(0)->rotation(), rotation);
}

void TestFileList::registerHashed_data()
{
    QTest::addColumn<QString>("fate");
    QTest::addColumn<QStringList>("tags");
    // Kept apart from registered: a file that vanished after hashing is not registered, yet it
    // does not count as unreadable either.
    QTest::addColumn<bool>("unreadable");
    QTest::addColumn<bool>("registered");
    QTest::newRow("new content") << QStringLiteral("new") << QStringList() << false << true;
    QTest::newRow("content catalogued at another path")
        << QStringLiteral("copy") << QStringList{QStringLiteral("kept")} << false << true;
    QTest::newRow("could not be read")
        << QStringLiteral("unread") << QStringList() << true << false;
    QTest::newRow("gone before it was registered")
        << QStringLiteral("gone") << QStringList() << false << false;
}

// The hash is taken as given, never read again: the entry is loaded whatever came of it, so that
// it stops asking.
void TestFileList::registerHashed()
{
    QFETCH(QString, fate);
    QFETCH(QStringList, tags);
    QFETCH(bool, unreadable);
    QFETCH(bool, registered);
    const QString dir = QDir(folder->path()).canonicalPath();
    const QString path = dir + QStringLiteral("/a.jpg");
    writeFile(path, "content");
    if (fate == QLatin1String("copy")) {
        writeFile(dir + QStringLiteral("/b.jpg"), "content");
        tagFile(dir + QStringLiteral("/b.jpg"), {QStringLiteral("kept")});
    }
    // Taken while the file still exists, since the "gone" case needs a valid hash for a path that
    // is removed next. The "unread" case passes no hash, which is how a failed read is reported to
    // the entry.
    const QString hash = fate == QLatin1String("unread") ? QString() : tavrin::hashFile(path);
    if (fate == QLatin1String("gone"))
        QVERIFY(QFile::remove(path));

    const EntryHandle entry = entryCache->get(path);
    entry->registerHashed(hash);
    // Starts as true, so that the check below proves the call itself wrote false.
    bool wouldBlock = true;
    QVERIFY(entry->isItemLoaded(&wouldBlock));
    QVERIFY(!wouldBlock);
    QCOMPARE(entry->isUnreadable(), unreadable);
    QCOMPARE(QStringList(entry->item().tags.begin(), entry->item().tags.end()), tags);
    // The entry keeps the hash just when the registration succeeded, in step with the catalogue
    // record checked below.
    QCOMPARE(entry->hash(), registered ? hash : QString());
    tavrin::FilePathRecord record;
    QCOMPARE(engine->getItemByPath(path, nullptr, nullptr, &record),
             registered ? tavrin::Found : tavrin::NotFound);
    QCOMPARE(record.hash, registered ? hash : QString());
}

// The Q_OBJECT class is defined in this source file, so the moc output has to be included after
// it.
QTEST_MAIN(TestFileList)
#include "tst_filelist.moc"
