// SPDX-License-Identifier: MIT
#include "gui/fileops.h"

#include "engine/engine.h"
#include "engine/filemoves.h"
#include "engine/fileutils.h"
#include "engine/filewrites.h"

#include <QDir>
#include <QFileInfo>
#include <QMessageBox>
#include <QProgressDialog>
#include <QPushButton>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace desktop {

FileOp::~FileOp() = default;

FileOpGuiTest::FileOpGuiTest(std::function<QWidget*()> promptParent)
    : promptParent(std::move(promptParent))
{}

bool FileOpGuiTest::remove(const QString&)
{
    return true;
}

bool FileOpGuiTest::move(const QString& source, const QString& destination)
{
    return checkDestination(source, destination);
}

bool FileOpGuiTest::copy(const QString& source, const QString& destination)
{
    return checkDestination(source, destination);
}

bool FileOpGuiTest::rmdir(const QString&)
{
    return true;
}

bool FileOpGuiTest::checkDestination(const QString& source, const QString& destination)
{
    lastIgnoredError.clear();
    // "Try Again" goes round again rather than down: the user may retry as often as they like.
    for (;;) {
        const Finding finding = examine(source, destination);
        switch (finding.kind) {
        case Finding::Proceed:
            return true;
        case Finding::Skip:
            return false;
        case Finding::AskOverwrite:
            return askOverwrite(destination);
        case Finding::Error:
            break;
        }
        const QString message = finding.error + destination;
        if (ignoreAllErrors || reportError(message) == ErrorAnswer::Skip) {
            lastIgnoredError = message;
            return false;
        }
    }
}

FileOpGuiTest::Finding FileOpGuiTest::examine(const QString& source,
                                              const QString& destination) const
{
    const QFileInfo sourceInfo(source);
    const QFileInfo destinationInfo(destination);
    // The common case, a new destination for an existing source, needs no comparison of
    // canonical paths, which resolves every folder of both.
    if (source != destination && !destinationInfo.exists() && sourceInfo.exists())
        return {Finding::Proceed, {}};
    if (sourceInfo == destinationInfo)
        return {Finding::Error, QStringLiteral("You cannot copy or move file onto itself: ")};
    if (destinationInfo.isDir()) {
        if (neverOverwrite)
            return {Finding::Skip, {}};
        return {Finding::Error, QStringLiteral("Destination exists and is a directory: ")};
    }
    if (!destinationInfo.exists())
        return {Finding::Proceed, {}};
    if (neverOverwrite)
        return {Finding::Skip, {}};
    if (destinationInfo.isWritable())
        return {overwriteAll ? Finding::Proceed : Finding::AskOverwrite, {}};
    return {Finding::Error, QStringLiteral("File exists, but is write-protected: ")};
}

bool FileOpGuiTest::askOverwrite(const QString& destination)
{
    QMessageBox box(promptParent ? promptParent() : nullptr);
    box.setText(QStringLiteral("The destination file already exists"));
    box.setInformativeText(QStringLiteral("The file ") + destination +
                           QStringLiteral(" already exists. Overwrite it?"));
    QPushButton* never = box.addButton(QStringLiteral("Never overwrite"), QMessageBox::AcceptRole);
    QPushButton* dont = box.addButton(QStringLiteral("Don't overwrite"), QMessageBox::AcceptRole);
    QPushButton* all = box.addButton(QStringLiteral("Overwrite All"), QMessageBox::AcceptRole);
    QPushButton* once = box.addButton(QStringLiteral("Overwrite"), QMessageBox::AcceptRole);
    box.addButton(QMessageBox::Cancel);
    box.exec();
    const QAbstractButton* clicked = box.clickedButton();
    if (clicked == never) {
        neverOverwrite = true;
        return false;
    }
    if (clicked == dont)
        return false;
    if (clicked == all) {
        overwriteAll = true;
        return true;
    }
    if (clicked == once)
        return true;
    // Cancel, Escape or the box closed otherwise.
    throw UserCanceled();
}

