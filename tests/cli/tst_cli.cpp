// SPDX-License-Identifier: MIT
#include "cli/filesource.h"
#include "engine/engine.h"
#include "support/cataloguesupport.h"
#include "support/testsupport.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <pty.h>
#include <random>
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <utility>
#include <vector>

// Runs the `tavrin` command-line tool as a child process and checks its exit status, its output
// and the catalogue it leaves behind. A test writes pictures to a scratch folder, brings the
// catalogue into a known state through the engine, earlier runs or direct database writes, and
// then runs the tool. HOME points to a scratch folder, so the engine in this process and the tool
// share one catalogue. Data rows hold placeholders for paths and hashes, which can be filled in
// only once the pictures exist. Exit status 0 means done, 1 nothing found, 2 wrong usage and 3 a
// failure on files, packs or the catalogue.
extern char** environ;

namespace {

using testsupport::RunResult;

// A descriptor, closed when it goes or is reset.
class Fd final
{
public:
    // Takes over ownership of `fd`: nothing else may close it afterwards. A negative value stands
    // for no descriptor.
    explicit Fd(int fd = -1) : fd(fd) {}
    ~Fd() { reset(); }
    Q_DISABLE_COPY_MOVE(Fd)

    int get() const { return fd; }
    // Closes early, where the moment matters: `runBytes` has to drop its write ends before it
    // reads. Setting `fd` back to -1 keeps the destructor from closing the same number a second
    // time, when it may already belong to another descriptor.
    void reset()
    {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }

private:
    int fd;
};

// Copies the tags in the order the item holds them, so a comparison with a QStringList checks
// their order as well as their presence.
QStringList tagsOf(const tavrin::FileItemRecord& item)
{
    QStringList tags;
    for (const QString& tag : item.tags)
        tags.append(tag);
    return tags;
}

} // namespace

// Runs the real `tavrin` binary on a scratch HOME and generated images, and reads what it left
// in the catalogue through the engine, as the window would.
class TestCli : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    // Qt Test calls `init` and `cleanup` around every data row, not just around every test
    // function, so no row sees files or catalogue entries of the row before.
    void init();
    void cleanup();

    // Qt Test pairs a slot with the slot of the same name ending in `_data`: that one fills a
    // table, and the test then runs once for each row of it.
    void commands_data();
    void commands();
    void helpForEveryCommand();
    void tagRules_data();
    void tagRules();
    void tagWithWhiteSpaceIsRefused_data();
    void tagWithWhiteSpaceIsRefused();
    void queryOfKnownFilesChecksTheDisk();
    void manyKnownFilesInPathOrder();
    void sortByPathAsStringsCompare();
    void queryRefusalSaysWhy_data();
    void queryRefusalSaysWhy();
    void dupesAcrossFolders();
    void manyFilesAsOneByOne_data();
    void manyFilesAsOneByOne();
    void packTravelsToAnotherCatalogue();
    void exportLeavesOutUntagged_data();
    void exportLeavesOutUntagged();
    void queryAfterImportAlone_data();
    void queryAfterImportAlone();
    void badPackImportsNothing_data();
    void badPackImportsNothing();
    void unreadableFiles_data();
    void unreadableFiles();
    void damagedCatalogueIsLeftAlone();
    void tagWaitsForAnotherWriter();
    void lockHeldTooLongIsReported_data();
    void lockHeldTooLongIsReported();
    void newCatalogueIsPrivate();

    // What reaches a terminal or a pipe: names and tags with control characters, names that are
    // not UTF-8.
    void printedText_data();
    void printedText();
    void scriptsGetExactNames_data();
    void scriptsGetExactNames();

    void overfullPackIsRefusedWhole_data();
    void overfullPackIsRefusedWhole();
    void damagedItemIsNeverTakenForUntagged_data();
    void damagedItemIsNeverTakenForUntagged();
    void packSourcesAreBounded_data();
    void packSourcesAreBounded();

private:
    // Waits for the tool to end. An empty `home` stands for this test's scratch HOME; another path
    // plays a second machine with a catalogue of its own.
    RunResult run(const QStringList& arguments, const QString& home = QString());
    // Runs the tool with arguments as bytes, which need not be UTF-8, and stdout on a
    // pseudo-terminal or a pipe; stderr is a pipe.
    RunResult runBytes(const QByteArrayList& arguments, bool onTerminal);
    // A picture named by raw bytes in the pictures folder, tagged with `tag` unless it is empty;
    // its canonical path as bytes.
    QByteArray rawPicture(const QByteArray& name, int pattern, const QString& tag);
    // Runs `script` under sh with $TAVRIN naming the tool, for packs that arrive through a pipe.
    RunResult runShell(const QString& script);
    // Writes a JPEG under the pictures folder, making sub-folders as needed, and notes its hash
    // under `name`. Different patterns are used where contents must differ, the same content being
    // what makes duplicates.
    QString picture(const QString& name, int pattern);
    // As many files in pics/many as the tool reads every catalogue table whole for, f0000.jpg
    // on, each of content of its own, catalogued by a first run.
    void catalogueManyFiles();
    // Registers `path` and sets its tags through the engine, as the window's tag commands do.
    void tagWithEngine(const QString& path, const QStringList& tags);
    // Reads through a new engine on each call, so the answer comes from the catalogue as stored
    // and not from something kept from before a run.
    tavrin::FileItemRecord itemOf(const QString& path);
    // Fills in {pics}, {NUL} and {hash:NAME}. A hash placeholder is filled only if NAME was noted
    // in `hashes` before the call; otherwise it stays in the text as it is.
    QString expand(QString text) const;
    // Runs the tool with every argument's placeholders expanded.
    RunResult runExpanded(const QStringList& arguments);
    // The catalogue's main database, for tests that lock, damage or read it without going through
    // the engine.
    QString mainFile() const { return home->filePath(QStringLiteral(".tavrindb/main1.sqlite")); }

    // Bounds the two places that wait for a child themselves: `runBytes` and
    // `tagWaitsForAnotherWriter`.
    static constexpr int runTimeoutMs = 60000;

    // Held by pointer so that `init` can put a fresh folder in place for each row and `cleanup`
    // can remove it at a fixed point.
    std::unique_ptr<testsupport::TemporaryHome> home;
    std::unique_ptr<QTemporaryDir> pics;
    // Content hashes by the name given when the file was written, relative to the pictures folder,
    // such as "many/f0004.jpg". Copies made with QFile::copy are not entered: they are looked up
    // under the name of their source.
    QMap<QString, QString> hashes;
};

void TestCli::initTestCase()
{
    // Makes QStandardPaths in this process answer with its test locations instead of the user's
    // own folders.
    QStandardPaths::setTestModeEnabled(true);
    // Checked once, up front: Qt Test runs no test function after a failed `initTestCase`, so an
    // unbuilt tool gives one clear message that names the path instead of a failure in every row.
    QVERIFY2(QFileInfo(QStringLiteral(TAVRIN_CLI)).isExecutable(), TAVRIN_CLI);
}

void TestCli::init()
{
    // The home comes first because it also sets HOME for this process, and engines made here
    // during the test find the catalogue through it.
    home = std::make_unique<testsupport::TemporaryHome>();
    pics = std::make_unique<QTemporaryDir>();
    QVERIFY(home->isValid());
    QVERIFY(pics->isValid());
    // Names such as "a.jpg" come back in many tests with other content, so hashes of an earlier
    // row must not fill this row's placeholders.
    hashes.clear();
}

void TestCli::cleanup()
{
    pics.reset();
    home.reset();
}

RunResult TestCli::run(const QStringList& arguments, const QString& otherHome)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // HOME is set in the child's environment alone. The engine in this process goes on using its
    // own HOME, so a test that wants to read the other catalogue has to switch that as well.
    environment.insert(QStringLiteral("HOME"), otherHome.isEmpty() ? home->path() : otherHome);
    return testsupport::runProgram(QStringLiteral(TAVRIN_CLI), arguments, environment);
}

RunResult TestCli::runShell(const QString& script)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), home->path());
    // Scripts name the tool as "$TAVRIN", in quotes, so a build path with spaces still works.
    environment.insert(QStringLiteral("TAVRIN"), QStringLiteral(TAVRIN_CLI));
    return testsupport::runProgram(QStringLiteral("sh"), {QStringLiteral("-c"), script},
                                   environment);
}

QString TestCli::picture(const QString& name, int pattern)
{
    const QString path = pics->filePath(name);
    // Lets a name such as "more/e.jpeg" be used without making the folder first; mkpath also
    // succeeds when the folder is already there.
    QDir().mkpath(QFileInfo(path).path());
    const QString written = testsupport::writePatternJpeg(path, pattern);
    // Hashed from the file on disk, by the engine's own function, so the expected hash is that of
    // the bytes the tool will read. Writing the same name again replaces the entry.
    hashes.insert(name, tavrin::hashFile(written));
    return written;
}

void TestCli::catalogueManyFiles()
{
    // A failed check in a helper marks the test as failed but returns from the helper alone; the
    // calling test goes on.
    QVERIFY(QDir().mkpath(pics->filePath(QStringLiteral("many"))));
    // Tied to the tool's own threshold, so that the tests stay on the table-reading path if that
    // constant is changed.
    for (size_t i = 0; i < 4 * cli::filesPerTableRead; ++i) {
        // Padding to four digits makes name order the same as number order: 7 gives f0007.jpg,
        // which sorts before f0010.jpg.
        const QString name = QStringLiteral("many/f%1.jpg").arg(i, 4, 10, QChar(u'0'));
        // The text differs for every number, so no two files are duplicates. Tests rely on the
        // form: writing "photo 2" into another file makes it a duplicate of f0002.jpg.
        testsupport::writeFile(pics->filePath(name), "photo " + QByteArray::number(i));
        hashes.insert(name, tavrin::hashFile(pics->filePath(name)));
    }
    // `dupes` has to know the content of every file it walks, so this one run catalogues them all.
    // Status 1 is the good outcome here: no two contents are the same.
    const RunResult first = run({QStringLiteral("dupes"), QStringLiteral("-r"), pics->path()});
    QVERIFY2(first.exitCode == 1 && first.err.isEmpty(), first.err.constData());
}

void TestCli::tagWithEngine(const QString& path, const QStringList& tags)
{
    tavrin::Engine engine;
    // An item can be looked up by path only after the file is registered, so this step comes
    // first. It also does the whole work of a call with no tags, which serves to make a file
    // known.
    QVERIFY(engine.addFile(path) != tavrin::AddFailed);
    tavrin::FileItemRecord item;
    QCOMPARE(engine.getItemByPath(path, &item), tavrin::Found);
    // Adds to the tags already stored and takes none away: after "cat", a call with "dog" leaves
    // both. No check for white space is made here, which lets a test store a tag that the command
    // itself refuses.
    const auto change = [&tags](tavrin::FileItemRecord& stored) {
        for (const QString& tag : tags)
            stored.insertTag(tag, nullptr);
        // True also when `tags` is empty, so the edit is expected to end as Saved in that case
        // too.
        return true;
    };
    QCOMPARE(engine.editItem(item, change, QDateTime::currentDateTime()),
             tavrin::EditResult::Saved);
}

tavrin::FileItemRecord TestCli::itemOf(const QString& path)
{
    tavrin::Engine engine;
    tavrin::FileItemRecord item;
    const tavrin::LookupResult found = engine.getItemByPath(path, &item);
    // The warning puts the path and the lookup result in the test log; the caller then gets an
    // item as constructed, without stored data.
    if (found != tavrin::Found)
        qWarning("no item for %s (%d)", qPrintable(path), int(found));
    return item;
}

