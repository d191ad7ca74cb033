// SPDX-License-Identifier: MIT
#include "engine/engine.h"
#include "model/background.h"
#include "model/filelist.h"
#include "model/filelistloader.h"
#include "model/filesystemwatcher.h"
#include "support/modelsupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

#include <algorithm>
#include <cstdlib>
#include <functional>

using namespace desktop;
using namespace testsupport;

namespace {

// An upper limit for changes reported by the file system: the waits end as soon as the expected
// rows are there.
constexpr int watcherTimeoutMs = 10000;

// A small image whose content differs per `shade`, so that no two files share a catalogue item.
void writeImage(const QString& path, int shade, const char* format = nullptr)
{
    QImage image(8, 8, QImage::Format_RGB32);
    // Shade must stay within 0 to 255, the range of a colour component. Red rises as green falls,
    // so two different shades give different pixels.
    image.fill(QColor(shade, 255 - shade, 128));
    // Without a format Qt picks the encoder from the suffix, so a suffix it cannot write needs the
    // format named. On failure the macro leaves this helper alone, not the calling test, but the
    // test is still marked as failed.
    QVERIFY2(image.save(path, format), qPrintable(path));
}

// The reconcile's debug line: the label, then the quoted path after two spaces (the label ends
// in one, the stream adds the other).
void expectReconcileLine(const char* label, const QString& path)
{
    // Both arguments are filled in at once, so a percent sign in the path is not taken for a
    // placeholder.
    const QString line =
        QStringLiteral("FileListReloader %1 \"%2\"").arg(QLatin1String(label), path);
    // To be called before the change that causes the message: QtTest compares the whole text and
    // fails the test if the line never comes.
    QTest::ignoreMessage(QtDebugMsg, qPrintable(line));
}

// Counts list notifications and runs an optional probe inside each.
class ProbeListener final : public FileListListener
{
public:
    using FileListListener::FileListListener;
    void fileListChanged(FileList* list) override
    {
        // Counted before the probe runs, so a probe that triggers further notifications does not
        // disturb this count.
        ++listChanges;
        if (probe)
            probe(list);
    }

    int listChanges = 0;
    std::function<void(FileList*)> probe;
};

} // namespace

class TestFileListLoader : public QObject, protected ModelFixture
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void opensFolderInPathOrder();
    void pathOrderIsUtf16Order_data();
    void pathOrderIsUtf16Order();
    void shuffleIsAPermutationAndReturnsToPathOrder();
    void filterNarrowsAndRestores();
    void transactionSkipsSource();
    void watcherAppendsAndDropsFiles();
    void newFileOutsideFilterWaitsInAllEntries();
    void reconcileWaitsForTransaction();
    void subFoldersAreWalkedAndWatched();
    void linkBesideTargetIsOneRow();

private:
    QString filePath(const QString& name) const { return dir + QLatin1Char('/') + name; }
    void openFolder(bool recursive = false);
    void tag(const QString& name, const QString& tag);
    QStringList names() const;
    QStringList relativePaths() const;

    QString dir;
};

void TestFileListLoader::initTestCase()
{
    QStandardPaths::setTestModeEnabled(true);
}

void TestFileListLoader::init()
{
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression(QStringLiteral("^Engine random boot")));
    QVERIFY(openModel());
    // The canonical form is what entries and watcher report, so paths built from dir can be
    // compared with theirs directly.
    dir = QDir(folder->path()).canonicalPath();

    // Written out of path order, so that creation order cannot pass for sorting.
    writeImage(filePath(QStringLiteral("b.jpg")), 10);
    writeImage(filePath(QStringLiteral("a.png")), 20);
    // Qt has no GIF writer, so PNG data goes under this name. The file is still expected in the
    // list: the suffix decides, in upper case too.
    writeImage(filePath(QStringLiteral("c.GIF")), 30, "PNG");
    // From here on come files the list must leave out: a foreign suffix, names starting with a
    // dot, an underscore or a comma, and an empty file.
    writeFile(filePath(QStringLiteral("notes.txt")), "not an image");
    writeImage(filePath(QStringLiteral(".hidden.jpg")), 40);
    writeImage(filePath(QStringLiteral("_under.jpg")), 50);
    writeImage(filePath(QStringLiteral(",comma.jpg")), 60);
    writeFile(filePath(QStringLiteral("empty.jpg")), QByteArray());
}

