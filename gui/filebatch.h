// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

#include <functional>

class QWidget;

namespace desktop {

// What one file's work hands back: applies its result on the GUI thread and returns false to
// stop the batch (the catalogue refused a write). It runs only while runFileBatch does, so it
// may refer to the caller's locals.
using FileResult = std::function<bool()>;
// One file's work, on a background thread: it reads and writes files only, never the catalogue,
// the list or a widget.
using FileWork = std::function<FileResult(int index)>;

// Runs `work` for the files 0 to count - 1, one at a time and in order on the background pool,
// and applies each result on the GUI thread as it arrives, so the views show it at once. An
// application-modal progress dialog titled `title` counts the files and offers Cancel, which
// stops the batch after the file at hand: what was applied stays, what arrives later is
// dropped. Returns false when cancelled or stopped. GUI thread only.
bool runFileBatch(QWidget* parent, const QString& title, const QString& label, int count,
                  const FileWork& work);

} // namespace desktop
