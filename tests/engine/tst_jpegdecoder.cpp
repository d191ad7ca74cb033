// SPDX-License-Identifier: MIT
#include "engine/jpegdecoder.h"
#include "support/testsupport.h"

#include <QBuffer>
#include <QFile>
#include <QImageReader>
#include <QImageWriter>
#include <QLinearGradient>
#include <QPainter>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <limits>
#include <memory>

using tavrin::decodeJpeg;
using tavrin::JpegDecode;

namespace {

// Soft colour fields with grain on top, so that the entropy-coded data is as busy as a photo's.
QImage drawPhoto(QSize size, QImage::Format format = QImage::Format_RGB32)
{
    // Painting and grain need 32-bit QRgb pixels, so the picture starts as RGB32 and takes the
    // requested format only on return.
    QImage image(size, QImage::Format_RGB32);
    {
        // The inner scope ends the painter before the loop below writes to the pixels directly
        // through scanLine().
        QPainter painter(&image);
        QLinearGradient sky(0, 0, size.width(), size.height());
        sky.setColorAt(0, QColor(90, 150, 230));
        sky.setColorAt(0.5, QColor(220, 170, 110));
        sky.setColorAt(1, QColor(30, 80, 40));
        painter.fillRect(image.rect(), sky);
    }
    // A fixed seed gives the same grain on every run, which keeps file sizes and PSNR values
    // repeatable against the fixed thresholds.
    QRandomGenerator grain(7);
    for (int y = 0; y < size.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < size.width(); ++x) {
            // bounded(40) yields 0 to 39, so the noise runs from -20 to 19. Blue gets it with the
            // opposite sign, so the grain changes the hue as well as the brightness. The
            // gradient's channels lie between 30 and 230, which leaves results within 10 to 250;
            // the clamp matters once the colours are moved nearer the ends, as qRgb() keeps only
            // the low 8 bits.
            const int noise = int(grain.bounded(40)) - 20;
            line[x] = qRgb(qBound(0, qRed(line[x]) + noise, 255),
                           qBound(0, qGreen(line[x]) + noise, 255),
                           qBound(0, qBlue(line[x]) - noise, 255));
        }
    }
    return image.convertToFormat(format);
}

QByteArray encode(const QImage& image, bool progressive)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(88);
    writer.setProgressiveScanWrite(progressive);
    // An empty array stands for a failed write, which callers can test with isEmpty().
    if (!writer.write(image))
        return QByteArray();
    return bytes;
}

// Peak signal-to-noise ratio over the colour channels; infinite for equal images.
double psnr(const QImage& a, const QImage& b)
{
    // One common 32-bit layout lets grey and colour images be compared by the same QRgb loop.
    const QImage left = a.convertToFormat(QImage::Format_RGB32);
    const QImage right = b.convertToFormat(QImage::Format_RGB32);
    // A pixel adds at most 3 * 255 * 255 = 195075, which fits an int, but the sum over a whole
    // picture would not. The loops run over the size of `a` and read the same rows of `b`, so
    // callers compare the sizes first.
    double squares = 0;
    for (int y = 0; y < left.height(); ++y) {
        const auto* one = reinterpret_cast<const QRgb*>(left.constScanLine(y));
        const auto* two = reinterpret_cast<const QRgb*>(right.constScanLine(y));
        for (int x = 0; x < left.width(); ++x) {
            const int red = qRed(one[x]) - qRed(two[x]);
            const int green = qGreen(one[x]) - qGreen(two[x]);
            const int blue = qBlue(one[x]) - qBlue(two[x]);
            squares += red * red + green * green + blue * blue;
        }
    }
    // Equal images would otherwise divide by zero in the ratio below.
    if (squares == 0)
        return std::numeric_limits<double>::infinity();
    const double meanSquare = squares / (3.0 * left.width() * left.height());
    // For scale, 45 dB means a mean square of about 2.06, or an error of roughly 1.4 levels per
    // channel; 30 dB means 65, or about 8 levels.
    return 10 * std::log10(255.0 * 255.0 / meanSquare);
}

