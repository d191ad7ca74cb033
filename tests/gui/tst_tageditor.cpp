// SPDX-License-Identifier: MIT
#include "app/mainstate.h"
#include "engine/engine.h"
#include "gui/mainwindow.h"
#include "gui/views/mainimageview.h"
#include "gui/views/tageditor.h"
#include "model/itemedit.h"
#include "support/guisupport.h"
#include "support/modelsupport.h"
#include "support/testsupport.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QCompleter>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QImage>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QProgressDialog>
#include <QPushButton>
#include <QScrollArea>
#include <QStandardPaths>
#include <QStatusBar>
#include <QTest>
#include <QTimer>

using desktop::FlowLayout;
using desktop::MainWindow;
using desktop::TagEditorView;

namespace {

// Keeps the order of the set, so expected lists must be written in that order, for instance "B"
// before "a".
QStringList tagList(const tavrin::TagSet& tags)
{
    return QStringList(tags.begin(), tags.end());
}

// Fixed-size boxes for the flow layout: (width, height) each.
using Sizes = QList<QSize>;
using Points = QList<QPoint>;

// Presses the Cancel button of the "Reading tags" dialog as a user does: once it has been up
// for a second, its minimum duration and its progress ticks passed.
class ReadingCanceller final
{
public:
    // The timer fires when an event loop runs, which includes the one that keeps the dialog alive
    // while the selecting call is still waiting. That is how a click can come from inside a call
    // that has not returned. The timer is also the context object, so the connection ends with it.
    ReadingCanceller()
    {
        QObject::connect(&timer, &QTimer::timeout, &timer, [this] { look(); });
        timer.start(50);
    }

    // The number of clicks made. The test compares it with 1, to show that a dialog did come up
    // and that no second one was cancelled.
    int cancelled = 0;

private:
    void look()
    {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            auto* dialog = qobject_cast<QProgressDialog*>(widget);
            if (!dialog || !dialog->isVisible() ||
                dialog->labelText() != QStringLiteral("Reading tags"))
                continue;
            // The clock starts at the first sighting of the visible dialog, not at its creation.
            if (!shown.isValid())
                shown.start();
            // The longer of the two times applies: with a minimum duration of 0 the click comes
            // after 1000 ms, with 4000 after 4000 ms.
            if (shown.elapsed() < std::max(dialog->minimumDuration(), 1000))
                return;
            for (QPushButton* button : dialog->findChildren<QPushButton*>()) {
                if (button->text() == QStringLiteral("Cancel")) {
                    // The clock is reset before the click, because the click may let other code
                    // run. The function returns straight after it, since the dialog and the copied
                    // widget list may be out of date by then.
                    shown.invalidate();
                    ++cancelled;
                    button->click();
                    return;
                }
            }
        }
    }

    QTimer timer;
    // Invalid while no dialog is being timed.
    QElapsedTimer shown;
};

} // namespace

// The tests share one pattern: store tags straight in the catalogue, open the window, act on the
// editor, then compare both the boxes and the stored tags. Checking both sides catches an edit
// that reached just one of them.
class TestTagEditor : public QObject, public testsupport::GuiFixture
{
    Q_OBJECT

private:
    // Called after storeTags(), so that the window starts from the prepared catalogue.
    MainWindow* openWindow()
    {
        auto* window = new MainWindow(desktop::ThumbnailCatalogLayout, state);
        window->resize(1000, 700);
        window->show();
        // A window that is not exposed gives a warning and no failure, as most checks here read
        // state and not pixels.
        if (!QTest::qWaitForWindowExposed(window))
            qWarning("main window not exposed");
        return window;
    }

    // Null if the window has no editor, which is why the callers check the result before using it.
    static TagEditorView* editorOf(MainWindow* window)
    {
        return window->findChild<TagEditorView*>();
    }

    // Selects exactly `rows`, the first of them current.
    void selectRows(const QList<int>& rows)
    {
        desktop::FileList& list = state->fileList;
        // Also clears the current index, so an empty `rows` leaves neither a selection nor a
        // current row.
        list.selectionModel()->clear();
        for (const int row : rows)
            list.selectionModel()->select(list.index(row, 0), QItemSelectionModel::Select);
        // NoUpdate moves the current row without touching the selection built above; another flag
        // could reduce it to a single row.
        if (!rows.isEmpty())
            list.selectionModel()->setCurrentIndex(list.index(rows.first(), 0),
                                                   QItemSelectionModel::NoUpdate);
    }

