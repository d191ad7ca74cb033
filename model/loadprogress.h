// SPDX-License-Identifier: MIT
#pragma once

#include <QString>
#include <QtGlobal>

#include <functional>
#include <memory>

namespace desktop {

// What a change transaction on the file list reports while it works: made when the transaction
// starts, told of each image file its walk meets and each entry its filter tests, destroyed when
// the transaction has applied. How often it shows any of that is its own choice. GUI thread only.
class LoadProgress
{
public:
    LoadProgress() = default;
    virtual ~LoadProgress() = default;
    Q_DISABLE_COPY_MOVE(LoadProgress)

    virtual void walkReached(const QString& path) = 0;
    virtual void filterReached(const QString& name) = 0;
};

using LoadProgressMaker = std::function<std::unique_ptr<LoadProgress>()>;

// The GUI installs what every later transaction reports to; an empty maker, as before any
// install, reports nowhere, so that the model runs without widgets.
void installLoadProgress(LoadProgressMaker maker);
// The progress of a transaction that starts now; null when none is installed.
std::unique_ptr<LoadProgress> makeLoadProgress();

} // namespace desktop
