// SPDX-License-Identifier: MIT
#pragma once

#include "gui/windowlayout.h"

#include <QString>
#include <QStringList>

#include <memory>

namespace desktop {

class MainState;
class MainWindow;

// What the command line asks to open first.
struct StartRequest
{
    // The folder to list; never empty.
    QString folder = QStringLiteral(".");
    // The canonical path of the file to show first, or empty.
    QString file;
    WindowLayout layout = ThumbStripLayout;
};

// Reads the first parameter after the program's path, if any: a folder opens in "Folder and
// List", anything else as a file of its folder in "Image View", a path that does not exist as an
// empty list of that path in "Image View"; nothing lists the current folder in "Thumb Strip".
StartRequest startRequest(const QStringList& arguments);

// Opens the first window maximized on the shared state, lists the requested folder and makes
// the requested file current; a file the list does not hold leaves no file current, and the
// image view says why it cannot show it. From here on every listing shows the scanning dialog.
// Tells the user once when the catalogue could not be opened.
MainWindow* openFirstWindow(const std::shared_ptr<MainState>& state, const StartRequest& request);

// The whole program: start-up, the event loop and the teardown. Returns the exit code.
int runProgram(int argc, char* argv[]);

} // namespace desktop
