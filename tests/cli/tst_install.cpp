// SPDX-License-Identifier: MIT
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

// Installs this build under a scratch prefix with `cmake --install` and checks what lands where
// a desktop looks for it; the desktop entry is checked by desktop-file-validate.
class TestInstall : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void installedFiles_data();
    void installedFiles();
    void desktopEntryIsValid();

private:
    // Lives as long as the test object, so one installation serves all tests and is removed at the
    // end.
    QTemporaryDir prefix;
    // Kept after initTestCase() so that a file missing later is reported together with what the
    // installation printed.
    QString installLog;
};

void TestInstall::initTestCase()
{
    QVERIFY(prefix.isValid());
    QProcess install;
    install.setProcessChannelMode(QProcess::MergedChannels);
    install.start(QStringLiteral(TAVRIN_CMAKE),
                  {QStringLiteral("--install"), QStringLiteral(TAVRIN_BUILD_DIR),
                   QStringLiteral("--prefix"), prefix.path()});
    // Allows two minutes. The wait also returns false when cmake could not be started at all.
    QVERIFY(install.waitForFinished(120000));
    installLog = QString::fromLocal8Bit(install.readAll());
    // The exit code means nothing after a crash, so the exit status has to be checked along with
    // it.
    QVERIFY2(install.exitStatus() == QProcess::NormalExit && install.exitCode() == 0,
             qPrintable(installLog));
}

void TestInstall::installedFiles_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("executable");

    QTest::newRow("program") << "bin/tavrin-desktop" << true;
    QTest::newRow("command-line tool") << "bin/tavrin" << true;
    QTest::newRow("desktop entry") << "share/applications/tavrin-desktop.desktop" << false;
    QTest::newRow("icon") << "share/icons/hicolor/scalable/apps/tavrin-desktop.svg" << false;
}

void TestInstall::installedFiles()
{
    QFETCH(QString, path);
    QFETCH(bool, executable);

    const QFileInfo installed(prefix.filePath(path));
    QVERIFY2(installed.isFile() && installed.size() > 0, qPrintable(installLog));
    // Compared in both directions: the programs must be executable, and the desktop entry and the
    // icon must not be.
    QCOMPARE(installed.isExecutable(), executable);
}

void TestInstall::desktopEntryIsValid()
{
    const QString validator =
        QStandardPaths::findExecutable(QStringLiteral("desktop-file-validate"));
    // The skip ends the whole test, so the checks of single lines further down don't run either
    // without the validator.
    if (validator.isEmpty())
        QSKIP("desktop-file-validate (desktop-file-utils) is not on PATH");
    const QString entry =
        prefix.filePath(QStringLiteral("share/applications/tavrin-desktop.desktop"));
    QProcess validate;
    validate.setProcessChannelMode(QProcess::MergedChannels);
    validate.start(validator, {entry});
    QVERIFY(validate.waitForFinished(60000));
    const QByteArray output = validate.readAll();
    // It exits 0 on hints too; anything it prints is worth fixing.
    QVERIFY2(validate.exitCode() == 0 && output.trimmed().isEmpty(), output.constData());

    QFile file(entry);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // contains() compares whole elements, so each expected text must be a complete line of the
    // entry, with nothing before or after it.
    const QList<QByteArray> lines = file.readAll().split('\n');
    QVERIFY(lines.contains("Exec=tavrin-desktop %f"));
    QVERIFY(lines.contains("MimeType=image/jpeg;image/png;image/gif;image/bmp;"));
}

QTEST_GUILESS_MAIN(TestInstall)
#include "tst_install.moc"
