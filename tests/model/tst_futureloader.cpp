// SPDX-License-Identifier: MIT
#include "engine/engine.h"
#include "engine/exifreader.h"
#include "engine/thumbstore.h"
#include "model/background.h"
#include "model/filelist.h"
#include "model/filelistloader.h"
#include "model/futureloader.h"
#include "model/thumbcache.h"
#include "support/modelsupport.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTest>
#include <QThread>
#include <QThreadPool>

#include <functional>
#include <memory>
#include <optional>
#include <thread>

using namespace desktop;
using namespace testsupport;

namespace {

constexpr unsigned boxWidth = viewThumbWidth;
constexpr unsigned boxHeight = viewThumbHeight;

// Runs the calls posted to the GUI thread itself, counting them, and calls `after` when each
// is done: the one place where the effect of a single step can be seen.
class PostTap final : public QObject
{
public:
    explicit PostTap(QObject* processor) { processor->installEventFilter(this); }
    int count = 0;
    std::function<void()> after;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        auto* call = dynamic_cast<RunnableEvent*>(event);
        if (!call)
            return false;
        ++count;
        call->run();
        if (after)
            after();
        return true;
    }
};

} // namespace

class TestFutureLoader : public QObject, protected ModelFixture
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void knownFolderPassesInSteps();
    void orientationIsReadInTheBatch();
    void emptyFolderIdlesAfterOneStep();
    void newFilesEndPrepared();
    void filterChangeRestartsItemsPhase();
    void destructionWithWaitingStepPostsNothing();

private:
    // `count` images; registered makes their items known, stored their thumbnails stored.
    void makeImages(int count, bool registered, bool stored);
    void openFolder(const QString& dir)
    {
        FileListLoader(list.get(), nullptr, true).setBaseDir(dir);
    }
    bool isThumbRequested(int row) const
    {
        const QString& hash = hashes[row];
        return thumbs->containsThumb(hash, 0, boxWidth, boxHeight) ||
               thumbs->isThumbPending(tavrin::thumbPath(hash, 0, boxWidth, boxHeight));
    }
    int thumbsRequested() const
    {
        int requested = 0;
        for (int row = 0; row < hashes.size(); ++row)
            requested += isThumbRequested(row) ? 1 : 0;
        return requested;
    }

    QStringList hashes;
};

void TestFutureLoader::initTestCase()
{
    QStandardPaths::setTestModeEnabled(true);
}

void TestFutureLoader::init()
{
    hashes.clear();
    QVERIFY(openModel(WithThumbCache));
}

void TestFutureLoader::cleanup()
{
    closeModel();
}

void TestFutureLoader::makeImages(int count, bool registered, bool stored)
{
    for (int i = 0; i < count; ++i) {
        const QString path = writePatternJpeg(
            folder->filePath(QStringLiteral("img%1.jpg").arg(i, 2, 10, QLatin1Char('0'))), i);
        QVERIFY2(!path.isEmpty(), "cannot write a test image");
        const QString hash = tavrin::hashFile(path);
        hashes << hash;
        if (registered)
            QCOMPARE(engine->addFile(path, &hash), tavrin::AddedNewItem);
        if (stored) {
            tavrin::ThumbMaker(path).make(tavrin::thumbPath(hash, 0, boxWidth, boxHeight), nullptr,
                                          0, boxWidth, boxHeight);
        }
    }
}

void TestFutureLoader::knownFolderPassesInSteps()
{
    constexpr int files = 30;
    makeImages(files, true, true);
    FutureLoader loader(thumbs.get(), list.get());
    PostTap tap(processor.get());
    QStringList steps;
    tap.after = [&] {
        if (loader.stepCount() == steps.size())
            return;
        steps << QStringLiteral("%1 %2 %3, %4 thumbnails requested")
                     .arg(loader.isInItemsPhase() ? "items" : "thumbs")
                     .arg(loader.position())
                     .arg(loader.isRunning() ? "running" : "idle")
                     .arg(thumbsRequested());
    };

    openFolder(folder->path());
    QCOMPARE(list->rowCount(), files);
    QTRY_VERIFY(!loader.isRunning());

    // The third step ends the items and hands the thirty rows to one batch, which finds every
    // thumbnail stored: none is requested, and none decoded into the cache.
    const QStringList expected{QStringLiteral("items 10 running, 0 thumbnails requested"),
                               QStringLiteral("items 20 running, 0 thumbnails requested"),
                               QStringLiteral("thumbs 30 running, 0 thumbnails requested")};
    QCOMPARE(steps, expected);
    QCOMPARE(thumbsRequested(), 0);
    QCOMPARE(thumbs->size(), 0);
}

