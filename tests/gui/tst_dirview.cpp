// SPDX-License-Identifier: MIT
// The folder view: opening folders in the list, following the list, the context menu, and new,
// renamed and deleted folders showing in the tree at once.
#include "gui/fileops.h"
#include "gui/views/dirview.h"
#include "model/filelistloader.h"
#include "support/guisupport.h"
#include "support/testsupport.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QDir>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QInputDialog>
#include <QItemSelectionModel>
#include <QMenu>
#include <QMessageBox>
#include <QMetaMethod>
#include <QPushButton>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeView>

#include <functional>
#include <memory>

using desktop::DirView;

namespace {

// A dialog the view showed: its title, its label or text, the text it offered.
struct Shown
{
    // Recorded in the order the dialogs were answered, so a test can check both how many came up
    // and what each one said.
    QString title;
    QString text;
    // Stays empty for a message box, which has no input field.
    QString offered;
};

// Answers the view's dialogs in turn from a zero timer (which also runs inside a dialog's own
// loop): an input dialog is given the answer's text (unless null) and accepted, or rejected for
// "Cancel"; a message box gets the button with the answer's text clicked. A dialog beyond the
// answers is rejected, so a test that expects fewer fails instead of hanging.
class DialogAnswerer final
{
public:
    // One scripted reply; replies are used up from the front, one for each dialog.
    struct Answer
    {
        // Button text without its mnemonic mark. For an input dialog only "OK" accepts, and any
        // other text rejects it.
        QString button;
        // Null keeps the text the dialog offered; an empty but non-null string would replace it.
        // Message boxes ignore this field.
        QString text;
    };

    // Must be alive before the call that opens the dialog, because that call does not return until
    // the dialog is closed. Without answers, any input dialog or message box is still recorded and
    // then cancelled.
    explicit DialogAnswerer(QList<Answer> answers = {}) : answers(std::move(answers))
    {
        // The timer is also the context object, so the connection ends with it and the lambda
        // cannot run on a destroyed answerer.
        QObject::connect(&timer, &QTimer::timeout, &timer, [this] { answerShownDialog(); });
        timer.start(0);
    }

    // Read this after the view's call has returned; by then each dialog answered during the call
    // has its entry.
    QList<Shown> shown;

private:
    // Handles at most one dialog per tick and returns at once, since closing a dialog can change
    // the set of top-level widgets. A follow-up dialog, such as an error box after a prompt, is
    // picked up by a later tick.
    void answerShownDialog()
    {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            // A closed dialog can linger as a hidden top-level widget; skipping it avoids
            // recording it twice and spending an answer on it.
            if (!widget->isVisible())
                continue;
            if (auto* input = qobject_cast<QInputDialog*>(widget)) {
                // Recorded before setTextValue() below, so `offered` holds the view's own
                // suggestion and not the scripted answer.
                shown.append({input->windowTitle(), input->labelText(), input->textValue()});
                const Answer answer = next();
                if (answer.button != QLatin1String("OK")) {
                    input->reject();
                    return;
                }
                if (!answer.text.isNull())
                    input->setTextValue(answer.text);
                input->accept();
                return;
            }
            if (auto* box = qobject_cast<QMessageBox*>(widget)) {
                shown.append({box->windowTitle(), box->text(), QString()});
                const Answer answer = next();
                for (QAbstractButton* button : box->buttons()) {
                    // Button texts may carry a mnemonic, so "&OK" has to match "OK". text()
                    // returns a copy, so the button keeps its label.
                    if (button->text().remove(QLatin1Char('&')) == answer.button) {
                        button->click();
                        return;
                    }
                }
                // No button matched, for example the fallback "Cancel" against a box that only has
                // "OK". Closing the box anyway lets the view's blocking call return.
                box->reject();
                return;
            }
        }
    }

    Answer next()
    {
        // Once the script is used up, each further dialog gets "Cancel". It is still added to
        // `shown`, so the test's count check notices it.
        return answers.isEmpty() ? Answer{QStringLiteral("Cancel"), QString()}
                                 : answers.takeFirst();
    }

    // The replies still to be given; next() removes them from the front.
    QList<Answer> answers;
    QTimer timer;
};

// The menu's entries as texts, separators as "-".
QStringList entryTexts(const QMenu& menu)
{
    // Keeps the menu's order, so a comparison also checks where the separators stand.
    QStringList texts;
    for (const QAction* action : menu.actions())
        texts.append(action->isSeparator() ? QStringLiteral("-") : action->text());
    return texts;
}

