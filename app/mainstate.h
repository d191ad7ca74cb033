// SPDX-License-Identifier: MIT
#pragma once

#include "model/background.h"
#include "model/filelist.h"
#include "model/futureloader.h"
#include "model/imagecache.h"
#include "model/pictureloader.h"
#include "model/thumbcache.h"

namespace desktop {

// The state every main window shares: the one file list, its caches and background workers.
// Held by shared pointer by the program and each window. Members are built in this order and
// torn down in reverse, after queued work is dropped, so that no job outlives what it uses and
// the event processor outlives everything that posts to it.
class MainState final
{
public:
    static constexpr int entryCacheCapacity = 10000;
    static constexpr int imageCacheCapacity = 5;
    // Room for the image shown and the next one at Qt 6.4's default single-image limit
    // (128 MiB), while the whole program stays well under half a gigabyte.
    static constexpr qint64 imageCacheBudget = qint64(256) * 1024 * 1024;

    MainState();
    ~MainState();
    Q_DISABLE_COPY_MOVE(MainState)

    RunnableEventProcessor eventProcessor;
    FileEntryCache entryCache{entryCacheCapacity};
    ImageCache imageCache{imageCacheCapacity, imageCacheBudget};
    ThreadedThumbCache thumbCache;
    FileList fileList{&entryCache};
    FutureLoader futureLoader{&thumbCache, &fileList};
    // Last, so that it is gone, its jobs with it, before anything it reads or fills.
    PictureLoader pictureLoader{&imageCache};
};

} // namespace desktop
