/*
 * Evaluates hand-built expression trees and checks the value, type, size or error code that comes
 * out. Many tests give RunCases a table of labels, tree builders and expected texts; others bind a
 * TVellumExpression themselves, either to a record layout and its buffer or to a FakeOperator that
 * serves columns through callbacks. The sample row, as the results show, has I = 2, F = 2.5, S =
 * 'abc' and NULL in J and L. A field has to be bound before its value or type can be asked for.
 * Errors are compared by number through CodeOf, where 0 means that nothing was raised.
 */
#include "engine/sql/VellumExpressions.h"

#include "tests/engine/sql/ExprTestSupport.h"
#include "platform/Collation.h"
#include "tests/support/EngineErrors.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using namespace vellum;
using namespace vellum::expr_test;
using vellum::test_support::CodeOf;

namespace {

// The tree is stored as a function because a braced std::vector copies its elements, while trees
// are handed on by move. Each row therefore builds its own tree at the moment it runs.
struct Case {
    const char* text;
    std::function<P()> tree;
    const char* expected;
};

// Every row gets a new Record, so nothing bound or evaluated for one row reaches the next.
// EXPECT_EQ lets the remaining rows run after a failure, and the label tells which one failed.
void RunCases(const std::vector<Case>& cases)
{
    for (const Case& c : cases) {
        Record r;
        EXPECT_EQ(r.Eval(c.tree()), c.expected) << c.text;
    }
}

} // namespace

// By default a comparison with a NULL operand gives FALSE for every operator but <>, which gives
// TRUE. It never gives NULL here, so NOT (J = 1) turns FALSE into TRUE where standard SQL would
// stay at NULL.
TEST(ExprNull, ComparisonsWithNullAreTwoValued)
{
    using namespace ExprOp;
    // The last of the three trailing zeros in some rows switches the NULL outcomes off. J < 1 then
    // becomes TRUE, because the NULL in J is ordered before 1.
    RunCases({
        {"J = 1", [] { return Cmp(Equal, Fld("J"), Int(1)); }, "FALSE"},
        {"J <> 1", [] { return Cmp(NotEqual, Fld("J"), Int(1)); }, "TRUE"},
        {"NOT (J = 1)", [] { return Logic(Not, Cmp(Equal, Fld("J"), Int(1))); }, "TRUE"},
        {"J > 1", [] { return Cmp(Greater, Fld("J"), Int(1)); }, "FALSE"},
        {"J < 1", [] { return Cmp(Less, Fld("J"), Int(1)); }, "FALSE"},
        {"J >= 1", [] { return Cmp(GreaterOrEqual, Fld("J"), Int(1)); }, "FALSE"},
        {"J <= 1", [] { return Cmp(LessOrEqual, Fld("J"), Int(1)); }, "FALSE"},
        {"J = L (both NULL)", [] { return Cmp(Equal, Fld("J"), Fld("L")); }, "FALSE"},
        {"J IS NULL", [] { return Logic(IsNull, Fld("J")); }, "TRUE"},
        {"J IS NOT NULL", [] { return Logic(IsNotNull, Fld("J")); }, "FALSE"},
        {"I IS NULL", [] { return Logic(IsNull, Fld("I")); }, "FALSE"},
        {"I IS NOT NULL", [] { return Logic(IsNotNull, Fld("I")); }, "TRUE"},
        // Search conditions drop the NULL outcomes: NULL equals NULL and sorts first.
        {"J = L without NULL outcomes", [] { return Cmp(Equal, Fld("J"), Fld("L"), 0, 0, 0); }, "TRUE"},
        {"J < 1 without NULL outcomes", [] { return Cmp(Less, Fld("J"), Int(1), 0, 0, 0); }, "TRUE"},
        {"J > 1 without NULL outcomes", [] { return Cmp(Greater, Fld("J"), Int(1), 0, 0, 0); }, "FALSE"},
    });
}

