// SPDX-License-Identifier: MIT
#include "gui/mainwindow.h"
#include "gui/plugin.h"
#include "gui/views/listviews.h"
#include "gui/views/mainimageview.h"
#include "gui/views/queryviews.h"
#include "gui/views/tageditor.h"
#include "gui/views/thumbsview.h"
#include "support/builtinplugins.h"
#include "support/guisupport.h"
#include "support/testsupport.h"

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QBoxLayout>
#include <QCompleter>
#include <QContextMenuEvent>
#include <QDockWidget>
#include <QInputDialog>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QProgressDialog>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QStatusBar>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <deque>
#include <functional>
#include <set>

using desktop::FileList;
using desktop::MainPlugin;
using desktop::MainWindow;
using testsupport::builtInPlugins;
using testsupport::entryNames;
using testsupport::entryTexts;

namespace {

// The texts keep the order of the actions and any & that marks a mnemonic, so expected names have
// to carry it too. Separators are left out.
QStringList textsOf(const QList<QAction*>& actions)
{
    QStringList texts;
    for (const QAction* action : actions) {
        if (!action->isSeparator())
            texts.append(action->text());
    }
    return texts;
}

// Titles are compared literally, so callers pass the mnemonic as well, as in "&Views". The result
// is null when no title matches, and also when the matching action has no submenu.
QMenu* menuOf(MainWindow* window, const QString& title)
{
    const auto actions = window->menuBar()->actions();
    for (QAction* action : actions) {
        if (action->text() == title)
            return action->menu();
    }
    return nullptr;
}

// Finds the first entry with exactly this text, or null if the menu or the entry is missing.
// Triggering the result runs the command before trigger() returns: a command that opens a modal
// dialog returns only once that dialog has closed.
QAction* menuEntry(MainWindow* window, const QString& menu, const QString& text)
{
    QMenu* found = menuOf(window, menu);
    if (!found)
        return nullptr;
    const auto actions = found->actions();
    for (QAction* action : actions) {
        if (action->text() == text)
            return action;
    }
    return nullptr;
}

// The search covers all descendants of the window. Docks that are part of the window's own layout
// and not floating are left out, so a test can count just those a command has opened.
QList<QDockWidget*> floatingDocks(MainWindow* window)
{
    QList<QDockWidget*> docks;
    const auto all = window->findChildren<QDockWidget*>();
    for (QDockWidget* dock : all) {
        if (dock->isFloating())
            docks.append(dock);
    }
    return docks;
}

// Answers the modal dialogs a command opens, from the event loop the dialog runs: each input
// dialog gets the next scripted answer and what it showed is recorded. Any other modal box is
// recorded and rejected, so that a wrong turn fails the test instead of hanging it. Progress
// dialogs are left to run.
class DialogScript final : public QObject
{
public:
    // What an input dialog showed when it was found, taken before its answer changed anything. The
    // text is therefore the dialog's own proposal, such as a refused query offered for correction.
    struct Shown
    {
        QString title;
        QString label;
        QString text;
    };
    using Answer = std::function<void(QInputDialog*)>;

    // Makes an answer that enters the text and accepts. The text is captured by value, since the
    // answer runs later, from the timer, when the argument may be gone.
    static Answer type(const QString& text)
    {
        return [text](QInputDialog* dialog) {
            dialog->setTextValue(text);
            dialog->accept();
        };
    }
    static Answer cancel()
    {
        return [](QInputDialog* dialog) { dialog->reject(); };
    }

    // Has to exist before the command is triggered: the command blocks in the dialog's event loop,
    // and from then on only the timer can act. The 10 ms tick runs inside that loop and finds the
    // dialog there.
    explicit DialogScript(std::deque<Answer> answers) : answers(std::move(answers))
    {
        connect(&poll, &QTimer::timeout, this, &DialogScript::onPoll);
        poll.start(10);
    }

