// The expression parser: a recursive-descent reader of the SQL lexer's tokens that builds the
// node trees of conditions (WHERE, ON, HAVING, filters) and of value expressions (select-list
// items, INSERT values, UPDATE assignments, defaults).
//
// Every grammar level is one function that returns the node it built or null. Alternatives are
// tried one after another from the same token position; an alternative that does not match
// frees what it built and returns null. Only a construct whose keyword (or operator) has been
// recognised raises a parse error, always an EVellumException ending in "at line %d, column %d"
// of the current token.
#pragma once

#include "engine/sql/VellumExpressions.h"
#include "engine/sql/VellumLexer.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace vellum {

// The field type of an SQL type name (any letter case): the first row of the type-name table
// whose name equals it; 0 when none.
uint8_t GetFieldTypeBySQLName(std::string_view name);
// The first SQL type name of a field type; empty when none.
std::string GetSQLNameByFieldType(uint8_t fieldType);

// Parser error codes that have no place in the established message table: faults the parser
// reports instead of building a tree with a hole in it or ignoring text it did not read.
inline constexpr int32_t ErrExprSubQueryExpected = 30063;    // EXISTS without "(SELECT ...)"
inline constexpr int32_t ErrExprTooDeep = 30064;             // nesting beyond MaxExprNesting
inline constexpr int32_t ErrExprValueExpected = 30068;       // operand missing (LIKE, IN, * /)
inline constexpr int32_t ErrExprConditionParenthesis = 30069;  // "(" condition without ")"
inline constexpr int32_t ErrExprTrailingTokens = 30070;      // text left after a filter
inline constexpr int32_t ErrExprStringExpected = 30072;      // concatenation part missing

// Deepest nesting of parentheses, NOT and function arguments the parser follows; deeper text
// raises ErrExprTooDeep instead of exhausting the stack.
inline constexpr int32_t MaxExprNesting = 200;

class TVellumExprParser {
public:
    // The expression receives the tree and supplies the settings: Cursor, IgnoreCase,
    // PartialCompare, KeepNulls, InMemory, DatabaseName, SessionName, Params.
    explicit TVellumExprParser(TVellumExpression& expression) : expr_(expression) {}

    // Clears the expression, parses a condition from the lexer's current token and flattens
    // the AND at the root; prepares the tree when the expression has a cursor. Raises 30118
    // without a current token and a parse error when no condition is found: the root is never
    // null on return. The lexer then stands on the first token after the condition.
    void ParseCondition(TVellumLexer& lexer);
    // Parses a value expression into the root, which stays null when none is found (the caller
    // reports that). Raises 30136 without a current token. Does not prepare.
    void ParseValue(TVellumLexer& lexer);

private:
    using NodePtr = TVellumExprNodePtr;
    enum class SubQueryKind { Value, In, Exists };

    // Token helpers.
    bool NextToken();
    int32_t SavePosition() const;
    void RestorePosition(int32_t index);
    bool IsWord(uint16_t id) const { return IsReservedWord(*token_, id); }
    // Steps over the word when it is the current token; says whether it was.
    bool Accept(uint16_t id)
    {
        if (!IsWord(id)) return false;
        NextToken();
        return true;
    }
    bool IsOperator(std::string_view text) const;
    bool IsType(TTokenType type) const { return token_->TokenType == type; }
    bool IsName() const;
    [[noreturn]] void RaiseExpected(int32_t code, std::string_view expected) const;
    [[noreturn]] void RaiseFound(int32_t code, std::string_view fmt) const;
    [[noreturn]] void RaiseArgument(int32_t code, std::string_view function) const;
    void Require(TTokenType type, int32_t code, std::string_view expected);

    // Conditions.
    NodePtr ParseOrCondition();
    NodePtr ParseAndTerm();
    NodePtr ParseNotFactor();
    NodePtr ParseTruthTest();
    NodePtr ParsePrimaryCondition();
    NodePtr ParsePredicate();
    NodePtr ParseBooleanConstant();
    NodePtr ParseComparison();
    uint8_t ParseComparisonOperator();
    NodePtr ParseLike();
    NodePtr ParseIsNull();
    NodePtr ParseBetween();
    NodePtr ParseIn();
    // Items of the list whose first token is the current one (after its '(').
    int32_t ListLength() const;
    NodePtr ParseListedNumber();
    NodePtr ParseOperand();
    NodePtr ParseExists();
    NodePtr ParseSubquery(SubQueryKind kind, NodePtr& operand, bool negated);

    // Values.
    NodePtr ParseValueExpression();
    NodePtr ParseArithmetic();
    NodePtr ParseTerm();
    NodePtr ParseFactor();
    NodePtr ParseArithmeticPrimary();
    NodePtr ParsePrimary();
    NodePtr ParseLiteral();
    NodePtr ParseNumericLiteral();
    // The literal of the int or float token at hand, without moving on.
    NodePtr NumberLiteral() const;
    NodePtr ParseStringLiteral();
    NodePtr ParseFieldReference();
    NodePtr ParseCountStar();
    NodePtr ParseAggregate();
    NodePtr ParseParenthesizedValue();
    NodePtr ParseNumericFunction();
    NodePtr ParsePosition();
    NodePtr ParseLength();
    NodePtr ParseLastAutoinc();
    NodePtr ParseStringExpression();
    NodePtr ParseConcatenation();
    NodePtr ParseStringPrimary();
    NodePtr ParseStringFunction();
    NodePtr ParseCast();
    NodePtr ParseDateExpression();
    NodePtr ParseBlobFunction();
    NodePtr ParseNull();

    bool StripPartialSuffix(TVellumExprNode& operand);
    void FlattenConjunction();

    // Counts one level of nesting for the life of the guard.
    struct NestingGuard {
        explicit NestingGuard(TVellumExprParser& parser);
        ~NestingGuard() { --parser_.depth_; }
        NestingGuard(const NestingGuard&) = delete;
        NestingGuard& operator=(const NestingGuard&) = delete;
        TVellumExprParser& parser_;
    };

    // The operand a predicate rule read before it found the text is not of its kind: the next
    // rule starts at the same token and takes it instead of reading it again.
    struct ReadOperand {
        NodePtr node;
        int32_t start = -1;  // token position of its first token
        int32_t end = -1;    // token position after it
        int32_t depth = -1;
    };
    void KeepOperand(int32_t start, NodePtr node, int32_t end);

    TVellumExpression& expr_;
    ReadOperand readOperand_;
    TVellumLexer* lexer_ = nullptr;
    TTokenHold token_;  // the lexer's current token
    int32_t depth_ = 0;
};

// The two entry points on an expression.
void ParseCondition(TVellumExpression& expression, TVellumLexer& lexer);
void ParseValue(TVellumExpression& expression, TVellumLexer& lexer);

} // namespace vellum
