// SPDX-License-Identifier: MIT
#include "engine/db.h"

#include <QDataStream>
#include <QIODevice>

#include <sqlite3.h>

#include <cstring>

namespace tavrin {

namespace {

constexpr int writeBufferCapacity = 8192;
constexpr int busyTimeoutMs = 5000;

// Resets and unbinds a statement when a call leaves, on every path.
class StatementReset
{
public:
    explicit StatementReset(sqlite3_stmt* statement) : statement(statement) {}
    ~StatementReset()
    {
        sqlite3_reset(statement);
        sqlite3_clear_bindings(statement);
    }
    Q_DISABLE_COPY_MOVE(StatementReset)

private:
    sqlite3_stmt* statement;
};

void bindKey(sqlite3_stmt* statement, const char* key)
{
    sqlite3_bind_text(statement, 1, key, int(std::strlen(key)), SQLITE_STATIC);
}

} // namespace

DB::Connection::~Connection()
{
    if (handle)
        sqlite3_close(handle);
}

DB::DB(const QString& fileName, const QString& tableName)
    : connection(std::make_shared<Connection>()), tableName(tableName)
{
    // Open an existing file read/write or create a new one; a file that is not a database is
    // left untouched, since every statement below then fails before writing anything.
    const int rc = sqlite3_open(fileName.toUtf8().constData(), &connection->handle);
    writeBuffer.reserve(writeBufferCapacity);
    connection->fileName = fileName;
    if (rc != SQLITE_OK) {
        connection->openError = fileName + QStringLiteral(": ")
                                + QString::fromUtf8(connection->handle
                                                        ? sqlite3_errmsg(connection->handle)
                                                        : sqlite3_errstr(rc));
        error = connection->openError;
        return;
    }
    sqlite3_busy_timeout(connection->handle, busyTimeoutMs);
    // WAL keeps every committed put and the file intact when the process dies mid-write.
    sqlite3_exec(connection->handle, "pragma journal_mode=WAL", nullptr, nullptr, nullptr);
    sqlite3_exec(connection->handle, "pragma synchronous=NORMAL", nullptr, nullptr, nullptr);
    createTable();
    prepareStatements();
}

DB::DB(const DB& link, const QString& tableName)
    : connection(link.connection), tableName(tableName)
{
    writeBuffer.reserve(writeBufferCapacity);
    if (!connection->openError.isEmpty()) {
        error = connection->openError;
        return;
    }
    createTable();
    prepareStatements();
}

DB::~DB()
{
    for (sqlite3_stmt* statement : {removeStatement, getStatement, hasStatement, putStatement}) {
        if (statement)
            sqlite3_finalize(statement);
    }
}

void DB::createTable()
{
    const QByteArray sql =
        "create table " + tableName.toUtf8() + " (key text not null primary key, value blob not null)";
    // Fails harmlessly when the table exists already: its rows are kept.
    sqlite3_exec(connection->handle, sql.constData(), nullptr, nullptr, nullptr);
}

void DB::prepareStatements()
{
    const QByteArray table = tableName.toUtf8();
    const struct
    {
        QByteArray sql;
        sqlite3_stmt** statement;
    } statements[] = {
        {"select key from " + table + " where key = ?", &hasStatement},
        {"insert or replace into " + table + " (key, value) values (?,?)", &putStatement},
        {"select value from " + table + " where key = ?", &getStatement},
        {"delete from " + table + " where key = ?", &removeStatement},
    };
    for (const auto& entry : statements) {
        if (sqlite3_prepare_v2(connection->handle, entry.sql.constData(), int(entry.sql.size()),
                               entry.statement, nullptr)
            != SQLITE_OK) {
            noteError("cannot prepare statements");
            return;
        }
    }
}

void DB::noteError(const char* what)
{
    if (error.isEmpty()) {
        error = connection->fileName + QStringLiteral(": ") + QLatin1String(what)
                + QStringLiteral(" (") + QString::fromUtf8(sqlite3_errmsg(connection->handle))
                + QLatin1Char(')');
    }
}

bool DB::isUsable() const
{
    return error.isEmpty();
}

QString DB::errorString() const
{
    return error;
}

bool DB::stepKeyStatement(sqlite3_stmt* statement, const char* key)
{
    bindKey(statement, key);
    return sqlite3_step(statement) == SQLITE_ROW;
}

bool DB::has(const QString& key)
{
    return has(key.toUtf8().constData());
}

bool DB::has(const char* key)
{
    if (!hasStatement)
        return false;
    const StatementReset reset(hasStatement);
    return stepKeyStatement(hasStatement, key);
}

bool DB::get(const QString& key, Record& record)
{
    return get(key.toUtf8().constData(), record);
}

bool DB::get(const char* key, Record& record)
{
    if (!getStatement)
        return false;
    const StatementReset reset(getStatement);
    if (!stepKeyStatement(getStatement, key))
        return false;
    const int size = sqlite3_column_bytes(getStatement, 0);
    const auto* data = static_cast<const char*>(sqlite3_column_blob(getStatement, 0));
    return loadRecord(data, size, record);
}

bool DB::put(const QString& key, const Record& record)
{
    return put(key.toUtf8().constData(), record);
}

bool DB::put(const char* key, const Record& record)
{
    if (!putStatement)
        return false;
    writeBuffer.resize(0);
    {
        QDataStream stream(&writeBuffer, QIODevice::WriteOnly | QIODevice::Truncate);
        stream.setVersion(QDataStream::Qt_4_8);
        try {
            record.save(stream);
        } catch (const Record::Exception&) {
            return false;
        }
    }
    const StatementReset reset(putStatement);
    bindKey(putStatement, key);
    sqlite3_bind_blob(putStatement, 2, writeBuffer.constData(), int(writeBuffer.size()),
                      SQLITE_STATIC);
    const int rc = sqlite3_step(putStatement);
    return rc == SQLITE_DONE || rc == SQLITE_OK;
}

bool DB::remove(const QString& key)
{
    return remove(key.toUtf8().constData());
}

bool DB::remove(const char* key)
{
    if (!removeStatement)
        return false;
    const StatementReset reset(removeStatement);
    bindKey(removeStatement, key);
    // sqlite3_changes still holds the previous statement's count when this step fails.
    if (sqlite3_step(removeStatement) != SQLITE_DONE)
        return false;
    return sqlite3_changes(connection->handle) > 0;
}

} // namespace tavrin
