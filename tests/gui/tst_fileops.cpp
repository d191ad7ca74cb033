// SPDX-License-Identifier: MIT
// The batch file operations: the prompts and their "all" memories, what the disk and the
// catalogue hold afterwards, and that a failed overwrite or move never loses a file. Runs in a
// private mount namespace when it can, for small and read-only file systems.
#include "engine/engine.h"
#include "gui/fileops.h"
#include "support/mountsupport.h"
#include "support/testsupport.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QPointer>
#include <QProgressDialog>
#include <QPushButton>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <cerrno>
#include <functional>
#include <memory>
#include <sys/mount.h>
#include <unistd.h>

using desktop::FileOpKind;
using testsupport::readFile;
using testsupport::SmallFileSystem;
using testsupport::writeFile;

// Runs desktop::runFileOps on real files in temporary folders and checks the returned count, the
// message boxes, the files and the catalogue. The call blocks while its boxes are open, so a
// timer-driven PromptAnswerer, created just before it, clicks them from inside their event loop
// and keeps their texts for comparison afterwards. Tests with a "_data" partner run once per row,
// and init() and cleanup() give each run its own home, engine, source folder and destination
// folder. Tests that need small, read-only or bind-mounted file systems skip themselves when the
// mount is not available.
Q_DECLARE_METATYPE(desktop::FileOpKind)

namespace {

// Makes one file write-protected in a way that holds for root too: a read-only bind mount of
// the file on itself. Other users get its write permission taken.
class WriteProtection final
{
public:
    // The result is not returned but kept in the two flags, so a caller has to ask isProtected()
    // before relying on the protection, and skip its test when that gives false.
    explicit WriteProtection(const QString& path) : name(QFile::encodeName(path))
    {
        // Permission bits do not stop root from writing, so they serve other users alone. Nothing
        // is mounted on this path, and the destructor then has nothing to undo.
        if (geteuid() != 0) {
            ok = QFile::setPermissions(path, QFile::ReadOwner | QFile::ReadUser);
            return;
        }
        // The && order matters: without private mounts the bind mount is not even tried, so a
        // mount made here stays out of the rest of the system's view.
        mounted = testsupport::hasPrivateMounts() &&
                  mount(name.constData(), name.constData(), nullptr, MS_BIND, nullptr) == 0;
        // The read-only flag takes a second call, because Linux ignores MS_RDONLY on the call that
        // creates a bind mount. If this remount fails, ok is false while mounted stays true, and
        // the destructor still takes the writable bind mount away.
        ok = mounted && mount(nullptr, name.constData(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY,
                              nullptr) == 0;
    }
    ~WriteProtection()
    {
        // MNT_DETACH takes the mount out of the tree even if something still has the file open. It
        // has to be gone before the temporary folder is deleted, since a mount point cannot be
        // unlinked in its own namespace.
        if (mounted)
            umount2(name.constData(), MNT_DETACH);
    }
    Q_DISABLE_COPY_MOVE(WriteProtection)

    bool isProtected() const { return ok && !QFileInfo(QFile::decodeName(name)).isWritable(); }

private:
    // Kept as encoded bytes because the mount calls take a C string, and the destructor needs the
    // same path again.
    QByteArray name;
    // Says whether there is something to unmount, which is a different question from whether the
    // protection took hold.
    bool mounted = false;
    bool ok = false;
};

// A message box the batch showed: its texts and buttons, in order.
struct Prompt
{
    QString text;
    QString informativeText;
    // Button texts without the "&" of their keyboard shortcuts, in the order the box's buttons()
    // gives them. The position in this list is used to find the button to click.
    QStringList buttons;
    QString title;
};

// The message that closes a move or copy that left files behind: "<count> of <total> ...".
Prompt shortfall(FileOpKind kind, const QString& count, const QString& reason)
{
    // The caller supplies the count with its verb and the kind completes the sentence: "1 of 1
    // file was" becomes "1 of 1 file was not moved." for a move and "1 of 1 file was not copied."
    // for a copy.
    const bool move = kind == desktop::MoveFileOp;
    return {count + (move ? QStringLiteral(" not moved.") : QStringLiteral(" not copied.")),
            reason,
            {QStringLiteral("OK")},
            move ? QStringLiteral("Moving Files") : QStringLiteral("Copying Files")};
}

// All of a prompt in one line, for comparisons that show what differs.
QString describe(const Prompt& prompt)
{
    // Joining the four parts lets one QCOMPARE print both prompts in full when they differ, with
    // no comparison operator needed for Prompt.
    return prompt.title + QStringLiteral(" | ") + prompt.text + QStringLiteral(" | ") +
           prompt.informativeText + QStringLiteral(" | ") + prompt.buttons.join(u',');
}

// Answers the batch's message boxes in turn with a mouse click on the button with the next
// answer's text, as a user would: a click on the box's window, unlike a call of the button's
// click(), goes nowhere when another modal window blocks the box. A late answer waits until the
// progress dialog's minimum duration has passed, so that its timer fires while the box is open. A
// click that did not close its box, and a box beyond the answers, are cancelled, so that a test
// fails instead of hanging. Also notes the progress dialog's label whenever the dialog is shown.
class PromptAnswerer final
{
public:
    struct Answer
    {
        // The button's text without "&". If the box has no such button, the box is rejected
        // instead of clicked.
        QString button;
        // Runs while the box is shown, just before the click.
        std::function<void()> before;
        // Holds this click back until the box has been open for the progress dialog's minimum
        // duration plus 500 ms.
        bool late = false;
    };

    explicit PromptAnswerer(QList<Answer> answers = {}) : answers(std::move(answers))
    {
        // The work hangs on a timer because the test function is stuck inside runFileOps while a
        // box is open; the box's own event loop delivers the ticks. The timer is the last member,
        // so it is destroyed first and cannot tick into members that are already gone.
        QObject::connect(&timer, &QTimer::timeout, &timer, [this] { onTick(); });
        timer.start(10);
    }

    // Each box is entered here when it is first seen, before it is answered. A box the test did
    // not expect therefore shows up in the size comparison, even though it gets cancelled.
    QList<Prompt> prompts;
    // Answers whose click left the box open.
    int missedClicks = 0;
    // The progress dialog's labels while it was shown, each once.
    QStringList progressLabels;

private:
    // Looks for a visible box, because a box that has been answered may still exist as a hidden
    // widget.
    static QMessageBox* shownBox()
    {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<QMessageBox*>(widget);
            if (box && box->isVisible())
                return box;
        }
        return nullptr;
    }

    // Returns a hidden dialog too: its minimum duration is needed to time a late answer while it
    // has not appeared yet. Callers check visibility themselves where that matters.
    static QProgressDialog* progressDialog()
    {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (auto* progress = qobject_cast<QProgressDialog*>(widget))
                return progress;
        }
        return nullptr;
    }

