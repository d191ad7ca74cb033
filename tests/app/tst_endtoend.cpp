// SPDX-License-Identifier: MIT
#include "engine/engine.h"
#include "support/testsupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

// Drives the real program on a private X server the way a user would: open an image from the
// command line, step with the keyboard, tag, select by tags and delete from the Selection menu,
// quit from the menu; then reads the disk and the catalogue.
class TestEndToEnd : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void browseTagSelectDeleteAndQuit();
    void deletedCatalogueStartsAnew();
    void cleanup();

private:
    struct ToolResult
    {
        bool ok = false;
        QString output;
    };
    // Runs xdotool (or another X client) against the private display.
    ToolResult runTool(const QString& program, const QStringList& arguments);
    ToolResult xdotool(const QStringList& arguments) { return runTool(xdotoolPath, arguments); }
    // The program's main window: its name ends in the program's name.
    QString findMainWindow();
    QString windowName(const QString& window);
    int visibleWindowCount();
    // Presses `keys` in the window after giving it the focus, for the window's own shortcuts.
    bool pressIn(const QString& window, const QString& keys);
    // Presses `keys` wherever the keyboard goes now: an open menu or dialog.
    bool press(const QString& keys);
    // Opens the window's Selection menu from the keyboard, its first entry active.
    bool openSelectionMenu(const QString& window);
    // Starts the program on "img00.jpg" of `folder` with `home` as HOME; its main window once it
    // shows the first image, or empty.
    QString startProgram(const QString& home, const QString& folder);
    // File > Quit, and waits for the program to end well.
    bool quitFromMenu(const QString& window);
    void saveScreenshot();

    static constexpr int startTimeoutMs = 60000;
    static constexpr int stepTimeoutMs = 30000;

    QString xdotoolPath;
    std::unique_ptr<QProcess> xserver;
    QString display;
    QProcessEnvironment toolEnvironment;
    std::unique_ptr<QProcess> app;
};

void TestEndToEnd::initTestCase()
{
    QStandardPaths::setTestModeEnabled(true);
    const QString xvfbPath = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
    xdotoolPath = QStandardPaths::findExecutable(QStringLiteral("xdotool"));
    if (xvfbPath.isEmpty() || xdotoolPath.isEmpty())
        QSKIP("Xvfb and xdotool are needed on PATH to drive the program on a private X server");
    QVERIFY2(QFileInfo(QStringLiteral(TAVRIN_DESKTOP)).isExecutable(), TAVRIN_DESKTOP);

    // Another server (or another test run) may claim a number between the check and the start;
    // the server then fails to lock it and exits without announcing it, and we try the next.
    for (int number = 97; number < 160 && !xserver; ++number) {
        if (QFileInfo::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(number)) ||
            QFileInfo::exists(QStringLiteral("/tmp/.X%1-lock").arg(number)))
            continue;
        auto server = std::make_unique<QProcess>();
        server->setStandardErrorFile(QProcess::nullDevice());
        // -displayfd writes the number to stdout once clients can connect. Without -noreset the
        // server resets whenever its last client leaves, and a program connecting just then
        // (right after an xdotool call) is turned away.
        server->start(xvfbPath, {QStringLiteral(":%1").arg(number), QStringLiteral("-screen"),
                                 QStringLiteral("0"), QStringLiteral("1280x800x24"),
                                 QStringLiteral("-nolisten"), QStringLiteral("tcp"),
                                 QStringLiteral("-noreset"), QStringLiteral("-displayfd"),
                                 QStringLiteral("1")});
        if (!server->waitForStarted(stepTimeoutMs))
            continue;
        QByteArray announced;
        QElapsedTimer waited;
        waited.start();
        while (!announced.contains('\n') && server->state() == QProcess::Running &&
               waited.elapsed() < startTimeoutMs) {
            server->waitForReadyRead(100);
            announced += server->readAllStandardOutput();
        }
        if (announced.trimmed() == QByteArray::number(number) &&
            server->state() == QProcess::Running) {
            display = QStringLiteral(":%1").arg(number);
            xserver = std::move(server);
        } else {
            server->kill();
            server->waitForFinished();
        }
    }
    QVERIFY2(xserver, "no Xvfb server could be started");
    toolEnvironment = QProcessEnvironment::systemEnvironment();
    toolEnvironment.insert(QStringLiteral("DISPLAY"), display);
}

void TestEndToEnd::cleanup()
{
    if (app && app->state() != QProcess::NotRunning) {
        app->kill();
        app->waitForFinished(stepTimeoutMs);
    }
    app.reset();
}