    // Every box of the editor as "tag:state" in flow order (0 unchecked, 1 partly, 2 checked).
    static QStringList boxStates(TagEditorView* editor)
    {
        QStringList states;
        // The boxes sit in the layout of the scroll area's inner widget, and the item order of
        // that layout is the flow order.
        QLayout* flow = editor->dm_scrollarea->widget()->layout();
        for (int i = 0; i < flow->count(); ++i) {
            auto* box = qobject_cast<QCheckBox*>(flow->itemAt(i)->widget());
            // An item that is no check box becomes "?" and is not skipped, so it makes a
            // comparison fail.
            states.append(box ? box->text() + QLatin1Char(':') + QString::number(box->checkState())
                              : QStringLiteral("?"));
        }
        return states;
    }

    // Goes by the fixture's path for the row, past the list and the editor, so it shows what an
    // edit really stored.
    QStringList stored(int row) { return tagList(storedItem(paths[row]).tags); }

private slots:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    // Each test starts with four files of its own, so tags stored by one do not reach the next.
    void init() { QVERIFY(openState(4)); }
    void cleanup() { closeState(); }

    // Checks the editor alone, without a main window: names, texts, grid places and scroll
    // settings that other code or style rules may look up.
    void formMatchesItsDesign()
    {
        TagEditorView editor(nullptr, &state->fileList);
        QCOMPARE(editor.objectName(), QStringLiteral("TagEditorDialog2"));
        QCOMPARE(editor.windowTitle(), QStringLiteral("Tag Editor"));
        QCOMPARE(QString::fromLatin1(editor.metaObject()->className()),
                 QStringLiteral("desktop::TagEditorView"));
        // With several base classes, a base can lie at an offset inside the object. The pointer
        // from qt_metacast() must therefore equal the one the compiler computes with static_cast,
        // or a caller would work on the wrong address.
        QCOMPARE(editor.qt_metacast("Ui_TagEditorDialog2"),
                 static_cast<void*>(static_cast<Ui_TagEditorDialog2*>(&editor)));
        QCOMPARE(editor.groupBox->title(), QStringLiteral("Tags"));
        QCOMPARE(editor.dm_addbut->text(), QStringLiteral("Add tag"));
        QCOMPARE(editor.dm_clearbut->text(), QStringLiteral("Remove All Tags"));
        QCOMPARE(editor.horizontalLayout->objectName(), QStringLiteral("horizontalLayout"));
        QCOMPARE(editor.gridLayout->objectName(), QStringLiteral("gridLayout"));

        // Places in the grid: the scroll area spans both columns of row 0, the edit and its button
        // share row 1, and the clear button spans row 2.
        const struct
        {
            QWidget* widget;
            const char* name;
            int row, column, rowSpan, columnSpan;
        } cells[] = {
            {editor.dm_addbut, "dm_addbut", 1, 1, 1, 1},
            {editor.dm_addedit, "dm_addedit", 1, 0, 1, 1},
            {editor.dm_scrollarea, "dm_scrollarea", 0, 0, 1, 2},
            {editor.dm_clearbut, "dm_clearbut", 2, 0, 1, 2},
        };
        for (const auto& cell : cells) {
            QCOMPARE(cell.widget->objectName(), QString::fromLatin1(cell.name));
            // getItemPosition() leaves its outputs alone for an unknown index, so a widget missing
            // from the grid shows up as -1 in the comparison.
            int row = -1, column = -1, rowSpan = -1, columnSpan = -1;
            editor.gridLayout->getItemPosition(editor.gridLayout->indexOf(cell.widget), &row,
                                               &column, &rowSpan, &columnSpan);
            QCOMPARE(QList<int>({row, column, rowSpan, columnSpan}),
                     QList<int>({cell.row, cell.column, cell.rowSpan, cell.columnSpan}));
        }
        QCOMPARE(editor.dm_scrollarea->verticalScrollBarPolicy(), Qt::ScrollBarAsNeeded);
        QCOMPARE(editor.dm_scrollarea->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
        // The inner widget has to follow the width of the area, as there is no horizontal scroll
        // bar to reach boxes beyond its edge.
        QVERIFY(editor.dm_scrollarea->widgetResizable());
        QCOMPARE(editor.dm_scrollarea->alignment(), Qt::AlignLeft | Qt::AlignTop);
        QVERIFY(dynamic_cast<FlowLayout*>(editor.dm_scrollarea->widget()->layout()));
    }

    // Files 0, 1 and 2 have the tags {a, b}, {b} and {c}, and file 3 has none. A box is checked if
    // the whole selection has the tag, partly checked if some of it has, and unchecked otherwise.
    void statesFollowTheSelection()
    {
        const QString a = QStringLiteral("a"), b = QStringLiteral("b"), c = QStringLiteral("c");
        QVERIFY(storeTags(paths[0], {a, b}));
        QVERIFY(storeTags(paths[1], {b}));
        QVERIFY(storeTags(paths[2], {c}));
        TagEditorView* editor = editorOf(openWindow());
        QVERIFY(editor);
        // Row 0 counts as selected when the window opens. The tag c has no box yet, since no file
        // with it has been selected.
        QCOMPARE(boxStates(editor), QStringList({"a:2", "b:2"}));

        // Selecting row 2 adds a box for c. The boxes for a and b stay, unchecked, so the editor
        // keeps tags it has met.
        selectRows({2});
        QCOMPARE(boxStates(editor), QStringList({"a:0", "b:0", "c:2"}));
        // Of the two files one has a, which gives 1, and both have b, which gives 2.
        selectRows({0, 1});
        QCOMPARE(boxStates(editor), QStringList({"a:1", "b:2", "c:0"}));
        selectRows({3});
        QCOMPARE(boxStates(editor), QStringList({"a:0", "b:0", "c:0"}));
        selectRows({});
        QCOMPARE(boxStates(editor), QStringList({"a:0", "b:0", "c:0"}));
    }

    void clickingBoxesEditsEverySelectedFile()
    {
        const QString a = QStringLiteral("a"), b = QStringLiteral("b"), c = QStringLiteral("c");
        QVERIFY(storeTags(paths[0], {a, b}));
        QVERIFY(storeTags(paths[1], {b}));
        QVERIFY(storeTags(paths[2], {c}));
        MainWindow* window = openWindow();
        TagEditorView* editor = editorOf(window);
        QVERIFY(editor);
        // Visited first so that c gets a box; without this there would be nothing to click for it
        // further down.
        selectRows({2});
        selectRows({0, 1});
        QCOMPARE(editor->tagBox(a)->checkState(), Qt::PartiallyChecked);

        // A click on a partly checked box takes the tag away from the selected files: row 0 loses
        // a, and row 1 never had it.
        editor->tagBox(a)->click();
        QCOMPARE(stored(0), QStringList{b});
        QCOMPARE(stored(1), QStringList{b});
        QCOMPARE(boxStates(editor), QStringList({"a:0", "b:2", "c:0"}));
        // Removing a tag leaves lastTag at its starting value; adding c below changes it.
        QCOMPARE(window->lastTag, QStringLiteral("tag"));

        // A click on an unchecked box adds the tag to both selected files. Row 2 is not selected
        // and keeps its own c unchanged.
        editor->tagBox(c)->click();
        QCOMPARE(stored(0), QStringList({b, c}));
        QCOMPARE(stored(1), QStringList({b, c}));
        QCOMPARE(stored(2), QStringList{c});
        QCOMPARE(boxStates(editor), QStringList({"a:0", "b:2", "c:2"}));
        QCOMPARE(window->lastTag, c);

        // A click never leaves a box partly checked, and with nothing selected changes nothing.
        selectRows({});
        editor->tagBox(b)->click();
        QCOMPARE(stored(0), QStringList({b, c}));
        QCOMPARE(boxStates(editor), QStringList({"a:0", "b:0", "c:0"}));
    }

    // Clicking a box or a button leaves the keyboard with the image view, so Space still steps
    // instead of toggling the clicked tag.
    void clicksLeaveTheImageKeys()
    {
        QVERIFY(storeTags(paths[0], {QStringLiteral("a")}));
        MainWindow* window = openWindow();
        TagEditorView* editor = editorOf(window);
        QVERIFY(editor);
        // focusWidget() is null unless one of the application's windows is active, so the window
        // has to be active before focus can be compared.
        window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window));
        selectRows({0});
        auto* image = window->findChild<desktop::MainImageView*>();
        QVERIFY(image);
        image->setFocus();
        QTRY_COMPARE(QApplication::focusWidget(), image);

