// SPDX-License-Identifier: MIT
#include "engine/thumbstore.h"
#include "support/testsupport.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QImageWriter>
#include <QLinearGradient>
#include <QPainter>
#include <QProcess>
#include <QRadialGradient>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <memory>
#include <sys/stat.h>

using namespace tavrin;
using namespace testsupport;

namespace {

// Checks how thumbnails are named, fitted, decoded, turned and stored by running ThumbMaker on
// images drawn here, then comparing the result code, the returned image, the reported size and the
// files left in the thumbnail folder. The temporary home and the fixture folder last for the whole
// run, so large source images are drawn once and shared. The thumbnail folder is emptied and made
// again before each data row, because a file left by an earlier row would be used as it is instead
// of being built. The last test starts a separate worker program and kills it, since a writer's
// sudden death cannot be tried inside the test process.
const QString contentHash = QStringLiteral("0123456789abcdef0123456789abcdef01234567");
// A second valid name for the same picture. It lets a test build a thumbnail of the same box and
// turn again without finding the file stored under the first hash.
const QString otherHash = QStringLiteral("89abcdef0123456789abcdef0123456789abcdef");

// Red left half, blue right half, with a fine stripe pattern so that the detail a decode keeps
// shows in the scaled result.
QImage drawSource(const QSize& size)
{
    // RGB32 keeps one QRgb in 32 bits per pixel, which is what lets the loops here write scan
    // lines through a QRgb pointer.
    QImage image(size, QImage::Format_RGB32);
    for (int y = 0; y < size.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < size.width(); ++x) {
            // The stripe runs over 0, 12, 24, 36 and 48 along the diagonals. The strong channel
            // therefore stays within 200 to 224 and the weak ones at 48 or less, well inside the
            // limits of isReddish even after scaling and JPEG loss.
            const int stripe = ((x + y) % 5) * 12;
            line[x] = x < size.width() / 2 ? qRgb(200 + stripe / 2, stripe, stripe)
                                           : qRgb(stripe, stripe, 200 + stripe / 2);
        }
    }
    return image;
}

// What a camera gives: smooth colour fields and soft shapes, with some fine detail (thin lines,
// small lit windows) and a little sensor noise on top.
QImage drawPhoto(const QSize& size)
{
    // The drawing depends on the size alone, with no random source, so a given size yields the
    // same picture on each run. The width must be at least 6, because width / 6 is used as a
    // divisor below.
    QImage image(size, QImage::Format_RGB32);
    {
        // The painter lives in its own block so that it has finished with the image before the
        // noise loop writes to the pixels directly.
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        QLinearGradient sky(0, 0, size.width() * 0.4, size.height());
        sky.setColorAt(0, QColor(90, 150, 230));
        sky.setColorAt(0.6, QColor(200, 170, 120));
        sky.setColorAt(1, QColor(40, 70, 30));
        painter.fillRect(image.rect(), sky);
        painter.setPen(Qt::NoPen);
        for (int i = 0; i < 12; ++i) {
            // Multiplying by large steps and taking the remainder scatters the twelve centres
            // without a random generator. At 640 x 480, blob 1 lies at 977 % 640 = 337 and 661 %
            // 480 = 181.
            const QPointF centre((i * 977) % size.width(), (i * 661) % size.height());
            const qreal radius = size.width() / 12.0 + (i * 37) % (size.width() / 6);
            QRadialGradient blob(centre, radius);
            blob.setColorAt(0, QColor::fromHsv(i * 53 % 360, 140, 220));
            blob.setColorAt(1, Qt::transparent);
            painter.setBrush(blob);
            painter.drawEllipse(centre, radius, radius * 0.7);
        }
        painter.setPen(QPen(QColor(90, 80, 70), size.width() / 800.0 + 1));
        for (int i = 0; i < 12; ++i)
            painter.drawLine(QPointF(i * size.width() / 12.0, size.height() * 0.7),
                             QPointF(i * size.width() / 11.0, size.height()));
        // Rows of lit windows, as on a far-off building.
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(240, 230, 190));
        // The window size follows the image width, so that small pictures keep visible windows
        // too: 2400 pixels give cells of 40, 640 give 10, and below 240 the minimum of 4 holds.
        const int cell = std::max(4, size.width() / 60);
        for (int y = size.height() / 10; y < size.height() / 2; y += 3 * cell) {
            for (int x = size.width() / 2; x < size.width() * 9 / 10; x += 2 * cell)
                painter.drawRect(x, y, cell, cell * 3 / 2);
        }
    }
    // The start value of a xorshift generator. It must not be zero, since shifts and exclusive ors
    // of zero give zero for ever and the noise would become a constant.
    quint32 state = 2463534242u;
    for (int y = 0; y < size.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < size.width(); ++x) {
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            // The low three bits give 0 to 7, hence a shift of -4 to 3. The same shift goes to the
            // three channels, so the noise changes brightness rather than hue, and the clamp keeps
            // a dark or bright channel from wrapping round.
            const int noise = int(state & 7) - 4;
            const QRgb pixel = line[x];
            line[x] = qRgb(std::clamp(qRed(pixel) + noise, 0, 255),
                           std::clamp(qGreen(pixel) + noise, 0, 255),
                           std::clamp(qBlue(pixel) + noise, 0, 255));
        }
    }
    return image;
}

// Peak signal-to-noise ratio of `image` against `reference` over the three colour channels,
// in dB; 0 when the sizes differ.
double psnr(const QImage& image, const QImage& reference)
{
    // Different sizes must be caught before the loop, which walks both images with the width and
    // height of the first. The 0 returned fails a caller that asks for a minimum.
    if (image.size() != reference.size() || image.isNull())
        return 0;
    // Both sides are brought to one pixel layout, because a decoder may return another format than
    // the thumbnail has and the loop reads raw QRgb values.
    const QImage a = image.convertToFormat(QImage::Format_RGB32);
    const QImage b = reference.convertToFormat(QImage::Format_RGB32);
    double squares = 0;
    for (int y = 0; y < a.height(); ++y) {
        const auto* left = reinterpret_cast<const QRgb*>(a.constScanLine(y));
        const auto* right = reinterpret_cast<const QRgb*>(b.constScanLine(y));
        for (int x = 0; x < a.width(); ++x) {
            const int red = qRed(left[x]) - qRed(right[x]);
            const int green = qGreen(left[x]) - qGreen(right[x]);
            const int blue = qBlue(left[x]) - qBlue(right[x]);
            squares += red * red + green * green + blue * blue;
        }
    }
    // The 3.0 makes the product a double, so the pixel count cannot overflow an int.
    const double meanSquare = squares / (3.0 * a.width() * a.height());
    // Equal images would divide by zero, so they count as 100 dB. Otherwise 255 is the peak: a
    // mean square error of 6.5 gives 10 * log10(65025 / 6.5), about 40 dB.
    return meanSquare == 0 ? 100 : 10 * std::log10(255.0 * 255.0 / meanSquare);
}

