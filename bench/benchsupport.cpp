// SPDX-License-Identifier: MIT
#include "bench/benchsupport.h"

#include "engine/engine.h"
#include "engine/fileiterator.h"
#include "engine/fileutils.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QTimer>

#include <cstdio>
#include <ctime>
#include <sys/resource.h>

namespace bench {

// Files are numbered on across folders, so each number, and with it each file name, occurs once:
// with 500 files per folder, f = 3 and i = 7 give folder03/img01507.jpg. The first folder or file
// that fails ends the run and leaves what was already written.
bool makeTree(const QString& dir, int folders, int filesPerFolder,
              const std::function<bool(const QString& path, int number)>& write)
{
    for (int f = 0; f < folders; ++f) {
        const QString folder = dir + QStringLiteral("/folder%1").arg(f, 2, 10, QChar(u'0'));
        if (!QDir().mkpath(folder))
            return false;
        for (int i = 0; i < filesPerFolder; ++i) {
            const int number = f * filesPerFolder + i;
            if (!write(folder + QStringLiteral("/img%1.jpg").arg(number, 5, 10, QChar(u'0')),
                       number))
                return false;
        }
    }
    return true;
}

// The content is no decodable picture, only bytes that differ by number, so no two files hash
// alike.
bool writeSmallFile(const QString& path, int number)
{
    QFile file(path);
    const QByteArray content = "jpeg " + QByteArray::number(number);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

// 48 blocks of 8 x 8 pixels, 8 across and 6 down, spell the low 16 bits of the number three times
// over, white for a set bit. Number 5 turns blocks 0 and 2 white, then 16 and 18, then 32 and 34.
bool writePatternJpeg(const QString& path, int number)
{
    QImage image(64, 48, QImage::Format_RGB32);
    const QRgb ground = qRgb(number % 251, (number / 251) % 251, 90);
    for (int block = 0; block < 48; ++block) {
        const QRgb colour = (number >> (block % 16)) & 1 ? qRgb(255, 255, 255) : ground;
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x)
                image.setPixel((block % 8) * 8 + x, (block / 8) * 8 + y, colour);
    }
    return image.save(path, "JPEG");
}

CommentedJpeg::CommentedJpeg()
{
    QImage image(64, 48, QImage::Format_RGB32);
    image.fill(qRgb(90, 120, 150));
    QBuffer buffer(&encoded);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG");
}

bool CommentedJpeg::write(const QString& path, const QByteArray& comment) const
{
    // The segment's length counts its own two bytes but not the marker.
    const qsizetype length = comment.size() + 2;
    // The length field has 16 bits, so a comment may hold at most 65533 bytes. The first test
    // catches an encoding that failed in the constructor, which reports nothing itself.
    if (encoded.size() < 2 || length > 0xffff)
        return false;
    QByteArray content;
    content.reserve(encoded.size() + length + 2);
    // The comment segment (FF FE) goes right after the two-byte start-of-image marker. Its length
    // is stored high byte first: 300 bytes of comment give 302, written as 01 2E.
    content.append(encoded.first(2));
    content.append(char(0xff)).append(char(0xfe));
    content.append(char(length >> 8)).append(char(length & 0xff));
    content.append(comment);
    content.append(encoded.sliced(2));
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

// Needs a live Engine, since it goes through Engine::instance. Every result but AddFailed counts
// as added.
int catalogueImages(const QString& dir)
{
    tavrin::FileIterator files(dir, false, true);
    int added = 0;
    for (QString path = files.next(); !path.isEmpty(); path = files.next()) {
        if (tavrin::isImageFile(path) &&
            tavrin::Engine::instance->addFile(path) != tavrin::AddFailed)
            ++added;
    }
    return added;
}

double processStatusMiB(const char* field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    // The colon keeps a field from matching a longer name that begins the same way. The kernel
    // gives memory fields in kB, so "VmRSS: 204800 kB" returns 200.
    const QByteArray prefix = QByteArray(field) + ':';
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(prefix))
            return line.mid(prefix.size()).trimmed().split(' ').first().toDouble() / 1024;
    }
    return -1;
}

QString loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("?");
    return QString::fromLatin1(file.readAll()).section(QLatin1Char(' '), 0, 2);
}

// Call before QApplication is constructed, which is when Qt reads the platform variable. A
// platform already set is kept. Line buffering lets results appear as they are printed even when
// stdout is a pipe or file.
void prepareWindowedRun()
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
}

