// SPDX-License-Identifier: MIT
#include "gui/scanprogress.h"

namespace desktop {

namespace {

constexpr int updateIntervalMs = 1000;
constexpr int startValue = 20;
constexpr int walkValue = 50;
constexpr int filterValue = 70;

} // namespace

ScanProgress::ScanProgress()
    : dialog(QStringLiteral("Scanning image files"), QString(), 0, 100), step(startValue)
{
    dialog.setWindowTitle(QStringLiteral("Scanning image files"));
    dialog.setWindowModality(Qt::ApplicationModal);
    dialog.setValue(startValue);
}

void ScanProgress::walkReached(const QString& path)
{
    reached(walkValue, path);
}

void ScanProgress::filterReached(const QString& name)
{
    reached(filterValue, name);
}

void ScanProgress::reached(int value, const QString& label)
{
    // The first call always enters here, since step starts at 20 and the callers pass 50 or 70, so
    // the timer is running before elapsed() reads it.
    if (value != step) {
        step = value;
        sinceUpdate.start();
    }
    if (sinceUpdate.elapsed() <= updateIntervalMs)
        return;
    sinceUpdate.restart();
    // On a modal dialog setValue() can process pending events, so the label is set first to be
    // painted along with the new value.
    dialog.setLabelText(label);
    dialog.setValue(value);
}

void installScanProgress()
{
    // A factory, so that each call makes a fresh dialog back at 20.
    installLoadProgress([] { return std::make_unique<ScanProgress>(); });
}

} // namespace desktop
