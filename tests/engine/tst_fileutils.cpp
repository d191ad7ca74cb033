// SPDX-License-Identifier: MIT
#include "engine/exifreader.h"
#include "engine/fileiterator.h"
#include "engine/fileutils.h"
#include "engine/filewrites.h"
#include "support/mountsupport.h"
#include "support/testsupport.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <csignal>
#include <fcntl.h>
#include <memory>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace tavrin;
using namespace testsupport;

namespace {

// Gives an empty array both for a file that cannot be opened and for one that is empty, so a
// comparison with QByteArray() does not tell the two apart. Tests that care check
// QFileInfo::exists() as well.
QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The debug line a logged primitive writes: its literal, then each path in double quotes.
QByteArray logLine(const char* literal, const QStringList& paths)
{
    // With the literal "MOVE " and the paths /a and /b this gives MOVE, two spaces, "/a", one
    // space, "/b": the literal brings a space of its own and the loop puts another before each
    // path. QTest::ignoreMessage() compares the whole text, so the double space matters, and an
    // announced message that never comes fails the test.
    QByteArray line = literal;
    for (const QString& path : paths)
        line += " \"" + path.toUtf8() + '"';
    return line;
}

// Drains the iterator until next() returns an empty string, which is its end mark. The result is
// sorted so that comparisons do not depend on the file system's listing order. Duplicates are
// kept, so a file listed twice makes a comparison fail.
QStringList walk(const QString& path, bool includeAllNames, bool recursive)
{
    FileIterator iterator(path, includeAllNames, recursive);
    QStringList files;
    for (QString file = iterator.next(); !file.isEmpty(); file = iterator.next())
        files.append(file);
    files.sort();
    return files;
}

// Writes a one-byte file under a raw byte name, which QFile cannot spell when it is no valid
// UTF-8.
bool writeRawName(const QByteArray& path)
{
    // The file gets one byte because a walk skips empty files. With content in it, the name is the
    // only reason left for a walk to leave it out.
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    const bool written = ::write(fd, "x", 1) == 1;
    // close() stands first so that the descriptor is closed even when the write failed.
    return ::close(fd) == 0 && written;
}

// The parts of a directory entry that tests vary. exifJpeg() writes the type and the count itself,
// the same for each entry.
struct IfdEntry
{
    quint16 tag;
    quint16 value;
};

// A JPEG whose first segment is EXIF APP1 with one image directory holding `entries` as SHORTs.
// `declaredCount` < 0 declares the real number of entries; `padding` zero bytes precede the
// directory, which `ifdOffset` then has to skip.
QByteArray exifJpeg(bool bigEndian, const QList<IfdEntry>& entries, quint32 ifdOffset = 8,
                    int declaredCount = -1, int padding = 0)
{
    // The TIFF block is built apart because the offsets in it count from its own start and the
    // segment length needs its final size. In the finished JPEG it begins at byte 12: 2 bytes of
    // start marker, 2 of segment marker, 2 of length and 6 of "Exif" with two zeros. The rows that
    // cut or patch the bytes rely on that.
    QByteArray tiff;
    auto put16 = [&](quint16 v) {
        uchar b[2];
        bigEndian ? qToBigEndian(v, b) : qToLittleEndian(v, b);
        tiff.append(reinterpret_cast<const char*>(b), 2);
    };
    auto put32 = [&](quint32 v) {
        uchar b[4];
        bigEndian ? qToBigEndian(v, b) : qToLittleEndian(v, b);
        tiff.append(reinterpret_cast<const char*>(b), 4);
    };
    tiff.append(bigEndian ? "MM" : "II");
    put16(42);
    // The header is 8 bytes long (2 + 2 + 4), so the default offset of 8 points right behind it,
    // and 10 bytes of padding need an offset of 18. The value is written unchecked, which lets a
    // row point far outside the data.
    put32(ifdOffset);
    tiff.append(padding, '\0');
    // Only the count field follows declaredCount. The entries written below stay the real ones, so
    // a larger count promises entries that the data does not hold.
    put16(declaredCount < 0 ? quint16(entries.size()) : quint16(declaredCount));
    for (const IfdEntry& entry : entries) {
        put16(entry.tag);
        put16(3); // SHORT
        put32(1);
        // A SHORT fills the first two bytes of the four-byte value field in either byte order, and
        // the two zero bytes after it fill the rest. That makes 12 bytes an entry: 2 + 2 + 4 + 2 +
        // 2.
        put16(entry.value);
        put16(0);
    }
    // The offset of the next directory; zero ends the chain.
    put32(0);

    QByteArray jpeg = QByteArray::fromHex("ffd8ffe1");
    // The length counts its own 2 bytes, the 6 of the EXIF name and the TIFF block, but not the
    // marker. With one entry the block is 8 + 2 + 12 + 4 = 26 bytes, so the length is 34. It is
    // big-endian whatever the byte order inside the block.
    const quint16 segmentLength = quint16(2 + 6 + tiff.size());
    jpeg.append(char(segmentLength >> 8)).append(char(segmentLength & 0xff));
    // The two zeros are appended by count, because a plain C string would end at the first of
    // them.
    jpeg.append("Exif", 4).append(2, '\0').append(tiff);
    return jpeg.append(QByteArray::fromHex("ffd9"));
}

// One JPEG segment: the marker, the big-endian length (which counts itself) and the payload.
// `declaredLength` < 0 declares the real length.
QByteArray segment(quint8 marker, const QByteArray& payload, int declaredLength = -1)
{
    // A payload of 14 bytes is declared as 16. A given declaredLength changes only these two bytes
    // and never the payload, so a test can make the length disagree with what follows.
    const int length = declaredLength < 0 ? int(payload.size()) + 2 : declaredLength;
    QByteArray bytes("\xff", 1);
    bytes.append(char(marker)).append(char(length >> 8)).append(char(length & 0xff));
    return bytes.append(payload);
}

QByteArray jfifSegment()
{
    return segment(0xE0, QByteArray::fromHex("4a46494600010100000100010000"));
}

QByteArray iccSegment()
{
    // The size is spelled out because the name contains a zero byte. With 300 bytes of filling the
    // length is 14 + 300 + 2 = 316, or 0x013C, so both length bytes are in use and a reader that
    // took only the low one would land in the wrong place.
    return segment(0xE2, QByteArray("ICC_PROFILE\0\x01\x01", 14) + QByteArray(300, '\x5a'));
}

QByteArray xmpSegment()
{
    // It has the same marker, 0xE1, as the EXIF segment, so a reader cannot go by the marker alone
    // and has to look at how the payload begins. The size of 41 keeps the text behind the embedded
    // zero.
    return segment(0xE1, QByteArray("http://ns.adobe.com/xap/1.0/\0<x:xmpmeta/>", 41));
}

// `jpeg` (which starts with the start-of-image marker) with `segments` put before its first one.
QByteArray withSegmentsFirst(const QByteArray& jpeg, const QByteArray& segments)
{
    return jpeg.left(2) + segments + jpeg.mid(2);
}

// Lowers the file-size limit of this process so that writes past it fail (EFBIG) instead of
// raising SIGXFSZ; restores both on destruction.
class FileSizeLimit
{
public:
    // The signal is ignored before the limit is lowered, since a write past the limit would
    // otherwise end the process. Both settings hold for the whole process, so an object should
    // live only around the write under test. The caller must check `active` before relying on the
    // limit.
    explicit FileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &saved);
        previousHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = saved;
        // Only the soft limit is lowered. The hard limit stays as it was, which lets the
        // destructor raise the soft one again without privileges.
        limit.rlim_cur = bytes;
        active = setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }
    ~FileSizeLimit()
    {
        // Undone in the reverse order: the limit goes back up while the signal is still ignored,
        // so there is no moment with a low limit and the default, fatal handling.
        setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, previousHandler);
    }
    // A second object with the same saved values would restore them while the first still relies
    // on the lowered limit.
    Q_DISABLE_COPY_MOVE(FileSizeLimit)

    bool active = false;

private:
    rlimit saved{};
    void (*previousHandler)(int) = nullptr;
};

