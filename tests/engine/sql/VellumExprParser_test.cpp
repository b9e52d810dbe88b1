/*
 * Feeds short SQL texts to the expression parser and compares what comes out with literal
 * expectations. Parsed keeps a lexer and an expression together: Condition() or Value() fills the
 * expression, after which Tree() prints it and Rest() gives the token at which reading stopped.
 * Settings that parsing depends on, such as Cursor, IgnoreCase or PartialCompare, are put on the
 * expression before that call. The tests go from tree shapes and literals through parameters, IN
 * lists, evaluation against a record and subqueries to exact error codes, messages and the nesting
 * limit.
 */
#include "engine/sql/VellumExprParser.h"

#include "platform/Exceptions.h"
#include "tests/engine/sql/ExprParserTestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <typeinfo>
#include <vector>

namespace vellum {
namespace {

using namespace parser_test;
using test_support::CodeOf;
using test_support::RaisedBy;

// Returns the new parameter itself, so that the caller can give it a value in the same statement.
// A parameter that gets no value, like "z" below, is read as NULL.
TVellumSQLParam& AddParam(TVellumSQLParams& params, const char* name)
{
    TVellumSQLParam& param = params.Add();
    param.Name = name;
    return param;
}

// What parsing text as a condition or as a value raised.
std::optional<test_support::Raised> RaisedByParsing(const std::string& text, bool condition)
{
    // Parsed is built inside the lambda, so an error raised while it is constructed is captured in
    // the same way as one raised by the parsing call.
    return RaisedBy([&] {
        Parsed p(text);
        if (condition) p.Condition();
        else p.Value();
    });
}

// One text and the printed form of its tree: the operator's name followed by its operands in
// parentheses. In a TERM each later factor carries its own operator, so "2 * 3 / 4" prints as
// TERM(2, *3, /4).
struct TreeCase {
    const char* text;
    const char* tree;
};

// Chained ANDs share one node, and a nested AND is merged into the outer one with its operands
// placed after the direct ones. In "a = 1 AND ((b = 2 AND c = 3) AND d = 4)" the inner part
// becomes d, b, c, and the whole then a, d, b, c. The expected order is therefore not always that
// of the text.
TEST(ExprParserConditions, TreeShapes)
{
    // The AND inside BETWEEN belongs to the range, and only the next one joins conditions. IN
    // lists may leave out commas and may be empty. IS TRUE and IS NOT FALSE add no node, while IS
    // FALSE and IS NOT TRUE wrap the condition in NOT.
    const TreeCase cases[] = {
        {"a = 1", "=(a, 1)"},
        {"a <> 1 AND a > 1 AND a < 1 AND a >= 1 AND a <= 1",
         "AND(<>(a, 1), >(a, 1), <(a, 1), >=(a, 1), <=(a, 1))"},
        {"NOT a = 1", "NOT(=(a, 1))"},
        {"NOT NOT a = 1", "NOT(NOT(=(a, 1)))"},
        {"a = 1 AND b = 2 AND c = 3", "AND(=(a, 1), =(b, 2), =(c, 3))"},
        {"(a = 1 AND b = 2) AND c = 3", "AND(=(c, 3), =(a, 1), =(b, 2))"},
        {"a = 1 AND (b = 2 AND c = 3)", "AND(=(a, 1), =(b, 2), =(c, 3))"},
        {"a = 1 AND ((b = 2 AND c = 3) AND d = 4)", "AND(=(a, 1), =(d, 4), =(b, 2), =(c, 3))"},
        {"a = 1 OR b = 2 OR c = 3", "OR(=(a, 1), =(b, 2), =(c, 3))"},
        {"a = 1 OR (b = 2 AND c = 3)", "OR(=(a, 1), AND(=(b, 2), =(c, 3)))"},
        {"NOT (a = 1 AND b = 2)", "NOT(AND(=(a, 1), =(b, 2)))"},
        {"a = 1 AND b = 2 OR c = 3", "OR(AND(=(a, 1), =(b, 2)), =(c, 3))"},
        {"x BETWEEN 1 AND 5 AND y = 2", "AND(BETWEEN(x, 1, 5), =(y, 2))"},
        {"x NOT BETWEEN 1 AND 5", "NOTBETWEEN(x, 1, 5)"},
        {"x IN (1 2)", "IN(x, 1, 2)"},
        {"x NOT IN (1, 'a')", "NOTIN(x, 1, 'a')"},
        {"x IN ()", "IN(x)"},
        {"x LIKE 'a%'", "LIKE(x, 'a%')"},
        {"x NOT LIKE 'a%'", "NOT LIKE(x, 'a%')"},
        {"x LIKE 'a!%' ESCAPE '!'", "LIKE(x, 'a!%', '!')"},
        {"x NOT LIKE y escape z AND b = 1", "AND(NOT LIKE(x, y, z), =(b, 1))"},
        {"x IS NULL", "IS NULL(x)"},
        {"x IS NOT NULL", "IS NOT NULL(x)"},
        {"NULL IS NULL", "IS NULL(NULL)"},
        {"x = NULL", "=(x, NULL)"},
        {"(a = 1) IS TRUE", "=(a, 1)"},
        {"(a = 1) IS NOT FALSE", "=(a, 1)"},
        {"(a = 1) IS FALSE", "NOT(=(a, 1))"},
        {"(a = 1) IS NOT TRUE", "NOT(=(a, 1))"},
        {"(a = 1) IS UNKNOWN", "IS NULL(=(a, 1))"},
        {"(a = 1) IS NOT UNKNOWN", "IS NOT NULL(=(a, 1))"},
        {"TRUE", "TRUE"},
        {"FALSE OR a <> 2", "OR(FALSE, <>(a, 2))"},
        {"5 < (a + b)", "<(5, SUM+(a, b))"},
        {"t.x = [select]", "=(t.x, select)"},
        {"[t].[x] = 'q'", "=(t.x, 'q')"},
        {"x + 1 >= y * 2", ">=(SUM+(x, 1), TERM(y, *2))"},
        {"x || 'a' LIKE 'b%'", "LIKE(||(x, 'a'), 'b%')"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        Parsed p(c.text);
        p.Condition();
        EXPECT_EQ(p.Tree(), c.tree);
        // An empty rest proves that the whole text was read. Without this check a parse that
        // stopped early could still match the tree, as "a = 1 ORDER BY a" does with =(a, 1).
        EXPECT_EQ(p.Rest(), "");
    }
}

// Subtraction is kept as a sum with negated operands, so "x - 1 - 2" needs no nesting to stay left
// to right. "+" becomes concatenation once an operand is known to be a string: "UPPER(x) + 1"
// gives ||, but "LENGTH(x) + 1" and "x + 1" remain sums.
TEST(ExprParserValues, TreeShapes)
{
    // TOBLOB prints without its argument, so the tree says nothing about the bytes;
    // BlobLiteralsDecodeWhenParsed checks those.
    const TreeCase cases[] = {
        {"x - 1 - 2", "SUM+(x, NEG(1), NEG(2))"},
        {"a - b + c", "SUM+(a, NEG(b), c)"},
        {"2 * 3 / 4", "TERM(2, *3, /4)"},
        {"8 / 4 / 2 * x", "TERM(8, /4, /2, *x)"},
        {"-x * 2", "TERM(NEG(x), *2)"},
        {"+x", "x"},
        {"(1 + 2) * 3", "TERM(SUM+(1, 2), *3)"},
        {"1.5", "1.5"},
        {"'a' + x", "||('a', x)"},
        {"x + 1", "SUM+(x, 1)"},
        {"x || y", "||(x, y)"},
        {"x || y + z", "||(x, y, z)"},
        {"UPPER(x) + 1", "||(UPPER(x), 1)"},
        {"LOWER(x) || TRIM(y) || LTRIM(z) || RTRIM(w)", "||(LOWER(x), TRIM(y), LTRIM(z), RTRIM(w))"},
        {"COUNT(*)", "COUNT(*)()"},
        {"COUNT(x)", "COUNT(x)"},
        {"COUNT(DISTINCT x)", "COUNT DISTINCT(x)"},
        {"SUM DISTINCT (x)", "SUM DISTINCT(x)"},
        {"AVG(x) + MIN(y) + MAX(x + 1)", "SUM+(AVG(x), MIN(y), MAX(SUM+(x, 1)))"},
        {"POS('a', x)", "POS('a', x)"},
        {"POSITION('a' IN x)", "POS('a', x)"},
        {"LENGTH(x) + 1", "SUM+(LENGTH(x), 1)"},
        {"SUBSTRING(x FROM 2 FOR 3)", "SUBSTRING(x, 2, 3)"},
        {"SUBSTRING(x, 2)", "SUBSTRING(x, 2)"},
        {"CAST(NULL AS INTEGER)", "CAST:7(NULL)"},
        {"CAST(x, varchar)", "CAST:2(x)"},
        {"NOW", "NOW()"},
        {"SYSDATE", "NOW()"},
        {"CURRENT_TIMESTAMP", "NOW()"},
        {"CURRENT_DATE", "CURRENT_DATE()"},
        {"CURRENT_TIME", "CURRENT_TIME()"},
        {"TOBLOB('00FF', HEX)", "TOBLOB()"},
        {"TRUE", "TRUE"},
        {"NULL", "NULL"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        Parsed p(c.text);
        p.Value();
        EXPECT_EQ(p.Tree(), c.tree);
        EXPECT_EQ(p.Rest(), "");
    }
}

// Integer literals are 64 bits wide, while a bare NULL carries the 32-bit type together with its
// null flag. Code that looks at DataType alone cannot tell that NULL from a 32-bit number.
TEST(ExprParserValues, LiteralTypes)
{
    Parsed i("12");
    EXPECT_EQ(i.Value().expression.Root->Value.DataType, BaseTypes::SIGNEDINT64);
    // The fraction may be empty when the dot is there: "2.e-3" is 2 times 10 to the power of -3,
    // or 0.002.
    Parsed f("2.e-3");
    EXPECT_EQ(f.Value().expression.Root->Value.DataType, BaseTypes::FLOAT);
    EXPECT_DOUBLE_EQ(f.expression.Root->Value.GetAsDouble(), 0.002);
    Parsed s("\"dq\"");
    EXPECT_EQ(s.Value().expression.Root->Value.DataType, BaseTypes::STRING);
    Parsed n("NULL");
    EXPECT_EQ(n.Value().expression.Root->Value.DataType, BaseTypes::SIGNEDINT32);
    EXPECT_TRUE(n.expression.Root->Value.IsNull());
}

// A number alone before what ends a list item, or at the end, is the literal the value rules
// give; anything else after it goes through the rules.
TEST(ExprParserValues, ALoneNumberIsItsLiteral)
{
    // Here rest names the token that must be left for the caller. A type of 0 skips the type
    // check, because the root is then an operator and not a literal.
    struct Case {
        const char* text;
        const char* tree;
        const char* rest;
        uint8_t type;
    };
    const Case cases[] = {
        {"12, x", "12", ",", BaseTypes::SIGNEDINT64},
        {"7 FROM t", "7", "FROM", BaseTypes::SIGNEDINT64},
        {"9223372036854775807", "9223372036854775807", "", BaseTypes::SIGNEDINT64},
        {"1.5, 2", "1.5", ",", BaseTypes::FLOAT},
        {"2.e-3 FROM t", "0.002", "FROM", BaseTypes::FLOAT},
        {"2 AS x", "2", "AS", BaseTypes::SIGNEDINT64},
        {"2 x FROM t", "2", "x", BaseTypes::SIGNEDINT64},
        {"2 + 3, x", "SUM+(2, 3)", ",", 0},
        {"2 * 3 FROM t", "TERM(2, *3)", "FROM", 0},
        {"2 || 'a' FROM t", "||(2, 'a')", "FROM", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Parsed p(c.text);
        EXPECT_EQ(p.Value().Tree(), c.tree);
        EXPECT_EQ(p.Rest(), c.rest);
        if (c.type != 0) {
            EXPECT_EQ(p.expression.Root->Value.DataType, c.type);
        }
    }
    // Within parentheses, as a VALUES list has it.
    Parsed inner("(12)");
    // Taking "(" from the lexer by hand leaves the number directly before ")". Given the whole
    // text, Value() would read the parentheses as part of the value and leave nothing over.
    TToken open;
    inner.lexer.NextToken(open);
    EXPECT_EQ(inner.Value().Tree(), "12");
    EXPECT_EQ(inner.Rest(), ")");
    // Too large for an integer, alone or not.
    for (const char* text : {"99999999999999999999 FROM t", "99999999999999999999 + 1"}) {
        SCOPED_TRACE(text);
        // The 20-digit number is above 9223372036854775807, the largest 64-bit integer. The
        // conversion error must be the same whether the number stands alone or starts a sum, so
        // both ways of reading it have to convert alike.
        EXPECT_THROW(Parsed(text).Value(), tw::EConvertError);
    }
}

// Decoding happens during parsing, so the bytes can be read from the root with no record bound.
// '00FF' spells two bytes, yet DataSize is 3: the size counts one byte beyond the decoded data,
// which itself starts at index 0.
TEST(ExprParserValues, BlobLiteralsDecodeWhenParsed)
{
    Parsed hex("TOBLOB('00FF', HEX)");
    const TVellumVariant& h = hex.Value().expression.Root->GetValue();
    // An ASSERT and not an EXPECT, since the next line reads the second byte and must not run on a
    // shorter buffer.
    ASSERT_EQ(h.DataSize, 3);
    EXPECT_EQ(static_cast<const uint8_t*>(h.Data)[1], 0xFF);
    Parsed mime("TOBLOB('AAE=')");
    const TVellumVariant& m = mime.Value().expression.Root->GetValue();
    ASSERT_EQ(m.DataSize, 3);
    EXPECT_EQ(static_cast<const uint8_t*>(m.Data)[1], 0x01);
}

// The order in which the parser tries its alternatives decides how much of a text it takes. When
// none of them fits a value, Value() may leave the expression empty without raising, and the
// caller has to check for that.
TEST(ExprParserValues, OrderOfAlternatives)
{
    // The date functions are no operands of arithmetic: the rest is left to the caller.
    Parsed now("NOW + 1");
    EXPECT_EQ(now.Value().Tree(), "NOW()");
    EXPECT_EQ(now.Rest(), "+");
    // A Boolean constant is tried before the comparison.
    Parsed t("TRUE = x");
    EXPECT_EQ(t.Condition().Tree(), "TRUE");
    EXPECT_EQ(t.Rest(), "=");
    // A name that is followed by "(" is no field reference; a bare reserved word neither.
    EXPECT_TRUE(Parsed("f(1)").Value().expression.IsEmpty());
    // In brackets the same word is a field: "t.x = [select]" parses to =(t.x, select).
    EXPECT_TRUE(Parsed("select").Value().expression.IsEmpty());
    // A condition cannot begin with a parenthesized value.
    EXPECT_EQ(CodeOf([] { Parsed("(a + b) > 5").Condition(); }), 30066);
    // Operators are never quoted strings.
    EXPECT_EQ(CodeOf([] { Parsed("a '=' 1").Condition(); }), 30066);
    // The parser stops at the first token that does not belong to the expression.
    Parsed stop("a = 1 ORDER BY a");
    // ORDER is a token of its own, so its first two letters do not continue the condition as an
    // OR.
    EXPECT_EQ(stop.Condition().Tree(), "=(a, 1)");
    EXPECT_EQ(stop.Rest(), "ORDER");
}

// A parameter enters the tree as a constant of its value's type, and that type steers the parsing:
// with 5 in it ":n + 1" is a sum, while ":s + 1" with 'x' is a concatenation. A parameter must
// therefore have its value before the text is parsed.
TEST(ExprParserParameters, ByTypeOfTheirValue)
{
    TVellumSQLParams params;
    AddParam(params, "n").SetAsInteger(5);
    AddParam(params, "s").SetAsString("x");
    AddParam(params, "b").SetAsBoolean(true);
    AddParam(params, "d").SetAsDateValue(700000);
    AddParam(params, "z");

    EXPECT_EQ(Parsed(":n + 1", &params).Value().Tree(), "SUM+(5, 1)");
    EXPECT_EQ(Parsed(":s + 1", &params).Value().Tree(), "||('x', 1)");
    EXPECT_EQ(Parsed(":z", &params).Value().Tree(), "NULL");
    EXPECT_EQ(Parsed(":b AND a = :n", &params).Condition().Tree(), "AND(TRUE, =(a, 5))");
    Parsed d(":d", &params);
    d.Value();
    EXPECT_EQ(d.expression.Root->Value.DataType, BaseTypes::DATE);
    // The constant is a copy: changing the parameter later changes nothing.
    params.Items(0).SetAsInteger(9);
    // Item 0 is "n", the first one added. It held 5 until the line above, so the expected 9 shows
    // that the value is taken at parsing, and the later 10 shows that the tree keeps it.
    Parsed n(":n", &params);
    n.Value();
    params.Items(0).SetAsInteger(10);
    EXPECT_EQ(Dump(n.expression.Root.get()), "9");
}

// A plain number in an IN list is read without the arithmetic levels above it; every item must
// still come out as the same operand, or raise the same error, as after "=".
TEST(ExprParserInLists, ItemsParseAsComparisonOperands)
{
    // Kept alive for the whole test because one of the items is a subquery.
    RecordingDatasets datasets;
    TVellumSQLParams params;
    AddParam(params, "n").SetAsInteger(5);
    AddParam(params, "s").SetAsString("x");
    AddParam(params, "z");
    // The operand with the data type of every constant in it, or what parsing raised.
    auto outcome = [&](const std::string& text) -> std::string {
        // Success and failure both end up as a string, so one comparison covers the tree, the
        // constant types, the error code and the message with its column.
        try {
            Parsed p(text, &params);
            p.Condition();
            const TVellumExprNode* root = p.expression.Root.get();
            // Child 0 is the x on the left and child 1 the operand under test, so fewer than two
            // children leave nothing to compare. Text left unread counts as a difference too.
            if (!root || root->ChildCount() < 2 || p.Rest() != "") return "not read whole: " + p.Tree();
            std::string out = Dump(root->Child(1));
            // A std::function, because the lambda has to call itself to reach constants at any
            // depth, such as both numbers in "1 + 2".
            std::function<void(const TVellumExprNode*)> types = [&](const TVellumExprNode* n) {
                // typeid matches the constant class exactly and, unlike dynamic_cast, leaves out
                // classes derived from it.
                if (typeid(*n) == typeid(TVellumExprNodeConst))
                    out += " " + std::to_string(n->Value.DataType) + (n->Value.IsNull() ? "N" : "");
                for (int32_t i = 0; i < n->ChildCount(); ++i) types(n->Child(i));
            };
            types(root->Child(1));
            return out;
        } catch (const EVellumException& e) {
            return "raised " + std::to_string(e.NativeError) + " " + Text({e.NativeError, e.Message});
        } catch (const std::exception& e) {
            // Errors with no native code, such as a failed number conversion, are told apart by
            // their type and their text.
            return std::string("raised ") + typeid(e).name() + " " + e.what();
        }
    };
    // The numbers sit on the borders of the short path: leading zeros, the largest 64-bit integer
    // and the one after it, signs with and without a space, and a fraction or exponent in several
    // spellings. The rest begin with something other than a plain number or go on after it.
    const char* items[] = {
        "5", "0", "007", "9223372036854775807", "9223372036854775808", "99999999999999999999999",
        "-5", "+5", "- 5", "-9223372036854775808", "-9223372036854775807", "1.5", ".5", "5.", "1e3", "1E+3",
        "2.5e-3", "1e400", "1 + 2", "2 * 3", "6 / 2", "1 - 2", "(5)", "((5))", "'a'", "5 || 'a'", ":n", ":s", ":z",
        ":n + 1", "NULL", "y", "t.y", "LENGTH('ab')", "(SELECT a FROM t)", "TRUE",
    };
    for (const char* item : items) {
        SCOPED_TRACE(item);
        // The prefixes "x IN (" and "x =   " are as long, so errors name the same columns.
        const std::string expected = outcome(std::string("x =   ") + item);
        EXPECT_EQ(outcome(std::string("x IN (") + item + ")"), expected);
        // The added 0 makes a comma end the item, where the line above has ")" do so. It becomes a
        // further child, which outcome() does not look at.
        EXPECT_EQ(outcome(std::string("x IN (") + item + ", 0)"), expected);
    }
    // The number is the list's item only when "," or ")" ends it.
    EXPECT_EQ(ConditionTree("x IN (1 2, 3)"), "IN(x, 1, 2, 3)");
    // An operator after the number means that the item goes on, so "1 + 2" is one item and not a 1
    // followed by something else.
    EXPECT_EQ(ConditionTree("x IN (1 + 2, 3 * 4, -5, 6)"), "IN(x, SUM+(1, 2), TERM(3, *4), NEG(5), 6)");
}

// Comparisons with the NULL field J give a definite answer here: "J = 1" is FALSE and "J <> 1" is
// TRUE, so "(J = 1) IS UNKNOWN" is FALSE. LIKE matches 'abc' with 'AB%' regardless of case, while
// "=" tells 'abc' from 'ABC'.
TEST(ExprParserEvaluation, OverARecord)
{
    struct Case {
        const char* text;
        const char* value;
    };
    // I = 2, J NULL, S 'abc', W 'Wide', F 2.5, L NULL, C 'ab'.
    const Case cases[] = {
        {"I = 2", "TRUE"},
        {"I + 1 = 3", "TRUE"},
        {"I - 3 < 0", "TRUE"},
        {"F * 2 = 5", "TRUE"},
        {"S LIKE 'AB%'", "TRUE"},
        {"J IS NULL", "TRUE"},
        {"J = 1", "FALSE"},
        {"J <> 1", "TRUE"},
        {"I BETWEEN 1 AND 3", "TRUE"},
        {"I IN (1, 3)", "FALSE"},
        {"S || 'd' = 'abcd'", "TRUE"},
        {"UPPER(S) = 'ABC'", "TRUE"},
        {"S = 'ABC'", "FALSE"},
        {"NOT (I = 2 OR J = 1)", "FALSE"},
        {"(J = 1) IS UNKNOWN", "FALSE"},
        {"LENGTH(S) = 3", "TRUE"},
        {"SUBSTRING(S FROM 2 FOR 1) = 'b'", "TRUE"},
        {"CAST(I AS VARCHAR) = '2'", "TRUE"},
        {"W = 'Wide'", "TRUE"},
        {"I = 2 AND (S = 'x' OR C = 'ab')", "TRUE"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        expr_test::Record rec;
        Parsed p(c.text);
        // The record's layout is set before parsing here, whereas
        // ComparisonsTakeTheExpressionsSettings binds it to a finished tree. Both orders have to
        // work.
        p.expression.Cursor = &rec.layout;
        p.Condition();
        // The fields take their values from this buffer, so it must be bound before GetValue().
        p.expression.BindToRecordBuffer(rec.buffer.data());
        EXPECT_EQ(expr_test::Show(*p.expression.GetValue(true)), c.value);
    }
}

// The comparison node gets its own copy of the settings while it is being built, so they have to
// be on the expression before Condition() runs.
TEST(ExprParserOptions, ComparisonsTakeTheExpressionsSettings)
{
    Parsed p("S = 'ABC'");
    p.expression.IgnoreCase = 1;
    p.expression.KeepNulls = 0;
    p.Condition();
    auto* cmp = dynamic_cast<TVellumExprNodeComparison*>(p.expression.Root.get());
    ASSERT_NE(cmp, nullptr);
    EXPECT_EQ(cmp->CaseOption, 1);
    EXPECT_EQ(cmp->KeepNulls, 0);
    EXPECT_EQ(cmp->PartialOption, 0);

    expr_test::Record rec;
    p.expression.BindToCursor(&rec.layout);
    p.expression.BindToRecordBuffer(rec.buffer.data());
    // S holds 'abc', so this is true only because IgnoreCase reached the node; with the default
    // settings the same text is FALSE in OverARecord.
    EXPECT_TRUE(p.expression.IsTrue());
}

// With PartialCompare on, a trailing "*" is cut from the constant and the comparison is marked
// partial, whichever side the constant is on. With it off, the "*" stays as ordinary text.
TEST(ExprParserOptions, PartialSuffix)
{
    Parsed on("S = 'ab*'");
    on.expression.PartialCompare = 1;
    on.Condition();
    EXPECT_EQ(on.Tree(), "=(S, 'ab')");
    EXPECT_EQ(on.expression.Root->PartialOption, 1);

    Parsed left("'ab*' = S");
    left.expression.PartialCompare = 1;
    EXPECT_EQ(left.Condition().Tree(), "=('ab', S)");
    EXPECT_EQ(left.expression.Root->PartialOption, 1);

    Parsed off("S = 'ab*'");
    EXPECT_EQ(off.Condition().Tree(), "=(S, 'ab*')");
    EXPECT_EQ(off.expression.Root->PartialOption, 0);

    // Only a plain string constant loses its "*".
    Parsed expr("S = 'ab*' || ''");
    expr.expression.PartialCompare = 1;
    expr.Condition();
    // The right side is a concatenation and not a constant, so the comparison stays an exact one.
    EXPECT_EQ(expr.expression.Root->PartialOption, 0);
}

TEST(ExprParserSubqueries, TextIsRebuiltFromTokens)
{
    // This object is never handed to the parser, yet its Texts fill up during parsing. It must
    // exist before the first subquery is read.
    RecordingDatasets datasets;
    EXPECT_EQ(ConditionTree("EXISTS (SELECT a FROM t WHERE b = 1)"), "EXISTS()");
    EXPECT_EQ(ConditionTree("NOT EXISTS (SELECT a FROM t)"), "NOT EXISTS()");
    EXPECT_EQ(ConditionTree("x NOT IN (SELECT a FROM t)"), "NOT INSELECT(x)");
    EXPECT_EQ(ConditionTree("x = (SELECT MAX(a) FROM t)"), "=(x, SELECT())");
    // Emptied so that the last entry can only come from the next parse and not from the four
    // above.
    datasets.Texts.clear();
    ConditionTree("EXISTS (SELECT t.a, [b c] FROM t WHERE s = 'it''s' AND (x IN (1, 2)))");
    ASSERT_FALSE(datasets.Texts.empty());
    // Tokens are joined by single spaces, which is why commas and parentheses stand apart while
    // t.a stays whole. Brackets and doubled quotes have to be put back: without them [b c] would
    // read as two names and 'it''s' would end after "it".
    EXPECT_EQ(datasets.Texts.back(), "SELECT t.a , [b c] FROM t WHERE s = 'it''s' AND ( x IN ( 1 , 2 ) )");
}

// Each code belongs to one place in the grammar, so similar messages still differ in number: a
// missing ")" is 30075 after SUM(x but 30084 after LENGTH(x.
TEST(ExprParserErrors, CodesAndTexts)
{
    struct Case {
        const char* text;
        bool condition;
        int32_t code;
        const char* message;
    };
    const Case cases[] = {
        {"a = 1 IS MAYBE", true, 30067, "Token 'TRUE, FALSE or UNKNOWN' expected, but 'MAYBE' found at line 1, column 10"},
        {"a = 1 IS NOT", true, 30067, "Token 'TRUE, FALSE or UNKNOWN' expected, but 'NOT' found at line 1, column 10"},
        {"a = 1 AND", true, 30066, "Boolean expression expected, but 'AND' found at line 1, column 7"},
        {"AND a = 1", true, 30066, "Boolean expression expected, but 'AND' found at line 1, column 1"},
        {"a = 1 OR\n  NOT", true, 30066, "Boolean expression expected, but 'NOT' found at line 2, column 3"},
        {"a = (1 2)", true, 30071, "Token ')' expected, but '2' found at line 1, column 8"},
        {"COUNT(* x)", false, 30073, "Token ')' expected, but 'x' found at line 1, column 9"},
        {"SUM x", false, 30074, "Token '(' expected, but 'x' found at line 1, column 5"},
        {"SUM(x y)", false, 30075, "Token ')' expected, but 'y' found at line 1, column 7"},
        {"SUM()", false, 30102, "Argument expected for function 'SUM' at line 1, column 5"},
        {"COUNT()", false, 30102, "Argument expected for function 'COUNT' at line 1, column 7"},
        {"CAST(x AS VARCHAR(20))", false, 30076, "Token ')' expected, but '(' found at line 1, column 18"},
        {"CAST(x AS FOO)", false, 30077, "Cannot convert an expression to specified type: 'Unknown'"},
        {"CAST(x AS BLOB)", false, 30077, "Cannot convert an expression to specified type: 'BLOB'"},
        {"CAST(x AS AUTOINCWORD)", false, 30077, "Cannot convert an expression to specified type: 'AUTOINCWORD'"},
        {"POS x", false, 30078, "Token '(' expected, but 'x' found at line 1, column 5"},
        {"POS()", false, 30079, "Argument expected for function 'POS' at line 1, column 5"},
        {"POS('a' x)", false, 30080, "Token ',' or 'IN' expected, but 'x' found at line 1, column 9"},
        {"POS('a',)", false, 30081, "Argument expected for function 'POS' at line 1, column 9"},
        {"POS('a', x y)", false, 30082, "Token ')' expected, but 'y' found at line 1, column 12"},
        {"LENGTH x", false, 30083, "Token '(' expected, but 'x' found at line 1, column 8"},
        {"LENGTH(x y)", false, 30084, "Token ')' expected, but 'y' found at line 1, column 10"},
        {"LENGTH()", false, 30085, "Argument expected for function 'LENGTH' at line 1, column 8"},
        {"LASTAUTOINC x", false, 30086, "Token '(' expected, but 'x' found at line 1, column 13"},
        {"LASTAUTOINC(t f)", false, 30334, "Token ',' expected, but 'f' found at line 1, column 15"},
        {"LASTAUTOINC(MEMORY t, f g)", false, 30089, "Token ')' expected, but 'g' found at line 1, column 25"},
        {"UPPER x", false, 30090, "Token '(' expected, but 'x' found at line 1, column 7"},
        {"UPPER(x y)", false, 30091, "Token ')' expected, but 'y' found at line 1, column 9"},
        {"UPPER()", false, 30092, "String argument expected for function 'UPPER', but ')' found at line 1, column 7"},
        {"RTRIM()", false, 30092, "String argument expected for function 'RTRIM', but ')' found at line 1, column 7"},
        {"TOSTRING x", false, 30093, "Token '(' expected, but 'x' found at line 1, column 10"},
        {"TOSTRING()", false, 30094, "Argument expected for function 'unknown' at line 1, column 10"},
        {"TOSTRING(x y)", false, 30095, "Token ',' expected, but 'y' found at line 1, column 12"},
        {"TOSTRING(x, y)", false, 30096, "Const DateFormat string expected, but 'y' found at line 1, column 13"},
        {"TOSTRING(x, 'f' y)", false, 30097, "Token ')' expected, but 'y' found at line 1, column 17"},
        {"SUBSTRING x", false, 30098, "Token '(' expected, but 'x' found at line 1, column 11"},
        {"SUBSTRING()", false, 30099, "Argument expected for function 'unknown' at line 1, column 11"},
        {"SUBSTRING(x y)", false, 30100, "Token ',' or 'from' expected, but 'y' found at line 1, column 13"},
        {"SUBSTRING(x, )", false, 30101, "Argument expected for function 'unknown' at line 1, column 14"},
        {"SUBSTRING(x, 1 y)", false, 30103, "Token ')' or ',' or 'FOR' expected, but 'y' found at line 1, column 16"},
        {"SUBSTRING(x, 1, 2 y)", false, 30104, "Token ')' expected, but 'y' found at line 1, column 19"},
        {"SUBSTRING(x, 1, )", false, 30101, "Argument expected for function 'unknown' at line 1, column 17"},
        {"TODATE x", false, 30105, "Token '(' expected, but 'x' found at line 1, column 8"},
        {"TODATE()", false, 30107, "Argument expected for function 'ToDate' at line 1, column 8"},
        {"TODATE(x y)", false, 30108, "Token ',' expected, but 'y' found at line 1, column 10"},
        {"TODATE(x, y)", false, 30109, "Const DateFormat string expected, but 'y' found at line 1, column 11"},
        {"TODATE(x, 'f' y)", false, 30106, "Token ')' expected, but 'y' found at line 1, column 15"},
        {"TOBLOB x", false, 11345, "Token '(' expected, but 'x' found at line 1, column 8"},
        {"TOBLOB(x)", false, 11346, "Const BLOB value as quoted string expected, but 'x' found at line 1, column 8"},
        {"TOBLOB('00', y)", false, 11347, "BLOB value format expected, but 'y' found at line 1, column 14"},
        {"TOBLOB('00' y)", false, 11348, "Token ')' expected, but 'y' found at line 1, column 13"},
        // Operands the tree must not go without.
        {"x LIKE", true, 30068, "Value expression expected, but 'LIKE' found at line 1, column 3"},
        {"x LIKE 'a' ESCAPE", true, 30068, "Value expression expected, but 'ESCAPE' found at line 1, column 12"},
        {"x LIKE 'a' ESCAPE AND y = 1", true, 30068, "Value expression expected, but 'AND' found at line 1, column 19"},
        {"x IN (1, +)", true, 30068, "Value expression expected, but '+' found at line 1, column 10"},
        {"x * ", false, 30068, "Value expression expected, but '*' found at line 1, column 3"},
        {"2 * 'a'", false, 30068, "Value expression expected, but 'a' found at line 1, column 5"},
        {"NOT EXISTS x", true, 30063, "Subquery expected, but 'x' found at line 1, column 12"},
        {"EXISTS (x)", true, 30063, "Subquery expected, but '(' found at line 1, column 8"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto raised = RaisedByParsing(c.text, c.condition);
        // The lines below read the captured error, so a text that raises nothing ends the test
        // here, and the cases after it do not run.
        ASSERT_TRUE(raised.has_value());
        EXPECT_EQ(raised->code, c.code);
        EXPECT_EQ(Text(*raised), c.message);
    }
}

TEST(ExprParserErrors, NoCurrentToken)
{
    auto condition = RaisedBy([] { Parsed("").Condition(); });
    ASSERT_TRUE(condition);
    EXPECT_EQ(condition->code, 30118);
    EXPECT_EQ(Text(*condition), "Unexpected end of SQL command found at line 0, column 0");
    auto value = RaisedBy([] { Parsed("  ").Value(); });
    ASSERT_TRUE(value);
    EXPECT_EQ(value->code, 30136);
}

// A parenthesised condition needs its ")": "(a = 1 b = 2)" is not "a = 1".
TEST(ExprParserFaults, ParenthesisedConditionRequiresItsClosingParenthesis)
{
    auto r = RaisedBy([] { Parsed("(a = 1 b = 2)").Condition(); });
    ASSERT_TRUE(r);
    EXPECT_EQ(r->code, 30069);
    EXPECT_EQ(Text(*r), "Token ')' expected, but 'b' found at line 1, column 8");
    EXPECT_EQ(ConditionTree("(a = 1)"), "=(a, 1)");
}

// "'a' || NOW" used to drop NOW and give 'a'.
TEST(ExprParserFaults, UnreadableConcatenationPartRaises)
{
    // NOW and CURRENT_DATE are no operands of arithmetic, so they cannot be a part of a
    // concatenation either. In the second text it is the 'a' that turns "+" into one; the third
    // simply ends after the operator.
    for (const char* text : {"'a' || NOW", "x + 'a' + CURRENT_DATE", "'a' || "}) {
        SCOPED_TRACE(text);
        auto r = RaisedBy([&] { Parsed(text).Value(); });
        ASSERT_TRUE(r);
        EXPECT_EQ(r->code, 30072);
    }
    auto r = RaisedBy([] { Parsed("'a' || NOW").Value(); });
    ASSERT_TRUE(r);
    EXPECT_EQ(Text(*r), "String expression expected, but 'NOW' found at line 1, column 8");
}

// Nesting is limited to 200 levels: a parenthesised value counts one level, a parenthesised
// condition two, a NOT one and the comparison under it one more.
TEST(ExprParserLimits, DeepNestingRaisesInsteadOfOverflowing)
{
    // Puts n pairs of parentheses around inner, so the text grows by 2n characters.
    auto nested = [](int n, const std::string& inner) { return std::string(n, '(') + inner + std::string(n, ')'); };
    auto nots = [](int n) {
        std::string text;
        for (int i = 0; i < n; ++i) text += "NOT ";
        return text + "a = 1";
    };
    // CodeOf gives 0 when nothing is raised. These four stay just within the limit: 200
    // parentheses make 200 levels, 199 NOTs and a comparison make 200, 99 parenthesised conditions
    // and a comparison make 199, and a comparison over 199 parentheses makes 200.
    EXPECT_EQ(CodeOf([&] { Parsed(nested(200, "1")).Value(); }), 0);
    EXPECT_EQ(CodeOf([&] { Parsed(nots(199)).Condition(); }), 0);
    EXPECT_EQ(CodeOf([&] { Parsed(nested(99, "a = 1")).Condition(); }), 0);
    EXPECT_EQ(CodeOf([&] { Parsed("x = " + nested(199, "1")).Condition(); }), 0);

    struct Case {
        std::string text;
        bool condition;
        const char* message;
    };
    // Each text is one step deeper than its partner above, and the column shows where the parser
    // gave up. 200 NOTs fill 800 characters, so the comparison starts at 801; "x = " takes 4, so
    // the 200th parenthesis is at 204. The last text stops at the same column as the first,
    // however much follows.
    const Case cases[] = {
        {nested(201, "1"), false, "Expression nested too deeply at line 1, column 201"},
        {nots(200), true, "Expression nested too deeply at line 1, column 801"},
        {nested(100, "a = 1"), true, "Expression nested too deeply at line 1, column 101"},
        {"x = " + nested(200, "1"), true, "Expression nested too deeply at line 1, column 204"},
        {nested(100000, "1"), false, "Expression nested too deeply at line 1, column 201"},
    };
    for (const Case& c : cases) {
        // The message labels the case because the longest text has 200001 characters.
        SCOPED_TRACE(c.message);
        auto r = RaisedByParsing(c.text, c.condition);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->code, 30064);
        EXPECT_EQ(Text(*r), c.message);
    }
    // Redundant parentheses count towards the depth but leave no node in the tree.
    EXPECT_EQ(ConditionTree("((((a = 1))))"), "=(a, 1)");
    EXPECT_EQ(ValueTree("((((1))))"), "1");
}

// Neither lookup raises for something it does not know: an unknown name gives type 0, and type 0
// gives an empty name. Callers have to test for these results themselves.
TEST(ExprParserTypeNames, Lookups)
{
    EXPECT_EQ(GetFieldTypeBySQLName("varchar"), FieldTypes::Varchar);
    EXPECT_EQ(GetFieldTypeBySQLName("INT64"), FieldTypes::LargeInt);
    EXPECT_EQ(GetFieldTypeBySQLName("nope"), 0);
    EXPECT_EQ(GetSQLNameByFieldType(1), "CHAR");
    EXPECT_EQ(GetSQLNameByFieldType(2), "STRING");
    EXPECT_EQ(GetSQLNameByFieldType(31), "BLOB");
    EXPECT_EQ(GetSQLNameByFieldType(0), "");
}

} // namespace
} // namespace vellum
