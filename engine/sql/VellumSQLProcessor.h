// The statement processor: runs a query's SQL text one statement at a time, each through the
// statement object its first word (or first two words) chooses, sums the rows they affect and
// hands back the result cursor of the last one. Also the base of every statement class, with
// the token helpers their parsers share.
//
// A statement class derives from TVellumSQLCommand, keeps its constructor (lexer, query),
// overrides Parse and Execute (and GetResultCursor/GetResultTable when it has a result) and is
// entered with one line in DefaultSQLCommandClasses. A statement without a class raises
// ErrSQLStatementNotSupported when its text is run; tests give a processor classes of their own
// through CommandClasses.
//
// The statements are declared after the processor: SELECT and query expressions
// (VellumSQLProcessor_select.cpp), INSERT, UPDATE and DELETE (VellumSQLProcessor_dml.cpp), then
// the data-definition and transaction statements (VellumSQLProcessor_ddl.cpp).
#pragma once

#include "engine/sql/VellumExpressions.h"
#include "engine/sql/VellumKeptBlocks.h"
#include "engine/sql/VellumLexer.h"
#include "engine/sql/VellumQueryOperators.h"
#include "engine/storage/VellumCursor.h"
#include "engine/storage/VellumServices.h"
#include "engine/storage/VellumVariant.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vellum {

// Raised for a statement whose class has not been given to the processor; names the statement
// and the position of its first word.
inline constexpr int32_t ErrSQLStatementNotSupported = 30157;

class TVellumSQLCursorCommand;

// The base of every statement. A statement object parses its statement when it is made (Create)
// and runs it with Execute.
class TVellumSQLCommand {
public:
    TVellumSQLCommand(TVellumLexer& lexer, TVellumQueryService* query);
    virtual ~TVellumSQLCommand() = default;
    TVellumSQLCommand(const TVellumSQLCommand&) = delete;
    TVellumSQLCommand& operator=(const TVellumSQLCommand&) = delete;
    // Statement objects of every class live for a run or a prepared query's life; their blocks
    // come from the thread's kept blocks (VellumKeptBlocks.h).
    static void* operator new(size_t size) { return TakeKeptBlock(size); }
    static void operator delete(void* p, size_t size) { KeepBlock(p, size); }

    // Makes a statement object of class T on the lexer's current token and lets it parse
    // itself, so an object that exists is a parsed one. A parse error leaves with the exception
    // and frees the object. Statements that hold statements of their own make them this way.
    template <class T>
    static std::unique_ptr<T> Create(TVellumLexer& lexer, TVellumQueryService* query)
    {
        auto command = std::make_unique<T>(lexer, query);
        command->Parse();
        return command;
    }

    // Reads the statement's tokens. The base reads nothing.
    virtual void Parse() {}
    // Runs the statement. resultReadOnly is set to 1 when the result cursor cannot be edited.
    virtual void Execute(TVellumQueryService* query, bool execute, uint8_t& resultReadOnly,
                         uint8_t requestLive) = 0;
    // The cursor and the table component of the statement's result; null for statements that
    // produce none (the base).
    virtual TVellumCursor* GetResultCursor() { return nullptr; }
    virtual TVellumTableService* GetResultTable() { return nullptr; }
    // Whether the parsed statement runs again after its values are rebound (RebindParams): it
    // keeps its parsed parts through a run. The base keeps nothing of the kind.
    virtual bool CanRunAgain() { return false; }
    // Puts the values of params into the constants the parse made of parameters. False (and
    // the statement must be parsed again) when a value is not of the kind the parse saw.
    virtual bool RebindParams(const TVellumSQLParams& params) { (void)params; return false; }
    // The statement as one with a result cursor; null for the others.
    virtual TVellumSQLCursorCommand* AsCursorCommand() { return nullptr; }

    // Token helpers. Every parser reads and tests Token, its hold on the lexer's token.

    // Token holds the lexer's current token.
    bool ReadCurrentToken();
    // Moves the lexer on and Token holds the new token. At the end Token keeps its text and
    // position and gets the type tktNone.
    bool ReadNextToken();
    // ReadNextToken, then: at the end (code not -1) raises 30161 at the position of the last
    // token read; with a token, a non-empty set of types and code not -1, returns false when
    // the token is of one of the types and raises code with message (token text, line,
    // column) when it is not; otherwise returns whether a token was read. A call with an
    // empty set only demands that a token follows.
    bool ExpectNextToken(TTokenTypes types, int32_t code, const char* message);
    // Reads «name [, name]…» from Token on into names. The list ends at the first token after
    // a name that is not a comma, which is then Token.
    void ParseNameList(std::vector<std::string>& names);
    // Reads «column [, column]…» from Token on into fields, each column a field reference that
    // may be qualified (alias.field); an item that is not a single field raises 10409. The list
    // ends at the first token after an item that is not a comma, which is then Token.
    void ParseColumnRefList(TVellumFields& fields);
    // Gives an expression the statement parses the query's in-memory flag, database and
    // session; "MEMORY" without a query.
    void PrepareExpression(TVellumExpression& expression) const;
    // A new expression prepared so, reading parameters from the lexer's list.
    std::unique_ptr<TVellumExpression> NewExpression() const;
    // The end of a statement: when Token holds a token (one the statement did not read),
    // raises code with "Unexpected token '%s' found at line %d, column %d" naming it.
    void CheckEndOfStatement(int32_t code);

