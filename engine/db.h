// SPDX-License-Identifier: MIT
#pragma once

#include "engine/records.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <functional>
#include <memory>

struct sqlite3;
struct sqlite3_stmt;

namespace tavrin {

class Checkpointer;

// One key/value table in an SQLite file: text keys, each mapped to one serialised record.
// Statements are prepared once and reused; keys and values are always bound parameters.
// Failures are reported as false and never throw; lastError() says why. Rows are updated in
// place, so columns a newer version added keep their values. A write first checks that the open
// file is still the one at its path: one deleted or replaced meanwhile fails that write, and the
// store opens the file at the path again for the next call. Not thread-safe: one caller at a
// time.
class DB
{
public:
    // One open database file, shared by every table that lives in it. A file whose
    // user_version is newer than ours, or that cannot be written, is opened read-only.
    class Connection
    {
    public:
        // The schema version this program writes; it never changes user_version itself.
        static constexpr int schemaVersion = 0;

        Connection() = default;
        ~Connection();
        Q_DISABLE_COPY_MOVE(Connection)

        void open(const QString& name);
        // False, with `why` set, when the file at the path is no longer the open one (deleted,
        // moved away or replaced); the next reopenIfReplaced() then opens the one at the path.
        bool isStillAtPath(QString& why);
        void reopenIfReplaced();
        // The file name and SQLite's latest message on this connection.
        QString describeError() const;
        // Remembers that writes fail because the file is read-only, after the fact.
        void noteFailure(int rc);

        QString fileName;
        sqlite3* handle = nullptr;
        // Empty when the file opened as a database; otherwise the file name and SQLite's reason.
        QString openError;
        // Empty when the file can be written; otherwise the file name and why not.
        QString readOnlyReason;
        // A ReadTransaction is open and no write has ended it yet.
        bool reading = false;
        // Checkpoints a writable file off the writing thread.
        std::unique_ptr<Checkpointer> checkpointer;
        // Counts the opens, so that each table knows when its statements belong to a closed one.
        int generation = 0;
        // How many write transactions began here: each took the file's write lock.
        quint64 writeTransactions = 0;

    private:
        void close();
        void reopenReadOnly(bool immutable);
        // Reads the file's user_version; SQLite's result code, with `why` set on failure.
        int readUserVersion(int& version, QString& why) const;
        void rememberIdentity();

        // The device and inode of the open file, when known.
        bool identityKnown = false;
        quint64 device = 0;
        quint64 inode = 0;
        bool replaced = false;
    };

    // A write transaction on one database file. It begins with BEGIN IMMEDIATE, so the write
    // lock is taken (waiting up to the busy timeout) before anything is read: a deferred
    // transaction that upgrades from reading to writing can fail at once without waiting.
    // Rolls back when destroyed without a commit.
    class Transaction final
    {
    public:
        explicit Transaction(const DB& store);
        ~Transaction();
        Q_DISABLE_COPY_MOVE(Transaction)

        bool isActive() const { return active; }
        bool commit();
        void rollback();
        // Why the transaction could not begin or commit; empty otherwise.
        QString errorString() const { return error; }

    private:
        std::shared_ptr<Connection> connection;
        bool active = false;
        QString error;
    };

    // A read transaction on one database file, so that a run of lookups takes the file's locks
    // once instead of once per lookup. It ends when destroyed, or earlier when a write
    // transaction begins on the same file, which then sees (and keeps) the latest data. Does
    // nothing inside a transaction already open.
    class ReadTransaction final
    {
    public:
        explicit ReadTransaction(const DB& store);
        ~ReadTransaction();
        Q_DISABLE_COPY_MOVE(ReadTransaction)

    private:
        std::shared_ptr<Connection> connection;
        bool began = false;
    };

    DB(const QString& fileName, const QString& tableName);
    // A further table in the file of `link`, sharing its connection.
    DB(const DB& link, const QString& tableName);
    virtual ~DB();
    Q_DISABLE_COPY_MOVE(DB)

    bool has(const QString& key);
    bool has(const char* key);
    bool get(const QString& key, Record& record);
    bool get(const char* key, Record& record);
    bool put(const QString& key, const Record& record);
    bool put(const char* key, const Record& record);
    bool remove(const QString& key);
    bool remove(const char* key);

    // Read-only walk over every row, in no particular order, for tools that look at the whole
    // catalogue; the program itself only looks keys up. Each value is decoded into `record`
    // before `visit` sees its key, as UTF-8 valid until the next row (made into text only by
    // walks that need it, which over a whole table is a cost of its own); `decoded` is false
    // for a value that does not decode (the first such row is named in lastError()). False when
    // the table cannot be read.
    bool forEach(Record& record,
                 const std::function<void(QByteArrayView key, bool decoded)>& visit);
    // Whether the table holds any row, in `any`; false, with lastError() set, when it cannot be
    // read.
    bool hasRows(bool& any);

    // True when the file opened as a database and every statement was prepared.
    bool isUsable() const;
    // Why the store is not usable: the file name and SQLite's message; empty when usable.
    QString errorString() const;
    // True when its file opened read-only; readOnlyReason() says why.
    bool isReadOnly() const;
    QString readOnlyReason() const;
    // Why the latest has/get/put/remove failed (file and SQLite's reason, or a value that does
    // not decode); empty when it succeeded or merely found no row.
    QString lastError() const;
    // True while a ReadTransaction holds a snapshot of this store's file, which may be older
    // than what others have written since.
    bool readsSnapshot() const;
    // How many write transactions began on this store's file since it was opened (by any table
    // sharing its connection): how often the file's write lock was taken.
    quint64 writeTransactionCount() const;

private:
    // Prepares the statements again when the connection has reopened its file since; false, with
    // lastError() set, when the store cannot be used.
    bool ensureCurrent();
    // Checks, before a write outside a transaction, that the file is still the one at its path.
    bool checkFileBeforeWrite();
    void finalizeStatements();
    void createTable();
    void prepareStatements();
    void noteError(const char* what);
    // Steps a statement with `key` bound; on an SQLite failure fills lastError.
    int stepKeyStatement(sqlite3_stmt* statement, const char* key);
    bool fail(const QString& why);

    std::shared_ptr<Connection> connection;
    QString tableName;
    sqlite3_stmt* putStatement = nullptr;
    sqlite3_stmt* hasStatement = nullptr;
    sqlite3_stmt* getStatement = nullptr;
    sqlite3_stmt* removeStatement = nullptr;
    QByteArray writeBuffer;
    // The connection's generation the statements were prepared on.
    int preparedGeneration = 0;
    QString error;
    QString failure;
};

// Has SQLite leave out the lock it takes around every call on a connection, which over a walk of
// a whole table (several calls a row) is a good part of the time. Only for a process that, like
// the command-line tool, uses each connection from one thread at a time, as DB asks anyway; only
// before the first DB is made. False when SQLite is in use already.
bool useConnectionsWithoutLocks();

} // namespace tavrin
