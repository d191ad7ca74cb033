// SPDX-License-Identifier: MIT
#include "engine/records.h"

#include <QDataStream>
#include <QRandomGenerator>
#include <QTest>
#include <QtEndian>

using namespace tavrin;

namespace {

// Gives the exact bytes that save() produces, for comparison with hand-written hex and for loading
// back. The stream version is fixed because a QDataStream otherwise writes in the format of the Qt
// it is built with.
QByteArray saved(const Record& record)
{
    QByteArray bytes;
    QDataStream stream(&bytes, QIODevice::WriteOnly);
    // The version has to be set before save() runs, since it affects only what is written
    // afterwards.
    stream.setVersion(QDataStream::Qt_4_8);
    record.save(stream);
    return bytes;
}

QByteArray hex(const char* text)
{
    // Spaces merely group the digits for the reader: "00000001 1234" gives six bytes, four for the
    // integer and two more.
    return QByteArray::fromHex(QByteArray(text).replace(' ', ""));
}

// UTF-16BE bytes of an ASCII text, as the stream writes QString content.
QByteArray utf16(const QByteArray& ascii)
{
    QByteArray bytes;
    // The high byte of each unit is a fixed zero, so "ab" becomes 00 61 00 62. That holds for
    // ASCII text only, and the size prefix of a stored string is left to the caller.
    for (char c : ascii)
        bytes.append('\0').append(c);
    return bytes;
}

// An item record header announcing `count` tags, followed by `count` distinct one-unit tags.
QByteArray itemWithTags(int count)
{
    // These 32 bytes are version 3, a 16-byte id, two null strings (ffffffff) and kind 0. The tag
    // count comes next in the layout, so it has to be the first thing streamed below.
    QByteArray bytes = hex("00000003 00112233445566778899aabbccddeeff ffffffff ffffffff 00000000");
    // Append starts writing behind the header. With plain WriteOnly the buffer would start at
    // offset 0 and the count would overwrite the version.
    QDataStream stream(&bytes, QIODevice::Append);
    stream.setVersion(QDataStream::Qt_4_8);
    stream << qint32(count);
    // The texts "0", "1", "2" and so on are all different, so none of them collapses in the set
    // and a loaded item holds exactly `count` tags.
    for (int i = 0; i < count; ++i)
        stream << QString::number(i);
    // A version 3 item ends with a 64-bit time. Without these eight bytes the record would be
    // refused as truncated, whatever its tag count.
    stream << qint64(0);
    return bytes;
}

FileItemRecord itemWith(const QStringList& tags)
{
    FileItemRecord item;
    // Tags go straight into the set, past insertTag(), so an item can start with combinations that
    // insertTag() would resolve, such as "k=1" beside "k=2".
    for (const QString& tag : tags)
        item.tags.insert(tag);
    return item;
}

QStringList tagList(const FileItemRecord& item)
{
    // The list follows the order of the set, not the order of insertion: tags given as "b", "a"
    // come out as "a", "b". Expected lists in the rows must be written in that order.
    return QStringList(item.tags.begin(), item.tags.end());
}

// One integer read by both; how they disagree, or empty.
template <typename Integer> QString readIntegerBothWays(QDataStream& stream, RecordReader& reader)
{
    // The start values differ from each other, so a reader that returns without storing anything
    // shows up as a disagreement unless the stream happens to read that same number.
    Integer a = 1, b = 2;
    stream >> a;
    reader >> b;
    return a == b ? QString() : QStringLiteral("%1 against %2").arg(a).arg(b);
}

// Reads `types` (i qint32, l qint64, d double, s QString, u QUuid) from `bytes` with a
// QDataStream pinned to Qt_4_8 and with a RecordReader side by side. Empty when they agree:
// equal values for as long as the stream reads without error, and the same final verdict.
// Values read after an error are left out, as neither reader promises them.
QString readBothWays(const QByteArray& bytes, const QByteArray& types)
{
    QDataStream stream(bytes);
    stream.setVersion(QDataStream::Qt_4_8);
    // Both readers start at the first byte of the same buffer and keep their own position, so one
    // that consumes too much or too little disagrees on a later value.
    RecordReader reader(bytes.constData(), bytes.size());
    for (qsizetype i = 0; i < types.size(); ++i) {
        QString disagreement;
        switch (types[i]) {
        case 'i':
            disagreement = readIntegerBothWays<qint32>(stream, reader);
            break;
        case 'l':
            disagreement = readIntegerBothWays<qint64>(stream, reader);
            break;
        case 'd': {
            double a = 1, b = 2;
            stream >> a;
            reader >> b;
            // Doubles are compared by their bytes, not with ==. Random input can form a NaN, which
            // is unequal even to itself, and == would also let 0.0 pass for -0.0.
            if (QByteArray::fromRawData(reinterpret_cast<const char*>(&a), sizeof a) !=
                QByteArray::fromRawData(reinterpret_cast<const char*>(&b), sizeof b))
                disagreement = QStringLiteral("%1 against %2").arg(a).arg(b);
            break;
        }
        case 's': {
            QString a = QStringLiteral("x"), b = QStringLiteral("y");
            stream >> a;
            reader >> b;
            // QString's == treats null and empty as equal, but the format keeps them apart (size
            // ffffffff against size 0), so nullness is compared as well.
            if (a != b || a.isNull() != b.isNull())
                disagreement = QStringLiteral("\"%1\" (null %2) against \"%3\" (null %4)")
                                   .arg(a)
                                   .arg(a.isNull())
                                   .arg(b)
                                   .arg(b.isNull());
            break;
        }
        default: {
            // This branch serves 'u', and any letter without a case of its own lands here too. One
            // side starts random and the other null, so an untouched target is noticed.
            QUuid a = QUuid::createUuid(), b;
            stream >> a;
            reader >> b;
            if (a != b)
                disagreement = a.toString() + QStringLiteral(" against ") + b.toString();
            break;
        }
        }
        // The stream's status is looked at before the disagreement is reported, because a value
        // read past an error counts for nothing. For bytes 00000001 and types "iisul", the first
        // integer is compared, the second runs off the end, and the loop stops there.
        if (stream.status() != QDataStream::Ok)
            break;
        // Here the stream has just read the value without error, so a reader that has failed is
        // too strict.
        if (!reader.isOk())
            return QStringLiteral("value %1: the reader failed where the stream did not").arg(i);
        if (!disagreement.isEmpty())
            return QStringLiteral("value %1: %2").arg(i).arg(disagreement);
    }
    // When the loop ran through at least one value without a stream error, both sides are already
    // known to be ok. What remains to be caught is a reader that still reports success where the
    // stream has failed.
    if (reader.isOk() != (stream.status() == QDataStream::Ok))
        return QStringLiteral("the stream says %1, the reader %2")
            .arg(stream.status() == QDataStream::Ok)
            .arg(reader.isOk());
    return QString();
}

} // namespace

