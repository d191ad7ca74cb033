// SPDX-License-Identifier: MIT
// The image keys wherever the focus went last: after a click on a step button the image view
// keeps them, and the thumbnail strip and the file table run them on the shared selection.
#include "gui/mainwindow.h"
#include "gui/views/listviews.h"
#include "gui/views/mainimageview.h"
#include "gui/views/queryviews.h"
#include "gui/views/thumbsview.h"
#include "support/guisupport.h"

#include <QApplication>
#include <QPushButton>
#include <QStandardPaths>
#include <QTableView>
#include <QTest>

using desktop::ImageCommand;
using desktop::KeyPlace;
using desktop::MainWindow;

namespace {

// Picks both the window layout and the widget that openAndClick clicks. keysAfterClick_data uses
// it as a data column, so each key runs once for each value.
enum Click
{
    StepButton,
    SearchButton,
    Thumbnail,
    TableRow,
};

// A fixed moment handed to storeTags with the starting tags, so the stored time does not depend on
// when the test runs.
const QDateTime oldTime(QDate(2000, 1, 1), QTime(12, 0));

} // namespace

// QTest data columns keep their values through Qt's meta-type system, which is why addColumn and
// QFETCH need these declarations. The macro specialises a Qt template, so it has to stand at
// global scope, outside the unnamed namespace.
Q_DECLARE_METATYPE(Click)
Q_DECLARE_METATYPE(desktop::KeyPlace)
Q_DECLARE_METATYPE(desktop::ImageCommand)

class TestImageKeys : public QObject, public testsupport::GuiFixture
{
    Q_OBJECT

private:
    // Five images leave rows on both sides of clickedRow: from row 2 a step lands on 3 or 1, so no
    // case runs into an end of the list. Lowering either constant can turn a step into a move past
    // the first or last row.
    static constexpr int imageCount = 5;
    // Every case starts on this row, reached by the click.
    static constexpr int clickedRow = 2;

    // Shows `layout` and clicks what `click` names so that row `clickedRow` is current.
    MainWindow* openAndClick(Click click)
    {
        // The search buttons and the file table are looked up in the folder-and-list layout, the
        // step button and the thumbnails in the strip layout. The layout has to suit the click,
        // since the lookups below search this window's children.
        auto* window = new MainWindow(click == TableRow || click == SearchButton
                                          ? desktop::FolderAndListLayout
                                          : desktop::ThumbStripLayout,
                                      state);
        window->resize(1000, 800);
        window->show();
        window->activateWindow();
        // Keyboard focus belongs to the active window, so a key sent before activation could go
        // nowhere. The null result fails the caller's QVERIFY instead of letting the case go on
        // without focus.
        if (!QTest::qWaitForWindowActive(window))
            return nullptr;
        desktop::FileList& list = state->fileList;
        if (click == StepButton || click == SearchButton) {
            // The click itself must make the last step: the list starts on row 1 and Next moves it
            // to row 2. Starting on clickedRow would end one row too far, on 3.
            list.setCurrentIndex(clickedRow - 1);
            // The search's Next, with no query, goes to the next row like the step button.
            QWidget* buttons = window;
            // Narrows the button search to the search view, so that a button labelled "Next"
            // elsewhere in the window cannot be picked instead.
            if (click == SearchButton)
                buttons = window->findChild<desktop::SearchView*>();
            if (!buttons)
                return nullptr;
            QPushButton* next = nullptr;
            // findChildren goes through the whole subtree, and the button is known only by its
            // exact label. With several matches the last one wins, and a changed or translated
            // label ends in the null return below.
            for (QPushButton* button : buttons->findChildren<QPushButton*>()) {
                if (button->text() == QLatin1String("Next"))
                    next = button;
            }
            if (!next)
                return nullptr;
            QTest::mouseClick(next, Qt::LeftButton);
        } else if (click == Thumbnail) {
            MyListView* cells = window->findChild<desktop::ThumbsView*>()->cells();
            // visualRect answers in viewport coordinates, so the click goes to the viewport and
            // not to the view around it. The shared file list serves as the model here, which lets
            // its own index name the cell.
            const QRect cell = cells->visualRect(list.index(clickedRow, 0));
            QTest::mouseClick(cells->viewport(), Qt::LeftButton, {}, cell.center());
        } else {
            auto* dock = window->findChild<desktop::ListView*>();
            // The table shares its dock area with the thumbnails; bring it to the front.
            dock->parentWidget()->raise();
            QTableView* table = dock->table();
            // Column 0 is enough to choose the row. As with the thumbnails, the rectangle and the
            // click both use the viewport's coordinates.
            const QRect cell = table->visualRect(list.index(clickedRow, 0));
            QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, cell.center());
        }
        return window;
    }

