// SPDX-License-Identifier: MIT
#include "gui/filebatch.h"

#include "model/background.h"

#include <QEventLoop>
#include <QPointer>
#include <QProgressBar>
#include <QProgressDialog>
#include <QTimer>

#include <atomic>
#include <memory>

namespace desktop {

namespace {

constexpr int progressTickMs = 100;

// Shared with the worker, which may outlive a cancelled batch; it only reads `stopped` and
// `count`. The rest belongs to the GUI thread.
struct Batch
{
    std::atomic<bool> stopped{false};
    // runFileBatch has returned: results still arriving are dropped.
    bool ended = false;
    bool refused = false;
    int applied = 0;
    int count = 0;
    QEventLoop* loop = nullptr;
};

QProgressDialog* makeDialog(QWidget* parent, const QString& title, const QString& label, int count)
{
    auto* dialog = new QProgressDialog(label, QStringLiteral("Cancel"), 0, count, parent);
    auto* bar = new QProgressBar;
    bar->setFormat(QStringLiteral("%v of %m"));
    dialog->setBar(bar);
    // The new bar brings its own range.
    dialog->setRange(0, count);
    dialog->setWindowTitle(title);
    dialog->setWindowModality(Qt::ApplicationModal);
    dialog->setMinimumDuration(0);
    dialog->setAutoClose(false);
    dialog->setAutoReset(false);
    return dialog;
}

} // namespace

bool runFileBatch(QWidget* parent, const QString& title, const QString& label, int count,
                  const FileWork& work)
{
    if (count <= 0)
        return true;
    const auto batch = std::make_shared<Batch>();
    batch->count = count;
    QEventLoop loop;
    batch->loop = &loop;
    // Not a local: closing the parent deletes its child dialog.
    const QPointer<QProgressDialog> dialog = makeDialog(parent, title, label, count);
    bool cancelled = false;
    QObject::connect(dialog, &QProgressDialog::canceled, &loop, [&] {
        cancelled = true;
        // Results already posted are dropped too, though the loop delivers them before it ends.
        batch->stopped = true;
        loop.quit();
    });
    // The value is set from a timer, not from each result: a modal dialog's setValue() runs the
    // event loop, which would apply the next result inside this one.
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, dialog,
                     [&dialog, &batch] { dialog->setValue(batch->applied); });
    tick.start(progressTickMs);

    runInThreadPool(
        [batch, work] {
            for (int index = 0; index < batch->count && !batch->stopped; ++index) {
                FileResult result = work(index);
                runInGuiThread([batch, result = std::move(result)] {
                    if (batch->ended || batch->stopped)
                        return;
                    const bool goOn = result();
                    ++batch->applied;
                    if (!goOn) {
                        batch->refused = true;
                        batch->stopped = true;
                    }
                    if (!goOn || batch->applied == batch->count)
                        batch->loop->quit();
                });
            }
        },
        nextJobPriority(), backgroundPool());
    dialog->setValue(0);
    dialog->show();
    // Showing a modal dialog runs the event loop: the batch may be over already, and a quit
    // before exec() would not end it.
    if (!cancelled && !batch->refused && batch->applied < count)
        loop.exec();
    batch->ended = true;
    batch->stopped = true;
    batch->loop = nullptr;
    delete dialog.data();
    return !cancelled && !batch->refused;
}

} // namespace desktop
