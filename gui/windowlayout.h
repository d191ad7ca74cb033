// SPDX-License-Identifier: MIT
#pragma once

namespace desktop {

// The arrangements a main window can be built in; the numbers are the Window menu's ids.
enum WindowLayout
{
    ImageViewLayout = 1,
    ThumbStripLayout = 2,
    ThumbnailCatalogLayout = 3,
    FolderAndListLayout = 4,
    ThumbnailsLayout = 11,
};

} // namespace desktop
