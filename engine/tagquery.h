// SPDX-License-Identifier: MIT
#pragma once

#include "engine/records.h"

#include <QString>

#include <memory>

namespace tavrin {

// One node of a parsed tag query. A tree is parsed once and then evaluated against the tag set
// of every listed file, so matches() must not allocate. Nodes are immutable and share children,
// which makes a tree safe to evaluate from several threads at once.
class Token
{
public:
    virtual ~Token() = default;
    virtual bool matches(const TagSet& tags) const = 0;
};

// "all": every item.
class TrueToken final : public Token
{
public:
    bool matches(const TagSet& tags) const override;
};

// "empty": items without tags.
class EmptyToken final : public Token
{
public:
    bool matches(const TagSet& tags) const override;
};

// A tag word: an exact tag, or with a trailing "*" any tag beginning with the rest of the word.
class TagToken final : public Token
{
public:
    explicit TagToken(const QString& word);
    bool matches(const TagSet& tags) const override;

    QString tag() const { return tagText; }
    bool isPrefix() const { return prefixFlag; }
    // Null unless isPrefix().
    QString prefix() const { return prefixText; }

private:
    QString tagText;
    bool prefixFlag;
    QString prefixText;
};

class NotToken final : public Token
{
public:
    explicit NotToken(std::shared_ptr<const Token> child);
    bool matches(const TagSet& tags) const override;

private:
    std::shared_ptr<const Token> child;
};

// Skips the right operand when the left one is false.
class AndToken final : public Token
{
public:
    AndToken(std::shared_ptr<const Token> left, std::shared_ptr<const Token> right);
    bool matches(const TagSet& tags) const override;

private:
    std::shared_ptr<const Token> left;
    std::shared_ptr<const Token> right;
};

// Skips the right operand when the left one is true.
class OrToken final : public Token
{
public:
    OrToken(std::shared_ptr<const Token> left, std::shared_ptr<const Token> right);
    bool matches(const TagSet& tags) const override;

private:
    std::shared_ptr<const Token> left;
    std::shared_ptr<const Token> right;
};

// Always evaluates both operands, the right one first.
class XOrToken final : public Token
{
public:
    XOrToken(std::shared_ptr<const Token> left, std::shared_ptr<const Token> right);
    bool matches(const TagSet& tags) const override;

private:
    std::shared_ptr<const Token> left;
    std::shared_ptr<const Token> right;
};

// Parses a tag query, first as postfix and, only when that fails, as infix, so that a query
// that parses as postfix keeps its meaning. The empty query matches everything. Returns false
// for a query that parses neither way and then leaves `out` untouched. Trees nested more than
// 1000 levels deep, and more than 1000 parentheses open at once, are malformed too, so that no
// query can exhaust the stack.
bool parseTagQuery(const QString& query, std::shared_ptr<Token>& out);
// The same; `reason` (may be null) receives a short text saying why a query was refused, such as
// "'and' needs two operands", and is emptied when the query parses. When neither form parses it
// is the reason of the form the text looks like: postfix when its last word is an operator and
// it has no parenthesis, infix otherwise.
bool parseTagQuery(const QString& query, std::shared_ptr<Token>& out, QString* reason);

// Postfix: words separated by spaces; "all", "empty" and tag words push a condition, "not",
// "and", "or", "xor" combine the top of the stack.
bool parsePostfixTagQuery(const QString& query, std::shared_ptr<Token>& out, QString* reason);
// Infix: the same words with "(" and ")", which are words of their own even where they touch
// another ("(rain" is two). "not" binds tightest, then "and", then "xor", then "or"; operators
// of one level group from the left, and two conditions side by side are joined by "and".
bool parseInfixTagQuery(const QString& query, std::shared_ptr<Token>& out, QString* reason);

// True for the words a query reads as operators or constants ("not", "and", "or", "xor",
// "all", "empty"), so never as a tag.
bool isQueryKeyword(const QString& word);

} // namespace tavrin
