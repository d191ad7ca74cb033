// SPDX-License-Identifier: MIT
#include "model/filelist.h"
#include "model/filelistloader.h"
#include "model/loadprogress.h"
#include "support/modelsupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

#include <functional>

using namespace desktop;
using namespace testsupport;

namespace {

// What the progresses made by one test were told, and what the list looked like when the last
// one went.
struct ProgressLog
{
    // One for each FakeProgress constructed. It tells whether a loader asked the installed maker
    // for a progress at all.
    int made = 0;
    int destroyed = 0;
    QStringList walked;
    QStringList filtered;
    // Called from the destructor of a progress, so it may read the list but must not touch the
    // progress itself.
    std::function<void()> atEnd;
};

// Writes what it is told into a log outside itself, because the loader owns the progress and
// destroys it before the test can ask it anything.
class FakeProgress final : public LoadProgress
{
public:
    explicit FakeProgress(ProgressLog* log) : log(log) { ++log->made; }
    ~FakeProgress() override
    {
        // Counted before the callback runs, so atEnd already sees this progress as destroyed.
        ++log->destroyed;
        if (log->atEnd)
            log->atEnd();
    }
    // A copy would add to `destroyed` without adding to `made`, and the two counts would no longer
    // pair up.
    Q_DISABLE_COPY_MOVE(FakeProgress)

    void walkReached(const QString& path) override { log->walked.append(path); }
    void filterReached(const QString& name) override { log->filtered.append(name); }

private:
    // Borrowed. The log has to outlive each progress that points to it.
    ProgressLog* log;
};

class CountingListener final : public FileListListener
{
public:
    using FileListListener::FileListListener;
    void fileListChanged(FileList*) override { ++listChanges; }

    int listChanges = 0;
};

} // namespace

// The list and its loading under a QCoreApplication, as a program without widgets runs them.
class TestLoadProgress : public QObject, protected ModelFixture
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void appliesWithoutGuiApplication();
    void progressIsToldOfTheWork_data();
    void progressIsToldOfTheWork();
    void emptyMakerReportsNowhere();

private:
    QString filePath(const QString& name) const { return dir + QLatin1Char('/') + name; }
    void installFake()
    {
        // The maker captures `this` and hands out a new object for each call, so `log.made` equals
        // the number of calls. cleanup() takes the maker out again.
        installLoadProgress([this] { return std::make_unique<FakeProgress>(&log); });
    }
    QStringList names() const;

    QString dir;
    ProgressLog log;
};

void TestLoadProgress::initTestCase()
{
    QStandardPaths::setTestModeEnabled(true);
    // The class is asked for by its name, so the check needs no GUI header.
    QVERIFY2(!QCoreApplication::instance()->inherits("QGuiApplication"),
             "the test must run without a GUI application");
}

void TestLoadProgress::init()
{
    // Must come before openModel(), since only messages logged after this call are matched. Qt
    // Test also fails the test if the expected message does not appear.
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression(QStringLiteral("^Engine random boot")));
    QVERIFY(openModel());
    // Symbolic links are resolved here because the paths from filePath() are later compared as
    // text with those the walk reports.
    dir = QDir(folder->path()).canonicalPath();
    // Also drops the atEnd callback of the previous test, which refers to local variables that no
    // longer exist.
    log = ProgressLog();
    // Only the names count: the files are listed and hashed, never decoded.
    writeFile(filePath(QStringLiteral("b.jpg")), "b");
    // Written after b.jpg although it is listed first, so the expected order cannot come from the
    // order of creation.
    writeFile(filePath(QStringLiteral("a.png")), "a");
    writeFile(filePath(QStringLiteral("c.GIF")), "c");
    writeFile(filePath(QStringLiteral("notes.txt")), "not an image");
    // The one tagged file: "red" leaves b.jpg, and "not red" leaves a.png and c.GIF.
    tagFile(filePath(QStringLiteral("b.jpg")), {QStringLiteral("red")});
}

void TestLoadProgress::cleanup()
{
    // An empty maker replaces the fake, so no later loader writes into this test's log.
    installLoadProgress({});
    closeModel();
}

QStringList TestLoadProgress::names() const
{
    QStringList result;
    for (int row = 0; row < list->rowCount(); ++row)
        result.append(list->entryAt(row)->name());
    return result;
}

