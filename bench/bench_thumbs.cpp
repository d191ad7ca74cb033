// SPDX-License-Identifier: MIT
// Times ThumbMaker making 266x200 thumbnails of twenty 12-megapixel photos against one
// `vipsthumbnail -s 266x200` run over the same files, on one and on two threads, and against a
// full-size decode followed by the same smooth scale. Beside the wall times it gives the CPU
// time each road took (vipsthumbnail's as a child process), which other load on a shared
// machine does not inflate. Usage: bench_thumbs [DIR] takes the JPEGs
// in DIR; when there are none, twenty photo-like 4000x3000 JPEGs are drawn there first (in a
// temporary directory without DIR).
#include "engine/thumbstore.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QLinearGradient>
#include <QPainter>
#include <QProcess>
#include <QRadialGradient>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <limits>
#include <sys/resource.h>
#include <thread>

namespace {

// Each figure runs this many times and keeps its fastest wall time and its lowest CPU time. The
// two minima are taken separately, so they can come from different rounds.
constexpr int rounds = 5;
constexpr int photoCount = 20;
constexpr unsigned boxWidth = 266;
constexpr unsigned boxHeight = 200;
const QSize photoSize(4000, 3000);

// User plus system time of this process (RUSAGE_SELF) or of its waited-for children
// (RUSAGE_CHILDREN), in nanoseconds.
qint64 cpuNs(int who)
{
    rusage usage{};
    // Child time is counted only once the child has been waited for. runVips returns after its
    // process has finished, so the reading taken after the work includes it.
    getrusage(who, &usage);
    const auto ns = [](const timeval& time) {
        // The seconds are widened before the multiplication so that the product is computed in 64
        // bits. 2 s and 500000 µs give 2500000000 ns.
        return qint64(time.tv_sec) * 1000000000 + qint64(time.tv_usec) * 1000;
    };
    return ns(usage.ru_utime) + ns(usage.ru_stime);
}

// One timed figure. The figures take turns, round after round, so that a busy spell on the
// machine does not fall on one of them only; each keeps its best wall and CPU times.
struct Figure
{
    // Runs untimed before every round, to remove what an earlier run left in the output folder.
    std::function<void()> prepare;
    std::function<bool()> work;
    std::function<bool()> check;
    // RUSAGE_SELF adds up all threads of this process, so the two-thread figure carries the CPU
    // time of both. Work done in another process needs RUSAGE_CHILDREN.
    int cpuOf = RUSAGE_SELF;
    qint64 bestNs = std::numeric_limits<qint64>::max();
    qint64 bestCpuNs = std::numeric_limits<qint64>::max();

