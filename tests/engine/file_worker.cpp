// SPDX-License-Identifier: MIT
// Child process of the file tests' kill tests: writes files through the engine and reports on
// stdout, one line per finished step, until it is killed or done. With --no-unnamed-files first,
// every open that asks for an unnamed file fails as on a file system that makes none, so that
// the writes take temporary names.
//   copy <source> <destination> <rounds> [move]
//                                  copyFileReplacing, for a move with "move"; prints "copied"
//                                  after each copy; 0 rounds copy until killed
//   thumbs <image> <first box> <rounds>
//                                  makes a thumbnail of the image in $HOME's catalogue per
//                                  round, in a box one pixel larger each round; prints "made"
//                                  after each; 0 rounds run until killed
//   thumbsdir                      makeThumbsDir(); prints "done"
// Exits with 3 when unnamed files cannot be refused here.
#include "engine/engine.h"
#include "engine/filewrites.h"
#include "engine/thumbstore.h"

#include <QCoreApplication>
#include <QImage>
#include <QStringList>

#include <cstddef>
#include <cstdio>
#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>

using namespace tavrin;

namespace {

void printLine(const char* line)
{
    std::printf("%s\n", line);
    std::fflush(stdout);
}

// A seccomp filter that fails openat(2) and open(2) with EOPNOTSUPP, as a file system without
// unnamed files does, when their flags carry O_TMPFILE.
bool refuseUnnamedFiles()
{
#if defined(__x86_64__)
    constexpr __u32 arch = AUDIT_ARCH_X86_64;
    constexpr __u32 plainOpen = __NR_open;
#elif defined(__aarch64__)
    constexpr __u32 arch = AUDIT_ARCH_AARCH64;
    constexpr __u32 plainOpen = __NR_openat; // no open(2) here; openat is caught first
#else
    return false;
#endif
#if defined(__x86_64__) || defined(__aarch64__)
    // O_TMPFILE is O_DIRECTORY with the bit below, which alone tells it (glibc's __O_TMPFILE
    // includes O_DIRECTORY). The flags are the third argument of openat and the second of open;
    // their low word is enough.
    constexpr __u32 unnamedBit = 020000000;
    sock_filter program[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, arch, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_openat, 2, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, plainOpen, 3, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[2])),
        BPF_STMT(BPF_JMP | BPF_JA, 1),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[1])),
        BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, unnamedBit, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EOPNOTSUPP),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    const sock_fprog filter{static_cast<unsigned short>(std::size(program)), program};
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) == 0;
#endif
}

int copy(const QString& source, const QString& destination, int rounds, bool forMove)
{
    const ReplaceCopy mode = forMove ? ReplaceCopy::ForMove : ReplaceCopy::Plain;
    for (int round = 0; rounds == 0 || round < rounds; ++round) {
        if (!copyFileReplacing(source, destination, mode))
            return 1;
        printLine("copied");
    }
    return 0;
}

int makeThumbnails(const QString& image, unsigned firstBox, int rounds)
{
    const QString hash = hashFile(image);
    ThumbMaker maker(image);
    for (int round = 0; rounds == 0 || round < rounds; ++round) {
        // A new box each round, so that every round writes a new file.
        const unsigned box = firstBox + unsigned(round);
        QImage thumbnail;
        if (maker.make(thumbPath(hash, 0, box, box), &thumbnail, 0, box, box) != ThumbMaker::Built)
            return 1;
        printLine("made");
    }
    return 0;
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication application(argc, argv);
    QStringList arguments = QCoreApplication::arguments().mid(1);
    if (!arguments.isEmpty() && arguments.constFirst() == QLatin1String("--no-unnamed-files")) {
        arguments.removeFirst();
        if (!refuseUnnamedFiles())
            return 3;
    }
    if (arguments.isEmpty())
        return 2;
    const QString& mode = arguments.at(0);
    if (mode == QLatin1String("copy") && (arguments.size() == 4 || arguments.size() == 5))
        return copy(arguments.at(1), arguments.at(2), arguments.at(3).toInt(),
                    arguments.value(4) == QLatin1String("move"));
    if (mode == QLatin1String("thumbs") && arguments.size() == 4)
        return makeThumbnails(arguments.at(1), arguments.at(2).toUInt(), arguments.at(3).toInt());
    if (mode == QLatin1String("thumbsdir") && arguments.size() == 1) {
        makeThumbsDir();
        printLine("done");
        return 0;
    }
    return 2;
}