// What Qt's reader makes of `bytes` at 1/`denominator` of each side, sides rounded up.
QImage qtDecode(const QByteArray& bytes, QSize fullSize, int denominator)
{
    // The data has to be set before the buffer is opened, as setData() does nothing on an open
    // QBuffer.
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "jpeg");
    // Pixels are wanted as stored, without any rotation from the metadata, so that sizes and
    // positions match the decoder's.
    reader.setAutoTransform(false);
    // Adding denominator - 1 before the integer division rounds up: 803 x 601 at 1/4 gives 806 / 4
    // = 201 by 604 / 4 = 151.
    if (denominator > 1)
        reader.setScaledSize(QSize((fullSize.width() + denominator - 1) / denominator,
                                   (fullSize.height() + denominator - 1) / denominator));
    // A failed read gives a null image, which the test of damaged files relies on.
    return reader.read();
}

// Whether every pixel is opaque, as Format_RGB32 requires of its unused byte.
bool isOpaque(const QImage& image)
{
    // Reads the raw 32-bit pixels, so the image must already have a 32-bit format; the caller
    // checks that first.
    for (int y = 0; y < image.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            if (qAlpha(line[x]) != 255)
                return false;
        }
    }
    return true;
}

} // namespace

// Compares decodeJpeg() with Qt's own JPEG reader on generated files, then checks cancelling,
// damaged input, oversized claims and unsupported arguments. Qt Test runs each `_data` slot to
// build the rows for the slot of the same name, and calls init() and cleanup() around each row, so
// a row starts with an empty folder and can reuse file names.
class TestJpegDecoder : public QObject
{
    Q_OBJECT

private:
    // Needs the folder that init() makes, so it works in test bodies but not in the `_data` slots,
    // which run outside init() and cleanup().
    QString write(const QString& name, const QByteArray& bytes)
    {
        const QString path = folder->filePath(name);
        testsupport::writeFile(path, bytes);
        return path;
    }

    std::unique_ptr<QTemporaryDir> folder;

private slots:
    void init()
    {
        folder = std::make_unique<QTemporaryDir>();
        QVERIFY(folder->isValid());
    }
    // Destroying the QTemporaryDir also removes the directory and the files written in it.
    void cleanup() { folder.reset(); }

    void decodesAsQtsReaderDoes_data()
    {
        QTest::addColumn<bool>("progressive");
        QTest::addColumn<bool>("grey");
        QTest::addColumn<QSize>("fullSize");
        QTest::addColumn<int>("denominator");
        QTest::addColumn<double>("minimumPsnr");

        // Sides that divide by 8: Qt's reader then scales in the DCT as well, and both must
        // give the same pixels but for rounding.
        const QSize even(800, 600);
        for (const int denominator : {1, 2, 4, 8}) {
            QTest::addRow("baseline 1/%d", denominator)
                << false << false << even << denominator << 45.0;
            QTest::addRow("progressive 1/%d", denominator)
                << true << false << even << denominator << 45.0;
            QTest::addRow("grey 1/%d", denominator)
                << false << true << even << denominator << 45.0;
        }
        // Odd sides round up here; Qt's reader decodes them larger and resamples, so the
        // pixels differ by that resampling only.
        QTest::newRow("odd sides 1/4") << false << false << QSize(803, 601) << 4 << 30.0;
        QTest::newRow("odd sides 1/8") << false << false << QSize(803, 601) << 8 << 30.0;
    }

