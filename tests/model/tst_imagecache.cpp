// SPDX-License-Identifier: MIT
#include "model/imagecache.h"
#include "support/testsupport.h"

#include <QBuffer>
#include <QImageReader>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>

using namespace desktop;
using namespace testsupport;

namespace {

// Checks that image decoding stays within a byte budget, picks a fitting size for a view, and that
// the cache of decoded images keeps its limit without losing an image in use. Each test writes its
// files into a fresh temporary folder, mostly tiny JPEGs claiming huge dimensions, so that large
// decodes need no large files. Qt Test runs a slot ending in _data first and then its namesake
// once per row, with init() and cleanup() around each run. The reader's allocation limit is state
// shared by the whole process, so it is saved once and put back after each run.
constexpr qint64 MiB = 1024 * 1024;

// A real 16 x 16 JPEG whose frame header claims `claimed`: a file of under a kilobyte that
// decodes to whatever size it claims, as a damaged or hostile file can.
QByteArray claimingJpeg(QSize claimed)
{
    QImage image(16, 16, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    // An empty array stands for a failed encode; writeClaiming() turns it into an empty path,
    // which the tests check before they go on.
    if (!buffer.open(QIODevice::WriteOnly) || !image.save(&buffer, "JPEG"))
        return {};
    return testsupport::withClaimedJpegSize(bytes, claimed);
}

// Whether `size` has the aspect ratio of `full`, up to the rounding of either side.
bool keepsAspect(QSize size, QSize full)
{
    // Cross-multiplying avoids division. One pixel of height moves the skew by the full width, so
    // the bound allows about one pixel: for 1000 x 750, 90 x 67 gives 67500 - 67000 = 500 and
    // passes, while 90 x 66 gives 1500, above 1000, and fails.
    const qint64 skew =
        qint64(size.width()) * full.height() - qint64(size.height()) * full.width();
    return qAbs(skew) <= qMax(full.width(), full.height());
}

// Colour gradients with a fine checker on top: detail that a wrong average would show.
QImage drawDetailed(QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    for (int y = 0; y < size.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < size.width(); ++x) {
            // Cells are 3 pixels wide and 2 high, alternating between 0 and 60. Green wraps at
            // 256, so 230 + 60 becomes 34, which adds hard edges to the smooth gradient.
            const int checker = ((x / 3 + y / 2) % 2) * 60;
            line[x] = qRgb(x * 255 / size.width(), (y * 255 / size.height() + checker) % 256,
                           128 + checker);
        }
    }
    return image;
}

// Peak signal-to-noise ratio in decibels over the three colour channels; higher means closer. The
// loops follow the size of `a`, so the caller has to make sure first that both sizes match.
double psnr(const QImage& a, const QImage& b)
{
    double squares = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            const QRgb one = a.pixel(x, y);
            const QRgb two = b.pixel(x, y);
            const int red = qRed(one) - qRed(two);
            const int green = qGreen(one) - qGreen(two);
            const int blue = qBlue(one) - qBlue(two);
            squares += red * red + green * green + blue * blue;
        }
    }
    // Identical images would divide by zero below; 99 stands in for infinity and passes any
    // threshold used here.
    if (squares == 0)
        return 99;
    return 10 * std::log10(255.0 * 255.0 * 3 * a.width() * a.height() / squares);
}

} // namespace

class TestImageCache : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void largeImagesDecodeWithinBytes_data();
    void largeImagesDecodeWithinBytes();
    void toolkitLimitScalesInsteadOfRefusing();
    void unreadableFileGivesNullImage();
    void displayDecodeFitsTheBox_data();
    void displayDecodeFitsTheBox();
    void cancelledDisplayDecodeGivesNullImage();
    void fittedImageShrinksAsQtDoes_data();
    void fittedImageShrinksAsQtDoes();
    void cacheStaysWithinBudget();
    void imageInUseIsNeverDropped();

private:
    QString writeClaiming(const QString& name, QSize claimed);

    std::unique_ptr<QTemporaryDir> folder;
    int allocationLimit = 0;
};

void TestImageCache::initTestCase()
{
    // Standard paths now point to test locations, so a run stays away from the user's own cache
    // and settings.
    QStandardPaths::setTestModeEnabled(true);
    allocationLimit = QImageReader::allocationLimit();
}

