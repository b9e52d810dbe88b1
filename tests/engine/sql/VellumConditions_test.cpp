/*
 * Checks how conditions are built from filter text, Locate keys and foreign keys, how index
 * searches are taken out of them and put back, and how WHERE and ON conjuncts are spread over a
 * join tree. TestCursor keeps records in memory and serves both as the field binder during parsing
 * and as the data the finished expression runs against. Tests either compare the names of the
 * records an expression keeps or compare the dumped text of its tree. FakeOperator stands in for
 * query operators and only stores what is pushed into it, so the push-down tests never evaluate a
 * row. Parse, the fixtures and the value pool are shared helpers; a cursor must be attached before
 * parsing wherever fields have to bind.
 */
#include "engine/sql/VellumConditions.h"

#include "engine/storage/VellumMemory.h"
#include "tests/engine/sql/ExprParserTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace vellum {
namespace {

using namespace parser_test;
using test_support::RaisedBy;

// A table of plain record buffers: fields by layout, object ids 100 + field number.
class TestCursor : public TVellumConditionCursor {
public:
    TestCursor()
    {
        layout.AddField("I", FieldTypes::Integer);
        layout.AddField("S", FieldTypes::Varchar, 20);
        layout.AddField("S3", FieldTypes::Varchar, 3);
        layout.AddField("F", FieldTypes::Double);
        layout.AddField("W", FieldTypes::WideVarchar, 4);
        layout.AddField("NAME", FieldTypes::Varchar, 20);
    }

    // Appends a record; a null pointer value is NULL.
    void* AddRecord(std::vector<const TVellumVariant*> values)
    {
        // Each record has its own heap buffer. When the outer vector grows, the inner vectors are
        // moved and their buffers stay where they are, so a pointer handed to the layout or
        // returned earlier remains valid.
        records.emplace_back(static_cast<size_t>(layout.RecordSize()), 0);
        void* buffer = records.back().data();
        for (int32_t i = 0; i < static_cast<int32_t>(layout.Fields.size()); ++i) {
            TVellumVariant null;
            const TVellumVariant* v = i < static_cast<int32_t>(values.size()) && values[static_cast<size_t>(i)]
                                          ? values[static_cast<size_t>(i)]
                                          : &null;
            layout.WriteField(buffer, i, *v);
        }
        // The newest record becomes the current one. The foreign key tests rely on this: they add
        // a record to the source and the next build reads its key from that record.
        layout.SetCurrentBuffer(buffer);
        return buffer;
    }

    // The records the condition keeps, by their NAME.
    std::vector<std::string> Matching(TVellumExpression& e)
    {
        std::vector<std::string> names;
        for (auto& r : records) {
            // One expression is evaluated over every record, so it must be rebound to each buffer
            // before IsTrue. A record whose result is not true is left out, and the names come
            // back in the order the records were added.
            e.BindToRecordBuffer(r.data());
            if (e.IsTrue()) {
                TVellumVariant v;
                layout.ReadExprField(v, 5, r.data());
                // The bit numbered like the field is its null flag, so a kept record without a
                // name shows up as "<null>" and not as an empty string.
                names.push_back(GetBufferBit(5, r.data()) ? "<null>" : v.GetAsString());
            }
        }
        return names;
    }

    int32_t FindExprField(std::string_view name) const override { return layout.FindExprField(name); }
    uint8_t ExprFieldType(int32_t fieldNo) const override { return layout.ExprFieldType(fieldNo); }
    int32_t ExprFieldSize(int32_t fieldNo) const override { return layout.ExprFieldSize(fieldNo); }
    void* ExprRecordBuffer() const override { return layout.ExprRecordBuffer(); }
    void ReadExprField(TVellumVariant& value, int32_t fieldNo, void* buffer) override
    {
        layout.ReadExprField(value, fieldNo, buffer);
    }
    void* AllocConditionRecordBuffer() override
    {
        void* buffer = MemoryManager().AllocMem(layout.RecordSize());
        // Every field starts as NULL, because the memory alone does not say which fields were
        // given a value. WriteConditionField then fills in just the key fields.
        for (int32_t i = 0; i < static_cast<int32_t>(layout.Fields.size()); ++i) SetBufferBit(true, i, buffer);
        return buffer;
    }
    void WriteConditionField(void* buffer, int32_t fieldNo, const TVellumVariant& value) override
    {
        layout.WriteField(buffer, fieldNo, value);
    }
    int32_t FindFieldByObjectID(int32_t objectID) const override
    {
        // Reverses the numbering of 100 plus field number: 101 gives field 1 (S), while 99 and 106
        // fall outside the six fields and give -1.
        const int32_t n = objectID - 100;
        return n >= 0 && n < static_cast<int32_t>(layout.Fields.size()) ? n : -1;
    }

