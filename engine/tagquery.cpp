// SPDX-License-Identifier: MIT
#include "engine/tagquery.h"

#include <QStringList>

#include <algorithm>
#include <utility>
#include <vector>

namespace tavrin {

bool TrueToken::matches(const TagSet&) const
{
    return true;
}

bool EmptyToken::matches(const TagSet& tags) const
{
    return tags.empty();
}

TagToken::TagToken(const QString& word)
    : tagText(word), prefixFlag(word.endsWith(QLatin1Char('*'))),
      prefixText(prefixFlag ? word.chopped(1) : QString())
{}

bool TagToken::matches(const TagSet& tags) const
{
    if (!prefixFlag)
        return tags.find(tagText) != tags.end();
    // Tags beginning with the prefix sort right at or after it, so the first candidate decides.
    const auto candidate = tags.lower_bound(prefixText);
    return candidate != tags.end() && candidate->startsWith(prefixText);
}

NotToken::NotToken(std::shared_ptr<const Token> child) : child(std::move(child))
{}

bool NotToken::matches(const TagSet& tags) const
{
    return !child->matches(tags);
}

AndToken::AndToken(std::shared_ptr<const Token> left, std::shared_ptr<const Token> right)
    : left(std::move(left)), right(std::move(right))
{}

bool AndToken::matches(const TagSet& tags) const
{
    return left->matches(tags) && right->matches(tags);
}

OrToken::OrToken(std::shared_ptr<const Token> left, std::shared_ptr<const Token> right)
    : left(std::move(left)), right(std::move(right))
{}

bool OrToken::matches(const TagSet& tags) const
{
    return left->matches(tags) || right->matches(tags);
}

XOrToken::XOrToken(std::shared_ptr<const Token> left, std::shared_ptr<const Token> right)
    : left(std::move(left)), right(std::move(right))
{}

bool XOrToken::matches(const TagSet& tags) const
{
    const bool rightMatches = right->matches(tags);
    const bool leftMatches = left->matches(tags);
    return leftMatches != rightMatches;
}

namespace {

// Deeper trees are refused: evaluating and releasing a tree recurse once per level, and a real
// query never comes near this.
constexpr int maxNestingDepth = 1000;

// A condition on the parse stack with the number of levels of its tree.
struct Parsed
{
    std::shared_ptr<Token> token;
    int depth;
};

void fail(QString* reason, const char* why)
{
    if (reason)
        *reason = QLatin1String(why);
}

// Replaces the two topmost conditions by their combination; false, saying why, when there are
// fewer or the result would nest too deeply.
template <class Combined>
bool combineTopTwo(std::vector<Parsed>& stack, const char* tooFew, QString* reason)
{
    if (stack.size() < 2) {
        fail(reason, tooFew);
        return false;
    }
    Parsed right = std::move(stack.back());
    stack.pop_back();
    Parsed& left = stack.back();
    const int depth = std::max(left.depth, right.depth) + 1;
    if (depth > maxNestingDepth) {
        fail(reason, "too deeply nested");
        return false;
    }
    left.token = std::make_shared<Combined>(std::move(left.token), std::move(right.token));
    left.depth = depth;
    return true;
}

} // namespace

bool parseTagQuery(const QString& query, std::shared_ptr<Token>& out)
{
    return parseTagQuery(query, out, nullptr);
}

bool parseTagQuery(const QString& query, std::shared_ptr<Token>& out, QString* reason)
{
    std::vector<Parsed> stack;
    // Only the plain space separates; tabs and every other character belong to a word.
    const QStringList words = query.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    for (const QString& word : words) {
        bool wellFormed = true;
        if (word == QLatin1String("all")) {
            stack.push_back({std::make_shared<TrueToken>(), 1});
        } else if (word == QLatin1String("empty")) {
            stack.push_back({std::make_shared<EmptyToken>(), 1});
        } else if (word == QLatin1String("not")) {
            if (stack.empty()) {
                fail(reason, "'not' needs an operand");
                wellFormed = false;
            } else if (stack.back().depth >= maxNestingDepth) {
                fail(reason, "too deeply nested");
                wellFormed = false;
            } else {
                Parsed& top = stack.back();
                top.token = std::make_shared<NotToken>(std::move(top.token));
                ++top.depth;
            }
        } else if (word == QLatin1String("and")) {
            wellFormed = combineTopTwo<AndToken>(stack, "'and' needs two operands", reason);
        } else if (word == QLatin1String("or")) {
            wellFormed = combineTopTwo<OrToken>(stack, "'or' needs two operands", reason);
        } else if (word == QLatin1String("xor")) {
            wellFormed = combineTopTwo<XOrToken>(stack, "'xor' needs two operands", reason);
        } else {
            stack.push_back({std::make_shared<TagToken>(word), 1});
        }
        if (!wellFormed)
            return false;
    }

    if (stack.size() > 1) {
        fail(reason, "more than one expression left");
        return false;
    }
    out = stack.empty() ? std::make_shared<TrueToken>() : std::move(stack.back().token);
    if (reason)
        reason->clear();
    return true;
}

} // namespace tavrin
