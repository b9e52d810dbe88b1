/*
 * Runs tables through the engine's record checks and foreign keys, and compares the raised code,
 * the start of the message and the surviving rows. A test creates tables with constraint
 * definitions filled in by a callback, then inserts, updates or deletes through cursors. For
 * foreign keys, validation during creation also places a companion action in the referenced table,
 * and that action decides what deleting or changing a referenced key does. Several tests damage
 * definitions in memory after creation, so the failure appears at the record operation and not at
 * creation. Balanced counts of opened and closed cursors show that the work on the other table
 * leaves no cursor behind, even after a refusal.
 */
#include "tests/engine/storage/VellumScanTestSupport.h"

namespace vellum::test_support {
namespace {

using test_support::RaisedBy;

// The code must be equal, while the text needs to match just the beginning of the message: rfind
// with position 0 can succeed at index 0 alone. A message may therefore carry further detail after
// the expected text, and an empty text accepts any message. ASSERT_TRUE leaves this helper but not
// the calling test, which goes on with its next statement.
void ExpectRaised(const std::function<void()>& f, int32_t code, const std::string& text)
{
    auto r = RaisedBy(f);
    ASSERT_TRUE(r) << "nothing raised, expected " << code;
    EXPECT_EQ(r->code, code) << r->message;
    EXPECT_EQ(r->message.rfind(text, 0), 0u) << r->message;
}

// Columns keep the order given here, and that order pairs them with the referenced table's primary
// key: {"A", "B"} against a key (Id, K) compares A with Id and B with K. With the default actions,
// deleting a referenced record or changing its key is refused.
TVellumConstraintDefForeignKey* AddForeignKey(TVellumConstraintDefs& defs, const std::string& name,
                                              const std::string& other, const std::vector<std::string>& columns,
                                              uint8_t onDelete = fkaNone, uint8_t onUpdate = fkaNone,
                                              uint8_t match = fkmNone)
{
    TVellumConstraintDefForeignKey* fk = defs.AddForeignKey();
    fk->Name = name;
    fk->OtherTableName = other;
    for (const std::string& c : columns) fk->Columns.push_back({c, 0});
    fk->DeleteAction = onDelete;
    fk->UpdateAction = onUpdate;
    fk->MatchType = match;
    return fk;
}

// NN_N: field N not null; CK_R: a check on field R, returned for its bounds.
TVellumConstraintDefCheck* AddNotNullNAndCheckR(TVellumConstraintDefs& defs)
{
    TVellumConstraintDefNotNull* notNull = defs.AddNotNull();
    notNull->Name = "NN_N";
    notNull->FieldName = "N";
    // The check gets no bounds here. A caller that sets none has a check that limits no value,
    // which the missing-field test relies on so that nothing but the damaged field id can refuse
    // its row.
    TVellumConstraintDefCheck* check = defs.AddCheck();
    check->Name = "CK_R";
    check->FieldName = "R";
    return check;
}

class ConstraintTest : public ScanFixture {};

// ---------------------------------------------------------------------------------------------
// Record checks

TEST_F(ConstraintTest, RecordChecksWithTheirCodesAndTexts)
{
    // The key and the unique constraint come from the index list, while NN_N and CK_R come from
    // the callback. Id, U, N and R thus each carry one rule of their own.
    ScanCursor& t = Create("T", {"Id", "U", "N", "R"}, {{"PK_T", {"Id"}, false, true}, {"UQ_U", {"U"}, true}},
                           [](TVellumConstraintDefs& defs) {
                               TVellumConstraintDefCheck* check = AddNotNullNAndCheckR(defs);
                               check->MinValue.SetAsInteger(5);
                               check->MaxValue.SetAsInteger(9);
                           });
    // This record is what the duplicate cases collide with. Its R of 5 also shows that the lower
    // bound itself is accepted.
    Insert(t, {1, 1, 1, 5});
    struct Case {
        std::vector<int32_t> row;
        int32_t code;
        const char* text;
    };
    // Each row breaks one rule and keeps the others, so the code can't come from a different
    // check. {1, 2, 1, 5} repeats Id 1 but has a new U; {2, 1, 1, 5} has a new Id but repeats U 1;
    // {2, 2, 1, 4} is new in both and fails just because 4 is below 5.
    const Case cases[] = {
        {{Null, 2, 1, 5}, 30330, "Constraint 'PK_T' violated. Value in field 'Id' cannot be null"},
        {{1, 2, 1, 5}, 30319, "Primary Key constraint 'PK_T' violated. Duplicate found."},
        {{2, 1, 1, 5}, 30320, "Constraint unique 'UQ_U' violated. Duplicate found."},
        {{2, 2, Null, 5}, 30026, "Constraint 'NN_N' violated. Value in field 'N' cannot be null"},
        {{2, 2, 1, 4}, 30029, "Constraint 'CK_R' violated. Value in field 'R' cannot be lower then '5'"},
        {{2, 2, 1, 10}, 30030, "Constraint 'CK_R' violated. Value in field 'R' cannot be greater then '9'"},
    };
    for (const Case& k : cases) ExpectRaised([&] { Insert(t, k.row); }, k.code, k.text);
    // Six refused inserts must leave nothing behind, so the count is still that of the first
    // record.
    EXPECT_EQ(t.Table->GetTotalRecordCount(), 1);
    // Bounds themselves, NULL in the checked field and NULL in the unique field pass.
    Insert(t, {2, 2, 1, 9});
    Insert(t, {3, Null, 1, Null});
    EXPECT_EQ(t.Table->GetTotalRecordCount(), 3);
    // An update keeps its own key.
    Update(t, t.CurrentRecordID, "N", 7);
    // The current record has Id 3, from the last insert. Moving it to Id 1 meets the first record,
    // so the duplicate check has to tell the record's own key from another record's.
    ExpectRaised([&] { Update(t, t.CurrentRecordID, "Id", 1); }, 30319,
                 "Primary Key constraint 'PK_T' violated. Duplicate found.");
}

// Constraints name their fields by object id; one that names a field the table no longer has
// (a damaged table file) refuses every record with the code of its kind.
TEST_F(ConstraintTest, ConstraintsNamingAMissingFieldRaiseTheirCodes)
{
    struct Case {
        const char* constraint;
        int32_t code;
    };
    const Case cases[] = {{"PK_T", 30329}, {"NN_N", 30024}, {"CK_R", 30028}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.constraint);
        // The constraint name becomes part of the table name, so each round works on a fresh table
        // with a single damaged definition.
        ScanCursor& t = Create(std::string("T") + k.constraint, {"Id", "N", "R"}, {{"PK_T", {"Id"}, false, true}},
                               [](TVellumConstraintDefs& defs) { AddNotNullNAndCheckR(defs); });
        TVellumMetaObjectDef* def = t.Table->ConstraintManager->ConstraintDefs.FindByName(k.constraint);
        ASSERT_NE(def, nullptr);
        // The field id sits in a different place for each kind: in the first column for a key,
        // directly in the definition for the other two. It is overwritten after creation has
        // succeeded, so the lookup fails when a record is checked.
        if (auto* primary = dynamic_cast<TVellumConstraintDefUnique*>(def)) primary->Columns[0].FieldObjectID = 99999;
        else if (auto* notNull = dynamic_cast<TVellumConstraintDefNotNull*>(def)) notNull->FieldObjectID = 99999;
        else if (auto* check = dynamic_cast<TVellumConstraintDefCheck*>(def)) check->FieldObjectID = 99999;
        // The row would pass with intact definitions, since nothing in it is null and the table is
        // empty. The message starts with the failed field lookup and not with the constraint's
        // name.
        ExpectRaised([&] { Insert(t, {1, 1, 1}); }, k.code, "Field #99999 not found");
        EXPECT_EQ(t.Table->GetTotalRecordCount(), 0);
    }
}

TEST_F(ConstraintTest, CheckWithOnlyAMaximum)
{
    // MinValue stays unset and must then mean no lower limit: -100 passes. Null passes as well,
    // and 3 passes because the bound is inclusive, so 4 is the first integer refused.
    ScanCursor& t = Create("T", {"R"}, {}, [](TVellumConstraintDefs& defs) {
        TVellumConstraintDefCheck* check = defs.AddCheck();
        check->Name = "CK";
        check->FieldName = "R";
        check->MaxValue.SetAsInteger(3);
    });
    for (int32_t v : {Null, -100, 3}) Insert(t, {v});
    ExpectRaised([&] { Insert(t, {4}); }, 30030, "Constraint 'CK' violated. Value in field 'R' cannot be greater then '3'");
}

// ---------------------------------------------------------------------------------------------
// Foreign keys

class ForeignKeyTest : public ScanFixture {
protected:
    // P(Id, K) with primary key (Id, K); C(Id, A, B) referencing it through (A, B).
    // Each call makes a new pair: P and C, then P2 and C2, ...
    void Make(uint8_t onDelete, uint8_t onUpdate, uint8_t match = fkmNone)
    {
        // The increment is complete before either branch is evaluated. The first call gives an
        // empty suffix and leaves round_ at 1; the second call finds 1, raises it to 2 and gives
        // "2", hence P2 and C2.
        const std::string suffix = round_++ == 0 ? "" : std::to_string(round_);
        parentName = "P" + suffix;
        childName = "C" + suffix;
        // The parent has to exist first, because creating the child validates the foreign key
        // against it. p and c are redirected to the new pair, so cursors and record IDs of an
        // earlier round must not be mixed with them.
        p = &Create(parentName, {"Id", "K"}, {{"PK_P", {"Id", "K"}, false, true}});
        c = &Create(childName, {"Id", "A", "B"}, {{"PK_C", {"Id"}, false, true}}, [&](TVellumConstraintDefs& defs) {
            AddForeignKey(defs, "FK_C", parentName, {"A", "B"}, onDelete, onUpdate, match);
        });
        // Parents go in before the children, whose inserts are checked against them. P(1, 10) ends
        // up with two referencing records and P(2, 20) with one, so tests on p1 can also see that
        // the third child is left alone.
        p1 = Insert(*p, {1, 10});
        p2 = Insert(*p, {2, 20});
        Insert(*c, {1, 1, 10});
        Insert(*c, {2, 1, 10});
        Insert(*c, {3, 2, 20});
    }
    // Default values of integer fields, in the table and in the cursor's copy of its fields.
    static void SetDefaults(ScanCursor& t, const std::vector<std::pair<std::string, int32_t>>& defaults)
    {
        for (const auto& [name, value] : defaults) {
            t.Table->FieldManager->FieldDefs.FindByName(name)->DefaultValue.SetAsInteger(value);
            t.TableFieldDefs.FindByName(name)->DefaultValue.SetAsInteger(value);
        }
    }