// A NULL operand leaves the result open unless the other one settles it: FALSE settles an AND and
// TRUE settles an OR, on either side. That is why both orders are listed.
TEST(ExprNull, NotAndOrAreThreeValued)
{
    using namespace ExprOp;
    // Builds a new node per call, since each tree takes its own. The rows capture N by reference,
    // which works because RunCases calls them before this function returns.
    auto N = [] { return Null(BaseTypes::LOGICAL); };
    RunCases({
        {"FALSE AND NULL", [&] { return Logic(And, Bool(false), N()); }, "FALSE"},
        {"NULL AND FALSE", [&] { return Logic(And, N(), Bool(false)); }, "FALSE"},
        {"TRUE AND NULL", [&] { return Logic(And, Bool(true), N()); }, "NULL"},
        {"TRUE AND TRUE AND TRUE", [&] { return Logic(And, Bool(true), Bool(true), Bool(true)); }, "TRUE"},
        {"TRUE OR NULL", [&] { return Logic(Or, Bool(true), N()); }, "TRUE"},
        {"NULL OR TRUE", [&] { return Logic(Or, N(), Bool(true)); }, "TRUE"},
        {"FALSE OR NULL", [&] { return Logic(Or, Bool(false), N()); }, "NULL"},
        {"FALSE OR FALSE", [&] { return Logic(Or, Bool(false), Bool(false)); }, "FALSE"},
        {"NOT NULL", [&] { return Logic(Not, N()); }, "NULL"},
        {"NOT TRUE", [&] { return Logic(Not, Bool(true)); }, "FALSE"},
        {"NULL IS NULL", [&] { return Logic(IsNull, N()); }, "TRUE"},
    });
}

// TRUE AND NULL is NULL, but IsTrue has only a bool to answer with, so it has to settle for FALSE.
TEST(ExprNull, IsTrueCountsNullAsFalse)
{
    TVellumExpression e(Logic(ExprOp::And, Bool(true), Null(BaseTypes::LOGICAL)));
    EXPECT_FALSE(e.IsTrue());
    // A separate expression, so the IsTrue call above cannot have influenced the holder examined
    // here.
    TVellumExpression kept(Logic(ExprOp::And, Bool(true), Null(BaseTypes::LOGICAL)));
    // Asked before the call with false, which changes the holder, so the NULL seen here is the
    // result of the AND itself.
    EXPECT_TRUE(kept.GetValue(true)->IsNull());
    // Without keeping NULL the holder itself becomes FALSE.
    TVellumVariant* v = kept.GetValue(false);
    EXPECT_FALSE(v->IsNull());
    EXPECT_EQ(v->DataType, BaseTypes::LOGICAL);
    EXPECT_FALSE(v->GetAsBoolean());
}

// The second operand divides by zero, which raises 30128 once it is evaluated. A plain result
// therefore proves that the operand was skipped.
TEST(ExprBoolean, AndStopsAtTheFirstFalseChild)
{
    using namespace ExprOp;
    // AND (I = 1, I / 0 = 1): the division is never evaluated for I = 2.
    Record r;
    EXPECT_EQ(r.Eval(Logic(And, Cmp(Equal, Fld("I"), Int(1)), Cmp(Equal, Op(Divide, Fld("I"), Int(0)), Int(1)))),
              "FALSE");
    // The counter-check: I = 2 is TRUE, so AND has to go on to its second child and the division
    // raises. Without it, the case above would also pass if dividing by zero raised nothing.
    EXPECT_EQ(CodeOf([&] {
                  r.Eval(Logic(And, Cmp(Equal, Fld("I"), Int(2)), Cmp(Equal, Op(Divide, Fld("I"), Int(0)), Int(1))));
              }),
              30128);
    // OR stops at the first TRUE.
    EXPECT_EQ(r.Eval(Logic(Or, Cmp(Equal, Fld("I"), Int(2)), Cmp(Equal, Op(Divide, Fld("I"), Int(0)), Int(1)))),
              "TRUE");
}

