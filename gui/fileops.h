// SPDX-License-Identifier: MIT
#pragma once

#include <QString>
#include <QStringList>

#include <exception>
#include <functional>

class QWidget;

namespace desktop {

// What runFileOps does with each source file.
enum FileOpKind
{
    DeleteFileOp = 1,
    MoveFileOp = 2,
    CopyFileOp = 3,
};

// One step of a file operation, asked of each implementation in turn: whether it may go ahead,
// doing it on disk, bringing the catalogue in line. A destination is a full file path.
class FileOp
{
public:
    FileOp() = default;
    virtual ~FileOp();
    Q_DISABLE_COPY_MOVE(FileOp)

    virtual bool remove(const QString& path) = 0;
    virtual bool move(const QString& source, const QString& destination) = 0;
    virtual bool copy(const QString& source, const QString& destination) = 0;
    virtual bool rmdir(const QString& path) = 0;
};

// Decides whether a step may go ahead: asks before an existing destination is replaced and
// reports what forbids a move or copy, remembering the "all" answers for the rest of its batch.
// Cancel in a prompt throws UserCanceled, which runFileOps catches. GUI thread only.
class FileOpGuiTest final : public FileOp
{
public:
    class UserCanceled final : public std::exception
    {
    public:
        const char* what() const noexcept override { return "user canceled"; }
    };

    // `promptParent`, when given, names the widget each prompt is to stand on; without it the
    // prompts have no parent.
    explicit FileOpGuiTest(std::function<QWidget*()> promptParent = {});

    bool remove(const QString& path) override;
    bool move(const QString& source, const QString& destination) override;
    bool copy(const QString& source, const QString& destination) override;
    bool rmdir(const QString& path) override;

    // When the last move or copy was refused over an error the user let pass ("Ignore",
    // "Ignore all errors"): that error as the error box words it. Empty otherwise.
    const QString& ignoredError() const { return lastIgnoredError; }

private:
    enum class ErrorAnswer
    {
        Skip,
        Retry,
    };

    // What the destination check decides before anyone is asked.
    struct Finding
    {
        enum Kind
        {
            Proceed,
            Skip,
            AskOverwrite,
            Error,
        };
        Kind kind;
        // For an Error, the error box's text before the destination path.
        QString error;
    };

    bool checkDestination(const QString& source, const QString& destination);
    Finding examine(const QString& source, const QString& destination) const;
    bool askOverwrite(const QString& destination);
    ErrorAnswer reportError(const QString& message);

    std::function<QWidget*()> promptParent;
    bool overwriteAll = false;
    bool neverOverwrite = false;
    bool ignoreAllErrors = false;
    QString lastIgnoredError;
};

// Does the step on disk through the logged primitives. A move or copy that fails leaves the
// source and an existing destination as they were; a move to another file system copies,
// checks the copy and only then removes the source.
class FileOpDisk final : public FileOp
{
public:
    bool remove(const QString& path) override;
    bool move(const QString& source, const QString& destination) override;
    bool copy(const QString& source, const QString& destination) override;
    bool rmdir(const QString& path) override;

    // Why the last step failed, in the system's words; empty after a success.
    QString failure() const;

private:
    bool finish(bool done);

    // The last system error the failed step met, -1 when it met none; 0 after a success.
    int error = 0;
};

// Brings the catalogue's path cache in line after a step succeeded on disk: a moved or copied
// catalogued file gets its source's hash without being read (recordMove, recordCopy), a deleted
// file loses only its path entry. Uses Engine::instance; without one it does nothing and says
// false.
class FileOpDB final : public FileOp
{
public:
    bool remove(const QString& path) override;
    bool move(const QString& source, const QString& destination) override;
    bool copy(const QString& source, const QString& destination) override;
    bool rmdir(const QString& path) override;
};

// Deletes, moves or copies (`kind`, a FileOpKind) each of `sources`, the latter two into the
// folder `destinationDir`, under an application-modal progress dialog; `observer`, when given,
// is told of every step done. A move or copy in which a file failed on disk, or was refused over
// an error the user let pass, ends with one message on `parent`: how many files were not done,
// and why the first failed.
// Returns the number of files done on disk; 0 at once, showing nothing, when a move or copy has
// no existing folder to go to.
int runFileOps(QWidget* parent, int kind, const QStringList& sources,
               const QString& destinationDir, FileOp* observer);

} // namespace desktop