RunResult TestCli::runExpanded(const QStringList& arguments)
{
    QStringList expanded;
    for (const QString& argument : arguments)
        expanded.append(expand(argument));
    return run(expanded);
}

QString TestCli::expand(QString text) const
{
    // The canonical path, because that is what the tool prints: where the temporary folder is
    // reached through a symbolic link, the plain path would not match.
    text.replace(QStringLiteral("{pics}"), QFileInfo(pics->path()).canonicalFilePath());
    // Expected texts pass through C strings, which end at the first NUL, so a real NUL cannot be
    // written in a row and is put in here.
    text.replace(QStringLiteral("{NUL}"), QString(QChar(0)));
    for (auto hash = hashes.constBegin(); hash != hashes.constEnd(); ++hash)
        text.replace(QStringLiteral("{hash:%1}").arg(hash.key()), hash.value());
    return text;
}

void TestCli::commands_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<int>("status");

    // `expected` is stdout with placeholders. What stderr must hold follows from `status` and is
    // checked in `commands`.
    const auto row = [](const char* name, const QStringList& arguments, const char* expected,
                        int status) {
        QTest::newRow(name) << arguments << QString::fromUtf8(expected) << status;
    };
    // Known to the catalogue: a.jpg (cat, color=red), b.jpg (dog), d.jpg (no tags) and
    // sub/c.jpg (a's content). Never listed: _hidden.jpg, notes.txt, empty.jpg.
    row("query without folder: every known file", {"query", "cat"},
        "{pics}/a.jpg\n{pics}/sub/c.jpg\n", 0);
    // Without -r the walk stays in the folder itself, so sub/c.jpg is left out although it carries
    // the same tags as a.jpg.
    row("query folder", {"query", "cat", "{pics}"}, "{pics}/a.jpg\n", 0);
    row("query folder and sub-folders", {"query", "-r", "cat", "{pics}"},
        "{pics}/a.jpg\n{pics}/sub/c.jpg\n", 0);
    // d.jpg shows that "all" takes untagged files too. The hidden, the empty and the non-image
    // file stay out, as do the pictures in sub and more.
    row("query lists image files in path order", {"query", "all", "{pics}"},
        "{pics}/a.jpg\n{pics}/b.jpg\n{pics}/d.jpg\n", 0);
    // These files are new to the catalogue when the query runs, so naming a folder also finds
    // pictures never registered. g.jpegx shows that the suffix has to match as a whole.
    row("query lists every JPEG suffix", {"query", "all", "{pics}/more"},
        "{pics}/more/e.jpeg\n{pics}/more/f.JPE\n", 0);
    row("query empty", {"query", "empty", "{pics}"}, "{pics}/d.jpg\n", 0);
    // Postfix: "cat dog or" takes a, b and sub/c, "color=red not" takes those without that tag,
    // and "and" leaves b.jpg. a.jpg and sub/c.jpg fall out by their colour, d.jpg by having
    // neither cat nor dog. The -r after the query shows that options may follow other arguments.
    row("query operators", {"query", "cat dog or color=red not and", "-r", "{pics}"},
        "{pics}/b.jpg\n", 0);
    // A trailing * matches any value of the key, here color=red.
    row("query keyed prefix", {"query", "color=*"}, "{pics}/a.jpg\n{pics}/sub/c.jpg\n", 0);
    // With -0 the NUL ends the name in place of the newline and does not come on top of it.
    row("query NUL-separated", {"query", "-0", "dog"}, "{pics}/b.jpg{NUL}", 0);
    // Named files are filtered like the contents of a folder: a.jpg is named but has no "dog", so
    // it is not printed.
    row("query named file", {"query", "dog", "{pics}/b.jpg", "{pics}/a.jpg"}, "{pics}/b.jpg\n", 0);
    // Status 1 with silent output and stderr: finding nothing is an answer, which a script can
    // tell from the errors 2 and 3.
    row("query nothing matches", {"query", "bird"}, "", 1);
    row("query does not parse", {"query", "cat and"}, "", 2);
    // The same question as the postfix row in infix form. Two terms next to each other mean "and",
    // so this reads: (cat or dog) and not color=red.
    row("query infix", {"query", "(cat or dog) not color=red", "-r", "{pics}"}, "{pics}/b.jpg\n",
        0);
    row("query side by side", {"query", "cat color=red"}, "{pics}/a.jpg\n{pics}/sub/c.jpg\n", 0);
    // Neither form accepts the unmatched parenthesis, so the query is refused as wrong usage
    // before any file matters.
    row("query parses neither way", {"query", "cat dog)"}, "", 2);
    row("query missing folder", {"query", "cat", "{pics}/nope"}, "", 3);
    // A file with no rotate tag is shown with rotation 0.
    row("show", {"show", "{pics}/b.jpg"},
        "file: {pics}/b.jpg\nhash: {hash:b.jpg}\nrotation: 0\ntags: dog\n", 0);
    // A blank line parts two files, and "tags:" has no trailing space when there are none.
    // sub/c.jpg was never tagged itself: it shows a.jpg's hash and tags because tags belong to the
    // content.
    row("show two files", {"show", "{pics}/d.jpg", "{pics}/sub/c.jpg"},
        "file: {pics}/d.jpg\nhash: {hash:d.jpg}\nrotation: 0\ntags:\n\n"
        "file: {pics}/sub/c.jpg\nhash: {hash:a.jpg}\nrotation: 0\ntags: cat color=red\n",
        0);
    row("show missing file", {"show", "{pics}/nope.jpg"}, "", 3);
    // Without a folder the files already known are compared, in whatever folder they lie. b.jpg
    // and d.jpg have content of their own and are not printed.
    row("dupes of known files", {"dupes"}, "{pics}/a.jpg\n{pics}/sub/c.jpg\n", 0);
    // Only the folder itself is walked, so a.jpg is alone there; its copy in sub does not count.
    row("dupes none in folder", {"dupes", "{pics}"}, "", 1);
    row("export named file", {"export", "{pics}/b.jpg"},
        "{\"hash\":\"{hash:b.jpg}\",\"tags\":[\"dog\"]}\n", 0);
    row("export everything", {"export"}, "", 0); // filled in below: the order is by hash
    // Taking off a tag that is not there succeeds, so a script can repeat an untag without
    // checking first.
    row("untag absent tag", {"untag", "bird", "{pics}/b.jpg"}, "", 0);
    row("tag without files", {"tag", "cat"}, "", 2);
    row("empty tag", {"tag", "", "{pics}/b.jpg"}, "", 2);
    // One character past the limit, the shortest tag that has to be refused.
    row("tag longer than a tag may be",
        {"tag", QString(tavrin::FileItemRecord::maxTagLength + 1, QLatin1Char('x')),
         "{pics}/b.jpg"},
        "", 2);
    // Such a tag cannot be present, so taking it off is treated like taking off any other absent
    // tag and not as wrong usage.
    row("untag of a long tag is no error",
        {"untag", QString(tavrin::FileItemRecord::maxTagLength + 1, QLatin1Char('x')),
         "{pics}/b.jpg"},
        "", 0);
    row("unknown option", {"query", "-x", "cat"}, "", 2);
    row("unknown command", {"frobnicate"}, "", 2);
    row("no command", {}, "", 2);
    // Refused by the count of arguments: neither file exists, yet the status is 2 and not 3.
    row("import two packs", {"import", "a", "b"}, "", 2);
}

void TestCli::commands()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, expected);
    QFETCH(int, status);

    // Patterns 1, 2 and 4 give three different contents, so a, b and d get three separate items;
    // the copy sub/c.jpg then shares a's.
    const QString a = picture(QStringLiteral("a.jpg"), 1);
    const QString b = picture(QStringLiteral("b.jpg"), 2);
    const QString d = picture(QStringLiteral("d.jpg"), 4);
    QVERIFY(QDir().mkpath(pics->filePath(QStringLiteral("sub"))));
    QVERIFY(QFile::copy(a, pics->filePath(QStringLiteral("sub/c.jpg"))));
    const QString c = QFileInfo(pics->filePath(QStringLiteral("sub/c.jpg"))).canonicalFilePath();
    picture(QStringLiteral("_hidden.jpg"), 5);
    // Not yet known to the catalogue: more/e.jpeg and more/f.JPE; never listed: more/g.jpegx.
    picture(QStringLiteral("more/e.jpeg"), 6);
    picture(QStringLiteral("more/f.JPE"), 7);
    picture(QStringLiteral("more/g.jpegx"), 8);
    testsupport::writeFile(pics->filePath(QStringLiteral("notes.txt")), "cat");
    // An image suffix with nothing in it: walks have to pass it over without a message.
    testsupport::writeFile(pics->filePath(QStringLiteral("empty.jpg")), QByteArray());
    tagWithEngine(a, {QStringLiteral("cat"), QStringLiteral("color=red")});
    tagWithEngine(b, {QStringLiteral("dog")});
    // Without tags, the call makes the path known. Rows that query without a folder would not find
    // sub/c.jpg otherwise.
    tagWithEngine(c, {});
    tagWithEngine(d, {});
    // The one row whose expected text cannot stand in the table, because line order depends on
    // hashes known only now.
    if (QByteArray(QTest::currentDataTag()) == "export everything") {
        // d.jpg, untagged, is left out.
        QStringList lines = {
            QStringLiteral("{\"hash\":\"{hash:a.jpg}\",\"tags\":[\"cat\",\"color=red\"]}"),
            QStringLiteral("{\"hash\":\"{hash:b.jpg}\",\"tags\":[\"dog\"]}")};
        // Each line starts with its hash, so sorting the expanded lines gives hash order. Sorting
        // the placeholders would order them by file name instead.
        std::sort(lines.begin(), lines.end(),
                  [this](const QString& x, const QString& y) { return expand(x) < expand(y); });
        expected = lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
    }

    const RunResult result = runExpanded(arguments);
    // The status is compared first because it says most about what went wrong when several of
    // these checks would fail.
    QCOMPARE(result.exitCode, status);
    QCOMPARE(QString::fromUtf8(result.out), expand(expected));
    // Status 0 and 1 are answers and leave stderr empty; from 2 on there has to be a message with
    // the tool's name in front.
    if (status <= 1)
        QVERIFY2(result.err.isEmpty(), result.err.constData());
    else
        QVERIFY2(result.err.startsWith("tavrin: ") && result.err.count('\n') >= 1,
                 result.err.constData());
}

void TestCli::helpForEveryCommand()
{
    // A command added to the tool is covered here only once its name is put in this list.
    for (const char* command : {"show", "tag", "untag", "query", "dupes", "export", "import"}) {
        const RunResult result = run({QString::fromLatin1(command), QStringLiteral("--help")});
        QCOMPARE(result.exitCode, 0);
        // Help that was asked for goes to stdout with status 0, unlike a usage error, which goes
        // to stderr with status 2.
        QVERIFY2(result.out.startsWith(QByteArray(QByteArray("Usage: tavrin ") + command)),
                 command);
    }
    const RunResult overview = run({QStringLiteral("--help")});
    QCOMPARE(overview.exitCode, 0);
    QVERIFY(overview.out.startsWith("Usage: tavrin COMMAND"));
    // Help asks nothing of the catalogue.
    QVERIFY(!QFileInfo::exists(home->filePath(QStringLiteral(".tavrindb"))));
}

