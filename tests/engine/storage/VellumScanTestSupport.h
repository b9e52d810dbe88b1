// Tables of INTEGER fields in a memory database with B-tree indexes, cursors that the condition
// code can bind expressions to, a filter evaluator, and a factory of cursors on referenced
// tables: what the search, batch and constraint tests share.
#pragma once

#include "engine/sql/VellumConditions.h"
#include "engine/sql/VellumExpressions.h"
#include "engine/storage/VellumBTreeIndex.h"
#include "engine/storage/VellumMemEngine.h"
#include "engine/storage/VellumVariant.h"
#include "tests/engine/storage/VellumTableTestSupport.h"
#include "tests/support/EngineErrors.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace vellum::test_support {

// Stands for SQL NULL in the integer rows the tests write and compare. Set turns it into a cleared
// variant and Get returns it for a field whose null bit is set, so INT32_MIN cannot serve as an
// ordinary value.
inline constexpr int32_t Null = INT32_MIN;

// A cursor on one table that expressions bind to; the batch operations go to its table.
class ScanCursor : public TestCursor, public TVellumConditionCursor {
public:
    // Table is null when Attach never ran, as after a failed CreateTable, and then there is
    // nothing to detach from. BoundFilterExpression is owned by the cursor itself, unlike
    // FilterExpression, which points to what filter_ owns.
    ~ScanCursor() override
    {
        if (Table) Table->DetachCursor(this);
        delete BoundFilterExpression;
        BoundFilterExpression = nullptr;
        if (OldRecordBuffer) FreeRecordBuffer(OldRecordBuffer);
    }

    // Ties the cursor to a table that already exists: it takes over the definitions and the record
    // layout, then registers with the table. The buffers are allocated only once the layout is
    // known. OldRecordBuffer is for the record before a change, which Update fills.
    void Attach(TVellumTableData* table)
    {
        Table = table;
        TableFieldDefs.Assign(table->FieldManager->FieldDefs);
        IndexDefs.Assign(table->IndexManager->IndexDefs);
        ConstraintDefs.Assign(table->ConstraintManager->ConstraintDefs);
        table->GetRecordLayout(this);
        table->AttachCursor(this);
        RecordBuffer = AllocRecordBuffer();
        OldRecordBuffer = AllocRecordBuffer();
        SetToBegin();
    }

    // The active index by name ("" for none).
    void Order(const std::string& indexName)
    {
        if (indexName.empty()) {
            IndexName.clear();
            IndexObjectID = -1;
        } else {
            SetIndexName(indexName);
        }
        if (View) View->Reset(false);
    }

    // Parses the text against this cursor's fields. filter_ owns the expression and
    // FilterExpression only points to it; an existing view is reset because its records were
    // chosen under the former filter.
    void Filter(const std::string& text)
    {
        filter_ = std::make_unique<TVellumExpression>();
        ParseFilter(*filter_, this, text, false, false);
        FilterExpression = filter_.get();
        if (View) View->Reset(false);
    }
    void ClearFilter() override
    {
        FilterExpression = nullptr;
        filter_.reset();
        if (View) View->Reset(false);
    }

    int32_t DeleteAllRecords() override
    {
        Table->DeleteAllRecords(this);
        return 0;
    }
    int32_t UpdateAllRecords(const std::vector<std::string>& names, const std::vector<TVellumVariant*>& values,
                             bool flag) override
    {
        Table->UpdateAllRecords(this, names, flag, values);
        return 0;
    }

