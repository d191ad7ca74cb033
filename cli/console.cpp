// SPDX-License-Identifier: MIT
#include "cli/console.h"

#include <QFile>

#include <cstdio>
#include <unistd.h>

namespace cli {

Console::Console() : terminal(isatty(STDERR_FILENO) == 1)
{}

Console::~Console()
{
    clearProgress();
    std::fflush(stdout);
}

void Console::writePath(const QString& path)
{
    const QByteArray bytes = QFile::encodeName(path);
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fputc(nullSeparated ? '\0' : '\n', stdout);
}

void Console::writeLine(const QString& text)
{
    writeBytes(text.toUtf8());
    std::fputc('\n', stdout);
}

void Console::writeBytes(const QByteArray& bytes)
{
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
}

void Console::error(const QString& message)
{
    clearProgress();
    // Results written so far come first, in the order they happened, when both go to one place.
    std::fflush(stdout);
    std::fprintf(stderr, "tavrin: %s\n", message.toLocal8Bit().constData());
    std::fflush(stderr);
}

void Console::showProgress(const QString& text)
{
    if (!terminal)
        return;
    // Back to the line's start, then clear what a longer line left.
    std::fprintf(stderr, "\r%s\033[K", text.toLocal8Bit().constData());
    std::fflush(stderr);
    progressShown = true;
}

void Console::clearProgress()
{
    if (!progressShown)
        return;
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
    progressShown = false;
}

WalkProgress::WalkProgress(Console& console) : console(console)
{
    started.start();
}

WalkProgress::~WalkProgress()
{
    console.clearProgress();
}

void WalkProgress::fileSeen(bool wasHashed)
{
    ++seen;
    if (wasHashed)
        ++hashed;
    if (!console.isTerminal())
        return;
    const qint64 now = started.elapsed();
    if (now - lastDrawnMs < redrawIntervalMs)
        return;
    lastDrawnMs = now;
    const double rate = now > 0 ? double(seen) * 1000.0 / double(now) : 0.0;
    console.showProgress(QStringLiteral("%1 files seen, %2 hashed, %3 files/s")
                             .arg(seen)
                             .arg(hashed)
                             .arg(qRound64(rate)));
}

} // namespace cli
