// SPDX-License-Identifier: MIT
#include "gui/views/tagreader.h"

#include "engine/engine.h"
#include "model/background.h"
#include "model/filelist.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProgressBar>
#include <QProgressDialog>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>

namespace desktop {

namespace {

constexpr int quietWaitMs = 500;
constexpr int progressTickMs = 100;
// Lookups between two turns of the event loop: well within a frame.
constexpr qint64 sliceMs = 8;
constexpr size_t clockEvery = 64;

// Shared with the hashing jobs, which outlive a cancelled wait. Only `cancelled` is touched by
// the workers; the rest belongs to the GUI thread.
struct HashBatch
{
    std::atomic<bool> cancelled{false};
    std::vector<QString> hashes;
    int done = 0;
    QEventLoop* loop = nullptr;

    bool isComplete() const { return done == int(hashes.size()); }
};

std::unique_ptr<QProgressDialog> makeDialog(QWidget* parent, int total)
{
    auto dialog = std::make_unique<QProgressDialog>(QStringLiteral("Reading tags"),
                                                    QStringLiteral("Cancel"), 0, total, parent);
    auto* bar = new QProgressBar;
    bar->setFormat(QStringLiteral("%v of %m"));
    dialog->setBar(bar);
    // The new bar brings its own range.
    dialog->setRange(0, total);
    dialog->setWindowTitle(QStringLiteral("Reading tags"));
    dialog->setWindowModality(Qt::ApplicationModal);
    dialog->setMinimumDuration(0);
    dialog->setAutoClose(false);
    dialog->setAutoReset(false);
    return dialog;
}

// Registers the hashed files, now that all are in, as the list's own loading road does.
void registerHashes(const std::vector<EntryHandle>& entries, const std::vector<QString>& hashes)
{
    for (size_t i = 0; i < entries.size(); ++i) {
        bool wouldBlock = false;
        if (!entries[i]->isItemLoaded(&wouldBlock))
            entries[i]->registerHashed(hashes[i]);
    }
}

// The wait of one read: quiet at first (only timers and posted calls run), then, once it has
// lasted `quietWaitMs`, the modal dialog with Cancel. GUI thread only.
class ReadWait final
{
public:
    explicit ReadWait(QWidget* parent) : parent(parent) { waited.start(); }

    qint64 quietLeftMs() const { return std::max<qint64>(0, quietWaitMs - waited.elapsed()); }

    // The dialog at `done` of `total`, made and shown when it is not yet.
    QProgressDialog* showDialog(int done, int total)
    {
        if (!dialog) {
            dialog = makeDialog(parent, total);
            QObject::connect(dialog.get(), &QProgressDialog::canceled, dialog.get(), [this] {
                cancelled = true;
                if (loop)
                    loop->quit();
            });
            dialog->show();
        }
        if (dialog->maximum() != total)
            dialog->setRange(0, total);
        dialog->setValue(done);
        return dialog.get();
    }

    // Lets what is queued run between two slices of lookups; false when cancelled.
    bool pause(int done, int total)
    {
        if (quietLeftMs() > 0) {
            QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        } else {
            showDialog(done, total);
            QCoreApplication::processEvents();
        }
        return !cancelled;
    }

