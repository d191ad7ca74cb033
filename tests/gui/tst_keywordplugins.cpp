// SPDX-License-Identifier: MIT
#include "gui/mainwindow.h"
#include "gui/views/tageditor.h"
#include "gui/windowlayout.h"
#include "keywords/keywordreader.h"
#include "support/guisupport.h"
#include "support/keywordsupport.h"
#include "support/testsupport.h"

#include <QAction>
#include <QApplication>
#include <QFileInfo>
#include <QItemSelectionModel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPointer>
#include <QProgressDialog>
#include <QPushButton>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QStatusBar>
#include <QTest>
#include <QTimer>

#include <functional>

using desktop::FileList;
using desktop::MainWindow;
using testsupport::KeywordFixture;

namespace {

QAction* pluginEntry(MainWindow* window, const QString& text)
{
    const auto menus = window->menuBar()->actions();
    for (QAction* menu : menus) {
        if (menu->text() != QLatin1String("&Plug-ins"))
            continue;
        const auto entries = menu->menu()->actions();
        for (QAction* entry : entries) {
            if (entry->text() == text)
                return entry;
        }
    }
    return nullptr;
}

KeywordFixture subjects(const QStringList& keywords, const QString& rating = {})
{
    KeywordFixture fixture;
    fixture.subjects = keywords;
    fixture.rating = rating;
    return fixture;
}

// The last text a status bar showed, leaving out its clearing.
QString lastMessage(const QSignalSpy& spy)
{
    for (qsizetype i = spy.size() - 1; i >= 0; --i) {
        const QString text = spy.at(i).at(0).toString();
        if (!text.isEmpty())
            return text;
    }
    return QString();
}

QStringList tagsOf(const tavrin::FileItemRecord& item)
{
    return QStringList(item.tags.begin(), item.tags.end());
}

// Answers each message box a command shows at its end with Ok, after recording it, from the
// event loop the box runs; any other modal window but the progress dialog is recorded as
// unexpected and rejected, so that a wrong turn fails the test instead of hanging it.
class BoxAnswerer final : public QObject
{
public:
    BoxAnswerer()
    {
        connect(&poll, &QTimer::timeout, this, &BoxAnswerer::onPoll);
        poll.start(10);
    }

    QStringList texts;
    QStringList unexpected;

private:
    void onPoll()
    {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || qobject_cast<QProgressDialog*>(modal) || modal == answered)
            return;
        answered = modal;
        auto* box = qobject_cast<QMessageBox*>(modal);
        if (!box) {
            unexpected.append(QString::fromLatin1(modal->metaObject()->className()));
            QMetaObject::invokeMethod(modal, "reject");
            return;
        }
        texts.append(box->windowTitle() + QLatin1Char('|') + box->text() + QLatin1Char('|') +
                     box->informativeText());
        box->accept();
    }

    QPointer<QWidget> answered;
    QTimer poll;
};

} // namespace

// The Plug-ins menu's keyword commands in a real window, offscreen, on a selection of the
// listed files: keywords in from files and sidecars, sidecars out, Cancel, and the end message.
class TestKeywordPlugins : public QObject, public testsupport::GuiFixture
{
    Q_OBJECT

private slots:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    void init() { QVERIFY(openState(4)); }
    void cleanup()
    {
        for (auto image = hashes.constBegin(); image != hashes.constEnd(); ++image)
            QCOMPARE(tavrin::hashFile(image.key()), image.value());
        hashes.clear();
        closeState();
    }

    void pluginsMenuOffersTheCommands()
    {
        auto* window = new MainWindow(desktop::ThumbnailCatalogLayout, state);
        for (const char* name : {"Read Keywords from Files", "Write Keyword Sidecars"}) {
            QAction* entry = pluginEntry(window, QString::fromLatin1(name));
            QVERIFY2(entry && entry->isEnabled(), name);
        }
    }

