// SPDX-License-Identifier: MIT
#include "engine/tagquery.h"
#include "model/filelist.h"
#include "model/filelistloader.h"
#include "model/selection.h"
#include "support/modelsupport.h"

#include <QItemSelectionModel>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTest>

#include <set>

using namespace desktop;
using namespace testsupport;

namespace {

// A selection step: rows top..bottom in columns left..right.
struct Block
{
    // Both ends are inclusive, and the order is top, bottom, left, right: {2, 4, 0, 1} means rows
    // 2 to 4 in columns 0 and 1.
    int top;
    int bottom;
    int left;
    int right;
};

using Runs = QList<QPair<int, int>>;

// One change of the selection: its blocks, applied with `flags` in one call.
struct Step
{
    // Given to the selection model together, so their ranges have to be joined within a single
    // call.
    QList<Block> blocks;
    QItemSelectionModel::SelectionFlags flags;
};

// The rows of test data count on this number: a run ending at 9 reaches the end of the list.
// Change both together.
constexpr int fileCount = 10;

} // namespace

// These have to stand at global scope, outside the unnamed namespace, because the macro
// specialises a Qt template. Qt Test needs the types as columns.
Q_DECLARE_METATYPE(QList<Block>)
Q_DECLARE_METATYPE(QList<Step>)

class TestSelection : public QObject, protected ModelFixture
{
    Q_OBJECT

private slots:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void init()
    {
        // Set up before openModel(), as it applies to messages logged later.
        QTest::ignoreMessage(QtDebugMsg, QRegularExpression(QStringLiteral("^Engine random")));
        QVERIFY(openModel());
        for (int i = 0; i < fileCount; ++i) {
            // The zero padding makes f00.jpg to f09.jpg sort by number, so row i of the list is
            // paths[i].
            const QString path = writePatternJpeg(
                folder->filePath(QStringLiteral("f%1.jpg").arg(i, 2, 10, QLatin1Char('0'))), i);
            QVERIFY(!path.isEmpty());
            paths.append(path);
        }
    }

    void cleanup()
    {
        // init() appends, so old entries would push the new ones away from their rows.
        paths.clear();
        closeModel();
    }

    void selectedRows_data()
    {
        QTest::addColumn<QList<Block>>("blocks");
        QTest::addColumn<QList<int>>("expected");

        QTest::newRow("nothing") << QList<Block>{} << QList<int>{};
        // A row counts as selected when its cell in column 0 is, even if the other columns are
        // not.
        QTest::newRow("one cell") << QList<Block>{{4, 4, 0, 0}} << QList<int>{4};
        QTest::newRow("whole rows") << QList<Block>{{2, 4, 0, 4}} << QList<int>{2, 3, 4};
        // Column 0 is not part of this block, so row 1 does not count.
        QTest::newRow("another column only") << QList<Block>{{1, 1, 3, 3}} << QList<int>{};
        // Rows 6 to 8, 2 to 4 and 3 to 7 together cover 2 to 8. Each row must come out once and in
        // ascending order, whatever the order of the blocks.
        QTest::newRow("overlapping, out of order")
            << QList<Block>{{6, 8, 0, 0}, {2, 4, 0, 4}, {3, 7, 0, 1}}
            << QList<int>{2, 3, 4, 5, 6, 7, 8};
        // Three ranges touch row 5, but it is counted once.
        QTest::newRow("cells of one row")
            << QList<Block>{{5, 5, 0, 0}, {5, 5, 1, 1}, {5, 5, 2, 2}} << QList<int>{5};
        QTest::newRow("gaps") << QList<Block>{{9, 9, 0, 4}, {0, 0, 0, 4}, {5, 6, 0, 0}}
                              << QList<int>{0, 5, 6, 9};
    }