void TestCli::tagRules_data()
{
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QStringList>("expected");
    // Counted in quarter turns, so rotate=270 gives 3. -1 is what an item without a rotate tag
    // answers.
    QTest::addColumn<int>("rotation");

    QTest::newRow("plain tags") << QStringList{"tag cat", "tag dog", "tag cat"}
                                << QStringList{"cat", "dog"} << -1;
    // The last step removes a tag that was never set and still has to succeed, as `tagRules`
    // checks the status after every step.
    QTest::newRow("untag") << QStringList{"tag cat", "tag dog", "untag cat", "untag bird"}
                           << QStringList{"dog"} << -1;
    // A key holds one value at a time: color=red takes the place of color=blue instead of standing
    // next to it.
    QTest::newRow("keyed tag replaces its key")
        << QStringList{"tag color=blue", "tag color=red"} << QStringList{"color=red"} << -1;
    // The marks made of $ behave like one key: $$$ replaces $. The tag "cat" set in between is
    // untouched and comes after the mark.
    QTest::newRow("rating mark replaces the mark")
        << QStringList{"tag $", "tag cat", "tag $$$"} << QStringList{"$$$", "cat"} << -1;
    QTest::newRow("rotate tag turns the image")
        << QStringList{"tag rotate=90", "tag rotate=270"} << QStringList{"rotate=270"} << 3;
    QTest::newRow("delete mark") << QStringList{"tag del", "tag keep", "untag del"}
                                 << QStringList{"keep"} << -1;
}

void TestCli::tagRules()
{
    QFETCH(QStringList, steps);
    QFETCH(QStringList, expected);
    QFETCH(int, rotation);

    const QString a = picture(QStringLiteral("a.jpg"), 1);
    // Set two seconds back so that a modification time stored with less precision, for example
    // rounded down to a full second, still counts as later.
    const QDateTime before = QDateTime::currentDateTime().addSecs(-2);
    for (const QString& step : steps) {
        // A step is a command and one tag with a single space between them, so tags with spaces
        // cannot be tested through this table.
        const QStringList words = step.split(QLatin1Char(' '));
        // One process for each step, so every rule has to work on tags read back from the
        // catalogue and not on tags still in memory.
        const RunResult result = run({words.at(0), words.at(1), a});
        QVERIFY2(result.exitCode == 0, result.err.constData());
    }
    // Read back as the window reads it: by path, through the path cache.
    const tavrin::FileItemRecord item = itemOf(a);
    QCOMPARE(tagsOf(item), expected);
    QCOMPARE(int(item.rotation()), rotation);
    QVERIFY(item.modified.isValid());
    QVERIFY(item.modified >= before);
}

void TestCli::tagWithWhiteSpaceIsRefused_data()
{
    QTest::addColumn<QString>("tag");

    QTest::newRow("space inside") << QStringLiteral("two words");
    QTest::newRow("trailing space") << QStringLiteral("cat ");
    QTest::newRow("tab") << QStringLiteral("cat\tdog");
    QTest::newRow("newline") << QStringLiteral("cat\ndog");
}

// No query could name such a tag, so the command refuses to add it and stores nothing; one
// stored before can still be taken off.
void TestCli::tagWithWhiteSpaceIsRefused()
{
    QFETCH(QString, tag);
    const QString a = picture(QStringLiteral("a.jpg"), 1);
    tagWithEngine(a, {QStringLiteral("cat")});

    const RunResult added = run({QStringLiteral("tag"), tag, a});
    QCOMPARE(added.exitCode, 2);
    QCOMPARE(added.err, QByteArray("tavrin: tag: the tag contains white space, which a tag query "
                                   "cannot name\n"));
    QVERIFY2(added.out.isEmpty(), added.out.constData());
    // The earlier tag is still there alone: the refusal came before anything was written.
    QCOMPARE(tagsOf(itemOf(a)), QStringList{QStringLiteral("cat")});

    // The engine does not refuse the tag, so this brings about the state of a catalogue that
    // already holds such a tag next to "cat".
    tagWithEngine(a, {tag});
    const RunResult removed = run({QStringLiteral("untag"), tag, a});
    QVERIFY2(removed.exitCode == 0, removed.err.constData());
    QCOMPARE(tagsOf(itemOf(a)), QStringList{QStringLiteral("cat")});
}

void TestCli::queryRefusalSaysWhy_data()
{
    QTest::addColumn<QString>("query");
    QTest::addColumn<QByteArray>("error");

    // "cat and" is postfix with one operand on the stack where "and" needs two. The message names
    // the operator, so the user sees which part is wrong.
    QTest::newRow("postfix") << "cat and"
                             << QByteArray("tavrin: query: the query does not parse: 'and' needs "
                                           "two operands\n");
    QTest::newRow("infix") << "(cat or dog"
                           << QByteArray("tavrin: query: the query does not parse: '(' without "
                                         "')'\n");
}

// Compares the whole of stderr, so a change of wording in the tool has to be repeated in the
// table. No picture is needed, as a query that does not parse is refused on an empty catalogue
// too.
void TestCli::queryRefusalSaysWhy()
{
    QFETCH(QString, query);
    QFETCH(QByteArray, error);
    const RunResult result = run({QStringLiteral("query"), query});
    QCOMPARE(result.exitCode, 2);
    QCOMPARE(result.err, error);
}

// A query without a folder answers from the catalogue but still looks at each file: the deleted
// b.jpg drops out without a message, and the rewritten c.jpg is hashed again.
void TestCli::queryOfKnownFilesChecksTheDisk()
{
    const QString a = picture(QStringLiteral("a.jpg"), 1);
    const QString b = picture(QStringLiteral("b.jpg"), 2);
    const QString c = picture(QStringLiteral("c.jpg"), 3);
    for (const QString& path : {a, b, c})
        QCOMPARE(run({QStringLiteral("tag"), QStringLiteral("cat"), path}).exitCode, 0);
    QVERIFY(QFile::remove(b));
    // An edited file keeps its item; the path cache must learn its new content.
    testsupport::writePatternJpeg(c, 6);
    // The rewrite may fall into the same clock tick as the first write. A time five seconds ahead
    // makes sure that the file looks changed.
    testsupport::setModified(c, QDateTime::currentDateTime().addSecs(5));

    const RunResult result = run({QStringLiteral("query"), QStringLiteral("cat")});
    QCOMPARE(result.exitCode, 0);
    QCOMPARE(QString::fromUtf8(result.out), a + "\n" + c + "\n");
    QVERIFY2(result.err.isEmpty(), result.err.constData());
    tavrin::Engine engine;
    tavrin::FilePathRecord pathRecord;
    // This lookup comes after the run on purpose: the path record must already hold the new hash,
    // written by the query. Pattern 6 is new to the catalogue, so c.jpg kept its item and its
    // "cat" tag under that hash.
    QCOMPARE(engine.getItemByPath(c, nullptr, nullptr, &pathRecord), tavrin::Found);
    QCOMPARE(pathRecord.hash, tavrin::hashFile(c));
}

void TestCli::manyKnownFilesInPathOrder()
{
    // Over many known files the stats are taken in runs on two threads and the answer sorted
    // in halves: gone files (in different runs) are left out, a changed one is registered
    // again, and every other file comes back once, in path order.
    catalogueManyFiles();
    const QDir many(pics->filePath(QStringLiteral("many")));
    // One file near the start and one far behind it, so that the gaps fall into different runs.
    for (const QString& name : {QStringLiteral("f0003.jpg"), QStringLiteral("f2500.jpg")})
        QVERIFY(QFile::remove(many.filePath(name)));
    const QString edited = many.filePath(QStringLiteral("f1000.jpg"));
    // The content of f0002.jpg. Unlike new content, which keeps the file's old item, content that
    // is already catalogued moves the file to the item of that content.
    testsupport::writeFile(edited, "photo 2");
    testsupport::setModified(edited, QDateTime::currentDateTime().addSecs(5));

    QStringList expected;
    // Listed after the deletions, so the expected list holds what is really on disk.
    for (const QString& name : many.entryList(QDir::Files))
        expected.append(QFileInfo(many.filePath(name)).canonicalFilePath());
    std::sort(expected.begin(), expected.end());
    const RunResult result = run({QStringLiteral("query"), QStringLiteral("all")});
    QCOMPARE(result.exitCode, 0);
    QVERIFY2(result.err.isEmpty(), result.err.constData());
    // The output ends with a newline, which would leave an empty last entry in the list; skipping
    // empty parts removes it.
    QCOMPARE(QString::fromUtf8(result.out).split(u'\n', Qt::SkipEmptyParts), expected);
    // Both paths now lead to one item, which shows that the changed file was registered again and
    // not answered from its old record.
    QCOMPARE(itemOf(edited).id, itemOf(many.filePath(QStringLiteral("f0002.jpg"))).id);
}

// Calls the sorting function directly, because the names and the number of entries it needs would
// be costly to make as real files.
void TestCli::sortByPathAsStringsCompare()
{
    // Enough files for both halves to be sorted apart, with names whose UTF-8 byte order is not
    // their UTF-16 order (a character past U+FFFF against one just below it).
    const QStringList parts = {QStringLiteral("a"),      QStringLiteral("\u00e9"),
                               QStringLiteral("\uff21"), QStringLiteral("\U0001F600"),
                               QStringLiteral("Z"),      QStringLiteral("/")};
    // A fixed seed: the standard defines this generator's output, so the same paths come up in
    // each run and a failure can be repeated.
    std::mt19937 random(7);
    std::vector<cli::CatalogueFile> files;
    for (int i = 0; i < 30000; ++i) {
        QString path = QStringLiteral("/p");
        for (int j = 0; j < 4; ++j)
            path += parts[qsizetype(random() % parts.size())];
        path += QString::number(random() % 5000);
        files.push_back({path, QString::number(i)});
    }
    std::vector<cli::CatalogueFile> expected = files;
    // QString compares UTF-16 units: U+1F600 is stored as D83D DE00 and so comes before U+FF21. In
    // UTF-8 it begins with F0 and U+FF21 with EF, which gives the opposite order. A sort over
    // UTF-8 bytes would therefore fail here.
    std::stable_sort(expected.begin(), expected.end(),
                     [](const auto& a, const auto& b) { return a.path < b.path; });
    cli::sortByPath(files);
    QCOMPARE(files.size(), expected.size());
    // Paths alone are compared: the random names may repeat, and the order among equal paths is
    // left open. The message gives the index of the first difference.
    for (size_t i = 0; i < files.size(); ++i)
        QVERIFY2(files[i].path == expected[i].path, qPrintable(QString::number(i)));
}

// Duplicates are found by content over several folders. One pair has the suffixes .jpg and .gif,
// so the suffix plays no part, and v.jpg, which has no copy, must not appear.
void TestCli::dupesAcrossFolders()
{
    QTemporaryDir other;
    QVERIFY(other.isValid());
    const QString x = picture(QStringLiteral("x.jpg"), 7);
    picture(QStringLiteral("y.jpg"), 8);
    const QString z = QFileInfo(other.filePath(QStringLiteral("z.jpg"))).absoluteFilePath();
    QVERIFY(QFile::copy(x, z));
    const QString w = QFileInfo(other.filePath(QStringLiteral("w.gif"))).absoluteFilePath();
    QVERIFY(QFile::copy(pics->filePath(QStringLiteral("y.jpg")), w));
    picture(QStringLiteral("v.jpg"), 9);

    const RunResult result = run({QStringLiteral("dupes"), pics->path(), other.path()});
    QCOMPARE(result.exitCode, 0);
    const QString canonicalPics = QFileInfo(pics->path()).canonicalFilePath();
    const QString canonicalOther = QFileInfo(other.path()).canonicalFilePath();
    // Paths in order within a group, groups in the order of their first paths.
    const auto group = [](QStringList paths) -> QString {
        paths.sort();
        return paths.join(QLatin1Char('\n')) + QLatin1Char('\n');
    };
    // The names of temporary folders are random, so which file of a pair comes first, and which
    // pair, is known only at run time. The same sorting as the tool promises is done here to find
    // out.
    QStringList groups = {group({canonicalPics + "/x.jpg", canonicalOther + "/z.jpg"}),
                          group({canonicalPics + "/y.jpg", canonicalOther + "/w.gif"})};
    groups.sort();
    // Each group already ends with a newline, and joining with another one makes the blank line
    // between groups: "x, z, blank, y, w" with no blank line at the end.
    QCOMPARE(QString::fromUtf8(result.out), groups.join(QLatin1Char('\n')));
    QVERIFY2(result.err.isEmpty(), result.err.constData());
}

