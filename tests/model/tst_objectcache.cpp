// SPDX-License-Identifier: MIT
#include "model/objectcache.h"

#include <QString>
#include <QTest>

using namespace desktop;

namespace {

// Keeps count of its living instances, which shows when the cache really destroys an object rather
// than just forgetting its key.
struct Counted
{
    explicit Counted(const QString& key) : key(key) { ++alive; }
    ~Counted() { --alive; }
    Q_DISABLE_COPY_MOVE(Counted)

    QString key;
    // Shared by the tests in this program, hence the reset in init().
    static int alive;
};
int Counted::alive = 0;

struct CountedMaker
{
    // The cache takes over the new object. The tests see this when `alive` falls after a drop.
    Counted* operator()(const QString& key) const { return new Counted(key); }
};

using Cache = ObjectCache<QString, Counted, CountedMaker>;

// Objects that cost what their key says: "b300" is 300 bytes.
struct BytesMaker
{
    QByteArray* operator()(const QString& key) const
    {
        // The first character is skipped and the rest read as the size. Text that is not a number
        // gives 0, thus an empty array.
        return new QByteArray(key.mid(1).toInt(), 'x');
    }
};

using CostedCache = ObjectCache<QString, QByteArray, BytesMaker>;

// The cost function handed to each CostedCache. The budget is therefore counted in bytes.
qint64 bytes(const QByteArray& object)
{
    return object.size();
}

QString sizedKey(int index, int size)
{
    // Index 1 with size 100 gives "b100". The letter keeps objects of equal size under different
    // keys.
    return QStringLiteral("%1%2").arg(QChar(u'a' + index)).arg(size);
}

QString key(int i)
{
    return QStringLiteral("k%1").arg(i);
}

} // namespace

class TestObjectCache : public QObject
{
    Q_OBJECT

private slots:
    void init() { Counted::alive = 0; }
    void oldestIdleObjectIsDropped();
    void releasedObjectIsReused();
    void handlesShareOneObject();
    void selfAssignmentKeepsObject();
    void objectsInUseAreNeverDropped();
    void putStoresAndReplaces();
    void putOverObjectInUseKeepsHandlesValid();
    void idleObjectsBeyondBudgetAreDropped_data();
    void idleObjectsBeyondBudgetAreDropped();
    void objectsInUseStayBeyondBudget();
    void chargeMakesRoomUntilReleased();
};

void TestObjectCache::oldestIdleObjectIsDropped()
{
    // Room for five idle objects. Each handle goes at the end of its turn of the loop, so the
    // release of k5 makes six idle ones and k0, idle the longest, is dropped.
    Cache cache(5);
    Counted* second = nullptr;
    for (int i = 0; i < 6; ++i) {
        Cache::Handle handle = cache.get(key(i));
        if (i == 1)
            second = handle.get();
    }
    QCOMPARE(cache.idleCount(), 5);
    QVERIFY(!cache.contains(key(0)));
    QCOMPARE(Counted::alive, 5);
    // The same address shows that k1 was kept and not made anew.
    QCOMPARE(cache.get(key(1)).get(), second);
}

void TestObjectCache::releasedObjectIsReused()
{
    Cache cache(5);
    Cache::Handle handle = cache.get(key(1));
    Counted* first = handle.get();
    QCOMPARE(cache.idleCount(), 0);
    handle.release();
    QVERIFY(handle.isEmpty());
    QCOMPARE(cache.idleCount(), 1);
    // Taking the object again removes it from the idle ones, so it no longer competes for their
    // room.
    handle = cache.get(key(1));
    QCOMPARE(handle.get(), first);
    QCOMPARE(cache.idleCount(), 0);
    QCOMPARE(Counted::alive, 1);
}

void TestObjectCache::handlesShareOneObject()
{
    Cache cache(5);
    Cache::Handle a = cache.get(key(1));
    // A handle from get(), one from handleFor() and a copy each count as a use, so the object
    // turns idle at the third release.
    Cache::Handle b = cache.handleFor(key(1));
    Cache::Handle c = a;
    QCOMPARE(b.get(), a.get());
    a.release();
    b.release();
    QCOMPARE(cache.idleCount(), 0);
    c.release();
    QCOMPARE(cache.idleCount(), 1);
    // Releasing an empty handle does nothing. Were it counted, the number of uses would go below
    // zero.
    c.release();
    QCOMPARE(cache.idleCount(), 1);
}

