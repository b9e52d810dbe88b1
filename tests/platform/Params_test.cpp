/*
 * Checks how parameter names are found in SQL text and how parameter lists and single parameters
 * behave on top of that. The name scan is tested alone first, then ParseSQL, which turns the names
 * into list entries that lookups find ignoring case. The last two tests follow values: typed
 * setters with converting reads, and copying between lists by name.
 */
#include "platform/Params.h"

#include "platform/DatabaseErrors.h"

#include <gtest/gtest.h>

using namespace tw;

using Names = std::vector<std::string>;

TEST(SQLParamNames, AColonAndANameOutsideStringsAndComments)
{
    // Each occurrence is reported in the order of the text, so ":a.b :a,:b)" gives a twice.
    // Merging repeats is the work of ParseSQL.
    struct Case {
        const char* sql;
        Names names;
    };
    const Case cases[] = {
        {"UPDATE feeds SET title='a:b' WHERE id=:id", {"id"}},
        {"SELECT * FROM [a:b] WHERE \"x:y\"=:v", {"v"}},
        {"SELECT 'it''s :not' FROM t WHERE a=:a", {"a"}},
        {"x=:a -- :b\n AND y=:c /* :d */", {"a", "c"}},
        {":a+:b-:c*:d/:e", {"a", "b", "c", "d", "e"}},
        {":a.b :a,:b)", {"a", "a", "b"}},
        {"a=:x;b=:y", {"x", "y"}},
        {":p1>=:p2<>:p3||:p4", {"p1", "p2", "p3", "p4"}},
        {"x = : AND y=:", {}},  // a colon alone names nothing
        {"a::b", {"b"}},
        {"f(:x'q')", {"x'q'"}},  // a quote inside a word belongs to it, as the lexer reads it
        {"WHERE s='open:", {}},  // an unclosed string runs to the end
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sql);
        EXPECT_EQ(FindSQLParamNames(c.sql), c.names);
    }
}

TEST(TParams, ParseSQLMakesOneParameterPerNameIgnoringCase)
{
    TParams params;
    params.CreateParam(ftString, "old");
    EXPECT_EQ(params.ParseSQL("a=:Id OR b=:ID OR c=:name", false), (Names{"Id", "name"}));
    EXPECT_EQ(params.Count(), 1);  // without doCreate the list stays
    // With doCreate the list is rebuilt from the text: "old" goes, and :Id and :ID share one entry
    // under the first spelling, so three markers leave two parameters.
    params.ParseSQL("a=:Id OR b=:ID OR c=:name", true);
    ASSERT_EQ(params.Count(), 2);
    EXPECT_EQ(params[0].Name, "Id");
    EXPECT_EQ(params[1].ParamType, ptInput);
    // Comparing addresses proves that the lookup gives the entry in the list and not a copy.
    EXPECT_EQ(&params.ParamByName("id"), &params[0]);
    try {
        params.ParamByName("old");
        FAIL();
    } catch (const EDatabaseError& e) {
        EXPECT_STREQ(e.what(), "Parameter 'old' not found");
    }
}

TEST(TParams, ParamByNameFindsTheFirstOfTheNameIgnoringCase)
{
    TParams params;
    // "Title" repeats "title" in another case, so position 1 for "TITLE" shows that the first
    // match wins. The empty name is an entry like the others, found at 5, and the accented one
    // needs case folding beyond ASCII.
    for (const char* name : {"feed", "title", "link", "\u010das", "Title", "", "tcrc"})
        params.CreateParam(ftString, name);
    struct Case {
        const char* name;
        int position;  // -1: not found
    };
    const Case cases[] = {
        {"feed", 0},   {"FEED", 0},  {"fEEd", 0},         {"title", 1}, {"TITLE", 1}, {"tcrc", 6},
        {"TCRC", 6},   {"link", 2},  {"\u010cAS", 3},     {"\u010das", 3}, {"", 5},   {"fee", -1},
        {"feeds", -1}, {"das", -1},  {"\u00e9feed", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // FindParam answers an unknown name with a null pointer, where ParamByName raises.
        EXPECT_EQ(params.FindParam(c.name), c.position < 0 ? nullptr : &params[c.position]);
    }
}

TEST(TParam, SettersGiveTheTypeAndConvertOnReading)
{
    TParam p;
    EXPECT_TRUE(p.IsNull());
    EXPECT_EQ(p.AsString(), "");
    EXPECT_EQ(p.AsInteger(), 0);
    p.SetAsInteger(42);
    EXPECT_EQ(p.DataType, ftInteger);
    EXPECT_TRUE(p.Bound);
    EXPECT_EQ(p.AsString(), "42");
    p.SetAsString("17");
    EXPECT_EQ(p.DataType, ftString);
    EXPECT_EQ(p.AsInteger(), 17);
    p.SetAsMemo("memo text");
    EXPECT_EQ(p.DataType, ftMemo);
    // The length is given because the first byte is zero: built from the bare literal, the string
    // would be empty.
    p.SetAsBlob(std::string("\0\1", 2));
    EXPECT_EQ(p.DataType, ftBlob);
    EXPECT_EQ(p.AsBlob(), std::string("\0\1", 2));
    // A text set over a text leaves a copy taken before alone and binds the parameter again.
    TParam copy;
    copy.Assign(p);
    p.Bound = false;
    p.SetAsString("longer than the text before");
    EXPECT_TRUE(p.Bound);
    EXPECT_EQ(p.DataType, ftString);
    EXPECT_EQ(p.AsString(), "longer than the text before");
    EXPECT_EQ(copy.AsBlob(), std::string("\0\1", 2));
    p.SetAsDateTime(EncodeDate(2001, 1, 1));
    EXPECT_EQ(p.AsString(), "2001-01-01");
    p.SetAsFloat(0.5);
    EXPECT_EQ(p.AsString(), "0.5");
    // Setting a text that is no number succeeds; the conversion happens on reading, so AsInteger
    // is what raises.
    p.SetAsString("x");
    EXPECT_THROW(p.AsInteger(), EConvertError);
    p.Clear();
    EXPECT_TRUE(p.IsNull());
    EXPECT_EQ(p.DataType, ftString);  // clearing keeps the type
    TParam untyped;
    // A parameter without a type takes it from the value, here a 64-bit integer.
    untyped.SetValue(Variant(int64_t(5)));
    EXPECT_EQ(untyped.DataType, ftLargeint);
}

TEST(TParams, AssignValuesCopiesByName)
{
    TParams source;
    source.CreateParam(ftString, "B").SetAsString("bee");
    source.CreateParam(ftInteger, "z").SetAsInteger(1);
    TParams target;
    // "b" takes its value from "B" and keeps its own spelling; "a" has no partner in the source
    // and stays null.
    target.ParseSQL(":a :b", true);
    target.AssignValues(source);
    EXPECT_TRUE(target[0].IsNull());
    EXPECT_EQ(target[1].Name, "b");
    EXPECT_EQ(target[1].AsString(), "bee");
    TParams copy;
    copy.Assign(source);
    ASSERT_EQ(copy.Count(), 2);
    EXPECT_EQ(copy[1].AsInteger(), 1);
}