void TestImageCache::init()
{
    folder = std::make_unique<QTemporaryDir>();
    QVERIFY(folder->isValid());
}

void TestImageCache::cleanup()
{
    // Runs even when a check ended the test early, so a lowered limit cannot leak into the next
    // test.
    QImageReader::setAllocationLimit(allocationLimit);
    folder.reset();
}

QString TestImageCache::writeClaiming(const QString& name, QSize claimed)
{
    const QString path = folder->filePath(name);
    const QByteArray bytes = claimingJpeg(claimed);
    if (bytes.isEmpty())
        return {};
    writeFile(path, bytes);
    return path;
}

void TestImageCache::largeImagesDecodeWithinBytes_data()
{
    QTest::addColumn<QSize>("claimed");
    // Qt Test wants each cell to have exactly the column's type; MiB is a qint64, and so is 4 *
    // MiB.
    QTest::addColumn<qint64>("maxBytes");
    QTest::addColumn<bool>("scaled");
    QTest::newRow("fits as it is") << QSize(16, 16) << MiB << false;
    // The bound is inclusive: 512 x 512 pixels of 4 bytes are exactly 1048576 bytes, which is 1
    // MiB.
    QTest::newRow("just fits") << QSize(512, 512) << MiB << false;
    QTest::newRow("square") << QSize(4000, 4000) << 4 * MiB << true;
    QTest::newRow("wide") << QSize(20000, 500) << MiB << true;
    QTest::newRow("tall") << QSize(300, 9000) << MiB << true;
    // Even an eighth of each side, 3750 x 3750, would need about 56 MB, so the image has to shrink
    // further than that.
    QTest::newRow("far beyond") << QSize(30000, 30000) << 4 * MiB << true;
}

void TestImageCache::largeImagesDecodeWithinBytes()
{
    QFETCH(QSize, claimed);
    QFETCH(qint64, maxBytes);
    QFETCH(bool, scaled);
    const QString path = writeClaiming(QStringLiteral("claim.jpg"), claimed);
    QVERIFY(!path.isEmpty());

    const FullImage image = readFullImage(path, maxBytes);
    QVERIFY2(!image.isNull(), "refused instead of scaled");
    QCOMPARE(image.fullSize(), claimed);
    QVERIFY2(image.sizeInBytes() <= maxBytes, qPrintable(QString::number(image.sizeInBytes())));
    // Works both ways: an image that fits must keep its size, and one that does not must be
    // reduced.
    QCOMPARE(image.size() != claimed, scaled);
    QVERIFY2(keepsAspect(image.size(), claimed),
             qPrintable(QStringLiteral("%1x%2").arg(image.width()).arg(image.height())));
    // Not needlessly small: at least half the pixels the bytes allow.
    if (scaled)
        QVERIFY2(image.sizeInBytes() >= maxBytes / 2,
                 qPrintable(QString::number(image.sizeInBytes())));
}

void TestImageCache::toolkitLimitScalesInsteadOfRefusing()
{
    // 3000 x 3000 at 32 bits is above a limit of 8 MiB; the maker's own budget is not.
    QImageReader::setAllocationLimit(8);
    const QString path = writeClaiming(QStringLiteral("big.jpg"), QSize(3000, 3000));
    QVERIFY(!path.isEmpty());

    const std::unique_ptr<FullImage> image(FullImageMaker{512 * MiB}(path));
    QVERIFY2(!image->isNull(), "refused instead of scaled");
    QVERIFY2(image->sizeInBytes() <= 8 * MiB, qPrintable(QString::number(image->sizeInBytes())));
    QVERIFY(keepsAspect(image->size(), QSize(3000, 3000)));
    QCOMPARE(image->fullSize(), QSize(3000, 3000));
}

void TestImageCache::unreadableFileGivesNullImage()
{
    const QString path = folder->filePath(QStringLiteral("broken.jpg"));
    writeFile(path, "not an image");
    ImageCache cache(5, MiB);
    {
        // A failed decode still yields a handle that is not empty; it is the image inside that is
        // null. The block releases the handle before the cache is examined.
        const ImageCache::Handle image = cache.get(path);
        QVERIFY(!image.isEmpty());
        QVERIFY(image->isNull());
        QVERIFY(image->fullSize().isEmpty());
        // The decoder's own words, for the view to say why it shows nothing.
        QVERIFY(!image->failure().isEmpty());
        QCOMPARE(readDisplayImage(path, QSize(800, 600), MiB).failure(), image->failure());
    }
    // The failure stays cached as an entry that costs nothing.
    QVERIFY(cache.contains(path));
    QCOMPARE(cache.totalCost(), 0);
}

