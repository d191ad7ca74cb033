// SPDX-License-Identifier: MIT
#include "gui/mainwindow.h"
#include "gui/plugin.h"
#include "gui/views/dirview.h"
#include "gui/views/listviews.h"
#include "gui/views/mainimageview.h"
#include "gui/views/queryviews.h"
#include "gui/views/tageditor.h"
#include "gui/views/thumbsview.h"
#include "support/guisupport.h"

#include <QAction>
#include <QApplication>
#include <QBoxLayout>
#include <QDockWidget>
#include <QItemSelectionModel>
#include <QListView>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QScreen>
#include <QScrollBar>
#include <QStandardPaths>
#include <QStyle>
#include <QTemporaryDir>
#include <QTest>
#include <QTimerEvent>

#include <memory>

using desktop::FileList;
using desktop::MainImageView;
using desktop::MainWindow;

namespace {

// What the test command saw when it last ran; the registry outlives every test function.
struct CommandRuns
{
    // Grows by one per execute() and is not reset between tests, so a test reads it first and
    // compares the difference.
    int count = 0;
    // A QPointer turns null when the window is destroyed, so this record, which lives until the
    // program ends, can't keep a dangling window from an earlier test.
    QPointer<MainWindow> window;
    // Used purely as an address to compare with the state's list. It is not cleared when a test's
    // state goes, so don't dereference it.
    FileList* list = nullptr;
};

// Gives TestCommand and the tests one shared record. The function-local static is built on the
// first call and the reference stays valid afterwards, so callers may change it in place.
CommandRuns& commandRuns()
{
    static CommandRuns runs;
    return runs;
}

// A minimal plug-in that records its call instead of doing work. Its SelectionKind is what puts it
// in the Selection menu and leaves the Plug-ins menu with just its placeholder; menus() and
// selectionPlugin() both rely on that.
class TestCommand final : public desktop::MainPlugin
{
public:
    // This text becomes the menu entry, and selectionPlugin() compares it literally, so change
    // both together.
    QString name() const override { return QStringLiteral("Test Command"); }
    int kind() const override { return SelectionKind; }
    // Stores the arguments as well as the count, so that a test can tell whether the command got
    // the window it was triggered from and that window's list.
    void execute(MainWindow* window, FileList* list) override
    {
        CommandRuns& runs = commandRuns();
        ++runs.count;
        runs.window = window;
        runs.list = list;
    }
};

// The factory handed to registerPlugin(). It builds a new object on every call, so whatever a test
// wants to inspect later has to live in commandRuns() and not in the plug-in.
std::unique_ptr<desktop::MainPlugin> makeTestCommand()
{
    return std::make_unique<TestCommand>();
}

// The window's own action with `text`; the docks' toggle actions share some texts.
QAction* windowAction(MainWindow* window, const QString& text)
{
    // Direct children only: a dock's toggle action belongs to the dock, so a recursive search for
    // a text could return that one instead of the window's command.
    const auto actions = window->findChildren<QAction*>(Qt::FindDirectChildrenOnly);
    for (QAction* action : actions) {
        if (action->text() == text)
            return action;
    }
    // Null when no text matches. The comparison is exact and includes the mnemonic ampersand, so
    // "&Next" is found and "Next" is not.
    return nullptr;
}

// Looks a menu up by its title in the menu bar, ampersand included. The result is null when no
// title matches, and also when the matching action carries no submenu.
QMenu* menuOf(MainWindow* window, const QString& title)
{
    const auto actions = window->menuBar()->actions();
    for (QAction* action : actions) {
        if (action->text() == title)
            return action->menu();
    }
    return nullptr;
}

// Keeps the order of the actions but drops separators, so positions in the result match positions
// in the input only if there are no separators before them.
QStringList textsOf(const QList<QAction*>& actions)
{
    QStringList texts;
    for (const QAction* action : actions) {
        if (!action->isSeparator())
            texts.append(action->text());
    }
    return texts;
}

// Collects the windows that exist, shown or not, since topLevelWidgets() lists hidden widgets too.
// The order is unspecified, so callers must not read meaning into an index.
QList<MainWindow*> mainWindows()
{
    QList<MainWindow*> windows;
    const auto widgets = QApplication::topLevelWidgets();
    for (QWidget* widget : widgets) {
        if (auto* window = qobject_cast<MainWindow*>(widget))
            windows.append(window);
    }
    return windows;
}

// Finds the full-screen view. An image view embedded in a main window has a parent widget and so
// isn't top-level, which is why this returns null while full screen is off.
MainImageView* topLevelImageView()
{
    const auto widgets = QApplication::topLevelWidgets();
    for (QWidget* widget : widgets) {
        if (auto* view = qobject_cast<MainImageView*>(widget))
            return view;
    }
    return nullptr;
}

// Builds the expected title for a zero-based row when at most one row is selected. The row is
// padded to two digits in the file name and counted from one after the hash: titleFor(2, 3) gives
// "img02.jpg #3 (3) - Tavrin Desktop".
QString titleFor(int row, int count)
{
    return QStringLiteral("img%1.jpg #%2 (%3) - Tavrin Desktop")
        .arg(row, 2, 10, QLatin1Char('0'))
        .arg(row + 1)
        .arg(count);
}

// A std::set iterates in ascending order, so the list comes out sorted. Expected lists in the test
// data must be written in that order too, such as "keep" before "rotate=90".
QStringList sorted(const std::set<QString>& tags)
{
    return QStringList(tags.begin(), tags.end());
}

// A slide-show timer tick. Not id 0: QMainWindow claims that id for an idle timer of its own.
void tick(MainWindow* window)
{
    // The event can live on the stack because sendEvent() delivers it before returning. Callers
    // can therefore check the outcome right after tick(), without waiting for a real timer.
    QTimerEvent event(0x7fff);
    QCoreApplication::sendEvent(window, &event);
}

// Searches the whole widget tree, so it finds a grid in a dock as well as one in the centre. Null
// if the layout has no grid.
desktop::ThumbsView* gridOf(MainWindow* window)
{
    return window->findChild<desktop::ThumbsView*>();
}

// Works because QDockWidget makes its content a direct child. For content that sits elsewhere,
// such as a grid used as the central widget, the cast gives null.
QDockWidget* dockOf(QWidget* content)
{
    return qobject_cast<QDockWidget*>(content->parentWidget());
}

// Whether the cell of `row` is wholly inside the grid's viewport.
bool cellInView(desktop::ThumbsView* grid, int row)
{
    QListView* cells = grid->cells();
    // Both rectangles are in viewport coordinates, so no mapping is needed. A cell cut off at an
    // edge counts as not in view.
    return cells->viewport()->rect().contains(cells->visualRect(cells->model()->index(row, 0)));
}

} // namespace