    double bestMs() const { return bestNs / 1e6; }
    double bestCpuMs() const { return bestCpuNs / 1e6; }
};

// Updates the figures in place through the pointers and stops at the first failed work or check.
// The times of a failed run have been recorded by then, so they are of use only when this returns
// true.
bool measure(std::initializer_list<Figure*> figures)
{
    for (int round = 0; round < rounds; ++round) {
        for (Figure* figure : figures) {
            figure->prepare();
            // The CPU clock is read before the wall timer starts and again after it has been read,
            // which keeps the cost of getrusage out of the wall time. The check comes after both
            // readings, so its file reads are not charged to the figure.
            const qint64 cpuBefore = cpuNs(figure->cpuOf);
            QElapsedTimer timer;
            timer.start();
            const bool done = figure->work();
            figure->bestNs = std::min(figure->bestNs, timer.nsecsElapsed());
            figure->bestCpuNs = std::min(figure->bestCpuNs, cpuNs(figure->cpuOf) - cpuBefore);
            if (!done || !figure->check())
                return false;
        }
    }
    return true;
}

// Smooth colour fields, a few soft shapes and sensor-like noise: compresses like a photo.
QImage drawPhoto(quint32 seed)
{
    QImage image(photoSize, QImage::Format_RGB32);
    {
        // The inner block ends the painter before the noise loop writes to the pixels directly
        // through scanLine.
        QPainter painter(&image);
        QLinearGradient sky(0, 0, photoSize.width() * 0.3, photoSize.height());
        sky.setColorAt(0, QColor::fromHsv(int(seed * 47 % 360), 120, 230));
        sky.setColorAt(0.55, QColor::fromHsv(int(seed * 91 % 360), 90, 160));
        sky.setColorAt(1, QColor::fromHsv(int(seed * 13 % 360), 160, 60));
        painter.fillRect(image.rect(), sky);
        painter.setPen(Qt::NoPen);
        for (int i = 0; i < 30; ++i) {
            // The multipliers scatter the shapes without a random source. For seed 1 the first
            // centre is (131, 71) with radius 151 and the second is (1108, 732) with radius 188;
            // the radius stays within 150 to 649.
            const QPointF centre((seed * 131 + i * 977) % photoSize.width(),
                                 (seed * 71 + i * 661) % photoSize.height());
            const qreal radius = 150 + (i * 37 + seed) % 500;
            QRadialGradient blob(centre, radius);
            blob.setColorAt(0, QColor::fromHsv(int((seed * 37 + i * 53) % 360), 140, 220));
            blob.setColorAt(1, Qt::transparent);
            painter.setBrush(blob);
            painter.drawEllipse(centre, radius, radius * 0.7);
        }
    }
    // State of a xorshift generator, which could never leave zero; the added 1 gives seed 0 a
    // usable start. The same seed draws the same noise, so the pictures are repeatable.
    quint32 state = seed * 2654435761u + 1;
    for (int y = 0; y < photoSize.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < photoSize.width(); ++x) {
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            // The low four bits give -8 to 7. One value goes to all three channels, and the clamp
            // keeps a channel from wrapping: 250 + 7 becomes 255, not 1.
            const int noise = int(state & 15) - 8;
            const QRgb pixel = line[x];
            line[x] = qRgb(std::clamp(qRed(pixel) + noise, 0, 255),
                           std::clamp(qGreen(pixel) + noise, 0, 255),
                           std::clamp(qBlue(pixel) + noise, 0, 255));
        }
    }
    return image;
}

// Seeds 1 to 20 become photo00.jpg to photo19.jpg. The folder must exist already; the first failed
// write ends the loop.
bool drawPhotos(const QString& dir)
{
    for (int i = 0; i < photoCount; ++i) {
        QImageWriter writer(dir + QStringLiteral("/photo%1.jpg").arg(i, 2, 10, QChar(u'0')));
        writer.setQuality(88);
        if (!writer.write(drawPhoto(quint32(i + 1))))
            return false;
    }
    return true;
}

// Removes the files directly in the folder, hidden ones too, and leaves subfolders alone.
// ThumbMaker and the full decode write to the same thumbnail paths, so without this a check could
// pass on an earlier figure's output.
void emptyDir(const QString& dir)
{
    QDir folder(dir);
    const QStringList names = folder.entryList(QDir::Files | QDir::Hidden);
    for (const QString& name : names)
        folder.remove(name);
}

struct Job
{
    QString source;
    QString thumb;
};

// Makes the thumbnails of every `step`-th job from `first`, one fresh maker per photo.
bool makeThumbs(const QList<Job>& jobs, qsizetype first, qsizetype step)
{
    bool ok = true;
    for (qsizetype i = first; i < jobs.size(); i += step) {
        tavrin::ThumbMaker maker(jobs[i].source);
        // The call stands before `ok` in the condition, so a failure does not keep the later
        // photos from being made. A result other than Built counts as a failure.
        ok = maker.make(jobs[i].thumb, nullptr, 0, boxWidth, boxHeight) ==
                 tavrin::ThumbMaker::Built &&
             ok;
    }
    return ok;
}

bool makeThumbsOnTwoThreads(const QList<Job>& jobs)
{
    bool other = true;
    // The worker takes the odd jobs and the calling thread the even ones: of 20 jobs, 1, 3, ... 19
    // and 0, 2, ... 18. No two threads write the same thumbnail, and `other` needs no lock because
    // it is read only after join.
    std::thread worker([&] { other = makeThumbs(jobs, 1, 2); });
    const bool own = makeThumbs(jobs, 0, 2);
    worker.join();
    return own && other;
}

