/*
 * Exercises how table-level operations keep the two halves of a foreign-key link in step while
 * tables are deleted or renamed and constraints are dropped, along with field renames, cursors
 * opened through a link and the checks a new table must pass. The fixture builds its tables
 * through CreateTable, so the engine itself writes the action into the parent, and the tests then
 * read the definitions on both sides from the live tables. A parent is created before its
 * children, because creating a child changes the parent. Several tests also check that the work on
 * a linked table leaves no cursor behind on it.
 */
#include "engine/storage/VellumBaseEngine.h"

#include "engine/datasets/VellumLocalEngine.h"
#include "tests/engine/datasets/LocalEngineTestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace vellum::test_support {
namespace {

// Tables linked by foreign keys: "Parent" (Id, primary key "PK_Parent") and children that
// reference it through their ParentId. A link is a foreign key in the child and its action
// in the parent, each naming the other as its companion.
class TableStructure : public LocalEngineFixture {
protected:
    // Indexes and constraints are separate lists that meet by name: each key added here finds its
    // index through IndexName. The extra unique key on Code lets a test tell what happens to a
    // unique constraint from what happens to the primary key.
    void CreateParent(const std::string& name = "Parent")
    {
        TVellumFieldDefs fields;
        TVellumIndexDefs indexes;
        TVellumConstraintDefs constraints;
        AddFields(fields, {{"Id", FieldTypes::Integer}, {"Code", FieldTypes::Varchar, 10}});
        AddIndexDef(indexes, "PK_Parent", {"Id"}, true);
        AddIndexDef(indexes, "UQ_Code", {"Code"}, false, true);
        AddKey(constraints.AddPrimary(), "PK_Parent", "Id");
        AddKey(constraints.AddUnique(), "UQ_Code", "Code");
        MakeCursor(name)->CreateTable(fields, indexes, constraints);
    }

    // Constraint and index share one name, so a test can look up either with the same string. The
    // index has to be in the index definitions under that name, or creation fails with code 30326.
    // The 0 beside the column is the field's object ID, which is not known before the table
    // exists.
    static void AddKey(TVellumConstraintDefUnique* key, const char* index, const char* column)
    {
        key->Name = index;
        key->IndexName = index;
        key->Columns.push_back({column, 0});
    }

    // A child table whose foreign key fkName references parent (which may be the child itself).
    void CreateChild(const std::string& name, const std::string& fkName, const std::string& parent = "Parent")
    {
        TVellumFieldDefs fields;
        TVellumIndexDefs indexes;
        TVellumConstraintDefs constraints;
        AddFields(fields, {{"Id", FieldTypes::Integer}, {"ParentId", FieldTypes::Integer}, {"Note", FieldTypes::Varchar, 10}});
        // A self-referencing table is its own parent, so it needs the key that CreateParent
        // supplies otherwise. An ordinary child gets neither indexes nor a primary key, which
        // leaves its Id field free to be renamed.
        if (parent == name) {
            // A table can only reference its own primary key.
            const std::string pk = "PK_" + name;
            AddIndexDef(indexes, pk.c_str(), {"Id"}, true);
            AddKey(constraints.AddPrimary(), pk.c_str(), "Id");
        }
        TVellumConstraintDefForeignKey* key = constraints.AddForeignKey();
        key->Name = fkName;
        key->OtherTableName = parent;
        // The name the parent's half will carry: FK_Child1 becomes FK_Child1_Action, and the tests
        // look it up in the parent under that name.
        key->CompanionName = fkName + "_Action";
        // No test here puts rows into a table, so the results concern the definitions and not what
        // these two rules do to rows.
        key->DeleteAction = fkaNoAction;
        key->UpdateAction = fkaNoAction;
        key->Columns.push_back({"ParentId", 0});
        // Creating the child links the action into the parent.
        MakeCursor(name)->CreateTable(fields, indexes, constraints);
    }