void TestObjectCache::selfAssignmentKeepsObject()
{
    // With capacity 0 an object is destroyed when its last use ends, so a use lost in one of the
    // assignments shows up as a destroyed object.
    Cache cache(0);
    Cache::Handle a = cache.get(key(1));
    Cache::Handle b = cache.get(key(1));
    Counted* object = a.get();
    a = a;
    a = b;
    QCOMPARE(a.get(), object);
    QCOMPARE(Counted::alive, 1);
    // From here `a` alone keeps the object alive.
    b = Cache::Handle();
    QCOMPARE(Counted::alive, 1);
    a = cache.get(key(2));
    // Capacity 0: the released key 1 goes at once.
    QVERIFY(!cache.contains(key(1)));
    // Key 2 was made and key 1 destroyed, so the count is one again.
    QCOMPARE(Counted::alive, 1);
}

void TestObjectCache::objectsInUseAreNeverDropped()
{
    // The capacity limits idle objects and not those in use: ten can be held at once.
    Cache cache(2);
    std::vector<Cache::Handle> held;
    for (int i = 0; i < 10; ++i)
        held.push_back(cache.get(key(i)));
    QCOMPARE(cache.size(), 10);
    QCOMPARE(cache.idleCount(), 0);
    held.clear();
    QCOMPARE(cache.idleCount(), 2);
    QCOMPARE(Counted::alive, 2);
    // Rests on clear() destroying the handles from front to back, so that keys 8 and 9 are the
    // last to turn idle.
    QVERIFY(cache.contains(key(8)) && cache.contains(key(9)));
}

void TestObjectCache::putStoresAndReplaces()
{
    ObjectCache<QString, QString> cache(1);
    QVERIFY(!cache.contains(QStringLiteral("a")));
    cache.put(QStringLiteral("a"), std::make_shared<QString>(QStringLiteral("one")));
    // An object that was put but not yet handed out does not count as idle. Idleness begins when a
    // last handle is released.
    QCOMPARE(cache.idleCount(), 0);
    ObjectCache<QString, QString>::Handle handle = cache.handleFor(QStringLiteral("a"));
    cache.put(QStringLiteral("a"), std::make_shared<QString>(QStringLiteral("two")));
    // A handle keeps the object it was given.
    QCOMPARE(*handle, QStringLiteral("one"));
    handle.release();
    // The handle held "one", yet its release makes the key idle with "two" stored under it: uses
    // belong to the key, not to the object.
    QCOMPARE(cache.idleCount(), 1);
    QCOMPARE(*cache.handleFor(QStringLiteral("a")), QStringLiteral("two"));
}

void TestObjectCache::putOverObjectInUseKeepsHandlesValid()
{
    // Capacity 0: an object that turns idle is dropped at once, so a node wrongly taken for
    // idle goes while handles to it remain.
    Cache cache(0);
    Cache::Handle first = cache.get(key(1));
    Cache::Handle second = first;
    Counted* original = first.get();
    cache.put(key(1), std::make_shared<Counted>(QStringLiteral("replacement")));
    // The two handles keep the original alive while the cache holds the replacement.
    QCOMPARE(Counted::alive, 2);

    first.release();
    QVERIFY2(cache.contains(key(1)), "dropped while a handle still holds it");
    QCOMPARE(second.get(), original);
    QCOMPARE(second->key, key(1));

    // Now two handles of one key hold different objects, and both count as uses of that key.
    Cache::Handle later = cache.get(key(1));
    QCOMPARE(later->key, QStringLiteral("replacement"));
    later.release();
    QVERIFY2(cache.contains(key(1)), "dropped while a handle still holds it");
    QCOMPARE(second->key, key(1));
    QCOMPARE(cache.idleCount(), 0);

    // The last use ends. The original goes with its handle and the replacement goes because its
    // key turns idle, so `alive` falls from 2 to 0.
    second.release();
    QCOMPARE(Counted::alive, 0);
    QVERIFY(!cache.contains(key(1)));
    QCOMPARE(cache.size(), 0);
}

void TestObjectCache::idleObjectsBeyondBudgetAreDropped_data()
{
    QTest::addColumn<QList<int>>("sizes");
    QTest::addColumn<QList<int>>("kept");
    QTest::newRow("within budget") << QList<int>{100, 100} << QList<int>{0, 1};
    // The third release brings the cost to 300. Dropping index 0 brings it to 200, within the
    // budget of 250.
    QTest::newRow("oldest idle goes first") << QList<int>{100, 100, 100} << QList<int>{1, 2};
    // The cost reaches 400. Dropping index 0 leaves 300, still too much, so index 1 goes as well
    // and 200 remain.
    QTest::newRow("one large drops several") << QList<int>{100, 100, 200} << QList<int>{2};
    QTest::newRow("large then small") << QList<int>{200, 100} << QList<int>{1};
    // The cost reaches 400. Dropping the first leaves 300, which is over the budget by itself, so
    // the newcomer goes too and nothing is kept.
    QTest::newRow("idle object above budget") << QList<int>{100, 300} << QList<int>{};
}

