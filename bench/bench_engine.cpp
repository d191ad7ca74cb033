// SPDX-License-Identifier: MIT
// The catalogue's two hot paths: hashFile against sha1sum over the same ~400 MB of files, and
// Engine::addFile on catalogued, unchanged files against a bare stat of the same files.
#include "bench/benchsupport.h"
#include "engine/engine.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <cstdio>
#include <functional>

using namespace bench;
using namespace tavrin;

namespace {

// Best of `runs` in seconds, -1 when a run failed.
double bestSeconds(int runs, const std::function<bool()>& run)
{
    const double ms = bestMs(runs, run);
    // A failed run keeps its -1 instead of being scaled to -0.001; otherwise 250 ms becomes 0.25
    // s.
    return ms < 0 ? -1 : ms / 1e3;
}

// Writes f00000.jpg, f00001.jpg and so on, and returns their canonical paths, or an empty list as
// soon as one file cannot be opened or fully written.
QStringList makeFiles(const QString& dir, int count, qsizetype size)
{
    QStringList paths;
    QByteArray content(size, '\0');
    for (int i = 0; i < count; ++i) {
        // Seeding with the index gives each file its own bytes, the same on every run. The fill
        // counts 32-bit words, so 1024 bytes take 256 of them; a size not divisible by 4 would
        // leave its last bytes zero.
        QRandomGenerator(i).fillRange(reinterpret_cast<quint32*>(content.data()),
                                      content.size() / 4);
        const QString path =
            QDir(dir).filePath(QStringLiteral("f%1.jpg").arg(i, 5, 10, QLatin1Char('0')));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
            return {};
        paths.append(QFileInfo(path).canonicalFilePath());
    }
    return paths;
}

void benchHashing(const QString& dir)
{
    const QStringList paths = makeFiles(dir, 100, 4 * 1024 * 1024);
    const double megabytes = paths.size() * 4.0;
    const double tool = bestSeconds(3, [&] {
        QProcess sha1sum;
        sha1sum.setStandardOutputFile(QProcess::nullDevice());
        sha1sum.start(QStringLiteral("sha1sum"), paths);
        // The -1 lifts the default 30-second limit, so a slow disk does not count as a failure.
        return sha1sum.waitForFinished(-1) && sha1sum.exitCode() == 0;
    });
    const double ours = bestSeconds(3, [&] {
        for (const QString& path : paths) {
            // A SHA-1 in hex has 40 digits; any other length fails the run.
            if (hashFile(path).size() != 40)
                return false;
        }
        return true;
    });
    std::printf(
        "hashFile  %.0f MB: %.0f MB/s   sha1sum %.0f MB/s   time ratio %.2f (target <= 0.8)\n",
        megabytes, megabytes / ours, megabytes / tool, ours / tool);
}

void benchUnchangedAdds(const QString& dir)
{
    const QStringList paths = makeFiles(dir, 10000, 1024);
    Engine engine;
    // Cataloguing happens before the clock starts, so the timed calls below meet only known files.
    for (const QString& path : paths) {
        if (engine.addFile(path) != AddedNewItem)
            return;
    }
    const double stat = bestSeconds(3, [&] {
        qint64 total = 0;
        for (const QString& path : paths) {
            const QFileInfo info(path);
            // Summing the values makes QFileInfo really query each file and keeps the result in
            // use.
            total += info.lastModified().toSecsSinceEpoch() + info.size();
        }
        return total > 0;
    });
    const double adds = bestSeconds(3, [&] {
        for (const QString& path : paths) {
            // Any other result means different work was timed, so the run fails.
            if (engine.addFile(path) != Unchanged)
                return false;
        }
        return true;
    });
    // With 10,000 files, 0.25 s gives 40000/s.
    std::printf(
        "addFile unchanged: %.0f/s   bare stat %.0f/s   time ratio %.1f (target >= 30000/s)\n",
        paths.size() / adds, paths.size() / stat, adds / stat);
}

} // namespace

int main()
{
    const ScratchHome home;
    QTemporaryDir hashDir;
    benchHashing(hashDir.path());
    // Both sets start at f00000.jpg, so each needs its own folder.
    QTemporaryDir addDir;
    benchUnchangedAdds(addDir.path());
    return 0;
}
