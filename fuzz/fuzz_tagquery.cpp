// SPDX-License-Identifier: MIT
// Feeds arbitrary text (up to 64 KiB, decoded as UTF-8) to the tag query parsers. A query that
// parses is evaluated against a few fixed tag sets; whether it parses and what it answers are
// checked, for the postfix form, the infix form and the two together, against direct
// evaluations that build no tree. No input may exhaust the stack, however deeply it nests.
#include "engine/tagquery.h"

#include <QDir>
#include <QFile>
#include <QStringList>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

using namespace tavrin;

namespace {

// Bounds both the inputs taken and the seeds written. The longest seed, "cat" and 9000 times " cat
// or", is 3 + 9000 * 7 = 63003 bytes and so is not cut.
constexpr size_t maxInput = 64 * 1024;
// The depth the parser promises to accept; one more level is refused.
constexpr int acceptedDepth = 1000;

// A set's position is also its index in Answers, so the number of sets and the size of Answers
// must change together.
const std::array<TagSet, 5>& tagSets()
{
    static const std::array<TagSet, 5> sets{
        TagSet{},
        TagSet{QStringLiteral("cat")},
        TagSet{QStringLiteral("cat"), QStringLiteral("dog")},
        TagSet{QStringLiteral("$$$"), QStringLiteral("color=red"), QStringLiteral("rotate=90")},
        TagSet{QStringLiteral("*a"), QStringLiteral("x"), QStringLiteral("xylophone")},
    };
    return sets;
}

using Answers = std::array<bool, 5>;

// What one word answers for each set, worked out by walking the set: no lookup shared with the
// parser's nodes.
Answers leafAnswers(const QString& word)
{
    // A trailing star makes a prefix: "x*" has the stem "x" and matches both "x" and "xylophone"
    // in the last set. A leading star means nothing, so "*a" must equal a tag. A lone "*" has an
    // empty stem, which every tag starts with, so it is true for each set but the empty one.
    Answers answers{};
    const bool prefix = word.endsWith(QLatin1Char('*'));
    const QString stem = prefix ? word.chopped(1) : word;
    for (size_t i = 0; i < answers.size(); ++i) {
        const TagSet& tags = tagSets()[i];
        // The two reserved words are tested before the tags and with exact case, so "ALL" is an
        // ordinary tag.
        if (word == QLatin1String("all"))
            answers[i] = true;
        else if (word == QLatin1String("empty"))
            answers[i] = tags.empty();
        else
            answers[i] = std::any_of(tags.begin(), tags.end(), [&](const QString& tag) {
                return prefix ? tag.startsWith(stem) : tag == word;
            });
    }
    return answers;
}

void check(bool condition, const char* what)
{
    if (!condition) {
        std::fprintf(stderr, "tag query invariant broken: %s\n", what);
        std::abort();
    }
}

// What a subexpression answers for each set, and the height its tree would have: 1 for a word, one
// more for each "not", and one more than the higher side for a binary operator.
struct Entry
{
    Answers answers;
    int depth;
};

// The default value stands for a refused query, which is why the evaluators return {} on an error.
struct Expected
{
    bool parses = false;
    Answers answers{};
};

// The postfix query evaluated word by word on a stack of answers and depths.
Expected evaluateDirectly(const QString& query)
{
    // "a b c and or" shows the order: three entries are pushed, "and" joins b with c, then "or"
    // joins a with that result and one entry is left.
    std::vector<Entry> stack;
    const QStringList words = query.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    for (const QString& word : words) {
        const bool binary = word == QLatin1String("and") || word == QLatin1String("or") ||
                            word == QLatin1String("xor");
        if (word == QLatin1String("not")) {
            // A word has depth 1, so 999 times "not" after it still passes and the 1000th is
            // refused.
            if (stack.empty() || stack.back().depth + 1 > acceptedDepth)
                return {};
            for (bool& answer : stack.back().answers)
                answer = !answer;
            ++stack.back().depth;
        } else if (binary) {
            if (stack.size() < 2)
                return {};
            // The right side is copied because the pop destroys it. The left side is changed in
            // place, as the new top of the stack.
            const Entry right = stack.back();
            stack.pop_back();
            Entry& left = stack.back();
            left.depth = std::max(left.depth, right.depth) + 1;
            if (left.depth > acceptedDepth)
                return {};
            for (size_t i = 0; i < left.answers.size(); ++i) {
                const bool a = left.answers[i];
                const bool b = right.answers[i];
                left.answers[i] = word == QLatin1String("and")  ? a && b
                                  : word == QLatin1String("or") ? a || b
                                                                : a != b;
            }
        } else {
            stack.push_back({leafAnswers(word), 1});
        }
    }
    // More than one entry means operands that no operator joined, as in "cat dog". An empty stack
    // can only come from a query without words, which answers like "all".
    if (stack.size() > 1)
        return {};
    Expected expected{true, {}};
    expected.answers = stack.empty() ? leafAnswers(QStringLiteral("all")) : stack.back().answers;
    return expected;
}

bool isOperator(const QString& word)
{
    return word == QLatin1String("not") || word == QLatin1String("and") ||
           word == QLatin1String("or") || word == QLatin1String("xor");
}

// The infix query evaluated by recursive descent, one function per level of binding, straight
// into answers. Recursion goes one round per open parenthesis, and at most acceptedDepth of
// them are open at once.
class InfixEvaluation
{
public:
    // Parentheses are tokens of their own even without spaces, so "(cat)(dog)" gives six tokens.
    // The postfix evaluation splits at spaces alone and takes the same text as one word.
    explicit InfixEvaluation(const QString& query)
    {
        for (const QString& word : query.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
            QString pending;
            for (const QChar c : word) {
                if (c != QLatin1Char('(') && c != QLatin1Char(')')) {
                    pending += c;
                    continue;
                }
                if (!pending.isEmpty())
                    tokens.append(pending);
                pending.clear();
                tokens.append(QString(c));
            }
            if (!pending.isEmpty())
                tokens.append(pending);
        }
    }

