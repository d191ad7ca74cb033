// SPDX-License-Identifier: MIT
#pragma once

#include "app/mainstate.h"
#include "engine/engine.h"
#include "support/testsupport.h"

#include <QDateTime>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

// Helpers for the tests of windows and views, which need the whole shared state over a folder
// of small images and a catalogue in a scratch HOME.
namespace testsupport {

// What a window test starts each test function from: HOME in a temporary folder with the
// catalogue in it, a folder of `imageCount` distinct JPEGs named img00.jpg, img01.jpg, ... (their
// canonical paths in `paths`, in list order) and the shared state with that folder listed and
// row 0 current. Listings show the scanning dialog, as in the program. A test class inherits it
// beside QObject, calls openState() from init() and closeState() from cleanup().
class GuiFixture
{
protected:
    GuiFixture() = default;
    ~GuiFixture() { closeState(); }
    Q_DISABLE_COPY_MOVE(GuiFixture)

    // False, with nothing opened, when a temporary folder or an image cannot be made.
    bool openState(int imageCount);
    // Closes and deletes every top-level window first, so that none outlives the state.
    void closeState();
    // Lists `dir` again through a change transaction, row 0 current.
    void scan(const QString& dir);
    // Catalogues `path` with exactly `tags`, applied by the tag rules and stored at `modified`;
    // call before any view reads the file's entry.
    bool storeTags(const QString& path, const QStringList& tags,
                   const QDateTime& modified = QDateTime::currentDateTime());
    // The item the catalogue holds for the file at `path`; an empty record when it has none.
    tavrin::FileItemRecord storedItem(const QString& path);

    std::unique_ptr<TemporaryHome> home;
    std::unique_ptr<QTemporaryDir> folder;
    std::unique_ptr<tavrin::Engine> engine;
    std::shared_ptr<desktop::MainState> state;
    QStringList paths;
};

// Deletes the windows and views that closing or deleteLater() left pending.
void deletePendingWidgets();

} // namespace testsupport