// Each test builds its windows on the fixture's shared state and checks them through the list, the
// stored records or the widget tree. QObject has to stay the first base class, as moc requires,
// and the private slots are what Qt Test runs; a slot ending in _data supplies the rows for its
// namesake.
class TestMainWindow : public QObject, public testsupport::GuiFixture
{
    Q_OBJECT

private:
    // Swaps the three images from init() for another number. The old state is closed before the
    // new one is opened, so call this before creating any window in the test. Wrap it in QVERIFY,
    // as the result tells whether opening worked.
    bool reopen(int imageCount)
    {
        closeState();
        return openState(imageCount);
    }
    // Goes through state on each call, so it follows the fixture after a reopen(). Don't keep the
    // returned reference across one.
    FileList& list() { return state->fileList; }

private slots:
    void initTestCase()
    {
        // Sends QStandardPaths to separate test locations, so the run doesn't touch the user's own
        // settings and data. It has to happen before init() opens the first state.
        QStandardPaths::setTestModeEnabled(true);
        // Registered here because initTestCase() runs once, while init() runs again for every test
        // function and data row. The Selection menu is expected to hold exactly one command.
        desktop::registerPlugin(&makeTestCommand);
    }
    // Every test function and data row starts from a fresh state with three images, rows 0 to 2.
    // If this check fails, Qt Test skips the test body.
    void init() { QVERIFY(openState(3)); }
    // Qt Test calls this even when a check has made the test return early, so state doesn't leak
    // into the next one.
    void cleanup() { closeState(); }

    void titleFollowsCurrentRowAndSelection_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("current");
        QTest::addColumn<QList<int>>("selectedRows");
        // Rows in which every column but the first is selected, to check that such cells don't add
        // to the selected count.
        QTest::addColumn<QList<int>>("otherColumnRows");
        QTest::addColumn<QString>("title");