void TestEndToEnd::cleanupTestCase()
{
    if (!xserver)
        return;
    xserver->terminate();
    if (!xserver->waitForFinished(stepTimeoutMs)) {
        xserver->kill();
        xserver->waitForFinished();
    }
    xserver.reset();
}

TestEndToEnd::ToolResult TestEndToEnd::runTool(const QString& program,
                                               const QStringList& arguments)
{
    QProcess tool;
    tool.setProcessEnvironment(toolEnvironment);
    tool.start(program, arguments);
    ToolResult result;
    if (!tool.waitForFinished(stepTimeoutMs)) {
        tool.kill();
        tool.waitForFinished();
        return result;
    }
    result.ok = tool.exitStatus() == QProcess::NormalExit && tool.exitCode() == 0;
    result.output = QString::fromLocal8Bit(tool.readAllStandardOutput()).trimmed();
    return result;
}

QString TestEndToEnd::findMainWindow()
{
    const ToolResult found = xdotool({QStringLiteral("search"), QStringLiteral("--all"),
                                      QStringLiteral("--onlyvisible"), QStringLiteral("--pid"),
                                      QString::number(app->processId()), QStringLiteral("--name"),
                                      QStringLiteral("Tavrin Desktop$")});
    return found.ok ? found.output.section(QLatin1Char('\n'), 0, 0) : QString();
}

QString TestEndToEnd::windowName(const QString& window)
{
    return xdotool({QStringLiteral("getwindowname"), window}).output;
}

int TestEndToEnd::visibleWindowCount()
{
    // Popup menus carry the program's class but no process id.
    const ToolResult found =
        xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                 QStringLiteral("--class"), QStringLiteral("tavrin-desktop")});
    return found.ok ? int(found.output.split(QLatin1Char('\n'), Qt::SkipEmptyParts).size()) : 0;
}

bool TestEndToEnd::pressIn(const QString& window, const QString& keys)
{
    // Without a window manager nobody hands a window the input focus.
    return xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), window}).ok &&
           xdotool({QStringLiteral("key"), QStringLiteral("--window"), window, keys}).ok;
}

bool TestEndToEnd::press(const QString& keys)
{
    return xdotool({QStringLiteral("key"), keys}).ok;
}

bool TestEndToEnd::openSelectionMenu(const QString& window)
{
    const int before = visibleWindowCount();
    if (!pressIn(window, QStringLiteral("alt+s")))
        return false;
    QElapsedTimer waited;
    waited.start();
    while (visibleWindowCount() <= before && waited.elapsed() < stepTimeoutMs)
        QTest::qWait(50);
    return visibleWindowCount() > before;
}

QString TestEndToEnd::startProgram(const QString& home, const QString& folder)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), home);
    environment.insert(QStringLiteral("DISPLAY"), display);
    environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
    // Whatever the program stores goes under the scratch HOME.
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"})
        environment.remove(QString::fromLatin1(name));
    app = std::make_unique<QProcess>();
    app->setProcessEnvironment(environment);
    app->setWorkingDirectory(folder);
    app->setProcessChannelMode(QProcess::ForwardedChannels);
    // A relative name, as typed in a shell inside the folder.
    app->start(QStringLiteral(TAVRIN_DESKTOP), {QStringLiteral("img00.jpg")});
    if (!app->waitForStarted(startTimeoutMs))
        return QString();

    QString window;
    QElapsedTimer waited;
    waited.start();
    while (
        app->state() == QProcess::Running && waited.elapsed() < startTimeoutMs &&
        (window.isEmpty() || !windowName(window).startsWith(QStringLiteral("img00.jpg #1 (")))) {
        QTest::qWait(50);
        if (window.isEmpty())
            window = findMainWindow();
    }
    return app->state() == QProcess::Running ? window : QString();
}

bool TestEndToEnd::quitFromMenu(const QString& window)
{
    // There is no Quit shortcut and no window manager to ask the window to close, so quit
    // through the File menu: its popup grabs the keyboard, hence "q" goes without --window.
    if (!pressIn(window, QStringLiteral("alt+f")))
        return false;
    QElapsedTimer waited;
    waited.start();
    while (visibleWindowCount() < 2 && waited.elapsed() < stepTimeoutMs)
        QTest::qWait(50);
    return press(QStringLiteral("q")) && app->waitForFinished(stepTimeoutMs) &&
           app->exitStatus() == QProcess::NormalExit && app->exitCode() == 0;
}

