// SPDX-License-Identifier: MIT
#include "engine/tagquery.h"

#include <QTest>

#include <atomic>
#include <cstddef>

using namespace tavrin;

// Counts the heap blocks handed out, so that evaluation can be held to allocating nothing. Qt's
// strings take their memory from malloc itself, so counting operator new would miss them.
// AddressSanitizer owns malloc; under it the count is left off.
#if defined(__SANITIZE_ADDRESS__)
#define TAVRIN_COUNT_ALLOCATIONS 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// __has_feature is tried in an #if of its own, nested in the defined() check, because a
// preprocessor that lacks it could not parse the call even on the far side of an &&.
#define TAVRIN_COUNT_ALLOCATIONS 0
#endif
#endif
#ifndef TAVRIN_COUNT_ALLOCATIONS
#define TAVRIN_COUNT_ALLOCATIONS 1
#endif

namespace {
// The macro as a constant, so that query() can drop its check with if constexpr instead of another
// #if.
constexpr bool countsAllocations = TAVRIN_COUNT_ALLOCATIONS;
// Atomic because malloc may be called from any thread. It is initialised at compile time, so
// allocations made before main() already find it ready.
std::atomic<long> allocationCount{0};
} // namespace

#if TAVRIN_COUNT_ALLOCATIONS
extern "C" {
// The C library's own entry points. The replacements below forward to them, since calling malloc
// from within malloc would never end. They tie the counting to glibc.
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* block, std::size_t size);

// A definition in the program takes precedence over the one in the C library, also for calls from
// shared libraries such as Qt. free() needs no counterpart, because the blocks still come from the
// library's own allocator.
void* malloc(std::size_t size) noexcept
{
    ++allocationCount;
    return __libc_malloc(size);
}

// Counted separately, since zeroed blocks are requested here and do not pass through the malloc
// above.
void* calloc(std::size_t count, std::size_t size) noexcept
{
    ++allocationCount;
    return __libc_calloc(count, size);
}

// Each call counts, even one that shrinks a block or leaves it where it is, so a string growing
// its buffer during evaluation is noticed.
void* realloc(void* block, std::size_t size) noexcept
{
    ++allocationCount;
    return __libc_realloc(block, size);
}
}
#endif

namespace {

TagSet tagSet(const QStringList& tags)
{
    return TagSet(tags.begin(), tags.end());
}

// The tag sets the infix rows are tried on, numbered from 0.
const QList<TagSet>& sampleSets()
{
    // The expected lists in infixMeaning_data() refer to these sets by position, so inserting or
    // reordering breaks them. A set added at the end gets number 7, which must then be added to
    // each row that matches it. The static list is built once, which makes returning a reference
    // valid.
    static const QList<TagSet> sets{
        tagSet({}),
        tagSet({"beach"}),
        tagSet({"beach", "sunset"}),
        tagSet({"beach", "rain"}),
        tagSet({"beach", "fog", "sunset"}),
        tagSet({"fog", "rain"}),
        tagSet({"color=red", "sunset"}),
    };
    return sets;
}

// The numbers of the sample sets that `query` matches.
QList<int> matchedSets(const Token& query)
{
    // Numbers are collected in ascending order, so the result can be compared directly with a list
    // written in that order.
    QList<int> matched;
    for (int i = 0; i < sampleSets().size(); ++i) {
        if (query.matches(sampleSets()[i]))
            matched.append(i);
    }
    return matched;
}

// A leaf with a fixed answer that notes its name in a shared log each time it is asked.
class LoggingToken final : public Token
{
public:
    // The log is held by reference and must outlive the token. Tokens that share one log leave
    // their letters in the order in which they were asked.
    LoggingToken(bool answer, char name, QByteArray& log) : answer(answer), name(name), log(log) {}
    // The tag set is ignored. Appending is possible in a const method because the log is only
    // referred to and is not part of the token.
    bool matches(const TagSet&) const override
    {
        log.append(name);
        return answer;
    }

private:
    bool answer;
    char name;
    QByteArray& log;
};

} // namespace

