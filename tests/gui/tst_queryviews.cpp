// SPDX-License-Identifier: MIT
#include "app/mainstate.h"
#include "engine/engine.h"
#include "gui/mainwindow.h"
#include "gui/views/mainimageview.h"
#include "gui/views/queryviews.h"
#include "model/filelistloader.h"
#include "support/guisupport.h"
#include "support/modelsupport.h"
#include "support/testsupport.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QBoxLayout>
#include <QCheckBox>
#include <QCompleter>
#include <QDateTime>
#include <QDockWidget>
#include <QFile>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QProgressDialog>
#include <QPushButton>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QStatusBar>
#include <QTest>
#include <QTimer>

using namespace desktop;

namespace {

// Drives the tag filter, tag selection, search and shuffle views through their own widgets and
// checks what they do to the shared file list: its rows, its current index and its selection.
// Further tests cover status bar messages, keyboard focus, completion and query recall. Qt Test
// calls init and cleanup around each test and data row, so a test starts from an opened state,
// tags files by row, builds a view on list(), then enters text or clicks. Table tests take their
// rows from the slot of the same name ending in _data. Expected row numbers rely on ten files: row
// 9 is the last one.
constexpr int fileCount = 10;

// The query edits: the filter, the tag selection line and the search line.
enum class QueryEdit
{
    Filter,
    Select,
    Search,
};
using Runs = QList<QPair<int, int>>;

// Searches the whole widget tree below the view for an exact label and takes the first match. It
// returns null when no label matches, so a label changed in the views has to change in these tests
// as well.
QPushButton* button(QWidget* view, const QString& text)
{
    for (QPushButton* candidate : view->findChildren<QPushButton*>()) {
        if (candidate->text() == text)
            return candidate;
    }
    return nullptr;
}

// Presses Cancel on a progress dialog the moment it is shown, noting its label and maximum.
class DialogCanceller final : public QObject
{
public:
    // Installed on the application, it sees the events of the other objects too; the cast and the
    // event type narrow them to a progress dialog being shown.
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        auto* dialog = qobject_cast<QProgressDialog*>(watched);
        if (dialog && event->type() == QEvent::Show) {
            // The text is taken before the click, while the dialog is still in its initial state.
            // A label "Reading tags" with a maximum of 3 gives "Reading tags 3".
            shownText =
                dialog->labelText() + QLatin1Char(' ') + QString::number(dialog->maximum());
            if (QPushButton* cancel = button(dialog, QStringLiteral("Cancel")))
                cancel->click();
        }
        // False passes the event on, so the dialog still handles its own show event.
        return false;
    }

    // Stays empty until a progress dialog is shown, so comparing it with a text also proves that a
    // dialog came up.
    QString shownText;
};

} // namespace

// Lets QueryEdit be a test data column. The macro specialises a Qt template, so it has to stand
// outside the anonymous namespace and before the first addColumn or QFETCH of the type.
Q_DECLARE_METATYPE(QueryEdit)

class TestQueryViews : public QObject, public testsupport::GuiFixture
{
    Q_OBJECT

private:
    // The rows index `paths`, which agrees with the rows of the list while that is neither
    // filtered nor shuffled. It stops at the first failure and returns false, so that the caller's
    // QVERIFY ends the test itself and not just this helper.
    bool tagRows(const QList<int>& rows, const QString& tag)
    {
        for (const int row : rows) {
            if (!storeTags(paths[row], {tag}))
                return false;
        }
        return true;
    }

    // Goes through `state` on each call, because init and cleanup open and close the state around
    // each test.
    FileList& list() { return state->fileList; }

    // Keeps the order of the model, so a comparison checks the order of the files as well as which
    // ones are listed.
    QStringList listedPaths()
    {
        QStringList listed;
        for (int row = 0; row < list().rowCount(); ++row)
            listed.append(list().entryAt(row)->path());
        return listed;
    }

    // Turns the selection into sorted pairs of first and last row, so the order in which the
    // selection model holds its ranges does not matter. Rows 2, 3 and 7 give {2, 3} and {7, 7}.
    // Touching ranges are not merged: rows 2 and 3 selected as two ranges would give two pairs.
    Runs selectedRuns()
    {
        Runs runs;
        for (const QItemSelectionRange& range : list().selectionModel()->selection()) {
            // A range that does not span all columns adds the pair {-1, -1}, which no test
            // expects, so a partly selected row makes the comparison fail.
            if (range.left() != 0 || range.right() != list().columnCount() - 1)
                runs.append({-1, -1});
            runs.append({range.top(), range.bottom()});
        }
        std::sort(runs.begin(), runs.end());
        return runs;
    }

    // A negative row means no current row. Clearing the selection model drops the current index
    // together with the selection, after which currentIndex() reads -1.
    void setCurrent(int row)
    {
        if (row < 0)
            list().selectionModel()->clear();
        else
            list().setCurrentIndex(row);
    }

    // setText replaces the whole line without counting as typing, and Return then submits it.
    // Tests that need the effect of typing use keyClicks instead.
    static void enter(QLineEdit* edit, const QString& text)
    {
        edit->setText(text);
        QTest::keyClick(edit, Qt::Key_Return);
    }

