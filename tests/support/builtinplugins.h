// SPDX-License-Identifier: MIT
#pragma once

#include "gui/plugin.h"

#include <QList>
#include <QString>
#include <QStringList>

// What the built-in plug-ins should make of every window, for the tests of the plug-ins and of
// the linked program.
namespace testsupport {

// An entry of a menu or of the registry, and whether its plug-in is linked into this build.
struct ExpectedPlugin
{
    QString name;
    int kind;
    bool linked;
};

// "Delete Selected Files" and "Folders" come with the file operations and the folder view: until
// their files join tavrin_plugins they are expected nowhere.
inline constexpr bool notLinkedYet = false;

// Every built-in plug-in, in registration order.
inline QList<ExpectedPlugin> builtInPlugins()
{
    using desktop::MainPlugin;
    return {
        {"Select All", MainPlugin::SelectionKind, true},
        {"Delete Selected Files", MainPlugin::SelectionKind, notLinkedYet},
        {"Reload List", MainPlugin::SelectionKind, true},
        {"Select by Tags", MainPlugin::SelectionKind, true},
        {"Tag Editor", MainPlugin::ViewKind, true},
        {"Filter by Tags", MainPlugin::ViewKind, true},
        {"Select by Tags", MainPlugin::ViewKind, true},
        {"Search by Tags", MainPlugin::ViewKind, true},
        {"File List", MainPlugin::ViewKind, true},
        {"Folders", MainPlugin::ViewKind, notLinkedYet},
        {"Thumbnails", MainPlugin::ViewKind, true},
        {"Thumb Strip", MainPlugin::ViewKind, true},
        {"Image", MainPlugin::ViewKind, true},
        {"Image with Controls", MainPlugin::ViewKind, true},
    };
}

// The Selection and Views menus of every window, sorted by name.
inline QList<ExpectedPlugin> selectionMenuEntries()
{
    using desktop::MainPlugin;
    return {
        {"Delete Selected Files", MainPlugin::SelectionKind, notLinkedYet},
        {"Reload List", MainPlugin::SelectionKind, true},
        {"Select All", MainPlugin::SelectionKind, true},
        {"Select by Tags", MainPlugin::SelectionKind, true},
    };
}

inline QList<ExpectedPlugin> viewsMenuEntries()
{
    using desktop::MainPlugin;
    return {
        {"File List", MainPlugin::ViewKind, true},
        {"Filter by Tags", MainPlugin::ViewKind, true},
        {"Folders", MainPlugin::ViewKind, notLinkedYet},
        {"Image", MainPlugin::ViewKind, true},
        {"Image with Controls", MainPlugin::ViewKind, true},
        {"Search by Tags", MainPlugin::ViewKind, true},
        {"Select by Tags", MainPlugin::ViewKind, true},
        {"Tag Editor", MainPlugin::ViewKind, true},
        {"Thumb Strip", MainPlugin::ViewKind, true},
        {"Thumbnails", MainPlugin::ViewKind, true},
    };
}

// The linked entries as "name/kind".
inline QStringList linkedEntries(const QList<ExpectedPlugin>& entries)
{
    QStringList texts;
    for (const ExpectedPlugin& entry : entries) {
        if (entry.linked)
            texts.append(entry.name + QLatin1Char('/') + QString::number(entry.kind));
    }
    return texts;
}

inline QStringList linkedNames(const QList<ExpectedPlugin>& entries)
{
    QStringList names;
    for (const ExpectedPlugin& entry : entries) {
        if (entry.linked)
            names.append(entry.name);
    }
    return names;
}

} // namespace testsupport