// Every file and folder below `root`, relative to it.
QStringList treeOf(const QString& root)
{
    // Lets a test compare the state of a folder before and after a call. Hidden entries are
    // included because the catalogue folder's own name starts with a dot.
    QStringList entries;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        entries.append(it.next().mid(root.size()));
    // Directory iteration has no fixed order, so two lists of the same tree would be comparable
    // only after sorting.
    entries.sort();
    return entries;
}

bool isReddish(QRgb pixel)
{
    // The thresholds lie far from both halves of the drawn source: red pixels have at least 200
    // red and at most 48 blue, blue pixels the reverse.
    return qRed(pixel) > 150 && qBlue(pixel) < 100;
}

// The length field 0x0022 is 34 bytes and counts itself: 2 for the length, 6 for the Exif mark, 8
// for the TIFF header, 2 for the entry count, 12 for the entry and 4 for the offset of the next
// directory. Adding an entry means changing this length and the count.
QByteArray exifOrientation6()
{
    // APP1 "Exif", big-endian TIFF, one IFD entry: Orientation (0x0112), SHORT, 1 value, 6.
    return QByteArray::fromHex("ffe10022"
                               "457869660000"
                               "4d4d002a00000008"
                               "0001"
                               "011200030000000100060000"
                               "00000000");
}

// The path of the helper program comes from a build definition, which must expand to a string
// literal.
const QString fileWorker = QStringLiteral(TAVRIN_FILE_WORKER);

} // namespace

// Qt Test runs the private slots in the order of declaration and takes the rows for a test from
// the slot of the same name ending in _data. initTestCase runs once before them, init before each
// row.
class TestThumbStore : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void thumbPathNamesHashBoxAndTurn_data();
    void thumbPathNamesHashBoxAndTurn();
    void fitSize_data();
    void fitSize();
    void makeStoresFittedTurnedThumbnail_data();
    void makeStoresFittedTurnedThumbnail();
    void storedThumbnail_data();
    void storedThumbnail();
    void exifOrientationIsNotApplied_data();
    void exifOrientationIsNotApplied();
    void unreadableSourceWritesNothing_data();
    void unreadableSourceWritesNothing();
    void decodeScale_data();
    void decodeScale();
    void reducedDecodeLooksLikeFullDecode_data();
    void reducedDecodeLooksLikeFullDecode();
    void keptSourceServesOnlyBoxesItCovers();
    void failedSaveLeavesNoFile();
    void untrustedHashMakesNoThumbnail_data();
    void untrustedHashMakesNoThumbnail();
    void noCatalogueFolderMakesNoThumbnail_data();
    void noCatalogueFolderMakesNoThumbnail();
    void thumbnailsArePrivate_data();
    void thumbnailsArePrivate();
    void killedWriterLeavesNoTemporary_data();
    void killedWriterLeavesNoTemporary();

private:
    // A source image file in the fixture folder, drawn on first use.
    QString source(const QSize& size, const char* format);
    // A photo-like JPEG in the fixture folder, drawn on first use.
    QString photo(const QSize& size);
    // Lists whatever lies in the thumbnail folder, hidden files included, so that a temporary file
    // under a dotted name is noticed as well.
    QStringList thumbFiles() const;

    // Holds the home folder under which thumbsDir() finds the catalogue. It has to outlive the
    // tests, because init and the path checks go back to it.
    std::unique_ptr<TemporaryHome> home;
    // Holds the source images. It is kept apart from the home so that emptying the thumbnail
    // folder, or comparing the tree of the home, does not touch them.
    std::unique_ptr<QTemporaryDir> fixtures;
};

void TestThumbStore::initTestCase()
{
    // This and the temporary home must come before the first call of thumbsDir(), which init
    // makes, or the tests would empty a real thumbnail folder.
    QStandardPaths::setTestModeEnabled(true);
    home = std::make_unique<TemporaryHome>();
    fixtures = std::make_unique<QTemporaryDir>();
    QVERIFY(home->isValid() && fixtures->isValid());
}

void TestThumbStore::init()
{
    // The existence check that follows matters: if the removal failed, old thumbnails would turn
    // an expected Built into UsedExisting and the failure would appear in the wrong place.
    QDir(thumbsDir()).removeRecursively();
    QVERIFY(!QFileInfo::exists(thumbsDir()));
    makeThumbsDir();
    makeThumbsDir(); // an existing folder is no error
    QVERIFY2(QFileInfo(thumbsDir()).isDir(), qPrintable(thumbsDir()));
}

QString TestThumbStore::source(const QSize& size, const char* format)
{
    // Size and format form the file name and thus the cache key. Two calls with the same arguments
    // share one file, so a test must not change what it gets from here.
    const QString path = fixtures->filePath(QStringLiteral("%1x%2.%3")
                                                .arg(size.width())
                                                .arg(size.height())
                                                .arg(QLatin1String(format)));
    if (!QFileInfo::exists(path)) {
        QImageWriter writer(path);
        writer.setQuality(90);
        // A failed write can only be warned about, since the checking macros return without a
        // value and this function returns a path. The test then fails when ThumbMaker cannot read
        // the source.
        if (!writer.write(drawSource(size)))
            qWarning("cannot write %s: %s", qPrintable(path), qPrintable(writer.errorString()));
    }
    return path;
}