    // The edit of the `kind` view in a shown window that also shows the image.
    QLineEdit* queryEditIn(MainWindow* window, QueryEdit kind)
    {
        // The filter and search views are looked up among those the window already has, while the
        // tag selection view is created here and floated. A second call for Select therefore makes
        // a second view. The result is null when the window has no view of the wanted kind.
        QWidget* view = nullptr;
        if (kind == QueryEdit::Filter)
            view = window->findChild<QueryView*>();
        else if (kind == QueryEdit::Search)
            view = window->findChild<SearchView*>();
        else {
            view = new TagSelectView(&list());
            window->addFloatingDock(view);
        }
        return view ? view->findChild<QLineEdit*>() : nullptr;
    }

    MainWindow* showWindow()
    {
        auto* window = new MainWindow(FolderAndListLayout, state);
        window->resize(1000, 800);
        window->show();
        window->activateWindow();
        // Only a warning, because QVERIFY expands to a plain return and cannot be used in a
        // function that returns a value. The focus and key checks of the caller would then show
        // the problem.
        if (!QTest::qWaitForWindowActive(window))
            qWarning("window not active");
        return window;
    }

private slots:
    // Sends the standard locations to test directories. It runs once, before the first init opens
    // a state, so that the user's own settings and data are not touched.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    // Runs before each data row as well as before each plain test. When it fails, Qt Test skips
    // the test function.
    void init() { QVERIFY(openState(fileCount)); }
    void cleanup() { closeState(); }

    void viewsShowTheirWidgets()
    {
        QVERIFY(tagRows({1}, QStringLiteral("cat")));
        {
            // The inner scope destroys the loader before the views are built, so they are created
            // on a list that already has its filter and must show that filter in their edits.
            FileListLoader loader(&list(), nullptr, true);
            QVERIFY(loader.setFilter(QStringLiteral("cat empty or")));
        }
        QueryView query(&list());
        TagSelectView select(&list());
        SearchSelectView search(&list());
        ShuffleView shuffle(&list());
        QCOMPARE(query.windowTitle(), QStringLiteral("Tag Filter"));
        QCOMPARE(select.windowTitle(), QStringLiteral("Select by Tags"));
        QCOMPARE(search.windowTitle(), QStringLiteral("Search by Tags"));
        QVERIFY(shuffle.windowTitle().isEmpty());
        // The name comes from the meta object, which would report a base class if the view had no
        // Q_OBJECT of its own. buttonsTakeFocusByTabOnly finds buttons by these names.
        QCOMPARE(QString::fromLatin1(search.metaObject()->className()),
                 QStringLiteral("desktop::SearchSelectView"));
        for (QWidget* view : {static_cast<QWidget*>(&query), static_cast<QWidget*>(&select),
                              static_cast<QWidget*>(&search)}) {
            auto* edit = view->findChild<QLineEdit*>();
            QVERIFY(edit);
            QCOMPARE(edit->text(), QStringLiteral("cat empty or"));
            QVERIFY(button(view, QStringLiteral("Clear")));
        }
        QCOMPARE(query.findChild<QLabel*>()->text(), QStringLiteral("Tags:"));
        QCOMPARE(search.findChild<QLabel*>()->text(), QStringLiteral("Tag search:"));
        for (const char* text : {"First", "Previous", "Next", "Last", "Select by Tags"})
            QVERIFY2(button(&search, QString::fromLatin1(text)), text);
        QCOMPARE(shuffle.findChild<QCheckBox*>()->text(),
                 QStringLiteral("Randomly Shuffle Image List"));
    }

    void filter()
    {
        QVERIFY(tagRows({2, 3, 7}, QStringLiteral("cat")));
        QueryView view(&list());
        auto* edit = view.findChild<QLineEdit*>();
        const QStringList all = paths;

        enter(edit, QStringLiteral("cat"));
        QCOMPARE(listedPaths(), QStringList({paths[2], paths[3], paths[7]}));
        QCOMPARE(list().filterText(), QStringLiteral("cat"));
        QCOMPARE(list().currentIndex(), 0);

        // The same text again opens no transaction, which would make row 0 current.
        list().setCurrentIndex(2);
        // Created after the first filter was applied, so it counts only what follows: neither the
        // repeated text nor the malformed one may reset the model.
        QSignalSpy resets(&list(), &FileList::modelReset);
        enter(edit, QStringLiteral("cat"));
        QCOMPARE(resets.count(), 0);
        QCOMPARE(list().currentIndex(), 2);

        // A query that does not parse selects its text and keeps the filter and the rows.
        enter(edit, QStringLiteral("a and"));
        QCOMPARE(edit->selectedText(), QStringLiteral("a and"));
        QCOMPARE(list().filterText(), QStringLiteral("cat"));
        QCOMPARE(listedPaths(), QStringList({paths[2], paths[3], paths[7]}));
        QCOMPARE(resets.count(), 0);
        QCOMPARE(list().currentIndex(), 2);

        // Clear takes effect without Return. All files come back and row 0 becomes current, just
        // as when "cat" was applied.
        button(&view, QStringLiteral("Clear"))->click();
        QVERIFY(edit->text().isEmpty());
        QCOMPARE(listedPaths(), all);
        QCOMPARE(list().currentIndex(), 0);
        QCOMPARE(list().filterText(), QString());
    }

