// SPDX-License-Identifier: MIT
#include "cli/console.h"

#include <QFile>

#include <cstdio>
#include <unistd.h>

namespace cli {

namespace {

// Turns raw argument bytes into text and back into output that cannot disturb a terminal, and
// keeps results, errors and the progress line from mixing. Bytes that are not UTF-8 travel through
// QString as lone low surrogates: decodeArgument makes them, hasUndecodedBytes finds them and
// escaped() writes them as \xNN. Console remembers whether a progress line is on screen, so
// error() and the destructors can wipe it before other output. WalkProgress counts files and
// redraws that line through a Console that must outlive it. The range starts at 0xDC80 because
// bytes below 0x80 are valid UTF-8 by themselves.
constexpr char16_t firstKeptByte = 0xDC80;
constexpr char16_t lastKeptByte = 0xDCFF;

bool isContinuation(char byte, uchar low = 0x80, uchar high = 0xBF)
{
    return uchar(byte) >= low && uchar(byte) <= high;
}

// The length of the valid UTF-8 sequence at `at`, or 0: no overlong forms, no surrogates,
// nothing past U+10FFFF.
qsizetype sequenceLength(QByteArrayView bytes, qsizetype at)
{
    const uchar lead = uchar(bytes[at]);
    const qsizetype left = bytes.size() - at;
    // Checks that `count` continuation bytes follow the lead, the first of them within low..high.
    // The size test comes first, so a sequence cut off by the end of the text is never read past
    // it.
    const auto follows = [&](qsizetype count, uchar low, uchar high) {
        if (left <= count || !isContinuation(bytes[at + 1], low, high))
            return false;
        for (qsizetype i = 2; i <= count; ++i) {
            if (!isContinuation(bytes[at + i]))
                return false;
        }
        return true;
    };
    if (lead < 0x80)
        return 1;
    // 0xC0 and 0xC1 could only start overlong forms of ASCII, so they fall through to 0, as stray
    // continuation bytes do.
    if (lead >= 0xC2 && lead <= 0xDF)
        return follows(1, 0x80, 0xBF) ? 2 : 0;
    if (lead >= 0xE0 && lead <= 0xEF) {
        // The second byte's range rules out bad forms: after 0xE0 anything below 0xA0 is overlong,
        // so E0 80 80 gives 0, and after 0xED anything above 0x9F would be a surrogate.
        const uchar low = lead == 0xE0 ? 0xA0 : 0x80;
        const uchar high = lead == 0xED ? 0x9F : 0xBF;
        return follows(2, low, high) ? 3 : 0;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        const uchar low = lead == 0xF0 ? 0x90 : 0x80;
        const uchar high = lead == 0xF4 ? 0x8F : 0xBF;
        return follows(3, low, high) ? 4 : 0;
    }
    return 0;
}

bool isKeptByte(char16_t c)
{
    return c >= firstKeptByte && c <= lastKeptByte;
}

void appendHex(QByteArray& out, uint byte)
{
    // Two digits each time, 7 becoming \x07, so that a hex digit following in the text is not read
    // as part of the escape.
    constexpr char digits[] = "0123456789abcdef";
    out += '\\';
    out += 'x';
    out += digits[(byte >> 4) & 0xF];
    out += digits[byte & 0xF];
}

} // namespace

QString decodeArgument(const char* bytes)
{
    const QByteArrayView view(bytes);
    QString text;
    text.reserve(view.size());
    qsizetype runStart = 0;
    qsizetype at = 0;
    while (at < view.size()) {
        const qsizetype length = sequenceLength(view, at);
        if (length > 0) {
            at += length;
            continue;
        }
        // Flushes the valid run before the bad byte, then steps over that one byte only. E2 82
        // 'A', a cut sequence, becomes U+DCE2 U+DC82 'A': the 'A' is not swallowed.
        text += QString::fromUtf8(view.sliced(runStart, at - runStart));
        text += QChar(char16_t(0xDC00 + uchar(view[at])));
        runStart = ++at;
    }
    text += QString::fromUtf8(view.sliced(runStart));
    return text;
}

bool hasUndecodedBytes(QStringView text)
{
    // A low surrogate after a high one is half of a character, not a kept byte.
    for (qsizetype i = 0; i < text.size(); ++i) {
        // U+1F480 is stored as D83D DC80, and its second half lies in the kept range; skipping the
        // pair avoids taking it for byte 0x80.
        if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate())
            ++i;
        else if (isKeptByte(text[i].unicode()))
            return true;
    }
    return false;
}

QByteArray escaped(QStringView text)
{
    QByteArray out;
    out.reserve(text.size());
    qsizetype runStart = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (QChar::isHighSurrogate(c) && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            ++i;
            continue;
        }
        const bool c1 = c >= 0x80 && c <= 0x9F;
        // The backslash is escaped too, or a name holding the two characters \n would look the
        // same as one holding a newline.
        const bool plain = c >= 0x20 && c != 0x7F && c != u'\\' && !c1 && !isKeptByte(c);
        if (plain)
            continue;
        out += text.sliced(runStart, i - runStart).toUtf8();
        runStart = i + 1;
        switch (c) {
        case u'\\':
            out += "\\\\";
            break;
        case u'\n':
            out += "\\n";
            break;
        case u'\t':
            out += "\\t";
            break;
        case u'\r':
            out += "\\r";
            break;
        case 0x1B:
            out += "\\e";
            break;
        default:
            // U+009B is C2 9B in UTF-8, so it is written \xc2\x9b; the second byte equals the code
            // point throughout this range.
            if (c1)
                appendHex(out, 0xC2);
            appendHex(out, isKeptByte(c) ? uint(c - 0xDC00) : uint(c));
        }
    }
    out += text.sliced(runStart).toUtf8();
    return out;
}

Console::Console()
    : resultsOnTerminal(isatty(STDOUT_FILENO) == 1), terminal(isatty(STDERR_FILENO) == 1)
{}

Console::~Console()
{
    clearProgress();
    std::fflush(stdout);
}

QByteArray Console::pathBytes(const QString& path) const
{
    // With -0 the reader is a program, whatever stdout is.
    return resultsOnTerminal && !nullSeparated ? escaped(path) : QFile::encodeName(path);
}

void Console::writePath(const QString& path)
{
    writeBytes(pathBytes(path));
    std::fputc(nullSeparated ? '\0' : '\n', stdout);
}

void Console::writeLine(const QString& text)
{
    writeBytes(escaped(text));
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
    // Escaping keeps the message on one line, and turns a NUL into \x00, which would otherwise end
    // the %s early.
    std::fprintf(stderr, "tavrin: %s\n", escaped(message).constData());
    std::fflush(stderr);
}

void Console::showProgress(const QString& text)
{
    // The text is not escaped here; WalkProgress passes only numbers in a fixed sentence.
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
    // lastDrawnMs starts at 0, so a walk shorter than 100 ms draws nothing.
    if (now - lastDrawnMs < redrawIntervalMs)
        return;
    lastDrawnMs = now;
    // The average since the walk began, not since the last redraw: 500 files after 250 ms show as
    // 2000 files/s.
    const double rate = now > 0 ? double(seen) * 1000.0 / double(now) : 0.0;
    console.showProgress(QStringLiteral("%1 files seen, %2 hashed, %3 files/s")
                             .arg(seen)
                             .arg(hashed)
                             .arg(qRound64(rate)));
}

} // namespace cli
