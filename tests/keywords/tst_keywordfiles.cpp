// SPDX-License-Identifier: MIT
#include "engine/engine.h"
#include "keywords/imageheader.h"
#include "keywords/keywordreader.h"
#include "keywords/sidecarwriter.h"
#include "support/keywordsupport.h"
#include "support/mountsupport.h"
#include "support/testsupport.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

using keywords::FileKeywords;
using keywords::SidecarName;
using keywords::SidecarOutcome;
using testsupport::KeywordFixture;

// Lets a KeywordFixture be a test data column. The macro must stand at global scope, hence before
// the unnamed namespace and with the full type name.
Q_DECLARE_METATYPE(testsupport::KeywordFixture)

namespace {

KeywordFixture subjects(const QStringList& keywords)
{
    KeywordFixture fixture;
    fixture.subjects = keywords;
    return fixture;
}

// The rating is text, so a row can also give one that is out of range, such as "9".
KeywordFixture rated(const QString& rating, const QStringList& keywords = {})
{
    KeywordFixture fixture = subjects(keywords);
    fixture.rating = rating;
    return fixture;
}

// Keywords are raw bytes and the UTF-8 declaration is a separate flag, so a row can make the two
// disagree, as with the lone byte e9 under a UTF-8 declaration.
KeywordFixture iptc(const QList<QByteArray>& keywords, bool declaresUtf8 = false)
{
    KeywordFixture fixture;
    fixture.iptc = keywords;
    fixture.iptcDeclaresUtf8 = declaresUtf8;
    return fixture;
}

// A sidecar packet with `count` distinct keywords, written directly: the fixture helper would
// take long over so many.
QByteArray manyKeywordsPacket(int count)
{
    // The number makes every keyword different (keyword0, keyword1 and so on), so none merge and
    // `count` is also the number of tags a reader must deal with.
    QByteArray items;
    for (int i = 0; i < count; ++i)
        items += "<rdf:li>keyword" + QByteArray::number(i) + "</rdf:li>";
    return testsupport::sidecarPacket({}, QStringLiteral("<dc:subject><rdf:Bag>%1</rdf:Bag>"
                                                         "</dc:subject>")
                                              .arg(QString::fromLatin1(items)));
}

// A JPEG start with `count` IPTC segments of `size` bytes each, then an image.
QByteArray withIptcSegments(const QByteArray& jpeg, int count, int size)
{
    QByteArray segments;
    for (int i = 0; i < count; ++i) {
        QByteArray segment("\xff\xed", 2);
        // The segment length is big-endian and counts its own two bytes: size 60000 gives 60002,
        // written as EA 62. It has to fit 16 bits, so `size` may be at most 65533.
        segment.append(char((size + 2) >> 8)).append(char((size + 2) & 0xff));
        // The 13 characters of the signature and its closing zero byte make 14, and filler brings
        // the payload to exactly `size` bytes. A size under 14 would make the filler length
        // negative.
        segment.append(QByteArray("Photoshop 3.0", 14)).append(QByteArray(size - 14, 'i'));
        segments += segment;
    }
    // The first two bytes are the start-of-image marker, which must stay in front; the segments go
    // between it and the rest of the file.
    return jpeg.left(2) + segments + jpeg.mid(2);
}

} // namespace