// The ways one file is reached under two names: "src" is the file, "hard" a hard link to it,
// "soft" a symbolic link to it, "sub" a folder beside it.
void addSameFileRows()
{
    // Adds the columns as well as the rows, so a caller may add further rows only after this call
    // and must not declare the two columns again.
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("destination");

    QTest::newRow("hard link") << "src"
                               << "hard";
    QTest::newRow("hard link as source") << "hard"
                                         << "src";
    QTest::newRow("symbolic link") << "src"
                                   << "soft";
    QTest::newRow("symbolic link as source") << "soft"
                                             << "src";
    QTest::newRow("through a dot") << "src"
                                   << "./src";
    // The system resolves this name through "sub", so it works only because makeSameFileNames()
    // creates that folder.
    QTest::newRow("through a dot-dot") << "src"
                                       << "sub/../src";
}

// Writes "src" into `dir` with the other names the rows above use.
bool makeSameFileNames(const QString& dir, const QByteArray& content)
{
    writeFile(dir + "/src", content);
    // ::link() makes the hard link, while QFile::link() makes a symbolic one. The symbolic link's
    // target is the bare "src", which is resolved from the folder that holds the link. The chain
    // stops at the first failure and returns false.
    return ::link(QFile::encodeName(dir + "/src").constData(),
                  QFile::encodeName(dir + "/hard").constData()) == 0 &&
           QFile::link("src", dir + "/soft") && QDir(dir).mkdir("sub");
}

// The path of the helper program comes from a macro set by the build.
// killedCopyLeavesNoTemporary() starts it as a process of its own, so that killing it does not end
// the test.
const QString fileWorker = QStringLiteral(TAVRIN_FILE_WORKER);

// The names in `folder` that are temporaries of this program's writes.
QStringList temporariesIn(const QString& folder)
{
    // The names begin with a dot, so without QDir::Hidden the list would come back empty and the
    // checks for leftovers would pass whatever was there.
    return QDir(folder).entryList({QStringLiteral(".tavrin-copy-*")},
                                  QDir::AllEntries | QDir::Hidden | QDir::System);
}

// How a copy under test is made; "move" is the move to another file system that the file
// operations make: a rename that fails across devices, a copy for a move, the source removed.
bool copyBy(const QString& how, const QString& source, const QString& destination)
{
    // The strings are those of the "how" column in copiesKeepPermissionBits_data(). Any string not
    // matched by the three tests falls through to the move.
    if (how == QLatin1String("copyFile"))
        return copyFile(source, destination);
    if (how == QLatin1String("replacing"))
        return copyFileReplacing(source, destination);
    if (how == QLatin1String("for a move"))
        return copyFileReplacing(source, destination, ReplaceCopy::ForMove);
    bool crossDevice = false;
    // The steps run in this order and stop at the first that fails. If the rename succeeds, the
    // result is false, because the two paths were then on one file system and the case was not
    // tried at all. The source is removed only after the copy has succeeded.
    return !replaceFile(source, destination, &crossDevice) && crossDevice &&
           copyFileReplacing(source, destination, ReplaceCopy::ForMove) && removeFile(source);
}

// A process id that no process has any longer: that of a program that has ended.
qint64 goneProcessId()
{
    QProcess ended;
    ended.start(QStringLiteral("true"), QStringList());
    if (!ended.waitForStarted())
        return 0;
    // Read while the program is started, since QProcess no longer reports the id once the process
    // has finished. The wait after it also collects the exit status, without which the id would
    // still belong to a zombie. The result is 0 if the program could not be started.
    const qint64 pid = ended.processId();
    ended.waitForFinished();
    return pid;
}

} // namespace

// Checks the file primitives, the folder walk, the temporaries of writes and the EXIF reader
// against real files. The tests share one temporary directory and keep apart by using different
// names below it. Where the rows of one test would disturb each other, the test makes a fresh
// directory for each row.
class TestFileUtils : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this once before the tests, and they depend on the `root` it sets.
    void initTestCase();

    // Qt Test runs a function ending in _data first and then the function of the plain name once
    // for each row it added. The column names and types must agree with the QFETCH calls.
    void isImageFileRows_data();
    void isImageFileRows();
    void isVisibleNameRows_data();
    void isVisibleNameRows();
    void mkdirPathOneLevel();

    void iteratorSkipsHiddenAndEmpty_data();
    void iteratorSkipsHiddenAndEmpty();
    void iteratorLargeNestedFolders();
    void iteratorSingleFile_data();
    void iteratorSingleFile();
    void iteratorRecursion_data();
    void iteratorRecursion();
    void iteratorOrderAndFolders();
    void iteratorCanonicalPaths_data();
    void iteratorCanonicalPaths();
    void iteratorListsLinkedFileOnce_data();
    void iteratorListsLinkedFileOnce();

    void copyFileCopiesContent();
    void copyFileFailures_data();
    void copyFileFailures();
    void copyFileRemovesPartialCopy();
    void copyFileOntoItself_data();
    void copyFileOntoItself();
    void moveFileResults();
    void moveFileOntoItself_data();
    void moveFileOntoItself();
    void removeFileResults();
    void removeDirResults();
    void mkdirPrivateOneLevel();

    void copiesKeepPermissionBits_data();
    void copiesKeepPermissionBits();
    void pendingFileCommits_data();
    void pendingFileCommits();
    void staleTemporariesAreRemoved_data();
    void staleTemporariesAreRemoved();
    void killedCopyLeavesNoTemporary_data();
    void killedCopyLeavesNoTemporary();

    void exifRotation_data();
    void exifRotation();
    void exifSegmentLayouts_data();
    void exifSegmentLayouts();

private:
    QTemporaryDir tmp;
    // The walk returns canonical paths and the expected paths are built from this one. If it held
    // a link, as a temporary directory's path can, they would not match.
    QString root; // canonical path of tmp
};

void TestFileUtils::initTestCase()
{
    QVERIFY(tmp.isValid());
    root = QDir(tmp.path()).canonicalPath();
    // canonicalPath() is empty for a path that does not exist. With an empty root, names such as
    // root + "/mkdir" would lie at the top of the file system.
    QVERIFY(!root.isEmpty());
}

void TestFileUtils::isImageFileRows_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("expected");
    QTest::newRow("upper JPG") << "photo.JPG" << true;
    QTest::newRow("lower jpg") << "photo.jpg" << true;
    QTest::newRow("mixed png in path") << "/some/dir.d/pic.PnG" << true;
    QTest::newRow("gif") << "a.gif" << true;
    QTest::newRow("bmp") << "a.Bmp" << true;
    QTest::newRow("jpeg") << "scan.jpeg" << true;
    QTest::newRow("upper JPE") << "scan.JPE" << true;
    QTest::newRow("mixed JpEg in path") << "/some/dir.jpg/scan.JpEg" << true;
    QTest::newRow("jpegx") << "scan.jpegx" << false;
    QTest::newRow("jp") << "scan.jp" << false;
    // Only the part behind the last slash may supply the suffix. Searching the whole path for the
    // last dot would find ".jpeg/notes" here.
    QTest::newRow("dotless name in jpeg folder") << "/a.jpeg/notes" << false;
    QTest::newRow("no dot") << "photo" << false;
    QTest::newRow("last suffix counts") << "photo.jpg.txt" << false;
    QTest::newRow("tiff") << "scan.tif" << false;
    // A name that is nothing but a suffix counts as an image, as QFileInfo sees it.
    // isVisibleName() is a separate test and refuses names with a leading dot.
    QTest::newRow("dot name") << ".jpg" << true;
    QTest::newRow("trailing dot") << "photo." << false;
    QTest::newRow("folder with suffix") << "/pics.jpg/" << false;
    QTest::newRow("dotless name in dotted folder") << "/a.jpg/photo" << false;
    QTest::newRow("four letters") << "a.jpgx" << false;
    // Upper-casing goes beyond ASCII: a dotless i becomes I, a full-width j stays full-width.
    QTest::newRow("dotless i") << QString::fromUtf8("a.g\u0131f") << true;
    QTest::newRow("full-width letter") << QString::fromUtf8("a.\uff4apg") << false;
}

