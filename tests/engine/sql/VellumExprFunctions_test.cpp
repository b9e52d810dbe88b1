/*
 * Builds expression trees by hand and checks what their nodes give back: the value as text, the
 * type, the size, or the error code and message. Nodes that need tables or queries get them from a
 * replaceable factory, and FakeWorld takes that place for as long as it lives. Its fake tables and
 * queries hold a reference to it, log the calls made on them and read their rows from it, so it
 * must outlive the nodes that own them. The last part splits SQL text into tokens, joins them
 * again and checks that the tokens stay the same.
 */
#include "engine/sql/VellumExpressions.h"

#include "engine/sql/VellumLexer.h"
#include "platform/Collation.h"
#include "tests/engine/sql/ExprTestSupport.h"
#include "tests/support/EngineErrors.h"

#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

using namespace vellum;
using namespace vellum::expr_test;
using vellum::test_support::CodeOf;

namespace {

// One row of a value table. text labels failures and is not evaluated. tree is a function, so the
// nodes are built only when the case runs.
struct Case {
    const char* text;
    std::function<P()> tree;
    const char* expected;
};

// Runs the cases one after another, each with its own Record so that nothing bound or evaluated
// carries over. The checks are EXPECT, not ASSERT, so a failing case does not hide the ones after
// it.
void RunCases(const std::vector<Case>& cases)
{
    for (const Case& c : cases) {
        Record r;
        std::string got;
        std::string message;
        // The tree is built inside the callback as well, so an error thrown while building counts
        // like one thrown while evaluating. A code of 0 means that nothing was thrown; after an
        // error got stays empty and the message explains why.
        const int32_t code = CodeOf([&] { got = r.Eval(c.tree()); }, &message);
        EXPECT_EQ(code, 0) << c.text << ": " << message;
        EXPECT_EQ(got, c.expected) << c.text;
    }
}

// Builds a function node with up to three operands. Node can be replaced by another class with the
// same constructor and AddChild.
template <class Node = TVellumExprNodeStringFunction> P Fn(uint8_t op, P a, P b = nullptr, P c = nullptr)
{
    auto n = std::make_unique<Node>(op, uint8_t{1}, uint8_t{0});
    // AddChild is called three times whatever the number of operands, and a missing one goes in as
    // a null pointer. SUBSTRING('abcdef', 3) therefore has a null third child, which must read as
    // "to the end" and give 'cdef'.
    n->AddChild(std::move(a));
    n->AddChild(std::move(b));
    n->AddChild(std::move(c));
    return n;
}

// Makes one node with two or three children, so 'x' || 'y' || 'z' is tested as a single
// concatenation and not as two nested ones.
P Cat(P a, P b, P c = nullptr)
{
    return Fn(ExprOp::Concat, std::move(a), std::move(b), std::move(c));
}

} // namespace

// ---------------------------------------------------------------------------------------------
// String functions

TEST(ExprString, Values)
{
    using namespace ExprOp;
    // Expected values are display text, where "NULL" stands for a NULL value; a string left with
    // no characters shows that way too. LENGTH and POS give 0 for a NULL operand, while SUBSTRING
    // and || give NULL. Positions count characters from 1, and 0 from POS means not found. A start
    // of 0 in SUBSTRING acts like 1: ('abcdef', 0, 2) gives 'ab'. Literals such as "\xc3\x9f" "e"
    // are split because a hex escape would otherwise take in the following letter as another
    // digit.
    RunCases({
        {"UPPER('abc')", [] { return Fn(Upper, Str("abc")); }, "ABC"},
        {"UPPER(NULL)", [] { return Fn(Upper, Null(BaseTypes::STRING)); }, "NULL"},
        {"UPPER('straße')", [] { return Fn(Upper, Str("stra\xc3\x9f" "e")); }, "STRA\xc3\x9f" "E"},
        {"LOWER(W) stays wide", [] { return Fn(Lower, Fld("W")); }, "wide"},
        {"UPPER(5)", [] { return Fn(Upper, Int(5)); }, "5"},
        {"TRIM('  a b \\t')", [] { return Fn(Trim, Str("  a b \t")); }, "a b"},
        {"LTRIM('  a ')", [] { return Fn(LTrim, Str("  a ")); }, "a "},
        {"RTRIM('  a ')", [] { return Fn(RTrim, Str("  a ")); }, "  a"},
        {"TRIM of blanks only", [] { return Fn(Trim, Str("   ")); }, "NULL"},
        {"TRIM(wide)", [] { return Fn(Trim, WStr(u" x ")); }, "x"},
        {"LENGTH('abc')", [] { return Fn(Length, Str("abc")); }, "3"},
        {"LENGTH(NULL)", [] { return Fn(Length, Null(BaseTypes::STRING)); }, "0"},
        {"LENGTH(J)", [] { return Fn(Length, Fld("J")); }, "0"},
        {"LENGTH(1234)", [] { return Fn(Length, Int(1234)); }, "4"},
        {"LENGTH(S) of a Varchar(20) holding abc", [] { return Fn(Length, Fld("S")); }, "3"},
        {"LENGTH(W)", [] { return Fn(Length, Fld("W")); }, "4"},
        {"LENGTH('äö') counts characters", [] { return Fn(Length, Str("\xc3\xa4\xc3\xb6")); }, "2"},
        {"POS('b', 'abc')", [] { return Fn(Pos, Str("b"), Str("abc")); }, "2"},
        {"POS('B', 'abc')", [] { return Fn(Pos, Str("B"), Str("abc")); }, "0"},
        {"POS(NULL, 'abc')", [] { return Fn(Pos, Null(), Str("abc")); }, "0"},
        {"POS('a', J)", [] { return Fn(Pos, Str("a"), Fld("J")); }, "0"},
        {"POS('d', W) wide haystack", [] { return Fn(Pos, Str("d"), Fld("W")); }, "3"},
        {"POS(W, 'a Wide one') wide needle", [] { return Fn(Pos, Fld("W"), Str("a Wide one")); }, "3"},
        {"POS('c', 'äbc') counts characters", [] { return Fn(Pos, Str("c"), Str("\xc3\xa4" "bc")); }, "3"},
        {"POS(2, 12345)", [] { return Fn(Pos, Int(2), Int(12345)); }, "2"},
        {"SUBSTRING('abcdef', 0, 2)", [] { return Fn(Substring, Str("abcdef"), Int(0), Int(2)); }, "ab"},
        {"SUBSTRING('abcdef', 2, 3)", [] { return Fn(Substring, Str("abcdef"), Int(2), Int(3)); }, "bcd"},
        {"SUBSTRING('abc', 5, 1) is empty", [] { return Fn(Substring, Str("abc"), Int(5), Int(1)); }, "NULL"},
        {"SUBSTRING('abc', 1, 0) is empty", [] { return Fn(Substring, Str("abc"), Int(1), Int(0)); }, "NULL"},
        {"SUBSTRING('abcdef', 3)", [] { return Fn(Substring, Str("abcdef"), Int(3)); }, "cdef"},
        {"SUBSTRING('abc', 2, 100)", [] { return Fn(Substring, Str("abc"), Int(2), Int(100)); }, "bc"},
        {"SUBSTRING(NULL, 1, 2)", [] { return Fn(Substring, Null(BaseTypes::STRING), Int(1), Int(2)); }, "NULL"},
        {"SUBSTRING('äöü', 2, 1) never splits a character",
         [] { return Fn(Substring, Str("\xc3\xa4\xc3\xb6\xc3\xbc"), Int(2), Int(1)); }, "\xc3\xb6"},
        {"SUBSTRING(W, 2, 2)", [] { return Fn(Substring, Fld("W"), Int(2), Int(2)); }, "id"},
        {"'x' || 'y' || 'z'", [] { return Cat(Str("x"), Str("y"), Str("z")); }, "xyz"},
        {"'a' || 1", [] { return Cat(Str("a"), Int(1)); }, "a1"},
        {"1 || 'a'", [] { return Cat(Int(1), Str("a")); }, "1a"},
        {"S || W", [] { return Cat(Fld("S"), Fld("W")); }, "abcWide"},
        // A NULL part used to be skipped when it came first: NULL || 'x' gave 'x'.
        {"'x' || NULL", [] { return Cat(Str("x"), Null(BaseTypes::STRING)); }, "NULL"},
        {"NULL || 'x'", [] { return Cat(Null(BaseTypes::STRING), Str("x")); }, "NULL"},
        {"'x' || J || 'y'", [] { return Cat(Str("x"), Fld("J"), Str("y")); }, "NULL"},
    });
}