    // One tick does one thing at most after noting the label: it settles the previous click, or it
    // records and answers the open box. A click is judged on the following tick, when the box has
    // had time to close.
    void onTick()
    {
        const QProgressDialog* progress = progressDialog();
        // Comes before the branches that return early, so labels are also collected while a late
        // answer is waiting.
        if (progress && progress->isVisible() && !progressLabels.contains(progress->labelText()))
            progressLabels.append(progress->labelText());
        // The pointer is null again if the box was destroyed after the click, and the tick then
        // goes straight on to look for the next box. A box that still exists but is hidden counts
        // as answered.
        if (clicked) {
            if (clicked->isVisible()) {
                // A box still visible one tick after its click did not get the click. It is
                // counted and rejected, so the batch goes on and the test can report the miss.
                ++missedClicks;
                clicked->reject();
            }
            clicked = nullptr;
            return;
        }
        QMessageBox* box = shownBox();
        if (!box)
            return;
        // Both sides are compared by address, and a later box may be created where an earlier one
        // was. The QPointer turns null when its box is destroyed, so such a box is still
        // recognised as new.
        if (box != open) {
            open = box;
            openFor.start();
            Prompt prompt{box->text(), box->informativeText(), {}, box->windowTitle()};
            for (QAbstractButton* button : box->buttons())
                prompt.buttons.append(button->text().remove(QLatin1Char('&')));
            prompts.append(prompt);
            // With no answers left the box gets "Cancel". A closing message that has just an OK
            // button has no match for that and ends in the reject() below.
            answer = answers.isEmpty() ? Answer{QStringLiteral("Cancel"), nullptr}
                                       : answers.takeFirst();
        }
        // Some time past the minimum duration, for the dialog's timer to have had its turn.
        const qint64 wait = progress ? progress->minimumDuration() + 500 : 0;
        // The box stays open and later ticks try again. For example, with a minimum duration of
        // 4000 ms the click comes once the box has been open for 4500 ms; without a progress
        // dialog the wait is 0 and the click comes at once.
        if (answer.late && openFor.elapsed() < wait)
            return;
        // Runs once per box, as the same tick goes on to click or reject it. What it changes on
        // disk is therefore in place before the batch learns of the answer.
        if (answer.before)
            answer.before();
        // The last prompt belongs to the open box, because it was appended on the tick that first
        // saw the box.
        const int index = prompts.last().buttons.indexOf(answer.button);
        if (index < 0) {
            box->reject();
            return;
        }
        const QAbstractButton* button = box->buttons().at(index);
        // Set ahead of the click, so that the next tick checks the outcome however the click ends.
        clicked = box;
        // Through the box's window, where the application's modality decides who gets input.
        QTest::mouseClick(box->windowHandle(), Qt::LeftButton, Qt::NoModifier,
                          button->mapTo(box, button->rect().center()));
    }

    QList<Answer> answers;
    Answer answer;
    // The box that was last recorded. It keeps a box that stays open over several ticks, as with a
    // late answer, from being recorded twice or using up two answers.
    QPointer<QMessageBox> open;
    // The box that was clicked on an earlier tick and whose closing has not been checked yet; null
    // when no click is pending.
    QPointer<QMessageBox> clicked;
    QElapsedTimer openFor;
    QTimer timer;
};

// Compared as a whole with a prompt's buttons, so a missing, additional or reordered button fails
// the test.
const QStringList overwriteButtons{
    QStringLiteral("Never overwrite"), QStringLiteral("Don't overwrite"),
    QStringLiteral("Overwrite All"), QStringLiteral("Overwrite"), QStringLiteral("Cancel")};
const QStringList errorButtons{QStringLiteral("Ignore all errors"), QStringLiteral("Ignore"),
                               QStringLiteral("Try Again"), QStringLiteral("Cancel")};

// Records every step it is told of.
class RecordingOp final : public desktop::FileOp
{
public:
    bool remove(const QString& path) override { return record(QStringLiteral("remove"), path); }
    bool move(const QString& source, const QString& destination) override
    {
        return record(QStringLiteral("move"), source + QLatin1Char('>') + destination);
    }
    bool copy(const QString& source, const QString& destination) override
    {
        return record(QStringLiteral("copy"), source + QLatin1Char('>') + destination);
    }
    bool rmdir(const QString& path) override { return record(QStringLiteral("rmdir"), path); }

    QStringList steps;

private:
    bool record(const QString& step, const QString& paths)
    {
        steps.append(step + QLatin1Char(' ') + paths);
        // Reports success for every step, so the batches in these tests do not meet an observer
        // that fails.
        return true;
    }
};

// The name makes the content unique per file, so a test can tell which source ended up at a
// destination. For "a.jpg" it is 16 bytes of text and 200 dots, 216 bytes together. Names of equal
// length give equal sizes, so the tests compare content and not size.
QByteArray contentOf(const QString& name)
{
    return QByteArray("content of ") + name.toUtf8() + QByteArray(200, '.');
}

} // namespace

// Holds what the tests share: path helpers, catalogue helpers and the per-test folders and engine.
// The engine is not handed to runFileOps; the tests use their own to prepare the catalogue and to
// see afterwards what the batch did to it.
class TestFileOps : public QObject
{
    Q_OBJECT

private:
    QString src(const QString& name) const { return srcDir + QLatin1Char('/') + name; }
    QString dst(const QString& name) const { return dstDir + QLatin1Char('/') + name; }

    // Source files with distinct content, by name; returns their paths.
    QStringList makeSources(const QStringList& names)
    {
        QStringList paths;
        for (const QString& name : names) {
            writeFile(src(name), contentOf(name));
            paths.append(src(name));
        }
        return paths;
    }

    // Catalogues `path` and gives its item `tags`.
    bool tag(const QString& path, const QStringList& tags)
    {
        if (engine->addFile(path) == tavrin::AddFailed)
            return false;
        tavrin::FileItemRecord item;
        if (engine->getItemByPath(path, &item) != tavrin::Found)
            return false;
        // insertTag() wants somewhere to report this, but the tests have no use for the answer.
        bool rotationChanged = false;
        for (const QString& tagText : tags)
            item.insertTag(tagText, &rotationChanged);
        return engine->saveItem(item, QDateTime::currentDateTime());
    }

    // The tags the catalogue finds for `path` through its path entry; {"<none>"} without one.
    QStringList tagsAt(const QString& path)
    {
        tavrin::FileItemRecord item;
        if (engine->getItemByPath(path, &item) != tavrin::Found)
            return {QStringLiteral("<none>")};
        // The order is that of the item's own tag container, which need not be the order of
        // insertion.
        return QStringList(item.tags.begin(), item.tags.end());
    }

    // Counts paths, not items: two files with the same content can share an item and still have an
    // entry each.
    int pathEntries()
    {
        int count = 0;
        engine->forEachPath([&count](const QString&, const tavrin::FilePathRecord&) { ++count; });
        return count;
    }