// Pins the stored format of the three record types, the strictness of the loader, and the tag and
// rotation rules. Qt Test runs each private slot as a test and calls a slot ending in _data first
// to fill the rows of the slot it is named after. The class has no fields and each test builds its
// own records, so the tests do not depend on one another's order.
class TestRecords : public QObject
{
    Q_OBJECT

private slots:
    void pathRecordBytes();
    void nullHashPathRecord();
    void hashRecordBytes();
    void itemRecordBytes();
    void versionTwoItemUpgrades();
    void tagCountLimit();
    void storeProblemMatchesTheLoader();
    void tagProblem_data();
    void tagProblem();
    void typedTagProblem_data();
    void typedTagProblem();
    void damagedValuesAreRejected_data();
    void damagedValuesAreRejected();
    void readerReadsAsTheStream_data();
    void readerReadsAsTheStream();
    void readerAgreesWithTheStreamOnRandomBytes();
    void readerReusesNoSharedString();
    void loadingKeepsTagsAsStored();
    void insertTag_data();
    void insertTag();
    void eraseRatingMarks_data();
    void eraseRatingMarks();
    void rotateTagChanges_data();
    void rotateTagChanges();
    void keyedTagBesideSimilarTag();
    void rotation_data();
    void rotation();
    void rotationArithmetic();
    void rotateImageTurnsClockwise();
};

void TestRecords::pathRecordBytes()
{
    FilePathRecord record;
    record.hash = QStringLiteral("0123456789abcdef0123456789abcdef01234567");
    record.modifiedDays = 1.5;
    record.size = 4096;

    // The sizes add up to 104 bytes: 4 for the version, 4 for the string size, 80 for the hash, 8
    // for the double and 8 for the integer. The string size counts bytes, not characters, so 40
    // characters give 0x50.
    const QByteArray expected = hex("00000002 00000050") +
                                utf16("0123456789abcdef0123456789abcdef01234567") +
                                hex("3ff8000000000000 0000000000001000");
    const QByteArray bytes = saved(record);
    QCOMPARE(bytes.size(), 104);
    // Comparing hex text rather than raw bytes lets a failure print something readable.
    QCOMPARE(bytes.toHex(), expected.toHex());

    FilePathRecord loaded;
    QVERIFY(loadRecord(bytes.constData(), bytes.size(), loaded));
    QCOMPARE(loaded.hash, record.hash);
    QCOMPARE(loaded.modifiedDays, 1.5);
    QCOMPARE(loaded.size, qint64(4096));
}