    // Three of four files selected: each gets its keywords, from its sidecar or from inside it,
    // in one edit; the fourth none; the views show them at once.
    void readsKeywordsOfTheSelection()
    {
        watchImages();
        sidecar(paths[0], testsupport::sidecarPacket(subjects({"cat"}, "3")));
        KeywordFixture levels;
        levels.hierarchical = QStringList{"Places|Paris"};
        sidecar(paths[1], testsupport::sidecarPacket(levels));
        sidecar(paths[2], testsupport::sidecarPacket(subjects({"unselected"})));
        // Listed between img02.jpg and img03.jpg.
        const QString embedded = testsupport::writeKeywordImage(
            folder->filePath(QStringLiteral("img02b.jpg")), QStringLiteral("jpg"), 99,
            subjects({"inside", "New York"}));
        hashes.insert(embedded, tavrin::hashFile(embedded));
        scan(folder->path());
        QCOMPARE(list().rowCount(), 5);
        QCOMPARE(list().entryAt(3)->path(), embedded);

        auto* window = new MainWindow(desktop::ThumbnailCatalogLayout, state);
        window->show();
        selectRows({0, 1, 3});
        auto* editor = window->findChild<desktop::TagEditorView*>();
        QVERIFY(editor);
        QSignalSpy changed(&list(), &FileList::dataChanged);
        QSignalSpy shown(window->statusBar(), &QStatusBar::messageChanged);
        BoxAnswerer boxes;

        pluginEntry(window, QStringLiteral("Read Keywords from Files"))->trigger();

        QCOMPARE(boxes.texts, QStringList());
        QCOMPARE(tagsOf(storedItem(paths[0])), (QStringList{"$$$", "cat"}));
        QCOMPARE(tagsOf(storedItem(paths[1])), QStringList{"Places/Paris"});
        QCOMPARE(tagsOf(storedItem(embedded)), (QStringList{"New York", "inside"}));
        QCOMPARE(tagsOf(storedItem(paths[2])), QStringList());
        QCOMPARE(tagsOf(storedItem(paths[3])), QStringList());
        QCOMPARE(list().data(list().index(0, FileList::TagsColumn)).toString(),
                 QStringLiteral(" $$$ cat"));
        QVERIFY(changed.count() >= 3);
        QVERIFY(editor->tagBox(QStringLiteral("cat")));
        QVERIFY(editor->tagBox(QStringLiteral("New York")));
        QVERIFY(!editor->tagBox(QStringLiteral("unselected")));
        QCOMPARE(lastMessage(shown), QStringLiteral("Keywords read: 5 tags added to 3 files"));

        // Again: nothing new.
        pluginEntry(window, QStringLiteral("Read Keywords from Files"))->trigger();
        QCOMPARE(lastMessage(shown), QStringLiteral("Keywords read: 0 tags added to 0 files"));
    }

    // Files that cannot be read get nothing and are named in one message at the end; the
    // others get their keywords.
    void unreadableFilesAreNamedAtTheEnd()
    {
        watchImages();
        sidecar(paths[0], testsupport::sidecarPacket(subjects({"cat"})));
        sidecar(paths[1], "<not xmp");
        sidecar(paths[2], testsupport::sidecarPacket(subjects({"dog"})));
        QVERIFY(storeTags(paths[1], {"old"}));
        auto* window = new MainWindow(desktop::ThumbnailCatalogLayout, state);
        selectRows({0, 1, 2});
        BoxAnswerer boxes;

        pluginEntry(window, QStringLiteral("Read Keywords from Files"))->trigger();

        QCOMPARE(boxes.texts,
                 QStringList{"Read Keywords from Files|1 of 3 files could not be read.|"
                             "img01.jpg: img01.jpg.xmp: not valid XMP"});
        QCOMPARE(boxes.unexpected, QStringList());
        QCOMPARE(tagsOf(storedItem(paths[0])), QStringList{"cat"});
        QCOMPARE(tagsOf(storedItem(paths[1])), QStringList{"old"});
        QCOMPARE(tagsOf(storedItem(paths[2])), QStringList{"dog"});
    }