// Checks the tag query parser and the trees it builds. Some tests look at what a query matches and
// whether matching allocates, others at the order in which operands are asked, the reasons for
// refusal, the meaning of the infix form compared with postfix, and the depth limit. A query is
// tried as postfix first and as infix if that fails, and many rows depend on this order. Each slot
// ending in _data fills the rows of the slot it is named after.
class TestTagQuery : public QObject
{
    Q_OBJECT

private slots:
    void query_data();
    void query();
    void tagWord_data();
    void tagWord();
    void operandOrder_data();
    void operandOrder();
    void rejectionReason_data();
    void rejectionReason();
    void infixMeaning_data();
    void infixMeaning();
    void eachForm_data();
    void eachForm();
    void nestingDepth_data();
    void nestingDepth();
};

void TestTagQuery::query_data()
{
    QTest::addColumn<QString>("query");
    QTest::addColumn<QStringList>("tags");
    QTest::addColumn<bool>("parses");
    QTest::addColumn<bool>("expected");

    // Rows made this way must parse; the last argument is the answer for the given tags.
    const auto match = [](const char* name, const QString& query, const QStringList& tags,
                          bool expected) {
        QTest::newRow(name) << query << tags << true << expected;
    };
    // Rows made this way must be refused in both forms. Their tags and expected answer are fillers
    // that query() never reaches.
    const auto malformed = [](const char* name, const QString& query) {
        QTest::newRow(name) << query << QStringList{"cat", "dog"} << false << false;
    };

    match("cat: tagged", "cat", {"cat", "dog"}, true);
    match("cat: other tag", "cat", {"dog"}, false);
    match("cat: case differs", "cat", {"Cat"}, false);
    match("cat: longer tag", "cat", {"catalog"}, false);

    match("and: both", "cat dog and", {"cat", "dog"}, true);
    match("and: left only", "cat dog and", {"cat"}, false);
    match("and: right only", "cat dog and", {"dog"}, false);
    match("or: left", "cat dog or", {"cat"}, true);
    match("or: right", "cat dog or", {"dog"}, true);
    match("or: neither", "cat dog or", {"bird"}, false);
    match("xor: left", "cat dog xor", {"cat"}, true);
    match("xor: right", "cat dog xor", {"dog"}, true);
    match("xor: both", "cat dog xor", {"cat", "dog"}, false);
    match("xor: neither", "cat dog xor", {}, false);

    match("not: without", "cat not", {"dog"}, true);
    match("not: untagged", "cat not", {}, true);
    match("not: with", "cat not", {"cat"}, false);
    // "not" applies to the whole expression before it, so this reads as not (cat or dog).
    match("neither: none", "cat dog or not", {"bird"}, true);
    match("neither: one", "cat dog or not", {"dog"}, false);
    match("not not: tagged", "cat not not", {"cat"}, true);
    match("not not: untagged", "cat not not", {"dog"}, false);
    match("not binds to top only", "cat not dog and", {"dog"}, true);

    // The word "empty" asks whether an item has no tags at all. It does not look for a tag of that
    // name.
    match("empty: untagged", "empty", {}, true);
    match("empty: tagged", "empty", {"cat"}, false);
    match("empty not: untagged", "empty not", {}, false);
    match("empty not: tagged", "empty not", {"cat"}, true);
    match("all: untagged", "all", {}, true);
    match("all: tagged", "all", {"cat"}, true);
    match("all is no tag word", "all not", {"all"}, false);
    // A query without words matches every item, tagged or not, and so does one made of spaces.
    match("empty query: untagged", "", {}, true);
    match("empty query: tagged", "", {"cat"}, true);
    match("spaces only", "    ", {"cat"}, true);

    // A final star makes the rest a prefix: "$$*" needs at least two dollar signs, so "$$$" passes
    // here and the single "$" two rows below does not.
    match("prefixes: both", "color=* $$* and", {"$$$", "color=red"}, true);
    // A prefix may be the entire tag, so "color=" satisfies "color=*".
    match("prefixes: empty value", "color=* $$* and", {"$$", "color="}, true);
    match("prefixes: one dollar", "color=* $$* and", {"$", "color=red"}, false);
    match("prefixes: no color", "color=* $$* and", {"$$", "colour=red"}, false);

    match("several spaces", "cat   dog   and", {"cat", "dog"}, true);
    match("several spaces: one", "cat   dog   and", {"cat"}, false);
    match("outer spaces", "  cat dog and  ", {"cat", "dog"}, true);
    match("upper-case AND is a tag", "AND", {"AND"}, true);
    match("upper-case AND: absent", "AND", {"and"}, false);
    match("x*: x itself", "x*", {"x"}, true);
    match("x*: xylophone", "x*", {"a", "xylophone"}, true);
    // Tags that sort before and after the match surround it, so looking only at the first or last
    // tag of the set would miss "xz".
    match("x*: after other tags", "x*", {"a", "ax", "w", "xz", "y"}, true);
    match("x*: x only inside", "x*", {"ax", "w", "y"}, false);
    match("x*: upper case", "x*", {"X"}, false);
    match("x: exact only", "x", {"xylophone"}, false);
    match("x: x itself", "x", {"x"}, true);
    // The prefix of a lone star is empty and fits any tag, but there has to be one: an untagged
    // item does not match.
    match("star: any tag", "*", {"$"}, true);
    match("star: untagged", "*", {}, false);
    // Only the last star is the wildcard. What remains of "**" is the prefix "*", taken literally.
    match("double star: star prefix", "**", {"*a"}, true);
    match("double star: no star", "**", {"a"}, false);
    match("inner star is literal", "x*y", {"x*y"}, true);
    match("inner star: no wildcard", "x*y", {"xzy"}, false);
    // Postfix for a or (b and c): "and" takes the two nearest operands, and "or" joins the result
    // with a. That is why c alone is not enough below.
    match("a b c and or: a", "a b c and or", {"a"}, true);
    match("a b c and or: b and c", "a b c and or", {"b", "c"}, true);
    match("a b c and or: c", "a b c and or", {"c"}, false);
    match("keyed tag", "rotate=90", {"rotate=90"}, true);
    match("keyed tag: other value", "rotate=90", {"rotate=180"}, false);
    // The item's tag is a beginning of the query word here, not the other way round, and that must
    // not count.
    match("keyed tag: shorter value", "rotate=90", {"rotate=9"}, false);
    // Words are separated by spaces only, so a tab stays part of the word and the query names one
    // single tag.
    match("tab belongs to word", "cat\tdog", {"cat\tdog"}, true);
    match("tab does not separate", "cat\tdog", {"cat", "dog"}, false);
    // Two words without an operator are no complete postfix query. The infix form takes over and
    // joins them with "and".
    match("side by side: both", "cat dog", {"cat", "dog"}, true);
    match("side by side: one", "cat dog", {"cat"}, false);
    // Operators are recognised in lower case only, so this asks for three tags side by side, one
    // of them named "AND".
    match("upper-case AND is a tag in infix", "cat dog AND", {"AND", "cat", "dog"}, true);
    match("upper-case AND in infix: absent", "cat dog AND", {"cat", "dog"}, false);

    malformed("and alone", "and");
    malformed("or alone", "or");
    malformed("xor alone", "xor");
    malformed("not alone", "not");
    malformed("and with one", "cat and");
    malformed("or with one", "cat or");
    malformed("xor with one", "cat xor");
    malformed("three then and", "a b c and");
    malformed("operator first", "and cat dog");
    // The tab makes "cat\tdog" one word, which leaves "and" a single operand.
    malformed("tab-joined operator", "cat\tdog and");
}

