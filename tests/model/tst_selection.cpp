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

using namespace desktop;
using namespace testsupport;

namespace {

// A selection step: rows top..bottom in columns left..right.
struct Block
{
    int top;
    int bottom;
    int left;
    int right;
};

using Runs = QList<QPair<int, int>>;

constexpr int fileCount = 10;

} // namespace

Q_DECLARE_METATYPE(QList<Block>)

class TestSelection : public QObject, protected ModelFixture
{
    Q_OBJECT

private slots:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void init()
    {
        QTest::ignoreMessage(QtDebugMsg, QRegularExpression(QStringLiteral("^Engine random")));
        QVERIFY(openModel());
        for (int i = 0; i < fileCount; ++i) {
            const QString path = writePatternJpeg(
                folder->filePath(QStringLiteral("f%1.jpg").arg(i, 2, 10, QLatin1Char('0'))), i);
            QVERIFY(!path.isEmpty());
            paths.append(path);
        }
    }

    void cleanup()
    {
        paths.clear();
        closeModel();
    }

    void selectedRows_data()
    {
        QTest::addColumn<QList<Block>>("blocks");
        QTest::addColumn<QList<int>>("expected");

        QTest::newRow("nothing") << QList<Block>{} << QList<int>{};
        QTest::newRow("one cell") << QList<Block>{{4, 4, 0, 0}} << QList<int>{4};
        QTest::newRow("whole rows") << QList<Block>{{2, 4, 0, 4}} << QList<int>{2, 3, 4};
        QTest::newRow("another column only") << QList<Block>{{1, 1, 3, 3}} << QList<int>{};
        QTest::newRow("overlapping, out of order")
            << QList<Block>{{6, 8, 0, 0}, {2, 4, 0, 4}, {3, 7, 0, 1}}
            << QList<int>{2, 3, 4, 5, 6, 7, 8};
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
        selection->clearSelection();
        for (const Block& block : blocks) {
            selection->select(QItemSelection(list->index(block.top, block.left),
                                             list->index(block.bottom, block.right)),
                              QItemSelectionModel::Select);
        }

        const std::vector<int> rows = desktop::selectedRows(selection, list->rowCount());
        QCOMPARE(QList<int>(rows.begin(), rows.end()), expected);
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
        QTest::addColumn<Runs>("expected");

        QTest::newRow("rows 2, 3 and 7")
            << QList<int>{2, 3, 7} << QStringLiteral("cat") << Runs{{2, 3}, {7, 7}};
        QTest::newRow("run open at the end")
            << QList<int>{0, 8, 9} << QStringLiteral("cat") << Runs{{0, 0}, {8, 9}};
        QTest::newRow("complement")
            << QList<int>{2, 3, 7} << QStringLiteral("cat not") << Runs{{0, 1}, {4, 6}, {8, 9}};
        QTest::newRow("empty query") << QList<int>{} << QString() << Runs{{0, 9}};
        QTest::newRow("no match") << QList<int>{1} << QStringLiteral("dog") << Runs{};
    }

    void matchingRows()
    {
        QFETCH(QList<int>, catRows);
        QFETCH(QString, query);
        QFETCH(Runs, expected);
        for (const int row : catRows)
            tagFile(paths[row], {QStringLiteral("cat")});
        openFolder();
        std::shared_ptr<tavrin::Token> token;
        QVERIFY(tavrin::parseTagQuery(query, token));

        const QItemSelection ranges = desktop::matchingRows(list.get(), *token);
        Runs runs;
        for (const QItemSelectionRange& range : ranges) {
            runs.append({range.top(), range.bottom()});
            QCOMPARE(range.left(), 0);
            QCOMPARE(range.right(), list->columnCount() - 1);
        }
        QCOMPARE(runs, expected);
    }

private:
    void openFolder()
    {
        FileListLoader loader(list.get(), nullptr, true);
        loader.setBaseDir(folder->path());
    }

    QStringList paths;
};

QTEST_MAIN(TestSelection)
#include "tst_selection.moc"