// Returns the first action whose text matches exactly, including the trailing dots of entries such
// as "New folder...", or nullptr when there is none.
QAction* entry(const QMenu& menu, const QString& text)
{
    for (QAction* action : menu.actions()) {
        if (action->text() == text)
            return action;
    }
    return nullptr;
}

// Notes what `rows` gives each time the watched widget paints.
class PaintRecorder final : public QObject
{
public:
    // `rows` is called from inside event delivery, so it should only read state and not run an
    // event loop.
    explicit PaintRecorder(std::function<QStringList()> rows) : rows(std::move(rows)) {}

    bool eventFilter(QObject*, QEvent* event) override
    {
        // An event filter runs before the widget handles the event, so this captures the rows as
        // they stand just before they are drawn.
        if (event->type() == QEvent::Paint)
            painted.append(rows());
        // Returning false passes the event on; returning true would stop the widget from painting
        // at all.
        return false;
    }

    // One list per paint event, oldest first. Early ones may be empty or partial, as the model
    // loads folders in the background.
    QList<QStringList> painted;

private:
    std::function<QStringList()> rows;
};

// The closing separator belongs here even with nothing selected; menuEntries_data() appends the
// copy and move entries after it.
const QStringList entriesWithoutSelection{QStringLiteral("Open folder"),
                                          QStringLiteral("Open folder (and sub-folders)"),
                                          QStringLiteral("-"),
                                          QStringLiteral("Refresh folder"),
                                          QStringLiteral("New folder..."),
                                          QStringLiteral("Rename folder..."),
                                          QStringLiteral("Delete folder..."),
                                          QStringLiteral("-")};

} // namespace

// Each test function gets new folders on disk, a new list and a new view from init(), so tests may
// rename and delete freely. QObject has to be the first base class, as moc requires. Checks with
// QCOMPARE demand a result at once, while the QTRY_ forms wait for the file system model, which
// reads folders and notices outside changes asynchronously; swapping one for the other changes
// what a test proves.
class TestDirView : public QObject, public testsupport::GuiFixture
{
    Q_OBJECT

private:
    // Also takes nested names: "listed/sub" gives the path of the sub-folder.
    QString dir(const QString& name) const { return workDir + QLatin1Char('/') + name; }

    // Images named a0.jpg, a1.jpg, ... in `folder`, made when missing.
    void makeImages(const QString& folder, int count)
    {
        // mkpath() succeeds for a folder that already exists, so this can also fill "other" after
        // init() made it. A failed QVERIFY leaves only this helper; the caller carries on, with
        // the test marked as failed.
        QVERIFY(QDir().mkpath(folder));
        for (int i = 0; i < count; ++i)
            QVERIFY(
                !testsupport::writePatternJpeg(folder + QStringLiteral("/a%1.jpg").arg(i), 100 + i)
                     .isEmpty());
    }

    QTreeView* tree() const { return view->findChild<QTreeView*>(); }
    // The tree shows this model directly, with no proxy between, so indexes from model() can be
    // passed straight to tree().
    QFileSystemModel* model() const { return qobject_cast<QFileSystemModel*>(tree()->model()); }

    // The sub-folders the model shows for `folder` now, without waiting for it.
    QStringList shownFolders(const QString& folder) const
    {
        const QModelIndex parent = model()->index(folder);
        QStringList names;
        for (int row = 0; row < model()->rowCount(parent); ++row)
            names.append(model()->fileName(model()->index(row, 0, parent)));
        // Sorted so that comparisons do not depend on row order; rowOrder() is the one that keeps
        // it. The sort is case-sensitive, so "Untitled" comes before "sub".
        names.sort();
        return names;
    }

    // Lets the model read `folder`, as a user opening it in the tree would.
    void waitForFolders(const QString& folder, const QStringList& expected)
    {
        // Expanding makes the model fetch the children in the background, hence the polling on the
        // next line. Tests that later check shownFolders() without waiting call this first, so
        // that the folder is already loaded.
        tree()->expand(model()->index(folder));
        QTRY_COMPARE(shownFolders(folder), expected);
    }

    void setCurrentFolder(const QString& folder)
    {
        // An empty name stands for no current folder and maps to an invalid index.
        const QModelIndex index = folder.isEmpty() ? QModelIndex() : model()->index(folder);
        tree()->selectionModel()->setCurrentIndex(index, QItemSelectionModel::SelectCurrent);
        // Confirms that the view reports the change, so a test does not go on with the wrong
        // folder.
        QCOMPARE(view->currentFolder(), folder);
    }