    // TVellumConditionCursor
    int32_t FindExprField(std::string_view name) const override { return TableFieldDefs.IndexOfName(name); }
    uint8_t ExprFieldType(int32_t fieldNo) const override { return TableFieldDefs.Field(fieldNo)->FieldType; }
    int32_t ExprFieldSize(int32_t fieldNo) const override { return TableFieldDefs.Field(fieldNo)->Size; }
    void* ExprRecordBuffer() const override { return RecordBuffer; }
    // GetFieldValue reads from the cursor's RecordBuffer, so the given buffer takes its place for
    // the one call and the cursor's own is put back. An expression can thus read a record the
    // cursor is not on.
    void ReadExprField(TVellumVariant& value, int32_t fieldNo, void* buffer) override
    {
        void* own = RecordBuffer;
        RecordBuffer = buffer;
        GetFieldValue(value, fieldNo, true, true);
        RecordBuffer = own;
    }
    void* AllocConditionRecordBuffer() override
    {
        void* buffer = MemoryManager().AllocMem(RecordDataSize);
        // A set bit marks the field as null, the same bit Get tests. With all of them set at the
        // start, a field that WriteConditionField does not fill reads as NULL.
        for (int32_t i = 0; i < TableFieldDefs.Count(); ++i) SetBufferBit(true, i, buffer);
        return buffer;
    }
    void WriteConditionField(void* buffer, int32_t fieldNo, const TVellumVariant& value) override
    {
        SetFieldValue(value, fieldNo, buffer, true);
    }
    int32_t FindFieldByObjectID(int32_t objectID) const override
    {
        for (int32_t i = 0; i < TableFieldDefs.Count(); ++i)
            if (TableFieldDefs.Field(i)->ObjectID == objectID) return i;
        return -1;
    }

    // Integer field access on the record buffer.
    void Set(const std::string& field, int32_t value, void* buffer = nullptr)
    {
        TVellumVariant v;
        if (value == Null)
            v.Clear(7);
        else
            v.SetAsInteger(value);
        SetFieldValue(v, TableFieldDefs.IndexOfName(field), buffer ? buffer : RecordBuffer, true);
    }
    int32_t Get(const std::string& field, const void* buffer = nullptr) const
    {
        const void* b = buffer ? buffer : RecordBuffer;
        const int32_t no = TableFieldDefs.IndexOfName(field);
        // The null bit comes first because the four bytes of a null field carry no value.
        // Otherwise they are copied raw from the field's offset, which suits INTEGER fields only;
        // memcpy avoids assuming that the offset is aligned.
        if (GetBufferBit(no, b)) return Null;
        int32_t v;
        std::memcpy(&v, static_cast<const uint8_t*>(b) + TableFieldDefs.Field(no)->BufferOffset, 4);
        return v;
    }

    TVellumTableData* Table = nullptr;

private:
    std::unique_ptr<TVellumExpression> filter_;
};

// ScanFixture installs this as the engine's filter evaluator. The expression is bound anew on each
// call because the buffer may differ; an empty expression lets the record pass.
inline bool EvaluateBoundFilter(TVellumExpression* expression, TVellumCursor*, void* buffer)
{
    expression->BindToRecordBuffer(buffer);
    return expression->IsEmpty() || expression->IsTrue();
}

struct IndexSpec {
    std::string Name;
    std::vector<std::string> Columns;
    bool Unique = false;
    bool Primary = false;
};

// A memory database whose tables have INTEGER fields only; each table has a cursor.
class ScanFixture : public ::testing::Test, public TVellumReferencedCursorFactory {
protected:
    void SetUp() override
    {
        RegisterBTreeIndex();
        InstallScanConditionHooks();
        // The evaluator and the factory are shared by the whole program, so the former ones are
        // kept for TearDown. Referenced tables are then opened through this fixture.
        previousEvaluator_ = SetFilterEvaluator(EvaluateBoundFilter);
        previousFactory_ = SetReferencedCursorFactory(this);
        database.RegisterSession(&session);
    }
    void TearDown() override
    {
        // The cursors go first, because each one detaches itself from its table and the tables
        // must still exist at that time.
        cursors_.clear();
        SetReferencedCursorFactory(previousFactory_);
        SetFilterEvaluator(previousEvaluator_);
    }