        // The three clicks do real work as well: the first changes the tag, the second finds an
        // empty edit, and the third clears the tags. None of them may move the focus.
        for (QWidget* clicked : {static_cast<QWidget*>(editor->tagBox(QStringLiteral("a"))),
                                 static_cast<QWidget*>(editor->dm_addbut),
                                 static_cast<QWidget*>(editor->dm_clearbut)}) {
            QTest::mouseClick(clicked, Qt::LeftButton);
            QCOMPARE(QApplication::focusWidget(), image);
        }
        // Taken after the clicks, so the check measures the step made by Space alone.
        const int row = state->fileList.currentIndex();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
        QCOMPARE(state->fileList.currentIndex(), row + 1);
    }

    // The two rows are the two ways back to usable boxes: choosing files that can be counted at
    // once, or letting the interrupted reading finish.
    void cancelledReadingGreysTheBoxes_data()
    {
        QTest::addColumn<bool>("reselect");
        QTest::newRow("until the selection changes") << true;
        QTest::newRow("until the files are read") << false;
    }

    // States counted without the files whose reading was cancelled could be wrong: the boxes
    // show that by being disabled, until they can be counted whole again.
    void cancelledReadingGreysTheBoxes()
    {
        QFETCH(bool, reselect);
        const QString a = QStringLiteral("a");
        QVERIFY(storeTags(paths[0], {a}));
        // Two files the catalogue does not know by path: their tags need hashing.
        for (int i = 0; i < 2; ++i) {
            QVERIFY(!testsupport::writePatternJpeg(
                         folder->filePath(QStringLiteral("new%1.jpg").arg(i)), 50 + i)
                         .isEmpty());
        }
        scan(folder->path());
        // The four files of init() and the two new ones; the selection below counts on rows 0 to
        // 5.
        QCOMPARE(state->fileList.rowCount(), 6);
        MainWindow* window = openWindow();
        TagEditorView* editor = editorOf(window);
        QVERIFY(editor);
        selectRows({0});
        QCOMPARE(boxStates(editor), QStringList({"a:2"}));
        QVERIFY(editor->tagBox(a)->isEnabled());

        // With every background thread held, the hashing cannot end before the user gives up.
        auto latch = std::make_unique<testsupport::PoolLatch>();
        // Must return before the selection is made, or a thread that is still free could finish
        // the hashing and no dialog would appear.
        latch->waitUntilClosed();
        // Has to exist before select(), because the dialog opens and is cancelled inside that
        // call.
        ReadingCanceller canceller;
        desktop::FileList& list = state->fileList;
        list.selectionModel()->select(QItemSelection(list.index(0, 0), list.index(5, 0)),
                                      QItemSelectionModel::ClearAndSelect);
        // No event loop runs between select() and this check, so the count shows that the whole
        // exchange took place inside the call.
        QCOMPARE(canceller.cancelled, 1);
        QVERIFY2(!editor->tagBox(a)->isEnabled(), "a box stays usable after a cancelled read");

        // In this branch the latch is still held: the tags of row 0 are already known, so its
        // states can be counted without a background thread.
        if (reselect) {
            selectRows({0});
        } else {
            // Frees the threads first, as the loads requested below need them.
            latch.reset();
            // The cells ask for the unread files' items; the last one in ends the wait.
            for (int row = 0; row < list.rowCount(); ++row) {
                // Entries that are already loaded are passed over, so just the files whose reading
                // was cancelled are asked for.
                bool wouldBlock = false;
                if (!list.entryAt(row)->isItemLoaded(&wouldBlock))
                    list.requestItemLoad(list.entryAt(row)->path(), row);
            }
        }
        QTRY_VERIFY(editor->tagBox(a)->isEnabled());
        QCOMPARE(canceller.cancelled, 1);
        // Row 0 alone has the tag, which gives 2. With the six files selected one of six has it,
        // which gives 1.
        QCOMPARE(boxStates(editor), QStringList({reselect ? "a:2" : "a:1"}));
    }

    // Upper case sorting first is visible in both expected lists: "B" comes before "a" in the
    // boxes and in the stored set.
    void addTag_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("byReturn");
        QTest::addColumn<QStringList>("expectedBoxes");
        QTest::addColumn<QStringList>("expectedTags");

        QTest::newRow("upper case sorts first")
            << QStringLiteral("B") << false << QStringList({"B:2", "a:2"})
            << QStringList({"B", "a"});
        QTest::newRow("by Return") << QStringLiteral("B") << true << QStringList({"B:2", "a:2"})
                                   << QStringList({"B", "a"});
        QTest::newRow("used as typed")
            << QStringLiteral("Two-words,(x)") << false << QStringList({"Two-words,(x):2", "a:2"})
            << QStringList({"Two-words,(x)", "a"});
        // An empty edit adds nothing, and the test then expects lastTag to keep its starting
        // value.
        QTest::newRow("empty edit")
            << QString() << false << QStringList({"a:2"}) << QStringList({"a"});
    }

    void addTag()
    {
        QFETCH(QString, typed);
        QFETCH(bool, byReturn);
        QFETCH(QStringList, expectedBoxes);
        QFETCH(QStringList, expectedTags);
        // Both selected rows start with the same tag, so the expected state is 2 for the old tag
        // as well as for the new one.
        QVERIFY(storeTags(paths[0], {QStringLiteral("a")}));
        QVERIFY(storeTags(paths[1], {QStringLiteral("a")}));
        MainWindow* window = openWindow();
        TagEditorView* editor = editorOf(window);
        QVERIFY(editor);
        selectRows({0, 1});

        editor->dm_addedit->setText(typed);
        // Return and the button must lead to the same result; the data has "B" once for each way.
        if (byReturn)
            QTest::keyClick(editor->dm_addedit, Qt::Key_Return);
        else
            editor->dm_addbut->click();

        QCOMPARE(boxStates(editor), expectedBoxes);
        QCOMPARE(stored(0), expectedTags);
        QCOMPARE(stored(1), expectedTags);
        // Row 2 is not selected and must stay without tags.
        QCOMPARE(stored(2), QStringList());
        QVERIFY(editor->dm_addedit->text().isEmpty());
        QCOMPARE(window->lastTag, typed.isEmpty() ? QStringLiteral("tag") : typed);
    }

    void addTagRefusesWhiteSpace_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::newRow("space inside") << QStringLiteral("two words");
        QTest::newRow("leading space") << QStringLiteral(" cat");
        QTest::newRow("tab") << QStringLiteral("cat\tdog");
        // A no-break space looks like a space but is a different character, so a test for the
        // plain space alone would let it through.
        QTest::newRow("no-break space") << QStringLiteral("cat\u00a0dog");
    }

    // No query could name such a tag: the editor says so in the status bar, stores nothing, keeps
    // the text to be mended and leaves the Insert key's tag alone.
    void addTagRefusesWhiteSpace()
    {
        QFETCH(QString, typed);
        QVERIFY(storeTags(paths[0], {QStringLiteral("a")}));
        MainWindow* window = openWindow();
        TagEditorView* editor = editorOf(window);
        QVERIFY(editor);
        // Row 1 has no tags, so a is partly checked from the start. Seeing "a:1" alone afterwards
        // shows that no box was made for the refused text.
        selectRows({0, 1});

        editor->dm_addedit->setText(typed);
        QTest::keyClick(editor->dm_addedit, Qt::Key_Return);

        QCOMPARE(window->statusBar()->currentMessage(),
                 QStringLiteral("The tag was not added: the tag contains white space, which a "
                                "tag query cannot name"));
        QCOMPARE(stored(0), QStringList{QStringLiteral("a")});
        QCOMPARE(stored(1), QStringList());
        QCOMPARE(boxStates(editor), QStringList{QStringLiteral("a:1")});
        // In contrast to a successful add, which empties the edit.
        QCOMPARE(editor->dm_addedit->text(), typed);
        QCOMPARE(window->lastTag, QStringLiteral("tag"));
    }

    // "Add tag" completes from every tag of the catalogue, most-used first and in any letter
    // case, also from tags added after the catalogue was read.
    void addTagCompletesCatalogueTags()
    {
        QVERIFY(storeTags(paths[0], {QStringLiteral("Sunset"), QStringLiteral("sea")}));
        QVERIFY(storeTags(paths[1], {QStringLiteral("sea"), QStringLiteral("and")}));
        // The catalogue now holds four different tags, but the completer is expected to offer two:
        // "sun hat" and "and" are left out.
        QVERIFY(storeTags(paths[2], {QStringLiteral("sea"), QStringLiteral("sun hat")}));
        MainWindow* window = openWindow();
        window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window));
        TagEditorView* editor = editorOf(window);
        QVERIFY(editor);
        QCompleter* completer = editor->dm_addedit->completer();
        QVERIFY(completer);
        // sea and Sunset, read in the background.
        QTRY_COMPARE(completer->model()->rowCount(), 2);
        // Types with real key events, because a QLineEdit does not start its completer on
        // setText(). The completion model holds just the matches for the typed text, in the order
        // they would be offered.
        const auto offers = [&](const QString& typed) {
            editor->dm_addedit->clear();
            editor->dm_addedit->setFocus();
            QTest::keyClicks(editor->dm_addedit, typed);
            QStringList offered;
            QAbstractItemModel* model = completer->completionModel();
            for (int row = 0; row < model->rowCount(); ++row)
                offered.append(model->index(row, 0).data().toString());
            return offered;
        };
        // sea is on three files and Sunset on one, so sea comes first. The capital S matches both
        // spellings.
        QCOMPARE(offers(QStringLiteral("S")), (QStringList{"sea", "Sunset"}));
        // "and" is not offered, and sea does not match either, since the typed text has to stand
        // at the start of a tag.
        QCOMPARE(offers(QStringLiteral("a")), QStringList());

        // Puts sunrise on two files. The next edit brings Sunset from one file to three, so Sunset
        // must come first with 3 against 2. With the counts read at the start it would have had 1
        // and come second.
        selectRows({1, 3});
        editor->dm_addedit->setText(QStringLiteral("sunrise"));
        QTest::keyClick(editor->dm_addedit, Qt::Key_Return);
        selectRows({0, 2, 3});
        editor->dm_addedit->setText(QStringLiteral("Sunset"));
        QTest::keyClick(editor->dm_addedit, Qt::Key_Return);
        QCOMPARE(offers(QStringLiteral("SU")), (QStringList{"Sunset", "sunrise"}));

        // Picking an offer puts the whole tag in the edit.
        QTRY_VERIFY(completer->popup()->isVisible());
        // Row 1 of the popup is sunrise, the second offer of the list just compared. The click
        // goes to the viewport because that is the widget of an item view that receives mouse
        // events.
        QAbstractItemView* popup = completer->popup();
        QTest::mouseClick(popup->viewport(), Qt::LeftButton, {},
                          popup->visualRect(popup->model()->index(1, 0)).center());
        QCOMPARE(editor->dm_addedit->text(), QStringLiteral("sunrise"));
    }

    void removeAllTagsResetsRotation()
    {
        // A wide solid image stored a quarter turn round: it shows tall until the tags go.
        QImage image(200, 100, QImage::Format_RGB32);
        image.fill(Qt::red);
        const QString file = folder->filePath(QStringLiteral("wide.png"));
        QVERIFY(image.save(file));
        const QString path = QFileInfo(file).canonicalFilePath();
        // Stored before the scan, so the entry has its rotation from the start. The entry counts
        // in quarter turns: rotate=90 reads as 1 below.
        QVERIFY(storeTags(path, {QStringLiteral("rotate=90"), QStringLiteral("x")}));
        QVERIFY(storeTags(paths[0], {QStringLiteral("y")}));
        scan(folder->path());
        MainWindow* window = openWindow();
        TagEditorView* editor = editorOf(window);
        auto* imageView = window->findChild<desktop::MainImageView*>();
        QVERIFY(editor && imageView);
        // Looked up by path, since the place of the new file among the others depends on the order
        // of the list.
        const int row = state->fileList.indexOf(path);
        selectRows({row});
        QCOMPARE(state->fileList.entryAt(row)->rotation(), 1);
        // The view shows a picture once it is decoded in the background.
        const auto shownTall = [&] {
            // An empty box means that no red is on screen yet and does not count as tall, so the
            // wait goes on until the picture is drawn.
            const QRect box = redBox(imageView);
            return !box.isEmpty() && box.height() > box.width();
        };
        QTRY_VERIFY2(shownTall(), "the image is not shown turned");

        editor->dm_clearbut->click();

        QCOMPARE(tagList(storedItem(path).tags), QStringList());
        // Row 0 is not selected, so the button must leave its tag alone, although the editor has a
        // box for it.
        QCOMPARE(stored(0), QStringList{QStringLiteral("y")});
        QCOMPARE(state->fileList.entryAt(row)->rotation(), 0);
        // Asks for red pixels as well as for the upright shape; otherwise a view that is blank
        // while it decodes again would pass.
        QTRY_VERIFY2(!shownTall() && !redBox(imageView).isEmpty(), "the image still shows turned");
        // The boxes remain, unchecked, after the tags are gone. The one for y comes from row 0,
        // which was current when the window opened.
        QCOMPARE(boxStates(editor), QStringList({"rotate=90:0", "x:0", "y:0"}));
    }

    void followsChangesOfTheCurrentRow()
    {
        QVERIFY(storeTags(paths[0], {QStringLiteral("a")}));
        MainWindow* window = openWindow();
        TagEditorView* editor = editorOf(window);
        QVERIFY(editor);
        selectRows({0});
        QCOMPARE(boxStates(editor), QStringList({"a:2"}));

        // A change told only to the listeners, without a data change of the model.
        const desktop::ItemEdit edit = [](desktop::FileEntry&, tavrin::FileItemRecord& item,
                                          bool* rotationChanged) {
            return item.insertTag(QStringLiteral("rotate=90"), rotationChanged);
        };
        // The edit sets rotationChanged, and the boxes follow at once, before a data change is
        // emitted.
        desktop::editRowItem(&state->fileList, 0, edit, QDateTime::currentDateTime(), nullptr);
        QCOMPARE(boxStates(editor), QStringList({"a:2", "rotate=90:2"}));

        // Any data change of the list recomputes the states too.
        const desktop::ItemEdit erase = [](desktop::FileEntry&, tavrin::FileItemRecord& item,
                                           bool* rotationChanged) {
            return item.eraseTag(QStringLiteral("a"), rotationChanged);
        };
        // Erasing a does not touch the rotation. The boxes still show "a:2" after it, which makes
        // the effect of the two emitted changes below visible.
        desktop::editRowItem(&state->fileList, 0, erase, QDateTime::currentDateTime(), nullptr);
        QCOMPARE(boxStates(editor), QStringList({"a:2", "rotate=90:2"}));
        // A new thumbnail is no change of tags.
        state->fileList.emitRowChanged(3, {Qt::DecorationRole});
        QCOMPARE(boxStates(editor), QStringList({"a:2", "rotate=90:2"}));
        // No roles are named, so the change may concern anything. It is for row 3, which is not
        // selected, and still leads to a new count that finds a gone.
        state->fileList.emitRowChanged(3);
        QCOMPARE(boxStates(editor), QStringList({"a:0", "rotate=90:2"}));
        Q_UNUSED(window);
    }

    // The area is 100 wide and the spacing is 6. For the rows the last column gives the height
    // expected from heightForWidth(100).
    void flowLayoutPlacesBoxes_data()
    {
        QTest::addColumn<bool>("horizontal");
        QTest::addColumn<Sizes>("sizes");
        QTest::addColumn<Points>("expected");
        QTest::addColumn<int>("height");

        // The second box starts at 40 + 6 = 46 and ends at 96. The third would start at 102, so it
        // goes to y = 20 + 6 = 26, and the height is 26 + 20 = 46.
        QTest::newRow("two share a row, the third wraps")
            << true << Sizes{{40, 20}, {50, 20}, {10, 20}} << Points{{0, 0}, {46, 0}, {0, 26}}
            << 46;
        // 46 + 54 = 100 reaches the full width and wraps, while 46 + 53 = 99 in the next row of
        // data still fits. The limit is therefore strict.
        QTest::newRow("ending on the last column wraps")
            << true << Sizes{{40, 20}, {54, 20}, {10, 20}} << Points{{0, 0}, {0, 26}, {60, 26}}
            << 46;
        QTest::newRow("ending one short of it stays")
            << true << Sizes{{40, 20}, {53, 20}} << Points{{0, 0}, {46, 0}} << 20;
        // A box at the start of a row is placed there even if it is too wide; wrapping it would
        // not gain any room.
        QTest::newRow("wider than the area sits alone")
            << true << Sizes{{150, 20}, {10, 20}} << Points{{0, 0}, {0, 26}} << 46;
        // The third box starts below the taller of the first two: 30 + 6 = 36, and 36 + 20 = 56 is
        // the height.
        QTest::newRow("row height is the tallest") << true << Sizes{{40, 30}, {50, 10}, {10, 20}}
                                                   << Points{{0, 0}, {46, 0}, {0, 36}} << 56;
        // The same rule with the axes exchanged: the third box would start at y = 102 and moves to
        // x = 20 + 6 = 26.
        QTest::newRow("columns") << false << Sizes{{20, 40}, {20, 50}, {20, 10}}
                                 << Points{{0, 0}, {0, 46}, {26, 0}} << 96;
    }

    void flowLayoutPlacesBoxes()
    {
        QFETCH(bool, horizontal);
        QFETCH(Sizes, sizes);
        QFETCH(Points, expected);
        QFETCH(int, height);

        QWidget area;
        // setLayout() gives the layout to area, so it is destroyed with area at the end of the
        // test.
        auto* flow = new FlowLayout(horizontal);
        flow->setSpacing(6);
        area.setLayout(flow);
        QList<QWidget*> boxes;
        for (const QSize& size : sizes) {
            auto* box = new QWidget;
            box->setFixedSize(size);
            // Inserting at count() appends, so the boxes keep the order of the data.
            flow->insertWidget(flow->count(), box);
            boxes.append(box);
        }
        // x (or y for columns) 0 to 99.
        flow->setGeometry(QRect(0, 0, 100, 100));
        Points placed;
        for (QWidget* box : boxes) {
            placed.append(box->pos());
            // insertWidget() has to make the box a child of the area, which then shows and deletes
            // it.
            QCOMPARE(box->parentWidget(), &area);
        }
        QCOMPARE(placed, expected);
        QVERIFY(flow->hasHeightForWidth());
        // The height is compared for rows alone; the value in the "columns" data is not used.
        if (horizontal)
            QCOMPARE(flow->heightForWidth(100), height);
    }

    void flowLayoutItems()
    {
        QWidget area;
        auto* flow = new FlowLayout(true);
        area.setLayout(flow);
        // Without items the layout still reports 100 by 100 as its minimum and its hint, though
        // the height for a width is 0.
        QCOMPARE(flow->minimumSize(), QSize(100, 100));
        QCOMPARE(flow->sizeHint(), QSize(100, 100));
        QCOMPARE(flow->heightForWidth(100), 0);

        auto* first = new QWidget;
        first->setFixedSize(30, 10);
        auto* second = new QWidget;
        second->setFixedSize(70, 40);
        // Inserted in reverse, so that the second insertion at 0 shows that it goes before an
        // existing item and does not replace it.
        flow->insertWidget(0, second);
        flow->insertWidget(0, first);
        QCOMPARE(flow->count(), 2);
        QCOMPARE(flow->itemAt(0)->widget(), first);
        QCOMPARE(flow->itemAt(1)->widget(), second);
        // An index outside the range gives null on both sides. QLayout's own code walks the items
        // until itemAt() returns null, so this ends such loops.
        QCOMPARE(flow->itemAt(2), nullptr);
        QCOMPARE(flow->itemAt(-1), nullptr);
        QCOMPARE(flow->takeAt(5), nullptr);
        // The size of the first item, 30 by 10, and not the 70 by 40 of the larger one.
        QCOMPARE(flow->minimumSize(), QSize(30, 10));

        // takeAt() passes the layout item to the caller, so it is held in a unique_ptr. The widget
        // itself stays a child of area and is not deleted with the item.
        std::unique_ptr<QLayoutItem> taken(flow->takeAt(0));
        QCOMPARE(taken->widget(), first);
        QCOMPARE(flow->count(), 1);
        QCOMPARE(flow->itemAt(0)->widget(), second);
    }

private:
    // The smallest rectangle around the red pixels of the widget as drawn, or an empty one if
    // there are none. Tests compare its height and width to see which way the picture lies.
    static QRect redBox(QWidget* view)
    {
        // grab() draws the widget into a picture of its own, so the result does not depend on
        // other windows covering it.
        const QImage picture = view->grab().toImage();
        QRect box;
        for (int y = 0; y < picture.height(); ++y) {
            for (int x = 0; x < picture.width(); ++x) {
                const QRgb pixel = picture.pixel(x, y);
                // The limits leave room for slightly changed reds, as scaling can produce at
                // edges, while grey and white fail on green and blue.
                if (qRed(pixel) > 200 && qGreen(pixel) < 60 && qBlue(pixel) < 60)
                    box |= QRect(x, y, 1, 1);
            }
        }
        return box;
    }
};

QTEST_MAIN(TestTagEditor)
#include "tst_tageditor.moc"