FileOpGuiTest::ErrorAnswer FileOpGuiTest::reportError(const QString& message)
{
    QMessageBox box(promptParent ? promptParent() : nullptr);
    box.setText(QStringLiteral("File error"));
    box.setInformativeText(message);
    QPushButton* ignoreAll =
        box.addButton(QStringLiteral("Ignore all errors"), QMessageBox::AcceptRole);
    QPushButton* ignore = box.addButton(QStringLiteral("Ignore"), QMessageBox::AcceptRole);
    QPushButton* retry = box.addButton(QStringLiteral("Try Again"), QMessageBox::AcceptRole);
    box.addButton(QMessageBox::Cancel);
    box.exec();
    const QAbstractButton* clicked = box.clickedButton();
    if (clicked == ignoreAll) {
        ignoreAllErrors = true;
        return ErrorAnswer::Skip;
    }
    if (clicked == ignore)
        return ErrorAnswer::Skip;
    if (clicked == retry)
        return ErrorAnswer::Retry;
    throw UserCanceled();
}

bool FileOpDisk::remove(const QString& path)
{
    errno = 0;
    return finish(tavrin::removeFile(path));
}

namespace {

// Whether this process may unlink `path`: its folder must take changes, and in a sticky folder
// (such as /tmp) the file or the folder must be ours, unless we are root.
bool canRemove(const QString& path)
{
    const QByteArray folder = QFile::encodeName(QFileInfo(path).absolutePath());
    struct stat folderStatus;
    struct stat fileStatus;
    if (::access(folder.constData(), W_OK | X_OK) != 0 ||
        ::stat(folder.constData(), &folderStatus) != 0 ||
        ::lstat(QFile::encodeName(path).constData(), &fileStatus) != 0)
        return false;
    const uid_t user = ::geteuid();
    if (!(folderStatus.st_mode & S_ISVTX) || user == 0 || fileStatus.st_uid == user ||
        folderStatus.st_uid == user)
        return true;
    errno = EPERM;
    return false;
}

bool moveReplacing(const QString& source, const QString& destination)
{
    bool crossDevice = false;
    if (tavrin::replaceFile(source, destination, &crossDevice))
        return true;
    if (!crossDevice)
        return false;
    // The source must be removable before the destination is replaced: a copy that cannot
    // remove its source afterwards would be no move, and the destination would be gone.
    if (!canRemove(source))
        return false;
    if (!tavrin::copyFileReplacing(source, destination, tavrin::ReplaceCopy::ForMove))
        return false;
    return tavrin::removeFile(source);
}

} // namespace

bool FileOpDisk::move(const QString& source, const QString& destination)
{
    errno = 0;
    return finish(moveReplacing(source, destination));
}

bool FileOpDisk::copy(const QString& source, const QString& destination)
{
    errno = 0;
    return finish(tavrin::copyFileReplacing(source, destination));
}

bool FileOpDisk::rmdir(const QString& path)
{
    errno = 0;
    return finish(tavrin::removeDir(path));
}

QString FileOpDisk::failure() const
{
    if (error == 0)
        return {};
    if (error < 0)
        return QStringLiteral("no reason known");
    return qt_error_string(error);
}

bool FileOpDisk::finish(bool done)
{
    // The primitives report only by their result; the last system error they met is the best
    // account of a failure there is. A step that failed without one still reads as a failure.
    error = done ? 0 : (errno != 0 ? errno : -1);
    return done;
}

bool FileOpDB::remove(const QString& path)
{
    tavrin::Engine* engine = tavrin::Engine::instance;
    return engine && engine->removePath(path);
}

bool FileOpDB::move(const QString& source, const QString& destination)
{
    tavrin::Engine* engine = tavrin::Engine::instance;
    return engine && tavrin::recordMove(*engine, source, destination);
}

bool FileOpDB::copy(const QString& source, const QString& destination)
{
    tavrin::Engine* engine = tavrin::Engine::instance;
    return engine && tavrin::recordCopy(*engine, source, destination);
}

bool FileOpDB::rmdir(const QString&)
{
    return true;
}

namespace {

QString titleOf(int kind)
{
    switch (kind) {
    case DeleteFileOp:
        return QStringLiteral("Deleting Files");
    case MoveFileOp:
        return QStringLiteral("Moving Files");
    default:
        return QStringLiteral("Copying Files");
    }
}

bool runStep(FileOp& op, int kind, const QString& source, const QString& destination)
{
    switch (kind) {
    case DeleteFileOp:
        return op.remove(source);
    case MoveFileOp:
        return op.move(source, destination);
    default:
        return op.copy(source, destination);
    }
}

// The batch's progress dialog. Whenever it is shown it names the file being worked on, however
// it comes to show (its timer, setValue, a prompt); while hidden it lays out no label, which
// costs as much as a move. Prompts stand on it, shown: a parentless prompt would be blocked by
// this application-modal dialog if its timer showed it while the prompt was open.
class BatchProgress final : public QProgressDialog
{
public:
    BatchProgress(const QString& title, int count, QWidget* parent)
        : QProgressDialog(title, QStringLiteral(""), 0, count, parent)
    {
        setWindowModality(Qt::ApplicationModal);
        // It stays up through the last file, which may be slow or need a prompt; the batch
        // closes it.
        setAutoReset(false);
    }

