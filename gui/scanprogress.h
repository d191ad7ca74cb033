// SPDX-License-Identifier: MIT
#pragma once

#include "model/loadprogress.h"

#include <QElapsedTimer>
#include <QProgressDialog>

namespace desktop {

// The "Scanning image files" dialog of one change transaction on the file list, from its start
// to its end: application-modal, without a cancel button, 0 to 100 and at 20 when made (shown
// only once the transaction outlasts the dialog's minimum duration). At most once a second it
// names the file the walk (50) or the filter (70) has reached. GUI thread only.
class ScanProgress final : public LoadProgress
{
public:
    ScanProgress();

    void walkReached(const QString& path) override;
    void filterReached(const QString& name) override;

private:
    // Shows `label` at `value` once more than a second has passed since the last update, or
    // since the step that `value` stands for began.
    void reached(int value, const QString& label);

    QProgressDialog dialog;
    QElapsedTimer sinceUpdate;
    int step;
};

// Makes every later change transaction show a ScanProgress. Needs the QApplication.
void installScanProgress();

} // namespace desktop