QString TestThumbStore::photo(const QSize& size)
{
    // The prefix keeps these files apart from the striped JPEGs of the same size that source()
    // puts into the same folder.
    const QString path =
        fixtures->filePath(QStringLiteral("photo%1x%2.jpg").arg(size.width()).arg(size.height()));
    if (!QFileInfo::exists(path)) {
        QImageWriter writer(path);
        writer.setQuality(88);
        if (!writer.write(drawPhoto(size)))
            qWarning("cannot write %s: %s", qPrintable(path), qPrintable(writer.errorString()));
    }
    return path;
}

QStringList TestThumbStore::thumbFiles() const
{
    return QDir(thumbsDir()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
}

void TestThumbStore::thumbPathNamesHashBoxAndTurn_data()
{
    QTest::addColumn<int>("rotation");
    QTest::addColumn<unsigned>("width");
    QTest::addColumn<unsigned>("height");
    QTest::addColumn<QString>("name");

    QTest::newRow("unturned") << 0 << 266u << 200u << contentHash + ".266x200.0.jpg";
    QTest::newRow("quarter turn") << 1 << 160u << 120u << contentHash + ".160x120.90.jpg";
    QTest::newRow("half turn") << 2 << 1u << 2u << contentHash + ".1x2.180.jpg";
    // 4000000000 is above 2147483647, the largest signed 32-bit value, so the name comes out right
    // only if the sides are handled as unsigned throughout.
    QTest::newRow("three quarters")
        << 3 << 4000000000u << 7u << contentHash + ".4000000000x7.270.jpg";
}

void TestThumbStore::thumbPathNamesHashBoxAndTurn()
{
    QFETCH(int, rotation);
    QFETCH(unsigned, width);
    QFETCH(unsigned, height);
    QFETCH(QString, name);

    // The home is resolved first because a temporary folder may be reached through a symbolic
    // link, while the expected catalogue path is the resolved one.
    const QString catalogue = QDir(home->path()).canonicalPath() + "/.tavrindb";
    QCOMPARE(thumbsDir(), catalogue + "/thumbs");
    // The turn is passed as a count of quarter turns but written in degrees, so 3 becomes 270 in
    // the name.
    QCOMPARE(thumbPath(contentHash, rotation, width, height), catalogue + "/thumbs/" + name);
}

void TestThumbStore::fitSize_data()
{
    QTest::addColumn<QSize>("sourceSize");
    QTest::addColumn<QSize>("box");
    QTest::addColumn<bool>("enlarge");
    QTest::addColumn<QSize>("expected");

    QTest::newRow("fits, kept") << QSize(100, 50) << QSize(160, 160) << false << QSize(100, 50);
    QTest::newRow("fits, enlarged") << QSize(100, 50) << QSize(160, 160) << true << QSize(160, 80);
    QTest::newRow("width limits") << QSize(4000, 3000) << QSize(160, 160) << false
                                  << QSize(160, 120);
    // The smaller of the two ratios decides. Here the width gives 100 / 400 = 0.25 and the height
    // 200 / 200 = 1, so both sides are scaled by 0.25 although the height alone would fit.
    QTest::newRow("height limits")
        << QSize(400, 200) << QSize(100, 200) << false << QSize(100, 50);
    // The free side is cut off, not rounded: 200 * 100 / 320 is 62.5 and gives 62. In the next row
    // 200 * 100 / 330 is 60.6 and gives 60.
    QTest::newRow("truncated") << QSize(320, 200) << QSize(100, 100) << false << QSize(100, 62);
    QTest::newRow("tall, truncated")
        << QSize(200, 330) << QSize(100, 100) << false << QSize(60, 100);
    QTest::newRow("same ratio") << QSize(400, 300) << QSize(160, 120) << false << QSize(160, 120);
    // 160.0 / 1232 * 1232 is just below 160 in double precision.
    QTest::newRow("no pixel lost to rounding")
        << QSize(1232, 924) << QSize(160, 160) << false << QSize(160, 120);
    QTest::newRow("one side too big")
        << QSize(150, 300) << QSize(160, 160) << false << QSize(80, 160);
}

void TestThumbStore::fitSize()
{
    QFETCH(QSize, sourceSize);
    QFETCH(QSize, box);
    QFETCH(bool, enlarge);
    QFETCH(QSize, expected);

    quint32 width = 0;
    quint32 height = 0;
    // The namespace is needed because the test slot of the same name hides the function inside
    // this class. The result comes back through the two reference arguments.
    tavrin::fitSize(sourceSize.width(), sourceSize.height(), box.width(), box.height(), width,
                    height, enlarge);
    QCOMPARE(QSize(int(width), int(height)), expected);
}

void TestThumbStore::makeStoresFittedTurnedThumbnail_data()
{
    QTest::addColumn<QSize>("sourceSize");
    QTest::addColumn<QByteArray>("format");
    QTest::addColumn<int>("rotation");
    QTest::addColumn<QSize>("box");
    QTest::addColumn<QSize>("expected");

    QTest::newRow("photo in a square")
        << QSize(4000, 3000) << QByteArray("jpg") << 0 << QSize(160, 160) << QSize(160, 120);
    // The box applies to the picture after the turn. 4000 x 3000 becomes 3000 x 4000, and the
    // factor 160 / 4000 gives 120 x 160.
    QTest::newRow("photo in a square, quarter turn")
        << QSize(4000, 3000) << QByteArray("jpg") << 1 << QSize(160, 160) << QSize(120, 160);
    // A half turn leaves the sides as they are, so the factor is 266 / 4000 and the height 199.5,
    // cut to 199. The three-quarter turn in the next row is limited by the height instead and
    // gives 150 x 200.
    QTest::newRow("photo in the list box, half turn")
        << QSize(4000, 3000) << QByteArray("jpg") << 2 << QSize(266, 200) << QSize(266, 199);
    QTest::newRow("photo, three quarters")
        << QSize(4000, 3000) << QByteArray("jpg") << 3 << QSize(266, 200) << QSize(150, 200);
    QTest::newRow("odd-sized photo")
        << QSize(1001, 751) << QByteArray("jpg") << 0 << QSize(100, 100) << QSize(100, 75);
    QTest::newRow("small image kept")
        << QSize(100, 50) << QByteArray("png") << 0 << QSize(160, 160) << QSize(100, 50);
    // Tells the two orders apart: turned first, 200 x 400 in a 200 x 100 box gives 50 x 100.
    // Fitting 400 x 200 before the turn would give 200 x 100 and then 100 x 200, which does not
    // fit the box.
    QTest::newRow("box used turned")
        << QSize(400, 200) << QByteArray("jpg") << 1 << QSize(200, 100) << QSize(50, 100);
    QTest::newRow("truncated side")
        << QSize(320, 200) << QByteArray("bmp") << 0 << QSize(100, 100) << QSize(100, 62);
}

void TestThumbStore::makeStoresFittedTurnedThumbnail()
{
    QFETCH(QSize, sourceSize);
    QFETCH(QByteArray, format);
    QFETCH(int, rotation);
    QFETCH(QSize, box);
    QFETCH(QSize, expected);

    const QString path = thumbPath(contentHash, rotation, box.width(), box.height());
    ThumbMaker maker(source(sourceSize, format.constData()));
    QImage image;
    unsigned width = 0;
    unsigned height = 0;
    QCOMPARE(maker.make(path, &image, rotation, box.width(), box.height(), &width, &height),
             int(ThumbMaker::Built));
    QCOMPARE(image.size(), expected);
    QCOMPARE(QSize(int(width), int(height)), expected);

    // Turned once, clockwise: the source's red left side lands left, top, right or bottom.
    const int w = image.width();
    const int h = image.height();
    // Indexed by the number of quarter turns. The points lie an eighth of the side in from the
    // edge, well within the red half: in a 120 x 160 thumbnail turned once, the point is (60, 20).
    const QPoint redSide[] = {
        {w / 8, h / 2}, {w / 2, h / 8}, {w - 1 - w / 8, h / 2}, {w / 2, h - 1 - h / 8}};
    QVERIFY2(isReddish(image.pixel(redSide[rotation])), "the thumbnail is turned wrongly");

    // Stored in one piece under its own name only.
    QCOMPARE(thumbFiles(), QStringList{QFileInfo(path).fileName()});
    QImageReader stored(path);
    QCOMPARE(stored.size(), expected);
}

void TestThumbStore::storedThumbnail_data()
{
    QTest::addColumn<bool>("damaged");
    QTest::addColumn<bool>("wantImage");
    QTest::addColumn<int>("result");

    QTest::newRow("stored, image wanted") << false << true << int(ThumbMaker::UsedExisting);
    QTest::newRow("stored, only the file wanted")
        << false << false << int(ThumbMaker::UsedExisting);
    // When no image is asked for, the presence of the file is enough and its content is not
    // judged. Only a caller that wants the pixels causes a damaged file to be noticed and rebuilt.
    QTest::newRow("damaged, only the file wanted")
        << true << false << int(ThumbMaker::UsedExisting);
    QTest::newRow("damaged, rebuilt") << true << true << int(ThumbMaker::Built);
}

void TestThumbStore::storedThumbnail()
{
    QFETCH(bool, damaged);
    QFETCH(bool, wantImage);
    QFETCH(int, result);

    // The stored file differs from what the source would give, so a load can be told from a
    // build.
    const QString path = thumbPath(contentHash, 0, 160, 160);
    const QByteArray garbage("not a JPEG at all");
    if (damaged) {
        // The file object is local to this block, so its data is flushed and closed before the
        // maker looks at the path.
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(garbage), garbage.size());
    } else {
        QImage stored(30, 20, QImage::Format_RGB32);
        stored.fill(Qt::green);
        QVERIFY(stored.save(path));
    }
    // Opened before make runs, so that the handle stays with the old file. Had make written into
    // that file in place, the read at the end would return the new bytes instead of the garbage.
    QFile before(path);
    QVERIFY(before.open(QIODevice::ReadOnly));

    ThumbMaker maker(source(QSize(400, 200), "jpg"));
    QImage image;
    unsigned width = 0;
    unsigned height = 0;
    QCOMPARE(maker.make(path, wantImage ? &image : nullptr, 0, 160, 160, &width, &height), result);

    // Without an image the size is not reported either: width keeps the 0 it was given, even
    // though the stored file has a width of 30.
    if (!wantImage) {
        QVERIFY(image.isNull());
        QCOMPARE(width, 0u);
        return;
    }
    // A loaded thumbnail has the 30 x 20 of the green file, a rebuilt one the 160 x 80 that the
    // 400 x 200 source gives. The size alone thus shows which path was taken.
    const QSize expected = damaged ? QSize(160, 80) : QSize(30, 20);
    QCOMPARE(image.size(), expected);
    QCOMPARE(QSize(int(width), int(height)), expected);
    QCOMPARE(QImageReader(path).size(), expected);
    QCOMPARE(thumbFiles().size(), 1);
    if (damaged) {
        // Replaced by a new file: a reader that had the old file open still reads it whole.
        QCOMPARE(before.readAll(), garbage);
    }
}