void TestFileListLoader::cleanup()
{
    closeModel();
}

void TestFileListLoader::openFolder(bool recursive)
{
    // Folder and recursion are set in one transaction, so opening costs a single model reset.
    FileListLoader loader(list.get(), nullptr, true);
    loader.setBaseDir(dir);
    loader.setRecursive(recursive);
}

void TestFileListLoader::tag(const QString& name, const QString& tag)
{
    tagFile(filePath(name), {tag});
}

QStringList TestFileListLoader::names() const
{
    QStringList result;
    for (int row = 0; row < list->rowCount(); ++row)
        result.append(list->entryAt(row)->name());
    return result;
}

QStringList TestFileListLoader::relativePaths() const
{
    QStringList result;
    // Cuts off the folder and the slash after it: with dir "/t/x", the path "/t/x/sub/y.png"
    // becomes "sub/y.png".
    for (int row = 0; row < list->rowCount(); ++row)
        result.append(list->entryAt(row)->path().mid(dir.size() + 1));
    return result;
}

void TestFileListLoader::opensFolderInPathOrder()
{
    QSignalSpy resets(list.get(), &QAbstractItemModel::modelReset);
    openFolder();
    const QStringList expected = {"a.png", "b.jpg", "c.GIF"};
    QCOMPARE(names(), expected);
    QCOMPARE(list->currentIndex(), 0);
    QCOMPARE(resets.count(), 1);
    QCOMPARE(list->baseDir(), dir);
    QCOMPARE(list->watcher()->watchedDirs(), QStringList{dir});

    // A transaction that changes nothing leaves the rows alone.
    {
        // Opened and closed without a call in between; the reset count must stay at one.
        FileListLoader idle(list.get(), nullptr, true);
    }
    QCOMPARE(resets.count(), 1);
    QCOMPARE(names(), expected);

    // The folder does not exist. It still becomes the base folder, with no rows and -1 as the
    // current row.
    const QString missing = filePath(QStringLiteral("missing"));
    {
        FileListLoader loader(list.get(), nullptr, true);
        loader.setBaseDir(missing);
    }
    QCOMPARE(list->rowCount(), 0);
    QCOMPARE(list->currentIndex(), -1);
    QCOMPARE(list->baseDir(), missing);
}

void TestFileListLoader::pathOrderIsUtf16Order_data()
{
    QTest::addColumn<QStringList>("expected");

    // Capitals sort before small letters, as 'B' is 0x42 and 'a' is 0x61. The names need a file
    // system that tells case apart.
    QTest::newRow("case") << QStringList{"A.jpg", "B.jpg", "a.JPG", "b.jpg"};
    // Digits compare as characters, not as numbers: img10 comes before img2 because '1' is below
    // '2', and img1.jpg before img10.jpg because '.' is below '0'.
    QTest::newRow("digits") << QStringList{"img02.jpg", "img1.jpg", "img10.jpg", "img2.jpg"};
    QTest::newRow("non-ASCII") << QStringList{"z.jpg", "\u00c4.jpg", "\u00df.jpg", "\u00e9.jpg",
                                              "\u65e5\u672c.jpg"};
    // A character beyond the first plane is a surrogate pair (0xD83D 0xDE00 here), which sorts
    // below the characters from 0xE000 on, as code units do and code points would not.
    QTest::newRow("beyond the first plane")
        << QStringList{"\u65e5.jpg", "\U0001F600.jpg", "\uff46.jpg"};
    // The slash takes part as an ordinary character: space 0x20, '-' 0x2D, '.' 0x2E, '/' 0x2F,
    // then letters. So sub.jpg comes before the contents of sub, and folders are not grouped apart
    // from files.
    QTest::newRow("sub-folders") << QStringList{"sub a/z.jpg",      "sub-a/y.jpg", "sub.jpg",
                                                "sub/deeper/w.jpg", "sub/x.jpg",   "suba.jpg"};
    QTest::newRow("prefixes") << QStringList{"a.jpg", "a.jpg.png", "a.jpgb.png", "ab.jpg"};

    // Enough names that the sort partitions instead of only inserting, sharing long prefixes.
    QStringList many;
    const QStringList parts{"a", "B", "\u00e9", "\U0001F600", "\uff46", "0", "-", " ", "."};
    // Spells i in base 9 with the parts as digits, lowest first. For i = 10 both digits are 1,
    // which gives "BB", and 10 % 7 = 3 completes "deep/nBB3.jpg". Multiples of three put the file
    // into a sub-folder instead.
    for (int i = 0; i < 300; ++i) {
        QString name = QStringLiteral("deep/n");
        for (int j = i; j > 0; j /= int(parts.size()))
            name += parts[j % parts.size()];
        name += i % 3 == 0 ? QStringLiteral("/x") : QString();
        many.append(name + QStringLiteral("%1.jpg").arg(i % 7));
    }
    // A path listed twice would still be one file and one row, and the comparison would fail.
    many.removeDuplicates();
    QStringList sorted = many;
    // QString's operator compares UTF-16 code units, which is the order under test.
    std::sort(sorted.begin(), sorted.end(),
              [](const QString& a, const QString& b) { return a < b; });
    QTest::newRow("many") << sorted;
}

