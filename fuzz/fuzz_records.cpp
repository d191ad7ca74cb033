// SPDX-License-Identifier: MIT
// Feeds arbitrary bytes to the store's record decoder. The first byte picks the record kind.
// A value that decodes must survive a save and a second decode unchanged.
#include "engine/records.h"

#include <QDataStream>
#include <QDir>
#include <QFile>

#include <cstdlib>
#include <cstring>

using namespace tavrin;

namespace {

// Fixing the stream version keeps the byte layout the same whichever Qt the program is built with,
// and both encodings that roundTrip compares come from here.
QByteArray saved(const Record& record)
{
    QByteArray bytes;
    QDataStream stream(&bytes, QIODevice::WriteOnly);
    stream.setVersion(QDataStream::Qt_4_8);
    record.save(stream);
    return bytes;
}

// Input that does not decode ends the run quietly. What is compared is the first saved form with
// the second, not with the input, so bytes that decode but differ from what save would write are
// accepted.
template <typename R> void roundTrip(const char* data, qsizetype size)
{
    R record;
    if (!loadRecord(data, size, record))
        return;
    const QByteArray first = saved(record);
    R again;
    if (!loadRecord(first.constData(), first.size(), again) || saved(again) != first)
        std::abort();
}

// The kind byte goes in front of the record because the fuzz target takes it off again: 0, 1 and 2
// here match the cases of its switch.
void writeSeed(const QString& dir, const QString& name, char kind, const Record& record)
{
    QFile file(QDir(dir).filePath(name));
    if (file.open(QIODevice::WriteOnly))
        file.write(QByteArray(1, kind) + saved(record));
}

void writeSeeds(const QString& dir)
{
    FilePathRecord path;
    path.hash = QStringLiteral("da39a3ee5e6b4b0d3255bfef95601890afd80709");
    path.modifiedDays = 19700.25;
    path.size = 123456;
    writeSeed(dir, QStringLiteral("path"), 0, path);
    writeSeed(dir, QStringLiteral("path-null"), 0, FilePathRecord());

    FileHashRecord hash;
    hash.id = QUuid(QStringLiteral("{00112233-4455-6677-8899-aabbccddeeff}"));
    writeSeed(dir, QStringLiteral("hash"), 1, hash);

    FileItemRecord item;
    item.id = hash.id;
    item.textB = QStringLiteral("");
    item.tags = {QStringLiteral("cat"), QStringLiteral("rotate=90"), QStringLiteral("$$")};
    item.modified = QDateTime::fromSecsSinceEpoch(1600000000);
    writeSeed(dir, QStringLiteral("item"), 2, item);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    if (*argc == 3 && std::strcmp((*argv)[1], "--write-seeds") == 0) {
        writeSeeds(QString::fromLocal8Bit((*argv)[2]));
        // Leaving here keeps the fuzzer from starting once the seeds are written.
        std::exit(0);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const auto* bytes = reinterpret_cast<const char*>(data + 1);
    const auto length = qsizetype(size - 1);
    // The remainder gives every first byte a kind: 3 and 255 leave 0, 4 leaves 1, 5 leaves 2. A
    // lone first byte is still tried, as a record of length 0.
    switch (data[0] % 3) {
    case 0:
        roundTrip<FilePathRecord>(bytes, length);
        break;
    case 1:
        roundTrip<FileHashRecord>(bytes, length);
        break;
    default:
        roundTrip<FileItemRecord>(bytes, length);
        break;
    }
    return 0;
}