    // Cancel stops after the file at hand: it keeps all its keywords, the others get none.
    void cancelStopsBetweenFiles()
    {
        QVERIFY(reopen(12));
        watchImages();
        for (const QString& path : std::as_const(paths)) {
            QVERIFY(storeTags(path, {}));
            sidecar(path, testsupport::sidecarPacket(subjects({"a", "b"}, "2")));
        }
        auto* window = new MainWindow(desktop::ThumbnailCatalogLayout, state);
        selectRows({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11});
        bool dialogWasShown = false;
        bool cancelled = false;
        // Cancelled when the first file's tags reach the views, with the dialog up; a thumbnail
        // arriving meanwhile changes a row too, but not its tags.
        connect(&list(), &FileList::dataChanged, this,
                [&](const QModelIndex& top, const QModelIndex& bottom) {
                    auto* dialog =
                        qobject_cast<QProgressDialog*>(QApplication::activeModalWidget());
                    if (cancelled || top.row() != bottom.row() || !dialog ||
                        dialog->windowTitle() != QLatin1String("Read Keywords from Files") ||
                        !list().entryAt(top.row())->item().tags.contains(QStringLiteral("a")))
                        return;
                    cancelled = true;
                    auto* cancel = dialog->findChild<QPushButton*>();
                    dialogWasShown = dialog->isVisible() && cancel && cancel->isVisible() &&
                                     cancel->text() == QLatin1String("Cancel");
                    if (cancel)
                        cancel->click();
                });

        pluginEntry(window, QStringLiteral("Read Keywords from Files"))->trigger();

        QVERIFY(cancelled);
        QVERIFY(dialogWasShown);
        QCOMPARE(tagsOf(storedItem(paths[0])), (QStringList{"$$", "a", "b"}));
        for (int i = 1; i < paths.size(); ++i)
            QCOMPARE(tagsOf(storedItem(paths[i])), QStringList());
        QVERIFY(!QApplication::activeModalWidget());
    }

    // Three of four files selected get sidecars that another program reads; the images stay
    // as they were.
    void writesSidecarsOfTheSelection()
    {
        watchImages();
        QVERIFY(storeTags(paths[0], {"cat", "$$$$"}));
        QVERIFY(storeTags(paths[1], {"Places/Paris"}));
        QVERIFY(storeTags(paths[2], {}));
        QVERIFY(storeTags(paths[3], {"unselected"}));
        // An existing sidecar keeps what else it holds.
        const QString existing = sidecar(
            paths[1], testsupport::sidecarPacket(subjects({"stale"}),
                                                 QStringLiteral("<tst:Note>kept</tst:Note>")));
        auto* window = new MainWindow(desktop::ThumbnailCatalogLayout, state);
        selectRows({0, 1, 2});
        QSignalSpy shown(window->statusBar(), &QStatusBar::messageChanged);
        BoxAnswerer boxes;

        pluginEntry(window, QStringLiteral("Write Keyword Sidecars"))->trigger();

        QCOMPARE(boxes.texts, QStringList());
        QMap<QString, QString> first = testsupport::exivToolProperties(paths[0] + ".xmp");
        QCOMPARE(first.value("Xmp.dc.subject"), QStringLiteral("cat"));
        QCOMPARE(first.value("Xmp.xmp.Rating"), QStringLiteral("4"));
        QMap<QString, QString> second = testsupport::exivToolProperties(existing);
        QCOMPARE(second.value("Xmp.dc.subject"), QStringLiteral("Places/Paris"));
        QCOMPARE(second.value("Xmp.lr.hierarchicalSubject"), QStringLiteral("Places|Paris"));
        QCOMPARE(second.value("Xmp.tst.Note"), QStringLiteral("kept"));
        QVERIFY(!QFileInfo::exists(paths[2] + ".xmp"));
        QVERIFY(!QFileInfo::exists(paths[3] + ".xmp"));
        QCOMPARE(lastMessage(shown), QStringLiteral("Keyword sidecars: 2 written, 0 unchanged"));
    }

private:
    FileList& list() { return state->fileList; }

    void selectRows(const QList<int>& rows)
    {
        QItemSelection chosen;
        for (int row : rows)
            chosen.select(list().index(row, 0), list().index(row, FileList::ColumnCount - 1));
        list().selectionModel()->select(chosen, QItemSelectionModel::ClearAndSelect);
    }

    bool reopen(int imageCount)
    {
        closeState();
        return openState(imageCount);
    }

    // Remembers every listed image's hash, for cleanup() to check that none changed.
    void watchImages()
    {
        for (const QString& path : std::as_const(paths))
            hashes.insert(path, tavrin::hashFile(path));
    }

    QString sidecar(const QString& imagePath, const QByteArray& packet)
    {
        const QString path = keywords::sidecarPath(imagePath, keywords::SidecarName::WithSuffix);
        testsupport::writeFile(path, packet);
        return path;
    }

    QMap<QString, QString> hashes;
};

QTEST_MAIN(TestKeywordPlugins)
#include "tst_keywordplugins.moc"