void TestFileUtils::isImageFileRows()
{
    QFETCH(QString, name);
    QFETCH(bool, expected);
    QCOMPARE(isImageFile(name), expected);
    const QStringList suffixes = {"JPG", "JPEG", "JPE", "PNG", "GIF", "BMP"};
    // The second check takes QFileInfo as the measure, so a row whose expected value differs from
    // Qt's idea of a suffix fails too. A new image format has to be added to this list as well as
    // to the rows.
    QCOMPARE(isImageFile(name), suffixes.contains(QFileInfo(name).suffix().toUpper()));
    QCOMPARE(fileNameOf(name), QFileInfo(name).fileName());
}

void TestFileUtils::isVisibleNameRows_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("expected");
    QTest::newRow("plain") << "a.jpg" << true;
    // Only the first character decides; the same marks further on do not hide a name.
    QTest::newRow("marks inside") << "a_.,b" << true;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("dot") << ".a.jpg" << false;
    QTest::newRow("underscore") << "_a.jpg" << false;
    QTest::newRow("comma") << ",a.jpg" << false;
}

void TestFileUtils::isVisibleNameRows()
{
    QFETCH(QString, name);
    QFETCH(bool, expected);
    QCOMPARE(isVisibleName(name), expected);
}

void TestFileUtils::mkdirPathOneLevel()
{
    const QString base = root + "/mkdir";
    QVERIFY(mkdirPath(base));
    QVERIFY(QFileInfo(base).isDir());
    QVERIFY2(!mkdirPath(base), "an existing folder reports false");
    // Neither "x" nor "y" exists, so success would need two folders to be made.
    QVERIFY2(!mkdirPath(base + "/x/y"), "only one level is made");

    const QString previous = QDir::currentPath();
    QVERIFY(QDir::setCurrent(base));
    // The result is kept and checked only after the old working directory is back. QVERIFY returns
    // from the function when it fails, and the change, which holds for the whole process, would
    // then reach the later tests.
    const bool made = mkdirPath("relative");
    QDir::setCurrent(previous);
    QVERIFY(made);
    QVERIFY(QFileInfo(base + "/relative").isDir());
}

void TestFileUtils::iteratorSkipsHiddenAndEmpty_data()
{
    QTest::addColumn<bool>("includeAllNames");
    // Each name in so many numbered copies: a folder of hundreds is stat-ed on two threads.
    QTest::addColumn<int>("copies");
    QTest::addColumn<QStringList>("expected");
    // The default directory filter lists no hidden (dot) files, so even with all names
    // included .hidden.jpg never shows; the empty file is always skipped.
    QTest::newRow("visible names") << false << 1 << QStringList{"a.jpg"};
    QTest::newRow("all names") << true << 1 << QStringList{",y.jpg", "_x.jpg", "a.jpg"};
    // With 150 copies of five names the folder holds 750 files, of which 150 are expected here and
    // 450 in the row with all names.
    QTest::newRow("visible names, large folder") << false << 150 << QStringList{"a.jpg"};
    QTest::newRow("all names, large folder")
        << true << 150 << QStringList{",y.jpg", "_x.jpg", "a.jpg"};
}

void TestFileUtils::iteratorSkipsHiddenAndEmpty()
{
    QFETCH(bool, includeAllNames);
    QFETCH(int, copies);
    QFETCH(QStringList, expected);
    const QString dir = root + QStringLiteral("/names%1").arg(copies);
    QDir().mkpath(dir);
    // The number goes behind the suffix: copy 7 of "a.jpg" is "a.jpg007". Such a name has no image
    // suffix and is still expected, so this also shows that the walk does not choose files by
    // type.
    const auto numbered = [copies](const QString& name, int copy) {
        return copies == 1 ? name
                           : QStringLiteral("%1%2").arg(name).arg(copy, 3, 10, QLatin1Char('0'));
    };
    for (int copy = 0; copy < copies; ++copy) {
        for (const char* name : {"a.jpg", ".hidden.jpg", "_x.jpg", ",y.jpg"})
            writeFile(dir + '/' + numbered(QString::fromLatin1(name), copy), "x");
        // Its name is visible, so only its size of zero can keep it out of the list.
        writeFile(dir + '/' + numbered(QStringLiteral("z.jpg"), copy), QByteArray());
    }

    QStringList paths;
    for (const QString& name : std::as_const(expected)) {
        for (int copy = 0; copy < copies; ++copy)
            paths.append(dir + '/' + numbered(name, copy));
    }
    paths.sort();
    QCOMPARE(walk(dir, includeAllNames, false), paths);
}

void TestFileUtils::iteratorLargeNestedFolders()
{
    // Large folders with sub-folders among their files: each one's stats are shared with a
    // second thread, handed on to a sub-folder and taken up again after it.
    const QString dir = root + "/nested";
    QStringList expected;
    // Four folders of 200 files each give 800 expected paths. "m" lies inside the first and has a
    // folder of its own, so the walk has to interrupt a folder at two levels and come back to it.
    for (const QString& folder : QStringList{dir, dir + "/m", dir + "/m/deeper", dir + "/n"}) {
        QVERIFY(QDir().mkpath(folder));
        for (int i = 0; i < 200; ++i) {
            const QString path =
                folder + QStringLiteral("/f%1.jpg").arg(i, 3, 10, QLatin1Char('0'));
            writeFile(path, "x");
            expected.append(path);
        }
        writeFile(folder + "/empty.jpg", QByteArray());
    }
    expected.sort();
    QCOMPARE(walk(dir, false, true), expected);

    // Left after its first file, while the second thread may still be busy in the folder.
    FileIterator abandoned(dir, false, true);
    // The iterator is destroyed when the function returns, with nearly all of the 800 files not
    // yet asked for.
    QVERIFY(!abandoned.next().isEmpty());
}

void TestFileUtils::iteratorSingleFile_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("content");
    QTest::newRow("image") << "one.jpg" << QByteArray("x");
    QTest::newRow("empty") << "empty.jpg" << QByteArray();
    QTest::newRow("dot name, not an image") << ".dot.txt" << QByteArray("x");
}

void TestFileUtils::iteratorSingleFile()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, content);
    const QString dir = root + "/single";
    QDir().mkpath(dir);
    writeFile(dir + '/' + name, content);

    // A file named directly is returned without the rules for walked names: the rows include an
    // empty file and a dot name although includeAllNames is false. The "/./" in the path must be
    // gone from the result.
    FileIterator iterator(dir + "/./" + name, false, true);
    QCOMPARE(iterator.next(), dir + '/' + name);
    // Named on its own, the file was not stat-ed by a walk.
    qint64 size = 0;
    qint64 modifiedSeconds = 0;
    QVERIFY(!iterator.returnedStatus(size, modifiedSeconds));
    QCOMPARE(iterator.next(), QString());
    // Asked a second time on purpose: the end stays the end, and a further call neither starts
    // again nor fails.
    QCOMPARE(iterator.next(), QString());
}

void TestFileUtils::iteratorRecursion_data()
{
    QTest::addColumn<bool>("recursive");
    // walk() returns a sorted list and the test does not sort these, so new rows must give their
    // names in sorted order.
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("flat") << false << QStringList{"a.jpg"};
    QTest::newRow("recursive") << true << QStringList{"a.jpg", "sub/b.jpg", "sub/deeper/c.png"};
}

void TestFileUtils::iteratorRecursion()
{
    QFETCH(bool, recursive);
    QFETCH(QStringList, expected);
    const QString dir = root + "/tree";
    QDir().mkpath(dir + "/sub/deeper");
    // Its file has a visible name, so only the folder's leading dot can keep d.jpg out of the
    // recursive result.
    QDir().mkpath(dir + "/.hiddendir");
    writeFile(dir + "/a.jpg", "a");
    writeFile(dir + "/sub/b.jpg", "b");
    writeFile(dir + "/sub/deeper/c.png", "c");
    writeFile(dir + "/.hiddendir/d.jpg", "d");

    for (QString& name : expected)
        name = dir + '/' + name;
    QCOMPARE(walk(dir, false, recursive), expected);
}