    // text with the table names 'P' and 'C' of the current pair.
    std::string Named(std::string text) const
    {
        // The quotes are part of the search text, so 'P' is replaced but the P in 'PK_P' is not.
        // The search resumes behind the replacement; for the first pair 'P' is replaced by itself,
        // and resuming at the same place would never end.
        for (auto [from, to] : {std::pair{std::string("'P'"), "'" + parentName + "'"},
                                std::pair{std::string("'C'"), "'" + childName + "'"}})
            for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
                text.replace(at, from.size(), to);
        return text;
    }

    ScanCursor* p = nullptr;
    ScanCursor* c = nullptr;
    // Record IDs of P(1, 10) and P(2, 20) from the latest call of Make. They name the records
    // themselves and remain usable when an update changes the key.
    TVellumRecordID p1, p2;
    std::string parentName, childName;

private:
    int round_ = 0;
};

TEST_F(ForeignKeyTest, ValidationLinksTheActionToTheReferencedTable)
{
    // Two different actions are used so that a mix-up of the delete and update actions on the way
    // to the companion would show.
    Make(fkaCascade, fkaSetNull);
    // The companion's name is the foreign key's name with "_Action" appended, and it lives among
    // the constraints of P, although only C's definition was written by hand.
    auto* action = dynamic_cast<TVellumConstraintDefForeignKeyAction*>(
        p->Table->ConstraintManager->ConstraintDefs.FindByName("FK_C_Action"));
    ASSERT_NE(action, nullptr);
    EXPECT_EQ(action->Kind, ckForeignKeyAction);
    // The link runs both ways: the action names C and FK_C, while the foreign key holds the
    // action's name and object id. A delete in P can therefore find the referencing table without
    // searching for it.
    EXPECT_EQ(action->OtherTableName, "C");
    EXPECT_EQ(action->CompanionName, "FK_C");
    EXPECT_EQ(action->DeleteAction, fkaCascade);
    EXPECT_EQ(action->UpdateAction, fkaSetNull);
    auto* fk = static_cast<TVellumConstraintDefForeignKeyAction*>(c->Table->ConstraintManager->ConstraintDefs.FindByName("FK_C"));
    EXPECT_EQ(fk->CompanionName, "FK_C_Action");
    EXPECT_EQ(fk->CompanionObjectID, action->ObjectID);
    // Equal counters mean that each counted opening during validation and the inserts has had its
    // closing.
    EXPECT_EQ(OpenedCursors, ClosedCursors);
}

TEST_F(ForeignKeyTest, MatchTypesAndNulls)
{
    struct Case {
        uint8_t match;
        int32_t a, b;
        int32_t code;  // 0: accepted
    };
    // P holds (1, 10) and (2, 20). With fkmNone one Null is enough to skip the lookup, so (9,
    // Null) passes although no parent has Id 9. With fkmFull either both parts are Null or both
    // must match, so (1, Null) is refused. With fkmPartial the parts that are not Null must match
    // some parent: (1, Null) passes and (9, Null) does not.
    const Case cases[] = {
        {fkmNone, 1, 10, 0},       {fkmNone, 1, 99, 11420},     {fkmNone, 9, Null, 0},
        {fkmNone, Null, Null, 0},  {fkmFull, Null, Null, 0},    {fkmFull, 1, Null, 11420},
        {fkmFull, 1, 10, 0},       {fkmPartial, Null, Null, 0}, {fkmPartial, 1, Null, 0},
        {fkmPartial, 9, Null, 11420},
    };
    // The child's own key starts well above the 1 to 3 inserted by Make and grows even when an
    // insert is refused. A primary key duplicate can therefore never be mistaken for a foreign key
    // result.
    int32_t id = 100;
    for (uint8_t match : {fkmNone, fkmFull, fkmPartial}) {
        Make(fkaNone, fkaNone, match);
        for (const Case& k : cases) {
            if (k.match != match) continue;
            auto r = RaisedBy([&] { Insert(*c, {++id, k.a, k.b}); });
            EXPECT_EQ(r ? r->code : 0, k.code) << int(match) << " " << k.a << " " << k.b;
            if (r && k.code == 11420) {
                EXPECT_EQ(r->message.rfind("Constraint foreign key 'FK_C' violated in table '" + childName + "'", 0), 0u);
            }
        }
    }
}

TEST_F(ForeignKeyTest, DeleteRefusedWhileReferenced)
{
    Make(fkaNone, fkaNone);
    // The message can be given without Named because this is the test's first pair, whose names
    // have no suffix.
    ExpectRaised([&] { Delete(*p, p1); }, 11455,
                 "Cannot delete record(s) in table 'P' - constraint foreign key 'FK_C' in table 'C' violated");
    EXPECT_EQ(p->Table->GetTotalRecordCount(), 2);
    EXPECT_EQ(c->Table->GetTotalRecordCount(), 3);
    // An unreferenced record goes.
    Insert(*p, {3, 30});
    // The count goes from 2 to 3 and back to 2: the same action that refused p1 lets a record with
    // no referencing rows go.
    Delete(*p, p->CurrentRecordID);
    EXPECT_EQ(p->Table->GetTotalRecordCount(), 2);
    EXPECT_EQ(OpenedCursors, ClosedCursors);
}

// Every action, for a delete of P(1, 10) and for an update of its key to (1, 11); two records
// of C refer to it, one to P(2, 20), and C's defaults are A = 2, B = 20.
TEST_F(ForeignKeyTest, DeleteAndUpdateActions)
{
    using Table = std::vector<std::vector<int32_t>>;
    const Table unchanged = {{1, 1, 10}, {2, 1, 10}, {3, 2, 20}};
    struct Case {
        bool update;
        uint8_t action;
        Table parents;
        Table children;
        int32_t code;  // 0: done
        const char* text;
    };
    // fkaNone and fkaNoAction differ: the first refuses, the second lets the parent go or change
    // and leaves the children pointing at a key that is gone. For the defaults, A = 2 and B = 20
    // name P(2, 20), which survives each case, so the rewritten children still satisfy their
    // foreign key. In the cascaded update K goes from 10 to 11 and Id stays, so the children
    // become (1, 11).
    const Case cases[] = {
        {false, fkaNone, {{1, 10}, {2, 20}}, unchanged, 11455,
         "Cannot delete record(s) in table 'P' - constraint foreign key 'FK_C' in table 'C' violated"},
        {false, fkaCascade, {{2, 20}}, {{3, 2, 20}}, 0, ""},
        {false, fkaSetNull, {{2, 20}}, {{1, Null, Null}, {2, Null, Null}, {3, 2, 20}}, 0, ""},
        {false, fkaSetDefault, {{2, 20}}, {{1, 2, 20}, {2, 2, 20}, {3, 2, 20}}, 0, ""},
        {false, fkaNoAction, {{2, 20}}, unchanged, 0, ""},
        {true, fkaNone, {{1, 10}, {2, 20}}, unchanged, 11454,
         "Cannot update record(s) in table 'P' - constraint foreign key 'FK_C' in table 'C' violated"},
        {true, fkaCascade, {{1, 11}, {2, 20}}, {{1, 1, 11}, {2, 1, 11}, {3, 2, 20}}, 0, ""},
        {true, fkaSetNull, {{1, 11}, {2, 20}}, {{1, Null, Null}, {2, Null, Null}, {3, 2, 20}}, 0, ""},
        {true, fkaSetDefault, {{1, 11}, {2, 20}}, {{1, 2, 20}, {2, 2, 20}, {3, 2, 20}}, 0, ""},
        {true, fkaNoAction, {{1, 11}, {2, 20}}, unchanged, 0, ""},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(k.update ? "update" : "delete") + ", action " + std::to_string(k.action));
        // Only the operation under test gets the action; the other one keeps fkaNone. If the
        // engine consulted the wrong one of the two, it would refuse where a row expects success.
        Make(k.update ? fkaNone : k.action, k.update ? k.action : fkaNone);
        SetDefaults(*c, {{"A", 2}, {"B", 20}});
        auto run = [&] {
            if (k.update) Update(*p, p1, "K", 11);
            else Delete(*p, p1);
        };
        if (k.code) {
            // Each case has its own pair of tables, so the names in the expected message are
            // adapted to the current pair.
            ExpectRaised(run, k.code, Named(k.text));
        } else {
            run();
        }
        EXPECT_EQ(Rows(*p), k.parents);
        EXPECT_EQ(Rows(*c), k.children);
        EXPECT_EQ(OpenedCursors, ClosedCursors);
    }
}