    // Returns a reference into the live table, so it shows later changes but must not be kept
    // beyond that table's deletion. The table has to exist, since Table() gives nullptr for an
    // unknown name.
    const TVellumConstraintDefs& Constraints(const std::string& table)
    {
        return Table(table)->ConstraintManager->ConstraintDefs;
    }
    // Answers for either half of a link, as foreign keys and actions sit in the same list of
    // definitions.
    bool Has(const std::string& table, const std::string& constraint)
    {
        return Constraints(table).FindByName(constraint) != nullptr;
    }
    // The named constraint must exist, because the result of the lookup is dereferenced directly.
    // The tests use this for both halves of a link and read nothing but OtherTableName from it.
    const TVellumConstraintDefForeignKeyAction& Link(const std::string& table, const std::string& constraint)
    {
        return *static_cast<const TVellumConstraintDefForeignKeyAction*>(Constraints(table).FindByName(constraint));
    }

    // DropConstraint is called on an open cursor, whereas DeleteTable and RenameTable are called
    // here on cursors that were never opened. The caller owns the result: used as a temporary, the
    // cursor is gone at the end of the statement and no longer holds the table when the checks
    // follow.
    std::unique_ptr<TVellumLocalCursor> OpenExclusive(const std::string& table)
    {
        auto cursor = MakeCursor(table, true);
        cursor->OpenTable(nullptr, nullptr, nullptr);
        return cursor;
    }
};

// ---------------------------------------------------------------------------------------------
// Deleting linked tables

TEST_F(TableStructure, DeletingAChildDropsItsActionInTheParent)
{
    // Two children show that deleting one takes its own action out of the parent and leaves the
    // other's alone.
    CreateParent();
    CreateChild("Child1", "FK_Child1");
    CreateChild("Child2", "FK_Child2");
    ASSERT_TRUE(Has("Parent", "FK_Child1_Action"));
    // With false, a link blocks the delete from either end: the child because of its foreign key,
    // the parent because of its actions.
    ExpectRaised([&] { MakeCursor("Child1")->DeleteTable(false); }, 11481,
                 "Cannot delete table 'Child1' - foreign key constraint(s) violated");
    ExpectRaised([&] { MakeCursor("Parent")->DeleteTable(false); }, 11481,
                 "Cannot delete table 'Parent' - foreign key constraint(s) violated");

    MakeCursor("Child1")->DeleteTable(true);
    EXPECT_EQ(Table("Child1"), nullptr);
    EXPECT_FALSE(Has("Parent", "FK_Child1_Action"));
    EXPECT_TRUE(Has("Parent", "FK_Child2_Action"));
    // The cursor opened on the parent for the upkeep is gone again.
    EXPECT_TRUE(Table("Parent")->Cursors().empty());

    // Child2's link is the last one left. Deleting the parent has to remove the foreign key from
    // the child and also bring the HasForeignKeys flag up to date.
    MakeCursor("Parent")->DeleteTable(true);
    EXPECT_FALSE(Has("Child2", "FK_Child2"));
    EXPECT_FALSE(Constraints("Child2").HasForeignKeys);
    // Nothing links the last table any more: it goes without cascading.
    MakeCursor("Child2")->DeleteTable(false);
    EXPECT_TRUE(Database().Tables.empty());
}

// The parent has one sound link and one broken one, so the delete meets a missing table while
// Child1 is also involved. The failure must leave Parent in the database and no cursor open on
// Child1.
TEST_F(TableStructure, ADeleteWhoseCompanionTableIsMissingFailsAfterClosingUp)
{
    CreateParent();
    CreateChild("Child1", "FK_Child1");
    // A second link that names a table the database does not have.
    TVellumConstraintDefForeignKey ghost;
    ghost.Name = "FK_Ghost";
    ghost.Columns.push_back({"Id", Table("Parent")->FieldManager->FieldDefs.Field(0)->ObjectID});
    // Added straight to the parent's constraint manager, the action needs no table called Ghost.
    // Its name is derived from the key, which is why the message speaks of FK_Ghost_Action.
    Table("Parent")->ConstraintManager->AddForeignKeyAction(ghost, "Ghost", 0);
    ExpectRaised([&] { MakeCursor("Parent")->DeleteTable(true); }, 11487,
                 "Invalid foreign key 'FK_Ghost_Action' definition in table 'Parent' - referenced table 'Ghost' does "
                 "not exist");
    ASSERT_NE(Table("Parent"), nullptr);
    EXPECT_TRUE(Table("Child1")->Cursors().empty());
}

// ---------------------------------------------------------------------------------------------
// Renaming linked tables

TEST_F(TableStructure, RenamingATableRenamesTheReferencesToIt)
{
    // Covers both directions: renaming the parent must reach the foreign key in each child, and
    // renaming a child must reach its action in the parent.
    CreateParent();
    CreateChild("Child1", "FK_Child1");
    CreateChild("Child2", "FK_Child2");
    MakeCursor("Parent")->RenameTable("Folks");
    EXPECT_EQ(Link("Child1", "FK_Child1").OtherTableName, "Folks");
    EXPECT_EQ(Link("Child2", "FK_Child2").OtherTableName, "Folks");
    EXPECT_TRUE(Table("Child1")->Cursors().empty());

    // The parent answers to Folks from here on. FK_Child2_Action has to keep Child2, so the rename
    // may change just those entries that name the old table.
    MakeCursor("Child1")->RenameTable("Kid");
    EXPECT_EQ(Link("Folks", "FK_Child1_Action").OtherTableName, "Kid");
    EXPECT_EQ(Link("Folks", "FK_Child2_Action").OtherTableName, "Child2");
}

// Both halves sit in the table being renamed, so the update has to change two entries of that same
// table instead of one in another.
TEST_F(TableStructure, RenamingATableRenamesItsSelfReferences)
{
    CreateChild("Tree", "FK_Tree", "Tree");
    MakeCursor("Tree")->RenameTable("Forest");
    EXPECT_EQ(Link("Forest", "FK_Tree").OtherTableName, "Forest");
    EXPECT_EQ(Link("Forest", "FK_Tree_Action").OtherTableName, "Forest");
}

// ---------------------------------------------------------------------------------------------
// Dropping constraints

TEST_F(TableStructure, DroppingAForeignKeyDropsItsPartner)
{
    CreateParent();
    CreateChild("Child1", "FK_Child1");
    CreateChild("Child2", "FK_Child2");
    // The lower-case name shows that constraints are found without regard to case. With false as
    // the last argument the partner entry in the other table goes too.
    OpenExclusive("Child1")->DropConstraint("fk_child1", false, false);
    EXPECT_FALSE(Has("Child1", "FK_Child1"));
    EXPECT_FALSE(Constraints("Child1").HasForeignKeys);
    EXPECT_FALSE(Has("Parent", "FK_Child1_Action"));

    // From the referenced side, the action takes the foreign key along.
    OpenExclusive("Parent")->DropConstraint("FK_Child2_Action", false, false);
    EXPECT_FALSE(Has("Child2", "FK_Child2"));
    EXPECT_FALSE(Constraints("Parent").HasForeignKeyActions);
    // The tables are free of links now.
    MakeCursor("Child1")->DeleteTable(false);
    // Either delete would be refused with code 11481 if a link were left, so getting through shows
    // that both halves of both links are gone.
    MakeCursor("Parent")->DeleteTable(false);
}

// With true as the last argument, just the entry in the table at hand goes and the link is left
// with one half. A caller that passes true has to deal with the other half itself.
TEST_F(TableStructure, ThePartnerSideOnlyLosesItsEntry)
{
    CreateParent();
    CreateChild("Child1", "FK_Child1");
    OpenExclusive("Parent")->DropConstraint("FK_Child1_Action", false, true);
    EXPECT_FALSE(Has("Parent", "FK_Child1_Action"));
    EXPECT_TRUE(Has("Child1", "FK_Child1"));
}

// Here the partner is in the same list as the constraint being dropped, so one call removes two
// entries from that list.
TEST_F(TableStructure, DroppingASelfReferenceDropsBothHalves)
{
    CreateChild("Tree", "FK_Tree", "Tree");
    OpenExclusive("Tree")->DropConstraint("FK_Tree", false, false);
    EXPECT_FALSE(Has("Tree", "FK_Tree"));
    EXPECT_FALSE(Has("Tree", "FK_Tree_Action"));
    EXPECT_EQ(Constraints("Tree").Count(), 1);  // its primary key
}

// One exclusive cursor serves all three calls, so the refused one must leave it usable. Whoever
// wants the index of a dropped unique constraint gone has to drop it separately.
TEST_F(TableStructure, AUniqueConstraintLeavesItsIndexThePrimaryKeyTakesIt)
{
    CreateParent();
    auto cursor = OpenExclusive("Parent");
    ExpectRaised([&] { cursor->DropConstraint("Nope", false, false); }, 11482,
                 "Error - constraint 'Nope' does not exist in table 'Parent'");
    cursor->DropConstraint("UQ_Code", false, false);
    EXPECT_FALSE(Has("Parent", "UQ_Code"));
    EXPECT_NE(Table("Parent")->IndexManager->IndexDefs.FindByName("UQ_Code"), nullptr);

    cursor->DropConstraint("PK_Parent", false, false);
    EXPECT_FALSE(Has("Parent", "PK_Parent"));
    EXPECT_EQ(Table("Parent")->IndexManager->IndexDefs.FindByName("PK_Parent"), nullptr);
}

// The second argument is the force flag. Without it, foreign keys that refer to the table protect
// its primary key.
TEST_F(TableStructure, APrimaryKeyOthersReferenceGoesOnlyByForce)
{
    CreateParent();
    CreateChild("Child1", "FK_Child1");
    CreateChild("Child2", "FK_Child2");
    auto cursor = OpenExclusive("Parent");
    ExpectRaised([&] { cursor->DropConstraint("PK_Parent", false, false); }, 11483,
                 "Cannot delete constraint primary key 'PK_Parent' in table 'Parent' - foreign key(s) referencing "
                 "this table exists");
    // The refusal must not have removed the key first.
    EXPECT_TRUE(Has("Parent", "PK_Parent"));

    // Forcing ends both links on both sides: two actions in Parent and one foreign key in each
    // child, plus the key's own index. UQ_Code takes no part in a link and stays.
    cursor->DropConstraint("PK_Parent", true, false);
    EXPECT_FALSE(Has("Parent", "PK_Parent"));
    EXPECT_FALSE(Has("Parent", "FK_Child1_Action"));
    EXPECT_FALSE(Has("Parent", "FK_Child2_Action"));
    EXPECT_FALSE(Has("Child1", "FK_Child1"));
    EXPECT_FALSE(Has("Child2", "FK_Child2"));
    EXPECT_EQ(Table("Parent")->IndexManager->IndexDefs.FindByName("PK_Parent"), nullptr);
    EXPECT_TRUE(Has("Parent", "UQ_Code"));
    EXPECT_TRUE(Table("Child1")->Cursors().empty());
}

// ---------------------------------------------------------------------------------------------
// Renaming fields

TEST_F(TableStructure, FieldsInForeignKeysOrIndexesKeepTheirNames)
{
    CreateParent();
    CreateChild("Child1", "FK_Child1");
    // The cursor is closed for each rename; it is opened in between just to add the index.
    auto cursor = MakeCursor("Child1");
    ExpectRaised([&] { cursor->RenameField("ParentId", "Owner"); }, 11488,
                 "Cannot rename field 'ParentId' in table 'Child1' - foreign key 'FK_Child1' includes this field");

    // Even a temporary index holds on to its fields.
    cursor->OpenTable(nullptr, nullptr, nullptr);
    // Note belongs to no foreign key and no other index, so the refusal below can come from this
    // index alone.
    TVellumIndexDef scratch;
    scratch.Name = "Scratch";
    scratch.Temporary = true;
    scratch.SetColumnCount(1);
    scratch.Column(0).FieldName = "Note";
    cursor->AddIndex(scratch);
    cursor->CloseTable();
    // NOTE finds the field Note, and the message repeats the spelling of the caller.
    ExpectRaised([&] { cursor->RenameField("NOTE", "Remark"); }, 11489,
                 "Cannot rename field 'NOTE' in table 'Child1' - index 'Scratch' includes this field");

    cursor->RenameField("Id", "Key");
    EXPECT_EQ(Table("Child1")->FieldManager->FieldDefs.Field(0)->Name, "Key");
}

// ---------------------------------------------------------------------------------------------
// Cursors on linked tables and what is refused

TEST_F(TableStructure, LinkedCursorsNeedTheOtherTable)
{
    // The link is built by hand and belongs to no table, so its target can be switched from a
    // missing table to an existing one.
    CreateParent();
    auto calling = MakeCursor("Parent");
    TVellumConstraintDefForeignKeyAction link;
    link.Name = "FK_X";
    link.OtherTableName = "Missing";
    TVellumLocalCursor referenced;
    // Both ways of opening raise the same text for a missing table; the code tells them apart,
    // 11435 for the referenced cursor and 11487 for the companion.
    ExpectRaised([&] { Table("Parent")->OpenReferencedCursor(&referenced, calling.get(), true, link); }, 11435,
                 "Invalid foreign key 'FK_X' definition in table 'Parent' - referenced table 'Missing' does not exist");
    ExpectRaised([&] { Table("Parent")->OpenCompanionCursor(&referenced, &session, true, link, true); }, 11487,
                 "Invalid foreign key 'FK_X' definition in table 'Parent' - referenced table 'Missing' does not exist");

    // Parent now refers to itself, again found in spite of the case.
    link.OtherTableName = "parent";
    Table("Parent")->OpenReferencedCursor(&referenced, calling.get(), false, link);
    EXPECT_TRUE(referenced.Active);
    EXPECT_TRUE(referenced.ReadOnly);
    EXPECT_TRUE(referenced.AtBegin);
    EXPECT_NE(referenced.RecordBuffer, nullptr);
    EXPECT_EQ(referenced.TableFieldDefs.Count(), 2);
    // This has to release the record buffer and take the cursor off the table's list; otherwise
    // Parent would still list a local object that ends with the test.
    TVellumTableData::CloseReferencedCursor(&referenced);
    EXPECT_FALSE(referenced.Active);
    EXPECT_EQ(referenced.RecordBuffer, nullptr);
    EXPECT_TRUE(Table("Parent")->Cursors().empty());

    // Refused even for Id, which PK_Parent already indexes.
    ExpectRaised([&] { Table("Parent")->FindOrCreateIndexForColumns(calling.get(), {"Id"}); }, 11392,
                 "Error - operation is not supported");
}

// Pairs broken definitions with the code and message each must raise. After each failure the table
// must not exist, so a refused creation leaves nothing behind for the next case.
TEST_F(TableStructure, NewTablesAreChecked)
{
    struct Case {
        // Receives three empty lists; what it adds is the whole definition given to CreateTable.
        std::function<void(TVellumFieldDefs&, TVellumIndexDefs&, TVellumConstraintDefs&)> build;
        int32_t code;
        const char* message;
    };
    // Two valid fields for the cases whose error lies in the indexes or constraints, so that the
    // field checks pass.
    const auto idAndName = [](TVellumFieldDefs& f) {
        AddFields(f, {{"Id", FieldTypes::Integer}, {"Name", FieldTypes::Varchar, 5}});
    };
    const Case cases[] = {
        {[](auto&, auto&, auto&) {}, 10025, "Error creating table - no fields were specified"},
        {[](auto& f, auto&, auto&) { AddFields(f, {{"Id", FieldTypes::Integer}, {"ID", FieldTypes::Integer}}); },
         11430, "Cannot create table 'T'. Duplicate field name 'ID'"},
        {[](auto& f, auto&, auto&) { AddFields(f, {{"Id", FieldTypes::Integer}, {"", FieldTypes::Integer}}); },
         11432, "Cannot create table 'T'. Unnamed fields are not allowed"},
        {[&](auto& f, auto& i, auto&) {
             idAndName(f);
             AddIndexDef(i, "", {"Id"});
         },
         11433, "Cannot create table 'T'. Unnamed indexes are not allowed"},
        {[&](auto& f, auto& i, auto&) {
             idAndName(f);
             AddIndexDef(i, "Empty", {});
         },
         11434, "Cannot create table 'T'. No fields defined in index 'Empty'"},
        {[&](auto& f, auto& i, auto&) {
             idAndName(f);
             AddIndexDef(i, "ByX", {"Id"});
             // Names that differ just in case still clash. The message shows BYX, which is neither
             // of the spellings used.
             AddIndexDef(i, "byx", {"Name"});
         },
         11428, "Cannot create table 'T'. Duplicate index name 'BYX'"},
        {[&](auto& f, auto& i, auto&) {
             idAndName(f);
             AddIndexDef(i, "P1", {"Id"}, true);
             AddIndexDef(i, "P2", {"Name"}, true);
         },
         11427, "Cannot create table 'T'. Error in indexes definition - multiple primary indexes are not allowed"},
        {[&](auto& f, auto&, auto& c) {
             idAndName(f);
             c.AddNotNull()->FieldName = "Id";
             c.AddNotNull()->FieldName = "Name";
             c.Item(0)->Name = "NN";
             c.Item(1)->Name = "nn";
         },
         11431, "Cannot create table 'T'. Duplicate constraint name 'NN'"},
        {[&](auto& f, auto& i, auto& c) {
             idAndName(f);
             AddIndexDef(i, "P1", {"Id"}, true);
             // This key has an index and a column but no name, and a primary key is not given one
             // automatically.
             auto* key = c.AddPrimary();
             key->IndexName = "P1";
             key->Columns.push_back({"Id", 0});
         },
         30038, "Not implemented yet"},
        {[](auto& f, auto&, auto&) {
             AddFields(f, {{"Id", FieldTypes::Integer}, {"Body", FieldTypes::BLOB}});
             f.Field(1)->BLOBBlockSize = 0;
         },
         10421, "BLOB block size should be > 0 for field Body"},
        {[&](auto& f, auto&, auto& c) {
             idAndName(f);
             auto* unique = c.AddUnique();
             unique->IndexName = "Nope";
             unique->Columns.push_back({"Id", 0});
         },
         30326, "Index 'Nope' not found"},
        {[&](auto& f, auto& i, auto& c) {
             idAndName(f);
             AddIndexDef(i, "ByName", {"Name"});
             auto* unique = c.AddUnique();
             // The index exists this time, so resolving gets as far as the column and fails with
             // 30332, not with the 30326 of the case before.
             unique->IndexName = "ByName";
             unique->Columns.push_back({"Gone", 0});
         },
         30332, "Field 'Gone' not found"},
    };
    for (const Case& c : cases) {
        // No two cases share a code, so the code alone identifies the case that failed.
        SCOPED_TRACE(c.code);
        TVellumFieldDefs fields;
        TVellumIndexDefs indexes;
        TVellumConstraintDefs constraints;
        c.build(fields, indexes, constraints);
        ExpectRaised([&] { MakeCursor("T")->CreateTable(fields, indexes, constraints); }, c.code, c.message);
        EXPECT_EQ(Table("T"), nullptr);
    }
}

} // namespace
} // namespace vellum::test_support