// HOME changes for the whole process and the children it starts, so construct this before anything
// looks up a path below it. If the folder could not be made, HOME stays as it was.
ScratchHome::ScratchHome()
{
    if (dir.isValid())
        qputenv("HOME", QFile::encodeName(dir.path()));
}

bool runFind(const QString& dir)
{
    QProcess find;
    find.setStandardOutputFile(QProcess::nullDevice());
    find.start(QStringLiteral("find"), {dir, QStringLiteral("-type"), QStringLiteral("f")});
    return find.waitForFinished(-1) && find.exitStatus() == QProcess::NormalExit &&
           find.exitCode() == 0;
}

// An empty result means failure, already reported on stderr. `generate` runs only when no folder
// was given as an argument.
QString benchFolder(int argc, char** argv, const QTemporaryDir& generated,
                    const std::function<bool(const QString& dir)>& generate)
{
    QString dir;
    if (argc > 1) {
        dir = QString::fromLocal8Bit(argv[1]);
    } else {
        dir = generated.path();
        if (!generated.isValid() || !generate(dir)) {
            std::fprintf(stderr, "cannot make the file tree in %s\n", qPrintable(dir));
            return QString();
        }
    }
    if (!QFileInfo(dir).isDir()) {
        std::fprintf(stderr, "not a folder: %s\n", qPrintable(dir));
        return QString();
    }
    return QFileInfo(dir).canonicalFilePath();
}

void spin(int ms)
{
    QElapsedTimer timer;
    timer.start();
    // processEvents returns at once when nothing is pending, so this polls rather than sleeps. A
    // slow handler can carry it past `ms`.
    while (timer.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

PaintWatch::PaintWatch(QObject* widget, const QElapsedTimer* clock,
                       std::function<void(qint64 endedNs)> painted)
    : widget(widget), clock(clock), painted(std::move(painted))
{
    widget->installEventFilter(this);
}

bool PaintWatch::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != widget || event->type() != QEvent::Paint)
        return false;
    // The event is sent again with the filter off, or it would land here endlessly. By the time
    // sendEvent returns the widget has painted, so the clock is read at the end of the paint;
    // returning true then stops a second delivery.
    widget->removeEventFilter(this);
    QCoreApplication::sendEvent(widget, event);
    widget->installEventFilter(this);
    painted(clock->nsecsElapsed());
    return true;
}

namespace {

// Running totals of the calling thread; only the difference between two readings says anything
// about an interval.
struct ThreadUse
{
    double cpuMs = 0;
    long preemptions = 0;
};

ThreadUse threadUse()
{
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    timespec cpu{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu);
    return {double(cpu.tv_sec) * 1e3 + double(cpu.tv_nsec) / 1e6, usage.ru_nivcsw};
}

} // namespace

// Measures stalls of the calling thread by the time between timer ticks: a handler that blocks for
// 40 ms holds back the next tick and shows as a gap of at least 40 ms. An idle loop still reports
// about `tickMs`. `gap` must not be null.
bool runUntil(const std::function<bool()>& done, Gap* gap, double timeoutSeconds, int tickMs)
{
    QEventLoop loop;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    QElapsedTimer sinceTick;
    QElapsedTimer total;
    qint64 longestNs = 0;
    bool finished = false;
    ThreadUse atTick = threadUse();
    QObject::connect(&tick, &QTimer::timeout, &loop, [&] {
        const ThreadUse now = threadUse();
        if (sinceTick.nsecsElapsed() > longestNs) {
            longestNs = sinceTick.nsecsElapsed();
            // Marks the end of the gap, counted from the start of the run. CPU time far below the
            // gap's length means that the thread was mostly waiting or off the processor.
            gap->atSeconds = total.nsecsElapsed() / 1e9;
            gap->cpuMs = now.cpuMs - atTick.cpuMs;
            gap->preemptions = now.preemptions - atTick.preemptions;
        }
        atTick = now;
        // Restarted before done() is called, so a slow check counts towards the next gap.
        sinceTick.restart();
        if (done()) {
            finished = true;
            // done() is asked before the time limit, so work that completes on the last tick still
            // counts as finished.
            loop.quit();
        } else if (total.nsecsElapsed() / 1e9 > timeoutSeconds) {
            loop.quit();
        }
    });
    sinceTick.start();
    total.start();
    tick.start(tickMs);
    loop.exec();
    gap->longestMs = longestNs / 1e6;
    return finished;
}

} // namespace bench