// Emptying a table at once would skip the actions its records' deletes must run.
TEST_F(ForeignKeyTest, ATableWithDeleteActionsIsNotEmptiedAtOnce)
{
    Make(fkaCascade, fkaNone);
    ExpectRaised([&] { p->Table->EmptyTable(p); }, 11494,
                 Named("Cannot empty table 'P' - foreign key(s) with delete action referencing this table exists"));
    // The refusal comes before anything is removed, in the parent and in the child alike.
    EXPECT_EQ(Rows(*p), (std::vector<std::vector<int32_t>>{{1, 10}, {2, 20}}));
    EXPECT_EQ(Rows(*c).size(), 3u);
}

TEST_F(ForeignKeyTest, UpdateActionsRunOnlyWhenTheKeyChanged)
{
    // X lies outside the key, which allows an update of P that cannot affect references. C refers
    // to P through A, with refusal for both actions.
    p = &Create("P", {"Id", "X"}, {{"PK_P", {"Id"}, false, true}});
    c = &Create("C", {"Id", "A"}, {}, [](TVellumConstraintDefs& defs) {
        AddForeignKey(defs, "FK_C", "P", {"A"}, fkaNone, fkaNone);
    });
    const TVellumRecordID id = Insert(*p, {1, 0});
    Insert(*c, {1, 1});
    // Taken after the inserts, which may open cursors themselves, so that the comparison below
    // covers the two updates alone.
    const int opened = OpenedCursors;
    Update(*p, id, "X", 5);  // the key stays: referencing records do not matter
    // Id is assigned but keeps its value 1. The decision rests on comparing old and new key
    // values, not on which fields were written; otherwise this would be refused with 11454. The
    // unchanged cursor count shows that the referencing table was not even opened.
    Update(*p, id, "Id", 1);
    EXPECT_EQ(Rows(*p), (std::vector<std::vector<int32_t>>{{1, 5}}));
    EXPECT_EQ(OpenedCursors, opened);
    ExpectRaised([&] { Update(*p, id, "Id", 2); }, 11454, "Cannot update record(s) in table 'P'");
}