void TestFileUtils::iteratorOrderAndFolders()
{
    // Some files made before the folders and some after, so that in listing order a folder comes
    // before a file on file systems that list by age as well as on those that list by hash.
    const QString dir = root + "/order";
    QDir().mkpath(dir);
    for (const char* name : {"a.jpg", "b.jpg", "c.jpg"})
        writeFile(dir + '/' + name, "x");
    for (const char* name : {"m/n", "_under", ",comma", ".hidden"})
        QDir().mkpath(dir + '/' + name);
    for (const char* name : {"d.jpg", "e.jpg", "f.jpg", "m/g.jpg", "m/n/h.jpg", "m/i.jpg",
                             "_under/j.jpg", ",comma/k.jpg", ".hidden/l.jpg"})
        writeFile(dir + '/' + name, "x");
    QVERIFY(QFile::link("m", dir + "/linked"));
    // Names that are no valid UTF-8: paths decoded from them would reach nothing. Removed here,
    // since the temporary directory cannot spell them either.
    const QByteArray badFile = QFile::encodeName(dir) + "/bad\xff.jpg";
    // The bytes 0xff and 0xfe occur nowhere in valid UTF-8, so QString cannot carry these names to
    // the file system and back. The paths therefore stay byte arrays and go to the system calls
    // directly.
    const QByteArray badDir = QFile::encodeName(dir) + "/bad\xfe";
    const QByteArray badDirFile = badDir + "/inside.jpg";
    // Set up before the names are made, so that it also runs when one of the checks below returns
    // early. The file inside goes before its folder, as rmdir() takes only empty folders. Calls
    // for names that were never made just fail.
    const auto removeBadNames = qScopeGuard([&] {
        ::unlink(badFile.constData());
        ::unlink(badDirFile.constData());
        ::rmdir(badDir.constData());
    });
    QVERIFY(writeRawName(badFile));
    QVERIFY(::mkdir(badDir.constData(), 0755) == 0);
    QVERIFY(writeRawName(badDirFile));

    QStringList walked;
    // Not done through walk(), since its sorting would hide the order that is compared here.
    FileIterator iterator(dir, false, true);
    for (QString file = iterator.next(); !file.isEmpty(); file = iterator.next())
        walked.append(file);

    // The order is QDirIterator's: the listing order, a sub-folder walked as soon as it is met.
    QStringList listed;
    // Without the FollowSymlinks flag, linked folders are not entered, and the default filter
    // leaves hidden entries out. The remaining rules of the walk are repeated by hand below. The
    // badly encoded names drop out because their decoded paths do not exist.
    QDirIterator entries(dir, QDirIterator::Subdirectories);
    while (entries.hasNext()) {
        const QFileInfo info(entries.next());
        if (info.isFile() && info.size() > 0 && isVisibleName(info.fileName()) &&
            !info.canonicalFilePath().isEmpty())
            listed.append(info.canonicalFilePath());
    }
    QCOMPARE(walked, listed);

    // Folders are entered whatever their names, except hidden and linked ones.
    QStringList expected{",comma/k.jpg", "_under/j.jpg", "a.jpg",   "b.jpg",   "c.jpg",    "d.jpg",
                         "e.jpg",        "f.jpg",        "m/g.jpg", "m/i.jpg", "m/n/h.jpg"};
    for (QString& name : expected)
        name = dir + '/' + name;
    walked.sort();
    // Compares with a fixed list too, so that a fault shared by the walk and the listing above
    // cannot pass. It has 11 files, including those under "_under" and ",comma" but none from
    // ".hidden" or "linked".
    QCOMPARE(walked, expected);
}

void TestFileUtils::iteratorCanonicalPaths_data()
{
    QTest::addColumn<QString>("start");
    QTest::newRow("real folder") << "real";
    QTest::newRow("symlinked root") << "linkroot";
    QTest::newRow("trailing slash") << "linkroot/";
    QTest::newRow("dot dot") << "real/sub/..";
    QTest::newRow("dot") << "./real/.";
    // Followed step by step: "linkroot" leads to "real", then into "sub", up to "real", up to the
    // base and down into "real" again. The result is the same folder as in the first row.
    QTest::newRow("dot dot through link") << "linkroot/sub/../../real";
}

void TestFileUtils::iteratorCanonicalPaths()
{
    QFETCH(QString, start);
    const QString base = root + "/canonical";
    // The first row builds the tree and the later ones reuse it. Building it again would fail,
    // because QFile::link() does not replace an existing name.
    if (!QFileInfo::exists(base)) {
        QDir().mkpath(base + "/real/sub");
        QDir().mkpath(base + "/outside");
        writeFile(base + "/real/a.jpg", "a");
        writeFile(base + "/real/sub/b.jpg", "b");
        writeFile(base + "/outside/target.jpg", "t");
        QVERIFY(QFile::link(base + "/real", base + "/linkroot"));
        // A relative target counts from the folder that holds the link: from real/sub, two levels
        // up is the base, so it reaches outside/target.jpg. That file is expected under its own
        // path although the walk starts in "real".
        QVERIFY(QFile::link("../../outside/target.jpg", base + "/real/sub/link.jpg"));
        // A linked folder is not entered. If it were, b.jpg would be reached twice.
        QVERIFY(QFile::link("sub", base + "/real/dirlink"));
        QVERIFY(QFile::link("missing.jpg", base + "/real/broken.jpg"));
    }

    const QStringList expected{base + "/outside/target.jpg", base + "/real/a.jpg",
                               base + "/real/sub/b.jpg"};
    QCOMPARE(walk(base + '/' + start, false, true), expected);

    const QString previous = QDir::currentPath();
    QVERIFY(QDir::setCurrent(base));
    // The walk has to finish before the working directory is set back, since `start` is relative
    // to it. The results are still expected as full canonical paths.
    const QStringList relative = walk(start, false, true);
    QDir::setCurrent(previous);
    QCOMPARE(relative, expected);
}

// A file reached by a link and by its own name, or by two links, is one file and is listed once,
// under its canonical path.
void TestFileUtils::iteratorListsLinkedFileOnce_data()
{
    QTest::addColumn<QStringList>("links"); // "name>target", made in the walked folder
    QTest::addColumn<bool>("recursive");
    QTest::addColumn<QStringList>("expected");

    const QStringList top{"folder/a.jpg"};
    const QStringList tree{"folder/a.jpg", "folder/sub/s.jpg"};
    QTest::newRow("link beside its target") << QStringList{"l.jpg>a.jpg"} << false << top;
    QTest::newRow("link to a link")
        << QStringList{"l1.jpg>a.jpg", "l2.jpg>l1.jpg"} << false << top;
    QTest::newRow("two links to a file outside")
        << QStringList{"l1.jpg>../outside/t.jpg", "l2.jpg>../outside/t.jpg"} << false
        << QStringList{"folder/a.jpg", "outside/t.jpg"};
    // The sub-folder is not entered here, so s.jpg can only come in through the link. That is why
    // a flat walk expects the same list as a recursive one.
    QTest::newRow("link into a sub-folder, flat")
        << QStringList{"l.jpg>sub/s.jpg"} << false << tree;
    QTest::newRow("link into a walked sub-folder")
        << QStringList{"l.jpg>sub/s.jpg"} << true << tree;
    QTest::newRow("link from a sub-folder up")
        << QStringList{"sub/l.jpg>../a.jpg"} << true << tree;
    QTest::newRow("links into a walked sub-folder from two places")
        << QStringList{"l1.jpg>sub/s.jpg", "sub/l2.jpg>s.jpg"} << true << tree;
    // The walk skips these targets under their own names, so only the link can list them.
    QTest::newRow("link to a skipped name")
        << QStringList{"l.jpg>_u.jpg"} << true
        << QStringList{"folder/_u.jpg", "folder/a.jpg", "folder/sub/s.jpg"};
    QTest::newRow("link into a hidden folder")
        << QStringList{"l.jpg>.hidden/h.jpg"} << true
        << QStringList{"folder/.hidden/h.jpg", "folder/a.jpg", "folder/sub/s.jpg"};
}