// A NULL in an IN list only fails to match: with I = 2, IN (1, NULL) is FALSE and NOT IN is TRUE.
// A NULL tested value, bound or pattern gives NULL, and the NOT forms keep it. IN, BETWEEN and
// LIKE ignore letter case unless told otherwise, whereas Cmp respects it by default.
TEST(ExprBoolean, InListsBetweenAndLike)
{
    using namespace ExprOp;
    // Moves the two nodes in one at a time, because a braced initializer would have to copy them.
    auto list = [](P a, P b) {
        std::vector<P> v;
        v.push_back(std::move(a));
        v.push_back(std::move(b));
        return v;
    };
    // In the LIKE rows with five arguments, nullptr fills the place of the third operand, which
    // BETWEEN uses for its upper bound, so that the final 0 reaches the case switch.
    RunCases({
        {"I IN (1, NULL) with I = 2", [&] { return InList(In, Fld("I"), list(Int(1), Null())); }, "FALSE"},
        {"I IN (2, NULL)", [&] { return InList(In, Fld("I"), list(Int(2), Null())); }, "TRUE"},
        {"1 IN (1, NULL)", [&] { return InList(In, Int(1), list(Int(1), Null())); }, "TRUE"},
        {"I NOT IN (1, NULL)", [&] { return InList(NotIn, Fld("I"), list(Int(1), Null())); }, "TRUE"},
        {"J IN (1)", [&] { return InList(In, Fld("J"), list(Int(1), Int(3))); }, "NULL"},
        {"J NOT IN (1)", [&] { return InList(NotIn, Fld("J"), list(Int(1), Int(3))); }, "NULL"},
        {"S IN ('x', 'ABC') ignores case", [&] { return InList(In, Fld("S"), list(Str("x"), Str("ABC"))); }, "TRUE"},
        {"'abc' BETWEEN 'ABA' AND 'ABD'", [] { return Logic(Between, Str("abc"), Str("ABA"), Str("ABD")); }, "TRUE"},
        {"I BETWEEN 1 AND 2", [] { return Logic(Between, Fld("I"), Int(1), Int(2)); }, "TRUE"},
        {"I BETWEEN 3 AND 5", [] { return Logic(Between, Fld("I"), Int(3), Int(5)); }, "FALSE"},
        {"I NOT BETWEEN 3 AND 5", [] { return Logic(NotBetween, Fld("I"), Int(3), Int(5)); }, "TRUE"},
        {"J BETWEEN 1 AND 2", [] { return Logic(Between, Fld("J"), Int(1), Int(2)); }, "NULL"},
        {"I BETWEEN NULL AND 3", [] { return Logic(Between, Fld("I"), Null(), Int(3)); }, "NULL"},
        {"I NOT BETWEEN 1 AND NULL", [] { return Logic(NotBetween, Fld("I"), Int(1), Null()); }, "NULL"},
        {"'abc' LIKE 'AB%' ignoring case", [] { return Logic(Like, Str("abc"), Str("AB%")); }, "TRUE"},
        {"'abc' LIKE 'AB%' with case",
         [] { return Logic(Like, Str("abc"), Str("AB%"), nullptr, 0); }, "FALSE"},
        {"S LIKE 'a_c'", [] { return Logic(Like, Fld("S"), Str("a_c")); }, "TRUE"},
        {"S NOT LIKE 'x%'", [] { return Logic(NotLike, Fld("S"), Str("x%")); }, "TRUE"},
        {"W LIKE 'wi%' (wide)", [] { return Logic(Like, Fld("W"), Str("wi%")); }, "TRUE"},
        {"W LIKE 'wi%' with case (wide)", [] { return Logic(Like, Fld("W"), WStr(u"wi%"), nullptr, 0); }, "FALSE"},
        {"C LIKE 'ab' (fixed width)", [] { return Logic(Like, Fld("C"), Str("ab")); }, "TRUE"},
        {"J LIKE 'x'", [] { return Logic(Like, Fld("J"), Str("x")); }, "NULL"},
        {"S NOT LIKE NULL", [] { return Logic(NotLike, Fld("S"), Null(BaseTypes::STRING)); }, "NULL"},
    });
}

TEST(ExprComparison, CaseAndPartialOptions)
{
    using namespace ExprOp;
    RunCases({
        {"'abc' = 'ABC'", [] { return Cmp(Equal, Str("abc"), Str("ABC")); }, "FALSE"},
        {"'abc' = 'ABC' ignoring case", [] { return Cmp(Equal, Str("abc"), Str("ABC"), 1); }, "TRUE"},
        {"S = 'ab'", [] { return Cmp(Equal, Fld("S"), Str("ab")); }, "FALSE"},
        {"S = 'ab' over the shorter length", [] { return Cmp(Equal, Fld("S"), Str("ab"), 0, 1); }, "TRUE"},
        {"S = 'ac' over the shorter length", [] { return Cmp(Equal, Fld("S"), Str("ac"), 0, 1); }, "FALSE"},
        {"I >= 2", [] { return Cmp(GreaterOrEqual, Fld("I"), Int(2)); }, "TRUE"},
        {"I <= 1", [] { return Cmp(LessOrEqual, Fld("I"), Int(1)); }, "FALSE"},
        {"F > I", [] { return Cmp(Greater, Fld("F"), Fld("I")); }, "TRUE"},
        {"I < F", [] { return Cmp(Less, Fld("I"), Fld("F")); }, "TRUE"},
        {"W = 'WIDE' ignoring case", [] { return Cmp(Equal, Fld("W"), Str("WIDE"), 1); }, "TRUE"},
    });
}