void TestCli::manyFilesAsOneByOne_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("error");

    // Over many files the catalogue is read table by table instead of file by file; the answers
    // are those of the lookups. many/f0010.jpg is tagged "cat". Changes after cataloguing:
    // "edit" gives f0001.jpg the content of f0002.jpg; "damage" makes the items of f0010.jpg
    // and f0020.jpg unreadable, which are named in path order; "drop row" deletes the
    // catalogue's row of f0004.jpg's content.
    const auto row = [](const char* name, const char* change, const QStringList& arguments,
                        const char* expected, int status, const char* error) {
        // `error` is the beginning of stderr and not the whole; an empty one demands that stderr
        // is empty.
        QTest::newRow(name) << QString::fromLatin1(change) << arguments
                            << QString::fromUtf8(expected) << status << QString::fromUtf8(error);
    };
    // The catalogue still has the old hash of f0001.jpg. Only a look at the file's time shows that
    // it now equals f0002.jpg.
    row("file changed since catalogued, folder", "edit", {"dupes", "-r", "{pics}"},
        "{pics}/many/f0001.jpg\n{pics}/many/f0002.jpg\n", 0, "");
    row("file changed since catalogued, known files", "edit", {"dupes"},
        "{pics}/many/f0001.jpg\n{pics}/many/f0002.jpg\n", 0, "");
    // f0020.jpg is named first and is also inside the folder, yet f0010.jpg is reported first and
    // each file once. f0010.jpg was tagged "cat", but a damaged item does not match, so nothing is
    // printed.
    row("damaged items named by their paths", "damage",
        {"query", "cat", "{pics}/many/f0020.jpg", "{pics}/many"}, "", 3,
        "tavrin: {pics}/many/f0010.jpg: the catalogue item is damaged: ");
    // f0004.jpg is untagged and does not show in the export; the test looks into the database to
    // see that its row is back.
    row("content catalogued again", "drop row", {"export", "{pics}/many"},
        "{\"hash\":\"{hash:many/f0010.jpg}\",\"tags\":[\"cat\"]}\n", 0, "");
    // Each file is met twice but is not a duplicate of itself, so the status is 1.
    row("file walked twice counted once", "", {"dupes", "{pics}/many", "{pics}/many"}, "", 1, "");
    row("tagged file", "", {"query", "-r", "cat", "{pics}"}, "{pics}/many/f0010.jpg\n", 0, "");
}

void TestCli::manyFilesAsOneByOne()
{
    QFETCH(QString, change);
    QFETCH(QStringList, arguments);
    QFETCH(QString, expected);
    QFETCH(int, status);
    QFETCH(QString, error);

    catalogueManyFiles();
    const QString tagged = pics->filePath(QStringLiteral("many/f0010.jpg"));
    // Tagged after the mass run, so the files are known and this changes one item. It has to come
    // before the damage, which makes the item unreadable.
    tagWithEngine(tagged, {QStringLiteral("cat")});
    if (change == QLatin1String("edit")) {
        const QString edited = pics->filePath(QStringLiteral("many/f0001.jpg"));
        testsupport::writeFile(edited, "photo 2");
        // Dated ahead so that the change shows even if the clock has not moved on since the file
        // was catalogued.
        testsupport::setModified(edited, QDateTime::currentDateTime().addSecs(5));
    } else if (change == QLatin1String("damage")) {
        for (const QString& name :
             {QStringLiteral("many/f0010.jpg"), QStringLiteral("many/f0020.jpg")}) {
            // The id is read while the item is still readable; afterwards the engine could no
            // longer deliver it.
            const QUuid id = itemOf(pics->filePath(name)).id;
            QCOMPARE(cataloguesupport::writeItemBytes(mainFile(), id,
                                                      cataloguesupport::overfullItemBytes(id)),
                     QString());
        }
    } else if (change == QLatin1String("drop row")) {
        // Removes the row that leads from the hash to its item, while the path records stay: the
        // path is known, its content is not.
        QCOMPARE(cataloguesupport::execSql(
                     mainFile(), QStringLiteral("delete from filehashes where key = '%1'")
                                     .arg(hashes.value(QStringLiteral("many/f0004.jpg")))),
                 QString());
    }

    const RunResult result = runExpanded(arguments);
    QCOMPARE(result.exitCode, status);
    QCOMPARE(QString::fromUtf8(result.out), expand(expected));
    if (error.isEmpty())
        QVERIFY2(result.err.isEmpty(), result.err.constData());
    else
        QVERIFY2(result.err.startsWith(expand(error).toUtf8()), result.err.constData());
    // Two lines, one for each damaged file. The first is covered by the prefix above, so only the
    // second path has to be looked for.
    if (change == QLatin1String("damage"))
        QVERIFY2(result.err.count('\n') == 2 && result.err.contains("/many/f0020.jpg: "),
                 result.err.constData());
    if (change == QLatin1String("drop row"))
        QVERIFY(cataloguesupport::hashRows(mainFile())
                    .contains(hashes.value(QStringLiteral("many/f0004.jpg"))));
}

// Follows a pack from one catalogue to another: exported here, imported under another HOME where
// the files have other names, imported again without effect, and last with --replace. The steps
// build on each other, so their order matters.
void TestCli::packTravelsToAnotherCatalogue()
{
    const QString a = picture(QStringLiteral("a.jpg"), 1);
    const QString b = picture(QStringLiteral("b.jpg"), 2);
    picture(QStringLiteral("c.jpg"), 3);
    for (const QStringList& step :
         {QStringList{"tag", "cat", a}, QStringList{"tag", "$$", a},
          QStringList{"tag", "rotate=180", a}, QStringList{"tag", "place=home", b}}) {
        QCOMPARE(run(step).exitCode, 0);
    }
    const RunResult exported = run({QStringLiteral("export"), pics->path()});
    QCOMPARE(exported.exitCode, 0);
    // c.jpg, untagged, is left out.
    QCOMPARE(exported.out.count('\n'), 2);
    // The rotation leaves as a field of its own and not as a tag: rotate=180 becomes
    // "rotation":180, while the list keeps $$ and cat.
    const QByteArray aLine = "{\"hash\":\"" + hashes.value("a.jpg").toLatin1() +
                             "\",\"tags\":[\"$$\",\"cat\"],\"rotation\":180}\n";
    QVERIFY2(exported.out.contains(aLine), exported.out.constData());
    const QString pack = home->filePath(QStringLiteral("pack.jsonl"));
    testsupport::writeFile(pack, exported.out);

    // Another machine: another HOME, the same content under other names. Its catalogue already
    // knows b's content with a tag of the same key, which it keeps.
    QTemporaryDir otherHome;
    QTemporaryDir otherPics;
    QVERIFY(otherHome.isValid() && otherPics.isValid());
    const QString a2 = otherPics.filePath(QStringLiteral("holiday.JPG"));
    const QString b2 = otherPics.filePath(QStringLiteral("renamed.png"));
    QVERIFY(QFile::copy(a, a2));
    QVERIFY(QFile::copy(b, b2));
    // Makes b's content known in the other catalogue with another value for the key "place", so
    // the import meets a conflict.
    QCOMPARE(
        run({QStringLiteral("tag"), QStringLiteral("place=work"), b2}, otherHome.path()).exitCode,
        0);

    const RunResult imported = run({QStringLiteral("import"), pack}, otherHome.path());
    QVERIFY2(imported.exitCode == 0, imported.err.constData());
    // Three tags, all for a's content: $$, cat and the rotation, which counts as one. That content
    // is the one new item. place=home is not counted, because the key already holds "work".
    QVERIFY2(imported.err.contains("3 tags added") && imported.err.contains("1 new"),
             imported.err.constData());
    // That catalogue knows files already: no hint to name a folder.
    QVERIFY2(imported.err.count('\n') == 1, imported.err.constData());
    // The files are met only now, after the import: their tags are waiting for them.
    {
        // Points this process to the other catalogue. The guard puts HOME back at the end of the
        // block, and the engine, declared later, is gone before that.
        testsupport::EnvironmentGuard guard("HOME");
        qputenv("HOME", QFile::encodeName(otherHome.path()));
        tavrin::Engine engine;
        QVERIFY(engine.addFile(QFileInfo(a2).canonicalFilePath()) != tavrin::AddFailed);
        tavrin::FileItemRecord item;
        QCOMPARE(engine.getItemByPath(QFileInfo(a2).canonicalFilePath(), &item), tavrin::Found);
        // The rotation field has become a tag again, at the end of the list.
        QCOMPARE(tagsOf(item), (QStringList{"$$", "cat", "rotate=180"}));
        QCOMPARE(engine.getItemByPath(QFileInfo(b2).canonicalFilePath(), &item), tavrin::Found);
        // Without --replace the value already in the catalogue wins over the one in the pack.
        QCOMPARE(tagsOf(item), QStringList{"place=work"});
    }

    // Again: nothing changes, not even the items' modification times.
    const QString otherMain = otherHome.filePath(QStringLiteral(".tavrindb/main1.sqlite"));
    // Taken after the block above, which registered both files, so that whatever differs later
    // comes from the second import.
    const QMap<QString, tavrin::FileItemRecord> before = cataloguesupport::itemRows(otherMain);
    const RunResult again = run({QStringLiteral("import"), pack}, otherHome.path());
    QCOMPARE(again.exitCode, 0);
    QVERIFY2(again.err.contains("0 tags added and 0 replaced on 0 items"), again.err.constData());
    const QMap<QString, tavrin::FileItemRecord> after = cataloguesupport::itemRows(otherMain);
    QCOMPARE(after.keys(), before.keys());
    for (const QString& key : before.keys()) {
        QCOMPARE(after.value(key).tags, before.value(key).tags);
        // An item that gains nothing must not be written: a new time would make it look edited.
        QCOMPARE(after.value(key).modified, before.value(key).modified);
    }

    // --replace lets the pack's value of a key win.
    const RunResult replaced =
        run({QStringLiteral("import"), QStringLiteral("--replace"), pack}, otherHome.path());
    QCOMPARE(replaced.exitCode, 0);
    QVERIFY2(replaced.err.contains("1 replaced"), replaced.err.constData());
    const RunResult shown = run({QStringLiteral("show"), b2}, otherHome.path());
    // Only this conflict was left for --replace to settle, hence "1 replaced" above; the tags of
    // a's content were already the same.
    QVERIFY2(shown.out.endsWith("tags: place=home\n"), shown.out.constData());
}

