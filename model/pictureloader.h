// SPDX-License-Identifier: MIT
#pragma once

#include "engine/ownerthread.h"
#include "model/imagecache.h"

#include <QImage>
#include <QList>
#include <QMutex>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QThreadPool>

#include <atomic>
#include <deque>
#include <memory>
#include <set>

namespace desktop {

// What an image view paints: the file at `path` turned by `rotation` quarter turns and fitted
// into `viewSize`, small images enlarged; without a view size (a zoomed view's), the whole file
// turned but not scaled. A rotation of -1 stands for the file's own (EXIF) rotation, for a file
// whose catalogue item is not loaded yet; the picture is delivered under the rotation that was
// used, which is the file's rotation unless the catalogue says otherwise.
struct PictureKey
{
    QString path;
    int rotation = 0;
    QSize viewSize;

    static PictureKey fullSize(const QString& path, int rotation)
    {
        return PictureKey{path, rotation, QSize()};
    }
    bool isFullSize() const { return !viewSize.isValid(); }
    bool operator==(const PictureKey& other) const = default;
};

// Receives the pictures it asked a PictureLoader for, on the GUI thread, with the file's size
// turned as the picture is: its size at 100 %. A file that does not decode gives a null picture,
// an empty size and the decoder's reason in `failure`.
class PictureClient
{
public:
    virtual void pictureReady(const PictureKey& key, const QImage& picture, QSize fullSize,
                              const QString& failure) = 0;

protected:
    ~PictureClient() = default;
};

// Prepares the pictures the image views show, off the GUI thread: decodes a file for display
// into the shared full-image cache (or takes it from there), turns it and fits it to the view.
// A full-size picture is decoded whole and handed over without entering the cache: the client
// holds it only while zoomed.
// Each client's newest request replaces its earlier ones. One job runs at a time, on threads of
// its own: a decode that is no longer wanted is cancelled, so a burst of steps decodes the first
// image and the last, not every one between. The first picture of a request goes before all
// others; the rest (the neighbours a client preloads) follow in order. GUI thread only, except the
// jobs, which share only the job state under its mutex.
class PictureLoader final
{
public:
    explicit PictureLoader(ImageCache* imageCache);
    ~PictureLoader();
    Q_DISABLE_COPY_MOVE(PictureLoader)

    // Replaces what `client` asked for: `wanted` in order of need, each decoded to show sharply
    // within `decodeBox` (device pixels).
    void request(PictureClient* client, const QList<PictureKey>& wanted, QSize decodeBox);
    // Drops the client's requests; no picture is delivered to it afterwards.
    void forget(PictureClient* client);

    // Whether a job is under way or queued.
    bool isBusy() const { return running || !queue.empty(); }
    // The files decoded so far, in the order their decodes started.
    QStringList decodedFiles() const;

private:
    struct Wanted
    {
        PictureClient* client = nullptr;
        PictureKey key;
        QSize decodeBox;
        // The first of its request: it goes before any other client's later pictures.
        bool first = false;
    };
    struct Jobs
    {
        QMutex mutex;
        bool stopping = false;
        // The job the loader still wants; 0 for none.
        quint64 wantedJob = 0;
        QStringList decoded;
    };
    struct Result
    {
        FullImage decoded;
        bool freshDecode = false;
        QImage picture;
        QSize fullSize;
        QString failure;
    };

    void startNext();
    void cancelRunningJob();
    void onJobDone(quint64 job, const Wanted& wanted, const Result& result);
    static void runJob(const std::shared_ptr<Jobs>& jobs, quint64 job, const Wanted& wanted,
                       const FullImage& cached, bool decode, qint64 maxBytes,
                       const std::shared_ptr<std::atomic<bool>>& cancel, PictureLoader* loader);

    tavrin::OwnerThread ownerThread;
    ImageCache* imageCache;
    // Its own threads at the GUI thread's priority: a step must not wait behind hashing and
    // thumbnails. Two, so that a new job need not wait for a cancelled one to wind down.
    QThreadPool pool;
    std::deque<Wanted> queue;
    std::set<PictureClient*> clients;
    bool running = false;
    quint64 runningJob = 0;
    Wanted runningWanted;
    std::shared_ptr<std::atomic<bool>> runningCancel;
    quint64 lastJob = 0;
    std::shared_ptr<Jobs> jobs;
};

} // namespace desktop
