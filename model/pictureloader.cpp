// SPDX-License-Identifier: MIT
#include "model/pictureloader.h"

#include "engine/exifreader.h"
#include "engine/records.h"
#include "model/background.h"

#include <QMutexLocker>

#include <algorithm>

namespace desktop {

// Keeps a queue of wanted pictures on the GUI thread and hands them one at a time to a pool job.
// request() and forget() edit the queue and may cancel the running job; startNext() then picks the
// front entry and launches runJob(), which posts its result back to onJobDone(), and that starts
// the next. The state under the mutex tells a job whether it may begin and whether its result may
// still reach the loader. `running` and the queue belong to the GUI thread alone.
PictureLoader::PictureLoader(ImageCache* imageCache)
    : imageCache(imageCache), jobs(std::make_shared<Jobs>())
{
    pool.setMaxThreadCount(2);
}

PictureLoader::~PictureLoader()
{
    {
        const QMutexLocker locker(&jobs->mutex);
        jobs->stopping = true;
        jobs->wantedJob = 0;
    }
    // Null until the first job has started.
    if (runningCancel)
        runningCancel->store(true);
    // Jobs that finish here may still have posted a result to the GUI thread; it finds `stopping`
    // set and leaves the destroyed loader alone.
    pool.waitForDone();
}

void PictureLoader::request(PictureClient* client, const QList<PictureKey>& wanted,
                            QSize decodeBox)
{
    ownerThread.check(Q_FUNC_INFO);
    clients.insert(client);
    queue.erase(std::remove_if(queue.begin(), queue.end(),
                               [client](const Wanted& queued) { return queued.client == client; }),
                queue.end());
    const bool runsForClient = running && runningWanted.client == client;
    // Another client's job is not cancelled just because this client asks for something new.
    bool runningStillWanted = running && !runsForClient;
    // The first goes to the front, the others to the back in their order.
    auto back = queue.end();
    for (qsizetype i = 0; i < wanted.size(); ++i) {
        const Wanted entry{client, wanted[i], decodeBox, i == 0};
        // The picture being made is asked for again: the job goes on, and only its precedence is
        // updated.
        if (runsForClient && runningWanted.key == entry.key) {
            runningWanted.first = entry.first;
            runningStillWanted = true;
            continue;
        }
        if (entry.first) {
            queue.push_front(entry);
            back = queue.end();
        } else {
            back = std::next(queue.insert(back, entry));
        }
    }
    if (running && !runningStillWanted) {
        cancelRunningJob();
    } else if (running && !runningWanted.first && !queue.empty() && queue.front().first) {
        // What a view shows now goes before what it may show next.
        queue.push_back(runningWanted);
        cancelRunningJob();
    }
    startNext();
}

// Must be called before the client is destroyed, since the loader keeps a bare pointer to it and
// calls it for as long as it is registered.
void PictureLoader::forget(PictureClient* client)
{
    ownerThread.check(Q_FUNC_INFO);
    clients.erase(client);
    queue.erase(std::remove_if(queue.begin(), queue.end(),
                               [client](const Wanted& queued) { return queued.client == client; }),
                queue.end());
    if (running && runningWanted.client == client)
        cancelRunningJob();
    startNext();
}

QStringList PictureLoader::decodedFiles() const
{
    const QMutexLocker locker(&jobs->mutex);
    return jobs->decoded;
}

void PictureLoader::cancelRunningJob()
{
    if (!running)
        return;
    {
        const QMutexLocker locker(&jobs->mutex);
        jobs->wantedJob = 0;
    }
    // A decode under way stops at its next read; one still queued does not start.
    runningCancel->store(true);
    // Cleared here because a job that is stopped early returns without reaching onJobDone().
    running = false;
}

void PictureLoader::startNext()
{
    while (!running && !queue.empty()) {
        const Wanted next = queue.front();
        queue.pop_front();
        FullImage cached;
        bool decode = true;
        if (imageCache->contains(next.key.path)) {
            const ImageCache::Handle handle = imageCache->handleFor(next.key.path);
            if (next.key.isFullSize() ? handle->size() == handle->fullSize()
                                      : coversBox(*handle, next.decodeBox)) {
                // The job gets a copy of the image, because handles may be used on the GUI thread
                // only.
                cached = *handle;
                decode = false;
            }
        }

        running = true;
        // Numbers start at 1, so a `wantedJob` of 0 matches no job.
        runningJob = ++lastJob;
        runningWanted = next;
        runningCancel = std::make_shared<std::atomic<bool>>(false);
        {
            const QMutexLocker locker(&jobs->mutex);
            jobs->wantedJob = runningJob;
        }
        runInThreadPool(
            [jobs = jobs, job = runningJob, next, cached, decode,
             maxBytes = imageCache->maxImageBytes(), cancel = runningCancel,
             loader = this] { runJob(jobs, job, next, cached, decode, maxBytes, cancel, loader); },
            nextJobPriority(), &pool);
    }
}

void PictureLoader::runJob(const std::shared_ptr<Jobs>& jobs, quint64 job, const Wanted& wanted,
                           const FullImage& cached, bool decode, qint64 maxBytes,
                           const std::shared_ptr<std::atomic<bool>>& cancel, PictureLoader* loader)
{
    {
        const QMutexLocker locker(&jobs->mutex);
        if (jobs->stopping || jobs->wantedJob != job)
            return;
        if (decode)
            jobs->decoded.append(wanted.key.path);
    }
    Result result;
    FullImage image = cached;
    if (decode) {
        const QSize box = wanted.key.isFullSize() ? QSize() : wanted.decodeBox;
        image = readDisplayImage(wanted.key.path, box, maxBytes, cancel.get());
        // A stopped decode gives a null image; going on would cache it and report it as a file
        // that does not decode.
        if (cancel->load())
            return;
        // A full-size picture is the client's alone; the cache keeps display decodes.
        if (!wanted.key.isFullSize()) {
            result.decoded = image;
            result.freshDecode = true;
        }
    }
    Wanted done = wanted;
    // Resolved before the key travels back, so the client learns the rotation used; a negative
    // answer counts as 0.
    if (done.key.rotation < 0)
        done.key.rotation = std::max(tavrin::readExifRotation(done.key.path), 0);
    result.failure = image.failure();
    if (!image.isNull()) {
        QSize fullSize = image.fullSize();
        // An odd number of quarter turns swaps the sides: 6000 x 4000 at rotation 1 becomes 4000 x
        // 6000.
        if (done.key.rotation % 2 != 0)
            fullSize.transpose();
        result.fullSize = fullSize;
        const QImage turned = tavrin::rotateImage(image, qint16(done.key.rotation));
        result.picture = done.key.isFullSize()
                             ? turned
                             : fittedImage(turned, fullSize, done.key.viewSize, true);
    }
    runInGuiThread([jobs, job, wanted = done, result, loader] {
        {
            const QMutexLocker locker(&jobs->mutex);
            if (jobs->stopping)
                return;
        }
        loader->onJobDone(job, wanted, result);
    });
}

void PictureLoader::onJobDone(quint64 job, const Wanted& wanted, const Result& result)
{
    ownerThread.check(Q_FUNC_INFO);
    // A finished decode is worth keeping even when its view moved on: stepping back finds it.
    if (result.freshDecode) {
        const QString& path = wanted.key.path;
        // An image cached meanwhile that already covers the box is not replaced.
        if (!imageCache->contains(path) ||
            !coversBox(*imageCache->handleFor(path), wanted.decodeBox)) {
            imageCache->put(path, std::make_shared<FullImage>(result.decoded));
            // put() alone leaves a new node with no users yet not idle, so it could never be
            // dropped. Taking a handle and releasing it moves the users from 0 to 1 and back,
            // which enters the node in the idle order.
            imageCache->handleFor(path).release();
        }
    }
    // A cancelled job may still report if it was past its last check. With job 4 cancelled and job
    // 5 running, the result of 4 must not mark 5 as finished.
    if (job == runningJob && running) {
        running = false;
        {
            const QMutexLocker locker(&jobs->mutex);
            jobs->wantedJob = 0;
        }
    }
    // This asks only whether the client is registered, so it may receive a picture from a request
    // it has since replaced; the key tells which one it is. `running` is already cleared, so a
    // request made from within pictureReady() can start its job at once.
    if (clients.count(wanted.client) > 0)
        wanted.client->pictureReady(wanted.key, result.picture, result.fullSize, result.failure);
    startNext();
}

} // namespace desktop
