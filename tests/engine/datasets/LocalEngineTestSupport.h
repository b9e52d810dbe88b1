// A "MEMORY" database in the engine's database list, a local session connected to it, and
// helpers that create, fill and read tables through local cursors.
#pragma once

#include "engine/datasets/VellumLocalEngine.h"
#include "engine/storage/VellumMemEngine.h"
#include "engine/storage/VellumTypes.h"
#include "engine/storage/VellumVariant.h"
#include "tests/support/EngineErrors.h"

#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vellum::test_support {

// A database the engine's list knows for the length of a test. It goes first in the list, so
// its name finds it even where the test program started the engine, which lists its own.
template <class Database> class ListedDatabase {
public:
    explicit ListedDatabase(const char* name = nullptr)
    {
        if (name) database.DatabaseName = name;
        tw::TThreadList<TVellumDatabaseData*>::Locked list(DatabaseList());
        list->insert(list->begin(), &database);
    }
    ~ListedDatabase() { DatabaseList().Remove(&database); }
    Database database;
};

struct FieldSpec {
    const char* Name;
    uint8_t Type;
    int32_t Size = 0;
};

inline void AddFields(TVellumFieldDefs& defs, const std::vector<FieldSpec>& fields)
{
    for (const FieldSpec& wanted : fields) {
        TVellumFieldDef* field = defs.Add();
        field->Name = wanted.Name;
        field->SetFieldType(wanted.Type, wanted.Size);
    }
}

inline TVellumIndexDef* AddIndexDef(TVellumIndexDefs& defs, const char* name, const std::vector<std::string>& columns,
                                    bool primary = false, bool unique = false)
{
    TVellumIndexDef* index = defs.Add();
    index->Name = name;
    index->Primary = primary;
    index->Unique = unique || primary;
    index->SetColumnCount(static_cast<int32_t>(columns.size()));
    for (size_t i = 0; i < columns.size(); ++i) index->Column(static_cast<int32_t>(i)).FieldName = columns[i];
    return index;
}

// A primary index and the PRIMARY KEY constraint that goes with it, both named name.
inline void AddPrimaryKey(TVellumIndexDefs& indexes, TVellumConstraintDefs& constraints, const char* name,
                          const std::vector<std::string>& columns)
{
    AddIndexDef(indexes, name, columns, true);
    TVellumConstraintDefUnique* key = constraints.AddPrimary();
    key->Name = name;
    key->IndexName = name;
    for (const std::string& column : columns) key->Columns.push_back({column, 0});
}

// Checks that f raises code with message; the " - Native error: " tail the engine appends to
// every message is left out of the comparison.
inline void ExpectRaised(const std::function<void()>& f, int32_t code, const std::string& message)
{
    auto raised = test_support::RaisedBy(f);
    ASSERT_TRUE(raised.has_value()) << "expected " << code;
    EXPECT_EQ(raised->code, code);
    EXPECT_EQ(raised->message.substr(0, raised->message.find(" - Native error: ")), message);
}

class LocalEngineFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        InitLocalEngine();
        session.DatabaseName = "MEMORY";
        session.Connect(true);
        ASSERT_TRUE(session.IsConnected());
    }
    void TearDown() override { session.Connect(false); }

    TVellumMemoryDatabaseData& Database() { return memory.database; }

    // A cursor of the session on the named MEMORY table.
    std::unique_ptr<TVellumLocalCursor> MakeCursor(const std::string& tableName, bool exclusive = false)
    {
        auto cursor = std::make_unique<TVellumLocalCursor>();
        cursor->Session = &session;
        cursor->TableName = tableName;
        cursor->InMemory = true;
        cursor->Exclusive = exclusive;
        return cursor;
    }

    // Id INTEGER, Name VARCHAR(20), Seq AUTOINC; with index "ById" on Id when asked.
    void ItemsDefs(TVellumFieldDefs& fields, TVellumIndexDefs& indexes, bool withIndex)
    {
        AddFields(fields, {{"Id", FieldTypes::Integer}, {"Name", FieldTypes::Varchar, 20}, {"Seq", FieldTypes::AutoInc}});
        if (withIndex) AddIndexDef(indexes, "ById", {"Id"});
    }

    void CreateItems(const std::string& name = "Items", bool withIndex = false)
    {
        TVellumFieldDefs fields;
        TVellumIndexDefs indexes;
        TVellumConstraintDefs constraints;
        ItemsDefs(fields, indexes, withIndex);
        MakeCursor(name)->CreateTable(fields, indexes, constraints);
    }

    // Opens the cursor with a record buffer of its own (freed by Close).
    void Open(TVellumLocalCursor& cursor)
    {
        cursor.OpenTable(nullptr, nullptr, nullptr);
        cursor.RefreshFieldDefs();
        cursor.RecordBuffer = cursor.AllocRecordBuffer();
    }
    void Close(TVellumLocalCursor& cursor)
    {
        if (cursor.RecordBuffer) cursor.FreeRecordBuffer(cursor.RecordBuffer);
        cursor.CloseTable();
    }

    // Appends (id, name) through an open cursor; NULL id for INT32_MIN.
    void Append(TVellumLocalCursor& cursor, int32_t id, const std::string& name = "x")
    {
        cursor.InitRecordBuffer(cursor.RecordBuffer, true);
        if (id != INT32_MIN) {
            TVellumVariant value;
            value.SetAsInteger(id);
            cursor.SetFieldValue(value, 0, nullptr, true);
        }
        TVellumVariant text;
        text.SetAsString(name);
        cursor.SetFieldValue(text, 1, nullptr, true);
        cursor.BeginInsert();
        cursor.PostRecord(true);
        ASSERT_EQ(cursor.ResultCode, crDone) << cursor.ResultText;
    }

    void FillItems(const std::string& tableName, const std::vector<int32_t>& ids)
    {
        auto cursor = MakeCursor(tableName);
        Open(*cursor);
        for (int32_t id : ids) Append(*cursor, id, "n" + std::to_string(id));
        Close(*cursor);
    }

    int64_t IntField(TVellumLocalCursor& cursor, int32_t fieldNo)
    {
        TVellumVariant value;
        cursor.GetFieldValue(value, fieldNo, true, true);
        if (value.IsNull()) return INT64_MIN;
        value.CastTo(BaseTypes::SIGNEDINT64);
        return value.GetAsLargeInt();
    }

    // Field fieldNo of every record, in the cursor's order.
    std::vector<int64_t> ReadColumn(TVellumLocalCursor& cursor, int32_t fieldNo = 0)
    {
        std::vector<int64_t> values;
        cursor.SetToBegin();
        while (cursor.GetRecord(grmNext) == grOK) values.push_back(IntField(cursor, fieldNo));
        return values;
    }

    std::vector<int64_t> ReadTable(const std::string& tableName, int32_t fieldNo = 0, const std::string& index = "")
    {
        auto cursor = MakeCursor(tableName);
        Open(*cursor);
        cursor->SetIndexName(index);
        std::vector<int64_t> values = ReadColumn(*cursor, fieldNo);
        Close(*cursor);
        return values;
    }

    TVellumTableData* Table(const std::string& name)
    {
        TVellumLocalCursor probe;
        probe.TableName = name;
        return Database().FindTableData(&probe);
    }

    ListedDatabase<TVellumMemoryDatabaseData> memory{"MEMORY"};
    TVellumLocalSession session;
};

} // namespace vellum::test_support