void TestThumbStore::exifOrientationIsNotApplied_data()
{
    QTest::addColumn<bool>("stored");

    QTest::newRow("source") << false;
    QTest::newRow("stored thumbnail") << true;
}

void TestThumbStore::exifOrientationIsNotApplied()
{
    QFETCH(bool, stored);

    QByteArray jpeg;
    {
        QFile plain(source(QSize(400, 200), "jpg"));
        QVERIFY(plain.open(QIODevice::ReadOnly));
        jpeg = plain.readAll();
    }
    QVERIFY(jpeg.startsWith("\xff\xd8"));
    // The first two bytes are the JPEG start marker, and the segment must follow it directly. The
    // picture data is unchanged, so the red side is still stored on the left.
    jpeg.insert(2, exifOrientation6());
    const QString turned = stored ? thumbPath(contentHash, 0, 400, 400)
                                  : fixtures->filePath(QStringLiteral("exif6.jpg"));
    {
        QFile file(turned);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(jpeg), jpeg.size());
    }
    // Makes sure that the test means something: if Qt did not see the orientation, a maker that
    // applied orientations would pass as well.
    QVERIFY2(QImageReader(turned).transformation() == QImageIOHandler::TransformationRotate90,
             "the fixture carries no orientation that Qt would apply");

    // In the stored case the source is a different, smaller picture, so the 400 x 200 result can
    // only come from the stored file.
    ThumbMaker maker(stored ? source(QSize(100, 50), "png") : turned);
    QImage image;
    const QString path = stored ? turned : thumbPath(contentHash, 0, 160, 160);
    const int box = stored ? 400 : 160;
    QCOMPARE(maker.make(path, &image, 0, box, box),
             int(stored ? ThumbMaker::UsedExisting : ThumbMaker::Built));
    // Applying the orientation would swap the sides, giving 200 x 400 or 80 x 160. The colour
    // check after it also catches a mirrored picture or a half turn, which keep the size.
    QCOMPARE(image.size(), stored ? QSize(400, 200) : QSize(160, 80));
    QVERIFY2(isReddish(image.pixel(image.width() / 8, image.height() / 2)), "the red side moved");
}