void TestTagQuery::query()
{
    QFETCH(QString, query);
    QFETCH(QStringList, tags);
    QFETCH(bool, parses);
    QFETCH(bool, expected);

    // A tree the caller already had. It serves as a marker: a failed parse must leave this very
    // pointer, and a successful one must replace it.
    const std::shared_ptr<Token> previous = std::make_shared<EmptyToken>();
    std::shared_ptr<Token> parsed = previous;
    QCOMPARE(parseTagQuery(query, parsed), parses);
    if (!parses) {
        QVERIFY2(parsed == previous, "a failed parse must leave the caller's tree in place");
        return;
    }
    QVERIFY(parsed);
    QVERIFY(parsed != previous);

    // The set is built before the counter is read, so its own allocations are not charged to the
    // evaluation.
    const TagSet tagsOfItem = tagSet(tags);
    const long before = allocationCount;
    // The answer is stored first and compared later, leaving nothing but matches() between the two
    // readings of the counter; a QCOMPARE in between could allocate.
    const bool matched = parsed->matches(tagsOfItem);
    if constexpr (countsAllocations)
        QCOMPARE(allocationCount - before, 0L);
    QCOMPARE(matched, expected);
}

void TestTagQuery::tagWord_data()
{
    QTest::addColumn<QString>("word");
    QTest::addColumn<bool>("isPrefix");
    QTest::addColumn<QString>("prefix");

    // A word that is no prefix has a null prefix, whereas the lone star has one that is empty but
    // not null. The rows therefore use QString() and "" deliberately.
    QTest::newRow("plain") << "cat" << false << QString();
    QTest::newRow("prefix") << "cat*" << true << "cat";
    QTest::newRow("lone star") << "*" << true << "";
    QTest::newRow("empty") << "" << false << QString();
}