    // The lexer of the running text; not owned. Null once the run that made the statement has
    // ended.
    TVellumLexer* Lexer = nullptr;
    // Valid while the lexer is.
    TTokenHold Token;
    // The query component the processor belongs to; not owned, may be null.
    TVellumQueryService* Query = nullptr;
    // Rows the statement changed.
    int32_t RowsAffected = 0;
    // 1 when the statement named its table with the MEMORY keyword.
    uint8_t MemoryKeyword = 0;
    // Set by the processor before the first run of a statement that is to run again: the
    // statement keeps copies of what a run takes over.
    bool KeepParsed = false;
    // Set by a run that ran the tree of the run before again: the result is the same cursor over
    // the same columns.
    bool RanKeptTree = false;
};

// The texts of the messages the statement parsers share.
namespace sql_messages {
inline constexpr const char* kBlank = "Blank SQL command";
inline constexpr const char* kCloseOrComma = "')' or ',' symbol expected, but '%s' found at line %d, column %d";
inline constexpr const char* kExpressionExpected = "Expression expected, but '%s' found at line %d, column %d";
inline constexpr const char* kFieldNameExpected = "Field name expected, but '%s' found at line %d, column %d";
inline constexpr const char* kIntegerExpected = "Integer expected, but '%s' found at line %d, column %d";
inline constexpr const char* kOpenExpected = "'(' symbol expected, but '%s' found at line %d, column %d";
inline constexpr const char* kPasswordExpected = "Quoted password expected (for PASSWORD \"passwordData\"), but '%s' found at line %d, column %d";
inline constexpr const char* kSQLTokenExpected = "SQL token expected, but '%s' found at line %d, column %d";
inline constexpr const char* kTableNameExpected = "Table name expected, but '%s' found at line %d, column %d";
inline constexpr const char* kUnexpectedEnd = "Unexpected end of SQL command found at line %d, column %d";
inline constexpr const char* kUnexpectedToken = "Unexpected token '%s' found at line %d, column %d";
} // namespace sql_messages

// "Unexpected end of SQL command found at line %d, column %d" at the token's position.
[[noreturn]] void RaiseSQLEnd(int32_t code, const TToken& token);
// Refuses the token with code and message (text, line, column); past the last token there is
// nothing to name, so the end of the command (30161) is reported instead.
[[noreturn]] void RefuseToken(const TToken& token, int32_t code, const char* message);
// "Token '<expected>' expected, but '<token>' found …", or the end of the command.
[[noreturn]] void RefuseExpectedToken(const TToken& token, int32_t code, const char* expected);

// The table component a statement works through: named tableName, in the query's database and
// session (MEMORY and the default session without a query).
std::unique_ptr<TVellumTableService> MakeTableComponent(TVellumQueryService* query, const std::string& tableName,
                                                        bool inMemory);

// A statement object whose run took its parsed parts, run again.
[[noreturn]] void RaiseStatementSpent();

// Words the parsers test by their text in the reserved-word table ("ORDER", "BY").
bool IsWord(const TToken& token, std::string_view word);

// The statements the processor tells apart by their first word or words.
enum class TVellumSQLStatement : uint8_t {
    AlterTable,        // ALTER TABLE
    Commit,            // COMMIT
    CreateTable,       // CREATE TABLE
    CreateIndex,       // CREATE UNIQUE | INDEX
    Delete,            // DELETE
    DropTable,         // DROP TABLE
    DropIndex,         // DROP INDEX
    Insert,            // INSERT
    RenameTable,       // RENAME [TABLE]
    Rollback,          // ROLLBACK
    Select,            // SELECT or "(": a query expression
    StartTransaction,  // START
    Update,            // UPDATE
};
// Update is the last.
inline constexpr size_t SQLStatementCount = static_cast<size_t>(TVellumSQLStatement::Update) + 1;

// How the processor names a statement in messages ("CREATE TABLE").
const char* SQLStatementName(TVellumSQLStatement statement);

