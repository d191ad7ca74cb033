// SPDX-License-Identifier: MIT
#include "app/mainstate.h"
#include "app/startup.h"
#include "engine/thumbstore.h"
#include "gui/mainwindow.h"
#include "gui/views/mainimageview.h"
#include "model/filelist.h"
#include "model/loadprogress.h"
#include "support/guisupport.h"
#include "support/testsupport.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QItemSelectionModel>
#include <QMessageBox>
#include <QProgressDialog>
#include <QScreen>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <sqlite3.h>

// Tests program start-up in two stages: turning command-line arguments into a start request, and
// opening the first window from such a request. The request rows use a small file tree made once
// and compare folder, file and layout. The window rows fill a folder through the fixture, empty
// the list again and let openFirstWindow() do the listing, then check selection, title and image
// view. A last test puts an unusable catalogue in place before the engine starts and counts the
// warnings. The fixture's state is closed after every row, so rows do not share it. The
// declaration here lets the layout enum travel through the data tables.
Q_DECLARE_METATYPE(desktop::WindowLayout)

namespace {

// Makes `dir` the current directory while it lives; start-up reads relative paths against it.
class CurrentDirGuard final
{
public:
    // The old directory is read in the initialiser, before the body changes it. An empty name
    // means no change is wanted and counts as success; otherwise callers must check `changed`, as
    // a constructor cannot report the failure.
    explicit CurrentDirGuard(const QString& dir) : previous(QDir::currentPath())
    {
        changed = dir.isEmpty() || QDir::setCurrent(dir);
    }
    // Restoring in the destructor matters because a failed QVERIFY or QCOMPARE returns from the
    // test function at once.
    ~CurrentDirGuard() { QDir::setCurrent(previous); }
    Q_DISABLE_COPY_MOVE(CurrentDirGuard)

    bool changed = false;

private:
    QString previous;
};

// Notes whether the scanning dialog is open when the list tells its listeners of a new listing.
class ScanDialogProbe final : public desktop::FileListListener
{
public:
    using FileListListener::FileListListener;
    // Looks through the top-level widgets at the moment of the notification, since the dialog may
    // be gone once the listing call returns. The label text tells it from other progress dialogs,
    // and the flag is never cleared, so one sighting is enough.
    void fileListChanged(desktop::FileList*) override
    {
        for (QWidget* window : QApplication::topLevelWidgets()) {
            auto* dialog = qobject_cast<QProgressDialog*>(window);
            if (dialog && dialog->labelText() == QLatin1String("Scanning image files"))
                sawDialog = true;
        }
    }

    bool sawDialog = false;
};

} // namespace

// The test functions run in the order of their slots. The engine, state, home, folder and paths
// they use without declaring come from GuiFixture, while the tree below belongs to this class and
// lasts for the whole run.
class TestStartup : public QObject, public testsupport::GuiFixture
{
    Q_OBJECT

private slots:
    void initTestCase();
    void startRequest_data();
    void startRequest();
    void openFirstWindow_data();
    void openFirstWindow();
    void unusableCatalogueIsReportedOnce_data();
    void unusableCatalogueIsReportedOnce();
    void cleanup();

private:
    // Files for the start requests: <root>/sub/img00.jpg, <root>/sub/notes.txt,
    // <root>/other (empty) and <root>/link.jpg pointing at the image.
    QTemporaryDir tree;
    QString root;
};

void TestStartup::initTestCase()
{
    QStandardPaths::setTestModeEnabled(true);
    QVERIFY(tree.isValid());
    // Expected values are spelled out from the canonical root, so no row relies on the code's
    // own canonicalisation to agree with itself.
    root = QFileInfo(tree.path()).canonicalFilePath();
    QVERIFY(QDir(root).mkpath(QStringLiteral("sub")));
    QVERIFY(QDir(root).mkpath(QStringLiteral("other")));
    QVERIFY(!testsupport::writePatternJpeg(root + QStringLiteral("/sub/img00.jpg"), 0).isEmpty());
    testsupport::writeFile(root + QStringLiteral("/sub/notes.txt"), "not an image");
    // The link sits in the root while its target is in sub, so a row can tell whether the reported
    // folder is that of the link or of the target.
    QVERIFY(
        QFile::link(root + QStringLiteral("/sub/img00.jpg"), root + QStringLiteral("/link.jpg")));
}

// Qt Test calls this after each data row, even one that failed early, and also after the
// startRequest rows, which open no state.
void TestStartup::cleanup()
{
    closeState();
}