    // Public because ScanTest decodes key buffers with it directly.
    TVellumExprRecordLayout layout;
    std::vector<std::vector<uint8_t>> records;
};

// Values that live until the test program ends.
std::deque<TVellumVariant>& Pool()
{
    // A deque does not move its elements when it grows at the end, so the references handed out by
    // Str and Int stay good while more values are added. A vector would leave them dangling.
    static std::deque<TVellumVariant> pool;
    return pool;
}

TVellumVariant& Str(const std::string& s)
{
    TVellumVariant& v = Pool().emplace_back();
    v.SetAsString(s);
    return v;
}

TVellumVariant& Int(int32_t i)
{
    TVellumVariant& v = Pool().emplace_back();
    v.SetAsInteger(i);
    return v;
}

// Parses a condition whose fields bind to cursor.
void Parse(TVellumExpression& e, TVellumExprCursor* cursor, const std::string& text, bool ignoreCase = false)
{
    TVellumLexer lexer(text, nullptr);
    lexer.NextStatement();
    // Cursor and case handling are set before ParseCondition runs, so they are in place while the
    // nodes are created. The push-down tests pass a null cursor, which leaves the fields unbound
    // and their names as written.
    e.Cursor = cursor;
    e.IgnoreCase = ignoreCase ? 1 : 0;
    ParseCondition(e, lexer);
}

// ---------------------------------------------------------------------------------------------

TEST(ConditionsFieldNames, Split)
{
    struct Case {
        const char* text;
        std::vector<std::string> names;
    };
    // Names are trimmed and put in upper case. A semicolon ends a name, so a trailing one adds
    // nothing, but an empty name before a semicolon is kept: "a;;b" gives three names and ";"
    // gives one empty name.
    const Case cases[] = {
        {"a ; b ;", {"A", "B"}},
        {"a;;b", {"A", "", "B"}},
        {"", {}},
        {" \tName\n", {"NAME"}},
        {";", {""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::vector<std::string> names;
        SplitFieldNames(names, c.text);
        EXPECT_EQ(names, c.names);
    }
}

// ---------------------------------------------------------------------------------------------
// Filters

class FilterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char* name : {"Smith", "Smythe", "Sm", "Sm*", "Jones", "Smithson"}) {
            // Only NAME is filled; the five fields before it are NULL, so these filters can select
            // by name alone.
            TVellumVariant& n = Str(name);
            cursor.AddRecord({nullptr, nullptr, nullptr, nullptr, nullptr, &n});
        }
    }
    std::vector<std::string> Filter(const char* text, bool ignoreCase, bool partial)
    {
        TVellumExpression e;
        ParseFilter(e, &cursor, text, ignoreCase, partial);
        return cursor.Matching(e);
    }
    TestCursor cursor;
};

TEST_F(FilterTest, PartialCompareMatchesPrefixes)
{
    using V = std::vector<std::string>;
    EXPECT_EQ(Filter("Name = 'Sm*'", false, true), (V{"Smith", "Smythe", "Sm", "Sm*", "Smithson"}));
    // Without partial comparison the star is an ordinary character, so only the record literally
    // named "Sm*" is equal.
    EXPECT_EQ(Filter("Name = 'Sm*'", false, false), (V{"Sm*"}));
    EXPECT_EQ(Filter("Name = 'sm*'", true, true), (V{"Smith", "Smythe", "Sm", "Sm*", "Smithson"}));
    EXPECT_EQ(Filter("Name = 'sm*'", false, true), V{});
    // LIKE is expected to match Smythe against 'SMY%' although ignoreCase is false, unlike the
    // equality just above, which tells 'sm' from 'Sm'.
    EXPECT_EQ(Filter("Name <> 'Jones' AND Name LIKE 'SMY%'", false, false), (V{"Smythe"}));
}

// "Smithson*" used to match "Smith", which is equal to it only over its own five letters.
TEST_F(FilterTest, PartialCompareDoesNotMatchValuesShorterThanThePrefix)
{
    using V = std::vector<std::string>;
    EXPECT_EQ(Filter("Name = 'Smithson*'", false, true), V{"Smithson"});
    EXPECT_EQ(Filter("'Smithson*' = Name", false, true), V{"Smithson"});
    // Shorter values sort before the prefix they are cut from.
    EXPECT_EQ(Filter("Name < 'Smithson*' AND Name > 'Smi*'", false, true), V{});
    // Smith begins with Smi, so it counts as equal to that prefix and passes >= but not >. It is
    // also a shorter start of Smithson, so it sorts before that prefix and passes <. Smithson
    // itself is equal to its prefix and fails <.
    EXPECT_EQ(Filter("Name < 'Smithson*' AND Name >= 'Smi*'", false, true), (V{"Smith"}));
}

// A partial comparison orders a value by its beginning: a value that begins with the prefix is
// equal to it, a value that is only the start of the prefix sorts before it. The constant may
// stand on either side; on the left every operator reads mirrored. S3 holds three characters
// at most, so against the prefix Smit its value Smi is equal over its own length and must sort
// before the prefix (NAME is wide enough to hold any prefix).
TEST(PartialCompare, OrdersTheSameWithTheConstantOnEitherSide)
{
    using V = std::vector<std::string>;
    TestCursor cursor;
    const std::pair<const char*, const char*> records[] = {
        {"Smith", "Smi"}, {"Smythe", "Smo"}, {"Sm", "Sma"}, {"Jones", "Jon"}, {"Smithson", "Smz"}};
    for (const auto& [name, s3] : records) cursor.AddRecord({nullptr, nullptr, &Str(s3), nullptr, nullptr, &Str(name)});
    struct Case {
        const char* field;
        const char* prefix;
        const char* op;
        const char* mirrored;
        V matching;  // by NAME
    };
    // For S3 against Smit, Smi is cut short and sorts before the prefix, as do Sma and Jon, while
    // Smo and Smz sort after it. Nothing is equal, so <= gives the same records as < and >= the
    // same as >. The S3 rows still list NAME values: Sma, for example, belongs to the record named
    // Sm.
    const Case cases[] = {
        {"NAME", "Smi", "=", "=", {"Smith", "Smithson"}},
        {"NAME", "Smi", "<>", "<>", {"Smythe", "Sm", "Jones"}},
        {"NAME", "Smi", "<", ">", {"Sm", "Jones"}},
        {"NAME", "Smi", ">", "<", {"Smythe"}},
        {"NAME", "Smi", "<=", ">=", {"Smith", "Sm", "Jones", "Smithson"}},
        {"NAME", "Smi", ">=", "<=", {"Smith", "Smythe", "Smithson"}},
        {"S3", "Smit", "=", "=", {}},
        {"S3", "Smit", "<>", "<>", {"Smith", "Smythe", "Sm", "Jones", "Smithson"}},
        {"S3", "Smit", "<", ">", {"Smith", "Sm", "Jones"}},
        {"S3", "Smit", ">", "<", {"Smythe", "Smithson"}},
        {"S3", "Smit", "<=", ">=", {"Smith", "Sm", "Jones"}},
        {"S3", "Smit", ">=", "<=", {"Smythe", "Smithson"}},
    };
    for (const Case& c : cases) {
        // Builds both spellings of one comparison, for example NAME < 'Smi*' and 'Smi*' > NAME,
        // which must keep the same records.
        for (const std::string& text : {std::string(c.field) + " " + c.op + " '" + c.prefix + "*'",
                                        "'" + std::string(c.prefix) + "*' " + c.mirrored + " " + c.field}) {
            TVellumExpression e;
            ParseFilter(e, &cursor, text, false, true);
            EXPECT_EQ(cursor.Matching(e), c.matching) << text;
        }
    }
}