void TestTagQuery::tagWord()
{
    QFETCH(QString, word);
    QFETCH(bool, isPrefix);
    QFETCH(QString, prefix);

    const TagToken token(word);
    QCOMPARE(token.tag(), word);
    QCOMPARE(token.isPrefix(), isPrefix);
    QCOMPARE(token.prefix(), prefix);
    // QCOMPARE on the strings takes null and empty as equal, so the difference needs this separate
    // check.
    QCOMPARE(token.prefix().isNull(), prefix.isNull());
}

void TestTagQuery::operandOrder_data()
{
    QTest::addColumn<QString>("op");
    QTest::addColumn<bool>("left");
    QTest::addColumn<bool>("right");
    QTest::addColumn<bool>("expected");
    QTest::addColumn<QByteArray>("asked");

    // The last column lists the operands in the order they are asked. A false left side settles
    // "and", so R must not appear.
    QTest::newRow("and skips right") << "and" << false << true << false << QByteArray("L");
    QTest::newRow("and asks both") << "and" << true << false << false << QByteArray("LR");
    QTest::newRow("or skips right") << "or" << true << false << true << QByteArray("L");
    QTest::newRow("or asks both") << "or" << false << true << true << QByteArray("LR");
    // "xor" cannot be settled by one side, so it asks both in all its rows, and it begins with the
    // right one.
    QTest::newRow("xor right first") << "xor" << true << false << true << QByteArray("RL");
    QTest::newRow("xor always both") << "xor" << false << false << false << QByteArray("RL");
    QTest::newRow("xor both true") << "xor" << true << true << false << QByteArray("RL");
}

void TestTagQuery::operandOrder()
{
    QFETCH(QString, op);
    QFETCH(bool, left);
    QFETCH(bool, right);
    QFETCH(bool, expected);
    QFETCH(QByteArray, asked);

    QByteArray log;
    log.reserve(4);
    // Both operands write to the same log, so its content shows which were asked and in what
    // order.
    const auto leftToken = std::make_shared<LoggingToken>(left, 'L', log);
    const auto rightToken = std::make_shared<LoggingToken>(right, 'R', log);
    std::shared_ptr<const Token> combined;
    if (op == QLatin1String("and"))
        combined = std::make_shared<AndToken>(leftToken, rightToken);
    else if (op == QLatin1String("or"))
        combined = std::make_shared<OrToken>(leftToken, rightToken);
    else
        combined = std::make_shared<XOrToken>(leftToken, rightToken);

    // An empty set will do, because the logging tokens answer without looking at it.
    QCOMPARE(combined->matches(TagSet()), expected);
    QCOMPARE(log, asked);
}

