// The definition converters and the record copy: plain routines over the objects they are
// given, so no start-up is needed here. Datasets are the framework's, from the tests' own list
// dataset.
#include "engine/datasets/VellumMain.h"

#include "engine/storage/VellumTypes.h"
#include "engine/storage/VellumVariant.h"
#include "tests/engine/datasets/LocalEngineTestSupport.h"
#include "tests/support/ListDataSet.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace vellum;
using vellum::test_support::ExpectRaised;
using Names = std::vector<std::string>;

TEST(SplitFieldList, CommasAndSemicolonsSeparateAndBlanksGo)
{
    struct Case {
        const char* text;
        Names entries;
    };
    // The number of entries is the number of separators plus one, except that empty text gives
    // none. "a;" therefore yields a trailing empty entry, which callers that look fields up by
    // name will meet.
    const Case cases[] = {
        {"a, b;c", {"a", "b", "c"}},
        {"a;;b", {"a", "", "b"}},
        {" x ", {"x"}},
        {"a;", {"a", ""}},
        {"", {}},
    };
    for (const Case& c : cases) {
        // Names the input in a failure message, since all cases share one assertion.
        SCOPED_TRACE(c.text);
        Names list;
        SplitFieldList(&list, c.text);
        EXPECT_EQ(list, c.entries);
    }
    SplitFieldList(nullptr, "a;b");  // no list: nothing happens
}

TEST(DefinitionConverters, CompressionCodesOutsideTheKnownThreeMeanNone)
{
    // Unknown codes, negative ones included, fall back to 0 and raise nothing.
    for (int32_t code : {-1, 0, 4, 7, 255}) EXPECT_EQ(ToCompressionAlgorithm(code), 0) << code;
    for (int32_t code : {1, 2, 3}) {
        EXPECT_EQ(ToCompressionAlgorithm(code), code);
        EXPECT_EQ(FromCompressionAlgorithm(code), code);
    }
}

TEST(DefinitionConverters, FieldDefinitionsRoundTripWithRequiredFromNotNull)
{
    tw::TFieldDefs fields;
    fields.Add("id", tw::ftAutoInc);
    // The last argument makes the field required. The engine definitions are built without a
    // constraint list, so the flag has to come back through a NOT NULL constraint.
    fields.Add("title", tw::ftString, 200, true);
    fields.Add("body", tw::ftMemo);
    // Names match without regard to case but only as a whole.
    EXPECT_TRUE(FieldDefsContain(fields, "TITLE"));
    EXPECT_FALSE(FieldDefsContain(fields, "titl"));

    TVellumFieldDefs engine;
    FieldDefsToEngineFieldDefs(fields, engine);
    ASSERT_EQ(engine.Count(), 3);
    EXPECT_EQ(engine.Field(0)->FieldType, FieldTypes::AutoInc);
    EXPECT_EQ(engine.Field(1)->FieldType, FieldTypes::Varchar);
    EXPECT_EQ(engine.Field(1)->Size, 200);
    EXPECT_EQ(engine.Field(2)->FieldType, FieldTypes::Memo);

    // Back from the engine: only a NOT NULL found by object id makes a field required.
    for (int32_t i = 0; i < engine.Count(); ++i) engine.Field(i)->ObjectID = 10 + i;
    // The fields have ids 10, 11 and 12. The constraint for 11 makes title required; the one for
    // 99 belongs to no field and is passed over without an error.
    TVellumConstraintDefs constraints;
    constraints.AddNotNull()->FieldObjectID = 11;
    constraints.AddNotNull()->FieldObjectID = 99;
    tw::TFieldDefs back;
    EngineFieldDefsToFieldDefs(engine, constraints, back);
    ASSERT_EQ(back.Count(), 3);
    EXPECT_EQ(back[0].DataType, tw::ftAutoInc);
    EXPECT_EQ(back[1].DataType, tw::ftString);
    EXPECT_TRUE(back[1].Required);
    EXPECT_FALSE(back[0].Required);

    tw::TFieldDefs unmapped;
    unmapped.Add("c", tw::ftCursor);
    // A type with no engine counterpart raises, and the message gives its number.
    ExpectRaised([&] { FieldDefsToEngineFieldDefs(unmapped, engine); }, 30289, "Unknown DataType: '22'");
}