void TestCli::exportLeavesOutUntagged_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QStringList>("exported");

    // a.jpg tagged "cat", b.jpg only turned (rotate=90), c.jpg untagged.
    const auto row = [](const char* name, const QStringList& arguments,
                        const QStringList& exported) {
        QTest::newRow(name) << arguments << exported;
    };
    // b.jpg has no tag but a turn, and that is worth exporting: the line has an empty list and a
    // rotation.
    row("catalogue", {"export"}, {"a.jpg", "b.jpg"});
    row("catalogue, --all", {"export", "--all"}, {"a.jpg", "b.jpg", "c.jpg"});
    row("folder", {"export", "-r", "{pics}"}, {"a.jpg", "b.jpg"});
    row("folder, --all after it", {"export", "{pics}", "--all"}, {"a.jpg", "b.jpg", "c.jpg"});
    // Naming the file does not override the rule. The export is empty and still succeeds with
    // status 0, unlike a query that finds nothing.
    row("untagged file named", {"export", "{pics}/c.jpg"}, {});
    row("untagged file named, --all", {"export", "--all", "{pics}/c.jpg"}, {"c.jpg"});
}

void TestCli::exportLeavesOutUntagged()
{
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, exported);

    tagWithEngine(picture(QStringLiteral("a.jpg"), 1), {QStringLiteral("cat")});
    tagWithEngine(picture(QStringLiteral("b.jpg"), 2), {QStringLiteral("rotate=90")});
    tagWithEngine(picture(QStringLiteral("c.jpg"), 3), {});
    // Holds placeholders because the hashes are known only after the pictures are made. The b.jpg
    // line carries the 90 as a rotation and not inside the tags.
    const QMap<QString, QString> lineOf = {
        {"a.jpg", "{\"hash\":\"{hash:a.jpg}\",\"tags\":[\"cat\"]}\n"},
        {"b.jpg", "{\"hash\":\"{hash:b.jpg}\",\"tags\":[],\"rotation\":90}\n"},
        {"c.jpg", "{\"hash\":\"{hash:c.jpg}\",\"tags\":[]}\n"},
    };
    // Lines come in hash order, which each line starts with.
    QStringList lines;
    // Expanded before sorting: the placeholders would sort by name, the real lines sort by hash.
    for (const QString& name : std::as_const(exported))
        lines.append(expand(lineOf.value(name)));
    lines.sort();

    const RunResult result = runExpanded(arguments);
    QCOMPARE(result.exitCode, 0);
    QCOMPARE(QString::fromUtf8(result.out), lines.join(QString()));
    QVERIFY2(result.err.isEmpty(), result.err.constData());
}

void TestCli::queryAfterImportAlone_data()
{
    QTest::addColumn<bool>("folderWalked");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("expectedOut");
    QTest::addColumn<QByteArray>("expectedErr");

    const QByteArray hint = "tavrin: query: the catalogue knows no files yet; name a folder, as "
                            "in: tavrin query -r 'cat' ~/Pictures\n";
    // The hint does not change the status: it stays 1, as for any query that finds nothing.
    QTest::newRow("without a folder: the hint")
        << false << QStringList{"query", "cat"} << 1 << QString() << hint;
    // The hint goes to stderr, so a script that reads NUL-separated names from stdout gets nothing
    // it could mistake for one.
    QTest::newRow("without a folder, -0: the hint")
        << false << QStringList{"query", "-0", "all"} << 1 << QString() << hint;
    QTest::newRow("with the folder: the file")
        << false << QStringList{"query", "cat", "{pics}"} << 0 << QStringLiteral("{pics}/a.jpg\n")
        << QByteArray();
    // The folder has made a file known, so "nothing found" is a full answer and stderr stays
    // empty.
    QTest::newRow("nothing matched in the folder: no hint")
        << false << QStringList{"query", "dog", "{pics}"} << 1 << QString() << QByteArray();
    QTest::newRow("without a folder once it was walked")
        << true << QStringList{"query", "cat"} << 0 << QStringLiteral("{pics}/a.jpg\n")
        << QByteArray();
    QTest::newRow("nothing matched once it was walked: no hint")
        << true << QStringList{"query", "dog"} << 1 << QString() << QByteArray();
}

// A catalogue filled by an import alone has tags but has met no file: a query over the files it
// knows says so instead of a bare "nothing matched".
void TestCli::queryAfterImportAlone()
{
    QFETCH(bool, folderWalked);
    QFETCH(QStringList, arguments);
    QFETCH(int, status);
    QFETCH(QString, expectedOut);
    QFETCH(QByteArray, expectedErr);

    // Writes the file and notes its hash without telling the catalogue: neither the tool nor the
    // engine has seen it yet.
    picture(QStringLiteral("a.jpg"), 1);
    const QString pack = home->filePath(QStringLiteral("pack.jsonl"));
    // Written by hand and not exported, since an export would have made this catalogue meet the
    // file.
    testsupport::writeFile(pack, "{\"hash\":\"" +
                                     hashes.value(QStringLiteral("a.jpg")).toLatin1() +
                                     "\",\"tags\":[\"cat\"]}\n");
    const RunResult imported = run({QStringLiteral("import"), pack});
    QCOMPARE(imported.exitCode, 0);
    // Two lines: the count of what was added, and the hint that no file is known yet.
    QVERIFY2(imported.err.contains("1 tags added") &&
                 imported.err.contains("tavrin: import: the catalogue knows no files yet") &&
                 imported.err.count('\n') == 2,
             imported.err.constData());
    if (folderWalked) {
        // "all" matches the picture, so the status is 0, and walking the folder registers it. From
        // here on the catalogue knows a file.
        QCOMPARE(run({QStringLiteral("query"), QStringLiteral("all"), pics->path()}).exitCode, 0);
        // Now that it knows a file, an import has no hint to give.
        const RunResult again = run({QStringLiteral("import"), pack});
        QCOMPARE(again.exitCode, 0);
        QVERIFY2(again.err.count('\n') == 1, again.err.constData());
    }

    const RunResult result = runExpanded(arguments);
    QCOMPARE(result.exitCode, status);
    QCOMPARE(QString::fromUtf8(result.out), expand(expectedOut));
    // Compared in full, so an unexpected hint fails the row just as an absent one does.
    QCOMPARE(result.err, expectedErr);
}

void TestCli::badPackImportsNothing_data()
{
    QTest::addColumn<QByteArray>("badLine");
    QTest::addColumn<QByteArray>("reason");

    // Well formed, 40 lower-case hexadecimal digits, so that in rows about tags or rotation the
    // hash is not what gets the line refused.
    const QByteArray hash = QByteArray(40, 'e');
    // `reason` is a piece of text that the message must contain, so a line refused for another
    // cause does not pass.
    QTest::newRow("not JSON") << QByteArray("{\"hash\":") << QByteArray("not JSON");
    QTest::newRow("not an object") << QByteArray("[1,2]") << QByteArray("not a JSON object");
    QTest::newRow("short hash") << QByteArray("{\"hash\":\"abc\",\"tags\":[]}")
                                << QByteArray("hash");
    QTest::newRow("upper-case hash")
        << "{\"hash\":\"" + hash.toUpper() + "\",\"tags\":[]}" << QByteArray("hash");
    // The doubled backslash leaves an escape in the JSON, which is read as a newline: 40 good
    // digits and one character more. Such a hash is caught only if the whole string is checked.
    QTest::newRow("hash with a newline")
        << "{\"hash\":\"" + hash + "\\n\",\"tags\":[]}" << QByteArray("hash");
    QTest::newRow("tags not a list")
        << "{\"hash\":\"" + hash + "\",\"tags\":\"cat\"}" << QByteArray("tags");
    QTest::newRow("tag not a string")
        << "{\"hash\":\"" + hash + "\",\"tags\":[3]}" << QByteArray("tag");
    QTest::newRow("empty tag") << "{\"hash\":\"" + hash + "\",\"tags\":[\"\"]}"
                               << QByteArray("tag");
    // 45 is not a quarter turn. The tag list is empty, so the rotation is the only thing that can
    // be wrong.
    QTest::newRow("bad rotation") << "{\"hash\":\"" + hash + "\",\"tags\":[],\"rotation\":45}"
                                  << QByteArray("rotation");
    QTest::newRow("tag longer than a tag may be")
        << "{\"hash\":\"" + hash + "\",\"tags\":[\"" +
               QByteArray(tavrin::FileItemRecord::maxTagLength + 1, 't') + "\"]}"
        << QByteArray("1000");
    // JSON wants these escaped; Qt's reader would take them as they are.
    QTest::newRow("raw NUL in a tag")
        << "{\"hash\":\"" + hash + "\",\"tags\":[\"a" + QByteArray(1, '\0') + "b\"]}"
        << QByteArray("control character (0x00)");
    // In the C++ source \t is a real tab, so the pack holds the raw byte and not the JSON escape.
    QTest::newRow("raw tab in a tag") << "{\"hash\":\"" + hash + "\",\"tags\":[\"a\tb\"]}"
                                      << QByteArray("control character (0x09)");
    QTest::newRow("raw control character in the hash")
        << "{\"hash\":\"" + hash + "\x1f\",\"tags\":[]}" << QByteArray("control character");
}

// Checks that an import is all or nothing: the pack has good lines in front of the bad one, and
// neither the known item nor the new content they name may show in the catalogue.
void TestCli::badPackImportsNothing()
{
    QFETCH(QByteArray, badLine);
    QFETCH(QByteArray, reason);

    const QString a = picture(QStringLiteral("a.jpg"), 1);
    QCOMPARE(run({QStringLiteral("tag"), QStringLiteral("cat"), a}).exitCode, 0);
    // Taken after the tagging run, which has created the database with one item.
    const QMap<QString, QUuid> hashRowsBefore = cataloguesupport::hashRows(mainFile());
    const QMap<QString, tavrin::FileItemRecord> itemsBefore =
        cataloguesupport::itemRows(mainFile());

    // Good lines before the bad one must not be applied either.
    const QByteArray pack = "{\"hash\":\"" + hashes.value("a.jpg").toLatin1() +
                            "\",\"tags\":[\"dog\"]}\n\n{\"hash\":\"" + QByteArray(40, 'f') +
                            "\",\"tags\":[\"new\"]}\n" + badLine + "\n";
    const QString packFile = home->filePath(QStringLiteral("bad.jsonl"));
    testsupport::writeFile(packFile, pack);
    const RunResult result = run({QStringLiteral("import"), packFile});
    QCOMPARE(result.exitCode, 3);
    // Blank lines count: a's line is 1, the empty one 2, the line with the f hash 3, so the bad
    // one is reported as 4, where an editor would show it.
    QVERIFY2(result.err.contains("line 4") && result.err.contains(reason) &&
                 result.err.count('\n') == 1,
             result.err.constData());
    // Would show a new row for the hash made of f if the third line had been applied.
    QCOMPARE(cataloguesupport::hashRows(mainFile()), hashRowsBefore);
    const QMap<QString, tavrin::FileItemRecord> itemsAfter =
        cataloguesupport::itemRows(mainFile());
    QCOMPARE(itemsAfter.keys(), itemsBefore.keys());
    // There is one item, and its keys were just found unchanged, so the first entries belong
    // together. "dog" from the first line must not be in it.
    QCOMPARE(itemsAfter.first().tags, itemsBefore.first().tags);
}