void TestEndToEnd::saveScreenshot()
{
    const QString import = QStandardPaths::findExecutable(QStringLiteral("import"));
    if (import.isEmpty()) {
        qInfo("No screenshot: ImageMagick's import is not on PATH");
        return;
    }
    const QString path = QCoreApplication::applicationDirPath() + QStringLiteral("/endtoend.png");
    if (runTool(import, {QStringLiteral("-display"), display, QStringLiteral("-window"),
                         QStringLiteral("root"), path})
            .ok)
        qInfo("Screenshot saved to %s", qPrintable(path));
    else
        qInfo("No screenshot: import failed");
}

void TestEndToEnd::browseTagSelectDeleteAndQuit()
{
    testsupport::EnvironmentGuard homeGuard("HOME");
    QTemporaryDir home;
    QTemporaryDir folder;
    QVERIFY(home.isValid());
    QVERIFY(folder.isValid());
    QStringList images;
    QStringList hashes;
    for (int i = 0; i < 3; ++i) {
        images.append(testsupport::writePatternJpeg(
            folder.filePath(QStringLiteral("img%1.jpg").arg(i, 2, 10, QLatin1Char('0'))), i));
        QVERIFY(!images.constLast().isEmpty());
        hashes.append(tavrin::hashFile(images.constLast()));
    }

    // The usual umask, which lets others read what the program does not keep private.
    const testsupport::UmaskGuard umask(022);
    const QString window = startProgram(home.path(), folder.path());
    QVERIFY2(!window.isEmpty(), "the program's window did not show");

    // Step to the second and third images and tag each with the first "tag".
    QVERIFY(pressIn(window, QStringLiteral("space")));
    QTRY_COMPARE_WITH_TIMEOUT(windowName(window),
                              QStringLiteral("img01.jpg #2 (3) - Tavrin Desktop"), stepTimeoutMs);
    QVERIFY(pressIn(window, QStringLiteral("Insert")));
    QVERIFY(pressIn(window, QStringLiteral("space")));
    QTRY_COMPARE_WITH_TIMEOUT(windowName(window),
                              QStringLiteral("img02.jpg #3 (3) - Tavrin Desktop"), stepTimeoutMs);
    QVERIFY(pressIn(window, QStringLiteral("Insert")));
    saveScreenshot();

    // Selection > Select by Tags, the last entry (Up wraps to it), with the query "tag": the
    // title counts the two tagged files as selected.
    QVERIFY2(openSelectionMenu(window), "the Selection menu did not open");
    QVERIFY(press(QStringLiteral("Up")));
    QVERIFY(press(QStringLiteral("Return")));
    QTRY_VERIFY2_WITH_TIMEOUT(visibleWindowCount() >= 2, "the query dialog did not open",
                              stepTimeoutMs);
    QVERIFY(xdotool({QStringLiteral("type"), QStringLiteral("tag")}).ok);
    QVERIFY(press(QStringLiteral("Return")));
    QTRY_COMPARE_WITH_TIMEOUT(
        windowName(window), QStringLiteral("img02.jpg #3 (2/3) - Tavrin Desktop"), stepTimeoutMs);

    // Selection > Delete Selected Files, the first entry: Cancel (the default) keeps the files,
    // OK deletes both.
    QVERIFY2(openSelectionMenu(window), "the Selection menu did not open");
    QVERIFY(press(QStringLiteral("Return")));
    QTRY_VERIFY2_WITH_TIMEOUT(visibleWindowCount() >= 2, "the question did not open",
                              stepTimeoutMs);
    QVERIFY(press(QStringLiteral("Return")));
    QTRY_COMPARE_WITH_TIMEOUT(visibleWindowCount(), 1, stepTimeoutMs);
    for (const QString& image : images)
        QVERIFY2(QFileInfo::exists(image), qPrintable(image));

    QVERIFY2(openSelectionMenu(window), "the Selection menu did not open");
    QVERIFY(press(QStringLiteral("Return")));
    QTRY_VERIFY2_WITH_TIMEOUT(visibleWindowCount() >= 2, "the question did not open",
                              stepTimeoutMs);
    // The focus starts on Cancel; back one to OK, and Space presses it.
    QVERIFY(press(QStringLiteral("shift+Tab")));
    QVERIFY(press(QStringLiteral("space")));
    QTRY_VERIFY2_WITH_TIMEOUT(!QFileInfo::exists(images[1]) && !QFileInfo::exists(images[2]),
                              "the selected files were not deleted", stepTimeoutMs);
    QVERIFY(QFileInfo::exists(images[0]));
    // The folder watcher takes the deleted files off the list.
    QTRY_COMPARE_WITH_TIMEOUT(windowName(window).section(QLatin1Char(' '), 2),
                              QStringLiteral("(1) - Tavrin Desktop"), stepTimeoutMs);

    QVERIFY(quitFromMenu(window));

    // The catalogue, its thumbnail folder and the thumbnails of the photos are the user's alone.
    const QString catalogue = home.filePath(QStringLiteral(".tavrindb"));
    QCOMPARE(QString::number(testsupport::permissionsOf(catalogue), 8), QStringLiteral("700"));
    const QDir thumbs(catalogue + QStringLiteral("/thumbs"));
    QCOMPARE(QString::number(testsupport::permissionsOf(thumbs.path()), 8), QStringLiteral("700"));
    const QStringList thumbnails = thumbs.entryList(QDir::Files | QDir::Hidden);
    QVERIFY2(!thumbnails.isEmpty(), "the program made no thumbnail");
    for (const QString& name : thumbnails)
        QCOMPARE(QString::number(testsupport::permissionsOf(thumbs.filePath(name)), 8),
                 QStringLiteral("600"));
    for (const char* name : {"main1.sqlite", "cache1.sqlite"})
        QCOMPARE(
            QString::number(
                testsupport::permissionsOf(catalogue + QLatin1Char('/') + QLatin1String(name)), 8),
            QStringLiteral("600"));

    // Only now that the program is gone does this process open the same catalogue. The deleted
    // files lost their paths only: their content keeps its tags for any copy met later.
    qputenv("HOME", QFile::encodeName(home.path()));
    tavrin::Engine engine;
    QVERIFY2(engine.errorString().isEmpty(), qPrintable(engine.errorString()));
    tavrin::FileItemRecord item;
    QCOMPARE(engine.getItemByPath(images[0], &item), tavrin::Found);
    QCOMPARE(item.tags.count(QStringLiteral("tag")), 0u);
    for (int i = 1; i < images.size(); ++i) {
        QCOMPARE(engine.getItemByPath(images[i]), tavrin::NotFound);
        QCOMPARE(engine.getItemByHash(hashes[i], &item), tavrin::Found);
        QCOMPARE(item.tags.count(QStringLiteral("tag")), 1u);
    }
}