// The batch reads each file's EXIF orientation on the pool and keeps it with the entry, and the
// thumbnail it finds missing is the turned one.
void TestFutureLoader::orientationIsReadInTheBatch()
{
    const QString path = folder->filePath(QStringLiteral("turned.jpg"));
    QVERIFY(!writePatternJpeg(path, 7).isEmpty());
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray jpeg = file.readAll();
    file.close();
    // An EXIF segment with orientation 6 (a quarter turn clockwise) right after the start mark.
    const QByteArray tiff = QByteArray::fromHex("4d4d002a00000008"
                                                "0001"
                                                "011200030000000100060000"
                                                "00000000");
    QByteArray segment = QByteArray::fromHex("ffe1");
    segment.append(char(0)).append(char(2 + 6 + tiff.size())).append("Exif", 4).append(2, '\0');
    writeFile(path, jpeg.left(2) + segment + tiff + jpeg.mid(2));
    QCOMPARE(tavrin::readExifRotation(path), 1);
    const QString hash = tavrin::hashFile(path);
    QCOMPARE(engine->addFile(path, &hash), tavrin::AddedNewItem);

    FutureLoader loader(thumbs.get(), list.get());
    openFolder(folder->path());
    QTRY_VERIFY(!loader.isRunning());
    QCOMPARE(list->entryAt(0)->knownRotation(), 1);
    QTRY_VERIFY(thumbs->containsThumb(hash, 1, boxWidth, boxHeight));
    QVERIFY(QFileInfo::exists(tavrin::thumbPath(hash, 1, boxWidth, boxHeight)));
    QVERIFY(!QFileInfo::exists(tavrin::thumbPath(hash, 0, boxWidth, boxHeight)));
}

void TestFutureLoader::emptyFolderIdlesAfterOneStep()
{
    FutureLoader loader(thumbs.get(), list.get());
    QVERIFY(!loader.isRunning());
    openFolder(folder->path());
    QVERIFY(loader.isRunning());
    QTRY_VERIFY(!loader.isRunning());
    QCOMPARE(loader.stepCount(), 1);
}

void TestFutureLoader::newFilesEndPrepared()
{
    constexpr int files = 12;
    makeImages(files, false, false);
    FutureLoader loader(thumbs.get(), list.get());
    openFolder(folder->path());
    QTRY_VERIFY(!loader.isRunning());
    QTRY_COMPARE(thumbs->size(), files);

    for (int row = 0; row < files; ++row) {
        QVERIFY2(list->entryAt(row)->isItemLoaded(), qPrintable(list->entryAt(row)->path()));
        QCOMPARE(list->entryAt(row)->hash(), hashes[row]);
    }
}

void TestFutureLoader::filterChangeRestartsItemsPhase()
{
    // More files than one batch of thumbnail checks takes: had the first batch already returned
    // when the pool is held, the walk would still be running.
    constexpr int files = FutureLoader::thumbBudget + 30;
    makeImages(files, true, false);
    FutureLoader loader(thumbs.get(), list.get());
    PostTap tap(processor.get());
    std::optional<PoolLatch> latch;
    tap.after = [&] {
        if (!latch && loader.isRunning() && !loader.isInItemsPhase())
            latch.emplace();
    };

    openFolder(folder->path());
    QTRY_VERIFY(latch.has_value());
    latch->waitUntilClosed();
    // A step posted before the pool was held may still be queued; after it nothing moves.
    flushPosted();
    QVERIFY(loader.isRunning());
    QVERIFY(!loader.isInItemsPhase());
    QVERIFY(loader.position() > 0);

    {
        FileListLoader change(list.get(), nullptr, true);
        QVERIFY(change.setFilter(QStringLiteral("all")));
    }
    QVERIFY(loader.isInItemsPhase());
    QCOMPARE(loader.position(), 0);
    QVERIFY(loader.isRunning());

    latch->open();
    QTRY_VERIFY(!loader.isRunning());
    QTRY_COMPARE(thumbs->size(), files);
}

void TestFutureLoader::destructionWithWaitingStepPostsNothing()
{
    makeImages(30, true, true);
    auto loader = std::make_unique<FutureLoader>(thumbs.get(), list.get());
    PostTap tap(processor.get());
    std::optional<PoolLatch> latch;
    tap.after = [&] {
        if (!latch && loader->isRunning())
            latch.emplace();
    };

    openFolder(folder->path());
    QTRY_VERIFY(latch.has_value());
    latch->waitUntilClosed();
    flushPosted();
    // Running with the pool held: its waiting step sits in the queue.
    QVERIFY(loader->isRunning());
    const int postedBefore = tap.count;

    // The pool can drain only once the destructor has said stop. (reset() clears the pointer
    // before it destroys the loader, so the thread keeps its own copy.)
    std::thread opener([stopping = loader.get(), &latch] {
        const QDeadlineTimer deadline(10000);
        while (!stopping->isStopping() && !deadline.hasExpired())
            QThread::usleep(200);
        latch->open();
    });
    loader.reset();
    opener.join();

    QVERIFY(latch->isDone());
    QCOMPARE(desktop::backgroundPool()->activeThreadCount(), 0);
    flushPosted();
    QCOMPARE(tap.count, postedBefore);
}

QTEST_MAIN(TestFutureLoader)
#include "tst_futureloader.moc"
