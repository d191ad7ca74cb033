// SPDX-License-Identifier: MIT
#include "engine/engine.h"
#include "engine/thumbstore.h"
#include "model/background.h"
#include "model/filelist.h"
#include "model/filelistloader.h"
#include "model/thumbcache.h"
#include "support/modelsupport.h"

#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>
#include <QThreadPool>
#include <QWaitCondition>

#include <algorithm>
#include <memory>

using namespace desktop;
using namespace testsupport;

namespace {

// Tests a cache that makes thumbnails on the background pool and hands them over on the GUI
// thread. A first request returns an empty handle and queues a job; once the job has run and its
// posted call is delivered, the cache holds the pixmap and a further request returns it. init()
// opens the model over six different JPEGs before each test function. Tests that depend on timing
// hold the pool with a PoolLatch while they make their requests, then call drainPool() before they
// check what did or did not happen.
constexpr unsigned boxWidth = 266;
constexpr unsigned boxHeight = 200;
const QSize sourceSize = patternImageSize;

// Counts the calls posted to the GUI thread: every job that made a thumbnail posts one.
class PostCounter final : public QObject
{
public:
    explicit PostCounter(QObject* processor) { processor->installEventFilter(this); }
    int count = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::User)
            ++count;
        // Returning false lets the event go on to the processor, so counting does not stop a
        // delivery.
        return false;
    }
};

// Holds pool jobs until opened; gives up after a while so that a failing test still ends.
class Gate
{
public:
    // The wait releases the mutex, so several jobs can be held at once. The first job to wait five
    // seconds in vain sets `opened`, and jobs arriving later go straight through instead of
    // waiting again.
    void pass()
    {
        QMutexLocker locker(&mutex);
        if (!opened && !changed.wait(&mutex, QDeadlineTimer(5000)))
            opened = true;
        // Counted after the wait, so a job still held at the gate is not included.
        ++passed;
    }
    void open()
    {
        QMutexLocker locker(&mutex);
        opened = true;
        changed.wakeAll();
    }
    int passedCount()
    {
        QMutexLocker locker(&mutex);
        return passed;
    }

private:
    QMutex mutex;
    QWaitCondition changed;
    bool opened = false;
    int passed = 0;
};

// The jobs must finish before the posted calls are delivered; the other way round, a call posted
// by a job still running would be missed.
void drainPool()
{
    desktop::backgroundPool()->waitForDone();
    flushPosted();
}

} // namespace

class TestThumbCache : public QObject, protected ModelFixture
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void delivery_data();
    void delivery();
    void repeatedRequestMakesOnce();
    void repeatedRequestOvertakesQueue();
    void cancelledJobsChangeNothing();
    void rotationIsPartOfTheKey();
    void unreadableSourceCachesNullPixmap();
    void unusableHashQueuesNothing_data();
    void unusableHashQueuesNothing();
    void deliveredThumbsAreBoundedByCapacity();

private:
    // The path is built from the file's hash, the rotation and the box, and also serves as the id
    // that isThumbPending() is asked about.
    QString key(const QString& path, int rotation = 0) const
    {
        return tavrin::thumbPath(tavrin::hashFile(path), rotation, boxWidth, boxHeight);
    }
    ThreadedThumbCache::Handle request(const QString& path, int rotation = 0, int row = 0,
                                       bool withList = true)
    {
        return thumbs->getThumb(path, tavrin::hashFile(path), rotation, boxWidth, boxHeight,
                                withList ? list.get() : nullptr, row);
    }
    bool cached(const QString& path, int rotation = 0) const
    {
        return thumbs->containsThumb(tavrin::hashFile(path), rotation, boxWidth, boxHeight);
    }

    QStringList images;
};

void TestThumbCache::initTestCase()
{
    // Points QStandardPaths at its test locations, away from the user's own data.
    QStandardPaths::setTestModeEnabled(true);
}

void TestThumbCache::init()
{
    QVERIFY(openModel(WithThumbCache));
    images.clear();
    for (int i = 0; i < 6; ++i) {
        // Seeds 1 to 6 make the contents differ. Thumbnails are keyed by hash, so equal files
        // would share one entry and upset the counts.
        images << writePatternJpeg(folder->filePath(QStringLiteral("img%1.jpg").arg(i)), i + 1);
        QVERIFY2(!images.last().isEmpty(), "cannot write a test image");
    }
    FileListLoader(list.get(), nullptr, true).setBaseDir(folder->path());
    QCOMPARE(list->rowCount(), images.size());
}

