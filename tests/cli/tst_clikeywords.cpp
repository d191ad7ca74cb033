// SPDX-License-Identifier: MIT
#include "engine/engine.h"
#include "keywords/keywordreader.h"
#include "support/keywordsupport.h"
#include "support/testsupport.h"

#include <QDir>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using testsupport::KeywordFixture;

namespace {

using testsupport::RunResult;

// The list follows the iteration order of the item's tag set, and the comparisons against it are
// order-sensitive. Expected tags therefore have to be written in that order, as in "$$", "cat",
// "dog".
QStringList tagsOf(const tavrin::FileItemRecord& item)
{
    return QStringList(item.tags.begin(), item.tags.end());
}

// Sets only the subjects and the rating; the fixture's other fields, such as iptc, keep their
// defaults. With no second argument the rating is an empty string.
KeywordFixture subjects(const QStringList& keywords, const QString& rating = {})
{
    KeywordFixture fixture;
    fixture.subjects = keywords;
    fixture.rating = rating;
    return fixture;
}

} // namespace

// `tavrin keywords` run as a program on a scratch HOME and generated images: what it prints,
// what it leaves in the catalogue and in sidecars, and that no image changes.
class TestCliKeywords : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Test mode affects QStandardPaths in this process only. The program under test is a
        // separate process and finds its catalogue through the HOME that run() sets.
        QStandardPaths::setTestModeEnabled(true);
        // A failure here makes Qt Test skip all the test functions, so a missing executable is
        // reported once and not by each test.
        QVERIFY2(QFileInfo(QStringLiteral(TAVRIN_CLI)).isExecutable(), TAVRIN_CLI);
    }

    // Qt Test calls this before each test function and again before each data row, so every row
    // starts with an empty home and an empty pictures folder.
    void init()
    {
        home = std::make_unique<testsupport::TemporaryHome>();
        pics = std::make_unique<QTemporaryDir>();
        QVERIFY(home->isValid() && pics->isValid());
        // One test object serves all rows. Entries left from the previous row would name files in
        // a folder that has since been deleted.
        hashes.clear();
        imageCount = 0;
    }

    // Runs after every row, also after a failed one. The images must be hashed before pics is
    // reset, because the reset deletes their folder. A mismatch returns early, and the next init()
    // then replaces both folders.
    void cleanup()
    {
        for (auto image = hashes.constBegin(); image != hashes.constEnd(); ++image)
            QCOMPARE(tavrin::hashFile(image.key()), image.value());
        pics.reset();
        home.reset();
    }

    void help()
    {
        const RunResult result = run({"keywords", "--help"});
        QCOMPARE(result.exitCode, 0);
        QVERIFY(result.out.startsWith("Usage: tavrin keywords read"));
        const RunResult overview = run({"--help"});
        QVERIFY(overview.out.contains("  keywords read PATH..."));
        // Checked after both help runs: asking for help must not create a catalogue in the home
        // folder.
        QVERIFY(!QFileInfo::exists(home->filePath(QStringLiteral(".tavrindb"))));
    }

    // Folder a holds a.jpg (cat, dog, rated 2) and b.png (a sidecar's Places|Paris); its
    // sub-folder c.jpg (IPTC sea); d.jpg has no keywords.
    void read_data()
    {
        // Qt Test calls this function before init() has made the folders for a row, so paths can't
        // be built here. The rows say {pics} instead, and read() fills it in through expanded().
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("out");
        QTest::addColumn<int>("status");
        QTest::addColumn<QStringList>("tagsOfA");

        // The rating 2 arrives as the tag "$$", one sign per star, and is reported together with
        // the keywords.
        QTest::newRow("a file") << QStringList{"keywords", "read", "{pics}/a.jpg"}
                                << "{pics}/a.jpg: added $$ cat dog\n"
                                << 0 << QStringList{"$$", "cat", "dog"};
        // Without -r the file in sub is left out. The sidecar's "Places|Paris" becomes the tag
        // "Places/Paris", and d.jpg, which has no keywords, gets no line of output.
        QTest::newRow("a folder")
            << QStringList{"keywords", "read", "{pics}"}
            << "{pics}/a.jpg: added $$ cat dog\n{pics}/b.png: added Places/Paris\n"
            << 0 << QStringList{"$$", "cat", "dog"};
        QTest::newRow("with sub-folders")
            << QStringList{"keywords", "read", "-r", "{pics}"}
            << "{pics}/a.jpg: added $$ cat dog\n{pics}/b.png: added Places/Paris\n"
               "{pics}/sub/c.jpg: added sea\n"
            << 0 << QStringList{"$$", "cat", "dog"};
        QTest::newRow("a file without keywords")
            << QStringList{"keywords", "read", "{pics}/d.jpg"} << "" << 0 << QStringList{};
        // One missing path keeps the whole run from doing anything: a.jpg exists and is named
        // first, yet nothing is printed and it gets no tags. The status is 3, where wrong usage
        // gives 2.
        QTest::newRow("missing path")
            << QStringList{"keywords", "read", "{pics}/a.jpg", "{pics}/nope.jpg"} << "" << 3
            << QStringList{};
        QTest::newRow("no path") << QStringList{"keywords", "read"} << "" << 2 << QStringList{};
        QTest::newRow("neither read nor write")
            << QStringList{"keywords", "take", "{pics}"} << "" << 2 << QStringList{};
        QTest::newRow("read takes no sidecar name")
            << QStringList{"keywords", "read", "--sidecar=ext", "{pics}"} << "" << 2
            << QStringList{};
        QTest::newRow("unknown sidecar name")
            << QStringList{"keywords", "write", "--sidecar=xmp", "{pics}"} << "" << 2
            << QStringList{};
    }

    void read()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, out);
        QFETCH(int, status);
        QFETCH(QStringList, tagsOfA);

        const QString a = image("a.jpg", subjects({"cat", "dog"}, "2"));
        const QString b = image("b.png", {});
        // The sidecar's name is the full image name plus .xmp, here b.png.xmp. The image itself
        // carries no keywords, so "Places/Paris" can only come from the sidecar.
        testsupport::writeFile(b + QStringLiteral(".xmp"),
                               testsupport::sidecarPacket(subjects({"Places|Paris"})));
        KeywordFixture sea;
        sea.iptc = {"sea"};
        QVERIFY(QDir(pics->path()).mkdir(QStringLiteral("sub")));
        image("sub/c.jpg", sea);
        image("d.jpg", {});

        const RunResult result = run(expanded(arguments));
        QCOMPARE(result.exitCode, status);
        // expanded() works on lists, so the single text is wrapped in one and taken out again.
        QCOMPARE(QString::fromUtf8(result.out), expanded({out}).first());
        // Also checked in the rows that fail, where an empty list shows that a.jpg was left alone.
        QCOMPARE(tagsOf(itemOf(a)), tagsOfA);
        if (status == 0) {
            // Once more: nothing new, nothing written.
            const QDateTime modified = itemOf(a).modified;
            const RunResult again = run(expanded(arguments));
            QCOMPARE(again.exitCode, 0);
            QCOMPARE(again.out, QByteArray());
            QCOMPARE(itemOf(a).modified, modified);
        }
    }

    // The tag rules apply: a rating replaces the one there, and the report says so.
    void ratingReplacesRating()
    {
        // Rating 4 stands for "$$$$", while the catalogue already holds "$". An item keeps one
        // rating, so the longer one takes the place of the shorter, and the unrelated "cat" must
        // survive.
        const QString a = image("a.jpg", subjects({}, "4"));
        tagWithEngine(a, {"$", "cat"});
        const RunResult result = run({"keywords", "read", a});
        QCOMPARE(result.exitCode, 0);
        QCOMPARE(result.out, (a + QStringLiteral(": added $$$$ (replacing $)\n")).toUtf8());
        QCOMPARE(tagsOf(itemOf(a)), (QStringList{"$$$$", "cat"}));
    }

    // A tag with white space is stored as it stands, and the user is told how to find it.
    void whiteSpaceIsKeptAndExplained()
    {
        const QString a = image("a.jpg", subjects({"New York"}));
        const RunResult result = run({"keywords", "read", a});
        QCOMPARE(result.exitCode, 0);
        QCOMPARE(tagsOf(itemOf(a)), QStringList{"New York"});
        // The hint is expected on stderr, apart from the list of added tags on stdout.
        QVERIFY2(result.err.contains("a prefix finds them, as 'New*' finds \"New York\""),
                 result.err.constData());
        // Runs the very query that the hint recommends, so the advice is shown to work and not
        // just to be printed.
        const RunResult found =
            run({"query", "New*", QFileInfo(pics->path()).canonicalFilePath()});
        QCOMPARE(found.out, (a + QLatin1Char('\n')).toUtf8());
    }

    // A file that cannot be read, or whose keywords the item cannot take, gets nothing and is
    // named; the others get theirs; the status says something failed.
    void badFilesGetNothing_data()
    {
        QTest::addColumn<QString>("problem");
        QTest::newRow("sidecar that is not XMP") << "sidecar";
        QTest::newRow("more tags than an item holds") << "full";
    }

    void badFilesGetNothing()
    {
        QFETCH(QString, problem);

        // The bad file first, so that the good one shows the run went on after it.
        const QString bad = image("a.jpg", subjects({"one", "two", "three"}, "3"));
        // "b.jpg" sorts after "a.jpg". The folder is read in name order, so this image comes after
        // the bad one.
        const QString good = image("b.jpg", subjects({"cat"}));
        QStringList stored;
        // The image's own keywords are readable in this case. A broken sidecar must still hold
        // them back, so the item keeps just "old".
        if (problem == QLatin1String("sidecar")) {
            testsupport::writeFile(bad + QStringLiteral(".xmp"), "<not xmp");
            stored = QStringList{"old"};
        } else {
            // One short of the limit: three keywords more would pass it.
            for (int i = 0; i < tavrin::FileItemRecord::maxTagCount - 1; ++i)
                stored.append(QStringLiteral("t%1").arg(i, 5, 10, QLatin1Char('0')));
        }
        // The image brings four tags, three words and "$$$", while the full item has room for one.
        // A merge that stopped halfway would leave one of them behind and show up in the last
        // comparison.
        tagWithEngine(bad, stored);
        // tagsOf() returns the tags in sorted order, so the expected list is sorted to match.
        std::sort(stored.begin(), stored.end());

        const RunResult result = run({"keywords", "read", pics->path()});
        QCOMPARE(result.exitCode, 3);
        QCOMPARE(result.out, (good + QStringLiteral(": added cat\n")).toUtf8());
        // stderr is compared as bytes, so the path is encoded the way the file system encodes file
        // names.
        QVERIFY2(result.err.contains(QFile::encodeName(bad)), result.err.constData());
        QCOMPARE(tagsOf(itemOf(good)), QStringList{"cat"});
        QCOMPARE(tagsOf(itemOf(bad)), stored);
    }

    // The default and ext rows expect the same name, which fixes ext as the default. With base the
    // image's suffix is dropped before .xmp is added.
    void write_data()
    {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<QString>("sidecarName");
        QTest::newRow("default") << QStringList{} << "a.jpg.xmp";
        QTest::newRow("ext") << QStringList{"--sidecar=ext"} << "a.jpg.xmp";
        QTest::newRow("base") << QStringList{"--sidecar=base"} << "a.xmp";
    }

    void write()
    {
        QFETCH(QStringList, options);
        QFETCH(QString, sidecarName);

        const QString a = image("a.jpg", {});
        const QString untagged = image("u.jpg", {});
        // One tag of each kind: five signs become Rating 5, "Places/Europe" is written both flat
        // and as a hierarchy with "|", "beach" is flat only, and "rotate=180" must not appear
        // among the keywords.
        tagWithEngine(a, {"$$$$$", "Places/Europe", "beach", "rotate=180"});
        // Puts the image into the catalogue with an empty tag set, so it is passed over for having
        // no tags and not for being unknown.
        tagWithEngine(untagged, {});
        const QString sidecar = pics->filePath(sidecarName);

        // The + binds tighter than <<, so the options are joined first and the folder ends up as
        // the last argument.
        const RunResult result = run(QStringList{"keywords", "write"} + options << pics->path());
        QVERIFY2(result.exitCode == 0, result.err.constData());
        // canonicalFilePath() is empty for a file that doesn't exist, so this line also fails when
        // the sidecar was not written under the expected name.
        QCOMPARE(result.out, (QFileInfo(sidecar).canonicalFilePath() + '\n').toUtf8());
        QVERIFY2(result.err.contains("1 sidecars written, 0 updated, 0 unchanged"),
                 result.err.constData());
        const QMap<QString, QString> properties = testsupport::exivToolProperties(sidecar);
        QCOMPARE(properties.value("Xmp.dc.subject"), QStringLiteral("Places/Europe, beach"));
        QCOMPARE(properties.value("Xmp.lr.hierarchicalSubject"), QStringLiteral("Places|Europe"));
        QCOMPARE(properties.value("Xmp.xmp.Rating"), QStringLiteral("5"));
        // A file without tags gets no sidecar.
        QCOMPARE(QDir(pics->path()).entryList({"*.xmp"}), QStringList{sidecarName});

        // The second run must recognise its own output: the sidecar counts as unchanged and its
        // path is not printed again.
        const RunResult again = run(QStringList{"keywords", "write"} + options << pics->path());
        QCOMPARE(again.exitCode, 0);
        QCOMPARE(again.out, QByteArray());
        QVERIFY2(again.err.contains("0 sidecars written, 0 updated, 1 unchanged"),
                 again.err.constData());

        // What was written reads back as the same tags: nothing new.
        const RunResult read = run({"keywords", "read", pics->path()});
        QCOMPARE(read.exitCode, 0);
        QCOMPARE(read.out, QByteArray());
    }

    // photo.jpg and photo.png would share photo.xmp: neither gets one, and both are named.
    void baseSidecarIsNotShared()
    {
        const QString jpg = image("photo.jpg", {});
        const QString png = image("photo.png", {});
        const QString other = image("other.jpg", {});
        for (const QString& path : {jpg, png, other})
            tagWithEngine(path, {"cat"});

        const RunResult result = run({"keywords", "write", "--sidecar=base", pics->path()});
        // The clash gives status 3 but does not stop the run, since other.jpg still gets its
        // sidecar. The advice is counted twice, once for each of the two images.
        QCOMPARE(result.exitCode, 3);
        QVERIFY(!QFileInfo::exists(pics->filePath(QStringLiteral("photo.xmp"))));
        QVERIFY(QFileInfo::exists(pics->filePath(QStringLiteral("other.xmp"))));
        QCOMPARE(result.err.count("use --sidecar=ext"), 2);
    }