void TestFileListLoader::pathOrderIsUtf16Order()
{
    QFETCH(QStringList, expected);

    // The fixture's own files would only get in the way.
    QVERIFY(QDir(dir).removeRecursively());
    // The removal took the folder itself along, so it is made again before the files go in.
    QVERIFY(QDir().mkpath(dir));
    // Written in reverse, so that neither creation order nor a sorted listing gives the answer.
    for (qsizetype i = expected.size() - 1; i >= 0; --i) {
        const QString path = filePath(expected[i]);
        // Some names contain sub-folders, which have to exist before the file can be written.
        QVERIFY(QDir().mkpath(QFileInfo(path).path()));
        writeFile(path, expected[i].toUtf8());
    }
    openFolder(true);
    QCOMPARE(relativePaths(), expected);

    // Checks the expectation itself: the lists written by hand must agree with QString's own
    // order, or the test would pin down a wrong one.
    QStringList byQString = expected;
    std::sort(byQString.begin(), byQString.end(),
              [](const QString& a, const QString& b) { return a < b; });
    QCOMPARE(byQString, expected);
}

void TestFileListLoader::shuffleIsAPermutationAndReturnsToPathOrder()
{
    for (int i = 0; i < 6; ++i)
        writeImage(filePath(QStringLiteral("more%1.jpg").arg(i)), 100 + i);
    openFolder();
    const QStringList pathOrder = names();
    QCOMPARE(pathOrder.size(), 9);

    constexpr unsigned seed = 4711;
    // The shuffle draws from std::rand(), so a fixed seed makes it repeatable. Nothing else may
    // draw between here and the shuffle.
    std::srand(seed);
    {
        FileListLoader loader(list.get(), nullptr, true);
        loader.setShuffle(true);
    }
    QVERIFY(list->shuffle());
    QCOMPARE(list->currentIndex(), 0);
    // The same draws applied to the path order must give the same order.
    std::srand(seed);
    // Replays the shuffle from the same seed. Step i swaps position i with one from 0 to i, so
    // nine names take eight draws, the first modulo 2. The expectation depends on this exact
    // scheme and on the number of draws.
    QStringList expected = pathOrder;
    for (qsizetype i = 1; i < expected.size(); ++i)
        expected.swapItemsAt(i, qsizetype(std::rand()) % (i + 1));
    QCOMPARE(names(), expected);
    // Sorting the shuffled names must give back the path order, which shows that no row was lost
    // or doubled.
    QStringList sorted = names();
    sorted.sort();
    QCOMPARE(sorted, pathOrder);

    {
        FileListLoader loader(list.get(), nullptr, true);
        loader.setShuffle(false);
    }
    QCOMPARE(names(), pathOrder);
}

