// SPDX-License-Identifier: MIT
// `tavrin keywords read` over tagged 12-megapixel photos into a fresh catalogue (so every file is
// hashed too) against `exiv2 -px` printing the XMP of the same files, in one run, with the files
// in the page cache; beside it `sha1sum` over the same files, the floor for anything that reads
// every byte, and the keyword reading alone, in this process, without the catalogue.
// `bench_keywords [COUNT]`: COUNT photos (100 by default), made here: one photo-like image,
// copied with an XMP segment of its own per copy, so that each is an item of its own.
#include "bench/benchsupport.h"
#include "keywords/keywordreader.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtEndian>

#include <cstdio>

using namespace bench;

namespace {

constexpr int runs = 3;

// A 4000 x 3000 JPEG with smooth gradients and grain, about as large as a camera's.
QByteArray photo()
{
    QImage image(4000, 3000, QImage::Format_RGB32);
    QRandomGenerator grain(42);
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const int noise = int(grain.bounded(24));
            line[x] = qRgb((x / 16 + noise) & 0xff, (y / 12 + noise) & 0xff,
                           ((x + y) / 28 + noise) & 0xff);
        }
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 88);
    return bytes;
}

QByteArray xmpSegment(int number)
{
    const QByteArray packet =
        "<?xpacket begin=\"\xef\xbb\xbf\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?><x:xmpmeta "
        "xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
        "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description "
        "rdf:about=\"\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\" "
        "xmlns:lr=\"http://ns.adobe.com/lightroom/1.0/\" "
        "xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" xmp:Rating=\"3\"><dc:subject><rdf:Bag>"
        "<rdf:li>beach</rdf:li><rdf:li>holiday</rdf:li><rdf:li>Paris</rdf:li><rdf:li>photo " +
        QByteArray::number(number) +
        "</rdf:li></rdf:Bag></dc:subject><lr:hierarchicalSubject><rdf:Bag>"
        "<rdf:li>Places|Europe|Paris</rdf:li></rdf:Bag></lr:hierarchicalSubject>"
        "</rdf:Description></rdf:RDF></x:xmpmeta><?xpacket end=\"w\"?>";
    const QByteArray payload = QByteArray("http://ns.adobe.com/xap/1.0/", 29) + packet;
    QByteArray segment("\xff\xe1\0\0", 4);
    qToBigEndian(quint16(payload.size() + 2), segment.data() + 2);
    return segment + payload;
}

QStringList writePhotos(const QString& dir, int count)
{
    const QByteArray base = photo();
    QStringList paths;
    for (int number = 0; number < count; ++number) {
        const QString path =
            QDir(dir).filePath(QStringLiteral("photo%1.jpg").arg(number, 4, 10, QChar('0')));
        QFile file(path);
        const QByteArray bytes = base.left(2) + xmpSegment(number) + base.mid(2);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            return {};
        paths.append(path);
    }
    return paths;
}

bool runTool(const QString& program, const QStringList& arguments, const QString& home)
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), home);
    process.setProcessEnvironment(environment);
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    process.start(program, arguments);
    return process.waitForFinished(-1) && process.exitStatus() == QProcess::NormalExit &&
           process.exitCode() == 0;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QString exiv2 = QStandardPaths::findExecutable(QStringLiteral("exiv2"));
    if (exiv2.isEmpty()) {
        std::fprintf(stderr, "the exiv2 tool is needed for the baseline (Debian: exiv2)\n");
        return 1;
    }
    const int count = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 100;
    QTemporaryDir files;
    if (!files.isValid() || count < 1)
        return 1;
    std::printf("making %d tagged 12-megapixel photos...\n", count);
    std::fflush(stdout);
    const QStringList paths = writePhotos(files.path(), count);
    if (paths.isEmpty()) {
        std::fprintf(stderr, "cannot write the photos in %s\n", qPrintable(files.path()));
        return 1;
    }
    qint64 bytes = 0;
    for (const QString& path : paths)
        bytes += QFileInfo(path).size();

    const QStringList exiv2Arguments = QStringList{QStringLiteral("-px")} + paths;
    // Once unmeasured, so that every run finds the files in the page cache.
    runTool(exiv2, exiv2Arguments, files.path());
    const double baseline =
        bestMs(runs, [&] { return runTool(exiv2, exiv2Arguments, files.path()); });
    // What reading every byte costs at least: the catalogue knows files by their content hash.
    const QString sha1sum = QStandardPaths::findExecutable(QStringLiteral("sha1sum"));
    const double hashing =
        sha1sum.isEmpty() ? -1
                          : bestMs(runs, [&] { return runTool(sha1sum, paths, files.path()); });
    const double command = bestMs(runs, [&] {
        const QTemporaryDir home;
        return home.isValid() &&
               runTool(QStringLiteral(TAVRIN_CLI),
                       {QStringLiteral("keywords"), QStringLiteral("read"), files.path()},
                       home.path());
    });
    int tags = 0;
    const double reading = bestMs(runs, [&] {
        tags = 0;
        for (const QString& path : paths) {
            const keywords::FileKeywords found = keywords::readFileKeywords(path);
            if (!found.error.isEmpty())
                return false;
            tags += int(found.tags.size());
        }
        return true;
    });

    std::printf("%d photos, %.0f MB, %d tags\n", count, bytes / 1e6, tags);
    std::printf("exiv2 -px over the photos:                  %8.1f ms (baseline)\n", baseline);
    std::printf("sha1sum over the photos (hashing alone):    %8.1f ms  %.2fx baseline\n", hashing,
                baseline > 0 ? hashing / baseline : -1);
    std::printf("tavrin keywords read, fresh catalogue:      %8.1f ms  %.2fx baseline "
                "(target <= 1x), %.2fx sha1sum\n",
                command, baseline > 0 ? command / baseline : -1,
                hashing > 0 ? command / hashing : -1);
    std::printf("keyword reading alone (no catalogue):       %8.1f ms  %.2fx baseline\n", reading,
                baseline > 0 ? reading / baseline : -1);
    return command > 0 && reading > 0 && tags == count * 6 ? 0 : 1;
}
