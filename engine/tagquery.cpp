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
// query never comes near this. Parentheses open at once are held to the same bound.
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

// Replaces the topmost condition by its negation.
bool negateTop(std::vector<Parsed>& stack, QString* reason)
{
    if (stack.empty()) {
        fail(reason, "'not' needs an operand");
        return false;
    }
    Parsed& top = stack.back();
    if (top.depth >= maxNestingDepth) {
        fail(reason, "too deeply nested");
        return false;
    }
    top.token = std::make_shared<NotToken>(std::move(top.token));
    ++top.depth;
    return true;
}

// A term: "all", "empty" or a tag word.
Parsed termOf(const QString& word)
{
    if (word == QLatin1String("all"))
        return {std::make_shared<TrueToken>(), 1};
    if (word == QLatin1String("empty"))
        return {std::make_shared<EmptyToken>(), 1};
    return {std::make_shared<TagToken>(word), 1};
}

// Only the plain space separates; tabs and every other character belong to a word.
QStringList wordsOf(const QString& query)
{
    return query.split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

bool isOperatorWord(const QString& word)
{
    return word == QLatin1String("not") || word == QLatin1String("and") ||
           word == QLatin1String("or") || word == QLatin1String("xor");
}

// The infix operators on the operator stack, in order of binding, loosest first; an open
// parenthesis binds loosest of all, so that nothing is applied across it.
enum class Op
{
    Open,
    Or,
    Xor,
    And,
    Not,
};

Op binaryOp(const QString& word)
{
    return word == QLatin1String("and") ? Op::And : word == QLatin1String("or") ? Op::Or : Op::Xor;
}

const char* needsTwo(Op op)
{
    return op == Op::And  ? "'and' needs two operands"
           : op == Op::Or ? "'or' needs two operands"
                          : "'xor' needs two operands";
}

// Shunting-yard over infix words: conditions wait on one stack, operators on another until an
// operator binding no tighter, a ")" or the end applies them. Nothing recurses, however deeply
// the query nests.
class InfixParser
{
public:
    explicit InfixParser(QString* reason) : reason(reason) {}

    bool parse(const QString& query, std::shared_ptr<Token>& out)
    {
        for (const QString& word : wordsOf(query)) {
            qsizetype from = 0;
            for (qsizetype at = 0; at < word.size(); ++at) {
                const QChar c = word.at(at);
                if (c != QLatin1Char('(') && c != QLatin1Char(')'))
                    continue;
                if (at > from && !take(word.mid(from, at - from)))
                    return false;
                if (!(c == QLatin1Char('(') ? open() : close()))
                    return false;
                from = at + 1;
            }
            if (from < word.size() && !take(from == 0 ? word : word.mid(from)))
                return false;
        }
        if (!finish())
            return false;
        out = conditions.empty() ? std::make_shared<TrueToken>()
                                 : std::move(conditions.back().token);
        return true;
    }

private:
    // A word other than a parenthesis.
    bool take(const QString& word)
    {
        const bool unary = word == QLatin1String("not");
        const bool binary = !unary && isOperatorWord(word);
        if (binary) {
            if (expectingOperand) {
                fail(reason, needsTwo(binaryOp(word)));
                return false;
            }
            return pushBinary(binaryOp(word));
        }
        if (!expectingOperand && !pushBinary(Op::And))
            return false;
        if (unary) {
            operators.push_back(Op::Not);
        } else {
            conditions.push_back(termOf(word));
            expectingOperand = false;
        }
        return true;
    }

    bool open()
    {
        if (!expectingOperand && !pushBinary(Op::And))
            return false;
        if (openCount == maxNestingDepth) {
            fail(reason, "too deeply nested");
            return false;
        }
        ++openCount;
        operators.push_back(Op::Open);
        return true;
    }

    bool close()
    {
        if (expectingOperand)
            return missingOperand(true);
        if (!applyWhileAtLeast(Op::Or))
            return false;
        if (operators.empty()) {
            fail(reason, "')' without '('");
            return false;
        }
        operators.pop_back();
        --openCount;
        return true;
    }

    bool finish()
    {
        if (expectingOperand && !(operators.empty() && conditions.empty()))
            return missingOperand(false);
        if (!applyWhileAtLeast(Op::Or))
            return false;
        if (!operators.empty()) {
            fail(reason, "'(' without ')'");
            return false;
        }
        return true;
    }

    // Operators of one level group from the left: those waiting that bind at least as tightly
    // are applied first.
    bool pushBinary(Op op)
    {
        if (!applyWhileAtLeast(op))
            return false;
        operators.push_back(op);
        expectingOperand = true;
        return true;
    }

    bool applyWhileAtLeast(Op op)
    {
        while (!operators.empty() && operators.back() >= op) {
            const Op top = operators.back();
            operators.pop_back();
            const bool applied =
                top == Op::Not   ? negateTop(conditions, reason)
                : top == Op::And ? combineTopTwo<AndToken>(conditions, needsTwo(top), reason)
                : top == Op::Or  ? combineTopTwo<OrToken>(conditions, needsTwo(top), reason)
                                 : combineTopTwo<XOrToken>(conditions, needsTwo(top), reason);
            if (!applied)
                return false;
        }
        return true;
    }

    // The text ended, or a ")" came, where an operand was due: names what lacks it.
    bool missingOperand(bool atClose)
    {
        if (operators.empty())
            fail(reason, "')' without '('");
        else if (operators.back() == Op::Not)
            fail(reason, "'not' needs an operand");
        else if (operators.back() != Op::Open)
            fail(reason, needsTwo(operators.back()));
        else
            fail(reason, atClose ? "nothing between '(' and ')'" : "'(' without ')'");
        return false;
    }

    QString* reason;
    std::vector<Parsed> conditions;
    std::vector<Op> operators;
    int openCount = 0;
    bool expectingOperand = true;
};

// Whether a refused text reads as postfix: every postfix query of two words or more ends with
// an operator, no infix query does, and only infix gives parentheses a meaning.
bool looksPostfix(const QString& query)
{
    const QStringList words = wordsOf(query);
    return !words.isEmpty() && isOperatorWord(words.last()) && !query.contains(QLatin1Char('(')) &&
           !query.contains(QLatin1Char(')'));
}

} // namespace