void TestFileListLoader::filterNarrowsAndRestores()
{
    tag(QStringLiteral("b.jpg"), QStringLiteral("red"));
    openFolder();
    {
        FileListLoader loader(list.get(), nullptr, true);
        QVERIFY(loader.setFilter(QStringLiteral("red")));
    }
    QCOMPARE(names(), QStringList{"b.jpg"});
    QCOMPARE(list->filterText(), QStringLiteral("red"));

    // The spy covers the failed filter: a text that does not parse must leave rows, filter text
    // and model signals as they were.
    QSignalSpy resets(list.get(), &QAbstractItemModel::modelReset);
    {
        FileListLoader loader(list.get(), nullptr, true);
        QString reason;
        QVERIFY2(!loader.setFilter(QStringLiteral("red and"), &reason),
                 "a dangling operator must fail");
        QCOMPARE(reason, QStringLiteral("'and' needs two operands"));
    }
    QCOMPARE(resets.count(), 0);
    QCOMPARE(list->filterText(), QStringLiteral("red"));
    QCOMPARE(names(), QStringList{"b.jpg"});

    {
        FileListLoader loader(list.get(), nullptr, true);
        QVERIFY(loader.setFilter(QStringLiteral("blue")));
    }
    QCOMPARE(list->rowCount(), 0);
    QCOMPARE(list->currentIndex(), -1);

    {
        FileListLoader loader(list.get(), nullptr, true);
        // An empty filter brings back the full listing, and the current row, which was -1 while
        // nothing matched, returns to 0.
        QVERIFY(loader.setFilter(QString()));
    }
    QCOMPARE(names(), (QStringList{"a.png", "b.jpg", "c.GIF"}));
    QCOMPARE(list->currentIndex(), 0);
}

void TestFileListLoader::transactionSkipsSource()
{
    ProbeListener changer(list.get());
    ProbeListener other(list.get());
    {
        // The second argument names the listener that makes the change; it is left out of the
        // notification.
        FileListLoader loader(list.get(), &changer, true);
        loader.setBaseDir(dir);
    }
    QCOMPARE(changer.listChanges, 0);
    QCOMPARE(other.listChanges, 1);

    {
        FileListLoader loader(list.get(), nullptr, true);
        // The rows are in path order already, yet the transaction still notifies. Without a
        // source, both listeners hear of it.
        loader.setShuffle(false);
    }
    QCOMPARE(changer.listChanges, 1);
    QCOMPARE(other.listChanges, 2);
}

void TestFileListLoader::watcherAppendsAndDropsFiles()
{
    openFolder();
    list->setCurrentIndex(1);
    // Expected in path order, although d.jpg is written first. No events are processed between the
    // two writes, so one reconcile finds both files. It adds them at the end, in path order among
    // themselves, rather than merging them into the existing rows.
    expectReconcileLine("filtered-newfile: ", filePath(QStringLiteral("aa.png")));
    expectReconcileLine("filtered-newfile: ", filePath(QStringLiteral("d.jpg")));
    writeImage(filePath(QStringLiteral("d.jpg")), 70);
    writeImage(filePath(QStringLiteral("aa.png")), 80);
    const QStringList grown = {"a.png", "b.jpg", "c.GIF", "aa.png", "d.jpg"};
    QTRY_COMPARE_WITH_TIMEOUT(names(), grown, watcherTimeoutMs);
    QCOMPARE(list->currentIndex(), 1);

    expectReconcileLine("filtered-removefile: ", filePath(QStringLiteral("b.jpg")));
    QVERIFY(QFile::remove(filePath(QStringLiteral("b.jpg"))));
    QTRY_COMPARE_WITH_TIMEOUT(names(), (QStringList{"a.png", "c.GIF", "aa.png", "d.jpg"}),
                              watcherTimeoutMs);
    // The current row keeps its number, not its file: row 1 was b.jpg and is now c.GIF.
    QCOMPARE(list->currentIndex(), 1);

    // The last row gone: the new last row becomes current.
    list->setCurrentIndex(3);
    QVERIFY(QFile::remove(filePath(QStringLiteral("d.jpg"))));
    QTRY_COMPARE_WITH_TIMEOUT(names(), (QStringList{"a.png", "c.GIF", "aa.png"}),
                              watcherTimeoutMs);
    QCOMPARE(list->currentIndex(), 2);
}

