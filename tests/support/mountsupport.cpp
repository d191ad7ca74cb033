// SPDX-License-Identifier: MIT
#include "support/mountsupport.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>

#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

namespace testsupport {

namespace {

// Mounts small tmpfs file systems that tests can fill up. enterPrivateMountNamespace() records its
// success in this flag, and SmallFileSystem mounts only if it is set, so tests should ask
// isMounted() first.
bool privateMounts = false;

} // namespace

void enterPrivateMountNamespace()
{
    // A new namespace can still pass mounts on to its parent, so the whole tree is made private as
    // well.
    privateMounts = geteuid() == 0 && unshare(CLONE_NEWNS) == 0 &&
                    mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

bool hasPrivateMounts()
{
    return privateMounts;
}

SmallFileSystem::SmallFileSystem(const char* size)
{
    if (!privateMounts || !dir.isValid())
        return;
    const QByteArray options = QByteArray("size=") + size;
    mounted = mount("tmpfs", QFile::encodeName(dir.path()).constData(), "tmpfs", 0,
                    options.constData()) == 0;
}

SmallFileSystem::~SmallFileSystem()
{
    // Detaching works even while files are still open; it precedes the removal of the folder by
    // `dir`.
    if (mounted)
        umount2(QFile::encodeName(dir.path()).constData(), MNT_DETACH);
}

QString SmallFileSystem::path() const
{
    return QFileInfo(dir.path()).canonicalFilePath();
}

void SmallFileSystem::fill()
{
    QFile filler(dir.filePath(QStringLiteral(".filler")));
    if (!filler.open(QIODevice::WriteOnly))
        return;
    const QByteArray block(4096, 'x');
    // Flushing each block makes a full disk show here, not later from QFile's buffer.
    while (filler.write(block) == block.size() && filler.flush()) {
    }
}

} // namespace testsupport