// Binding converts the wide constant to the field's string type inside the node, so the conversion
// is not left to each evaluation.
TEST(ExprComparison, WideLiteralAgainstAnsiFieldIsNarrowedOnce)
{
    auto cmp = Cmp(ExprOp::Equal, Fld("S"), WStr(u"abc"));
    // A borrowed pointer to the right operand. It stays usable after the move below, because only
    // the ownership of the tree passes to e and the node itself stays where it is.
    auto* constant = static_cast<TVellumExprNodeConst*>(cmp->Child(1));
    Record r;
    TVellumExpression e(std::move(cmp));
    e.BindToCursor(&r.layout);
    // Checked before anything is evaluated, which shows that BindToCursor did the conversion.
    EXPECT_EQ(constant->Value.DataType, BaseTypes::STRING);
    e.BindToRecordBuffer(r.buffer.data());
    EXPECT_TRUE(e.IsTrue());
}

// Subtraction is written as Add with a negated operand, so a NULL must survive Negate as well. The
// sums of three have the NULL first or in the middle, where a later number must not replace it.
TEST(ExprArithmetic, NullOnEitherSideGivesNull)
{
    using namespace ExprOp;
    RunCases({
        // NULL + 5 used to give 5 while 5 + NULL gave NULL.
        {"NULL + 5", [] { return Op(Add, Null(), Int(5)); }, "NULL"},
        {"5 + NULL", [] { return Op(Add, Int(5), Null()); }, "NULL"},
        {"J + 1 + 2", [] { return Op(Add, Fld("J"), Int(1), Int(2)); }, "NULL"},
        {"1 + J + 2", [] { return Op(Add, Int(1), Fld("J"), Int(2)); }, "NULL"},
        {"NULL - 5", [] { return Op(Add, Null(), Op(Negate, Int(5))); }, "NULL"},
        {"5 - NULL", [] { return Op(Add, Int(5), Op(Negate, Null())); }, "NULL"},
        {"5 * NULL", [] { return Op(Multiply, Int(5), Null()); }, "NULL"},
        {"NULL * 5", [] { return Op(Multiply, Null(), Int(5)); }, "NULL"},
        {"NULL / 5", [] { return Op(Divide, Null(), Int(5)); }, "NULL"},
        {"5 / J", [] { return Op(Divide, Int(5), Fld("J")); }, "NULL"},
        {"-J", [] { return Op(Negate, Fld("J")); }, "NULL"},
    });
}

// Dividing two integers drops the fraction: 2 * 3 / 4 is 6 / 4 and gives 1. One floating operand
// is enough to keep it, as in 7.0 / 2 = 3.5. I - 1 + 10 is a single Add over 2, -1 and 10.
TEST(ExprArithmetic, Values)
{
    using namespace ExprOp;
    RunCases({
        {"I + 1", [] { return Op(Add, Fld("I"), Int(1)); }, "3"},
        {"I - 1 + 10", [] { return Op(Add, Fld("I"), Op(Negate, Int(1)), Int(10)); }, "11"},
        {"7 / 2 (integers)", [] { return Op(Divide, Int(7), Int(2)); }, "3"},
        {"7.0 / 2", [] { return Op(Divide, Dbl(7), Int(2)); }, "3.5"},
        {"F * 2 * 3", [] { return Op(Multiply, Fld("F"), Int(2), Int(3)); }, "15"},
        {"-I", [] { return Op(Negate, Fld("I")); }, "-2"},
        {"2 * 3 / 4", [] { return Op(Divide, Op(Multiply, Int(2), Int(3)), Int(4)); }, "1"},
        {"S + 'x' (strings concatenate)", [] { return Op(Add, Fld("S"), Str("x")); }, "abcx"},
    });
    Record r;
    // A zero divisor raises an error, whereas a NULL divisor quietly gives NULL.
    EXPECT_EQ(CodeOf([&] { r.Eval(Op(Divide, Fld("I"), Int(0))); }), 30128);
}