void TestThumbStore::unreadableSourceWritesNothing_data()
{
    QTest::addColumn<QByteArray>("content");

    QTest::newRow("missing") << QByteArray();
    QTest::newRow("not an image") << QByteArray("plain text, no image");
}

void TestThumbStore::unreadableSourceWritesNothing()
{
    QFETCH(QByteArray, content);

    const QString path = fixtures->filePath(QStringLiteral("unreadable.jpg"));
    // The fixture folder outlives the row, so a file from another row has to go before the missing
    // case can be tried.
    QFile::remove(path);
    if (!content.isEmpty()) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(content), content.size());
    }

    ThumbMaker maker(path);
    QImage image;
    QCOMPARE(maker.make(thumbPath(contentHash, 0, 160, 160), &image, 0, 160, 160),
             int(ThumbMaker::SourceUnreadable));
    QVERIFY(image.isNull());
    // The same maker is asked again, for another turn and without an image. A failed read must be
    // reported on the second call too, not be taken for a source already loaded.
    QCOMPARE(maker.make(thumbPath(contentHash, 1, 160, 160), nullptr, 1, 160, 160),
             int(ThumbMaker::SourceUnreadable));
    QCOMPARE(thumbFiles(), QStringList());
}

void TestThumbStore::decodeScale_data()
{
    QTest::addColumn<QSize>("sourceSize");
    QTest::addColumn<QByteArray>("format");
    QTest::addColumn<int>("rotation");
    QTest::addColumn<QSize>("box");
    QTest::addColumn<int>("eighths");
    QTest::addColumn<QSize>("decoded");
    QTest::addColumn<QSize>("expected");

    // 12 megapixels into the list box: an eighth (500 x 375) still covers 266 x 199.
    QTest::newRow("photo, list box") << QSize(4000, 3000) << QByteArray("jpg") << 0
                                     << QSize(266, 200) << 1 << QSize(500, 375) << QSize(266, 199);
    // The sizes can be followed in the source's own orientation: the box becomes 200 x 266, the
    // picture fits as 200 x 150, an eighth covers that, and the turn makes it 150 x 200.
    QTest::newRow("photo, list box, quarter turn")
        << QSize(4000, 3000) << QByteArray("jpg") << 1 << QSize(266, 200) << 1 << QSize(500, 375)
        << QSize(150, 200);
    // 640 x 480: three eighths give 240 wide, short of 266; a half covers it.
    QTest::newRow("VGA, list box") << QSize(640, 480) << QByteArray("jpg") << 0 << QSize(266, 200)
                                   << 4 << QSize(320, 240) << QSize(266, 199);
    QTest::newRow("eighth covers exactly")
        << QSize(4000, 3000) << QByteArray("jpg") << 0 << QSize(500, 375) << 1 << QSize(500, 375)
        << QSize(500, 375);
    // The fitted size is 501 x 375. An eighth is 500 wide and misses by one pixel, so two eighths
    // are needed.
    QTest::newRow("one pixel more than an eighth")
        << QSize(4000, 3000) << QByteArray("jpg") << 0 << QSize(501, 376) << 2 << QSize(1000, 750)
        << QSize(501, 375);
    QTest::newRow("three eighths")
        << QSize(4000, 3000) << QByteArray("jpg") << 0 << QSize(1400, 1050) << 3
        << QSize(1500, 1125) << QSize(1400, 1050);
    // Turned, the box is 1100 x 900 and the fitted size 1100 x 825. Five eighths give a width of
    // 1000, which is short, and six give 1200 x 900.
    QTest::newRow("six eighths, turned")
        << QSize(1600, 1200) << QByteArray("jpg") << 3 << QSize(900, 1100) << 6 << QSize(1200, 900)
        << QSize(825, 1100);
    // Seven eighths would cover, but costs as much as the whole.
    QTest::newRow("more than six eighths")
        << QSize(1600, 1200) << QByteArray("jpg") << 0 << QSize(1300, 1300) << 8
        << QSize(1600, 1200) << QSize(1300, 975);
    // A side that is no multiple of eight is rounded down, and must still cover.
    QTest::newRow("odd size") << QSize(1001, 751) << QByteArray("jpg") << 0 << QSize(100, 100) << 1
                              << QSize(125, 93) << QSize(100, 75);
    // The fitted size is 126 x 94 and an eighth of 1001 is cut to 125, so the decode takes two
    // eighths: 250 x 187.
    QTest::newRow("odd size, just short")
        << QSize(1001, 751) << QByteArray("jpg") << 0 << QSize(126, 126) << 2 << QSize(250, 187)
        << QSize(126, 94);
    QTest::newRow("PNG decodes whole")
        << QSize(640, 480) << QByteArray("png") << 0 << QSize(266, 200) << 8 << QSize(640, 480)
        << QSize(266, 199);
    QTest::newRow("fits the box") << QSize(100, 50) << QByteArray("jpg") << 0 << QSize(160, 160)
                                  << 8 << QSize(100, 50) << QSize(100, 50);
}

