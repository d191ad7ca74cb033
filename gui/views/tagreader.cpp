// SPDX-License-Identifier: MIT
#include "gui/views/tagreader.h"

#include "engine/engine.h"
#include "model/background.h"
#include "model/filelist.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QProgressBar>
#include <QProgressDialog>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <memory>
#include <optional>

namespace desktop {

namespace {

constexpr int quietWaitMs = 500;
constexpr int progressTickMs = 100;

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

} // namespace

bool readTags(QWidget* parent, FileList* list, const std::vector<int>& rows)
{
    QElapsedTimer waited;
    waited.start();
    std::vector<EntryHandle> missing;
    // Thousands of lookups in a row: the catalogue's locks are taken once for all of them.
    std::optional<tavrin::Engine::ReadRun> lookups;
    if (tavrin::Engine::instance)
        lookups.emplace(*tavrin::Engine::instance);
    for (const int row : rows) {
        if (row < 0 || row >= list->rowCount())
            continue;
        EntryHandle entry = list->entryAt(row);
        bool wouldBlock = false;
        if (!entry->isItemLoaded(&wouldBlock) && wouldBlock)
            missing.push_back(std::move(entry));
    }
    lookups.reset();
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
    QTimer::singleShot(std::max<qint64>(0, quietWaitMs - waited.elapsed()), &loop,
                       &QEventLoop::quit);
    if (!batch->isComplete())
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    if (!batch->isComplete()) {
        const std::unique_ptr<QProgressDialog> dialog =
            makeDialog(parent, int(batch->hashes.size()));
        bool cancelled = false;
        QObject::connect(dialog.get(), &QProgressDialog::canceled, &loop, [&] {
            cancelled = true;
            loop.quit();
        });
        QTimer tick;
        QObject::connect(&tick, &QTimer::timeout, dialog.get(),
                         [&dialog, &batch] { dialog->setValue(batch->done); });
        tick.start(progressTickMs);
        dialog->setValue(batch->done);
        dialog->show();
        if (!batch->isComplete() && !cancelled)
            loop.exec();
    }
    batch->loop = nullptr;
    if (!batch->isComplete()) {
        batch->cancelled = true;
        return false;
    }
    registerHashes(missing, batch->hashes);
    return true;
}

} // namespace desktop