TEST(ExprTyping, DataTypesAndSizes)
{
    using namespace ExprOp;
    Record r;
    // Binds first, because a field cannot tell its type until it knows its column. The expression
    // owns the tree and frees it on return, so each call needs a new one.
    auto typeOf = [&](P tree) {
        TVellumExpression e(std::move(tree));
        e.BindToCursor(&r.layout);
        return e.GetDataType();
    };
    auto sizeOf = [&](P tree) {
        TVellumExpression e(std::move(tree));
        e.BindToCursor(&r.layout);
        return e.GetDataSize();
    };
    EXPECT_EQ(typeOf(Fld("I")), FieldTypes::Integer);
    EXPECT_EQ(typeOf(Op(Add, Fld("I"), Int(1))), FieldTypes::LargeInt);
    EXPECT_EQ(typeOf(Op(Add, Fld("I"), Fld("I"))), FieldTypes::Integer);
    EXPECT_EQ(typeOf(Op(Multiply, Fld("I"), Fld("F"))), FieldTypes::Double);
    // A comparison reports its operands' common type, not Boolean.
    EXPECT_EQ(typeOf(Cmp(Equal, Fld("I"), Int(1))), FieldTypes::LargeInt);
    EXPECT_EQ(typeOf(Str("abc")), FieldTypes::Varchar);
    EXPECT_EQ(typeOf(WStr(u"abc")), FieldTypes::WideVarchar);

    // Sizes are counted in bytes, so three wide characters take 6. Numbers report 0, both as
    // constants and as sums.
    EXPECT_EQ(sizeOf(Str("abc")), 3);
    EXPECT_EQ(sizeOf(WStr(u"abc")), 6);
    EXPECT_EQ(sizeOf(Int(5)), 0);
    EXPECT_EQ(sizeOf(Null(BaseTypes::STRING)), 0);
    // The size is that of the column, not of the value: S holds only three characters here.
    // Concatenation adds the parts up, 20 + 2 = 22 with 'xy' and 20 + 255 = 275 with the NULL.
    EXPECT_EQ(sizeOf(Fld("S")), 20);
    EXPECT_EQ(sizeOf(Op(Add, Fld("S"), Str("xy"))), 22);
    // A part of unknown size counts 255.
    EXPECT_EQ(sizeOf(Op(Add, Fld("S"), Null(BaseTypes::STRING))), 275);
    EXPECT_EQ(sizeOf(Op(Add, Fld("I"), Int(1))), 0);

    // With no operands there is nothing to derive a type from.
    EXPECT_EQ(CodeOf([&] { typeOf(Op(Add, std::vector<P>{})); }), 30283);
    // Called on a bare node that was never bound.
    EXPECT_EQ(CodeOf([] { Fld("I")->GetDataType(); }), 30284);
    // An untyped NULL (a NULL parameter) meets no type.
    EXPECT_EQ(CodeOf([&] { typeOf(Op(Add, Fld("I"), Null(0))); }), 30283);
    // Without a root, type and size are answered with 0, whereas IsTrue on an empty expression
    // raises 30110.
    TVellumExpression empty;
    EXPECT_EQ(empty.GetDataType(), 0);
    EXPECT_EQ(empty.GetDataSize(), 0);
}

TEST(ExprErrors, CodesAndTexts)
{
    // Code and text are both checked because neither says enough alone: 30110 and 30202 share the
    // text "Value is Null".
    struct ErrorCase {
        const char* text;
        std::function<void()> f;
        int32_t code;
        const char* message;
    };
    // The rows capture this record by reference, so it has to outlive the loop that runs them.
    Record r;
    // The first three rows give a node an operator that exists but that this kind of node does not
    // handle. Each kind raises its own code: 30117 for comparisons, 30116 for Boolean nodes and
    // 30121 for arithmetic.
    const std::vector<ErrorCase> cases = {
        {"comparison with OR's code",
         [&] { r.Eval(std::make_unique<TVellumExprNodeComparison>(ExprOp::Or, Int(1), Int(1))); }, 30117,
         "Unknown operator: 'OR'"},
        {"Boolean node with ='s code", [&] { r.Eval(Logic(ExprOp::Equal, Bool(true))); }, 30116,
         "Unknown operator: '='"},
        {"arithmetic with ||'s code", [&] { r.Eval(Op(ExprOp::Concat, Int(1), Int(2))); }, 30121,
         "Unknown operator: '||'"},
        {"LIKE on numbers", [&] { r.Eval(Logic(ExprOp::Like, Fld("I"), Int(2))); }, 30120,
         "Not string argument in function 'LIKE'"},
        {"IsTrue of an empty expression", [] { TVellumExpression().IsTrue(); }, 30110, "Value is Null"},
        {"field name of a constant", [] {
             std::string t, f;
             TVellumExpression(Int(1)).GetFieldName(t, f);
         },
         30198, "Node is not field"},
        {"binding to no cursor", [] { Fld("I")->BindToCursor(nullptr); }, 30202, "Value is Null"},
        {"binding to a missing field", [&] { Fld("Missing")->BindToCursor(&r.layout); }, 30115,
         "Field 'Missing' not found"},
        {"reading without buffer or operator", [] { Fld("I")->GetValue(); }, 30196, "Dataset and AO not assigned"},
        {"reading a buffer without a cursor", [&] {
             // Setting FieldNo by hand bypasses BindToCursor. The node then has a column number
             // and a buffer but no layout to read through, a state that normal binding does not
             // produce.
             TVellumExprNodeField f(nullptr, "", "I");
             f.FieldNo = 0;
             f.BindToRecordBuffer(r.buffer.data());
             f.GetValue();
         },
         11300, "Nil pointer occured"},
    };
    for (const ErrorCase& c : cases) {
        // Declared inside the loop, so a text left by an earlier row cannot satisfy this one.
        std::string message;
        EXPECT_EQ(CodeOf(c.f, &message), c.code) << c.text;
        // rfind with position 0 can match only at the very start, so this is a prefix test: 0 on a
        // match, npos otherwise. Whatever the engine appends to the message is ignored.
        EXPECT_EQ(message.rfind(c.message, 0), 0u) << c.text << ": " << message;
    }
}

