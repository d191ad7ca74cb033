// SPDX-License-Identifier: MIT
#pragma once

#include "model/objectcache.h"

#include <QMutex>
#include <QPixmap>
#include <QString>

#include <memory>
#include <set>

class QImage;

namespace desktop {

class FileList;

using PixmapCache = ObjectCache<QString, QPixmap>;

// The box of the thumbnails the thumbnail views show, and so of those the preloader prepares.
inline constexpr unsigned viewThumbWidth = 266;
inline constexpr unsigned viewThumbHeight = 200;

// Thumbnails as pixmaps, keyed by their thumbnail file path, made or loaded on the thread pool
// and delivered on the GUI thread at the size the views paint them: half the file's, with the
// screen's device pixel ratio (up to 2). Delivered thumbnails are idle at once, so at most
// `capacity` (1000) stay in memory beyond those in use. A key is made by one worker at a time, so
// two jobs never write one thumbnail file; a key requested again while queued gets a job of the
// newer priority that makes it unless the first job got there before. GUI thread only, except the
// jobs, which see only the shared job state under its mutex.
class ThreadedThumbCache final : public PixmapCache
{
public:
    static constexpr int defaultCapacity = 1000;

    explicit ThreadedThumbCache(int capacity = defaultCapacity);
    ~ThreadedThumbCache();
    Q_DISABLE_COPY_MOVE(ThreadedThumbCache)

    bool containsThumb(const QString& hash, int rotation, unsigned width, unsigned height) const;
    // The cached pixmap, or an empty handle after queuing a job; `list` (may be null) gets the
    // row repainted on delivery, every row when `row` is -1. A hash no thumbnail can be named
    // for (see tavrin::thumbPath) gives an empty handle and queues nothing.
    Handle getThumb(const QString& path, const QString& hash, int rotation, unsigned width,
                    unsigned height, FileList* list, int row);
    void cancelThumbJobs();
    bool isThumbPending(const QString& key) const;
    // Where the thumbnail files are kept; empty without a thumbnail folder.
    const QString& folder() const { return thumbsFolder; }

private:
    // Shared by the cache, its jobs and their posted deliveries, so that a delivery still queued
    // when the cache is gone finds its key cancelled instead of a destroyed cache.
    struct Jobs
    {
        QMutex mutex;
        // Requested and not yet delivered; emptied by cancelThumbJobs.
        std::set<QString> pendingThumbs;
        // Taken by a worker and not yet delivered; kept through a cancel, since the worker may
        // still be writing the file.
        std::set<QString> makingThumbs;
    };

    // Called with the mutex held.
    void queueJob(const QString& path, const QString& key, int rotation, unsigned width,
                  unsigned height, FileList* list, int row);
    static void makeThumbJob(ThreadedThumbCache* cache, const std::shared_ptr<Jobs>& jobs,
                             const QString& path, const QString& key, int rotation, unsigned width,
                             unsigned height, qreal pixelRatio, FileList* list, int row);
    static void onThumbMade(ThreadedThumbCache* cache, const std::shared_ptr<Jobs>& jobs,
                            const QString& key, const QImage& image, FileList* list, int row);
    void store(const QString& key, const QImage& image, FileList* list, int row);

    QString keyFor(const QString& hash, int rotation, unsigned width, unsigned height) const;

    // Resolved once: a key is built on every repaint of a thumbnail cell.
    QString thumbsFolder;
    std::shared_ptr<Jobs> jobs;
};

} // namespace desktop