// A filter's LIKE takes an escape as SQL's does: the news list's search relies on it.
TEST(FilterLike, AnEscapeMakesWildcardsCharacters)
{
    using V = std::vector<std::string>;
    TestCursor cursor;
    // Each text goes into both W and NAME so that the narrow and the wide matcher see the same
    // data. The longest, c:\x, has four characters and just fills W.
    for (const char* name : {"5%", "50", "a_b", "axb", "c:\\x"})
        cursor.AddRecord({nullptr, nullptr, nullptr, nullptr, &Str(name), &Str(name)});
    // In '%!%%' the middle pair is a literal percent sign between two wildcards, so 5% matches and
    // 50 does not. In 'A!_B' the underscore is literal, which keeps a_b and drops axb; the
    // capitals match because ignoreCase is true. A NULL escape makes the condition true for no
    // record.
    const std::pair<const char*, V> cases[] = {
        {"Name LIKE '%!%%' ESCAPE '!'", V{"5%"}},
        {"Name LIKE '5%' ESCAPE '!'", V{"5%", "50"}},
        {"[Name] like 'A!_B' escape '!' or Name like '%\\\\%' escape '\\'", V{"a_b", "c:\\x"}},
        {"Name NOT LIKE '%!_%' ESCAPE '!'", V{"5%", "50", "axb", "c:\\x"}},
        {"W LIKE '%!%%' ESCAPE '!'", V{"5%"}},  // the wide matcher
        {"Name LIKE '%' ESCAPE NULL", V{}},
    };
    for (const auto& [text, matching] : cases) {
        TVellumExpression e;
        ParseFilter(e, &cursor, text, true, false);
        EXPECT_EQ(cursor.Matching(e), matching) << text;
    }
    TVellumExpression e;
    // The escape stands before y, which is neither a wildcard nor the escape itself. Parsing
    // accepts this and the error comes only when the pattern is evaluated, so RaisedBy wraps
    // Matching and not ParseFilter.
    ParseFilter(e, &cursor, "Name LIKE 'x!y' ESCAPE '!'", true, false);
    auto r = RaisedBy([&] { cursor.Matching(e); });
    ASSERT_TRUE(r);
    EXPECT_EQ(r->code, 30125);
}