void TestFileListLoader::newFileOutsideFilterWaitsInAllEntries()
{
    tag(QStringLiteral("b.jpg"), QStringLiteral("red"));
    openFolder();
    {
        FileListLoader loader(list.get(), nullptr, true);
        QVERIFY(loader.setFilter(QStringLiteral("red")));
    }
    QCOMPARE(names(), QStringList{"b.jpg"});

    // Both files land in one reconcile: the tagged one shows when the untagged one was seen.
    writeImage(filePath(QStringLiteral("d.jpg")), 70);
    writeImage(filePath(QStringLiteral("e.jpg")), 80);
    tag(QStringLiteral("e.jpg"), QStringLiteral("red"));
    QTRY_COMPARE_WITH_TIMEOUT(names(), (QStringList{"b.jpg", "e.jpg"}), watcherTimeoutMs);
    // The missing row alone would not prove much, as the file might not have been noticed yet. The
    // entry in the cache shows that it was looked at and then held back by the filter.
    QVERIFY2(entryCache->contains(filePath(QStringLiteral("d.jpg"))), "d.jpg was never looked at");

    {
        FileListLoader loader(list.get(), nullptr, true);
        QVERIFY(loader.setFilter(QString()));
    }
    QCOMPARE(names(), (QStringList{"a.png", "b.jpg", "c.GIF", "d.jpg", "e.jpg"}));
}

void TestFileListLoader::reconcileWaitsForTransaction()
{
    openFolder();
    ProbeListener probe(list.get());
    bool inTransaction = false;
    int rowsBefore = -1;
    int rowsAfter = -1;
    // Runs inside the loader's notification, with the transaction still open. It makes a change on
    // disk and fires the watcher by hand, so the row counts before and after show whether the
    // reconcile was put off.
    probe.probe = [&](FileList* changed) {
        inTransaction = changed->isInTransaction();
        writeImage(filePath(QStringLiteral("d.jpg")), 70);
        expectReconcileLine("filtered-newfile: ", filePath(QStringLiteral("d.jpg")));
        rowsBefore = changed->rowCount();
        // What the watcher's timer does when it fires while the dialog processes events.
        QMetaObject::invokeMethod(changed->watcher(), "onTimer", Qt::DirectConnection);
        rowsAfter = changed->rowCount();
    };
    {
        FileListLoader loader(list.get(), nullptr, true);
        loader.rescan();
    }
    QVERIFY2(inTransaction, "the probe must run inside the transaction");
    QCOMPARE(rowsBefore, 3);
    QCOMPARE(rowsAfter, rowsBefore);
    QVERIFY(!list->isInTransaction());
    // Compared without waiting: the postponed reconcile has to be done by the time the loader's
    // block ends.
    QCOMPARE(names(), (QStringList{"a.png", "b.jpg", "c.GIF", "d.jpg"}));
}