// Checks what a node reports about itself rather than its value, then the errors for a wrong
// operator and for NULL positions.
TEST(ExprString, TypesSizesAndErrors)
{
    using namespace ExprOp;
    Record r;
    // Binds the tree to the record layout without evaluating it, since a field node depends on the
    // layout for its type and size. The expression is handed back whole, so it lives until the end
    // of the EXPECT line that asks it.
    auto bound = [&](P tree) {
        auto e = std::make_unique<TVellumExpression>(std::move(tree));
        e->BindToCursor(&r.layout);
        return e;
    };
    EXPECT_EQ(bound(Fn(Length, Fld("S")))->GetDataType(), FieldTypes::Integer);
    EXPECT_EQ(bound(Fn(Pos, Str("a"), Fld("S")))->GetDataType(), FieldTypes::Integer);
    EXPECT_EQ(bound(Fn(Upper, Fld("S")))->GetDataType(), FieldTypes::Varchar);
    // The result of UPPER follows its operand, so a wide field gives a wide type.
    EXPECT_EQ(bound(Fn(Upper, Fld("W")))->GetDataType(), FieldTypes::WideVarchar);
    EXPECT_EQ(bound(Fn(Upper, Fld("S")))->GetDataSize(), 20);
    // SUBSTRING reports the size of its source, 20, and not the 2 characters asked for.
    EXPECT_EQ(bound(Fn(Substring, Fld("S"), Int(1), Int(2)))->GetDataSize(), 20);
    // Sizes add up in a concatenation: 20 for the field and 3 for 'xyz' give 23.
    EXPECT_EQ(bound(Cat(Fld("S"), Str("xyz")))->GetDataSize(), 23);
    // A size of 0 goes with results that are not strings.
    EXPECT_EQ(bound(Fn(Length, Fld("S")))->GetDataSize(), 0);

    std::string message;
    // Sum is a valid operator code but no string function, so the string node must refuse it when
    // evaluated.
    EXPECT_EQ(CodeOf([&] { r.Eval(Fn(Sum, Str("a"))); }, &message), 30131);
    // rfind with position 0 can match only at the start, so this tests for a prefix and ignores
    // whatever follows in the message. The other message checks in the file that use rfind work
    // the same way.
    EXPECT_EQ(message.rfind("Unknown operator: 'SUM'", 0), 0u) << message;
    // A NULL start or length is the value type's "Value is Null".
    EXPECT_EQ(CodeOf([&] { r.Eval(Fn(Substring, Str("abc"), Null(), Int(1))); }), 30016);
    // The same error must come from a length that is NULL in the record, not just from a NULL
    // constant.
    EXPECT_EQ(CodeOf([&] { r.Eval(Fn(Substring, Str("abc"), Int(1), Fld("J"))); }), 30016);
}

// ---------------------------------------------------------------------------------------------
// CAST

TEST(ExprCast, ConvertsToTheTargetType)
{
    Record r;
    auto cast = [](P operand, uint8_t type) { return std::make_unique<TVellumExprNodeCast>(std::move(operand), type); };
    // The operand is a constant, so this expression can be evaluated without binding it to a
    // layout.
    TVellumExpression e(cast(Str("12"), FieldTypes::Integer));
    TVellumVariant* v = e.GetValue(true);
    EXPECT_EQ(v->DataType, BaseTypes::SIGNEDINT32);
    EXPECT_EQ(v->GetAsInteger(), 12);
    EXPECT_EQ(e.GetDataType(), FieldTypes::Integer);

    // Casting NULL keeps it NULL but still changes its type to that of the target.
    TVellumExpression n(cast(Null(), FieldTypes::Varchar));
    v = n.GetValue(true);
    EXPECT_TRUE(v->IsNull());
    EXPECT_EQ(v->DataType, BaseTypes::STRING);
    // A cast to a string type of unknown size counts 255.
    EXPECT_EQ(n.GetDataSize(), 255);

    EXPECT_EQ(r.Eval(cast(Fld("F"), FieldTypes::Varchar)), "2.5");
    EXPECT_EQ(r.Eval(cast(Fld("I"), FieldTypes::Double)), "2");
    // Text that is no number raises an error; it does not turn into 0 or NULL.
    EXPECT_EQ(CodeOf([&] { r.Eval(cast(Str("x"), FieldTypes::Integer)); }), 30051);
}

// ---------------------------------------------------------------------------------------------
// Date functions

TEST(ExprDate, CurrentDateAndTime)
{
    using namespace ExprOp;
    TVellumExprNodeDateFunction now(Now), date(CurrentDate), time(CurrentTime);
    // Taken before the first GetValue, so the node cannot report an earlier day. floor drops the
    // time of day and leaves the day number, which makes the check a loose one.
    const double before = tw::Now();
    EXPECT_EQ(now.GetValue().DataType, BaseTypes::DATETIME);
    EXPECT_GE(now.GetValue().GetAsDateTime(), std::floor(before));
    EXPECT_EQ(date.GetValue().DataType, BaseTypes::DATE);
    // A date without a time of day is a whole number, so it equals its own floor.
    EXPECT_EQ(date.GetValue().GetAsDate(), std::floor(date.GetValue().GetAsDate()));
    EXPECT_EQ(time.GetValue().DataType, BaseTypes::TIME);
    // A time alone is a fraction of a day and therefore stays below 1.
    EXPECT_LT(time.GetValue().GetAsTime(), 1.0);
    // The values carry three different base types, yet the three nodes report the same field type,
    // DateTime.
    for (auto* n : {&now, &date, &time}) {
        EXPECT_EQ(n->GetDataType(), FieldTypes::DateTime);
        EXPECT_EQ(n->GetDataSize(), 0);
    }
}

