// SPDX-License-Identifier: MIT
#include "engine/folderstats.h"

#include <algorithm>
#include <fcntl.h>
#include <system_error>

namespace tavrin {

namespace {

// The helper takes this many entries at a time, so that the two threads rarely touch the range
// at once.
constexpr size_t helperRun = 16;

} // namespace

// Entries must have `needsStat` set before this runs, since the running totals are taken once.
// Flags 1, 0, 1 give totals 0, 1, 1, 2; the extra last element lets the initial back, the entry
// count, serve as an index.
FolderStats::FolderStats(int folderFd, std::vector<FolderEntry>& entries)
    : folderFd(folderFd), entries(entries.data()), count(entries.size()),
      untakenRange(entries.size() & backMask), statsBefore(entries.size() + 1, 0),
      doneByHelper(std::make_unique<std::atomic<bool>[]>(entries.size()))
{
    for (size_t i = 0; i < count; ++i)
        statsBefore[i + 1] = statsBefore[i] + (entries[i].needsStat ? 1 : 0);
}

void FolderStats::statEntry(FolderEntry& entry) const
{
    entry.statFailed =
        ::fstatat(folderFd, entry.rawName.c_str(), &entry.status, AT_SYMLINK_NOFOLLOW) != 0;
}

void FolderStats::await(size_t index)
{
    FolderEntry& entry = entries[index];
    if (!entry.needsStat)
        return;
    std::uint64_t range = untakenRange.load(std::memory_order_relaxed);
    for (;;) {
        const std::uint64_t back = range & backMask;
        // The back only ever moves down, so an index at or past it was claimed by the helper for
        // good.
        if (index >= back)
            break;
        // Everything before `index` that still needs a stat is behind the walk already.
        const std::uint64_t taken = (std::uint64_t(index) + 1) << backBits | back;
        // Relaxed order is enough because the range only hands out ownership; the helper's results
        // are published through `doneByHelper`. A failed exchange reloads `range`, so the loop
        // checks again whether the helper got there first.
        if (untakenRange.compare_exchange_weak(range, taken, std::memory_order_relaxed)) {
            statEntry(entry);
            return;
        }
    }
    // The helper's: its run is under way.
    doneByHelper[index].wait(false, std::memory_order_acquire);
}

// With 40 entries and the front at 4, successive calls take 24 to 39, 8 to 23 and 4 to 7, then
// return false.
bool FolderStats::statRunFromBack()
{
    std::uint64_t range = untakenRange.load(std::memory_order_relaxed);
    std::uint64_t front = 0;
    std::uint64_t back = 0;
    std::uint64_t runStart = 0;
    do {
        front = range >> backBits;
        back = range & backMask;
        if (back <= front)
            return false;
        runStart = back - std::min<std::uint64_t>(helperRun, back - front);
    } while (!untakenRange.compare_exchange_weak(range, front << backBits | runStart,
                                                 std::memory_order_relaxed));
    for (std::uint64_t i = runStart; i < back; ++i) {
        if (!entries[i].needsStat)
            continue;
        statEntry(entries[i]);
        // Stored after the stat is written, so the acquiring wait in `await` also sees `status`
        // and `statFailed`.
        doneByHelper[i].store(true, std::memory_order_release);
        doneByHelper[i].notify_one();
    }
    return true;
}

size_t FolderStats::untaken() const
{
    const std::uint64_t range = untakenRange.load(std::memory_order_relaxed);
    return statsBefore[range & backMask] - statsBefore[range >> backBits];
}

StatHelper::~StatHelper()
{
    releaseShared();
    {
        const std::lock_guard lock(mutex);
        stopping = true;
    }
    changed.notify_all();
    if (thread.joinable())
        thread.join();
}

void StatHelper::share(FolderStats* stats)
{
    if (shared.load(std::memory_order_relaxed) == stats)
        return;
    releaseShared();
    {
        const std::lock_guard lock(mutex);
        if (!thread.joinable() && !startFailed) {
            try {
                thread = std::thread(&StatHelper::run, this);
            } catch (const std::system_error&) {
                // Not tried again: with no helper the range shrinks only from the front, and
                // `await` takes each stat itself.
                startFailed = true;
            }
        }
        shared.store(stats, std::memory_order_release);
        ++shareCount;
    }
    changed.notify_one();
}

void StatHelper::release(const FolderStats* stats)
{
    if (shared.load(std::memory_order_relaxed) == stats)
        releaseShared();
}

// Clearing the pointer stops the helper after its current run at most. It sets `inside` in the
// same locked section where it reads the pointer, so this wait cannot miss it.
void StatHelper::releaseShared()
{
    std::unique_lock lock(mutex);
    shared.store(nullptr, std::memory_order_release);
    changed.wait(lock, [this] { return !inside; });
}

void StatHelper::run()
{
    std::uint64_t served = 0;
    std::unique_lock lock(mutex);
    for (;;) {
        // Without the count, the helper would spin on stats that are used up but still shared.
        changed.wait(lock, [&] {
            return stopping || (shared.load(std::memory_order_relaxed) && shareCount != served);
        });
        if (stopping)
            return;
        served = shareCount;
        FolderStats* stats = shared.load(std::memory_order_relaxed);
        inside = true;
        lock.unlock();
        // A run once taken is finished: the walker waits for it.
        while (shared.load(std::memory_order_acquire) == stats && stats->statRunFromBack()) {
        }
        lock.lock();
        inside = false;
        // Wakes a `releaseShared` waiting on the same condition variable for `inside` to clear.
        changed.notify_all();
    }
}

} // namespace tavrin