        QTest::newRow("one selected")
            << 12 << 2 << QList<int>{2} << QList<int>{} << "img02.jpg #3 (12) - Tavrin Desktop";
        // With more than one row selected the bracket holds selected/total, here 4 of 12. With one
        // or none it holds just the total, as the rows around this one show.
        QTest::newRow("four selected") << 12 << 2 << QList<int>{0, 1, 2, 3} << QList<int>{}
                                       << "img02.jpg #3 (4/12) - Tavrin Desktop";
        QTest::newRow("none selected")
            << 12 << 2 << QList<int>{} << QList<int>{} << "img02.jpg #3 (12) - Tavrin Desktop";
        // The name and number come from the current row even when it lies outside the selection:
        // row 0 gives "img00.jpg #1", while the two selected rows give "2/3".
        QTest::newRow("current not selected")
            << 3 << 0 << QList<int>{1, 2} << QList<int>{} << "img00.jpg #1 (2/3) - Tavrin Desktop";
        QTest::newRow("last row") << 3 << 2 << QList<int>{2} << QList<int>{}
                                  << "img02.jpg #3 (3) - Tavrin Desktop";
        // Row 1 is selected in full and rows 0 and 2 from column 1 onwards. The selected count
        // stays at one, so the title shows "(3)" and not "(3/3)".
        QTest::newRow("other columns do not count")
            << 3 << 1 << QList<int>{1} << QList<int>{0, 2} << "img01.jpg #2 (3) - Tavrin Desktop";
    }

    void titleFollowsCurrentRowAndSelection()
    {
        QFETCH(int, count);
        QFETCH(int, current);
        QFETCH(QList<int>, selectedRows);
        QFETCH(QList<int>, otherColumnRows);
        QFETCH(QString, title);
        // init() has already opened three images, so just the rows that ask for twelve pay for a
        // second state.
        if (count != paths.size())
            QVERIFY(reopen(count));

        auto* window = new MainWindow(desktop::ImageViewLayout, state);
        // The current row is set first, because moving it may change the selection as well. The
        // explicit selection made below then replaces whatever this left behind.
        list().setCurrentIndex(current);
        QItemSelection selection;
        for (int row : selectedRows)
            selection.select(list().index(row, 0), list().index(row, FileList::ColumnCount - 1));
        // Starts at column 1, leaving column 0 of these rows unselected.
        for (int row : otherColumnRows)
            selection.select(list().index(row, 1), list().index(row, FileList::ColumnCount - 1));
        // ClearAndSelect also handles the empty case: an empty selection just clears the old one.
        // Selecting through the model doesn't move the current index, which the next check
        // confirms.
        list().selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
        QCOMPARE(list().currentIndex(), current);
        QCOMPARE(window->windowTitle(), title);

        // A window opened on this state starts with the same title.
        auto* later = new MainWindow(desktop::ImageViewLayout, state);
        QCOMPARE(later->windowTitle(), title);
    }

    // With no rows there is no current image, so the title falls back to the bare application
    // name, without a number, a count or a dash.
    void titleOfEmptyList()
    {
        QTemporaryDir empty;
        QVERIFY(empty.isValid());
        scan(empty.path());
        QCOMPARE(list().rowCount(), 0);
        auto* window = new MainWindow(desktop::ImageViewLayout, state);
        QCOMPARE(window->windowTitle(), QStringLiteral("Tavrin Desktop"));
    }

    void imageMenuSteps_data()
    {
        QTest::addColumn<int>("start"); // -1: no current row
        QTest::addColumn<QString>("step");
        QTest::addColumn<int>("expected");

        // The rows assume the three images from init(), so 2 is the last. Menu steps stop at both
        // ends instead of wrapping, and with no current row "&Next" goes from -1 to 0.
        QTest::newRow("first from last") << 2 << "&First" << 0;
        QTest::newRow("previous from middle") << 1 << "&Previous" << 0;
        QTest::newRow("previous on first stays") << 0 << "&Previous" << 0;
        QTest::newRow("next from first") << 0 << "&Next" << 1;
        QTest::newRow("next on last stays") << 2 << "&Next" << 2;
        QTest::newRow("next without current") << -1 << "&Next" << 0;
        QTest::newRow("last from first") << 0 << "&Last" << 2;
    }

    void imageMenuSteps()
    {
        QFETCH(int, start);
        QFETCH(QString, step);
        QFETCH(int, expected);

        auto* window = new MainWindow(desktop::ImageViewLayout, state);
        // "No current row" is reached by clearing the selection model's current index, which the
        // list then reports as -1.
        if (start < 0)
            list().selectionModel()->clearCurrentIndex();
        else
            list().setCurrentIndex(start);
        QCOMPARE(list().currentIndex(), start);

        QAction* action = windowAction(window, step);
        QVERIFY2(action, qPrintable(step));
        // trigger() runs the connected slots before it returns, so the list and the title can be
        // checked at once.
        action->trigger();
        QCOMPARE(list().currentIndex(), expected);
        QCOMPARE(window->windowTitle(), titleFor(expected, 3));
    }

    // nextImage() goes round from the last row to the first, unlike the "&Next" action, which
    // imageMenuSteps() shows staying on the last row.
    void nextImageWraps()
    {
        auto* window = new MainWindow(desktop::ImageViewLayout, state);
        list().setCurrentIndex(2);
        window->nextImage();
        QCOMPARE(list().currentIndex(), 0);
        window->nextImage();
        QCOMPARE(list().currentIndex(), 1);
        // Nothing is decoded on this thread: the image views preload, and this one is hidden.
        QVERIFY(!state->imageCache.contains(paths[2]));
    }

    void slideShow()
    {
        auto* window = new MainWindow(desktop::ImageViewLayout, state);
        QAction* slideShow = windowAction(window, QStringLiteral("&Slide show"));
        QVERIFY(slideShow);
        QVERIFY(slideShow->isCheckable());
        QCOMPARE(slideShow->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_S));
        QVERIFY(!slideShow->isChecked());

        // The list opens on row 0. While the show is off a tick must not move it, which also
        // proves that the later moves come from switching the show on.
        tick(window);
        QCOMPARE(list().currentIndex(), 0);

        slideShow->trigger();
        QVERIFY(slideShow->isChecked());
        tick(window);
        QCOMPARE(list().currentIndex(), 1);
        tick(window);
        QCOMPARE(list().currentIndex(), 2);
        // At the last row a further tick stays there: rows go 0, 1, 2, 2. The show stays on, so it
        // can continue once the user moves back.
        tick(window);
        QCOMPARE(list().currentIndex(), 2);
        QVERIFY2(slideShow->isChecked(), "the show switched off at the last row");

        // Goes on from where the user went.
        list().setCurrentIndex(0);
        tick(window);
        QCOMPARE(list().currentIndex(), 1);

        // Switching through the method instead of the action must keep the action's check mark in
        // step, and ticks must stop having an effect.
        window->toggleSlideShow();
        QVERIFY(!slideShow->isChecked());
        tick(window);
        QCOMPARE(list().currentIndex(), 1);
    }

    void rotate_data()
    {
        QTest::addColumn<QStringList>("tagsBefore");
        QTest::addColumn<QString>("command");
        QTest::addColumn<QStringList>("tagsAfter");
        // The rotation is counted in quarter turns, while the tag holds degrees: "rotate=90" goes
        // with 1 and "rotate=270" with 3.
        QTest::addColumn<int>("rotation");
        // Whether the command is expected to write the record at all.
        QTest::addColumn<bool>("saved");

        // Turning left from no rotation wraps below zero: 0 - 90 becomes 270, which is 3 quarter
        // turns.
        QTest::newRow("left from none")
            << QStringList{} << "Rotate left" << QStringList{"rotate=270"} << 3 << true;
        QTest::newRow("right from none") << QStringList{"keep"} << "Rotate right"
                                         << QStringList{"keep", "rotate=90"} << 1 << true;
        // 270 + 90 comes back to 0, and the tag is kept as "rotate=0". Turning doesn't remove it;
        // "Rotate reset" does, as a later row shows.
        QTest::newRow("right from 270")
            << QStringList{"rotate=270"} << "Rotate right" << QStringList{"rotate=0"} << 0 << true;
        QTest::newRow("left from 0")
            << QStringList{"rotate=0"} << "Rotate left" << QStringList{"rotate=270"} << 3 << true;
        QTest::newRow("reset removes tag") << QStringList{"keep", "rotate=90"} << "Rotate reset"
                                           << QStringList{"keep"} << 0 << true;
        // There is nothing to remove, so the record must not be written again and its modification
        // time has to stay as it was.
        QTest::newRow("reset without tag")
            << QStringList{"keep"} << "Rotate reset" << QStringList{"keep"} << 0 << false;
    }

    void rotate()
    {
        QFETCH(QStringList, tagsBefore);
        QFETCH(QString, command);
        QFETCH(QStringList, tagsAfter);
        QFETCH(int, rotation);
        QFETCH(bool, saved);

        auto* window = new MainWindow(desktop::ImageViewLayout, state);
        // The middle row is used so that the end of the test can look at row 0 and see that it was
        // left alone.
        list().setCurrentIndex(1);
        const desktop::EntryHandle entry = list().entryAt(1);
        tavrin::FileItemRecord& item = entry->item();
        QVERIFY2(!item.id.isNull(), "the file was not catalogued");
        for (const QString& tag : tagsBefore)
            item.insertTag(tag, nullptr);
        // An arbitrary time in the past that serves as a marker. A save by the command replaces it
        // with another time, so comparing the stored value with it later tells whether anything
        // was written.
        const QDateTime before(QDate(2001, 2, 3), QTime(4, 5, 6));
        QVERIFY(engine->saveItem(item, before));
        // The tags were inserted straight into the record, so the entry has to work out its
        // rotation again before the command turns it further.
        entry->reloadRotation();

        QAction* action = windowAction(window, command);
        QVERIFY2(action, qPrintable(command));
        action->trigger();

        // Fetches the stored record instead of reusing the item above, so a change made just in
        // memory wouldn't pass.
        const tavrin::FileItemRecord stored = storedItem(paths[1]);
        QCOMPARE(sorted(stored.tags), tagsAfter);
        QCOMPARE(stored.modified != before, saved);
        QCOMPARE(entry->rotation(), rotation);
        QVERIFY2(storedItem(paths[0]).tags.empty(), "another row was rotated");
    }

    void fullScreenToggle()
    {
        auto* window = new MainWindow(desktop::ImageViewLayout, state);
        QAction* fullScreen = windowAction(window, QStringLiteral("&Fullscren view"));
        QVERIFY(fullScreen);
        // Rules out a leftover full-screen view, so the one found below must come from this
        // toggle. The view inside the window's layout isn't top-level and doesn't count.
        QVERIFY(!topLevelImageView());

        window->toggleFullScreen();
        // Held in a QPointer so the test can see when the view is deleted: it must still exist
        // right after the second toggle and be gone once pending deletions have run.
        QPointer<MainImageView> view = topLevelImageView();
        QVERIFY2(view, "no full-screen view among the top-level widgets");
        QVERIFY(view->isFullScreen());
        // The mode was entered through the method, not the action, so this checks that the
        // action's check mark follows.
        QVERIFY(fullScreen->isChecked());

        fullScreen->trigger();
        QVERIFY(!fullScreen->isChecked());
        QVERIFY2(view, "deleted while its own handlers may still run");
        testsupport::deletePendingWidgets();
        QVERIFY(!view);
    }

    void fullScreenGoesWithWindow_data()
    {
        // Closing and deleting a window take different routes, and the full-screen view, a
        // top-level widget of its own, has to go with it in both.
        QTest::addColumn<bool>("closeWindow");
        QTest::newRow("closed") << true;
        QTest::newRow("deleted") << false;
    }

    void fullScreenGoesWithWindow()
    {
        QFETCH(bool, closeWindow);
        QPointer<MainWindow> window = new MainWindow(desktop::ImageViewLayout, state);
        window->show();
        window->toggleFullScreen();
        QPointer<MainImageView> view = topLevelImageView();
        QVERIFY(view);

        if (closeWindow)
            window->close();
        else
            delete window.data();
        // Runs deletions that were put off until the event loop. After close() the window itself
        // is still waiting for this, which is why its pointer is checked only afterwards.
        testsupport::deletePendingWidgets();
        QVERIFY(!window);
        QVERIFY2(!view, "the full-screen view outlived its window");
    }

    void twoWindowsShareOneList()
    {
        // The first window is destroyed halfway through, so it is watched with a QPointer. The
        // second stays alive to the end of the test.
        QPointer<MainWindow> first = new MainWindow(desktop::ImageViewLayout, state);
        auto* second = new MainWindow(desktop::ThumbStripLayout, state);
        first->show();
        second->show();

        // The step is made in one window, yet both titles must change, since both windows follow
        // the same list.
        windowAction(first, QStringLiteral("&Next"))->trigger();
        QCOMPARE(list().currentIndex(), 1);
        QCOMPARE(first->windowTitle(), titleFor(1, 3));
        QCOMPARE(second->windowTitle(), titleFor(1, 3));

        first->close();
        testsupport::deletePendingWidgets();
        QVERIFY(!first);

        // With the first window gone, the shared list must still work and still drive the second
        // window's actions and title.
        windowAction(second, QStringLiteral("&Next"))->trigger();
        QCOMPARE(list().currentIndex(), 2);
        QCOMPARE(second->windowTitle(), titleFor(2, 3));
        second->nextImage();
        QCOMPARE(list().currentIndex(), 0);
        QCOMPARE(second->windowTitle(), titleFor(0, 3));
    }

    void menus()
    {
        auto* window = new MainWindow(desktop::ImageViewLayout, state);
        // The comparison covers order and mnemonics as well as wording.
        const QStringList titles{"&File",  "&Image",    "&Selection",
                                 "&Views", "&Plug-ins", "&Window"};
        QCOMPARE(textsOf(window->menuBar()->actions()), titles);

        QMenu* plugins = menuOf(window, QStringLiteral("&Plug-ins"));
        QVERIFY(plugins);
        // The registered test command is of SelectionKind, so nothing belongs in this menu and it
        // shows a single disabled placeholder.
        QCOMPARE(plugins->actions().size(), 1);
        QCOMPARE(plugins->actions().first()->text(), QStringLiteral("(no plug-ins installed)"));
        QVERIFY(!plugins->actions().first()->isEnabled());

        QMenu* windows = menuOf(window, QStringLiteral("&Window"));
        QVERIFY(windows);
        const QStringList entries{"Image View", "Thumb Strip", "Thumbnails", "Folder and List",
                                  "Thumbnail Catalog"};
        QCOMPARE(textsOf(windows->actions()), entries);
        // Matched to the entries above by position. The loop indexes the menu's raw actions, while
        // textsOf() skips separators, so a separator placed among these five would shift the
        // shortcuts against the names.
        const QList<QKeySequence> shortcuts{
            QKeySequence(Qt::CTRL | Qt::Key_I), QKeySequence(Qt::CTRL | Qt::Key_H),
            QKeySequence(Qt::CTRL | Qt::Key_T), QKeySequence(Qt::CTRL | Qt::Key_L),
            QKeySequence(Qt::CTRL | Qt::Key_G)};
        for (int i = 0; i < shortcuts.size(); ++i)
            QCOMPARE(windows->actions().at(i)->shortcut(), shortcuts.at(i));
    }

    // Every fixed command as users know it. Icons are the style's standard icons (-1: none);
    // "id" -1 means the action carries none; on the window, its shortcut works with no menu open.
    void fixedActions_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("icon");
        QTest::addColumn<QKeySequence>("shortcut");
        QTest::addColumn<QString>("statusTip");
        QTest::addColumn<int>("id");
        QTest::addColumn<bool>("checkable");
        QTest::addColumn<bool>("onWindow");

        const int noIcon = -1;
        const int noId = -1;
        const QKeySequence noKey;
        // Streams the values in the order in which the columns were added, as Qt Test requires.
        // The action's text also serves as the row name, so it has to be unique.
        const auto row = [](const char* text, int icon, const QKeySequence& shortcut,
                            const char* statusTip, int id, bool checkable, bool onWindow) {
            QTest::newRow(text) << QString::fromUtf8(text) << icon << shortcut
                                << QString::fromUtf8(statusTip) << id << checkable << onWindow;
        };
        // QKeySequence::Open stands for the platform's own shortcut for opening, so the expected
        // key isn't spelled out.
        row("&Open Folder", QStyle::SP_DirOpenIcon, QKeySequence(QKeySequence::Open),
            "Open a folder from disk", 0, false, false);
        row("Open Folder (and &sub-folders)", QStyle::SP_DirOpenIcon, noKey,
            "Open a folder from disk (and all its sub-folders)", 1, false, false);
        row("Open Folder Browser Window", QStyle::SP_DirOpenIcon,
            QKeySequence(Qt::CTRL | Qt::Key_D), "", noId, false, false);
        row("&About", noIcon, noKey, "About this application", noId, false, false);
        row("&Quit", noIcon, noKey, "Quit the application", noId, false, false);
        row("&Fullscren view", noIcon, QKeySequence(Qt::CTRL | Qt::Key_F),
            "Enter/exit full screen viewing mode", noId, true, true);
        row("&Slide show", noIcon, QKeySequence(Qt::CTRL | Qt::Key_S),
            "Start/stop an automated slide show", noId, true, true);
        // Ids start again at 0 in each group: opening folders, rotating and stepping. They tell
        // actions apart within a group, not across the window.
        row("Rotate reset", noIcon, noKey, "Reset the rotation", 0, false, false);
        row("Rotate left", noIcon, noKey, "Reset the image left", 1, false, false);
        row("Rotate right", noIcon, noKey, "Reset the image right", 2, false, false);
        row("&First", QStyle::SP_MediaSkipBackward, noKey, "Show the first image", 0, false,
            false);
        row("&Previous", QStyle::SP_MediaSeekBackward, noKey, "Show the previous image", 1, false,
            false);
        row("&Next", QStyle::SP_MediaSeekForward, noKey, "Show the next image", 2, false, false);
        row("&Last", QStyle::SP_MediaSkipForward, noKey, "Show the last image", 3, false, false);
    }

    void fixedActions()
    {
        QFETCH(QString, text);
        QFETCH(int, icon);
        QFETCH(QKeySequence, shortcut);
        QFETCH(QString, statusTip);
        QFETCH(int, id);
        QFETCH(bool, checkable);
        QFETCH(bool, onWindow);

        auto* window = new MainWindow(desktop::ImageViewLayout, state);
        QAction* action = windowAction(window, text);
        QVERIFY2(action, qPrintable(text));
        QCOMPARE(action->shortcut(), shortcut);
        QCOMPARE(action->statusTip(), statusTip);
        // An unset dynamic property reads as an invalid QVariant, which is how "no id" is told
        // from id 0.
        QCOMPARE(action->property("id").isValid(), id >= 0);
        if (id >= 0)
            QCOMPARE(action->property("id").toInt(), id);
        QCOMPARE(action->isCheckable(), checkable);
        QCOMPARE(window->actions().contains(action), onWindow);
        QCOMPARE(action->icon().isNull(), icon < 0);
        if (icon >= 0) {
            const QIcon expected = window->style()->standardIcon(QStyle::StandardPixmap(icon));
            QVERIFY(!expected.isNull());
            // QIcon has no equality operator, so both icons are drawn at the same size and
            // compared as images.
            QCOMPARE(action->icon().pixmap(16).toImage(), expected.pixmap(16).toImage());
        }
    }

    // The File and Image menus hold the window's own actions in this order; "-" is a separator.
    void fileAndImageMenus_data()
    {
        // The entries are compared with separators in place, so moving one or changing the order
        // of the actions fails the row.
        QTest::addColumn<QString>("title");
        QTest::addColumn<QStringList>("entries");
        QTest::newRow("File") << QStringLiteral("&File")
                              << QStringList{"&Open Folder",
                                             "Open Folder (and &sub-folders)",
                                             "Open Folder Browser Window",
                                             "-",
                                             "&About",
                                             "-",
                                             "&Quit"};
        QTest::newRow("Image") << QStringLiteral("&Image")
                               << QStringList{"&First",      "&Previous",   "&Next",
                                              "&Last",       "-",           "&Fullscren view",
                                              "&Slide show", "-",           "Rotate reset",
                                              "Rotate left", "Rotate right"};
    }

    void fileAndImageMenus()
    {
        QFETCH(QString, title);
        QFETCH(QStringList, entries);

        auto* window = new MainWindow(desktop::ImageViewLayout, state);
        QMenu* menu = menuOf(window, title);
        QVERIFY(menu);
        QStringList shown;
        for (QAction* action : menu->actions()) {
            if (action->isSeparator()) {
                shown.append(QStringLiteral("-"));
                continue;
            }
            // The text is taken from the action itself, and its parent must be the window. That
            // parent is also what lets windowAction() find it among the window's direct children.
            shown.append(action->text());
            QVERIFY2(action->parent() == window, qPrintable(action->text()));
        }
        QCOMPARE(shown, entries);
    }

    void windowMenuOpensWindow_data()
    {
        QTest::addColumn<bool>("openerShown");
        QTest::newRow("from a shown window") << true;
        QTest::newRow("from a window not on screen") << false;
    }

    void windowMenuOpensWindow()
    {
        QFETCH(bool, openerShown);
        auto* window = new MainWindow(desktop::ImageViewLayout, state);
        // Read before the new window opens, as the limit for its position and the base for its
        // size when the opener isn't shown.
        const QRect screenArea = window->screen()->availableGeometry();
        const QSize openerSize(700, 520);
        window->resize(openerSize);
        if (openerShown) {
            window->show();
            // Waits until the window is really on screen, because the new window's size and
            // position are checked against this one's.
            QVERIFY(QTest::qWaitForWindowExposed(window));
        }
        QMenu* windows = menuOf(window, QStringLiteral("&Window"));
        QVERIFY(windows);
        QAction* thumbnails = nullptr;
        const auto entries = windows->actions();
        for (QAction* action : entries) {
            if (action->text() == QStringLiteral("Thumbnails"))
                thumbnails = action;
        }
        QVERIFY(thumbnails);
        thumbnails->trigger();

        // Counts hidden windows too, so the test needs none left over from earlier ones: the
        // opener and the new window make exactly two.
        const QList<MainWindow*> open = mainWindows();
        QCOMPARE(open.size(), 2);
        // topLevelWidgets() promises no order, so the new window is the one that isn't the opener.
        MainWindow* opened = open.at(0) == window ? open.at(1) : open.at(0);
        QVERIFY(opened->isVisible());
        QVERIFY(!opened->isMaximized());
        // The new window shares the opener's state instead of loading its own, so both show the
        // same list.
        QCOMPARE(opened->state, state);
        QVERIFY2(qobject_cast<desktop::ThumbsView*>(opened->centralWidget()),
                 "not a Thumbnails window");

        // Not at its minimum: the size of the window it came from, else two thirds of the
        // screen; on the screen either way.
        const QSize expected = openerShown ? openerSize : screenArea.size() * 2 / 3;
        // The expected size is raised to the minimum size hint where that is larger, since the
        // layout can't go below it.
        QCOMPARE(opened->size(), expected.expandedTo(opened->minimumSizeHint()));
        // Without this margin the check above could pass on a window squeezed to its minimum,
        // because expandedTo() lets the minimum win.
        QVERIFY2(opened->size().width() > opened->minimumSizeHint().width() + 100,
                 "opened at its minimum width");
        QVERIFY2(screenArea.contains(opened->geometry()), "placed off the screen");
        // A new window is placed 32 pixels right of and below a shown opener, so it doesn't cover
        // it exactly. A hidden opener gives no position to go by.
        if (openerShown)
            QCOMPARE(opened->pos(), window->pos() + QPoint(32, 32));
    }

    void selectionPlugin()
    {
        auto* window = new MainWindow(desktop::ImageViewLayout, state);
        QMenu* selection = menuOf(window, QStringLiteral("&Selection"));
        QVERIFY(selection);
        // Exact equality: the test command and nothing else. The Views menu must stay empty in
        // return, as no plug-in of another kind is registered.
        QCOMPARE(textsOf(selection->actions()), QStringList{"Test Command"});
        QVERIFY(textsOf(menuOf(window, QStringLiteral("&Views"))->actions()).isEmpty());

        // The counter isn't reset between tests, so the check is for one more run, not for a run
        // count of one.
        const int runsBefore = commandRuns().count;
        selection->actions().first()->trigger();
        QCOMPARE(commandRuns().count, runsBefore + 1);
        // The command must receive the window whose menu was used and the list inside the shared
        // state itself, not a copy.
        QCOMPARE(commandRuns().window.data(), window);
        QCOMPARE(commandRuns().list, &state->fileList);
    }

    void quitClosesEverything()
    {
        QPointer<MainWindow> first = new MainWindow(desktop::ImageViewLayout, state);
        QPointer<MainWindow> second = new MainWindow(desktop::ThumbnailsLayout, state);
        first->show();
        second->show();
        first->toggleFullScreen();
        QPointer<MainImageView> view = topLevelImageView();
        QVERIFY(view);

        // Called on one window, yet it must close the other window and the full-screen view as
        // well.
        first->onQuit();
        testsupport::deletePendingWidgets();
        QVERIFY(!first);
        QVERIFY(!second);
        QVERIFY(!view);
        QVERIFY(mainWindows().isEmpty());
        // Only the fixture's own pointer to the state may remain. A window or view that still held
        // one would raise the count. The literal is a long because QCOMPARE wants the same type as
        // use_count().
        QCOMPARE(state.use_count(), 1L);
    }

    void layouts_data()
    {
        // Stored as int, not as an enumerator, so that the last row can pass a number that is no
        // known layout.
        QTest::addColumn<int>("layout");
        QTest::addColumn<bool>("imageViewInCentre");
        QTest::addColumn<bool>("infoAndButtons");
        QTest::addColumn<bool>("searchInCentre");
        // Each dock as "title left", "title right" or "title bottom", sorted.
        QTest::addColumn<QStringList>("docks");
        // Whether the grid's cells run over several lines. In layouts without a grid the value
        // isn't looked at.
        QTest::addColumn<bool>("thumbsWrap");

        QTest::newRow("image view")
            << int(desktop::ImageViewLayout) << true << true << false << QStringList{} << false;
        QTest::newRow("thumb strip") << int(desktop::ThumbStripLayout) << true << true << false
                                     << QStringList{"Thumbnails bottom"} << false;
        QTest::newRow("thumbnail catalog")
            << int(desktop::ThumbnailCatalogLayout) << true << false << true
            << QStringList{"Tag Editor right", "Thumbnails left"} << true;
        QTest::newRow("folder and list")
            << int(desktop::FolderAndListLayout) << true << false << true
            << QStringList{"File List left", "Filter right", "Folders left", "Tag Editor right",
                           "Thumbnails left"}
            << true;
        QTest::newRow("thumbnails") << int(desktop::ThumbnailsLayout) << false << false << false
                                    << QStringList{"Folders left"} << true;
        // An unknown layout still gives a usable window, just without a central widget or docks.
        QTest::newRow("unknown") << 99 << false << false << false << QStringList{} << false;
    }

    void layouts()
    {
        QFETCH(int, layout);
        QFETCH(bool, imageViewInCentre);
        QFETCH(bool, infoAndButtons);
        QFETCH(bool, searchInCentre);
        QFETCH(QStringList, docks);
        QFETCH(bool, thumbsWrap);

        auto* window = new MainWindow(layout, state);
        QWidget* central = window->centralWidget();
        const auto imageViews = window->findChildren<MainImageView*>();
        QCOMPARE(imageViews.size(), imageViewInCentre ? 1 : 0);
        if (imageViewInCentre) {
            QVERIFY(central);
            QVERIFY2(central->isAncestorOf(imageViews.first()), "image view not in the centre");
        }
        QCOMPARE(window->findChildren<desktop::InfoView*>().size(), infoAndButtons ? 1 : 0);
        QCOMPARE(window->findChildren<desktop::VCRView*>().size(), infoAndButtons ? 1 : 0);
        const auto searches = window->findChildren<desktop::SearchSelectView*>();
        QCOMPARE(searches.size(), searchInCentre ? 1 : 0);
        // central is known to be non-null here: the rows that expect a search line also expect an
        // image view in the centre, and that branch has checked it.
        if (searchInCentre)
            QVERIFY2(central->isAncestorOf(searches.first()), "search line not in the centre");

        QStringList dockTitles;
        const auto dockWidgets = window->findChildren<QDockWidget*>();
        for (QDockWidget* dock : dockWidgets) {
            const Qt::DockWidgetArea area = window->dockWidgetArea(dock);
            // Title and side are joined into one string, such as "Tag Editor right", so a single
            // list comparison covers which docks exist and where they are.
            dockTitles.append(dock->windowTitle() + QLatin1Char(' ') +
                              (area == Qt::LeftDockWidgetArea     ? QStringLiteral("left")
                               : area == Qt::RightDockWidgetArea  ? QStringLiteral("right")
                               : area == Qt::BottomDockWidgetArea ? QStringLiteral("bottom")
                                                                  : QStringLiteral("elsewhere")));
        }
        // Sorted so the check doesn't depend on the order in which the docks were created. The
        // lists in layouts_data() must be sorted the same way.
        dockTitles.sort();
        QCOMPARE(dockTitles, docks);

        const auto thumbs = window->findChildren<desktop::ThumbsView*>();
        for (desktop::ThumbsView* view : thumbs)
            QCOMPARE(view->cells()->isWrapping(), thumbsWrap);
        // Here the grid is the central widget and not in a dock, so it can't be counted from the
        // dock titles as in the other layouts.
        if (layout == desktop::ThumbnailsLayout) {
            QVERIFY2(qobject_cast<desktop::ThumbsView*>(central), "centre is not the grid");
            QCOMPARE(thumbs.size(), 1);
        } else if (layout == 99) {
            QVERIFY(!central);
        } else {
            // The expected number of grids follows from the data: one if a "Thumbnails" dock is
            // listed, on the left or at the bottom, otherwise none.
            QCOMPARE(thumbs.size(), docks.contains(QStringLiteral("Thumbnails left")) ||
                                            docks.contains(QStringLiteral("Thumbnails bottom"))
                                        ? 1
                                        : 0);
        }
    }

    void folderBrowserOpensInFloatingDock()
    {
        auto* window = new MainWindow(desktop::ImageViewLayout, state);
        QAction* open = nullptr;
        // Found by its shortcut and not by its text, so the text can be checked separately below.
        for (QAction* action : window->findChildren<QAction*>()) {
            if (action->shortcut() == QKeySequence(Qt::CTRL | Qt::Key_D))
                open = action;
        }
        QVERIFY(open);
        QCOMPARE(open->text(), QStringLiteral("Open Folder Browser Window"));
        QVERIFY(open->isEnabled());
        open->trigger();
        // Triggered twice on purpose: each time must open another browser, so two docks are
        // expected, not one that is reused.
        open->trigger();
        const auto docks = window->findChildren<QDockWidget*>();
        QCOMPARE(docks.size(), 2);
        for (QDockWidget* dock : docks) {
            QVERIFY(dock->isFloating());
            // A floating dock still reports the area it was assigned to, which is where it would
            // go when docked.
            QCOMPARE(window->dockWidgetArea(dock), Qt::TopDockWidgetArea);
            QCOMPARE(dock->windowTitle(), QStringLiteral("Folders"));
            QVERIFY(qobject_cast<desktop::DirView*>(dock->widget()));
        }
    }

    void filterPanelStacksShuffleAndFilter()
    {
        auto* window = new MainWindow(desktop::FolderAndListLayout, state);
        QDockWidget* filterDock = nullptr;
        QDockWidget* editorDock = nullptr;
        const auto dockWidgets = window->findChildren<QDockWidget*>();
        for (QDockWidget* dock : dockWidgets) {
            if (dock->windowTitle() == QStringLiteral("Filter"))
                filterDock = dock;
            else if (dock->windowTitle() == QStringLiteral("Tag Editor"))
                editorDock = dock;
        }
        QVERIFY(filterDock && editorDock);
        QVERIFY(qobject_cast<desktop::TagEditorView*>(editorDock->widget()));
        auto* column = qobject_cast<QVBoxLayout*>(filterDock->widget()->layout());
        QVERIFY(column);
        // The spacer counts as a layout item, so two views and a spacer make three.
        QCOMPARE(column->count(), 3);
        QVERIFY(qobject_cast<desktop::ShuffleView*>(column->itemAt(0)->widget()));
        QVERIFY(qobject_cast<desktop::QueryView*>(column->itemAt(1)->widget()));
        QVERIFY(column->itemAt(2)->spacerItem());
        // The spacer has a stretch factor and so takes up spare height, which keeps the two views
        // together at the top of the panel.
        QCOMPARE(column->stretch(2), 1);
        // The filter panel sits below the tag editor, not in a tab beside it.
        QVERIFY(window->tabifiedDockWidgets(editorDock).isEmpty());
    }

    void folderAndListDocksAreTabbed()
    {
        auto* window = new MainWindow(desktop::FolderAndListLayout, state);
        QDockWidget* listDock = nullptr;
        QDockWidget* thumbsDock = nullptr;
        const auto dockWidgets = window->findChildren<QDockWidget*>();
        for (QDockWidget* dock : dockWidgets) {
            if (dock->windowTitle() == QStringLiteral("File List"))
                listDock = dock;
            else if (dock->windowTitle() == QStringLiteral("Thumbnails"))
                thumbsDock = dock;
        }
        QVERIFY(listDock && thumbsDock);
        // dynamic_cast goes by C++ type information and so doesn't depend on the class having
        // Q_OBJECT, which qobject_cast needs.
        QVERIFY(dynamic_cast<desktop::ListView*>(listDock->widget()));
        QVERIFY(qobject_cast<desktop::ThumbsView*>(thumbsDock->widget()));
        // tabifiedDockWidgets() leaves out the dock it is asked about, so a list with just the
        // thumbnail dock means the two share one tab group with no third.
        QCOMPARE(window->tabifiedDockWidgets(listDock), QList<QDockWidget*>{thumbsDock});
    }

    // These are the two layouts whose grid is docked on the left. The thumb strip's dock lies at
    // the bottom and doesn't wrap.
    void gridDockFitsThreeCells_data()
    {
        QTest::addColumn<int>("layout");
        QTest::newRow("thumbnail catalog") << int(desktop::ThumbnailCatalogLayout);
        QTest::newRow("folder and list") << int(desktop::FolderAndListLayout);
    }

    // The thumbnail dock opens wide enough for a grid, not a single column of cells.
    void gridDockFitsThreeCells()
    {
        QFETCH(int, layout);
        // Enough cells for a scroll bar, which takes its share of the width.
        QVERIFY(reopen(30));
        auto* window = new MainWindow(layout, state);
        window->resize(1280, 700);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        desktop::ThumbsView* grid = gridOf(window);
        QVERIFY(grid);
        // In the folder-and-list layout the grid shares tabs with the file list and may be hidden
        // behind it. Its tab is brought to the front, and the next line waits for that to take
        // effect.
        dockOf(grid)->raise();
        QTRY_VERIFY(grid->isVisible());
        QVERIFY2(dockOf(grid)->width() >= 3 * desktop::ThumbsDelegate::cellWidth,
                 qPrintable(QStringLiteral("dock %1 wide").arg(dockOf(grid)->width())));
        QListView* cells = grid->cells();
        const auto topOf = [cells](int row) {
            return cells->visualRect(cells->model()->index(row, 0)).top();
        };
        // Makes sure the premise holds: if the scroll bar weren't shown, the column check would
        // say nothing about the width it takes.
        QVERIFY(cells->verticalScrollBar()->isVisible());
        // Cells 0 and 2 share a line and cell 3 starts lower, so exactly three cells fit side by
        // side.
        QCOMPARE(topOf(2), topOf(0));
        QVERIFY(topOf(3) > topOf(0));
    }

    void currentCellStaysInView_data()
    {
        QTest::addColumn<QSize>("windowSize");
        // Width for the grid's dock, given in columns; 0 leaves the dock alone and changes just
        // the window's height.
        QTest::addColumn<int>("gridColumns");
        QTest::newRow("lower window") << QSize(1400, 450) << 0;
        // The window keeps its size while the dock shrinks to two columns. The 40 cells then need
        // more lines, which pushes the last one further down.
        QTest::newRow("narrower grid") << QSize(1400, 900) << 2;
    }

    // A resize moves the cells; the current one stays in sight.
    void currentCellStaysInView()
    {
        QFETCH(QSize, windowSize);
        QFETCH(int, gridColumns);
        QVERIFY(reopen(40));
        auto* window = new MainWindow(desktop::ThumbnailCatalogLayout, state);
        window->resize(1400, 900);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        desktop::ThumbsView* grid = gridOf(window);
        QVERIFY(grid);
        // The last cell is the one that moves furthest when the lines break differently, so it is
        // the likeliest to drop out of view.
        const int last = list().rowCount() - 1;
        list().setCurrentIndex(last);
        // The cell must be in view before the resize, or the final check couldn't show that it
        // stayed there.
        QTRY_VERIFY(cellInView(grid, last));

        window->resize(windowSize);
        if (gridColumns > 0)
            window->resizeDocks({dockOf(grid)}, {grid->widthForColumns(gridColumns)},
                                Qt::Horizontal);
        // Window systems may apply a new size later, so the test waits for it before looking at
        // the cell.
        QTRY_COMPARE(window->size(), windowSize);
        QTRY_VERIFY2(cellInView(grid, last), "the current cell went out of view");
    }

    void imageViewTakesFocus_data()
    {
        // The layouts that contain an image view. The thumbnails layout has none in the window and
        // is left out.
        QTest::addColumn<int>("layout");
        QTest::newRow("image view") << int(desktop::ImageViewLayout);
        QTest::newRow("thumb strip") << int(desktop::ThumbStripLayout);
        QTest::newRow("thumbnail catalog") << int(desktop::ThumbnailCatalogLayout);
        QTest::newRow("folder and list") << int(desktop::FolderAndListLayout);
    }

    void imageViewTakesFocus()
    {
        QFETCH(int, layout);
        auto* window = new MainWindow(layout, state);
        window->show();
        // focusWidget() reports a widget only while one of the application's windows has keyboard
        // focus, so the window is made active and waited for first.
        QApplication::setActiveWindow(window);
        QVERIFY(QTest::qWaitForWindowActive(window));
        auto* view = window->findChild<MainImageView*>();
        QVERIFY(view);
        QCOMPARE(QApplication::focusWidget(), view);
    }
};

// Generates main() with a QApplication and runs the private slots. The moc file is included after
// it because a Q_OBJECT class defined in a .cpp file needs its generated code in the same unit.
QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