void TestCli::unreadableFiles_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("expectedOut");
    QTest::addColumn<QByteArray>("reason");

    QTest::newRow("show empty file") << QStringList{"show", "{pics}/empty.jpg"} << QString()
                                     << QByteArray("empty or cannot be read");
    // The folder is named like a picture, so it is refused for what it is and not for its suffix.
    QTest::newRow("tag a folder") << QStringList{"tag", "cat", "{pics}/sub.jpg"} << QString()
                                  << QByteArray("not a regular file");
    QTest::newRow("tag a locked file") << QStringList{"tag", "cat", "{pics}/locked.jpg"}
                                       << QString() << QByteArray("cannot be read");
    // The readable files are still listed; the status tells the script something was missed.
    QTest::newRow("query over a locked file")
        << QStringList{"query", "all", "{pics}"}
        << QStringLiteral("{pics}/a.jpg\n{pics}/locked.jpg\n") << QByteArray("cannot be read");
}

void TestCli::unreadableFiles()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, expectedOut);
    QFETCH(QByteArray, reason);

    picture(QStringLiteral("a.jpg"), 1);
    testsupport::writeFile(pics->filePath(QStringLiteral("empty.jpg")), QByteArray());
    QVERIFY(QDir().mkpath(pics->filePath(QStringLiteral("sub.jpg"))));
    const QString locked = picture(QStringLiteral("locked.jpg"), 2);
    // Leaves the owner the right to write alone, so that opening the file for reading fails.
    QVERIFY(QFile::setPermissions(locked, QFileDevice::WriteOwner));
    // Permissions do not stop root, so the rows with the locked file would find it readable and
    // fail for no fault of the tool.
    if (QByteArray(QTest::currentDataTag()).contains("locked") && geteuid() == 0)
        QSKIP("root reads files whatever their permissions");

    const RunResult result = runExpanded(arguments);
    QCOMPARE(result.exitCode, 3);
    QCOMPARE(QString::fromUtf8(result.out), expand(expectedOut));
    // One line also for the folder query: sub.jpg and empty.jpg lie in the same folder and are
    // passed over without a message, because the user did not name them.
    QVERIFY2(result.err.startsWith("tavrin: ") && result.err.contains(reason) &&
                 result.err.count('\n') == 1,
             result.err.constData());
}

// A file that is no database must be neither replaced nor repaired: every command here has to stop
// with one message, the reading ones as well as the writing one.
void TestCli::damagedCatalogueIsLeftAlone()
{
    const QString a = picture(QStringLiteral("a.jpg"), 1);
    // No run has made the catalogue folder yet, so it has to be made before the file can be put
    // there.
    QVERIFY(QDir().mkpath(home->filePath(QStringLiteral(".tavrindb"))));
    const QByteArray garbage(8192, 'x');
    testsupport::writeFile(mainFile(), garbage);

    for (const QStringList& arguments : {QStringList{"tag", "cat", a}, QStringList{"query", "cat"},
                                         QStringList{"export"}, QStringList{"show", a}}) {
        const RunResult result = run(arguments);
        QCOMPARE(result.exitCode, 3);
        QVERIFY(result.out.isEmpty());
        QVERIFY2(result.err.contains("catalogue cannot be used") &&
                     result.err.contains("main1.sqlite") && result.err.count('\n') == 1,
                 result.err.constData());
    }
    // Compared after all four runs, byte for byte, so a change made by any one of them shows.
    QCOMPARE(testsupport::readFile(mainFile()), garbage);
}

// Another program holds the write lock for about a second. The tool has to wait for it and then
// save the tag without a word.
void TestCli::tagWaitsForAnotherWriter()
{
    const QString a = picture(QStringLiteral("a.jpg"), 1);
    // Creates the database and registers the file, so the connection below opens an existing
    // catalogue and the tool has little to do but write.
    QCOMPARE(run({QStringLiteral("show"), a}).exitCode, 0);

    sqlite3* other = nullptr;
    QCOMPARE(sqlite3_open(mainFile().toUtf8().constData(), &other), SQLITE_OK);
    // "immediate" takes the write lock at once; a plain begin would take it only with the first
    // write, and the tool would meet no lock.
    QCOMPARE(sqlite3_exec(other, "begin immediate", nullptr, nullptr, nullptr), SQLITE_OK);

    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), home->path());
    process.setProcessEnvironment(environment);
    bool runningAtRelease = false;
    // Fires from the event loop, which the waiting macro below keeps turning. A blocking wait for
    // the process would keep the timer from firing, and the lock would not be released.
    QTimer::singleShot(1000, this, [&] {
        // Noted before the commit: a tool that had given up or finished by now did not wait for
        // the lock.
        runningAtRelease = process.state() == QProcess::Running;
        sqlite3_exec(other, "commit", nullptr, nullptr, nullptr);
    });
    process.start(QStringLiteral(TAVRIN_CLI), {QStringLiteral("tag"), QStringLiteral("cat"), a});
    // Directly after start() the process counts as starting, so this does not pass before the tool
    // has had its turn.
    QTRY_VERIFY_WITH_TIMEOUT(process.state() == QProcess::NotRunning, runTimeoutMs);
    sqlite3_close(other);

    QVERIFY2(runningAtRelease, "tavrin did not wait for the other writer");
    QCOMPARE(process.exitCode(), 0);
    QVERIFY2(process.readAllStandardError().isEmpty(), "tavrin reported a problem");
    QCOMPARE(tagsOf(itemOf(a)), QStringList{"cat"});
}

void TestCli::lockHeldTooLongIsReported_data()
{
    QTest::addColumn<QString>("command");
    QTest::newRow("tag") << QStringLiteral("tag");
    QTest::newRow("import") << QStringLiteral("import");
}

// The lock is held for the whole run, so the tool's patience has to end. It must then report once
// and leave all three files untagged.
void TestCli::lockHeldTooLongIsReported()
{
    QFETCH(QString, command);

    QStringList paths;
    QByteArray pack;
    // Three files, so that waiting and reporting for each one would show up as three messages. The
    // pack names the same three contents for the import row.
    for (int i = 0; i < 3; ++i) {
        const QString name = QStringLiteral("%1.jpg").arg(i);
        paths.append(picture(name, i + 1));
        pack += "{\"hash\":\"" + hashes.value(name).toLatin1() + "\",\"tags\":[\"cat\"]}\n";
    }
    // Catalogues all three files first, so the run under the lock fails at saving and not at
    // creating the catalogue.
    QCOMPARE(run(QStringList{QStringLiteral("show")} + paths).exitCode, 0);
    const QString packFile = home->filePath(QStringLiteral("pack.jsonl"));
    testsupport::writeFile(packFile, pack);
    const QStringList arguments = command == QLatin1String("tag")
                                      ? QStringList{command, QStringLiteral("cat")} + paths
                                      : QStringList{command, packFile};

    sqlite3* other = nullptr;
    QCOMPARE(sqlite3_open(mainFile().toUtf8().constData(), &other), SQLITE_OK);
    QCOMPARE(sqlite3_exec(other, "begin immediate", nullptr, nullptr, nullptr), SQLITE_OK);
    // Returns only when the tool has ended, so the rollback below cannot free the lock in time to
    // help it.
    const RunResult result = run(arguments);
    sqlite3_exec(other, "rollback", nullptr, nullptr, nullptr);
    sqlite3_close(other);

    QCOMPARE(result.exitCode, 3);
    // Reported once, not once per file after a wait each.
    QCOMPARE(result.err.count("locked"), 1);
    // The two commands word it differently: "not saved" for tag, "not imported" for import.
    QVERIFY2(result.err.contains("not saved") || result.err.contains("not imported"),
             result.err.constData());
    for (const QString& path : paths)
        QCOMPARE(tagsOf(itemOf(path)), QStringList());
}