    // The sub-folders of `folder` in the order the tree shows them.
    QStringList rowOrder(const QString& folder) const
    {
        // Unlike shownFolders() this leaves the rows unsorted, which is what the sorting tests
        // need to see.
        const QModelIndex parent = model()->index(folder);
        QStringList names;
        for (int row = 0; row < model()->rowCount(parent); ++row)
            names.append(model()->fileName(model()->index(row, 0, parent)));
        return names;
    }

    // The folders the tree highlights, by path.
    QStringList highlightedFolders() const
    {
        QStringList folders;
        for (const QModelIndex& index : tree()->selectionModel()->selectedIndexes()) {
            // A selected row can bring one index for each column, hidden ones included; counting
            // column 0 alone gives each folder once.
            if (index.column() == 0)
                folders.append(model()->filePath(index));
        }
        return folders;
    }

    // Picks `folder` with the mouse, as a user does before opening or renaming it.
    void clickFolder(const QString& folder)
    {
        const QModelIndex index = model()->index(folder);
        // visualRect() is only useful for an item that is laid out and in view, so the tree
        // scrolls there before the click position is worked out.
        tree()->scrollTo(index);
        // Goes through the tree's real mouse handling, unlike setCurrentFolder(), which sets the
        // selection model directly. The position is in viewport coordinates, so the click goes to
        // the viewport.
        QTest::mouseClick(tree()->viewport(), Qt::LeftButton, {},
                          tree()->visualRect(index).center());
        QCOMPARE(view->currentFolder(), folder);
    }

    // Deletes the folder and everything in it when reset.
    std::unique_ptr<QTemporaryDir> work;
    // The canonical form of the path of `work`, without a trailing slash; dir() builds on it.
    QString workDir;
    // Holds a pointer to the state's file list, so it has to go before closeState().
    std::unique_ptr<DirView> view;

private slots:
    // Points the standard config, data and cache locations at test directories, so a run leaves
    // the user's own files alone. It runs once, before the first init().
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    // A folder "listed" with three images and one in "listed/sub", and an empty "other".
    void init()
    {
        // Comes first, since both scan() and the view below work on the state's file list.
        QVERIFY(openState(0));
        work = std::make_unique<QTemporaryDir>();
        QVERIFY(work->isValid());
        // The temporary directory may be reached through a symbolic link. Paths are compared as
        // strings throughout, so links are resolved once here.
        workDir = QFileInfo(work->path()).canonicalFilePath();
        makeImages(dir(QStringLiteral("listed")), 3);
        makeImages(dir(QStringLiteral("listed/sub")), 1);
        QVERIFY(QDir().mkdir(dir(QStringLiteral("other"))));
        // Done before the view exists; construction() relies on this to check that a new view
        // starts at the folder already listed.
        scan(dir(QStringLiteral("listed")));
        view = std::make_unique<DirView>(&state->fileList);
        // Painting, mouse clicks and item rectangles need a visible widget.
        view->show();
    }

    void cleanup()
    {
        // The view goes first because it was given a pointer into the state's file list.
        view.reset();
        work.reset();
        closeState();
    }

    void construction()
    {
        const QMetaObject* meta = view->metaObject();
        QCOMPARE(meta->className(), "desktop::DirView");
        QStringList slotNames;
        // Starting at methodOffset() leaves out the methods inherited from base classes. moc keeps
        // declaration order, so adding, removing or reordering slots in the view means updating
        // the list below.
        for (int i = meta->methodOffset(); i < meta->methodCount(); ++i) {
            if (meta->method(i).methodType() == QMetaMethod::Slot)
                slotNames.append(QString::fromLatin1(meta->method(i).methodSignature()));
        }
        QCOMPARE(slotNames,
                 QStringList({QStringLiteral("onMenuOpenDir()"),
                              QStringLiteral("onActivated(QModelIndex)"),
                              QStringLiteral("onRefreshDir()"), QStringLiteral("onNewDir()"),
                              QStringLiteral("onRenameDir()"), QStringLiteral("onDelDir()"),
                              QStringLiteral("onCopySelection()"),
                              QStringLiteral("onMoveSelection()")}));
        QCOMPARE(view->windowTitle(), QStringLiteral("Folders"));
        QCOMPARE(view->minimumSize(), QSize(200, 10));
        QCOMPARE(view->currentFolder(), dir(QStringLiteral("listed")));
        QVERIFY(tree()->isHeaderHidden());
        // A double click is left to activation, which opens the folder, instead of also toggling
        // the branch.
        QVERIFY(!tree()->expandsOnDoubleClick());
        QVERIFY(!tree()->isColumnHidden(0));
        // The file system model also has columns for size, type and date; only the name in column
        // 0 stays visible.
        for (int column = 1; column < model()->columnCount(); ++column)
            QVERIFY(tree()->isColumnHidden(column));
        QCOMPARE(model()->filter(), QDir::AllDirs | QDir::NoDotAndDotDot);
        QVERIFY(model()->index(QStringLiteral("/")).isValid());
        // Folders only: the images beside "sub" are not rows.
        waitForFolders(dir(QStringLiteral("listed")), {QStringLiteral("sub")});
    }

