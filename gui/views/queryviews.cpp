// SPDX-License-Identifier: MIT
#include "gui/views/queryviews.h"

#include "gui/views/tagcompletion.h"
#include "gui/views/tagreader.h"
#include "model/filelistloader.h"
#include "model/selection.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QCoreApplication>
#include <QEventLoop>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>

#include <numeric>
#include <optional>

namespace desktop {

namespace {

// The button has no parent yet: `view` only lends its style, and the layout the button is added to
// hands it to the view once that layout is installed there.
QPushButton* makeButton(QWidget* view, QStyle::StandardPixmap icon, const QString& text)
{
    auto* button = new QPushButton(view->style()->standardIcon(icon), text);
    takeFocusByTabOnly(button);
    return button;
}

// "Tags:" (or another label), the query edit and "Clear", in one row.
QHBoxLayout* queryRow(const QString& label, QLineEdit* edit, QPushButton* clear)
{
    auto* row = new QHBoxLayout;
    row->addWidget(new QLabel(label), 0);
    row->addWidget(edit, 0);
    row->addWidget(clear, 0);
    return row;
}

// Row numbers from 0 up to the row count, in list order; an empty list gives an empty vector.
std::vector<int> allRows(const FileList* list)
{
    std::vector<int> rows(size_t(list->rowCount()));
    std::iota(rows.begin(), rows.end(), 0);
    return rows;
}

QString noMatchMessage(const QString& text)
{
    return QStringLiteral("No file matches %1").arg(text);
}

// The empty query, also one of spaces only, matches every file.
bool matchesEveryFile(const QString& text)
{
    // Only spaces count: "" passes as 0 == 0 and two spaces as 2 == 2, while "a b" fails as 1 !=
    // 3. A tab counts as text.
    return text.count(QLatin1Char(' ')) == text.size();
}

} // namespace

QString refusedQueryMessage(const QString& reason)
{
    return QStringLiteral("The query does not parse: %1").arg(reason);
}

// False means that tags could not be read, and the selection is then not replaced. Finding no
// match still returns true: it clears the selection and says so. `query` is held by reference
// while events are handled, so the caller must keep its tree alive throughout.
bool selectMatchingRows(QWidget* parent, FileList* list, const tavrin::Token& query,
                        const QString& text)
{
    if (!readTags(parent, list, allRows(list)))
        return false;
    // A long list is matched in parts, the window repainting between them. Should the rows
    // change meanwhile, the new ones are read and matched in one go.
    std::optional<QItemSelection> matching = matchingRows(
        list, query, [] { QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents); });
    if (!matching) {
        // The rows are numbered afresh, since the list may now have another length. The second
        // matching gets no callback, so no events are handled between its parts.
        if (!readTags(parent, list, allRows(list)))
            return false;
        matching = matchingRows(list, query);
    }
    // Replaces the earlier selection instead of adding to it; the current row does not move.
    list->selectionModel()->select(*matching, QItemSelectionModel::ClearAndSelect);
    if (matching->isEmpty())
        showStatusMessage(parent, noMatchMessage(text));
    return true;
}

QueryView::QueryView(FileList* list) : View(list), queryEdit(new QLineEdit(list->filterText()))
{
    setWindowTitle(QStringLiteral("Tag Filter"));
    QPushButton* clear = makeButton(this, QStyle::SP_TrashIcon, QStringLiteral("Clear"));
    setLayout(queryRow(QStringLiteral("Tags:"), queryEdit, clear));
    makeQueryEdit(queryEdit, list);
    connect(clear, &QPushButton::clicked, this, &QueryView::onClear);
    // This signal comes on Return and also when the edit loses focus, so `onEntry` must cope with
    // text that did not change.
    connect(queryEdit, &QLineEdit::editingFinished, this, &QueryView::onEntry);
}

void QueryView::onClear()
{
    queryEdit->clear();
    // Clearing the edit from code does not emit `editingFinished`, so the empty filter has to be
    // applied by hand.
    onEntry();
}