TEST(DefinitionConverters, AdvancedDefinitionsCarryConstraintsUnlessTemporary)
{
    TVellumAdvFieldDefs adv;
    TVellumAdvFieldDef* id = adv.Add();
    id->Name = "id";
    id->DataType = FieldTypes::Integer;
    id->Required = true;
    // A minimum alone is enough to produce a check constraint; the maximum stays null.
    id->MinValue.SetAsInteger(1);
    TVellumAdvFieldDef* memo = adv.Add();
    memo->Name = "body";
    memo->DataType = FieldTypes::Memo;
    memo->BlobCompressionAlgorithm = 9;  // no such algorithm: none
    memo->BlobBlockSize = 4096;
    TVellumIndexDefs indexes;
    // This index is both unique and primary and gives one constraint. The plain index below gives
    // none.
    test_support::AddIndexDef(indexes, "pk", {"id"}, true, true);
    test_support::AddIndexDef(indexes, "plain", {"body"});

    TVellumFieldDefs fields;
    TVellumConstraintDefs constraints;
    AdvFieldDefsToEngineDefs(adv, fields, indexes, false, constraints);
    ASSERT_EQ(fields.Count(), 2);
    EXPECT_EQ(fields.Field(1)->BLOBCompressionAlgorithm, 0);
    EXPECT_EQ(fields.Field(1)->BLOBBlockSize, 4096);
    // Constraints from the fields come first, not null before check, and those from indexes
    // follow. The casts further down depend on this order.
    ASSERT_EQ(constraints.Count(), 3);
    EXPECT_EQ(constraints.Constraint(0)->Kind, ckNotNull);
    EXPECT_EQ(constraints.Constraint(1)->Kind, ckCheck);
    EXPECT_EQ(constraints.Constraint(2)->Kind, ckPrimary);  // primary wins over unique

    // The same output objects are passed again: two fields and not four, and no constraints left
    // of the three, show that both lists are emptied before they are filled.
    AdvFieldDefsToEngineDefs(adv, fields, indexes, true, constraints);
    EXPECT_EQ(fields.Count(), 2);
    EXPECT_EQ(constraints.Count(), 0);

    // Back again: the constraints name their fields by object id.
    AdvFieldDefsToEngineDefs(adv, fields, indexes, false, constraints);
    // The ids become 5 for id and 6 for body. They have to be set by hand, because the way back
    // matches constraints to fields by object id.
    for (int32_t i = 0; i < fields.Count(); ++i) fields.Field(i)->ObjectID = 5 + i;
    // static_cast checks nothing at run time; the kinds asserted above are what make these two
    // casts valid.
    static_cast<TVellumConstraintDefNotNull*>(constraints.Constraint(0))->FieldObjectID = 5;
    static_cast<TVellumConstraintDefCheck*>(constraints.Constraint(1))->FieldObjectID = 5;
    TVellumAdvFieldDefs read;
    EngineDefsToAdvFieldDefs(fields, fields, constraints, read);
    ASSERT_EQ(read.Count(), 2);
    EXPECT_TRUE(read.Field(0)->Required);
    EXPECT_EQ(read.Field(0)->MinValue.GetAsInteger(), 1);
    EXPECT_TRUE(read.Field(0)->MaxValue.IsNull());
    EXPECT_FALSE(read.Field(1)->Required);
    // The not null constraint still points to field 5, so the check is the one that fails.
    static_cast<TVellumConstraintDefCheck*>(constraints.Constraint(1))->FieldObjectID = 42;
    ExpectRaised([&] { EngineDefsToAdvFieldDefs(fields, fields, constraints, read); }, 30031, "Field #42 not found");
    // Both constraints now point to missing fields. The not null one comes first in the list and
    // is the one reported.
    static_cast<TVellumConstraintDefNotNull*>(constraints.Constraint(0))->FieldObjectID = 43;
    ExpectRaised([&] { EngineDefsToAdvFieldDefs(fields, fields, constraints, read); }, 30032, "Field #43 not found");
}