TEST(ExprDate, ToDateGivesDateTimeOrDateTime)
{
    using namespace ExprOp;
    // One format per outcome: the parts that the format names decide the type of the value. Date
    // parts alone give DATE, time parts alone give TIME, and both together give DATETIME.
    struct DateCase {
        const char* text;
        const char* format;
        uint8_t type;
    };
    const DateCase cases[] = {
        {"2024-03-05", "YYYY-MM-DD", BaseTypes::DATE},
        {"10:30", "HH24:NN", BaseTypes::TIME},
        {"2024-03-05 10:30", "YYYY-MM-DD HH24:NN", BaseTypes::DATETIME},
    };
    for (const DateCase& c : cases) {
        TVellumExprNodeDateFunction node(ToDate, c.format, Str(c.text));
        EXPECT_EQ(node.GetValue().DataType, c.type) << c.text;
        // The field type does not follow the value type; it stays DateTime for the three formats.
        EXPECT_EQ(node.GetDataType(), FieldTypes::DateTime);
    }
    TVellumExprNodeDateFunction date(ToDate, "YYYY-MM-DD", Str("2024-03-05"));
    EXPECT_EQ(date.GetValue().GetAsDate(), tw::EncodeDate(2024, 3, 5));
    TVellumExprNodeDateFunction time(ToDate, "HH24:NN", Str("10:30"));
    // 10:30 is 10.5 / 24 = 0.4375 of a day. It is compared with a tolerance because it is a
    // computed floating-point number; 1e-9 of a day is less than a tenth of a millisecond.
    EXPECT_NEAR(time.GetValue().GetAsTime(), tw::EncodeTime(10, 30, 0, 0), 1e-9);
    TVellumExprNodeDateFunction null(ToDate, "YYYY", Null(BaseTypes::STRING));
    EXPECT_TRUE(null.GetValue().IsNull());
    // A NULL operand gives a NULL typed DATETIME, although the format here names only a year.
    EXPECT_EQ(null.GetValue().DataType, BaseTypes::DATETIME);
}

TEST(ExprDate, ToStringFormats)
{
    using namespace ExprOp;
    // The inner node parses the text and the outer one formats the result, so the date passes
    // between two nodes as a value.
    auto toDate = std::make_unique<TVellumExprNodeDateFunction>(ToDate, "YYYY-MM-DD HH24:NN", Str("2024-03-05 10:30"));
    TVellumExprNodeDateFunction node(ToString, "DD.MM.YYYY HH24:NN", std::move(toDate));
    EXPECT_EQ(Show(node.GetValue()), "05.03.2024 10:30");
    EXPECT_EQ(node.GetDataType(), FieldTypes::Varchar);
    // The size of the text comes from the formatter built for the format, not from the operand.
    EXPECT_EQ(node.GetDataSize(), node.Formatter->GetTextLength());
    TVellumExprNodeDateFunction null(ToString, "YYYY", Null(BaseTypes::DATE));
    EXPECT_TRUE(null.GetValue().IsNull());

    // The constructor accepts an operator that is no date function; the error comes on first use.
    // GetValue and GetDataType raise different codes, so the code tells which of them refused the
    // operator.
    TVellumExprNodeDateFunction bad(Upper);
    std::string message;
    EXPECT_EQ(CodeOf([&] { bad.GetValue(); }, &message), 30130);
    EXPECT_EQ(message.rfind("Unknown operator: 'UPPER'", 0), 0u) << message;
    EXPECT_EQ(CodeOf([&] { bad.GetDataType(); }), 30287);
}

// ---------------------------------------------------------------------------------------------
// TOBLOB

TEST(ExprBlob, DecodesWhenMade)
{
    using B = TVellumExprNodeBLOBFunction;
    // The text is decoded in the constructor. Four hex digits make two bytes, and the closing zero
    // brings DataSize to 3.
    B hex(ExprOp::ToBlob, B::FormatHex, "00FF");
    TVellumVariant& v = hex.GetValue();
    // ASSERT stops the test here, because the lines below read Data as raw bytes and need the type
    // and size to be right.
    ASSERT_EQ(v.DataType, BaseTypes::BLOB);
    ASSERT_EQ(v.DataSize, 3) << "the bytes and the closing zero of a BLOB value";
    EXPECT_EQ(static_cast<uint8_t*>(v.Data)[0], 0x00);
    EXPECT_EQ(static_cast<uint8_t*>(v.Data)[1], 0xFF);
    EXPECT_EQ(hex.GetDataType(), FieldTypes::BLOB);

    // Four characters with one padding sign stand for two bytes, so the size is again 3 with the
    // closing zero.
    B mime(ExprOp::ToBlob, B::FormatMIME64, "AAE=");
    ASSERT_EQ(mime.GetValue().DataSize, 3);
    EXPECT_EQ(static_cast<uint8_t*>(mime.GetValue().Data)[1], 0x01);

    std::string message;
    // Only the constructor runs in this callback, so bad hex digits must be reported there and not
    // at the first GetValue.
    EXPECT_EQ(CodeOf([] { B(ExprOp::ToBlob, B::FormatHex, "zz"); }, &message), 11344);
    EXPECT_EQ(message.rfind("Error - cannot convert BLOB value \"zz\", format = 1", 0), 0u) << message;
    // An operator other than ToBlob gets through the constructor and fails in GetValue, with a
    // code of its own.
    B other(ExprOp::Cast, B::FormatHex, "00");
    EXPECT_EQ(CodeOf([&] { other.GetValue(); }), 11343);
}

// ---------------------------------------------------------------------------------------------
// Fake dataset components

namespace {

class FakeWorld;

// A table held in memory. Some setters write a line to calls, so a test can compare the order of
// the setup; the others keep their value in a member. Rows hold one value each, as the field index
// is ignored. To search, a caller uses SetKey, SetFieldValue and GotoKey; to add a row, Insert,
// SetFieldValue and Post.
class FakeTable : public TVellumExprTable {
public:
    explicit FakeTable(FakeWorld& world);
    ~FakeTable() override;

    void SetDatabaseName(const std::string& name) override { calls.push_back("database " + name); }
    void SetSessionName(const std::string& name) override { calls.push_back("session " + name); }
    // Not logged by itself; the name shows up in the "open" entry instead.
    void SetTableName(const std::string& name) override { tableName = name; }
    void SetInMemory(bool m) override { calls.push_back(m ? "memory" : "not memory"); }
    void SetTemporary(bool t) override { temporary = t; }
    void SetReadOnly(bool r) override { calls.push_back(r ? "read-only" : "writable"); }
    bool Exists() override;
    void ClearDefinitions() override { fields.clear(); }
    void AddFieldDef(const std::string& name, uint8_t type, int32_t size) override
    {
        // Gives "name:type:size", such as "Expr:2:20", with the type as its plain number.
        fields.push_back(name + ":" + std::to_string(type) + ":" + std::to_string(size));
    }
    void AddIndexDef(const std::string& name, const std::string& on) override { index = name + " on " + on; }
    void CreateTable() override;
    void SetIndexName(const std::string& name) override { currentIndex = name; }
    void Open() override { calls.push_back("open " + tableName); open = true; }
    void Close() override { open = false; }
    bool IsEmpty() override { return rows.empty(); }
    // From here until GotoKey, SetFieldValue fills the search key instead of the pending row.
    void SetKey() override { keyMode = true; }
    bool GotoKey() override
    {
        // Key mode ends whether or not a row is found. Otherwise the value set after a failed
        // search would land in the key, and Post would store an empty row.
        keyMode = false;
        for (auto& row : rows)
            if (row->Compare(key, true, false, false) == crEqual) return true;
        return false;
    }
    void Insert() override { pending.Clear(0); }
    void Post() override
    {
        rows.push_back(std::make_unique<TVellumVariant>());
        // The row gets its own copy, so the next Insert can clear pending without touching rows
        // already posted.
        rows.back()->Assign(pending);
    }
    void SetFieldValue(const TVellumVariant& value, int32_t) override { (keyMode ? key : pending).Assign(value); }
    bool FindFieldType(const std::string& name, uint8_t& type) override;
    int64_t GetLastAutoincByName(const std::string& name) override;