    // Before the k-th file, counting from 1, is worked on.
    void step(int k, const QString& path)
    {
        current = path;
        if (isVisible())
            setLabelText(path);
        setValue(k);
    }

    QWidget* promptParent()
    {
        show();
        return this;
    }

protected:
    void showEvent(QShowEvent* event) override
    {
        if (labelText() != current)
            setLabelText(current);
        QProgressDialog::showEvent(event);
    }

private:
    QString current;
};

// Why a move or copy left files behind, for the one message at its end. The message counts
// every file not done, those the user chose to keep or cut off by a cancel too, since what the
// user needs to know is what is left; but only a failure, on disk or an error let pass, calls
// for it.
class Shortfall final
{
public:
    void add(const QString& reason)
    {
        if (firstReason.isEmpty())
            firstReason = reason;
    }

    void report(QWidget* parent, int kind, qsizetype total, int done) const
    {
        if (firstReason.isEmpty())
            return;
        const qsizetype left = total - done;
        const QString text =
            QStringLiteral("%1 of %2 %3 %4 not %5.")
                .arg(QString::number(left), QString::number(total),
                     total == 1 ? QStringLiteral("file") : QStringLiteral("files"),
                     left == 1 ? QStringLiteral("was") : QStringLiteral("were"),
                     kind == MoveFileOp ? QStringLiteral("moved") : QStringLiteral("copied"));
        QMessageBox box(QMessageBox::Warning, titleOf(kind), text, QMessageBox::Ok, parent);
        box.setInformativeText(firstReason);
        box.exec();
    }

private:
    QString firstReason;
};

QString diskFailure(int kind, const QString& source, const QString& destination,
                    const QString& reason)
{
    return (kind == MoveFileOp ? QStringLiteral("Could not move ")
                               : QStringLiteral("Could not copy ")) +
           source + QStringLiteral(" to ") + destination + QStringLiteral(": ") + reason;
}

} // namespace

int runFileOps(QWidget* parent, int kind, const QStringList& sources,
               const QString& destinationDir, FileOp* observer)
{
    if (kind != DeleteFileOp && kind != MoveFileOp && kind != CopyFileOp)
        return 0;
    if (kind != DeleteFileOp && !QFileInfo(destinationDir).isDir())
        return 0;
    const QDir destinationFolder(destinationDir);

    // The empty (not null) cancel text gives the dialog a button; the batch never asks it, since
    // a half-done file must not be left behind.
    BatchProgress progress(titleOf(kind), int(sources.size()), parent);
    FileOpGuiTest guiTest([&progress] { return progress.promptParent(); });
    FileOpDisk disk;
    FileOpDB db;
    Shortfall shortfall;

    int done = 0;
    try {
        for (int k = 1; k <= sources.size(); ++k) {
            const QString& source = sources.at(k - 1);
            progress.step(k, source);
            const QString destination =
                kind == DeleteFileOp ? QString()
                                     : destinationFolder.filePath(tavrin::fileNameOf(source));
            if (!runStep(guiTest, kind, source, destination)) {
                if (!guiTest.ignoredError().isEmpty())
                    shortfall.add(guiTest.ignoredError());
                continue;
            }
            if (!runStep(disk, kind, source, destination)) {
                if (kind != DeleteFileOp)
                    shortfall.add(diskFailure(kind, source, destination, disk.failure()));
                continue;
            }
            runStep(db, kind, source, destination);
            if (observer)
                runStep(*observer, kind, source, destination);
            ++done;
        }
    } catch (const FileOpGuiTest::UserCanceled&) {
        // The files done so far stay done; no further file is touched.
    }
    progress.close();
    shortfall.report(parent, kind, sources.size(), done);
    return done;
}

} // namespace desktop
