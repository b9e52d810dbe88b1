// SELECT and query expressions: their parsers, the operator trees built from them, and the run
// of every statement with a result cursor (locking, SELECT INTO, whether the result is live).
#include "engine/sql/VellumSQLProcessor.h"

#include "engine/sql/VellumExprParser.h"
#include "engine/storage/VellumMemory.h"

#include <charconv>
#include <typeinfo>
#include <exception>
#include <string_view>

namespace vellum {

namespace {

using namespace sql_messages;

constexpr const char* kPseudonymExpected = "Field pseudonym expected, but '%s' found at line %d, column %d";

// A reserved word may serve as a table name but not as an alias. Without that difference, the word
// that opens the next clause would be taken for the name of a column or table.
constexpr TTokenTypes kNameTypes{tktString, tktQuotedString, tktBracketedString};
constexpr TTokenTypes kTableNameTypes{tktString, tktQuotedString, tktBracketedString, tktReservedWord};

bool Is(const TToken& token, TTokenType type) { return token.TokenType == type; }

// The value of an integer token; false when it does not fit.
bool TokenInt(const TToken& token, int32_t& value)
{
    const char* end = token.Text.data() + token.Text.size();
    auto [ptr, ec] = std::from_chars(token.Text.data(), end, value);
    return ec == std::errc() && ptr == end;
}

// ParseJoins asks this after each join it has made, to decide whether the chain goes on or the
// token belongs to the next clause.
bool IsJoinWord(const TToken& token)
{
    for (const char* word : {"CROSS", "NATURAL", "INNER", "LEFT", "RIGHT", "FULL", "OUTER", "JOIN"})
        if (IsWord(token, word)) return true;
    return false;
}

TVellumFields FieldsOf(std::vector<TVellumSelectListItem> items)
{
    TVellumFields fields;
    fields.Items = std::move(items);
    return fields;
}

// Unlocks a tree's tables when a run ends, however it ends.
class UnlockGuard {
public:
    // Made after LockTables has returned, so a lock that fails is not followed by an unlock here.
    explicit UnlockGuard(TVellumAO& root) : root_(root) {}
    ~UnlockGuard()
    {
        try {
            root_.UnlockTables();
        } catch (...) {
            // A destructor reports nothing; the tables are released with their components.
        }
    }
    UnlockGuard(const UnlockGuard&) = delete;
    UnlockGuard& operator=(const UnlockGuard&) = delete;

private:
    // A plain reference, so the tree has to outlive the guard. In Execute the tree is declared
    // outside the guard's block for this reason.
    TVellumAO& root_;
};

// The names of a ";"- or ","-separated list.
std::vector<std::string> SplitNames(const std::string& text)
{
    std::vector<std::string> names;
    std::string current;
    // The added ";" closes the last name, which would otherwise stay in current. "Id; Name,,Age"
    // gives Id, Name and Age: outer spaces are cut and the empty piece between the two commas is
    // dropped.
    for (char c : text + ";") {
        if (c == ';' || c == ',') {
            const size_t first = current.find_first_not_of(' ');
            if (first != std::string::npos) names.push_back(current.substr(first, current.find_last_not_of(' ') - first + 1));
            current.clear();
        } else {
            current += c;
        }
    }
    return names;
}

bool HasName(const std::vector<std::string>& names, const std::string& name)
{
    for (const std::string& n : names)
        if (SameColumnName(n, name)) return true;
    return false;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Table references and query expression nodes

void TVellumTableReference::MakeJoin(std::unique_ptr<TVellumTableReference> right, uint8_t joinType,
                                     std::unique_ptr<TVellumExpression> on,
                                     std::unique_ptr<std::vector<std::string>> usingColumns, uint8_t natural)
{
    // The node turns into the join in place and its old content moves down into a new left child.
    // References to the node stay good and then mean the whole join, which lets ParseJoins loop on
    // one object: a JOIN b ON x JOIN c ON y becomes ((a, b), c).
    auto left = std::make_unique<TVellumTableReference>(std::move(*this));
    // The moved-from members are reset before they are set anew.
    *this = TVellumTableReference{};
    // A join carries the names of its left side, and through it those of the leftmost table.
    // ReferenceOperator reads them when it qualifies USING columns: where the left side is itself
    // a join of a and b, the columns are looked up under a's alias or name.
    SessionName = left->SessionName;
    DatabaseName = left->DatabaseName;
    TableName = left->TableName;
    Alias = left->Alias;
    InMemory = left->InMemory;
    // This move comes after the names are copied, because they are read through the same pointer.
    Left = std::move(left);
    Right = std::move(right);
    IsJoin = 1;
    JoinType = joinType;
    OnCondition = std::move(on);
    UsingColumns = std::move(usingColumns);
    Natural = natural;
}

void TVellumQueryExprNode::MakeBinary(uint8_t operation, std::unique_ptr<TVellumQueryExprNode> right,
                                      std::unique_ptr<std::vector<std::string>> columns, uint8_t corresponding,
                                      uint8_t all)
{
    // The node grows in place, as in MakeJoin, so a chain of operations leans to the left: A UNION
    // B EXCEPT C becomes (A UNION B) EXCEPT C. The Select moves down with the left child, and a
    // node with an Operation other than 0 has no Select of its own.
    auto left = std::make_unique<TVellumQueryExprNode>(std::move(*this));
    *this = TVellumQueryExprNode{};
    Left = std::move(left);
    Right = std::move(right);
    Operation = operation;
    CorrespondingColumns = std::move(columns);
    Corresponding = corresponding;
    All = all;
}

// ---------------------------------------------------------------------------------------------
// Statements with a result cursor

TVellumSQLCursorCommand::TVellumSQLCursorCommand(TVellumLexer& lexer, TVellumQueryService* query)
    : TVellumSQLCommand(lexer, query), Context(query)
{
}

TVellumSQLCursorCommand::~TVellumSQLCursorCommand() = default;

std::string TVellumSQLCursorCommand::QueryDatabaseName() const { return Query ? Query->GetDatabaseName() : ""; }

std::string TVellumSQLCursorCommand::QuerySessionName() const { return Query ? Query->GetSessionName() : ""; }

// Without a query, as a query in memory would.
bool TVellumSQLCursorCommand::QueryInMemory() const { return !Query || Query->GetInMemory(); }

namespace {

// The result is live only where the statement asks for it and the result is a live table's own;
// its cursor is marked so. The read-only flag for the caller.
uint8_t MarkResultReadOnly(TVellumAO& root, uint8_t requestLive)
{
    auto* table = AsTableOperator(&root);
    const uint8_t readOnly = requestLive && table && table->RequestLive ? 0 : 1;
    if (TVellumCursor* cursor = root.ResultCursor()) cursor->ReadOnly = readOnly != 0;
    return readOnly;
}

} // namespace

// The cursor is borrowed from the stored tree. It is null before a run has succeeded, and a
// pointer taken earlier must not be used once Execute has replaced the tree.
TVellumCursor* TVellumSQLCursorCommand::GetResultCursor()
{
    return ResultOperator ? ResultOperator->ResultCursor() : nullptr;
}

TVellumTableService* TVellumSQLCursorCommand::GetResultTable()
{
    return ResultOperator ? ResultOperator->ResultTable.get() : nullptr;
}

// A tree kept from the last run is tried first. Otherwise a new tree is built, locked, run, marked
// live or read-only and, for SELECT INTO, copied where needed. The tree is stored as the very last
// step, so a run that throws leaves no result behind.
void TVellumSQLCursorCommand::Execute(TVellumQueryService* query, bool execute, uint8_t& resultReadOnly,
                                      uint8_t requestLive)
{
    RowsAffected = 0;
    RequestLive = requestLive;
    RanKeptTree = false;
    // SELECT INTO does not take this way, since it has to make a new table on each run. When
    // RunKeptTree returns false, the tree is dropped below and a new one is built.
    if (ResultOperator && IntoTableName.empty() && RunKeptTree(*ResultOperator)) {
        RanKeptTree = true;
        if (execute) resultReadOnly = MarkResultReadOnly(*ResultOperator, requestLive);
        return;
    }
    // The old tree goes before the new one is built, so two results of one statement do not exist
    // side by side. It also means that a failure from here on leaves GetResultCursor returning
    // null.
    ResultOperator.reset();

    // The result goes to memory when INTO names MEMORY or when the query itself runs in memory, so
    // an in-memory query needs no keyword.
    const bool intoInMemory = MemoryKeyword || QueryInMemory();
    std::string intoDatabase = IntoDatabaseName;
    if (!IntoTableName.empty()) {
        if (!MemoryKeyword && intoDatabase.empty()) intoDatabase = QueryDatabaseName();
        // Making the result in place of a table that exists would drop its rows.
        std::unique_ptr<TVellumTableService> existing = ComponentFactory().CreateTable(nullptr);
        existing->SetDatabaseName(intoDatabase);
        existing->SetSessionName(QuerySessionName());
        existing->SetTableName(IntoTableName);
        if (intoInMemory) existing->SetInMemory(1);
        if (existing->GetExists())
            throw EVellumException(ErrSQLIntoTableExists, "Table '%s' already exists", {IntoTableName});
    }

    std::unique_ptr<TVellumAO> root = BuildOperatorTree(query);
    if (auto* table = AsTableOperator(root.get()); table && ShareBaseTable && IntoTableName.empty())
        table->ShareBase = true;
    if (auto* top = AsTopOperator(root.get()); top && ShareBaseTable && IntoTableName.empty())
        top->ShareBase = true;
    // Locking comes after the tree is complete, so that the call covers its tables, and before the
    // run reads any row.
    root->LockTables();
    {
        // The block ends before the tree is stored: the result lives on in ResultOperator, while
        // the locks are given up here, also when the run or the copy below throws.
        const UnlockGuard unlock(*root);
        // An operator that makes a result table of its own gets the INTO name before it runs, so
        // its rows are written straight to the target. One that reads its base table has no such
        // result, and its rows are copied after the run instead.
        if (!IntoTableName.empty() && !root->ReadsBaseTable())
            root->SetTableInfo(intoInMemory, IntoTableName, intoDatabase);
        root->Execute(true);

        // The execute flag decides only whether the result is marked and the caller told; the tree
        // has run in either case.
        if (execute) resultReadOnly = MarkResultReadOnly(*root, requestLive);

        if (!IntoTableName.empty() && root->ReadsBaseTable()) {
            std::unique_ptr<TVellumTableService> into = ComponentFactory().CreateTable(nullptr);
            into->SetDatabaseName(intoInMemory ? "MEMORY" : QueryDatabaseName());
            into->SetSessionName(QuerySessionName());
            into->SetTableName(IntoTableName);
            into->SetInMemory(intoInMemory ? 1 : 0);
            std::string error;
            // ImportTable reports failure through its return value and the error text. It is
            // turned into an exception here because the statement would otherwise seem to have
            // succeeded without its target table.
            if (!into->ImportTable(*root->ResultTable, error))
                throw EVellumException(10403, "Error importing table. Cannot copy data due to error: %s\r\n", {error});
        }
    }
    // Reached only when every step before it succeeded. The pointer moves but the operators stay
    // where they are, so cursors taken from the tree remain good.
    ResultOperator = std::move(root);
}

// ---------------------------------------------------------------------------------------------
// SELECT: parsing

// Copies of the expressions a tree takes over, as parsed.
struct TVellumSQLSelect::ParsedCopies {
    std::vector<std::unique_ptr<TVellumExpression>> Items;  // null for items that are no expression
    std::unique_ptr<TVellumExpression> Where;
    std::unique_ptr<TVellumExpression> Having;
    std::vector<std::unique_ptr<TVellumExpression>> OnConditions;  // in the order OnSlots gives
};

namespace {

// The ON conditions of the references, depth first.
void OnSlots(TVellumTableReference& reference, std::vector<std::unique_ptr<TVellumExpression>*>& slots)
{
    // A join without an ON condition still gives a slot, holding null, so the places in the list
    // depend on the shape of the joins alone. For (a JOIN b ON x) JOIN c ON y the order is y, then
    // x. The slots point into the references, so these must not be rebuilt while the list is in
    // use.
    if (!reference.IsJoin) return;
    slots.push_back(&reference.OnCondition);
    if (reference.Left) OnSlots(*reference.Left, slots);
    if (reference.Right) OnSlots(*reference.Right, slots);
}

// A copy of source (null stays null); false when it cannot be copied.
bool CopyExpression(const std::unique_ptr<TVellumExpression>& source, std::unique_ptr<TVellumExpression>& copy)
{
    copy.reset();
    if (!source) return true;
    copy = source->Clone();
    return copy != nullptr;
}

// A fresh copy of source with the parameters' values; false when that fails.
bool FreshExpression(const std::unique_ptr<TVellumExpression>& source, std::unique_ptr<TVellumExpression>& live,
                     const TVellumSQLParams& params)
{
    // The values go into the copy and leave source as it was parsed, so the same source can serve
    // any number of later runs.
    if (!CopyExpression(source, live)) return false;
    // A clause the statement does not have is null here, and that counts as success.
    return !live || RebindExpressionParams(*live, params);
}

} // namespace

TVellumSQLSelect::TVellumSQLSelect(TVellumLexer& lexer, TVellumQueryService* query)
    : TVellumSQLCursorCommand(lexer, query)
{
}

// The select items hold their expressions through raw pointers and have to be freed by hand. The
// other expressions are held by smart pointers.
TVellumSQLSelect::~TVellumSQLSelect() { FreeSelectExpressions(); }

// One expression that cannot be cloned makes the whole result null. RebindParams then returns
// false, so the statement runs once and cannot take new values.
std::unique_ptr<TVellumSQLSelect::ParsedCopies> TVellumSQLSelect::CopyParsed() const
{
    auto copies = std::make_unique<ParsedCopies>();
    for (const TVellumSelectListItem& item : SelectItems) {
        std::unique_ptr<TVellumExpression> copy;
        if (item.IsExpression && item.Expression) {
            copy = item.Expression->Clone();
            if (!copy) return nullptr;
        }
        // Plain columns get a null entry so that entry i belongs to SelectItems[i];
        // TakeFreshCopies pairs the two lists by index.
        copies->Items.push_back(std::move(copy));
    }
    if (!CopyExpression(Where, copies->Where) || !CopyExpression(Having, copies->Having)) return nullptr;
    std::vector<std::unique_ptr<TVellumExpression>*> slots;
    for (const std::unique_ptr<TVellumTableReference>& reference : FromList) OnSlots(*reference, slots);
    for (std::unique_ptr<TVellumExpression>* slot : slots) {
        copies->OnConditions.emplace_back();
        if (!CopyExpression(*slot, copies->OnConditions.back())) return nullptr;
    }
    return copies;
}

namespace {

// Whether every node of the tree is one whose state a new constant value and Prepare make anew.
bool RebindsInPlace(const TVellumExprNode& node)
{
    // The exact type is compared, so a class derived from one of these is refused as well, since
    // it may hold state that a new constant would not refresh. A condition such as a = :p AND b >
    // 3 is made of Boolean, comparison, field and constant nodes and passes; one node of another
    // type anywhere below refuses the whole tree.
    const std::type_info& type = typeid(node);
    const bool plain = type == typeid(TVellumExprNodeConst) || type == typeid(TVellumExprNodeField) ||
                       type == typeid(TVellumExprNodeComparison) ||
                       (type == typeid(TVellumExprNodeBoolean) &&
                        (node.OpCode == ExprOp::And || node.OpCode == ExprOp::Or || node.OpCode == ExprOp::Not));
    if (!plain) return false;
    for (const TVellumExprNodePtr& child : node.Children)
        if (!RebindsInPlace(*child)) return false;
    return true;
}

} // namespace

// There are two ways to take new values. If the last tree can be kept, they are only noted here
// and put into its condition at the next run; otherwise every expression is replaced by a fresh
// copy at once. False means the statement cannot be run again with them, as when no parsed copies
// were made.
bool TVellumSQLSelect::RebindParams(const TVellumSQLParams& params)
{
    if (!parsedCopies_) return false;
    pendingParams_ = nullptr;
    const ParsedCopies& copies = *parsedCopies_;
    // TreeBuilt is false when values are set twice with no run in between. The second call then
    // takes fresh copies, and RunKeptTree hands the fresh WHERE to the table instead of changing
    // the bound one.
    if (keepsTree_ && conditionRebinds_ && TreeBuilt) {
        // The kept tree takes the values at its next run (RunKeptTree), or the copies do when a
        // new tree is built after all.
        if (copies.Where && copies.Where->Root && !parsedWhere_.Fit(*copies.Where, params)) return false;
        // Only the address is kept, so the caller's parameters have to stay alive and in place
        // until the next run has used them.
        pendingParams_ = &params;
        // This opens the statement for one more run; BuildOperatorTree and RunKeptTree set the
        // flag again.
        TreeBuilt = false;
        return true;
    }
    return TakeFreshCopies(params);
}

// Puts a fresh copy with the given values in the place of every expression the last tree took
// over. It needs parsedCopies_. If it returns false, some expressions may already be replaced, so
// the statement must not be run on them; the callers raise an error or pass the false on.
bool TVellumSQLSelect::TakeFreshCopies(const TVellumSQLParams& params)
{
    // Cleared first, because the values are being used now. A later build would otherwise take the
    // copies a second time.
    pendingParams_ = nullptr;
    const ParsedCopies& copies = *parsedCopies_;
    FreeSelectExpressions();
    for (size_t i = 0; i < SelectItems.size() && i < copies.Items.size(); ++i) {
        std::unique_ptr<TVellumExpression> live;
        if (!FreshExpression(copies.Items[i], live, params)) return false;
        // The item owns the expression from here on, and FreeSelectExpressions deletes it.
        SelectItems[i].Expression = live.release();
    }
    if (!FreshExpression(copies.Where, Where, params) || !FreshExpression(copies.Having, Having, params)) return false;
    std::vector<std::unique_ptr<TVellumExpression>*> slots;
    for (const std::unique_ptr<TVellumTableReference>& reference : FromList) OnSlots(*reference, slots);
    // Copies and slots are paired by position, so with a different count a condition could land on
    // the wrong join.
    if (slots.size() != copies.OnConditions.size()) return false;
    for (size_t i = 0; i < slots.size(); ++i)
        if (!FreshExpression(copies.OnConditions[i], *slots[i], params)) return false;
    TreeBuilt = false;
    return true;
}

// Runs the statement again without building a tree: either the condition already bound to the
// cursor takes the new values, or a fresh condition replaces it. False means nothing was done and
// the caller must build a new tree. TreeBuilt has to be false here, which after a run means that
// RebindParams has been called.
bool TVellumSQLSelect::RunKeptTree(TVellumAO& root)
{
    auto* table = AsTableOperator(&root);
    if (!keepsTree_ || TreeBuilt || !table || !table->Materialized || !table->ShowsBase()) return false;
    if (pendingParams_) {
        // Refers to the parameters themselves, so it stays good after pendingParams_ is cleared.
        const TVellumSQLParams& params = *pendingParams_;
        TVellumCursor* cursor = table->BaseTable->Cursor();
        TVellumExpression* bound = cursor ? cursor->BoundFilterExpression : nullptr;
        const bool conditioned = parsedCopies_->Where && parsedCopies_->Where->Root;
        // The bound condition is reused only if the cursor and the parsed statement agree on
        // whether there is one. Where they differ, or there is no cursor, the fresh copies below
        // are used.
        if (cursor && (bound && bound->Root) == conditioned) {
            // Both are set before the values are tried, so a failing Rebind leaves the statement
            // spent until RebindParams is called again.
            TreeBuilt = true;
            pendingParams_ = nullptr;
            if (bound && !keptWhere_.Rebind(*bound, params)) RaiseStatementSpent();
            root.LockTables();
            const UnlockGuard unlock(root);
            // The order matters: the nodes first hold the new values, then Prepare works out their
            // state from them, and only then is the view reset, so that it is made anew under the
            // new condition. All but the first of these steps run under the locks.
            if (bound) bound->Root->Prepare();
            cursor->ResetView();
            return true;
        }
        if (!TakeFreshCopies(params)) RaiseStatementSpent();
    }
    // The whole condition went to the table the first time; the fresh copy goes the same way.
    TreeBuilt = true;
    keptWhere_.Forget();
    std::unique_ptr<TVellumExpression> condition;
    // Only the root node moves. Where itself stays as an empty shell, so the condition has one
    // owner, the new expression handed to the cursor below.
    if (Where && Where->Root) condition = std::make_unique<TVellumExpression>(std::move(Where->Root));
    root.LockTables();
    const UnlockGuard unlock(root);
    // The cursor owns the condition from here on and builds its view anew for it.
    table->BaseTable->SetFilterExpression(condition.release());
    return true;
}

// Called when the result is no longer wanted but the tree may serve another run. It keeps the
// operators and their bound condition and drops just the cursor's view; if that is not possible,
// the whole tree goes.
void TVellumSQLSelect::SetKeptTreeAside()
{
    auto* table = AsTableOperator(ResultOperator.get());
    // While an exception is passing through, the state of the tree is uncertain, so it is freed
    // rather than kept.
    if (keepsTree_ && table && table->ShowsBase() && std::uncaught_exceptions() == 0) {
        try {
            // The condition stays for the next run to take new values; its view goes.
            if (TVellumCursor* cursor = table->BaseTable->Cursor()) cursor->ResetView();
            return;
        } catch (...) {
            // Freed below: the next run builds its tree anew.
        }
    }
    // The condition dies with the tree, so what keptWhere_ noted about it must go as well.
    keptWhere_.Forget();
    ResultOperator.reset();
}

// Each pointer is set to null after the delete, so calling this again, as the destructor does
// after a failed build, frees nothing twice.
void TVellumSQLSelect::FreeSelectExpressions()
{
    for (TVellumSelectListItem& item : SelectItems) {
        delete item.Expression;
        item.Expression = nullptr;
    }
}

// The clauses are read in their fixed order. Each helper starts on its first token and leaves
// Token on the first one it did not use, so a clause that is absent simply fails its test and the
// next one is tried.
void TVellumSQLSelect::Parse()
{
    if (!ReadCurrentToken()) throw EVellumException(30155, kBlank);
    if (!IsReservedWord(*Token, Word::SELECT)) RefuseToken(*Token, 30156, kSQLTokenExpected);
    ReadNextToken();

    if (IsWord(*Token, "ALL") || IsReservedWord(*Token, Word::DISTINCT)) {
        // ALL is accepted and changes nothing, since keeping duplicates is what happens without
        // either word.
        Distinct = IsReservedWord(*Token, Word::DISTINCT) ? 1 : 0;
        ReadNextToken();
    }
    // The first number is the row count and the optional second one the first row: TOP 10, 5 sets
    // TopCount to 10 and TopFirstRow to 5. Without the clause TopCount is negative, which
    // BuildOperatorTree reads as no limit, so TOP 0 is still a limit.
    if (IsWord(*Token, "TOP")) {
        ReadNextToken();
        if (!Is(*Token, tktInt) || !TokenInt(*Token, TopCount)) RefuseToken(*Token, 30158, kIntegerExpected);
        ReadNextToken();
        if (Is(*Token, tktComma)) {
            ReadNextToken();
            if (!Is(*Token, tktInt) || !TokenInt(*Token, TopFirstRow)) RefuseToken(*Token, 30159, kIntegerExpected);
            ReadNextToken();
        }
    }
    ParseSelectList();
    if (IsWord(*Token, "INTO")) ParseInto();
    ParseFrom();

    // Tested by itself so that the user is told where INTO belongs, rather than that some word was
    // not expected.
    if (IsWord(*Token, "INTO"))
        throw EVellumException(11337, "INTO clause should be before FROM, line %d, column %d", {Token->Line, Token->Column});
    if (IsWord(*Token, "WHERE")) {
        ReadNextToken();
        Where = NewExpression();
        ParseCondition(*Where, *Lexer);
        // The condition parser reads from the lexer directly, so Token still shows an earlier
        // token until it is fetched again. The same holds after each ParseCondition and
        // ParseValue.
        ReadCurrentToken();
        // The select list is read before any condition, so it is complete here. With SELECT * it
        // is empty and there is nothing to hand over.
        if (!SelectAll) Where->ReplaceSelectItems(SelectItems.data(), static_cast<int32_t>(SelectItems.size()));
    }
    if (IsWord(*Token, "GROUP")) {
        ReadNextToken();
        if (!IsWord(*Token, "BY")) RefuseExpectedToken(*Token, 30185, "BY");
        ReadNextToken();
        ParseColumnRefList(GroupBy);
    }
    if (IsWord(*Token, "HAVING")) {
        ReadNextToken();
        Having = NewExpression();
        ParseCondition(*Having, *Lexer);
        ReadCurrentToken();
        if (!SelectAll) Having->ReplaceSelectItems(SelectItems.data(), static_cast<int32_t>(SelectItems.size()));
    }
    if (IsWord(*Token, "ORDER")) ParseOrderBy();
}

void TVellumSQLSelect::ParseSelectList()
{
    // A bare star has to be the whole list: the function returns right after it, and ParseFrom
    // refuses a comma that follows.
    if (Token->Text == "*" && !Is(*Token, tktQuotedString) && !Is(*Token, tktBracketedString)) {
        SelectAll = 1;
        ReadNextToken();
        return;
    }
    for (;;) {
        if (IsLoneColumnName()) {
            // The value grammar would reach the same column through every level of an
            // expression.
            TVellumSelectListItem& item = SelectItems.emplace_back();
            item.FieldName = Token->Text;
            item.AllFields = item.FieldName == "*";
            ReadNextToken();
            if (!Is(*Token, tktComma)) return;
            ReadNextToken();
            continue;
        }
        std::unique_ptr<TVellumExpression> expression = NewExpression();
        if (Is(*Token, tktNone)) RaiseSQLEnd(30161, *Token);
        ParseValue(*expression, *Lexer);
        ReadCurrentToken();
        if (expression->IsEmpty()) RefuseToken(*Token, 30160, kExpressionExpected);

        TVellumSelectListItem item;
        if (IsWord(*Token, "AS")) {
            ExpectNextToken(kNameTypes, 30162, kPseudonymExpected);
            item.Alias = Token->Text;
            ReadNextToken();
        } else if (kNameTypes.Contains(Token->TokenType)) {
            // The alias may follow without AS, as in Price * 2 Total. FROM and INTO are not taken
            // for an alias as long as the lexer gives them as reserved words, which kNameTypes
            // leaves out.
            item.Alias = Token->Text;
            ReadNextToken();
        }
        // An expression that is just one column is reduced to its names and freed at the end of
        // the turn. This matters later: any item with IsExpression set adds a computed column to
        // the table and stops the tree from being kept.
        item.IsExpression = !expression->IsSingleField();
        if (item.IsExpression) {
            item.Expression = expression.release();
        } else {
            expression->GetFieldName(item.TableName, item.FieldName);
            item.AllFields = item.FieldName == "*";
        }
        SelectItems.push_back(std::move(item));
        if (!Is(*Token, tktComma)) return;
        ReadNextToken();
    }
}

// A shortcut for the commonest list items. It looks one token ahead without consuming it, so when
// the answer is no, ParseValue starts at the same token as if nothing had been tried.
bool TVellumSQLSelect::IsLoneColumnName() const
{
    // A plain name, not a word the grammar reads otherwise, then ',' or FROM: no alias, no
    // qualifier, no operator, no call.
    if (Token->TokenType == tktString) {
        const char c = Token->Text.empty() ? '\0' : Token->Text[0];
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_')) return false;
    } else if (Token->TokenType != tktBracketedString) {
        // Quoted text, numbers and other tokens go through ParseValue, which tells columns and
        // values apart.
        return false;
    }
    const TToken* next = Lexer->PeekTokenRef();
    return next && (next->TokenType == tktComma || IsReservedWord(*next, Word::FROM));
}

void TVellumSQLSelect::ParseInto()
{
    // The position is kept because a SELECT cannot know whether it is part of a compound query.
    // TVellumSQLUnion::Parse finds that out later and reports this line and column.
    IntoToken = *Token;
    ExpectNextToken(kTableNameTypes, 30165, kTableNameExpected);
    if (IsReservedWord(*Token, Word::MEMORY)) {
        MemoryKeyword = 1;
        ExpectNextToken(kTableNameTypes, 30165, kTableNameExpected);
    }
    IntoTableName = Token->Text;
    ReadNextToken();
    if (Is(*Token, tktDot)) {
        // The first name turns out to be the database once a dot follows: INTO Archive.Orders
        // first stores Archive as the table, then moves it here and stores Orders in its place.
        IntoDatabaseName = IntoTableName;
        ExpectNextToken(kNameTypes, 30166, kTableNameExpected);
        IntoTableName = Token->Text;
        ReadNextToken();
    }
}

// Each entry between commas becomes one element of FromList, with its JOIN chain folded into it.
// The entries are joined with one another only in BuildOperatorTree, where WHERE can supply the
// keys.
void TVellumSQLSelect::ParseFrom()
{
    if (!IsWord(*Token, "FROM")) RefuseExpectedToken(*Token, 30184, "FROM");
    constexpr TTokenTypes referenceStarts{tktString, tktQuotedString, tktBracketedString, tktReservedWord,
                                          tktLeftParenthesis};
    ExpectNextToken(referenceStarts, 30180, kTableNameExpected);
    for (;;) {
        auto reference = std::make_unique<TVellumTableReference>();
        if (!ParseTableReference(*reference)) RefuseToken(*Token, 30180, kTableNameExpected);
        FromList.push_back(std::move(reference));
        if (!Is(*Token, tktComma)) return;
        ExpectNextToken(referenceStarts, 30181, kTableNameExpected);
    }
}

// Reads one table, or a reference in parentheses, and then the joins that follow it, all into the
// same object. False means the token cannot start a reference; nothing has been read then, and the
// caller reports the error with its own code.
bool TVellumSQLSelect::ParseTableReference(TVellumTableReference& reference)
{
    if (kTableNameTypes.Contains(Token->TokenType)) {
        reference.InMemory = QueryInMemory() ? 1 : 0;
        if (IsReservedWord(*Token, Word::MEMORY)) {
            reference.InMemory = 1;
            ExpectNextToken(kTableNameTypes, 30180, kTableNameExpected);
        }
        reference.DatabaseName = QueryDatabaseName();
        reference.TableName = Token->Text;
        // When the statement ends right after the table name, the optional parts are skipped and
        // the reference is complete as it stands.
        if (ReadNextToken()) {
            if (Is(*Token, tktDot)) {
                ExpectNextToken(kTableNameTypes, 30180, kTableNameExpected);
                reference.DatabaseName = reference.TableName;
                reference.TableName = Token->Text;
                ReadNextToken();
            }
            if (IsWord(*Token, "AS")) {
                ExpectNextToken(kNameTypes, 30177, kPseudonymExpected);
                reference.Alias = Token->Text;
                // A name without AS counts as an alias only if it is a plain or bracketed one, so
                // a reserved word such as JOIN is left for the code that follows.
                ReadNextToken();
            } else if (Is(*Token, tktString) || Is(*Token, tktBracketedString)) {
                reference.Alias = Token->Text;
                ReadNextToken();
            }
            if (IsWord(*Token, "PASSWORD")) {
                ExpectNextToken({tktQuotedString}, 30178, kPasswordExpected);
                reference.Password = Token->Text;
                ReadNextToken();
            }
        }
        reference.IsJoin = 0;
        reference.SessionName = QuerySessionName();
    } else if (Is(*Token, tktLeftParenthesis)) {
        ReadNextToken();
        if (!ParseTableReference(reference)) RefuseToken(*Token, 30179, kFieldNameExpected);
        if (Is(*Token, tktRightParenthesis)) ReadNextToken();
    } else {
        return false;
    }
    ParseJoins(reference);
    return true;
}

// Folds the joins after a reference into it, one per turn. Token is on a reserved word at the
// start of each turn; if that word does not begin a join, it is left for the caller.
void TVellumSQLSelect::ParseJoins(TVellumTableReference& reference)
{
    constexpr TTokenTypes word{tktReservedWord};
    while (Is(*Token, tktReservedWord)) {
        uint8_t natural = 0;
        // A bare JOIN is an inner join.
        uint8_t joinType = JoinTypeInner;
        bool keyword = false;
        if (IsWord(*Token, "CROSS")) {
            ExpectNextToken(word, 30168, kUnexpectedToken);
            joinType = JoinTypeCross;
            keyword = true;
        } else {
            if (IsWord(*Token, "NATURAL")) {
                natural = 1;
                keyword = true;
                ExpectNextToken(word, 30169, kUnexpectedToken);
            }
            if (IsWord(*Token, "INNER")) {
                keyword = true;
                ExpectNextToken(word, 30170, kUnexpectedToken);
            } else if (IsWord(*Token, "LEFT") || IsWord(*Token, "RIGHT") || IsWord(*Token, "FULL")) {
                const int32_t code = IsWord(*Token, "LEFT") ? 30171 : IsWord(*Token, "RIGHT") ? 30172 : 30173;
                joinType = IsWord(*Token, "LEFT") ? JoinTypeLeft : IsWord(*Token, "RIGHT") ? JoinTypeRight : JoinTypeFull;
                keyword = true;
                ExpectNextToken(word, code, kUnexpectedToken);
                // OUTER is optional and accepted only after LEFT, RIGHT or FULL.
                if (IsWord(*Token, "OUTER")) ExpectNextToken(word, 30174, kUnexpectedToken);
            }
        }
        if (!IsWord(*Token, "JOIN")) {
            // Without a join keyword, the reserved word belongs to a later clause, such as WHERE.
            // After a keyword like INNER there is no way back, so a missing JOIN is an error.
            if (!keyword) return;
            RefuseExpectedToken(*Token, 30175, "JOIN");
        }
        ReadNextToken();
        auto right = std::make_unique<TVellumTableReference>();
        // The right side reads its own joins first. In a JOIN b JOIN c ON x ON y, the join of b
        // and c takes x, and the outer join then takes y. In a JOIN b ON x JOIN c ON y, the ON
        // stops the inner call, so a and b are joined first.
        if (!ParseTableReference(*right)) RefuseToken(*Token, 30176, kTableNameExpected);

        std::unique_ptr<TVellumExpression> on;
        std::unique_ptr<std::vector<std::string>> usingColumns;
        // A join takes ON or USING, not both, and may have neither, as CROSS and NATURAL joins do.
        if (IsWord(*Token, "ON")) {
            ReadNextToken();
            on = NewExpression();
            ParseCondition(*on, *Lexer);
            ReadCurrentToken();
            if (!SelectAll) on->ReplaceSelectItems(SelectItems.data(), static_cast<int32_t>(SelectItems.size()));
        } else if (IsWord(*Token, "USING")) {
            ReadNextToken();
            if (!Is(*Token, tktLeftParenthesis)) RefuseExpectedToken(*Token, 30167, "(");
            ReadNextToken();
            usingColumns = std::make_unique<std::vector<std::string>>();
            ParseNameList(*usingColumns);
            if (Is(*Token, tktRightParenthesis)) ReadNextToken();
        }
        reference.MakeJoin(std::move(right), joinType, std::move(on), std::move(usingColumns), natural);
        if (!IsJoinWord(*Token)) return;
    }
}

void TVellumSQLSelect::ParseOrderBy()
{
    ReadNextToken();
    if (!IsWord(*Token, "BY")) RefuseExpectedToken(*Token, 30188, "BY");
    ReadNextToken();
    // Only the name is kept here. The columns of the index are not known until BuildOperatorTree
    // has opened the table, so OrderBy stays empty.
    if (IsReservedWord(*Token, Word::INDEX)) {
        ExpectNextToken(kNameTypes, 11244, kUnexpectedToken);
        OrderByIndexName = Token->Text;
        ReadNextToken();
        return;
    }
    constexpr TTokenTypes specStarts{tktString, tktQuotedString, tktBracketedString, tktInt, tktReservedWord};
    // Each entry is a column name or number, then an optional direction, then an optional NOCASE,
    // in that order. ORDER BY t.Name DESC NOCASE, 2 gives an entry with table t, field Name and
    // both flags set, and a second one with ColumnNumber 2.
    for (;;) {
        if (!specStarts.Contains(Token->TokenType)) RefuseToken(*Token, 30187, kFieldNameExpected);
        TVellumSortSpecification sortItem;
        if (Is(*Token, tktInt)) {
            if (!TokenInt(*Token, sortItem.ColumnNumber)) RefuseToken(*Token, 30187, kFieldNameExpected);
        } else {
            sortItem.FieldName = Token->Text;
        }
        ReadNextToken();
        if (Is(*Token, tktDot)) {
            // What was read as the field was the qualifier, so it moves over before the real field
            // name is stored.
            sortItem.TableName = sortItem.FieldName;
            ExpectNextToken(kTableNameTypes, 30186, kUnexpectedToken);
            sortItem.FieldName = Token->Text;
            ReadNextToken();
        }
        if (IsWord(*Token, "ASC") || IsWord(*Token, "DESC")) {
            sortItem.Descending = IsWord(*Token, "DESC") ? 1 : 0;
            ReadNextToken();
        }
        if (IsWord(*Token, "NOCASE")) {
            sortItem.NoCase = 1;
            ReadNextToken();
        }
        OrderBy.push_back(std::move(sortItem));
        if (!Is(*Token, tktComma)) return;
        ExpectNextToken(specStarts, 30189, kUnexpectedToken);
    }
}

// ---------------------------------------------------------------------------------------------
// SELECT: the operator tree

namespace {

// The name of result column n (1-based). An operator without a projection of its own (a set
// operation) shows its visible columns.
std::string OrderColumnName(TVellumAO& root, int32_t n)
{
    // Hidden columns are not counted: with a hidden A followed by B and C, number 2 is C. Number
    // 0, or one past the last visible column, matches nothing and falls through to the call that
    // raises the error.
    if (!root.Projection.empty()) return root.GetOrderColumn(n);
    int32_t visible = 0;
    for (const TVellumFieldLink& column : root.Columns)
        if (!column.Hidden && ++visible == n) return column.Name;
    return root.GetOrderColumn(n);  // raises 11395
}

} // namespace

// Turns the sort entries into ";"-separated lists of the operator's own column names and sets them
// in one call. The projection has to be set before this, because column numbers are looked up in
// it.
void ApplyOrderBy(TVellumAO& root, const std::vector<TVellumSortSpecification>& orderBy, const std::string& indexName,
                  bool grouped)
{
    if (orderBy.empty()) return;
    std::string fields;
    std::string descending;
    std::string noCase;
    // A column stands in the field list and again in the list of each option it has: Name DESC,
    // Age gives the fields "Name;Age" and the descending list "Name", if the operator uses the
    // same names.
    auto append = [](std::string& list, const std::string& name) { list += (list.empty() ? "" : ";") + name; };
    for (const TVellumSortSpecification& sortItem : orderBy) {
        const std::string name = sortItem.ColumnNumber >= 0 ? OrderColumnName(root, sortItem.ColumnNumber) : sortItem.FieldName;
        TVellumIntegerArray matches(0, 1, 100);
        root.FindColumns(name, sortItem.TableName, !grouped, &matches, false);
        if (matches.Count() == 0)
            throw EVellumException(30195, "Column '%s' from ORDER BY clause not found", {name});
        // Where several columns match, the first one is used and no error is raised.
        const std::string column = root.GetColumnName(matches[0], false);
        append(fields, column);
        if (sortItem.Descending) append(descending, column);
        if (sortItem.NoCase) append(noCase, column);
    }
    root.SetOrderBy(fields, descending, noCase, indexName, true);
}

// Builds the operators for one FROM entry from the bottom up: a table becomes a table operator,
// and a join builds both its sides before itself, since its keys are searched for among their
// columns.
std::unique_ptr<TVellumAO> TVellumSQLSelect::ReferenceOperator(TVellumTableReference& reference)
{
    if (!reference.IsJoin) {
        // The one table of the FROM list takes the select list's computed columns as well.
        int32_t computed = 0;
        if (FromList.size() == 1 && FromList.front().get() == &reference)
            for (const TVellumSelectListItem& item : SelectItems) computed += item.IsExpression ? 1 : 0;
        // The fallback name is held in a local of its own so that the reference below has a string
        // to refer to that lives until the operator has been made.
        const std::string queryDatabase = reference.DatabaseName.empty() ? QueryDatabaseName() : std::string();
        const std::string& database = reference.DatabaseName.empty() ? queryDatabase : reference.DatabaseName;
        return std::make_unique<TVellumAOTable>(database, reference.SessionName, reference.TableName, reference.Alias,
                                                reference.InMemory != 0, RequestLive != 0, reference.Password,
                                                computed);
    }
    std::unique_ptr<TVellumAO> left = ReferenceOperator(*reference.Left);
    std::unique_ptr<TVellumAO> right = ReferenceOperator(*reference.Right);
    std::vector<TVellumSelectListItem> leftFields;
    std::vector<TVellumSelectListItem> rightFields;
    // These two kinds take no keys from ON, USING or WHERE: a natural join is told so by its own
    // flag, and a cross join pairs every row with every other.
    if (!reference.Natural && reference.JoinType != JoinTypeCross) {
        if (reference.UsingColumns) {
            for (const std::string& name : *reference.UsingColumns) {
                TVellumSelectListItem item;
                item.FieldName = name;
                // An alias hides the table name, so the columns are looked up under the alias
                // where there is one.
                item.TableName = reference.Left->Alias.empty() ? reference.Left->TableName : reference.Left->Alias;
                leftFields.push_back(item);
                item.TableName = reference.Right->Alias.empty() ? reference.Right->TableName : reference.Right->Alias;
                rightFields.push_back(item);
            }
        } else {
            if (reference.OnCondition)
                ExtractJoinFields(*reference.OnCondition, left.get(), right.get(), leftFields, rightFields);
            // WHERE pairs may serve as keys only where the join drops unmatched rows anyway.
            if (Where && reference.JoinType == JoinTypeInner)
                ExtractJoinFields(*Where, left.get(), right.get(), leftFields, rightFields);
        }
    }
    const TVellumFields leftList = FieldsOf(std::move(leftFields));
    const TVellumFields rightList = FieldsOf(std::move(rightFields));
    // The two lists are filled in pairs, so testing the left one is enough. Without keys the join
    // gets null for both instead of empty lists.
    const bool keyed = leftList.Count() > 0;
    auto join = std::make_unique<TVellumAOJoin>(std::move(left), std::move(right), reference.JoinType,
                                                reference.Natural != 0, keyed ? &leftList : nullptr,
                                                keyed ? &rightList : nullptr);
    // The ON condition goes to its own join. Applied at the root, like WHERE, it would also remove
    // the unmatched rows that an outer join has to keep.
    if (reference.OnCondition && !reference.OnCondition->IsEmpty())
        PushDownConditions(*reference.OnCondition, join.get(), false, true);
    return join;
}

// Turns the parsed statement into a tree, from the bottom up: tables and joins, WHERE, grouping,
// row limits, projection, HAVING and ORDER BY. The tree takes the expressions over, so each build
// needs a set that has not been used yet.
std::unique_ptr<TVellumAO> TVellumSQLSelect::BuildOperatorTree(TVellumQueryService* query)
{
    // Values noted for a kept tree that was not used after all are put into fresh copies here,
    // before the check below, since taking the copies clears TreeBuilt.
    if (pendingParams_ && !TakeFreshCopies(*pendingParams_)) RaiseStatementSpent();
    if (TreeBuilt) RaiseStatementSpent();
    // Taken before the tree takes the expressions over.
    if (KeepParsed && !parsedCopies_) parsedCopies_ = CopyParsed();
    // Set before anything can fail, because a build that stops halfway may already have moved some
    // expressions. The statement then counts as spent until it gets fresh ones.
    TreeBuilt = true;
    keptWhere_.Forget();
    Context = query;
    std::unique_ptr<TVellumAO> root;
    for (const std::unique_ptr<TVellumTableReference>& reference : FromList) {
        std::unique_ptr<TVellumAO> right = ReferenceOperator(*reference);
        if (!root) {
            root = std::move(right);
            continue;
        }
        std::vector<TVellumSelectListItem> leftFields;
        std::vector<TVellumSelectListItem> rightFields;
        // A comma between tables is an inner join if WHERE links them and a cross join if not:
        // FROM a, b WHERE a.Id = b.Id is keyed on Id. Each further table is matched against
        // everything joined so far.
        if (Where) ExtractJoinFields(*Where, root.get(), right.get(), leftFields, rightFields);
        const TVellumFields leftList = FieldsOf(std::move(leftFields));
        const TVellumFields rightList = FieldsOf(std::move(rightFields));
        const bool keyed = leftList.Count() > 0;
        root = std::make_unique<TVellumAOJoin>(std::move(root), std::move(right), keyed ? JoinTypeInner : JoinTypeCross,
                                               false, keyed ? &leftList : nullptr, keyed ? &rightList : nullptr);
    }

    // ORDER BY INDEX: the index's fields in its directions, from the one table read.
    std::vector<TVellumSortSpecification> orderBy = OrderBy;
    if (!OrderByIndexName.empty()) {
        // The order can be taken from an index only if the root is a single table. With a join the
        // cast gives null, and the index is reported as not found.
        auto* table = dynamic_cast<TVellumAOTable*>(root.get());
        const tw::TIndexDef* index = nullptr;
        if (table && table->BaseTable) {
            tw::TIndexDefs& defs = table->BaseTable->IndexDefs();
            for (int i = 0; i < defs.Count() && !index; ++i)
                if (SameColumnName(defs[i].Name, OrderByIndexName)) index = &defs[i];
        }
        if (!index)
            throw EVellumException(ErrSQLOrderIndexNotFound, "Index '%s' from ORDER BY clause not found",
                                   {OrderByIndexName});
        const std::vector<std::string> descending = SplitNames(index->DescFields);
        const std::vector<std::string> noCase = SplitNames(index->CaseInsFields);
        for (const std::string& name : SplitNames(index->Fields)) {
            TVellumSortSpecification sortItem;
            sortItem.FieldName = name;
            // The option on the index turns every field round, while the list names single ones:
            // the fields "Last;First" with "First" listed as descending sort Last upwards and
            // First downwards.
            sortItem.Descending = (index->Options & tw::ixDescending) || HasName(descending, name) ? 1 : 0;
            sortItem.NoCase = HasName(noCase, name) ? 1 : 0;
            // This adds to the local copy. The statement's own OrderBy stays as parsed, so a later
            // build does not add the fields a second time.
            orderBy.push_back(sortItem);
        }
    }

    // An aggregate in the select list groups as well, even without GROUP BY: SELECT COUNT(*) FROM
    // t treats the whole table as one group.
    bool grouped = GroupBy.Count() > 0;
    if (!grouped && !SelectAll)
        for (const TVellumSelectListItem& item : SelectItems)
            if (item.IsExpression && item.Expression && item.Expression->IsAggregated()) grouped = true;
    if (Having && !grouped) throw EVellumException(30144, "Search condition is not applicable");
    // A tree is kept only if it is a plain read of one table, where a new run differs in nothing
    // but the WHERE condition. An ORDER BY does not stand in the way, as it takes no parameters.
    keepsTree_ = KeepParsed && FromList.size() == 1 && !FromList.front()->IsJoin && !grouped && TopCount < 0 &&
                 !Distinct && IntoTableName.empty();
    for (const TVellumSelectListItem& item : SelectItems)
        if (item.IsExpression) keepsTree_ = false;
    // The parsed copy is examined, not Where, because the steps below take Where apart.
    conditionRebinds_ = keepsTree_ && parsedCopies_ &&
                        (!parsedCopies_->Where || !parsedCopies_->Where->Root || RebindsInPlace(*parsedCopies_->Where->Root));

    // The first pass, before grouping, lets the condition remove rows before they are grouped or
    // counted. What it cannot place stays in Where for the second pass at the end.
    if (Where) PushDownConditions(*Where, root.get(), false);
    if (grouped) {
        // A copied input needs a column to copy, also when only COUNT(*) reads it.
        // One column serves: the group columns and the aggregates' arguments come by themselves,
        // and every column would copy each row whole, BLOBs included.
        if (!root->ReadsBaseTable() && root->ColumnCount() > 0) {
            const TVellumFieldLink& first = root->Columns[0];
            root->FindColumns(first.Name, first.TableAlias.empty() ? first.TableName : first.TableAlias, true, nullptr,
                              false);
        }
        try {
            root = std::make_unique<TVellumAOGroupBy>(std::move(root), &GroupBy);
        } catch (...) {
            FreeSelectExpressions();
            throw;
        }
    }
    if (TopCount >= 0) {
        // An operator that reads its base table directly has no result of its own to cut, so one
        // that limits rows is put on top. Other operators take the limits themselves.
        if (root->ReadsBaseTable()) root = std::make_unique<TVellumAOSQLTopRowCount>(std::move(root));
        root->SetRowLimits(TopFirstRow, TopCount);
    }
    root->SetProjection(SelectItems, Distinct != 0);
    // HAVING is placed on the finished root after grouping and projection, because it tests the
    // groups and not the rows read.
    if (grouped && Having) PushDownConditions(*Having, root.get(), true);
    ApplyOrderBy(*root, orderBy, OrderByIndexName, grouped);
    if (Where && !Where->IsEmpty()) {
        PushDownConditions(*Where, root.get(), false);
        // A part of the condition that found no operator is an error; ignoring it would return
        // rows the statement excludes.
        if (!Where->IsEmpty()) throw EVellumException(30144, "Search condition is not applicable");
    }
    return root;
}

// ---------------------------------------------------------------------------------------------
// Query expressions

void TVellumSQLUnion::Parse()
{
    if (!ReadCurrentToken()) throw EVellumException(30155, kBlank);
    Root = ParseQueryExpression();
    // Execute reads the INTO target from this command, not from the SELECT inside it, so a single
    // SELECT's target is copied up. Its ORDER BY stays where it is and is applied when its own
    // tree is built.
    if (Root->Operation == 0) {
        IntoTableName = Root->Select->IntoTableName;
        IntoDatabaseName = Root->Select->IntoDatabaseName;
        MemoryKeyword = Root->Select->MemoryKeyword;
    } else {
        // INTO belongs to a single SELECT; in a compound query it would be silently lost.
        std::vector<TVellumQueryExprNode*> pending{Root.get()};
        while (!pending.empty()) {
            TVellumQueryExprNode* node = pending.back();
            pending.pop_back();
            if (node->Select && !node->Select->IntoTableName.empty()) {
                const TToken& into = node->Select->IntoToken;
                throw EVellumException(ErrSQLIntoInCompound,
                                       "INTO clause is not allowed in a compound query, line %d, column %d",
                                       {into.Line, into.Column});
            }
            if (node->Left) pending.push_back(node->Left.get());
            if (node->Right) pending.push_back(node->Right.get());
        }
        // The ORDER BY after the last operand orders the whole result.
        TVellumQueryExprNode* last = Root.get();
        while (last->Right) last = last->Right.get();
        // The last SELECT has already read the ORDER BY as its own: in A UNION B ORDER BY x it
        // belongs to B at first. It moves up here so that it sorts the combined rows; left there,
        // it would sort B alone.
        OrderBy = std::move(last->Select->OrderBy);
        // A vector that has been moved from need not be empty, so it is cleared to make sure that
        // the operand does not sort as well.
        last->Select->OrderBy.clear();
    }
    CheckEndOfStatement(ErrSQLTrailingToken);
}

std::unique_ptr<TVellumQueryExprNode> TVellumSQLUnion::ParseQueryExpression()
{
    // UNION, MINUS and EXCEPT have the same rank and are taken from left to right, while INTERSECT
    // binds more tightly because it is read one level down. A UNION B INTERSECT C means A UNION (B
    // INTERSECT C).
    std::unique_ptr<TVellumQueryExprNode> node = ParseQueryTerm();
    while (IsWord(*Token, "UNION") || IsWord(*Token, "MINUS") || IsWord(*Token, "EXCEPT"))
        ParseSetOperation(*node, IsWord(*Token, "UNION") ? 1 : 2, &TVellumSQLUnion::ParseQueryTerm);
    return node;
}

std::unique_ptr<TVellumQueryExprNode> TVellumSQLUnion::ParseQueryTerm()
{
    std::unique_ptr<TVellumQueryExprNode> node = ParseQueryPrimary();
    while (IsWord(*Token, "INTERSECT")) ParseSetOperation(*node, 3, &TVellumSQLUnion::ParseQueryPrimary);
    return node;
}

std::unique_ptr<TVellumQueryExprNode> TVellumSQLUnion::ParseQueryPrimary()
{
    if (Is(*Token, tktLeftParenthesis)) {
        ReadNextToken();
        // Parentheses start again at the lowest rank, so (A UNION B) INTERSECT C does the union
        // first.
        std::unique_ptr<TVellumQueryExprNode> node = ParseQueryExpression();
        if (Is(*Token, tktRightParenthesis)) ReadNextToken();
        return node;
    }
    if (!IsReservedWord(*Token, Word::SELECT)) RefuseExpectedToken(*Token, 30194, "SELECT");
    auto node = std::make_unique<TVellumQueryExprNode>();
    node->Select = Create<TVellumSQLSelect>(*Lexer, Query);
    // The SELECT has read on through the shared lexer with a Token of its own, so this parser has
    // to fetch the current one again.
    ReadCurrentToken();
    return node;
}

// Reads the rest of an operation whose word is in Token and turns node into that operation. The
// caller passes the parser for the right operand, one level below its own, so A EXCEPT B EXCEPT C
// takes only B here and leaves the second EXCEPT to the caller's loop.
void TVellumSQLUnion::ParseSetOperation(TVellumQueryExprNode& node, uint8_t operation,
                                        std::unique_ptr<TVellumQueryExprNode> (TVellumSQLUnion::*operand)())
{
    ReadNextToken();
    uint8_t all = 0;
    uint8_t corresponding = 0;
    std::unique_ptr<std::vector<std::string>> columns;
    if (IsWord(*Token, "ALL")) {
        all = 1;
        ReadNextToken();
    }
    if (IsWord(*Token, "CORRESPONDING")) {
        corresponding = 1;
        ReadNextToken();
        if (IsWord(*Token, "BY")) {
            ReadNextToken();
            if (!Is(*Token, tktLeftParenthesis)) RefuseExpectedToken(*Token, 30193, "(");
            ReadNextToken();
            // The list exists only after BY. A null list together with the flag set means
            // CORRESPONDING without named columns.
            columns = std::make_unique<std::vector<std::string>>();
            ParseNameList(*columns);
            if (Is(*Token, tktRightParenthesis)) ReadNextToken();
        }
    }
    std::unique_ptr<TVellumQueryExprNode> right = (this->*operand)();
    node.MakeBinary(operation, std::move(right), std::move(columns), corresponding, all);
}

// Builds the tree from the bottom up: a node with Operation 0 is a SELECT that builds its own
// operators, and any other node joins the results of its two sides.
std::unique_ptr<TVellumAO> TVellumSQLUnion::NodeOperator(TVellumQueryExprNode& node, TVellumQueryService* query)
{
    if (node.Operation == 0) {
        node.Select->RequestLive = RequestLive;
        // Parsed copies serve a second run, and CanRunAgain allows that only for a single SELECT
        // at the root. Operands of a compound query are spared the cost of copying.
        node.Select->KeepParsed = KeepParsed && &node == Root.get();
        return node.Select->BuildOperatorTree(query);
    }
    std::unique_ptr<TVellumAO> left = NodeOperator(*node.Left, query);
    std::unique_ptr<TVellumAO> right = NodeOperator(*node.Right, query);
    const uint8_t kind = node.Operation == 1 ? SetKindUnion : node.Operation == 3 ? SetKindIntersect : SetKindExcept;
    TVellumFields by;
    if (node.CorrespondingColumns)
        for (const std::string& name : *node.CorrespondingColumns) {
            TVellumSelectListItem item;
            item.FieldName = name;
            by.Add(item);
        }
    return std::make_unique<TVellumAOUnion>(std::move(left), std::move(right), kind, node.Corresponding != 0,
                                            node.All == 0, node.CorrespondingColumns ? &by : nullptr);
}

std::unique_ptr<TVellumAO> TVellumSQLUnion::BuildOperatorTree(TVellumQueryService* query)
{
    Context = query;
    std::unique_ptr<TVellumAO> root = NodeOperator(*Root, query);
    // For a single SELECT this list is empty and the call returns at once, since the SELECT has
    // applied its own order.
    ApplyOrderBy(*root, OrderBy, "", false);
    return root;
}

bool TVellumSQLUnion::CanRunAgain()
{
    return Root && Root->Operation == 0 && Root->Select && Root->Select->CanRunAgain();
}

bool TVellumSQLUnion::RebindParams(const TVellumSQLParams& params)
{
    return CanRunAgain() && Root->Select->RebindParams(params);
}

// The result tree belongs to this command, but the noted values and the state of the condition are
// in the inner SELECT, so the tree is passed to it. A compound query returns false and is built
// anew.
bool TVellumSQLUnion::RunKeptTree(TVellumAO& root)
{
    return CanRunAgain() && Root->Select->RunKeptTree(root);
}

void TVellumSQLUnion::Prepare()
{
    for (TVellumQueryExprNode* node : {Root.get(), Root->Left.get(), Root->Right.get()})
        if (node && node->Select) node->Select->Prepare();
}

void TVellumSQLUnion::ReleaseTemporaries()
{
    for (TVellumQueryExprNode* node : {Root.get(), Root->Left.get(), Root->Right.get()})
        if (node && node->Select) node->Select->ReleaseTemporaries();
}

} // namespace vellum
