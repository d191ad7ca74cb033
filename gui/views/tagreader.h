// SPDX-License-Identifier: MIT
#pragma once

#include <vector>

class QWidget;

namespace desktop {

class FileList;

// Loads the catalogue items of `rows` before a walk matches their tags, without hashing on the
// GUI thread: files the catalogue does not know by path yet are hashed on the thread pool in
// parallel while timers and posted calls keep running (user input waits). Once the wait has
// lasted half a second a "Reading tags" dialog over `parent` counts the files and offers Cancel.
// Returns false when cancelled; the hashed files are registered only when all are in, so a
// cancelled read stores nothing. Callers must expect the list to have changed when it returns.
// GUI thread only.
bool readTags(QWidget* parent, FileList* list, const std::vector<int>& rows);

// Makes the list's own walks over every row (sorting by tags) read the tags this way first, the
// dialog over the active window. Needs the QApplication.
void installTagReading();

} // namespace desktop