void TestStartup::startRequest_data()
{
    QTest::addColumn<QString>("currentDir");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("file");
    QTest::addColumn<desktop::WindowLayout>("layout");

    const QString program = QStringLiteral("/usr/bin/tavrin-desktop");
    const QString sub = root + QStringLiteral("/sub");
    const QString image = sub + QStringLiteral("/img00.jpg");
    const QString notes = sub + QStringLiteral("/notes.txt");
    const QString cwd = QString(); // leave the current directory alone
    const QString dot = QStringLiteral(".");

    // Without a parameter the folder stays a plain ".", whereas the row below that passes "."
    // explicitly expects the absolute path.
    QTest::newRow("no parameter") << cwd << QStringList{program} << dot << QString()
                                  << desktop::ThumbStripLayout;
    QTest::newRow("folder") << cwd << QStringList{program, sub} << sub << QString()
                            << desktop::FolderAndListLayout;
    QTest::newRow("folder as dot")
        << sub << QStringList{program, dot} << sub << QString() << desktop::FolderAndListLayout;
    // Both the ".." step and the trailing slash must vanish: <root>/other/../sub/ becomes
    // <root>/sub.
    QTest::newRow("folder with dot-dot")
        << cwd << QStringList{program, root + QStringLiteral("/other/../sub/")} << sub << QString()
        << desktop::FolderAndListLayout;
    QTest::newRow("image file") << cwd << QStringList{program, image} << sub << image
                                << desktop::ImageViewLayout;
    // The file type plays no part at this stage; any existing file is passed on, and the window
    // deals with one it cannot list.
    QTest::newRow("non-image file")
        << cwd << QStringList{program, notes} << sub << notes << desktop::ImageViewLayout;
    // A path that does not exist ends up whole in the folder field, with no file, yet still asks
    // for the image layout.
    QTest::newRow("missing path") << cwd
                                  << QStringList{program, root + QStringLiteral("/missing.jpg")}
                                  << root + QStringLiteral("/missing.jpg") << QString()
                                  << desktop::ImageViewLayout;
    QTest::newRow("second parameter ignored")
        << cwd << QStringList{program, image, root + QStringLiteral("/other")} << sub << image
        << desktop::ImageViewLayout;
    QTest::newRow("relative file") << sub << QStringList{program, QStringLiteral("img00.jpg")}
                                   << sub << image << desktop::ImageViewLayout;
    QTest::newRow("relative file with dot-dot")
        << root + QStringLiteral("/other")
        << QStringList{program, QStringLiteral("../sub/./img00.jpg")} << sub << image
        << desktop::ImageViewLayout;
    // There is no option parsing: "-x" is read as a relative path, resolved against the current
    // directory and then handled like any missing path.
    QTest::newRow("switch that is no path")
        << root << QStringList{program, QStringLiteral("-x")} << root + QStringLiteral("/-x")
        << QString() << desktop::ImageViewLayout;
    // The link is followed before the path is split, so the folder is <root>/sub and not <root>,
    // where the link lies.
    QTest::newRow("symlink to file")
        << cwd << QStringList{program, root + QStringLiteral("/link.jpg")} << sub << image
        << desktop::ImageViewLayout;
}

void TestStartup::startRequest()
{
    QFETCH(QString, currentDir);
    QFETCH(QStringList, arguments);
    QFETCH(QString, folder);
    QFETCH(QString, file);
    QFETCH(desktop::WindowLayout, layout);

    // Has to be in place before startRequest() runs, because relative arguments are resolved
    // during that call.
    CurrentDirGuard guard(currentDir);
    QVERIFY2(guard.changed, qPrintable(currentDir));
    const desktop::StartRequest request = desktop::startRequest(arguments);
    QCOMPARE(request.folder, folder);
    QCOMPARE(request.file, file);
    QCOMPARE(request.layout, layout);
}

