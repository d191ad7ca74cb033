// SPDX-License-Identifier: MIT
// Views need of their main window only what ViewHost offers: here they run against a small fake
// host, with no main window anywhere, and every call they make of it is counted.
#include "gui/viewhost.h"
#include "gui/views/listviews.h"
#include "gui/views/mainimageview.h"
#include "gui/views/thumbsview.h"
#include "gui/windowlayout.h"
#include "support/guisupport.h"

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QMainWindow>
#include <QMenu>
#include <QPushButton>
#include <QStandardPaths>
#include <QTest>
#include <QTimer>

#include <memory>
#include <vector>

using desktop::MainImageView;

namespace {

// Stands in for the main window: lends the fixture's caches and records what views ask of it.
class FakeHost final : public desktop::ViewHost
{
public:
    // Keeps a reference, so the state opened by init() must outlive the host. The tests ensure
    // this by making the host a local of the test function, which is gone before cleanup() closes
    // the state.
    explicit FakeHost(desktop::MainState& state) : state(state) {}

    desktop::ImageCache& imageCache() override { return state.imageCache; }
    desktop::ThreadedThumbCache& thumbCache() override { return state.thumbCache; }
    desktop::PictureLoader& pictureLoader() override { return state.pictureLoader; }
    QString repeatedTag() const override { return tag; }
    void setRepeatedTag(const QString& newTag) override { tag = newTag; }
    // Only counts, and leaves the file list alone. That is why rows for keys and buttons that go
    // through the host expect startRow unchanged together with a count of 1.
    void nextImage() override { ++nextImages; }
    void toggleFullScreen() override { ++fullScreenToggles; }
    // The caller gets a plain, still hidden widget that the host goes on owning, so anything
    // visible about it later was done by the view.
    QWidget* openWindow(int layout) override
    {
        openedLayouts.append(layout);
        // Each widget is held through a pointer, so addresses handed out earlier stay valid when
        // the vector grows.
        openedWindows.push_back(std::make_unique<QWidget>());
        return openedWindows.back().get();
    }
    QWidget* menuParent() override { return &menuOwner; }
    // Adding a QAction to a menu or widget does not pass on its ownership; both actions stay
    // members of the host and outlast any menu that shows them.
    void addImageActions(QMenu* menu) override { menu->addAction(&imageAction); }
    void addSelectionActions(QWidget* widget) override { widget->addAction(&selectionAction); }
    // Takes ownership of the widget, which is then deleted with the host.
    void addFloatingDock(QWidget* widget) override { docked.emplace_back(widget); }

    desktop::MainState& state;
    // The starting value is part of the expectations: Insert must store "beach", and cases that
    // may not change the repeated tag compare with it.
    QString tag = QStringLiteral("beach");
    int nextImages = 0;
    int fullScreenToggles = 0;
    QList<int> openedLayouts;
    std::vector<std::unique_ptr<QWidget>> openedWindows;
    std::vector<std::unique_ptr<QWidget>> docked;
    QWidget menuOwner;
    QAction imageAction{QStringLiteral("host's image entry")};
    QAction selectionAction{QStringLiteral("host's selection entry")};
};

// What a view's context menu showed: its parent and its entries.
struct ShownMenu
{
    // Stays false when no popup was found, which tells a missing menu from one without entries.
    bool shown = false;
    QWidget* parent = nullptr;
    QStringList entries;
};

// Asks `view` for its context menu, reads the menu while it runs and closes it.
ShownMenu contextMenuOf(QWidget* view)
{
    ShownMenu seen;
    // Queued before the event is sent, because a menu run with exec() keeps sendEvent() from
    // returning: the timer then fires inside the menu's own event loop. With `view` as context,
    // the call is dropped if the view goes first.
    QTimer::singleShot(0, view, [&seen] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu)
            return;
        seen.shown = true;
        seen.parent = menu->parentWidget();
        // The texts are copied now, since the menu may be gone once it is closed. The parent is
        // kept only as a pointer to compare.
        for (const QAction* action : menu->actions())
            seen.entries.append(action->text());
        // Ends the menu's event loop so that sendEvent() can return; a menu left open would hang
        // the test.
        menu->close();
    });
    const QPoint inside(5, 5);
    QContextMenuEvent event(QContextMenuEvent::Mouse, inside, view->mapToGlobal(inside));
    QCoreApplication::sendEvent(view, &event);
    return seen;
}