TEST(ExprExpression, EmptyAndSingleNodeQueries)
{
    TVellumExpression empty;
    EXPECT_TRUE(empty.IsEmpty());
    // The result is a null pointer, not a variant holding NULL, so a caller has to test the
    // pointer before using it.
    EXPECT_EQ(empty.GetValue(true), nullptr);
    EXPECT_FALSE(empty.IsAggregated());
    // These two calls have no result to compare; the test is that they return without raising.
    empty.BindToRecordBuffer(nullptr);
    empty.ResetAggregates();

    TVellumExpression field(Fld("S", "T"));
    EXPECT_TRUE(field.IsSingleField());
    EXPECT_FALSE(field.IsSingleConst());
    std::string table, name;
    // The table comes first here, while Fld takes the field name first.
    field.GetFieldName(table, name);
    EXPECT_EQ(table, "T");
    EXPECT_EQ(name, "S");

    TVellumExpression constant(Int(4));
    EXPECT_TRUE(constant.IsSingleConst());
    EXPECT_FALSE(constant.IsSingleField());
}

// Shows that a bound field reads whichever buffer was set last and does not hold on to an earlier
// value.
TEST(ExprField, BindingFollowsTheRecordBuffer)
{
    Record r;
    TVellumExpression e(Cmp(ExprOp::Equal, Fld("i"), Int(2)));  // names ignore case
    e.BindToCursor(&r.layout);
    // Binding to the layout is enough to read the row of r; BindToRecordBuffer is needed only to
    // switch to another buffer.
    EXPECT_TRUE(e.IsTrue());

    std::vector<uint8_t> other = r.buffer;
    TVellumVariant v;
    v.SetAsInteger(7);
    r.layout.WriteField(other.data(), 0, v);
    // The field was already resolved by name, so a new buffer of the same layout needs no second
    // BindToCursor.
    e.BindToRecordBuffer(other.data());
    EXPECT_FALSE(e.IsTrue());
    e.BindToRecordBuffer(r.buffer.data());
    EXPECT_TRUE(e.IsTrue());
}

// ---------------------------------------------------------------------------------------------
// Binding to query operators

namespace {

// The callback fills in the value for the current row. One that leaves the variant untouched
// yields NULL.
struct FakeColumn {
    std::string name;
    std::string table;
    uint8_t type;
    int32_t size;
    std::function<void(TVellumVariant&)> read;
};

// A column is known by its index in the vector: FindExprColumns hands the indexes out and the
// other methods take them back. A wrong index makes at() throw, and so does a negative one, which
// the cast turns into a huge number.
class FakeOperator : public TVellumExprOperator {
public:
    std::vector<FakeColumn> columns;