void TestFileUtils::iteratorListsLinkedFileOnce()
{
    QFETCH(QStringList, links);
    QFETCH(bool, recursive);
    QFETCH(QStringList, expected);
    QTemporaryDir scratch(root + "/linked-XXXXXX");
    QVERIFY(scratch.isValid());
    const QString base = scratch.path();
    QVERIFY(QDir().mkpath(base + "/folder/sub") && QDir().mkpath(base + "/outside") &&
            QDir().mkpath(base + "/folder/.hidden"));
    // The contents are 1, 2, 3, 4 and 29 bytes long. The link targets in the rows are between 5
    // and 16 characters, so a link's own size can never be mistaken for that of a file.
    writeFile(base + "/folder/a.jpg", "a");
    writeFile(base + "/folder/_u.jpg", "uu");
    writeFile(base + "/folder/.hidden/h.jpg", "hhh");
    writeFile(base + "/folder/sub/s.jpg", "ssss");
    writeFile(base + "/outside/t.jpg", "ttttt ttttt ttttt ttttt ttttt");
    for (const QString& link : std::as_const(links)) {
        const QStringList parts = link.split('>');
        // "l1.jpg>../outside/t.jpg" becomes a link named l1.jpg that holds the text
        // ../outside/t.jpg. QFile::link() takes the target first, hence parts[1] before parts[0].
        QVERIFY(QFile::link(parts[1], base + "/folder/" + parts[0]));
    }

    for (QString& name : expected)
        name = base + '/' + name;
    QCOMPARE(walk(base + "/folder", false, recursive), expected);

    // What the walk's stat said of each file is what a stat of its path says: a link's target's
    // size, not the link's own (the length of the name it holds).
    FileIterator iterator(base + "/folder", false, recursive);
    int stated = 0;
    for (QString file = iterator.next(); !file.isEmpty(); file = iterator.next()) {
        qint64 size = -1;
        qint64 modifiedSeconds = -1;
        // The walk does not have a status to give for each file it returns; those without one are
        // passed over.
        if (!iterator.returnedStatus(size, modifiedSeconds))
            continue;
        ++stated;
        const QFileInfo info(file);
        QCOMPARE(size, info.size());
        QCOMPARE(modifiedSeconds, info.lastModified().toSecsSinceEpoch());
    }
    // Without this the loop could skip every file and the test would pass having compared nothing.
    QVERIFY(stated >= 1);
}

void TestFileUtils::copyFileCopiesContent()
{
    QByteArray content(40000, Qt::Uninitialized);
    // The fixed seed gives the same bytes in each run. The 40000 bytes are filled as 10000
    // four-byte numbers, so the size has to stay a multiple of four.
    QRandomGenerator(7).fillRange(reinterpret_cast<quint32*>(content.data()), content.size() / 4);
    const QString source = root + "/copy-source.bin";
    const QString destination = root + "/copy-destination.bin";
    writeFile(source, content);
    // The old destination is 10000 bytes longer than the source. A copy that did not cut it to
    // size would leave that many old bytes at the end.
    writeFile(destination, QByteArray(50000, 'o'));

    QTest::ignoreMessage(QtDebugMsg, logLine("COPY ", {source, destination}).constData());
    QVERIFY(copyFile(source, destination));
    QVERIFY2(readAll(destination) == content, "an existing destination is overwritten exactly");

    QFile::remove(destination);
    QVERIFY(copyFile(source, destination));
    QVERIFY2(readAll(destination) == content, "a new destination receives the content");
}

void TestFileUtils::copyFileFailures_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("destination");
    QTest::addColumn<bool>("destinationRemains");
    QTest::newRow("destination is a folder") << "src"
                                             << "folder" << true;
    QTest::newRow("destination folder missing") << "src"
                                                << "nofolder/dst" << false;
    QTest::newRow("source missing") << "missing"
                                    << "dst" << false;
    QTest::newRow("source is a folder") << "folder"
                                        << "dst" << false;
    // Writes to this device fail for lack of space, although opening it works. It existed before
    // the copy, and the failed copy must leave it in place.
    QTest::newRow("full device") << "src"
                                 << "/dev/full" << true;
}

void TestFileUtils::copyFileFailures()
{
    QFETCH(QString, source);
    QFETCH(QString, destination);
    QFETCH(bool, destinationRemains);
    const QString dir = root + "/copyfail";
    QDir().mkpath(dir + "/folder");
    writeFile(dir + "/src", QByteArray(40000, 's'));
    if (destination.startsWith('/') && !QFileInfo::exists(destination))
        QSKIP("no such device here");
    // Absolute destinations are used as they are, the others are placed in the test's own folder.
    if (!destination.startsWith('/'))
        destination = dir + '/' + destination;

    QVERIFY(!copyFile(dir + '/' + source, destination));
    QCOMPARE(QFileInfo::exists(destination), destinationRemains);
    QVERIFY2(QFileInfo(dir + "/src").size() == 40000, "the source is untouched");
}

void TestFileUtils::copyFileRemovesPartialCopy()
{
    const QString source = root + "/big-source.bin";
    const QString destination = root + "/partial.bin";
    writeFile(source, QByteArray(100000, 'p'));

    bool copied = true;
    {
        // The copy is cut off after 20000 of its 100000 bytes. The inner block ends the limit
        // right after the copy, before the checks have anything to write.
        FileSizeLimit limit(20000);
        if (!limit.active)
            QSKIP("cannot lower the file size limit");
        copied = copyFile(source, destination);
    }
    QVERIFY2(!copied, "a write that fails midway must fail the copy");
    QVERIFY2(!QFileInfo::exists(destination), "the partial copy is removed");
}

void TestFileUtils::copyFileOntoItself_data()
{
    addSameFileRows();
    QTest::newRow("same path") << "src"
                               << "src";
}

void TestFileUtils::copyFileOntoItself()
{
    QFETCH(QString, source);
    QFETCH(QString, destination);
    QTemporaryDir scratch(root + "/self-XXXXXX");
    QVERIFY(scratch.isValid());
    const QString dir = scratch.path();
    // Opening one of the other names for writing with truncation would empty the source itself,
    // since they all lead to the same file. The comparison of "src" afterwards would show that.
    const QByteArray content(40000, 'c');
    QVERIFY(makeSameFileNames(dir, content));

    QVERIFY2(!copyFile(dir + '/' + source, dir + '/' + destination),
             "a file cannot be copied onto itself");
    QCOMPARE(readAll(dir + "/src"), content);
    QVERIFY(QFileInfo::exists(dir + "/hard") && QFileInfo(dir + "/soft").isSymLink());
}

void TestFileUtils::moveFileOntoItself_data()
{
    addSameFileRows();
}

void TestFileUtils::moveFileOntoItself()
{
    QFETCH(QString, source);
    QFETCH(QString, destination);
    QTemporaryDir scratch(root + "/selfmove-XXXXXX");
    QVERIFY(scratch.isValid());
    const QString dir = scratch.path();
    const QByteArray content(40000, 'm');
    QVERIFY(makeSameFileNames(dir, content));

    // A plain rename() would not do here. Between two hard links of one file it reports success
    // and changes nothing. With "soft" as the source it would put the link in the place of "src",
    // leaving a link that points to itself.
    QVERIFY2(!moveFile(dir + '/' + source, dir + '/' + destination),
             "a file cannot be moved onto itself");
    QCOMPARE(readAll(dir + "/src"), content);
    QCOMPARE(readAll(dir + "/hard"), content);
    QVERIFY(QFileInfo(dir + "/soft").isSymLink());
}

void TestFileUtils::moveFileResults()
{
    const QString source = root + "/move-source.jpg";
    const QString destination = root + "/move-destination.jpg";
    writeFile(source, "m");

    QTest::ignoreMessage(QtDebugMsg, logLine("MOVE ", {source, destination}).constData());
    QVERIFY(moveFile(source, destination));
    QVERIFY(!QFileInfo::exists(source));
    QCOMPARE(readAll(destination), QByteArray("m"));
    QVERIFY2(!moveFile(source, root + "/other.jpg"), "a missing source cannot move");
}