void TestThumbCache::cleanup()
{
    closeModel();
}

void TestThumbCache::delivery_data()
{
    QTest::addColumn<bool>("withList");
    QTest::addColumn<int>("row");
    QTest::addColumn<int>("firstRepainted");
    QTest::addColumn<int>("lastRepainted");

    // An expected row of -1 means that no dataChanged may arrive.
    QTest::newRow("no list, no repaint") << false << 3 << -1 << -1;
    QTest::newRow("the row is repainted") << true << 3 << 3 << 3;
    // Row -1 stands for the whole list: six images, so rows 0 to 5.
    QTest::newRow("row -1 repaints all") << true << -1 << 0 << 5;
}

void TestThumbCache::delivery()
{
    QFETCH(bool, withList);
    QFETCH(int, row);
    QFETCH(int, firstRepainted);
    QFETCH(int, lastRepainted);
    const QString& image = images[3];
    QSignalSpy repaints(list.get(), &QAbstractItemModel::dataChanged);

    QVERIFY(request(image, 0, row, withList).isEmpty());
    QVERIFY(thumbs->isThumbPending(key(image)));
    // Delivery needs the GUI thread's event loop, which QTRY_VERIFY keeps running while it waits.
    QTRY_VERIFY(cached(image));

    QVERIFY(!thumbs->isThumbPending(key(image)));
    // One signal covers the whole range, also when all six rows are repainted.
    QCOMPARE(repaints.size(), firstRepainted == -1 ? 0 : 1);
    if (firstRepainted != -1) {
        const auto first = repaints[0][0].value<QModelIndex>();
        const auto last = repaints[0][1].value<QModelIndex>();
        QCOMPARE(first.row(), firstRepainted);
        QCOMPARE(last.row(), lastRepainted);
        QCOMPARE(first.column(), int(FileList::TagsColumn));
    }
    // cached() keeps no handle, so the thumbnail counts as idle until the request below returns
    // one. `thumb` is still alive at the last check, which is why the count is 0 there.
    QCOMPARE(thumbs->idleCount(), 1);
    const ThreadedThumbCache::Handle thumb = request(image, 0, row, withList);
    QVERIFY(!thumb.isEmpty());
    // Kept at the size it is painted: half the file's, on a screen of one pixel to a pixel.
    QCOMPARE(thumb->size(), sourceSize / 2);
    QCOMPARE(thumb->deviceIndependentSize(), QSizeF(sourceSize) / 2);
    QVERIFY2(QFileInfo::exists(key(image)), qPrintable(key(image)));
    QCOMPARE(thumbs->idleCount(), 0);
}

void TestThumbCache::repeatedRequestMakesOnce()
{
    const QString& image = images[0];
    PostCounter posts(processor.get());
    QSignalSpy repaints(list.get(), &QAbstractItemModel::dataChanged);
    {
        // With the pool held, the first job cannot finish before the second request arrives, so
        // that request meets a thumbnail still pending.
        PoolLatch latch;
        latch.waitUntilClosed();
        QVERIFY(request(image).isEmpty());
        QVERIFY(request(image).isEmpty());
        QVERIFY(thumbs->isThumbPending(key(image)));
    }
    drainPool();

    QVERIFY(cached(image));
    QCOMPARE(posts.count, 1);
    QCOMPARE(repaints.size(), 1);
}

void TestThumbCache::repeatedRequestOvertakesQueue()
{
    const QString& image = images[0];
    constexpr int queuedJobs = 20;
    // Shared with the jobs, which may outlive this function when a check fails and returns early.
    const auto gate = std::make_shared<Gate>();
    {
        PoolLatch latch;
        latch.waitUntilClosed();
        QVERIFY(request(image).isEmpty());
        for (int i = 0; i < queuedJobs; ++i)
            runInThreadPool([gate] { gate->pass(); }, nextJobPriority());
        // Repeating the request must move its job ahead of the 20 added since. If it stayed behind
        // them, they would hold the threads until the gate gives up after 5 seconds, all 20 would
        // pass, and the check 20 < 20 would fail. The timeout of 20 seconds leaves room for that.
        QVERIFY(request(image).isEmpty());
        latch.open();
        // The queued jobs hold their threads until the thumbnail is in; had it waited behind
        // them, they would all have run first.
        QTRY_VERIFY_WITH_TIMEOUT(cached(image), 20000);
        const int passedFirst = gate->passedCount();
        gate->open();
        QVERIFY2(
            passedFirst < queuedJobs,
            qPrintable(
                QStringLiteral("all %1 later jobs ran before the thumbnail").arg(passedFirst)));
    }
    drainPool();
}

