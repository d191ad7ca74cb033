// SPDX-License-Identifier: MIT
#include "gui/views/view.h"

#include "engine/engine.h"
#include "gui/mainwindow.h"

#include <QDateTime>
#include <QItemSelectionModel>

namespace desktop {

View::View(FileList* list) : View(nullptr, list)
{}

View::View(MainWindow* mainWindow, FileList* list)
    : QWidget(nullptr), FileListListener(list), mainWindow(mainWindow)
{}

bool View::addTagToSelection(const QString& tag)
{
    if (mainWindow && tag != QLatin1String("del"))
        mainWindow->lastTag = tag;
    return editSelection(&tavrin::FileItemRecord::insertTag, tag);
}

bool View::removeTagFromSelection(const QString& tag)
{
    return editSelection(&tavrin::FileItemRecord::eraseTag, tag);
}

bool View::editSelection(TagEdit edit, const QString& tag)
{
    bool anyRotationChanged = false;
    FileList* list = fileList();
    const QDateTime now = QDateTime::currentDateTime();
    const QModelIndexList selected = list->selectionModel()->selectedIndexes();
    for (const QModelIndex& index : selected) {
        const EntryHandle entry = list->entryAt(index.row());
        tavrin::FileItemRecord& item = entry->item();
        // A file that could not be catalogued (unreadable, empty) has no item to store tags in.
        if (item.id.isNull())
            continue;
        tavrin::Engine::instance->getItem(item);
        bool rotationChanged = false;
        if ((item.*edit)(tag, &rotationChanged))
            tavrin::Engine::instance->saveItem(item, now);
        if (rotationChanged) {
            anyRotationChanged = true;
            entry->reloadRotation();
            list->notifyEntryChanged(index.row(), this);
        }
    }
    list->emitAllChanged();
    return anyRotationChanged;
}

} // namespace desktop