void TestFileUtils::removeFileResults()
{
    const QString path = root + "/remove-me.jpg";
    writeFile(path, "r");
    QTest::ignoreMessage(QtDebugMsg, logLine("UNLINK ", {path}).constData());
    QVERIFY(removeFile(path));
    QVERIFY(!QFileInfo::exists(path));
    QVERIFY2(!removeFile(path), "a missing file cannot be removed");
}

void TestFileUtils::removeDirResults()
{
    const QString empty = root + "/rmdir-empty";
    const QString full = root + "/rmdir-full";
    QDir().mkpath(empty);
    QDir().mkpath(full);
    writeFile(full + "/keep.jpg", "k");

    QTest::ignoreMessage(QtDebugMsg, logLine("RMDIR ", {empty}).constData());
    QVERIFY(removeDir(empty));
    QVERIFY(!QFileInfo::exists(empty));
    // The removal is not recursive, so a folder with content stays with everything in it.
    QVERIFY2(!removeDir(full), "a folder with files is kept");
    QVERIFY(QFileInfo::exists(full + "/keep.jpg"));
    QVERIFY(!removeDir(empty));
}

void TestFileUtils::mkdirPrivateOneLevel()
{
    const UmaskGuard umask(022);
    const QString dir = root + "/private";
    QVERIFY(mkdirPrivate(dir));
    QCOMPARE(permissionsOf(dir), 0700);
    QVERIFY2(!mkdirPrivate(dir), "an existing folder is reported");
    // The flags make mode 0705, which mkdirPrivate() would not choose itself. Finding 0705 again
    // afterwards shows that the failed call left an existing folder's permissions alone.
    QVERIFY(QFile::setPermissions(dir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                           QFile::ReadOther | QFile::ExeOther));
    QVERIFY(!mkdirPrivate(dir));
    QCOMPARE(permissionsOf(dir), 0705);
    QVERIFY2(!mkdirPrivate(root + "/missing/private"), "one level only");
}

// Copies keep the source's permission bits less the umask, as cp(1) does; a move keeps them
// exactly, as mv(1) does. A private photo is never copied readable for others.
void TestFileUtils::copiesKeepPermissionBits_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<int>("sourceMode");
    QTest::addColumn<int>("mask");
    QTest::addColumn<int>("existingMode"); // -1: no destination yet
    QTest::addColumn<int>("expected");

    QTest::newRow("copy of a private file") << "copyFile" << 0600 << 022 << -1 << 0600;
    // The bits are 0644 without those of 077, which leaves 0600.
    QTest::newRow("copy under a strict umask") << "copyFile" << 0644 << 077 << -1 << 0600;
    QTest::newRow("copy of a program") << "copyFile" << 0755 << 022 << -1 << 0755;
    QTest::newRow("copy drops set-id bits") << "copyFile" << 06755 << 022 << -1 << 0755;
    // The existing file is written into, so it keeps its own mode of 0640. In contrast, the
    // "replacing" rows put a new file in its place, and there the old mode is lost.
    QTest::newRow("copy onto a file keeps its mode") << "copyFile" << 0600 << 022 << 0640 << 0640;
    QTest::newRow("replacing, private") << "replacing" << 0600 << 022 << -1 << 0600;
    QTest::newRow("replacing, group-writable") << "replacing" << 0664 << 022 << -1 << 0644;
    QTest::newRow("replacing a readable file") << "replacing" << 0600 << 022 << 0644 << 0600;
    QTest::newRow("replacing drops set-id bits") << "replacing" << 06755 << 022 << -1 << 0755;
    QTest::newRow("for a move, private") << "for a move" << 0600 << 022 << -1 << 0600;
    // The umask would cut 0664 to 0600; a move must not let it.
    QTest::newRow("for a move, whatever the umask") << "for a move" << 0664 << 077 << -1 << 0664;
    QTest::newRow("for a move over a file") << "for a move" << 0640 << 022 << 0666 << 0640;
    QTest::newRow("move to another file system") << "move" << 0600 << 022 << -1 << 0600;
    QTest::newRow("move to another file system, strict umask")
        << "move" << 0644 << 077 << 0600 << 0644;
}

void TestFileUtils::copiesKeepPermissionBits()
{
    QFETCH(QString, how);
    QFETCH(int, sourceMode);
    QFETCH(int, mask);
    QFETCH(int, existingMode);
    QFETCH(int, expected);

    QTemporaryDir scratch(root + "/modes-XXXXXX");
    QVERIFY(scratch.isValid());
    std::unique_ptr<SmallFileSystem> other;
    QString target = scratch.path();
    if (how == QLatin1String("move")) {
        // One megabyte is ample for the 50000 bytes copied. Without a mounted file system the
        // rename in copyBy() would not fail across devices, so the row is skipped.
        other = std::make_unique<SmallFileSystem>("1m");
        if (!other->isMounted())
            QSKIP("needs root and a private mount namespace to mount another file system");
        target = other->path();
    }
    const QString source = scratch.filePath("photo.jpg");
    const QString destination = target + "/copy.jpg";
    const QByteArray content(50000, 'p');
    writeFile(source, content);
    // Set explicitly because the mode of a newly written file depends on the umask of whoever runs
    // the test, while chmod() is not subject to it.
    QVERIFY(::chmod(QFile::encodeName(source).constData(), mode_t(sourceMode)) == 0);
    if (existingMode >= 0) {
        writeFile(destination, "old");
        QVERIFY(::chmod(QFile::encodeName(destination).constData(), mode_t(existingMode)) == 0);
    }

    // Comes only after the files are prepared, so that it affects nothing but the copy.
    const UmaskGuard umask(mask);
    QVERIFY(copyBy(how, source, destination));
    QCOMPARE(readAll(destination), content);
    // Compared as octal text, so that a failure shows modes such as 600 instead of their decimal
    // values.
    QCOMPARE(QString::number(permissionsOf(destination), 8), QString::number(expected, 8));
    QCOMPARE(temporariesIn(target), QStringList());
}

// A PendingFile appears under its name whole or not at all, replaces an existing file only when
// told, and leaves nothing behind otherwise.
void TestFileUtils::pendingFileCommits_data()
{
    QTest::addColumn<bool>("existing");
    QTest::addColumn<bool>("commit");
    QTest::addColumn<bool>("replace");
    QTest::addColumn<bool>("committed");
    QTest::addColumn<QByteArray>("content");

    QTest::newRow("new name") << false << true << false << true << QByteArray("new");
    QTest::newRow("new name, replacing") << false << true << true << true << QByteArray("new");
    QTest::newRow("replaces") << true << true << true << true << QByteArray("new");
    // The commit itself must return false here, and the old content must survive it.
    QTest::newRow("keeps") << true << true << false << false << QByteArray("old");
    QTest::newRow("never committed") << false << false << false << false << QByteArray();
    QTest::newRow("never committed, existing")
        << true << false << true << false << QByteArray("old");
}

