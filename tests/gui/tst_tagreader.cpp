// SPDX-License-Identifier: MIT
// Reading the tags of listed files before a walk matches them: the files the catalogue does not
// know are hashed in the background and registered once all are in, as the list registers them.
#include "engine/engine.h"
#include "gui/views/tagreader.h"
#include "model/filelistloader.h"
#include "support/modelsupport.h"

#include <QDir>
#include <QStandardPaths>
#include <QTest>

using namespace testsupport;

class TestTagReader : public QObject, public ModelFixture
{
    Q_OBJECT

private slots:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    void init() { QVERIFY(openModel()); }
    void cleanup() { closeModel(); }

    void registersEachFile_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QStringList>("tags");
        QTest::addColumn<bool>("unreadable");
        QTest::newRow("new content") << QByteArray("new") << QStringList() << false;
        QTest::newRow("content catalogued at another path")
            << QByteArray("known") << QStringList{QStringLiteral("kept")} << false;
        QTest::newRow("emptied after the walk") << QByteArray() << QStringList() << true;
    }

    // An unreadable file is marked so, as the list's own loading marks it: its thumbnail shows
    // the broken-image mark instead of asking for a picture of nothing.
    void registersEachFile()
    {
        QFETCH(QByteArray, content);
        QFETCH(QStringList, tags);
        QFETCH(bool, unreadable);
        const QString dir = QDir(folder->path()).canonicalPath();
        const QString path = dir + QStringLiteral("/a.jpg");
        writeFile(path, "listed");
        {
            desktop::FileListLoader loader(list.get(), nullptr, true);
            loader.setBaseDir(dir);
        }
        QCOMPARE(list->rowCount(), 1);
        writeFile(dir + QStringLiteral("/known.txt"), "known");
        tagFile(dir + QStringLiteral("/known.txt"), {QStringLiteral("kept")});
        writeFile(path, content);

        QVERIFY(desktop::readTags(nullptr, list.get(), {0}));
        const desktop::EntryHandle entry = list->entryAt(0);
        bool wouldBlock = true;
        QVERIFY(entry->isItemLoaded(&wouldBlock));
        QCOMPARE(entry->isUnreadable(), unreadable);
        QCOMPARE(QStringList(entry->item().tags.begin(), entry->item().tags.end()), tags);
        QCOMPARE(engine->getItemByPath(path), unreadable ? tavrin::NotFound : tavrin::Found);
    }
};

QTEST_MAIN(TestTagReader)
#include "tst_tagreader.moc"