TEST_F(ForeignKeyTest, CascadeDeleteOfSelfReferencesTerminates)
{
    // A tree 1 <- 2 <- 3, 1 <- 4; 5 refers to itself; 6 and 7 refer to each other; 8 <- 9.
    ScanCursor& t = Create("T", {"Id", "Parent"}, {{"PK_T", {"Id"}, false, true}}, [](TVellumConstraintDefs& defs) {
        // The table refers to itself, so the cascade deletes from the same table in which the
        // triggering delete is still under way.
        AddForeignKey(defs, "FK_T", "T", {"Parent"}, fkaCascade);
    });
    const TVellumRecordID r1 = Insert(t, {1, Null});
    Insert(t, {2, 1});
    Insert(t, {3, 2});
    Insert(t, {4, 1});
    // Record 5 is stored with Null first and linked afterwards, so that key 5 already exists when
    // the reference is checked. Records 6 and 7 need the same detour, since one of the two has to
    // exist before the other can point to it.
    const TVellumRecordID r5 = Insert(t, {5, Null});
    Update(t, r5, "Parent", 5);
    const TVellumRecordID r6 = Insert(t, {6, Null});
    Insert(t, {7, 6});
    Update(t, r6, "Parent", 7);
    Insert(t, {8, Null});
    Insert(t, {9, 8});

    // The record is its own child. The cascade must take it once, without following the reference
    // again and without touching another record.
    Delete(t, r5);
    EXPECT_EQ(Column(t, "Id"), (std::vector<int32_t>{1, 2, 3, 4, 6, 7, 8, 9}));
    // The cascade goes down more than one level: 1 takes 2 and 4, and 2 takes 3.
    Delete(t, r1);
    EXPECT_EQ(Column(t, "Id"), (std::vector<int32_t>{6, 7, 8, 9}));
    // From 6 the cascade reaches 7, whose child is 6 again, already being deleted. It has to stop
    // there, with both gone.
    Delete(t, r6);
    EXPECT_EQ(Column(t, "Id"), (std::vector<int32_t>{8, 9}));
    // A batch over 8 and 9: the cascade from 8 takes 9, which the batch then skips.
    t.Filter("Id >= 8");
    t.DeleteAllRecords();
    EXPECT_TRUE(Rows(t).empty());
    EXPECT_EQ(OpenedCursors, ClosedCursors);
}

