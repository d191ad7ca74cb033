// SPDX-License-Identifier: MIT
#include "model/thumbcache.h"

#include "engine/thumbstore.h"
#include "model/background.h"
#include "model/filelist.h"

#include <QGuiApplication>
#include <QImage>
#include <QMutexLocker>
#include <QThreadPool>

#include <algorithm>

namespace desktop {

ThreadedThumbCache::ThreadedThumbCache(int capacity)
    : PixmapCache(capacity), thumbsFolder(tavrin::thumbsDir()), jobs(std::make_shared<Jobs>())
{}

ThreadedThumbCache::~ThreadedThumbCache()
{
    cancelThumbJobs();
    backgroundPool()->waitForDone();
}

bool ThreadedThumbCache::containsThumb(const QString& hash, int rotation, unsigned width,
                                       unsigned height) const
{
    return contains(keyFor(hash, rotation, width, height));
}

QString ThreadedThumbCache::keyFor(const QString& hash, int rotation, unsigned width,
                                   unsigned height) const
{
    return tavrin::thumbPathIn(thumbsFolder, hash, rotation, width, height);
}

ThreadedThumbCache::Handle ThreadedThumbCache::getThumb(const QString& path, const QString& hash,
                                                        int rotation, unsigned width,
                                                        unsigned height, FileList* list, int row)
{
    // A file without a usable hash (unreadable, empty, or a damaged catalogue entry), or a
    // catalogue without a thumbnail folder, has no thumbnail to name.
    const QString key = keyFor(hash, rotation, width, height);
    if (key.isEmpty())
        return Handle();
    if (contains(key))
        return handleFor(key);
    const QMutexLocker locker(&jobs->mutex);
    jobs->pendingThumbs.insert(key);
    // A key a worker is making already will be delivered by it. A key still queued gets one more
    // job at the newest priority, so that a repainted row does not wait behind older requests;
    // whichever of its jobs starts first makes it and the others return at once.
    if (jobs->makingThumbs.count(key) == 0)
        queueJob(path, key, rotation, width, height, list, row);
    return Handle();
}

void ThreadedThumbCache::cancelThumbJobs()
{
    const QMutexLocker locker(&jobs->mutex);
    jobs->pendingThumbs.clear();
}

bool ThreadedThumbCache::isThumbPending(const QString& key) const
{
    const QMutexLocker locker(&jobs->mutex);
    return jobs->pendingThumbs.count(key) > 0;
}

void ThreadedThumbCache::queueJob(const QString& path, const QString& key, int rotation,
                                  unsigned width, unsigned height, FileList* list, int row)
{
    // Beyond two device pixels to a pixel the file has no more detail to give.
    const qreal pixelRatio = std::min(qGuiApp->devicePixelRatio(), qreal(2));
    runInThreadPool(
        [cache = this, jobs = jobs, path, key, rotation, width, height, pixelRatio, list, row] {
            makeThumbJob(cache, jobs, path, key, rotation, width, height, pixelRatio, list, row);
        },
        nextJobPriority());
}

void ThreadedThumbCache::makeThumbJob(ThreadedThumbCache* cache, const std::shared_ptr<Jobs>& jobs,
                                      const QString& path, const QString& key, int rotation,
                                      unsigned width, unsigned height, qreal pixelRatio,
                                      FileList* list, int row)
{
    {
        const QMutexLocker locker(&jobs->mutex);
        if (jobs->pendingThumbs.count(key) == 0 || !jobs->makingThumbs.insert(key).second)
            return;
    }
    QImage image;
    tavrin::ThumbMaker(path).make(key, &image, rotation, width, height);
    // Kept at the size it is painted, half the file's: a quarter of the memory on an ordinary
    // screen.
    if (!image.isNull() && pixelRatio < 2) {
        const QSize painted = pixelRatio == 1 ? QSize(image.width() / 2, image.height() / 2)
                                              : (QSizeF(image.size()) * pixelRatio / 2).toSize();
        image = image.scaled(painted.expandedTo(QSize(1, 1)), Qt::IgnoreAspectRatio,
                             Qt::SmoothTransformation);
    }
    image.setDevicePixelRatio(pixelRatio);
    runInGuiThread(
        [cache, jobs, key, image, list, row] { onThumbMade(cache, jobs, key, image, list, row); });
}

void ThreadedThumbCache::onThumbMade(ThreadedThumbCache* cache, const std::shared_ptr<Jobs>& jobs,
                                     const QString& key, const QImage& image, FileList* list,
                                     int row)
{
    {
        const QMutexLocker locker(&jobs->mutex);
        jobs->makingThumbs.erase(key);
        if (jobs->pendingThumbs.erase(key) == 0)
            return;
    }
    cache->store(key, image, list, row);
}

void ThreadedThumbCache::store(const QString& key, const QImage& image, FileList* list, int row)
{
    put(key, std::make_shared<QPixmap>(QPixmap::fromImage(image)));
    // Idle from the start: thumbnails the preloader only asks about must not pile up beyond the
    // capacity.
    handleFor(key).release();
    if (!list)
        return;
    if (row == -1)
        list->emitAllChanged();
    else
        list->emitRowChanged(row, {Qt::DecorationRole});
}

} // namespace desktop