void TestRecords::nullHashPathRecord()
{
    // A default record still writes all its fields: a null hash is only its ffffffff marker with
    // no content behind it, then come eight zero bytes for the time and eight for the size.
    const QByteArray bytes = saved(FilePathRecord());
    QCOMPARE(bytes.toHex(), hex("00000002 ffffffff 0000000000000000 0000000000000000").toHex());

    FilePathRecord loaded;
    // Leftovers are planted before loading, since one record object may be loaded again and again;
    // a null string in the bytes has to replace the old text instead of leaving it.
    loaded.hash = QStringLiteral("x");
    loaded.size = 9;
    QVERIFY(loadRecord(bytes.constData(), bytes.size(), loaded));
    QVERIFY(loaded.hash.isNull());
    QCOMPARE(loaded.modifiedDays, 0.0);
    QCOMPARE(loaded.size, qint64(0));
}

void TestRecords::hashRecordBytes()
{
    FileHashRecord record;
    record.id = QUuid(QStringLiteral("{12345678-9abc-def0-1234-56789abcdef0}"));
    const QByteArray bytes = saved(record);
    // The id takes 16 bytes in the order its text form shows them, so the whole record is 20 bytes
    // with its version.
    QCOMPARE(bytes.toHex(), hex("00000001 123456789abcdef0123456789abcdef0").toHex());

    FileHashRecord loaded;
    QVERIFY(loadRecord(bytes.constData(), bytes.size(), loaded));
    QCOMPARE(loaded.id, record.id);
}

void TestRecords::itemRecordBytes()
{
    FileItemRecord record;
    record.id = QUuid(QStringLiteral("{00112233-4455-6677-8899-aabbccddeeff}"));
    // An empty string that is not null, in contrast to textA, which is left null. The first is
    // written as size 0 and the second as ffffffff, and both states must survive loading.
    record.textB = QStringLiteral("");
    record.kind = 1;
    // Given in reverse on purpose: the expected bytes have "a" before "b", so the output does not
    // depend on insertion order.
    record.tags = {QStringLiteral("b"), QStringLiteral("a")};
    // A whole number of seconds, as the record stores seconds since the epoch in 64 bits:
    // 0x5f000000 ends up as 000000005f000000.
    record.modified = QDateTime::fromSecsSinceEpoch(0x5f000000);

    const QByteArray expected = hex("00000003 00112233445566778899aabbccddeeff"
                                    " ffffffff 00000000 00000001 00000002"
                                    " 00000002 0061 00000002 0062 000000005f000000");
    const QByteArray bytes = saved(record);
    QCOMPARE(bytes.toHex(), expected.toHex());

    FileItemRecord loaded;
    QVERIFY(loadRecord(bytes.constData(), bytes.size(), loaded));
    QCOMPARE(loaded.id, record.id);
    QVERIFY(loaded.textA.isNull());
    QVERIFY(!loaded.textB.isNull());
    QCOMPARE(loaded.kind, 1);
    QCOMPARE(tagList(loaded), QStringList({"a", "b"}));
    QCOMPARE(loaded.modified, record.modified);
}

void TestRecords::versionTwoItemUpgrades()
{
    // A version 2 item stops after the tag count and its tags; it has no time. That makes 36 bytes
    // here against 44 for version 3.
    const QByteArray v2 = hex("00000002 00112233445566778899aabbccddeeff"
                              " ffffffff ffffffff 00000000 00000000");
    FileItemRecord loaded;
    // A valid time is set first, so the check below shows that loading an old record clears the
    // field rather than leaving it alone.
    loaded.modified = QDateTime::currentDateTime();
    QVERIFY(loadRecord(v2.constData(), v2.size(), loaded));
    QVERIFY(!loaded.modified.isValid());

    const QByteArray v3 = hex("00000003 00112233445566778899aabbccddeeff"
                              " ffffffff ffffffff 00000000 00000000 0000000000000000");
    // Saving always goes to version 3, with an invalid time written as zero seconds, so an old
    // record is upgraded as soon as it is loaded and saved again.
    QCOMPARE(saved(loaded).toHex(), v3.toHex());
}

void TestRecords::tagCountLimit()
{
    // The limit itself is still allowed; the first refused count is one more.
    const QByteArray atLimit = itemWithTags(FileItemRecord::maxTagCount);
    FileItemRecord item;
    QVERIFY(loadRecord(atLimit.constData(), atLimit.size(), item));
    QCOMPARE(int(item.tags.size()), FileItemRecord::maxTagCount);

    const QByteArray overLimit = itemWithTags(FileItemRecord::maxTagCount + 1);
    QVERIFY(!loadRecord(overLimit.constData(), overLimit.size(), item));

    // loadRecord() reports damage by returning false, while load() throws. A fresh reader is
    // needed because load() has to start at the first byte of the record.
    RecordReader reader(overLimit.constData(), overLimit.size());
    QVERIFY_THROWS_EXCEPTION(Record::FormatException, item.load(reader));
    QCOMPARE(Record::FormatException().what(), "tavrin::Record::Exception or derived exception");
}

