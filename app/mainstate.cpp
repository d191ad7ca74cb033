// SPDX-License-Identifier: MIT
#include "app/mainstate.h"

namespace desktop {

MainState::MainState() = default;

MainState::~MainState()
{
    // A destructor's body runs before its members go, so both still exist.
    thumbCache.cancelThumbJobs();
    fileList.cancelItemLoads();
}

} // namespace desktop