TEST(DefinitionConverters, IndexDefinitionsNeedNameAndKnownFields)
{
    tw::TFieldDefs fields;
    fields.Add("feedid", tw::ftInteger);
    fields.Add("stamp", tw::ftString, 14);
    TVellumIndexDef index;
    ExpectRaised([&] { BuildEngineIndexDef(index, "", "feedid", fields, "", "", 0); }, 20048, "Invalid index name ''");
    // An empty field list is reported as one field with an empty name.
    ExpectRaised([&] { BuildEngineIndexDef(index, "i", "", fields, "", "", 0); }, 20049, "Cannot find index field ''");
    // The known feedid passes, and the error names just the entry that failed.
    ExpectRaised([&] { BuildEngineIndexDef(index, "i", "feedid;zz", fields, "", "", 0); }, 20050,
                 "Cannot find index field 'zz'");

    // The two lists after the field definitions name the case-insensitive and the descending
    // columns. Field names match in any case, and comma and semicolon both separate them.
    BuildEngineIndexDef(index, "i", "FEEDID, stamp", fields, "stamp", "", tw::ixDescending | tw::ixUnique);
    ASSERT_EQ(index.ColumnCount(), 2);
    EXPECT_TRUE(index.Unique);
    EXPECT_FALSE(index.Primary);
    EXPECT_TRUE(index.Column(0).Descending);  // every column, whatever the list says
    EXPECT_TRUE(index.Column(1).Descending);
    EXPECT_FALSE(index.Column(0).CaseInsensitive);
    EXPECT_TRUE(index.Column(1).CaseInsensitive);

    // Back to the platform: no descending option, the columns are named instead.
    TVellumIndexDefs engine;
    engine.Add();
    // Only stamp is descending here, through the list and not the option, so the two columns
    // differ in direction.
    BuildEngineIndexDef(*engine.GetItem(0), "i", "feedid;stamp", fields, "", "stamp", tw::ixPrimary);
    tw::TIndexDefs platform;
    EngineIndexDefsToIndexDefs(engine, platform);
    ASSERT_EQ(platform.Count(), 1);
    EXPECT_EQ(platform[0].Fields, "feedid;stamp");
    EXPECT_EQ(platform[0].DescFields, "stamp");
    // The descending option would apply to both columns and lose that difference, so it must not
    // appear here.
    EXPECT_EQ(platform[0].Options, tw::ixPrimary);
    TVellumIndexDefs again;
    // The way back reads DescFields, which keeps stamp descending and feedid ascending.
    IndexDefsToEngineIndexDefs(platform, again, fields);
    ASSERT_EQ(again.Count(), 1);
    EXPECT_TRUE(again.GetItem(0)->Column(1).Descending);
    EXPECT_FALSE(again.GetItem(0)->Column(0).Descending);
}