    FakeWorld& world;
    std::string tableName;
    bool temporary = false;
    bool open = false;
    bool keyMode = false;
    std::vector<std::string> calls;
    std::vector<std::string> fields;
    std::string index, currentIndex;
    std::vector<std::unique_ptr<TVellumVariant>> rows;
    TVellumVariant key, pending;
};

// A query whose rows live in FakeWorld and not in itself. A test can thus change the rows while
// the query is open, which shows whether a node reads them again or uses a remembered result.
class FakeQuery : public TVellumExprQuery {
public:
    explicit FakeQuery(FakeWorld& world);
    ~FakeQuery() override;

    void SetSQLText(const std::string& text) override { calls.push_back("sql " + text); }
    void SetDatabaseName(const std::string& name) override { calls.push_back("database " + name); }
    void SetSessionName(const std::string& name) override { calls.push_back("session " + name); }
    void SetInMemory(bool m) override { calls.push_back(m ? "memory" : "not memory"); }
    void Prepare() override { calls.push_back("prepare"); }
    int32_t ParamCount() override;
    std::string ParamName(int32_t i) override;
    void SetParamValue(int32_t i, const TVellumVariant& value) override;
    void Open() override;
    void Close() override { open = false; }
    int32_t RecordCount() override;
    // There is no cursor that moves, so the end is reached only when there are no rows at all.
    bool Eof() override { return RecordCount() == 0; }
    std::string FieldName(int32_t) override { return "X"; }
    void GetFieldValue(TVellumVariant& value, int32_t) override;
    bool Locate(const std::string& field, const tw::Variant& value) override;

    FakeWorld& world;
    std::vector<std::string> calls;
    bool open = false;
};

// The factory that the nodes ask for tables and queries, and the state shared by the fakes. Tests
// declare it before their nodes: locals are destroyed in reverse order, so the nodes free their
// fakes while the counters here still exist.
class FakeWorld : public TVellumExprDatasets {
public:
    // Puts itself in place of the current factory and remembers that one; the destructor restores
    // it, so no test leaves a pointer to a dead world behind.
    FakeWorld() { previous = SetExprDatasets(this); }
    ~FakeWorld() override { SetExprDatasets(previous); }

    std::unique_ptr<TVellumExprTable> CreateTable() override
    {
        auto t = std::make_unique<FakeTable>(*this);
        // The caller owns the table. This pointer is only for looking at it and dangles once the
        // owner frees it; the same holds for lastQuery.
        lastTable = t.get();
        return t;
    }
    std::unique_ptr<TVellumExprQuery> CreateQuery() override
    {
        auto q = std::make_unique<FakeQuery>(*this);
        lastQuery = q.get();
        return q;
    }
    std::string MakeTableName(std::string_view prefix) override
    {
        // Forced names are used up in order, one per call, and after them the names come from the
        // base class again. A test can thereby make two draws collide.
        if (forcedNames.empty()) return TVellumExprDatasets::MakeTableName(prefix);
        std::string n = std::string(prefix) + forcedNames.front();
        forcedNames.pop_front();
        return n;
    }

    TVellumExprDatasets* previous = nullptr;
    // Tables
    std::set<std::string> existing;
    // Goes up in the constructor of FakeTable and down in its destructor, so 0 means that no table
    // component was leaked.
    int liveTables = 0;
    std::vector<std::string> createdTables;
    std::deque<std::string> forcedNames;
    // Called once, in the middle of the next CreateTable, to let a test act while a table is being
    // created.
    std::function<void()> onCreateTable;
    std::map<std::string, uint8_t> tableFields;  // upper-case names
    int64_t lastAutoinc = 0;
    FakeTable* lastTable = nullptr;
    // Queries
    std::vector<std::optional<int64_t>> rows;
    // How many of the next calls to Open will throw; each failure takes one off.
    int failOpens = 0;
    // Counts failed calls to Open as well as successful ones.
    int opens = 0;
    int liveQueries = 0;
    // The parameters that the query claims to have; they are not taken from its SQL text.
    std::vector<std::string> paramNames;
    std::map<std::string, std::string> paramsSet;
    std::vector<tw::Variant> located;
    FakeQuery* lastQuery = nullptr;
};

FakeTable::FakeTable(FakeWorld& w) : world(w) { ++world.liveTables; }

FakeTable::~FakeTable()
{
    --world.liveTables;
    if (temporary) world.existing.erase(tableName);  // a temporary table goes with its component
}

bool FakeTable::Exists() { return world.existing.count(tableName) != 0; }

void FakeTable::CreateTable()
{
    if (world.onCreateTable) {
        // The hook is taken out and the member set to null before the call, because the hook may
        // create a table itself. Left in place, it would call itself without end. The explicit
        // null is needed since a moved-from std::function may still hold something.
        auto hook = std::move(world.onCreateTable);
        world.onCreateTable = nullptr;
        hook();
    }
    // The name is entered only after the hook has run, so Exists still says no during the hook.
    // The test for colliding names depends on this gap.
    world.existing.insert(tableName);
    world.createdTables.push_back(tableName);
}

bool FakeTable::FindFieldType(const std::string& name, uint8_t& type)
{
    // The map holds upper-case names, so the search ignores case: "id" finds "ID". On a miss type
    // is left unchanged.
    auto it = world.tableFields.find(tw::AnsiUpperCase(name));
    if (it == world.tableFields.end()) return false;
    type = it->second;
    return true;
}

int64_t FakeTable::GetLastAutoincByName(const std::string&) { return world.lastAutoinc; }

FakeQuery::FakeQuery(FakeWorld& w) : world(w) { ++world.liveQueries; }
FakeQuery::~FakeQuery() { --world.liveQueries; }

int32_t FakeQuery::ParamCount() { return static_cast<int32_t>(world.paramNames.size()); }
std::string FakeQuery::ParamName(int32_t i) { return world.paramNames.at(static_cast<size_t>(i)); }
void FakeQuery::SetParamValue(int32_t i, const TVellumVariant& value)
{
    world.paramsSet[ParamName(i)] = Show(value);
}

void FakeQuery::Open()
{
    // Counted before the possible throw, so a failure followed by a success gives 2.
    ++world.opens;
    if (world.failOpens > 0) {
        --world.failOpens;
        throw EVellumException(10000, "Table 'T' does not exist");
    }
    open = true;
}

int32_t FakeQuery::RecordCount() { return static_cast<int32_t>(world.rows.size()); }

void FakeQuery::GetFieldValue(TVellumVariant& value, int32_t)
{
    // Reads the first row whatever the field index. With no rows, at throws, so callers must check
    // for an empty result first.
    const auto& row = world.rows.at(0);
    if (row)
        value.SetAsLargeInt(*row);
    else
        value.Clear(BaseTypes::SIGNEDINT64);
}

// Looks through the rows from the start and notes each value asked for. Unlike = in SQL, a NULL
// here matches a NULL row, and it matches nothing else.
bool FakeQuery::Locate(const std::string&, const tw::Variant& value)
{
    world.located.push_back(value);
    for (const auto& row : world.rows) {
        if (value.IsNull()) {
            if (!row) return true;
            continue;
        }
        // Integers may arrive in 32 or 64 bits, and a variant holds just one of the two, so both
        // are tried against the 64-bit row. Values of other types match no row.
        if (row && value.Holds<int64_t>() && value.Get<int64_t>() == *row) return true;
        if (row && value.Holds<int32_t>() && value.Get<int32_t>() == *row) return true;
    }
    return false;
}

} // namespace