// Whatever the tag operations make of an item near the tag limit either loads back equal once
// saved, or storeProblem() says it cannot be stored: the writers rely on that check.
void TestRecords::storeProblemMatchesTheLoader()
{
    // Each run takes a new seed, and the messages print it, so a failing sequence can be repeated
    // by putting that number in its place.
    const quint32 seed = QRandomGenerator::global()->generate();
    QRandomGenerator random(seed);
    FileItemRecord item;
    item.id = QUuid::createUuid();
    // Whole seconds again: a time with milliseconds would not compare equal after a round trip and
    // would look like a failure.
    item.modified = QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC);
    // The item starts three tags below the limit. The steps can add at most 17 more, namely eight
    // plain words, eight keys and one rating mark, so the count moves back and forth across the
    // limit.
    for (int i = 0; i < FileItemRecord::maxTagCount - 3; ++i)
        item.tags.insert(QStringLiteral("base%1").arg(i));

    int refused = 0;
    for (int step = 0; step < 200; ++step) {
        const QString word = QString::number(random.bounded(8));
        bool rotationChanged = false;
        switch (random.bounded(4)) {
        case 0:
            item.insertTag(QStringLiteral("plain") + word, &rotationChanged);
            break;
        case 1:
            // The upper bound is exclusive, so this makes one to three dollar signs. A rating mark
            // replaces the one before it, so repeated picks do not pile up.
            item.insertTag(QStringLiteral("$").repeated(random.bounded(1, 4)), &rotationChanged);
            break;
        case 2:
            item.setTagValue(QStringLiteral("key") + word, word, &rotationChanged);
            break;
        // Without erasing, the item would pass the limit once and stay there. Removing tags gives
        // later steps the chance to come back below it.
        default:
            item.eraseTag(QStringLiteral("plain") + word, &rotationChanged);
            item.eraseTagKey(QStringLiteral("key") + word, &rotationChanged);
            break;
        }
        const QByteArray bytes = saved(item);
        FileItemRecord loaded;
        const bool loads = loadRecord(bytes.constData(), bytes.size(), loaded);
        const QString problem = item.storeProblem();
        // The check works in both directions: a problem reported for a record that loads is as
        // wrong as silence about one that does not.
        QVERIFY2(loads == problem.isEmpty(),
                 qPrintable(QStringLiteral("seed %1, step %2, %3 tags: loads %4, problem \"%5\"")
                                .arg(seed)
                                .arg(step)
                                .arg(item.tags.size())
                                .arg(loads)
                                .arg(problem)));
        if (!loads) {
            ++refused;
            continue;
        }
        QVERIFY2(loaded.tags == item.tags && loaded.id == item.id &&
                     loaded.modified == item.modified,
                 qPrintable(QStringLiteral("seed %1, step %2").arg(seed).arg(step)));
    }
    // Guards the test itself. If no step had gone over the limit, the refusing side of the
    // comparison would never have been tried.
    QVERIFY2(refused > 0, qPrintable(QStringLiteral("seed %1: never over the limit").arg(seed)));
}

void TestRecords::tagProblem_data()
{
    QTest::addColumn<QString>("tag");
    QTest::addColumn<bool>("accepted");

    const auto row = [](const char* name, const QString& tag, bool accepted) {
        QTest::newRow(name) << tag << accepted;
    };
    row("word", QStringLiteral("cat"), true);
    row("empty", QString(), false);
    row("at the limit", QString(FileItemRecord::maxTagLength, QLatin1Char('t')), true);
    row("one over the limit", QString(FileItemRecord::maxTagLength + 1, QLatin1Char('t')), false);
    // The key and its "=" count towards the length: five units for "note=" plus the limit less
    // five come to exactly the limit.
    row("keyed tag at the limit",
        QStringLiteral("note=") + QString(FileItemRecord::maxTagLength - 5, QLatin1Char('n')),
        true);
    // 50 * 1024 * 1024 units of two bytes each, far beyond the limit, to show that size alone is
    // ground for refusal.
    row("100 MB", QString(50 * 1024 * 1024, QLatin1Char('t')), false);
}

void TestRecords::tagProblem()
{
    QFETCH(QString, tag);
    QFETCH(bool, accepted);
    // The namespace is spelled out because the bare name would find this slot instead of the
    // function under test.
    const QString problem = tavrin::tagProblem(tag);
    QVERIFY2(problem.isEmpty() == accepted, qPrintable(problem));
    // A tag that is too long must be told the limit. The empty tag is refused for a different
    // reason, so its message is not held to that.
    if (!accepted && !tag.isEmpty())
        QVERIFY2(problem.contains(QString::number(FileItemRecord::maxTagLength)),
                 qPrintable(problem));
}