    // Creates the table; constraints may be filled, and field types changed, by the caller's
    // functions before creation.
    ScanCursor& Create(const std::string& name, const std::vector<std::string>& fields,
                       const std::vector<IndexSpec>& indexes = {},
                       const std::function<void(TVellumConstraintDefs&)>& constraints = {},
                       const std::function<void(TVellumFieldDefs&)>& fieldTypes = {})
    {
        auto cursor = std::make_unique<ScanCursor>();
        cursor->Session = &session;
        cursor->TableName = name;
        cursor->InMemory = true;
        TVellumFieldDefs fieldDefs;
        for (const std::string& f : fields) {
            TVellumFieldDef* def = fieldDefs.Add();
            def->Name = f;
            def->SetFieldType(FieldTypes::Integer, 0);
        }
        if (fieldTypes) fieldTypes(fieldDefs);
        TVellumIndexDefs indexDefs;
        TVellumConstraintDefs constraintDefs;
        for (const IndexSpec& wanted : indexes) {
            TVellumIndexDef* index = indexDefs.Add();
            index->Name = wanted.Name;
            index->Unique = wanted.Unique;
            index->Primary = wanted.Primary;
            index->SetColumnCount(static_cast<int32_t>(wanted.Columns.size()));
            for (size_t i = 0; i < wanted.Columns.size(); ++i) index->Column(static_cast<int32_t>(i)).FieldName = wanted.Columns[i];
            // The definition has to be complete by now: its flags and columns decide whether a
            // primary or unique constraint is added.
            IndexDefToPrimaryOrUniqueConstraint(*index, constraintDefs);
        }
        // The caller sees the constraints that came from the indexes and may add to them or alter
        // them.
        if (constraints) constraints(constraintDefs);
        TVellumTableData* table = database.GetTableData(cursor.get());
        try {
            table->CreateTable(cursor.get(), fieldDefs, indexDefs, constraintDefs);
        } catch (...) {
            // A table that could not be created is deleted here, and the test sees the original
            // exception. The cursor is not attached yet, so its destructor does not touch the
            // deleted table.
            delete table;
            throw;
        }
        cursor->Attach(table);
        // The vector holds pointers, so the returned reference stays valid when later tables are
        // created, until TearDown.
        cursors_.push_back(std::move(cursor));
        return *cursors_.back();
    }

    // Inserts a record with the values in field order, checking constraints first.
    TVellumRecordID Insert(ScanCursor& c, const std::vector<int32_t>& values)
    {
        c.InitRecordBuffer(c.RecordBuffer, false);
        // Fewer values than fields are allowed; the remaining fields keep what InitRecordBuffer
        // gave them.
        for (size_t i = 0; i < values.size(); ++i) c.Set(c.TableFieldDefs.Field(static_cast<int32_t>(i))->Name, values[i]);
        // There is no earlier record on an insert, hence the null old buffer; Update passes both.
        c.Table->CheckConstraints(&c, session.SessionID, false, c.CurrentRecordID, true, nullptr, c.RecordBuffer);
        EXPECT_TRUE(c.Table->InsertRecord(&c));
        return c.CurrentRecordID;
    }

    // Positions the cursor on the record and reads it.
    void Read(ScanCursor& c, const TVellumRecordID& id)
    {
        c.CurrentRecordID = id;
        c.AtBegin = c.AtEnd = false;
        TVellumRecordRequest request;
        request.RecordID = id;
        request.RecordBuffer = c.RecordBuffer;
        c.Table->ReadTableRecord(session.SessionID, request);
        ASSERT_EQ(request.Result, grOK);
    }

    void Delete(ScanCursor& c, const TVellumRecordID& id)
    {
        // DeleteRecord gets only the cursor, so the cursor must stand on the record first.
        Read(c, id);
        c.Table->DeleteRecord(&c);
    }

    // Changes one field of the record, checking constraints as a post does.
    void Update(ScanCursor& c, const TVellumRecordID& id, const std::string& field, int32_t value)
    {
        Read(c, id);
        // The copy must be made before Set changes the buffer, or the check would compare the new
        // record with itself.
        std::memcpy(c.OldRecordBuffer, c.RecordBuffer, static_cast<size_t>(c.RecordDataSize));
        c.Set(field, value);
        c.Table->CheckConstraints(&c, session.SessionID, false, id, false, c.OldRecordBuffer, c.RecordBuffer);
        EXPECT_TRUE(c.Table->UpdateRecord(&c));
    }

