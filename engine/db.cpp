// SPDX-License-Identifier: MIT
#include "engine/db.h"

#include "engine/checkpointer.h"

#include <QDataStream>
#include <QFile>
#include <QIODevice>
#include <QUrl>

#include <cstring>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tavrin {

namespace {

// Keeps serialised records under text keys in SQLite tables, where several DB objects can share
// one Connection and so one transaction. Each table operation first passes ensureCurrent(), which
// reopens a file found replaced and prepares the statements again when the connection's generation
// has moved on. A write then stops if the connection is read-only or the file has left its path;
// put() encodes the record into writeBuffer before its upsert runs. Transaction and
// ReadTransaction group calls on the shared connection, and a write transaction ends an open read
// run. A table's error makes it unusable until a reopen, while failure describes just the latest
// call.
constexpr int writeBufferCapacity = 8192;
// How long a statement waits for another connection's lock before it gives up with SQLITE_BUSY.
constexpr int busyTimeoutMs = 5000;

// Resets and unbinds a statement when a call leaves, on every path.
class StatementReset
{
public:
    explicit StatementReset(sqlite3_stmt* statement) : statement(statement) {}
    ~StatementReset()
    {
        // A statement left standing on a row keeps its read open, and its bindings point at memory
        // of the caller that ends soon after the call, so both are dropped here.
        sqlite3_reset(statement);
        sqlite3_clear_bindings(statement);
    }
    Q_DISABLE_COPY_MOVE(StatementReset)

private:
    sqlite3_stmt* statement;
};

// SQLITE_STATIC makes SQLite keep the pointer, not a copy: the key must live until StatementReset
// unbinds it. The temporary UTF-8 array in the QString overloads does, since it lasts until the
// inner call has returned.
void bindKey(sqlite3_stmt* statement, const char* key)
{
    sqlite3_bind_text(statement, 1, key, int(std::strlen(key)), SQLITE_STATIC);
}

// The catalogue names every file and tag of the user's: a new database file is for the user
// alone. SQLite gives its WAL and shared-memory files the database file's permissions.
void createPrivateFile(const QString& name)
{
    // O_EXCL leaves an existing file and its permissions alone. A failure needs no report here,
    // because SQLite's own open follows and gives the error; an empty file counts as a new
    // database.
    const int fd = ::open(QFile::encodeName(name).constData(),
                          O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (fd >= 0)
        ::close(fd);
}

} // namespace

DB::Connection::~Connection()
{
    close();
}

void DB::Connection::close()
{
    // Goes first: its destructor removes the hook from the handle and joins the thread, so the
    // handle must still be open.
    checkpointer.reset();
    // The tables' statements may outlive the handle after a reopen; SQLite frees it with the
    // last of them.
    if (handle)
        sqlite3_close_v2(handle);
    handle = nullptr;
}

// Ends in one of three states: openError set and the tables unusable; readOnlyReason set and reads
// only; or neither, with WAL requested, a checkpointer running the checkpoints and the file's
// identity remembered for later writes.
void DB::Connection::open(const QString& name)
{
    fileName = name;
    // Tells each DB on this connection that its statements belong to an earlier handle;
    // ensureCurrent() compares the number.
    ++generation;
    createPrivateFile(name);
    // Open an existing file read/write or create a new one; a file that is not a database is
    // left untouched, since every statement then fails before writing anything.
    const int opened = sqlite3_open_v2(name.toUtf8().constData(), &handle,
                                       SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    if (opened != SQLITE_OK) {
        // SQLite usually hands out a handle even when opening fails. It carries the message and
        // still has to be closed; without one, only the general text of the code is left.
        openError = fileName + QStringLiteral(": ") +
                    QString::fromUtf8(handle ? sqlite3_errmsg(handle) : sqlite3_errstr(opened));
        close();
        return;
    }
    sqlite3_busy_timeout(handle, busyTimeoutMs);
    // Asking for read/write is no guarantee: SQLite falls back to read-only when the system
    // forbids writing to the file.
    const bool readOnlyFile = sqlite3_db_readonly(handle, "main") == 1;
    int version = 0;
    QString why;
    // The first real read of the file, so this is where a file that is not a database shows
    // itself.
    int rc = readUserVersion(version, why);
    if (rc != SQLITE_OK && readOnlyFile) {
        // A WAL file on a read-only file system cannot be read the usual way when its
        // shared-memory file is missing and cannot be made. Then no program can be writing
        // it, so it is read as unchanging.
        reopenReadOnly(true);
        if (!handle)
            return;
        rc = readUserVersion(version, why);
    }
    // A lock held past the timeout says nothing about the file; the writes will wait again.
    if (rc != SQLITE_OK && rc != SQLITE_BUSY) {
        openError = why;
        return;
    }
    if (version > schemaVersion) {
        // Its writers may keep rules in the file that we do not know: read it, never write it.
        if (!readOnlyFile)
            reopenReadOnly(false);
        readOnlyReason = fileName + QStringLiteral(": written by a newer version of the program "
                                                   "(catalogue version %1); opened read-only")
                                        .arg(version);
        return;
    }
    if (readOnlyFile) {
        readOnlyReason = fileName + QStringLiteral(": the file is read-only");
        return;
    }
    // WAL keeps every committed write and the file intact when the process dies mid-write.
    sqlite3_exec(handle, "pragma journal_mode=WAL", nullptr, nullptr, nullptr);
    // In WAL mode, NORMAL syncs at checkpoints and not at each commit: a power cut may cost the
    // latest commits but does not damage the file.
    sqlite3_exec(handle, "pragma synchronous=NORMAL", nullptr, nullptr, nullptr);
    checkpointer = std::make_unique<Checkpointer>(handle, fileName);
    rememberIdentity();
}

// Device and inode together name the file itself, whatever happens to its path. Only a writable
// open gets here, since the comparison serves writes alone.
void DB::Connection::rememberIdentity()
{
    struct stat status;
    identityKnown = ::stat(QFile::encodeName(fileName).constData(), &status) == 0;
    device = quint64(status.st_dev);
    inode = quint64(status.st_ino);
}

// Example: another program renames a new file over the path. The inode differs, so this write is
// refused with `why`, and `replaced` makes the next operation reopen the path. The device is
// compared too, because inode numbers are unique only within one file system.
bool DB::Connection::isStillAtPath(QString& why)
{
    if (!identityKnown || !handle)
        return true;
    // Writes to a file deleted or replaced behind our back would be lost at the next start.
    struct stat status;
    if (::stat(QFile::encodeName(fileName).constData(), &status) == 0 &&
        quint64(status.st_dev) == device && quint64(status.st_ino) == inode)
        return true;
    replaced = true;
    why = QStringLiteral("The catalogue was moved or deleted: ") + fileName;
    return false;
}

void DB::Connection::reopenIfReplaced()
{
    if (!replaced)
        return;
    replaced = false;
    // An open read run ends with the old handle; clearing the flag keeps ReadTransaction's
    // destructor from committing on the new one.
    reading = false;
    identityKnown = false;
    close();
    // open() only sets these texts and never clears them, so the old file's state would otherwise
    // stick to the new one.
    openError.clear();
    readOnlyReason.clear();
    open(fileName);
}

// Does not raise the generation, so it belongs inside open(), which has raised it before any table
// prepares statements on the handle.
void DB::Connection::reopenReadOnly(bool immutable)
{
    close();
    QByteArray name = fileName.toUtf8();
    int flags = SQLITE_OPEN_READONLY;
    if (immutable) {
        // The name becomes a URI only for the immutable parameter, so characters with a meaning
        // there must be escaped: "/a/b c?.db" turns into "file:/a/b%20c%3F.db?immutable=1". The
        // slashes stay as they are.
        name = "file:" + QUrl::toPercentEncoding(fileName, "/") + "?immutable=1";
        flags |= SQLITE_OPEN_URI;
    }
    const int rc = sqlite3_open_v2(name.constData(), &handle, flags, nullptr);
    if (rc != SQLITE_OK) {
        openError = fileName + QStringLiteral(": ") +
                    QString::fromUtf8(handle ? sqlite3_errmsg(handle) : sqlite3_errstr(rc));
        close();
        return;
    }
    sqlite3_busy_timeout(handle, busyTimeoutMs);
}

int DB::Connection::readUserVersion(int& version, QString& why) const
{
    sqlite3_stmt* statement = nullptr;
    int rc = sqlite3_prepare_v2(handle, "pragma user_version", -1, &statement, nullptr);
    if (rc == SQLITE_OK) {
        rc = sqlite3_step(statement);
        if (rc == SQLITE_ROW) {
            version = sqlite3_column_int(statement, 0);
            rc = SQLITE_OK;
        }
    }
    // Taken before the finalize below, since a later call on the handle may replace its message.
    // `version` is written only when a row arrives, so on failure the caller's value stands.
    if (rc != SQLITE_OK)
        why = describeError();
    sqlite3_finalize(statement);
    return rc;
}

QString DB::Connection::describeError() const
{
    return fileName + QStringLiteral(": ") +
           (handle ? QString::fromUtf8(sqlite3_errmsg(handle)) : QStringLiteral("not open"));
}

void DB::Connection::noteFailure(int rc)
{
    // The low byte is the primary code, so extended codes match too: 1032 & 0xff is 8,
    // SQLITE_READONLY. Once the reason is set, later writes are refused without trying SQLite,
    // until a reopen clears it.
    if ((rc & 0xff) == SQLITE_READONLY && readOnlyReason.isEmpty())
        readOnlyReason = describeError();
}

// Every early return leaves `active` false and the reason in `error`; commit() then returns false
// and the destructor does nothing.
DB::Transaction::Transaction(const DB& store) : connection(store.connection)
{
    connection->reopenIfReplaced();
    if (!connection->openError.isEmpty() || !connection->handle) {
        error =
            connection->openError.isEmpty() ? connection->describeError() : connection->openError;
        return;
    }
    if (!connection->readOnlyReason.isEmpty()) {
        error = connection->readOnlyReason;
        return;
    }
    if (!connection->isStillAtPath(error))
        return;
    // A write must see the latest data, not a snapshot a read run took earlier.
    if (connection->reading) {
        sqlite3_exec(connection->handle, "commit", nullptr, nullptr, nullptr);
        // Also tells the ReadTransaction that its run is over; its destructor would otherwise
        // commit the write transaction begun below.
        connection->reading = false;
    }
    // "immediate" takes the write lock now, so any wait for another writer happens here and not
    // halfway through the batch. A second Transaction on the same connection fails here, as SQLite
    // does not nest them.
    const int rc = sqlite3_exec(connection->handle, "begin immediate", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) {
        error = connection->describeError();
        connection->noteFailure(rc);
        return;
    }
    ++connection->writeTransactions;
    active = true;
}

DB::Transaction::~Transaction()
{
    rollback();
}

bool DB::Transaction::commit()
{
    if (!active)
        return false;
    const int rc = sqlite3_exec(connection->handle, "commit", nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK) {
        active = false;
        return true;
    }
    // Read before rollback(), whose own statement would replace the message. A commit that fails,
    // on a lock for instance, can leave the transaction open, hence the rollback.
    error = connection->describeError();
    connection->noteFailure(rc);
    rollback();
    return false;
}

void DB::Transaction::rollback()
{
    if (!active)
        return;
    active = false;
    // SQLite has already rolled back by itself after some failures, a full disk among them.
    if (!sqlite3_get_autocommit(connection->handle))
        sqlite3_exec(connection->handle, "rollback", nullptr, nullptr, nullptr);
}

DB::ReadTransaction::ReadTransaction(const DB& store) : connection(store.connection)
{
    connection->reopenIfReplaced();
    // Inside another read run or a write transaction the reads already share one view, and whoever
    // began it ends it; `began` then stays false.
    if (!connection->handle || connection->reading || !sqlite3_get_autocommit(connection->handle))
        return;
    // A plain "begin" takes no snapshot yet; the first read after it does.
    began = sqlite3_exec(connection->handle, "begin", nullptr, nullptr, nullptr) == SQLITE_OK;
    connection->reading = began;
}

DB::ReadTransaction::~ReadTransaction()
{
    // `reading` can be false although this object began the run: a Transaction or a reopen has
    // ended it since, and a commit now could hit someone else's transaction.
    if (!began || !connection->reading)
        return;
    connection->reading = false;
    sqlite3_exec(connection->handle, "commit", nullptr, nullptr, nullptr);
}

DB::DB(const QString& fileName, const QString& tableName)
    : connection(std::make_shared<Connection>()), tableName(tableName)
{
    writeBuffer.reserve(writeBufferCapacity);
    connection->open(fileName);
    // Notes the handle the statements below are made for, so that the first ensureCurrent() does
    // not prepare them again.
    preparedGeneration = connection->generation;
    if (!connection->openError.isEmpty()) {
        error = connection->openError;
        return;
    }
    createTable();
    prepareStatements();
}

// Shares the connection of `link`, so one Transaction covers both tables and a reopen caused by
// either reaches the other through the generation.
DB::DB(const DB& link, const QString& tableName)
    : connection(link.connection), tableName(tableName)
{
    writeBuffer.reserve(writeBufferCapacity);
    preparedGeneration = connection->generation;
    if (!connection->openError.isEmpty()) {
        error = connection->openError;
        return;
    }
    createTable();
    prepareStatements();
}

DB::~DB()
{
    finalizeStatements();
}

void DB::finalizeStatements()
{
    for (sqlite3_stmt** statement :
         {&removeStatement, &getStatement, &hasStatement, &putStatement}) {
        if (*statement)
            sqlite3_finalize(*statement);
        *statement = nullptr;
    }
}

// Example: tables A and B share generation 4, and a write to A finds the file replaced. The next
// call on B reopens it as 5 and prepares B's statements; A still holds 4 and prepares its own at
// its next call. The old error is cleared first because noteError() keeps the first text it gets.
bool DB::ensureCurrent()
{
    connection->reopenIfReplaced();
    if (preparedGeneration != connection->generation) {
        finalizeStatements();
        error.clear();
        preparedGeneration = connection->generation;
        if (connection->openError.isEmpty()) {
            createTable();
            prepareStatements();
        } else {
            error = connection->openError;
        }
    }
    return isUsable() || fail(error);
}

// A single put() or remove() checks the path each time, while a thousand inside one Transaction
// rely on the check at its start. Autocommit is off in a read run too, which is why `reading` is
// tested as well.
bool DB::checkFileBeforeWrite()
{
    // Inside a write transaction the check was made when it began.
    if (!sqlite3_get_autocommit(connection->handle) && !connection->reading)
        return true;
    QString why;
    return connection->isStillAtPath(why) || fail(why);
}

// SQLite cannot bind a table name, so it goes into the SQL as it stands and must be a valid
// identifier. If the table is missing and cannot be made, as in a read-only file,
// prepareStatements() reports it.
void DB::createTable()
{
    const QByteArray sql = "create table " + tableName.toUtf8() +
                           " (key text not null primary key, value blob not null)";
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
        // An upsert changes the value in place; "insert or replace" would delete the row and
        // reset any column a newer version added.
        {"insert into " + table +
             " (key, value) values (?,?) on conflict(key) do update set value = excluded.value",
         &putStatement},
        {"select value from " + table + " where key = ?", &getStatement},
        {"delete from " + table + " where key = ?", &removeStatement},
    };
    for (const auto& entry : statements) {
        if (sqlite3_prepare_v2(connection->handle, entry.sql.constData(), int(entry.sql.size()),
                               entry.statement, nullptr) != SQLITE_OK) {
            // Makes isUsable() false, so ensureCurrent() turns calls away before they reach a
            // statement that was not prepared.
            noteError("cannot prepare statements");
            return;
        }
    }
}

void DB::noteError(const char* what)
{
    // The first error is kept, as later ones tend to follow from it.
    if (error.isEmpty()) {
        error = connection->fileName + QStringLiteral(": ") + QLatin1String(what) +
                QStringLiteral(" (") + QString::fromUtf8(sqlite3_errmsg(connection->handle)) +
                QLatin1Char(')');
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

bool DB::isReadOnly() const
{
    return !connection->readOnlyReason.isEmpty();
}

QString DB::readOnlyReason() const
{
    return connection->readOnlyReason;
}

// Tells "absent" from "failed": has(), get() and remove() return false with this text empty when
// the key has no row, and with a text when something went wrong.
QString DB::lastError() const
{
    return failure;
}

bool DB::readsSnapshot() const
{
    return connection->reading;
}

quint64 DB::writeTransactionCount() const
{
    return connection->writeTransactions;
}

bool DB::fail(const QString& why)
{
    failure = why;
    return false;
}

// The caller must hold a StatementReset: the statement is left on its row so that the columns can
// be read, and the error text is taken before any reset.
int DB::stepKeyStatement(sqlite3_stmt* statement, const char* key)
{
    bindKey(statement, key);
    const int rc = sqlite3_step(statement);
    if (rc == SQLITE_ROW || rc == SQLITE_DONE)
        failure.clear();
    else
        fail(connection->describeError());
    return rc;
}

bool DB::has(const QString& key)
{
    return has(key.toUtf8().constData());
}

bool DB::has(const char* key)
{
    if (!ensureCurrent())
        return false;
    const StatementReset reset(hasStatement);
    return stepKeyStatement(hasStatement, key) == SQLITE_ROW;
}

bool DB::get(const QString& key, Record& record)
{
    return get(key.toUtf8().constData(), record);
}

bool DB::get(const char* key, Record& record)
{
    if (!ensureCurrent())
        return false;
    const StatementReset reset(getStatement);
    if (stepKeyStatement(getStatement, key) != SQLITE_ROW)
        return false;
    // The bytes belong to the statement until it is reset, so the record is decoded while `reset`
    // is still alive. An empty value arrives as a null pointer with size 0.
    const int size = sqlite3_column_bytes(getStatement, 0);
    const auto* data = static_cast<const char*>(sqlite3_column_blob(getStatement, 0));
    if (loadRecord(data, size, record))
        return true;
    return fail(connection->fileName +
                QStringLiteral(": the stored value of \"%1\" in %2 cannot be read")
                    .arg(QString::fromUtf8(key), tableName));
}

bool DB::put(const QString& key, const Record& record)
{
    return put(key.toUtf8().constData(), record);
}

bool DB::put(const char* key, const Record& record)
{
    if (!ensureCurrent())
        return false;
    if (isReadOnly())
        return fail(connection->readOnlyReason);
    if (!checkFileBeforeWrite())
        return false;
    writeBuffer.resize(0);
    {
        QDataStream stream(&writeBuffer, QIODevice::WriteOnly | QIODevice::Truncate);
        // Fixes the encoding of the stored bytes whatever Qt the program runs with; another
        // version here could make rows already in the file unreadable.
        stream.setVersion(QDataStream::Qt_4_8);
        try {
            record.save(stream);
        } catch (const Record::Exception&) {
            // Nothing has been bound or run yet, so a value already stored under the key stays.
            return fail(connection->fileName + QStringLiteral(": the record cannot be written"));
        }
    }
    const StatementReset reset(putStatement);
    bindKey(putStatement, key);
    // Bound without a copy: writeBuffer must not change until the reset at the end of the call.
    sqlite3_bind_blob(putStatement, 2, writeBuffer.constData(), int(writeBuffer.size()),
                      SQLITE_STATIC);
    const int rc = sqlite3_step(putStatement);
    if (rc == SQLITE_DONE || rc == SQLITE_OK) {
        failure.clear();
        return true;
    }
    connection->noteFailure(rc);
    return fail(connection->describeError());
}

bool DB::remove(const QString& key)
{
    return remove(key.toUtf8().constData());
}

bool DB::remove(const char* key)
{
    if (!ensureCurrent())
        return false;
    if (isReadOnly())
        return fail(connection->readOnlyReason);
    if (!checkFileBeforeWrite())
        return false;
    const StatementReset reset(removeStatement);
    // sqlite3_changes still holds the previous statement's count when this step fails.
    const int rc = stepKeyStatement(removeStatement, key);
    if (rc != SQLITE_DONE) {
        connection->noteFailure(rc);
        return false;
    }
    // A delete that matches no row also ends in SQLITE_DONE, so only the count shows whether the
    // key was there.
    return sqlite3_changes(connection->handle) > 0;
}

// One `record` is refilled for each row and `key` points into the statement, so visit must copy
// what it wants to keep. If the second of three rows cannot be decoded, visit still runs three
// times, with `decoded` false for the second; the result is true and lastError() names that row.
bool DB::forEach(Record& record,
                 const std::function<void(QByteArrayView key, bool decoded)>& visit)
{
    if (!ensureCurrent())
        return false;
    // Prepared per call: a walk is rare, and it never disturbs the statements in use.
    const QByteArray sql = "select key, value from " + tableName.toUtf8();
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(connection->handle, sql.constData(), int(sql.size()), &statement,
                           nullptr) != SQLITE_OK) {
        sqlite3_finalize(statement);
        return fail(connection->describeError());
    }
    QString undecoded;
    int rc = SQLITE_ROW;
    while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
        // The text is fetched before its length, so the length counts the bytes of the UTF-8 form.
        const auto* keyText = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
        const QByteArrayView key(keyText, sqlite3_column_bytes(statement, 0));
        const auto* data = static_cast<const char*>(sqlite3_column_blob(statement, 1));
        const bool decoded = loadRecord(data, sqlite3_column_bytes(statement, 1), record);
        if (!decoded && undecoded.isEmpty()) {
            undecoded = connection->fileName +
                        QStringLiteral(": the stored value of \"%1\" in %2 cannot be read")
                            .arg(QString::fromUtf8(key), tableName);
        }
        visit(key, decoded);
    }
    // `failure` is settled only after the walk, because calls that visit makes on this table
    // overwrite it.
    const bool finished = rc == SQLITE_DONE;
    if (!finished)
        fail(connection->describeError());
    else
        failure = undecoded;
    sqlite3_finalize(statement);
    return finished;
}

// Stops at the first row, so the cost does not grow with the table. `any` is set only when the
// result is true.
bool DB::hasRows(bool& any)
{
    if (!ensureCurrent())
        return false;
    const QByteArray sql = "select 1 from " + tableName.toUtf8() + " limit 1";
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(connection->handle, sql.constData(), int(sql.size()), &statement,
                           nullptr) != SQLITE_OK) {
        sqlite3_finalize(statement);
        return fail(connection->describeError());
    }
    const int rc = sqlite3_step(statement);
    const bool read = rc == SQLITE_ROW || rc == SQLITE_DONE;
    if (read) {
        failure.clear();
        any = rc == SQLITE_ROW;
    } else {
        fail(connection->describeError());
    }
    sqlite3_finalize(statement);
    return read;
}

// Must run before SQLite is first used, since sqlite3_config() fails once the library is
// initialised. In this mode two threads must not use one connection at the same time;
// Checkpointer's thread opens its own.
bool useConnectionsWithoutLocks()
{
    return sqlite3_config(SQLITE_CONFIG_MULTITHREAD) == SQLITE_OK;
}

} // namespace tavrin