void TestRecords::typedTagProblem_data()
{
    QTest::addColumn<QString>("tag");
    QTest::addColumn<bool>("typable");
    QTest::addColumn<bool>("storable");

    // The two flags are separate because typing is the stricter rule: a tag with a space may be
    // stored but not typed, while an empty or overlong one is refused by both.
    const auto row = [](const char* name, const QString& tag, bool typable, bool storable) {
        QTest::newRow(name) << tag << typable << storable;
    };
    row("word", QStringLiteral("cat"), true, true);
    row("keyed tag and punctuation", QStringLiteral("note=a-b_(c)*"), true, true);
    row("space inside", QStringLiteral("two words"), false, true);
    row("leading space", QStringLiteral(" cat"), false, true);
    row("trailing space", QStringLiteral("cat "), false, true);
    row("tab", QStringLiteral("cat\tdog"), false, true);
    row("newline", QStringLiteral("cat\ndog"), false, true);
    // White space is meant in the Unicode sense, so a character outside ASCII is refused as well.
    row("no-break space", QStringLiteral("cat\u00a0dog"), false, true);
    row("empty", QString(), false, false);
    row("one over the limit", QString(FileItemRecord::maxTagLength + 1, QLatin1Char('t')), false,
        false);
}

// A tag typed by hand must be one a query can name; a stored or imported one need not be.
void TestRecords::typedTagProblem()
{
    QFETCH(QString, tag);
    QFETCH(bool, typable);
    QFETCH(bool, storable);
    const QString problem = tavrin::typedTagProblem(tag);
    QVERIFY2(problem.isEmpty() == typable, qPrintable(problem));
    QCOMPARE(tavrin::tagProblem(tag).isEmpty(), storable);
    // The exact wording is checked where white space is the sole fault. The empty and the overlong
    // tag are refused for other reasons.
    if (!typable && storable)
        QCOMPARE(problem,
                 QStringLiteral("the tag contains white space, which a tag query cannot name"));
}

void TestRecords::damagedValuesAreRejected_data()
{
    QTest::addColumn<QByteArray>("bytes");
    // An index into the records array of damagedValuesAreRejected(): 0 for an item, 1 for a path
    // record, 2 for a hash record. The two must stay in step.
    QTest::addColumn<int>("kind");

    // A complete item of 50 bytes with the single tag "a", from which the next but one row cuts
    // its damaged copy.
    const QByteArray item = hex("00000003 00112233445566778899aabbccddeeff ffffffff ffffffff"
                                " 00000000 00000001 00000002 0061 0000000000000000");
    QTest::newRow("empty item") << QByteArray() << 0;
    // Everything up to the tags is intact and five of the eight time bytes are left, so only a
    // check at the very last field can notice the damage.
    QTest::newRow("truncated item time") << item.left(item.size() - 3) << 0;
    // The claimed size is even and is not the null marker, so what has to stop the loader is that
    // no bytes follow it.
    QTest::newRow("tag runs past end") << hex("00000003 00112233445566778899aabbccddeeff"
                                              " ffffffff ffffffff 00000000 00000001 7ffffff0")
                                       << 0;
    // All three announced bytes are there, but they do not make whole UTF-16 units, so the size
    // must be refused for being odd.
    QTest::newRow("odd string byte count") << hex("00000002 00000003 616263") << 1;
    QTest::newRow("short path record") << hex("00000002 ffffffff 3ff8") << 1;
    QTest::newRow("short hash record") << hex("00000001 1234") << 2;
}

void TestRecords::damagedValuesAreRejected()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, kind);
    FileItemRecord item;
    FilePathRecord path;
    FileHashRecord hash;
    // loadRecord() takes the common base, so one row format serves all three types and the index
    // picks whose load() is run.
    Record* records[] = {&item, &path, &hash};
    QVERIFY(!loadRecord(bytes.constData(), bytes.size(), *records[kind]));
}

void TestRecords::readerReadsAsTheStream_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QByteArray>("types");

    const auto row = [](const char* name, const char* bytes, const char* types) {
        QTest::newRow(name) << hex(bytes) << QByteArray(types);
    };
    row("integers", "00000001 fffffffe 8000000000000001", "il");
    row("double", "3ff8000000000000 fff0000000000000", "dd");
    // The integer behind the string shows that both sides consumed only the four marker bytes. The
    // next row does the same for an empty string, where the readers must also agree that it is not
    // null.
    row("null string", "ffffffff 00000007", "si");
    row("empty string, not null", "00000000 00000007", "si");
    row("string", "00000004 00610062", "s");
    // One character stored as two units, d83d and de00: the size counts bytes, so it is 4, and the
    // pair must arrive unchanged.
    row("string beyond the basic plane", "00000004 d83dde00", "s");
    // An odd size makes the stream fail at the string, so the integer after it is never compared;
    // what counts is that the reader fails as well.
    row("half a UTF-16 unit", "00000003 006100 00000001", "si");
    row("string longer than the bytes", "00000010 0061", "s");
    // The largest even size, one below the null marker ffffffff. It must be taken as a size that
    // cannot be met and not as null.
    row("string claiming almost 4 GB", "fffffffe 0061", "s");
    row("uuid", "00112233445566778899aabbccddeeff", "u");
    row("short uuid", "00112233445566778899aabbccddee", "u");
    row("short integer", "000001", "i");
    row("reads on after the end", "00000001", "iisul");
    row("nothing", "", "i");
}

