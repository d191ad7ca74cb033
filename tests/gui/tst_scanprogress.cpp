// SPDX-License-Identifier: MIT
#include "gui/scanprogress.h"
#include "model/filelist.h"
#include "model/filelistloader.h"
#include "support/modelsupport.h"

#include <QApplication>
#include <QDir>
#include <QProgressDialog>
#include <QPushButton>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTest>

#include <functional>

using namespace desktop;
using namespace testsupport;

namespace {

// Long enough for a dialog that shows after its minimum duration (4 seconds by default).
constexpr int dialogTimeoutMs = 15000;

// Hidden dialogs count too, because topLevelWidgets() lists them. This lets the tests inspect a
// dialog before its minimum duration has passed, and a null result means it is gone and not merely
// hidden.
QProgressDialog* openProgressDialog()
{
    const QWidgetList windows = QApplication::topLevelWidgets();
    for (QWidget* window : windows) {
        if (auto* dialog = qobject_cast<QProgressDialog*>(window))
            return dialog;
    }
    return nullptr;
}

// The dialog's title, label, range, value, modality, cancel button and minimum duration.
QString describe(const QProgressDialog* dialog)
{
    if (!dialog)
        return QStringLiteral("no dialog");
    // The two texts go in through one arg() call, so a percent sign in the title could not be
    // taken for a place marker. Truth values print as 1 or 0.
    return QStringLiteral("%1|%2|%3-%4|%5|%6|%7|%8")
        .arg(dialog->windowTitle(), dialog->labelText())
        .arg(dialog->minimum())
        .arg(dialog->maximum())
        .arg(dialog->value())
        .arg(dialog->windowModality() == Qt::ApplicationModal)
        .arg(dialog->findChild<QPushButton*>() != nullptr)
        .arg(dialog->minimumDuration());
}

// Runs a probe inside each list notification.
class ProbeListener final : public FileListListener
{
public:
    using FileListListener::FileListListener;
    void fileListChanged(FileList* list) override { probe(list); }

    // Must be set before the list notifies, since calling an empty std::function throws.
    std::function<void(FileList*)> probe;
};

} // namespace

class TestScanProgress : public QObject, protected ModelFixture
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void transactionShowsDialog();
    void namesTheFileReachedOncePerSecond();
    void showsWhenTheWorkOutlastsMinimumDuration();

private:
    QString dir;
};

void TestScanProgress::initTestCase()
{
    QStandardPaths::setTestModeEnabled(true);
}

void TestScanProgress::init()
{
    // Has to be registered before the message is printed. QTest also fails the test if the
    // expected message does not come.
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression(QStringLiteral("^Engine random boot")));
    QVERIFY(openModel());
    // Canonical, so that a temporary folder reached through a symbolic link has one spelling in
    // the paths built from it.
    dir = QDir(folder->path()).canonicalPath();
    writeFile(dir + QStringLiteral("/a.jpg"), "a");
}

void TestScanProgress::cleanup()
{
    // Takes the progress hook out again, so that a test which expects no dialog does not depend on
    // which test ran before it.
    installLoadProgress({});
    closeModel();
}

void TestScanProgress::transactionShowsDialog()
{
    ProbeListener probe(list.get());
    QString seen;
    // The dialog is described while the notification runs, as text, because it no longer exists
    // when the test compares. A later notification overwrites an earlier one.
    probe.probe = [&seen](FileList*) { seen = describe(openProgressDialog()); };
    {
        // The inner braces destroy the loader, ending its transaction, before seen is checked.
        FileListLoader loader(list.get(), nullptr, true);
        loader.setBaseDir(dir);
    }
    QCOMPARE(seen, QStringLiteral("no dialog"));

    installScanProgress();
    {
        FileListLoader loader(list.get(), nullptr, true);
        loader.rescan();
    }
    // Read in the order of describe(): title, label, range 0 to 100, value 20, application modal
    // (1), no push button (0), and a minimum duration of 4000 ms.
    QCOMPARE(seen, QStringLiteral("Scanning image files|Scanning image files|0-100|20|1|0|4000"));
    QVERIFY2(!openProgressDialog(), "the dialog must go with the transaction");
}

// Drives ScanProgress directly, without a loader. The bar goes from 20 to 50 when the walk names a
// file and from 50 to 70 when the filter step does.
void TestScanProgress::namesTheFileReachedOncePerSecond()
{
    ScanProgress progress;
    QProgressDialog* dialog = openProgressDialog();
    QVERIFY(dialog);
    const QString first = dir + QStringLiteral("/first.jpg");
    const QString later = dir + QStringLiteral("/later.jpg");

    // A step names nothing in its first second, then the file it has reached.
    progress.walkReached(first);
    QCOMPARE(dialog->labelText(), QStringLiteral("Scanning image files"));
    QCOMPARE(dialog->value(), 20);
    // The label changes inside walkReached() and not by a timer of the test, so each retry of the
    // QTRY macro has to make the call again.
    const auto walk = [&](const QString& path) {
        progress.walkReached(path);
        return dialog->labelText();
    };
    QTRY_COMPARE_WITH_TIMEOUT(walk(later), later, dialogTimeoutMs);
    QCOMPARE(dialog->value(), 50);
    // A call straight after a naming falls into the same second, so the label keeps the later
    // file.
    progress.walkReached(first);
    QCOMPARE(dialog->labelText(), later);

    // The filter step starts its own second.
    progress.filterReached(QStringLiteral("first.jpg"));
    QCOMPARE(dialog->labelText(), later);
    QCOMPARE(dialog->value(), 50);
    // Same retry pattern as walk, for the filter step.
    const auto filter = [&](const QString& name) {
        progress.filterReached(name);
        return dialog->labelText();
    };
    QTRY_COMPARE_WITH_TIMEOUT(filter(QStringLiteral("later.jpg")), QStringLiteral("later.jpg"),
                              dialogTimeoutMs);
    QCOMPARE(dialog->value(), 70);
}

// QProgressDialog shows itself from its progress updates once the minimum duration is over, so the
// test keeps reporting the same path until the dialog is visible, about four seconds, well inside
// the timeout.
void TestScanProgress::showsWhenTheWorkOutlastsMinimumDuration()
{
    ScanProgress progress;
    QProgressDialog* dialog = openProgressDialog();
    QVERIFY(dialog);
    QVERIFY(!dialog->isVisible());
    const QString path = dir + QStringLiteral("/a.jpg");
    const auto walk = [&] {
        progress.walkReached(path);
        return dialog->isVisible();
    };
    QTRY_VERIFY_WITH_TIMEOUT(walk(), dialogTimeoutMs);
    // Being the active modal widget shows that the dialog blocks the other windows while it is up.
    QCOMPARE(QApplication::activeModalWidget(), dialog);
}

QTEST_MAIN(TestScanProgress)
#include "tst_scanprogress.moc"