void TestLoadProgress::appliesWithoutGuiApplication()
{
    QSignalSpy resets(list.get(), &QAbstractItemModel::modelReset);
    CountingListener listener(list.get());
    const QStringList all{"a.png", "b.jpg", "c.GIF"};
    {
        FileListLoader loader(list.get(), nullptr, true);
        loader.setBaseDir(dir);
        loader.apply();
        QCOMPARE(names(), all);
        QCOMPARE(list->currentIndex(), 0);
        QCOMPARE(resets.count(), 1);
        QCOMPARE(listener.listChanges, 1);
        // Nothing was set since the first apply, so the list must not be reset again.
        loader.apply();
        QCOMPARE(resets.count(), 1);
    }
    // The loader has gone by now. Its destructor must not apply a second time what apply() already
    // did.
    QCOMPARE(resets.count(), 1);
    QCOMPARE(listener.listChanges, 1);

    // The filter hashes the files on this thread, still without a GUI.
    {
        // No folder is set: the list still has the one from the first block, and a new transaction
        // starts from that state.
        FileListLoader loader(list.get(), nullptr, true);
        QVERIFY(loader.setFilter(QStringLiteral("red")));
        loader.apply();
        QCOMPARE(names(), QStringList{"b.jpg"});
    }
    QCOMPARE(listener.listChanges, 2);

    // An unapplied transaction is applied when it goes, as every caller relies on.
    {
        FileListLoader loader(list.get(), nullptr, true);
        // A null string takes the filter off. No apply() follows, so the three rows can come back
        // only through the destructor.
        QVERIFY(loader.setFilter(QString()));
    }
    QCOMPARE(names(), all);
    QCOMPARE(listener.listChanges, 3);
}

void TestLoadProgress::progressIsToldOfTheWork_data()
{
    QTest::addColumn<bool>("rescan");
    QTest::addColumn<QString>("filter");
    QTest::addColumn<QStringList>("walked");
    QTest::addColumn<QStringList>("filtered");
    QTest::addColumn<QStringList>("rows");

    const QStringList all{"a.png", "b.jpg", "c.GIF"};
    const QStringList none;
    // With nothing changed, the progress is made and destroyed without being told anything.
    QTest::newRow("nothing set") << false << QString() << none << none << all;
    QTest::newRow("rescan") << true << QString() << all << none << all;
    // The filter reports each file it examines, not each match: three names for one remaining row.
    QTest::newRow("filter") << false << QStringLiteral("red") << none << all
                            << QStringList{"b.jpg"};
    QTest::newRow("rescan and filter")
        << true << QStringLiteral("not red") << all << all << QStringList{"a.png", "c.GIF"};
}

void TestLoadProgress::progressIsToldOfTheWork()
{
    QFETCH(bool, rescan);
    QFETCH(QString, filter);
    QFETCH(QStringList, walked);
    QFETCH(QStringList, filtered);
    QFETCH(QStringList, rows);

    {
        // The folder is loaded before the fake is installed, which keeps this first walk out of
        // the log.
        FileListLoader loader(list.get(), nullptr, true);
        loader.setBaseDir(dir);
    }
    installFake();
    CountingListener listener(list.get());
    QStringList rowsAtEnd;
    // Stays -1 if atEnd does not run, which differs from 0, the valid count when nothing changes.
    int listChangesAtEnd = -1;
    log.atEnd = [&] {
        rowsAtEnd = names();
        listChangesAtEnd = listener.listChanges;
    };
    const bool changes = rescan || !filter.isNull();
    {
        FileListLoader loader(list.get(), nullptr, true);
        // The progress is made with the loader, before there is any work to report.
        QCOMPARE(log.made, 1);
        if (rescan)
            loader.rescan();
        if (!filter.isNull())
            QVERIFY(loader.setFilter(filter));
        // rescan() and setFilter() merely note what is wanted. The walk starts in apply().
        QVERIFY(log.walked.isEmpty());
        loader.apply();
        // Checked inside the block: apply() itself ends the progress, not the destruction of the
        // loader.
        QCOMPARE(log.destroyed, 1);
    }
    QCOMPARE(log.made, 1);
    QCOMPARE(log.destroyed, 1);

    // The walk reports full paths in the order it meets them, the filter names in list order.
    QStringList walkedPaths;
    for (const QString& name : std::as_const(walked))
        walkedPaths.append(filePath(name));
    // The order of a directory walk is not fixed, so the paths are sorted. The expected names are
    // already in sorted order.
    log.walked.sort();
    QCOMPARE(log.walked, walkedPaths);
    QCOMPARE(log.filtered, filtered);
    // The progress goes only after the rows are in place and the listeners were told.
    QCOMPARE(rowsAtEnd, rows);
    // A rescan that finds the same files still counts as one change to the listeners.
    QCOMPARE(listChangesAtEnd, changes ? 1 : 0);
}

void TestLoadProgress::emptyMakerReportsNowhere()
{
    installFake();
    // Replaces the fake before a loader asks for it. The loader must then list the folder without
    // a progress, and `made` stays 0.
    installLoadProgress({});
    {
        FileListLoader loader(list.get(), nullptr, true);
        loader.setBaseDir(dir);
    }
    QCOMPARE(names(), (QStringList{"a.png", "b.jpg", "c.GIF"}));
    QCOMPARE(log.made, 0);
}

// Makes a QCoreApplication, which the check in initTestCase() depends on.
QTEST_GUILESS_MAIN(TestLoadProgress)
#include "tst_loadprogress.moc"