QStringList tagList(const tavrin::TagSet& tags)
{
    // Keeps the set's own iteration order, so expected lists must be written in that order, as
    // beachMarked is with "beach" before "del".
    return QStringList(tags.begin(), tags.end());
}

// False when the window is not exposed in time. Callers wrap it in QVERIFY, so keys and clicks are
// not sent to a window that is not on screen yet.
bool show(QWidget* widget)
{
    widget->show();
    return QTest::qWaitForWindowExposed(widget);
}

} // namespace

class TestViewHost : public QObject, public testsupport::GuiFixture
{
    Q_OBJECT

private:
    // Three images give rows 0 to 2: from startRow 1 there is one row before and one after, and
    // Last (row 2) differs from where it started.
    static constexpr int imageCount = 3;
    // Every key case starts here, so that both directions have somewhere to go.
    static constexpr int startRow = 1;

    // The view has no parent and keeps using the host, so callers declare the host first; locals
    // are destroyed in reverse order, the view before the host.
    std::unique_ptr<MainImageView> imageView(FakeHost& host)
    {
        return std::make_unique<MainImageView>(&host, &state->fileList, &host.imageCache());
    }

private slots:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    // QtTest calls this before every data row, so tags or a current row changed by one row do not
    // reach the next.
    void init() { QVERIFY(openState(imageCount)); }
    void cleanup()
    {
        // The list includes hidden windows too. The test function's locals are already destroyed
        // here, so what is checked is what outlived them.
        const auto widgets = QApplication::topLevelWidgets();
        for (const QWidget* widget : widgets)
            QVERIFY2(!qobject_cast<const QMainWindow*>(widget), "a main window was made");
        closeState();
    }

    void keysUseTheHost_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
        QTest::addColumn<bool>("fullScreen");
        QTest::addColumn<QStringList>("startTags");
        QTest::addColumn<int>("expectedRow");
        QTest::addColumn<QStringList>("expectedTags");
        QTest::addColumn<int>("nextImages");
        QTest::addColumn<int>("fullScreenToggles");