private slots:
    // Runs once before all cases and points QStandardPaths at its test locations, so settings and
    // data looked up through it stay apart from the user's own.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    // QTest calls this before each data row and cleanup after it, so tags or a selection left by
    // one row cannot reach the next.
    void init() { QVERIFY(openState(imageCount)); }
    void cleanup() { closeState(); }

    // Covers the bare mapping from key, modifiers and place to a command. Many rows come in pairs
    // that differ in one input only, to show which input decides the result.
    void keyTable_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
        QTest::addColumn<KeyPlace>("place");
        QTest::addColumn<ImageCommand>("expected");

        const Qt::KeyboardModifiers none = Qt::NoModifier;
        const Qt::KeyboardModifiers ctrl = Qt::ControlModifier;
        // The typed parameters matter: QTest checks each streamed value against its column's type,
        // and a bare Qt::Key would not match the int column. The streaming order must follow the
        // addColumn calls above.
        const auto row = [](const char* name, int key, Qt::KeyboardModifiers modifiers,
                            KeyPlace place, ImageCommand command) {
            QTest::newRow(name) << key << modifiers << place << command;
        };
        row("Space in the strip", Qt::Key_Space, none, KeyPlace::Strip, ImageCommand::Next);
        row("Space in a grid", Qt::Key_Space, none, KeyPlace::ItemGrid, ImageCommand::Next);
        // The strip steps with Up and Down, while a grid needs the same keys for its own movement
        // and gets None. Right is left to the strip in the same way.
        row("Down in the strip", Qt::Key_Down, none, KeyPlace::Strip, ImageCommand::Next);
        row("Down in a grid moves in it", Qt::Key_Down, none, KeyPlace::ItemGrid,
            ImageCommand::None);
        row("Up in the strip", Qt::Key_Up, none, KeyPlace::Strip, ImageCommand::Previous);
        row("Right in the strip moves in it", Qt::Key_Right, none, KeyPlace::Strip,
            ImageCommand::None);
        row("Right on the image", Qt::Key_Right, none, KeyPlace::Image, ImageCommand::Next);
        row("Page Down on the image", Qt::Key_PageDown, none, KeyPlace::Image, ImageCommand::Next);
        row("Left full screen", Qt::Key_Left, none, KeyPlace::FullScreenImage,
            ImageCommand::Previous);
        row("Page Up on the image", Qt::Key_PageUp, none, KeyPlace::Image, ImageCommand::Previous);
        row("Home on the image", Qt::Key_Home, none, KeyPlace::Image, ImageCommand::First);
        row("End full screen", Qt::Key_End, none, KeyPlace::FullScreenImage, ImageCommand::Last);
        row("Home in a grid moves in it", Qt::Key_Home, none, KeyPlace::ItemGrid,
            ImageCommand::None);
        // Escape and Ctrl+F leave full screen only from the full screen image; the docked image
        // gets None for both.
        row("Escape full screen", Qt::Key_Escape, none, KeyPlace::FullScreenImage,
            ImageCommand::LeaveFullScreen);
        row("Escape docked", Qt::Key_Escape, none, KeyPlace::Image, ImageCommand::None);
        row("Ctrl+F full screen", Qt::Key_F, ctrl, KeyPlace::FullScreenImage,
            ImageCommand::LeaveFullScreen);
        row("Ctrl+F docked", Qt::Key_F, ctrl, KeyPlace::Image, ImageCommand::None);
        row("Ctrl+Insert in a grid", Qt::Key_Insert, ctrl, KeyPlace::ItemGrid,
            ImageCommand::UntagLast);
        // The keypad flag alone changes the answer: the plain Right key on the image gives Next,
        // as tested above.
        row("keypad Right", Qt::Key_Right, Qt::KeypadModifier, KeyPlace::Image,
            ImageCommand::None);
        row("Shift+Delete", Qt::Key_Delete, Qt::ShiftModifier, KeyPlace::Strip,
            ImageCommand::None);

        const Qt::KeyboardModifiers shift = Qt::ShiftModifier;
        const Qt::KeyboardModifiers keypad = Qt::KeypadModifier;
        // Zoom keys count only on the image, docked or full screen. The strip and the grid get
        // None, and so does Z with Ctrl.
        row("Z on the image", Qt::Key_Z, none, KeyPlace::Image, ImageCommand::ToggleZoom);
        row("Z full screen", Qt::Key_Z, none, KeyPlace::FullScreenImage, ImageCommand::ToggleZoom);
        row("Z in the strip", Qt::Key_Z, none, KeyPlace::Strip, ImageCommand::None);
        row("Ctrl+Z on the image", Qt::Key_Z, ctrl, KeyPlace::Image, ImageCommand::None);
        row("+ on the image", Qt::Key_Plus, none, KeyPlace::Image, ImageCommand::ZoomIn);
        // "+" as typed on keyboards that shift it, and the unshifted key it shares.
        row("Shift++ on the image", Qt::Key_Plus, shift, KeyPlace::Image, ImageCommand::ZoomIn);
        row("= on the image", Qt::Key_Equal, none, KeyPlace::Image, ImageCommand::ZoomIn);
        // Unlike the arrows, plus and minus keep their meaning when the keypad flag is set.
        row("keypad + full screen", Qt::Key_Plus, keypad, KeyPlace::FullScreenImage,
            ImageCommand::ZoomIn);
        row("+ in a grid", Qt::Key_Plus, none, KeyPlace::ItemGrid, ImageCommand::None);
        row("- on the image", Qt::Key_Minus, none, KeyPlace::Image, ImageCommand::ZoomOut);
        row("keypad - on the image", Qt::Key_Minus, keypad, KeyPlace::Image,
            ImageCommand::ZoomOut);
        // On the image Ctrl turns an arrow from stepping into panning. In the strip it yields
        // None, although plain Down steps there.
        row("Ctrl+Left on the image", Qt::Key_Left, ctrl, KeyPlace::Image, ImageCommand::PanLeft);
        row("Ctrl+Right full screen", Qt::Key_Right, ctrl, KeyPlace::FullScreenImage,
            ImageCommand::PanRight);
        row("Ctrl+Up on the image", Qt::Key_Up, ctrl, KeyPlace::Image, ImageCommand::PanUp);
        row("Ctrl+Down on the image", Qt::Key_Down, ctrl, KeyPlace::Image, ImageCommand::PanDown);
        row("Ctrl+Down in the strip moves in it", Qt::Key_Down, ctrl, KeyPlace::Strip,
            ImageCommand::None);
        row("Ctrl+Right in a grid moves in it", Qt::Key_Right, ctrl, KeyPlace::ItemGrid,
            ImageCommand::None);
        // The arrows keep their own rows: plain ones step, the keypad's (also its digits
        // without Num Lock) nothing.
        row("Down still steps", Qt::Key_Down, none, KeyPlace::Image, ImageCommand::Next);
        row("keypad Down", Qt::Key_Down, keypad, KeyPlace::Image, ImageCommand::None);
        row("keypad Insert", Qt::Key_Insert, keypad, KeyPlace::Image, ImageCommand::None);
        row("keypad Home", Qt::Key_Home, keypad, KeyPlace::FullScreenImage, ImageCommand::None);
        // Zero depends on the place: on the image, docked or full screen, it is FitOrUnrate, in
        // the strip and the grid plain Unrate.
        row("0 on the image", Qt::Key_0, none, KeyPlace::Image, ImageCommand::FitOrUnrate);
        row("keypad 0 full screen", Qt::Key_0, keypad, KeyPlace::FullScreenImage,
            ImageCommand::FitOrUnrate);
        row("0 in the strip", Qt::Key_0, none, KeyPlace::Strip, ImageCommand::Unrate);
        row("keypad 0 in a grid", Qt::Key_0, keypad, KeyPlace::ItemGrid, ImageCommand::Unrate);
        // The digits 1 to 5 rate in the image, strip and grid alike, from the main keys or the
        // keypad. 6 lies outside the range, and Ctrl cancels the rating.
        row("1 on the image", Qt::Key_1, none, KeyPlace::Image, ImageCommand::RateOne);
        row("2 in the strip", Qt::Key_2, none, KeyPlace::Strip, ImageCommand::RateTwo);
        row("3 in a grid", Qt::Key_3, none, KeyPlace::ItemGrid, ImageCommand::RateThree);
        row("keypad 4 full screen", Qt::Key_4, keypad, KeyPlace::FullScreenImage,
            ImageCommand::RateFour);
        row("keypad 5 in a grid", Qt::Key_5, keypad, KeyPlace::ItemGrid, ImageCommand::RateFive);
        row("6 on the image", Qt::Key_6, none, KeyPlace::Image, ImageCommand::None);
        row("Ctrl+3 in a grid", Qt::Key_3, ctrl, KeyPlace::ItemGrid, ImageCommand::None);
    }

    void keyTable()
    {
        QFETCH(int, key);
        QFETCH(Qt::KeyboardModifiers, modifiers);
        QFETCH(KeyPlace, place);
        QFETCH(ImageCommand, expected);
        // The mapping is called with plain values, so these rows need no window, focus or
        // selection.
        QCOMPARE(desktop::imageCommandFor(key, modifiers, place), expected);
    }

    // Crosses 11 keys with 4 clicks into 44 rows, so a key must act the same whichever widget was
    // clicked before it.
    void keysAfterClick_data()
    {
        QTest::addColumn<Click>("click");
        QTest::addColumn<int>("key");
        QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
        QTest::addColumn<QStringList>("startTags");
        QTest::addColumn<int>("expectedRow");
        QTest::addColumn<QStringList>("expectedTags");

        const Qt::KeyboardModifiers none = Qt::NoModifier;
        const Qt::KeyboardModifiers ctrl = Qt::ControlModifier;
        const QStringList noTags;
        // These are the complete tag lists expected in the store. "5 over 3" starts from three and
        // expects five alone, so a new rating has to replace the old one and not join it.
        const QStringList tagged{QStringLiteral("tag")};
        const QStringList marked{QStringLiteral("del")};
        const QStringList three{QStringLiteral("$$$")};
        const QStringList five{QStringLiteral("$$$$$")};
        // expectedRow is given relative to clickedRow: stepping keys end on 3 or 1, while tagging
        // and rating keys must stay on 2.
        const struct
        {
            const char* name;
            int key;
            Qt::KeyboardModifiers modifiers;
            QStringList startTags;
            int expectedRow;
            QStringList expectedTags;
        } keys[] = {
            {"Space", Qt::Key_Space, none, noTags, clickedRow + 1, noTags},
            {"Backspace", Qt::Key_Backspace, none, noTags, clickedRow - 1, noTags},
            {"Down", Qt::Key_Down, none, noTags, clickedRow + 1, noTags},
            {"Up", Qt::Key_Up, none, noTags, clickedRow - 1, noTags},
            {"Insert", Qt::Key_Insert, none, noTags, clickedRow, tagged},
            {"Delete", Qt::Key_Delete, none, noTags, clickedRow, marked},
            {"Ctrl+Insert", Qt::Key_Insert, ctrl, tagged, clickedRow, noTags},
            {"Ctrl+Delete", Qt::Key_Delete, ctrl, marked, clickedRow, noTags},
            {"3", Qt::Key_3, none, noTags, clickedRow, three},
            {"5 over 3", Qt::Key_5, none, three, clickedRow, five},
            {"0", Qt::Key_0, none, three, clickedRow, noTags},
        };
        const struct
        {
            const char* name;
            Click click;
        } clicks[] = {
            {"step button", StepButton},
            {"search button", SearchButton},
            {"thumbnail", Thumbnail},
            {"table row", TableRow},
        };
        for (const auto& click : clicks) {
            for (const auto& key : keys) {
                // Builds names such as "Space after a click on a thumbnail", which tell the 44
                // rows apart in the test output.
                QTest::addRow("%s after a click on a %s", key.name, click.name)
                    << click.click << key.key << key.modifiers << key.startTags << key.expectedRow
                    << key.expectedTags;
            }
        }
    }

    void keysAfterClick()
    {
        QFETCH(Click, click);
        QFETCH(int, key);
        QFETCH(Qt::KeyboardModifiers, modifiers);
        QFETCH(QStringList, startTags);
        QFETCH(int, expectedRow);
        QFETCH(QStringList, expectedTags);

        // The tag check relies on this path being the file shown at row 2 of the list.
        const QString clickedPath = paths[clickedRow];
        // The starting tags are stored before the window exists, so the key acts on a file that
        // already has them.
        QVERIFY(storeTags(clickedPath, startTags, oldTime));
        MainWindow* window = openAndClick(click);
        QVERIFY(window);
        desktop::FileList& list = state->fileList;
        // Checks the click on its own first, so that a wrong row here is not mistaken for a fault
        // of the key.
        QCOMPARE(list.currentIndex(), clickedRow);
        // Kept for the comparison at the end: the key must leave the focus on the same widget.
        QWidget* focus = QApplication::focusWidget();
        QVERIFY2(!qobject_cast<QPushButton*>(focus), "a step button took the focus");

        // Through the window system, so that the key goes where the focus is.
        QTest::keyClick(window->windowHandle(), Qt::Key(key), modifiers);

        QCOMPARE(list.currentIndex(), expectedRow);
        // Reads the clicked file by its path, not the current row. After Space the list is on row
        // 3, and this still shows that the file on row 2 gained no tag.
        const tavrin::TagSet tags = storedItem(clickedPath).tags;
        // Each case expects one tag at most, so the order in which the set is walked cannot affect
        // the comparison.
        QCOMPARE(QStringList(tags.begin(), tags.end()), expectedTags);
        // The click did not turn into another step or a second tag edit.
        QCOMPARE(QApplication::focusWidget(), focus);
    }
};

// Supplies main with the application object that the widgets need. The moc output is included
// below because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(TestImageKeys)
#include "tst_imagekeys.moc"