// ---------------------------------------------------------------------------------------------
// Aggregates

namespace {

std::unique_ptr<TVellumExprNodeAggregated> Agg(uint8_t op, P argument, bool distinct = false)
{
    return std::make_unique<TVellumExprNodeAggregated>(op, std::move(argument), distinct);
}

// Runs the aggregate over the values as one group.
std::string Group(TVellumExprNodeAggregated& node, TVellumVariant& input,
                  const std::vector<std::function<void(TVellumVariant&)>>& rows)
{
    // The reset comes first, so one node can be used for several groups in a row and even an empty
    // group starts afresh.
    node.ResetAggregate();
    for (const auto& set : rows) {
        // input is the value inside the argument node that the aggregate owns. Writing to it
        // changes what the next AccumulateAggregate reads; clearing it first keeps the type of the
        // previous row from carrying over.
        input.Clear(0);
        set(input);
        node.AccumulateAggregate();
    }
    return Show(node.GetValue());
}

// A constant node whose value the test changes between rows.
struct Input {
    P node = std::make_unique<TVellumExprNodeConst>();
    // Refers to the value inside the node. Moving the pointer into an aggregate leaves the node
    // where it is, so the reference still works afterwards, but only until the aggregate is
    // destroyed. node must be declared first, as members are initialized in order.
    TVellumVariant& value = node->Value;
};

auto I64(int64_t v)
{
    return [v](TVellumVariant& x) { x.SetAsLargeInt(v); };
}
auto I32(int32_t v)
{
    return [v](TVellumVariant& x) { x.SetAsInteger(v); };
}
auto S(std::string v)
{
    return [v](TVellumVariant& x) { x.SetAsString(v); };
}
auto NullRow()
{
    // A NULL that still has an integer type, like an integer field without a value.
    return [](TVellumVariant& x) { x.Clear(BaseTypes::SIGNEDINT64); };
}

} // namespace

TEST(ExprAggregate, CountSumAvgMinMaxOverOneGroup)
{
    using namespace ExprOp;
    // Needed for the DISTINCT cases, which keep the values seen so far in a table.
    FakeWorld world;
    // The values 1, NULL, 2, 2 tell the variants apart: three are not NULL and two are distinct,
    // the sums are 5 and 3, and the averages 5/3 and 3/2.
    const std::vector<std::function<void(TVellumVariant&)>> rows = {I64(1), NullRow(), I64(2), I64(2)};
    struct AggCase {
        const char* text;
        uint8_t op;
        bool distinct;
        const char* expected;
    };
    const AggCase cases[] = {
        {"COUNT(x) skips NULLs", Count, false, "3"},
        {"COUNT(DISTINCT x)", Count, true, "2"},
        {"SUM(x)", Sum, false, "5"},
        {"SUM(DISTINCT x)", Sum, true, "3"},
        {"MIN(x)", Min, false, "1"},
        {"MAX(x)", Max, false, "2"},
        {"MAX(DISTINCT x)", Max, true, "2"},
        {"AVG(DISTINCT x)", Avg, true, "1.5"},
    };
    for (const AggCase& c : cases) {
        Input in;
        TVellumVariant& value = in.value;
        auto node = Agg(c.op, std::move(in.node), c.distinct);
        EXPECT_EQ(Group(*node, value, rows), c.expected) << c.text;
    }
    Input in;
    auto avg = Agg(Avg, std::move(in.node));
    // 5/3 has no exact decimal form, so the text is turned back into a number and compared with a
    // tolerance.
    EXPECT_NEAR(std::stod(Group(*avg, in.value, rows)), 5.0 / 3.0, 1e-12);

    TVellumExprNodeAggregated star(CountStar);
    star.ResetAggregate();
    // COUNT(*) has no argument, so it counts calls and nothing can be skipped as NULL.
    for (int i = 0; i < 4; ++i) star.AccumulateAggregate();
    EXPECT_EQ(Show(star.GetValue()), "4");
    EXPECT_TRUE(star.IsAggregated());
}

TEST(ExprAggregate, AverageMinAndMaxEdges)
{
    using namespace ExprOp;
    FakeWorld world;
    Input a;
    auto avg = Agg(Avg, std::move(a.node));
    // The average of integers is not cut to an integer: (1 + 2) / 2 gives 1.5.
    EXPECT_EQ(Group(*avg, a.value, {I32(1), I32(2)}), "1.5");
    EXPECT_EQ(Show(avg->GetValue()), "1.5");  // reading twice changes nothing
    EXPECT_EQ(avg->GetValue().DataType, BaseTypes::FLOAT);
    // A group of NULLs alone and a group without rows both give NULL, with no division by a count
    // of zero. The earlier 1.5 must be gone as well.
    EXPECT_EQ(Group(*avg, a.value, {NullRow(), NullRow()}), "NULL");
    EXPECT_EQ(Group(*avg, a.value, {}), "NULL");

    Input m;
    auto min = Agg(Min, std::move(m.node));
    EXPECT_EQ(Group(*min, m.value, {S("b"), S("A")}), "A");  // case ignored
    Input x;
    auto max = Agg(Max, std::move(x.node));
    EXPECT_EQ(Group(*max, x.value, {S("b"), S("A"), NullRow()}), "b");
    // A NULL in the first row must not become the starting maximum that later values are compared
    // with.
    EXPECT_EQ(Group(*max, x.value, {NullRow(), S("c")}), "c");

    Input c;
    auto count = Agg(Count, std::move(c.node));
    // With no rows COUNT gives 0, whereas SUM below gives NULL.
    EXPECT_EQ(Group(*count, c.value, {}), "0");
    Input s;
    auto sum = Agg(Sum, std::move(s.node));
    EXPECT_EQ(Group(*sum, s.value, {}), "NULL");
}