// The catalogue files deleted by another program while the window runs: the next edit fails (and
// says so in the status bar), the one after lands in a catalogue made anew at the same place,
// where the next start finds it.
void TestEndToEnd::deletedCatalogueStartsAnew()
{
    testsupport::EnvironmentGuard homeGuard("HOME");
    QTemporaryDir home;
    QTemporaryDir folder;
    QVERIFY(home.isValid());
    QVERIFY(folder.isValid());
    const QString image =
        testsupport::writePatternJpeg(folder.filePath(QStringLiteral("img00.jpg")), 0);
    QVERIFY(!image.isEmpty());
    const QString hash = tavrin::hashFile(image);

    const QString window = startProgram(home.path(), folder.path());
    QVERIFY2(!window.isEmpty(), "the program's window did not show");
    QVERIFY(pressIn(window, QStringLiteral("Insert")));
    const QString catalogue = home.filePath(QStringLiteral(".tavrindb"));
    QProcess remover;
    remover.setWorkingDirectory(catalogue);
    remover.start(QStringLiteral("sh"),
                  {QStringLiteral("-c"), QStringLiteral("rm main1.sqlite* cache1.sqlite*")});
    QVERIFY(remover.waitForFinished(stepTimeoutMs));
    QCOMPARE(remover.exitCode(), 0);

    QVERIFY(pressIn(window, QStringLiteral("Delete")));
    // A user reads the message before going on.
    QTest::qWait(1000);
    saveScreenshot();
    QVERIFY(pressIn(window, QStringLiteral("Insert")));
    QVERIFY(quitFromMenu(window));

    qputenv("HOME", QFile::encodeName(home.path()));
    tavrin::Engine engine;
    tavrin::FileItemRecord item;
    QCOMPARE(engine.getItemByHash(hash, &item), tavrin::Found);
    QCOMPARE(QStringList(item.tags.begin(), item.tags.end()), QStringList{QStringLiteral("tag")});
}

QTEST_MAIN(TestEndToEnd)
#include "tst_endtoend.moc"