void TestRecords::readerReadsAsTheStream()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QByteArray, types);
    const QString disagreement = readBothWays(bytes, types);
    QVERIFY2(disagreement.isEmpty(), qPrintable(disagreement));
}

// The records' layouts over bytes that are mostly wrong: short, with string sizes anywhere
// from null to far past the end.
void TestRecords::readerAgreesWithTheStreamOnRandomBytes()
{
    const quint32 seed = QRandomGenerator::global()->generate();
    QRandomGenerator random(seed);
    const QList<QByteArray> layouts = {"islld", "iu", "iussiiss" /* an item with two tags */};
    for (int round = 0; round < 2000; ++round) {
        // Between 0 and 47 bytes. Leaving them uninitialized is fine because the next loop writes
        // every one of them.
        QByteArray bytes(random.bounded(48), Qt::Uninitialized);
        for (char& byte : bytes)
            byte = char(random.bounded(256));
        // Now and then a string size that fits, is null or is odd.
        if (bytes.size() >= 8 && random.bounded(2) == 0) {
            // Offset 4 is just behind the leading integer, which is where the layout "islld" keeps
            // its string size. The last entry claims exactly what follows the first eight bytes:
            // 12 for a 20-byte input. The length check above keeps both this subtraction and the
            // four-byte write in range.
            const quint32 sizes[] = {0, 0xffffffff, 2, 3, quint32(bytes.size() - 8)};
            qToBigEndian(sizes[random.bounded(5)], bytes.data() + 4);
        }
        const QByteArray& layout = layouts[random.bounded(qsizetype(layouts.size()))];
        const QString disagreement = readBothWays(bytes, layout);
        // The message carries the layout and the bytes themselves, so a failure can be turned into
        // a fixed row of readerReadsAsTheStream_data().
        QVERIFY2(disagreement.isEmpty(),
                 qPrintable(QStringLiteral("seed %1, round %2, %3 over %4: %5")
                                .arg(seed)
                                .arg(round)
                                .arg(QString::fromLatin1(layout))
                                .arg(QString::fromLatin1(bytes.toHex()))
                                .arg(disagreement)));
    }
}

// A walk reads every row into one record, whose strings keep their buffers from row to row; a
// string a caller kept from an earlier row must not change with the next.
void TestRecords::readerReusesNoSharedString()
{
    FilePathRecord first;
    // Both hashes have 40 characters, so the second would fit exactly into the buffer of the
    // first. This is the case in which reuse is tempting.
    first.hash = QStringLiteral("0123456789abcdef0123456789abcdef01234567");
    FilePathRecord second;
    second.hash = QStringLiteral("fedcba9876543210fedcba9876543210fedcba98");
    const QByteArray firstBytes = saved(first);
    const QByteArray secondBytes = saved(second);

    FilePathRecord record;
    QVERIFY(loadRecord(firstBytes.constData(), firstBytes.size(), record));
    // Copying a QString shares its buffer. From here on the reader may not write into that buffer
    // in place, or `kept` would turn into the second hash.
    const QString kept = record.hash;
    QVERIFY(loadRecord(secondBytes.constData(), secondBytes.size(), record));
    QCOMPARE(kept, first.hash);
    QCOMPARE(record.hash, second.hash);
}

void TestRecords::loadingKeepsTagsAsStored()
{
    // Two rating marks and two values for one key could not both remain after insertTag(). Loading
    // has to bring them back as they are, without applying those rules.
    FileItemRecord record = itemWith({"$", "$$", "k=1", "k=2"});
    const QByteArray bytes = saved(record);
    FileItemRecord loaded;
    QVERIFY(loadRecord(bytes.constData(), bytes.size(), loaded));
    QCOMPARE(tagList(loaded), QStringList({"$", "$$", "k=1", "k=2"}));
}

