// SPDX-License-Identifier: MIT
// A tag edit the catalogue refuses must never look saved: the rows show what is stored and the
// window says why. Runs in a private mount namespace when it can, to fill a small file system.
#include "gui/mainwindow.h"
#include "gui/views/mainimageview.h"
#include "model/itemedit.h"
#include "support/guisupport.h"
#include "support/mountsupport.h"
#include "support/testsupport.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QProcess>
#include <QStandardPaths>
#include <QStatusBar>
#include <QTest>

#include <memory>
#include <sqlite3.h>

using desktop::MainWindow;

namespace {

// The value decides when the failure is set up: DiskFull acts before the state is opened, because
// the files must lie on the small file system, while Locked and ReadOnly act on a catalogue that
// is already open and holds a tag.
enum class Failure
{
    Locked,
    ReadOnly,
    DiskFull
};

// SQLite rolls back an open transaction when its connection closes, so a check that fails and
// returns early still gives up the lock held through the handle.
struct SqliteClose
{
    void operator()(sqlite3* db) const { sqlite3_close(db); }
};
using SqliteHandle = std::unique_ptr<sqlite3, SqliteClose>;

// Opens a second connection beside the engine's own, which lets a test lock or alter the catalogue
// from outside. The caller owns the handle.
SqliteHandle openRaw(const QString& path)
{
    sqlite3* db = nullptr;
    sqlite3_open(QFile::encodeName(path).constData(), &db);
    // Waits up to five seconds for a lock held elsewhere, so a short write by the engine does not
    // fail the test's own statements.
    sqlite3_busy_timeout(db, 5000);
    return SqliteHandle(db);
}

bool exec(sqlite3* db, const char* sql)
{
    return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

} // namespace

class TestSaveFailure : public QObject, public testsupport::GuiFixture
{
    Q_OBJECT

private:
    QString mainFile() const { return home->filePath(QStringLiteral(".tavrindb/main1.sqlite")); }

    // Reads what the tags column displays. Skipping empty parts makes an untagged row give an
    // empty list, equal to what storedTags() returns, instead of a list with one empty string.
    // Splitting at spaces works because the tags used here contain none.
    QStringList shownTags(int row) const
    {
        return state->fileList.data(state->fileList.index(row, desktop::FileList::TagsColumn))
            .toString()
            .split(QLatin1Char(' '), Qt::SkipEmptyParts);
    }

    // Asks the catalogue by path, not the list, so comparing it with shownTags() tells a stored
    // tag from one that is merely displayed. Rows of the list must be in the order of paths.
    QStringList storedTags(int row)
    {
        const tavrin::FileItemRecord item = storedItem(paths.at(row));
        return QStringList(item.tags.begin(), item.tags.end());
    }

    // Catalogues every row and gives row 0 the tag "kept", stored normally.
    void catalogueRows()
    {
        // With an id on each row before the failure is set up, the refused edit starts from files
        // the catalogue already knows.
        for (int row = 0; row < state->fileList.rowCount(); ++row)
            QVERIFY(!state->fileList.entryAt(row)->item().id.isNull());
        // Row 0 stays selected after this; the callers build on that selection.
        state->fileList.setCurrentIndex(0);
        auto* view = window->findChild<desktop::MainImageView*>();
        QVERIFY(view);
        view->addTagToSelection(QStringLiteral("kept"));
        QCOMPARE(storedTags(0), QStringList{QStringLiteral("kept")});
    }

    // Not owned through this pointer; cleanup() just clears it before the state is closed.
    MainWindow* window = nullptr;
    // Set in the DiskFull case alone. It must outlive the open state, whose files are on it.
    std::unique_ptr<testsupport::SmallFileSystem> smallFs;
    // Created before TMPDIR is changed and released before the file system that TMPDIR points
    // into.
    std::unique_ptr<testsupport::EnvironmentGuard> tmpGuard;

private slots:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    // Runs after each data row, also a failed or skipped one. The order matters: the state closes
    // its files first, then the guard of TMPDIR goes, and the mount goes last, when nothing opened
    // here still uses it.
    void cleanup()
    {
        window = nullptr;
        closeState();
        tmpGuard.reset();
        smallFs.reset();
    }

    void failedEditShowsTheCatalogue_data()
    {
        QTest::addColumn<Failure>("failure");
        QTest::newRow("locked past the busy timeout") << Failure::Locked;
        QTest::newRow("newer catalogue, opened read-only") << Failure::ReadOnly;
        QTest::newRow("file system full") << Failure::DiskFull;
    }