    void decodesAsQtsReaderDoes()
    {
        QFETCH(bool, progressive);
        QFETCH(bool, grey);
        QFETCH(QSize, fullSize);
        QFETCH(int, denominator);
        QFETCH(double, minimumPsnr);

        const QByteArray bytes =
            encode(drawPhoto(fullSize, grey ? QImage::Format_Grayscale8 : QImage::Format_RGB32),
                   progressive);
        // Catches a failed encode here, before it could look like a decoder error.
        QVERIFY(!bytes.isEmpty());
        const QString path = write(QStringLiteral("photo.jpg"), bytes);

        const JpegDecode decoded = decodeJpeg(path, denominator);
        QCOMPARE(decoded.status, JpegDecode::Decoded);
        // The full size is that of the file, whatever the denominator.
        QCOMPARE(decoded.fullSize, fullSize);
        const QSize scaled((fullSize.width() + denominator - 1) / denominator,
                           (fullSize.height() + denominator - 1) / denominator);
        QCOMPARE(decoded.image.size(), scaled);
        QCOMPARE(decoded.image.format(), QImage::Format_RGB32);
        // Rows are counted in the scaled output, not in the source: 800 x 600 at 1/8 must report
        // 75.
        QCOMPARE(decoded.scanlines, scaled.height());
        QVERIFY2(isOpaque(decoded.image), "unused byte not 0xff");
        const QImage expected = qtDecode(bytes, fullSize, denominator);
        // psnr() relies on equal sizes, so this has to come before it.
        QCOMPARE(expected.size(), scaled);
        const double ratio = psnr(decoded.image, expected);
        QVERIFY2(ratio >= minimumPsnr, qPrintable(QStringLiteral("PSNR %1 dB").arg(ratio)));
    }

    void stopsBetweenScanlines_data()
    {
        QTest::addColumn<bool>("progressive");
        QTest::addColumn<int>("denominator");

        QTest::newRow("baseline, whole") << false << 1;
        QTest::newRow("baseline, quarter") << false << 4;
        QTest::newRow("progressive, whole") << true << 1;
        QTest::newRow("progressive, quarter") << true << 4;
    }

    void stopsBetweenScanlines()
    {
        QFETCH(bool, progressive);
        QFETCH(int, denominator);

        // Large enough that a decode stopped early is clearly told apart from a finished one, even
        // at a quarter, where 450 rows remain.
        const QSize fullSize(2400, 1800);
        const QString path =
            write(QStringLiteral("large.jpg"), encode(drawPhoto(fullSize), progressive));
        // An undisturbed decode comes first: it shows that the file is sound and gives the row
        // count to measure the stopped one against.
        const JpegDecode whole = decodeJpeg(path, denominator);
        QCOMPARE(whole.status, JpegDecode::Decoded);
        const int allRows = whole.image.height();
        QCOMPARE(whole.scanlines, allRows);

        // Stopped after a few checks, as when the user steps on while the decode is under way.
        constexpr int checksAllowed = 3;
        int checks = 0;
        // Returning true lets the decode go on. Calls 1 to 3 do so, and call 4 returns false.
        const JpegDecode stopped = decodeJpeg(path, denominator, [&checks] {
            ++checks;
            return checks <= checksAllowed;
        });
        QCOMPARE(stopped.status, JpegDecode::Cancelled);
        QVERIFY(stopped.image.isNull());
        // The size from the header is still reported after cancelling, though the image is null.
        QCOMPARE(stopped.fullSize, fullSize);
        // It stops at the check that said no, far from the end.
        QCOMPARE(checks, checksAllowed + 1);
        // The limit is 180 rows for the whole picture and 45 at a quarter.
        QVERIFY2(stopped.scanlines < allRows / 10,
                 qPrintable(QStringLiteral("%1 of %2 rows").arg(stopped.scanlines).arg(allRows)));
    }

    void damagedFilesFailQuietly_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("status");

        const QByteArray photo = encode(drawPhoto(QSize(640, 480)), false);
        const QByteArray progressive = encode(drawPhoto(QSize(640, 480)), true);
        QByteArray scrambled = photo;
        // Entropy-coded data overwritten in the middle: libjpeg resynchronises and warns.
        for (qsizetype i = scrambled.size() / 2; i < scrambled.size() / 2 + 64; ++i)
            scrambled[i] = char(0x5a);
        QByteArray badHeader = photo;
        // The frame header's precision byte: 8 bits is all a baseline file may have.
        const qsizetype frame = badHeader.indexOf("\xff\xc0");
        // indexOf() gives -1 when nothing is found, and the write below would then hit an
        // unrelated byte. A failure here returns before any row is added.
        QVERIFY(frame > 0);
        badHeader[frame + 4] = char(3);