TEST(DefinitionConverters, ForeignKeysNeedColumns)
{
    TVellumForeignKeyDefs keys;
    TVellumForeignKeyDef* key = keys.Add();
    key->Name = "fk1";
    key->ReferencedTableName = "cats";
    // Comma and blank are accepted on the way in; the way back joins the names with a semicolon
    // alone.
    key->ColumnNames = "a, b";
    key->DeleteAction = fkaCascade;
    key->MatchType = fkmFull;
    TVellumConstraintDefs constraints;
    ForeignKeyDefsToConstraintDefs(keys, constraints);
    ASSERT_EQ(constraints.Count(), 1);
    auto* made = static_cast<TVellumConstraintDefForeignKey*>(constraints.Constraint(0));
    EXPECT_EQ(made->OtherTableName, "cats");
    // The converter has names to work with but no object ids, so -1 stands in the constraint and
    // in its columns.
    EXPECT_EQ(made->ObjectID, -1);
    ASSERT_EQ(made->Columns.size(), 2u);
    EXPECT_EQ(made->Columns[1].FieldName, "b");
    EXPECT_EQ(made->Columns[1].FieldObjectID, -1);

    TVellumForeignKeyDefs back;
    ConstraintDefsToForeignKeyDefs(constraints, back);
    ASSERT_EQ(back.Count(), 1);
    EXPECT_EQ(back.Items(0)->ColumnNames, "a;b");
    EXPECT_EQ(back.Items(0)->DeleteAction, fkaCascade);
    EXPECT_EQ(back.Items(0)->MatchType, fkmFull);

    // Without columns there is no key to build, so the conversion raises and names both the key
    // and the referenced table.
    key->ColumnNames = "";
    ExpectRaised([&] { ForeignKeyDefsToConstraintDefs(keys, constraints); }, 11418,
                 "Error - no columns specified in foreign key definition, key name = fk1, reference table name = cats");
}

// ---------------------------------------------------------------------------------------------
// Record copy

namespace {

using tw::test_support::ListDataSet;

// A list dataset with a table's progress event.
class ProgressDataSet : public ListDataSet, public TVellumProgressSource {
public:
    using ListDataSet::ListDataSet;
    // Returns the member by reference, so a handler assigned after construction is the one that
    // gets called. The copy also accepts a destination without this interface, as the last test
    // does with a plain list dataset.
    const TVellumTableProgress& OnProgressEvent() const override { return OnProgress; }
    TVellumTableProgress OnProgress;
};

std::vector<tw::test_support::ColumnSpec> Columns()
{
    return {{"id", tw::ftInteger}, {"name", tw::ftString, 10}, {"big", tw::ftLargeint}};
}

class RecordCopy : public ::testing::Test {
protected:
    // The destination has its columns in another order and spells NAME in capitals, so a copy by
    // position or by exact case would fail.
    RecordCopy() : source(Columns()), destination({{"NAME", tw::ftString, 10}, {"id", tw::ftInteger}, {"big", tw::ftLargeint}})
    {
        destination.OnProgress = [this](tw::TComponent* sender, double progress, TVellumTableOperation operation,
                                        bool& abort) {
            EXPECT_EQ(sender, &destination);
            EXPECT_EQ(operation, tbopImport);
            reported.push_back(progress);
            // abortAt counts reports from 1. The list already holds the current report, so its
            // size is at least 1 and the default 0 never aborts.
            abort = abortAt == static_cast<int>(reported.size());
        };
    }
    void Open(int records)
    {
        // Record i gets id i, name "n" plus i, and 2 to the power 32 + i. The last needs more than
        // 32 bits, so a narrowing copy would show: record 4 holds 2 to the power 36.
        for (int i = 1; i <= records; ++i)
            source.Add({std::to_string(i), "n" + std::to_string(i), std::to_string(int64_t(1) << (32 + i))});
        source.Open();
        destination.Open();
    }
    // In name order: where an insert goes is the destination's affair.
    std::vector<std::string> DestinationNames()
    {
        std::vector<std::string> names;
        for (destination.First(); !destination.Eof(); destination.Next())
            names.push_back(destination.FieldByName("name")->AsString());
        std::sort(names.begin(), names.end());
        return names;
    }

    ListDataSet source;
    ProgressDataSet destination;
    std::vector<double> reported;
    int abortAt = 0;
    // Starts with text so that the tests expecting an empty log prove the copy clears it.
    std::string log = "left over";
};

} // namespace