    void selectedRows()
    {
        QFETCH(QList<Block>, blocks);
        QFETCH(QList<int>, expected);
        openFolder();
        QItemSelectionModel* selection = list->selectionModel();
        // Loading the folder selects row 0, which would otherwise be in each result.
        selection->clearSelection();
        // One call for each block with plain Select, so the blocks add up rather than replace one
        // another.
        for (const Block& block : blocks) {
            selection->select(QItemSelection(list->index(block.top, block.left),
                                             list->index(block.bottom, block.right)),
                              QItemSelectionModel::Select);
        }

        // The namespace is needed: inside this class the bare name means the test function.
        const std::vector<int> rows = desktop::selectedRows(selection, list->rowCount());
        QCOMPARE(QList<int>(rows.begin(), rows.end()), expected);
        // The count is obtained by a separate function, which must agree with the list of rows.
        QCOMPARE(selectedRowCount(selection, list->rowCount()), int(expected.size()));
        // The walk the window's title and the tag editor rely on: row by row, column 0.
        QList<int> walked;
        for (int row = 0; row < list->rowCount(); ++row) {
            if (selection->isSelected(list->index(row, 0)))
                walked.append(row);
        }
        QCOMPARE(walked, expected);
    }

    void matchingRows_data()
    {
        QTest::addColumn<QList<int>>("catRows");
        QTest::addColumn<QString>("query");
        // Each pair is the first and last row of a run, both inclusive.
        QTest::addColumn<Runs>("expected");

        QTest::newRow("rows 2, 3 and 7")
            << QList<int>{2, 3, 7} << QStringLiteral("cat") << Runs{{2, 3}, {7, 7}};
        // The last run reaches the end of the list, where no unmatched row follows to close it.
        QTest::newRow("run open at the end")
            << QList<int>{0, 8, 9} << QStringLiteral("cat") << Runs{{0, 0}, {8, 9}};
        // Runs 2 to 3 and 7 are cut out of rows 0 to 9, which leaves 0 to 1, 4 to 6 and 8 to 9.
        QTest::newRow("complement")
            << QList<int>{2, 3, 7} << QStringLiteral("cat not") << Runs{{0, 1}, {4, 6}, {8, 9}};
        // An empty query matches each row, tagged or not.
        QTest::newRow("empty query") << QList<int>{} << QString() << Runs{{0, 9}};
        // No match is an answer too: an empty selection, not a missing one.
        QTest::newRow("no match") << QList<int>{1} << QStringLiteral("dog") << Runs{};
    }

    void matchingRows()
    {
        QFETCH(QList<int>, catRows);
        QFETCH(QString, query);
        QFETCH(Runs, expected);
        // Tagged before the folder is opened. paths[row] is the file of that row because names and
        // rows are in the same order.
        for (const int row : catRows)
            tagFile(paths[row], {QStringLiteral("cat")});
        openFolder();
        std::shared_ptr<tavrin::Token> token;
        QVERIFY(tavrin::parseTagQuery(query, token));

        // Dereferenced without a check, as no pause is given in which the rows could be replaced.
        const QItemSelection ranges = *desktop::matchingRows(list.get(), *token);
        Runs runs;
        for (const QItemSelectionRange& range : ranges) {
            runs.append({range.top(), range.bottom()});
            // Each range must span the full width, or the rows would be selected just in part.
            QCOMPARE(range.left(), 0);
            QCOMPARE(range.right(), list->columnCount() - 1);
        }
        QCOMPARE(runs, expected);
    }

    // Walked in parts, the same runs come out, a run crossing the parts' borders included; rows
    // replaced during a pause end the walk without an answer.
    void matchingRowsInParts_data()
    {
        QTest::addColumn<bool>("replaceRows");
        QTest::newRow("rows kept") << false;
        QTest::newRow("rows replaced in a pause") << true;
    }

    void matchingRowsInParts()
    {
        QFETCH(bool, replaceRows);
        // Rows 2 to 4 form a run that lies across the border between the first two parts, rows 0
        // to 2 and 3 to 5.
        for (const int row : {2, 3, 4, 7})
            tagFile(paths[row], {QStringLiteral("cat")});
        openFolder();
        std::shared_ptr<tavrin::Token> token;
        QVERIFY(tavrin::parseTagQuery(QStringLiteral("cat"), token));

        int pauses = 0;
        const auto pause = [this, &pauses, replaceRows] {
            ++pauses;
            // The second pause comes in mid-walk, when part of the rows has been examined. The
            // list then shrinks to its first five entries, and the row numbers found so far are
            // out of date.
            if (replaceRows && pauses == 2)
                list->replaceRows({list->rowEntries().begin(), list->rowEntries().begin() + 5});
        };
        // Ten rows in parts of three are walked as 0 to 2, 3 to 5, 6 to 8 and 9.
        const std::optional<QItemSelection> ranges =
            desktop::matchingRows(list.get(), *token, pause, 3);
        if (replaceRows) {
            // No value at all, which sets an abandoned walk apart from one that found nothing.
            QVERIFY(!ranges);
            // The walk ends at the pause that replaced the rows. A third pause would mean that it
            // went on.
            QCOMPARE(pauses, 2);
            return;
        }
        QVERIFY(ranges);
        // Four parts have three borders, with a pause at each and none after the last part.
        QCOMPARE(pauses, 3);
        Runs runs;
        for (const QItemSelectionRange& range : *ranges)
            runs.append({range.top(), range.bottom()});
        QCOMPARE(runs, (Runs{{2, 4}, {7, 7}}));
    }