// A statement class: makes and parses the statement object that starts at the lexer's current
// token. The two-word statements start on their second word, RENAME on the word after RENAME
// [TABLE], the others on their first word.
using TVellumSQLCommandClass = std::unique_ptr<TVellumSQLCommand> (*)(TVellumLexer& lexer,
                                                                      TVellumQueryService* query);

// The class of statement class T.
template <class T>
std::unique_ptr<TVellumSQLCommand> SQLCommandClass(TVellumLexer& lexer, TVellumQueryService* query)
{
    return TVellumSQLCommand::Create<T>(lexer, query);
}

// The statement class of each statement; null where a statement has none yet.
class TVellumSQLCommandClasses {
public:
    TVellumSQLCommandClass& operator[](TVellumSQLStatement statement)
    {
        return classes_[static_cast<size_t>(statement)];
    }
    TVellumSQLCommandClass operator[](TVellumSQLStatement statement) const
    {
        return classes_[static_cast<size_t>(statement)];
    }
    // Makes T the class of statement: Set<TVellumSQLInsert>(TVellumSQLStatement::Insert).
    template <class T>
    void Set(TVellumSQLStatement statement)
    {
        (*this)[statement] = &SQLCommandClass<T>;
    }
    bool operator==(const TVellumSQLCommandClasses&) const = default;

private:
    std::array<TVellumSQLCommandClass, SQLStatementCount> classes_{};
};

// The classes a new processor uses. Each statement class of the engine is entered with one Set
// line in its body (VellumSQLProcessor.cpp).
const TVellumSQLCommandClasses& DefaultSQLCommandClasses();

class TVellumLocalSQLProcessor : public TVellumSQLProcessor {
public:
    explicit TVellumLocalSQLProcessor(TVellumQueryService* query);
    ~TVellumLocalSQLProcessor() override;
    // A query makes one for each text it runs.
    static void* operator new(size_t size) { return TakeKeptBlock(size); }
    static void operator delete(void* p, size_t size) { KeepBlock(p, size); }

    // A text other than the one the kept statement was parsed from is parsed at its next run.
    void SetSQLText(const char* text) override;
    // Runs every statement of SQLText in order and returns the result cursor of the last one
    // (null when it has none), standing before its first record. RowsAffected is the sum over
    // the statements run; a sum beyond int64 raises tw::EIntOverflow. The statement object of
    // the previous run is freed first. On an error the statements after the failing one are not
    // run, and the failing statement's object, when it was made, stays in CurrentCommand.
    TVellumCursor* Execute() override;

    // The statement object of the statement run last; it owns the result the cursor shows.
    std::unique_ptr<TVellumSQLCommand> CurrentCommand;
    // The class made for each statement.
    TVellumSQLCommandClasses CommandClasses = DefaultSQLCommandClasses();
    // A SELECT of one table that needs no copy of its rows shows the table itself, filtered and
    // read-only. Off for a query that must keep what it read while its table changes (a
    // subquery of a statement that changes that table).
    bool ShareBaseTable = true;
    // Set while the query is prepared: statements that hand their parsed parts over to a run
    // keep copies of them, so they can run again without being parsed.
    bool KeepStatements = false;
    // Set by Execute when its result is the cursor of the run before, over the same columns.
    bool SameResultShape = false;

private:
    // Runs CurrentCommand again with the parameters' new values; false when it must be parsed
    // again instead.
    bool RunPreparedAgain(TVellumCursor*& result);

    // Set after a text of one statement ran whole: CurrentCommand may run again as long as the
    // text, classes and live request it was parsed under stay the same. SQLText changes only
    // through SetSQLText, which clears it for another text.
    bool reusable_ = false;
    TVellumSQLCommandClasses parsedClasses_;
    uint8_t parsedRequestLive_ = 0;
};

// The value params hold for a parameter constant, when it is of the kind the parse saw: a null
// where the parse saw a null, else a value of the constant's type; nullptr otherwise.
const TVellumSQLParam* FittingParam(const TVellumExprNodeConst& constant, const TVellumSQLParams& params);

// Puts the values of params into the parameter constants of expression, as RebindParams
// describes; false also for a tree with a subquery (it ran while the text was parsed).
bool RebindExpressionParams(TVellumExpression& expression, const TVellumSQLParams& params);