void TestRecords::insertTag_data()
{
    QTest::addColumn<QStringList>("before");
    QTest::addColumn<QString>("tag");
    QTest::addColumn<bool>("inserted");
    QTest::addColumn<QStringList>("after");

    // Inserting a tag that is already there returns false and changes nothing.
    QTest::newRow("present") << QStringList{"cat"} << "cat" << false << QStringList{"cat"};
    QTest::newRow("plain") << QStringList{"cat"} << "dog" << true << QStringList{"cat", "dog"};
    QTest::newRow("rating replaces rating")
        << QStringList{"$", "cat"} << "$$$" << true << QStringList{"$$$", "cat"};
    // One key holds one value, so the new pair pushes out the old one while the unrelated "x"
    // stays.
    QTest::newRow("keyed replaces keyed")
        << QStringList{"key=blue", "x"} << "key=red" << true << QStringList{"key=red", "x"};
    QTest::newRow("bare key replaces keyed")
        << QStringList{"key=red"} << "key" << true << QStringList{"key"};
    // "keys=1" starts with the letters of "key" but belongs to another key. Replacing by prefix
    // alone would wrongly remove it.
    QTest::newRow("other key kept")
        << QStringList{"keys=1"} << "key=2" << true << QStringList{"key=2", "keys=1"};
}

void TestRecords::insertTag()
{
    QFETCH(QStringList, before);
    QFETCH(QString, tag);
    QFETCH(bool, inserted);
    QFETCH(QStringList, after);

    FileItemRecord item = itemWith(before);
    // Callers that do not care about rotation may pass null for the flag.
    QCOMPARE(item.insertTag(tag, nullptr), inserted);
    QCOMPARE(tagList(item), after);
}

void TestRecords::eraseRatingMarks_data()
{
    QTest::addColumn<QStringList>("before");
    QTest::addColumn<bool>("erased");
    QTest::addColumn<QStringList>("after");

    QTest::newRow("one mark") << QStringList{"$$$", "cat"} << true << QStringList{"cat"};
    // insertTag() leaves a single mark, but a loaded item may hold several, and all of them have
    // to go in one call.
    QTest::newRow("two marks as loaded")
        << QStringList{"$", "$$", "k=1"} << true << QStringList{"k=1"};
    // In character order "#" comes right before "$" and "%" right after it, so these neighbours
    // catch an erased range that is one tag too wide on either side.
    QTest::newRow("tags around the marks")
        << QStringList{"!", "#x", "$$", "%", "a"} << true << QStringList{"!", "#x", "%", "a"};
    // A dollar sign at the end of a tag does not make it a rating mark.
    QTest::newRow("no mark") << QStringList{"cat", "x$"} << false << QStringList{"cat", "x$"};
    QTest::newRow("empty") << QStringList{} << false << QStringList{};
}

void TestRecords::eraseRatingMarks()
{
    QFETCH(QStringList, before);
    QFETCH(bool, erased);
    QFETCH(QStringList, after);

    FileItemRecord item = itemWith(before);
    QCOMPARE(item.eraseRatingMarks(), erased);
    QCOMPARE(tagList(item), after);
}

void TestRecords::rotateTagChanges_data()
{
    QTest::addColumn<QStringList>("before");
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QString>("tag");
    QTest::addColumn<bool>("result");
    QTest::addColumn<bool>("rotationChanged");

    QTest::newRow("insert rotate") << QStringList{} << "insert"
                                   << "rotate=90" << true << true;
    // The key here is "rotates", which merely begins like the one that matters. The tag is
    // inserted, but no rotation change may be reported.
    QTest::newRow("insert other key") << QStringList{} << "insert"
                                      << "rotates=9" << true << false;
    QTest::newRow("erase rotate") << QStringList{"rotate=90"} << "erase"
                                  << "rotate=90" << true << true;
    QTest::newRow("erase longer key") << QStringList{"rotatex=90"} << "erase"
                                      << "rotatex=90" << true << false;
    // Nothing was removed, so neither the result nor the flag may claim a change, even though the
    // tag names a rotation.
    QTest::newRow("erase missing") << QStringList{} << "erase"
                                   << "rotate=90" << false << false;
    QTest::newRow("erase rotate key") << QStringList{"rotate=180"} << "eraseKey"
                                      << "rotate" << true << true;
    // For this operation the tag column holds the value, and rotateTagChanges() supplies the key
    // "rotate".
    QTest::newRow("set value") << QStringList{"rotate=90"} << "setValue"
                               << "180" << true << true;
    QTest::newRow("clear with rotate") << QStringList{"a", "rotate=90"} << "clear"
                                       << "" << true << true;
    QTest::newRow("clear without rotate") << QStringList{"a"} << "clear"
                                          << "" << true << false;
    QTest::newRow("clear empty") << QStringList{} << "clear"
                                 << "" << false << false;
}

