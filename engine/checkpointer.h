// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QString>

#include <condition_variable>
#include <mutex>
#include <thread>

struct sqlite3;

namespace tavrin {

// Copies the committed pages of a WAL database back into its file on a thread of its own, so
// that the writing thread (the GUI thread, in the program) seldom waits for the disk syncs a
// checkpoint makes. It turns the writing connection's own automatic checkpoints off and asks for
// one each time the WAL has grown by SQLite's usual amount; only under a long stream of commits
// does the writer copy the rest itself, so that the WAL can start again. Its thread and
// connection start with the first checkpoint; without them the writer checkpoints by itself, as
// before.
class Checkpointer final
{
public:
    // Takes over the checkpoints of `writer`, a writable WAL connection to `fileName`.
    Checkpointer(sqlite3* writer, const QString& fileName);
    // Stops the thread; call before `writer` closes.
    ~Checkpointer();
    Checkpointer(const Checkpointer&) = delete;
    Checkpointer& operator=(const Checkpointer&) = delete;

private:
    static int onCommit(void* checkpointer, sqlite3* writer, const char* database, int walPages);
    // False when no thread can take it.
    bool requestCheckpoint();
    void run();

    sqlite3* writer;
    QByteArray fileName;
    // The WAL size at the latest request; the writer's thread only.
    int requestedAt = 0;
    std::mutex mutex;
    std::condition_variable changed;
    bool due = false;
    bool stopping = false;
    // The thread or its connection could not start.
    bool failed = false;
    std::thread thread;
};

} // namespace tavrin