    // Whole-row selections are kept as one range per run of rows, whatever way they were made,
    // and every change is announced so that a view following the signals ends where the
    // selection is.
    void selectionChanges_data()
    {
        QTest::addColumn<int>("extraFiles");
        QTest::addColumn<QList<Step>>("steps");
        QTest::addColumn<QList<int>>("expectedRows");
        // Left empty when the way the ranges are split is not to be checked.
        QTest::addColumn<Runs>("expectedRuns");

        using Flag = QItemSelectionModel;
        // Columns 0 to 4 are the full width. selectionChanges() compares that width with the
        // list's column count.
        const auto rows = [](int top, int bottom) { return Block{top, bottom, 0, 4}; };
        // `count` is the end of the rows, not the number of blocks: alternate(1, 10) gives rows 1,
        // 3, 5, 7 and 9.
        const auto alternate = [&](int first, int count) {
            QList<Block> blocks;
            for (int row = first; row < count; row += 2)
                blocks.append(rows(row, row));
            return blocks;
        };
        // With the default step it lists the rows that alternate() selects. With step 1 it lists
        // each row from `first` on.
        const auto every = [](int first, int count, int step = 2) {
            QList<int> list;
            for (int row = first; row < count; row += step)
                list.append(row);
            return list;
        };
        // The runs expected after alternate(): no two of its rows touch, so each stays a run of
        // its own.
        const auto single = [](int first, int count) {
            Runs runs;
            for (int row = first; row < count; row += 2)
                runs.append({row, row});
            return runs;
        };

        // The second step names column 0 alone and leaves it to the Rows flag to widen it. The
        // three old runs must vanish into the single range 0 to 9.
        QTest::newRow("select all after runs")
            << 0
            << QList<Step>{{{rows(1, 1), rows(3, 3), rows(5, 5)}, Flag::ClearAndSelect},
                           {{{0, 9, 0, 0}}, Flag::Select | Flag::Rows}}
            << every(0, 10, 1) << Runs{{0, 9}};
        // Rows 2 to 3 and 4 to 5 do not overlap but touch, so they have to become one range.
        QTest::newRow("adjacent runs join")
            << 0 << QList<Step>{{{rows(2, 3), rows(4, 5)}, Flag::ClearAndSelect}}
            << QList<int>{2, 3, 4, 5} << Runs{{2, 5}};
        // Row 3 extends the run 1 to 2, while row 6 stays apart. It is given first, yet its run is
        // expected last.
        QTest::newRow("rows added to runs")
            << 0
            << QList<Step>{{{rows(1, 2)}, Flag::ClearAndSelect},
                           {{rows(6, 6), rows(3, 3)}, Flag::Select}}
            << QList<int>{1, 2, 3, 6} << Runs{{1, 3}, {6, 6}};
        // Even rows give way to odd ones: each old run is deselected and no old row remains.
        QTest::newRow("runs replaced by others")
            << 0
            << QList<Step>{{alternate(0, 10), Flag::ClearAndSelect},
                           {alternate(1, 10), Flag::ClearAndSelect}}
            << every(1, 10) << single(1, 10);
        // Seventy extra files make 80 rows, so 40 runs are replaced by 40 others in one call.
        QTest::newRow("many runs replaced by many others")
            << 70
            << QList<Step>{{alternate(0, 80), Flag::ClearAndSelect},
                           {alternate(1, 80), Flag::ClearAndSelect}}
            << every(1, 80) << single(1, 80);
        QTest::newRow("many runs, then all")
            << 70
            << QList<Step>{{alternate(0, 80), Flag::ClearAndSelect}, {{rows(0, 79)}, Flag::Select}}
            << every(0, 80, 1) << Runs{{0, 79}};
        QTest::newRow("all, then many runs")
            << 70
            << QList<Step>{{{rows(0, 79)}, Flag::ClearAndSelect},
                           {alternate(1, 80), Flag::ClearAndSelect}}
            << every(1, 80) << single(1, 80);
        // Taking row 2 out of the run 1 to 3 leaves rows 1 and 3. The empty last column skips the
        // check of the ranges.
        QTest::newRow("toggled row, as a control-click")
            << 0
            << QList<Step>{{{rows(1, 3)}, Flag::ClearAndSelect},
                           {{rows(2, 2)}, Flag::Toggle | Flag::Rows}}
            << QList<int>{1, 3} << Runs{};
    }

