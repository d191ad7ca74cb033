// SPDX-License-Identifier: MIT
#pragma once

class QWidget;

namespace desktop {

class FileList;

// The keyword commands of the Plug-ins menu, on the list's selected files; each runs under a
// progress dialog with Cancel (see runFileBatch), says what it did in the window's status bar
// and names the files it could not handle in one message at the end. GUI thread only.

// Adds the keywords of other photo programs, in each file and its sidecars, to the file's item,
// each file in one catalogue edit; the views show the new tags as each file is done.
void readSelectedKeywords(QWidget* parent, FileList* list);
// Writes each file's tags to its sidecar photo.jpg.xmp, keeping what else the sidecar holds.
void writeSelectedSidecars(QWidget* parent, FileList* list);

} // namespace desktop