    QList<Shown> shown;
    // Class name and window title of each modal box that was rejected because it was no input
    // dialog or because no answer was left. Tests compare this list with an empty one after the
    // command.
    QStringList unexpected;
    // Answers not used yet. Zero after the command shows that the dialog was opened at least as
    // often as the script expected.
    int unanswered() const { return int(answers.size()); }

private:
    void onPoll()
    {
        // With no modal widget there is nothing to do yet, and the next tick looks again. Progress
        // dialogs are passed over without being marked or recorded.
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || qobject_cast<QProgressDialog*>(modal) || handled.count(modal))
            return;
        // Marked before the answer runs, because an answer may send key events and let the event
        // loop turn. A tick arriving meanwhile then leaves the dialog alone.
        handled.insert(modal);
        auto* input = qobject_cast<QInputDialog*>(modal);
        if (!input || answers.empty()) {
            unexpected.append(QString::fromLatin1(modal->metaObject()->className()) + ' ' +
                              modal->windowTitle());
            // Called by name because the modal widget is known only as a QWidget, which has no
            // reject() of its own; QDialog provides it as a slot.
            QMetaObject::invokeMethod(modal, "reject");
            return;
        }
        shown.append({input->windowTitle(), input->labelText(), input->textValue()});
        // Taken off the queue before it is called, so that the queue already stands at the next
        // dialog's answer while this one runs.
        Answer answer = std::move(answers.front());
        answers.pop_front();
        answer(input);
    }

    std::deque<Answer> answers;
    // A dialog stays the active modal widget until it has closed; each is answered once.
    std::set<QObject*> handled;
    // Declared last and so destroyed first: no tick can reach the queue or the set of handled
    // dialogs once they are being torn down.
    QTimer poll;
};

// Opens a context menu with `open`, records the entries of the popup it runs and closes it.
QStringList contextMenuEntries(const std::function<void()>& open)
{
    QStringList entries;
    bool seen = false;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu || seen)
            return;
        // Only the first popup found is recorded. Closing it ends the menu's own event loop, which
        // lets `open` return.
        seen = true;
        entries = textsOf(menu->actions());
        menu->close();
    });
    poll.start(10);
    // Blocks while the menu is up, so the timer has to be running already. The lambda refers to
    // locals of this function, which is sound because the timer is a local too and stops when the
    // function returns.
    open();
    // A marker text instead of an empty list, so that a view that opens no menu is told apart from
    // one that opens an empty menu.
    return seen ? entries : QStringList{QStringLiteral("(no menu)")};
}

} // namespace

class TestPlugins : public QObject, public testsupport::GuiFixture
{
    Q_OBJECT

private:
    // This and selection() go through `state` on each call instead of keeping a pointer, so they
    // follow the state that reopen() puts in place.
    FileList& list() { return state->fileList; }
    QItemSelectionModel* selection() { return state->fileList.selectionModel(); }

    // The rows whose first column is selected, ascending.
    QList<int> selectedRows()
    {
        // Looks at column 0 only, which is enough where selections cover whole rows. That they do
        // is checked separately, by column in selectAll() and by range in
        // selectByTagsSelectsMatchingRuns().
        QList<int> rows;
        for (int row = 0; row < list().rowCount(); ++row) {
            if (selection()->isSelected(list().index(row, 0)))
                rows.append(row);
        }
        return rows;
    }

    // The texts a status bar showed, leaving out its clearing.
    static QStringList shownMessages(const QSignalSpy& spy)
    {
        // QStatusBar::messageChanged also fires with an empty text when a message is removed.
        // Without the filter, the expected lists would depend on when messages are cleared.
        QStringList texts;
        for (const QList<QVariant>& arguments : spy) {
            if (!arguments.at(0).toString().isEmpty())
                texts.append(arguments.at(0).toString());
        }
        return texts;
    }

    // Collects one range per row, from the first to the last column, and applies them in a single
    // call that replaces the old selection. The current row is not touched, so tests set it on
    // their own.
    void selectRows(const QList<int>& rows)
    {
        QItemSelection chosen;
        for (int row : rows)
            chosen.select(list().index(row, 0), list().index(row, FileList::ColumnCount - 1));
        selection()->select(chosen, QItemSelectionModel::ClearAndSelect);
    }

    // For tests that need another number of images than the three init() opens. Call it before
    // making a window or tagging files, since both use the state and the paths of the opened
    // folder.
    bool reopen(int imageCount)
    {
        closeState();
        return openState(imageCount);
    }

private slots:
    // Test mode points the standard locations at separate directories, so that the settings and
    // data of the user running the tests are neither read nor changed.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    // Runs before each test and before each data row, so no row sees the selection or the tags of
    // another. cleanup() closes the state in the same rhythm.
    void init() { QVERIFY(openState(3)); }
    void cleanup() { closeState(); }

