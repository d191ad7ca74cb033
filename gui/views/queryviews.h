// SPDX-License-Identifier: MIT
#pragma once

#include "engine/tagquery.h"
#include "gui/views/view.h"

#include <QString>

#include <memory>

class QCheckBox;
class QHBoxLayout;
class QLineEdit;

namespace desktop {

// The views that put tag queries to work on the shared list. A query that does not parse
// changes nothing; the views that take a query on entry select its text. Why a query does not
// parse, or that it matches no file, is shown for a few seconds in the status bar of the window
// that holds the view. Matching reads the tags of the rows it visits (see readTags). GUI thread
// only.

// Sets the list's tag filter through a change transaction: only matching files stay listed.
class QueryView final : public View
{
    Q_OBJECT

public:
    explicit QueryView(FileList* list);

public slots:
    void onClear();
    void onEntry();

private:
    QLineEdit* queryEdit;
};

// Replaces the selection with the matching rows when a query is entered; an empty query keeps
// the selection.
class TagSelectView final : public View
{
    Q_OBJECT

public:
    explicit TagSelectView(FileList* list);

public slots:
    void onClear();
    void onEntry();

private:
    QLineEdit* queryEdit;
};

// Moves the current row to the first, previous, next or last matching row, wrapping around the
// end of the list. Keeps the parse of the last query text until the text changes.
class SearchView : public View
{
    Q_OBJECT

public:
    explicit SearchView(FileList* list);

public slots:
    void onClear();
    void onFirst();
    void onPrev();
    void onNext();
    void onLast();

protected:
    // Parses the edit's text when it differs from the last one; true when the query is usable,
    // otherwise says why in the status bar.
    bool updateQuery();

    QLineEdit* queryEdit;
    // "not" does not parse, so the cache starts consistent and the first search parses.
    QString lastQueryText = QStringLiteral("not");
    std::shared_ptr<tavrin::Token> query;
    QHBoxLayout* buttonRow;
    // Why `lastQueryText` does not parse; empty when it does.
    QString queryProblem;

private:
    void searchFrom(int start, int step);
};

// A search view that can also select every matching row, leaving the current row in place.
class SearchSelectView final : public SearchView
{
    Q_OBJECT

public:
    explicit SearchSelectView(FileList* list);

public slots:
    void onHighlight();
};

// Switches the list between shuffled and path order through a change transaction.
class ShuffleView final : public View
{
    Q_OBJECT

public:
    explicit ShuffleView(FileList* list);

public slots:
    void onToggle(int state);

private:
    QCheckBox* shuffleBox;
};

// Replaces the list's selection with the rows matching `query`, parsed from `text`, once their
// tags are read, and says in the status bar when no row matches; false, changing nothing, when
// the user cancelled the reading.
bool selectMatchingRows(QWidget* parent, FileList* list, const tavrin::Token& query,
                        const QString& text);

// What the user is told about a query that does not parse, given the parser's reason.
QString refusedQueryMessage(const QString& reason);

} // namespace desktop