// Reading keywords from generated images and sidecars, and writing sidecars, with the `exiv2`
// tool as an independent reader. Every test checks that no image changed.
class TestKeywordFiles : public QObject
{
    Q_OBJECT

private slots:
    // When this fails, QtTest runs none of the test functions, so a missing tool is reported once
    // instead of in every test that reads with it.
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        QVERIFY2(!QStandardPaths::findExecutable(QStringLiteral("exiv2")).isEmpty(),
                 "the exiv2 tool reads the written sidecars independently (scripts/deps.sh)");
    }

    void init()
    {
        dir = std::make_unique<QTemporaryDir>();
        QVERIFY(dir->isValid());
        // The old entries name files in a folder that has been removed, and cleanup() would try to
        // hash them again.
        hashes.clear();
    }

    void cleanup()
    {
        // No test may change an image.
        for (auto image = hashes.constBegin(); image != hashes.constEnd(); ++image)
            QCOMPARE(tavrin::hashFile(image.key()), image.value());
        // Deletes the folder with all its files, so it has to come after the images have been
        // hashed.
        dir.reset();
    }

    void sources_data()
    {
        QTest::addColumn<QString>("format");
        QTest::addColumn<KeywordFixture>("embedded");
        QTest::addColumn<QByteArray>("baseSidecar");
        QTest::addColumn<QByteArray>("suffixSidecar");
        QTest::addColumn<QStringList>("tags");
        QTest::addColumn<QStringList>("skipped");

        using testsupport::sidecarPacket;
        const QByteArray none;
        // For rows with embedded metadata only: both sidecar columns stay empty, which sources()
        // takes to mean that no sidecar is made.
        const auto row = [&none](const char* name, const char* format,
                                 const KeywordFixture& embedded, const QStringList& tags,
                                 const QStringList& skipped = {}) {
            QTest::newRow(name) << QString::fromLatin1(format) << embedded << none << none << tags
                                << skipped;
        };
        row("JPEG dc:subject", "jpg", subjects({"cat", "dog"}), {"cat", "dog"});
        row("PNG dc:subject", "png", subjects({"cat", "dog"}), {"cat", "dog"});
        row("white space is kept", "jpg", subjects({"New York"}), {"New York"});
        KeywordFixture lightroom;
        // Levels are separated by "|" in this property and by "/" in a tag, so
        // "Places|Europe|Paris" is read as "Places/Europe/Paris". The tagsList fixture below
        // already uses "/" and is taken as it is.
        lightroom.hierarchical = QStringList{"Places|Europe|Paris"};
        row("lr:hierarchicalSubject", "jpg", lightroom, {"Places/Europe/Paris"});
        KeywordFixture digikam;
        digikam.tagsList = QStringList{"Places/Europe/Paris"};
        row("digiKam:TagsList", "png", digikam, {"Places/Europe/Paris"});
        row("IPTC Keywords", "jpg", iptc({"beach", "sea"}), {"beach", "sea"});
        // Without a declaration the single byte e9 is read as é. The next row has the two bytes c3
        // a9 with a declaration and must give the same tag.
        row("IPTC in ISO 8859-1", "jpg", iptc({"caf\xe9"}), {QStringLiteral("caf\u00e9")});
        row("IPTC declared UTF-8", "jpg", iptc({"caf\xc3\xa9"}, true),
            {QStringLiteral("caf\u00e9")});
        // A lone e9 is not valid UTF-8. Only that keyword is dropped and counted; "ok" beside it
        // is still read, and the file as a whole has no error.
        row("IPTC declared UTF-8 but not", "jpg", iptc({"caf\xe9", "ok"}, true), {"ok"},
            {"skipped 1 keyword: not UTF-8"});
        row("IPTC control characters", "jpg", iptc({"a\tb", "ok"}), {"ok"},
            {"skipped 1 keyword: control characters"});
        // A rating turns into as many dollar signs, here four, while -1 in the next row becomes
        // the tag "del".
        row("rating", "jpg", rated("4"), {"$$$$"});
        row("rejected", "png", rated("-1"), {"del"});
        // 9 lies outside -1 to 5, so the rating is skipped and reported, and the keyword "cat" is
        // kept.
        row("rating out of range", "jpg", rated("9", {"cat"}), {"cat"},
            {"skipped 1 rating: no number from -1 to 5"});
        // One distinct keyword per source makes the order visible in the result: IPTC, dc:subject,
        // the hierarchical subjects, the tags list and last the rating.
        KeywordFixture everything = iptc({"i"});
        everything.subjects = QStringList{"s"};
        everything.hierarchical = QStringList{"h|x"};
        everything.tagsList = QStringList{"d/y"};
        everything.rating = QStringLiteral("2");
        row("every source, in order", "jpg", everything, {"i", "s", "h/x", "d/y", "$$"});
        row("no keywords", "jpg", {}, {});

        // For rows with sidecars. The photo.xmp packet comes before the photo.jpg.xmp one in the
        // arguments, and nothing is expected to be skipped.
        const auto sidecars = [](const char* name, const char* format,
                                 const KeywordFixture& embedded, const QByteArray& base,
                                 const QByteArray& suffix, const QStringList& tags) {
            QTest::newRow(name) << QString::fromLatin1(format) << embedded << base << suffix
                                << tags << QStringList();
        };
        sidecars("sidecar photo.jpg.xmp", "jpg", {}, none, sidecarPacket(subjects({"side"})),
                 {"side"});
        sidecars("sidecar photo.xmp", "jpg", {}, sidecarPacket(subjects({"side"})), none,
                 {"side"});
        // Keywords add up, from the image, then photo.xmp, then photo.jpg.xmp. Ratings do not: of
        // 1 and 5 only the 5 from photo.jpg.xmp is left, as five dollar signs.
        sidecars("both sidecars", "jpg", subjects({"image"}), sidecarPacket(rated("1", {"base"})),
                 sidecarPacket(rated("5", {"suffix"})), {"image", "base", "suffix", "$$$$$"});
        // The sidecar's 3 replaces the image's 1, giving three dollar signs and not four.
        sidecars("the sidecar's rating wins", "jpg", rated("1"), none, sidecarPacket(rated("3")),
                 {"$$$"});
        sidecars("GIF with a sidecar", "gif", {}, none, sidecarPacket(subjects({"gif"})), {"gif"});
        sidecars("BMP with a sidecar", "bmp", {}, sidecarPacket(subjects({"bmp"})), none, {"bmp"});
        sidecars("sidecar keywords with levels", "png", {}, none, sidecarPacket(lightroom),
                 {"Places/Europe/Paris"});
    }

    void sources()
    {
        QFETCH(QString, format);
        QFETCH(KeywordFixture, embedded);
        QFETCH(QByteArray, baseSidecar);
        QFETCH(QByteArray, suffixSidecar);
        QFETCH(QStringList, tags);
        QFETCH(QStringList, skipped);

        const QString path = image(QStringLiteral("photo.") + format, format, embedded);
        // An empty path means the image could not be written, and nothing after this would then
        // test the reader.
        QVERIFY(!path.isEmpty());
        if (!baseSidecar.isEmpty())
            sidecar(path, SidecarName::BaseName, baseSidecar);
        if (!suffixSidecar.isEmpty())
            sidecar(path, SidecarName::WithSuffix, suffixSidecar);

        const FileKeywords found = keywords::readFileKeywords(path);
        QVERIFY2(found.error.isEmpty(), qPrintable(found.error));
        // Compared as lists, so the order of the tags counts as well as their presence.
        QCOMPARE(found.tags, tags);
        QCOMPARE(found.skipped, skipped);
    }

    // Hostile and damaged metadata: a clear error for the file, or what can be read of it, in
    // bounded time and memory.
    void hostileInput_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QByteArray>("sidecar");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QStringList>("tags");

        const QByteArray jpeg = fixtureBytes("jpg", subjects({"cat"}));
        const QByteArray png = fixtureBytes("png", subjects({"cat"}));
        // Has no keywords of its own, so in rows that use it any tag can only come from the
        // sidecar or the added segment.
        const QByteArray plainJpeg = fixtureBytes("jpg", {});
        const QByteArray none;
        // The packet is well formed and merely large (52,428,800 characters of filler), so it has
        // to be refused for its size and not as broken XML.
        const QByteArray bigPacket = testsupport::sidecarPacket(
            {}, QStringLiteral("<tst:Blob>%1</tst:Blob>").arg(QString(50 * 1024 * 1024, 'b')));
        // An error goes with an empty tag list: a file that fails gives none of its keywords, not
        // even those already found.
        const auto failure = [&none](const char* name, const QByteArray& content,
                                     const QByteArray& sidecar, const char* error) {
            QTest::newRow(name) << content << sidecar << QString::fromUtf8(error) << QStringList();
        };
        // The opposite case: no error, and exactly the tags that can still be read.
        const auto bounded = [&none](const char* name, const QByteArray& content,
                                     const QByteArray& sidecar, const QStringList& tags) {
            QTest::newRow(name) << content << sidecar << QString() << tags;
        };
        failure("empty file", QByteArray(), none, "the file is empty");
        failure("not an image", "hello", none, "not a JPEG, PNG, GIF or BMP image");
        failure("JPEG cut short in its header", jpeg.left(24), none,
                "its JPEG header is damaged or cut short");
        // Cutting 50 bytes off the end damages only image data; the keywords stand before it, so
        // "cat" is still found.
        bounded("JPEG cut short in its image data", jpeg.left(jpeg.size() - 50), none, {"cat"});
        failure("XMP segment that is no XML", testsupport::withJpegXmp(plainJpeg, "<no xml"), none,
                "its XMP packet is not valid XMP");
        // The bad byte is put in after the packet is built, as a fixture's text cannot carry it.
        // "cafX" and its replacement are both four bytes, so nothing else moves.
        failure("XMP segment that is not UTF-8",
                testsupport::withJpegXmp(
                    plainJpeg,
                    testsupport::sidecarPacket(subjects({"cafX"})).replace("cafX", "caf\xe9")),
                none, "its XMP packet is not valid XMP");
        // Each segment takes 60004 bytes with marker and length, so 200 make 12,000,800 bytes
        // against a limit of 8,388,608. No single segment is over the limit; their sum is.
        failure("12 MiB of IPTC segments", withIptcSegments(plainJpeg, 200, 60000), none,
                "it holds more than 8 MiB of metadata, more than is read");
        failure("PNG text chunk of 50 MiB",
                testsupport::withPngText(png, "XML:com.adobe.xmp", bigPacket), none,
                "it holds more than 8 MiB of metadata, more than is read");
        const QByteArray pngWithText =
            testsupport::withPngText(png, "Comment", QByteArray(1000, 'c'));
        // 33 bytes are the PNG signature (8) and the IHDR chunk (25); 500 more end partway through
        // the text chunk, which holds at least 1000 bytes.
        failure("PNG cut short in a text chunk", pngWithText.left(33 + 500), none,
                "its PNG metadata is damaged or cut short");
        bounded("PNG cut short in its image data", png.left(png.size() - 30), none, {"cat"});
        // An error about the sidecar starts with the sidecar's file name, while one about the
        // image itself has no such prefix.
        failure("sidecar that is no XML", plainJpeg, "<no xml", "photo.jpg.xmp: not valid XMP");
        failure("sidecar of 50 MiB", plainJpeg, bigPacket,
                "photo.jpg.xmp: it is larger than the 8 MiB a sidecar is read up to");
        // Going over the limit fails the whole file; the first 16000 keywords are not handed out
        // as a partial result.
        failure("100,000 keywords", plainJpeg, manyKeywordsPacket(100000),
                "it holds more than 16000 distinct keywords, more than an item may hold");
        QStringList sixteenThousand;
        // The list is built up to the engine's own limit but the packet below has a fixed 16000
        // keywords, so a change of maxTagCount makes this row fail and has to be matched here.
        for (int i = 0; i < tavrin::FileItemRecord::maxTagCount; ++i)
            sixteenThousand.append(QStringLiteral("keyword%1").arg(i));
        // Exactly 16000 is still allowed, which fixes the edge of the limit together with the row
        // for 100,000.
        bounded("16,000 keywords", plainJpeg, manyKeywordsPacket(16000), sixteenThousand);
        bounded("keyword with a control character", plainJpeg,
                testsupport::sidecarPacket(subjects({"a\tb", "ok"})), {"ok"});
        bounded("keyword longer than a tag", plainJpeg,
                testsupport::sidecarPacket(subjects({QString(5000, 'k'), "ok"})), {"ok"});
    }

    void hostileInput()
    {
        QFETCH(QByteArray, content);
        QFETCH(QByteArray, sidecar);
        QFETCH(QString, error);
        QFETCH(QStringList, tags);

        // The name always ends in .jpg, even for PNG content or plain text, so the format has to
        // be found from the bytes and not from the suffix.
        const QString path = dir->filePath(QStringLiteral("photo.jpg"));
        testsupport::writeFile(path, content);
        // The file was not made by image(), so it is entered by hand for the check in cleanup().
        hashes.insert(path, tavrin::hashFile(path));
        // The fetched variable `sidecar` hides the method of that name, hence `this->`.
        if (!sidecar.isEmpty())
            this->sidecar(path, SidecarName::WithSuffix, sidecar);

        const FileKeywords found = keywords::readFileKeywords(path);
        QCOMPARE(found.error, error);
        QCOMPARE(found.tags, tags);
        // The same bytes without the disk, as the fuzzer reads them.
        const FileKeywords fromBytes = keywords::readKeywordBytes(content, sidecar);
        // Only whether there is an error is compared here, not its wording.
        QCOMPARE(fromBytes.error.isEmpty(), error.isEmpty());
    }

    // A FIFO or a folder where the sidecar should be is refused at once, not waited on.
    void sidecarMustBeARegularFile_data()
    {
        QTest::addColumn<bool>("fifo");
        QTest::newRow("FIFO") << true;
        QTest::newRow("folder") << false;
    }

    void sidecarMustBeARegularFile()
    {
        QFETCH(bool, fifo);
        const QString path =
            image(QStringLiteral("photo.jpg"), QStringLiteral("jpg"), subjects({"cat"}));
        // The C calls below take a path in the file system's encoding, not a QString.
        const QByteArray sidecar = QFile::encodeName(path + QStringLiteral(".xmp"));
        // Opening a FIFO for reading normally waits for a writer, and none ever comes here, so a
        // reader that just opened the path would hang the test.
        QVERIFY(fifo ? ::mkfifo(sidecar.constData(), 0600) == 0
                     : ::mkdir(sidecar.constData(), 0700) == 0);
        const FileKeywords found = keywords::readFileKeywords(path);
        QCOMPARE(found.error, QStringLiteral("photo.jpg.xmp: not a regular file"));
        // The image's own "cat" is not returned either: a sidecar that is refused fails the file
        // as a whole.
        QVERIFY(found.tags.isEmpty());
    }

    void writesNewSidecar_data()
    {
        QTest::addColumn<int>("name");
        QTest::addColumn<QString>("sidecarName");
        QTest::newRow("photo.jpg.xmp") << int(SidecarName::WithSuffix) << "photo.jpg.xmp";
        QTest::newRow("photo.xmp") << int(SidecarName::BaseName) << "photo.xmp";
    }

    void writesNewSidecar()
    {
        QFETCH(int, name);
        QFETCH(QString, sidecarName);

        const QString path = image(QStringLiteral("photo.jpg"), QStringLiteral("jpg"), {});
        // One tag of each kind: a rating, a keyword with a space, one with levels, a plain one and
        // a rotation. The rotation must not reach the sidecar.
        const QStringList stored{"$$$", "New York", "Places/Europe/Paris", "cat", "rotate=90"};
        const keywords::SidecarWrite written =
            keywords::writeSidecar(path, SidecarName(name), tagSet(stored));
        QVERIFY2(written.error.isEmpty(), qPrintable(written.error));
        QCOMPARE(written.outcome, SidecarOutcome::Created);
        QCOMPARE(written.path, dir->filePath(sidecarName));

        const QMap<QString, QString> properties = testsupport::exivToolProperties(written.path);
        QCOMPARE(properties.value("Xmp.dc.subject"),
                 QStringLiteral("New York, Places/Europe/Paris, cat"));
        // Only the keyword with levels is written here, with "|" between them, in addition to its
        // place in dc:subject.
        QCOMPARE(properties.value("Xmp.lr.hierarchicalSubject"),
                 QStringLiteral("Places|Europe|Paris"));
        QCOMPARE(properties.value("Xmp.xmp.Rating"), QStringLiteral("3"));
        // Exactly the three properties compared above, so nothing else, such as the rotation, was
        // written under another name.
        QCOMPARE(properties.size(), 3);

        // Read back, the sidecar gives the tags it was written from, but the rotation.
        const FileKeywords found = keywords::readFileKeywords(path);
        QVERIFY2(found.error.isEmpty(), qPrintable(found.error));
        // mid(0, 4) leaves out the last entry, "rotate=90". Sets are compared because the rating
        // is read last though it stands first in `stored`, and the keyword with levels is held by
        // two properties.
        QCOMPARE(tagSet(found.tags), tagSet(stored.mid(0, 4)));
    }

    // An existing sidecar keeps every property this program does not write, and its
    // permission bits; the ones it writes say what the tags say, a rating no longer given
    // included.
    void updateKeepsForeignProperties()
    {
        const QString path = image(QStringLiteral("photo.jpg"), QStringLiteral("jpg"), {});
        // Covers different shapes a writer could lose: a simple value, a property in the tst
        // namespace, a text by language, and a structure inside a sequence.
        const QString extra = QStringLiteral(
            "<photoshop:City>Paris</photoshop:City>"
            "<tst:Note>kept</tst:Note>"
            "<dc:title><rdf:Alt><rdf:li xml:lang=\"x-default\">Title</rdf:li></rdf:Alt>"
            "</dc:title>"
            "<xmpMM:History><rdf:Seq><rdf:li rdf:parseType=\"Resource\">"
            "<stEvt:action>saved</stEvt:action></rdf:li></rdf:Seq></xmpMM:History>");
        const QString sidecarPath = sidecar(
            path, SidecarName::WithSuffix, testsupport::sidecarPacket(rated("5", {"old"}), extra));
        // Set explicitly so that the comparison at the end does not depend on the umask of whoever
        // runs the test.
        QVERIFY(::chmod(QFile::encodeName(sidecarPath).constData(), 0640) == 0);
        QMap<QString, QString> before = testsupport::exivToolProperties(sidecarPath);
        QCOMPARE(before.value("Xmp.dc.subject"), QStringLiteral("old"));

        // These tags hold no rating, while the sidecar has a 5; the update has to remove it rather
        // than leave it standing.
        const keywords::SidecarWrite written =
            keywords::writeSidecar(path, SidecarName::WithSuffix, tagSet({"cat", "A/B"}));
        QVERIFY2(written.error.isEmpty(), qPrintable(written.error));
        QCOMPARE(written.outcome, SidecarOutcome::Updated);

        QMap<QString, QString> after = testsupport::exivToolProperties(sidecarPath);
        // take() removes each value as it is checked, so that only properties the program does not
        // write are left for the comparison with `before`.
        QCOMPARE(after.take("Xmp.dc.subject"), QStringLiteral("A/B, cat"));
        QCOMPARE(after.take("Xmp.lr.hierarchicalSubject"), QStringLiteral("A|B"));
        QVERIFY(!after.contains("Xmp.xmp.Rating"));
        // The old keyword and rating are the values that were meant to change. The hierarchical
        // subject needs no removal, since the old sidecar had none.
        before.remove("Xmp.dc.subject");
        before.remove("Xmp.xmp.Rating");
        QCOMPARE(after, before);
        QCOMPARE(after.value("Xmp.tst.Note"), QStringLiteral("kept"));
        QCOMPARE(testsupport::permissionsOf(sidecarPath), 0640);
        // No temporary copy may stay behind in the folder after a successful write either.
        QCOMPARE(temporariesIn(dir->path()), QStringList());
    }

    // A sidecar that already says what the tags say is not written again, whatever order its
    // keywords are in; nor is one made for a file without tags.
    void sidecarIsWrittenOnlyWhenItChanges()
    {
        const QString path = image(QStringLiteral("photo.jpg"), QStringLiteral("jpg"), {});
        const QString sidecarPath = sidecar(path, SidecarName::WithSuffix,
                                            testsupport::sidecarPacket(rated("2", {"b", "a"})));
        // The exact bytes are kept, since a rewrite could say the same thing in a different form.
        const QByteArray foreign = testsupport::readFile(sidecarPath);
        struct stat before;
        QVERIFY(::stat(QFile::encodeName(sidecarPath).constData(), &before) == 0);

        const keywords::SidecarWrite same =
            keywords::writeSidecar(path, SidecarName::WithSuffix, tagSet({"$$", "a", "b"}));
        QCOMPARE(same.outcome, SidecarOutcome::Unchanged);
        struct stat after;
        QVERIFY(::stat(QFile::encodeName(sidecarPath).constData(), &after) == 0);
        // A sidecar replaced by a new file with the same bytes would have another inode number,
        // which the comparison of the content alone would not show.
        QCOMPARE(after.st_ino, before.st_ino);
        QCOMPARE(testsupport::readFile(sidecarPath), foreign);

        // A rotation is not written to sidecars, so this counts as having no tags. The other
        // sidecar name is used because photo.jpg.xmp already exists.
        const keywords::SidecarWrite none =
            keywords::writeSidecar(path, SidecarName::BaseName, tagSet({"rotate=90"}));
        QCOMPARE(none.outcome, SidecarOutcome::NothingToWrite);
        // The result still names the path the sidecar would have had, but no file is there.
        QVERIFY(!QFileInfo::exists(none.path));
    }

    // An existing sidecar that cannot be read as XMP is never replaced, since its content would
    // be lost.
    void unreadableSidecarIsLeftAlone()
    {
        const QString path = image(QStringLiteral("photo.jpg"), QStringLiteral("jpg"), {});
        const QString sidecarPath = sidecar(path, SidecarName::WithSuffix, "<not xmp");
        const keywords::SidecarWrite written =
            keywords::writeSidecar(path, SidecarName::WithSuffix, tagSet({"cat"}));
        QCOMPARE(written.outcome, SidecarOutcome::Failed);
        QCOMPARE(written.error, QStringLiteral("not valid XMP; the sidecar is left as it is"));
        // The error alone is not enough: the bytes on disk must be the same as before the attempt.
        QCOMPARE(testsupport::readFile(sidecarPath), QByteArray("<not xmp"));
    }

    // A write that fails (the disk is full) leaves the old sidecar whole and nothing else.
    void failedWriteLeavesTheOldSidecar()
    {
        // Everything in this test lives on this mount and not in `dir`, which is why the image is
        // made without image() and its hash is compared by hand.
        testsupport::SmallFileSystem small("1m");
        if (!small.isMounted())
            QSKIP("needs root and a private mount namespace to mount a small file system");
        const QString path = small.path() + QStringLiteral("/photo.jpg");
        QVERIFY(!testsupport::writeKeywordImage(path, QStringLiteral("jpg"), 1).isEmpty());
        // Checked here: the file system goes with the test.
        const QString hash = tavrin::hashFile(path);
        const QByteArray old = testsupport::sidecarPacket(subjects({"old"}));
        // Written before fill(), while there is still room for it.
        const QString sidecarPath = sidecar(path, SidecarName::WithSuffix, old);
        small.fill();

        // 2000 keywords make the new sidecar far larger than the old one, so it cannot fit into a
        // little space left over.
        QStringList many;
        for (int i = 0; i < 2000; ++i)
            many.append(QStringLiteral("keyword%1").arg(i));
        const keywords::SidecarWrite written =
            keywords::writeSidecar(path, SidecarName::WithSuffix, tagSet(many));
        QCOMPARE(written.outcome, SidecarOutcome::Failed);
        QVERIFY(!written.error.isEmpty());
        QCOMPARE(testsupport::readFile(sidecarPath), old);
        // The half-written copy must be gone too, or every failed try would use up more of a full
        // disk.
        QCOMPARE(temporariesIn(small.path()), QStringList());
        QCOMPARE(tavrin::hashFile(path), hash);
    }

    // A sidecar that is a link is updated where it leads and stays a link.
    void linkedSidecarStaysALink()
    {
        const QString path = image(QStringLiteral("photo.jpg"), QStringLiteral("jpg"), {});
        QVERIFY(QDir(dir->path()).mkdir(QStringLiteral("elsewhere")));
        const QString target = dir->filePath(QStringLiteral("elsewhere/shared.xmp"));
        // The real sidecar lies in another folder, so a write that looked only beside the image
        // would miss it.
        testsupport::writeFile(target, testsupport::sidecarPacket(subjects({"old"})));
        QVERIFY(QFile::link(target, path + QStringLiteral(".xmp")));

        const keywords::SidecarWrite written =
            keywords::writeSidecar(path, SidecarName::WithSuffix, tagSet({"new"}));
        QVERIFY2(written.error.isEmpty(), qPrintable(written.error));
        // The result reports the link's path. Renaming a new file over that path would have turned
        // the link into a regular file and left the target with "old".
        QVERIFY(QFileInfo(written.path).isSymLink());
        QCOMPARE(testsupport::exivToolProperties(target).value("Xmp.dc.subject"),
                 QStringLiteral("new"));
    }

    void sharedBaseSidecars()
    {
        const QStringList paths{"/p/a.jpg", "/p/a.png", "/p/b.jpg", "/q/a.jpg", "/p/b.jpg.bak"};
        // a.jpg and a.png in /p would both use /p/a.xmp. /q/a.jpg lies in another folder, and
        // b.jpg.bak loses only its last suffix, so it does not clash with b.jpg.
        QCOMPARE(keywords::sharedBaseSidecars(paths), (QStringList{"/p/a.jpg", "/p/a.png"}));
    }

    // What the metadata reader is given of each format: only the segments and chunks that hold
    // keywords, never the image data or EXIF.
    void imageHeaders_data()
    {
        QTest::addColumn<QString>("format");
        QTest::addColumn<int>("expected");
        QTest::addColumn<bool>("hasHeader");
        QTest::newRow("JPEG") << "jpg" << int(keywords::ImageFormat::Jpeg) << true;
        QTest::newRow("PNG") << "png" << int(keywords::ImageFormat::Png) << true;
        // GIF and BMP are recognised but give no header bytes and no error.
        QTest::newRow("GIF") << "gif" << int(keywords::ImageFormat::Gif) << false;
        QTest::newRow("BMP") << "bmp" << int(keywords::ImageFormat::Bmp) << false;
    }

    void imageHeaders()
    {
        QFETCH(QString, format);
        QFETCH(int, expected);
        QFETCH(bool, hasHeader);

        QByteArray content = fixtureBytes(format, {});
        // The inserted EXIF segment is 18 bytes: the marker (2) and a length of 0x10 = 16 that
        // covers itself (2), the identifier (6) and a TIFF header (8). The size is passed
        // explicitly because the zero bytes would otherwise end the string.
        if (format == QLatin1String("jpg")) {
            // An EXIF segment first, as cameras write it.
            content.insert(2, QByteArray("\xff\xe1\x00\x10"
                                         "Exif\0\0MM\0\x2a\0\0\0\x08",
                                         18));
            // Gives the header a segment to keep. "<x/>" is no real XMP packet, yet no error is
            // expected, since the content is not parsed at this stage.
            content = testsupport::withJpegXmp(content, "<x/>");
        }
        QBuffer device(&content);
        QVERIFY(device.open(QIODevice::ReadOnly));
        const keywords::ImageHeader header =
            keywords::readImageHeader(device, keywords::maxMetadataBytes);
        QVERIFY2(header.error.isEmpty(), qPrintable(header.error));
        QCOMPARE(int(header.format), expected);
        QCOMPARE(!header.bytes.isEmpty(), hasHeader);
        // The EXIF segment comes before the XMP one, so the reader has to step over it and go on,
        // not stop there.
        QVERIFY(!header.bytes.contains("Exif"));
        QVERIFY(header.bytes.size() < 200);
    }