// RebindExpressionParams for a statement that runs many times: the parameter constants of its
// expressions, and where each one's parameter stands in the list, are found once and kept while
// the expressions and the list's names stay the same, so a run only hands the values over.
class TVellumParamBindings {
public:
    // The constants share the parameters' bytes: they are read only by the run that follows.
    bool Rebind(const std::vector<std::unique_ptr<TVellumExpression>>& expressions, const TVellumSQLParams& params);
    // One expression: whether every parameter is of the kind the parse saw (nothing changes), and
    // its constants given copies of the values. The expression's nodes must stay while they are
    // bound; Forget before an expression of the same root may stand in its place.
    bool Fit(const TVellumExpression& expression, const TVellumSQLParams& params);
    bool Rebind(TVellumExpression& expression, const TVellumSQLParams& params);
    void Forget() { found_ = false; }

private:
    bool Bind(const TVellumExprNode* const* roots, size_t count, const TVellumSQLParams& params);
    bool Find(const TVellumExprNode* const* roots, size_t count, const TVellumSQLParams& params);
    bool Current(const TVellumExprNode* const* roots, size_t count, const TVellumSQLParams& params) const;
    // Whether each parameter holds a value of the kind its constant was parsed with.
    bool Fitting(const TVellumSQLParams& params) const;

    struct Slot {
        TVellumExprNodeConst* Node;
        int32_t Index;
    };
    bool found_ = false;
    std::vector<Slot> slots_;
    std::vector<const TVellumExprNode*> roots_;
    std::vector<std::string> names_;
};

// ---------------------------------------------------------------------------------------------
// SELECT and query expressions (VellumSQLProcessor_select.cpp). A SELECT becomes a tree of query
// operators for each run; the tree owns the result table the statement's cursor shows.

// Codes of faults the statements report that have no place among the established ones.
inline constexpr int32_t ErrSQLTrailingToken = 30190;       // a token after a complete statement
inline constexpr int32_t ErrSQLIntoInCompound = 30191;      // INTO inside UNION, INTERSECT, EXCEPT
inline constexpr int32_t ErrSQLIntoTableExists = 30192;     // SELECT INTO a table that exists
inline constexpr int32_t ErrSQLOrderIndexNotFound = 30182;  // ORDER BY INDEX of no such index
inline constexpr int32_t ErrSQLStatementSpent = 30183;      // a statement object run a second time

struct TVellumSortSpecification {
    std::string TableName;
    std::string FieldName;
    int32_t ColumnNumber = -1;  // the position written instead of a name; -1 for a name
    uint8_t Descending = 0;
    uint8_t NoCase = 0;
};

// One entry of a FROM list: a base table, or a join of two references.
class TVellumTableReference {
public:
    static void* operator new(size_t size) { return TakeKeptBlock(size); }
    static void operator delete(void* p, size_t size) { KeepBlock(p, size); }

    // Turns this reference into a join in place: what it was becomes Left. Joins grow to the
    // left: «a JOIN b JOIN c» is ((a, b), c).
    void MakeJoin(std::unique_ptr<TVellumTableReference> right, uint8_t joinType,
                  std::unique_ptr<TVellumExpression> on, std::unique_ptr<std::vector<std::string>> usingColumns,
                  uint8_t natural);

    uint8_t IsJoin = 0;
    std::string SessionName;
    std::string DatabaseName;
    std::string TableName;
    std::string Alias;
    std::string Password;  // accepted, not used
    uint8_t InMemory = 0;
    uint8_t Natural = 0;
    uint8_t JoinType = JoinTypeCross;  // JoinTypeCross .. JoinTypeFull
    std::unique_ptr<TVellumTableReference> Left;
    std::unique_ptr<TVellumTableReference> Right;
    std::unique_ptr<std::vector<std::string>> UsingColumns;
    std::unique_ptr<TVellumExpression> OnCondition;
};

// A statement with a result cursor: builds its operator tree and runs it.
class TVellumSQLCursorCommand : public TVellumSQLCommand {
public:
    TVellumSQLCursorCommand(TVellumLexer& lexer, TVellumQueryService* query);
    ~TVellumSQLCursorCommand() override;

    // Builds a new tree, locks its tables, runs it (into the INTO table when there is one) and
    // sets resultReadOnly: 0 only for a live request answered by the base table itself.
    void Execute(TVellumQueryService* query, bool execute, uint8_t& resultReadOnly, uint8_t requestLive) override;
    TVellumCursor* GetResultCursor() override;
    TVellumTableService* GetResultTable() override;
    TVellumSQLCursorCommand* AsCursorCommand() override { return this; }
    virtual void Prepare() {}
    virtual void ReleaseTemporaries() {}
    virtual std::unique_ptr<TVellumAO> BuildOperatorTree(TVellumQueryService* query) = 0;
    // Runs the tree of the run before again with the expressions RebindParams refreshed, where
    // it is one base table shown as it stands: only its condition changes. False (and a new tree
    // is built) for any other tree. The base keeps no tree.
    virtual bool RunKeptTree(TVellumAO& root)
    {
        (void)root;
        return false;
    }