bool isQueryKeyword(const QString& word)
{
    return isOperatorWord(word) || word == QLatin1String("all") || word == QLatin1String("empty");
}

bool parsePostfixTagQuery(const QString& query, std::shared_ptr<Token>& out, QString* reason)
{
    std::vector<Parsed> stack;
    for (const QString& word : wordsOf(query)) {
        bool wellFormed = true;
        if (word == QLatin1String("not"))
            wellFormed = negateTop(stack, reason);
        else if (word == QLatin1String("and"))
            wellFormed = combineTopTwo<AndToken>(stack, "'and' needs two operands", reason);
        else if (word == QLatin1String("or"))
            wellFormed = combineTopTwo<OrToken>(stack, "'or' needs two operands", reason);
        else if (word == QLatin1String("xor"))
            wellFormed = combineTopTwo<XOrToken>(stack, "'xor' needs two operands", reason);
        else
            stack.push_back(termOf(word));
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

bool parseInfixTagQuery(const QString& query, std::shared_ptr<Token>& out, QString* reason)
{
    if (!InfixParser(reason).parse(query, out))
        return false;
    if (reason)
        reason->clear();
    return true;
}

bool parseTagQuery(const QString& query, std::shared_ptr<Token>& out)
{
    return parseTagQuery(query, out, nullptr);
}

bool parseTagQuery(const QString& query, std::shared_ptr<Token>& out, QString* reason)
{
    QString postfixReason;
    if (parsePostfixTagQuery(query, out, &postfixReason)) {
        if (reason)
            reason->clear();
        return true;
    }
    QString infixReason;
    if (parseInfixTagQuery(query, out, &infixReason)) {
        if (reason)
            reason->clear();
        return true;
    }
    if (reason)
        *reason = looksPostfix(query) ? postfixReason : infixReason;
    return false;
}

} // namespace tavrin