private:
    static tavrin::TagSet tagSet(const QStringList& tags)
    {
        return tavrin::TagSet(tags.begin(), tags.end());
    }

    // An image in the scratch folder, remembered so that cleanup() can check it is unchanged.
    QString image(const QString& name, const QString& format, const KeywordFixture& keywords)
    {
        // The counter is not reset between tests, so each image made through image() or
        // fixtureBytes() in a run passes a different number.
        const QString path =
            testsupport::writeKeywordImage(dir->filePath(name), format, ++imageCount, keywords);
        // An image that could not be written is not remembered; callers see the empty path
        // instead.
        if (!path.isEmpty())
            hashes.insert(path, tavrin::hashFile(path));
        return path;
    }

    // Takes the name from keywords::sidecarPath(), so the fixtures follow the program's own
    // naming. Sidecars are not hashed, since tests are meant to change them.
    QString sidecar(const QString& imagePath, SidecarName name, const QByteArray& packet)
    {
        const QString path = keywords::sidecarPath(imagePath, name);
        testsupport::writeFile(path, packet);
        return path;
    }

    // The bytes of a fixture image, made in a folder of their own.
    QByteArray fixtureBytes(const QString& format, const KeywordFixture& keywords)
    {
        // The folder is deleted on return, after the bytes have been read, so these images are
        // never entered in `hashes`.
        QTemporaryDir scratch;
        const QString path = testsupport::writeKeywordImage(
            scratch.filePath(QStringLiteral("fixture.") + format), format, ++imageCount, keywords);
        return testsupport::readFile(path);
    }

    static QStringList temporariesIn(const QString& folder)
    {
        // The names start with a dot, so without QDir::Hidden the list would always be empty and
        // the checks that rely on it could not fail.
        return QDir(folder).entryList({QStringLiteral(".tavrin-copy-*")},
                                      QDir::Files | QDir::Hidden | QDir::System);
    }

    std::unique_ptr<QTemporaryDir> dir;
    // Maps the path of each image to its hash at the time it was made.
    QMap<QString, QString> hashes;
    int imageCount = 0;
};

int main(int argc, char** argv)
{
    // Runs before the application object exists, which is why main() is written out instead of
    // using QTEST_MAIN. The test of a full disk mounts a file system and is skipped where that is
    // not possible.
    testsupport::enterPrivateMountNamespace();
    QCoreApplication application(argc, argv);
    TestKeywordFiles test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_keywordfiles.moc"
