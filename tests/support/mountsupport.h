// SPDX-License-Identifier: MIT
#pragma once

#include <QString>
#include <QTemporaryDir>

// Small file systems for the tests of full disks and other devices. Only root can mount, and
// only after the process has moved into a mount namespace of its own, so that nothing it mounts
// is seen outside it.
namespace testsupport {

// Moves the process into a mount namespace of its own, when run as root. Call from main(),
// before any thread starts.
void enterPrivateMountNamespace();
// Whether the mounts this process makes stay its own.
bool hasPrivateMounts();

// A tmpfs of `size` mounted on a new folder; unmounted when the guard goes.
class SmallFileSystem final
{
public:
    explicit SmallFileSystem(const char* size);
    ~SmallFileSystem();
    Q_DISABLE_COPY_MOVE(SmallFileSystem)

    bool isMounted() const { return mounted; }
    QString path() const;
    // Writes a hidden file until the file system is full.
    void fill();

private:
    QTemporaryDir dir;
    bool mounted = false;
};

} // namespace testsupport
