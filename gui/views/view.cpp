// SPDX-License-Identifier: MIT
#include "gui/views/view.h"

#include "gui/mainwindow.h"
#include "model/itemedit.h"

#include <QDateTime>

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
    const ItemEdit tagEdit = [edit, &tag](FileEntry&, tavrin::FileItemRecord& item,
                                          bool* rotationChanged) {
        return (item.*edit)(tag, rotationChanged);
    };
    return editSelectedItems(fileList(), tagEdit, QDateTime::currentDateTime(), this);
}

} // namespace desktop
