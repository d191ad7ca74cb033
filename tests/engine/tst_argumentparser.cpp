// SPDX-License-Identifier: MIT
#include "engine/argumentparser.h"

#include <QTest>

using namespace tavrin;

namespace {

// Drains the parser into "text|s" (switch) and "text|p" (plain) entries.
QStringList drained(ArgumentParser& parser)
{
    QStringList queue;
    while (parser.hasNext()) {
        // The flag is declared anew for each parameter, so a next() that failed to set it would
        // show up as "|p" on a switch.
        bool isSwitch = false;
        const QString parameter = parser.next(&isSwitch);
        queue.append(parameter + (isSwitch ? QLatin1String("|s") : QLatin1String("|p")));
    }
    return queue;
}

} // namespace

// Each slot builds its own parser, so the tests share no state and can run in any order.
class TestArgumentParser : public QObject
{
    Q_OBJECT

private slots:
    void splitsArguments_data();
    void splitsArguments();
    void nextWithoutFlagPointer();
    void exhaustedQueueThrows();
    void baseExceptionText();
};

void TestArgumentParser::splitsArguments_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QStringList>("expected");

    // "--size=10" yields the switch "--size" and then its value "10" as a plain parameter, while
    // "-ab" falls apart into the switches "-a" and "-b". The program name is an ordinary plain
    // parameter.
    QTest::newRow("typical command line")
        << QStringList{"program", "--size=10", "-ab", "photo.jpg"}
        << QStringList{"program|p", "--size|s", "10|p", "-a|s", "-b|s", "photo.jpg|p"};
    QTest::newRow("long switch") << QStringList{"--verbose"} << QStringList{"--verbose|s"};
    QTest::newRow("long switch without name") << QStringList{"--=x"} << QStringList{"--|s", "x|p"};
    QTest::newRow("lone dash disappears")
        << QStringList{"a", "-", "b"} << QStringList{"a|p", "b|p"};
    QTest::newRow("lone double dash") << QStringList{"--"} << QStringList{"--|s"};
    // The split happens at the first equals sign alone, so "--a=b=c" gives "--a" and "b=c".
    QTest::newRow("value keeps later equals")
        << QStringList{"--a=b=c"} << QStringList{"--a|s", "b=c|p"};
    QTest::newRow("empty value") << QStringList{"--a="} << QStringList{"--a|s", "|p"};
    QTest::newRow("empty argument") << QStringList{""} << QStringList{"|p"};
    // After a single dash every character becomes a switch of its own: x, = and - turn into "-x",
    // "-=" and "--". No value is split off here, unlike after a double dash.
    QTest::newRow("short bundle keeps dashes and equals")
        << QStringList{"-x=-"} << QStringList{"-x|s", "-=|s", "--|s"};
    QTest::newRow("dash inside is plain")
        << QStringList{"a-b", "x--y"} << QStringList{"a-b|p", "x--y|p"};
    QTest::newRow("no arguments") << QStringList{} << QStringList{};
}

void TestArgumentParser::splitsArguments()
{
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, expected);

    ArgumentParser parser(arguments);
    QCOMPARE(drained(parser), expected);
    QVERIFY(!parser.hasNext());
}

void TestArgumentParser::nextWithoutFlagPointer()
{
    ArgumentParser parser({"-q", "file"});
    QCOMPARE(parser.next(), QStringLiteral("-q"));
    // Starts as the opposite of the expected value, so that a flag left unset fails the check.
    bool isSwitch = true;
    QCOMPARE(parser.next(&isSwitch), QStringLiteral("file"));
    QVERIFY2(!isSwitch, "the flag must follow its parameter after a next() without pointer");
}

void TestArgumentParser::exhaustedQueueThrows()
{
    ArgumentParser parser({"program"});
    QCOMPARE(parser.next(), QStringLiteral("program"));
    QVERIFY(!parser.hasNext());

    bool isSwitch = true;
    try {
        parser.next(&isSwitch);
        // Reached only when next() returned, since a throw jumps straight to the handler below.
        QFAIL("next() on an empty queue returned instead of throwing");
    } catch (const ArgumentParser::ErrorException& error) {
        QCOMPARE(QByteArray(error.what()), QByteArray("More parameters expected"));
    }
    QVERIFY2(isSwitch, "a failed next() must leave the flag alone");

    // Callers may catch the base class or the standard exception.
    QVERIFY_THROWS_EXCEPTION(ArgumentParser::Exception, parser.next());
    // The parser is still empty after the earlier throws, so repeated calls must go on throwing.
    QVERIFY_THROWS_EXCEPTION(std::exception, parser.next());
}

void TestArgumentParser::baseExceptionText()
{
    // The texts are compared byte for byte, so the spelling here has to match what() exactly.
    QCOMPARE(QByteArray(ArgumentParser::Exception().what()),
             QByteArray("ArgumentParser::Exception or decendant"));

    const ArgumentParser::ErrorException error(QString::fromUtf8("Größe fehlt"));
    QCOMPARE(QByteArray(error.what()), QString::fromUtf8("Größe fehlt").toUtf8());
    // Calling through the standard base shows that what() is a real override and returns the same
    // UTF-8 bytes.
    const std::exception& asStandard = error;
    QCOMPARE(QByteArray(asStandard.what()), QString::fromUtf8("Größe fehlt").toUtf8());
}

QTEST_GUILESS_MAIN(TestArgumentParser)
#include "tst_argumentparser.moc"