    // Activation opens the folder without its sub-folders, row 0 current.
    void activationOpensTheFolder()
    {
        {
            // init() already listed "listed", so the loader is first given another folder with
            // recursion on. Otherwise the checks on folder and recursion could pass without the
            // activation doing anything. The block ends the loader's life before the signal is
            // sent.
            desktop::FileListLoader loader(&state->fileList, nullptr, true);
            loader.setBaseDir(dir(QStringLiteral("other")));
            loader.setRecursive(true);
        }
        // Emitting the signal directly avoids the platform's setting for whether a single or a
        // double click activates an item.
        emit tree()->activated(model()->index(dir(QStringLiteral("listed"))));
        QCOMPARE(state->fileList.baseDir(), dir(QStringLiteral("listed")));
        QVERIFY(!state->fileList.recursive());
        // Three and not four: the image in "listed/sub" is left out.
        QCOMPARE(state->fileList.rowCount(), 3);
        QCOMPARE(state->fileList.currentIndex(), 0);
    }

    void openFromTheMenu_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("recursive");
        // "listed" holds 3 images itself and "listed/sub" holds 1, so a recursive open gives 4
        // rows.
        QTest::addColumn<int>("rows");
        QTest::newRow("folder") << QStringLiteral("Open folder") << false << 3;
        QTest::newRow("and sub-folders")
            << QStringLiteral("Open folder (and sub-folders)") << true << 4;
    }

    void openFromTheMenu()
    {
        QFETCH(QString, text);
        QFETCH(bool, recursive);
        QFETCH(int, rows);
        // Moves the list away from "listed" so that the open has something to change. It must come
        // before setCurrentFolder(), because the view follows the list and would move the current
        // folder again.
        scan(dir(QStringLiteral("other")));
        setCurrentFolder(dir(QStringLiteral("listed")));
        QMenu menu;
        view->fillContextMenu(&menu);
        // Runs the entry's action without showing the menu.
        entry(menu, text)->trigger();
        QCOMPARE(state->fileList.baseDir(), dir(QStringLiteral("listed")));
        QCOMPARE(state->fileList.recursive(), recursive);
        QCOMPARE(state->fileList.rowCount(), rows);
        QCOMPARE(state->fileList.currentIndex(), 0);
    }

    void followsAnOpenFromElsewhere()
    {
        scan(dir(QStringLiteral("listed/sub")));
        QCOMPARE(view->currentFolder(), dir(QStringLiteral("listed/sub")));
        // A folder that does not exist has no row to move to, so the view ends with no current
        // folder instead of staying on the previous one.
        scan(dir(QStringLiteral("missing")));
        QCOMPARE(view->currentFolder(), QString());
    }

    void menuEntries_data()
    {
        QTest::addColumn<bool>("selected");
        QTest::addColumn<QStringList>("texts");
        QTest::newRow("nothing selected") << false << entriesWithoutSelection;
        QTest::newRow("a file selected")
            << true
            << entriesWithoutSelection + QStringList{QStringLiteral("Copy selected files here"),
                                                     QStringLiteral("Move selected files here")};
    }

    void menuEntries()
    {
        QFETCH(bool, selected);
        QFETCH(QStringList, texts);
        // Cleared explicitly so that the first row does not depend on what init() left selected.
        state->fileList.selectionModel()->clearSelection();
        if (selected)
            state->fileList.selectionModel()->select(state->fileList.index(1, 0),
                                                     QItemSelectionModel::Select);
        QMenu menu;
        view->fillContextMenu(&menu);
        QCOMPARE(entryTexts(menu), texts);
        // Only the two open entries carry an "id", 0 for the plain open and 1 for the one with
        // sub-folders.
        QCOMPARE(menu.actions().at(0)->property("id"), QVariant(0));
        QCOMPARE(menu.actions().at(1)->property("id"), QVariant(1));
        // property() gives an invalid QVariant for a name that was never set, so this checks that
        // the id is absent, not that it is 0.
        for (int i = 2; i < menu.actions().size(); ++i)
            QVERIFY(!menu.actions().at(i)->property("id").isValid());
    }

    // The real context menu, looked at while it is shown.
    void contextMenuShowsTheEntries()
    {
        state->fileList.selectionModel()->clearSelection();
        QStringList shownTexts;
        QTimer timer;
        // The popup is read and closed from inside sendEvent(), while the menu runs its own event
        // loop. The timer therefore has to be started before the event is sent; otherwise the menu
        // would stay open and the test would hang.
        connect(&timer, &QTimer::timeout, &timer, [&] {
            if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
                shownTexts = entryTexts(*menu);
                menu->close();
            }
        });
        timer.start(0);
        // The event carries the same point twice, in widget and in screen coordinates, so the two
        // must agree.
        QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5),
                                view->mapToGlobal(QPoint(5, 5)));
        QApplication::sendEvent(view.get(), &event);
        QCOMPARE(shownTexts, entriesWithoutSelection);
    }

    // "Untitled" shows at once; the second time nothing is made and nothing said.
    void newFolder()
    {
        // The folder has to be loaded beforehand, because the loop checks the tree without
        // waiting.
        waitForFolders(dir(QStringLiteral("listed")), {QStringLiteral("sub")});
        for (int round = 0; round < 2; ++round) {
            // The null text accepts the offered "Untitled", so the second round asks for a folder
            // that already exists.
            DialogAnswerer answerer({{QStringLiteral("OK"), QString()}});
            view->onNewDir();
            // One entry in both rounds: the prompt alone, with no error box following it in the
            // second.
            QCOMPARE(answerer.shown.size(), 1);
            QCOMPARE(answerer.shown.first().title, QStringLiteral("Create Folder"));
            QCOMPARE(answerer.shown.first().text, QStringLiteral("Folder name:"));
            QCOMPARE(answerer.shown.first().offered, QStringLiteral("Untitled"));
            QVERIFY(QFileInfo(dir(QStringLiteral("listed/Untitled"))).isDir());
            QCOMPARE(shownFolders(dir(QStringLiteral("listed"))),
                     QStringList({QStringLiteral("Untitled"), QStringLiteral("sub")}));
        }
        DialogAnswerer cancel({{QStringLiteral("Cancel"), QString()}});
        view->onNewDir();
        QCOMPARE(cancel.shown.size(), 1);
        // Read from disk, so a folder made in spite of the cancel would show up here even if the
        // tree missed it.
        QCOMPARE(QDir(dir(QStringLiteral("listed")))
                     .entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name),
                 QStringList({QStringLiteral("Untitled"), QStringLiteral("sub")}));
    }

    // Folders made and removed behind the model's back show as they are after a refresh.
    void refreshRereadsTheFolder()
    {
        waitForFolders(dir(QStringLiteral("listed")), {QStringLiteral("sub")});
        QVERIFY(QDir().mkdir(dir(QStringLiteral("listed/made"))));
        view->onRefreshDir();
        // No waiting here: a new folder has to be in the tree by the time onRefreshDir() returns.
        QVERIFY(shownFolders(dir(QStringLiteral("listed"))).contains(QStringLiteral("made")));
        QVERIFY(QDir().rmdir(dir(QStringLiteral("listed/made"))));
        view->onRefreshDir();
        // The vanished folder may take a moment to leave the model, so this check polls, unlike
        // the one for the new folder.
        QTRY_COMPARE(shownFolders(dir(QStringLiteral("listed"))),
                     QStringList{QStringLiteral("sub")});
    }

    void renameFolder_data()
    {
        QTest::addColumn<QString>("renamed");
        // The folder the list should be on afterwards: the new name if its own folder was renamed,
        // otherwise still "listed".
        QTest::addColumn<QString>("listedAfter");
        QTest::newRow("the listed folder")
            << QStringLiteral("listed") << QStringLiteral("new name");
        QTest::newRow("another folder") << QStringLiteral("other") << QStringLiteral("listed");
    }

    // The new name shows at once and stays current; the list follows only its own folder.
    void renameFolder()
    {
        QFETCH(QString, renamed);
        QFETCH(QString, listedAfter);
        waitForFolders(workDir, {QStringLiteral("listed"), QStringLiteral("other")});
        setCurrentFolder(dir(renamed));
        // A row other than 0, so the check on currentIndex() below can tell a list that was opened
        // again from one left alone.
        state->fileList.setCurrentIndex(2);
        DialogAnswerer answerer({{QStringLiteral("OK"), QStringLiteral("new name")}});
        view->onRenameDir();
        QCOMPARE(answerer.shown.size(), 1);
        QCOMPARE(answerer.shown.first().title, QStringLiteral("Rename Folder"));
        QCOMPARE(answerer.shown.first().text, QStringLiteral("Folder name:"));
        QCOMPARE(answerer.shown.first().offered, renamed);
        QVERIFY(QFileInfo(dir(QStringLiteral("new name"))).isDir());
        // The new name must be there without waiting; the old one may linger until the model
        // catches up, so only its removal at the end is polled.
        QVERIFY(shownFolders(workDir).contains(QStringLiteral("new name")));
        QCOMPARE(view->currentFolder(), dir(QStringLiteral("new name")));
        QCOMPARE(state->fileList.baseDir(), dir(listedAfter));
        QCOMPARE(state->fileList.rowCount(), 3);
        // Renaming "listed" opens the list at its new path and puts the current row back to 0;
        // renaming "other" keeps row 2.
        QCOMPARE(state->fileList.currentIndex(), renamed == QLatin1String("listed") ? 0 : 2);
        QTRY_VERIFY(!shownFolders(workDir).contains(renamed));
    }

    void renameFailures_data()
    {
        QTest::addColumn<QString>("answer");
        // Dialogs expected: 2 for the name prompt plus the error box, 1 when the prompt itself is
        // cancelled.
        QTest::addColumn<int>("prompts");
        QTest::newRow("onto an existing folder") << QStringLiteral("OK") << 2;
        QTest::newRow("cancelled") << QStringLiteral("Cancel") << 1;
    }

    void renameFailures()
    {
        QFETCH(QString, answer);
        QFETCH(int, prompts);
        // Puts a file into "other", so the test can show that its contents stayed put and were not
        // merged into "listed".
        makeImages(dir(QStringLiteral("other")), 1);
        setCurrentFolder(dir(QStringLiteral("other")));
        // The second answer closes the error box. In the cancelled case it is left over, and the
        // text "listed" is never entered.
        DialogAnswerer answerer(
            {{answer, QStringLiteral("listed")}, {QStringLiteral("OK"), QString()}});
        view->onRenameDir();
        QCOMPARE(answerer.shown.size(), prompts);
        if (prompts == 2) {
            QCOMPARE(answerer.shown.at(1).title, QStringLiteral("Directory Rename Error"));
            QCOMPARE(answerer.shown.at(1).text,
                     QStringLiteral("There was an error in renaming the directory."));
        }
        QVERIFY(QFile::exists(dir(QStringLiteral("other/a0.jpg"))));
        // The existing target must keep exactly its three images.
        QCOMPARE(QDir(dir(QStringLiteral("listed"))).entryList(QDir::Files).size(), 3);
        QCOMPARE(view->currentFolder(), dir(QStringLiteral("other")));
    }

    void deleteFolder_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<bool>("removed");
        QTest::newRow("empty") << QStringLiteral("other") << true;
        QTest::newRow("with files") << QStringLiteral("listed/sub") << false;
    }

    // Only an empty folder goes; the list is left as it is either way.
    void deleteFolder()
    {
        QFETCH(QString, folder);
        QFETCH(bool, removed);
        const QString parent = QFileInfo(dir(folder)).path();
        // The expected names come from disk, as the parent differs: the work folder for "other",
        // "listed" for "listed/sub". entryList() sorts by name, which matches the order of
        // shownFolders() for these lower-case names.
        waitForFolders(parent, QDir(parent).entryList(QDir::Dirs | QDir::NoDotAndDotDot));
        setCurrentFolder(dir(folder));
        // Meant for the error box only. Deleting an empty folder asks nothing, so the answer stays
        // unused there.
        DialogAnswerer answerer({{QStringLiteral("OK"), QString()}});
        view->onDelDir();
        QCOMPARE(QFileInfo::exists(dir(folder)), !removed);
        if (removed) {
            QCOMPARE(answerer.shown.size(), 0);
            // The removed row may leave the model a little later, so this waits.
            QTRY_VERIFY(!shownFolders(parent).contains(QFileInfo(folder).fileName()));
        } else {
            QCOMPARE(answerer.shown.size(), 1);
            QCOMPARE(answerer.shown.first().title, QStringLiteral("Directory Delete Error"));
            QCOMPARE(answerer.shown.first().text,
                     QStringLiteral("There was an error in deleting the directory. Note, only "
                                    "empty directories can be deleted."));
            QCOMPARE(QDir(dir(folder)).entryList(QDir::Files).size(), 1);
        }
        QCOMPARE(state->fileList.baseDir(), dir(QStringLiteral("listed")));
        QCOMPARE(state->fileList.rowCount(), 3);
    }

    void oneFolderHighlighted_data()
    {
        QTest::addColumn<QString>("clicked");
        // Non-empty selects the rename path in the test; empty means that `opened` is scanned
        // instead.
        QTest::addColumn<QString>("renamedTo");
        QTest::addColumn<QString>("opened");
        QTest::addColumn<QString>("highlighted");
        QTest::newRow("rename the clicked folder")
            << QStringLiteral("other") << QStringLiteral("renamed") << QString()
            << QStringLiteral("renamed");
        QTest::newRow("rename the listed folder")
            << QStringLiteral("listed") << QStringLiteral("renamed") << QString()
            << QStringLiteral("renamed");
        QTest::newRow("open another folder elsewhere")
            << QStringLiteral("other") << QString() << QStringLiteral("listed/sub")
            << QStringLiteral("listed/sub");
        QTest::newRow("open the clicked folder elsewhere")
            << QStringLiteral("other") << QString() << QStringLiteral("other")
            << QStringLiteral("other");
    }

    // Whatever the tree went through before (here a folder that vanished from it, which makes
    // the tree keep the clicked folder's highlight for good), a rename or an open leaves one
    // folder highlighted: the current one.
    void oneFolderHighlighted()
    {
        QFETCH(QString, clicked);
        QFETCH(QString, renamedTo);
        QFETCH(QString, opened);
        QFETCH(QString, highlighted);
        waitForFolders(workDir, {QStringLiteral("listed"), QStringLiteral("other")});
        // A real click is used so that the tree's own mouse selection state takes part, which
        // setCurrentFolder() would bypass.
        clickFolder(dir(clicked));
        QCOMPARE(highlightedFolders(), QStringList{dir(clicked)});
        QVERIFY(QDir().mkdir(dir(QStringLiteral("gone"))));
        // The tree must have seen "gone" before it is removed. Without this wait the model could
        // miss it entirely, and no row would ever vanish from the tree.
        QTRY_COMPARE(shownFolders(workDir),
                     QStringList({QStringLiteral("gone"), QStringLiteral("listed"),
                                  QStringLiteral("other")}));
        QVERIFY(QDir().rmdir(dir(QStringLiteral("gone"))));
        QTRY_COMPARE(shownFolders(workDir),
                     QStringList({QStringLiteral("listed"), QStringLiteral("other")}));

        if (!renamedTo.isEmpty()) {
            DialogAnswerer answerer({{QStringLiteral("OK"), renamedTo}});
            view->onRenameDir();
            QCOMPARE(answerer.shown.size(), 1);
        } else {
            // Opens the folder through the list and not the tree, so the view has to follow it and
            // move the highlight itself.
            scan(dir(opened));
        }
        QCOMPARE(view->currentFolder(), dir(highlighted));
        // Compares the whole selection, so a leftover highlight on the clicked folder fails just
        // as a missing one does.
        QCOMPARE(highlightedFolders(), QStringList{dir(highlighted)});
    }

    void foldersSortedByName_data()
    {
        // Empty means that a new folder is made in the work folder; otherwise this folder is
        // renamed to `name`.
        QTest::addColumn<QString>("renamed");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QStringList>("order");
        QTest::newRow("new folder first")
            << QString() << QStringLiteral("alpha")
            << QStringList(
                   {QStringLiteral("alpha"), QStringLiteral("listed"), QStringLiteral("other")});
        QTest::newRow("new folder between")
            << QString() << QStringLiteral("mid")
            << QStringList(
                   {QStringLiteral("listed"), QStringLiteral("mid"), QStringLiteral("other")});
        // Two rows only: "other" becomes "alpha", so its old row must be gone as well.
        QTest::newRow("renamed to the front")
            << QStringLiteral("other") << QStringLiteral("alpha")
            << QStringList({QStringLiteral("alpha"), QStringLiteral("listed")});
    }

    // A folder made or renamed here shows at once in its sorted place.
    void foldersSortedByName()
    {
        QFETCH(QString, renamed);
        QFETCH(QString, name);
        QFETCH(QStringList, order);
        waitForFolders(workDir, {QStringLiteral("listed"), QStringLiteral("other")});
        QCOMPARE(rowOrder(workDir),
                 QStringList({QStringLiteral("listed"), QStringLiteral("other")}));
        // A new folder is made inside the current one, so that is the parent; a rename acts on the
        // current folder itself.
        setCurrentFolder(renamed.isEmpty() ? workDir : dir(renamed));
        DialogAnswerer answerer({{QStringLiteral("OK"), name}});
        renamed.isEmpty() ? view->onNewDir() : view->onRenameDir();
        QCOMPARE(answerer.shown.size(), 1);
        // No waiting from here on. After the rename, a stale "other" beside "alpha" would give 3
        // rows instead of 2.
        QCOMPARE(rowOrder(workDir).size(), order.size());
        QCOMPARE(rowOrder(workDir), order);
    }

    // Every time the tree paints a folder's sub-folders, they are in name order, also while
    // the model is still reading them.
    void foldersSortedFromTheFirstPaint()
    {
        // Made in an order that is not alphabetical, so rows shown in creation order would be
        // caught.
        for (const char* name : {"charlie", "alpha", "kilo", "bravo"})
            QVERIFY(QDir().mkdir(dir(QString::fromLatin1(name))));
        // The view from init() may have read the work folder already. A new one starts with an
        // empty model, so the loading itself can be watched.
        view.reset();
        view = std::make_unique<DirView>(&state->fileList);
        PaintRecorder recorder([this] { return rowOrder(workDir); });
        // Installed before show() so that the very first paint is recorded. Item views paint on
        // their viewport, so the filter goes there and not on the tree.
        tree()->viewport()->installEventFilter(&recorder);
        view->show();
        const QStringList all{QStringLiteral("alpha"),   QStringLiteral("bravo"),
                              QStringLiteral("charlie"), QStringLiteral("kilo"),
                              QStringLiteral("listed"),  QStringLiteral("other")};
        // Waits for a paint with all six folders, so the loop below covers the loading from start
        // to finish.
        QTRY_VERIFY(recorder.painted.contains(all));
        for (const QStringList& painted : recorder.painted) {
            QStringList sorted = painted;
            sorted.sort();
            // Partial lists count too: "bravo", "kilo" would pass, while "kilo", "bravo" would
            // fail even if a later paint put them right.
            QCOMPARE(painted, sorted);
        }
    }

    void copyOrMoveTheSelection_data()
    {
        QTest::addColumn<bool>("move");
        QTest::newRow("copy") << false;
        QTest::newRow("move") << true;
    }

    // The selected rows go into the current folder; without a current folder nothing happens.
    void copyOrMoveTheSelection()
    {
        QFETCH(bool, move);
        QItemSelectionModel* selection = state->fileList.selectionModel();
        selection->clearSelection();
        // Rows 0 and 2 with a gap between, so handling a whole range or just the current row would
        // give a different result.
        for (const int row : {0, 2})
            selection->select(state->fileList.index(row, 0), QItemSelectionModel::Select);
        // The names are taken before the transfer, since a move can change which entry a row
        // number refers to.
        const QString first = state->fileList.entryAt(0)->name();
        const QString third = state->fileList.entryAt(2)->name();
        const QString target = dir(QStringLiteral("other"));

        // The first call runs with files selected but no current folder; `target` must still be
        // empty after it.
        setCurrentFolder(QString());
        move ? view->onMoveSelection() : view->onCopySelection();
        QVERIFY(QDir(target).isEmpty());

        setCurrentFolder(target);
        // Has no answers: a dialog would be cancelled and recorded, and the count check below
        // would then fail.
        DialogAnswerer answerer;
        move ? view->onMoveSelection() : view->onCopySelection();
        QCOMPARE(answerer.shown.size(), 0);
        // entryList() returns the names sorted, so this expects the entry from row 0 to sort
        // before the one from row 2.
        QCOMPARE(QDir(target).entryList(QDir::Files), QStringList({first, third}));
        // A move takes 2 of the 3 images away and leaves 1; a copy leaves all 3.
        QCOMPARE(QDir(dir(QStringLiteral("listed"))).entryList(QDir::Files).size(), move ? 1 : 3);
    }
};

// Creates the QApplication the widgets need and runs the private slots as tests. The .moc file is
// included below because the Q_OBJECT class is defined in this source file.
QTEST_MAIN(TestDirView)

#include "tst_dirview.moc"