TEST_F(FilterTest, Errors)
{
    struct Case {
        const char* text;
        int32_t code;
        const char* message;
    };
    const Case cases[] = {
        {"", 30119, "Blank SQL command"},
        {"  -- nothing\n", 30119, "Blank SQL command"},
        {"Nope = 1", 30115, "Field 'Nope' not found"},
        // Text after the condition is not silently dropped.
        {"Name = 'x' Name = 'y'", 30070, "Unexpected token 'Name' found at line 1, column 12"},
        {"Name = 'x' )", 30060, "Unexpected symbol ')' found at line 1, column 12"},
        {"Name = 'x'; I = 1", 30070, "Unexpected token 'I' found at line 1, column 2"},
        {"(Name = 'x' Name = 'y')", ErrExprConditionParenthesis, "Token ')' expected, but 'Name' found at line 1, column 13"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        TVellumExpression e;
        auto r = RaisedBy([&] { ParseFilter(e, &cursor, c.text, false, false); });
        ASSERT_TRUE(r);
        EXPECT_EQ(r->code, c.code);
        EXPECT_EQ(Text(*r), c.message);
        // A failed parse must not leave half a filter behind. In "Name = 'x' Name = 'y'" the first
        // comparison was already complete when the error was found, and it still has to be gone.
        EXPECT_TRUE(e.IsEmpty());
    }
    // A ";" alone at the end is no further statement.
    TVellumExpression e;
    ParseFilter(e, &cursor, "Name = 'Jones';", false, false);
    EXPECT_EQ(cursor.Matching(e), std::vector<std::string>{"Jones"});
}

// ---------------------------------------------------------------------------------------------
// Locate

TEST(ConditionsLocate, CountsMustAgree)
{
    TestCursor cursor;
    TVellumVariant& a = Int(1), &b = Int(2), &c = Int(3);
    TVellumExpression e;
    // The counts are compared before any record is involved: two names against three values
    // raises, and the message carries both numbers.
    auto r = RaisedBy([&] { BuildLocateCondition(e, &cursor, "A;B", std::vector<TVellumVariant*>{&a, &b, &c}, false, false); });
    ASSERT_TRUE(r);
    EXPECT_EQ(r->code, 30112);
    EXPECT_EQ(Text(*r), "Count of FieldNames (2) not equal counts of KeyValues (3)");
}

TEST(ConditionsLocate, TreesAndMatches)
{
    TestCursor cursor;
    TVellumVariant& one = Int(1), &two = Int(2), &ab = Str("ab"), &abc = Str("abc"), &abcName = Str("abc");
    TVellumVariant& nullName = Str("nul"), &abName = Str("ab");
    cursor.AddRecord({&one, &ab, nullptr, nullptr, nullptr, &abName});
    cursor.AddRecord({&two, &abc, nullptr, nullptr, nullptr, &abcName});
    cursor.AddRecord({nullptr, nullptr, nullptr, nullptr, nullptr, &nullName});

    TVellumExpression e;
    // The names are given in lower case and in a different order from the layout. The tree uses
    // the upper-case names and keeps the order of the key list, S before I.
    BuildLocateCondition(e, &cursor, "s;i", std::vector<TVellumVariant*>{&abc, &two}, false, false);
    EXPECT_EQ(Dump(e.Root.get()), "AND(=(S, 'abc'), =(I, 2))");
    EXPECT_EQ(cursor.Matching(e), std::vector<std::string>{"abc"});
    auto* cmp = dynamic_cast<TVellumExprNodeComparison*>(e.Root->Child(0));
    ASSERT_NE(cmp, nullptr);
    EXPECT_EQ(cmp->KeepNulls, 0);

    // A NULL key value finds the record whose field is NULL.
    BuildLocateCondition(e, &cursor, "S", std::vector<TVellumVariant*>{nullptr}, false, false);
    // The same expression is used for every build in this test, so each build has to replace the
    // previous tree. If S = 'abc' AND I = 2 were still there, the record with NULLs could not be
    // found.
    EXPECT_EQ(cursor.Matching(e), std::vector<std::string>{"nul"});
    // Covers the form that takes tw::Variant values; a Null variant must act like the null pointer
    // in the call before it.
    BuildLocateCondition(e, &cursor, "I", std::vector<tw::Variant>{tw::Variant::Null()}, false, false);
    EXPECT_EQ(cursor.Matching(e), std::vector<std::string>{"nul"});

    // A partial key finds values that begin with it, not values it begins with.
    BuildLocateCondition(e, &cursor, "S", std::vector<TVellumVariant*>{&ab}, false, true);
    // The key ab is a prefix of both ab and abc. The key abc below finds only itself, because the
    // value ab is shorter than the key.
    EXPECT_EQ(cursor.Matching(e), (std::vector<std::string>{"ab", "abc"}));
    BuildLocateCondition(e, &cursor, "S", std::vector<TVellumVariant*>{&abc}, false, true);
    EXPECT_EQ(cursor.Matching(e), std::vector<std::string>{"abc"});

    TVellumVariant& upper = Str("AB");
    BuildLocateCondition(e, &cursor, "S", std::vector<TVellumVariant*>{&upper}, true, false);
    EXPECT_EQ(cursor.Matching(e), std::vector<std::string>{"ab"});
    BuildLocateCondition(e, &cursor, "S", std::vector<tw::Variant>{tw::Variant("AB")}, false, false);
    EXPECT_TRUE(cursor.Matching(e).empty());
}

// ---------------------------------------------------------------------------------------------
// Foreign keys

class KeyConditionTest : public ::testing::Test {
protected:
    KeyConditionTest()
    {
        primary.SetColumnCount(2);
        primary.Column(0).FieldName = "I";
        primary.Column(1).FieldName = "S";
        fk.Columns = {{"I", 100}, {"S", 101}};
        TVellumVariant& one = Int(1), &two = Int(2), &a = Str("a"), &b = Str("b");
        TVellumVariant& n1 = Str("1a"), &n2 = Str("2b"), &n3 = Str("1-");
        target.AddRecord({&one, &a, nullptr, nullptr, nullptr, &n1});
        target.AddRecord({&two, &b, nullptr, nullptr, nullptr, &n2});
        // This record has I = 1 and a NULL S. It separates a condition that tests S from one that
        // leaves it out.
        target.AddRecord({&one, nullptr, nullptr, nullptr, nullptr, &n3});
    }
    // The target is the cursor that is searched and whose fields the condition names; the source
    // supplies the key values from its current record.
    TestCursor target;
    TestCursor source;
    TVellumIndexDef primary;
    TVellumConstraintDefForeignKey fk;
};

TEST_F(KeyConditionTest, ReferencedRecord)
{
    TVellumVariant& one = Int(1), &a = Str("a");
    source.AddRecord({&one, &a});
    TVellumExpression e;
    BuildKeyCondition(e, &target, &source, primary, fk);
    EXPECT_EQ(Dump(e.Root.get()), "AND(=(I, 1), =(S, 'a'))");
    // The record 1- agrees on I, but its S is NULL and so is not equal to 'a'.
    EXPECT_EQ(target.Matching(e), std::vector<std::string>{"1a"});

    // NULL parts are left out; the last column alone is the root.
    TVellumVariant& b = Str("b");
    source.AddRecord({nullptr, &b});
    BuildKeyCondition(e, &target, &source, primary, fk);
    EXPECT_EQ(Dump(e.Root.get()), "=(S, 'b')");
    source.AddRecord({&one, nullptr});
    BuildKeyCondition(e, &target, &source, primary, fk);
    EXPECT_EQ(Dump(e.Root.get()), "AND(=(I, 1))");
    source.AddRecord({nullptr, nullptr});
    BuildKeyCondition(e, &target, &source, primary, fk);
    // With every key part NULL there is nothing to search for, and the tree of the build before
    // must be gone as well.
    EXPECT_TRUE(e.IsEmpty());
}

TEST_F(KeyConditionTest, ReferencingRecordsByMatchType)
{
    // The parent's key (I = 1, S NULL) against children whose foreign key columns are I and S.
    TVellumVariant& one = Int(1);
    source.AddRecord({&one, nullptr});
    TVellumExpression e;
    fk.MatchType = fkmPartial;
    BuildKeyConditionByNames(e, &target, &source, primary, fk);
    // Partial matching keeps the NULL part as a comparison. Equality with NULL is not true here
    // even for the record 1-, whose S is NULL, so no child is found; a Locate key of NULL behaves
    // differently and does find such a record.
    EXPECT_EQ(Dump(e.Root.get()), "AND(=(I, 1), =(S, NULL))");
    EXPECT_TRUE(target.Matching(e).empty());

    fk.MatchType = fkmFull;
    BuildKeyConditionByNames(e, &target, &source, primary, fk);
    // Full matching drops the NULL part, which leaves I = 1 and finds both children with that
    // value, whatever their S holds.
    EXPECT_EQ(Dump(e.Root.get()), "AND(=(I, 1))");
    EXPECT_EQ(target.Matching(e), (std::vector<std::string>{"1a", "1-"}));
}

// ---------------------------------------------------------------------------------------------
// Scan conditions

class ScanTest : public ::testing::Test {
protected:
    ScanTest()
    {
        // The hooks are installed before any test body extracts conditions.
        InstallScanConditionHooks();
        // The ids 7 to 11 appear in the expected strings after the "@". The lower-case "i" checks
        // that an index column is matched to a field without regard to case, index 8 ignores case
        // and index 9 is descending.
        AddIndex(7, "i", false, false);
        AddIndex(8, "S", false, true);
        AddIndex(9, "F", true, false);
        AddIndex(10, "S3", false, false);
        AddIndex(11, "W", false, false);
        TVellumVariant& one = Int(1);
        cursor.AddRecord({&one});
    }
    void AddIndex(int32_t id, const char* field, bool descending, bool caseInsensitive)
    {
        TVellumIndexDef* index = indexes.Add();
        index->ObjectID = id;
        index->SetColumnCount(1);
        index->Column(0).FieldName = field;
        index->Column(0).Descending = descending;
        index->Column(0).CaseInsensitive = caseInsensitive;
    }
    // Extracts from a parsed condition; returns "kind@index:key" per condition, and the
    // remaining tree in rest.
    std::vector<std::string> Extract(const std::string& text, std::string* rest = nullptr, bool ignoreCase = false)
    {
        TVellumExpression e;
        Parse(e, &cursor, text, ignoreCase);
        // The array starts empty, so conditions[i] and extracted[i] describe the same comparison.
        // An entry added beforehand, as AddFromExpression does, would shift the two lists against
        // each other.
        TVellumScanSearchConditionArray conditions;
        TVellumExtractedConditionList extracted;
        ExtractScanConditions(e, &indexes, conditions, extracted);
        std::vector<std::string> out;
        for (int32_t i = 0; i < conditions.Count(); ++i) {
            const TVellumScanSearchCondition* c = conditions[i];
            TVellumExprNodeComparison* cmp = extracted[static_cast<size_t>(i)]->Comparison;
            auto* f = dynamic_cast<TVellumExprNodeField*>(cmp->Child(0));
            // The field is the right-hand child when the constant is written first, as in 5 < I.
            if (!f) f = dynamic_cast<TVellumExprNodeField*>(cmp->Child(1));
            const int32_t field = cursor.FindExprField(f->FieldName);
            TVellumVariant key;
            // The key buffer is laid out like a record, so the key can be read back through the
            // layout under the field's own number.
            cursor.layout.ReadExprField(key, field, c->KeyBuffer);
            out.push_back(std::to_string(c->Kind) + "@" + std::to_string(c->IndexID) + ":" + key.GetAsString());
            EXPECT_EQ(c->KeyFieldCount, 1);
            EXPECT_EQ(c->Expression, nullptr);
        }
        // The remaining tree is dumped before RestoreConditions, which puts the extracted
        // comparisons back and would hide what had been taken out.
        if (rest) *rest = Dump(e.Root.get());
        conditions.RestoreConditions(extracted);
        return out;
    }
    TestCursor cursor;
    TVellumIndexDefs indexes;
};

TEST_F(ScanTest, KindsByOperatorSideAndDirection)
{
    using V = std::vector<std::string>;
    struct Case {
        const char* text;
        V conditions;
    };
    const Case cases[] = {
        {"I = 5", {"1@7:5"}},
        {"I < 5", {"2@7:5"}},
        {"I > 5", {"3@7:5"}},
        {"I <= 5", {"4@7:5"}},
        {"I >= 5", {"5@7:5"}},
        {"5 < I", {"3@7:5"}},
        {"5 >= I", {"4@7:5"}},
        {"F < 2", {"3@9:2"}},
        {"F >= 2", {"4@9:2"}},
        {"2 > F", {"3@9:2"}},
        {"F = 2", {"1@9:2"}},
        {"I <> 5", {}},
        {"I + 0 = 5", {}},
        {"I = F", {}},
        {"S = 'abc'", {}},  // the index on S ignores case, the comparison does not
        {"S3 = 'abcd'", {}},  // longer than the field
        {"S3 = 'abc'", {"1@10:abc"}},
        {"W = 'abcd'", {"1@11:abcd"}},  // four characters fit a wide field of four
        {"I = 1 OR I = 2", {}},
        {"NOT I = 1", {}},
        {"I > 1 AND F < 3 AND I <> 4", {"3@7:1", "3@9:3"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Extract(c.text), c.conditions);
    }
    // The same text found no index in the table above. Now the comparison ignores case too, so it
    // agrees with index 8.
    EXPECT_EQ(Extract("S = 'abc'", nullptr, true), V{"1@8:abc"});
}

TEST_F(ScanTest, ExtractionEmptiesAndRestoringRebuildsTheConjunction)
{
    TVellumExpression e;
    Parse(e, &cursor, "I > 1 AND F < 3");
    TVellumScanSearchConditionArray conditions;
    conditions.AddFromExpression(&e);
    TVellumExtractedConditionList extracted;
    conditions.BuildForIndexes(&indexes, extracted);
    // One entry is the whole expression added by AddFromExpression, and two more come from the
    // indexes; only those two have an extracted comparison to give back.
    EXPECT_EQ(conditions.Count(), 3);
    EXPECT_EQ(extracted.size(), 2u);
    EXPECT_TRUE(e.IsEmpty());
    conditions.RestoreConditions(extracted);
    EXPECT_EQ(Dump(e.Root.get()), "AND(>(I, 1), <(F, 3))");

    // A comparison alone at the root leaves and comes back as the root.
    std::string rest;
    EXPECT_EQ(Extract("I = 5", &rest), std::vector<std::string>{"1@7:5"});
    EXPECT_EQ(rest, "<nil>");
    EXPECT_EQ(Extract("I = 5 AND S = 'x'", &rest), std::vector<std::string>{"1@7:5"});
    // The conjunct that no index can serve stays under its AND, which is not collapsed even with
    // one child left.
    EXPECT_EQ(rest, "AND(=(S, 'x'))");
}

TEST_F(ScanTest, AddConditionShapes)
{
    // Makes a new node for each call because each one ends up in a different tree. Its field has
    // no cursor, which is enough here since the trees are dumped and never evaluated.
    auto comparison = [] {
        return new TVellumExprNodeComparison(ExprOp::Equal, std::make_unique<TVellumExprNodeField>(nullptr, "", "Q"),
                                             expr_test::Int(1));
    };
    TVellumExpression empty;
    AddCondition(empty, comparison());
    EXPECT_EQ(Dump(empty.Root.get()), "=(Q, 1)");
    TVellumExpression orRoot;
    Parse(orRoot, nullptr, "a = 1 OR b = 2");
    AddCondition(orRoot, comparison());
    // A root that is not an AND becomes the first child of a new one, so the OR keeps its
    // grouping. The AND root below simply gains a third child.
    EXPECT_EQ(Dump(orRoot.Root.get()), "AND(OR(=(a, 1), =(b, 2)), =(Q, 1))");
    TVellumExpression andRoot;
    Parse(andRoot, nullptr, "a = 1 AND b = 2");
    AddCondition(andRoot, comparison());
    EXPECT_EQ(Dump(andRoot.Root.get()), "AND(=(a, 1), =(b, 2), =(Q, 1))");
}

TEST_F(ScanTest, Unsatisfiable)
{
    struct Case {
        const char* text;
        bool unsatisfiable;
    };
    // S3 holds three characters, so equality with 'abcd' can never be true, on either side of the
    // operator. That decides a whole AND, but not an OR, whose other branch may hold, nor <>. W
    // holds four characters, so 'abcd' fits and 'abcde' does not.
    const Case cases[] = {
        {"S3 = 'abcd'", true},
        {"'abcd' = S3", true},
        {"S3 = 'abc'", false},
        {"S3 <> 'abcd'", false},
        {"I = 1 AND S3 = 'abcd'", true},
        {"I = 1 OR S3 = 'abcd'", false},
        {"W = 'abcd'", false},
        {"W = 'abcde'", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        TVellumExpression e;
        Parse(e, &cursor, c.text);
        EXPECT_EQ(HasUnsatisfiableCondition(e), c.unsatisfiable);
    }
}

// A failure in the middle of an extraction takes nothing out of the expression.
TEST_F(ScanTest, FailedExtractionLeavesEverythingInPlace)
{
    TVellumExpression e;
    Parse(e, &cursor, "I = 1 AND F = 2");
    // The second comparison's field loses its cursor: extracting it raises 20054.
    static_cast<TVellumExprNodeField*>(e.Root->Child(1)->Child(0))->Cursor = nullptr;
    TVellumScanSearchConditionArray conditions;
    TVellumExtractedConditionList extracted;
    auto r = RaisedBy([&] { ExtractScanConditions(e, &indexes, conditions, extracted); });
    ASSERT_TRUE(r);
    EXPECT_EQ(r->code, 20054);
    // I = 1 could be extracted on its own, so finding nothing in either list shows that a failure
    // on F = 2 undoes the whole extraction and not just its own part.
    EXPECT_EQ(conditions.Count(), 0);
    EXPECT_TRUE(extracted.empty());
    EXPECT_EQ(Dump(e.Root.get()), "AND(=(I, 1), =(F, 2))");
}

// The scan used to leave the comparisons in their holders when it failed.
TEST_F(ScanTest, ScopeRestoresOnEveryPath)
{
    TVellumExpression e;
    Parse(e, &cursor, "I > 1 AND F < 3 AND S = 'q'");
    TVellumScanSearchConditionArray conditions;
    conditions.AddFromExpression(&e);
    try {
        TVellumScanConditionScope scope(conditions, &indexes);
        EXPECT_EQ(scope.Extracted().size(), 2u);
        EXPECT_EQ(Dump(e.Root.get()), "AND(=(S, 'q'))");
        // Unwinding destroys the scope before the handler runs, so the tree is already whole again
        // when it is dumped after the try block.
        throw std::runtime_error("scan failed");
    } catch (const std::runtime_error&) {
    }
    // Restored comparisons are appended after what stayed behind, so S now comes first. The order
    // differs from the text, but the conjunction means the same.
    EXPECT_EQ(Dump(e.Root.get()), "AND(=(S, 'q'), >(I, 1), <(F, 3))");

    {
        TVellumScanConditionScope scope(conditions, &indexes);
        // An early Restore empties the extracted list, so the destructor has nothing left to put
        // back. Otherwise both comparisons would appear twice in the dump below.
        scope.Restore();
        EXPECT_TRUE(scope.Extracted().empty());
    }
    EXPECT_EQ(Dump(e.Root.get()), "AND(=(S, 'q'), >(I, 1), <(F, 3))");
}

// ---------------------------------------------------------------------------------------------
// Query operators

class FakeOperator : public TVellumConditionOperator {
public:
    FakeOperator(std::string table, std::vector<std::string> columns) : table_(std::move(table)), columns_(std::move(columns)) {}
    // A join keeps plain pointers to its inputs and does not own them, so they have to outlive it.
    FakeOperator(int32_t joinType, FakeOperator* left, FakeOperator* right) : joinType_(joinType), left_(left), right_(right) {}

    int32_t FindExprColumns(std::string_view fieldName, std::string_view tableName, TVellumIntegerArray*) override
    {
        // A join sees the columns of both inputs and adds up the counts. In JoinTree an
        // unqualified x gives 2, a.x gives 1 and q gives 0; an empty table name fits any table.
        if (left_) return left_->FindExprColumns(fieldName, tableName, nullptr) + right_->FindExprColumns(fieldName, tableName, nullptr);
        if (!tableName.empty() && tableName != table_) return 0;
        int32_t n = 0;
        for (const auto& c : columns_) n += c == fieldName ? 1 : 0;
        return n;
    }
    uint8_t GetColumnType(int32_t) override { return FieldTypes::Integer; }
    int32_t GetColumnSize(int32_t) override { return 0; }
    void ReadExprColumn(TVellumVariant& value, int32_t) override { value.Clear(0); }
    int32_t ConditionJoinType() const override { return left_ ? joinType_ : JoinTypeNone; }
    // For a table both sides are null, in keeping with the join type JoinTypeNone.
    TVellumConditionOperator* ConditionInput(int32_t side) const override { return side == 0 ? left_ : right_; }
    TVellumExpression* GetCondition() const override { return condition_.get(); }
    // Replaces whatever was stored, so a caller that wants to add to an existing condition must
    // fetch and combine it first.
    void SetCondition(std::unique_ptr<TVellumExpression> condition) override { condition_ = std::move(condition); }
    TVellumExpression* GetJoinCondition() const override { return match_.get(); }
    void SetJoinCondition(std::unique_ptr<TVellumExpression> condition) override { match_ = std::move(condition); }

    // "-" means that no condition was ever set, unlike "<nil>", which Dump gives for an expression
    // without a root.
    std::string Condition() const { return condition_ ? Dump(condition_->Root.get()) : "-"; }
    std::string Match() const { return match_ ? Dump(match_->Root.get()) : "-"; }

private:
    std::string table_;
    std::vector<std::string> columns_;
    int32_t joinType_ = JoinTypeNone;
    FakeOperator* left_ = nullptr;
    FakeOperator* right_ = nullptr;
    std::unique_ptr<TVellumExpression> condition_;
    std::unique_ptr<TVellumExpression> match_;
};

struct JoinTree {
    // a and b are declared before join, so they exist when their addresses are passed and are
    // destroyed after it.
    explicit JoinTree(int32_t type) : join(type, &a, &b) {}
    FakeOperator a{"a", {"x", "y", "k"}};
    FakeOperator b{"b", {"x", "z", "k"}};
    FakeOperator join;
};

TEST(ConditionsPushDown, ByJoinType)
{
    struct Case {
        int32_t type;
        bool on;
        const char* a;
        const char* b;
        const char* join;
        const char* match = "-";
    };
    const char* text = "a.y = 1 AND b.z = 2 AND a.x = b.x";
    // WHERE may filter an input early only on a side the join preserves. At a left join, filtering
    // b by b.z = 2 beforehand would turn rows of a without a partner into rows padded with NULLs,
    // which WHERE should have removed; so that conjunct stays at the join. An inner join pads
    // nothing, so both single-table conjuncts go down.
    const Case cases[] = {
        {JoinTypeInner, false, "=(a.y, 1)", "=(b.z, 2)", "=(a.x, b.x)"},
        {JoinTypeCross, false, "=(a.y, 1)", "=(b.z, 2)", "=(a.x, b.x)"},
        {JoinTypeLeft, false, "=(a.y, 1)", "-", "AND(=(b.z, 2), =(a.x, b.x))"},
        {JoinTypeRight, false, "-", "=(b.z, 2)", "AND(=(a.y, 1), =(a.x, b.x))"},
        {JoinTypeFull, false, "-", "-", "AND(=(a.y, 1), =(b.z, 2), =(a.x, b.x))"},
        // ON conjuncts never filter the preserved side; at an outer join they decide matches.
        {JoinTypeLeft, true, "-", "=(b.z, 2)", "-", "AND(=(a.y, 1), =(a.x, b.x))"},
        {JoinTypeRight, true, "=(a.y, 1)", "-", "-", "AND(=(b.z, 2), =(a.x, b.x))"},
        {JoinTypeFull, true, "-", "-", "-", "AND(=(a.y, 1), =(b.z, 2), =(a.x, b.x))"},
        {JoinTypeInner, true, "=(a.y, 1)", "=(b.z, 2)", "=(a.x, b.x)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.type) + (c.on ? " ON" : " WHERE"));
        // A new tree for each case, since pushed conditions accumulate in the operators.
        JoinTree t(c.type);
        TVellumExpression e;
        Parse(e, nullptr, text);
        PushDownConditions(e, &t.join, false, c.on);
        EXPECT_TRUE(e.IsEmpty());
        EXPECT_EQ(t.a.Condition(), c.a);
        EXPECT_EQ(t.b.Condition(), c.b);
        EXPECT_EQ(t.join.Condition(), c.join);
        EXPECT_EQ(t.join.Match(), c.match);
    }
}

TEST(ConditionsPushDown, LeftoversExistingConditionsAndThisOperatorOnly)
{
    JoinTree t(JoinTypeInner);
    // A conjunct without fields goes to the first operator visited at the deepest level; one
    // that no operator can evaluate stays behind.
    TVellumExpression where;
    Parse(where, nullptr, "1 = 1 AND q = 3 AND a.y = 1");
    PushDownConditions(where, &t.join, false);
    // No operator has a column q, so this conjunct remains for the caller to deal with, still
    // under the original AND.
    EXPECT_EQ(Dump(where.Root.get()), "AND(=(q, 3))");
    EXPECT_EQ(t.a.Condition(), "AND(=(1, 1), =(a.y, 1))");
    // A second push keeps the first one's condition first.
    TVellumExpression more;
    Parse(more, nullptr, "a.x = 2");
    PushDownConditions(more, &t.join, false);
    EXPECT_EQ(t.a.Condition(), "AND(AND(=(1, 1), =(a.y, 1)), =(a.x, 2))");
    // This operator only: nothing goes into the inputs.
    TVellumExpression having;
    Parse(having, nullptr, "a.k = 1");
    PushDownConditions(having, &t.join, true);
    // a.k = 1 could be evaluated by the input a, but with the last argument true it is kept at the
    // join itself.
    EXPECT_EQ(t.join.Condition(), "=(a.k, 1)");
    // A single root that fits is taken whole.
    TVellumExpression single;
    Parse(single, nullptr, "b.z = 1 OR b.x = 2");
    PushDownConditions(single, &t.join, false);
    EXPECT_TRUE(single.IsEmpty());
    // Both branches of the OR use only columns of b, so the undivided condition can go down to
    // that input.
    EXPECT_EQ(t.b.Condition(), "OR(=(b.z, 1), =(b.x, 2))");
}

TEST(ConditionsJoinFields, Pairs)
{
    FakeOperator a{"a", {"x", "y", "k"}};
    FakeOperator b{"b", {"x", "z", "k"}};
    auto run = [&](const char* text, std::string* rest = nullptr) {
        TVellumExpression e;
        Parse(e, nullptr, text);
        std::vector<TVellumSelectListItem> first, second;
        // The two lists run in parallel: first[i] and second[i] are the sides of one equality, and
        // the return value counts the pairs.
        const int32_t n = ExtractJoinFields(e, &a, &b, first, second);
        std::string out = std::to_string(n);
        for (size_t i = 0; i < first.size(); ++i)
            out += " " + first[i].TableName + "." + first[i].FieldName + "=" + second[i].TableName + "." +
                   second[i].FieldName;
        if (rest) *rest = Dump(e.Root.get());
        return out;
    };
    std::string rest;
    EXPECT_EQ(run("a.x = b.z", &rest), "1 a.x=b.z");
    EXPECT_EQ(rest, "<nil>");
    // The pair keeps the sides as written, so the first list holds b.z although b is the second
    // operator.
    EXPECT_EQ(run("b.z = a.x"), "1 b.z=a.x");
    // Both columns come from a, so this is no join pair and the comparison stays in the
    // expression.
    EXPECT_EQ(run("a.x = a.y", &rest), "0");
    EXPECT_EQ(rest, "=(a.x, a.y)");
    // y exists only in a and z only in b, so they pair without a table name, which stays empty in
    // the output. The > comparison is not an equality and remains in the tree.
    EXPECT_EQ(run("y = z AND a.k = b.k AND a.y > b.z", &rest), "2 .y=.z a.k=b.k");
    EXPECT_EQ(rest, "AND(>(a.y, b.z))");
    EXPECT_EQ(run("a.x = b.x AND b.k = a.k", &rest), "2 a.x=b.x b.k=a.k");
    EXPECT_EQ(rest, "<nil>");
    EXPECT_EQ(run("a.x < b.x"), "0");

    struct Case {
        const char* text;
        int32_t code;
        const char* message;
    };
    // x and k exist in both operators, so an unqualified use cannot be assigned to one. The code
    // tells the side: 10404 for the left operand and 10405 for the right.
    const Case errors[] = {
        {"x = b.z", 10404, "Ambiguous field reference to 'x'"},
        {"a.y = k", 10405, "Ambiguous field reference to 'k'"},
    };
    for (const auto& c : errors) {
        SCOPED_TRACE(c.text);
        auto r = RaisedBy([&] { run(c.text); });
        ASSERT_TRUE(r);
        EXPECT_EQ(r->code, c.code);
        EXPECT_EQ(Text(*r), c.message);
    }
}

} // namespace
} // namespace vellum
