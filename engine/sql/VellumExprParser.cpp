/*
 * Turns a lexer's tokens into a tree of expression nodes by recursive descent with backtracking. A
 * rule returns the node it read, or null when the text is not of its kind; on null it may have
 * consumed tokens, so the caller saves the token index first and goes back to it before trying
 * another rule. Many rules raise an error instead once their keyword has been read. Conditions
 * descend from OR through AND, NOT and IS to predicates, whose operands come from the value
 * grammar. The methods share the current token, the nesting depth and one operand handed between
 * predicate rules.
 */
#include "engine/sql/VellumExprParser.h"

#include "engine/storage/VellumMemory.h"
#include "engine/storage/VellumTypes.h"
#include "platform/Exceptions.h"
#include "platform/Format.h"

#include <charconv>
#include <typeinfo>
#include <utility>

namespace vellum {

namespace {

// The format quotes the expected text itself, so a caller that names alternatives closes and
// reopens the quotes: the argument ,' or 'IN comes out as Token ',' or 'IN' expected.
constexpr const char* kTokenExpected = "Token '%s' expected, but '%s' found at line %d, column %d";
constexpr const char* kArgumentExpected = "Argument expected for function '%s' at line %d, column %d";
constexpr const char* kUnexpectedEnd = "Unexpected end of SQL command found at line %d, column %d";

// Texts that are operators, never names.
bool IsOperatorText(std::string_view text)
{
    // Whole texts are compared, so >= is not mistaken for >. Operators and plain names share the
    // token type tktString; an operator missing here would pass IsName and could be read as a
    // field.
    static constexpr std::string_view ops[] = {"+", "-", "*", "/", "||", "=", "<>", "<", ">", "<=", ">="};
    for (std::string_view op : ops)
        if (text == op) return true;
    return false;
}

// Tests the exact dynamic type, so a node of a class derived from TVellumExprNodeConst does not
// count as a plain constant. Null gives false.
bool IsPlainConst(const TVellumExprNode* node)
{
    return node && typeid(*node) == typeid(TVellumExprNodeConst);
}

std::unique_ptr<TVellumExprNodeConst> MakeConst()
{
    auto node = std::make_unique<TVellumExprNodeConst>();
    node->CaseOption = 1;
    return node;
}

std::unique_ptr<TVellumExprNodeConst> MakeConstCopy(const TVellumVariant& value)
{
    auto node = MakeConst();
    node->Value.Assign(value, true);
    return node;
}

// The constant of a parameter token: it remembers the parameter and the kind of value the parse
// saw, so a statement run again can take the next value without being parsed again.
std::unique_ptr<TVellumExprNodeConst> MakeParamConst(const TToken& token, bool copyValue)
{
    // The token must carry a ParamValue; the callers test for that first. With copyValue false the
    // node keeps the value a new constant starts with, while ParamType and ParamNull still record
    // what the parameter held.
    auto node = copyValue ? MakeConstCopy(*token.ParamValue) : MakeConst();
    node->ParamName = token.Text;
    node->ParamType = token.ParamValue->DataType;
    node->ParamNull = token.ParamValue->IsNull();
    return node;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// SQL type names

uint8_t GetFieldTypeBySQLName(std::string_view name)
{
    // Folds a to z without regard to locale and then compares exactly, so a name in TSQLFieldType
    // has to be in upper case to be found. The result 0 means that no row has the name, which
    // ParseCast reports as Unknown.
    std::string upper(name);
    for (char& c : upper)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    for (const TSQLFieldTypeRow& row : TSQLFieldType)
        if (row.Name == upper) return row.FieldType;
    return 0;
}

// The first row with the type wins. Where several names share one type, a name sent through
// GetFieldTypeBySQLName and back can therefore return as a different synonym. An unlisted type
// gives an empty text.
std::string GetSQLNameByFieldType(uint8_t fieldType)
{
    for (const TSQLFieldTypeRow& row : TSQLFieldType)
        if (row.FieldType == fieldType) return std::string(row.Name);
    return {};
}

// ---------------------------------------------------------------------------------------------
// Token helpers

bool TVellumExprParser::NextToken()
{
    return token_.Next(*lexer_);
}

// The index of the current token. It is a plain number, so saved positions nest freely and one can
// be restored several times, as the rule loops do.
int32_t TVellumExprParser::SavePosition() const
{
    return lexer_->TokenPosition();
}

// Moves the current token only. Nodes already built, the nesting depth and the kept operand are
// not rolled back, so a rule that gives up simply drops its nodes.
void TVellumExprParser::RestorePosition(int32_t index)
{
    token_.Seek(*lexer_, index);
}

// Requiring tktString keeps text of another token type, such as a quoted '+' or a bracketed [+],
// from acting as an operator.
bool TVellumExprParser::IsOperator(std::string_view text) const
{
    return token_->TokenType == tktString && token_->Text == text;
}

// Bracketed text is a name whatever it contains. Reserved words pass as well, because one may
// stand before the dot as a table name; ParseFieldReference rejects one that stands as the field
// itself.
bool TVellumExprParser::IsName() const
{
    switch (token_->TokenType) {
    case tktString:
        return !IsOperatorText(token_->Text);
    case tktBracketedString:
    case tktReservedWord:
        return true;
    default:
        return false;
    }
}

// Throws in every case, as RaiseFound and RaiseArgument do, so the code after a guarded call may
// take the tested condition as met. The position reported is that of the current token: raise
// before moving on or restoring.
void TVellumExprParser::RaiseExpected(int32_t code, std::string_view expected) const
{
    throw EVellumException(code, kTokenExpected,
                           {std::string(expected), token_->Text, token_->Line, token_->Column});
}

void TVellumExprParser::RaiseFound(int32_t code, std::string_view fmt) const
{
    throw EVellumException(code, fmt, {token_->Text, token_->Line, token_->Column});
}

void TVellumExprParser::RaiseArgument(int32_t code, std::string_view function) const
{
    throw EVellumException(code, kArgumentExpected, {std::string(function), token_->Line, token_->Column});
}

// Steps past the token only when it has the wanted type. On a mismatch the error is raised with
// the offending token still current, so the message names it.
void TVellumExprParser::Require(TTokenType type, int32_t code, std::string_view expected)
{
    if (token_->TokenType != type) RaiseExpected(code, expected);
    NextToken();
}

TVellumExprParser::NestingGuard::NestingGuard(TVellumExprParser& parser) : parser_(parser)
{
    // The test comes before the increment. When the constructor throws, no destructor runs for the
    // guard, so the depth must not have been raised yet.
    if (parser_.depth_ >= MaxExprNesting)
        throw EVellumException(ErrExprTooDeep, "Expression nested too deeply at line %d, column %d",
                               {parser_.token_->Line, parser_.token_->Column});
    ++parser_.depth_;
}

// ---------------------------------------------------------------------------------------------
// Entry points

void TVellumExprParser::ParseCondition(TVellumLexer& lexer)
{
    // The expression is emptied first and Root is assigned only after the whole condition has been
    // read, so a syntax error leaves the expression as Clear left it. The lexer is borrowed and
    // has to outlive the parse. Tokens following the condition are not examined; whether any may
    // follow is for the caller to decide.
    expr_.Clear();
    lexer_ = &lexer;
    depth_ = 0;
    if (!token_.Current(lexer)) throw EVellumException(30118, kUnexpectedEnd, {token_->Line, token_->Column});
    expr_.Root = ParseOrCondition();
    // Flattening comes before Prepare, so the nodes are prepared in the shape the rest of the
    // engine works on, with the conjuncts directly under the root.
    FlattenConjunction();
    // Without a cursor there is nothing to bind the fields to yet, and the tree is left
    // unprepared.
    if (expr_.Cursor) expr_.Root->Prepare();
}

void TVellumExprParser::ParseValue(TVellumLexer& lexer)
{
    // Unlike ParseCondition this neither clears the expression nor prepares the new root. When no
    // value rule fits, Root becomes null without an error, so the caller has to test it.
    lexer_ = &lexer;
    depth_ = 0;
    if (!token_.Current(lexer)) throw EVellumException(30136, kUnexpectedEnd, {token_->Line, token_->Column});
    // A lone number, the usual constant of a select or VALUES list, is its literal: the value
    // rules would reach the same node through every level of an expression.
    if (IsType(tktInt) || IsType(tktFloat)) {
        const TToken* next = lexer.PeekTokenRef();
        // These followers, or the end of the text, prove that no operator continues the value. In
        // SELECT 5 FROM t the 5 is taken here, while in 5 + 1 the + sends it through the full
        // grammar.
        if (!next || next->TokenType == tktComma || next->TokenType == tktRightParenthesis ||
            IsReservedWord(*next, Word::FROM)) {
            expr_.Root = NumberLiteral();
            // The parse ends here: the lexer moves on without the next token being read.
            lexer.SkipToken();
            return;
        }
    }
    expr_.Root = ParseValueExpression();
}

void ParseCondition(TVellumExpression& expression, TVellumLexer& lexer)
{
    TVellumExprParser(expression).ParseCondition(lexer);
}

void ParseValue(TVellumExpression& expression, TVellumLexer& lexer)
{
    TVellumExprParser(expression).ParseValue(lexer);
}

// ---------------------------------------------------------------------------------------------
// Conditions

TVellumExprParser::NodePtr TVellumExprParser::ParseOrCondition()
{
    // One node for the whole chain, as for AND: a nested pair per OR would make evaluating and
    // freeing a long chain recurse once per term.
    NodePtr first = ParseAndTerm();
    // A single term is returned as it is, so no OR node ever has just one child. AND binds tighter
    // because the terms are read by ParseAndTerm: a OR b AND c becomes OR(a, AND(b, c)).
    if (!IsWord(Word::OR)) return first;
    auto node = std::make_unique<TVellumExprNodeBoolean>(ExprOp::Or, uint8_t{1}, uint8_t{0});
    node->AddChild(std::move(first));
    while (IsWord(Word::OR)) {
        NextToken();
        node->AddChild(ParseAndTerm());
    }
    return node;
}

TVellumExprParser::NodePtr TVellumExprParser::ParseAndTerm()
{
    NodePtr first = ParseNotFactor();
    // As for OR, the node is made only when an AND follows. a AND b AND c gives one node with
    // three children, which FlattenConjunction then finds already flat unless a parenthesised AND
    // is among them.
    if (!IsWord(Word::AND)) return first;
    auto node = std::make_unique<TVellumExprNodeBoolean>(ExprOp::And, uint8_t{1}, uint8_t{0});
    node->AddChild(std::move(first));
    while (IsWord(Word::AND)) {
        NextToken();
        node->AddChild(ParseNotFactor());
    }
    return node;
}

TVellumExprParser::NodePtr TVellumExprParser::ParseNotFactor()
{
    // Bounds chains of NOT as well as parentheses. A parenthesised condition takes two levels, one
    // here and one in ParsePrimaryCondition: ((a = 1)) reaches depth 5 by the time its comparison
    // is read.
    NestingGuard guard(*this);
    const int32_t start = SavePosition();
    // Tried before the general NOT so that NOT EXISTS (...) becomes one negated subquery node
    // rather than a NOT node over an EXISTS node. ParseExists may have consumed a NOT that belongs
    // to something else, hence the restore after it.
    if (NodePtr exists = ParseExists()) return exists;
    RestorePosition(start);
    if (IsWord(Word::NOT)) {
        NextToken();
        // NOT NOT c is two NOT nodes: the operand of NOT is a factor in its own right.
        NodePtr operand = ParseNotFactor();
        return std::make_unique<TVellumExprNodeBoolean>(ExprOp::Not, uint8_t{1}, uint8_t{0}, std::move(operand));
    }
    return ParseTruthTest();
}

TVellumExprParser::NodePtr TVellumExprParser::ParseTruthTest()
{
    NodePtr node = ParsePrimaryCondition();
    if (!node) RaiseFound(30066, "Boolean expression expected, but '%s' found at line %d, column %d");
    // What follows here is a test of a complete condition, as in a = 1 IS UNKNOWN. The test a IS
    // NULL on a value has already been taken by ParseIsNull within the predicate.
    if (!IsWord(Word::IS)) return node;
    NextToken();
    const bool negated = Accept(Word::NOT);
    uint8_t truth = 0;  // 1 TRUE, 0 FALSE, 2 UNKNOWN
    if (IsWord(Word::TRUE_)) truth = 1;
    else if (IsWord(Word::FALSE_)) truth = 0;
    else if (IsWord(Word::UNKNOWN)) truth = 2;
    else RaiseExpected(30067, "TRUE, FALSE or UNKNOWN");
    NextToken();
    // An unknown truth value is a NULL result, so the test reuses the NULL operators: (a = 1) IS
    // NOT UNKNOWN becomes IsNotNull over the comparison.
    if (truth == 2)
        return std::make_unique<TVellumExprNodeBoolean>(negated ? ExprOp::IsNotNull : ExprOp::IsNull, uint8_t{1},
                                                        uint8_t{0}, std::move(node));
    if ((truth == 1) != negated) return node;  // IS TRUE, IS NOT FALSE
    return std::make_unique<TVellumExprNodeBoolean>(ExprOp::Not, uint8_t{1}, uint8_t{0}, std::move(node));
}

TVellumExprParser::NodePtr TVellumExprParser::ParsePrimaryCondition()
{
    if (!IsType(tktLeftParenthesis)) return ParsePredicate();
    NestingGuard guard(*this);
    NextToken();
    NodePtr node = ParseOrCondition();
    // The closing parenthesis is part of the condition: without it the text means something
    // else than what was read.
    if (!IsType(tktRightParenthesis)) RaiseExpected(ErrExprConditionParenthesis, ")");
    NextToken();
    return node;
}

TVellumExprParser::NodePtr TVellumExprParser::ParsePredicate()
{
    using Rule = NodePtr (TVellumExprParser::*)();
    // Most of these rules begin by reading the same left operand and differ in the word after it.
    // Those that find the wrong word hand the operand on through KeepOperand, so for a IN (1, 2)
    // the operand a is parsed once, by ParseComparison, and reused by the four rules after it.
    static constexpr Rule rules[] = {&TVellumExprParser::ParseBooleanConstant, &TVellumExprParser::ParseComparison,
                                     &TVellumExprParser::ParseLike,           &TVellumExprParser::ParseIsNull,
                                     &TVellumExprParser::ParseBetween,        &TVellumExprParser::ParseIn,
                                     &TVellumExprParser::ParseExists};
    const int32_t start = SavePosition();
    NodePtr found;
    for (Rule rule : rules) {
        RestorePosition(start);
        if ((found = (this->*rule)())) break;
    }
    // The kept operand is dropped whether or not a rule matched, so it cannot outlive the
    // predicate it was read for.
    readOperand_ = ReadOperand{};
    if (!found) RestorePosition(start);
    return found;
}

// Takes ownership of an operand that a failed rule has read. start is the index of its first token
// and end that of the token after it; ParseOperand uses start to recognise the operand and end to
// skip it.
void TVellumExprParser::KeepOperand(int32_t start, NodePtr node, int32_t end)
{
    readOperand_.node = std::move(node);
    readOperand_.start = start;
    readOperand_.end = end;
    readOperand_.depth = depth_;
}

TVellumExprParser::NodePtr TVellumExprParser::ParseBooleanConstant()
{
    NodePtr node;
    if (IsWord(Word::TRUE_) || IsWord(Word::FALSE_)) {
        auto constant = MakeConst();
        constant->Value.SetAsBoolean(IsWord(Word::TRUE_));
        node = std::move(constant);
    } else if (IsType(tktParameter) && token_->ParamValue && token_->ParamValue->DataType == BaseTypes::LOGICAL) {
        // Only a logical parameter is a boolean constant; a parameter of another type falls
        // through to the remaining rules.
        node = MakeParamConst(*token_, true);
    } else {
        return nullptr;
    }
    NextToken();
    return node;
}

// Steps past the operator and returns its code. When there is none it returns 0 and leaves the
// token where it is, which lets ParseComparison keep its operand for the next rule.
uint8_t TVellumExprParser::ParseComparisonOperator()
{
    static constexpr std::pair<std::string_view, uint8_t> ops[] = {
        {"=", ExprOp::Equal},   {"<>", ExprOp::NotEqual},        {">", ExprOp::Greater},
        {"<", ExprOp::Less},    {">=", ExprOp::GreaterOrEqual}, {"<=", ExprOp::LessOrEqual}};
    for (const auto& [text, code] : ops)
        if (IsOperator(text)) {
            NextToken();
            return code;
        }
    return 0;
}

TVellumExprParser::NodePtr TVellumExprParser::ParseComparison()
{
    const int32_t start = SavePosition();
    NodePtr left = ParseOperand();
    if (!left) return nullptr;
    // Saved before the operator is looked for, so that the next rule taking over the operand
    // resumes directly behind it.
    const int32_t end = SavePosition();
    const uint8_t op = ParseComparisonOperator();
    if (op == 0) {
        KeepOperand(start, std::move(left), end);
        return nullptr;
    }
    NodePtr right = ParseOperand();
    if (!right) return nullptr;
    uint8_t partial = 0;
    if (expr_.PartialCompare) {
        // Both sides are stripped in statements of their own. Written inside the || below, a
        // suffix found on the left would skip the call for the right operand and leave its * in
        // place.
        const bool leftSuffix = StripPartialSuffix(*left);
        const bool rightSuffix = StripPartialSuffix(*right);
        partial = (leftSuffix || rightSuffix) ? 1 : 0;
    }
    return std::make_unique<TVellumExprNodeComparison>(op, std::move(left), std::move(right), expr_.IgnoreCase,
                                                       partial, expr_.KeepNulls);
}

TVellumExprParser::NodePtr TVellumExprParser::ParseLike()
{
    const int32_t start = SavePosition();
    NodePtr value = ParseOperand();
    if (!value) return nullptr;
    // The end is taken before NOT is accepted. In a NOT IN (1) this rule consumes the NOT and then
    // fails; the operand it hands on ends before the NOT, so ParseIn sees the word again and
    // negates.
    const int32_t end = SavePosition();
    const bool negated = Accept(Word::NOT);
    if (!IsWord(Word::LIKE)) {
        KeepOperand(start, std::move(value), end);
        return nullptr;
    }
    NextToken();
    NodePtr pattern = ParseOperand();
    // After LIKE no other predicate can fit, so a missing pattern is reported at its own place
    // rather than as a missing boolean expression at the start of the predicate.
    if (!pattern) RaiseFound(ErrExprValueExpected, "Value expression expected, but '%s' found at line %d, column %d");
    auto node = std::make_unique<TVellumExprNodeBoolean>(negated ? ExprOp::NotLike : ExprOp::Like, uint8_t{1},
                                                         uint8_t{0}, std::move(value), std::move(pattern));
    if (Accept(Word::ESCAPE)) {
        NodePtr escape = ParseOperand();
        if (!escape)
            RaiseFound(ErrExprValueExpected, "Value expression expected, but '%s' found at line %d, column %d");
        // The escape is an optional third child, after the value and the pattern; a LIKE node
        // without ESCAPE has two children.
        node->AddChild(std::move(escape));
    }
    return node;
}

TVellumExprParser::NodePtr TVellumExprParser::ParseIsNull()
{
    const int32_t start = SavePosition();
    NodePtr value = ParseOperand();
    if (!value) return nullptr;
    if (!IsWord(Word::IS)) {
        KeepOperand(start, std::move(value), SavePosition());
        return nullptr;
    }
    NextToken();
    const bool negated = Accept(Word::NOT);
    // IS followed by anything but NULL is not this predicate. The operand is not kept on this
    // path, so the following rule reads it anew.
    if (!IsWord(Word::NULL_)) return nullptr;
    NextToken();
    return std::make_unique<TVellumExprNodeBoolean>(negated ? ExprOp::IsNotNull : ExprOp::IsNull, uint8_t{1},
                                                    uint8_t{0}, std::move(value));
}

TVellumExprParser::NodePtr TVellumExprParser::ParseBetween()
{
    const int32_t start = SavePosition();
    NodePtr value = ParseOperand();
    if (!value) return nullptr;
    const int32_t end = SavePosition();
    const bool negated = Accept(Word::NOT);
    if (!IsWord(Word::BETWEEN)) {
        KeepOperand(start, std::move(value), end);
        return nullptr;
    }
    NextToken();
    NodePtr low = ParseOperand();
    // This AND belongs to BETWEEN. The value grammar stops at the reserved word, so in x BETWEEN 1
    // AND 5 AND y = 2 the first AND is consumed here and the second is left for ParseAndTerm to
    // join the two conditions.
    if (!low || !IsWord(Word::AND)) return nullptr;
    NextToken();
    NodePtr high = ParseOperand();
    if (!high) return nullptr;
    return std::make_unique<TVellumExprNodeBoolean>(negated ? ExprOp::NotBetween : ExprOp::Between, uint8_t{1},
                                                    uint8_t{0}, std::move(value), std::move(low), std::move(high));
}

TVellumExprParser::NodePtr TVellumExprParser::ParseIn()
{
    // The operand is not kept when this rule fails, because no later rule of ParsePredicate reads
    // one: ParseExists starts with a keyword.
    NodePtr value = ParseOperand();
    if (!value) return nullptr;
    const bool negated = Accept(Word::NOT);
    if (!IsWord(Word::IN)) return nullptr;
    NextToken();
    const int32_t listStart = SavePosition();
    // The subquery form is tried before the list, as both begin with a parenthesis. The operand is
    // passed by reference and moved out only once the subquery has been read completely, so after
    // a null result it is still here for the list.
    if (NodePtr subquery = ParseSubquery(SubQueryKind::In, value, negated)) return subquery;
    RestorePosition(listStart);
    if (!IsType(tktLeftParenthesis)) return nullptr;
    NestingGuard guard(*this);
    NextToken();
    auto node = std::make_unique<TVellumExprNodeBoolean>(negated ? ExprOp::NotIn : ExprOp::In, uint8_t{1}, uint8_t{0});
    // Room for the tested value and the items, so that a long list does not move its child
    // pointers repeatedly while growing. The value is child 0 and the items follow it.
    node->Children.reserve(1 + static_cast<size_t>(ListLength()));
    node->AddChild(std::move(value));
    for (;;) {
        if (IsType(tktRightParenthesis)) {
            NextToken();
            break;
        }
        NodePtr item = ParseListedNumber();
        if (!item) item = ParseValueExpression();
        if (!item)
            RaiseFound(ErrExprValueExpected, "Value expression expected, but '%s' found at line %d, column %d");
        node->AddChild(std::move(item));
        if (IsType(tktComma)) NextToken();
    }
    return node;
}

int32_t TVellumExprParser::ListLength() const
{
    // Items separated by commas outside inner parentheses, up to the list's ')'; room for a list
    // of usual length at most.
    constexpr int32_t kMost = 1024;
    // Looks ahead in the token array without moving the lexer. The commas of inner parentheses do
    // not count: in 1, (2 + 3), 4) the result is 3. It serves only to reserve memory, so a list of
    // more than 1024 items stops the count and is still read in full.
    const TSQLCommand& command = lexer_->Command;
    int32_t depth = 0;
    int32_t items = 1;
    for (int32_t i = command.Current; i < command.Count && items < kMost; ++i) {
        switch (command.Tokens[static_cast<size_t>(i)].TokenType) {
        case tktLeftParenthesis: ++depth; break;
        case tktRightParenthesis:
            // At depth 0 this is the parenthesis that ends the list; otherwise it closes an inner
            // one and the depth goes down by one.
            if (depth-- == 0) return items;
            break;
        case tktComma:
            if (depth == 0) ++items;
            break;
        default: break;
        }
    }
    return items;
}

TVellumExprParser::NodePtr TVellumExprParser::ParseListedNumber()
{
    // An unsigned number that a ',' or ')' ends is a literal and nothing more: the value grammar
    // would reach the same constant (or the same error) through every level of an arithmetic
    // expression. Anything else, a sign or an operator after it, takes the full way.
    if (!IsType(tktInt) && !IsType(tktFloat)) return nullptr;
    const TTokenType next = lexer_->PeekTokenType();
    // Without this test the literal would be split off from what follows: in 2 * 3 the item would
    // end after the 2.
    if (next != tktComma && next != tktRightParenthesis) return nullptr;
    return ParseNumericLiteral();
}

TVellumExprParser::NodePtr TVellumExprParser::ParseOperand()
{
    const int32_t start = SavePosition();
    // Both the start index and the depth must match. The right operand of a comparison starts at
    // another index and is therefore parsed normally.
    if (readOperand_.node && readOperand_.start == start && readOperand_.depth == depth_) {
        NodePtr kept = std::move(readOperand_.node);
        const int32_t end = readOperand_.end;
        readOperand_ = ReadOperand{};
        RestorePosition(end);
        return kept;
    }
    if (NodePtr null = ParseNull()) return null;
    RestorePosition(start);
    return ParseValueExpression();
}

TVellumExprParser::NodePtr TVellumExprParser::ParseExists()
{
    // Consumes NOT before it knows whether EXISTS follows. The caller has to restore the position
    // when the result is null.
    const bool negated = Accept(Word::NOT);
    if (!IsWord(Word::EXISTS)) return nullptr;
    NextToken();
    NodePtr none;
    NodePtr node = ParseSubquery(SubQueryKind::Exists, none, negated);
    if (!node)
        RaiseFound(ErrExprSubQueryExpected, "Subquery expected, but '%s' found at line %d, column %d");
    return node;
}

// Reads a parenthesised SELECT as text and gives it to a subquery node, together with the session,
// database, memory setting and parameters of this expression. Null means that there is no such
// subquery; operand is then untouched, though tokens may have been consumed.
TVellumExprParser::NodePtr TVellumExprParser::ParseSubquery(SubQueryKind kind, NodePtr& operand, bool negated)
{
    if (!IsType(tktLeftParenthesis)) return nullptr;
    TToken next;
    if (!lexer_->PeekToken(next) || !IsReservedWord(next, Word::SELECT)) return nullptr;
    NextToken();  // stands on SELECT
    std::string text;
    TToken previous;
    bool hasPrevious = false;
    // Starts at 1 for the parenthesis already passed. In (SELECT MAX(a) FROM t) the depth goes 1,
    // 2, 1, 0; the inner pair becomes part of the text, and the last parenthesis ends it without
    // being added.
    int32_t depth = 1;
    for (;;) {
        if (IsType(tktNone)) return nullptr;  // the parentheses never balance
        if (IsType(tktLeftParenthesis)) {
            ++depth;
        } else if (IsType(tktRightParenthesis) && --depth == 0) {
            NextToken();
            break;
        }
        AppendSubQueryToken(text, *token_, hasPrevious ? &previous : nullptr);
        // A copy is needed because NextToken replaces the current token, while the next call of
        // AppendSubQueryToken still wants this one.
        previous = *token_;
        hasPrevious = true;
        NextToken();
    }
    NodePtr left = kind == SubQueryKind::In ? std::move(operand) : nullptr;
    std::unique_ptr<TVellumExprNodeSubQuery> node;
    switch (kind) {
    case SubQueryKind::In:
        node = std::make_unique<TVellumExprNodeSubQueryIN>(text, std::move(left), negated, expr_.SessionName,
                                                           expr_.DatabaseName, expr_.InMemory != 0, expr_.Params);
        break;
    case SubQueryKind::Exists:
        node = std::make_unique<TVellumExprNodeSubQueryExists>(text, nullptr, negated, expr_.SessionName,
                                                               expr_.DatabaseName, expr_.InMemory != 0, expr_.Params);
        break;
    case SubQueryKind::Value:
    default:
        node = std::make_unique<TVellumExprNodeSubQuery>(text, nullptr, false, expr_.SessionName, expr_.DatabaseName,
                                                         expr_.InMemory != 0, expr_.Params);
        break;
    }
    node->RunEarly();
    return node;
}

// ---------------------------------------------------------------------------------------------
// Values

TVellumExprParser::NodePtr TVellumExprParser::ParseValueExpression()
{
    using Rule = NodePtr (TVellumExprParser::*)();
    // The order decides ambiguous text. Arithmetic comes first and takes a lone field, subquery,
    // aggregate or CAST through ParsePrimary; the string rule gets what arithmetic declines. When
    // no rule fits, the position is back at the start and the result is null.
    static constexpr Rule rules[] = {&TVellumExprParser::ParseArithmetic,      &TVellumExprParser::ParseStringExpression,
                                     &TVellumExprParser::ParseBlobFunction,    &TVellumExprParser::ParseDateExpression,
                                     &TVellumExprParser::ParseBooleanConstant, &TVellumExprParser::ParseNull};
    const int32_t start = SavePosition();
    for (Rule rule : rules) {
        RestorePosition(start);
        if (NodePtr node = (this->*rule)()) return node;
    }
    RestorePosition(start);
    return nullptr;
}

TVellumExprParser::NodePtr TVellumExprParser::ParseArithmetic()
{
    NodePtr first = ParseTerm();
    if (!first) return nullptr;
    NodePtr result;
    if (IsOperator("+") || IsOperator("-")) {
        auto sum = std::make_unique<TVellumExprNodeArithmetic>(ExprOp::Add, uint8_t{1}, uint8_t{0});
        sum->AddChild(std::move(first));
        // The sign belongs to the next term's factor: a - b reads as a + (-b).
        while (IsOperator("+") || IsOperator("-")) {
            // ParseTerm starts on the sign itself, and ParseFactor consumes it. So a - b * c
            // becomes Add(a, Multiply(Negate(b), c)), which has the same value as a - (b * c).
            NodePtr term = ParseTerm();
            // A + may also join strings, so this is no error yet. For name + 'x' the literal is
            // refused as a number, the rule gives up, and ParseConcatenation reads the same text
            // as a concatenation.
            if (!term) return nullptr;
            sum->AddChild(std::move(term));
        }
        result = std::move(sum);
    } else {
        result = std::move(first);
    }
    if (IsOperator("||")) return nullptr;  // a concatenation: the string grammar takes it all
    return result;
}

TVellumExprParser::NodePtr TVellumExprParser::ParseTerm()
{
    NodePtr first = ParseFactor();
    if (!first) return nullptr;
    if (!IsOperator("*") && !IsOperator("/")) return first;
    // One node for the whole chain, applied left to right: nesting a node per operator would
    // make a long chain recurse once per factor.
    auto term = std::make_unique<TVellumExprNodeArithmetic>(IsOperator("*") ? ExprOp::Multiply : ExprOp::Divide,
                                                            uint8_t{1}, uint8_t{0});
    term->AddChild(std::move(first));
    while (IsOperator("*") || IsOperator("/")) {
        const uint8_t op = IsOperator("*") ? ExprOp::Multiply : ExprOp::Divide;
        NextToken();
        NodePtr factor = ParseFactor();
        // Raises where ParseArithmetic returns null for a missing term, because * and / have no
        // second meaning in the string grammar.
        if (!factor)
            RaiseFound(ErrExprValueExpected, "Value expression expected, but '%s' found at line %d, column %d");
        term->AddChild(std::move(factor));
        term->Steps.push_back(op);
    }
    return term;
}

// Reads at most one sign. A minus is not merged into a literal: -5 becomes Negate over the
// constant 5.
TVellumExprParser::NodePtr TVellumExprParser::ParseFactor()
{
    if (IsOperator("+")) {
        NextToken();
        return ParseArithmeticPrimary();
    }
    if (IsOperator("-")) {
        NextToken();
        NodePtr operand = ParseArithmeticPrimary();
        if (!operand) return nullptr;
        return std::make_unique<TVellumExprNodeArithmetic>(ExprOp::Negate, uint8_t{1}, uint8_t{0}, std::move(operand));
    }
    return ParseArithmeticPrimary();
}

TVellumExprParser::NodePtr TVellumExprParser::ParseArithmeticPrimary()
{
    const int32_t start = SavePosition();
    NodePtr primary = ParsePrimary();
    // A constant that is not a number (a string literal, a string, BLOB or NULL parameter) is
    // left to the string grammar.
    if (primary && !(IsPlainConst(primary.get()) && !IsNumericBaseType(primary->Value.DataType))) return primary;
    // The refused constant is dropped and its token read again, first by the numeric functions
    // and, when those decline too, by whichever rule the caller tries next.
    primary.reset();
    RestorePosition(start);
    return ParseNumericFunction();
}

TVellumExprParser::NodePtr TVellumExprParser::ParsePrimary()
{
    using Rule = NodePtr (TVellumExprParser::*)();
    // The empty slot stands for ParseSubquery, whose parameters do not fit the rule type; it has
    // to come before the parenthesised value, which starts with the same token. COUNT(*) comes
    // before the aggregates because ParseAggregate would raise an error on the * as a missing
    // argument.
    static constexpr Rule rules[] = {&TVellumExprParser::ParseLiteral,    &TVellumExprParser::ParseFieldReference,
                                     nullptr /* scalar subquery */,       &TVellumExprParser::ParseCountStar,
                                     &TVellumExprParser::ParseAggregate,  &TVellumExprParser::ParseParenthesizedValue,
                                     &TVellumExprParser::ParseCast};
    const int32_t start = SavePosition();
    for (Rule rule : rules) {
        RestorePosition(start);
        NodePtr node;
        if (rule) {
            node = (this->*rule)();
        } else {
            NodePtr none;
            node = ParseSubquery(SubQueryKind::Value, none, false);
        }
        if (node) return node;
    }
    RestorePosition(start);
    return nullptr;
}

TVellumExprParser::NodePtr TVellumExprParser::ParseLiteral()
{
    const int32_t start = SavePosition();
    if (NodePtr node = ParseNumericLiteral()) return node;
    RestorePosition(start);
    return ParseStringLiteral();
}

TVellumExprParser::NodePtr TVellumExprParser::ParseNumericLiteral()
{
    // The node is made only for a number: every other token passes through here on its way to
    // the rule that takes it.
    NodePtr node;
    if (IsType(tktInt) || IsType(tktFloat)) {
        node = NumberLiteral();
    } else if (IsType(tktParameter) && token_->ParamValue) {
        const TVellumVariant& param = *token_->ParamValue;
        // NULL without a data type, or the number.
        if (!param.IsNull() && !IsNumericBaseType(param.DataType)) return nullptr;
        // A NULL parameter is accepted here whatever its type, so ParseStringLiteral needs to
        // handle only parameters that hold a value.
        node = MakeParamConst(*token_, !param.IsNull());
    } else {
        return nullptr;
    }
    NextToken();
    return node;
}

// Converts the current token without moving past it; the callers advance. from_chars does not
// depend on the locale, and the whole text has to be consumed. An integer above
// 9223372036854775807 raises EConvertError, which carries no line or column.
TVellumExprParser::NodePtr TVellumExprParser::NumberLiteral() const
{
    const std::string& text = token_->Text;
    auto node = MakeConst();
    if (IsType(tktInt)) {
        int64_t value = 0;
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
        if (ec != std::errc() || end != text.data() + text.size())
            throw tw::EConvertError(tw::Format("'%s' is not a valid integer value", {text}));
        node->SetInlineLargeInt(value);
    } else {
        double value = 0;
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
        if (ec != std::errc() || end != text.data() + text.size())
            throw tw::EConvertError(tw::Format("'%s' is not a valid floating point value", {text}));
        node->SetInlineDouble(value);
    }
    return node;
}

TVellumExprParser::NodePtr TVellumExprParser::ParseStringLiteral()
{
    if (IsType(tktQuotedString)) {
        auto node = MakeConst();
        node->Value.SetAsString(token_->Text);
        NextToken();
        return node;
    }
    if (IsType(tktParameter) && token_->ParamValue && !token_->ParamValue->IsNull()) {
        const uint8_t type = token_->ParamValue->DataType;
        if (IsStringOrMemoBaseType(type) || IsBLOBBaseType(type)) {
            NodePtr node = MakeParamConst(*token_, true);
            NextToken();
            return node;
        }
    }
    return nullptr;
}

TVellumExprParser::NodePtr TVellumExprParser::ParseFieldReference()
{
    if (!IsName()) return nullptr;
    std::string tableName;
    std::string fieldName = token_->Text;
    bool reserved = IsType(tktReservedWord);
    NextToken();
    if (IsType(tktDot)) {
        NextToken();
        if (!IsName()) return nullptr;
        tableName = std::move(fieldName);
        fieldName = token_->Text;
        reserved = IsType(tktReservedWord);
        NextToken();
    }
    // Tested after the name has been passed, because only the next token tells a field from a
    // call. A reserved word counts only in the last part, and a bracketed one is a bracketed
    // string, so [order] can name a field.
    if (reserved || IsType(tktLeftParenthesis)) return nullptr;
    auto node = std::make_unique<TVellumExprNodeField>(expr_.Cursor, std::move(tableName), std::move(fieldName));
    node->CaseOption = 1;
    return node;
}

TVellumExprParser::NodePtr TVellumExprParser::ParseCountStar()
{
    if (!IsWord(Word::COUNT)) return nullptr;
    NextToken();
    if (!IsType(tktLeftParenthesis)) return nullptr;
    NextToken();
    if (!IsOperator("*")) return nullptr;
    NextToken();
    Require(tktRightParenthesis, 30073, ")");
    return std::make_unique<TVellumExprNodeAggregated>(ExprOp::CountStar);
}

TVellumExprParser::NodePtr TVellumExprParser::ParseAggregate()
{
    uint8_t op;
    if (IsWord(Word::SUM)) op = ExprOp::Sum;
    else if (IsWord(Word::AVG)) op = ExprOp::Avg;
    else if (IsWord(Word::MIN)) op = ExprOp::Min;
    else if (IsWord(Word::MAX)) op = ExprOp::Max;
    else if (IsWord(Word::COUNT)) op = ExprOp::Count;
    else return nullptr;
    NestingGuard guard(*this);
    NextToken();
    bool distinct = Accept(Word::DISTINCT);
    Require(tktLeftParenthesis, 30074, "(");
    // DISTINCT may stand before or inside the parenthesis: COUNT DISTINCT (a) and COUNT(DISTINCT
    // a) read the same. Accept has to be the left operand of ||, or the inner word would stay
    // unread when the outer one was present.
    distinct = Accept(Word::DISTINCT) || distinct;
    NodePtr argument = ParseValueExpression();
    if (!argument) RaiseArgument(30102, GetOperatorName(op));
    Require(tktRightParenthesis, 30075, ")");
    return std::make_unique<TVellumExprNodeAggregated>(op, std::move(argument), distinct);
}

TVellumExprParser::NodePtr TVellumExprParser::ParseParenthesizedValue()
{
    if (!IsType(tktLeftParenthesis)) return nullptr;
    NestingGuard guard(*this);
    NextToken();
    NodePtr node = ParseValueExpression();
    if (!node) return nullptr;
    Require(tktRightParenthesis, 30071, ")");
    // The parentheses leave no node behind. Their effect is the shape of the tree: a * (b + c)
    // becomes Multiply(a, Add(b, c)).
    return node;
}

TVellumExprParser::NodePtr TVellumExprParser::ParseNumericFunction()
{
    using Rule = NodePtr (TVellumExprParser::*)();
    static constexpr Rule rules[] = {&TVellumExprParser::ParsePosition, &TVellumExprParser::ParseLength,
                                     &TVellumExprParser::ParseLastAutoinc};
    const int32_t start = SavePosition();
    for (Rule rule : rules) {
        RestorePosition(start);
        if (NodePtr node = (this->*rule)()) return node;
    }
    RestorePosition(start);
    return nullptr;
}

TVellumExprParser::NodePtr TVellumExprParser::ParsePosition()
{
    if (!IsWord(Word::POS) && !IsWord(Word::POSITION)) return nullptr;
    NestingGuard guard(*this);
    NextToken();
    Require(tktLeftParenthesis, 30078, "(");
    NodePtr needle = ParseStringExpression();
    if (!needle) RaiseArgument(30079, "POS");
    // Both forms are accepted, POS('b', name) and POS('b' IN name). The text searched for is the
    // first child and the text searched in the second.
    if (!IsType(tktComma) && !IsWord(Word::IN)) RaiseExpected(30080, ",' or 'IN");
    NextToken();
    NodePtr haystack = ParseStringExpression();
    if (!haystack) RaiseArgument(30081, "POS");
    Require(tktRightParenthesis, 30082, ")");
    return std::make_unique<TVellumExprNodeStringFunction>(ExprOp::Pos, uint8_t{1}, uint8_t{0}, std::move(needle),
                                                           std::move(haystack));
}

TVellumExprParser::NodePtr TVellumExprParser::ParseLength()
{
    if (!IsWord(Word::LENGTH)) return nullptr;
    NestingGuard guard(*this);
    NextToken();
    Require(tktLeftParenthesis, 30083, "(");
    NodePtr argument = ParseStringExpression();
    if (!argument) RaiseArgument(30085, "LENGTH");
    Require(tktRightParenthesis, 30084, ")");
    return std::make_unique<TVellumExprNodeStringFunction>(ExprOp::Length, uint8_t{1}, uint8_t{0}, std::move(argument));
}

TVellumExprParser::NodePtr TVellumExprParser::ParseLastAutoinc()
{
    if (!IsWord(Word::LASTAUTOINC)) return nullptr;
    NextToken();
    Require(tktLeftParenthesis, 30086, "(");
    // The expression's own setting is the default, and the word MEMORY can only switch it on.
    bool inMemory = expr_.InMemory != 0;
    if (IsWord(Word::MEMORY)) {
        inMemory = true;
        NextToken();
    }
    const std::string tableName = token_->Text;
    NextToken();
    Require(tktComma, 30334, ",");
    const std::string fieldName = token_->Text;
    NextToken();
    Require(tktRightParenthesis, 30089, ")");
    return std::make_unique<TVellumExprNodeSystem>(ExprOp::LastAutoinc, expr_.DatabaseName, expr_.SessionName, inMemory,
                                                   fieldName, tableName);
}

TVellumExprParser::NodePtr TVellumExprParser::ParseStringExpression()
{
    const int32_t start = SavePosition();
    // A concatenation needs at least two parts. For a single one ParseConcatenation returns null,
    // and the same tokens are read again as a string primary.
    if (NodePtr node = ParseConcatenation()) return node;
    RestorePosition(start);
    return ParseStringPrimary();
}

TVellumExprParser::NodePtr TVellumExprParser::ParseConcatenation()
{
    NodePtr first = ParseStringPrimary();
    // Here + joins strings. The functions that take string arguments call this grammar directly,
    // so UPPER(a + b) concatenates the two fields, whereas a + b as a value of its own is read as
    // arithmetic first.
    if (!first || !(IsOperator("||") || IsOperator("+"))) return nullptr;
    auto node = std::make_unique<TVellumExprNodeStringFunction>(ExprOp::Concat, uint8_t{1}, uint8_t{0});
    node->AddChild(std::move(first));
    while (IsOperator("||") || IsOperator("+")) {
        NextToken();
        NodePtr part = ParseStringPrimary();
        // A part that cannot be read is an error: leaving it out would change the value.
        if (!part)
            RaiseFound(ErrExprStringExpected, "String expression expected, but '%s' found at line %d, column %d");
        node->AddChild(std::move(part));
    }
    return node;
}

TVellumExprParser::NodePtr TVellumExprParser::ParseStringPrimary()
{
    const int32_t start = SavePosition();
    // Any primary may be a part, numbers included, so 1 || 'a' is read as a concatenation.
    if (NodePtr node = ParsePrimary()) return node;
    RestorePosition(start);
    return ParseStringFunction();
}

TVellumExprParser::NodePtr TVellumExprParser::ParseStringFunction()
{
    uint8_t op = 0;
    if (IsWord(Word::UPPER)) op = ExprOp::Upper;
    else if (IsWord(Word::LOWER)) op = ExprOp::Lower;
    else if (IsWord(Word::TRIM)) op = ExprOp::Trim;
    else if (IsWord(Word::LTRIM)) op = ExprOp::LTrim;
    else if (IsWord(Word::RTRIM)) op = ExprOp::RTrim;

    if (op != 0) {
        NestingGuard guard(*this);
        NextToken();
        Require(tktLeftParenthesis, 30090, "(");
        NodePtr argument = ParseStringExpression();
        // The parenthesis is tested before the argument: UPPER() reports a missing argument, while
        // an unreadable argument reports the token found where ) should stand.
        if (!IsType(tktRightParenthesis)) RaiseExpected(30091, ")");
        if (!argument)
            throw EVellumException(30092, "String argument expected for function '%s', but '%s' found at line %d, column %d",
                                   {GetOperatorName(op), token_->Text, token_->Line, token_->Column});
        NextToken();
        return std::make_unique<TVellumExprNodeStringFunction>(op, uint8_t{1}, uint8_t{0}, std::move(argument));
    }

    if (IsWord(Word::SUBSTRING)) {
        NestingGuard guard(*this);
        NextToken();
        Require(tktLeftParenthesis, 30098, "(");
        NodePtr text = ParseStringExpression();
        if (!text) RaiseArgument(30099, GetOperatorName(ExprOp::Substring));
        if (!IsType(tktComma) && !IsWord(Word::FROM)) RaiseExpected(30100, ",' or 'from");
        NextToken();
        // Start and length are arithmetic expressions, so a string literal is refused here. The
        // separators may be commas or words: SUBSTRING(s, 2, 3) and SUBSTRING(s FROM 2 FOR 3) give
        // the same node, which has a third child only when a length is given.
        NodePtr start = ParseArithmetic();
        if (!start) RaiseArgument(30101, GetOperatorName(ExprOp::Substring));
        NodePtr length;
        if (IsType(tktComma) || IsWord(Word::FOR)) {
            NextToken();
            length = ParseArithmetic();
            // A length that cannot be read is reported rather than dropped.
            if (!length) RaiseArgument(30101, GetOperatorName(ExprOp::Substring));
            Require(tktRightParenthesis, 30104, ")");
        } else if (IsType(tktRightParenthesis)) {
            NextToken();
        } else {
            RaiseExpected(30103, ")' or ',' or 'FOR");
        }
        auto node = std::make_unique<TVellumExprNodeStringFunction>(ExprOp::Substring, uint8_t{1}, uint8_t{0},
                                                                    std::move(text), std::move(start));
        if (length) node->AddChild(std::move(length));
        return node;
    }

    if (IsWord(Word::TOSTRING)) {
        NestingGuard guard(*this);
        NextToken();
        Require(tktLeftParenthesis, 30093, "(");
        NodePtr value = ParseValueExpression();
        if (!value) RaiseArgument(30094, GetOperatorName(ExprOp::ToString));
        if (!IsType(tktComma) && !IsWord(Word::FROM)) RaiseExpected(30095, ",");
        NextToken();
        // The format has to be a quoted literal, since the node stores it as text when it is
        // built; a field or parameter cannot supply it.
        if (!IsType(tktQuotedString))
            RaiseFound(30096, "Const DateFormat string expected, but '%s' found at line %d, column %d");
        const std::string format = token_->Text;
        NextToken();
        Require(tktRightParenthesis, 30097, ")");
        return std::make_unique<TVellumExprNodeDateFunction>(ExprOp::ToString, format, std::move(value));
    }
    return nullptr;
}

TVellumExprParser::NodePtr TVellumExprParser::ParseCast()
{
    if (!IsWord(Word::CAST)) return nullptr;
    NestingGuard guard(*this);
    NextToken();
    if (!IsType(tktLeftParenthesis)) return nullptr;
    NextToken();
    NodePtr operand;
    const int32_t start = SavePosition();
    operand = ParseNull();
    if (!operand) {
        RestorePosition(start);
        operand = ParseValueExpression();
    }
    if (!operand) return nullptr;
    // CAST(a AS type) and CAST(a, type) are both read. The type is a single token, so after an
    // accepted type anything but the closing parenthesis raises 30076.
    if (!IsType(tktComma) && !IsWord(Word::AS)) return nullptr;
    NextToken();
    const uint8_t fieldType = GetFieldTypeBySQLName(token_->Text);
    if (!IsSimpleFieldType(fieldType)) {
        std::string name = fieldType == 0 ? std::string("Unknown") : GetSQLNameByFieldType(fieldType);
        throw EVellumException(30077, "Cannot convert an expression to specified type: '%s'", {name});
    }
    NextToken();
    Require(tktRightParenthesis, 30076, ")");
    return std::make_unique<TVellumExprNodeCast>(std::move(operand), fieldType);
}

TVellumExprParser::NodePtr TVellumExprParser::ParseDateExpression()
{
    if (IsWord(Word::SYSDATE) || IsWord(Word::NOW) || IsWord(Word::CURRENT_TIMESTAMP)) {
        NextToken();
        return std::make_unique<TVellumExprNodeDateFunction>(ExprOp::Now);
    }
    if (IsWord(Word::CURRENT_TIME)) {
        NextToken();
        return std::make_unique<TVellumExprNodeDateFunction>(ExprOp::CurrentTime);
    }
    if (IsWord(Word::CURRENT_DATE)) {
        NextToken();
        return std::make_unique<TVellumExprNodeDateFunction>(ExprOp::CurrentDate);
    }
    if (IsWord(Word::TODATE)) {
        NestingGuard guard(*this);
        NextToken();
        Require(tktLeftParenthesis, 30105, "(");
        NodePtr text = ParseStringExpression();
        if (!text) RaiseArgument(30107, "ToDate");
        Require(tktComma, 30108, ",");
        if (!IsType(tktQuotedString))
            RaiseFound(30109, "Const DateFormat string expected, but '%s' found at line %d, column %d");
        const std::string format = token_->Text;
        NextToken();
        Require(tktRightParenthesis, 30106, ")");
        return std::make_unique<TVellumExprNodeDateFunction>(ExprOp::ToDate, format, std::move(text));
    }
    // A date parameter that holds a value reaches this rule because the numeric and string
    // literals decline its type.
    if (IsType(tktParameter) && token_->ParamValue && IsDateTimeBaseType(token_->ParamValue->DataType)) {
        NodePtr node = MakeParamConst(*token_, true);
        NextToken();
        return node;
    }
    return nullptr;
}

TVellumExprParser::NodePtr TVellumExprParser::ParseBlobFunction()
{
    if (!IsWord(Word::TOBLOB)) return nullptr;
    NextToken();
    Require(tktLeftParenthesis, 11345, "(");
    if (!IsType(tktQuotedString))
        RaiseFound(11346, "Const BLOB value as quoted string expected, but '%s' found at line %d, column %d");
    const std::string text = token_->Text;
    NextToken();
    // Without a second argument the text is taken as MIME64. The text itself is passed to the node
    // unconverted.
    int32_t format = TVellumExprNodeBLOBFunction::FormatMIME64;
    if (IsType(tktComma)) {
        NextToken();
        if (IsWord(Word::HEX)) format = TVellumExprNodeBLOBFunction::FormatHex;
        else if (IsWord(Word::MIME64)) format = TVellumExprNodeBLOBFunction::FormatMIME64;
        else RaiseFound(11347, "BLOB value format expected, but '%s' found at line %d, column %d");
        NextToken();
    }
    Require(tktRightParenthesis, 11348, ")");
    return std::make_unique<TVellumExprNodeBLOBFunction>(ExprOp::ToBlob, format, text);
}

TVellumExprParser::NodePtr TVellumExprParser::ParseNull()
{
    if (!IsWord(Word::NULL_)) return nullptr;
    auto node = MakeConst();
    // The keyword carries no type, so the constant gets a 32-bit integer type for its NULL.
    node->Value.Clear(BaseTypes::SIGNEDINT32);
    NextToken();
    return node;
}

// ---------------------------------------------------------------------------------------------
// Tree adjustments

bool TVellumExprParser::StripPartialSuffix(TVellumExprNode& operand)
{
    if (!IsPlainConst(&operand)) return false;
    TVellumVariant& value = operand.Value;
    if (value.IsNull()) return false;
    const uint8_t type = value.DataType;
    if (type == BaseTypes::CHAR || type == BaseTypes::STRING) {
        std::string text = value.GetAsString();
        if (text.empty() || text.back() != '*') return false;
        text.pop_back();
        value.SetAsString(text);
    } else if (type == BaseTypes::WIDECHAR || type == BaseTypes::WIDESTRING) {
        std::u16string text = value.GetAsWideString();
        if (text.empty() || text.back() != u'*') return false;
        text.pop_back();
        value.SetAsWideString(text);
    } else {
        return false;
    }
    // Setting the text may change the data type, for example from CHAR to STRING; the cast gives
    // the constant its former type back.
    if (value.DataType != type && !value.IsNull()) value.CastTo(type);
    return true;
}

void TVellumExprParser::FlattenConjunction()
{
    TVellumExprNode* root = expr_.Root.get();
    // Both the code and the class are checked before the children are treated as conjuncts. A root
    // that is a single condition or an OR is left alone, and so are ANDs below an OR or NOT.
    if (!root || root->OpCode != ExprOp::And || !dynamic_cast<TVellumExprNodeBoolean*>(root)) return;
    auto& children = root->Children;
    size_t i = 0;
    while (i < children.size()) {
        TVellumExprNode* child = children[i].get();
        if (child->OpCode == ExprOp::And && dynamic_cast<TVellumExprNodeBoolean*>(child)) {
            // The nested node is moved out first, so that it stays alive while its children are
            // handed over. They go to the end and are visited there in turn, which dissolves
            // deeper ANDs without recursion. The order can change: (a AND b) AND c ends as c, a,
            // b.
            NodePtr nested = std::move(children[i]);
            children.erase(children.begin() + static_cast<std::ptrdiff_t>(i));
            for (NodePtr& grandChild : nested->Children)
                children.push_back(std::move(grandChild));
            nested->Children.clear();
            // Same index again: the next child has moved up into it.
        } else {
            ++i;
        }
    }
}

} // namespace vellum
