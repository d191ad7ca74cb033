// SPDX-License-Identifier: MIT
#include "gui/views/tagcompletion.h"

#include "model/filelist.h"

#include <QAbstractItemView>
#include <QCompleter>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QLineEdit>

#include <algorithm>
#include <utility>

namespace desktop {

namespace {

QCompleter* newTagCompleter(QLineEdit* edit, FileList* list)
{
    TagVocabulary* vocabulary = list->tagVocabulary();
    vocabulary->startReading();
    auto* completer = new QCompleter(vocabulary, edit);
    completer->setCaseSensitivity(Qt::CaseInsensitive);
    // The vocabulary's own order, most-used first, is the order offered.
    completer->setModelSorting(QCompleter::UnsortedModel);
    completer->setCompletionMode(QCompleter::PopupCompletion);
    return completer;
}

// Parentheses are words of their own in an infix query, so "(ca" completes "ca".
bool separatesWords(QChar c)
{
    return c == QLatin1Char(' ') || c == QLatin1Char('(') || c == QLatin1Char(')');
}

// Completes the word under the cursor of a query edit and walks the query history on Up and
// Down. Belongs to the edit.
class QueryEditHelper final : public QObject
{
public:
    QueryEditHelper(QLineEdit* edit, FileList* list)
        : QObject(edit), edit(edit), history(list->queryHistory()),
          completer(newTagCompleter(edit, list))
    {
        completer->setWidget(edit);
        connect(edit, &QLineEdit::textEdited, this, &QueryEditHelper::onTextEdited);
        connect(edit, &QLineEdit::returnPressed, this, &QueryEditHelper::onReturn);
        connect(completer, qOverload<const QString&>(&QCompleter::activated), this,
                &QueryEditHelper::insertCompletion);
        edit->installEventFilter(this);
    }
    Q_DISABLE_COPY_MOVE(QueryEditHelper)

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::KeyPress)
            return false;
        const auto* key = static_cast<QKeyEvent*>(event);
        if (popupWatched && watched == completer->popup())
            return key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter
                       ? enterFromPopup(key)
                       : false;
        if (watched != edit)
            return false;
        const Qt::KeyboardModifiers modifiers = key->modifiers() & ~Qt::KeypadModifier;
        if ((key->key() != Qt::Key_Up && key->key() != Qt::Key_Down) ||
            modifiers != Qt::NoModifier)
            return false;
        recall(key->key() == Qt::Key_Up ? 1 : -1);
        return true;
    }

private:
    // The start and end of the word around the cursor.
    std::pair<int, int> wordAtCursor() const
    {
        const QString text = edit->text();
        int start = edit->cursorPosition();
        while (start > 0 && !separatesWords(text.at(start - 1)))
            --start;
        int end = edit->cursorPosition();
        while (end < text.size() && !separatesWords(text.at(end)))
            ++end;
        return {start, end};
    }

    void onTextEdited()
    {
        stepsBack = 0;
        const int start = wordAtCursor().first;
        const QString prefix = edit->text().mid(start, edit->cursorPosition() - start);
        if (prefix.isEmpty()) {
            completer->popup()->hide();
            return;
        }
        completer->setCompletionPrefix(prefix);
        if (completer->completionCount() == 0) {
            completer->popup()->hide();
            return;
        }
        if (!popupWatched) {
            // Made on first use, after the completer's own filter, so this one sees keys first.
            completer->popup()->installEventFilter(this);
            popupWatched = true;
        }
        completer->popup()->setCurrentIndex(QModelIndex());
        completer->complete();
    }

    void insertCompletion(const QString& tag)
    {
        const auto [start, end] = wordAtCursor();
        QString text = edit->text();
        text.replace(start, end - start, tag);
        edit->setText(text);
        edit->setCursorPosition(start + int(tag.size()));
    }

    // Return while offers show enters the query, with the highlighted offer if any, as it
    // does without them: the completer alone would hand the key to the edit but not to the
    // dialog or view around it.
    bool enterFromPopup(const QKeyEvent* key)
    {
        const QModelIndex offer = completer->popup()->currentIndex();
        if (offer.isValid())
            insertCompletion(offer.data().toString());
        completer->popup()->hide();
        QKeyEvent enter(QEvent::KeyPress, key->key(), key->modifiers(), key->text());
        QCoreApplication::sendEvent(edit, &enter);
        return true;
    }

    void onReturn()
    {
        history.add(edit->text());
        stepsBack = 0;
    }

    // Steps `by` queries back (1) or forward (-1) through the history.
    void recall(int by)
    {
        const QStringList& queries = history.entries();
        const int target = std::clamp(stepsBack + by, 0, int(queries.size()));
        if (target == stepsBack)
            return;
        if (stepsBack == 0)
            draft = edit->text();
        stepsBack = target;
        edit->setText(stepsBack == 0 ? draft : queries.at(queries.size() - stepsBack));
    }

    QLineEdit* edit;
    QueryHistory& history;
    QCompleter* completer;
    // How far back in the history the edit shows; 0 for the text typed, kept in `draft`.
    int stepsBack = 0;
    QString draft;
    bool popupWatched = false;
};

} // namespace

void completeTagsIn(QLineEdit* edit, FileList* list)
{
    edit->setCompleter(newTagCompleter(edit, list));
}

void makeQueryEdit(QLineEdit* edit, FileList* list)
{
    new QueryEditHelper(edit, list);
}

} // namespace desktop
