// SPDX-License-Identifier: MIT
#pragma once

#include "gui/plugin.h"

#include <QList>
#include <QString>
#include <QStringList>

// What the built-in plug-ins should make of every window, for the tests of the plug-ins and of
// the linked program.
namespace testsupport {

// An entry of a menu or of the registry.
struct ExpectedPlugin
{
    QString name;
    int kind;
};

// Every built-in plug-in, in registration order.
inline QList<ExpectedPlugin> builtInPlugins()
{
    using desktop::MainPlugin;
    return {
        {"Select All", MainPlugin::SelectionKind},
        {"Delete Selected Files", MainPlugin::SelectionKind},
        {"Reload List", MainPlugin::SelectionKind},
        {"Select by Tags", MainPlugin::SelectionKind},
        {"Tag Editor", MainPlugin::ViewKind},
        {"Filter by Tags", MainPlugin::ViewKind},
        {"Select by Tags", MainPlugin::ViewKind},
        {"Search by Tags", MainPlugin::ViewKind},
        {"File List", MainPlugin::ViewKind},
        {"Folders", MainPlugin::ViewKind},
        {"Thumbnails", MainPlugin::ViewKind},
        {"Thumb Strip", MainPlugin::ViewKind},
        {"Image", MainPlugin::ViewKind},
        {"Image with Controls", MainPlugin::ViewKind},
    };
}

// The Selection and Views menus of every window, sorted by name.
inline QList<ExpectedPlugin> selectionMenuEntries()
{
    using desktop::MainPlugin;
    return {
        {"Delete Selected Files", MainPlugin::SelectionKind},
        {"Reload List", MainPlugin::SelectionKind},
        {"Select All", MainPlugin::SelectionKind},
        {"Select by Tags", MainPlugin::SelectionKind},
    };
}

inline QList<ExpectedPlugin> viewsMenuEntries()
{
    using desktop::MainPlugin;
    return {
        {"File List", MainPlugin::ViewKind},
        {"Filter by Tags", MainPlugin::ViewKind},
        {"Folders", MainPlugin::ViewKind},
        {"Image", MainPlugin::ViewKind},
        {"Image with Controls", MainPlugin::ViewKind},
        {"Search by Tags", MainPlugin::ViewKind},
        {"Select by Tags", MainPlugin::ViewKind},
        {"Tag Editor", MainPlugin::ViewKind},
        {"Thumb Strip", MainPlugin::ViewKind},
        {"Thumbnails", MainPlugin::ViewKind},
    };
}

// The entries as "name/kind".
inline QStringList entryTexts(const QList<ExpectedPlugin>& entries)
{
    QStringList texts;
    for (const ExpectedPlugin& entry : entries)
        texts.append(entry.name + QLatin1Char('/') + QString::number(entry.kind));
    return texts;
}

inline QStringList entryNames(const QList<ExpectedPlugin>& entries)
{
    QStringList names;
    for (const ExpectedPlugin& entry : entries)
        names.append(entry.name);
    return names;
}

} // namespace testsupport
