// SPDX-License-Identifier: MIT
// Autocommit puts and gets of ~100-byte records through the key/value store, beside the sqlite3
// command-line tool running the same rows one statement at a time on a WAL database with the same
// synchronous=NORMAL setting.
#include "engine/db.h"

#include <QDataStream>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextStream>

#include <cstdio>
#include <functional>

using namespace tavrin;

namespace {

constexpr int rowCount = 100000;

// The record depends on i alone, so both stores get equal rows and the get pass can work out what
// to expect.
FilePathRecord recordFor(int i)
{
    FilePathRecord record;
    // The unsigned product wraps at 2^32, so it has at most eight hex digits, and the padding
    // makes it 40 characters: row 1 gives 32 sevens and then 9e3779b1.
    record.hash = QString::number(i * 2654435761u, 16).rightJustified(40, QLatin1Char('7'));
    // One second per row, as a fraction of a day: row 43200 gives 19000.5.
    record.modifiedDays = 19000.0 + i / 86400.0;
    record.size = 1000 + i;
    return record;
}

QString keyFor(int i)
{
    // Row 25 gives /photos/d5/img_000025.jpg. Neighbouring rows fall in different folders, so keys
    // do not arrive in sorted order.
    return QStringLiteral("/photos/d%1/img_%2.jpg").arg(i % 20).arg(i, 6, 10, QLatin1Char('0'));
}

QByteArray valueHex(const Record& record)
{
    QByteArray bytes;
    QDataStream stream(&bytes, QIODevice::WriteOnly);
    stream.setVersion(QDataStream::Qt_4_8);
    record.save(stream);
    // Hex suits SQL's x'...' blob literal; at two digits a byte, the length must be halved to get
    // the record's size.
    return bytes.toHex();
}

// Seconds the sqlite3 tool takes to run a script on a database file; -1 when it fails.
double runTool(const QString& database, const QString& script)
{
    QProcess tool;
    tool.setStandardInputFile(script);
    tool.setStandardOutputFile(QProcess::nullDevice());
    QElapsedTimer timer;
    // Started before the process, so the tool's launch and its reading of the script count too.
    timer.start();
    tool.start(QStringLiteral("sqlite3"), {database});
    if (!tool.waitForFinished(-1) || tool.exitCode() != 0)
        return -1;
    return timer.nsecsElapsed() / 1e9;
}

void writeScript(const QString& path, const QByteArray& header,
                 const std::function<QByteArray(int)>& line)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return;
    file.write(header);
    for (int i = 0; i < rowCount; ++i)
        file.write(line(i));
}

void report(const char* what, double seconds, double baselineSeconds)
{
    // Above 1 the store is faster: 2 s against the tool's 4 s prints 2.00.
    std::printf("%-8s tavrin::DB %9.0f/s   sqlite3 tool %9.0f/s   speed ratio %.2f\n", what,
                rowCount / seconds, rowCount / baselineSeconds, baselineSeconds / seconds);
}

} // namespace

int main()
{
    QTemporaryDir dir;
    const QString insertScript = dir.filePath(QStringLiteral("insert.sql"));
    const QString selectScript = dir.filePath(QStringLiteral("select.sql"));
    writeScript(insertScript,
                "pragma journal_mode=WAL;\npragma synchronous=NORMAL;\ncreate table filepaths "
                "(key text not null primary "
                "key, value blob not null);\n",
                [](int i) -> QByteArray {
                    // With no surrounding transaction, each insert commits by itself, as each put
                    // does.
                    return "insert or replace into filepaths (key, value) values ('" +
                           keyFor(i).toUtf8() + "', x'" + valueHex(recordFor(i)) + "');\n";
                });
    writeScript(selectScript, ".output /dev/null\n", [](int i) -> QByteArray {
        return "select value from filepaths where key = '" + keyFor(i).toUtf8() + "';\n";
    });

    const QString toolDb = dir.filePath(QStringLiteral("tool.sqlite"));
    // This run creates and fills the table the select script reads, so it must come first.
    const double toolInsert = runTool(toolDb, insertScript);
    const double toolSelect = runTool(toolDb, selectScript);
    if (toolInsert < 0 || toolSelect < 0) {
        std::fprintf(stderr, "the sqlite3 tool is needed for the baseline\n");
        return 1;
    }

    // Opened before the timer starts, so opening is not part of the put time.
    DB store(dir.filePath(QStringLiteral("store.sqlite")), QStringLiteral("filepaths"));
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < rowCount; ++i) {
        if (!store.put(keyFor(i), recordFor(i)))
            return 1;
    }
    const double putSeconds = timer.nsecsElapsed() / 1e9;

    timer.restart();
    FilePathRecord record;
    for (int i = 0; i < rowCount; ++i) {
        // The record is reused between rows, and the size check catches one left from the row
        // before: row 5 must read 1005, not 1004.
        if (!store.get(keyFor(i), record) || record.size != 1000 + i)
            return 1;
    }
    const double getSeconds = timer.nsecsElapsed() / 1e9;

    std::printf("%d autocommit operations on %lld-byte records (WAL)\n", rowCount,
                static_cast<long long>(valueHex(recordFor(0)).size() / 2));
    report("puts", putSeconds, toolInsert);
    report("gets", getSeconds, toolSelect);
    // The targets are only printed; missing them does not change the exit code.
    std::printf("targets: puts >= the tool's inserts and >= 12000/s; gets >= 50000/s\n");
    return 0;
}