// QProcess takes its arguments as QString, which cannot carry bytes that are not valid text, and
// offers no terminal for stdout; hence posix_spawn. If the setup fails, the result is returned as
// constructed, without an exit code from the tool.
RunResult TestCli::runBytes(const QByteArrayList& arguments, bool onTerminal)
{
    RunResult result;
    // Index 0 is the end read here and index 1 the one the tool writes to, for the pipe and the
    // terminal alike.
    int out[2] = {-1, -1};
    if (onTerminal) {
        // The tool sees a real terminal on its stdout and so behaves as it would in front of a
        // user.
        if (::openpty(&out[0], &out[1], nullptr, nullptr, nullptr) != 0)
            return result;
        // Bytes as written: the terminal would make every "\n" a "\r\n".
        termios mode;
        ::tcgetattr(out[1], &mode);
        // Switches output processing off on the tool's side before it starts, so the bytes read
        // here are those it wrote.
        mode.c_oflag &= ~tcflag_t(OPOST);
        ::tcsetattr(out[1], TCSANOW, &mode);
        ::fcntl(out[0], F_SETFD, FD_CLOEXEC);
        ::fcntl(out[1], F_SETFD, FD_CLOEXEC);
    } else if (::pipe2(out, O_CLOEXEC) != 0) {
        return result;
    }
    // Given an owner at once, so that the early returns below close both ends.
    Fd outRead(out[0]);
    Fd outWrite(out[1]);
    int err[2] = {-1, -1};
    if (::pipe2(err, O_CLOEXEC) != 0)
        return result;
    Fd errRead(err[0]);
    Fd errWrite(err[1]);

    // The path of the tool goes first, as argv[0]. This list owns the bytes that `argv` points
    // into, so it must stay unchanged until the spawn is done.
    QByteArrayList argumentBytes = QByteArrayList{TAVRIN_CLI} + arguments;
    std::vector<char*> argv;
    for (QByteArray& argument : argumentBytes)
        argv.push_back(argument.data());
    // posix_spawn finds the end of the arguments by this null pointer.
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // No input, so the tool cannot wait on the terminal or the stdin of whoever runs the tests.
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    // The copies on stdout and stderr stay open in the child, while the originals close at exec
    // because they are marked close-on-exec. The tool thus holds no spare ends.
    posix_spawn_file_actions_adddup2(&actions, outWrite.get(), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, errWrite.get(), STDERR_FILENO);
    pid_t pid = -1;
    // HOME is the scratch one: TemporaryHome set it for this process.
    const int spawned = posix_spawn(&pid, TAVRIN_CLI, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // While this process keeps a write end open, the read side reports no end, and the loop below
    // would run into its deadline.
    outWrite.reset();
    errWrite.reset();
    if (spawned != 0)
        return result;

    // Both read at once, so that neither side can fill up and stall the tool.
    pollfd fds[] = {{outRead.get(), POLLIN, 0}, {errRead.get(), POLLIN, 0}};
    QByteArray* sinks[] = {&result.out, &result.err};
    // Counts the streams that have not reached their end yet, not descriptors.
    int open = 2;
    QDeadlineTimer deadline(runTimeoutMs);
    while (open > 0 && !deadline.hasExpired()) {
        // Zero means the time is up, and a negative value may be an interrupting signal; in both
        // cases the loop condition decides whether to go on.
        if (::poll(fds, 2, int(deadline.remainingTime())) <= 0)
            continue;
        for (int i = 0; i < 2; ++i) {
            // poll skips entries with a negative descriptor, so a finished stream stays in the
            // array without effect. Hang-up without data also sets `revents`, and the read then
            // finds the end.
            if (fds[i].fd < 0 || fds[i].revents == 0)
                continue;
            char buffer[4096];
            const ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
            if (got > 0) {
                // Appended by length and not as a C string, because the output may contain NUL
                // bytes.
                sinks[i]->append(buffer, got);
            } else if (got == 0 || errno != EINTR) {
                // The end; a terminal says EIO once the tool has closed its side.
                fds[i].fd = -1;
                --open;
            }
        }
    }
    // A stream still open here means that the deadline has passed. Without the kill, the waitpid
    // below could block for as long as the tool hangs.
    if (open > 0)
        ::kill(pid, SIGKILL);
    // Reaps the child in every case, so that no zombie is left for the rest of the test run.
    int status = 0;
    ::waitpid(pid, &status, 0);
    // The status counts only for a run that ended by itself and was read to the end. A killed or
    // crashed tool leaves `exitCode` as constructed.
    if (open == 0 && WIFEXITED(status))
        result.exitCode = WEXITSTATUS(status);
    return result;
}

// The hash is noted under "made.jpg", whatever `name` is, and that is where callers have to look
// it up. A tag can be given only with a name that QFile::decodeName can turn into text and back,
// as the engine takes a QString.
QByteArray TestCli::rawPicture(const QByteArray& name, int pattern, const QString& tag)
{
    const QString made = picture(QStringLiteral("made.jpg"), pattern);
    const QByteArray path = QFile::encodeName(QFileInfo(made).path()) + '/' + name;
    // Written under a plain name first and then renamed through the system call, because a QString
    // path cannot hold bytes that are not UTF-8. An empty result tells the caller that the rename
    // failed.
    if (::rename(QFile::encodeName(made).constData(), path.constData()) != 0)
        return QByteArray();
    if (!tag.isEmpty())
        tagWithEngine(QFile::decodeName(path), {tag});
    return path;
}

void TestCli::printedText_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QString>("tag");
    QTest::addColumn<QByteArrayList>("arguments");
    QTest::addColumn<bool>("onTerminal");
    QTest::addColumn<QByteArray>("expectedOut");
    QTest::addColumn<QByteArray>("expectedErr");
    QTest::addColumn<int>("status");

    // `show` of a file named `name` and tagged `tag`: the file line as results carry names, the
    // tags line always escaped.
    const auto show = [](const char* row, const QByteArray& name, const char* tag,
                         const QByteArray& printedName, const QByteArray& printedTag,
                         bool onTerminal) {
        QTest::newRow(row) << name << QString::fromUtf8(tag) << QByteArrayList{"show", "{file}"}
                           << onTerminal
                           << "file: {pics}/" + printedName +
                                  "\nhash: {hash}\nrotation: 0\ntags: " + printedTag + "\n"
                           << QByteArray() << 0;
    };
    // Into a pipe the name stays as it is, so that a script can open the file, while the tag has
    // its ESC byte written as \e.
    show("ESC sequences, pipe", "esc\033[31mred.jpg", "t\033[2Jx", "esc\033[31mred.jpg",
         "t\\e[2Jx", false);
    show("ESC sequences, terminal", "esc\033[31mred.jpg", "t\033[2Jx", "esc\\e[31mred.jpg",
         "t\\e[2Jx", true);
    show("newline, pipe", "nl\nx.jpg", "line\nbreak", "nl\nx.jpg", "line\\nbreak", false);
    // A raw newline in a name would look like the end of the line to a reader, so the terminal
    // gets \n in two characters.
    show("newline, terminal", "nl\nx.jpg", "line\nbreak", "nl\\nx.jpg", "line\\nbreak", true);
    show("tab, pipe", "tab\tx.jpg", "a\tb", "tab\tx.jpg", "a\\tb", false);
    show("tab, terminal", "tab\tx.jpg", "a\tb", "tab\\tx.jpg", "a\\tb", true);
    show("backslash, pipe", "back\\slash.jpg", "a\\b", "back\\slash.jpg", "a\\\\b", false);
    // The backslash itself is doubled, so a name that really contains \n as two characters cannot
    // be confused with an escaped newline.
    show("backslash, terminal", "back\\slash.jpg", "a\\b", "back\\\\slash.jpg", "a\\\\b", true);
    // U+009B is the bytes C2 9B in UTF-8, and terminals may take it as the start of a control
    // sequence. It has no short form, so each byte is printed in hexadecimal, as is DEL.
    show("C1 CSI and DEL, terminal", "csi\u009b2J\x7f.jpg", "c\u009b2J\x7f",
         "csi\\xc2\\x9b2J\\x7f.jpg", "c\\xc2\\x9b2J\\x7f", true);

    // Messages are for people: escaped wherever stderr goes, the name's own bytes named.
    for (const bool onTerminal : {false, true}) {
        const char* where = onTerminal ? ", terminal" : ", pipe";
        // The text of `where` goes into the row name because both rounds of the loop add this row,
        // and names have to differ to be told apart.
        QTest::addRow("name not UTF-8%s", where)
            << QByteArray("bad\xff.jpg") << QString() << QByteArrayList{"show", "{file}"}
            << onTerminal << QByteArray()
            << QByteArray("tavrin: {pics}/bad\\xff.jpg: the name is not UTF-8, which the "
                          "catalogue needs\n")
            << 3;
        // plain.jpg is made only because the test makes a file for every row; the argument names
        // another one, which does not exist. BEL has no short form in the output and shows as
        // \x07.
        QTest::addRow("missing file with ESC sequences%s", where)
            << QByteArray("plain.jpg") << QString()
            << QByteArrayList{"show", "{pics}/gone\033]0;owned\a.jpg"} << onTerminal
            << QByteArray()
            << QByteArray("tavrin: {pics}/gone\\e]0;owned\\x07.jpg: no such file\n") << 3;
    }
    // The byte E9 on its own is no valid UTF-8. The file has the tag "keep", so the test can see
    // that the refused command changed nothing.
    QTest::newRow("tag not UTF-8")
        << QByteArray("plain.jpg") << QStringLiteral("keep")
        << QByteArrayList{"tag", "c\xe9", "{file}"} << false << QByteArray()
        << QByteArray("tavrin: tag: the tag is not UTF-8\n") << 2;
    // The same escaping holds for the list that a query prints, not just for the lines of `show`.
    QTest::newRow("query on a terminal")
        << QByteArray("nl\nx.jpg") << QString() << QByteArrayList{"query", "all", "{file}"} << true
        << QByteArray("{pics}/nl\\nx.jpg\n") << QByteArray() << 0;
}

void TestCli::printedText()
{
    QFETCH(QByteArray, name);
    QFETCH(QString, tag);
    QFETCH(QByteArrayList, arguments);
    QFETCH(bool, onTerminal);
    QFETCH(QByteArray, expectedOut);
    QFETCH(QByteArray, expectedErr);
    QFETCH(int, status);

    const QByteArray file = rawPicture(name, 1, tag);
    QVERIFY(!file.isEmpty());
    // The folder's own removal cannot name a file that is not UTF-8.
    const auto removeFile = qScopeGuard([&file] { ::unlink(file.constData()); });
    const QByteArray canonicalPics =
        QFile::encodeName(QFileInfo(pics->path()).canonicalFilePath());
    // Works on bytes, unlike the member of the same name: a round trip through QString would spoil
    // names that are not UTF-8.
    const auto expand = [&](QByteArray text) {
        return text.replace("{file}", file)
            .replace("{pics}", canonicalPics)
            .replace("{hash}", hashes.value(QStringLiteral("made.jpg")).toLatin1());
    };
    for (QByteArray& argument : arguments)
        argument = expand(argument);
    const RunResult result = runBytes(arguments, onTerminal);
    QCOMPARE(result.exitCode, status);
    QCOMPARE(result.out, expand(expectedOut));
    QCOMPARE(result.err, expand(expectedErr));
    // The row with the refused tag gives the file one tag beforehand, and that has to be the only
    // one afterwards.
    if (arguments.first() == "tag")
        QCOMPARE(tagsOf(itemOf(QFile::decodeName(file))), QStringList{tag});
}

void TestCli::scriptsGetExactNames_data()
{
    QTest::addColumn<QByteArrayList>("options");
    QTest::addColumn<bool>("onTerminal");
    QTest::addColumn<char>("separator");

    // The fourth combination, lines on a terminal, is not here: names are escaped there, as the
    // `printedText` rows show.
    QTest::newRow("-0 into a pipe") << QByteArrayList{"-0"} << false << '\0';
    QTest::newRow("-0 on a terminal") << QByteArrayList{"-0"} << true << '\0';
    QTest::newRow("lines into a pipe") << QByteArrayList() << false << '\n';
}

void TestCli::scriptsGetExactNames()
{
    QFETCH(QByteArrayList, options);
    QFETCH(bool, onTerminal);
    QFETCH(char, separator);

    // A name with everything escaping would change, and a tag that must not matter.
    const QByteArray name = "a\nb\tc\\d\033[2Je\u009b\x7f.jpg";
    const QByteArray file = rawPicture(name, 1, QStringLiteral("t\033[2Jx"));
    QVERIFY(!file.isEmpty());
    // Naming the file gives exactly one result, so the whole output is the path and one separator.
    const RunResult result =
        runBytes(QByteArrayList{"query"} + options + QByteArrayList{"all", file}, onTerminal);
    QCOMPARE(result.exitCode, 0);
    // Adding a char appends that byte even when it is NUL, so the comparison covers the separator
    // and shows that nothing follows it.
    QCOMPARE(result.out, file + separator);
    QVERIFY2(result.err.isEmpty(), result.err.constData());
}

// The catalogue the program makes on a fresh HOME is for the user alone, whatever the umask
// would allow others.
void TestCli::newCatalogueIsPrivate()
{
    const QString photo = picture(QStringLiteral("private.jpg"), 1);
    RunResult result;
    {
        // The child inherits this mask. With 022 a folder made with default rights would be 755,
        // so the expected 700 has to come from the tool itself. The guard ends with the block and
        // so covers just this run.
        const testsupport::UmaskGuard umask(022);
        result = run({QStringLiteral("show"), photo});
    }
    QVERIFY2(result.exitCode == 0, result.err.constData());
    const QString catalogue = home->filePath(QStringLiteral(".tavrindb"));
    // Compared as octal text, so a failure shows the rights in the familiar form.
    QCOMPARE(QString::number(testsupport::permissionsOf(catalogue), 8), QStringLiteral("700"));
}

void TestCli::overfullPackIsRefusedWhole_data()
{
    QTest::addColumn<int>("lines");
    QTest::addColumn<int>("tagsPerLine");
    QTest::addColumn<bool>("newContent");
    // Counted among the overfull lines, starting at 1. The pack has one good line in front of
    // them, so the line number in the message is one higher.
    QTest::addColumn<int>("badLine");

    const int limit = tavrin::FileItemRecord::maxTagCount;
    // The item already has "cat": the pack's 16000 make one too many.
    QTest::newRow("one line of the limit for a tagged item") << 1 << limit << false << 1;
    // With a limit of 16000 each line has 6400 tags. Together with "cat" that makes 6401, then
    // 12801, then 19201, so the third line is the first to pass the limit although each is far
    // below it alone.
    QTest::newRow("three lines for one item, the third too many")
        << 3 << limit * 2 / 5 << false << 3;
    // The rotation is a tag too.
    QTest::newRow("the limit and a rotation for new content") << 1 << limit << true << 1;
}

