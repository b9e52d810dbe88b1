/*
 * Checks the lists of field and foreign key definitions and the hook through which the engine gets
 * its components. The list tests add definitions, fill them in place through the returned pointer,
 * and then look them up, remove them or assign them to a second list that must stand on its own.
 * The last test swaps the installed factory.
 */
#include "engine/storage/VellumServices.h"

#include "engine/storage/VellumVariant.h"
#include "tests/support/EngineErrors.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace vellum;

TEST(AdvFieldDefs, ANewDefinitionHasTheEnginesDefaults)
{
    TVellumAdvFieldDefs defs;
    TVellumAdvFieldDef* def = defs.Add();
    EXPECT_EQ(def->AutoincIncrement, 1);
    EXPECT_EQ(def->AutoincMaxValue, 9223372036854775807LL);
    EXPECT_EQ(def->BlobBlockSize, 102400);
    EXPECT_TRUE(def->DefaultValue.IsNull());
    EXPECT_TRUE(def->MinValue.IsNull());
    EXPECT_TRUE(def->MaxValue.IsNull());
}

TEST(AdvFieldDefs, NamesMatchInAnyCaseAndCopiesOwnTheirValues)
{
    TVellumAdvFieldDefs defs;
    TVellumAdvFieldDef* title = defs.Add();
    title->Name = "Title";
    title->MaxValue.SetAsInteger(9);
    defs.Add()->Name = "id";
    EXPECT_EQ(defs.Find("TITLE"), title);
    TVellumAdvFieldDefs copy;
    copy.Assign(defs);
    ASSERT_EQ(copy.Count(), 2);
    // Changing the original after Assign proves that the copy holds its own value, still 9.
    title->MaxValue.SetAsInteger(1);
    EXPECT_EQ(copy.Field(0)->MaxValue.GetAsInteger(), 9);
    defs.Delete("ID");
    EXPECT_EQ(defs.Count(), 1);
    // The removal just above already matched this field in another case, so nothing is left to
    // find.
    auto raised = test_support::RaisedBy([&] { defs.Delete("id"); });
    ASSERT_TRUE(raised);
    EXPECT_EQ(raised->code, 30349);
    EXPECT_EQ(raised->message, "Field 'id' not found - Native error: 30349");
    EXPECT_THROW(defs.Field(1), tw::EListError);
}

// The first definitions live inside the list: a definition removed from the middle leaves its
// room to the next one without disturbing the others.
TEST(AdvFieldDefs, DefinitionsRemovedAndAddedKeepTheirOwnValues)
{
    TVellumAdvFieldDefs defs;
    for (const char* name : {"a", "b", "c"}) {
        TVellumAdvFieldDef* def = defs.Add();
        def->Name = name;
        def->DefaultValue.SetAsString(name);
    }
    defs.Delete("A");
    // The new definition goes to the end of the list, so the order is b, c, d.
    TVellumAdvFieldDef* d = defs.Add();
    d->Name = "d";
    d->DefaultValue.SetAsString("d");
    ASSERT_EQ(defs.Count(), 3);
    const char* expected[] = {"b", "c", "d"};
    for (int32_t i = 0; i < defs.Count(); ++i) {
        EXPECT_EQ(defs.Field(i)->Name, expected[i]);
        EXPECT_EQ(defs.Field(i)->DefaultValue.GetAsString(), expected[i]);
    }
    TVellumAdvFieldDefs copy;
    copy.Add()->Name = "held";
    // Assign replaces the entry held before, so the count is 3 and not 4.
    copy.Assign(defs);
    ASSERT_EQ(copy.Count(), 3);
    EXPECT_EQ(copy.Field(2)->DefaultValue.GetAsString(), "d");
}

TEST(AdvFieldDefs, VariableLengthStringFieldsAreVarcharAndWideVarchar)
{
    TVellumAdvFieldDefs defs;
    EXPECT_FALSE(HasVarLengthStringField(defs));
    for (uint8_t type : {FieldTypes::Char, FieldTypes::WideChar, FieldTypes::Memo, FieldTypes::Integer})
        defs.Add()->DataType = type;
    EXPECT_FALSE(HasVarLengthStringField(defs));
    for (uint8_t type : {FieldTypes::Varchar, FieldTypes::WideVarchar}) {
        defs.Clear();
        // A plain field comes first, so the search has to go past it to find the type.
        defs.Add()->DataType = FieldTypes::Integer;
        defs.Add()->DataType = type;
        EXPECT_TRUE(HasVarLengthStringField(defs));
    }
}

TEST(ForeignKeyDefs, PositionsOutsideTheListGiveNothing)
{
    TVellumForeignKeyDefs defs;
    TVellumForeignKeyDef* fk = defs.Add();
    fk->Name = "fk1";
    fk->ColumnNames = "a;b";
    fk->DeleteAction = fkaCascade;
    EXPECT_EQ(defs.Items(-1), nullptr);
    // Count() is one past the last position; where AdvFieldDefs raises for it, this list returns
    // null.
    EXPECT_EQ(defs.Items(defs.Count()), nullptr);
    TVellumForeignKeyDefs copy;
    copy.Assign(defs);
    ASSERT_EQ(copy.Count(), 1);
    EXPECT_EQ(copy.Items(0)->ColumnNames, "a;b");
    EXPECT_EQ(copy.Items(0)->DeleteAction, fkaCascade);
}

TEST(Services, TheEngineReachesComponentsOnlyThroughAnInstalledFactory)
{
    // The factory is shared by the whole program, so the former one must be put back for the tests
    // that run later.
    TVellumComponentFactory* previous = SetComponentFactory(nullptr);
    EXPECT_THROW(ComponentFactory(), tw::Exception);
    SetComponentFactory(previous);
}