void TestFileUtils::pendingFileCommits()
{
    QFETCH(bool, existing);
    QFETCH(bool, commit);
    QFETCH(bool, replace);
    QFETCH(bool, committed);
    QFETCH(QByteArray, content);

    QTemporaryDir scratch(root + "/pending-XXXXXX");
    QVERIFY(scratch.isValid());
    const QString destination = scratch.filePath("file");
    if (existing)
        writeFile(destination, "old");
    {
        const UmaskGuard umask(022);
        // The inner block matters: the object is destroyed at its end, so the checks below see the
        // folder after an uncommitted file has been cleaned up.
        PendingFile file(destination, 0640);
        QVERIFY(file.handle() >= 0);
        QCOMPARE(::write(file.handle(), "new", 3), ssize_t(3));
        // The new bytes are already written but must not show under the final name before
        // commit(). Without an existing file the read gives an empty array, as nothing is there
        // yet.
        QCOMPARE(readAll(destination), existing ? QByteArray("old") : QByteArray());
        if (commit) {
            QCOMPARE(file.commit(replace ? PendingFile::Existing::Replace
                                         : PendingFile::Existing::Keep),
                     committed);
        }
    }
    QCOMPARE(QFileInfo::exists(destination), existing || committed);
    QCOMPARE(readAll(destination), content);
    // The umask of 022 takes nothing from 0640, so the mode asked for arrives whole. When the old
    // file was kept, its mode is not the concern of this test.
    if (committed)
        QCOMPARE(permissionsOf(destination), 0640);
    QCOMPARE(
        QDir(scratch.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
        QStringList(existing || committed ? QStringList{"file"} : QStringList()));
}

// Only the temporaries no live writer will commit go: those of a process that has ended, and
// those nobody changed for a day. Nothing else with a similar name is touched.
void TestFileUtils::staleTemporariesAreRemoved_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<bool>("folder");
    QTest::addColumn<int>("daysLater");
    QTest::addColumn<bool>("removed");

    const QByteArray ended = temporaryFileName(goneProcessId());
    const QByteArray live = temporaryFileName(QCoreApplication::applicationPid());
    const QByteArray otherMachine = ".tavrin-copy-0123456789abcdef-" +
                                    QByteArray::number(QCoreApplication::applicationPid()) + "-x";
    // It holds no process id, so age alone can decide: kept at once, removed after two days.
    const QByteArray earlierVersion = ".tavrin-copy-3k5x9a2b";
    QTest::newRow("ended process") << ended << false << 0 << true;
    QTest::newRow("live process") << live << false << 0 << false;
    // A running process protects its file only for a day. Two days later the same name is removed
    // although the id is still in use.
    QTest::newRow("live process, unchanged for days") << live << false << 2 << true;
    QTest::newRow("process of another machine") << otherMachine << false << 0 << false;
    QTest::newRow("another machine, unchanged for days") << otherMachine << false << 2 << true;
    QTest::newRow("earlier version's") << earlierVersion << false << 0 << false;
    QTest::newRow("earlier version's, unchanged for days") << earlierVersion << false << 2 << true;
    QTest::newRow("folder of that name") << ended << true << 2 << false;
    // The dash after "copy" is part of the prefix, so this name does not match however old it is.
    QTest::newRow("another prefix") << QByteArray(".tavrin-copyx") << false << 2 << false;
    QTest::newRow("not hidden") << QByteArray("tavrin-copy-1") << false << 2 << false;
    QTest::newRow("user's hidden file") << QByteArray(".photo.jpg") << false << 2 << false;
}

void TestFileUtils::staleTemporariesAreRemoved()
{
    QFETCH(QByteArray, name);
    QFETCH(bool, folder);
    QFETCH(int, daysLater);
    QFETCH(bool, removed);

    QTemporaryDir scratch(root + "/stale-XXXXXX");
    QVERIFY(scratch.isValid());
    const QString path = scratch.filePath(QFile::decodeName(name));
    if (folder)
        QVERIFY(QDir().mkdir(path));
    else
        writeFile(path, "partial");
    writeFile(scratch.filePath("photo.jpg"), "photo");

    // Announced only for rows that remove the file, since an announced message that does not
    // arrive fails the test.
    if (removed)
        QTest::ignoreMessage(QtDebugMsg, logLine("UNLINK ", {path}).constData());
    // The current time is a parameter, so age is made by moving the clock forward and not by
    // changing the file: two days are 172800 seconds added to now.
    removeStaleTemporaries(scratch.path(),
                           QDateTime::currentSecsSinceEpoch() + daysLater * 24 * 60 * 60);
    QCOMPARE(QFileInfo::exists(path), !removed);
    QVERIFY(QFileInfo::exists(scratch.filePath("photo.jpg")));
}

// A program copying a large file is killed at random moments. After every kill an existing
// destination is whole, old or new, and the next copy into the folder leaves no temporary of
// the killed one behind. Without unnamed files the temporaries carry names until then.
void TestFileUtils::killedCopyLeavesNoTemporary_data()
{
    QTest::addColumn<bool>("unnamedFiles");
    QTest::addColumn<bool>("forMove");

    QTest::newRow("copy") << true << false;
    QTest::newRow("copy for a move") << true << true;
    QTest::newRow("copy, no unnamed files") << false << false;
    QTest::newRow("copy for a move, no unnamed files") << false << true;
}

void TestFileUtils::killedCopyLeavesNoTemporary()
{
    QFETCH(bool, unnamedFiles);
    QFETCH(bool, forMove);

    const quint32 seed = QRandomGenerator::global()->generate();
    // Printed, and repeated in the failure texts, because the content and the delays before the
    // kills are drawn from it.
    qInfo("seed %u", seed);
    QRandomGenerator random(seed);
    // TAVRIN_KILLS sets the number of rounds for longer or shorter runs; otherwise there are 12
    // for each row.
    const int kills = qEnvironmentVariableIsSet("TAVRIN_KILLS")
                          ? qEnvironmentVariableIntValue("TAVRIN_KILLS")
                          : 12;
    QTemporaryDir scratch(root + "/killed-XXXXXX");
    QVERIFY(scratch.isValid());
    QVERIFY(QDir(scratch.path()).mkdir("to"));
    const QString folder = scratch.filePath("to");
    const QString source = scratch.filePath("photo.jpg");
    const QString destination = folder + "/photo.jpg";
    // 32 << 20 is 33554432 bytes, or 32 MiB. The size makes a copy last long enough for a kill to
    // fall in the middle of one.
    QByteArray content(32 << 20, Qt::Uninitialized);
    random.fillRange(reinterpret_cast<quint32*>(content.data()), content.size() / 4);
    writeFile(source, content);
    QVERIFY(::chmod(QFile::encodeName(source).constData(), 0600) == 0);
    const QByteArray old("the old destination");
    writeFile(destination, old);

    const UmaskGuard umask(022);
    QStringList options;
    if (!unnamedFiles)
        options.append(QStringLiteral("--no-unnamed-files"));
    // The worker's arguments are the options, "copy", the two paths, a number and perhaps "move".
    // With "0" it is expected to go on until it is killed, with "1" to end by itself, so the
    // number and the mode are added at each start.
    QStringList arguments = options + QStringList{QStringLiteral("copy"), source, destination};
    const QStringList mode = forMove ? QStringList{QStringLiteral("move")} : QStringList();
    int leftBehind = 0;
    for (int kill = 0; kill < kills; ++kill) {
        const QString why = QStringLiteral("seed %1, kill %2").arg(seed).arg(kill);
        QProcess process;
        process.start(fileWorker, arguments + QStringList{QStringLiteral("0")} + mode);
        QVERIFY2(process.waitForStarted(), qPrintable(why));
        // The first copy is made whole; the kill falls somewhere in the next few.
        if (!process.waitForReadyRead(60000) && process.exitCode() == 3)
            QSKIP("cannot refuse unnamed files to a program here");
        // Waits 0 to 59 milliseconds, as the upper bound is excluded.
        QTest::qWait(int(random.bounded(0, 60)));
        process.kill();
        QVERIFY2(process.waitForFinished(), qPrintable(why));
        // A killed process counts as crashed. A normal exit means that the worker stopped by
        // itself before the kill, so the round has shown nothing.
        QVERIFY2(process.exitStatus() == QProcess::CrashExit,
                 qPrintable(why + QStringLiteral(": the worker gave up: ") +
                            QString::fromUtf8(process.readAllStandardError())));

        // Has to be read before the next copy runs, because that copy clears the leftovers away.
        const QStringList temporaries = temporariesIn(folder);
        leftBehind += temporaries.isEmpty() ? 0 : 1;
        // An unnamed file gets a temporary name only once it is whole, to replace the
        // destination.
        if (unnamedFiles) {
            for (const QString& name : temporaries)
                QVERIFY2(readAll(folder + '/' + name) == content,
                         qPrintable(why + QStringLiteral(": part of a copy left as ") + name));
        }
        // The new content is demanded, not the old text: a whole copy was finished before the
        // delay began, so each later one replaces equal bytes with equal bytes.
        QVERIFY2(readAll(destination) == content,
                 qPrintable(why + ": the destination is not whole"));

        QProcess next;
        // Starts a new process, so the killed one's id belongs to nobody by now and its temporary
        // can be recognised as abandoned.
        next.start(fileWorker, arguments + QStringList{QStringLiteral("1")} + mode);
        QVERIFY2(next.waitForFinished(60000) && next.exitStatus() == QProcess::NormalExit &&
                     next.exitCode() == 0,
                 qPrintable(why + ": the next copy failed: " + next.readAllStandardError()));
        QVERIFY2(temporariesIn(folder).isEmpty(),
                 qPrintable(why + QStringLiteral(": left behind: ") +
                            temporariesIn(folder).join(QLatin1Char(' '))));
        QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList{"photo.jpg"});
        QCOMPARE(permissionsOf(destination), 0600);
    }
    // Only reported, not checked: how many kills fall while a named temporary exists depends on
    // timing.
    qInfo("seed %u: %d of %d kills left a temporary until the next copy", seed, leftBehind, kills);
}