void TestTagQuery::rejectionReason_data()
{
    QTest::addColumn<QString>("query");
    QTest::addColumn<QString>("reason");

    // An empty reason marks a query that parses.
    const auto row = [](const char* name, const QString& query, const char* reason) {
        QTest::newRow(name) << query << QString::fromLatin1(reason);
    };
    row("and alone", "and", "'and' needs two operands");
    row("and with one", "cat and", "'and' needs two operands");
    row("or with one", "cat or", "'or' needs two operands");
    row("xor alone", "xor", "'xor' needs two operands");
    row("not alone", "not", "'not' needs an operand");
    // In postfix, "and" joins b and c and leaves a over. Since the text ends in an operator, it is
    // judged as postfix and this reason is given.
    row("three then and", "a b c and", "more than one expression left");
    // "and" uses up both words, so "or" finds just one expression left.
    row("first fault wins", "cat dog and or", "'or' needs two operands");
    // Neither form parses: the reason is the one of the form the text looks like.
    row("infix, operator first", "or beach", "'or' needs two operands");
    row("infix, open parenthesis", "beach and (rain", "'(' without ')'");
    row("infix, unopened parenthesis", "beach rain)", "')' without '('");
    row("infix, leading close", ") beach", "')' without '('");
    row("infix, empty parentheses", "beach ()", "nothing between '(' and ')'");
    // The operator has a left operand, but the closing parenthesis arrives where the right one
    // should be.
    row("infix, operator before close", "(beach or) sunset", "'or' needs two operands");
    row("infix, not before close", "(beach not) sunset", "'not' needs an operand");
    row("infix, dangling open", "beach (", "'(' without ')'");
    // A parenthesis outweighs the operator at the end: this is judged as infix, where "and" has
    // nothing to its right. The row "three then and" has the same ending without a parenthesis and
    // gets the postfix reason.
    row("parenthesis, operator last", "(a b c and", "'and' needs two operands");
    row("postfix look, operator last", "beach and", "'and' needs two operands");
    // As infix, the complaint would be about "not". The last word is an operator, so the postfix
    // reason about "and" is the one reported.
    row("postfix look, not last", "beach and not", "'and' needs two operands");
    row("well formed", "cat dog and", "");
    row("empty query", "", "");
}

void TestTagQuery::rejectionReason()
{
    QFETCH(QString, query);
    QFETCH(QString, reason);

    const std::shared_ptr<Token> previous = std::make_shared<EmptyToken>();
    std::shared_ptr<Token> parsed = previous;
    // Starts with old text, so a successful parse has to clear the reason and not merely leave it
    // alone.
    QString why = QStringLiteral("left from before");
    QCOMPARE(parseTagQuery(query, parsed, &why), reason.isEmpty());
    if (reason.isEmpty()) {
        QVERIFY(parsed != previous);
        QVERIFY2(why.isEmpty(), qPrintable(why));
    } else {
        QVERIFY2(parsed == previous, "a failed parse must leave the caller's tree in place");
        QCOMPARE(why, reason);
    }

    // The short form answers the same without a reason.
    std::shared_ptr<Token> plain;
    QCOMPARE(parseTagQuery(query, plain), reason.isEmpty());
    // Passing null for the reason is allowed and equals leaving it out.
    QVERIFY(parseTagQuery(QStringLiteral("cat"), parsed, nullptr));
}