// The reference road: decode every pixel, then the same smooth scale and save.
bool makeThumbsFromFullDecode(const QList<Job>& jobs)
{
    bool ok = true;
    for (const Job& job : jobs) {
        QImageReader reader(job.source);
        // Leaves the pixels in their stored orientation, so that the size passed to fitSize is the
        // one checkThumbs reads from the file header.
        reader.setAutoTransform(false);
        const QImage full = reader.read();
        quint32 width = 0;
        quint32 height = 0;
        tavrin::fitSize(quint32(full.width()), quint32(full.height()), boxWidth, boxHeight, width,
                        height, false);
        // fitSize has already settled both sides, so the scale must hit them exactly instead of
        // working out the aspect ratio again.
        const QImage thumb =
            full.scaled(int(width), int(height), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        ok = !full.isNull() && QImageWriter(job.thumb).write(thumb) && ok;
    }
    return ok;
}

// All photos go to a single process, so its start-up cost is paid once per round. vipsthumbnail
// itself replaces %s with the base name of each input.
bool runVips(const QStringList& sources, const QString& outDir)
{
    QProcess vips;
    vips.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    vips.setStandardOutputFile(QProcess::nullDevice());
    vips.start(QStringLiteral("vipsthumbnail"),
               QStringList{QStringLiteral("-s"),
                           QStringLiteral("%1x%2").arg(boxWidth).arg(boxHeight),
                           QStringLiteral("-o"), outDir + QStringLiteral("/%s.jpg")} +
                   sources);
    // -1 lifts the default 30-second limit of waitForFinished. A program that cannot be started
    // also ends up as false here, and the exit code has a meaning only after a normal exit.
    return vips.waitForFinished(-1) && vips.exitStatus() == QProcess::NormalExit &&
           vips.exitCode() == 0;
}

// Every thumbnail exists with the size fitSize gives.
bool checkThumbs(const QList<Job>& jobs)
{
    // size() takes the dimensions without decoding the whole picture. A missing or unreadable
    // thumbnail gives an invalid size, which does not match the expected one.
    for (const Job& job : jobs) {
        quint32 width = 0;
        quint32 height = 0;
        const QSize source = QImageReader(job.source).size();
        tavrin::fitSize(quint32(source.width()), quint32(source.height()), boxWidth, boxHeight,
                        width, height, false);
        if (QImageReader(job.thumb).size() != QSize(int(width), int(height)))
            return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir work;
    if (!work.isValid()) {
        std::fprintf(stderr, "cannot make a temporary directory\n");
        return 1;
    }
    const QString photoDir =
        argc > 1 ? QString::fromLocal8Bit(argv[1]) : work.filePath(QStringLiteral("photos"));
    const QStringList jpegs{QStringLiteral("*.jpg"), QStringLiteral("*.JPG"),
                            QStringLiteral("*.jpeg")};
    // Drawing happens only when the folder holds no matching file, so photos already there are
    // used as they are and never overwritten.
    if (QDir(photoDir).entryList(jpegs, QDir::Files).isEmpty() &&
        (!QDir().mkpath(photoDir) || !drawPhotos(photoDir))) {
        std::fprintf(stderr, "cannot draw the photos in %s\n", qPrintable(photoDir));
        return 1;
    }

    // The thumbnails go to the store of a throw-away home.
    qputenv("HOME", QFile::encodeName(work.filePath(QStringLiteral("home"))));
    QDir().mkpath(work.filePath(QStringLiteral("home")));
    tavrin::makeThumbsDir();
    // clearThumbs deletes every file in this folder before each run, so HOME has to point into the
    // temporary directory before the path is asked for.
    const QString thumbs = tavrin::thumbsDir();
    const QString vipsOut = work.filePath(QStringLiteral("vips"));
    QDir().mkpath(vipsOut);

    QList<Job> jobs;
    QStringList sources;
    qint64 bytes = 0;
    const QFileInfoList photos = QDir(photoDir).entryInfoList(jpegs, QDir::Files, QDir::Name);
    for (const QFileInfo& photo : photos) {
        // The hash is taken from the file name, not the contents. It only has to give each photo
        // its own thumbnail path, and names are unique within one folder.
        const QString hash = QString::fromLatin1(
            QCryptographicHash::hash(photo.fileName().toUtf8(), QCryptographicHash::Sha1).toHex());
        jobs.append({photo.absoluteFilePath(), tavrin::thumbPath(hash, 0, boxWidth, boxHeight)});
        sources.append(photo.absoluteFilePath());
        bytes += photo.size();
    }
    if (jobs.isEmpty() || !QFileInfo(thumbs).isDir()) {
        std::fprintf(stderr, "no JPEG files in %s, or no thumbnail folder\n",
                     qPrintable(photoDir));
        return 1;
    }

    const auto clearThumbs = [&] { emptyDir(thumbs); };
    const auto thumbsMade = [&] { return checkThumbs(jobs); };
    // vipsthumbnail writes to a folder of its own, and its run is judged by the exit status alone;
    // the sizes it produces are not compared with fitSize.
    Figure vips{[&] { emptyDir(vipsOut); }, [&] { return runVips(sources, vipsOut); },
                [] { return true; }, RUSAGE_CHILDREN};
    // The three figures below share one clean-up and one check, and cpuOf stays at this process
    // because their work runs inside it.
    Figure one{clearThumbs, [&] { return makeThumbs(jobs, 0, 1); }, thumbsMade};
    Figure two{clearThumbs, [&] { return makeThumbsOnTwoThreads(jobs); }, thumbsMade};
    Figure full{clearThumbs, [&] { return makeThumbsFromFullDecode(jobs); }, thumbsMade};
    // The order in the list is the order of turns within each round.
    if (!measure({&vips, &one, &two, &full})) {
        std::fprintf(stderr, "vipsthumbnail failed, or a thumbnail was not made right\n");
        return 1;
    }

    // Only the first photo's size is printed; with a folder given by the user the others may
    // differ.
    const QSize size = QImageReader(jobs.first().source).size();
    std::printf("%lld JPEGs, first %dx%d, %.1f MB in all, box %ux%u (best of %d rounds)\n",
                qint64(jobs.size()), size.width(), size.height(), bytes / 1e6, boxWidth, boxHeight,
                rounds);
    std::printf("%-40s %9.1f ms\n", "baseline: vipsthumbnail, one process", vips.bestMs());
    // Below 1 means ThumbMaker is faster: 300 ms against 400 ms prints 0.75. The speedup below is
    // the other way round, so 340 ms on one thread and 200 ms on two print 1.70. The targets are
    // only printed; missing one does not change the exit code.
    std::printf("%-40s %9.1f ms   ratio %.2f to vipsthumbnail (target <= 0.75)\n",
                "ThumbMaker, one thread", one.bestMs(), one.bestMs() / vips.bestMs());
    std::printf("%-40s %9.1f ms   speedup %.2f over one thread (target >= 1.70),\n"
                "%-40s %12s   ratio %.2f to vipsthumbnail\n",
                "ThumbMaker, two threads", two.bestMs(), one.bestMs() / two.bestMs(), "", "",
                two.bestMs() / vips.bestMs());
    std::printf("%-40s %9.1f ms   ThumbMaker takes %.2f of it\n",
                "reference: full decode + smooth scale", full.bestMs(),
                one.bestMs() / full.bestMs());
    std::printf("CPU time: vipsthumbnail %.1f ms, ThumbMaker one thread %.1f ms (ratio %.2f), "
                "full decode %.1f ms\n",
                vips.bestCpuMs(), one.bestCpuMs(), one.bestCpuMs() / vips.bestCpuMs(),
                full.bestCpuMs());
    return 0;
}