    // Every record in store order as its values in field order.
    std::vector<std::vector<int32_t>> Rows(ScanCursor& c)
    {
        std::vector<std::vector<int32_t>> rows;
        // A buffer and a request of its own leave the cursor's position and current record
        // untouched, so a test can list the rows in the middle of other work.
        std::vector<uint8_t> buffer(static_cast<size_t>(c.RecordDataSize));
        TVellumRecordRequest request;
        request.Mode = grmNext;
        request.AtBegin = true;
        request.RecordBuffer = buffer.data();
        for (;;) {
            c.Table->ReadTableRecord(session.SessionID, request);
            if (request.Result != grOK) break;
            // Only the first read starts at the beginning; the same request then goes on from the
            // record it returned last. Left set, it would start over each time.
            request.AtBegin = false;
            std::vector<int32_t> row;
            for (int32_t i = 0; i < c.TableFieldDefs.Count(); ++i)
                row.push_back(c.Get(c.TableFieldDefs.Field(i)->Name, buffer.data()));
            rows.push_back(row);
        }
        return rows;
    }
    // One field of every record in store order.
    std::vector<int32_t> Column(ScanCursor& c, const std::string& field)
    {
        std::vector<int32_t> out;
        const int32_t no = c.TableFieldDefs.IndexOfName(field);
        for (const auto& row : Rows(c)) out.push_back(row[static_cast<size_t>(no)]);
        return out;
    }

    // The cursor's records in its order through its view (built on first read).
    std::vector<int32_t> Seen(ScanCursor& c, const std::string& field)
    {
        std::vector<int32_t> out;
        // Unlike Rows this moves the cursor: it obeys the index and the filter, reads into
        // RecordBuffer and goes on until no further record comes.
        c.SetToBegin();
        while (c.Table->GetRecord(&c, grmNext) == grOK) out.push_back(c.Get(field));
        return out;
    }

    // TVellumReferencedCursorFactory
    TVellumCursor* OpenReferencedCursor(TVellumTableData&, TVellumCursor* calling, bool exclusive,
                                        const TVellumConstraintDefForeignKeyAction& fk) override
    {
        return OpenScanCursor(calling->Session, calling->InMemory, exclusive, fk, calling->TableName);
    }
    TVellumCursor* OpenCompanionCursor(TVellumTableData& table, TVellumBaseSession* session, bool exclusive,
                                       const TVellumConstraintDefForeignKeyAction& fk, bool inMemory) override
    {
        return OpenScanCursor(session, inMemory, exclusive, fk, table.TableName);
    }
    void CloseReferencedCursor(TVellumCursor* cursor) override
    {
        ++ClosedCursors;
        // The factory makes ScanCursors and releases them to the engine, so deleting one here ends
        // that ownership and detaches it from its table.
        delete static_cast<ScanCursor*>(cursor);
    }

    TVellumMemoryDatabaseData database;
    TestSession session;
    // The two counts agree when every cursor the engine opened through the factory was closed
    // again.
    int OpenedCursors = 0;
    int ClosedCursors = 0;

private:
    TVellumCursor* OpenScanCursor(TVellumBaseSession* session, bool inMemory, bool exclusive,
                                  const TVellumConstraintDefForeignKeyAction& fk, const std::string& tableName)
    {
        auto cursor = std::make_unique<ScanCursor>();
        cursor->Session = session;
        cursor->InMemory = inMemory;
        cursor->TableName = fk.OtherTableName;
        cursor->Exclusive = exclusive;
        cursor->ReadOnly = true;
        // A missing table comes back as null and becomes an error; the cursor is then freed
        // unattached and is not counted.
        TVellumTableData* table = database.FindTableData(cursor.get());
        if (!table)
            throw EVellumException(11435, "Invalid foreign key '%s' definition in table '%s' - referenced table '%s' does not exist",
                                   {fk.Name, tableName, fk.OtherTableName});
        cursor->Attach(table);
        ++OpenedCursors;
        return cursor.release();
    }

    std::vector<std::unique_ptr<ScanCursor>> cursors_;
    TVellumFilterEvaluator previousEvaluator_ = nullptr;
    TVellumReferencedCursorFactory* previousFactory_ = nullptr;
};

} // namespace vellum::test_support
