// SPDX-License-Identifier: MIT
#include "engine/tagquery.h"

#include <QStringList>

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

// Replaces the two topmost conditions by their combination; false when there are fewer.
template <class Combined> bool combineTopTwo(std::vector<std::shared_ptr<Token>>& stack)
{
    if (stack.size() < 2)
        return false;
    std::shared_ptr<Token> right = std::move(stack.back());
    stack.pop_back();
    std::shared_ptr<Token> left = std::move(stack.back());
    stack.back() = std::make_shared<Combined>(std::move(left), std::move(right));
    return true;
}

} // namespace

bool parseTagQuery(const QString& query, std::shared_ptr<Token>& out)
{
    std::vector<std::shared_ptr<Token>> stack;
    // Only the plain space separates; tabs and every other character belong to a word.
    const QStringList words = query.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    for (const QString& word : words) {
        bool wellFormed = true;
        if (word == QLatin1String("all")) {
            stack.push_back(std::make_shared<TrueToken>());
        } else if (word == QLatin1String("empty")) {
            stack.push_back(std::make_shared<EmptyToken>());
        } else if (word == QLatin1String("not")) {
            wellFormed = !stack.empty();
            if (wellFormed)
                stack.back() = std::make_shared<NotToken>(std::move(stack.back()));
        } else if (word == QLatin1String("and")) {
            wellFormed = combineTopTwo<AndToken>(stack);
        } else if (word == QLatin1String("or")) {
            wellFormed = combineTopTwo<OrToken>(stack);
        } else if (word == QLatin1String("xor")) {
            wellFormed = combineTopTwo<XOrToken>(stack);
        } else {
            stack.push_back(std::make_shared<TagToken>(word));
        }
        if (!wellFormed)
            return false;
    }

    if (stack.size() > 1)
        return false;
    out = stack.empty() ? std::make_shared<TrueToken>() : std::move(stack.back());
    return true;
}

} // namespace tavrin