TEST(ExprAggregate, SumOfIntegersAccumulatesIn64Bits)
{
    // Two 32-bit maxima used to wrap around to -2.
    Input in;
    auto sum = Agg(ExprOp::Sum, std::move(in.node));
    EXPECT_EQ(Group(*sum, in.value, {I32(2147483647), I32(2147483647)}), "4294967294");
    EXPECT_EQ(sum->GetValue().DataType, BaseTypes::SIGNEDINT64);
    auto small = [](int8_t v) { return [v](TVellumVariant& x) { x.SetAsShortInt(v); }; };
    // 100 + 100 is beyond the 127 that 8 bits can hold, so the sum must not stay in the type of
    // its input. The node is the same as above, and 200 also shows that the old total was dropped.
    EXPECT_EQ(Group(*sum, in.value, {small(100), small(100)}), "200");
    Input avgIn;
    auto avg = Agg(ExprOp::Avg, std::move(avgIn.node));
    // The running total of 4294967294 needs more than 32 bits, although the average fits in them
    // again.
    EXPECT_EQ(Group(*avg, avgIn.value, {I32(2147483647), I32(2147483647)}), "2147483647");
}

TEST(ExprAggregate, TypesAndErrors)
{
    using namespace ExprOp;
    FakeWorld world;
    // The node is known to be an aggregate before it is bound to a record.
    EXPECT_EQ(Agg(Sum, Fld("I"))->IsAggregated(), true);
    Record r;
    auto typeOf = [&](P tree) {
        TVellumExpression e(std::move(tree));
        e.BindToCursor(&r.layout);
        return e.GetDataType();
    };
    // The sum of an Integer field is announced as LargeInt, in line with the 64-bit total.
    EXPECT_EQ(typeOf(Agg(Sum, Fld("I"))), FieldTypes::LargeInt);
    EXPECT_EQ(typeOf(Agg(Sum, Fld("F"))), FieldTypes::Double);
    EXPECT_EQ(typeOf(Agg(Avg, Fld("I"))), FieldTypes::Double);
    EXPECT_EQ(typeOf(Agg(Min, Fld("S"))), FieldTypes::Varchar);
    EXPECT_EQ(typeOf(Agg(Count, Fld("S"))), FieldTypes::Integer);
    EXPECT_EQ(typeOf(std::make_unique<TVellumExprNodeAggregated>(CountStar)), FieldTypes::Integer);
    TVellumExpression e(Op(ExprOp::Add, Agg(Sum, Fld("I")), Int(1)));
    // An ordinary operator counts as aggregated when an aggregate stands below it, here SUM(I) +
    // 1.
    EXPECT_TRUE(e.IsAggregated());

    struct ErrorCase {
        const char* text;
        uint8_t op;
        bool distinct;
        int32_t code;
        const char* message;
    };
    const ErrorCase cases[] = {
        {"SUM of a string", Sum, false, 30132, "Not numeric argument in numeric operator 'SUM'"},
        {"AVG of a string", Avg, false, 30133, "Not numeric argument in numeric operator 'AVG'"},
        {"aggregate with an unknown code", Upper, false, 30134, "Unknown operator: 'UPPER'"},
    };
    for (const ErrorCase& c : cases) {
        Input in;
        TVellumVariant& value = in.value;
        // The node is made outside CodeOf, so the error has to come from running the group and not
        // from the constructor.
        auto node = Agg(c.op, std::move(in.node), c.distinct);
        std::string message;
        EXPECT_EQ(CodeOf([&] { Group(*node, value, {S("x")}); }, &message), c.code) << c.text;
        EXPECT_EQ(message.rfind(c.message, 0), 0u) << c.text << ": " << message;
    }
    // COUNT(DISTINCT) without an argument can be constructed, but ResetAggregate needs the
    // argument to set up the distinct table.
    TVellumExprNodeAggregated noArgument(Count, nullptr, true);
    std::string message;
    EXPECT_EQ(CodeOf([&] { noArgument.ResetAggregate(); }, &message), 11338);
    EXPECT_EQ(message.rfind("Error - no children in expression node", 0), 0u) << message;
}

// Follows the life of the table behind DISTINCT: each reset makes a new one and frees the one
// before, and the last goes with the node.
TEST(ExprAggregate, EachGroupGetsAFreshDistinctTable)
{
    FakeWorld world;
    Record r;
    auto node = Agg(ExprOp::Count, Fld("S"), true);
    // Must come before the reset, since the table's single column takes its type and size from the
    // argument, here the 20 of field S.
    node->BindToCursor(&r.layout);
    node->ResetAggregate();
    FakeTable* first = world.lastTable;
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(first->temporary);
    EXPECT_EQ(first->tableName.rfind("TEMPORARY_TABLE_", 0), 0u);
    EXPECT_EQ(first->fields, std::vector<std::string>{"Expr:2:20"});
    EXPECT_EQ(first->index, "Index on Expr");
    EXPECT_EQ(first->currentIndex, "Index");
    EXPECT_TRUE(first->open);
    EXPECT_EQ(world.liveTables, 1);
    // Copied, because the next reset frees the table and first then points to nothing.
    const std::string firstName = first->tableName;

    node->ResetAggregate();
    EXPECT_EQ(world.liveTables, 1);  // the previous table is freed
    EXPECT_NE(world.lastTable->tableName, firstName);
    // The name has gone too: the table was marked temporary, so its destructor took it out of
    // existing.
    EXPECT_EQ(world.existing.count(firstName), 0u);
    node.reset();
    EXPECT_EQ(world.liveTables, 0);
}

TEST(ExprAggregate, DistinctTableNamesAreReservedAcrossSessions)
{
    // Two sessions draw the same name; the second draws while the first is still creating its
    // table, so the name does not exist yet. Both used to take it, and the one that finished
    // first dropped the other's table.
    FakeWorld world;
    // The first node draws "1" and starts creating its table. In the middle of that the hook
    // resets the second node, which draws "1", must find it taken although no such table exists
    // yet, and draws "2".
    world.forcedNames = {"1", "1", "2"};
    Input a, b;
    auto first = Agg(ExprOp::Count, std::move(a.node), true);
    auto second = Agg(ExprOp::Count, std::move(b.node), true);
    a.value.SetAsInteger(1);
    b.value.SetAsInteger(1);
    // Stands in for a second session by running the other node's reset inside the first one's
    // CreateTable.
    world.onCreateTable = [&] { second->ResetAggregate(); };
    first->ResetAggregate();
    EXPECT_EQ(first->DistinctTableName, "TEMPORARY_TABLE_1");
    EXPECT_EQ(second->DistinctTableName, "TEMPORARY_TABLE_2");

    // Freeing one leaves the other's table alone, and its name can be drawn again.
    first.reset();
    EXPECT_EQ(world.existing.count("TEMPORARY_TABLE_2"), 1u);
    // Only "1" is on offer. If the name were still reserved, the next draw would come from the
    // base class and the comparison below would fail.
    world.forcedNames = {"1"};
    auto third = Agg(ExprOp::Count, std::make_unique<TVellumExprNodeConst>(), true);
    third->ResetAggregate();
    EXPECT_EQ(third->DistinctTableName, "TEMPORARY_TABLE_1");
}