    // Tokens left over after a full expression refuse the query: "cat )" stops in front of the
    // parenthesis. The position is not reset, so an object serves for one run.
    Expected run()
    {
        if (tokens.isEmpty())
            return {true, leafAnswers(QStringLiteral("all"))};
        const std::optional<Entry> all = binary(0);
        if (!all || at != tokens.size())
            return {};
        return {true, all->answers};
    }

private:
    // Levels of binding, loosest first; at the last, operands side by side are joined too.
    static constexpr const char* levels[] = {"or", "xor", "and"};

    // Past the end this gives an empty string, which equals no token. Callers that would take it
    // for a word must test the position themselves.
    QString peek() const { return at < tokens.size() ? tokens[at] : QString(); }

    bool startsOperand() const
    {
        const QString next = peek();
        return at < tokens.size() && next != QLatin1String(")") &&
               (next == QLatin1String("not") || !isOperator(next));
    }

    // Each operand is read one level tighter, so "not cat dog or empty" becomes ((not cat) and
    // dog) or empty. The loop joins equal operators from the left, so a chain of n words reaches
    // depth n without deeper recursion.
    std::optional<Entry> binary(int level)
    {
        if (level == 3)
            return negated();
        std::optional<Entry> left = binary(level + 1);
        while (left) {
            const bool named = peek() == QLatin1String(levels[level]);
            // At the tightest level a following operand counts as an unwritten "and". No token is
            // skipped then, since the next one already belongs to the right side.
            if (!named && !(level == 2 && startsOperand()))
                break;
            if (named)
                ++at;
            const std::optional<Entry> right = binary(level + 1);
            if (!right)
                return std::nullopt;
            for (size_t i = 0; i < left->answers.size(); ++i) {
                const bool a = left->answers[i];
                const bool b = right->answers[i];
                left->answers[i] = level == 0 ? a || b : level == 1 ? a != b : a && b;
            }
            left->depth = std::max(left->depth, right->depth) + 1;
            if (left->depth > acceptedDepth)
                return std::nullopt;
        }
        return left;
    }

    // The run of "not" is counted in a loop, so its length costs no stack. An even count leaves
    // the answers alone but still adds its full length to the depth.
    std::optional<Entry> negated()
    {
        int count = 0;
        for (; peek() == QLatin1String("not"); ++at)
            ++count;
        std::optional<Entry> operand = primary();
        if (!operand || operand->depth + count > acceptedDepth)
            return std::nullopt;
        operand->depth += count;
        if (count % 2 == 1) {
            for (bool& answer : operand->answers)
                answer = !answer;
        }
        return operand;
    }