    std::unique_ptr<TVellumAO> ResultOperator;
    TVellumQueryService* Context = nullptr;
    std::string IntoDatabaseName;
    std::string IntoTableName;
    uint8_t RequestLive = 0;
    // Set by the processor for the statement whose result its query shows: a result that is one
    // table's rows may then be that table, filtered, instead of a copy.
    bool ShareBaseTable = false;

protected:
    // The query's database, session and in-memory flag; without a query, "MEMORY".
    std::string QueryDatabaseName() const;
    std::string QuerySessionName() const;
    bool QueryInMemory() const;
};

// A SELECT builds one operator tree: the tree takes its WHERE, ON and HAVING conjuncts and its
// select-list expressions, so a second tree would lose them and raises ErrSQLStatementSpent
// instead. A text runs again by being parsed again (the processor does so at every run): the
// parse copies the parameter values of the run into the expressions and picks their nodes by
// the values' types, and LASTAUTOINC and subqueries open their tables while parsing.
class TVellumSQLSelect : public TVellumSQLCursorCommand {
public:
    TVellumSQLSelect(TVellumLexer& lexer, TVellumQueryService* query);
    ~TVellumSQLSelect() override;

    void Parse() override;
    std::unique_ptr<TVellumAO> BuildOperatorTree(TVellumQueryService* query) override;

    uint8_t Distinct = 0;
    int32_t TopCount = -1;
    int32_t TopFirstRow = -1;
    uint8_t SelectAll = 0;
    TVellumSelectList SelectItems;  // expressions owned until the tree takes them
    TKeptVector<std::unique_ptr<TVellumTableReference>> FromList;
    std::unique_ptr<TVellumExpression> Where;
    TVellumFields GroupBy;
    std::unique_ptr<TVellumExpression> Having;
    std::vector<TVellumSortSpecification> OrderBy;
    std::string OrderByIndexName;
    // Where INTO was written, for the compound-query check.
    TToken IntoToken;
    // The operator tree has been built and holds the statement's expressions.
    bool TreeBuilt = false;

    // With KeepParsed, the first tree is built from copies; a later run takes fresh copies with
    // the parameters' new values. False when the statement holds an expression that cannot be
    // copied, or a value is not of the kind the parse saw.
    bool CanRunAgain() override { return parsedCopies_ != nullptr; }
    bool RebindParams(const TVellumSQLParams& params) override;
    bool RunKeptTree(TVellumAO& root) override;
    // Ends a run whose tree may run again: the base table stays open with its condition for the
    // next run, its view dropped (an open view would be kept up to date by every change of the
    // table). A tree that cannot run again is freed.
    void SetKeptTreeAside();

private:
    struct ParsedCopies;
    // The statement reads one base table with plain columns, no grouping, DISTINCT, TOP or
    // INTO: a live result of it runs again with only its condition changed.
    bool keepsTree_ = false;
    // The condition is made of comparisons, AND, OR and NOT of fields and constants: the kept
    // table's condition takes new parameter values where it stands.
    bool conditionRebinds_ = false;
    // The values RebindParams left for the kept condition; null when the copies took them.
    const TVellumSQLParams* pendingParams_ = nullptr;
    // Where the parameters of the parsed condition and of the kept table's condition stand, found
    // at their first run; the kept table's are forgotten whenever its condition is replaced.
    TVellumParamBindings parsedWhere_;
    TVellumParamBindings keptWhere_;
    // Fresh copies of the parsed expressions with the parameters' values; false when that fails.
    bool TakeFreshCopies(const TVellumSQLParams& params);
    // Takes copies of the expressions a tree takes over; null when one cannot be copied.
    std::unique_ptr<ParsedCopies> CopyParsed() const;
    std::unique_ptr<ParsedCopies> parsedCopies_;

    void ParseSelectList();
    // The token is a select-list item that is a column name alone.
    bool IsLoneColumnName() const;
    void ParseInto();
    void ParseFrom();
    void ParseOrderBy();
    // Reads a table reference at Token into reference; false when Token starts none.
    bool ParseTableReference(TVellumTableReference& reference);
    void ParseJoins(TVellumTableReference& reference);
    std::unique_ptr<TVellumAO> ReferenceOperator(TVellumTableReference& reference);
    void FreeSelectExpressions();
};

// Applies ORDER BY to the root of a tree: each entry's column found among its output columns.
void ApplyOrderBy(TVellumAO& root, const std::vector<TVellumSortSpecification>& orderBy, const std::string& indexName,
                  bool grouped);

// A node of a query expression: a leaf holding one SELECT, or a set operation of two nodes.
class TVellumQueryExprNode {
public:
    static void* operator new(size_t size) { return TakeKeptBlock(size); }
    static void operator delete(void* p, size_t size) { KeepBlock(p, size); }

    // Turns this node into a binary node in place: what it was becomes Left.
    void MakeBinary(uint8_t operation, std::unique_ptr<TVellumQueryExprNode> right,
                    std::unique_ptr<std::vector<std::string>> columns, uint8_t corresponding, uint8_t all);

