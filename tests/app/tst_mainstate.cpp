// SPDX-License-Identifier: MIT
#include "app/mainstate.h"
#include "engine/engine.h"
#include "model/background.h"
#include "model/filelistloader.h"
#include "support/testsupport.h"

#include <QImage>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>

using namespace desktop;
using namespace testsupport;

// Destroys the shared state while background work for it is unfinished, to show that nothing later
// touches it. The start-up step writes JPEGs into a temporary folder, and each data row says how
// many event rounds run before the teardown. The test lists the folder, asks for every row's tags
// and thumbnail, then drops the state. Only afterwards does it deliver posted events and wait for
// the pool, so that late completions get their chance to arrive.
class TestMainState : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void teardownWithQueuedJobs_data();
    void teardownWithQueuedJobs();

private:
    TemporaryHome home;
    QTemporaryDir folder;
};

void TestMainState::initTestCase()
{
    QStandardPaths::setTestModeEnabled(true);
    QImage image(320, 240, QImage::Format_RGB32);
    for (int i = 0; i < 60; ++i) {
        image.fill(qRgb(i * 4, 255 - i * 4, i));
        QVERIFY(image.save(
            folder.filePath(QStringLiteral("img%1.jpg").arg(i, 2, 10, QLatin1Char('0')))));
    }
}

void TestMainState::teardownWithQueuedJobs_data()
{
    QTest::addColumn<int>("eventRounds");
    QTest::newRow("at once") << 0;
    QTest::newRow("after some deliveries") << 3;
}

// The state goes while hashing and thumbnail jobs are queued or running and completions are
// posted: nothing may run against a destroyed list or cache, and nothing may crash.
void TestMainState::teardownWithQueuedJobs()
{
    QFETCH(int, eventRounds);
    // Must precede the engine: Qt Test also fails the test if the announced message never comes.
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression(QStringLiteral("^Engine random boot")));
    tavrin::Engine engine;
    auto state = std::make_shared<MainState>();
    {
        FileListLoader loader(&state->fileList, nullptr, true);
        loader.setBaseDir(folder.path());
    }
    FileList& list = state->fileList;
    QCOMPARE(list.rowCount(), 60);
    for (int row = 0; row < list.rowCount(); ++row) {
        QCOMPARE(list.data(list.index(row, FileList::TagsColumn)).toString(),
                 QStringLiteral("loading..."));
        const QString path = list.entryAt(row)->path();
        // Row 7 gives 39 zeros and a 7, so each row has its own 40-character key without waiting
        // for real hashing.
        const QString fakeHash = QString::number(row).rightJustified(40, QLatin1Char('0'));
        QVERIFY(state->thumbCache.getThumb(path, fakeHash, 0, 266, 200, &list, row).isEmpty());
    }
    for (int i = 0; i < eventRounds; ++i)
        QCoreApplication::processEvents();

    // The list reference points into the state and must not be used from here on.
    state.reset();
    // Completions posted before the processor went are discarded with it.
    QCoreApplication::processEvents();
    // Jobs still running may post more while they finish, hence another delivery round afterwards.
    desktop::backgroundPool()->waitForDone();
    QCoreApplication::processEvents();
}

QTEST_MAIN(TestMainState)
#include "tst_mainstate.moc"