    // Runs `eventLoop` until it quits: quietly while the quiet wait lasts, then with the dialog
    // counting `done` of `total`. False when cancelled.
    bool wait(QEventLoop& eventLoop, const std::function<bool()>& isDone,
              const std::function<int()>& done, int total)
    {
        loop = &eventLoop;
        if (!dialog && !isDone()) {
            QTimer::singleShot(quietLeftMs(), &eventLoop, &QEventLoop::quit);
            eventLoop.exec(QEventLoop::ExcludeUserInputEvents);
        }
        if (!isDone() && !cancelled) {
            QProgressDialog* shown = showDialog(done(), total);
            QTimer tick;
            QObject::connect(&tick, &QTimer::timeout, shown,
                             [shown, &done] { shown->setValue(done()); });
            tick.start(progressTickMs);
            if (!isDone() && !cancelled)
                eventLoop.exec();
        }
        loop = nullptr;
        return !cancelled;
    }

private:
    QWidget* parent;
    QElapsedTimer waited;
    std::unique_ptr<QProgressDialog> dialog;
    QEventLoop* loop = nullptr;
    bool cancelled = false;
};

// Asks the catalogue for the items of `entries` by path, from `next` on, for about `sliceMs`, and
// collects those it does not know. `entries` gives the entry at a position, or null for a row no
// longer listed. Returns the position reached: where a pause is due, or `count`.
template <typename Entries>
size_t lookUpSlice(const Entries& entries, size_t count, size_t next,
                   std::vector<EntryHandle>& missing)
{
    QElapsedTimer slice;
    slice.start();
    // Thousands of lookups in a row: the catalogue's locks are taken once per slice.
    std::optional<tavrin::Engine::ReadRun> lookups;
    if (tavrin::Engine::instance)
        lookups.emplace(*tavrin::Engine::instance);
    for (const size_t first = next; next < count; ++next) {
        // The clock is read now and then: most items are loaded, and looking costs less.
        if ((next - first) % clockEvery == 0 && slice.elapsed() >= sliceMs)
            break;
        const EntryHandle* entry = entries(next);
        bool wouldBlock = false;
        if (entry && !(*entry)->isItemLoaded(&wouldBlock) && wouldBlock)
            missing.push_back(*entry);
    }
    return next;
}

} // namespace

bool readTags(QWidget* parent, FileList* list, const std::vector<int>& rows)
{
    ReadWait wait(parent);
    std::vector<EntryHandle> missing;
    // Most reads find every item loaded: the first slice looks at the rows in place.
    const std::vector<EntryHandle>& listed = list->rowEntries();
    const auto inPlace = [&rows, &listed](size_t i) {
        return rows[i] >= 0 && size_t(rows[i]) < listed.size() ? &listed[size_t(rows[i])]
                                                               : nullptr;
    };
    size_t next = lookUpSlice(inPlace, rows.size(), 0, missing);
    if (next < rows.size()) {
        // Events run between the slices and may change the rows: the rest are held as they are.
        std::vector<EntryHandle> rest;
        rest.reserve(rows.size() - next);
        for (size_t i = next; i < rows.size(); ++i) {
            if (const EntryHandle* entry = inPlace(i))
                rest.push_back(*entry);
        }
        const auto held = [&rest](size_t i) { return &rest[i]; };
        for (size_t reached = 0; reached < rest.size();) {
            if (!wait.pause(int(next + reached), int(rows.size())))
                return false;
            reached = lookUpSlice(held, rest.size(), reached, missing);
        }
    }
    if (missing.empty())
        return true;

    const auto batch = std::make_shared<HashBatch>();
    batch->hashes.resize(missing.size());
    const int priority = nextJobPriority();
    for (size_t i = 0; i < missing.size(); ++i) {
        const QString path = missing[i]->path();
        runInThreadPool(
            [batch, path, i] {
                const QString hash = batch->cancelled ? QString() : tavrin::hashFile(path);
                runInGuiThread([batch, i, hash] {
                    batch->hashes[i] = hash;
                    ++batch->done;
                    if (batch->isComplete() && batch->loop)
                        batch->loop->quit();
                });
            },
            priority);
    }

    QEventLoop loop;
    batch->loop = &loop;
    // A short read passes unnoticed; the user cannot act on the window meanwhile.
    const bool waited = wait.wait(
        loop, [&batch] { return batch->isComplete(); }, [&batch] { return batch->done; },
        int(batch->hashes.size()));
    batch->loop = nullptr;
    if (!waited || !batch->isComplete()) {
        batch->cancelled = true;
        return false;
    }
    registerHashes(missing, batch->hashes);
    return true;
}

void installTagReading()
{
    installTagsReader([](FileList* list, const std::vector<int>& rows) {
        return readTags(QApplication::activeWindow(), list, rows);
    });
}

} // namespace desktop
