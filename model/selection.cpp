// SPDX-License-Identifier: MIT
#include "model/selection.h"

#include "model/filelist.h"

#include <QItemSelectionModel>

#include <algorithm>
#include <utility>

namespace desktop {

namespace {

// Above this product of the old and the new selection's range counts, a change of the
// selection is announced in two steps (see RowSelectionModel::select).
constexpr qsizetype comparisonLimit = 1024;

} // namespace

void RowSelectionModel::select(const QItemSelection& selection, SelectionFlags command)
{
    const bool plain = !(command & (Deselect | Toggle | Current | Columns));
    std::vector<std::pair<int, int>> runs;
    const QItemSelection before = this->selection();
    if (!(command & Select) || !plain || !takeRuns(selection, command & Rows, runs) ||
        (!(command & Clear) && !takeRuns(before, false, runs))) {
        QItemSelectionModel::select(selection, command);
        return;
    }
    std::sort(runs.begin(), runs.end());
    const int lastColumn = model()->columnCount() - 1;
    QItemSelection compact;
    for (size_t first = 0; first < runs.size();) {
        int bottom = runs[first].second;
        size_t next = first + 1;
        for (; next < runs.size() && runs[next].first <= bottom + 1; ++next)
            bottom = std::max(bottom, runs[next].second);
        compact.append(QItemSelectionRange(model()->index(runs[first].first, 0),
                                           model()->index(bottom, lastColumn)));
        first = next;
    }
    if (compact == before)
        return;
    // All old rows going, then all new ones coming: the same change, told without
    // comparing every old range with every new one.
    if (!before.isEmpty() && before.size() * compact.size() > comparisonLimit) {
        QItemSelectionModel::select(QItemSelection(), Clear);
        QItemSelectionModel::select(compact, Select);
    } else {
        QItemSelectionModel::select(compact, ClearAndSelect);
    }
}

bool RowSelectionModel::takeRuns(const QItemSelection& ranges, bool expand,
                                 std::vector<std::pair<int, int>>& runs) const
{
    const int lastColumn = model()->columnCount() - 1;
    for (const QItemSelectionRange& range : ranges) {
        if (!range.isValid() || range.parent().isValid() || range.model() != model())
            return false;
        if (!expand && (range.left() != 0 || range.right() != lastColumn))
            return false;
        runs.emplace_back(range.top(), range.bottom());
    }
    return true;
}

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

std::optional<QItemSelection> matchingRows(FileList* list, const tavrin::Token& query,
                                           const std::function<void()>& pause, int rowsPerPart)
{
    QItemSelection ranges;
    const quint64 generation = list->rowsGeneration();
    const int count = list->rowCount();
    const int lastColumn = list->columnCount() - 1;
    int runStart = -1;
    for (int row = 0; row <= count; ++row) {
        if (pause && row > 0 && row % rowsPerPart == 0) {
            pause();
            if (list->rowsGeneration() != generation)
                return std::nullopt;
        }
        // Read in place: a handle copied for each row would cost two atomic counts.
        const bool matches =
            row < count && query.matches(list->rowEntries()[size_t(row)]->item().tags);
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
