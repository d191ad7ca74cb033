// SPDX-License-Identifier: MIT
#include "support/cataloguesupport.h"

#include <QDataStream>
#include <QIODevice>

#include <memory>
#include <sqlite3.h>

namespace cataloguesupport {

namespace {

// Reads and changes rows of a catalogue file through plain SQLite, with a separate short-lived
// connection for each call that touches a file. open() and prepare() wrap the raw handles in
// unique_ptrs that release them through this deleter. forEachRow() joins the two for the reading
// queries, whose lambdas turn columns into text or decoded records. A connection must be declared
// before its statements, so that these are finalized first: sqlite3_close() refuses to close while
// one is left.
struct Closer
{
    void operator()(sqlite3* db) const { sqlite3_close(db); }
    void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using Connection = std::unique_ptr<sqlite3, Closer>;
using Statement = std::unique_ptr<sqlite3_stmt, Closer>;

// Without the create flag a missing file is an error, not a new empty catalogue. SQLite usually
// returns a handle even on failure; it carries the error message and still has to be closed. The
// timeout lets a call wait up to 5 seconds for another connection's lock.
Connection open(const QString& fileName)
{
    sqlite3* db = nullptr;
    sqlite3_open_v2(fileName.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE, nullptr);
    if (db)
        sqlite3_busy_timeout(db, 5000);
    return Connection(db);
}

// Compiles the first statement of `sql`. The result is null when that fails, so callers test it
// before use.
Statement prepare(sqlite3* db, const QByteArray& sql)
{
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db, sql.constData(), int(sql.size()), &statement, nullptr);
    return Statement(statement);
}

// Calls `row` with every row of `sql`'s result.
template <typename Row> void forEachRow(const QString& fileName, const QByteArray& sql, Row row)
{
    const Connection db = open(fileName);
    const Statement statement = prepare(db.get(), sql);
    // A null statement gives no rows, and an error while stepping ends the loop just as the last
    // row does; callers cannot tell either from an empty result.
    while (statement && sqlite3_step(statement.get()) == SQLITE_ROW)
        row(statement.get());
}

// Copies the text, because SQLite's pointer is valid only until the next step. An SQL NULL becomes
// a null string.
QString textColumn(sqlite3_stmt* statement, int column)
{
    return QString::fromUtf8(
        reinterpret_cast<const char*>(sqlite3_column_text(statement, column)));
}

template <typename RecordType>
bool decodeColumn(sqlite3_stmt* statement, int column, RecordType& record)
{
    return tavrin::loadRecord(static_cast<const char*>(sqlite3_column_blob(statement, column)),
                              sqlite3_column_bytes(statement, column), record);
}

} // namespace

QString execSql(const QString& fileName, const QString& sql)
{
    const Connection db = open(fileName);
    char* message = nullptr;
    // Execution stops at the first statement that fails; earlier ones keep their effect unless
    // `sql` wrapped them in a transaction.
    if (sqlite3_exec(db.get(), sql.toUtf8().constData(), nullptr, nullptr, &message) == SQLITE_OK)
        return QString();
    const QString error = QString::fromUtf8(message ? message : sqlite3_errmsg(db.get()));
    sqlite3_free(message);
    // An empty string means success, so a failure without a message still needs some text.
    return error.isEmpty() ? QStringLiteral("failed") : error;
}

QString queryText(const QString& fileName, const QString& sql)
{
    QString result;
    bool first = true;
    forEachRow(fileName, sql.toUtf8(), [&](sqlite3_stmt* statement) {
        // A flag, not a test for an empty result: with the rows "" and "b" the answer is "", not
        // "b".
        if (first)
            result = textColumn(statement, 0);
        first = false;
    });
    return result;
}

QString integrityCheck(const QString& fileName)
{
    QStringList problems;
    forEachRow(fileName, "pragma integrity_check",
               [&](sqlite3_stmt* statement) { problems.append(textColumn(statement, 0)); });
    return problems.isEmpty() ? QStringLiteral("no result") : problems.join(QLatin1Char('\n'));
}

QMap<QString, QUuid> hashRows(const QString& mainFile)
{
    QMap<QString, QUuid> rows;
    forEachRow(mainFile, "select key, value from filehashes", [&](sqlite3_stmt* statement) {
        tavrin::FileHashRecord record;
        rows.insert(textColumn(statement, 0),
                    decodeColumn(statement, 1, record) ? record.id : QUuid());
    });
    return rows;
}

QMap<QString, tavrin::FileItemRecord> itemRows(const QString& mainFile)
{
    QMap<QString, tavrin::FileItemRecord> rows;
    forEachRow(mainFile, "select key, value from fileitems", [&](sqlite3_stmt* statement) {
        // A new record for each row, so that nothing decoded from one row carries over to the
        // next.
        tavrin::FileItemRecord record;
        if (decodeColumn(statement, 1, record))
            rows.insert(textColumn(statement, 0), record);
    });
    return rows;
}

QByteArray itemBytes(const QString& mainFile, const QUuid& id)
{
    QByteArray bytes;
    const Connection db = open(mainFile);
    const Statement statement = prepare(db.get(), "select value from fileitems where key = ?");
    if (!statement)
        return bytes;
    // Keys are compared as text, and toString() gives the form with braces.
    const QByteArray key = id.toString().toUtf8();
    sqlite3_bind_text(statement.get(), 1, key.constData(), int(key.size()), SQLITE_TRANSIENT);
    if (statement && sqlite3_step(statement.get()) == SQLITE_ROW) {
        // A deep copy, since the blob belongs to the statement, which is finalized on return.
        bytes = QByteArray(static_cast<const char*>(sqlite3_column_blob(statement.get(), 0)),
                           sqlite3_column_bytes(statement.get(), 0));
    }
    return bytes;
}

QString writeItemBytes(const QString& mainFile, const QUuid& id, const QByteArray& bytes)
{
    const Connection db = open(mainFile);
    const Statement statement =
        prepare(db.get(), "insert or replace into fileitems (key, value) values (?, ?)");
    if (!statement)
        return QString::fromUtf8(sqlite3_errmsg(db.get()));
    const QByteArray key = id.toString().toUtf8();
    sqlite3_bind_text(statement.get(), 1, key.constData(), int(key.size()), SQLITE_TRANSIENT);
    sqlite3_bind_blob(statement.get(), 2, bytes.constData(), int(bytes.size()), SQLITE_TRANSIENT);
    if (sqlite3_step(statement.get()) != SQLITE_DONE)
        return QString::fromUtf8(sqlite3_errmsg(db.get()));
    return QString();
}

QByteArray overfullItemBytes(const QUuid& id)
{
    tavrin::FileItemRecord item;
    item.id = id;
    item.tags.insert(QStringLiteral("cat"));
    // With a limit of 3 this adds t0, t1 and t2 to "cat", four tags in all. They go straight into
    // the set, not through insertTag().
    for (int i = 0; i < tavrin::FileItemRecord::maxTagCount; ++i)
        item.tags.insert(QStringLiteral("t%1").arg(i));
    QByteArray bytes;
    QDataStream stream(&bytes, QIODevice::WriteOnly);
    // Fixes the encoding, which would otherwise follow the Qt version in use.
    stream.setVersion(QDataStream::Qt_4_8);
    item.save(stream);
    return bytes;
}

} // namespace cataloguesupport