void TestObjectCache::idleObjectsBeyondBudgetAreDropped()
{
    QFETCH(QList<int>, sizes);
    QFETCH(QList<int>, kept);
    const qint64 budget = 250;
    // Ten idle objects are more than a row of data makes, so the budget alone decides what is
    // dropped.
    CostedCache cache(10, budget, &bytes);
    for (int i = 0; i < sizes.size(); ++i) {
        // Released at once, so the order of the indexes is also the order in which the objects
        // turned idle.
        cache.get(sizedKey(i, sizes[i])).release();
        QVERIFY2(cache.totalCost() <= budget, qPrintable(QString::number(cache.totalCost())));
    }
    qint64 keptCost = 0;
    for (int i = 0; i < sizes.size(); ++i) {
        QCOMPARE(cache.contains(sizedKey(i, sizes[i])), kept.contains(i));
        if (kept.contains(i))
            keptCost += sizes[i];
    }
    QCOMPARE(cache.totalCost(), keptCost);
    QCOMPARE(cache.idleCount(), kept.size());
}

void TestObjectCache::objectsInUseStayBeyondBudget()
{
    CostedCache cache(10, 250, &bytes);
    CostedCache::Handle large = cache.get(sizedKey(0, 200));
    const QByteArray* object = large.get();
    // The object in use costs 200, and 100 more exceeds 250. The newcomer is the one idle object,
    // so it goes although it would fit alone.
    cache.get(sizedKey(1, 100)).release();
    QVERIFY(!cache.contains(sizedKey(1, 100)));
    cache.get(sizedKey(2, 300)).release();
    QVERIFY(!cache.contains(sizedKey(2, 300)));
    QVERIFY(cache.contains(sizedKey(0, 200)));
    QCOMPARE(cache.totalCost(), 200);

    // Replacing an object in use counts the new one.
    cache.put(sizedKey(0, 200), std::make_shared<QByteArray>(50, 'y'));
    // The old 200 bytes are still held by `large`, but they no longer count once the key has
    // another object.
    QCOMPARE(cache.totalCost(), 50);
    QCOMPARE(large.get(), object);
    QCOMPARE(large->size(), 200);
    large.release();
    QCOMPARE(cache.idleCount(), 1);
    // The size in the key is now just a name: the replacement holds 50 bytes.
    QCOMPARE(cache.handleFor(sizedKey(0, 200))->size(), 50);
}

void TestObjectCache::chargeMakesRoomUntilReleased()
{
    CostedCache cache(10, 250, &bytes);
    cache.get(sizedKey(0, 100)).release();
    cache.get(sizedKey(1, 100)).release();
    QCOMPARE(cache.totalCost(), 200);

    // Held outside, it counts like an object in use: the idle object released longest ago goes.
    CostedCache::Charge charge = cache.charge(120);
    // The sum was 100 + 100 + 120 = 320. Dropping the oldest idle object leaves 220.
    QCOMPARE(cache.totalCost(), 220);
    QVERIFY(!cache.contains(sizedKey(0, 100)));
    QVERIFY(cache.contains(sizedKey(1, 100)));
    // No room is left for a second idle object while the charge lasts.
    cache.get(sizedKey(2, 100)).release();
    // The release of the third object made it 320 again, so the second one, idle for longer, had
    // to go.
    QVERIFY(!cache.contains(sizedKey(1, 100)));
    QCOMPARE(cache.totalCost(), 220);

    // Moved, it is still one charge.
    CostedCache::Charge moved = std::move(charge);
    // The charge was moved from and is empty, so this release must not give back the 120.
    charge.release();
    QCOMPARE(cache.totalCost(), 220);
    moved.release();
    // The end of the charge frees its 120 and leaves the one object still cached. Dropped objects
    // do not come back.
    QCOMPARE(cache.totalCost(), 100);
    cache.get(sizedKey(3, 100)).release();
    QVERIFY(cache.contains(sizedKey(2, 100)));
    QCOMPARE(cache.totalCost(), 200);
}

QTEST_GUILESS_MAIN(TestObjectCache)
#include "tst_objectcache.moc"