    std::unique_ptr<testsupport::TemporaryHome> home;
    // Created last in init() and reset first in cleanup(), so it does not outlive the temporary
    // home or the files it has catalogued.
    std::unique_ptr<tavrin::Engine> engine;
    std::unique_ptr<QTemporaryDir> folder;
    QString srcDir;
    QString dstDir;

private slots:
    // Points QStandardPaths at separate test locations, so that the run leaves the user's own
    // settings and data alone.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void init()
    {
        home = std::make_unique<testsupport::TemporaryHome>();
        folder = std::make_unique<QTemporaryDir>();
        QVERIFY(home->isValid() && folder->isValid());
        // Symbolic links in the temporary path are resolved once, here. The tests compare paths as
        // plain text with prompts, observer steps and progress labels, where a second spelling of
        // the same folder would not match.
        const QString root = QFileInfo(folder->path()).canonicalFilePath();
        srcDir = root + QStringLiteral("/src");
        dstDir = root + QStringLiteral("/dst");
        QVERIFY(QDir().mkdir(srcDir) && QDir().mkdir(dstDir));
        engine = std::make_unique<tavrin::Engine>();
    }

    void cleanup()
    {
        // The engine goes first, while the home and the folder still exist. After an init() that
        // stopped early some of these pointers are null, and reset() does nothing for those.
        engine.reset();
        folder.reset();
        home.reset();
    }

    // The column names a file that exists, one that does not, or nothing at all. All three have to
    // be turned down before any file is touched.
    void destinationNotAFolder_data()
    {
        QTest::addColumn<FileOpKind>("kind");
        QTest::addColumn<QString>("destination");
        QTest::newRow("copy to a file") << desktop::CopyFileOp << QStringLiteral("file");
        QTest::newRow("move to a file") << desktop::MoveFileOp << QStringLiteral("file");
        QTest::newRow("copy to a missing folder") << desktop::CopyFileOp << QStringLiteral("none");
        QTest::newRow("move to an empty path") << desktop::MoveFileOp << QString();
    }

    void destinationNotAFolder()
    {
        QFETCH(FileOpKind, kind);
        QFETCH(QString, destination);
        const QStringList sources = makeSources({QStringLiteral("a.jpg")});
        writeFile(dst(QStringLiteral("file")), "x");
        // An empty path has to stay empty. Passed through dst() it would become the destination
        // folder with a slash at its end, which is a valid destination.
        const QString target = destination.isEmpty() ? QString() : dst(destination);
        PromptAnswerer answerer;
        QCOMPARE(desktop::runFileOps(nullptr, kind, sources, target, nullptr), 0);
        // Not even the closing message about files left behind appears, since a batch with an
        // unusable destination does not start.
        QCOMPARE(answerer.prompts.size(), 0);
        QCOMPARE(readFile(sources.first()), contentOf(QStringLiteral("a.jpg")));
        // The name list shows that no copy was placed beside the existing file.
        QCOMPARE(QDir(dstDir).entryList(QDir::Files), QStringList{QStringLiteral("file")});
    }

    void ontoItselfIsAnError_data()
    {
        QTest::addColumn<FileOpKind>("kind");
        QTest::newRow("copy") << desktop::CopyFileOp;
        QTest::newRow("move") << desktop::MoveFileOp;
    }

    // The source folder is given as the destination, so source and target are the same path. The
    // error box comes first, and ignoring it leaves one file undone, which brings the closing
    // message with the same error text as its reason.
    void ontoItselfIsAnError()
    {
        QFETCH(FileOpKind, kind);
        const QStringList sources = makeSources({QStringLiteral("a.jpg")});
        PromptAnswerer answerer(
            {{QStringLiteral("Ignore"), nullptr}, {QStringLiteral("OK"), nullptr}});
        QCOMPARE(desktop::runFileOps(nullptr, kind, sources, srcDir, nullptr), 0);
        QCOMPARE(answerer.prompts.size(), 2);
        const Prompt& prompt = answerer.prompts.first();
        const QString error =
            QStringLiteral("You cannot copy or move file onto itself: ") + sources.first();
        QCOMPARE(prompt.text, QStringLiteral("File error"));
        QCOMPARE(prompt.informativeText, error);
        QCOMPARE(prompt.buttons, errorButtons);
        QCOMPARE(describe(answerer.prompts.last()),
                 describe(shortfall(kind, QStringLiteral("1 of 1 file was"), error)));
        QCOMPARE(readFile(sources.first()), contentOf(QStringLiteral("a.jpg")));
    }

    void overwriteQuestion_data()
    {
        QTest::addColumn<FileOpKind>("kind");
        QTest::addColumn<QString>("answer");
        QTest::addColumn<int>("done");
        QTest::newRow("copy, overwrite")
            << desktop::CopyFileOp << QStringLiteral("Overwrite") << 1;
        QTest::newRow("copy, don't")
            << desktop::CopyFileOp << QStringLiteral("Don't overwrite") << 0;
        QTest::newRow("move, overwrite")
            << desktop::MoveFileOp << QStringLiteral("Overwrite") << 1;
        QTest::newRow("move, don't")
            << desktop::MoveFileOp << QStringLiteral("Don't overwrite") << 0;
    }

    // The two answers lead to opposite ends: "Overwrite" gives a count of 1 and the new content,
    // "Don't overwrite" gives 0 and keeps "old". Exactly one prompt is expected either way, so
    // declining does not bring up the closing message.
    void overwriteQuestion()
    {
        QFETCH(FileOpKind, kind);
        QFETCH(QString, answer);
        QFETCH(int, done);
        const QStringList sources = makeSources({QStringLiteral("a.jpg")});
        writeFile(dst(QStringLiteral("a.jpg")), "old");
        PromptAnswerer answerer({{answer, nullptr}});
        QCOMPARE(desktop::runFileOps(nullptr, kind, sources, dstDir, nullptr), done);
        QCOMPARE(answerer.prompts.size(), 1);
        const Prompt& prompt = answerer.prompts.first();
        QCOMPARE(prompt.text, QStringLiteral("The destination file already exists"));
        QCOMPARE(prompt.informativeText, QStringLiteral("The file ") +
                                             dst(QStringLiteral("a.jpg")) +
                                             QStringLiteral(" already exists. Overwrite it?"));
        QCOMPARE(prompt.buttons, overwriteButtons);
        QCOMPARE(readFile(dst(QStringLiteral("a.jpg"))),
                 done ? contentOf(QStringLiteral("a.jpg")) : QByteArray("old"));
        // The source is gone in a single case, a move that was carried out. A copy keeps it, and
        // so does a move that was declined.
        QCOMPARE(QFile::exists(sources.first()), kind == desktop::CopyFileOp || !done);
        // The copy in progress was hidden and is gone.
        QCOMPARE(QDir(dstDir).entryList(QDir::Files | QDir::Hidden),
                 QStringList{QStringLiteral("a.jpg")});
    }