void TestThumbStore::decodeScale()
{
    QFETCH(QSize, sourceSize);
    QFETCH(QByteArray, format);
    QFETCH(int, rotation);
    QFETCH(QSize, box);
    QFETCH(int, eighths);
    QFETCH(QSize, decoded);
    QFETCH(QSize, expected);

    // decodeEighths compares sizes before the turn, while the box is meant for the turned picture.
    // For an odd number of quarter turns the box is therefore swapped instead of the source.
    const QSize turnedBox = rotation % 2 ? box.transposed() : box;
    quint32 fittedWidth = 0;
    quint32 fittedHeight = 0;
    tavrin::fitSize(sourceSize.width(), sourceSize.height(), turnedBox.width(), turnedBox.height(),
                    fittedWidth, fittedHeight, false);
    const QSize fitted{int(fittedWidth), int(fittedHeight)};
    QCOMPARE(decodeEighths(sourceSize, fitted, format == "jpg"), eighths);

    ThumbMaker maker(source(sourceSize, format.constData()));
    QImage image;
    unsigned width = 0;
    unsigned height = 0;
    QCOMPARE(maker.make(thumbPath(contentHash, rotation, box.width(), box.height()), &image,
                        rotation, box.width(), box.height(), &width, &height),
             int(ThumbMaker::Built));
    QCOMPARE(maker.decodedSize(), decoded);
    // Checks the row itself: a decode smaller than the fitted size would have to be enlarged, and
    // the thumbnail would be blurred.
    QVERIFY2(decoded.width() >= fitted.width() && decoded.height() >= fitted.height(),
             "the decode does not cover the thumbnail");
    QCOMPARE(image.size(), expected);
    QCOMPARE(QSize(int(width), int(height)), expected);
    QCOMPARE(QImageReader(thumbPath(contentHash, rotation, box.width(), box.height())).size(),
             expected);
}

void TestThumbStore::reducedDecodeLooksLikeFullDecode_data()
{
    QTest::addColumn<QSize>("sourceSize");
    QTest::addColumn<QSize>("box");

    QTest::newRow("photo, list box") << QSize(2400, 1800) << QSize(266, 200);
    QTest::newRow("photo, large box") << QSize(2400, 1800) << QSize(1600, 1600);
    QTest::newRow("VGA, list box") << QSize(640, 480) << QSize(266, 200);
}

