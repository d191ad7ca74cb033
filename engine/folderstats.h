// SPDX-License-Identifier: MIT
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace tavrin {

// One name of a folder being walked, with its stat once taken.
struct FolderEntry
{
    std::string rawName;
    // A dirent type: DT_UNKNOWN where the file system leaves it to a stat.
    unsigned char type = 0;
    bool needsStat = false;
    // Set by the thread that took the stat; read once FolderStats::await returned.
    bool statFailed = false;
    struct stat status
    {
    };
};

// The stats (without following links) of one folder's entries, shared by two threads without
// their meeting on every entry: the walking thread takes the entries it reaches from the front,
// a StatHelper's thread takes runs of them from the back, until the two meet. The entries must
// stay in place while it lives.
class FolderStats final
{
public:
    FolderStats(int folderFd, std::vector<FolderEntry>& entries);

    // On the walking thread, for the entries in order: returns once `entries[index]` has its
    // stat, taking it here unless the helper has taken it.
    void await(size_t index);
    // On the helper's thread: takes and stats the last run of entries nobody has taken; false
    // once none is left.
    bool statRunFromBack();
    // How many entries that need a stat nobody has taken yet.
    size_t untaken() const;

private:
    static constexpr std::uint64_t backBits = 32;
    static constexpr std::uint64_t backMask = (std::uint64_t(1) << backBits) - 1;

    void statEntry(FolderEntry& entry) const;

    int folderFd;
    FolderEntry* entries;
    size_t count;
    // The untaken entries [front, back), packed as front << 32 | back so that one
    // compare-and-swap takes from either end.
    std::atomic<std::uint64_t> untakenRange;
    // How many entries before each index need a stat, so that counting the untaken is cheap.
    std::vector<std::uint32_t> statsBefore;
    // Set for the entries the helper has stat-ed.
    std::unique_ptr<std::atomic<bool>[]> doneByHelper;
};

// A second thread for the length of a walk, sharing the stats of the folder it is given: the
// stats are most of the time a walk takes. Started on first use; without a thread the walking
// thread takes every stat itself.
class StatHelper final
{
public:
    StatHelper() = default;
    ~StatHelper();
    StatHelper(const StatHelper&) = delete;
    StatHelper& operator=(const StatHelper&) = delete;

    // Lets the thread take stats of `stats` (instead of any shared before).
    void share(FolderStats* stats);
    // Returns once the thread has left `stats` (if they are the ones shared), which may then go.
    void release(const FolderStats* stats);

private:
    void run();
    void releaseShared();

    std::mutex mutex;
    std::condition_variable changed;
    std::atomic<FolderStats*> shared{nullptr};
    // Counts the shares, so that the thread never takes up the same one twice.
    std::uint64_t shareCount = 0;
    bool inside = false;
    bool stopping = false;
    bool startFailed = false;
    std::thread thread;
};

} // namespace tavrin