    void promptAnsweredLate_data()
    {
        QTest::addColumn<FileOpKind>("kind");
        QTest::addColumn<bool>("firstIsFolder");
        QTest::addColumn<QString>("answer");
        QTest::newRow("copy, overwrite question")
            << desktop::CopyFileOp << false << QStringLiteral("Overwrite");
        QTest::newRow("move, overwrite question")
            << desktop::MoveFileOp << false << QStringLiteral("Overwrite");
        // The first destination becomes a folder here, which leads to the error box in place of
        // the overwrite question.
        QTest::newRow("copy, error box")
            << desktop::CopyFileOp << true << QStringLiteral("Try Again");
    }

    // A prompt left open until the progress dialog's own timer has fired still takes the click
    // that answers it, and the batch goes on; the dialog names the file being worked on whenever
    // it is shown.
    void promptAnsweredLate()
    {
        QFETCH(FileOpKind, kind);
        QFETCH(bool, firstIsFolder);
        QFETCH(QString, answer);
        const QStringList names{QStringLiteral("a.jpg"), QStringLiteral("b.jpg"),
                                QStringLiteral("c.jpg")};
        const QStringList sources = makeSources(names);
        for (const QString& name : names)
            writeFile(dst(name), "old");
        const QString first = dst(names.first());
        // The file written by the loop above is swapped for an empty folder, so the first file
        // starts with an error while the other two still meet the overwrite question.
        if (firstIsFolder)
            QVERIFY(QFile::remove(first) && QDir().mkdir(first));
        // The folder disappears just before the click on "Try Again", so the retry finds the place
        // free. In the overwrite rows the destination is a file and this does nothing. A QVERIFY
        // in a lambda returns from the lambda alone, but still marks the test as failed.
        PromptAnswerer::Answer late{answer, [first] {
                                        if (QFileInfo(first).isDir())
                                            QVERIFY(QDir().rmdir(first));
                                    }};
        late.late = true;
        PromptAnswerer answerer({late,
                                 {QStringLiteral("Overwrite"), nullptr},
                                 {QStringLiteral("Overwrite"), nullptr}});
        QCOMPARE(desktop::runFileOps(nullptr, kind, sources, dstDir, nullptr), 3);
        QCOMPARE(answerer.missedClicks, 0);
        // Three in every row. With files at all destinations there is one question each; in the
        // folder row there is one error box for the first file, whose retry succeeds without a
        // question, and one question each for the other two.
        QCOMPARE(answerer.prompts.size(), 3);
        for (const QString& name : names)
            QCOMPARE(readFile(dst(name)), contentOf(name));
        QVERIFY2(!answerer.progressLabels.isEmpty(), "the progress dialog never showed");
        // The labels are expected to be full source paths, so a dialog shown with an empty or
        // general text fails here.
        for (const QString& label : std::as_const(answerer.progressLabels))
            QVERIFY2(sources.contains(label), qPrintable(QStringLiteral("label: ") + label));
    }

    void neverOverwriteCarriesOver_data()
    {
        QTest::addColumn<FileOpKind>("kind");
        QTest::newRow("copy") << desktop::CopyFileOp;
        QTest::newRow("move") << desktop::MoveFileOp;
    }

    // After "Never overwrite", later existing files and folders are skipped without a prompt.
    void neverOverwriteCarriesOver()
    {
        QFETCH(FileOpKind, kind);
        // Four files cover the cases: the first brings the question, the second is a file skipped
        // silently, the third is a folder skipped without an error box, and the fourth has a free
        // destination. That leaves a count of 1 and a single prompt.
        const QStringList sources =
            makeSources({QStringLiteral("a.jpg"), QStringLiteral("b.jpg"), QStringLiteral("c.jpg"),
                         QStringLiteral("d.jpg")});
        writeFile(dst(QStringLiteral("a.jpg")), "old a");
        writeFile(dst(QStringLiteral("b.jpg")), "old b");
        QVERIFY(QDir().mkdir(dst(QStringLiteral("c.jpg"))));
        PromptAnswerer answerer({{QStringLiteral("Never overwrite"), nullptr}});
        QCOMPARE(desktop::runFileOps(nullptr, kind, sources, dstDir, nullptr), 1);
        QCOMPARE(answerer.prompts.size(), 1);
        QCOMPARE(readFile(dst(QStringLiteral("a.jpg"))), QByteArray("old a"));
        QCOMPARE(readFile(dst(QStringLiteral("b.jpg"))), QByteArray("old b"));
        QVERIFY(QFileInfo(dst(QStringLiteral("c.jpg"))).isDir());
        QCOMPARE(readFile(dst(QStringLiteral("d.jpg"))), contentOf(QStringLiteral("d.jpg")));
    }

    void overwriteAllStillReportsWriteProtected_data()
    {
        QTest::addColumn<FileOpKind>("kind");
        QTest::newRow("copy") << desktop::CopyFileOp;
        QTest::newRow("move") << desktop::MoveFileOp;
    }

    void overwriteAllStillReportsWriteProtected()
    {
        QFETCH(FileOpKind, kind);
        const QStringList sources = makeSources(
            {QStringLiteral("a.jpg"), QStringLiteral("b.jpg"), QStringLiteral("c.jpg")});
        for (const QString& name : QStringList{QStringLiteral("a.jpg"), QStringLiteral("b.jpg"),
                                               QStringLiteral("c.jpg")})
            writeFile(dst(name), "old");
        // Lives until the test function returns, which is before cleanup() deletes the folder. A
        // skip or a failed comparison also leaves through this destructor, so the mount does not
        // stay behind.
        WriteProtection protection(dst(QStringLiteral("c.jpg")));
        if (!protection.isProtected())
            QSKIP("as root a file is write-protected only by a read-only mount, which needs a "
                  "private mount namespace");
        // "Overwrite All" answers the question for the first file and covers the second silently.
        // It does not cover the write-protected third, which gets an error box of its own;
        // ignoring that brings the closing message for 1 of 3 files.
        PromptAnswerer answerer({{QStringLiteral("Overwrite All"), nullptr},
                                 {QStringLiteral("Ignore"), nullptr},
                                 {QStringLiteral("OK"), nullptr}});
        QCOMPARE(desktop::runFileOps(nullptr, kind, sources, dstDir, nullptr), 2);
        QCOMPARE(answerer.prompts.size(), 3);
        QCOMPARE(answerer.prompts.at(0).buttons, overwriteButtons);
        const QString error =
            QStringLiteral("File exists, but is write-protected: ") + dst(QStringLiteral("c.jpg"));
        QCOMPARE(answerer.prompts.at(1).text, QStringLiteral("File error"));
        QCOMPARE(answerer.prompts.at(1).informativeText, error);
        QCOMPARE(describe(answerer.prompts.at(2)),
                 describe(shortfall(kind, QStringLiteral("1 of 3 files was"), error)));
        QCOMPARE(readFile(dst(QStringLiteral("a.jpg"))), contentOf(QStringLiteral("a.jpg")));
        QCOMPARE(readFile(dst(QStringLiteral("b.jpg"))), contentOf(QStringLiteral("b.jpg")));
        QCOMPARE(readFile(dst(QStringLiteral("c.jpg"))), QByteArray("old"));
        QVERIFY(QFile::exists(src(QStringLiteral("c.jpg"))));
    }