void TestThumbStore::reducedDecodeLooksLikeFullDecode()
{
    QFETCH(QSize, sourceSize);
    QFETCH(QSize, box);

    const QString path = photo(sourceSize);
    ThumbMaker maker(path);
    QImage image;
    QCOMPARE(maker.make(thumbPath(contentHash, 0, box.width(), box.height()), &image, 0,
                        box.width(), box.height()),
             int(ThumbMaker::Built));
    // Without this the comparison would prove nothing, since a full decode naturally resembles a
    // full decode. The rows lead to one, six and four eighths.
    QVERIFY2(maker.decodedSize().width() < sourceSize.width(), "the decode was not reduced");

    QImageReader reader(path);
    reader.setAutoTransform(false);
    const QImage full = reader.read();
    QCOMPARE(full.size(), sourceSize);
    const QImage reference =
        full.scaled(image.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    const double decibels = psnr(image, reference);
    // 40 dB allows a mean square error of about 6.5, which is an average deviation of some 2.5
    // levels out of 255.
    QVERIFY2(decibels >= 40, qPrintable(QStringLiteral("PSNR %1 dB").arg(decibels)));
}

// The kept source is reused for a box it covers and decoded again, larger, for one it does not;
// either way the thumbnail is the one a fresh maker would give.
void TestThumbStore::keptSourceServesOnlyBoxesItCovers()
{
    const QString path = source(QSize(4000, 3000), "jpg");
    ThumbMaker reused(path);
    QImage small;
    QCOMPARE(reused.make(thumbPath(contentHash, 0, 80, 80), &small, 0, 80, 80),
             int(ThumbMaker::Built));
    QCOMPARE(small.size(), QSize(80, 60));
    QCOMPARE(reused.decodedSize(), QSize(500, 375));

    QImage large;
    // The fitted size before the turn is 1200 x 900, which the kept 500 x 375 does not cover. Two
    // eighths are 1000 wide, so three are decoded.
    QCOMPARE(reused.make(thumbPath(contentHash, 1, 1200, 1200), &large, 1, 1200, 1200),
             int(ThumbMaker::Built));
    QCOMPARE(large.size(), QSize(900, 1200));
    QCOMPARE(reused.decodedSize(), QSize(1500, 1125));
    ThumbMaker fresh(path);
    QImage freshLarge;
    // The other hash leads to a path with no file yet. Under the first hash the fresh maker would
    // load the stored JPEG, whose losses would break the exact comparison below.
    QCOMPARE(fresh.make(thumbPath(otherHash, 1, 1200, 1200), &freshLarge, 1, 1200, 1200),
             int(ThumbMaker::Built));
    QVERIFY2(large == freshLarge, "the large thumbnail is not made from a decode that covers it");

    // Back to a small box: the larger source serves, nothing is decoded again.
    QImage again;
    // The half turn gives a new file name, so this is a build and not a use of the first 80 x 80
    // thumbnail. The decoded size staying at 1500 x 1125, not 500 x 375, shows that the kept
    // source was used.
    QCOMPARE(reused.make(thumbPath(contentHash, 2, 80, 80), &again, 2, 80, 80),
             int(ThumbMaker::Built));
    QCOMPARE(again.size(), QSize(80, 60));
    QCOMPARE(reused.decodedSize(), QSize(1500, 1125));
}

void TestThumbStore::failedSaveLeavesNoFile()
{
    // A strip 1000 by 2 fits a 100 by 100 box as 100 by 0: an empty image no writer accepts.
    ThumbMaker maker(source(QSize(1000, 2), "png"));
    QImage image;
    // Starts at 1 so that the 0 expected later proves that make wrote to it.
    unsigned height = 1;
    // Built speaks of the image, not of the file: a caller gets it even when nothing could be
    // stored. The null width shows that either size output may be left out.
    QCOMPARE(
        maker.make(thumbPath(contentHash, 0, 100, 100), &image, 0, 100, 100, nullptr, &height),
        int(ThumbMaker::Built));
    QCOMPARE(height, 0u);
    QCOMPARE(thumbFiles(), QStringList());
}

// A hash comes from the catalogue, which anyone with access to the home folder can edit; only
// the 40 lower-case hexadecimal digits of a SHA-1 may go into a file name.
void TestThumbStore::untrustedHashMakesNoThumbnail_data()
{
    QTest::addColumn<QString>("hash");

    const QString digits = contentHash;
    // The six characters of the climb and 34 digits make 40, so a check of the length alone would
    // let this through. The rows for the slash, upper case and g also keep the length at 40.
    QTest::newRow("climbs out of the folder") << "../../" + digits.left(34);
    QTest::newRow("slash inside") << digits.left(19) + '/' + digits.mid(20);
    QTest::newRow("upper case") << digits.toUpper();
    QTest::newRow("one digit short") << digits.chopped(1);
    QTest::newRow("one digit more") << digits + '0';
    QTest::newRow("not hexadecimal") << 'g' + digits.mid(1);
    // An Arabic-Indic digit counts as a digit in Unicode, so a test with QChar::isDigit would
    // accept it. Only the ASCII digits belong to a hash.
    QTest::newRow("other script's digit") << QChar(0x0661) + digits.mid(1);
    QTest::newRow("empty") << QString("");
    QTest::newRow("null") << QString();
}

void TestThumbStore::untrustedHashMakesNoThumbnail()
{
    QFETCH(QString, hash);

    // Where the first row would end up: the climb leaves the thumbnail and catalogue folders and
    // reaches the home, with the remaining 34 digits as the start of the name. For the other rows
    // the tree comparison does the work.
    const QString escaped = home->filePath(hash.mid(6) + ".160x160.0.jpg");
    const QStringList before = treeOf(home->path());
    QCOMPARE(thumbPath(hash, 0, 160, 160), QString());
    QCOMPARE(thumbPathIn(thumbsDir(), hash, 1, 160, 160), QString());

    ThumbMaker maker(source(QSize(400, 200), "jpg"));
    QImage image;
    unsigned width = 7;
    // The source is readable here; the empty path from thumbPath is what makes the call fail. The
    // 7 in width must survive, as a refused call leaves its outputs alone.
    QCOMPARE(maker.make(thumbPath(hash, 0, 160, 160), &image, 0, 160, 160, &width),
             int(ThumbMaker::SourceUnreadable));
    QCOMPARE(maker.make(thumbPath(hash, 0, 160, 160), nullptr, 0, 160, 160),
             int(ThumbMaker::SourceUnreadable));
    QVERIFY(image.isNull());
    QCOMPARE(width, 7u);
    QVERIFY2(!QFileInfo::exists(escaped), qPrintable(escaped));
    QCOMPARE(treeOf(home->path()), before);
}

// Without a catalogue folder there is no thumbnail folder either; "" + "/thumbs" would be one
// at the root of the file system.
void TestThumbStore::noCatalogueFolderMakesNoThumbnail_data()
{
    QTest::addColumn<QString>("homeName");
    QTest::addColumn<QString>("catalogueFile");
    QTest::addColumn<bool>("readOnly");

    QTest::newRow("home missing") << "missing/home" << QString() << false;
    QTest::newRow("catalogue is a file") << "home"
                                         << "home/.tavrindb" << false;
    QTest::newRow("home read-only") << "home" << QString() << true;
}

void TestThumbStore::noCatalogueFolderMakesNoThumbnail()
{
    QFETCH(QString, homeName);
    QFETCH(QString, catalogueFile);
    QFETCH(bool, readOnly);

    QTemporaryDir scratch;
    QVERIFY(scratch.isValid());
    const QString homePath = scratch.filePath(homeName);
    if (!homeName.startsWith(QLatin1String("missing")))
        QVERIFY(QDir().mkpath(homePath));
    if (!catalogueFile.isEmpty())
        writeFile(scratch.filePath(catalogueFile), "not a folder");
    // Gives the write permission back on whichever way the test ends. The guard is declared after
    // the temporary folder and so runs before its destructor, which could not delete the contents
    // of a read-only home.
    auto restore = qScopeGuard([&] {
        QFile::setPermissions(homePath, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    });
    if (readOnly) {
        QVERIFY(QFile::setPermissions(homePath, QFile::ReadOwner | QFile::ExeOwner));
        // A privileged user may write regardless of the permission bits. The attempt finds that
        // out, and the row is skipped because the folder would not really be read-only.
        if (QDir(homePath).mkdir(QStringLiteral("probe")))
            QSKIP("permissions do not bind this user");
    }
    EnvironmentGuard guard("HOME");
    // thumbsDir() has to look at HOME on each call for this to work, having already answered with
    // the other home in init.
    qputenv("HOME", QFile::encodeName(homePath));
    // A machine may have such a folder for reasons of its own, so the test asks for no change
    // instead of no folder.
    const bool rootThumbsBefore = QFileInfo::exists(QStringLiteral("/thumbs"));
    const QStringList before = treeOf(scratch.path());

    QCOMPARE(thumbsDir(), QString());
    QCOMPARE(thumbPath(contentHash, 0, 160, 160), QString());
    // Must do nothing when thumbsDir() is empty; the tree comparison at the end shows whether it
    // created anything.
    makeThumbsDir();
    ThumbMaker maker(source(QSize(400, 200), "jpg"));
    QImage image;
    QCOMPARE(maker.make(thumbPath(contentHash, 0, 160, 160), &image, 0, 160, 160),
             int(ThumbMaker::SourceUnreadable));
    QVERIFY(image.isNull());

    QCOMPARE(treeOf(scratch.path()), before);
    QCOMPARE(QFileInfo::exists(QStringLiteral("/thumbs")), rootThumbsBefore);
}

// Thumbnails show what private photos show: their folder and files are for the user alone, as
// thumbnail stores are expected to keep them. A folder the user made or changed is left as it is.
void TestThumbStore::thumbnailsArePrivate_data()
{
    QTest::addColumn<int>("existingMode"); // -1: no thumbnail folder yet
    QTest::addColumn<int>("folderMode");

    QTest::newRow("new folder") << -1 << 0700;
    QTest::newRow("existing folder keeps its mode") << 0755 << 0755;
}

void TestThumbStore::thumbnailsArePrivate()
{
    QFETCH(int, existingMode);
    QFETCH(int, folderMode);

    // This mask takes away only write access for group and others, so plain creation would usually
    // give 755 and 644. Modes of 700 and 600 can then only come from code that asks for them.
    const UmaskGuard umask(022);
    QVERIFY(QDir(thumbsDir()).removeRecursively());
    if (existingMode >= 0) {
        // init has already made the catalogue folder, and only the thumbnail folder inside it was
        // removed, so a single mkdir is enough.
        QVERIFY(QDir().mkdir(thumbsDir()));
        // Set explicitly because the mode of a new folder depends on the umask.
        QVERIFY(::chmod(QFile::encodeName(thumbsDir()).constData(), mode_t(existingMode)) == 0);
    }
    makeThumbsDir();
    QCOMPARE(QString::number(permissionsOf(thumbsDir()), 8), QString::number(folderMode, 8));

    ThumbMaker maker(source(QSize(400, 200), "jpg"));
    const QString path = thumbPath(contentHash, 1, 160, 160);
    QCOMPARE(maker.make(path, nullptr, 1, 160, 160), int(ThumbMaker::Built));
    // Holds for both rows: the file is closed to others even where its folder is open to them. The
    // comparison in octal text makes a failure readable as a mode.
    QCOMPARE(QString::number(permissionsOf(path), 8), QStringLiteral("600"));
    QCOMPARE(thumbFiles(), QStringList{QFileInfo(path).fileName()});
}

// A program making thumbnails is killed at random moments. Where thumbnails are written without
// a name nothing is ever left behind; elsewhere the next start removes what the killed program
// left. Every file left is a whole thumbnail.
void TestThumbStore::killedWriterLeavesNoTemporary_data()
{
    QTest::addColumn<bool>("unnamedFiles");

    QTest::newRow("unnamed files") << true;
    QTest::newRow("no unnamed files") << false;
}

void TestThumbStore::killedWriterLeavesNoTemporary()
{
    QFETCH(bool, unnamedFiles);

    const quint32 seed = QRandomGenerator::global()->generate();
    // The seed fixes both the noise and the waiting times, and it is repeated in the failure
    // messages.
    qInfo("seed %u", seed);
    QRandomGenerator random(seed);
    // The environment variable allows a longer run. A value that is no number counts as 0, and
    // then no kill takes place.
    const int kills = qEnvironmentVariableIsSet("TAVRIN_KILLS")
                          ? qEnvironmentVariableIntValue("TAVRIN_KILLS")
                          : 12;
    const QStringList options =
        unnamedFiles ? QStringList() : QStringList{QStringLiteral("--no-unnamed-files")};
    // Noise, which takes the JPEG writer long, so that most kills fall into a write.
    QImage noise(1200, 900, QImage::Format_RGB32);
    for (int y = 0; y < noise.height(); ++y)
        random.fillRange(reinterpret_cast<quint32*>(noise.scanLine(y)), noise.width());
    const QString image = fixtures->filePath(QStringLiteral("noise.png"));
    QVERIFY(noise.save(image));
    // Follows the names thumbPath builds: 40 digits, the box, the turn in degrees. Whatever does
    // not match is taken for a temporary file.
    const QRegularExpression thumbnailName(
        QStringLiteral("^[0-9a-f]{40}\\.\\d+x\\d+\\.\\d+\\.jpg$"));
    int leftBehind = 0;
    for (int kill = 0; kill < kills; ++kill) {
        const QString why = QStringLiteral("seed %1, kill %2").arg(seed).arg(kill);
        QProcess process;
        // Each run makes thumbnails of new boxes, all larger than the image: then writing them
        // is most of the work.
        process.start(fileWorker, options + QStringList{QStringLiteral("thumbs"), image,
                                                        QString::number(1300 + kill * 1000),
                                                        QStringLiteral("0")});
        QVERIFY2(process.waitForStarted(), qPrintable(why));
        // The first output marks the worker as under way, so the random wait is not used up by its
        // start. Exit code 3 means that it could not set up the case without unnamed files.
        if (!process.waitForReadyRead(60000) && process.exitCode() == 3)
            QSKIP("cannot refuse unnamed files to a program here");
        // The upper bound is exclusive, so the wait is 0 to 39 ms.
        QTest::qWait(int(random.bounded(0, 40)));
        process.kill();
        QVERIFY2(process.waitForFinished(), qPrintable(why));
        // A killed process is reported as a crash. A normal exit means that the worker ended
        // before the kill, and then nothing was interrupted.
        QVERIFY2(process.exitStatus() == QProcess::CrashExit,
                 qPrintable(why + QStringLiteral(": the worker gave up: ") +
                            QString::fromUtf8(process.readAllStandardError())));
        const qsizetype thumbnails = thumbFiles().filter(thumbnailName).size();
        if (thumbFiles().size() != thumbnails) {
            QVERIFY2(!unnamedFiles, qPrintable(why + QStringLiteral(": left behind: ") +
                                               thumbFiles().join(QLatin1Char(' '))));
            // Counted for the final message only. Whether a kill hits a moment with a temporary
            // file is a matter of timing, so no number can be demanded.
            ++leftBehind;
        }

        // The next start.
        QProcess next;
        // Started with the same options, so that the clean-up runs under the same conditions as
        // the writer.
        next.start(fileWorker, options + QStringList{QStringLiteral("thumbsdir")});
        QVERIFY2(next.waitForFinished(60000) && next.exitCode() == 0, qPrintable(why));
        QVERIFY2(thumbFiles().filter(thumbnailName) == thumbFiles(),
                 qPrintable(why + QStringLiteral(": left behind: ") +
                            thumbFiles().join(QLatin1Char(' '))));
        // A proper name alone does not show that the content is usable, so each file is also
        // loaded.
        for (const QString& name : thumbFiles()) {
            QVERIFY2(!QImage(thumbsDir() + u'/' + name).isNull(),
                     qPrintable(why + QStringLiteral(": part of a thumbnail as ") + name));
        }
    }
    qInfo("seed %u: %d of %d kills left a temporary until the next start", seed, leftBehind,
          kills);
}

// Needs no display: the images are drawn and decoded in memory. The moc output is included below
// because a class with Q_OBJECT is defined in a source file and not in a header.
QTEST_GUILESS_MAIN(TestThumbStore)
#include "tst_thumbstore.moc"
