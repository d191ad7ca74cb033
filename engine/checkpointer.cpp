// SPDX-License-Identifier: MIT
#include "engine/checkpointer.h"

#include <sqlite3.h>
#include <system_error>

namespace tavrin {

namespace {

// SQLite's own default for automatic checkpoints: the thread copies the WAL once it has grown
// by so many pages.
constexpr int walPagesPerCheckpoint = 1000;
// The WAL size at which the writer copies the rest itself.
constexpr int walPagesPerWriterCheckpoint = 8 * walPagesPerCheckpoint;

} // namespace

Checkpointer::Checkpointer(sqlite3* writer, const QString& fileName)
    : writer(writer), fileName(fileName.toUtf8())
{
    // Replaces the hook that makes SQLite's automatic checkpoints.
    sqlite3_wal_hook(writer, &Checkpointer::onCommit, this);
}

Checkpointer::~Checkpointer()
{
    sqlite3_wal_hook(writer, nullptr, nullptr);
    {
        const std::lock_guard lock(mutex);
        stopping = true;
    }
    changed.notify_all();
    if (thread.joinable())
        thread.join();
}

int Checkpointer::onCommit(void* checkpointer, sqlite3* writer, const char* database, int walPages)
{
    auto* self = static_cast<Checkpointer*>(checkpointer);
    // The WAL starts again from its beginning once a checkpoint has copied all of it.
    if (walPages < self->requestedAt)
        self->requestedAt = 0;
    // Under a steady stream of commits the thread never copies the whole WAL, so the WAL would
    // grow without end: now and then the writer copies the rest itself, which lets it restart.
    if (walPages >= walPagesPerWriterCheckpoint) {
        sqlite3_wal_checkpoint_v2(writer, database, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
        return SQLITE_OK;
    }
    if (walPages - self->requestedAt < walPagesPerCheckpoint)
        return SQLITE_OK;
    self->requestedAt = walPages;
    // Without the thread, the writer checkpoints as SQLite's own hook would.
    if (!self->requestCheckpoint())
        sqlite3_wal_checkpoint_v2(writer, database, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    return SQLITE_OK;
}

bool Checkpointer::requestCheckpoint()
{
    {
        const std::lock_guard lock(mutex);
        if (failed)
            return false;
        due = true;
        if (!thread.joinable()) {
            try {
                thread = std::thread(&Checkpointer::run, this);
            } catch (const std::system_error&) {
                failed = true;
                return false;
            }
        }
    }
    changed.notify_one();
    return true;
}

void Checkpointer::run()
{
    sqlite3* own = nullptr;
    // A connection reads the file, and learns that it is in WAL mode, only with its first
    // statement; until then a checkpoint does nothing.
    const bool opened =
        sqlite3_open_v2(fileName.constData(), &own, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK &&
        sqlite3_exec(own, "pragma schema_version", nullptr, nullptr, nullptr) == SQLITE_OK;
    std::unique_lock lock(mutex);
    failed = !opened;
    while (opened) {
        changed.wait(lock, [this] { return due || stopping; });
        if (stopping)
            break;
        due = false;
        lock.unlock();
        // Passive: it copies what no reader still needs and never waits for a lock. A failure
        // (a full disk) leaves the pages in the WAL for the next one.
        sqlite3_wal_checkpoint_v2(own, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
        lock.lock();
    }
    lock.unlock();
    sqlite3_close(own);
}

} // namespace tavrin