    void ignoreAllErrors()
    {
        // Onto itself, onto a folder, then a file that goes through.
        makeSources({QStringLiteral("b.jpg"), QStringLiteral("c.jpg")});
        writeFile(dst(QStringLiteral("a.jpg")), "a");
        QVERIFY(QDir().mkdir(dst(QStringLiteral("b.jpg"))));
        const QStringList sources{dst(QStringLiteral("a.jpg")), src(QStringLiteral("b.jpg")),
                                  src(QStringLiteral("c.jpg"))};
        // The first error is answered for good, so the folder in the way of the second file raises
        // no box. The second prompt is the closing message, and its reason is that of the first
        // error although two files failed.
        PromptAnswerer answerer(
            {{QStringLiteral("Ignore all errors"), nullptr}, {QStringLiteral("OK"), nullptr}});
        QCOMPARE(desktop::runFileOps(nullptr, desktop::CopyFileOp, sources, dstDir, nullptr), 1);
        QCOMPARE(answerer.prompts.size(), 2);
        // The error let pass silently counts as well.
        QCOMPARE(describe(answerer.prompts.last()),
                 describe(shortfall(desktop::CopyFileOp, QStringLiteral("2 of 3 files were"),
                                    QStringLiteral("You cannot copy or move file onto itself: ") +
                                        sources.first())));
        QCOMPARE(readFile(dst(QStringLiteral("a.jpg"))), QByteArray("a"));
        QVERIFY(QFileInfo(dst(QStringLiteral("b.jpg"))).isDir());
        QCOMPARE(readFile(dst(QStringLiteral("c.jpg"))), contentOf(QStringLiteral("c.jpg")));
    }

    void tryAgainChecksAgain()
    {
        const QStringList sources = makeSources({QStringLiteral("a.jpg")});
        QVERIFY(QDir().mkdir(dst(QStringLiteral("a.jpg"))));
        // The folder is removed while the error box is open. One prompt and a count of 1 show that
        // the retry looked at the disk again instead of repeating the earlier finding.
        PromptAnswerer answerer({{QStringLiteral("Try Again"), [this] {
                                      QVERIFY(QDir().rmdir(dst(QStringLiteral("a.jpg"))));
                                  }}});
        QCOMPARE(desktop::runFileOps(nullptr, desktop::CopyFileOp, sources, dstDir, nullptr), 1);
        QCOMPARE(answerer.prompts.size(), 1);
        QCOMPARE(answerer.prompts.first().informativeText,
                 QStringLiteral("Destination exists and is a directory: ") +
                     dst(QStringLiteral("a.jpg")));
        QCOMPARE(readFile(dst(QStringLiteral("a.jpg"))), contentOf(QStringLiteral("a.jpg")));
    }

    // "Try Again" asks again without going deeper each time: a user, or a script, may retry any
    // number of times. Each box is answered at the same depth of the stack.
    void tryAgainKeepsTheStack()
    {
        const QStringList sources = makeSources({QStringLiteral("a.jpg")});
        QVERIFY(QDir().mkdir(dst(QStringLiteral("a.jpg"))));
        QList<quintptr> depths;
        // The frame, not a local, whose place a sanitizer may move off the stack.
        const auto note = [&depths] { depths.append(quintptr(__builtin_frame_address(0))); };
        // The folder is left in place, so each retry fails again: eight times "Try Again" and one
        // "Ignore" make nine noted depths, and the closing message brings the prompts to ten. The
        // closing box is not part of the retries and its depth is not noted.
        QList<PromptAnswerer::Answer> answers(8, {QStringLiteral("Try Again"), note});
        answers.append({QStringLiteral("Ignore"), note});
        answers.append({QStringLiteral("OK"), nullptr});
        PromptAnswerer answerer(answers);
        QCOMPARE(desktop::runFileOps(nullptr, desktop::CopyFileOp, sources, dstDir, nullptr), 0);
        QCOMPARE(depths.size(), 9);
        // Each note is taken along the same calls, from the box's event loop through the timer. If
        // a retry called itself, every further box would sit deeper and the addresses would drift
        // away from the first.
        for (const quintptr depth : std::as_const(depths))
            QCOMPARE(depth, depths.first());
        QCOMPARE(answerer.prompts.size(), 10);
    }

    void shortfallIsReported_data()
    {
        // Per source file: "" for a plain copy or move, "folder" for a folder at the destination,
        // "file" for a file there, "gone" for a file there too and a source that goes while the
        // first prompt is open.
        QTest::addColumn<FileOpKind>("kind");
        QTest::addColumn<QStringList>("setup");
        QTest::addColumn<QStringList>("answers");
        QTest::addColumn<int>("done");
        // The start of the message, empty when there is none; and the file whose reason it gives.
        QTest::addColumn<QString>("count");
        QTest::addColumn<int>("first");
        // The noun follows the total and the verb follows the number left behind: "1 of 1 file
        // was", "1 of 3 files was", "2 of 3 files were".
        const QString one = QStringLiteral("1 of 3 files was");
        const QString two = QStringLiteral("2 of 3 files were");
        QTest::newRow("copy, a source gone") << desktop::CopyFileOp << QStringList{"", "gone", ""}
                                             << QStringList{"Overwrite", "OK"} << 2 << one << 1;
        QTest::newRow("move, a source gone") << desktop::MoveFileOp << QStringList{"", "gone", ""}
                                             << QStringList{"Overwrite", "OK"} << 2 << one << 1;
        QTest::newRow("copy, an error ignored")
            << desktop::CopyFileOp << QStringList{"", "folder", ""} << QStringList{"Ignore", "OK"}
            << 2 << one << 1;
        // The folder at the first place brings the box, the second file is moved, and the folder
        // at the third place passes silently: 1 done, 2 left, with the first file's reason.
        QTest::newRow("move, all errors ignored")
            << desktop::MoveFileOp << QStringList{"folder", "", "folder"}
            << QStringList{"Ignore all errors", "OK"} << 1 << two << 0;
        // The first file fails because its source vanished, the second is declined, the third is
        // copied. The declined file is counted with the failed one, which gives 2 of 3, but the
        // reason comes from the failure.
        QTest::newRow("copy, a failure, then one declined")
            << desktop::CopyFileOp << QStringList{"gone", "file", ""}
            << QStringList{"Overwrite", "Don't overwrite", "OK"} << 1 << two << 0;
        // The first file fails, the second is canceled and the third is not reached. All three
        // count as not moved, so the message says 3 of 3 even though one of them failed and two
        // were left by the user's choice.
        QTest::newRow("move, a failure, then canceled")
            << desktop::MoveFileOp << QStringList{"gone", "file", ""}
            << QStringList{"Overwrite", "Cancel", "OK"} << 0 << QStringLiteral("3 of 3 files were")
            << 0;
        QTest::newRow("copy, declined only")
            << desktop::CopyFileOp << QStringList{"file", "", ""} << QStringList{"Don't overwrite"}
            << 2 << QString() << 0;
        // After "Never overwrite" a folder in the way counts as something the user chose to keep,
        // not as an error, so no closing message is expected.
        QTest::newRow("move, never overwrite, a folder skipped")
            << desktop::MoveFileOp << QStringList{"file", "folder", ""}
            << QStringList{"Never overwrite"} << 1 << QString() << 0;
        QTest::newRow("copy, canceled only") << desktop::CopyFileOp << QStringList{"", "file", ""}
                                             << QStringList{"Cancel"} << 1 << QString() << 0;
    }