    void failedEditShowsTheCatalogue()
    {
        QFETCH(Failure, failure);
        // TMPDIR has to point at the small file system before openState() runs, since moving it
        // later would not move files that already exist.
        if (failure == Failure::DiskFull) {
            if (!testsupport::hasPrivateMounts())
                QSKIP("needs root and a private mount namespace to mount a small file system");
            smallFs = std::make_unique<testsupport::SmallFileSystem>("2m");
            if (!smallFs->isMounted())
                QSKIP("a tmpfs could not be mounted here");
            tmpGuard = std::make_unique<testsupport::EnvironmentGuard>("TMPDIR");
            qputenv("TMPDIR", QFile::encodeName(smallFs->path()));
        }
        QVERIFY(openState(3));
        window = new MainWindow(desktop::ImageViewLayout, state);
        window->show();
        catalogueRows();

        SqliteHandle locker;
        if (failure == Failure::Locked) {
            locker = openRaw(mainFile());
            // An immediate transaction takes SQLite's write lock without writing anything, so the
            // window's edit finds the catalogue busy for as long as locker keeps it open.
            QVERIFY(exec(locker.get(), "begin immediate"));
        } else if (failure == Failure::ReadOnly) {
            // The engine is closed before the version is changed and a new one is made afterwards,
            // because the read-only decision is seen on a newly opened engine. The raw handle is a
            // temporary and is closed at the end of its statement.
            engine.reset();
            QVERIFY(exec(openRaw(mainFile()).get(), "pragma user_version = 1"));
            engine = std::make_unique<tavrin::Engine>();
            QVERIFY(engine->isReadOnly());
        } else {
            // Filled after catalogueRows(), which still needed room to store "kept".
            smallFs->fill();
        }

        // Select two rows: the edit stops at the first refusal instead of waiting again.
        QItemSelectionModel* selection = state->fileList.selectionModel();
        // Select adds row 1 to the selection and leaves row 0 in it, so the edit covers both.
        selection->select(state->fileList.index(1, 0), QItemSelectionModel::Select);
        auto* view = window->findChild<desktop::MainImageView*>();
        // Big enough that no page the catalogue already has can hold it.
        const QString tag = failure == Failure::DiskFull ? QString(300000, QLatin1Char('t'))
                                                         : QStringLiteral("lost");
        view->addTagToSelection(tag);

        // The edit has returned by now, so the lock is let go before the catalogue is read back.
        // In the other two cases locker is null.
        if (locker)
            QVERIFY(exec(locker.get(), "rollback"));
        for (int row = 0; row < 2; ++row) {
            QCOMPARE(shownTags(row), storedTags(row));
            QVERIFY(!storedTags(row).contains(tag));
        }
        // An exact value, because the comparison in the loop would also pass if both sides had
        // lost the earlier tag.
        QCOMPARE(storedTags(0), QStringList{QStringLiteral("kept")});
        const QString message = window->statusBar()->currentMessage();
        QVERIFY2(message.startsWith(QStringLiteral("The tags could not be saved: ")),
                 qPrintable(message));
        // The prefix is 29 characters long, so a size above 30 asks for at least two characters of
        // reason after it.
        QVERIFY2(message.size() > 30, qPrintable(message));
    }

    // The rating keys edit through the same transaction as the tag keys: a refusal shows.
    void refusedRatingIsShown()
    {
        QVERIFY(openState(3));
        window = new MainWindow(desktop::ImageViewLayout, state);
        window->show();
        catalogueRows();
        SqliteHandle locker = openRaw(mainFile());
        QVERIFY(exec(locker.get(), "begin immediate"));

        auto* view = window->findChild<desktop::MainImageView*>();
        // The key is handled before keyClick() returns, so the refusal is complete when the lock
        // is rolled back on the next line.
        QTest::keyClick(view, Qt::Key_3);
        QVERIFY(exec(locker.get(), "rollback"));

        QCOMPARE(shownTags(0), storedTags(0));
        QCOMPARE(storedTags(0), QStringList{QStringLiteral("kept")});
        const QString message = window->statusBar()->currentMessage();
        QVERIFY2(message.startsWith(QStringLiteral("The tags could not be saved: ")),
                 qPrintable(message));
        // A refused edit must not replace the remembered tag: it is still the one from
        // catalogueRows().
        QCOMPARE(window->lastTag, QStringLiteral("kept"));
    }

    // Edits after the catalogue files were deleted would go to the deleted files and be gone at
    // the next start: the first fails, saying so, and the catalogue starts anew at its place.
    void deletedCatalogueIsReported()
    {
        QVERIFY(openState(2));
        window = new MainWindow(desktop::ImageViewLayout, state);
        window->show();
        catalogueRows();

        const QString dir = home->filePath(QStringLiteral(".tavrindb"));
        // A shell is used for its wildcards, which also catch side files such as a journal beside
        // each database. The engine still has the files open, and on Unix they stay usable to it
        // after their names are gone.
        QProcess remover;
        remover.setWorkingDirectory(dir);
        remover.start(QStringLiteral("sh"),
                      {QStringLiteral("-c"), QStringLiteral("rm main1.sqlite* cache1.sqlite*")});
        QVERIFY(remover.waitForFinished());
        // rm fails on a pattern that matches nothing, so a zero exit code also shows that both
        // databases were there to delete.
        QCOMPARE(remover.exitCode(), 0);

        auto* view = window->findChild<desktop::MainImageView*>();
        view->addTagToSelection(QStringLiteral("lost"));
        const QString message = window->statusBar()->currentMessage();
        QVERIFY2(message.startsWith(QStringLiteral(
                     "The tags could not be saved: The catalogue was moved or deleted: ")),
                 qPrintable(message));
        QVERIFY2(!shownTags(0).contains(QStringLiteral("lost")), qPrintable(message));
        QVERIFY2(QFileInfo::exists(mainFile()), "the catalogue is not made again at its place");

        // The next edit registers the file in the new catalogue and is stored there.
        view->addTagToSelection(QStringLiteral("kept-again"));
        // Looked up by content hash in the engine itself. The list holds "kept-again" alone, since
        // "kept" went with the deleted files.
        tavrin::FileItemRecord stored;
        QCOMPARE(engine->getItemByHash(state->fileList.entryAt(0)->hash(), &stored),
                 tavrin::Found);
        QCOMPARE(QStringList(stored.tags.begin(), stored.tags.end()),
                 QStringList{QStringLiteral("kept-again")});
        QCOMPARE(shownTags(0), QStringList{QStringLiteral("kept-again")});
    }
};

// Written out instead of using QTEST_MAIN so that the namespace is entered before QApplication can
// start threads: on Linux a thread inherits the mount namespace of the one that starts it. The
// tests that need no mount run whether or not this succeeds.
int main(int argc, char** argv)
{
    testsupport::enterPrivateMountNamespace();
    QApplication app(argc, argv);
    TestSaveFailure test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_savefailure.moc"
