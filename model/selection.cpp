// SPDX-License-Identifier: MIT
#include "model/selection.h"

#include "model/filelist.h"

#include <QItemSelectionModel>

#include <algorithm>
#include <utility>

namespace desktop {

std::vector<int> selectedRows(const QItemSelectionModel* selection, int rowCount)
{
    // The ranges may overlap (a row selected in several columns, or twice by ctrl-clicks), so
    // they are merged before the rows are listed.
    std::vector<std::pair<int, int>> spans;
    for (const QItemSelectionRange& range : selection->selection()) {
        if (range.left() > 0 || range.right() < 0 || range.parent().isValid())
            continue;
        const int top = std::max(range.top(), 0);
        const int bottom = std::min(range.bottom(), rowCount - 1);
        if (top <= bottom)
            spans.emplace_back(top, bottom);
    }
    std::sort(spans.begin(), spans.end());
    std::vector<int> rows;
    int next = 0;
    for (const auto& [top, bottom] : spans) {
        for (int row = std::max(top, next); row <= bottom; ++row)
            rows.push_back(row);
        next = std::max(next, bottom + 1);
    }
    return rows;
}

QStringList selectedPaths(FileList* list)
{
    QStringList paths;
    for (const int row : selectedRows(list->selectionModel(), list->rowCount()))
        paths.append(list->entryAt(row)->path());
    return paths;
}

int selectedRowCount(const QItemSelectionModel* selection, int rowCount)
{
    return int(selectedRows(selection, rowCount).size());
}

QItemSelection matchingRows(FileList* list, const tavrin::Token& query)
{
    QItemSelection ranges;
    const int count = list->rowCount();
    const int lastColumn = list->columnCount() - 1;
    int runStart = -1;
    for (int row = 0; row <= count; ++row) {
        const bool matches = row < count && query.matches(list->entryAt(row)->item().tags);
        if (matches && runStart < 0)
            runStart = row;
        if (!matches && runStart >= 0) {
            ranges.append(
                QItemSelectionRange(list->index(runStart, 0), list->index(row - 1, lastColumn)));
            runStart = -1;
        }
    }
    return ranges;
}

} // namespace desktop