    // Refuses the end of the query, a closing parenthesis and an operator where an operand is due,
    // which also rules out "()".
    std::optional<Entry> primary()
    {
        const QString next = peek();
        if (at == tokens.size() || next == QLatin1String(")") || isOperator(next))
            return std::nullopt;
        ++at;
        if (next != QLatin1String("("))
            return Entry{leafAnswers(next), 1};
        // Counts the parentheses open at this moment, not all those seen: 1000 nested ones pass,
        // and pairs side by side add nothing. They leave the depth unchanged.
        if (open == acceptedDepth)
            return std::nullopt;
        ++open;
        std::optional<Entry> inner = binary(0);
        if (!inner || peek() != QLatin1String(")"))
            return std::nullopt;
        ++at;
        --open;
        return inner;
    }

    QStringList tokens;
    qsizetype at = 0;
    int open = 0;
};

// Checks one parser against what it should make of the query.
using Parser = bool (*)(const QString&, std::shared_ptr<Token>&, QString*);

// The parser starts with a known tree and a stale reason, so the checks can tell whether it
// touched them: a refusal must keep that very tree and give a reason, a success must replace the
// tree and clear the reason.
void checkParser(Parser parse, const QString& query, const Expected& expected)
{
    const std::shared_ptr<Token> previous = std::make_shared<EmptyToken>();
    std::shared_ptr<Token> parsed = previous;
    QString reason = QStringLiteral("stale");
    const bool parses = parse(query, parsed, &reason);
    check(parses == expected.parses, "parser and direct evaluation disagree on acceptance");
    if (!parses) {
        check(parsed == previous, "a refused query replaced the tree");
        check(!reason.isEmpty(), "a refused query gave no reason");
        return;
    }
    check(parsed && parsed != previous, "an accepted query gave no new tree");
    check(reason.isEmpty(), "an accepted query left a reason");
    for (size_t i = 0; i < tagSets().size(); ++i)
        check(parsed->matches(tagSets()[i]) == expected.answers[i], "wrong answer");
}

QString repeated(const QString& head, const QString& tail, int count)
{
    QString text = head;
    for (int i = 0; i < count; ++i)
        text += tail;
    return text;
}

bool writeSeeds(const char* dirName)
{
    // Several seeds sit at the depth limit: 1000 nested parentheses are accepted, while 1000 times
    // "not" in front of "cat" makes depth 1001 and is refused.
    const QStringList seeds{
        "cat",
        "cat dog and",
        "cat dog or",
        "cat dog xor",
        "cat not",
        "cat dog or not",
        "empty not",
        "all",
        "",
        "   ",
        "color=* $$* and",
        "a b c and or",
        "x* * and",
        "rotate=90 AND",
        "cat dog",
        "and",
        "cat\tdog and",
        "\xc3\xa4 \xf0\x9f\x98\x80 xor",
        "beach sunset",
        "beach and not (rain or fog)",
        "(cat)(dog) xor x*",
        "not cat dog or empty",
        "all xor (cat or",
        "cat )",
        "()",
        repeated("cat", " not", acceptedDepth),
        repeated("", "not ", acceptedDepth) + "cat",
        repeated("", "( ", acceptedDepth) + "cat" + repeated("", " )", acceptedDepth),
        repeated("cat", " cat and", acceptedDepth),
        // Big enough to let inputs grow to the 64 KiB the target takes.
        repeated("cat", " cat or", 9000),
    };
    const QDir dir(QString::fromLocal8Bit(dirName));
    for (qsizetype i = 0; i < seeds.size(); ++i) {
        QFile file(dir.filePath(QStringLiteral("seed%1").arg(i)));
        const QByteArray bytes = seeds[i].toUtf8().left(maxInput);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    if (*argc >= 3 && std::strcmp((*argv)[1], "--write-seeds") == 0)
        std::exit(writeSeeds((*argv)[2]) ? 0 : 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > maxInput)
        return 0;
    // Malformed UTF-8 becomes replacement characters, so any bytes give a query.
    const QString query = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    const Expected postfix = evaluateDirectly(query);
    const Expected infix = InfixEvaluation(query).run();
    checkParser(parsePostfixTagQuery, query, postfix);
    checkParser(parseInfixTagQuery, query, infix);
    // Together: postfix wherever it parses, so that no postfix query changes its meaning.
    checkParser(parseTagQuery, query, postfix.parses ? postfix : infix);
    // Also calls the parser without a reason and with a null tree; acceptance must not depend on
    // either.
    std::shared_ptr<Token> plain;
    check(parseTagQuery(query, plain) == (postfix.parses || infix.parses),
          "the two forms of parseTagQuery disagree");
    return 0;
}