void TestImageCache::displayDecodeFitsTheBox_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<QSize>("box");
    QTest::addColumn<QSize>("expected");

    // The file is 3200 x 2400; a JPEG decodes at the smallest eighth that still fills what
    // the box shows of it, other formats at exactly that.
    QTest::newRow("JPEG, quarter fills the box") << "jpg" << QSize(800, 600) << QSize(800, 600);
    // Fitted into this box the picture is 933 x 700. A quarter, 800 x 600, falls short of that, so
    // half is expected.
    QTest::newRow("JPEG, half needed") << "jpg" << QSize(1000, 700) << QSize(1600, 1200);
    // The height binds: at 1080 high the picture is 1440 wide, so 1600 x 1200 suffices although it
    // is narrower than the box.
    QTest::newRow("JPEG, wide screen") << "jpg" << QSize(1920, 1080) << QSize(1600, 1200);
    QTest::newRow("JPEG, eighth") << "jpg" << QSize(300, 200) << QSize(400, 300);
    QTest::newRow("JPEG, box larger than the file")
        << "jpg" << QSize(4000, 3000) << QSize(3200, 2400);
    QTest::newRow("PNG, shrunk to the box") << "png" << QSize(800, 600) << QSize(800, 600);
    QTest::newRow("PNG, box larger") << "png" << QSize(3200, 2400) << QSize(3200, 2400);
}

void TestImageCache::displayDecodeFitsTheBox()
{
    QFETCH(QString, format);
    QFETCH(QSize, box);
    QFETCH(QSize, expected);

    const QSize fullSize(3200, 2400);
    QImage image(fullSize, QImage::Format_RGB32);
    image.fill(Qt::darkGreen);
    // The format doubles as the file suffix, from which save() picks the encoder.
    const QString path = folder->filePath(QStringLiteral("photo.") + format);
    QVERIFY(image.save(path));

    // The full picture takes about 31 MB, far below this budget, so only the box decides the size.
    const FullImage shown = readDisplayImage(path, box, 256 * MiB);
    QCOMPARE(shown.size(), expected);
    QCOMPARE(shown.fullSize(), fullSize);
    // Must also hold for the 4000 x 3000 box, where the whole file is smaller than the box but
    // there is nothing more to decode.
    QVERIFY(coversBox(shown, box));
    QCOMPARE(imageFileSize(path), fullSize);
    // Too small for a box twice as large, unless it is the whole file.
    QCOMPARE(coversBox(shown, box * 2), shown.size() == fullSize);
}

void TestImageCache::cancelledDisplayDecodeGivesNullImage()
{
    QImage image(1600, 1200, QImage::Format_RGB32);
    image.fill(Qt::darkGreen);
    const QString path = folder->filePath(QStringLiteral("photo.jpg"));
    QVERIFY(image.save(path));
    const std::atomic<bool> cancelled{true};
    const FullImage stopped = readDisplayImage(path, QSize(800, 600), 256 * MiB, &cancelled);
    QVERIFY(stopped.isNull());
    // An empty failure text tells a cancelled decode from a broken file, which has to give a
    // reason.
    QCOMPARE(stopped.failure(), QString());
    const std::atomic<bool> wanted{false};
    QCOMPARE(readDisplayImage(path, QSize(800, 600), 256 * MiB, &wanted).size(), QSize(800, 600));
}

void TestImageCache::fittedImageShrinksAsQtDoes_data()
{
    QTest::addColumn<QSize>("imageSize");
    QTest::addColumn<QSize>("box");
    QTest::addColumn<QSize>("expected");

    // The tighter side decides and the other is rounded down: 782 * 750 / 1000 = 586.5 becomes
    // 586.
    QTest::newRow("quarter decode into a view")
        << QSize(1000, 750) << QSize(782, 677) << QSize(782, 586);
    QTest::newRow("odd sides") << QSize(803, 601) << QSize(400, 400) << QSize(400, 299);
    QTest::newRow("far smaller") << QSize(1000, 750) << QSize(90, 90) << QSize(90, 67);
    // The width already matches the box, so the spare height must not enlarge the picture.
    QTest::newRow("one side kept") << QSize(300, 200) << QSize(300, 500) << QSize(300, 200);
    QTest::newRow("thin") << QSize(1000, 30) << QSize(100, 100) << QSize(100, 3);
}