TEST_F(ForeignKeyTest, BatchDeleteThroughAFilteredCursorCascadesOnlyFromItsRecords)
{
    Make(fkaCascade, fkaNone);
    p->Filter("Id = 2");
    p->DeleteAllRecords();
    // The filter is still set, yet the expected row is the one it excludes: Rows reads the whole
    // table, so it can show what a filtered batch left behind.
    EXPECT_EQ(Rows(*p), (std::vector<std::vector<int32_t>>{{1, 10}}));
    EXPECT_EQ(Rows(*c), (std::vector<std::vector<int32_t>>{{1, 1, 10}, {2, 1, 10}}));
}

TEST_F(ForeignKeyTest, BatchUpdateOfReferencedKeysCascades)
{
    Make(fkaNone, fkaCascade);
    TVellumVariant v;
    v.SetAsInteger(7);
    p->Filter("K = 10");
    // The batch turns P(1, 10) into (7, 10). Both children that held A = 1 follow to 7, while the
    // third keeps 2 because its parent is outside the filter.
    p->UpdateAllRecords({"Id"}, {&v}, false);
    EXPECT_EQ(Rows(*p), (std::vector<std::vector<int32_t>>{{7, 10}, {2, 20}}));
    EXPECT_EQ(Column(*c, "A"), (std::vector<int32_t>{7, 7, 2}));
}