    uint8_t Operation = 0;  // 0 a single SELECT, 1 UNION, 2 EXCEPT or MINUS, 3 INTERSECT
    std::unique_ptr<TVellumQueryExprNode> Left;
    std::unique_ptr<TVellumQueryExprNode> Right;
    uint8_t All = 0;
    uint8_t Corresponding = 0;
    std::unique_ptr<std::vector<std::string>> CorrespondingColumns;
    std::unique_ptr<TVellumSQLSelect> Select;
};

// SELECT, or SELECTs combined with UNION, INTERSECT, EXCEPT or MINUS.
class TVellumSQLUnion : public TVellumSQLCursorCommand {
public:
    using TVellumSQLCursorCommand::TVellumSQLCursorCommand;

    void Parse() override;
    std::unique_ptr<TVellumAO> BuildOperatorTree(TVellumQueryService* query) override;
    void Prepare() override;
    void ReleaseTemporaries() override;
    // A single SELECT runs again as its SELECT does; compound queries are parsed again.
    bool CanRunAgain() override;
    bool RebindParams(const TVellumSQLParams& params) override;
    bool RunKeptTree(TVellumAO& root) override;

    std::unique_ptr<TVellumQueryExprNode> Root;
    // The ORDER BY written after the last operand of a compound query: it orders the whole
    // result.
    std::vector<TVellumSortSpecification> OrderBy;

private:
    std::unique_ptr<TVellumQueryExprNode> ParseQueryExpression();
    std::unique_ptr<TVellumQueryExprNode> ParseQueryTerm();
    std::unique_ptr<TVellumQueryExprNode> ParseQueryPrimary();
    // [ALL] [CORRESPONDING [BY (names)]] then an operand parsed by operand.
    void ParseSetOperation(TVellumQueryExprNode& node, uint8_t operation,
                           std::unique_ptr<TVellumQueryExprNode> (TVellumSQLUnion::*operand)());
    std::unique_ptr<TVellumAO> NodeOperator(TVellumQueryExprNode& node, TVellumQueryService* query);
};

// ---------------------------------------------------------------------------------------------
// INSERT, UPDATE and DELETE (VellumSQLProcessor_dml.cpp). UPDATE and DELETE find their rows with
// a SELECT of the table and change them through its live result; INSERT works through a table
// component made for the run.

inline constexpr int32_t ErrSQLValuesSeparator = 30215;    // VALUES items not separated by commas
inline constexpr int32_t ErrSQLColumnCountMismatch = 30225; // INSERT columns and values differ
inline constexpr int32_t ErrSQLResultNotLive = 30360;      // UPDATE or DELETE of a copied view

// Stores value into field fieldNo of the dataset, which is being edited or inserted. No value
// raises 30359; NULL, and an empty text into a memo, clear the field.
void CopyValueToField(const TVellumVariant* value, TVellumTableService& dataset, int32_t fieldNo);

// An INSERT of VALUES runs again unparsed and keeps its table open from one run to the next.
class TVellumSQLInsert : public TVellumSQLCommand {
public:
    using TVellumSQLCommand::TVellumSQLCommand;
    ~TVellumSQLInsert() override;
    void Parse() override;
    void Execute(TVellumQueryService* query, bool execute, uint8_t& resultReadOnly, uint8_t requestLive) override;
    bool CanRunAgain() override;
    bool RebindParams(const TVellumSQLParams& params) override;

    std::string TableName;
    std::string Password;  // accepted, not used
    std::vector<std::string> Columns;
    std::vector<std::unique_ptr<TVellumExpression>> Values;
    std::unique_ptr<TVellumSQLSelect> Select;

private:
    void ParseValues();
    void InsertSelected(TVellumTableService& table, TVellumQueryService* query, bool execute,
                        uint8_t& resultReadOnly);
    void InsertValues(TVellumTableService& table);
    void InsertThroughCursor(TVellumTableService& table, TVellumCursor& cursor);
    const TVellumVariant& ValueOf(TVellumTableService& table, size_t i);

    // The target table while a VALUES statement lives, and the field each value goes to.
    std::unique_ptr<TVellumTableService> table_;
    std::vector<int32_t> fieldNos_;
    TVellumParamBindings bindings_;
    // After a first row posted through the table component, the later runs build their record in
    // a buffer of their own and post it through the component's cursor.
    bool posted_ = false;
    void* record_ = nullptr;
};

class TVellumSQLUpdate : public TVellumSQLCommand {
public:
    using TVellumSQLCommand::TVellumSQLCommand;
    void Parse() override;
    void Execute(TVellumQueryService* query, bool execute, uint8_t& resultReadOnly, uint8_t requestLive) override;
    bool CanRunAgain() override;
    bool RebindParams(const TVellumSQLParams& params) override;

