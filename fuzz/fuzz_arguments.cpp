// SPDX-License-Identifier: MIT
// Feeds arbitrary argument lists to the argument parser. The input bytes are split at NUL bytes
// into arguments, each decoded as UTF-8, as a real argv can never carry a NUL itself.
#include "engine/argumentparser.h"

#include <QByteArray>
#include <QByteArrayList>
#include <QDir>
#include <QFile>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

using tavrin::ArgumentParser;
using namespace std::string_view_literals;

namespace {

// The sv suffix keeps each literal's full length, so the embedded NUL bytes survive; a view built
// from a plain char pointer would end at the first one. The seed of two NULs therefore splits into
// three empty arguments.
constexpr std::string_view seeds[] = {
    "program\0--size=10\0-ab\0photo.jpg"sv,
    "--verbose"sv,
    "--=x"sv,
    "-"sv,
    "--"sv,
    "--a=b=c"sv,
    "\0\0"sv,
    "-x=-\0--a=-b"sv,
    "\xc3\xa4-\0-\xc3\xa4\xf0\x9f\x98\x80\0--\xc3\xa4=\xc3\xb6"sv,
};

bool writeSeeds(const char* dirName)
{
    const QDir dir(QString::fromLocal8Bit(dirName));
    for (size_t i = 0; i < std::size(seeds); ++i) {
        QFile file(dir.filePath(QStringLiteral("seed%1").arg(i)));
        const QByteArray bytes(seeds[i].data(), qsizetype(seeds[i].size()));
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            return false;
    }
    return true;
}

void check(bool condition, const char* what)
{
    // Aborting is what makes libFuzzer count a broken invariant as a crash and keep the input that
    // caused it.
    if (!condition) {
        std::fprintf(stderr, "argument parser invariant broken: %s\n", what);
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    if (*argc >= 3 && std::strcmp((*argv)[1], "--write-seeds") == 0)
        std::exit(writeSeeds((*argv)[2]) ? 0 : 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    QStringList arguments;
    qsizetype totalLength = 0;
    // How many switches and plain values each kind of argument must produce.
    qsizetype expectedSwitches = 0;
    qsizetype expectedPlain = 0;
    // Splitting always gives at least one piece, so empty input becomes one empty argument, which
    // counts as one plain value.
    for (const QByteArray& piece : bytes.split('\0')) {
        const QString argument = QString::fromUtf8(piece);
        arguments.append(argument);
        totalLength += argument.size();
        // The two-dash test comes first because such arguments also start with one dash. However
        // many '=' follow, one plain value is expected: "--a=b=c" gives one switch and one value.
        if (argument.startsWith(QLatin1String("--"))) {
            ++expectedSwitches;
            expectedPlain += argument.contains(QLatin1Char('=')) ? 1 : 0;
        } else if (argument.startsWith(QLatin1Char('-'))) {
            // Each UTF-16 unit after the dash counts as a switch, '=' included: "-ab" gives 2,
            // "-x=-" gives 3, and a lone "-" gives none.
            expectedSwitches += argument.size() - 1;
        } else {
            ++expectedPlain;
        }
    }

    ArgumentParser parser(arguments);
    qsizetype switches = 0;
    qsizetype plain = 0;
    while (parser.hasNext()) {
        // Start from the wrong answer half of the time, so a flag never written is noticed.
        bool isSwitch = (switches + plain) % 2 == 0;
        const QString parameter = parser.next(&isSwitch);
        // Stops a parser that never drains its queue. The argument count is added because an empty
        // argument has no length yet yields a value: three empty arguments allow 0 + 3 parameters,
        // and a fourth fails here.
        check(switches + plain < totalLength + arguments.size(), "more parameters than input");
        if (isSwitch) {
            ++switches;
            check(parameter.startsWith(QLatin1Char('-')), "switch without a dash");
            const bool isShort = !parameter.startsWith(QLatin1String("--"));
            check(!isShort || parameter.size() == 2, "short switch of more than one letter");
            // Short switches are exempt, since the '=' in "-x=-" is itself counted as a switch
            // letter.
            check(isShort || !parameter.contains(QLatin1Char('=')), "long switch keeps its '='");
        } else {
            ++plain;
        }
    }
    check(switches == expectedSwitches, "wrong number of switches");
    check(plain == expectedPlain, "wrong number of plain values");

    // Set to true so that the check after the catch can tell whether the failing call wrote false
    // to it.
    bool flag = true;
    try {
        parser.next(&flag);
        check(false, "next() on an empty queue returned");
    } catch (const ArgumentParser::ErrorException& error) {
        check(std::strcmp(error.what(), "More parameters expected") == 0, "wrong error text");
    }
    check(flag, "a failed next() wrote the flag");
    check(!parser.hasNext(), "queue refilled after the error");
    return 0;
}