void QueryView::onEntry()
{
    FileList* list = fileList();
    const QString text = queryEdit->text();
    // Without the comparison, merely tabbing out of the edit would load the list again.
    if (!list || text == list->filterText())
        return;
    QString reason;
    {
        // The inner block ends the loader's life before the row count is looked at below.
        FileListLoader loader(list, nullptr, true);
        if (!loader.setFilter(text, &reason))
            queryEdit->selectAll();
    }
    if (!reason.isEmpty())
        showStatusMessage(this, refusedQueryMessage(reason));
    else if (list->rowCount() == 0 && !matchesEveryFile(text))
        showStatusMessage(this, noMatchMessage(text));
}

TagSelectView::TagSelectView(FileList* list)
    : View(list), queryEdit(new QLineEdit(list->filterText()))
{
    setWindowTitle(QStringLiteral("Select by Tags"));
    QPushButton* clear = makeButton(this, QStyle::SP_TrashIcon, QStringLiteral("Clear"));
    setLayout(queryRow(QStringLiteral("Tags:"), queryEdit, clear));
    makeQueryEdit(queryEdit, list);
    connect(clear, &QPushButton::clicked, this, &TagSelectView::onClear);
    connect(queryEdit, &QLineEdit::editingFinished, this, &TagSelectView::onEntry);
}

// Only empties the edit: `onEntry` returns at once on empty text, so the selected rows stay
// selected.
void TagSelectView::onClear()
{
    queryEdit->clear();
    onEntry();
}

void TagSelectView::onEntry()
{
    const QString text = queryEdit->text();
    // An empty query matches every file, so leaving an empty edit would otherwise select the whole
    // list. Text of spaces only does go on to the parser.
    if (text.isEmpty() || !fileList())
        return;
    std::shared_ptr<tavrin::Token> parsed;
    QString reason;
    if (!tavrin::parseTagQuery(text, parsed, &reason)) {
        queryEdit->selectAll();
        showStatusMessage(this, refusedQueryMessage(reason));
        return;
    }
    selectMatchingRows(this, fileList(), *parsed, text);
}

SearchView::SearchView(FileList* list)
    : View(list), queryEdit(new QLineEdit(list->filterText())), buttonRow(new QHBoxLayout)
{
    setWindowTitle(QStringLiteral("Search by Tags"));
    auto* column = new QVBoxLayout(this);
    QPushButton* clear = makeButton(this, QStyle::SP_TrashIcon, QStringLiteral("Clear"));
    column->addLayout(queryRow(QStringLiteral("Tag search:"), queryEdit, clear), 0);
    makeQueryEdit(queryEdit, list);

    // The buttons appear in the order of this table.
    const struct
    {
        QStyle::StandardPixmap icon;
        const char* text;
        void (SearchView::*slot)();
    } steps[] = {
        {QStyle::SP_MediaSkipBackward, "First", &SearchView::onFirst},
        {QStyle::SP_MediaSeekBackward, "Previous", &SearchView::onPrev},
        {QStyle::SP_MediaSeekForward, "Next", &SearchView::onNext},
        {QStyle::SP_MediaSkipForward, "Last", &SearchView::onLast},
    };
    // Return alone starts a search here; with `editingFinished`, moving the focus away would step
    // to another file too.
    connect(queryEdit, &QLineEdit::returnPressed, this, &SearchView::onNext);
    connect(clear, &QPushButton::clicked, this, &SearchView::onClear);
    for (const auto& step : steps) {
        QPushButton* button = makeButton(this, step.icon, QString::fromLatin1(step.text));
        buttonRow->addWidget(button, 0);
        connect(button, &QPushButton::clicked, this, step.slot);
    }
    // The row stays reachable as a member, so that a derived view can append buttons after these.
    column->addLayout(buttonRow, 0);
    // The cache starts as the parse of "not": no query, and why.
    tavrin::parseTagQuery(lastQueryText, query, &queryProblem);
}

void SearchView::onClear()
{
    queryEdit->clear();
}

void SearchView::onFirst()
{
    searchFrom(0, 1);
}

void SearchView::onPrev()
{
    if (fileList())
        searchFrom(fileList()->currentIndex() - 1, -1);
}

void SearchView::onNext()
{
    if (fileList())
        searchFrom(fileList()->currentIndex() + 1, 1);
}

void SearchView::onLast()
{
    if (fileList())
        searchFrom(fileList()->rowCount() - 1, -1);
}