    // `current` is the row before the click, with -1 for none, and `expected` the row after it.
    // Where both are equal, the step must not move.
    void search_data()
    {
        QTest::addColumn<QList<int>>("catRows");
        QTest::addColumn<QString>("query");
        QTest::addColumn<int>("current");
        QTest::addColumn<QString>("step");
        QTest::addColumn<int>("expected");

        const QList<int> cats{2, 3, 7};
        const QString cat = QStringLiteral("cat");
        // An empty query matches every file, so Next is a plain step from 4 to 5 and Last goes to
        // row 9.
        QTest::newRow("empty query, Next") << cats << QString() << 4 << "Next" << 5;
        QTest::newRow("empty query, Last") << cats << QString() << 4 << "Last" << 9;
        // A lone "not" lacks its operand and does not parse, so row 4 stays current.
        QTest::newRow("not matches nothing") << cats << QStringLiteral("not") << 4 << "Next" << 4;
        QTest::newRow("malformed") << cats << QStringLiteral("cat and") << 4 << "First" << 4;
        QTest::newRow("Next") << cats << cat << 3 << "Next" << 7;
        // The last row is a special case: Next from row 9 stays there, although from row 8, also
        // behind the last match, it wraps round to row 2.
        QTest::newRow("Next from the last row") << cats << cat << 9 << "Next" << 9;
        QTest::newRow("Next wraps around") << cats << cat << 8 << "Next" << 2;
        QTest::newRow("Next finds only itself") << QList<int>{5} << cat << 5 << "Next" << 5;
        QTest::newRow("Previous") << cats << cat << 7 << "Previous" << 3;
        QTest::newRow("Previous wraps around") << cats << cat << 2 << "Previous" << 7;
        // The mirror of Next on the last row: Previous on row 0 stays, while from row 2 it wraps
        // round to row 7.
        QTest::newRow("Previous on row 0") << cats << cat << 0 << "Previous" << 0;
        QTest::newRow("First") << cats << cat << 8 << "First" << 2;
        QTest::newRow("Last") << cats << cat << 0 << "Last" << 7;
        QTest::newRow("no match") << cats << QStringLiteral("dog") << 4 << "First" << 4;
        // Without a current row, Next finds the first match from the top, row 2, but Previous has
        // nowhere to start from and leaves the list without a current row.
        QTest::newRow("no current row, Next") << cats << cat << -1 << "Next" << 2;
        QTest::newRow("no current row, Previous") << cats << cat << -1 << "Previous" << -1;
    }

    void search()
    {
        QFETCH(QList<int>, catRows);
        QFETCH(QString, query);
        QFETCH(int, current);
        QFETCH(QString, step);
        QFETCH(int, expected);
        QVERIFY(tagRows(catRows, QStringLiteral("cat")));
        SearchSelectView view(&list());
        setCurrent(current);

        // The text is set without Return, which would itself step the search. The button has to
        // read the edit on its own.
        view.findChild<QLineEdit*>()->setText(query);
        QPushButton* stepButton = button(&view, step);
        QVERIFY(stepButton);
        stepButton->click();
        QCOMPARE(list().currentIndex(), expected);
    }

    // Return with an unchanged text steps on to the next match: from row 0 "cat" goes to 2, then
    // to 3. A new text replaces the query, so "dog" goes to 5, and "dog or", which does not parse,
    // leaves row 5 current.
    void searchKeepsItsQueryUntilTheTextChanges()
    {
        QVERIFY(tagRows({2, 3, 7}, QStringLiteral("cat")));
        QVERIFY(tagRows({5}, QStringLiteral("dog")));
        SearchView view(&list());
        auto* edit = view.findChild<QLineEdit*>();
        setCurrent(0);
        enter(edit, QStringLiteral("cat"));
        QCOMPARE(list().currentIndex(), 2);
        enter(edit, QStringLiteral("cat"));
        QCOMPARE(list().currentIndex(), 3);
        enter(edit, QStringLiteral("dog"));
        QCOMPARE(list().currentIndex(), 5);
        enter(edit, QStringLiteral("dog or"));
        QCOMPARE(list().currentIndex(), 5);

        // Clearing the search line leaves the current row alone, unlike Clear in the filter view,
        // which makes row 0 current.
        button(&view, QStringLiteral("Clear"))->click();
        QVERIFY(edit->text().isEmpty());
        QCOMPARE(list().currentIndex(), 5);
    }