    void selectionChanges()
    {
        QFETCH(int, extraFiles);
        QFETCH(QList<Step>, steps);
        QFETCH(QList<int>, expectedRows);
        QFETCH(Runs, expectedRuns);
        // The names g00.jpg onwards sort after f09.jpg, so the extra files take the rows from 10
        // on and leave the first ten in place.
        for (int i = 0; i < extraFiles; ++i)
            writeFile(folder->filePath(QStringLiteral("g%1.jpg").arg(i, 2, 10, QLatin1Char('0'))),
                      QByteArray::number(i));
        openFolder();
        // The steps name rows by number, so a file missing from the list would make them invalid.
        QCOMPARE(list->rowCount(), fileCount + extraFiles);
        QItemSelectionModel* selection = list->selectionModel();
        // The listing made row 0 current and selected.
        std::set<std::pair<int, int>> followed;
        // The signals carry differences only, so the copy has to start from what is selected
        // before the first step.
        for (const QModelIndex& cell : selection->selectedIndexes())
            followed.insert({cell.row(), cell.column()});
        connect(selection, &QItemSelectionModel::selectionChanged, this,
                [&followed](const QItemSelection& selected, const QItemSelection& deselected) {
                    // Removed before the selected cells are added, so a cell named in both lists
                    // ends up selected.
                    for (const QModelIndex& cell : deselected.indexes())
                        followed.erase({cell.row(), cell.column()});
                    for (const QModelIndex& cell : selected.indexes())
                        followed.insert({cell.row(), cell.column()});
                });

        for (const Step& step : steps) {
            QItemSelection blocks;
            for (const Block& block : step.blocks) {
                // Appended as they are, without merging, so touching blocks reach the model as
                // separate ranges.
                blocks.append(QItemSelectionRange(list->index(block.top, block.left),
                                                  list->index(block.bottom, block.right)));
            }
            selection->select(blocks, step.flags);
        }

        const std::vector<int> rows = desktop::selectedRows(selection, list->rowCount());
        QCOMPARE(QList<int>(rows.begin(), rows.end()), expectedRows);
        std::set<std::pair<int, int>> selectedCells;
        for (const QModelIndex& cell : selection->selectedIndexes())
            selectedCells.insert({cell.row(), cell.column()});
        // Compared cell by cell, so a change that was announced for only some columns of a row is
        // noticed too.
        QVERIFY2(followed == selectedCells, "the signals told another selection");
        if (expectedRuns.isEmpty())
            return;
        Runs runs;
        // The order counts as well: the ranges are expected from the top of the list down.
        for (const QItemSelectionRange& range : selection->selection()) {
            runs.append({range.top(), range.bottom()});
            QCOMPARE(range.left(), 0);
            QCOMPARE(range.right(), list->columnCount() - 1);
        }
        QCOMPARE(runs, expectedRuns);
    }

private:
    void openFolder()
    {
        // Nothing is loaded until the loader goes at the end of this function, which applies the
        // new folder. Files and tags must be in place before the call.
        FileListLoader loader(list.get(), nullptr, true);
        loader.setBaseDir(folder->path());
    }

    // Refilled by init() for each test, with the path of row i at index i.
    QStringList paths;
};

QTEST_MAIN(TestSelection)
#include "tst_selection.moc"