// A query that is no postfix is read as infix: each row gives the postfix query it means and
// the sample sets both match.
void TestTagQuery::infixMeaning_data()
{
    QTest::addColumn<QString>("infix");
    QTest::addColumn<QString>("postfix");
    // Positions in sampleSets(), in ascending order as matchedSets() returns them.
    QTest::addColumn<QList<int>>("matched");

    const auto row = [](const char* name, const QString& infix, const QString& postfix,
                        const QList<int>& matched) {
        QTest::newRow(name) << infix << postfix << matched;
    };
    row("side by side", "beach sunset", "beach sunset and", {2, 4});
    row("and", "beach and sunset", "beach sunset and", {2, 4});
    // Sets 1 to 4 have beach; 3 drops out for rain and 4 for fog, which leaves 1 and 2.
    row("not of a group", "beach and not (rain or fog)", "beach rain fog or not and", {1, 2});
    row("side by side with not", "beach not (rain or fog)", "beach rain fog or not and", {1, 2});
    // "and" binds tighter than "or": sets 1 to 4 match through beach and set 5 through rain with
    // fog. With the parentheses two rows below, fog becomes compulsory and only 4 and 5 remain.
    row("and before or", "beach or rain and fog", "beach rain fog and or", {1, 2, 3, 4, 5});
    row("side by side before or", "beach or rain fog", "beach rain fog and or", {1, 2, 3, 4, 5});
    row("parentheses first", "(beach or rain) and fog", "beach rain or fog and", {4, 5});
    row("xor before or", "beach or sunset xor fog", "beach sunset fog xor or", {1, 2, 3, 4, 5, 6});
    // Read as (beach xor sunset) or fog. Set 4 has all three and matches through fog; grouping the
    // right side first would make it beach xor true and lose it.
    row("xor, then or", "beach xor sunset or fog", "beach sunset xor fog or", {1, 3, 4, 5, 6});
    row("and before xor", "beach sunset xor rain", "beach sunset and rain xor", {2, 3, 4, 5});
    // "not" takes just the next word, giving (not beach) and sunset, which only set 6 satisfies.
    // The next row puts the pair in parentheses and matches everything except sets 2 and 4.
    row("not binds tightest", "not beach sunset", "beach not sunset and", {6});
    row("not of parentheses", "not (beach sunset)", "beach sunset and not", {0, 1, 3, 5, 6});
    row("not inside", "beach not rain", "beach rain not and", {1, 2, 4});
    row("not not", "not not beach", "beach not not", {1, 2, 3, 4});
    row("groups side by side", "(rain) (fog)", "rain fog and", {5});
    // An opening parenthesis ends the word before it, so "and(" is still the operator followed by
    // a group.
    row("parenthesis touching", "beach and(rain or fog)", "beach rain fog or and", {3, 4});
    row("parentheses apart", "( ( beach ) )", "beach", {1, 2, 3, 4});
    // Groups as (beach and sunset) or (rain and not fog). Sets 2 and 4 match on the left and set 3
    // on the right, while set 5 has rain but also fog.
    row("mixed", "beach and sunset or rain and not fog", "beach sunset and rain fog not and or",
        {2, 3, 4});
    row("empty", "empty or beach sunset", "empty beach sunset and or", {0, 2, 4});
    row("not empty", "not empty not beach", "empty not beach not and", {5, 6});
    row("all", "all not rain", "all rain not and", {0, 1, 2, 4, 6});
    row("prefixes", "sun* or color=*", "sun* color=* or", {2, 4, 6});
    row("prefixes side by side", "sun* color=*", "sun* color=* and", {6});
    // Set 0 lacks beach too, but the star demands at least one tag, so only 5 and 6 are left.
    row("lone star", "* not beach", "* beach not and", {5, 6});
}

void TestTagQuery::infixMeaning()
{
    QFETCH(QString, infix);
    QFETCH(QString, postfix);
    QFETCH(QList<int>, matched);

    std::shared_ptr<Token> unused;
    QString reason;
    // If the text parsed as postfix, parseTagQuery() would use that meaning and the row would test
    // nothing about infix.
    QVERIFY2(!parsePostfixTagQuery(infix, unused, &reason), "the row must not be postfix");
    QVERIFY(!reason.isEmpty());
    std::shared_ptr<Token> fromInfix;
    std::shared_ptr<Token> fromPostfix;
    // The reason still holds the text of the failed postfix attempt; success through the infix
    // form must clear it.
    QVERIFY(parseTagQuery(infix, fromInfix, &reason));
    QVERIFY2(reason.isEmpty(), qPrintable(reason));
    QVERIFY(parseTagQuery(postfix, fromPostfix));
    // Both trees are compared with the written list and not merely with each other, so a mistake
    // shared by both forms is still found.
    QCOMPARE(matchedSets(*fromInfix), matched);
    QCOMPARE(matchedSets(*fromPostfix), matched);
}