// An item past the tag limit could never be read again: the import refuses it before anything
// is written, counting every line of the same content together.
void TestCli::overfullPackIsRefusedWhole()
{
    QFETCH(int, lines);
    QFETCH(int, tagsPerLine);
    QFETCH(bool, newContent);
    QFETCH(int, badLine);

    const QString a = picture(QStringLiteral("a.jpg"), 1);
    const QString b = picture(QStringLiteral("b.jpg"), 2);
    QCOMPARE(run({QStringLiteral("tag"), QStringLiteral("cat"), a}).exitCode, 0);
    QCOMPARE(run({QStringLiteral("tag"), QStringLiteral("dog"), b}).exitCode, 0);
    // For new content a hash that no file here has; otherwise the content of a.jpg, whose item
    // already holds "cat".
    const QByteArray hash =
        newContent ? QByteArray(40, 'c') : hashes.value(QStringLiteral("a.jpg")).toLatin1();
    // A good line for another item first: it must not be applied either.
    QByteArray pack = "{\"hash\":\"" + hashes.value(QStringLiteral("b.jpg")).toLatin1() +
                      "\",\"tags\":[\"bird\"]}\n";
    // The line number is part of each tag, as in 0t5 and 1t5, so no tag comes up twice and all of
    // them count towards the limit.
    for (int line = 0; line < lines; ++line) {
        pack += "{\"hash\":\"" + hash + "\",\"tags\":[";
        for (int i = 0; i < tagsPerLine; ++i)
            pack +=
                (i ? ",\"" : "\"") + QByteArray::number(line) + "t" + QByteArray::number(i) + '"';
        // The rotation makes 16001 out of 16000 for content that has no tags yet.
        pack += newContent ? "],\"rotation\":90}\n" : "]}\n";
    }
    const QString packFile = home->filePath(QStringLiteral("big.jsonl"));
    testsupport::writeFile(packFile, pack);
    const QMap<QString, QUuid> hashRowsBefore = cataloguesupport::hashRows(mainFile());
    const QMap<QString, tavrin::FileItemRecord> itemsBefore =
        cataloguesupport::itemRows(mainFile());

    const RunResult result = run({QStringLiteral("import"), packFile});
    QCOMPARE(result.exitCode, 3);
    const QByteArray where = "line " + QByteArray::number(badLine + 1) + ':';
    QVERIFY2(result.err.contains(where) &&
                 result.err.contains(QByteArray::number(tavrin::FileItemRecord::maxTagCount)) &&
                 result.err.contains("nothing imported") && result.err.count('\n') == 1,
             result.err.constData());
    QCOMPARE(cataloguesupport::hashRows(mainFile()), hashRowsBefore);
    const QMap<QString, tavrin::FileItemRecord> itemsAfter =
        cataloguesupport::itemRows(mainFile());
    QCOMPARE(itemsAfter.keys(), itemsBefore.keys());
    for (const QString& key : itemsBefore.keys())
        QCOMPARE(itemsAfter.value(key).tags, itemsBefore.value(key).tags);
    // The item can still be read and has its one tag, which shows the outcome as a user would see
    // it.
    const RunResult shown = run({QStringLiteral("show"), a});
    QCOMPARE(shown.exitCode, 0);
    QVERIFY2(shown.out.endsWith("tags: cat\n"), shown.out.constData());
}

void TestCli::damagedItemIsNeverTakenForUntagged_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("expectedOut");

    // a.jpg's item is damaged; b.jpg is untagged, c.jpg tagged "cat".
    const auto row = [](const char* name, const QStringList& arguments, const char* out) {
        QTest::newRow(name) << arguments << QString::fromUtf8(out);
    };
    row("show", {"show", "{pics}/a.jpg"}, "");
    row("tag", {"tag", "dog", "{pics}/a.jpg"}, "");
    row("untag", {"untag", "cat", "{pics}/a.jpg"}, "");
    // The damaged item must not pass for one without tags: b.jpg is listed, a.jpg is reported, and
    // the status is 3 in spite of the match.
    row("query untagged, known files", {"query", "empty"}, "{pics}/b.jpg\n");
    row("query untagged, folder", {"query", "empty", "{pics}"}, "{pics}/b.jpg\n");
    // An empty file counts as untagged, also right after a damaged item.
    row("query untagged, named files", {"query", "empty", "{pics}/a.jpg", "{pics}/a2.jpg"},
        "{pics}/a2.jpg\n");
    // a.jpg had "cat" before the damage. What can no longer be read does not match, and the
    // readable c.jpg is still found.
    row("query tagged, known files", {"query", "cat"}, "{pics}/c.jpg\n");
    // With --all, so that an untagged item would show.
    row("export everything", {"export", "--all"}, "{line:b.jpg}{line:c.jpg}");
    row("export folder", {"export", "--all", "{pics}"}, "{line:b.jpg}{line:c.jpg}");
    // The pack has a line for a.jpg's content. Adding to an item that cannot be read would mean
    // overwriting it.
    row("import onto it", {"import", "{pack}"}, "");
}

// An item that is stored but cannot be read is reported (stderr, status 3) by every command,
// never shown, matched or exported as an untagged one, and left as it is.
void TestCli::damagedItemIsNeverTakenForUntagged()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, expectedOut);

    const QString a = picture(QStringLiteral("a.jpg"), 1);
    const QString b = picture(QStringLiteral("b.jpg"), 2);
    const QString c = picture(QStringLiteral("c.jpg"), 3);
    testsupport::writeFile(pics->filePath(QStringLiteral("a2.jpg")), QByteArray());
    tagWithEngine(a, {QStringLiteral("cat")});
    tagWithEngine(b, {});
    tagWithEngine(c, {QStringLiteral("cat")});
    // Has to be read before the damage, since the lookup needs a readable item.
    const QUuid id = itemOf(a).id;
    QCOMPARE(
        cataloguesupport::writeItemBytes(mainFile(), id, cataloguesupport::overfullItemBytes(id)),
        QString());
    // Read back from the database after the write, to be compared with what is stored there after
    // the run.
    const QByteArray damaged = cataloguesupport::itemBytes(mainFile(), id);
    const QString pack = home->filePath(QStringLiteral("pack.jsonl"));
    testsupport::writeFile(pack, "{\"hash\":\"" +
                                     hashes.value(QStringLiteral("a.jpg")).toLatin1() +
                                     "\",\"tags\":[\"dog\"]}\n");

    QStringList expanded;
    // {pack} is known to this test alone, so the arguments are expanded here and `run` is called
    // directly instead of `runExpanded`.
    for (const QString& argument : arguments)
        expanded.append(expand(argument).replace(QStringLiteral("{pack}"), pack));
    // Export lines come in hash order.
    QStringList lines;
    for (const QString& name : {QStringLiteral("b.jpg"), QStringLiteral("c.jpg")}) {
        // Rows without such a marker leave the list empty and keep the expected text from the
        // table.
        if (expectedOut.contains(QStringLiteral("{line:%1}").arg(name))) {
            lines.append(QStringLiteral("{\"hash\":\"%1\",\"tags\":[%2]}\n")
                             .arg(hashes.value(name), name == QLatin1String("c.jpg")
                                                          ? QStringLiteral("\"cat\"")
                                                          : QString()));
        }
    }
    if (!lines.isEmpty()) {
        // The order in the table is by file name; the real one is by hash and can differ.
        std::sort(lines.begin(), lines.end());
        expectedOut = lines.join(QString());
    }

    const RunResult result = run(expanded);
    QCOMPARE(result.exitCode, 3);
    QCOMPARE(QString::fromUtf8(result.out), expand(expectedOut));
    QVERIFY2(result.err.startsWith("tavrin: ") && result.err.contains("damaged"),
             result.err.constData());
    // An export with an item left out looks complete from its lines alone, so the message has to
    // say that it is not.
    if (expanded.first() == QLatin1String("export"))
        QVERIFY2(result.err.contains("incomplete"), result.err.constData());
    // Byte for byte the same, also after tag, untag and import, which would write to a readable
    // item.
    QCOMPARE(cataloguesupport::itemBytes(mainFile(), id), damaged);
}

void TestCli::packSourcesAreBounded_data()
{
    QTest::addColumn<QString>("script");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("reason");

    const QByteArray notASource("not a regular file or a pipe");
    // Has to be refused by its kind before reading: it has no end and no line break, so reading it
    // would not finish.
    QTest::newRow("a device that never ends")
        << QStringLiteral("\"$TAVRIN\" import /dev/zero") << 3 << notASource;
    QTest::newRow("a folder") << QStringLiteral("\"$TAVRIN\" import \"$HOME\"") << 3 << notASource;
    // Also refused by kind. /dev/null would end at once, but it is a device and neither a file nor
    // a pipe.
    QTest::newRow("stdin from a device")
        << QStringLiteral("\"$TAVRIN\" import - < /dev/null") << 3 << notASource;
    // The same pack by redirection and, in the next row, through a pipe: the dash stands for
    // stdin, and both kinds have to be accepted.
    QTest::newRow("stdin from a regular file")
        << QStringLiteral("\"$TAVRIN\" import - < \"$HOME/pack.jsonl\"") << 0
        << QByteArray("1 tags added");
    QTest::newRow("stdin from a pipe")
        << QStringLiteral("cat \"$HOME/pack.jsonl\" | \"$TAVRIN\" import -") << 0
        << QByteArray("1 tags added");
    // A pipe passes the check of its kind, so the bound on line length has to stop this one:
    // 110000000 bytes without a newline.
    QTest::newRow("a line that never ends, through a pipe")
        << QStringLiteral("head -c 110000000 /dev/zero | \"$TAVRIN\" import -") << 3
        << QByteArray("line 1: longer than");
    // 104857600 bytes are 100 MiB of tag, and the JSON around it makes the line longer still.
    // Unlike the row before, this line is well formed and does end.
    QTest::newRow("a 100 MiB tag")
        << QStringLiteral("{ printf '{\"hash\":\"%s\",\"tags\":[\"' \"$HASH\";"
                          " head -c 104857600 /dev/zero | tr '\\0' x; printf '\"]}\\n'; }"
                          " | \"$TAVRIN\" import -")
        << 3 << QByteArray("line 1: longer than");
    QTest::newRow("an escaped NUL is the tag's own")
        << QStringLiteral("printf '{\"hash\":\"%s\",\"tags\":[\"a\\\\u0000b\"]}\\n' \"$HASH\""
                          " | \"$TAVRIN\" import -")
        << 0 << QByteArray("1 tags added");
}

// In the rows with a pipe the shell reports the status of the last command, which is the tool, so
// a writer that is cut off does not change the result.
void TestCli::packSourcesAreBounded()
{
    QFETCH(QString, script);
    QFETCH(int, status);
    QFETCH(QByteArray, reason);

    const QString a = picture(QStringLiteral("a.jpg"), 1);
    // Makes a file known beforehand. On a catalogue without files the import would add its hint,
    // and stderr would have two lines.
    QCOMPARE(run({QStringLiteral("show"), a}).exitCode, 0);
    const QString hash = hashes.value(QStringLiteral("a.jpg"));
    testsupport::writeFile(home->filePath(QStringLiteral("pack.jsonl")),
                           "{\"hash\":\"" + hash.toLatin1() + "\",\"tags\":[\"cat\"]}\n");
    // Sets HASH inside the same shell, so the script can build pack lines for a.jpg's content with
    // printf.
    const RunResult result = runShell(QStringLiteral("HASH=%1; ").arg(hash) + script);
    QVERIFY2(result.exitCode == status, result.err.constData());
    QVERIFY2(result.err.contains(reason) && result.err.count('\n') == 1, result.err.constData());
    // A refused source must leave the known item without tags, even where the pack was stopped in
    // the middle of a line.
    if (status != 0)
        QVERIFY(itemOf(a).tags.empty());
}

// Sets up a QCoreApplication, so no display is needed, and with it the event loop that the timer
// and the process in `tagWaitsForAnotherWriter` depend on.
QTEST_GUILESS_MAIN(TestCli)
#include "tst_cli.moc"