void TestThumbCache::cancelledJobsChangeNothing()
{
    PostCounter posts(processor.get());
    {
        PoolLatch latch;
        latch.waitUntilClosed();
        for (int i = 0; i < 3; ++i)
            QVERIFY(request(images[i], 0, i).isEmpty());
        thumbs->cancelThumbJobs();
    }
    // Draining first makes the zero counts below conclusive: no job or posted call is left that
    // could still change them.
    drainPool();

    QCOMPARE(posts.count, 0);
    QCOMPARE(thumbs->size(), 0);
    for (int i = 0; i < 3; ++i) {
        QVERIFY(!thumbs->isThumbPending(key(images[i])));
        QVERIFY2(!QFileInfo::exists(key(images[i])), "a cancelled job made its thumbnail");
    }
}

void TestThumbCache::rotationIsPartOfTheKey()
{
    const QString& image = images[2];
    QVERIFY(request(image, 0).isEmpty());
    QVERIFY(request(image, 1).isEmpty());
    QTRY_VERIFY(cached(image, 0) && cached(image, 1));

    QVERIFY(key(image, 0) != key(image, 1));
    QVERIFY(QFileInfo::exists(key(image, 0)));
    QVERIFY(QFileInfo::exists(key(image, 1)));
    QCOMPARE(request(image, 0)->size(), sourceSize / 2);
    // A rotation of 1 swaps width and height, hence the transposed size.
    QCOMPARE(request(image, 1)->size(), sourceSize.transposed() / 2);
}

void TestThumbCache::unreadableSourceCachesNullPixmap()
{
    const QString broken = folder->filePath(QStringLiteral("broken.jpg"));
    QFile file(broken);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("not an image");
    file.close();

    QVERIFY(request(broken, 0, -1, false).isEmpty());
    QTRY_VERIFY(cached(broken));

    const ThreadedThumbCache::Handle thumb = request(broken, 0, -1, false);
    // An empty handle means not ready yet; a filled handle with a null pixmap means that the
    // source was tried and could not be read.
    QVERIFY(!thumb.isEmpty());
    QVERIFY(thumb->isNull());
    QVERIFY(!QFileInfo::exists(key(broken)));
}

void TestThumbCache::unusableHashQueuesNothing_data()
{
    QTest::addColumn<QString>("hash");

    const QString digits = QStringLiteral("0123456789abcdef0123456789abcdef01234567");
    QTest::newRow("no hash") << QString();
    // Six characters plus 34 digits make 40, the length of `digits`, so length alone cannot tell
    // this from a usable hash.
    QTest::newRow("climbs out of the folder") << "../../" + digits.left(34);
    QTest::newRow("upper case") << digits.toUpper();
}

void TestThumbCache::unusableHashQueuesNothing()
{
    QFETCH(QString, hash);

    // The name the thumbnail would have had, were the hash used as it stands.
    const QString unchecked = tavrin::thumbsDir() + '/' + hash + ".266x200.0.jpg";
    PostCounter posts(processor.get());
    QVERIFY(
        thumbs->getThumb(images.first(), hash, 0, boxWidth, boxHeight, list.get(), 0).isEmpty());
    QVERIFY(!thumbs->isThumbPending(unchecked));
    QVERIFY(!thumbs->containsThumb(hash, 0, boxWidth, boxHeight));
    drainPool();
    QCOMPARE(posts.count, 0);
    QCOMPARE(thumbs->size(), 0);
    QVERIFY2(!QFileInfo::exists(unchecked), qPrintable(unchecked));
}

void TestThumbCache::deliveredThumbsAreBoundedByCapacity()
{
    ThreadedThumbCache small(3);
    // The returned handles are dropped at once, so the delivered thumbnails are all idle and can
    // be evicted: of six, three remain.
    for (const QString& image : std::as_const(images))
        small.getThumb(image, tavrin::hashFile(image), 0, boxWidth, boxHeight, nullptr, -1);
    // Waits until no image is pending rather than until all are cached, which a capacity of 3
    // rules out.
    QTRY_VERIFY(std::none_of(images.cbegin(), images.cend(), [&small, this](const QString& image) {
        return small.isThumbPending(key(image));
    }));

    QCOMPARE(small.size(), 3);
    QCOMPARE(small.idleCount(), 3);
}

QTEST_MAIN(TestThumbCache)
#include "tst_thumbcache.moc"