// A currentRow of -1 stands for no current image; those rows also carry the hint text expected in
// place of a picture.
void TestStartup::openFirstWindow_data()
{
    QTest::addColumn<bool>("folderAsDot");
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<desktop::WindowLayout>("layout");
    QTest::addColumn<int>("currentRow");
    // What the image view says instead of a picture; empty when it shows the current row.
    QTest::addColumn<QString>("hint");

    QTest::newRow("image file") << false << QStringLiteral("img02.jpg") << desktop::ImageViewLayout
                                << 2 << QString();
    // With no file named, the first listed image becomes current, hence row 0.
    QTest::newRow("no parameter") << true << QString() << desktop::ThumbStripLayout << 0
                                  << QString();
    QTest::newRow("missing path") << true << QString() << desktop::ImageViewLayout << 0
                                  << QString();
    // A file the list leaves out is not replaced by another photo of its folder.
    QTest::newRow("non-image file")
        << false << QStringLiteral("notes.txt") << desktop::ImageViewLayout << -1
        << QStringLiteral("Cannot show notes.txt: not a JPG, PNG, GIF or BMP image");
    QTest::newRow("unlisted suffix")
        << false << QStringLiteral("img09.jpegx") << desktop::ImageViewLayout << -1
        << QStringLiteral("Cannot show img09.jpegx: not a JPG, PNG, GIF or BMP image");
    QTest::newRow("hidden name")
        << false << QStringLiteral("_img09.jpg") << desktop::ImageViewLayout << -1
        << QStringLiteral(
               "Cannot show _img09.jpg: names starting with \".\", \"_\" or \",\" are not listed");
    QTest::newRow("empty image file")
        << false << QStringLiteral("empty.jpg") << desktop::ImageViewLayout << -1
        << QStringLiteral("Cannot show empty.jpg: the file is empty");
}

void TestStartup::openFirstWindow()
{
    QFETCH(bool, folderAsDot);
    QFETCH(QString, fileName);
    QFETCH(desktop::WindowLayout, layout);
    QFETCH(int, currentRow);
    QFETCH(QString, hint);

    constexpr int imageCount = 4;
    QVERIFY(openState(imageCount));
    testsupport::writeFile(folder->filePath(QStringLiteral("notes.txt")), "not an image");
    // These are copies of a readable JPEG, so their names alone can be what keeps them out of the
    // list.
    for (const char* unlisted : {"img09.jpegx", "_img09.jpg"})
        QVERIFY(QFile::copy(paths.at(0), folder->filePath(QLatin1String(unlisted))));
    testsupport::writeFile(folder->filePath(QStringLiteral("empty.jpg")), QByteArray());
    // The fixture lists its folder already; start from an empty list so that only
    // openFirstWindow can fill it, and without the thumbnail folder it must make.
    QTemporaryDir empty;
    QVERIFY(empty.isValid());
    scan(empty.path());
    QCOMPARE(state->fileList.rowCount(), 0);
    const QString thumbs = tavrin::thumbsDir();
    // Guards the recursive removal on the next line: if the thumbnail folder were outside the
    // temporary home, the test would stop here before deleting anything.
    QVERIFY(thumbs.startsWith(home->path()));
    QVERIFY(QDir(thumbs).removeRecursively());

    // Lets the rows that request "." reach the fixture's folder.
    CurrentDirGuard guard(folder->path());
    QVERIFY(guard.changed);
    desktop::StartRequest request;
    request.folder = folderAsDot ? QStringLiteral(".") : folder->path();
    // Mirrors startRequest(), which hands over canonical paths. The named files must exist by now,
    // as canonicalFilePath() returns an empty string for a missing one.
    if (!fileName.isEmpty())
        request.file = QFileInfo(folder->filePath(fileName)).canonicalFilePath();
    request.layout = layout;

    // The fixture shows the dialog as the program does; here only openFirstWindow may set it up.
    desktop::installLoadProgress({});
    // Created before the window, as the listing it has to observe happens inside
    // openFirstWindow().
    ScanDialogProbe probe(&state->fileList);
    desktop::MainWindow* window = desktop::openFirstWindow(state, request);
    QVERIFY(window);
    QVERIFY2(probe.sawDialog, "the start-up listing must show the scanning dialog");
    QVERIFY(window->isVisible());
    QVERIFY(window->windowState() & Qt::WindowMaximized);
    // As large also where nothing maximizes it.
    QCOMPARE(window->normalGeometry().size(), window->screen()->availableGeometry().size());
    QVERIFY2(QFileInfo(thumbs).isDir(), qPrintable(thumbs));

    desktop::FileList& list = state->fileList;
    // The folder also holds notes.txt, img09.jpegx, _img09.jpg and empty.jpg, so a count of four
    // shows that all of these were left out.
    QCOMPARE(list.rowCount(), imageCount);
    for (int row = 0; row < imageCount; ++row)
        QCOMPARE(list.entryAt(row)->path(), paths.at(row));
    QCOMPARE(list.currentIndex(), currentRow);
    auto* view = window->findChild<desktop::MainImageView*>();
    QVERIFY(view);
    // Rows without a current image end in this branch: nothing may be selected, the title names no
    // file, and the view has to give the reason.
    if (currentRow < 0) {
        QVERIFY2(!list.selectionModel()->hasSelection(), "a file of the folder is selected");
        QCOMPARE(window->windowTitle(), QStringLiteral("Tavrin Desktop"));
        // Polls, since the view may need some turns of the event loop before it is shown with its
        // text.
        QTRY_VERIFY2(view->isVisible() && view->cannotShowHint() == hint,
                     qPrintable(view->cannotShowHint()));
        return;
    }
    QCOMPARE(view->cannotShowHint(), hint);
    // Rows count from 0 but the title counts from 1: row 2 of 4 gives "img02.jpg #3 (4) - Tavrin
    // Desktop".
    const QString title = QStringLiteral("img%1.jpg #%2 (%3) - Tavrin Desktop")
                              .arg(currentRow, 2, 10, QLatin1Char('0'))
                              .arg(currentRow + 1)
                              .arg(imageCount);
    QTRY_COMPARE(window->windowTitle(), title);
    QTRY_VERIFY(view->showsCurrent());
}

