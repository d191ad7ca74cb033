// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

namespace tavrin {

class Engine;

// Brings the path cache in line after a file was moved or copied on disk, so that a catalogued
// file keeps its item, and with it its tags, without being read again. A deleted file needs only
// Engine::removePath: its item and hash stay for other copies of the content. These use the
// engine's own calls and so its thread rule.

// `source` was moved to `destination`. When the source's entry was current when the file left
// (the moved file has the size and modification time it records), the destination takes its
// hash and the source's entry goes, in one write. A file changed since it was catalogued only
// loses its source entry, and is hashed when next looked at rather than take the item of its
// old content. True when the destination was recorded.
bool recordMove(Engine& engine, const QString& source, const QString& destination);

// `source` was copied to `destination`: the destination gets the source's hash when the source's
// entry is current. True when the destination was recorded.
bool recordCopy(Engine& engine, const QString& source, const QString& destination);

} // namespace tavrin