void TestRecords::rotateTagChanges()
{
    QFETCH(QStringList, before);
    QFETCH(QString, operation);
    QFETCH(QString, tag);
    QFETCH(bool, result);
    QFETCH(bool, rotationChanged);

    FileItemRecord item = itemWith(before);
    // Starts false, so an operation that leaves the flag alone counts as one that did not change
    // the rotation.
    bool changed = false;
    bool actual = false;
    if (operation == "insert")
        actual = item.insertTag(tag, &changed);
    else if (operation == "erase")
        actual = item.eraseTag(tag, &changed);
    else if (operation == "eraseKey")
        actual = item.eraseTagKey(tag, &changed);
    else if (operation == "setValue")
        actual = item.setTagValue(QStringLiteral("rotate"), tag, &changed);
    else
        actual = item.clearTags(&changed);
    QCOMPARE(actual, result);
    QCOMPARE(changed, rotationChanged);
}

void TestRecords::keyedTagBesideSimilarTag()
{
    // "rotate-left" sorts between "rotate" and "rotate=90"; it must not hide the keyed tag.
    FileItemRecord item = itemWith({"rotate-left", "rotate=90"});
    QVERIFY(item.hasTagKey(QStringLiteral("rotate")));
    QCOMPARE(item.tagValue(QStringLiteral("rotate")), QStringLiteral("90"));
    // The angle is given in quarter turns, so the value "90" reads as 1.
    QCOMPARE(item.rotation(), qint16(1));
    QVERIFY(item.setTagValue(QStringLiteral("rotate"), QStringLiteral("180"), nullptr));
    QCOMPARE(tagList(item), QStringList({"rotate-left", "rotate=180"}));
    // "rot" is the beginning of both tags but the key of neither; a key has to match in full.
    QVERIFY(!item.hasTagKey(QStringLiteral("rot")));
    QCOMPARE(itemWith({"color="}).tagValue(QStringLiteral("color")), QString(""));
}

void TestRecords::rotation_data()
{
    QTest::addColumn<QStringList>("tags");
    QTest::addColumn<int>("rotation");
    // -1 stands for no usable rotation. A missing tag, an empty value, text, and an angle such as
    // 45 that is no quarter turn all give the same answer.
    QTest::newRow("none") << QStringList{"cat"} << -1;
    QTest::newRow("0") << QStringList{"rotate=0"} << 0;
    QTest::newRow("90") << QStringList{"rotate=90"} << 1;
    QTest::newRow("180") << QStringList{"rotate=180"} << 2;
    QTest::newRow("270") << QStringList{"rotate=270"} << 3;
    QTest::newRow("45") << QStringList{"rotate=45"} << -1;
    QTest::newRow("not a number") << QStringList{"rotate=left"} << -1;
    QTest::newRow("empty value") << QStringList{"rotate="} << -1;
}

void TestRecords::rotation()
{
    QFETCH(QStringList, tags);
    QFETCH(int, rotation);
    QCOMPARE(int(itemWith(tags).rotation()), rotation);
}

void TestRecords::rotationArithmetic()
{
    // Results wrap into 0 to 3 for negative sums too. C++ gives -6 % 4 as -2, so the third case
    // after this one needs a correction to reach 2.
    QCOMPARE(addRotation(0, -1), 3);
    QCOMPARE(addRotation(3, 1), 0);
    QCOMPARE(addRotation(2, 3), 1);
    QCOMPARE(addRotation(0, -6), 2);
    // Odd quarter turns swap width and height, and a half turn keeps them.
    QCOMPARE(rotatedSize(1, 400, 200), QSize(200, 400));
    QCOMPARE(rotatedSize(2, 400, 200), QSize(400, 200));
    QCOMPARE(rotatedSize(3, 400, 200), QSize(200, 400));
}

void TestRecords::rotateImageTurnsClockwise()
{
    // Two pixels, red on the left and blue on the right, are enough to tell the directions of
    // turning apart.
    QImage image(2, 1, QImage::Format_RGB32);
    image.setPixel(0, 0, qRgb(255, 0, 0));
    image.setPixel(1, 0, qRgb(0, 0, 255));

    QImage same = rotateImage(image, 0);
    QCOMPARE(same, image);
    // Painting on the result must leave the source alone, even for rotation 0, where the image
    // comes back unchanged.
    same.setPixel(0, 0, qRgb(0, 255, 0));
    QCOMPARE(image.pixel(0, 0), qRgb(255, 0, 0));

    // Turning clockwise moves the left end to the top, so red is above blue. A counter-clockwise
    // turn would put blue there.
    const QImage quarter = rotateImage(image, 1);
    QCOMPARE(quarter.size(), QSize(1, 2));
    QCOMPARE(quarter.pixel(0, 0), qRgb(255, 0, 0));
    QCOMPARE(quarter.pixel(0, 1), qRgb(0, 0, 255));

    const QImage half = rotateImage(image, 2);
    QCOMPARE(half.pixel(0, 0), qRgb(0, 0, 255));
}

// Supplies a main() that runs without a graphical session; QImage needs none.
QTEST_GUILESS_MAIN(TestRecords)
#include "tst_records.moc"
