// A dataset over one table of "MEMORY" (or "TEMP"), made the way the table component makes its
// cursor, for the tests of the dataset component itself; and the engine's start-up once per
// test program.
#pragma once

#include "engine/datasets/VellumMain.h"
#include "engine/sql/VellumSQLProcessor.h"
#include "tests/engine/datasets/LocalEngineTestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vellum::test_support {

class EngineEnvironment : public ::testing::Environment {
public:
    void SetUp() override { EngineStartup(); }
};

// The running test's name: a table of its own in "MEMORY".
inline std::string TestTable()
{
    return ::testing::UnitTest::GetInstance()->current_test_info()->name();
}

// A persistent field of the dataset (which owns it), of the given class and size.
template <class Field>
Field* PersistentField(tw::TDataSet& dataSet, const std::string& name, int32_t size = 0,
                       tw::TFieldKind kind = tw::fkData)
{
    auto* field = new Field(&dataSet);
    field->SetFieldName(name);
    if (size > 0) field->SetSize(size);
    field->SetFieldKind(kind);
    field->SetDataSet(&dataSet);
    return field;
}

// A session as a worker makes one: no owner, named at once.
inline std::unique_ptr<TVellumSession> NamedSession(const std::string& name)
{
    auto session = std::make_unique<TVellumSession>(nullptr);
    session->SetSessionName(name);
    return session;
}

// Opens its table through the connection of its database component; a table that does not
// exist yet is made from TableFields, TableIndexes and TableConstraints.
class TableDataSet : public TVellumDataSet {
public:
    explicit TableDataSet(std::string tableName, tw::TComponent* owner = nullptr)
        : TVellumDataSet(owner), TableName(std::move(tableName))
    {
    }

    std::string TableName;
    std::string IndexName;
    TVellumFieldDefs TableFields;
    TVellumIndexDefs TableIndexes;
    TVellumConstraintDefs TableConstraints;
    // Set for the next open only: CreateCursor answers nothing.
    bool NoCursor = false;

    // Key editing as the table's SetKey starts and ends it.
    void EditKey()
    {
        CurrentKeyBuffer = ClearKeyBuffer(KeyBuffer(kbLookup));
        SetState(tw::dsSetKey);
    }
    void EndKey()
    {
        SetState(tw::dsBrowse);
        CurrentKeyBuffer = nullptr;
    }
    void* RecordOfState() { return CurrentRecordBuffer(); }
    using TVellumDataSet::GetRecordSize;

protected:
    TVellumCursor* CreateCursor() override
    {
        if (std::exchange(NoCursor, false)) return nullptr;
        auto cursor = std::make_unique<TVellumLocalCursor>();
        cursor->Session = Database()->Connection();
        cursor->TableName = TableName;
        cursor->Temporary = SameText(DatabaseName(), "TEMP");
        cursor->InMemory = true;
        cursor->OpenTable(&TableFields, &TableIndexes, &TableConstraints);
        cursor->SetIndexName(IndexName);
        return cursor.release();
    }
};

// The shape of the reader's item table: feedid, title, description (a memo), read, with a
// primary key on id and an index on (feedid, title).
inline void ItemTableDefs(TableDataSet& dataSet)
{
    AddFields(dataSet.TableFields, {{"id", FieldTypes::Integer},
                               {"feedid", FieldTypes::Integer},
                               {"title", FieldTypes::Varchar, 60},
                               {"description", FieldTypes::Memo},
                               {"isread", FieldTypes::Char, 1}});
    TVellumIndexDef* key = AddIndexDef(dataSet.TableIndexes, "ById", {"id"}, true);
    IndexDefToPrimaryOrUniqueConstraint(*key, dataSet.TableConstraints);
    AddIndexDef(dataSet.TableIndexes, "ByFeedTitle", {"feedid", "title"});
}

// Appends one item through the dataset's fields.
inline void AppendItem(tw::TDataSet& dataSet, int32_t id, int32_t feedId, const std::string& title,
                       const std::string& description = "")
{
    dataSet.Append();
    dataSet.FieldByName("id")->SetAsInteger(id);
    dataSet.FieldByName("feedid")->SetAsInteger(feedId);
    dataSet.FieldByName("title")->SetAsString(title);
    if (!description.empty()) dataSet.FieldByName("description")->SetAsString(description);
    dataSet.Post();
}

// The ids of the dataset's view, walked from its first record.
inline std::vector<int32_t> Ids(tw::TDataSet& dataSet)
{
    std::vector<int32_t> ids;
    for (dataSet.First(); !dataSet.Eof(); dataSet.Next()) ids.push_back(dataSet.FieldByName("id")->AsInteger());
    return ids;
}

// The framework's database error f raised, by its text.
inline std::string DatabaseErrorOf(const std::function<void()>& f)
{
    try {
        f();
    } catch (const tw::EDatabaseError& e) {
        return e.what();
    }
    return "no error";
}

// Runs SQL text on a processor of its own, outside any query.
inline void RunSQL(const std::string& sql)
{
    TVellumLocalSQLProcessor processor(nullptr);
    processor.SetSQLText(sql.c_str());
    processor.Execute();
}

} // namespace vellum::test_support
