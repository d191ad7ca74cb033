// SPDX-License-Identifier: MIT
#include "gui/views/tageditor.h"

#include "gui/views/tagcompletion.h"
#include "gui/views/tagreader.h"
#include "model/itemedit.h"
#include "model/selection.h"

#include <QDateTime>
#include <QItemSelectionModel>
#include <QStyle>
#include <QWidget>

#include <algorithm>

void MyCheckBox::nextCheckState()
{
    setCheckState(checkState() == Qt::Unchecked ? Qt::Checked : Qt::Unchecked);
}

namespace desktop {

namespace {

// The same rectangle with x and y, width and height exchanged: a column flow is a row flow
// laid out in these coordinates.
QRect flipped(const QRect& rect)
{
    return QRect(rect.y(), rect.x(), rect.height(), rect.width());
}

} // namespace

FlowLayout::FlowLayout(bool horizontal) : QLayout(nullptr), horizontal(horizontal)
{}

FlowLayout::~FlowLayout()
{
    for (QLayoutItem* item : items)
        delete item;
}

void FlowLayout::addItem(QLayoutItem* item)
{
    items.push_back(item);
}

QLayoutItem* FlowLayout::itemAt(int index) const
{
    return index >= 0 && index < count() ? items[size_t(index)] : nullptr;
}

QLayoutItem* FlowLayout::takeAt(int index)
{
    if (index < 0 || index >= count())
        return nullptr;
    QLayoutItem* item = items[size_t(index)];
    items.erase(items.begin() + index);
    return item;
}

int FlowLayout::count() const
{
    return int(items.size());
}

QSize FlowLayout::sizeHint() const
{
    return minimumSize();
}

QSize FlowLayout::minimumSize() const
{
    return items.empty() ? QSize(100, 100) : items.front()->minimumSize();
}

void FlowLayout::setGeometry(const QRect& rect)
{
    QLayout::setGeometry(rect);
    doLayout(rect, true);
}

bool FlowLayout::hasHeightForWidth() const
{
    return true;
}

int FlowLayout::heightForWidth(int width) const
{
    return doLayout(QRect(0, 0, width, 0), false).height();
}

void FlowLayout::insertWidget(int index, QWidget* widget)
{
    addChildWidget(widget);
    index = std::clamp(index, 0, count());
    items.insert(items.begin() + index, new QWidgetItem(widget));
    invalidate();
}

QRect FlowLayout::doLayout(const QRect& rect, bool apply) const
{
    int space = spacing();
    if (space < 0 && parentWidget())
        space = parentWidget()->style()->layoutSpacing(QSizePolicy::CheckBox,
                                                       QSizePolicy::CheckBox, Qt::Horizontal);
    space = std::max(space, 0);

    const QRect area = horizontal ? rect : flipped(rect);
    QRect covered = area;
    int x = area.x();
    int y = area.y();
    int lineExtent = 0;
    for (QLayoutItem* item : items) {
        const QSize hint = horizontal ? item->sizeHint() : item->sizeHint().transposed();
        QRect placed(QPoint(x, y), hint);
        if (x != area.x() && placed.right() >= area.right()) {
            x = area.x();
            y += space + lineExtent;
            placed.moveTopLeft(QPoint(x, y));
            lineExtent = 0;
        }
        if (apply)
            item->setGeometry(horizontal ? placed : flipped(placed));
        covered.setRight(std::max(covered.right(), placed.right()));
        covered.setBottom(std::max(covered.bottom(), placed.bottom()));
        lineExtent = std::max(lineExtent, hint.height());
        x += space + hint.width();
    }
    return horizontal ? covered : flipped(covered);
}

TagEditorView::TagEditorView(ViewHost* mainWindow, FileList* list) : View(mainWindow, list)
{
    setWindowTitle(QStringLiteral("Tag Editor"));
    setupUi(this);
    flowWidget = new QWidget;
    flowLayout = new FlowLayout(true);
    flowWidget->setLayout(flowLayout);
    dm_scrollarea->setWidget(flowWidget);
    scrollAreaWidgetContents = nullptr;

    connect(list->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { readCancelled = false; });
    connect(list->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &TagEditorView::updateEditor);
    for (QPushButton* button : {dm_addbut, dm_clearbut})
        takeFocusByTabOnly(button);
    dm_scrollarea->setFocusPolicy(Qt::NoFocus);
    completeTagsIn(dm_addedit, list);
    connect(dm_addbut, &QPushButton::clicked, this, &TagEditorView::onAdd);
    connect(dm_clearbut, &QPushButton::clicked, this, &TagEditorView::onClear);
    // A thumbnail arriving leaves the tags as they were: with a whole list selected, counting it
    // again for each would cost a walk of the list per thumbnail.
    connect(list, &FileList::dataChanged, this,
            [this](const QModelIndex&, const QModelIndex&, const QList<int>& roles) {
                if (roles != QList<int>{Qt::DecorationRole})
                    onDataChanged();
            });
    updateEditor();
}

void TagEditorView::fileListEntryChanged(FileList* list, int row)
{
    if (row == list->currentIndex())
        updateEditor();
}

MyCheckBox* TagEditorView::tagBox(const QString& tag) const
{
    const auto found = tagBoxes.find(tag);
    return found == tagBoxes.end() ? nullptr : found->second;
}

bool TagEditorView::countSelectedTags(std::map<QString, int>& counts, int& selectedCount)
{
    FileList* list = fileList();
    const std::map<QString, int> seeds = counts;
    std::vector<int> rows = selectedRows(list->selectionModel(), list->rowCount());
    // Most counts find every selected item loaded: a large selection is then walked once, and
    // read first only when the walk meets one that is not.
    bool complete = true;
    if (!countRows(rows, !readCancelled, counts, complete)) {
        if (!readTags(this, list, rows))
            readCancelled = true;
        // Reading may have let the selection or the rows change; count what holds now.
        counts = seeds;
        rows = selectedRows(list->selectionModel(), list->rowCount());
        countRows(rows, false, counts, complete);
    }
    selectedCount = int(rows.size());
    for (const auto& [tag, count] : counts)
        knownTags.insert(knownTags.end(), tag);
    // Every selected file has been read since, by the list's own loading.
    if (complete)
        readCancelled = false;
    return complete;
}

bool TagEditorView::countRows(const std::vector<int>& rows, bool stopAtUnread,
                              std::map<QString, int>& counts, bool& complete)
{
    // Read in place: a whole list may be selected.
    const std::vector<EntryHandle>& entries = fileList()->rowEntries();
    for (const int row : rows) {
        FileEntry& entry = *entries[size_t(row)];
        bool wouldBlock = false;
        if (!entry.isItemLoaded(&wouldBlock) && wouldBlock) {
            if (stopAtUnread)
                return false;
            if (readCancelled) {
                complete = false;
                continue;
            }
        }
        for (const QString& tag : entry.item().tags)
            ++counts[tag];
    }
    return true;
}

void TagEditorView::updateEditor()
{
    if (!fileList())
        return;
    if (updating) {
        updateAgain = true;
        return;
    }
    updating = true;
    do {
        updateAgain = false;
        std::map<QString, int> counts;
        for (const QString& tag : knownTags)
            counts.emplace(tag, 0);
        int selectedCount = 0;
        const bool complete = countSelectedTags(counts, selectedCount);
        for (const auto& [tag, count] : counts) {
            if (!tagBoxes.count(tag))
                addBox(tag);
        }
        for (const auto& [tag, box] : tagBoxes) {
            const int count = counts[tag];
            box->setCheckState(count == 0               ? Qt::Unchecked
                               : count == selectedCount ? Qt::Checked
                                                        : Qt::PartiallyChecked);
        }
        // States counted without some selected files may be wrong, and a click on one would
        // act on all of them: the boxes show what is known, greyed, until it is all.
        flowWidget->setEnabled(complete);
        flowLayout->update();
    } while (updateAgain);
    updating = false;
}

void TagEditorView::addBox(const QString& tag)
{
    auto* box = new MyCheckBox(tag);
    box->setTristate(true);
    takeFocusByTabOnly(box);
    connect(box, &QCheckBox::clicked, this, &TagEditorView::onCheckBox);
    const auto position = tagBoxes.emplace(tag, box).first;
    flowLayout->insertWidget(int(std::distance(tagBoxes.begin(), position)), box);
}

void TagEditorView::onDataChanged()
{
    updateEditor();
}

void TagEditorView::onAdd()
{
    const QString tag = dm_addedit->text();
    if (tag.isEmpty())
        return;
    // Refused with the text left in place, so that it can be shortened.
    const QString problem = tavrin::typedTagProblem(tag);
    if (!problem.isEmpty()) {
        showStatusMessage(this, QStringLiteral("The tag was not added: %1").arg(problem));
        return;
    }
    knownTags.insert(tag);
    addTagToSelection(tag);
    dm_addedit->clear();
}

void TagEditorView::onCheckBox(bool checked)
{
    const auto box = std::find_if(tagBoxes.begin(), tagBoxes.end(),
                                  [this](const auto& entry) { return entry.second == sender(); });
    if (box == tagBoxes.end())
        return;
    // The tag is copied: the edit's data change may run through this map again.
    const QString tag = box->first;
    if (checked)
        addTagToSelection(tag);
    else
        removeTagFromSelection(tag);
}

void TagEditorView::onClear()
{
    const ItemEdit clear = [](FileEntry&, tavrin::FileItemRecord& item, bool* rotationChanged) {
        return item.clearTags(rotationChanged);
    };
    editSelectedItems(fileList(), clear, QDateTime::currentDateTime(), this);
    updateEditor();
}

} // namespace desktop