TEST_F(ForeignKeyTest, ValidationErrors)
{
    Create("P", {"Id", "K"}, {{"PK_P", {"Id"}, false, true}});
    Create("N", {"Id"});
    Create("W", {"Id", "K"}, {{"PK_W", {"Id", "K"}, false, true}});
    // A referenced table whose key names a field it lacks, as a damaged file can leave it.
    ScanCursor& damaged = Create("D", {"Id"}, {{"PK_D", {"Id"}, false, true}});
    // Changed after D was created, so D itself was valid and just the later lookup through its key
    // fails.
    damaged.Table->IndexManager->IndexDefs.FindByName("PK_D")->Column(0).FieldName = "Gone";
    struct Case {
        std::string other;
        std::vector<std::string> columns;
        uint8_t typeOfA;
        int32_t code;
        std::string text;
    };
    // Each case gets past the conditions of the ones before it. N has no key; W has one, but with
    // two fields against one column; D's key has the right length but names an absent field; P's
    // key fits in number and name, which leaves the type of A as the mismatch. For a missing table
    // only the code is compared.
    const Case cases[] = {
        {"N", {"A"}, FieldTypes::Integer, 11442,
         "Invalid foreign key 'FK' definition in table 'C' - referenced table 'N' has no primary key"},
        {"W", {"A"}, FieldTypes::Integer, 11443,
         "Invalid foreign key 'FK' definition in table 'C' - referenced table 'W' has primary key that does not "
         "correspond foreign key by number of fields"},
        {"D", {"A"}, FieldTypes::Integer, 11445,
         "Invalid foreign key 'FK' definition in table 'C' - primary key field 'Gone' does not exist in referenced "
         "table 'D'"},
        {"P", {"A"}, FieldTypes::BLOB, 11446,
         "Invalid foreign key 'FK' definition in table 'C' - types of foreign key field 'A' and primary key field "
         "'Id' of the referenced table 'P' mismatches"},
        {"Missing", {"A"}, FieldTypes::Integer, 11435, ""},
    };
    for (const Case& k : cases) {
        auto r = RaisedBy([&] {
            // The second callback alters the type of A while the table is being defined, so
            // validation sees the final type. The same name C is used each round, so a failed
            // creation must not hinder the next.
            Create("C", {"Id", "A"}, {}, [&](TVellumConstraintDefs& defs) { AddForeignKey(defs, "FK", k.other, k.columns); },
                   [&](TVellumFieldDefs& fields) { fields.FindByName("A")->SetFieldType(k.typeOfA, 0); });
        });
        ASSERT_TRUE(r) << k.other;
        EXPECT_EQ(r->code, k.code) << r->message;
        if (!k.text.empty()) {
            EXPECT_EQ(r->message.rfind(k.text, 0), 0u) << r->message;
        }
    }
    EXPECT_EQ(OpenedCursors, ClosedCursors);
}

