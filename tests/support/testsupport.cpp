// SPDX-License-Identifier: MIT
#include "support/testsupport.h"

#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QTest>

#include <sys/stat.h>

namespace testsupport {

// Runs programs, reads and writes files, makes JPEGs and guards process-wide state for the tests.
// The file helpers check through QtTest macros, which return only from the helper itself, so a
// caller carries on after a failure. The guards save the old value on construction and put it back
// on destruction, so nested ones must end in reverse order.
RunResult runProgram(const QString& program, const QStringList& arguments,
                     const QProcessEnvironment& environment)
{
    constexpr int timeoutMs = 60000;
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(program, arguments);
    RunResult result;
    // Also false when the program could not be started; the result then keeps its exit code of -1
    // and empty output.
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished();
        return result;
    }
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.out = process.readAllStandardOutput();
    result.err = process.readAllStandardError();
    return result;
}

void writeFile(const QString& path, const QByteArray& content)
{
    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly | QIODevice::Truncate),
             qPrintable(path + QStringLiteral(": ") + file.errorString()));
    QCOMPARE(file.write(content), content.size());
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void setModified(const QString& path, const QDateTime& time)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadWrite));
    QVERIFY(file.setFileTime(time, QFileDevice::FileModificationTime));
}

QByteArray withClaimedJpegSize(QByteArray jpeg, QSize claimed)
{
    // Walk the marker segments to the start-of-frame one; its height and width follow the
    // length (2 bytes) and the sample precision (1 byte).
    for (qsizetype at = 2; at + 9 < jpeg.size();) {
        if (uchar(jpeg[at]) != 0xFF)
            return {};
        const uchar marker = uchar(jpeg[at + 1]);
        if (marker >= 0xC0 && marker <= 0xC2) {
            // Both sizes are stored high byte first in 16 bits: a width of 300 becomes 1 and 44.
            jpeg[at + 5] = char(claimed.height() >> 8);
            jpeg[at + 6] = char(claimed.height() & 0xFF);
            jpeg[at + 7] = char(claimed.width() >> 8);
            jpeg[at + 8] = char(claimed.width() & 0xFF);
            return jpeg;
        }
        // The segment length counts its own two bytes but not the marker's. With `at` 2 and length
        // bytes 00 10, the next marker is at 2 + 2 + 16 = 20.
        at += 2 + (uchar(jpeg[at + 2]) << 8 | uchar(jpeg[at + 3]));
    }
    return {};
}

QString writePatternJpeg(const QString& path, int index)
{
    QImage image(patternImageSize, QImage::Format_RGB32);
    for (int block = 0; block < 48; ++block) {
        // The low 16 bits of `index` each drive three of the 48 blocks: index 5 turns blocks 0, 2,
        // 16, 18, 32 and 34 white.
        const bool set = (index >> (block % 16)) & 1;
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x)
                image.setPixel((block % 8) * 8 + x, (block / 8) * 8 + y,
                               set ? 0xffffffff : 0xff203040);
    }
    if (!image.save(path, "JPEG"))
        return QString();
    return QFileInfo(path).canonicalFilePath();
}

EnvironmentGuard::EnvironmentGuard(const char* name)
    : name(name), wasSet(qEnvironmentVariableIsSet(name)), value(qgetenv(name))
{}

EnvironmentGuard::~EnvironmentGuard()
{
    // A variable set to an empty value is restored as such, not removed.
    if (wasSet)
        qputenv(name, value);
    else
        qunsetenv(name);
}

TemporaryHome::TemporaryHome()
{
    // `guard` is declared before `dir`, so it has saved the old HOME by now, and restores it after
    // the folder is removed.
    qputenv("HOME", QFile::encodeName(dir.path()));
}

int permissionsOf(const QString& path)
{
    struct stat status;
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0)
        return -1;
    // The mask keeps the setuid, setgid and sticky bits too, and drops the file type.
    return int(status.st_mode & 07777);
}

UmaskGuard::UmaskGuard(int mask) : saved(int(::umask(mode_t(mask))))
{}

UmaskGuard::~UmaskGuard()
{
    ::umask(mode_t(saved));
}

} // namespace testsupport