    // Returns the number of matches, so the caller can tell a missing column (0) from a unique one
    // (1) and an ambiguous one (2 or more). An empty table name matches any table: with A in both
    // T and U, plain A counts 2 and T.A counts 1.
    int32_t FindExprColumns(std::string_view fieldName, std::string_view tableName,
                            TVellumIntegerArray* matches) override
    {
        int32_t n = 0;
        for (size_t i = 0; i < columns.size(); ++i) {
            if (tw::AnsiUpperCase(columns[i].name) != tw::AnsiUpperCase(fieldName)) continue;
            if (!tableName.empty() && tw::AnsiUpperCase(columns[i].table) != tw::AnsiUpperCase(tableName)) continue;
            ++n;
            // Indexes are appended without clearing the array, and a caller that wants only the
            // count may pass null.
            if (matches) matches->Add(static_cast<int32_t>(i));
        }
        return n;
    }
    uint8_t GetColumnType(int32_t c) override { return columns.at(static_cast<size_t>(c)).type; }
    int32_t GetColumnSize(int32_t c) override { return columns.at(static_cast<size_t>(c)).size; }
    void ReadExprColumn(TVellumVariant& value, int32_t c) override { columns.at(static_cast<size_t>(c)).read(value); }
};

} // namespace

TEST(ExprOperator, FieldReferencesReadTheCurrentRow)
{
    FakeOperator op;
    // Captured by reference in the callback of A, so changing it moves the operator to another row
    // without binding again: 1 * 10 + 1 = 11, then 2 * 10 + 1 = 21.
    int32_t row = 1;
    op.columns.push_back({"A", "T", FieldTypes::Integer, 0, [&](TVellumVariant& v) { v.SetAsInteger(row * 10); }});
    op.columns.push_back({"B", "U", FieldTypes::Varchar, 12, [](TVellumVariant&) {}});  // NULL
    TVellumExpression e(Op(ExprOp::Add, Fld("a"), Int(1)));
    e.BindToOperator(&op);
    EXPECT_EQ(Show(*e.GetValue(true)), "11");
    row = 2;
    EXPECT_EQ(Show(*e.GetValue(true)), "21");

    TVellumExpression isNull(Logic(ExprOp::IsNull, Fld("B", "U")));
    isNull.BindToOperator(&op);
    EXPECT_TRUE(isNull.IsTrue());
    // An unbound field reports size 0, although asking such a field for its type raises 30284.
    EXPECT_EQ(TVellumExpression(Fld("B")).GetDataSize(), 0);
    TVellumExpression b(Fld("B"));
    b.BindToOperator(&op);
    EXPECT_EQ(b.GetDataType(), FieldTypes::Varchar);
    EXPECT_EQ(b.GetDataSize(), 12);

    // CanEvaluateOn needs no binding beforehand. A field must match by name, and by table if one
    // is given; a sum needs all its operands to pass, so the unknown Z rules it out while the
    // constant does not.
    EXPECT_TRUE(Fld("A")->CanEvaluateOn(&op));
    EXPECT_FALSE(Fld("A", "U")->CanEvaluateOn(&op));
    EXPECT_FALSE(Fld("A")->CanEvaluateOn(nullptr));
    EXPECT_TRUE(Op(ExprOp::Add, Fld("A"), Int(1))->CanEvaluateOn(&op));
    EXPECT_FALSE(Op(ExprOp::Add, Fld("A"), Fld("Z"))->CanEvaluateOn(&op));
}

// No match and several matches raise the same code, because a field has to resolve to exactly one
// column. The message puts a dot between table and field even if the table is empty, hence '.A'.
TEST(ExprOperator, AmbiguousOrMissingColumnsRaise30197)
{
    FakeOperator op;
    auto none = [](TVellumVariant&) {};
    op.columns.push_back({"A", "T", FieldTypes::Integer, 0, none});
    op.columns.push_back({"A", "U", FieldTypes::Integer, 0, none});
    std::string message;
    EXPECT_EQ(CodeOf([&] { Fld("A")->BindToOperator(&op); }, &message), 30197);
    EXPECT_EQ(message.rfind("Field '.A' not found", 0), 0u) << message;
    EXPECT_EQ(CodeOf([&] { Fld("X", "T")->BindToOperator(&op); }, &message), 30197);
    EXPECT_EQ(message.rfind("Field 'T.X' not found", 0), 0u) << message;
    // The table name leaves one candidate of the two, so nothing is raised.
    EXPECT_EQ(CodeOf([&] { Fld("A", "T")->BindToOperator(&op); }), 0);
    // The same ambiguity that raises an error in BindToOperator is only a FALSE here.
    EXPECT_FALSE(Fld("A")->CanEvaluateOn(&op));
}