    std::string TableName;
    std::string Password;  // accepted, not used
    std::vector<std::string> Columns;
    std::vector<std::unique_ptr<TVellumExpression>> Values;
    std::unique_ptr<TVellumSQLSelect> Select;

private:
    TVellumParamBindings bindings_;
    // The values of a run whose SET values are all constants, kept for its storage.
    std::vector<TVellumVariant*> constants_;
};

class TVellumSQLDelete : public TVellumSQLCommand {
public:
    using TVellumSQLCommand::TVellumSQLCommand;
    void Parse() override;
    void Execute(TVellumQueryService* query, bool execute, uint8_t& resultReadOnly, uint8_t requestLive) override;
    bool CanRunAgain() override;
    bool RebindParams(const TVellumSQLParams& params) override;

    std::unique_ptr<TVellumSQLSelect> Select;
};

// The live view an UPDATE or DELETE changes rows through: the result of select, run for the
// statement, when it is the base table itself; anything else raises ErrSQLResultNotLive.
TVellumTableService& LiveView(TVellumSQLSelect& select, TVellumQueryService* query, bool execute,
                              uint8_t& resultReadOnly);

// ---------------------------------------------------------------------------------------------
// Data-definition and transaction statements (VellumSQLProcessor_ddl.cpp). They parse column
// definitions into TSQLFieldDef objects and do their work through a table component made for
// the run (VellumServices.h), freed when Execute ends. None gives a result or counts rows.

// One column definition as written. Only the attributes whose "given" byte is set are applied
// to a table's field.
class TSQLFieldDef {
public:
    std::string Name;
    uint8_t TypeGiven = 0;
    uint8_t FieldType = 0;
    uint8_t SizeGiven = 0;
    int32_t Size = 0;
    uint8_t NullGiven = 0;
    uint8_t NotNull = 0;
    uint8_t IncrementGiven = 0;
    int64_t Increment = 0;
    uint8_t InitialValueGiven = 0;
    int64_t InitialValue = 0;
    uint8_t SequenceMinGiven = 0;
    int64_t SequenceMin = 0;
    uint8_t SequenceMaxGiven = 0;
    int64_t SequenceMax = 0;
    uint8_t CycledGiven = 0;
    uint8_t Cycled = 0;
    uint8_t BlobBlockSizeGiven = 0;
    int32_t BlobBlockSize = 0;
    uint8_t BlobCompressionAlgorithmGiven = 0;
    uint8_t BlobCompressionAlgorithm = 0;
    uint8_t BlobCompressionModeGiven = 0;
    uint8_t BlobCompressionMode = 0;
    uint8_t DefaultGiven = 0;
    TVellumVariant DefaultValue;
    uint8_t MinValueGiven = 0;
    TVellumVariant MinValue;
    uint8_t MaxValueGiven = 0;
    TVellumVariant MaxValue;
};

class TSQLFieldDefs {
public:
    // A new, cleared definition, appended.
    TSQLFieldDef* Add();
    int32_t Count() const { return static_cast<int32_t>(items_.size()); }
    TSQLFieldDef* Items(int32_t index) const { return items_.at(static_cast<size_t>(index)).get(); }

private:
    std::vector<std::unique_ptr<TSQLFieldDef>> items_;
};

// One column of a primary key or of a CREATE INDEX column list.
struct TVellumIndexField {
    std::string Name;
    uint8_t Descending = 0;
    uint8_t NoCase = 0;
};

// What CREATE, DROP and ALTER TABLE share: the table name, the column list with its inline and
// table keys, and the table component they work through.
class TVellumDDLTableManipulation : public TVellumSQLCommand {
public:
    using TVellumSQLCommand::TVellumSQLCommand;

    // The end check: a token the statement left unread raises 30246.
    void Parse() override;

    std::unique_ptr<TVellumForeignKeyDefs> ForeignKeys;  // made at the first FOREIGN KEY
    std::string TableName;
    TSQLFieldDefs FieldDefs;
    std::string PrimaryKeyName;
    std::vector<TVellumIndexField> PrimaryKeyFields;
    std::vector<std::string> UniqueFields;

protected:
    // [MEMORY] name at Token; Token is then the token after the name.
    void ParseTableName();
    // "(" column | table key [, …] ")" from Token; Token is then the ")".
    void ParseColumnList();
    // PRIMARY [KEY] [name] (column [options] [, …]) and FOREIGN KEY [name] (columns)
    // REFERENCES table [MATCH …] [ON UPDATE|DELETE action …], from Token on; Token is then the
    // token after the key.
    void ParseTablePrimaryKey();
    void ParseTableForeignKey();