    // A move or copy that left files behind because of a failure, on disk or an error the user
    // let pass, ends with one message: how many files of how many were not done, and why the
    // first failure happened. Files the user chose to keep count among those not done, but on
    // their own, like a cancel, bring no message.
    void shortfallIsReported()
    {
        QFETCH(FileOpKind, kind);
        QFETCH(QStringList, setup);
        QFETCH(QStringList, answers);
        QFETCH(int, done);
        QFETCH(QString, count);
        QFETCH(int, first);
        const QStringList names{QStringLiteral("a.jpg"), QStringLiteral("b.jpg"),
                                QStringLiteral("c.jpg")};
        const QStringList sources = makeSources(names);
        QStringList goners;
        // A "gone" entry goes through two branches: the middle one writes a file at the
        // destination, so that an overwrite question opens, and the last one marks its source for
        // removal during that question.
        for (int i = 0; i < names.size(); ++i) {
            if (setup.at(i) == QLatin1String("folder"))
                QVERIFY(QDir().mkdir(dst(names.at(i))));
            else if (!setup.at(i).isEmpty())
                writeFile(dst(names.at(i)), "old");
            if (setup.at(i) == QLatin1String("gone"))
                goners.append(sources.at(i));
        }
        const auto removeGoners = [goners] {
            for (const QString& path : goners)
                QFile::remove(path);
        };
        QList<PromptAnswerer::Answer> replies;
        // Every answer carries the removal, but the first one does the work. Later calls find the
        // sources missing already, and the failed removal is ignored.
        for (const QString& answer : std::as_const(answers))
            replies.append({answer, removeGoners});
        PromptAnswerer answerer(replies);
        QCOMPARE(desktop::runFileOps(nullptr, kind, sources, dstDir, nullptr), done);
        QCOMPARE(answerer.prompts.size(), answers.size());
        const Prompt& last = answerer.prompts.last();
        // Rows without a count expect the batch to end silently, so the last prompt has to be a
        // question and not the message with a lone OK button.
        if (count.isEmpty()) {
            QVERIFY2(last.buttons != QStringList{QStringLiteral("OK")},
                     qPrintable(describe(last)));
            return;
        }
        const QString failed = kind == desktop::MoveFileOp ? QStringLiteral("Could not move ")
                                                           : QStringLiteral("Could not copy ");
        const QString destination = dst(names.at(first));
        QString reason = QStringLiteral("Destination exists and is a directory: ") + destination;
        if (setup.at(first) == QLatin1String("gone")) {
            // The system's text is built with the same call for the expected message, not written
            // out, because its wording can depend on the platform and the language.
            reason = failed + sources.at(first) + QStringLiteral(" to ") + destination +
                     QStringLiteral(": ") + qt_error_string(ENOENT);
        }
        QCOMPARE(describe(last), describe(shortfall(kind, count, reason)));
    }

    void cancelEndsTheBatch_data()
    {
        QTest::addColumn<FileOpKind>("kind");
        QTest::addColumn<QString>("prompt");
        QTest::newRow("copy, overwrite question") << desktop::CopyFileOp << QStringLiteral("file");
        QTest::newRow("move, overwrite question") << desktop::MoveFileOp << QStringLiteral("file");
        QTest::newRow("copy, error box") << desktop::CopyFileOp << QStringLiteral("folder");
    }

    // Cancel on the third of five files: two done, the rest untouched, the observer told of two.
    void cancelEndsTheBatch()
    {
        QFETCH(FileOpKind, kind);
        QFETCH(QString, prompt);
        QStringList names;
        for (int i = 1; i <= 5; ++i)
            names.append(QStringLiteral("f%1.jpg").arg(i));
        const QStringList sources = makeSources(names);
        // The third file gets the obstacle, a file for the overwrite question or a folder for the
        // error box, so two files are done before the prompt and two still wait behind it.
        if (prompt == QLatin1String("file"))
            writeFile(dst(names.at(2)), "old");
        else
            QVERIFY(QDir().mkdir(dst(names.at(2))));
        RecordingOp observer;
        PromptAnswerer answerer({{QStringLiteral("Cancel"), nullptr}});
        QCOMPARE(desktop::runFileOps(nullptr, kind, sources, dstDir, &observer), 2);
        QCOMPARE(answerer.prompts.size(), 1);
        const QString step =
            kind == desktop::CopyFileOp ? QStringLiteral("copy ") : QStringLiteral("move ");
        // Neither the canceled file nor the ones after it may be reported, so the list holds
        // exactly two steps, in the order of the sources.
        QCOMPARE(observer.steps,
                 QStringList({step + sources.at(0) + QLatin1Char('>') + dst(names.at(0)),
                              step + sources.at(1) + QLatin1Char('>') + dst(names.at(1))}));
        for (int i = 0; i < 5; ++i) {
            // A copy leaves all five sources. A move has taken the first two, so just those with
            // index 2 and up remain. For the moved ones the next comparison counts on readFile
            // giving an empty array for a missing file.
            QCOMPARE(QFile::exists(sources.at(i)), kind == desktop::CopyFileOp || i >= 2);
            QCOMPARE(readFile(sources.at(i)), kind == desktop::CopyFileOp || i >= 2
                                                  ? contentOf(names.at(i))
                                                  : QByteArray());
        }
        QCOMPARE(readFile(dst(names.at(0))), contentOf(names.at(0)));
        QCOMPARE(readFile(dst(names.at(1))), contentOf(names.at(1)));
        QVERIFY(!QFile::exists(dst(names.at(3))));
        QVERIFY(!QFile::exists(dst(names.at(4))));
    }

    void deleteAsksNothing()
    {
        const QStringList sources =
            makeSources({QStringLiteral("a.jpg"), QStringLiteral("b.jpg")});
        RecordingOp observer;
        PromptAnswerer answerer;
        // The third path does not exist. It is not counted, not reported to the observer and
        // brings no message, so the result is 2 for three paths. The empty destination is fine
        // here because a delete has no target.
        QCOMPARE(desktop::runFileOps(nullptr, desktop::DeleteFileOp,
                                     sources + QStringList{src(QStringLiteral("gone.jpg"))},
                                     QString(), &observer),
                 2);
        QCOMPARE(answerer.prompts.size(), 0);
        QCOMPARE(observer.steps, QStringList({QStringLiteral("remove ") + sources.at(0),
                                              QStringLiteral("remove ") + sources.at(1)}));
        QVERIFY(QDir(srcDir).isEmpty());
    }

