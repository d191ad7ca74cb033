// SPDX-License-Identifier: MIT
#pragma once

#include "engine/tagquery.h"

#include <QItemSelection>
#include <QItemSelectionModel>
#include <QStringList>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace desktop {

class FileList;

// The list's shared selection. A selection of whole rows, as the views and commands make, is
// kept as one range per run of selected rows: the toolkit's model keeps the ranges of earlier
// selections beside a new one and merges them again on every read, and compares old and new
// ranges pairwise on every change, which costs the product of their counts (a selection by
// tags over 100,000 rows has thousands of runs). Other selections are left to the toolkit.
class RowSelectionModel final : public QItemSelectionModel
{
public:
    using QItemSelectionModel::QItemSelectionModel;
    using QItemSelectionModel::select;

    void select(const QItemSelection& selection, SelectionFlags command) override;

private:
    // Appends the row runs of `ranges`; false when one is not whole rows (unless `expand`,
    // which makes it so) or not a top-level range.
    bool takeRuns(const QItemSelection& ranges, bool expand,
                  std::vector<std::pair<int, int>>& runs) const;
};

// Selection arithmetic over the shared list, in one place for the window, the views and the
// plug-ins. Rows count as selected when their first column is. Work follows the selection's
// ranges, so a few selected rows in a long list cost a few steps. GUI thread only.

// The selected rows below `rowCount`, ascending, each once.
std::vector<int> selectedRows(const QItemSelectionModel* selection, int rowCount);
int selectedRowCount(const QItemSelectionModel* selection, int rowCount);
// The full paths of the list's selected rows, in row order: what the file commands act on.
QStringList selectedPaths(FileList* list);

// One whole-row range (every column) per maximal run of rows whose item's tags match `query`,
// in row order. Loads the items it visits, which may hash files on the calling thread. When a
// `pause` is given, it is called after every `rowsPerPart` rows and may let events run; should
// the rows change meanwhile, the walk gives up and returns nothing.
std::optional<QItemSelection> matchingRows(FileList* list, const tavrin::Token& query,
                                           const std::function<void()>& pause = {},
                                           int rowsPerPart = 8192);

} // namespace desktop