// A foreign key damaged as a table file can leave it (loaded without its partner, or with
// altered definitions) refuses with the code for each damage and changes nothing: in the
// referencing table a new record, through the referenced table's action a delete or update.
TEST_F(ForeignKeyTest, DamagedLinksAndActionsRefuseWithTheirCodes)
{
    enum Operation { InsertChild, DeleteParent, UpdateParent };
    struct Case {
        const char* what;
        Operation operation;  // the foreign key of C is damaged for an insert, P's action otherwise
        std::function<void(TVellumConstraintDefForeignKeyAction&, TVellumIndexDef&)> damage;
        int32_t code;
        std::string text;
    };
    // The damages follow the lookup from its start to its end: match type, own columns, opening
    // the other table, finding its primary key, comparing lengths. Lengths are made unequal by a
    // third column against a key of two, (Id, K).
    const Case cases[] = {
        {"match type 3", InsertChild, [](auto& fk, auto&) { fk.MatchType = 3; }, 11421,
         "Error checking constraint foreign key 'FK_C' in table 'C' - invalid match type = 3"},
        {"column not in the table", InsertChild, [](auto& fk, auto&) { fk.Columns[1].FieldObjectID = 99999; }, 11422,
         "Error checking constraint foreign key 'FK_C' in table 'C' - invalid column specification, column index = "
         "1, column object id = 99999"},
        {"referenced table missing", InsertChild, [](auto& fk, auto&) { fk.OtherTableName = "Gone"; }, 11423,
         "Error checking constraint foreign key 'FK_C' in table 'C' - cannot open referenced table due to error: "},
        {"referenced table without a primary key", InsertChild, [](auto&, auto& primary) { primary.Primary = false; },
         11424, "Error checking constraint foreign key 'FK_C' in table 'C' - primary key not found in referenced table 'P'"},
        {"key shorter than the foreign key", InsertChild, [](auto& fk, auto&) { fk.Columns.push_back(fk.Columns[0]); },
         11425,
         "Error checking constraint foreign key 'FK_C' in table 'C' - primary key 'PK_P' has invalid number of "
         "columns in referenced table 'P'"},
        {"delete action 5", DeleteParent, [](auto& action, auto&) { action.DeleteAction = 5; }, 11456,
         "Error - invalid foreign key action (5) in table 'P' referencing foreign key 'FK_C' in table 'C'"},
        {"update action 9", UpdateParent, [](auto& action, auto&) { action.UpdateAction = 9; }, 11456,
         "Error - invalid foreign key action (9) in table 'P' referencing foreign key 'FK_C' in table 'C'"},
        {"action without a primary key", DeleteParent, [](auto&, auto& primary) { primary.Primary = false; }, 11457,
         "Error checking constraint foreign key 'FK_C' in table 'C' - primary key not found in referenced table 'P'"},
        {"key shorter than the action", UpdateParent, [](auto& action, auto&) { action.Columns.push_back({"Id", 0}); },
         11458,
         "Error checking constraint foreign key 'FK_C' in table 'C' - primary key 'PK_P' has invalid number of "
         "columns in referenced table 'P'"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        Make(fkaCascade, fkaCascade);
        // An insert into C consults the foreign key stored in C, while a delete or update in P
        // consults the companion stored in P. The damage must go to the side that the operation
        // reads.
        ScanCursor& owner = k.operation == InsertChild ? *c : *p;
        auto* link = dynamic_cast<TVellumConstraintDefForeignKeyAction*>(
            owner.Table->ConstraintManager->ConstraintDefs.FindByName(k.operation == InsertChild ? "FK_C" : "FK_C_Action"));
        auto* primary = p->Table->IndexManager->IndexDefs.FindByName("PK_P");
        ASSERT_NE(link, nullptr);
        ASSERT_NE(primary, nullptr);
        k.damage(*link, *primary);
        // The rows are recorded after the damage and before the operation, so a difference can
        // only stem from the refused operation.
        const auto parents = Rows(*p);
        const auto children = Rows(*c);
        ExpectRaised([&] {
            switch (k.operation) {
            // P(2, 20) exists, so with an intact foreign key this insert would be accepted.
            case InsertChild: Insert(*c, {9, 2, 20}); break;
            case DeleteParent: Delete(*p, p1); break;
            case UpdateParent: Update(*p, p1, "K", 11); break;
            }
        }, k.code, Named(k.text));
        EXPECT_EQ(Rows(*p), parents);
        EXPECT_EQ(Rows(*c), children);
        EXPECT_EQ(OpenedCursors, ClosedCursors);
    }
}

TEST_F(ForeignKeyTest, ActionsAddedBeforeAFailedValidationAreRemoved)
{
    ScanCursor& a = Create("A", {"Id"}, {{"PK_A", {"Id"}, false, true}});
    Create("N", {"Id"});
    auto r = RaisedBy([&] {
        // The order matters: FK_A is valid and has already put its action into A when FK_N fails,
        // because N has no primary key. The failed creation then has to take that action out of A
        // again.
        Create("C", {"Id", "X", "Y"}, {}, [](TVellumConstraintDefs& defs) {
            AddForeignKey(defs, "FK_A", "A", {"X"});
            AddForeignKey(defs, "FK_N", "N", {"Y"});
        });
    });
    ASSERT_TRUE(r);
    EXPECT_EQ(r->code, 11442);
    EXPECT_EQ(a.Table->ConstraintManager->ConstraintDefs.FindByName("FK_A_Action"), nullptr);
    EXPECT_FALSE(a.Table->ConstraintManager->ConstraintDefs.HasDeleteActions());
    // The referenced table's records can still be deleted.
    Insert(a, {1});
    // A leftover action would point to C, a table whose creation failed, and could get in the way
    // of this delete.
    Delete(a, a.CurrentRecordID);
    EXPECT_EQ(a.Table->GetTotalRecordCount(), 0);
}

} // namespace
} // namespace vellum::test_support