TEST_F(RecordCopy, CopiesByNameAndReportsEachWholePercentOnce)
{
    Open(4);
    source.Next();  // the source comes back here
    CopyDataSetRecords(source, destination, false, log, tbopImport);
    EXPECT_EQ(log, "");
    // The opening 0 comes before any record, each of the four records adds 25, and the closing 100
    // is a report of its own after the last record's 100.
    EXPECT_EQ(reported, (std::vector<double>{0, 25, 50, 75, 100, 100}));
    EXPECT_EQ(DestinationNames(), (Names{"n1", "n2", "n3", "n4"}));
    ASSERT_TRUE(destination.Locate("id", {tw::Variant(int32_t(4))}, 0));
    EXPECT_EQ(destination.FieldByName("big")->AsLargeInt(), int64_t(1) << 36);
    // The copy walked the whole source and then went back to record 2, where Next had left it.
    EXPECT_EQ(source.FieldByName("id")->AsInteger(), 2);
}

TEST_F(RecordCopy, AnEmptySourceReportsTheEndsOnly)
{
    Open(0);
    CopyDataSetRecords(source, destination, false, log, tbopImport);
    EXPECT_EQ(log, "");
    // With no records there is no share to compute, and the opening and closing reports still
    // come.
    EXPECT_EQ(reported, (std::vector<double>{0, 100}));
}

TEST_F(RecordCopy, AbortingAtTheStartLeavesTheDestinationAlone)
{
    Open(3);
    // The first report is the opening 0, made before any record is copied. Aborting there also
    // skips the closing 100.
    abortAt = 1;
    CopyDataSetRecords(source, destination, false, log, tbopImport);
    EXPECT_EQ(log, "Operation aborted");
    EXPECT_EQ(reported, (std::vector<double>{0}));
    EXPECT_EQ(destination.StoredCount(), 0);
}

TEST_F(RecordCopy, AbortingHalfWayKeepsWhatWasCopied)
{
    Open(4);
    abortAt = 3;  // at 50
    CopyDataSetRecords(source, destination, false, log, tbopImport);
    // An abort inside the loop puts a line break before its message, unlike one at the start.
    EXPECT_EQ(log, "\r\nOperation aborted");
    // The third report, 50, follows the second record. The closing 100 is still sent although two
    // records were left out, so it marks the end and not success.
    EXPECT_EQ(reported, (std::vector<double>{0, 25, 50, 100}));
    EXPECT_EQ(destination.StoredCount(), 2);
}

TEST_F(RecordCopy, AFailedPostIsLoggedAndTheNextRecordStillGoesIn)
{
    Open(3);
    int posts = 0;
    destination.BeforePost = [&](tw::TDataSet&) {
        // Only the second post fails. Its record is left out, and the copy continues with the
        // third.
        if (++posts == 2) throw tw::EDatabaseError("Key violation");
    };
    CopyDataSetRecords(source, destination, false, log, tbopImport);
    EXPECT_EQ(log, "Error copying table. Record #2 was not imported due to error: Key violation\r\n");
    EXPECT_EQ(DestinationNames(), (Names{"n1", "n3"}));
}

TEST_F(RecordCopy, AFieldThatCannotTakeTheValueStaysNull)
{
    // The id column is a 16-bit type here, so 70000 does not fit while 7 does. There is no column
    // for big, and the copy leaves it out without a log entry.
    ListDataSet narrow({{"id", tw::ftSmallint}, {"name", tw::ftString, 10}});
    source.Add({"70000", "wide"});
    source.Add({"7", "fits"});
    source.Open();
    narrow.Open();
    CopyDataSetRecords(source, narrow, false, log, tbopCopy);
    // A value that does not fit costs just that field: it is logged with record and field, and the
    // rest of the record is posted.
    EXPECT_EQ(log,
              "Error copying table. Record #1, field 'id' was copied with Null value due to error: 70000 is not a valid "
              "value for field 'id'. The allowed range is -32768 to 32767\r\n");
    ASSERT_TRUE(narrow.Locate("name", {tw::Variant("wide")}, 0));
    EXPECT_TRUE(narrow.FieldByName("id")->IsNull());
    ASSERT_TRUE(narrow.Locate("name", {tw::Variant("fits")}, 0));
    EXPECT_EQ(narrow.FieldByName("id")->AsInteger(), 7);
}
