// SPDX-License-Identifier: MIT
#include "engine/filemoves.h"

#include "engine/engine.h"
#include "engine/fileutils.h"

namespace tavrin {

bool recordMove(Engine& engine, const QString& source, const QString& destination)
{
    FilePathRecord record;
    const LookupResult found = engine.getItemByPath(source, nullptr, nullptr, &record);
    if (found != Found && found != NoFile)
        return false;
    // Once the source is gone its entry can no longer be checked against it, but a move keeps
    // the modification time and size, so the destination is checked instead.
    const QString path = canonicalPath(destination);
    if (record.hash.isEmpty() || path.isEmpty() ||
        checkPathRecord(path, record) != PathCheck::Unchanged) {
        engine.removePath(source);
        return false;
    }
    if (engine.movePath(source, path, record.hash) != AddFailed)
        return true;
    engine.removePath(source);
    return false;
}

bool recordCopy(Engine& engine, const QString& source, const QString& destination)
{
    FilePathRecord record;
    if (engine.getItemByPath(source, nullptr, nullptr, &record) != Found)
        return false;
    const QString path = canonicalPath(destination);
    return !path.isEmpty() && engine.addFile(path, &record.hash) != AddFailed;
}

} // namespace tavrin
