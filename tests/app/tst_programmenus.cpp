// SPDX-License-Identifier: MIT
#include "support/builtinplugins.h"
#include "support/testsupport.h"

#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

// The plug-ins register from static initialisers that nothing refers to, which a link can drop
// without a word: this runs the linked program itself and reads its menus through a probe
// loaded into it.
class TestProgramMenus : public QObject
{
    Q_OBJECT

private slots:
    // Test mode holds for this process only; the started program is kept apart through its
    // environment instead.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void programOffersTheBuiltInPlugins()
    {
        QVERIFY2(QFileInfo(QStringLiteral(TAVRIN_DESKTOP)).isExecutable(), TAVRIN_DESKTOP);
        QTemporaryDir home;
        QTemporaryDir folder;
        QVERIFY(home.isValid() && folder.isValid());

        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // Together with removing the XDG variables below, this makes the program's configuration,
        // data and cache folders fall back to places under the temporary home.
        environment.insert(QStringLiteral("HOME"), home.path());
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        environment.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(TAVRIN_MENU_PROBE));
        for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"})
            environment.remove(QString::fromLatin1(name));
        // A sanitized program would refuse a preloaded library ahead of its runtime.
        QString asanOptions = environment.value(QStringLiteral("ASAN_OPTIONS"));
        // ASAN_OPTIONS separates its entries with colons, so options already set by the caller are
        // kept and the new one is added behind them.
        if (!asanOptions.isEmpty())
            asanOptions += QLatin1Char(':');
        environment.insert(QStringLiteral("ASAN_OPTIONS"),
                           asanOptions + QStringLiteral("verify_asan_link_order=0"));

        QProcess program;
        program.setProcessEnvironment(environment);
        // Standard output then carries the probe's lines without diagnostics mixed in, and
        // standard error stays available for the failure message below.
        program.setProcessChannelMode(QProcess::SeparateChannels);
        program.start(QStringLiteral(TAVRIN_DESKTOP), {folder.path()});
        QVERIFY2(program.waitForStarted(), qPrintable(program.errorString()));
        // Two minutes, given in milliseconds. Nothing here closes the program, so it has to end by
        // itself.
        QVERIFY2(program.waitForFinished(120000), "the program did not end after the probe");
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 0);

        QMap<QString, QStringList> menus;
        const QList<QByteArray> lines = program.readAllStandardOutput().split('\n');
        for (const QByteArray& line : lines) {
            const QString text = QString::fromUtf8(line);
            // A menu line is a title, a tab and the entries joined by "|". Lines without a tab are
            // other output, or the empty piece after the last newline, and are skipped.
            const qsizetype tab = text.indexOf(QLatin1Char('\t'));
            if (tab < 0)
                continue;
            const QString entries = text.mid(tab + 1);
            // Splitting an empty string would give a list holding one empty entry, so a menu
            // without entries is stored as an empty list.
            menus.insert(text.left(tab),
                         entries.isEmpty() ? QStringList{} : entries.split(QLatin1Char('|')));
        }
        // Checked first so that a probe that printed nothing is reported with the program's own
        // error output, not as a menu mismatch.
        QVERIFY2(!menus.isEmpty(), program.readAllStandardError().constData());
        QCOMPARE(menus.value(QStringLiteral("&Selection")),
                 testsupport::entryNames(testsupport::selectionMenuEntries()));
        QCOMPARE(menus.value(QStringLiteral("&Views")),
                 testsupport::entryNames(testsupport::viewsMenuEntries()));
        // The keyword commands, linked beside the built-in plug-ins.
        QCOMPARE(menus.value(QStringLiteral("&Plug-ins")),
                 (QStringList{QStringLiteral("Read Keywords from Files"),
                              QStringLiteral("Write Keyword Sidecars")}));
    }
};

// A core application is enough here, because the windows belong to the child process.
QTEST_GUILESS_MAIN(TestProgramMenus)
#include "tst_programmenus.moc"