        QTest::newRow("empty") << QByteArray() << int(JpegDecode::Refused);
        QTest::newRow("not a JPEG")
            << QByteArray("GIF89a, not a JPEG at all") << int(JpegDecode::Refused);
        QTest::newRow("start marker only")
            << QByteArray("\xff\xd8\xff", 3) << int(JpegDecode::Refused);
        QTest::newRow("cut in the header") << photo.left(100) << int(JpegDecode::Refused);
        QTest::newRow("bad frame header") << badHeader << int(JpegDecode::Refused);
        QTest::newRow("cut in the data")
            << photo.left(photo.size() / 2) << int(JpegDecode::Decoded);
        QTest::newRow("progressive, cut in the data")
            << progressive.left(progressive.size() / 2) << int(JpegDecode::Decoded);
        QTest::newRow("scrambled data") << scrambled << int(JpegDecode::Decoded);
    }

    // Damage gives what Qt's reader gives: a cut-off or scrambled file still shows what it
    // holds (the rest grey, as Qt fills it), a file without a usable header nothing.
    void damagedFilesFailQuietly()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(int, status);

        const QString path = write(QStringLiteral("damaged.jpg"), bytes);
        for (const int denominator : {1, 4}) {
            const JpegDecode decoded = decodeJpeg(path, denominator);
            QCOMPARE(int(decoded.status), status);
            // Uses the full size the decoder reported, as these rows carry no size of their own.
            const QImage expected = qtDecode(bytes, decoded.fullSize, denominator);
            // Holds in both directions: where the decoder refuses a file, Qt's reader must fail on
            // it too.
            QCOMPARE(decoded.image.isNull(), expected.isNull());
            if (status == JpegDecode::Decoded) {
                QCOMPARE(decoded.image.size(), expected.size());
                // The ratio covers the whole picture, so the filled part after a cut has to match
                // as well as the decoded part.
                const double ratio = psnr(decoded.image, expected);
                QVERIFY2(ratio >= 45, qPrintable(QStringLiteral("PSNR %1 dB").arg(ratio)));
            }
        }
    }

    // A file of a few kilobytes that claims 30000 x 30000 pixels: the picture, or the working
    // memory of a progressive file, would pass Qt's image allocation limit.
    void hugeClaimsAreRefused_data()
    {
        QTest::addColumn<bool>("progressive");
        QTest::addColumn<int>("denominator");

        QTest::newRow("baseline, whole") << false << 1;
        QTest::newRow("progressive, whole") << true << 1;
        // At an eighth the output is only 3750 x 3750, about 56 MB at 4 bytes a pixel, against 3.6
        // GB for the whole. This row is thus about the working memory, which does not shrink with
        // the output.
        QTest::newRow("progressive, eighth") << true << 8;
    }

    void hugeClaimsAreRefused()
    {
        QFETCH(bool, progressive);
        QFETCH(int, denominator);

        // The file really holds 64 x 48 pixels; only the claimed size is huge, so the refusal has
        // to come from the claim and not from the amount of data.
        const QByteArray bytes = testsupport::withClaimedJpegSize(
            encode(drawPhoto(QSize(64, 48)), progressive), QSize(30000, 30000));
        QVERIFY(!bytes.isEmpty());
        const QString path = write(QStringLiteral("claiming.jpg"), bytes);
        const JpegDecode decoded = decodeJpeg(path, denominator);
        QCOMPARE(decoded.status, JpegDecode::Refused);
        QVERIFY(decoded.image.isNull());
    }

    void refusesWhatItCannotDo()
    {
        // The file itself is sound, so the two refusals that follow are due to the denominators 3
        // and 16.
        const QString path =
            write(QStringLiteral("photo.jpg"), encode(drawPhoto(QSize(64, 48)), false));
        QCOMPARE(decodeJpeg(path, 3).status, JpegDecode::Refused);
        QCOMPARE(decodeJpeg(path, 16).status, JpegDecode::Refused);
        const JpegDecode missing = decodeJpeg(folder->filePath(QStringLiteral("none.jpg")), 1);
        QCOMPARE(missing.status, JpegDecode::Refused);
        // With no file there is no header to take a size from, so the size stays empty.
        QVERIFY(missing.fullSize.isEmpty());
    }
};

// Images are painted and decoded in memory, so a core application without a window system is
// enough.
QTEST_GUILESS_MAIN(TestJpegDecoder)
#include "tst_jpegdecoder.moc"