QTEST_MAIN(TestStartup)
#include "tst_startup.moc"

void TestStartup::unusableCatalogueIsReportedOnce_data()
{
    QTest::addColumn<bool>("newerVersion");
    QTest::addColumn<QString>("expected");
    // The expected texts are only fragments of the warning; the test also looks for the
    // catalogue's path in it.
    QTest::newRow("not a database") << false << QStringLiteral("could not be opened");
    QTest::newRow("written by a newer version") << true << QStringLiteral("is read-only");
}

// Builds home, folder, engine and state by hand instead of calling openState(), because the bad
// catalogue must be on disk before the engine and state are created.
void TestStartup::unusableCatalogueIsReportedOnce()
{
    QFETCH(bool, newerVersion);
    QFETCH(QString, expected);
    home = std::make_unique<testsupport::TemporaryHome>();
    folder = std::make_unique<QTemporaryDir>();
    QVERIFY(home->isValid() && folder->isValid());
    QVERIFY(!testsupport::writePatternJpeg(folder->filePath(QStringLiteral("img00.jpg")), 0)
                 .isEmpty());
    // SQLite creates a missing database file but not a missing directory.
    QVERIFY(QDir(home->path()).mkpath(QStringLiteral(".tavrindb")));
    const QString catalogue = home->filePath(QStringLiteral(".tavrindb/main1.sqlite"));
    if (newerVersion) {
        sqlite3* db = nullptr;
        QCOMPARE(sqlite3_open(QFile::encodeName(catalogue).constData(), &db), SQLITE_OK);
        // Opening alone would leave an empty file. Setting the version makes SQLite write a real
        // database, so this row differs from the other by being readable.
        QCOMPARE(sqlite3_exec(db, "pragma user_version = 7", nullptr, nullptr, nullptr),
                 SQLITE_OK);
        sqlite3_close(db);
    } else {
        // A run of "x" lacks the header that every SQLite file starts with, so it cannot pass as a
        // database.
        testsupport::writeFile(catalogue, QByteArray(4096, 'x'));
    }
    // Taken after the database handle is closed, so that the comparison at the end starts from the
    // finished file.
    const QByteArray before = testsupport::readFile(catalogue);

    engine = std::make_unique<tavrin::Engine>();
    state = std::make_shared<desktop::MainState>();

    // The warning runs modally; answer it from the event loop it runs.
    QStringList shown;
    QTimer answer;
    // The timer keeps firing, so a second warning would also be answered and counted instead of
    // blocking the test. Ticks that find no message box do nothing.
    connect(&answer, &QTimer::timeout, this, [&shown] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box)
            return;
        shown.append(box->text());
        QCOMPARE(box->icon(), QMessageBox::Warning);
        box->accept();
    });
    answer.start(10);
    desktop::StartRequest request;
    request.folder = folder->path();
    request.layout = desktop::FolderAndListLayout;
    // Does not return while a warning is open; the timer above is what lets it go on.
    desktop::MainWindow* window = desktop::openFirstWindow(state, request);
    answer.stop();

    QVERIFY(window);
    // Exactly one: no entry would mean a silent failure, two a repeated report.
    QCOMPARE(shown.size(), 1);
    QVERIFY2(shown.first().contains(expected), qPrintable(shown.first()));
    QVERIFY2(shown.first().contains(catalogue), qPrintable(shown.first()));
    // The folder is still listed, so a bad catalogue does not stop the program from showing
    // images.
    QCOMPARE(state->fileList.rowCount(), 1);
    // The catalogue must be left byte for byte as it was, neither replaced when unreadable nor
    // altered when its version is newer.
    QCOMPARE(testsupport::readFile(catalogue), before);
}
