// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QString>
#include <QStringView>

namespace cli {

// An argument as the shell gave it: UTF-8, except that each byte outside a valid UTF-8 sequence
// is kept as the lone surrogate U+DC00 + byte, which no UTF-8 text decodes to, so that messages
// can name it exactly.
QString decodeArgument(const char* bytes);
// Whether `text` keeps such bytes. It is then no tag, and no name the catalogue can hold: as a
// path it would reach another file, the one with U+FFFD in their place.
bool hasUndecodedBytes(QStringView text);

// `text` in UTF-8, with what would act on a terminal or break a line written as bash's $'...'
// reads it: \\, \n, \t, \r, \e, and \xNN for the other control bytes (C1 controls as their
// two UTF-8 bytes) and for the bytes an argument kept undecoded.
QByteArray escaped(QStringView text);

// The exit statuses every sub-command shares.
enum ExitStatus
{
    Success = 0,
    NothingMatched = 1,
    UsageError = 2,
    // A file, folder, pack or the catalogue could not be read or written.
    Failed = 3,
};

// The tool's two streams: results on stdout, one record each, ended by a newline or (with -0) a
// NUL; one-line errors and a redrawn progress line on stderr. Paths go out in the file system's
// own encoding, so that a script gets back exactly the names it can open, except on a terminal
// without -0, where a name could rewrite the screen: there they go out escaped, as do tags
// wherever stdout goes and every message. Results are buffered and flushed when the console goes.
class Console final
{
public:
    Console();
    ~Console();
    Q_DISABLE_COPY_MOVE(Console)

    void setNullSeparated(bool on) { nullSeparated = on; }
    // A file name as results carry it; see the class comment.
    QByteArray pathBytes(const QString& path) const;
    // The path and the separator.
    void writePath(const QString& path);
    // Text, escaped, and a newline whatever the separator.
    void writeLine(const QString& text);
    void writeBytes(const QByteArray& bytes);

    // "tavrin: " and the message on stderr.
    void error(const QString& message);
    bool isTerminal() const { return terminal; }
    // Replaces the progress line; only on a terminal.
    void showProgress(const QString& text);
    void clearProgress();

private:
    bool nullSeparated = false;
    bool resultsOnTerminal = false;
    // Of stderr: where the progress line goes.
    bool terminal = false;
    bool progressShown = false;
};

// Counts a walk's files and, on a terminal only, redraws one line on stderr at most ten times a
// second: files seen, files hashed, and the rate. The line goes when the walk ends.
class WalkProgress final
{
public:
    explicit WalkProgress(Console& console);
    ~WalkProgress();
    Q_DISABLE_COPY_MOVE(WalkProgress)

    void fileSeen(bool hashed);

private:
    static constexpr qint64 redrawIntervalMs = 100;

    Console& console;
    QElapsedTimer started;
    qint64 lastDrawnMs = 0;
    qint64 seen = 0;
    qint64 hashed = 0;
};

} // namespace cli