// A join condition is an equality between a field of one input and a field of the other, in either
// order. Two fields of one input, another comparison, a constant operand or an arithmetic node all
// give FALSE.
TEST(ExprOperator, JoinConditions)
{
    FakeOperator left, right;
    auto none = [](TVellumVariant&) {};
    left.columns.push_back({"A", "L", FieldTypes::Integer, 0, none});
    left.columns.push_back({"K", "L", FieldTypes::Integer, 0, none});
    right.columns.push_back({"B", "R", FieldTypes::Integer, 0, none});
    right.columns.push_back({"K", "R", FieldTypes::Integer, 0, none});
    EXPECT_TRUE(Cmp(ExprOp::Equal, Fld("A"), Fld("B"))->IsJoinCondition(&left, &right));
    EXPECT_TRUE(Cmp(ExprOp::Equal, Fld("B"), Fld("A"))->IsJoinCondition(&left, &right));
    EXPECT_FALSE(Cmp(ExprOp::Equal, Fld("A"), Fld("A"))->IsJoinCondition(&left, &right));
    EXPECT_FALSE(Cmp(ExprOp::Less, Fld("A"), Fld("B"))->IsJoinCondition(&left, &right));
    EXPECT_FALSE(Cmp(ExprOp::Equal, Fld("A"), Int(1))->IsJoinCondition(&left, &right));
    // K exists in both inputs, and only the table name ties each reference to one side. Without it
    // the call raises instead of answering FALSE: 10404 if the first operand is ambiguous, 10405
    // if the second is.
    EXPECT_TRUE(Cmp(ExprOp::Equal, Fld("K", "L"), Fld("K", "R"))->IsJoinCondition(&left, &right));
    EXPECT_EQ(CodeOf([&] { Cmp(ExprOp::Equal, Fld("K"), Fld("B"))->IsJoinCondition(&left, &right); }), 10404);
    EXPECT_EQ(CodeOf([&] { Cmp(ExprOp::Equal, Fld("A"), Fld("K"))->IsJoinCondition(&left, &right); }), 10405);
    EXPECT_FALSE(Op(ExprOp::Add, Fld("A"), Fld("B"))->IsJoinCondition(&left, &right));
}

TEST(ExprOperator, SelectListAliasesResolveToTheirColumns)
{
    TVellumSelectListItem items[3];
    items[0].TableName = "T";
    items[0].FieldName = "Title";
    items[0].Alias = "Heading";
    // An expression item has no column behind it, so its alias cannot be replaced by a field name.
    items[1].IsExpression = true;
    items[1].Alias = "Total";
    items[2].FieldName = "Id";

    TVellumExpression e(Logic(ExprOp::And, Cmp(ExprOp::Equal, Fld("heading"), Str("x")),
                              Cmp(ExprOp::Equal, Fld("Total"), Int(1)), Cmp(ExprOp::Equal, Fld("Heading", "T"), Str("y"))));
    // Changes the field nodes in place: the unqualified 'heading' matches the alias in spite of
    // its letter case and becomes T.Title.
    e.ReplaceSelectItems(items, 3);
    // The path leads from the AND to its first comparison and on to that one's left operand. The
    // pointer is borrowed, and e keeps the node alive.
    auto* alias = static_cast<TVellumExprNodeField*>(e.Root->Child(0)->Child(0));
    EXPECT_EQ(alias->FieldName, "Title");
    EXPECT_EQ(alias->TableName, "T");
    auto* expressionAlias = static_cast<TVellumExprNodeField*>(e.Root->Child(1)->Child(0));
    EXPECT_EQ(expressionAlias->FieldName, "Total");
    auto* qualified = static_cast<TVellumExprNodeField*>(e.Root->Child(2)->Child(0));
    EXPECT_EQ(qualified->FieldName, "Heading");  // a qualified name is never an alias
}

TEST(ExprOperator, OperatorNames)
{
    EXPECT_EQ(GetOperatorName(ExprOp::NotLike), "NOT LIKE");
    EXPECT_EQ(GetOperatorName(ExprOp::CountStar), "COUNT(*)");
    EXPECT_EQ(GetOperatorName(ExprOp::Concat), "||");
    // Not every usable operator has a name: In works in the list tests, yet it gets the same
    // fallback text as the bare code 18.
    EXPECT_EQ(GetOperatorName(ExprOp::In), "unknown");
    EXPECT_EQ(GetOperatorName(ExprOp::Substring), "unknown");
    EXPECT_EQ(GetOperatorName(18), "unknown");
}
