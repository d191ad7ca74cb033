// SPDX-License-Identifier: MIT
// The path cache following files moved or copied on disk: a catalogued file keeps its item at its
// new path without being read again, and no file takes the item of content it no longer has.
#include "engine/engine.h"
#include "engine/filemoves.h"
#include "support/testsupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTest>

#include <memory>

using namespace tavrin;
using namespace testsupport;

namespace {

enum class Step
{
    Move,
    Copy
};

// What happens to the file besides the step itself.
enum class Twist
{
    None,
    // The source was never catalogued.
    Unknown,
    // The source was rewritten (another size) after it was catalogued, before the step.
    ChangedBefore,
    // The destination's bytes were changed, keeping size and time, before the catalogue step.
    ChangedBytesAfter,
    // The destination was removed before the catalogue step.
    DestinationGone,
    // The destination is named through a link to its folder.
    LinkedFolder,
};

} // namespace

Q_DECLARE_METATYPE(Step)
Q_DECLARE_METATYPE(Twist)
Q_DECLARE_METATYPE(tavrin::LookupResult)

class TestFileMoves : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        home = std::make_unique<TemporaryHome>();
        files = std::make_unique<QTemporaryDir>();
        QVERIFY(home->isValid() && files->isValid());
        root = QFileInfo(files->path()).canonicalFilePath();
        QVERIFY(QDir(root).mkdir(QStringLiteral("src")) &&
                QDir(root).mkdir(QStringLiteral("dst")));
        QTest::ignoreMessage(QtDebugMsg,
                             QRegularExpression(QStringLiteral("^Engine random boot")));
        engine = std::make_unique<Engine>();
    }

    void cleanup()
    {
        engine.reset();
        files.reset();
        home.reset();
    }

    void recordStep_data()
    {
        QTest::addColumn<Step>("step");
        QTest::addColumn<Twist>("twist");
        QTest::addColumn<bool>("recorded");
        QTest::addColumn<LookupResult>("sourceAfter");

        QTest::newRow("move") << Step::Move << Twist::None << true << NotFound;
        QTest::newRow("copy") << Step::Copy << Twist::None << true << Found;
        QTest::newRow("move, unknown file") << Step::Move << Twist::Unknown << false << NotFound;
        QTest::newRow("copy, unknown file") << Step::Copy << Twist::Unknown << false << NotFound;
        QTest::newRow("move, changed since catalogued")
            << Step::Move << Twist::ChangedBefore << false << NotFound;
        QTest::newRow("copy, changed since catalogued")
            << Step::Copy << Twist::ChangedBefore << false << Stale;
        QTest::newRow("move, destination bytes changed")
            << Step::Move << Twist::ChangedBytesAfter << true << NotFound;
        QTest::newRow("copy, destination bytes changed")
            << Step::Copy << Twist::ChangedBytesAfter << true << Found;
        QTest::newRow("move, destination gone")
            << Step::Move << Twist::DestinationGone << false << NotFound;
        QTest::newRow("copy, destination gone")
            << Step::Copy << Twist::DestinationGone << false << Found;
        QTest::newRow("move through a linked folder")
            << Step::Move << Twist::LinkedFolder << true << NotFound;
        QTest::newRow("copy through a linked folder")
            << Step::Copy << Twist::LinkedFolder << true << Found;
    }

    // A recorded destination has the source's tags through its own entry, with the source's
    // hash taken unread (a destination whose bytes changed behind the catalogue's back keeps
    // it). An unrecorded one has no entry, and is hashed when next looked at.
    void recordStep()
    {
        QFETCH(Step, step);
        QFETCH(Twist, twist);
        QFETCH(bool, recorded);
        QFETCH(LookupResult, sourceAfter);
        const QString source = root + QStringLiteral("/src/a.jpg");
        const QString destination = root + QStringLiteral("/dst/a.jpg");
        writeFile(source, "catalogued content");
        QString hash;
        if (twist != Twist::Unknown) {
            QCOMPARE(engine->addFile(source), AddedNewItem);
            FileItemRecord item;
            FilePathRecord record;
            QCOMPARE(engine->getItemByPath(source, &item, nullptr, &record), Found);
            hash = record.hash;
            item.insertTag(QStringLiteral("kept"), nullptr);
            QVERIFY(engine->saveItem(item, QDateTime::currentDateTime()));
        }
        if (twist == Twist::ChangedBefore)
            writeFile(source, "other content, another size");

        // On disk: a rename keeps the modification time, as a move does.
        const QDateTime modified = QFileInfo(source).lastModified();
        QVERIFY(step == Step::Move ? QFile::rename(source, destination)
                                   : QFile::copy(source, destination));
        if (twist == Twist::ChangedBytesAfter) {
            writeFile(destination, "CATALOGUED CONTENT");
            setModified(destination, modified);
        } else if (twist == Twist::DestinationGone) {
            QVERIFY(QFile::remove(destination));
        }
        QString named = destination;
        if (twist == Twist::LinkedFolder) {
            QVERIFY(QFile::link(root + QStringLiteral("/dst"), root + QStringLiteral("/link")));
            named = root + QStringLiteral("/link/a.jpg");
        }

        QCOMPARE(step == Step::Move ? recordMove(*engine, source, named)
                                    : recordCopy(*engine, source, named),
                 recorded);
        FileItemRecord item;
        FilePathRecord record;
        QCOMPARE(engine->getItemByPath(destination, &item, nullptr, &record),
                 recorded ? Found : NotFound);
        if (recorded) {
            QCOMPARE(record.hash, hash);
            QCOMPARE(QStringList(item.tags.begin(), item.tags.end()),
                     QStringList{QStringLiteral("kept")});
        }
        if (twist == Twist::ChangedBytesAfter)
            QVERIFY(hashFile(destination) != hash);
        // Entries are kept under canonical paths only.
        if (named != destination)
            QCOMPARE(engine->getItemByPath(named), NotFound);
        QCOMPARE(engine->getItemByPath(source), sourceAfter);
    }

    // Without a current entry for the source, a moved file never takes the item of the content it
    // had when it was catalogued: once hashed, it is new content with an item of its own.
    void movedChangedFileGetsItsOwnItem()
    {
        const QString source = root + QStringLiteral("/src/a.jpg");
        const QString destination = root + QStringLiteral("/dst/a.jpg");
        writeFile(source, "old content");
        QCOMPARE(engine->addFile(source), AddedNewItem);
        writeFile(source, "new content, another size");
        QVERIFY(QFile::rename(source, destination));
        QVERIFY(!recordMove(*engine, source, destination));
        QCOMPARE(engine->getItemByPath(source), NotFound);
        QCOMPARE(engine->addFile(destination), AddedNewItem);
    }

private:
    std::unique_ptr<TemporaryHome> home;
    std::unique_ptr<QTemporaryDir> files;
    std::unique_ptr<Engine> engine;
    QString root;
};

QTEST_GUILESS_MAIN(TestFileMoves)
#include "tst_filemoves.moc"
