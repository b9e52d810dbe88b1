/*
 * Checks the lists of field and index definitions and the comparison of names they are searched
 * with. Definitions are added, looked up by name without regard to case, and turned into field
 * objects or matched against a wanted list of key fields. Failed lookups are checked by their
 * exact message. FAIL() returns from the test when the expected exception does not come.
 */
#include "platform/DataSetDefs.h"

#include "platform/Collation.h"
#include "platform/DatabaseErrors.h"
#include "platform/Fields.h"

#include <gtest/gtest.h>

#include <memory>

using namespace tw;

TEST(TFieldDefs, NamesAreUniqueIgnoringCaseAndNumbersFollowThePosition)
{
    TFieldDefs defs;
    defs.Add("id", ftInteger);
    defs.Add("title", ftString, 200, true);
    defs.Add("body", ftMemo);
    try {
        defs.Add("ID", ftInteger);
        FAIL();
    } catch (const EDatabaseError& e) {
        EXPECT_STREQ(e.what(), "Duplicate field name 'ID'");
    }
    EXPECT_EQ(defs.Find("TITLE").FieldNo, 2);
    // The later definitions move up, so body goes from number 3 to 2. A number kept from before a
    // deletion may mean another field.
    defs.Delete(0);
    EXPECT_EQ(defs.Find("body").FieldNo, 2);
    try {
        defs.Find("id");
        FAIL();
    } catch (const EDatabaseError& e) {
        EXPECT_STREQ(e.what(), "Field 'id' not found");
    }
    TFieldDefs copy;
    copy.Assign(defs);
    EXPECT_EQ(copy.Count(), 2);
    EXPECT_TRUE(copy[0].Required);
}

TEST(TFieldDefs, CreateFieldMakesTheClassOfTheType)
{
    TFieldDefs defs;
    defs.Add("s", ftFixedChar, 7, true);
    // A definition of this type is accepted; only making a field from it fails.
    defs.Add("c", ftCursor);
    // With no owner given, the unique_ptr is the one that frees the field.
    std::unique_ptr<TField> field(defs[0].CreateField(nullptr, nullptr));
    ASSERT_NE(dynamic_cast<TStringField*>(field.get()), nullptr);
    EXPECT_EQ(field->DataType(), ftFixedChar);
    EXPECT_EQ(field->Size(), 7);
    // The buffer needs one byte more than the 7 characters, for the terminator.
    EXPECT_EQ(field->DataSize(), 8);
    EXPECT_TRUE(field->Required);
    try {
        defs[1].CreateField(nullptr, nullptr);
        FAIL();
    } catch (const EDatabaseError& e) {
        EXPECT_STREQ(e.what(), "Field 'c' is of an unknown type");
    }
}

TEST(TIndexDefs, AnIndexForFieldsPrefersAnExactMatchToAPrefix)
{
    TIndexDefs defs;
    defs.Add("long", "feedid;tcrc;stamp");
    defs.Add("main", "FeedId ; tcrc");
    defs.Add("nocase", "title", ixCaseInsensitive);
    // "long" was added first and also starts with these fields, yet the exact match wins. Spaces
    // around the separator and case do not count, though Fields keeps them as written.
    EXPECT_EQ(defs.GetIndexForFields("feedid;tcrc", false)->Name, "main");
    // Both indexes only start with feedid, so the one added first is taken.
    EXPECT_EQ(defs.GetIndexForFields("feedid", false)->Name, "long");
    EXPECT_EQ(defs.GetIndexForFields("title", true)->Name, "nocase");
    // No case-insensitive index starts with feedid. This call answers null where
    // FindIndexForFields raises an error.
    EXPECT_EQ(defs.GetIndexForFields("feedid", true), nullptr);
    EXPECT_EQ(defs.Find("MAIN").Fields, "FeedId ; tcrc");
    try {
        // The field is in "long", but not at its start, so that index cannot serve it.
        defs.FindIndexForFields("stamp");
        FAIL();
    } catch (const EDatabaseError& e) {
        EXPECT_STREQ(e.what(), "No index for fields 'stamp'");
    }
    try {
        defs.Find("gone");
        FAIL();
    } catch (const EDatabaseError& e) {
        EXPECT_STREQ(e.what(), "Index 'gone' not found");
    }
}

TEST(FieldNames, CompareIgnoringCaseInAsciiAndBeyond)
{
    struct Case {
        const char* a;
        const char* b;
        bool same;
    };
    const Case cases[] = {
        {"Title", "title", true},     {"FEEDID", "feedId", true}, {"id", "ids", false},
        {"a_1", "A_1", true},         {"a_1", "a-1", false},      {"\u017dlu\u0165", "\u017eLU\u0164", true},
        {"\u00e9t\u00e9", "ete", false}, {"", "", true},
        // A letter beyond ASCII may upper-case to a shorter one; a difference in the ASCII part
        // decides before it; a longer name is not the same as its start.
        {"\u017fort", "SORT", true},   {"ab\u00e9", "AC\u00c9", false}, {"\u00e9a", "\u00c9A", true},
        {"id", "id\u00e9", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SameFieldName(c.a, c.b), c.same) << c.a << " / " << c.b;
        EXPECT_EQ(AnsiSameText(c.a, c.b), c.same) << c.a << " / " << c.b;
        // Asked both ways round, because the name whose bytes shrink in upper case may stand on
        // either side: U+017F takes two bytes, its capital S one.
        EXPECT_EQ(AnsiSameText(c.b, c.a), c.same) << c.b << " / " << c.a;
    }
}
