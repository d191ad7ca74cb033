// SPDX-License-Identifier: MIT
// Feeds arbitrary text (up to 64 KiB, decoded as UTF-8) to the tag query parser. A query that
// parses is evaluated against a few fixed tag sets; whether it parses and what it answers are
// checked against a direct postfix evaluation that builds no tree. No input may exhaust the
// stack, however deeply it nests.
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
#include <vector>

using namespace tavrin;

namespace {

constexpr size_t maxInput = 64 * 1024;
// The depth the parser promises to accept; one more level is refused.
constexpr int acceptedDepth = 1000;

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
    Answers answers{};
    const bool prefix = word.endsWith(QLatin1Char('*'));
    const QString stem = prefix ? word.chopped(1) : word;
    for (size_t i = 0; i < answers.size(); ++i) {
        const TagSet& tags = tagSets()[i];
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

struct Expected
{
    bool parses = false;
    Answers answers{};
};

// The postfix query evaluated word by word on a stack of answers and depths.
Expected evaluateDirectly(const QString& query)
{
    struct Entry
    {
        Answers answers;
        int depth;
    };
    std::vector<Entry> stack;
    const QStringList words = query.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    for (const QString& word : words) {
        const bool binary = word == QLatin1String("and") || word == QLatin1String("or") ||
                            word == QLatin1String("xor");
        if (word == QLatin1String("not")) {
            if (stack.empty() || stack.back().depth + 1 > acceptedDepth)
                return {};
            for (bool& answer : stack.back().answers)
                answer = !answer;
            ++stack.back().depth;
        } else if (binary) {
            if (stack.size() < 2)
                return {};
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
    if (stack.size() > 1)
        return {};
    Expected expected{true, {}};
    expected.answers = stack.empty() ? leafAnswers(QStringLiteral("all")) : stack.back().answers;
    return expected;
}

void check(bool condition, const char* what)
{
    if (!condition) {
        std::fprintf(stderr, "tag query invariant broken: %s\n", what);
        std::abort();
    }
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
        repeated("cat", " not", acceptedDepth),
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
    const QString query = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    const Expected expected = evaluateDirectly(query);

    const std::shared_ptr<Token> previous = std::make_shared<EmptyToken>();
    std::shared_ptr<Token> parsed = previous;
    QString reason = QStringLiteral("stale");
    const bool parses = parseTagQuery(query, parsed, &reason);
    check(parses == expected.parses, "parser and direct evaluation disagree on acceptance");
    std::shared_ptr<Token> plain;
    check(parseTagQuery(query, plain) == parses, "the two forms disagree");
    if (!parses) {
        check(parsed == previous, "a refused query replaced the tree");
        check(!reason.isEmpty(), "a refused query gave no reason");
        return 0;
    }
    check(parsed && parsed != previous, "an accepted query gave no new tree");
    check(reason.isEmpty(), "an accepted query left a reason");
    for (size_t i = 0; i < tagSets().size(); ++i)
        check(parsed->matches(tagSets()[i]) == expected.answers[i], "wrong answer");
    return 0;
}
