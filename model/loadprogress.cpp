// SPDX-License-Identifier: MIT
#include "model/loadprogress.h"

namespace desktop {

namespace {

// One for the process: transactions are made all over the GUI, which installs it once.
LoadProgressMaker& installedMaker()
{
    static LoadProgressMaker maker;
    return maker;
}

} // namespace

void installLoadProgress(LoadProgressMaker maker)
{
    installedMaker() = std::move(maker);
}

std::unique_ptr<LoadProgress> makeLoadProgress()
{
    const LoadProgressMaker& maker = installedMaker();
    return maker ? maker() : nullptr;
}

} // namespace desktop