// What each form makes of a text on its own (an empty reason: it parses), and what the query
// then answers for one tag set: a text that parses as postfix keeps its postfix meaning.
void TestTagQuery::eachForm_data()
{
    QTest::addColumn<QString>("query");
    QTest::addColumn<QString>("postfixReason");
    QTest::addColumn<QString>("infixReason");
    QTest::addColumn<QStringList>("tags");
    QTest::addColumn<bool>("expected");

    const auto row = [](const char* name, const QString& query, const char* postfixReason,
                        const char* infixReason, const QStringList& tags, bool expected) {
        QTest::newRow(name) << query << QString::fromLatin1(postfixReason)
                            << QString::fromLatin1(infixReason) << tags << expected;
    };
    // The postfix complaint when words remain unjoined, shared by several rows below.
    const char* twoLeft = "more than one expression left";
    row("postfix and", "beach sunset and", "", "'and' needs two operands", {"beach", "sunset"},
        true);
    row("postfix not", "beach not", "", "'not' needs an operand", {"sunset"}, true);
    row("postfix a b c and or", "a b c and or", "", "'or' needs two operands", {"a"}, true);
    row("infix side by side", "beach sunset", twoLeft, "", {"beach", "sunset"}, true);
    row("infix not", "not beach", "'not' needs an operand", "", {"sunset"}, true);
    row("infix group", "beach (rain)", twoLeft, "", {"beach", "rain"}, true);
    row("both: a word", "beach", "", "", {"beach"}, true);
    row("both: empty", "", "", "", {}, true);
    // Both forms accept this text but mean different things: postfix sees a tag named "(rain)",
    // infix the tag "rain" in a group. Postfix wins, so an item tagged "rain" does not match and
    // the one in the next row does.
    row("both: parenthesised word is a tag", "(rain)", "", "", {"rain"}, false);
    row("both: parenthesised word, the tag", "(rain)", "", "", {"(rain)"}, true);
    row("both: touching parentheses are a tag", "(rain)(fog)", "", "", {"fog", "rain"}, false);
    row("postfix word with parentheses", "rain(fog) not", "", "'not' needs an operand",
        {"fog", "rain"}, true);
    row("postfix words with parentheses", "(rain) (fog) and", "", "'and' needs two operands",
        {"(fog)", "(rain)"}, true);
    // Where postfix is concerned a parenthesis is an ordinary character, so even a lone one is a
    // valid tag word.
    row("lone close is a tag", ")", "", "')' without '('", {")"}, true);
    row("tab joins words", "beach\tsunset", "", "", {"beach", "sunset"}, false);
    row("neither: three then and", "a b c and", twoLeft, "'and' needs two operands", {}, false);
    row("neither: and not", "beach and not", "'and' needs two operands", "'not' needs an operand",
        {}, false);
    row("neither: two operators", "and or", "'and' needs two operands", "'and' needs two operands",
        {}, false);
}

void TestTagQuery::eachForm()
{
    QFETCH(QString, query);
    QFETCH(QString, postfixReason);
    QFETCH(QString, infixReason);
    QFETCH(QStringList, tags);
    QFETCH(bool, expected);

    std::shared_ptr<Token> postfix;
    std::shared_ptr<Token> infix;
    QString why = QStringLiteral("left from before");
    QCOMPARE(parsePostfixTagQuery(query, postfix, &why), postfixReason.isEmpty());
    QCOMPARE(why, postfixReason);
    // Reset so that the infix parser has to set or clear the reason itself and cannot pass on what
    // the postfix call left.
    why = QStringLiteral("left from before");
    QCOMPARE(parseInfixTagQuery(query, infix, &why), infixReason.isEmpty());
    QCOMPARE(why, infixReason);

    std::shared_ptr<Token> parsed;
    // One accepting form is enough for the combined parser.
    const bool parses = postfixReason.isEmpty() || infixReason.isEmpty();
    QCOMPARE(parseTagQuery(query, parsed), parses);
    if (!parses)
        return;
    QCOMPARE(parsed->matches(tagSet(tags)), expected);
    // Where the postfix form gave a tree, the combined parser must agree with it on all the sample
    // sets, not just on the tags of this row.
    if (postfix)
        QCOMPARE(matchedSets(*parsed), matchedSets(*postfix));
}

