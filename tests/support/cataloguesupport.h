// SPDX-License-Identifier: MIT
#pragma once

#include "engine/records.h"

#include <QMap>
#include <QString>
#include <QUuid>

// Direct SQL on catalogue files, for tests that must see or change rows behind the Engine's
// back (another program's edits, a newer version's schema, a crash's leftovers).
namespace cataloguesupport {

// Runs `sql` (one or more statements) on its own connection; returns SQLite's message on
// failure, empty on success.
QString execSql(const QString& fileName, const QString& sql);

// The first column of the first row of `sql` as text; empty when there is no row.
QString queryText(const QString& fileName, const QString& sql);

// "ok" when `pragma integrity_check` finds nothing wrong, else what it reports.
QString integrityCheck(const QString& fileName);

// Every row of "filehashes": content hash to item id (null for a row that does not decode).
QMap<QString, QUuid> hashRows(const QString& mainFile);

// Every decodable row of "fileitems", by key.
QMap<QString, tavrin::FileItemRecord> itemRows(const QString& mainFile);

// The stored value of item `id` in "fileitems", as bytes; empty when there is no row.
QByteArray itemBytes(const QString& mainFile, const QUuid& id);

// Stores `bytes` as the value of item `id` in "fileitems", replacing any row; SQLite's message
// on failure, empty on success.
QString writeItemBytes(const QString& mainFile, const QUuid& id, const QByteArray& bytes);

// An item record of `id` holding one tag more than an item may have ("cat" and t0, t1, ...), as
// a writer without the limit would have stored it: the loader refuses it, so it is damaged.
QByteArray overfullItemBytes(const QUuid& id);

} // namespace cataloguesupport
