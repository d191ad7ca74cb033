// SPDX-License-Identifier: MIT
#include "support/guisupport.h"

#include "engine/thumbstore.h"
#include "gui/scanprogress.h"
#include "gui/views/tagreader.h"
#include "model/filelistloader.h"

#include <QApplication>
#include <QPointer>
#include <QTest>
#include <QWidget>

namespace testsupport {

// Sets up and tears down what window tests run on: a scratch home, a folder of images, the engine
// and the shared state. openState() creates them in that order and closeState() releases them in
// reverse, after the windows that use them are gone. deletePendingWidgets() carries out postponed
// deletions at once, without a return to the event loop.
void deletePendingWidgets()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

bool GuiFixture::openState(int imageCount)
{
    home = std::make_unique<TemporaryHome>();
    folder = std::make_unique<QTemporaryDir>();
    if (!home->isValid() || !folder->isValid())
        return false;
    paths.clear();
    for (int i = 0; i < imageCount; ++i) {
        // Two digits keep name order equal to number order: img02 comes before img10. This holds
        // up to 100 images.
        const QString path = writePatternJpeg(
            folder->filePath(QStringLiteral("img%1.jpg").arg(i, 2, 10, QLatin1Char('0'))), i);
        if (path.isEmpty())
            return false;
        paths.append(path);
    }
    engine = std::make_unique<tavrin::Engine>();
    tavrin::makeThumbsDir();
    state = std::make_shared<desktop::MainState>();
    // Listings show the scanning dialog, as in the program.
    desktop::installScanProgress();
    desktop::installTagReading();
    scan(folder->path());
    return true;
}

// Also runs from the destructor, so it must cope with a second call or a half-finished
// openState().
void GuiFixture::closeState()
{
    QApplication::closeAllWindows();
    deletePendingWidgets();
    // Deleting one window may delete another (a main window takes its full-screen view along).
    QList<QPointer<QWidget>> remaining;
    for (QWidget* widget : QApplication::topLevelWidgets())
        remaining.append(widget);
    for (const QPointer<QWidget>& widget : remaining)
        delete widget.data();
    state.reset();
    engine.reset();
    folder.reset();
    home.reset();
}

void GuiFixture::scan(const QString& dir)
{
    desktop::FileListLoader loader(&state->fileList, nullptr, true);
    loader.setBaseDir(dir);
}

bool GuiFixture::storeTags(const QString& path, const QStringList& tags, const QDateTime& modified)
{
    if (engine->addFile(path) == tavrin::AddFailed)
        return false;
    tavrin::FileItemRecord item;
    if (engine->getItemByPath(path, &item) != tavrin::Found)
        return false;
    // The loaded record is changed rather than a new one built, so its id and other fields stay as
    // catalogued. An empty `tags` leaves the item untagged.
    item.tags.clear();
    bool rotationChanged = false;
    for (const QString& tag : tags)
        item.insertTag(tag, &rotationChanged);
    return engine->saveItem(item, modified);
}

tavrin::FileItemRecord GuiFixture::storedItem(const QString& path)
{
    tavrin::FileItemRecord item;
    if (engine->getItemByPath(path, &item) != tavrin::Found)
        return tavrin::FileItemRecord();
    return item;
}

} // namespace testsupport
