// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QProcessEnvironment>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// Helpers that tests of every layer share. The ones that write files fail the running test
// (through QtTest) when the file system refuses, so callers need no check of their own.
namespace testsupport {

// What a run of a program gave: its exit code (-1 when it crashed or did not end within a
// minute) and its output.
struct RunResult
{
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

// Runs `program` with `arguments` in `environment` and waits for it to end, a minute at most.
RunResult runProgram(const QString& program, const QStringList& arguments,
                     const QProcessEnvironment& environment);

// Writes `content` to `path`, replacing what was there.
void writeFile(const QString& path, const QByteArray& content);

// The whole content of `path`; empty when it cannot be read.
QByteArray readFile(const QString& path);

// Sets the modification time of an existing file.
void setModified(const QString& path, const QDateTime& time);

// The size of the images writePatternJpeg draws.
inline constexpr QSize patternImageSize(64, 48);

// Writes a JPEG whose content differs for every `index` (its bits as black and white blocks),
// so that no two such files share a hash. Returns the canonical path, or an empty string when
// the image could not be saved.
QString writePatternJpeg(const QString& path, int index);

// `jpeg` with its frame header changed to claim `claimed`, as a damaged or hostile file can;
// empty when no frame header is found.
QByteArray withClaimedJpegSize(QByteArray jpeg, QSize claimed);

// Restores an environment variable, or its absence, when the guard goes.
class EnvironmentGuard final
{
public:
    explicit EnvironmentGuard(const char* name);
    ~EnvironmentGuard();
    Q_DISABLE_COPY_MOVE(EnvironmentGuard)

private:
    const char* name;
    bool wasSet;
    QByteArray value;
};

// HOME pointed at a fresh temporary folder while this lives, so that no catalogue or thumbnail
// a test makes can reach the user's own; the old HOME comes back afterwards.
class TemporaryHome final
{
public:
    TemporaryHome();
    Q_DISABLE_COPY_MOVE(TemporaryHome)

    bool isValid() const { return dir.isValid(); }
    QString path() const { return dir.path(); }
    QString filePath(const QString& name) const { return dir.filePath(name); }

private:
    EnvironmentGuard guard{"HOME"};
    QTemporaryDir dir;
};

// The permission bits of `path` (its link, if it is one, not the target); -1 when it is missing.
int permissionsOf(const QString& path);

// Sets the process's umask while this lives; the old one comes back afterwards. Files and
// folders made meanwhile, by this process or a program it starts, get it.
class UmaskGuard final
{
public:
    explicit UmaskGuard(int mask);
    ~UmaskGuard();
    Q_DISABLE_COPY_MOVE(UmaskGuard)

private:
    int saved;
};

} // namespace testsupport