    // A deleted file loses its path entry only: a copy of its content elsewhere keeps its tags.
    void deleteKeepsTheTagsOfACopy()
    {
        const QStringList sources = makeSources({QStringLiteral("a.jpg")});
        const QString copy = dst(QStringLiteral("copy.jpg"));
        QVERIFY(QFile::copy(sources.first(), copy));
        QVERIFY(tag(sources.first(), {QStringLiteral("kept")}));
        // The copy has the same content as the tagged file, so the catalogue adds a path to the
        // existing item and not a second item. That shared item is what has to survive the delete.
        QCOMPARE(engine->addFile(copy), tavrin::AddedNewPath);
        QCOMPARE(desktop::runFileOps(nullptr, desktop::DeleteFileOp, sources, QString(), nullptr),
                 1);
        tavrin::FilePathRecord record;
        QCOMPARE(engine->getItemByPath(sources.first(), nullptr, nullptr, &record),
                 tavrin::NotFound);
        QCOMPARE(tagsAt(copy), QStringList{QStringLiteral("kept")});
    }

    void catalogueFollows_data()
    {
        QTest::addColumn<FileOpKind>("kind");
        QTest::newRow("copy") << desktop::CopyFileOp;
        QTest::newRow("move") << desktop::MoveFileOp;
    }

    // A moved or copied catalogued file shows its tags at once; an unknown file adds nothing.
    void catalogueFollows()
    {
        QFETCH(FileOpKind, kind);
        const QStringList sources =
            makeSources({QStringLiteral("known.jpg"), QStringLiteral("unknown.jpg")});
        // Only the first source is catalogued. The entries are counted after this, so the
        // comparisons further down measure what the batch itself changed.
        QVERIFY(tag(sources.at(0), {QStringLiteral("kept"), QStringLiteral("$3")}));
        const int entries = pathEntries();
        QCOMPARE(desktop::runFileOps(nullptr, kind, sources, dstDir, nullptr), 2);
        tavrin::FilePathRecord record;
        QCOMPARE(
            engine->getItemByPath(dst(QStringLiteral("known.jpg")), nullptr, nullptr, &record),
            tavrin::Found);
        // "$3" is expected first although "kept" was inserted first, since the list follows the
        // item's own order.
        QCOMPARE(tagsAt(dst(QStringLiteral("known.jpg"))),
                 QStringList({QStringLiteral("$3"), QStringLiteral("kept")}));
        QCOMPARE(engine->getItemByPath(dst(QStringLiteral("unknown.jpg"))), tavrin::NotFound);
        if (kind == desktop::MoveFileOp) {
            QCOMPARE(engine->getItemByPath(sources.at(0)), tavrin::NotFound);
            // A move replaces one entry with another, so the number stays the same. A copy adds
            // one, and not two, because the second file was unknown to the catalogue.
            QCOMPARE(pathEntries(), entries);
        } else {
            QCOMPARE(tagsAt(sources.at(0)), tagsAt(dst(QStringLiteral("known.jpg"))));
            QCOMPARE(pathEntries(), entries + 1);
        }
    }

    // A file changed since it was catalogued does not hand its old content's item to the
    // destination of a move: the destination is hashed when next looked at.
    void moveOfAChangedFileTakesNoStaleHash()
    {
        const QString source = makeSources({QStringLiteral("a.jpg")}).first();
        QVERIFY(tag(source, {QStringLiteral("old content")}));
        // The new text is 25 bytes long where the catalogued content had 216, so the change can be
        // seen from the size even if both writes carry the same modification time.
        writeFile(source, "new content, another size");
        QCOMPARE(desktop::runFileOps(nullptr, desktop::MoveFileOp, {source}, dstDir, nullptr), 1);
        const QString destination = dst(QStringLiteral("a.jpg"));
        QCOMPARE(engine->getItemByPath(destination), tavrin::NotFound);
        QCOMPARE(engine->getItemByPath(source), tavrin::NotFound);
        // AddedNewItem shows that the destination's content was taken as new. Had the old hash
        // come along with the move, the path would already have led to the item tagged "old
        // content".
        QCOMPARE(engine->addFile(destination), tavrin::AddedNewItem);
        QCOMPARE(tagsAt(destination), QStringList());
    }

    void failedOverwriteKeepsBothFiles_data()
    {
        QTest::addColumn<FileOpKind>("kind");
        QTest::addColumn<bool>("fullFileSystem");
        QTest::addColumn<int>("error");
        // The source is removed while the overwrite question is open, so the user has agreed to a
        // replacement that can no longer take place.
        QTest::newRow("copy, source vanished") << desktop::CopyFileOp << false << ENOENT;
        QTest::newRow("move, source vanished") << desktop::MoveFileOp << false << ENOENT;
        QTest::newRow("copy, file system full") << desktop::CopyFileOp << true << ENOSPC;
        QTest::newRow("move to another file system, full")
            << desktop::MoveFileOp << true << ENOSPC;
    }

    // The user agrees to replace a file and the operation then fails: the file they agreed to
    // replace is still there, whole, and so is the source where it still exists. The user is
    // told, with the system's reason.
    void failedOverwriteKeepsBothFiles()
    {
        QFETCH(FileOpKind, kind);
        QFETCH(bool, fullFileSystem);
        QFETCH(int, error);
        // Stays empty in the rows that use the ordinary destination folder, and is later used as
        // the sign of which kind of row is running. As a local it is destroyed when the test
        // returns, before cleanup() runs.
        std::unique_ptr<SmallFileSystem> small;
        QString target = dstDir;
        if (fullFileSystem) {
            small = std::make_unique<SmallFileSystem>("1m");
            if (!small->isMounted())
                QSKIP("needs root and a private mount namespace to mount a small file system");
            target = small->path();
        }
        const QString source = src(QStringLiteral("a.jpg"));
        const QByteArray sourceContent(512 * 1024, 's');
        writeFile(source, sourceContent);
        const QString destination = target + QStringLiteral("/a.jpg");
        // Written before the file system is filled, while there is still room for it. The 512 KiB
        // source then finds no space for its copy.
        writeFile(destination, "precious");
        if (small)
            small->fill();
        std::function<void()> before;
        if (!fullFileSystem)
            before = [source] { QVERIFY(QFile::remove(source)); };
        PromptAnswerer answerer(
            {{QStringLiteral("Overwrite"), before}, {QStringLiteral("OK"), nullptr}});
        QCOMPARE(desktop::runFileOps(nullptr, kind, {source}, target, nullptr), 0);
        // The question and the closing message. A failure on disk brings no error box with "Try
        // Again" in between.
        QCOMPARE(answerer.prompts.size(), 2);
        const QString failed = kind == desktop::MoveFileOp ? QStringLiteral("Could not move ")
                                                           : QStringLiteral("Could not copy ");
        QCOMPARE(describe(answerer.prompts.last()),
                 describe(shortfall(kind, QStringLiteral("1 of 1 file was"),
                                    failed + source + QStringLiteral(" to ") + destination +
                                        QStringLiteral(": ") + qt_error_string(error))));
        QCOMPARE(readFile(destination), QByteArray("precious"));
        if (fullFileSystem)
            QCOMPARE(readFile(source), sourceContent);
        // Hidden files are listed too, so an unfinished copy left behind would raise the number.
        // One entry is the kept destination; the filled file system is expected to hold one more
        // since fill() ran.
        QCOMPARE(QDir(target).entryList(QDir::Files | QDir::Hidden).size(), small ? 2 : 1);
    }