private:
    // Only HOME is replaced; the rest of the environment is inherited. That is what points the
    // program at the scratch catalogue.
    RunResult run(const QStringList& arguments)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("HOME"), home->path());
        return testsupport::runProgram(QStringLiteral(TAVRIN_CLI), arguments, environment);
    }

    // Uses the canonical folder, because a temporary path may lead through a symbolic link and the
    // output is compared as exact text. The list is taken by value, so the caller's row data stays
    // as it was.
    QStringList expanded(QStringList texts) const
    {
        const QString folder = QFileInfo(pics->path()).canonicalFilePath();
        for (QString& text : texts)
            text.replace(QStringLiteral("{pics}"), folder);
        return texts;
    }

    // An image in the pictures folder, remembered so that cleanup() can check it is unchanged.
    QString image(const QString& name, const KeywordFixture& keywords)
    {
        // The counter hands each image of a test its own number, starting at 1 after init().
        const QString path = testsupport::writeKeywordImage(
            pics->filePath(name), QFileInfo(name).suffix(), ++imageCount, keywords);
        // The hash is taken straight after writing, before the program has run. An empty path is
        // not recorded, so cleanup() never tries to hash it.
        if (!path.isEmpty())
            hashes.insert(path, tavrin::hashFile(path));
        return path;
    }

    // Registers `path` and gives its item exactly `tags`, as the window's tag commands do.
    void tagWithEngine(const QString& path, const QStringList& tags)
    {
        // The engine is local, so it is gone again before the caller starts the program on the
        // same catalogue.
        tavrin::Engine engine;
        // A failed check returns from this helper only. The test is marked as failed, but the
        // caller carries on.
        QVERIFY(engine.addFile(path) != tavrin::AddFailed);
        tavrin::FileItemRecord item;
        QCOMPARE(engine.getItemByPath(path, &item), tavrin::Found);
        // Replaces the whole set, and returns true so that the edit is saved even when the new set
        // equals the old one, as with an untagged image.
        const auto change = [&tags](tavrin::FileItemRecord& stored) {
            stored.tags = tavrin::TagSet(tags.begin(), tags.end());
            return true;
        };
        QCOMPARE(engine.editItem(item, change, QDateTime::currentDateTime()),
                 tavrin::EditResult::Saved);
    }

    // Opens a new engine for each call to see what the program stored. The lookup result is
    // ignored: for a path that was never registered the caller gets an item without tags, which
    // the failing rows of read() expect.
    tavrin::FileItemRecord itemOf(const QString& path)
    {
        tavrin::Engine engine;
        tavrin::FileItemRecord item;
        engine.getItemByPath(path, &item);
        return item;
    }

    // The engines in this file are given no path, and run() passes this folder to the program as
    // HOME, so both sides work on one catalogue.
    std::unique_ptr<testsupport::TemporaryHome> home;
    std::unique_ptr<QTemporaryDir> pics;
    // Maps each image's path to its hash at creation.
    QMap<QString, QString> hashes;
    int imageCount = 0;
};

QTEST_GUILESS_MAIN(TestCliKeywords)
#include "tst_clikeywords.moc"