        // Typed as flags, not as plain enum values, because a streamed value must have exactly the
        // type of its column. The keys are cast to int for the same reason.
        const Qt::KeyboardModifiers none = Qt::NoModifier;
        const Qt::KeyboardModifiers ctrl = Qt::ControlModifier;
        const QStringList noTags;
        const QStringList beach{QStringLiteral("beach")};
        const QStringList marked{QStringLiteral("del")};
        const QStringList beachMarked{QStringLiteral("beach"), QStringLiteral("del")};
        QTest::newRow("Space steps through the host")
            << int(Qt::Key_Space) << none << false << noTags << startRow << noTags << 1 << 0;
        QTest::newRow("Down steps through the host")
            << int(Qt::Key_Down) << none << false << noTags << startRow << noTags << 1 << 0;
        // Going back does not involve the host: the list itself moves from row 1 to row 0 and both
        // counts stay 0.
        QTest::newRow("Up steps back in the list")
            << int(Qt::Key_Up) << none << false << noTags << startRow - 1 << noTags << 0 << 0;
        QTest::newRow("Insert adds the host's tag")
            << int(Qt::Key_Insert) << none << false << noTags << startRow << beach << 0 << 0;
        // Starts with two tags to show that only the host's tag goes: "beach" and "del" become
        // "del".
        QTest::newRow("Ctrl+Insert removes the host's tag")
            << int(Qt::Key_Insert) << ctrl << false << beachMarked << startRow << marked << 0 << 0;
        // Delete only adds the tag "del" beside "beach"; the current row stays where it was.
        QTest::newRow("Delete marks")
            << int(Qt::Key_Delete) << none << false << beach << startRow << beachMarked << 0 << 0;
        QTest::newRow("Escape leaves full screen through the host")
            << int(Qt::Key_Escape) << none << true << noTags << startRow << noTags << 0 << 1;
        QTest::newRow("Ctrl+F leaves full screen through the host")
            << int(Qt::Key_F) << ctrl << true << noTags << startRow << noTags << 0 << 1;
        // The counterpart of the full-screen Escape row: the same key, but a toggle count of 0
        // instead of 1.
        QTest::newRow("Escape docked does nothing")
            << int(Qt::Key_Escape) << none << false << noTags << startRow << noTags << 0 << 0;
    }

    void keysUseTheHost()
    {
        QFETCH(int, key);
        QFETCH(Qt::KeyboardModifiers, modifiers);
        QFETCH(bool, fullScreen);
        QFETCH(QStringList, startTags);
        QFETCH(int, expectedRow);
        QFETCH(QStringList, expectedTags);
        QFETCH(int, nextImages);
        QFETCH(int, fullScreenToggles);

        const QString path = paths[startRow];
        QVERIFY(storeTags(path, startTags));
        FakeHost host(*state);
        const auto view = imageView(host);
        if (fullScreen)
            view->startFullScreen();
        QVERIFY(show(view.get()));
        state->fileList.setCurrentIndex(startRow);

        // The key press and release are delivered before this returns, so the results can be
        // compared without waiting.
        QTest::keyClick(view.get(), Qt::Key(key), modifiers);

        QCOMPARE(state->fileList.currentIndex(), expectedRow);
        // Read back from the stored item rather than from the view, so a tag that was only
        // displayed would not pass.
        QCOMPARE(tagList(storedItem(path).tags), expectedTags);
        QCOMPARE(host.nextImages, nextImages);
        QCOMPARE(host.fullScreenToggles, fullScreenToggles);
        QCOMPARE(host.tag, QStringLiteral("beach"));
    }

    // All three tags are stored on the image, but only "sun" replaces the host's "beach"; the mark
    // "del" and the tag with a space leave it alone.
    void addedTagBecomesTheHostsTag_data()
    {
        QTest::addColumn<QString>("added");
        QTest::addColumn<QString>("repeated");
        QTest::newRow("a typed tag") << QStringLiteral("sun") << QStringLiteral("sun");
        QTest::newRow("the deletion mark") << QStringLiteral("del") << QStringLiteral("beach");
        QTest::newRow("a tag no query could name")
            << QStringLiteral("two words") << QStringLiteral("beach");
    }

    void addedTagBecomesTheHostsTag()
    {
        QFETCH(QString, added);
        QFETCH(QString, repeated);

        FakeHost host(*state);
        const auto view = imageView(host);
        // No row is selected beforehand, so the tag is expected on the first image, paths[0].
        view->addTagToSelection(added);
        QCOMPARE(host.tag, repeated);
        QVERIFY(tagList(storedItem(paths[0]).tags).contains(added));
    }

    void clickStepsAndDoubleClickTogglesThroughTheHost()
    {
        FakeHost host(*state);
        const auto view = imageView(host);
        QVERIFY(show(view.get()));

        QTest::mouseClick(view.get(), Qt::LeftButton);
        // Runs the event loop until the count is 1 or the time is up, so a step made some time
        // after the click still counts.
        QTRY_COMPARE(host.nextImages, 1);
        QCOMPARE(host.fullScreenToggles, 0);

        QTest::mouseDClick(view.get(), Qt::LeftButton);
        QCOMPARE(host.fullScreenToggles, 1);
    }

    void stepButtons_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<int>("expectedRow");
        QTest::addColumn<int>("nextImages");
        QTest::newRow("Next steps through the host") << QStringLiteral("Next") << startRow << 1;
        QTest::newRow("Previous steps in the list")
            << QStringLiteral("Previous") << startRow - 1 << 0;
        QTest::newRow("Last steps in the list") << QStringLiteral("Last") << imageCount - 1 << 0;
    }

    void stepButtons()
    {
        QFETCH(QString, button);
        QFETCH(int, expectedRow);
        QFETCH(int, nextImages);

        FakeHost host(*state);
        desktop::VCRView buttons(&host, &state->fileList);
        state->fileList.setCurrentIndex(startRow);
        QPushButton* pressed = nullptr;
        // Buttons are found by their visible text. If a text changes, `pressed` stays null and the
        // QVERIFY below stops the test before it is used.
        for (QPushButton* candidate : buttons.findChildren<QPushButton*>()) {
            if (candidate->text() == button)
                pressed = candidate;
        }
        QVERIFY(pressed);
        pressed->click();
        QCOMPARE(state->fileList.currentIndex(), expectedRow);
        QCOMPARE(host.nextImages, nextImages);
    }

    void contextMenusHoldTheHostsEntries_data()
    {
        QTest::addColumn<QString>("view");
        QTest::addColumn<QString>("entry");
        QTest::newRow("image") << QStringLiteral("image") << QStringLiteral("host's image entry");
        QTest::newRow("file table")
            << QStringLiteral("table") << QStringLiteral("host's selection entry");
        QTest::newRow("thumbnails")
            << QStringLiteral("thumbnails") << QStringLiteral("host's selection entry");
    }

    void contextMenusHoldTheHostsEntries()
    {
        QFETCH(QString, view);
        QFETCH(QString, entry);

        FakeHost host(*state);
        desktop::FileList* list = &state->fileList;
        std::unique_ptr<QWidget> shown;
        // The view is made here from its name, since each row needs a view tied to the host
        // created in this call.
        if (view == QLatin1String("image"))
            shown = imageView(host);
        else if (view == QLatin1String("table"))
            shown = std::make_unique<desktop::ListView>(&host, list);
        else
            shown = std::make_unique<desktop::ThumbsView>(&host, list, &host.thumbCache(), true,
                                                          false);
        QVERIFY(show(shown.get()));

        const ShownMenu menu = contextMenuOf(shown.get());
        QVERIFY2(menu.shown, "no context menu ran");
        // The parent must be the widget the host names, not the view that was asked for the menu.
        QCOMPARE(menu.parent, host.menuParent());
        // Compares the whole list, so an entry the view added on its own would fail as well.
        QCOMPARE(menu.entries, QStringList{entry});
    }

    void openingGridOpensWindowThroughTheHost_data()
    {
        QTest::addColumn<bool>("opensWindows");
        QTest::newRow("opening grid") << true;
        QTest::newRow("plain grid") << false;
    }

    void openingGridOpensWindowThroughTheHost()
    {
        QFETCH(bool, opensWindows);

        FakeHost host(*state);
        desktop::ThumbsView grid(&host, &state->fileList, &host.thumbCache(), true, opensWindows);
        // Emitting the signal by hand stands for activating the cell of row 1; the grid need not
        // be shown for it.
        emit grid.cells()->activated(state->fileList.index(startRow, 0));

        QCOMPARE(host.openedLayouts,
                 opensWindows ? QList<int>{desktop::ImageViewLayout} : QList<int>{});
        // Without a window, front() on the empty vector would be undefined, so the plain grid's
        // case ends here.
        if (!opensWindows)
            return;
        QWidget* window = host.openedWindows.front().get();
        // The fake host handed the window over hidden and unmaximized, so both states must come
        // from the grid.
        QVERIFY(window->isVisible());
        QVERIFY(window->windowState() & Qt::WindowMaximized);
    }
};

// Creates the QApplication that widgets need, then runs the tests. The moc output is included
// after it because the Q_OBJECT class is defined in this source file.
QTEST_MAIN(TestViewHost)
#include "tst_viewhost.moc"