// Parses only when the text differs from the last one. A refused text is remembered as well:
// asking again repeats the stored reason without parsing. The reset keeps a failed parse from
// leaving a usable tree behind.
bool SearchView::updateQuery()
{
    const QString text = queryEdit->text();
    if (text != lastQueryText) {
        lastQueryText = text;
        if (!tavrin::parseTagQuery(text, query, &queryProblem))
            query.reset();
    }
    if (!query)
        showStatusMessage(this, refusedQueryMessage(queryProblem));
    return query != nullptr;
}

// Tests the rows one by one from `start`, in direction `step` (1 or -1), wrapping at the ends, and
// makes the first match current. A `start` outside the list ends it silently, so Previous on row 0
// and Next on the last row do nothing.
void SearchView::searchFrom(int start, int step)
{
    FileList* list = fileList();
    if (!list || start < 0)
        return;
    const int count = list->rowCount();
    if (start >= count || !updateQuery())
        return;
    // Keeps the tree alive should the text be parsed again while tags are read.
    const std::shared_ptr<tavrin::Token> searched = query;
    // The message at the end must name the text that was searched, even if `lastQueryText` has
    // changed by then.
    const QString searchedText = lastQueryText;
    bool tagsRead = false;
    int row = start;
    do {
        const EntryHandle entry = list->entryAt(row);
        bool wouldBlock = false;
        if (!tagsRead && !entry->isItemLoaded(&wouldBlock) && wouldBlock) {
            // The first file that needs hashing: read the rest of the walk in parallel.
            tagsRead = true;
            std::vector<int> rest;
            // Collects the rows still to be visited, in walking order. With 5 rows, start 3, step
            // 1 and row 4 this gives 4, 0, 1, 2. The test for an empty `rest` lets the walk begin
            // when `row` is `start` itself.
            for (int next = row; rest.empty() || next != start;) {
                rest.push_back(next);
                next += step;
                next = next < 0 ? count - 1 : next == count ? 0 : next;
            }
            // With another row count, `row`, `start` and `count` no longer fit the list, so the
            // search is dropped without a message.
            if (!readTags(this, list, rest) || list->rowCount() != count)
                return;
        }
        if (searched->matches(entry->item().tags)) {
            list->setCurrentIndex(row);
            return;
        }
        row += step;
        // With 5 rows, going forward 4 becomes 5 and then 0; going back 0 becomes -1 and then 4.
        row = row < 0 ? count - 1 : row == count ? 0 : row;
    } while (row != start);
    showStatusMessage(this, noMatchMessage(searchedText));
}

SearchSelectView::SearchSelectView(FileList* list) : SearchView(list)
{
    QPushButton* select =
        makeButton(this, QStyle::SP_FileDialogListView, QStringLiteral("Select by Tags"));
    // The base constructor has already filled and placed this row, so the button comes after Last.
    buttonRow->addWidget(select, 0);
    connect(select, &QPushButton::clicked, this, &SearchSelectView::onHighlight);
}

void SearchSelectView::onHighlight()
{
    if (!fileList() || !updateQuery())
        return;
    // This copy keeps the tree alive while matching handles events, even if `query` is replaced
    // meanwhile.
    const std::shared_ptr<tavrin::Token> searched = query;
    const QString searchedText = lastQueryText;
    selectMatchingRows(this, fileList(), *searched, searchedText);
}

ShuffleView::ShuffleView(FileList* list)
    : View(list), shuffleBox(new QCheckBox(QStringLiteral("Randomly Shuffle Image List")))
{
    // Set before the signal is connected, so that showing the present state does not run
    // `onToggle`.
    shuffleBox->setChecked(list->shuffle());
    takeFocusByTabOnly(shuffleBox);
    auto* row = new QHBoxLayout(this);
    row->addWidget(shuffleBox, 0);
    connect(shuffleBox, &QCheckBox::stateChanged, this, &ShuffleView::onToggle);
}

void ShuffleView::onToggle(int state)
{
    FileList* list = fileList();
    // The state is a Qt::CheckState, where 0 is unchecked and 2 is checked.
    const bool on = state != 0;
    if (!list || on == list->shuffle())
        return;
    FileListLoader loader(list, nullptr, true);
    loader.setShuffle(on);
}

} // namespace desktop