// Nesting is one level per operator over its deepest operand; the parser keeps trees shallow
// enough that evaluating and releasing them cannot exhaust the stack.
void TestTagQuery::nestingDepth_data()
{
    QTest::addColumn<QString>("query");
    QTest::addColumn<bool>("parses");
    QTest::addColumn<bool>("matchesCat");

    const auto repeated = [](const QString& head, const QString& word, int count) {
        QString query = head;
        // Each round adds a space and the word, so the final size is known: 4,000,003 characters
        // for a million "not"s after "cat". Reserving it avoids repeated copying.
        query.reserve(head.size() + count * (word.size() + 1));
        for (int i = 0; i < count; ++i)
            query += QLatin1Char(' ') + word;
        return query;
    };
    // "x y and y and ...": each "and" takes the tree so far as its left operand.
    const auto chain = [](const char* op, int count) {
        QString query = QStringLiteral("cat");
        for (int i = 0; i < count; ++i)
            query += QStringLiteral(" cat ") + QLatin1String(op);
        return query;
    };
    // "cat cat cat ... and and and": the same depth, growing on the right.
    const auto rightChain = [](const char* op, int count) {
        QString query = QStringLiteral("cat");
        for (int i = 0; i < count; ++i)
            query += QStringLiteral(" cat");
        for (int i = 0; i < count; ++i)
            query += QLatin1Char(' ') + QLatin1String(op);
        return query;
    };

    // The word itself is the first level, so 999 operators make 1000 levels, the deepest tree
    // accepted; one more is refused. An odd number of "not"s turns the match for cat into false.
    QTest::newRow("999 nots") << repeated("cat", "not", 999) << true << false;
    QTest::newRow("1000 nots") << repeated("cat", "not", 1000) << false << false;
    QTest::newRow("1000000 nots") << repeated("cat", "not", 1000000) << false << false;
    QTest::newRow("999 ands") << chain("and", 999) << true << true;
    QTest::newRow("1000 ands") << chain("and", 1000) << false << false;
    QTest::newRow("50000 ors") << chain("or", 50000) << false << false;
    QTest::newRow("30000 xors, right-deep") << rightChain("xor", 30000) << false << false;
    QTest::newRow("999 ors, right-deep") << rightChain("or", 999) << true << true;
    // Side by side, words nest as a chain of "and"s.
    QTest::newRow("1000 words side by side") << repeated("cat", "cat", 999) << true << true;
    QTest::newRow("1001 words side by side") << repeated("cat", "cat", 1000) << false << false;
    QTest::newRow("100000 words side by side") << repeated("cat", "cat", 99999) << false << false;
    const auto surrounded = [](const QString& before, int count, const QString& after) {
        QString query = before.repeated(count);
        query += QStringLiteral("cat");
        query += after.repeated(count);
        return query;
    };
    // The text before the word ends in a space, which keeps the last "not" apart from "cat".
    QTest::newRow("999 infix nots") << surrounded("not ", 999, "") << true << false;
    QTest::newRow("1000 infix nots") << surrounded("not ", 1000, "") << false << false;
    // Open parentheses have the same limit of 1000, although they add nothing to the finished
    // tree: the parser has to keep track of them while it reads.
    QTest::newRow("1000 parentheses") << surrounded("( ", 1000, " )") << true << true;
    QTest::newRow("1001 parentheses") << surrounded("( ", 1001, " )") << false << false;
    // These are never closed, yet the reason expected is the depth, so the limit has to be noticed
    // before the missing parenthesis.
    QTest::newRow("100000 open parentheses") << surrounded("( ", 100000, "") << false << false;
}

void TestTagQuery::nestingDepth()
{
    QFETCH(QString, query);
    QFETCH(bool, parses);
    QFETCH(bool, matchesCat);

    std::shared_ptr<Token> parsed;
    QString reason;
    QCOMPARE(parseTagQuery(query, parsed, &reason), parses);
    std::shared_ptr<Token> plain;
    // The form without a reason must apply the same limit.
    QCOMPARE(parseTagQuery(query, plain), parses);
    if (!parses) {
        QVERIFY(!parsed);
        // All refused rows are otherwise of a harmless shape or break the limit before any other
        // rule, so a different reason would mean the depth check came too late.
        QCOMPARE(reason, QStringLiteral("too deeply nested"));
        return;
    }
    QCOMPARE(parsed->matches(tagSet({"cat"})), matchesCat);
}

// The parser needs no window system, so this main() starts without one.
QTEST_GUILESS_MAIN(TestTagQuery)
#include "tst_tagquery.moc"