TEST(ExprAggregate, DistinctNeedsTheDatasetComponents)
{
    // The factory is shared by the tests, so the old one is kept and put back at the end; the
    // later tests would otherwise run without it.
    auto* saved = SetExprDatasets(nullptr);
    // Making the node works without a factory; the error comes with the reset, when a table is
    // asked for.
    auto node = Agg(ExprOp::Count, Int(1), true);
    std::string message;
    EXPECT_EQ(CodeOf([&] { node->ResetAggregate(); }, &message), 11382);
    EXPECT_EQ(message, "Nil pointer occured - Native error: 11382");
    SetExprDatasets(saved);
}

// ---------------------------------------------------------------------------------------------
// LASTAUTOINC

TEST(ExprSystem, LastAutoinc)
{
    FakeWorld world;
    world.tableFields["ID"] = FieldTypes::AutoInc;
    world.lastAutoinc = 41;
    {
        // The constructor already sets up and opens the table, as the calls below show. The field
        // is given as "id" and found as "ID".
        TVellumExprNodeSystem node(ExprOp::LastAutoinc, "MEMORY", "Default", true, "id", "Items");
        FakeTable* t = world.lastTable;
        EXPECT_EQ(t->calls, (std::vector<std::string>{"database MEMORY", "session Default", "memory", "read-only",
                                                      "open Items"}));
        EXPECT_EQ(node.GetDataType(), FieldTypes::AutoInc);
        EXPECT_EQ(Show(node.GetValue()), "41");
        // The number is read from the table on each GetValue and not remembered, so a later insert
        // shows at once.
        world.lastAutoinc = 42;
        EXPECT_EQ(node.GetValue().GetAsLargeInt(), 42);
        EXPECT_EQ(world.liveTables, 1);
    }
    EXPECT_EQ(world.liveTables, 0);
    std::string message;
    // The node's own destructor does not run when its constructor throws, yet the table opened by
    // then must be freed. The check that liveTables is 0 covers this.
    EXPECT_EQ(CodeOf([] { TVellumExprNodeSystem(ExprOp::LastAutoinc, "", "", false, "Nope", "Items"); }, &message),
              30337);
    EXPECT_EQ(message.rfind("Field 'Nope' not found", 0), 0u) << message;
    EXPECT_EQ(world.liveTables, 0);
    // An operator other than LastAutoinc is refused by GetValue, not by the constructor.
    TVellumExprNodeSystem other(ExprOp::Cast, "", "", false, "ID", "Items");
    EXPECT_EQ(CodeOf([&] { other.GetValue(); }), 30338);
}

// ---------------------------------------------------------------------------------------------
// Subqueries

namespace {

template <class Node> std::unique_ptr<Node> SubQuery(P operand = nullptr, bool negated = false,
                                                     const TVellumSQLParams* params = nullptr)
{
    // The session is passed before the database, but the node sets them on the query the other way
    // round, as the logged calls show.
    return std::make_unique<Node>("SELECT X FROM T", std::move(operand), negated, "Default", "MEMORY", true, params);
}

} // namespace

TEST(ExprSubQuery, ScalarRunsOnceAndChecksTheRowCount)
{
    FakeWorld world;
    world.rows = {7};
    auto node = SubQuery<TVellumExprNodeSubQuery>();
    // The query is made, set up and prepared in the constructor, but not opened. lastQuery has to
    // be read here, because the first GetValue frees the query.
    EXPECT_EQ(world.lastQuery->calls, (std::vector<std::string>{"sql SELECT X FROM T", "database MEMORY",
                                                                "session Default", "memory", "prepare"}));
    EXPECT_EQ(Show(node->GetValue()), "7");
    // The new row must not show: the first result is remembered, so the query is opened once.
    world.rows = {8};
    EXPECT_EQ(Show(node->GetValue()), "7");
    EXPECT_EQ(world.opens, 1);
    // After a successful run the node keeps only the value and lets the query go.
    EXPECT_EQ(node->Query, nullptr);

    struct CountCase {
        std::vector<std::optional<int64_t>> rows;
        int32_t code;
        const char* message;
    };
    const CountCase cases[] = {
        {{}, 10848, "Subquery returns no rows"},
        {{1, 2}, 10849, "Subquery returns multiple rows"},
    };
    // A scalar subquery must give exactly one row; none and two are separate errors.
    for (const CountCase& c : cases) {
        world.rows = c.rows;
        auto q = SubQuery<TVellumExprNodeSubQuery>();
        std::string message;
        EXPECT_EQ(CodeOf([&] { q->GetValue(); }, &message), c.code);
        EXPECT_EQ(message.rfind(c.message, 0), 0u) << message;
        // A failed run leaves no value behind: asking again runs the query again.
        EXPECT_EQ(CodeOf([&] { q->GetValue(); }), c.code);
    }
}

TEST(ExprSubQuery, AFailedRunLeavesNoStaleValue)
{
    FakeWorld world;
    world.rows = {5};
    // The first Open throws and the second works, so the second GetValue below must run the query
    // again.
    world.failOpens = 1;
    auto node = SubQuery<TVellumExprNodeSubQuery>();
    EXPECT_EQ(CodeOf([&] { node->GetValue(); }), 10000);
    // Evaluated stays 0 after the error; if it were set too early, the next call would return the
    // empty value as the result.
    EXPECT_EQ(node->Evaluated, 0);
    EXPECT_TRUE(node->Value.IsNull());
    EXPECT_EQ(Show(node->GetValue()), "5");
    EXPECT_EQ(world.opens, 2);

    world.failOpens = 1;
    auto exists = SubQuery<TVellumExprNodeSubQueryExists>();
    EXPECT_EQ(CodeOf([&] { exists->GetValue(); }), 10000);
    EXPECT_EQ(Show(exists->GetValue()), "TRUE");

    world.failOpens = 1;
    // The rows still hold 5, so once the failed Open is over the search for 5 succeeds.
    auto in = SubQuery<TVellumExprNodeSubQueryIN>(Int(5));
    EXPECT_EQ(CodeOf([&] { in->GetValue(); }), 10000);
    EXPECT_EQ(Show(in->GetValue()), "TRUE");
}

TEST(ExprSubQuery, Exists)
{
    FakeWorld world;
    world.rows = {1};
    EXPECT_EQ(Show(SubQuery<TVellumExprNodeSubQueryExists>()->GetValue()), "TRUE");
    // The negated form is NOT EXISTS, which is FALSE as soon as there is a row.
    EXPECT_EQ(Show(SubQuery<TVellumExprNodeSubQueryExists>(nullptr, true)->GetValue()), "FALSE");
    world.rows = {};
    auto none = SubQuery<TVellumExprNodeSubQueryExists>();
    EXPECT_EQ(Show(none->GetValue()), "FALSE");
    world.rows = {1};
    EXPECT_EQ(Show(none->GetValue()), "FALSE");  // runs once
    EXPECT_EQ(Show(SubQuery<TVellumExprNodeSubQueryExists>(nullptr, true)->GetValue()), "FALSE");
}