    void registryKeepsTheLinkOrder()
    {
        QStringList registered;
        // Each factory is run and its plug-in described as name/kind. Comparing whole lists makes
        // the order count as well as the content: a missing, doubled or moved plug-in fails.
        for (const desktop::PluginFactory factory : desktop::pluginFactories()) {
            const std::unique_ptr<MainPlugin> plugin = factory();
            QVERIFY(plugin);
            registered.append(plugin->name() + QLatin1Char('/') + QString::number(plugin->kind()));
        }
        QCOMPARE(registered, entryTexts(builtInPlugins()));
    }

    void menusOfEveryWindow_data()
    {
        QTest::addColumn<int>("layout");
        QTest::newRow("image view") << int(desktop::ImageViewLayout);
        QTest::newRow("thumb strip") << int(desktop::ThumbStripLayout);
        QTest::newRow("thumbnail catalog") << int(desktop::ThumbnailCatalogLayout);
        QTest::newRow("folder and list") << int(desktop::FolderAndListLayout);
        QTest::newRow("thumbnails") << int(desktop::ThumbnailsLayout);
    }

    void menusOfEveryWindow()
    {
        QFETCH(int, layout);
        auto* window = new MainWindow(layout, state);

        QMenu* selectionEntries = menuOf(window, QStringLiteral("&Selection"));
        QMenu* viewEntries = menuOf(window, QStringLiteral("&Views"));
        QMenu* pluginEntries = menuOf(window, QStringLiteral("&Plug-ins"));
        QVERIFY(selectionEntries && viewEntries && pluginEntries);
        QCOMPARE(textsOf(selectionEntries->actions()),
                 entryNames(testsupport::selectionMenuEntries()));
        QCOMPARE(textsOf(viewEntries->actions()), entryNames(testsupport::viewsMenuEntries()));

        // No built-in plug-in belongs to the Plug-ins menu.
        const QList<QAction*> others = pluginEntries->actions();
        // With no plug-in to list, the menu holds one disabled entry that says so, instead of
        // being empty.
        QCOMPARE(others.size(), 1);
        QCOMPARE(others.first()->text(), QStringLiteral("(no plug-ins installed)"));
        QVERIFY(!others.first()->isEnabled());
    }

    void itemViewsOfferTheSelectionCommands_data()
    {
        QTest::addColumn<QString>("viewKind");
        QTest::newRow("file list") << "list";
        QTest::newRow("thumbnails") << "thumbs";
    }

