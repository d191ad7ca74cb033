// SPDX-License-Identifier: MIT
#include "engine/engine.h"
#include "support/testsupport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

// Drives the real program on a private X server the way a user would: open an image from the
// command line, step with the keyboard, tag, quit from the menu; then reads the catalogue.
class TestEndToEnd : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void browseTagAndQuit();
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

void TestEndToEnd::browseTagAndQuit()
{
    testsupport::EnvironmentGuard homeGuard("HOME");
    QTemporaryDir home;
    QTemporaryDir folder;
    QVERIFY(home.isValid());
    QVERIFY(folder.isValid());
    QStringList images;
    for (int i = 0; i < 3; ++i) {
        images.append(testsupport::writePatternJpeg(
            folder.filePath(QStringLiteral("img%1.jpg").arg(i, 2, 10, QLatin1Char('0'))), i));
        QVERIFY(!images.constLast().isEmpty());
    }

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), home.path());
    environment.insert(QStringLiteral("DISPLAY"), display);
    environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
    // Whatever the program stores goes under the scratch HOME.
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"})
        environment.remove(QString::fromLatin1(name));
    app = std::make_unique<QProcess>();
    app->setProcessEnvironment(environment);
    app->setWorkingDirectory(folder.path());
    app->setProcessChannelMode(QProcess::ForwardedChannels);
    // A relative name, as typed in a shell inside the folder.
    app->start(QStringLiteral(TAVRIN_DESKTOP), {QStringLiteral("img00.jpg")});
    QVERIFY2(app->waitForStarted(startTimeoutMs), qPrintable(app->errorString()));

    QString window;
    QTRY_VERIFY_WITH_TIMEOUT(app->state() != QProcess::Running ||
                                 !(window = findMainWindow()).isEmpty(),
                             startTimeoutMs);
    QVERIFY2(!window.isEmpty(), "the program ended before its window showed");
    QTRY_COMPARE_WITH_TIMEOUT(windowName(window),
                              QStringLiteral("img00.jpg #1 (3) - Tavrin Desktop"), startTimeoutMs);

    // Without a window manager nobody hands the new window the input focus.
    QVERIFY(xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), window}).ok);
    QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("--window"), window,
                     QStringLiteral("space")})
                .ok);
    QTRY_COMPARE_WITH_TIMEOUT(windowName(window),
                              QStringLiteral("img01.jpg #2 (3) - Tavrin Desktop"), stepTimeoutMs);
    QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("--window"), window,
                     QStringLiteral("Insert")})
                .ok);
    saveScreenshot();

    // There is no Quit shortcut and no window manager to ask the window to close, so quit
    // through the File menu: its popup grabs the keyboard, hence "q" goes without --window.
    QVERIFY(xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), window}).ok);
    QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("--window"), window,
                     QStringLiteral("alt+f")})
                .ok);
    QTRY_VERIFY2_WITH_TIMEOUT(visibleWindowCount() >= 2, "the File menu did not open",
                              stepTimeoutMs);
    QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("q")}).ok);
    QVERIFY2(app->waitForFinished(stepTimeoutMs), "the program did not quit from File > Quit");
    QCOMPARE(app->exitStatus(), QProcess::NormalExit);
    QCOMPARE(app->exitCode(), 0);

    // Only now that the program is gone does this process open the same catalogue.
    qputenv("HOME", QFile::encodeName(home.path()));
    tavrin::Engine engine;
    QVERIFY2(engine.errorString().isEmpty(), qPrintable(engine.errorString()));
    for (int i = 0; i < images.size(); ++i) {
        tavrin::FileItemRecord item;
        const tavrin::LookupResult found = engine.getItemByPath(images.at(i), &item);
        if (i == 1)
            QCOMPARE(found, tavrin::Found);
        QVERIFY2(item.tags.count(QStringLiteral("tag")) == (i == 1 ? 1u : 0u),
                 qPrintable(images.at(i)));
    }
}

QTEST_MAIN(TestEndToEnd)
#include "tst_endtoend.moc"