// Unlike the other two kinds, IN remembers the open query and not the answer, because its operand
// can differ from record to record.
TEST(ExprSubQuery, InSearchesTheOpenResult)
{
    FakeWorld world;
    world.rows = {1, 3};
    Record r;
    auto in = SubQuery<TVellumExprNodeSubQueryIN>(Fld("I"));
    in->BindToCursor(&r.layout);
    EXPECT_EQ(Show(in->GetValue()), "FALSE");  // I = 2
    world.rows = {1, 2};
    // The answer changes with the rows while opens stays at 1: the second call searches the same
    // open query again.
    EXPECT_EQ(Show(in->GetValue()), "TRUE");
    EXPECT_EQ(world.opens, 1);
    EXPECT_TRUE(world.lastQuery->open);

    auto notIn = SubQuery<TVellumExprNodeSubQueryIN>(Int(2), true);
    EXPECT_EQ(Show(notIn->GetValue()), "FALSE");

    // A NULL operand is searched for as NULL: FALSE, not NULL, when no row holds NULL.
    auto nullIn = SubQuery<TVellumExprNodeSubQueryIN>(Fld("J"));
    nullIn->BindToCursor(&r.layout);
    EXPECT_EQ(Show(nullIn->GetValue()), "FALSE");
    EXPECT_TRUE(world.located.back().IsNull());
    // With a NULL among the rows the NULL operand is found, so the result is TRUE where standard
    // SQL would give NULL.
    world.rows = {1, std::nullopt};
    EXPECT_EQ(Show(nullIn->GetValue()), "TRUE");

    // A missing operand is noticed only when the value is asked for.
    auto noOperand = SubQuery<TVellumExprNodeSubQueryIN>();
    std::string message;
    EXPECT_EQ(CodeOf([&] { noOperand->GetValue(); }, &message), 10850);
    EXPECT_EQ(message.rfind("Error parsing subquery with IN - no argumnet passed", 0), 0u) << message;
}

TEST(ExprSubQuery, ParametersAreCopiedByName)
{
    FakeWorld world;
    // Of the two parameters in the query just "a" gets a value. It is matched with "A" regardless
    // of case, "b" has no counterpart and stays unset, and "other" is ignored.
    world.paramNames = {"a", "b"};
    TVellumSQLParams params;
    TVellumSQLParam& p = params.Add();
    p.Name = "A";
    p.SetAsInteger(9);
    TVellumSQLParam& q = params.Add();
    q.Name = "other";
    q.SetAsInteger(1);
    auto node = SubQuery<TVellumExprNodeSubQuery>(nullptr, false, &params);
    // No GetValue has been called, so the values were copied in the constructor.
    EXPECT_EQ(world.paramsSet, (std::map<std::string, std::string>{{"a", "9"}}));
}

TEST(ExprSubQuery, FreedQueriesAndMissingFactory)
{
    FakeWorld world;
    world.rows = {1};
    {
        auto in = SubQuery<TVellumExprNodeSubQueryIN>(Int(1));
        in->GetValue();
        // The IN node still holds an open query after its evaluation, so its destructor has to
        // free it; liveQueries shows that it does.
        EXPECT_TRUE(world.lastQuery->open);
        EXPECT_EQ(world.liveQueries, 1);
    }
    EXPECT_EQ(world.liveQueries, 0);
    auto* saved = SetExprDatasets(nullptr);
    std::string message;
    // A subquery needs the factory in its constructor, unlike a DISTINCT aggregate, which fails at
    // the reset.
    EXPECT_EQ(CodeOf([] { SubQuery<TVellumExprNodeSubQuery>(); }, &message), 11382);
    EXPECT_EQ(message, "Nil pointer occured - Native error: 11382");
    SetExprDatasets(saved);
}

// ---------------------------------------------------------------------------------------------
// Subquery text

namespace {

// Returns the tokens of the first statement, or an empty list if there is none. They are copied
// out because the lexer ends with this function.
std::vector<TToken> Tokens(const std::string& text)
{
    TVellumLexer lx(text, nullptr);
    std::vector<TToken> out;
    if (!lx.NextStatement()) return out;
    for (int32_t i = 0; i < lx.Command.Count; ++i) out.push_back(lx.Command.Tokens[static_cast<size_t>(i)]);
    return out;
}

std::string Rebuild(const std::vector<TToken>& tokens)
{
    std::string text;
    // Each token is added with the one before it, which decides the spacing: "t.a" gets no blanks
    // around the dot. The first token has no predecessor and passes null.
    for (size_t i = 0; i < tokens.size(); ++i) AppendSubQueryToken(text, tokens[i], i ? &tokens[i - 1] : nullptr);
    return text;
}

} // namespace

TEST(ExprSubQueryText, QuotesSurviveTheRebuild)
{
    EXPECT_EQ(Rebuild(Tokens("SELECT a FROM t WHERE b = 1")), "SELECT a FROM t WHERE b = 1");
    EXPECT_EQ(Rebuild(Tokens("SELECT t.a FROM t")), "SELECT t.a FROM t");
    // The quote inside is doubled and the whole put in quotes, so it cannot end the literal early.
    EXPECT_EQ(QuoteSQLString("it's"), "'it''s'");
    // In a bracketed name only the closing bracket ends the name, so that is the one doubled.
    EXPECT_EQ(QuoteSQLName("a]b"), "[a]]b]");

    // A literal holding a quote used to end early and turn the rest of its text into SQL.
    const std::vector<std::string> texts = {
        "SELECT a FROM t WHERE b = 'x'' OR 1 = 1 OR ''y'",
        "SELECT [odd]]name] FROM [t]] OR 1=1 --] WHERE c = \"say \"\"hi\"\"\"",
        "SELECT a FROM t WHERE b IN ('(', ')', '''') AND t.[c] = 'a' AND t.\"d\" = 1",
    };
    // Compares tokens and not text, since the rebuilt text may be spaced or quoted differently and
    // still mean the same. A quote lost on the way would split a literal and change the number or
    // the types of the tokens.
    for (const std::string& text : texts) {
        const std::vector<TToken> original = Tokens(text);
        const std::string rebuilt = Rebuild(original);
        const std::vector<TToken> again = Tokens(rebuilt);
        // ASSERT, because the loop below uses the same index for both lists.
        ASSERT_EQ(again.size(), original.size()) << rebuilt;
        for (size_t i = 0; i < original.size(); ++i) {
            EXPECT_EQ(again[i].TokenType, original[i].TokenType) << rebuilt;
            EXPECT_EQ(again[i].Text, original[i].Text) << rebuilt;
        }
    }

    // These tokens are made by hand. The text of a parameter token holds the bare name, so the
    // rebuild has to put the colon back: "p" becomes ":p".
    TToken select, param;
    select.TokenType = tktReservedWord;
    select.Text = "SELECT";
    param.TokenType = tktParameter;
    param.Text = "p";
    std::string text;
    AppendSubQueryToken(text, select, nullptr);
    AppendSubQueryToken(text, param, &select);
    EXPECT_EQ(text, "SELECT :p");
}