    // A move to another file system copies, checks and then removes the source; the catalogue
    // follows, and the moved file keeps its modification time.
    void moveToAnotherFileSystem()
    {
        SmallFileSystem other("8m");
        if (!other.isMounted())
            QSKIP("needs root and a private mount namespace to mount another file system");
        const QStringList sources =
            makeSources({QStringLiteral("a.jpg"), QStringLiteral("b.jpg")});
        QVERIFY(tag(sources.at(0), {QStringLiteral("kept")}));
        // Read before the move, since the source is gone afterwards. A plain copy would carry the
        // time of copying, so the comparison shows that the time was carried over.
        const QDateTime modified = QFileInfo(sources.at(0)).lastModified();
        // Just the second file has something in its way, so the batch covers a free destination
        // and a replacement with a single question.
        writeFile(other.path() + QStringLiteral("/b.jpg"), "old");
        PromptAnswerer answerer({{QStringLiteral("Overwrite"), nullptr}});
        QCOMPARE(desktop::runFileOps(nullptr, desktop::MoveFileOp, sources, other.path(), nullptr),
                 2);
        QCOMPARE(answerer.prompts.size(), 1);
        for (const QString& name : {QStringLiteral("a.jpg"), QStringLiteral("b.jpg")}) {
            QVERIFY(!QFile::exists(src(name)));
            QCOMPARE(readFile(other.path() + QLatin1Char('/') + name), contentOf(name));
        }
        const QString moved = other.path() + QStringLiteral("/a.jpg");
        QCOMPARE(QFileInfo(moved).lastModified(), modified);
        QCOMPARE(tagsAt(moved), QStringList{QStringLiteral("kept")});
        QCOMPARE(QDir(other.path()).entryList(QDir::Files | QDir::Hidden).size(), 2);
    }

    void logsEachStep_data()
    {
        QTest::addColumn<FileOpKind>("kind");
        QTest::addColumn<bool>("otherFileSystem");
        QTest::addColumn<QStringList>("steps");
        QTest::newRow("copy over a file") << desktop::CopyFileOp << false << QStringList{"COPY"};
        QTest::newRow("move over a file") << desktop::MoveFileOp << false << QStringList{"MOVE"};
        QTest::newRow("delete") << desktop::DeleteFileOp << false << QStringList{"UNLINK"};
        // A rename cannot cross file systems, so the attempted move is followed by a copy and the
        // removal of the source. All three are expected in the log, in this order.
        QTest::newRow("move to another file system")
            << desktop::MoveFileOp << true << QStringList{"MOVE", "COPY", "UNLINK"};
    }

    // One debug line per file-system step, the replaced file's removal no longer among them.
    void logsEachStep()
    {
        QFETCH(FileOpKind, kind);
        QFETCH(bool, otherFileSystem);
        QFETCH(QStringList, steps);
        std::unique_ptr<SmallFileSystem> other;
        QString target = dstDir;
        if (otherFileSystem) {
            other = std::make_unique<SmallFileSystem>("1m");
            if (!other->isMounted())
                QSKIP("needs root and a private mount namespace to mount another file system");
            target = other->path();
        }
        const QStringList sources = makeSources({QStringLiteral("a.jpg")});
        writeFile(target + QStringLiteral("/a.jpg"), "old");
        // Static because the message handler is a plain function pointer and its lambda cannot
        // capture a local. The list therefore outlives a row and is cleared before the next one
        // uses it.
        static QStringList logged;
        logged.clear();
        const QtMessageHandler previous = qInstallMessageHandler(
            [](QtMsgType type, const QMessageLogContext&, const QString& text) {
                // Keeps the first word of each debug line, so "COPY" followed by paths becomes
                // "COPY". Lines that start with "Engine" are left out, and messages of other types
                // are swallowed while this handler is installed.
                if (type == QtDebugMsg && !text.startsWith(QLatin1String("Engine")))
                    logged.append(text.section(QLatin1Char(' '), 0, 0));
            });
        PromptAnswerer answerer({{QStringLiteral("Overwrite"), nullptr}});
        const int done = desktop::runFileOps(nullptr, kind, sources, target, nullptr);
        // Restored ahead of the comparisons: a failing QCOMPARE returns from the function at once
        // and would leave the handler in place for the tests that follow.
        qInstallMessageHandler(previous);
        QCOMPARE(done, 1);
        QCOMPARE(logged, steps);
    }

    // A move that cannot remove its source afterwards does not begin: both files stay.
    void moveToAnotherFileSystemNeedsARemovableSource()
    {
        SmallFileSystem other("8m");
        SmallFileSystem readOnly("1m");
        if (!other.isMounted() || !readOnly.isMounted())
            QSKIP("needs root and a private mount namespace to mount other file systems");
        const QString source = readOnly.path() + QStringLiteral("/a.jpg");
        writeFile(source, "source");
        // The source has to be written before this remount, as nothing can be created or removed
        // on the file system afterwards. The file can still be read, so a copy alone would succeed
        // and just the removal would fail.
        QVERIFY(mount(nullptr, QFile::encodeName(readOnly.path()).constData(), nullptr,
                      MS_REMOUNT | MS_RDONLY, nullptr) == 0);
        const QString destination = other.path() + QStringLiteral("/a.jpg");
        writeFile(destination, "precious");
        // Answers the one expected question. Any box after it falls to the default "Cancel", so
        // the batch ends in either case and the checks below look at the count and the two files.
        PromptAnswerer answerer({{QStringLiteral("Overwrite"), nullptr}});
        QCOMPARE(
            desktop::runFileOps(nullptr, desktop::MoveFileOp, {source}, other.path(), nullptr), 0);
        QCOMPARE(readFile(source), QByteArray("source"));
        QCOMPARE(readFile(destination), QByteArray("precious"));
    }
};

// Written out in place of Qt's test macro because the mount namespace has to come before
// QApplication. On Linux a thread takes its namespace from the thread that starts it, so threads
// started earlier would stay in the old one and not see the tests' mounts.
int main(int argc, char** argv)
{
    testsupport::enterPrivateMountNamespace();
    QApplication app(argc, argv);
    TestFileOps test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_fileops.moc"