void TestFileListLoader::subFoldersAreWalkedAndWatched()
{
    QVERIFY(QDir(dir).mkpath(QStringLiteral("sub/deeper")));
    writeImage(filePath(QStringLiteral("sub/x.jpg")), 70);
    writeImage(filePath(QStringLiteral("sub/deeper/y.png")), 80);
    openFolder(true);
    QCOMPARE(relativePaths(),
             (QStringList{"a.png", "b.jpg", "c.GIF", "sub/deeper/y.png", "sub/x.jpg"}));
    // Sorted before the comparison, so the test does not depend on the order in which folders were
    // added.
    QStringList watched = list->watcher()->watchedDirs();
    watched.sort();
    QCOMPARE(watched, (QStringList{dir, filePath("sub"), filePath("sub/deeper")}));

    writeImage(filePath(QStringLiteral("sub/deeper/z.jpg")), 90);
    // The late file goes to the end, not next to its neighbour y.png, as with additions in the top
    // folder.
    QTRY_COMPARE_WITH_TIMEOUT(relativePaths(),
                              (QStringList{"a.png", "b.jpg", "c.GIF", "sub/deeper/y.png",
                                           "sub/x.jpg", "sub/deeper/z.jpg"}),
                              watcherTimeoutMs);

    // A change in the top folder keeps the sub-folder files; a folder made now is watched too.
    QVERIFY(QDir(dir).mkdir(QStringLiteral("later")));
    writeImage(filePath(QStringLiteral("d.jpg")), 100);
    QTRY_COMPARE_WITH_TIMEOUT(relativePaths(),
                              (QStringList{"a.png", "b.jpg", "c.GIF", "sub/deeper/y.png",
                                           "sub/x.jpg", "sub/deeper/z.jpg", "d.jpg"}),
                              watcherTimeoutMs);
    QTRY_VERIFY_WITH_TIMEOUT(list->watcher()->watchedDirs().contains(filePath("later")),
                             watcherTimeoutMs);
    // Written once the folder is known to be watched, so that its row depends on that watch. It is
    // the eighth row, hence index 7.
    writeImage(filePath(QStringLiteral("later/w.jpg")), 110);
    QTRY_COMPARE_WITH_TIMEOUT(list->rowCount(), 8, watcherTimeoutMs);
    QCOMPARE(list->entryAt(7)->path(), filePath(QStringLiteral("later/w.jpg")));

    // Sub-folders off again: only the top folder stays watched.
    {
        FileListLoader loader(list.get(), nullptr, true);
        loader.setRecursive(false);
    }
    QCOMPARE(names(), (QStringList{"a.png", "b.jpg", "c.GIF", "d.jpg"}));
    QCOMPARE(list->watcher()->watchedDirs(), QStringList{dir});
}

void TestFileListLoader::linkBesideTargetIsOneRow()
{
    // A relative target is resolved from the link's own folder. Link and target share one
    // canonical path, so they give one row, under the target's name.
    QVERIFY(QFile::link(QStringLiteral("b.jpg"), filePath(QStringLiteral("link.jpg"))));
    openFolder();
    QCOMPARE(names(), (QStringList{"a.png", "b.jpg", "c.GIF"}));
    list->setCurrentIndex(1);

    // A change beside it: the reconcile adds the new file and keeps the row of the linked one.
    expectReconcileLine("filtered-newfile: ", filePath(QStringLiteral("d.jpg")));
    writeImage(filePath(QStringLiteral("d.jpg")), 70);
    QTRY_COMPARE_WITH_TIMEOUT(names(), (QStringList{"a.png", "b.jpg", "c.GIF", "d.jpg"}),
                              watcherTimeoutMs);
    QCOMPARE(list->currentIndex(), 1);

    // The link gone, its target stays; the target gone, the row goes.
    QVERIFY(QFile::remove(filePath(QStringLiteral("link.jpg"))));
    // Removing the link changes no row, so there would be nothing to wait for. The added e.jpg
    // shows that a reconcile has run and kept b.jpg.
    expectReconcileLine("filtered-newfile: ", filePath(QStringLiteral("e.jpg")));
    writeImage(filePath(QStringLiteral("e.jpg")), 80);
    QTRY_COMPARE_WITH_TIMEOUT(list->rowCount(), 5, watcherTimeoutMs);
    QCOMPARE(names(), (QStringList{"a.png", "b.jpg", "c.GIF", "d.jpg", "e.jpg"}));
    expectReconcileLine("filtered-removefile: ", filePath(QStringLiteral("b.jpg")));
    QVERIFY(QFile::remove(filePath(QStringLiteral("b.jpg"))));
    QTRY_COMPARE_WITH_TIMEOUT(names(), (QStringList{"a.png", "c.GIF", "d.jpg", "e.jpg"}),
                              watcherTimeoutMs);
}

// As the class uses Q_OBJECT inside a source file, its moc output is included below.
QTEST_MAIN(TestFileListLoader)
#include "tst_filelistloader.moc"