    void selectByTags()
    {
        QVERIFY(tagRows({2, 3, 7}, QStringLiteral("cat")));
        SearchSelectView view(&list());
        // Row 5 has no "cat" tag, so the check below shows that the selection changes to the
        // matches while the current row stays on a file outside them.
        setCurrent(5);
        view.findChild<QLineEdit*>()->setText(QStringLiteral("cat"));
        button(&view, QStringLiteral("Select by Tags"))->click();
        QCOMPARE(selectedRuns(), Runs({{2, 3}, {7, 7}}));
        QCOMPARE(list().currentIndex(), 5);

        // A query that does not parse leaves the earlier selection as it was, instead of emptying
        // it.
        view.findChild<QLineEdit*>()->setText(QStringLiteral("cat or"));
        button(&view, QStringLiteral("Select by Tags"))->click();
        QCOMPARE(selectedRuns(), Runs({{2, 3}, {7, 7}}));
    }

    void tagSelection_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("byClear");
        QTest::addColumn<Runs>("expected");
        QTest::addColumn<bool>("textSelected");

        // The selection that the test makes beforehand. A data row expecting it says that the view
        // must leave the selection alone.
        const Runs kept{{4, 4}};
        QTest::newRow("query") << QStringLiteral("cat") << false << Runs({{2, 3}, {7, 7}})
                               << false;
        QTest::newRow("everything") << QStringLiteral("all") << false << Runs({{0, 9}}) << false;
        // An empty text selects nothing new here, whereas the search steps treat an empty query as
        // matching every file.
        QTest::newRow("empty text") << QString() << false << kept << false;
        QTest::newRow("Clear") << QStringLiteral("cat") << true << kept << false;
        QTest::newRow("malformed") << QStringLiteral("cat and") << false << kept << true;
        // Of the rows 0 to 9, taking out 2, 3 and 7 leaves three runs: 0 to 1, 4 to 6 and 8 to 9.
        QTest::newRow("infix") << QStringLiteral("not cat") << false
                               << Runs({{0, 1}, {4, 6}, {8, 9}}) << false;
    }

    void tagSelection()
    {
        QFETCH(QString, text);
        QFETCH(bool, byClear);
        QFETCH(Runs, expected);
        QFETCH(bool, textSelected);
        QVERIFY(tagRows({2, 3, 7}, QStringLiteral("cat")));
        TagSelectView view(&list());
        setCurrent(4);
        // Selects row 4 over all columns, because selectedRuns marks a partly covered row as a
        // mismatch. ClearAndSelect drops whatever was selected before.
        list().selectionModel()->select(
            QItemSelection(list().index(4, 0), list().index(4, list().columnCount() - 1)),
            QItemSelectionModel::ClearAndSelect);
        auto* edit = view.findChild<QLineEdit*>();

        if (byClear) {
            // The text is not submitted, so no query runs before Clear, and any change of the
            // selection would come from Clear itself.
            edit->setText(text);
            button(&view, QStringLiteral("Clear"))->click();
            QVERIFY(edit->text().isEmpty());
        } else {
            enter(edit, text);
        }
        QCOMPARE(selectedRuns(), expected);
        QCOMPARE(list().currentIndex(), 4);
        // Only a refused query ends up selected in the edit, ready to be typed over. In the other
        // cases no text is selected.
        QCOMPARE(edit->selectedText(), textSelected ? text : QString());
    }

    // Each query view, in a main window or in a floating dock of one, tells why a query does not
    // parse, or that it matches no file, in the window's status bar.
    void viewsExplainTheirQueries_data()
    {
        QTest::addColumn<QString>("viewKind");
        // "Return" means pressing that key in the edit; any other value is the label of the button
        // to click.
        QTest::addColumn<QString>("step");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("docked");
        // The non-empty messages expected, in order. An empty list means that the view must say
        // nothing.
        QTest::addColumn<QStringList>("messages");

        const auto refused = [](const char* reason) {
            return QStringList{QStringLiteral("The query does not parse: ") +
                               QString::fromLatin1(reason)};
        };
        const auto none = [](const char* text) {
            return QStringList{QStringLiteral("No file matches ") + QString::fromLatin1(text)};
        };
        const auto row = [](const char* name, const char* viewKind, const char* step,
                            const char* text, bool docked, const QStringList& messages) {
            QTest::newRow(name) << QString::fromLatin1(viewKind) << QString::fromLatin1(step)
                                << QString::fromLatin1(text) << docked << messages;
        };
        const QStringList nothing;
        row("filter, malformed", "filter", "Return", "beach and", false,
            refused("'and' needs two operands"));
        row("filter, malformed, docked", "filter", "Return", "(cat or dog", true,
            refused("'(' without ')'"));
        row("filter, no match", "filter", "Return", "dog", false, none("dog"));
        // Words side by side mean "and" in the infix form. The tagged files have "cat" but none
        // has "dog", so nothing matches, and the message quotes the text as entered.
        row("filter, infix no match", "filter", "Return", "cat dog", true, none("cat dog"));
        row("filter, match", "filter", "Return", "cat or dog", false, nothing);
        row("tag selection, malformed", "select", "Return", "cat ()", false,
            refused("nothing between '(' and ')'"));
        row("tag selection, no match, docked", "select", "Return", "dog", true, none("dog"));
        row("tag selection, match", "select", "Return", "cat", false, nothing);
        row("search, malformed", "search", "Next", "cat dog)", false, refused("')' without '('"));
        row("search, first text malformed", "search", "First", "not", true,
            refused("'not' needs an operand"));
        // Parses but contradicts itself, so it gives the message for no match and not the one for
        // a refused query.
        row("search, no match", "search", "Previous", "cat and not cat", false,
            none("cat and not cat"));
        row("search, match", "search", "Next", "cat", false, nothing);
        row("search selection, malformed", "search", "Select by Tags", "cat xor", true,
            refused("'xor' needs two operands"));
        row("search selection, no match", "search", "Select by Tags", "not all", false,
            none("not all"));
    }

    void viewsExplainTheirQueries()
    {
        QFETCH(QString, viewKind);
        QFETCH(QString, step);
        QFETCH(QString, text);
        QFETCH(bool, docked);
        QFETCH(QStringList, messages);
        QVERIFY(tagRows({2, 3, 7}, QStringLiteral("cat")));
        setCurrent(4);

        QMainWindow window;
        // The window takes over the view, either through the dock or as its central widget, and
        // destroys it when the test returns, before cleanup closes the list the view works on.
        View* view = nullptr;
        if (viewKind == QLatin1String("filter"))
            view = new QueryView(&list());
        else if (viewKind == QLatin1String("select"))
            view = new TagSelectView(&list());
        else
            view = new SearchSelectView(&list());
        if (docked) {
            auto* dock = new QDockWidget(view->windowTitle(), &window);
            dock->setWidget(view);
            window.addDockWidget(Qt::TopDockWidgetArea, dock);
            // A floating dock is a top-level window of its own, so the message has to find its way
            // from there to the status bar of the main window.
            dock->setFloating(true);
        } else {
            window.setCentralWidget(view);
        }
        // statusBar() creates the bar if there is none yet, so it exists and is being watched
        // before the query runs.
        QSignalSpy shown(window.statusBar(), &QStatusBar::messageChanged);
        auto* edit = view->findChild<QLineEdit*>();
        if (step == QLatin1String("Return")) {
            enter(edit, text);
        } else {
            edit->setText(text);
            button(view, step)->click();
        }

        // A message that timed out meanwhile shows as an empty one.
        QStringList shownMessages;
        for (const QList<QVariant>& arguments : shown) {
            if (!arguments.at(0).toString().isEmpty())
                shownMessages.append(arguments.at(0).toString());
        }
        QCOMPARE(shownMessages, messages);
        // Tells a refusal, "The query does not parse: ...", from "No file matches ..." by its
        // first words. Only a refused query has its text selected, and that is checked just for
        // Return.
        const bool refused =
            !messages.isEmpty() && messages.first().startsWith(QLatin1String("The query"));
        if (step == QLatin1String("Return"))
            QCOMPARE(edit->selectedText(), refused ? text : QString());
    }

    // The filter takes the infix form too; a query that parses as postfix keeps its meaning.
    void filterReadsInfix_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QList<int>>("listed");

        QTest::newRow("infix") << "cat or dog" << QList<int>{2, 3, 5, 7};
        // Row 3 has both tags and row 5 only "dog", so "cat" without "dog" leaves 2 and 7.
        QTest::newRow("infix, side by side") << "cat not dog" << QList<int>{2, 7};
        // "cat or dog" covers 2, 3, 5 and 7; the other six rows remain.
        QTest::newRow("infix, parentheses") << "not (cat or dog)" << QList<int>{0, 1, 4, 6, 8, 9};
        QTest::newRow("postfix") << "cat dog or" << QList<int>{2, 3, 5, 7};
        // This parses as postfix, where the parentheses are part of the word. No file has a tag
        // "(cat)", so the list is empty, although the infix reading would find three files.
        QTest::newRow("postfix word with parentheses") << "(cat)" << QList<int>{};
    }

    void filterReadsInfix()
    {
        QFETCH(QString, text);
        QFETCH(QList<int>, listed);
        QVERIFY(tagRows({2, 7}, QStringLiteral("cat")));
        QVERIFY(storeTags(paths[3], {QStringLiteral("cat"), QStringLiteral("dog")}));
        QVERIFY(tagRows({5}, QStringLiteral("dog")));
        QueryView view(&list());

        enter(view.findChild<QLineEdit*>(), text);
        QStringList expected;
        for (const int row : listed)
            expected.append(paths[row]);
        QCOMPARE(listedPaths(), expected);
        // The list keeps the filter as it was entered, not a converted form.
        QCOMPARE(list().filterText(), text);
    }

    void shuffle_data()
    {
        QTest::addColumn<bool>("shuffledBefore");
        // An int, because onToggle takes the check state as a number.
        QTest::addColumn<int>("state");
        // Whether the toggle has to reload the list. If so, there is one model reset and row 0
        // becomes current; if not, there is no reset and row 3 stays.
        QTest::addColumn<bool>("transaction");

        QTest::newRow("tick") << false << int(Qt::Checked) << true;
        QTest::newRow("untick") << true << int(Qt::Unchecked) << true;
        QTest::newRow("already shuffled") << true << int(Qt::Checked) << false;
        QTest::newRow("already in order") << false << int(Qt::Unchecked) << false;
    }

    void shuffle()
    {
        QFETCH(bool, shuffledBefore);
        QFETCH(int, state);
        QFETCH(bool, transaction);
        // Shuffled before the view is built, so the box must start out ticked. The loader is
        // destroyed at the end of the block.
        if (shuffledBefore) {
            FileListLoader loader(&list(), nullptr, true);
            loader.setShuffle(true);
        }
        ShuffleView view(&list());
        auto* box = view.findChild<QCheckBox*>();
        QCOMPARE(box->isChecked(), shuffledBefore);
        setCurrent(3);
        QSignalSpy resets(&list(), &FileList::modelReset);

        // Called directly, because a click flips the box and so could not deliver the state that
        // is already in force.
        view.onToggle(state);

        const bool on = state != Qt::Unchecked;
        QCOMPARE(resets.count(), transaction ? 1 : 0);
        QCOMPARE(list().shuffle(), on);
        QCOMPARE(list().currentIndex(), transaction ? 0 : 3);
        QStringList listed = listedPaths();
        if (!on)
            QCOMPARE(listed, paths);
        // A sorted copy must equal `paths`, which shows that shuffling neither loses nor repeats a
        // file. The shuffled order itself is not checked, since chance may give back the original
        // one.
        std::sort(listed.begin(), listed.end());
        QCOMPARE(listed, paths);
    }

    // Goes through the box itself, so it also covers the connection from the click to the list,
    // which the direct call in shuffle() passes by.
    void shuffleBoxTicks()
    {
        ShuffleView view(&list());
        auto* box = view.findChild<QCheckBox*>();
        box->click();
        QVERIFY(list().shuffle());
        QCOMPARE(list().currentIndex(), 0);
        box->click();
        QVERIFY(!list().shuffle());
        QCOMPARE(listedPaths(), paths);
    }

    void buttonsTakeFocusByTabOnly_data()
    {
        // The class name, with its namespace, of the widget that directly holds the button. It is
        // needed because the search and filter views both have a "Clear" button.
        QTest::addColumn<QString>("view");
        QTest::addColumn<QString>("text");
        QTest::newRow("search clear")
            << QStringLiteral("desktop::SearchSelectView") << QStringLiteral("Clear");
        QTest::newRow("next") << QStringLiteral("desktop::SearchSelectView")
                              << QStringLiteral("Next");
        QTest::newRow("select by tags")
            << QStringLiteral("desktop::SearchSelectView") << QStringLiteral("Select by Tags");
        QTest::newRow("filter clear")
            << QStringLiteral("desktop::QueryView") << QStringLiteral("Clear");
        QTest::newRow("shuffle") << QStringLiteral("desktop::ShuffleView")
                                 << QStringLiteral("Randomly Shuffle Image List");
    }

    // A click on a button leaves the image keys with the image; Tab still reaches the button.
    // The filter panel's views sit in a dock of their own here: the folder layout's file table
    // keeps Tab for its cells.
    void buttonsTakeFocusByTabOnly()
    {
        QFETCH(QString, view);
        QFETCH(QString, text);
        auto* window = new MainWindow(ThumbnailCatalogLayout, state);
        auto* panel = new QWidget;
        auto* column = new QVBoxLayout(panel);
        column->addWidget(new ShuffleView(&list()));
        column->addWidget(new QueryView(&list()));
        window->addDockWidget(Qt::RightDockWidgetArea, window->makeDock(panel));
        window->resize(1400, 900);
        window->show();
        QApplication::setActiveWindow(window);
        QVERIFY(QTest::qWaitForWindowActive(window));
        auto* image = window->findChild<MainImageView*>();
        QVERIFY(image);
        QAbstractButton* control = nullptr;
        // The shuffle box is a check box and not a QPushButton, so the search goes over
        // QAbstractButton and cannot use the button() helper.
        for (QAbstractButton* candidate : window->findChildren<QAbstractButton*>()) {
            if (candidate->text() == text &&
                QString::fromLatin1(candidate->parentWidget()->metaObject()->className()) == view)
                control = candidate;
        }
        QVERIFY(control);

        // The image must have the focus first, or the check after the click could not show that
        // the click left it there.
        image->setFocus();
        QTRY_COMPARE(QApplication::focusWidget(), image);
        QTest::mouseClick(control, Qt::LeftButton);
        QCOMPARE(QApplication::focusWidget(), image);

        // Tab goes round every focusable widget of the window, the control among them.
        for (int presses = 0; presses < 100 && QApplication::focusWidget() != control; ++presses)
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), control);
    }

    void searchReadsUnknownFilesInParallel()
    {
        // Copies of catalogued files under new names: their tags are found only by hashing.
        QVERIFY(tagRows({2, 3, 7}, QStringLiteral("cat")));
        QTemporaryDir copies;
        QVERIFY(copies.isValid());
        QStringList copied;
        for (int i = 0; i < fileCount; ++i) {
            const QString copy = copies.filePath(QStringLiteral("copy%1.jpg").arg(i));
            QVERIFY(QFile::copy(paths[i], copy));
            // The canonical path resolves symbolic links in the path of the temporary directory,
            // so the lookup at the end does not depend on how that directory was reached.
            copied.append(QFileInfo(copy).canonicalFilePath());
        }
        // The list now shows the copies. copy0.jpg to copy9.jpg sort in the order of their
        // originals, so the "cat" files are again rows 2, 3 and 7.
        scan(copies.path());
        SearchSelectView view(&list());
        view.findChild<QLineEdit*>()->setText(QStringLiteral("cat"));

        button(&view, QStringLiteral("Next"))->click();
        QCOMPARE(list().currentIndex(), 2);
        button(&view, QStringLiteral("Select by Tags"))->click();
        QCOMPARE(selectedRuns(), Runs({{2, 3}, {7, 7}}));
        // After the search and the selection, all ten copies must be known by path, including
        // those that did not match.
        for (const QString& path : copied)
            QCOMPARE(engine->getItemByPath(path), tavrin::Found);
    }

    void cancelledReadingChangesNothing_data()
    {
        QTest::addColumn<QString>("step");
        QTest::newRow("search") << QStringLiteral("Next");
        QTest::newRow("select") << QStringLiteral("Select by Tags");
    }

    void cancelledReadingChangesNothing()
    {
        QFETCH(QString, step);
        // With every pool thread held, hashing cannot finish, so the progress dialog comes.
        testsupport::PoolLatch latch;
        // All pool threads have to be held before the click; a free one could hash the three files
        // before the dialog comes up.
        latch.waitUntilClosed();
        QTemporaryDir fresh;
        QVERIFY(fresh.isValid());
        QStringList freshPaths;
        for (int i = 0; i < 3; ++i) {
            // New images, not copies of catalogued ones, so the engine must not know them once the
            // reading is cancelled.
            freshPaths.append(testsupport::writePatternJpeg(
                fresh.filePath(QStringLiteral("new%1.jpg").arg(i)), 100 + i));
        }
        scan(fresh.path());
        list().setCurrentIndex(1);
        const QItemSelection selectedBefore = list().selectionModel()->selection();
        SearchSelectView view(&list());
        view.findChild<QLineEdit*>()->setText(QStringLiteral("all"));

        // Cancelled as it shows: with the pool held, even painting it could not finish.
        DialogCanceller canceller;
        // The dialog is created inside the click, so there is no object to install the filter on
        // beforehand; the application sees its show event. The filter is taken off again as soon
        // as the click returns.
        qApp->installEventFilter(&canceller);
        button(&view, step)->click();
        qApp->removeEventFilter(&canceller);
        const QString shownText = canceller.shownText;

        // The maximum is the number of files to read, here the three new ones.
        QCOMPARE(shownText, QStringLiteral("Reading tags 3"));
        QCOMPARE(list().currentIndex(), 1);
        QCOMPARE(list().selectionModel()->selection(), selectedBefore);
        for (const QString& path : freshPaths)
            QVERIFY(engine->getItemByPath(path) != tavrin::Found);
    }

    void queryEditsCompleteTheWordAtTheCursor_data()
    {
        QTest::addColumn<QueryEdit>("kind");
        // `before` and `after` are the texts on either side of the cursor, and `typed` goes in
        // between key by key. `picked` is the whole line after the first offer is clicked; it is
        // not used when nothing is offered.
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("after");
        QTest::addColumn<QStringList>("offered");
        QTest::addColumn<QString>("picked");

        // The order follows the tags stored by the test: "sea" is on three files, "Seal" on two
        // and "seagull" on one.
        const QStringList sea{"sea", "Seal", "seagull"};
        QTest::newRow("filter, first word")
            << QueryEdit::Filter << QString() << "SE" << QString() << sea << "sea";
        QTest::newRow("selection, second word") << QueryEdit::Select << "dog "
                                                << "se" << QString() << sea << "dog sea";
        QTest::newRow("search, after a parenthesis")
            << QueryEdit::Search << "dog and ("
            << "sea" << QString() << sea << "dog and (sea";
        // Typing "s" before "gull dog" makes "sgull dog". The offers follow from the "s" before
        // the cursor, but picking one replaces the whole word "sgull", which gives "sea dog".
        QTest::newRow("search, word before others") << QueryEdit::Search << QString() << "s"
                                                    << "gull dog" << sea << "sea dog";
        // The tag "and" is stored on row 0 and starts with "an", but as a word of the query
        // language it must not be offered.
        QTest::newRow("query words are no tags")
            << QueryEdit::Filter << "dog "
            << "an" << QString() << QStringList() << QString();
    }

    // Completion offers the catalogue's tags most-used first, in any letter case, for the word
    // being typed, and the offer picked replaces that word alone.
    void queryEditsCompleteTheWordAtTheCursor()
    {
        QFETCH(QueryEdit, kind);
        QFETCH(QString, before);
        QFETCH(QString, typed);
        QFETCH(QString, after);
        QFETCH(QStringList, offered);
        QFETCH(QString, picked);
        // Neither "and", a query word, nor "sea view", which holds a space, is among the four tags
        // that the completer ends up with.
        const QList<QStringList> tags{
            {"sea", "Seal", "and"}, {"sea", "Seal"}, {"sea", "dog"}, {"seagull", "sea view"}};
        for (int row = 0; row < tags.size(); ++row)
            QVERIFY(storeTags(paths[row], tags[row]));
        MainWindow* window = showWindow();
        QLineEdit* edit = queryEditIn(window, kind);
        QVERIFY(edit);
        auto* completer = edit->findChild<QCompleter*>();
        QVERIFY(completer);
        // sea, Seal, seagull, dog: read in the background.
        QTRY_COMPARE(completer->model()->rowCount(), 4);

        edit->setText(before + after);
        edit->setFocus();
        edit->setCursorPosition(int(before.size()));
        QTest::keyClicks(edit, typed);

        QAbstractItemView* popup = completer->popup();
        QStringList shown;
        // A hidden popup counts as no offers, whatever its model may still hold.
        if (popup->isVisible()) {
            for (int row = 0; row < popup->model()->rowCount(); ++row)
                shown.append(popup->model()->index(row, 0).data().toString());
        }
        QCOMPARE(shown, offered);
        if (offered.isEmpty())
            return;
        // Item views take mouse events on their viewport, and visualRect gives the place of the
        // item in the same coordinates.
        QTest::mouseClick(popup->viewport(), Qt::LeftButton, {},
                          popup->visualRect(popup->model()->index(0, 0)).center());
        QCOMPARE(edit->text(), picked);
    }

    void queryEditsRecallEarlierQueries_data()
    {
        QTest::addColumn<QueryEdit>("enteredIn");
        QTest::addColumn<QueryEdit>("recalledIn");

        QTest::newRow("filter") << QueryEdit::Filter << QueryEdit::Filter;
        QTest::newRow("selection") << QueryEdit::Select << QueryEdit::Select;
        QTest::newRow("search") << QueryEdit::Search << QueryEdit::Search;
        // The history is shared between the views, so a query entered in one can be recalled in
        // another.
        QTest::newRow("entered in the search, recalled in the filter")
            << QueryEdit::Search << QueryEdit::Filter;
    }

    // Up and Down in a query edit walk the queries entered before, as a shell does, and never
    // step the image.
    void queryEditsRecallEarlierQueries()
    {
        QFETCH(QueryEdit, enteredIn);
        QFETCH(QueryEdit, recalledIn);
        // Every file matches every query entered, so that the filter keeps the rows.
        for (const QString& path : std::as_const(paths))
            QVERIFY(storeTags(path, {QStringLiteral("cat"), QStringLiteral("dog")}));
        MainWindow* window = showWindow();
        QLineEdit* entry = queryEditIn(window, enteredIn);
        // For the same kind the edit is used again, since another call for Select would add a
        // second view.
        QLineEdit* recall = enteredIn == recalledIn ? entry : queryEditIn(window, recalledIn);
        QVERIFY(entry && recall);
        for (const char* query : {"cat", "dog or bird", "cat"}) {
            entry->setFocus();
            enter(entry, QString::fromLatin1(query));
        }
        // Set after the queries were entered, because applying a filter makes row 0 current. The
        // steps below then check that the arrow keys leave row 3 alone.
        list().setCurrentIndex(3);
        recall->setFocus();
        // An unsubmitted draft, which the walk must give back once Down passes the latest query.
        recall->setText(QStringLiteral("dr"));

        // "cat" was entered first and again last, but the walk shows it once, as the latest. Up
        // therefore goes from "cat" to "dog or bird" and stays there, as the oldest query. Down
        // returns to "cat" and then to the draft "dr", where it stays.
        const struct
        {
            Qt::Key key;
            const char* shown;
        } steps[] = {
            {Qt::Key_Down, "dr"},        {Qt::Key_Up, "cat"},   {Qt::Key_Up, "dog or bird"},
            {Qt::Key_Up, "dog or bird"}, {Qt::Key_Down, "cat"}, {Qt::Key_Down, "dr"},
            {Qt::Key_Down, "dr"},
        };
        for (const auto& step : steps) {
            QTest::keyClick(recall, step.key);
            QCOMPARE(recall->text(), QString::fromLatin1(step.shown));
            QCOMPARE(list().currentIndex(), 3);
        }
        // Typing starts a new walk from the latest query.
        QTest::keyClicks(recall, QStringLiteral("x"));
        QTest::keyClick(recall, Qt::Key_Up);
        QCOMPARE(recall->text(), QStringLiteral("cat"));
        QTest::keyClick(recall, Qt::Key_Down);
        QCOMPARE(recall->text(), QStringLiteral("drx"));
    }
};

// Supplies main() with a QApplication, which the widgets need. The moc output is included after it
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(TestQueryViews)
#include "tst_queryviews.moc"