    // The table component the statement works through, named TableName, in the query's
    // database and session, in memory with MEMORY or when the query is.
    std::unique_ptr<TVellumTableService> MakeTable() const;
    // The primary index (when the statement has key columns) and the UNIQUE columns' indexes,
    // added to indexDefs: the component's own for a new table, its restructure definitions for
    // a changed one (its own still describe the table as it is). Made-up names are drawn again
    // while either list has them.
    void AddPrimaryKeyIndex(TVellumTableService& table, tw::TIndexDefs& indexDefs) const;
    void AddUniqueIndexes(TVellumTableService& table, tw::TIndexDefs& indexDefs) const;

private:
    void ParseColumnType(TSQLFieldDef& def);
    void ParseColumnOptions(TSQLFieldDef& def);
    void ParseDefault(TSQLFieldDef& def);
    void ParseRangeBound(const TSQLFieldDef& def, TVellumVariant& bound);
    void ParseInlinePrimaryKey(const TSQLFieldDef& def);
    // ASC, CASE, DESC or NOCASE at Token: sets the flag, demands a next token and returns true.
    bool ParseKeyColumnOption(TVellumIndexField& field);
    // An integer option's value, "-" or "+" allowed before it.
    int64_t ParseInt64();
};

class TVellumDDLCreateTable : public TVellumDDLTableManipulation {
public:
    using TVellumDDLTableManipulation::TVellumDDLTableManipulation;
    void Parse() override;
    void Execute(TVellumQueryService* query, bool execute, uint8_t& resultReadOnly, uint8_t requestLive) override;
};

// DROP TABLE of a missing table is no error.
class TVellumDDLDropTable : public TVellumDDLTableManipulation {
public:
    using TVellumDDLTableManipulation::TVellumDDLTableManipulation;
    void Parse() override;
    void Execute(TVellumQueryService* query, bool execute, uint8_t& resultReadOnly, uint8_t requestLive) override;

    uint8_t Cascade = 0;
};

class TVellumDDLAlterTable : public TVellumDDLTableManipulation {
public:
    using TVellumDDLTableManipulation::TVellumDDLTableManipulation;
    void Parse() override;
    void Execute(TVellumQueryService* query, bool execute, uint8_t& resultReadOnly, uint8_t requestLive) override;

    // 0 add columns, 1 drop columns, 2 alter columns, 3 rename columns, 4 rename table,
    // 5 drop constraint, 6 add primary key, 7 add foreign key.
    uint8_t AlterKind = 0;
    std::vector<std::string> DropColumns;
    std::vector<std::string> RenameOldNames;
    std::vector<std::string> RenameNewNames;
    std::string NewTableName;
    std::string ConstraintName;
    uint8_t Cascade = 0;

private:
    void ApplyToDefinitions(TVellumTableService& table);
};

// RENAME [TABLE] name TO new name; starts on the name.
class TVellumDDLRenameTable : public TVellumDDLAlterTable {
public:
    using TVellumDDLAlterTable::TVellumDDLAlterTable;
    void Parse() override;
};

class TVellumDDLCreateIndex : public TVellumSQLCommand {
public:
    using TVellumSQLCommand::TVellumSQLCommand;
    void Parse() override;
    void Execute(TVellumQueryService* query, bool execute, uint8_t& resultReadOnly, uint8_t requestLive) override;

    uint8_t Unique = 0;
    uint8_t IfNotExists = 0;
    std::string IndexName;
    std::string TableName;
    std::string Password;  // accepted, not used
    std::vector<TVellumIndexField> IndexFields;
};

class TVellumDDLDropIndex : public TVellumSQLCommand {
public:
    using TVellumSQLCommand::TVellumSQLCommand;
    void Parse() override;
    void Execute(TVellumQueryService* query, bool execute, uint8_t& resultReadOnly, uint8_t requestLive) override;

    uint8_t IfExists = 0;
    std::string TableName;
    std::string IndexName;
    std::string Password;  // accepted, not used
};

// The databases of this engine refuse transactions: the three statements are accepted and
// change nothing, as callers expect of them.
class TVellumStartTransaction : public TVellumSQLCommand {
public:
    using TVellumSQLCommand::TVellumSQLCommand;
    void Parse() override;
    void Execute(TVellumQueryService*, bool, uint8_t&, uint8_t) override {}
};

class TVellumCommit : public TVellumSQLCommand {
public:
    using TVellumSQLCommand::TVellumSQLCommand;
    void Parse() override;
    void Execute(TVellumQueryService*, bool, uint8_t&, uint8_t) override {}

    uint8_t Flush = 1;  // 0 with NOFLUSH
};

class TVellumRollback : public TVellumSQLCommand {
public:
    using TVellumSQLCommand::TVellumSQLCommand;
    void Parse() override;
    void Execute(TVellumQueryService*, bool, uint8_t&, uint8_t) override {}
};

} // namespace vellum