    void itemViewsOfferTheSelectionCommands()
    {
        QFETCH(QString, viewKind);
        // A layout that holds both a file list and a thumbnail view, so one window serves both
        // rows.
        auto* window = new MainWindow(desktop::FolderAndListLayout, state);
        window->show();
        // The menu is a popup over the view, so the window has to be on screen before the event is
        // sent.
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QWidget* view = nullptr;
        if (viewKind == QLatin1String("list"))
            view = window->findChild<desktop::ListView*>();
        else
            view = window->findChild<desktop::ThumbsView*>();
        QVERIFY(view);

        const QStringList entries = contextMenuEntries([view] {
            QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5),
                                    view->mapToGlobal(QPoint(5, 5)));
            // sendEvent() delivers directly and returns after the view has handled the event,
            // which includes the time its menu is open. contextMenuEntries() relies on that to
            // close the menu from its timer.
            QCoreApplication::sendEvent(view, &event);
        });
        QCOMPARE(entries, entryNames(testsupport::selectionMenuEntries()));
    }

    void selectAll_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("current"); // -1: no current row
        QTest::addColumn<QList<int>>("selected");

        QTest::newRow("empty list") << 0 << -1 << QList<int>{};
        QTest::newRow("current row stays") << 4 << 2 << QList<int>{0, 1, 2, 3};
        QTest::newRow("no current row") << 3 << -1 << QList<int>{0, 1, 2};
    }

    void selectAll()
    {
        QFETCH(int, count);
        QFETCH(int, current);
        QFETCH(QList<int>, selected);
        QVERIFY(reopen(count));
        auto* window = new MainWindow(desktop::ImageViewLayout, state);
        // QItemSelectionModel::clear() drops the current index along with the selection;
        // clearSelection() would leave the current row in place.
        if (current < 0)
            selection()->clear();
        else
            list().setCurrentIndex(current);
        QCOMPARE(list().currentIndex(), current);
        // The spy starts after the set-up, so that it counts changes made by the command alone.
        QSignalSpy changes(selection(), &QItemSelectionModel::selectionChanged);

        QAction* command = menuEntry(window, QStringLiteral("&Selection"), "Select All");
        QVERIFY(command);
        command->trigger();

        QCOMPARE(selectedRows(), selected);
        QCOMPARE(list().currentIndex(), current);
        // A change is signalled exactly when there is something to select; on the empty list the
        // command stays silent.
        QCOMPARE(changes.isEmpty(), selected.isEmpty());
        // Whole rows: every column of every row.
        for (int row : selected) {
            for (int column = 0; column < FileList::ColumnCount; ++column)
                QVERIFY(selection()->isSelected(list().index(row, column)));
        }
    }

    void selectByTagsSelectsMatchingRuns()
    {
        QVERIFY(reopen(9));
        // Rows 2, 3 and 7 carry red, row 3 carries sea as well, and the others carry blue. That
        // gives the query one run of two neighbours and one single row.
        for (int row = 0; row < paths.size(); ++row) {
            const bool red = row == 2 || row == 3 || row == 7;
            const QStringList tags = red ? QStringList{"red"} : QStringList{"blue"};
            QVERIFY(storeTags(paths[row], row == 3 ? QStringList{"red", "sea"} : tags));
        }
        auto* window = new MainWindow(desktop::ImageViewLayout, state);
        list().setCurrentIndex(5);
        // None of these rows is red, so the result also shows that the command replaces the
        // selection and does not add to it.
        selectRows({0, 5, 8});

        DialogScript script({DialogScript::type(QStringLiteral("red"))});
        menuEntry(window, QStringLiteral("&Selection"), QStringLiteral("Select by Tags"))
            ->trigger();

        QCOMPARE(script.unexpected, QStringList{});
        QCOMPARE(script.shown.size(), 1);
        QCOMPARE(script.shown[0].title, QStringLiteral("Select by Tags"));
        QCOMPARE(script.shown[0].label, QStringLiteral("Tags:"));
        QCOMPARE(script.shown[0].text, QString());

        QCOMPARE(selectedRows(), (QList<int>{2, 3, 7}));
        const QItemSelection ranges = selection()->selection();
        // Three matching rows give two ranges: neighbours 2 and 3 are joined into one, and 7
        // stands alone.
        QCOMPARE(ranges.size(), 2);
        QCOMPARE(ranges[0].top(), 2);
        QCOMPARE(ranges[0].bottom(), 3);
        QCOMPARE(ranges[1].top(), 7);
        QCOMPARE(ranges[1].bottom(), 7);
        for (const QItemSelectionRange& range : ranges) {
            QCOMPARE(range.left(), 0);
            QCOMPARE(range.right(), FileList::ColumnCount - 1);
        }
        // Row 5 stays current although it does not match and is no longer selected.
        QCOMPARE(list().currentIndex(), 5);
    }

    // The dialog's edit completes tags from the catalogue and recalls the queries entered
    // before, in the dialog or in any other query edit.
    void selectByTagsCompletesAndRecalls()
    {
        QVERIFY(reopen(6));
        // Two files get red, three get reed and one gets blue. The counts matter for the order in
        // which the completer offers the tags.
        for (int row = 0; row < paths.size(); ++row)
            QVERIFY(storeTags(paths[row], {row < 2 ? "red" : row < 5 ? "reed" : "blue"}));
        auto* window = new MainWindow(desktop::ImageViewLayout, state);
        // A query entered in the tag selection line, which also waits for the catalogue's tags.
        desktop::TagSelectView select(&list());
        auto* selectEdit = select.findChild<QLineEdit*>();
        QVERIFY(selectEdit);
        auto* selectCompleter = selectEdit->findChild<QCompleter*>();
        QVERIFY(selectCompleter);
        // The tags arrive after the view has been built, so the test waits until all three are
        // there. Only then can the dialog's completer be expected to offer them.
        QTRY_COMPARE(selectCompleter->model()->rowCount(), 3);
        selectEdit->setText(QStringLiteral("reed"));
        // Return enters the query, which puts "reed" into the shared history as its oldest entry.
        QTest::keyClick(selectEdit, Qt::Key_Return);

        QStringList offered;
        const DialogScript::Answer complete = [&offered](QInputDialog* dialog) {
            auto* edit = dialog->findChild<QLineEdit*>();
            auto* completer = edit ? edit->findChild<QCompleter*>() : nullptr;
            // Without a completer the dialog is rejected, which leaves `offered` empty. The
            // comparison after the command then fails, where an open dialog would block the test.
            if (!completer)
                return dialog->reject();
            // Only the last word, "RE", is completed, and its case does not matter; "blue or" in
            // front of it stays as typed.
            QTest::keyClicks(edit, QStringLiteral("blue or RE"));
            QAbstractItemModel* offers = completer->completionModel();
            for (int row = 0; row < offers->rowCount(); ++row)
                offered.append(offers->index(row, 0).data().toString());
            // Return on the offers takes the highlighted one and enters the query.
            if (!completer->popup()->isVisible())
                return dialog->reject();
            // Down highlights the first offer, "reed", so the query entered is "blue or reed".
            QTest::keyClick(completer->popup(), Qt::Key_Down);
            QTest::keyClick(completer->popup(), Qt::Key_Return);
        };
        const DialogScript::Answer recall = [](QInputDialog* dialog) {
            auto* edit = dialog->findChild<QLineEdit*>();
            if (!edit)
                return dialog->reject();
            // By now the history holds "reed" and, newer, "blue or reed". The third Up is pressed
            // at the oldest entry and has to stay there: if it wrapped round, the Down and Up
            // after it would end on another query.
            edit->setText(QStringLiteral("draft"));
            for (const Qt::Key key :
                 {Qt::Key_Up, Qt::Key_Up, Qt::Key_Up, Qt::Key_Down, Qt::Key_Up})
                QTest::keyClick(edit, key);
            dialog->accept();
        };
        DialogScript script({complete, recall});
        menuEntry(window, QStringLiteral("&Selection"), QStringLiteral("Select by Tags"))
            ->trigger();
        // Plain alphabetical order would put red first. Here reed, on three files, comes before
        // red, on two.
        QCOMPARE(offered, (QStringList{"reed", "red"}));
        // Rows 2 to 4 carry reed and row 5 carries blue. This is checked before the second
        // command, which replaces the selection.
        QCOMPARE(selectedRows(), (QList<int>{2, 3, 4, 5}));
        menuEntry(window, QStringLiteral("&Selection"), QStringLiteral("Select by Tags"))
            ->trigger();

        QCOMPARE(script.unexpected, QStringList{});
        QCOMPARE(script.unanswered(), 0);
        // From "draft": "blue or reed", "reed", "reed" (the oldest), "blue or reed", "reed".
        QCOMPARE(selectedRows(), (QList<int>{2, 3, 4}));
    }

    void selectByTagsAsksAgainForAMalformedQuery()
    {
        QVERIFY(storeTags(paths[0], {"red"}));
        // Stored without tags and selected beforehand, so that row 1 must drop out when the valid
        // query is finally applied.
        QVERIFY(storeTags(paths[1], {}));
        QVERIFY(storeTags(paths[2], {"red"}));
        auto* window = new MainWindow(desktop::ImageViewLayout, state);
        selectRows({1});
        QSignalSpy messages(window->statusBar(), &QStatusBar::messageChanged);

        // Two refusals of different kinds come before a valid query: an operator short of an
        // operand, and a bracket left open. Each costs one answer, so the dialog has to appear
        // three times.
        DialogScript script({DialogScript::type(QStringLiteral("red and")),
                             DialogScript::type(QStringLiteral("(red or blue")),
                             DialogScript::type(QStringLiteral("red"))});
        menuEntry(window, QStringLiteral("&Selection"), QStringLiteral("Select by Tags"))
            ->trigger();

        // Asked again, with the refused text to correct and the reason, and no message box
        // between; the window's status bar tells the reason too.
        const QString andReason =
            QStringLiteral("The query does not parse: 'and' needs two operands");
        const QString openReason = QStringLiteral("The query does not parse: '(' without ')'");
        QCOMPARE(script.unexpected, QStringList{});
        QCOMPARE(script.unanswered(), 0);
        QCOMPARE(script.shown.size(), 3);
        QCOMPARE(script.shown[0].label, QStringLiteral("Tags:"));
        QCOMPARE(script.shown[1].text, QStringLiteral("red and"));
        QCOMPARE(script.shown[1].label, andReason + QStringLiteral("\nTags:"));
        QCOMPARE(script.shown[2].text, QStringLiteral("(red or blue"));
        QCOMPARE(script.shown[2].label, openReason + QStringLiteral("\nTags:"));
        for (const DialogScript::Shown& shown : script.shown)
            QCOMPARE(shown.title, QStringLiteral("Select by Tags"));
        // The exact list also shows that the valid third query adds no message of its own.
        QCOMPARE(shownMessages(messages), (QStringList{andReason, openReason}));
        QCOMPARE(selectedRows(), (QList<int>{0, 2}));
    }

    // The infix form is read as well; a query that matches no file empties the selection and
    // says so in the status bar.
    void selectByTagsReadsInfixAndSaysWhenNothingMatches_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QList<int>>("selected");
        QTest::addColumn<QStringList>("messages");

        // Words side by side mean that all of them must match: red and sea meet only on row 3.
        QTest::newRow("side by side") << "red sea" << QList<int>{3} << QStringList();
        // Row 3 comes in through sea, and rows 0, 1, 4, 5, 6 and 8 through not being red. Rows 2
        // and 7 are red without sea and stay out.
        QTest::newRow("infix") << "sea or not red" << QList<int>{0, 1, 3, 4, 5, 6, 8}
                               << QStringList();
        // No file carries both tags. The message quotes the query as it was typed, as the postfix
        // row below shows too.
        QTest::newRow("no match") << "red blue" << QList<int>{}
                                  << QStringList{"No file matches red blue"};
        QTest::newRow("postfix, no match")
            << "red blue and" << QList<int>{} << QStringList{"No file matches red blue and"};
    }

    void selectByTagsReadsInfixAndSaysWhenNothingMatches()
    {
        QFETCH(QString, text);
        QFETCH(QList<int>, selected);
        QFETCH(QStringList, messages);
        QVERIFY(reopen(9));
        for (int row = 0; row < paths.size(); ++row) {
            const bool red = row == 2 || row == 3 || row == 7;
            const QStringList tags = red ? QStringList{"red"} : QStringList{"blue"};
            QVERIFY(storeTags(paths[row], row == 3 ? QStringList{"red", "sea"} : tags));
        }
        auto* window = new MainWindow(desktop::ImageViewLayout, state);
        list().setCurrentIndex(5);
        selectRows({0, 5, 8});
        QSignalSpy shown(window->statusBar(), &QStatusBar::messageChanged);

        DialogScript script({DialogScript::type(text)});
        menuEntry(window, QStringLiteral("&Selection"), QStringLiteral("Select by Tags"))
            ->trigger();

        QCOMPARE(script.unexpected, QStringList{});
        QCOMPARE(script.shown.size(), 1);
        QCOMPARE(selectedRows(), selected);
        // The current row stays even when the selection is emptied.
        QCOMPARE(list().currentIndex(), 5);
        QCOMPARE(shownMessages(shown), messages);
    }

    void selectByTagsWithoutAnAnswerChangesNothing_data()
    {
        QTest::addColumn<bool>("afterMalformed");
        QTest::addColumn<bool>("typeEmpty");
        // Either the dialog is dismissed, or it is accepted with no text. The last row dismisses
        // it when it comes back after a refused query.
        QTest::newRow("cancel") << false << false;
        QTest::newRow("empty answer") << false << true;
        QTest::newRow("cancel after a malformed query") << true << false;
    }

    void selectByTagsWithoutAnAnswerChangesNothing()
    {
        QFETCH(bool, afterMalformed);
        QFETCH(bool, typeEmpty);
        QVERIFY(storeTags(paths[0], {"red"}));
        auto* window = new MainWindow(desktop::ImageViewLayout, state);
        list().setCurrentIndex(2);
        selectRows({1, 2});
        const QItemSelection before = selection()->selection();

        std::deque<DialogScript::Answer> answers;
        // "and" alone has no operands and is refused, so the dialog opens a second time and takes
        // the next answer.
        if (afterMalformed)
            answers.push_back(DialogScript::type(QStringLiteral("and")));
        answers.push_back(typeEmpty ? DialogScript::type(QString()) : DialogScript::cancel());
        DialogScript script(std::move(answers));
        QSignalSpy changes(selection(), &QItemSelectionModel::selectionChanged);
        menuEntry(window, QStringLiteral("&Selection"), QStringLiteral("Select by Tags"))
            ->trigger();

        QCOMPARE(script.unexpected, QStringList{});
        QCOMPARE(script.unanswered(), 0);
        QCOMPARE(selection()->selection(), before);
        // Comparing the selection before and after would miss one that was cleared and then
        // restored. The silent spy rules that out as well.
        QCOMPARE(changes.count(), 0);
        QCOMPARE(list().currentIndex(), 2);
    }

    void reloadRescansTheFolder()
    {
        auto* window = new MainWindow(desktop::ImageViewLayout, state);
        list().setCurrentIndex(2);
        // Sorts between the first two: a rescan orders it in, where a reconcile would append it.
        const QString added =
            testsupport::writePatternJpeg(folder->filePath(QStringLiteral("img00a.jpg")), 40);
        QVERIFY(!added.isEmpty());
        // The deleted file is the current one, so the reload also has to find a new current row.
        QVERIFY(QFile::remove(paths[2]));

        menuEntry(window, QStringLiteral("&Selection"), QStringLiteral("Reload List"))->trigger();

        // One file added and one removed leave three. The deleted file was current at row 2, and
        // the current row is now 0.
        QCOMPARE(list().rowCount(), 3);
        QCOMPARE(list().entryAt(0)->path(), paths[0]);
        QCOMPARE(list().entryAt(1)->path(), added);
        QCOMPARE(list().entryAt(2)->path(), paths[1]);
        QCOMPARE(list().currentIndex(), 0);
    }

    void viewPluginsOpenFloatingDocks_data()
    {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("viewClass");

        QTest::newRow("tag editor") << "Tag Editor"
                                    << "Tag Editor"
                                    << "desktop::TagEditorView";
        // Menu entry and dock title may differ: this entry opens "Tag Filter", and the thumb strip
        // below is titled "Thumbnails".
        QTest::newRow("filter") << "Filter by Tags"
                                << "Tag Filter"
                                << "desktop::QueryView";
        QTest::newRow("tag select") << "Select by Tags"
                                    << "Select by Tags"
                                    << "desktop::TagSelectView";
        QTest::newRow("search") << "Search by Tags"
                                << "Search by Tags"
                                << "desktop::SearchView";
        QTest::newRow("file list") << "File List"
                                   << "File List"
                                   << "desktop::ListView";
        QTest::newRow("thumbnails") << "Thumbnails"
                                    << "Thumbnails"
                                    << "desktop::ThumbsView";
        QTest::newRow("thumb strip") << "Thumb Strip"
                                     << "Thumbnails"
                                     << "desktop::ThumbsView";
        // The plain image view is expected to have an empty title, whereas the one with controls
        // is a bare QWidget around several parts, with a title of its own.
        QTest::newRow("image") << "Image"
                               << ""
                               << "desktop::MainImageView";
        QTest::newRow("image with controls") << "Image with Controls"
                                             << "Image with Controls"
                                             << "QWidget";
    }

    void viewPluginsOpenFloatingDocks()
    {
        QFETCH(QString, entry);
        QFETCH(QString, title);
        QFETCH(QString, viewClass);
        auto* window = new MainWindow(desktop::ImageViewLayout, state);
        window->show();
        QAction* command = menuEntry(window, QStringLiteral("&Views"), entry);
        QVERIFY2(command, qPrintable(entry));

        command->trigger();
        QList<QDockWidget*> docks = floatingDocks(window);
        QCOMPARE(docks.size(), 1);
        QDockWidget* dock = docks.first();
        QCOMPARE(dock->parent(), window);
        QCOMPARE(dock->windowTitle(), title);
        // A floating dock still has an area assigned to it in the main window. Without one,
        // dockWidgetArea() would report Qt::NoDockWidgetArea.
        QCOMPARE(window->dockWidgetArea(dock), Qt::TopDockWidgetArea);
        QVERIFY(dock->widget());
        // The meta-object names the exact class with its namespace, so a derived class would not
        // pass as its base.
        QCOMPARE(QString::fromLatin1(dock->widget()->metaObject()->className()), viewClass);

        // Thumbnails and Thumb Strip share class and title. What tells them apart is wrapping: the
        // first breaks its cells into rows, the second does not.
        if (auto* thumbs = qobject_cast<desktop::ThumbsView*>(dock->widget()))
            QCOMPARE(thumbs->cells()->isWrapping(), entry == QLatin1String("Thumbnails"));

        // Every call makes a view of its own.
        command->trigger();
        docks = floatingDocks(window);
        QCOMPARE(docks.size(), 2);
        QVERIFY(docks[0]->widget() && docks[1]->widget());
        QVERIFY(docks[0]->widget() != docks[1]->widget());
        QCOMPARE(docks[1]->windowTitle(), title);
    }

    void imageWithControlsStacksImageAndButtons()
    {
        auto* window = new MainWindow(desktop::ImageViewLayout, state);
        menuEntry(window, QStringLiteral("&Views"), QStringLiteral("Image with Controls"))
            ->trigger();
        const QList<QDockWidget*> docks = floatingDocks(window);
        QCOMPARE(docks.size(), 1);
        auto* column = qobject_cast<QVBoxLayout*>(docks.first()->widget()->layout());
        QVERIFY(column);
        // From top to bottom: the image, a row layout and the buttons. The image has stretch 1 and
        // the buttons 0, so spare height does not go to the buttons.
        QCOMPARE(column->count(), 3);
        QVERIFY(qobject_cast<desktop::MainImageView*>(column->itemAt(0)->widget()));
        QCOMPARE(column->stretch(0), 1);
        auto* row = qobject_cast<QHBoxLayout*>(column->itemAt(1)->layout());
        QVERIFY(row);
        // The middle row holds nothing but a stretching spacer.
        QCOMPARE(row->count(), 1);
        QVERIFY(row->itemAt(0)->spacerItem());
        QCOMPARE(row->stretch(0), 1);
        QVERIFY(qobject_cast<desktop::VCRView*>(column->itemAt(2)->widget()));
        QCOMPARE(column->stretch(2), 0);
    }

    void eachWindowRunsItsOwnPlugins()
    {
        auto* first = new MainWindow(desktop::ImageViewLayout, state);
        // Both windows share one state. QPointer turns null when its window is destroyed, which is
        // how the test later sees that closing really deleted it.
        QPointer<MainWindow> second = new MainWindow(desktop::ThumbStripLayout, state);
        first->show();
        second->show();

        // A view plug-in docks into the window whose menu ran it.
        menuEntry(second, QStringLiteral("&Views"), QStringLiteral("File List"))->trigger();
        QCOMPARE(floatingDocks(second).size(), 1);
        QCOMPARE(floatingDocks(first).size(), 0);

        second->close();
        // The window is deleted only when pending deletions are carried out, so this has to come
        // before the check for null.
        testsupport::deletePendingWidgets();
        QVERIFY(!second);

        // The first window's menus must still be complete after the other window and its plug-ins
        // are gone. The commands below go further and run one from each menu.
        QCOMPARE(textsOf(menuOf(first, QStringLiteral("&Selection"))->actions()),
                 entryNames(testsupport::selectionMenuEntries()));
        QCOMPARE(textsOf(menuOf(first, QStringLiteral("&Views"))->actions()),
                 entryNames(testsupport::viewsMenuEntries()));
        list().setCurrentIndex(1);
        menuEntry(first, QStringLiteral("&Selection"), QStringLiteral("Select All"))->trigger();
        QCOMPARE(selectedRows(), (QList<int>{0, 1, 2}));
        menuEntry(first, QStringLiteral("&Views"), QStringLiteral("Thumbnails"))->trigger();
        // Only the new thumbnails count: the file list opened earlier belonged to the second
        // window.
        QCOMPARE(floatingDocks(first).size(), 1);
        QVERIFY(qobject_cast<desktop::ThumbsView*>(floatingDocks(first).first()->widget()));
    }
};

// The tests build real windows, menus and dialogs, so they need a full QApplication with a
// platform to show them on.
QTEST_MAIN(TestPlugins)
#include "tst_plugins.moc"
