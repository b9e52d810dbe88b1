/*
 * Runs SQL text one statement at a time: the leading words pick a statement kind, a class table
 * turns the kind into a command object, and that object executes against the query. The helpers
 * the commands parse with work on the one token each command holds. A text of a single statement
 * may keep its command, and a later run with the same text, classes and live request then only
 * puts new parameter values into the parsed constants. The parameter bindings remember where such
 * constants sit, so a repeated run need not walk the expression trees. The lexer lives for one run
 * only, so a kept command has none between runs.
 */
#include "engine/sql/VellumSQLProcessor.h"

#include "engine/sql/VellumExprParser.h"
#include "engine/storage/VellumConst.h"
#include "engine/storage/VellumMemory.h"
#include "platform/Collation.h"
#include "platform/Exceptions.h"

namespace vellum {

namespace {

using namespace sql_messages;

constexpr const char* kObjectTypeExpected = "Object type keyword expected, but '%s' found at line %d, column %d";

constexpr TTokenTypes kNameTypes{tktString, tktQuotedString, tktBracketedString};

// The arguments go in as text, line and column, so message needs its placeholders in that order,
// as kObjectTypeExpected has them.
[[noreturn]] void RaiseAt(int32_t code, const char* message, const TToken& token)
{
    throw EVellumException(code, message, {token.Text, token.Line, token.Column});
}


// Takes the lexer away from the statement object when a run ends: the lexer dies with the run,
// the object may live on with its result.
class LexerRelease {
public:
    // Holds a reference to the owning pointer, not to one command, because Execute replaces the
    // command for each statement. Whichever command is there when the run ends, by return or by
    // exception, loses its lexer.
    explicit LexerRelease(std::unique_ptr<TVellumSQLCommand>& command) : command_(command) {}
    ~LexerRelease()
    {
        // There is no command when the run ends before one was made, for example on a refused
        // first word.
        if (command_) command_->Lexer = nullptr;
    }
    LexerRelease(const LexerRelease&) = delete;
    LexerRelease& operator=(const LexerRelease&) = delete;

private:
    std::unique_ptr<TVellumSQLCommand>& command_;
};

// The statement that first, the lexer's current token, and the words after it name. The lexer is
// left on the word the statement object starts on.
TVellumSQLStatement ReadStatementKind(TVellumLexer& lexer, const TToken& first)
{
    // A text such as (SELECT 1) UNION (SELECT 2) is taken as a select, and the lexer stays on the
    // parenthesis.
    if (first.TokenType == tktLeftParenthesis) return TVellumSQLStatement::Select;
    // The message is the same as in the default case below, but the code differs: 30154 is for a
    // token that is no reserved word, 30153 for a reserved word that starts no statement.
    if (first.TokenType != tktReservedWord) RaiseAt(30154, kSQLTokenExpected, first);

    // The second word of a two-word statement; the lexer then stands on it. At the end the
    // token keeps the first word's position, which the messages report.
    TToken second;
    auto secondWord = [&](int32_t endCode) {
        second = first;
        if (!lexer.NextToken(second)) RaiseSQLEnd(endCode, second);
    };

    switch (first.ReservedWord) {
    case Word::ALTER:
        secondWord(30152);
        if (IsReservedWord(second, Word::TABLE)) return TVellumSQLStatement::AlterTable;
        // RaiseAt does not return, so control cannot fall through into the next case.
        RaiseAt(30151, kObjectTypeExpected, second);
    case Word::COMMIT: return TVellumSQLStatement::Commit;
    case Word::CREATE:
        secondWord(30148);
        if (IsReservedWord(second, Word::TABLE)) return TVellumSQLStatement::CreateTable;
        // With CREATE UNIQUE INDEX the lexer is left on UNIQUE and with CREATE INDEX on INDEX, so
        // the statement object can still tell the two apart.
        if (IsReservedWord(second, Word::UNIQUE) || IsReservedWord(second, Word::INDEX))
            return TVellumSQLStatement::CreateIndex;
        RaiseAt(30147, kObjectTypeExpected, second);
    case Word::DELETE: return TVellumSQLStatement::Delete;
    case Word::DROP:
        secondWord(30150);
        if (IsReservedWord(second, Word::TABLE)) return TVellumSQLStatement::DropTable;
        if (IsReservedWord(second, Word::INDEX)) return TVellumSQLStatement::DropIndex;
        RaiseAt(30149, kObjectTypeExpected, second);
    case Word::INSERT: return TVellumSQLStatement::Insert;
    case Word::RENAME:
        secondWord(30353);
        // TABLE is optional here: RENAME TABLE a and RENAME a both leave the lexer on a.
        if (IsReservedWord(second, Word::TABLE)) lexer.NextToken(second);
        return TVellumSQLStatement::RenameTable;
    case Word::ROLLBACK: return TVellumSQLStatement::Rollback;
    case Word::SELECT: return TVellumSQLStatement::Select;
    case Word::START: return TVellumSQLStatement::StartTransaction;
    case Word::UPDATE: return TVellumSQLStatement::Update;
    default: RaiseAt(30153, kSQLTokenExpected, first);
    }
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Statements

void RaiseSQLEnd(int32_t code, const TToken& token)
{
    // The message takes a position only, since at the end there is no token text to quote.
    throw EVellumException(code, kUnexpectedEnd, {token.Line, token.Column});
}

// Always throws. The end of the text wins over the caller's code: it is reported as 30161,
// whatever code and message were passed.
void RefuseToken(const TToken& token, int32_t code, const char* message)
{
    if (token.TokenType == tktNone) RaiseSQLEnd(30161, token);
    throw EVellumException(code, message, {token.Text, token.Line, token.Column});
}

// As RefuseToken, but expected fills the first placeholder: with FROM expected and x read, the
// message says that token 'FROM' was expected, but 'x' found.
void RefuseExpectedToken(const TToken& token, int32_t code, const char* expected)
{
    if (token.TokenType == tktNone) RaiseSQLEnd(30161, token);
    throw EVellumException(code, "Token '%s' expected, but '%s' found at line %d, column %d",
                           {expected, token.Text, token.Line, token.Column});
}

// The caller owns the component and gets it unopened. Without a query, the database and session
// names stay as the factory left them.
std::unique_ptr<TVellumTableService> MakeTableComponent(TVellumQueryService* query, const std::string& tableName,
                                                        bool inMemory)
{
    std::unique_ptr<TVellumTableService> table = ComponentFactory().CreateTable(nullptr);
    if (query) {
        table->SetDatabaseName(query->GetDatabaseName());
        table->SetSessionName(query->GetSessionName());
    }
    table->SetTableName(tableName);
    table->SetInMemory(inMemory ? 1 : 0);
    return table;
}

void RaiseStatementSpent()
{
    throw EVellumException(ErrSQLStatementSpent, "The statement has run already; its text must be parsed again");
}

// The range test must come first, as ReservedWord is the index into the word table. The comparison
// is exact, so word has to be spelled as the table spells it, whatever the case in the SQL text.
bool IsWord(const TToken& token, std::string_view word)
{
    return token.TokenType == tktReservedWord && token.ReservedWord < ReservedWordCount &&
           SQLReservedWords[token.ReservedWord] == word;
}

// Neither pointer is owned. The query may be null, which PrepareExpression allows for; the lexer
// must be there for as long as tokens are read.
TVellumSQLCommand::TVellumSQLCommand(TVellumLexer& lexer, TVellumQueryService* query)
    : Lexer(&lexer), Query(query)
{
}

// Reads the token the lexer stands on without moving on. It is needed after something else, such
// as the expression parser, has moved the lexer and left Token behind.
bool TVellumSQLCommand::ReadCurrentToken() { return Token.Current(*Lexer); }

bool TVellumSQLCommand::ReadNextToken() { return Token.Next(*Lexer); }

// With code -1 nothing is checked and the result tells whether a token was read. Otherwise the end
// of the text raises 30161 rather than code, an empty set of types accepts any token, and a token
// outside the set raises code with message. The list parsers below do not use the result.
bool TVellumSQLCommand::ExpectNextToken(TTokenTypes types, int32_t code, const char* message)
{
    const bool read = ReadNextToken();
    if (code == -1) return read;
    if (!read) RaiseSQLEnd(30161, *Token);
    if (types.Empty()) return true;
    if (types.Contains(Token->TokenType)) return false;
    RaiseAt(code, message, *Token);
}

// Token must already stand on the first name, and is left on the first token after the list: from
// a, b) the names a and b are added and Token is the parenthesis. Names are appended to what the
// vector holds, and duplicates are kept.
void TVellumSQLCommand::ParseNameList(std::vector<std::string>& names)
{
    if (!kNameTypes.Contains(Token->TokenType)) RaiseAt(10408, kFieldNameExpected, *Token);
    names.push_back(Token->Text);
    ReadNextToken();
    while (Token->TokenType == tktComma) {
        // Refuses anything but a name (10406), so a later position needs no check of its own.
        ExpectNextToken(kNameTypes, 10406, kUnexpectedToken);
        names.push_back(Token->Text);
        ReadNextToken();
    }
}

// Each item is read by the expression parser and must turn out to be a single field, which lets a
// name carry its table, as in t.a. Token stands on the first item at the start and on the token
// after the list at the end.
void TVellumSQLCommand::ParseColumnRefList(TVellumFields& fields)
{
    for (;;) {
        // A copy, so that a refusal after the parse still reports where the item began.
        const TToken first = *Token;
        TVellumExpression expression;
        PrepareExpression(expression);
        ParseValue(expression, *Lexer);
        if (!expression.IsSingleField()) RaiseAt(10409, kFieldNameExpected, first);
        TVellumSelectListItem item;
        expression.GetFieldName(item.TableName, item.FieldName);
        fields.Add(item);
        // The parser has moved the lexer past the item, so Token must be read again before the
        // comma test.
        ReadCurrentToken();
        if (Token->TokenType != tktComma) return;
        // Reserved words pass here, unlike in ParseNameList, because the expression parser and the
        // single-field test judge the item in the next round.
        ExpectNextToken({tktString, tktQuotedString, tktBracketedString, tktReservedWord}, 10410, kUnexpectedToken);
    }
}

void TVellumSQLCommand::PrepareExpression(TVellumExpression& expression) const
{
    // Without a query, subqueries and LASTAUTOINC read "MEMORY", as the statements' tables do.
    if (!Query) {
        expression.InMemory = 1;
        expression.DatabaseName = "MEMORY";
        return;
    }
    expression.InMemory = Query->GetInMemory();
    expression.DatabaseName = Query->GetDatabaseName();
    expression.SessionName = Query->GetSessionName();
}

// Unlike the expressions of a column list, one made here also gets the lexer's parameters, so it
// can only be called while Lexer is set.
std::unique_ptr<TVellumExpression> TVellumSQLCommand::NewExpression() const
{
    auto expression = std::make_unique<TVellumExpression>();
    PrepareExpression(*expression);
    expression->Params = Lexer->Params;
    return expression;
}

// Tests Token as it stands and does not advance, so the caller must have read the token after its
// last clause.
void TVellumSQLCommand::CheckEndOfStatement(int32_t code)
{
    if (Token->TokenType != tktNone) RaiseAt(code, kUnexpectedToken, *Token);
}

// ---------------------------------------------------------------------------------------------
// Statement kinds and their classes

const char* SQLStatementName(TVellumSQLStatement statement)
{
    // Without a default case, compilers that warn of unhandled enum values can point out a kind
    // that has no name. A value outside the enum gets the empty string below.
    switch (statement) {
    case TVellumSQLStatement::AlterTable: return "ALTER TABLE";
    case TVellumSQLStatement::Commit: return "COMMIT";
    case TVellumSQLStatement::CreateTable: return "CREATE TABLE";
    case TVellumSQLStatement::CreateIndex: return "CREATE INDEX";
    case TVellumSQLStatement::Delete: return "DELETE";
    case TVellumSQLStatement::DropTable: return "DROP TABLE";
    case TVellumSQLStatement::DropIndex: return "DROP INDEX";
    case TVellumSQLStatement::Insert: return "INSERT";
    case TVellumSQLStatement::RenameTable: return "RENAME TABLE";
    case TVellumSQLStatement::Rollback: return "ROLLBACK";
    case TVellumSQLStatement::Select: return "SELECT";
    case TVellumSQLStatement::StartTransaction: return "START TRANSACTION";
    case TVellumSQLStatement::Update: return "UPDATE";
    }
    return "";
}

// Built on the first call and shared from then on; C++ makes this initialization happen once even
// when several threads arrive together.
const TVellumSQLCommandClasses& DefaultSQLCommandClasses()
{
    static const TVellumSQLCommandClasses classes = [] {
        TVellumSQLCommandClasses c;
        // One line per statement class, as each is written.
        c.Set<TVellumDDLCreateTable>(TVellumSQLStatement::CreateTable);
        c.Set<TVellumDDLDropTable>(TVellumSQLStatement::DropTable);
        c.Set<TVellumDDLAlterTable>(TVellumSQLStatement::AlterTable);
        c.Set<TVellumDDLRenameTable>(TVellumSQLStatement::RenameTable);
        c.Set<TVellumDDLCreateIndex>(TVellumSQLStatement::CreateIndex);
        c.Set<TVellumDDLDropIndex>(TVellumSQLStatement::DropIndex);
        c.Set<TVellumStartTransaction>(TVellumSQLStatement::StartTransaction);
        c.Set<TVellumCommit>(TVellumSQLStatement::Commit);
        c.Set<TVellumRollback>(TVellumSQLStatement::Rollback);
        // A plain SELECT runs as this class too, since ReadStatementKind knows only one kind for
        // selects.
        c.Set<TVellumSQLUnion>(TVellumSQLStatement::Select);
        c.Set<TVellumSQLInsert>(TVellumSQLStatement::Insert);
        c.Set<TVellumSQLUpdate>(TVellumSQLStatement::Update);
        c.Set<TVellumSQLDelete>(TVellumSQLStatement::Delete);
        return c;
    }();
    return classes;
}

// ---------------------------------------------------------------------------------------------
// The processor

TVellumLocalSQLProcessor::TVellumLocalSQLProcessor(TVellumQueryService* query) : TVellumSQLProcessor(query) {}

TVellumLocalSQLProcessor::~TVellumLocalSQLProcessor() = default;

namespace {

// Values are written during the walk, so a false result can leave earlier constants already
// changed. The walk follows Children only, and a subquery makes the whole tree fail.
bool RebindNode(TVellumExprNode& node, const TVellumSQLParams& params)
{
    if (ExprNodeAs<TVellumExprNodeSubQuery>(&node)) return false;
    if (auto* constant = ExprNodeAs<TVellumExprNodeConst>(&node); constant && !constant->ParamName.empty()) {
        const TVellumSQLParam* param = FittingParam(*constant, params);
        if (!param) return false;
        // For a null parameter nothing is written: FittingParam has made sure that the constant
        // was a null one as well.
        if (!param->IsNull()) constant->Value.Assign(*param, true);
    }
    for (const TVellumExprNodePtr& child : node.Children)
        if (!RebindNode(*child, params)) return false;
    return true;
}

} // namespace

// A parameter fits when it is null exactly where the constant was parsed as null and otherwise has
// the same type. A constant parsed from the integer 5 takes an integer 7, but neither a string '7'
// nor NULL. The type is not compared for nulls.
const TVellumSQLParam* FittingParam(const TVellumExprNodeConst& constant, const TVellumSQLParams& params)
{
    const TVellumSQLParam* param = params.FindParam(constant.ParamName);
    if (!param || param->IsNull() != constant.ParamNull) return nullptr;
    if (!param->IsNull() && param->DataType != constant.ParamType) return nullptr;
    return param;
}

// An expression without a root has nothing to bind and counts as a success.
bool RebindExpressionParams(TVellumExpression& expression, const TVellumSQLParams& params)
{
    return !expression.Root || RebindNode(*expression.Root, params);
}

namespace {

// Gathers the parameter constants under node; false for a subquery.
bool CollectParamConsts(TVellumExprNode& node, std::vector<TVellumExprNodeConst*>& found)
{
    // The false result stops the walk at every level; constants gathered until then stay in found,
    // and Find makes no slots of them.
    if (dynamic_cast<TVellumExprNodeSubQuery*>(&node)) return false;
    if (auto* constant = dynamic_cast<TVellumExprNodeConst*>(&node); constant && !constant->ParamName.empty())
        found.push_back(constant);
    for (const TVellumExprNodePtr& child : node.Children)
        if (!CollectParamConsts(*child, found)) return false;
    return true;
}

} // namespace

// Tells whether the slots of the last search still apply: the same roots in the same order, and
// the same parameter names in the same places. The order of the names matters because a slot
// stores a parameter's index. Names are compared exactly here but without case in Find, so a
// change of case alone merely causes a new search.
bool TVellumParamBindings::Current(const TVellumExprNode* const* roots, size_t count,
                                   const TVellumSQLParams& params) const
{
    if (!found_ || roots_.size() != count || names_.size() != static_cast<size_t>(params.Count())) return false;
    for (size_t i = 0; i < count; ++i)
        if (roots_[i] != roots[i]) return false;
    for (int32_t i = 0; i < params.Count(); ++i)
        if (names_[static_cast<size_t>(i)] != params.Items(i).Name) return false;
    return true;
}

bool TVellumParamBindings::Find(const TVellumExprNode* const* roots, size_t count, const TVellumSQLParams& params)
{
    // Cleared first and set again only at the end, so that a failed search leaves nothing Current
    // would accept.
    found_ = false;
    slots_.clear();
    roots_.clear();
    names_.clear();
    std::vector<TVellumExprNodeConst*> constants;
    for (size_t i = 0; i < count; ++i) {
        roots_.push_back(roots[i]);
        // The walk only reads the tree; the slots written later are the expressions' own.
        if (roots[i] && !CollectParamConsts(const_cast<TVellumExprNode&>(*roots[i]), constants)) return false;
    }
    for (TVellumExprNodeConst* constant : constants) {
        // The first of the list's names that matches, as FindParam takes it.
        int32_t index = 0;
        while (index < params.Count() && !tw::AnsiSameText(params.Items(index).Name, constant->ParamName)) ++index;
        if (index == params.Count()) return false;
        // The slot points into the tree and holds the parameter's place: with parameters a and b,
        // a constant for B gets index 1. It is usable only while the tree lives.
        slots_.push_back({constant, index});
    }
    for (int32_t i = 0; i < params.Count(); ++i) names_.push_back(params.Items(i).Name);
    found_ = true;
    return true;
}

// Searches only when the kept slots no longer apply, but checks nulls and types each time, as
// these can change from run to run. Nothing is written to the constants here.
bool TVellumParamBindings::Bind(const TVellumExprNode* const* roots, size_t count, const TVellumSQLParams& params)
{
    return (Current(roots, count, params) || Find(roots, count, params)) && Fitting(params);
}

// Applies the rule of FittingParam through the stored indexes, so the two must change together.
// Bind calls it only after Current or Find has matched the slots to this list, which keeps each
// index in range.
bool TVellumParamBindings::Fitting(const TVellumSQLParams& params) const
{
    for (const Slot& slot : slots_) {
        const TVellumSQLParam& param = params.Items(slot.Index);
        if (param.IsNull() != slot.Node->ParamNull) return false;
        if (!param.IsNull() && param.DataType != slot.Node->ParamType) return false;
    }
    return true;
}

// Everything is checked before the first value is written, so a false result leaves the constants
// untouched. The expression pointers must be set, but their roots may be null.
bool TVellumParamBindings::Rebind(const std::vector<std::unique_ptr<TVellumExpression>>& expressions,
                                  const TVellumSQLParams& params)
{
    // A statement has a few expressions: their roots fit on the stack.
    constexpr size_t kFew = 16;
    // Up to 16 expressions use the array and 17 or more the vector. The array is filled only as
    // far as there are expressions, and Bind gets that count.
    if (expressions.size() > kFew) {
        std::vector<const TVellumExprNode*> roots;
        for (const auto& expression : expressions) roots.push_back(expression->Root.get());
        if (!Bind(roots.data(), roots.size(), params)) return false;
    } else {
        const TVellumExprNode* roots[kFew];
        for (size_t i = 0; i < expressions.size(); ++i) roots[i] = expressions[i]->Root.get();
        if (!Bind(roots, expressions.size(), params)) return false;
    }
    for (const Slot& slot : slots_) {
        const TVellumSQLParam& param = params.Items(slot.Index);
        // The constant is read only by the run that follows, while the parameter holds this
        // value: it shares the parameter's bytes instead of copying them.
        if (!param.IsNull()) slot.Node->Value.Assign(param, false);
    }
    return true;
}

// Checks without writing a value, though it may renew the slots.
bool TVellumParamBindings::Fit(const TVellumExpression& expression, const TVellumSQLParams& params)
{
    const TVellumExprNode* root = expression.Root.get();
    return Bind(&root, 1, params);
}

bool TVellumParamBindings::Rebind(TVellumExpression& expression, const TVellumSQLParams& params)
{
    const TVellumExprNode* root = expression.Root.get();
    if (!Bind(&root, 1, params)) return false;
    for (const Slot& slot : slots_) {
        const TVellumSQLParam& param = params.Items(slot.Index);
        // Copies the value, unlike the overload for a list, so the constant does not depend on the
        // parameter keeping its bytes.
        if (!param.IsNull()) slot.Node->Value.Assign(param, true);
    }
    return true;
}

void TVellumLocalSQLProcessor::SetSQLText(const char* text)
{
    // Compared before the base class takes the new text. Setting an equal text again keeps the
    // parsed command usable, while a null or different text gives it up.
    if (!text || SQLText != text) reusable_ = false;
    TVellumSQLProcessor::SetSQLText(text);
}

// False means that nothing was run and that Execute must parse the text; an exception from the run
// itself goes on to the caller.
bool TVellumLocalSQLProcessor::RunPreparedAgain(TVellumCursor*& result)
{
    result = nullptr;
    // The kept command was made by the classes and for the live request of its own run, so a
    // change in either calls for a new one.
    if (!reusable_ || !CurrentCommand || !(parsedClasses_ == CommandClasses) ||
        parsedRequestLive_ != RequestLive)
        return false;
    // Whatever happens from here, a failed run is parsed afresh the next time.
    reusable_ = false;
    // If the rebinding fails, some constants may already hold new values; the command is not used
    // again, since Execute drops it.
    if (!CurrentCommand->CanRunAgain() || !CurrentCommand->RebindParams(*Params)) return false;
    CurrentCommand->Execute(Query, true, ResultReadOnly, RequestLive);
    // Assigned rather than added, because only texts of one statement are kept.
    RowsAffected = CurrentCommand->RowsAffected;
    result = CurrentCommand->GetResultCursor();
    if (result) result->SetToBegin();
    // Reached only when nothing threw, so a failed run leaves the flag off.
    reusable_ = true;
    return true;
}

TVellumCursor* TVellumLocalSQLProcessor::Execute()
{
    TVellumSQLProcessor::Execute();
    TVellumCursor* result = nullptr;
    SameResultShape = false;
    if (RunPreparedAgain(result)) {
        // Set only for a repeated run that gave a cursor from the kept tree; after a fresh parse
        // it stays false.
        SameResultShape = result && CurrentCommand->RanKeptTree;
        return result;
    }
    // Off during the parse, so an exception on the way leaves nothing marked for reuse.
    reusable_ = false;
    // The query has closed the result of the previous run before running again.
    CurrentCommand.reset();

    // SQLText stays as it is while the run reads it.
    TVellumLexer lexer(TBorrowedSQLText{SQLText}, Params.get());
    // Declared after the lexer and so destroyed before it: the command's pointer is cleared while
    // the lexer still exists.
    const LexerRelease release(CurrentCommand);
    int32_t statements = 0;
    while (lexer.NextStatement()) {
        ++statements;
        // The previous statement's cursor goes with its object.
        result = nullptr;
        CurrentCommand.reset();

        TTokenHold first;
        if (!first.Current(lexer)) throw EVellumException(30146, "Blank SQL command");
        const TVellumSQLStatement kind = ReadStatementKind(lexer, *first);
        const TVellumSQLCommandClass commandClass = CommandClasses[kind];
        // A class table may leave a kind empty, and the statement is then refused before any
        // object is made for it. Statements earlier in the text have run by then.
        if (!commandClass)
            throw EVellumException(ErrSQLStatementNotSupported,
                                   "SQL statement '%s' is not supported at line %d, column %d",
                                   {SQLStatementName(kind), first->Line, first->Column});
        CurrentCommand = commandClass(lexer, Query);
        CurrentCommand->KeepParsed = KeepStatements;
        // Only commands that produce a cursor have this setting, and it must be in place before
        // Execute builds the result.
        if (auto* cursorCommand = CurrentCommand->AsCursorCommand())
            cursorCommand->ShareBaseTable = ShareBaseTable;
        CurrentCommand->Execute(Query, true, ResultReadOnly, RequestLive);

        int64_t rows = 0;
        // Rows add up over the statements of a text: an UPDATE of 3 rows and a DELETE of 2 add 5.
        // A sum beyond 64 bits raises instead of wrapping, and RowsAffected then keeps its value.
        if (__builtin_add_overflow(RowsAffected, static_cast<int64_t>(CurrentCommand->RowsAffected), &rows))
            throw tw::EIntOverflow("Integer overflow");
        RowsAffected = rows;

        // The last statement decides the result, so a SELECT followed by a statement without a
        // cursor returns null. The cursor belongs with CurrentCommand, which therefore stays alive
        // after the run.
        result = CurrentCommand->GetResultCursor();
        if (result) result->SetToBegin();
    }
    // Texts of several statements parse again: a later one may depend on what an earlier one
    // made.
    reusable_ = statements == 1 && CurrentCommand && CurrentCommand->CanRunAgain();
    if (reusable_) {
        // Remembered for the comparison in RunPreparedAgain, as both settings may change between
        // runs.
        parsedClasses_ = CommandClasses;
        parsedRequestLive_ = RequestLive;
    }
    return result;
}

} // namespace vellum