void TestFileUtils::exifRotation_data()
{
    QTest::addColumn<bool>("exists");
    QTest::addColumn<QByteArray>("bytes");
    // Expected values are clockwise quarter turns, so orientation 6 gives 1, 3 gives 2 and 8 gives
    // 3. A file without a readable orientation gives -1, while one with the tag but an unknown
    // value gives 0.
    QTest::addColumn<int>("expected");
    const QByteArray be6 = exifJpeg(true, {{0x0112, 6}});
    QTest::newRow("big-endian 6") << true << be6 << 1;
    QTest::newRow("little-endian 8") << true << exifJpeg(false, {{0x0112, 8}}) << 3;
    QTest::newRow("orientation 1") << true << exifJpeg(true, {{0x0112, 1}}) << 0;
    QTest::newRow("orientation 3 half turn") << true << exifJpeg(false, {{0x0112, 3}}) << 2;
    QTest::newRow("unknown orientation") << true << exifJpeg(true, {{0x0112, 9}}) << 0;
    QTest::newRow("after other tags")
        << true << exifJpeg(false, {{0x010f, 6}, {0x0110, 8}, {0x0112, 6}}) << 1;
    // The other tags hold 6 and 8, which would be valid orientations. A reader that did not
    // compare the tag would answer 1 or 3 here.
    QTest::newRow("no orientation tag")
        << true << exifJpeg(true, {{0x010f, 6}, {0x0110, 8}}) << -1;
    QTest::newRow("directory after padding")
        << true << exifJpeg(true, {{0x0112, 8}}, 18, -1, 10) << 3;
    // The entry starts at byte 12 + 8 + 2 = 22, so 30 bytes leave its tag, type and count but cut
    // off the value.
    QTest::newRow("truncated entry") << true << be6.left(30) << -1;
    QTest::newRow("truncated header") << true << be6.left(15) << -1;
    // Adding 16 to this offset in 32 bits gives 0, so a bounds check on such a sum would let it
    // through.
    QTest::newRow("hostile offset") << true << exifJpeg(true, {{0x0112, 6}}, 0xFFFFFFF0) << -1;
    // 65535 entries of 12 bytes would need 786420 bytes, and the data holds one entry. The search
    // has to end with the data and not with the count.
    QTest::newRow("huge entry count") << true << exifJpeg(true, {{0x010f, 1}}, 8, 65535) << -1;
    QTest::newRow("bad byte order") << true << QByteArray(be6).replace(12, 2, "MI") << -1;
    // Byte 15 is the low byte of the big-endian 42, so the number becomes 43.
    QTest::newRow("not 42") << true << QByteArray(be6).replace(15, 1, "\x2b") << -1;
    QTest::newRow("jfif") << true
                          << QByteArray::fromHex("ffd8ffe000104a46494600010100000100010000ffd9")
                          << -1;
    QTest::newRow("png") << true << QByteArray::fromHex("89504e470d0a1a0a0000000d4948445200000001")
                         << -1;
    QTest::newRow("empty") << true << QByteArray() << -1;
    QTest::newRow("missing file") << false << QByteArray() << -1;
}

void TestFileUtils::exifRotation()
{
    QFETCH(bool, exists);
    QFETCH(QByteArray, bytes);
    QFETCH(int, expected);
    const QString path = root + "/exif.jpg";
    // The rows share one path, so the file of the row before has to go or "missing file" would
    // find it.
    QFile::remove(path);
    if (exists)
        writeFile(path, bytes);
    QCOMPARE(readExifRotation(path), expected);
}

void TestFileUtils::exifSegmentLayouts_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("expected");

    const QByteArray exif = exifJpeg(true, {{0x0112, 6}});
    const QByteArray frame = segment(0xC0, QByteArray::fromHex("080010001003012200021101031101"));
    const QByteArray scan = segment(0xDA, QByteArray::fromHex("0c03010002110311003f00"));
    // Cuts the two-byte start marker and the two-byte end marker off, leaving the bare segment to
    // be put anywhere: 40 bytes become 36.
    const QByteArray exifSegment = exif.mid(2, exif.size() - 4);

    QTest::newRow("EXIF first") << exif << 1;
    QTest::newRow("JFIF then EXIF") << withSegmentsFirst(exif, jfifSegment()) << 1;
    QTest::newRow("JFIF, ICC, then EXIF")
        << withSegmentsFirst(exif, jfifSegment() + iccSegment()) << 1;
    QTest::newRow("XMP, comment, then EXIF")
        << withSegmentsFirst(exif, xmpSegment() + segment(0xFE, "made by hand")) << 1;
    // JPEG allows any number of 0xff bytes before a marker, so these must be skipped and not taken
    // for a marker.
    QTest::newRow("fill bytes before a marker")
        << withSegmentsFirst(exif, jfifSegment() + QByteArray(3, '\xff')) << 1;
    QTest::newRow("little-endian after JFIF")
        << withSegmentsFirst(exifJpeg(false, {{0x0112, 8}}), jfifSegment()) << 3;
    QTest::newRow("no EXIF") << QByteArray::fromHex("ffd8") + jfifSegment() + iccSegment() +
                                    frame + scan + QByteArray::fromHex("ffd9")
                             << -1;
    // The search ends at the frame header, so an EXIF segment behind it is not found even though
    // it is whole.
    QTest::newRow("EXIF after the frame header")
        << QByteArray::fromHex("ffd8") + jfifSegment() + frame + exifSegment +
               QByteArray::fromHex("ffd9")
        << -1;
    QTest::newRow("EXIF after the scan")
        << QByteArray::fromHex("ffd8") + jfifSegment() + scan + exifSegment << -1;
    // The full segment has 18 bytes and declares 16 of them. Only 9 are kept, so its end lies
    // beyond the file.
    QTest::newRow("truncated segment")
        << QByteArray::fromHex("ffd8") + jfifSegment().left(9) << -1;
    QTest::newRow("segment length past the end")
        << QByteArray::fromHex("ffd8") + segment(0xE0, "JFIF", 0xFFFF) + exifSegment << -1;
    // The length counts its own two bytes, so anything below 2 is impossible.
    QTest::newRow("segment length below two")
        << QByteArray::fromHex("ffd8") + segment(0xE0, "", 1) + exifSegment << -1;
    QTest::newRow("no marker where one is due")
        << QByteArray::fromHex("ffd8") + jfifSegment() + QByteArray(1, '\0') + exifSegment << -1;
    // A hundred small segments are only 800 bytes, so it is their number and not the distance that
    // ends the search.
    QTest::newRow("EXIF behind too many segments")
        << withSegmentsFirst(exif, segment(0xFE, "note").repeated(100)) << -1;
    // The payload stops after the four letters, without the two zeros or a TIFF block. The bytes
    // that follow belong to the scan and must not be read as EXIF.
    QTest::newRow("short APP1 named like EXIF")
        << QByteArray::fromHex("ffd8") + segment(0xE1, "Exif") + scan << -1;
}

void TestFileUtils::exifSegmentLayouts()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, expected);
    const QString path = root + "/layout.jpg";
    writeFile(path, bytes);
    QCOMPARE(readExifRotation(path), expected);
}

int main(int argc, char** argv)
{
    // Comes before the application object, so that threads and processes started later are created
    // inside the namespace and see the file systems mounted by the tests. This call is also why
    // the file has a main() of its own and not one of Qt Test's macros.
    testsupport::enterPrivateMountNamespace();
    QCoreApplication application(argc, argv);
    TestFileUtils test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_fileutils.moc"
