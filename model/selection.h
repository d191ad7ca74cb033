// SPDX-License-Identifier: MIT
#pragma once

#include "engine/tagquery.h"

#include <QItemSelection>
#include <QStringList>

#include <vector>

class QItemSelectionModel;

namespace desktop {

class FileList;

// Selection arithmetic over the shared list, in one place for the window, the views and the
// plug-ins. Rows count as selected when their first column is. Work follows the selection's
// ranges, so a few selected rows in a long list cost a few steps. GUI thread only.

// The selected rows below `rowCount`, ascending, each once.
std::vector<int> selectedRows(const QItemSelectionModel* selection, int rowCount);
int selectedRowCount(const QItemSelectionModel* selection, int rowCount);
// The full paths of the list's selected rows, in row order: what the file commands act on.
QStringList selectedPaths(FileList* list);

// One whole-row range (every column) per maximal run of rows whose item's tags match `query`,
// in row order. Loads the items it visits, which may hash files on the calling thread.
QItemSelection matchingRows(FileList* list, const tavrin::Token& query);

} // namespace desktop
