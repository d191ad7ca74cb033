// SPDX-License-Identifier: MIT
#pragma once

#include "engine/records.h"

#include <QByteArray>
#include <QString>

#include <memory>

struct sqlite3;
struct sqlite3_stmt;

namespace tavrin {

// One key/value table in an SQLite file: text keys, each mapped to one serialised record.
// Statements are prepared once and reused; keys and values are always bound parameters.
// Failures are reported as false and never throw. Not thread-safe: one caller at a time.
class DB
{
public:
    // One open database file, shared by every table that lives in it.
    class Connection
    {
    public:
        Connection() = default;
        ~Connection();
        Q_DISABLE_COPY_MOVE(Connection)

        QString fileName;
        sqlite3* handle = nullptr;
        // Empty when the file opened as a database; otherwise the file name and SQLite's reason.
        QString openError;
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

    // True when the file opened as a database and every statement was prepared.
    bool isUsable() const;
    // Why the store is not usable: the file name and SQLite's message; empty when usable.
    QString errorString() const;

private:
    void createTable();
    void prepareStatements();
    void noteError(const char* what);
    bool stepKeyStatement(sqlite3_stmt* statement, const char* key);

    std::shared_ptr<Connection> connection;
    QString tableName;
    sqlite3_stmt* putStatement = nullptr;
    sqlite3_stmt* hasStatement = nullptr;
    sqlite3_stmt* getStatement = nullptr;
    sqlite3_stmt* removeStatement = nullptr;
    QByteArray writeBuffer;
    QString error;
};

} // namespace tavrin
