// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTemporaryDir>

#include <algorithm>
#include <functional>
#include <limits>
#include <type_traits>

// Helpers the benchmarks share: the folder to measure, generated trees and images, cataloguing,
// the `find` baseline and best-of-N timing.
namespace bench {

// Best wall time of `runs` calls of `run`, in milliseconds; the best, since other load on the
// machine only ever adds. When `run` returns a bool, a false ends the timing with -1: a figure
// for work that failed would mislead.
template <typename Run> double bestMs(int runs, Run run)
{
    qint64 best = std::numeric_limits<qint64>::max();
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer timer;
        timer.start();
        if constexpr (std::is_void_v<std::invoke_result_t<Run&>>) {
            run();
        } else if (!run()) {
            return -1;
        }
        best = std::min(best, timer.nsecsElapsed());
    }
    return best / 1e6;
}

// Makes `folders` sub-folders of `filesPerFolder` files each below `dir`, as
// folderNN/imgNNNNN.jpg numbered through the tree; `write` makes the file for one number.
bool makeTree(const QString& dir, int folders, int filesPerFolder,
              const std::function<bool(const QString& path, int number)>& write);

// A file for makeTree where only the listing counts: a few bytes, different for every number,
// since the catalogue keys files by their content.
bool writeSmallFile(const QString& path, int number);

// A 64 x 48 JPEG for makeTree whose content differs for every number (its bits as blocks), so
// that every file is a catalogue item of its own.
bool writePatternJpeg(const QString& path, int number);

// A small JPEG encoded once, written again and again with a comment segment of its own after
// the start-of-image marker: every file is distinct content at the cost of a file write, so a
// tree of 100,000 photos is made in seconds.
class CommentedJpeg final
{
public:
    CommentedJpeg();
    // The template with `comment` (at most 65,533 bytes) as its comment.
    bool write(const QString& path, const QByteArray& comment) const;

private:
    QByteArray encoded;
};

// Registers every image file below `dir` with the Engine, as an earlier run would have;
// returns how many were added.
int catalogueImages(const QString& dir);

// A field of /proc/self/status in MiB ("VmRSS", "VmHWM"); -1 when it cannot be read.
double processStatusMiB(const char* field);

// The machine's load averages over 1, 5 and 15 minutes, as /proc/loadavg gives them; "?" when
// it cannot be read. Figures on a shared machine mean little without it.
QString loadAverage();

// What every benchmark with windows does before making its application: figures printed line by
// line as they are measured, and the offscreen platform unless one is chosen.
void prepareWindowedRun();

// A temporary HOME for the catalogue and thumbnails a benchmark makes, never the user's: HOME
// points at it once it is made.
class ScratchHome final
{
public:
    ScratchHome();
    Q_DISABLE_COPY_MOVE(ScratchHome)
    bool isValid() const { return dir.isValid(); }

private:
    QTemporaryDir dir;
};

// Runs `find DIR -type f` with its output discarded: the baseline for walking a tree.
bool runFind(const QString& dir);

// The canonical path of the folder to measure: the one named on the command line, else
// `generated` filled by `generate`. Empty, with the reason on stderr, when neither can be used.
QString benchFolder(int argc, char** argv, const QTemporaryDir& generated,
                    const std::function<bool(const QString& dir)>& generate);

// Runs the event loop for `ms` milliseconds.
void spin(int ms);

// Tells `painted` when each repaint of `widget` ended, by `clock`: the repaint is delivered
// first, so that the time is when the user sees it.
class PaintWatch final : public QObject
{
public:
    PaintWatch(QObject* widget, const QElapsedTimer* clock,
               std::function<void(qint64 endedNs)> painted);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QObject* widget;
    const QElapsedTimer* clock;
    std::function<void(qint64)> painted;
};

struct Gap
{
    double longestMs = 0;
    // When the longest gap ended, in seconds after the loop started.
    double atSeconds = 0;
    // The GUI thread's own CPU time in the longest gap, and how often the scheduler gave its core
    // to another thread meanwhile: a gap much longer than its CPU time was a wait or other load.
    double cpuMs = 0;
    long preemptions = 0;
};

// Runs the event loop until `done` holds, checked on each tick of a `tickMs` timer, or until
// `timeoutSeconds` pass (false then), and notes the longest time between two ticks: how long the
// GUI thread could not answer.
bool runUntil(const std::function<bool()>& done, Gap* gap, double timeoutSeconds, int tickMs = 10);

} // namespace bench