// Photos are shrunk by their own code, off Qt's shared scaling pool; the picture must be what
// Qt's smooth scaling gives.
void TestImageCache::fittedImageShrinksAsQtDoes()
{
    QFETCH(QSize, imageSize);
    QFETCH(QSize, box);
    QFETCH(QSize, expected);

    const QImage image = drawDetailed(imageSize);
    const QImage fitted = fittedImage(image, imageSize, box, true);
    QCOMPARE(fitted.size(), expected);
    // The target already has the right proportions; ignoring the aspect ratio keeps Qt from
    // rounding a side differently, so psnr() compares equal sizes.
    const QImage qt = image.scaled(expected, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    const double ratio = psnr(fitted, qt);
    // 35 dB means a mean squared error of about 20.6, or roughly 4.5 levels out of 255 per
    // channel.
    QVERIFY2(ratio >= 35, qPrintable(QStringLiteral("PSNR %1 dB").arg(ratio)));

    // A single colour must come out exact, edges included: averaging weights that do not add up to
    // one would shift it, perhaps too little for the ratio above to show.
    QImage solid(imageSize, QImage::Format_RGB32);
    solid.fill(qRgb(200, 30, 90));
    const QImage plain = fittedImage(solid, imageSize, box, true);
    for (int y = 0; y < plain.height(); ++y) {
        for (int x = 0; x < plain.width(); ++x)
            QCOMPARE(plain.pixel(x, y), qRgb(200, 30, 90));
    }
}

void TestImageCache::cacheStaysWithinBudget()
{
    const qint64 budget = 4 * MiB;
    ImageCache cache(5, budget);
    QStringList paths;
    // Six files are one more than the count bound, yet the byte budget has to drop the older
    // images well before that.
    for (int i = 0; i < 6; ++i) {
        paths.append(writeClaiming(QStringLiteral("%1.jpg").arg(i), QSize(5600, 5600)));
        QVERIFY(!paths.last().isEmpty());
        {
            // The inner block ends the handle, so the budget is checked with no image in use.
            const ImageCache::Handle image = cache.get(paths.last());
            QVERIFY(!image->isNull());
            QCOMPARE(image->fullSize(), QSize(5600, 5600));
        }
        QVERIFY2(cache.totalCost() <= budget, qPrintable(QString::number(cache.totalCost())));
        QVERIFY2(cache.contains(paths.last()), "the image just released should stay");
    }
    // Each image takes most of the budget, so the count bound of 5 never comes into play.
    QCOMPARE(cache.size(), 1);
}

void TestImageCache::imageInUseIsNeverDropped()
{
    const qint64 budget = 4 * MiB;
    ImageCache cache(5, budget);
    const QString shown = writeClaiming(QStringLiteral("shown.jpg"), QSize(5600, 5600));
    QVERIFY(!shown.isEmpty());
    ImageCache::Handle handle = cache.get(shown);
    // Kept to compare identity later. It is valid only while the handle holds the image, so its
    // last use comes before the release.
    const FullImage* image = handle.get();
    const QSize size = image->size();
    for (int i = 0; i < 4; ++i) {
        const QString next = writeClaiming(QStringLiteral("%1.jpg").arg(i), QSize(4000, 3000));
        QVERIFY(!next.isEmpty());
        // Released at once, the new image is idle. Together with the held one it exceeds the
        // budget, and the idle one has to go.
        cache.get(next).release();
        QVERIFY2(!cache.contains(next), "an idle image beyond the budget stays");
        QVERIFY(cache.contains(shown));
    }
    // The same address shows that the held image was neither dropped nor decoded again.
    QCOMPARE(cache.handleFor(shown).get(), image);
    QCOMPARE(image->size(), size);
    handle.release();
    // Once idle, the image may stay, as it fits the budget by itself.
    QVERIFY(cache.contains(shown));
    QVERIFY(cache.totalCost() <= budget);
}

QTEST_MAIN(TestImageCache)
#include "tst_imagecache.moc"
