// The record half of the local cursor: reading and counting records, edits with their result
// codes, the view's filter, range and projection, searches, and the BLOB streams of the current
// record. Also the engine's start-up, which ties the table layer to the layers above it.
#include "engine/datasets/VellumLocalEngine.h"

#include "engine/datasets/VellumLocalBLOBStream.h"
#include "engine/datasets/VellumMain.h"
#include "engine/sql/VellumConditions.h"
#include "engine/sql/VellumExpressions.h"
#include "engine/storage/VellumBTreeIndex.h"
#include "engine/storage/VellumTempEngine.h"
#include "engine/storage/VellumTypes.h"
#include "platform/Collation.h"
#include "platform/Exceptions.h"
#include "platform/SmallList.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>

namespace vellum {

namespace {

// A cursor filter holds when every comparison left in it holds; a scan may have moved all of
// them into index conditions for its length, leaving the expression empty.
bool EvaluateCursorFilter(TVellumExpression* expression, TVellumCursor*, void* recordBuffer)
{
    if (!expression) return true;
    expression->BindToRecordBuffer(recordBuffer);
    return expression->IsEmpty() || expression->IsTrue();
}

bool IsTemporaryTable(const TVellumTableData* table)
{
    return dynamic_cast<const TVellumTemporaryTableData*>(table) != nullptr;
}

[[noreturn]] void RaiseBlobFieldNo(int32_t code, int32_t fieldNo, int32_t count)
{
    throw EVellumException(code, "Invalid field number - FieldNo = %d, FieldCount = %d", {fieldNo, count});
}

// Puts the cursor's position back when a refused insert has moved it.
class PositionGuard {
public:
    explicit PositionGuard(TVellumCursor& cursor)
        : cursor_(cursor), atBegin_(cursor.AtBegin), atEnd_(cursor.AtEnd), recordID_(cursor.CurrentRecordID)
    {
    }
    void Restore()
    {
        cursor_.AtBegin = atBegin_;
        cursor_.AtEnd = atEnd_;
        cursor_.CurrentRecordID = recordID_;
    }

private:
    TVellumCursor& cursor_;
    bool atBegin_;
    bool atEnd_;
    TVellumRecordID recordID_;
};

} // namespace

// ---------------------------------------------------------------------------------------------
// Engine start-up

namespace {

// The tables open their linked tables through local cursors.
class LocalReferencedCursors : public TVellumReferencedCursorFactory {
public:
    TVellumCursor* OpenReferencedCursor(TVellumTableData& table, TVellumCursor* calling, bool exclusive,
                                        const TVellumConstraintDefForeignKeyAction& constraint) override
    {
        return Opened([&](TVellumCursor* cursor) {
            table.OpenReferencedCursor(cursor, calling, exclusive, constraint);
        });
    }
    TVellumCursor* OpenCompanionCursor(TVellumTableData& table, TVellumBaseSession* session, bool exclusive,
                                       const TVellumConstraintDefForeignKeyAction& constraint, bool inMemory) override
    {
        return Opened([&](TVellumCursor* cursor) {
            table.OpenCompanionCursor(cursor, session, exclusive, constraint, inMemory);
        });
    }
    void CloseReferencedCursor(TVellumCursor* cursor) override
    {
        std::unique_ptr<TVellumCursor> owned(cursor);
        TVellumTableData::CloseReferencedCursor(cursor);
    }

private:
    // A new local cursor opened by open; one that fails to open is closed and freed.
    template <class Open> static TVellumCursor* Opened(Open open)
    {
        auto cursor = std::make_unique<TVellumLocalCursor>();
        try {
            open(cursor.get());
        } catch (...) {
            try {
                TVellumTableData::CloseReferencedCursor(cursor.get());
            } catch (...) {
            }
            throw;
        }
        return cursor.release();
    }
};

} // namespace

void InitLocalEngine()
{
    static std::mutex lock;
    static LocalReferencedCursors referencedCursors;
    std::lock_guard guard(lock);
    RegisterBTreeIndex();
    InstallScanConditionHooks();
    SetFilterEvaluator(EvaluateCursorFilter);
    SetReferencedCursorFactory(&referencedCursors);
    SetComponentFactory(&EngineComponentFactory());
    SetExprDatasets(&EngineExprDatasets());
}

// ---------------------------------------------------------------------------------------------
// Cursor: records

bool TVellumLocalCursor::RecordExists()
{
    return RequireTable()->RecordExists(this);
}

int64_t TVellumLocalCursor::GetRecordCount()
{
    return RequireTable()->GetCursorRecordCount(this);
}

int64_t TVellumLocalCursor::GetKnownRecordCount()
{
    return RequireTable()->GetKnownCursorRecordCount(this);
}

bool TVellumLocalCursor::ReadKeyRuns(int32_t indexObjectID, int32_t keyFieldCount, void* buffer,
                                     const std::function<void(int64_t)>& visit)
{
    return RequireTable()->ReadKeyRuns(this, indexObjectID, keyFieldCount, buffer, visit);
}

uint8_t TVellumLocalCursor::GetRecord(uint8_t mode)
{
    return RequireTable()->GetRecord(this, mode);
}

void TVellumLocalCursor::SetRecNo(int64_t recNo)
{
    RequireTable()->SetRecNo(this, recNo);
}

int64_t TVellumLocalCursor::GetRecNo()
{
    return RequireTable()->GetRecNo(this);
}

void TVellumLocalCursor::InitRecordBuffer(void* buffer, bool withDefaults)
{
    const int32_t count = TableFieldDefs.Count();
    std::memset(buffer, 255, static_cast<size_t>((count + 7) / 8));
    if (!Temporary && withDefaults) RequireTable()->InitNewRecord(this, buffer, true);
}

// ---------------------------------------------------------------------------------------------
// Cursor: edits

void TVellumLocalCursor::BeginEdit()
{
    TVellumTableData* table = RequireTable();
    ResultCode = crDone;
    ResultText.clear();
    if (IsTemporaryTable(table)) {
        ResultCode = crCannotEditTemporary;
        return;
    }
    table->BeginEdit(this);
}

void TVellumLocalCursor::CancelRecord(bool wasInserting)
{
    TVellumTableData* table = RequireTable();
    ResultCode = crDone;
    ResultText.clear();
    if (IsTemporaryTable(table)) {
        ResultCode = crCannotCancelTemporary;
        return;
    }
    FreeBlobs(true);
    table->CancelRecord(this, wasInserting);
}

void TVellumLocalCursor::PostRecord(bool insert)
{
    TVellumTableData* table = RequireTable();
    ResultCode = crDone;
    ResultText.clear();
    auto* buffer = static_cast<uint8_t*>(RecordBuffer);
    // An update works on the record the dataset's buffer came from.
    if (!insert && buffer) std::memcpy(&CurrentRecordID, buffer + RecordIDOffset, sizeof(TVellumRecordID));

    // The check and the change happen under one lock, so two sessions posting the same unique
    // key at once cannot both pass the check.
    TVellumRecordWork work(*table);
    try {
        table->CheckConstraints(this, SessionIDOrNone(), false, CurrentRecordID, insert, OldRecordBuffer, RecordBuffer);
    } catch (const tw::Exception& e) {
        ResultCode = crConstraintFailed;
        ResultText = e.Message;
        return;
    }
    FreeBlobs(true);

    if (insert) {
        PositionGuard position(*this);
        if (!table->InsertRecord(this)) {
            // Nothing was stored: the buffer keeps the record ID and state it had, and the
            // cursor stays where it stood.
            position.Restore();
            ResultCode = crInsertRefused;
            ResultText = "Error adding record";
            return;
        }
        if (buffer) {
            std::memcpy(buffer + RecordIDOffset, &CurrentRecordID, sizeof(TVellumRecordID));
            buffer[RecordIDOffset + sizeof(TVellumRecordID)] = 3;
        }
        return;
    }
    if (!table->UpdateRecord(this)) {
        ResultCode = crUpdateRefused;
        ResultText = "Error updating record";
    }
}

void TVellumLocalCursor::DeleteRecord()
{
    TVellumTableData* table = RequireTable();
    ResultCode = crDone;
    ResultText.clear();
    if (IsTemporaryTable(table)) {
        ResultCode = crCannotDeleteTemporary;
        return;
    }
    if (auto* buffer = static_cast<uint8_t*>(RecordBuffer))
        std::memcpy(&CurrentRecordID, buffer + RecordIDOffset, sizeof(TVellumRecordID));
    if (!table->DeleteRecord(this)) ResultCode = crDeleteRefused;
}

int32_t TVellumLocalCursor::DeleteAllRecords()
{
    TVellumTableData* table = RequireTable();
    TVellumRecordWork work(*table);
    DropStaleViewRecords();
    table->DeleteAllRecords(this);
    return 0;
}

int32_t TVellumLocalCursor::UpdateAllRecords(const std::vector<std::string>& fieldNames,
                                             const std::vector<TVellumVariant*>& values, bool flag)
{
    TVellumTableData* table = RequireTable();
    TVellumRecordWork work(*table);
    DropStaleViewRecords();
    table->UpdateAllRecords(this, fieldNames, flag, values);
    return 0;
}

void TVellumLocalCursor::DropStaleViewRecords()
{
    // A complete view keeps the records that matched when it was built; other cursors may have
    // changed or deleted some since. A batch must only reach records that match now.
    TVellumTableData* table = table_;
    if (!table || !View || !View->Complete() || !TVellumTableData::HasView(this)) return;
    // Built since the table's last update or delete, the view lists only records that still
    // match (a callback may answer otherwise now, so it is asked again).
    if (!FilterCallback && table->RecordManager && ViewBuiltAtChange == table->RecordManager->Changes) return;
    const int32_t size = table->RecordDataSize();
    TVellumBlock scratch;
    scratch.p = MemoryManager().AllocMem(std::max(size, 1));
    struct BufferBack {
        TVellumCursor& cursor;
        void* saved;
        ~BufferBack() { cursor.RecordBuffer = saved; }
    } back{*this, RecordBuffer};
    RecordBuffer = scratch.p;
    for (int64_t i = View->RecordCount() - 1; i >= 0; --i) {
        const TVellumRecordID id = View->IDs[static_cast<int32_t>(i)];
        TVellumRecordRequest request;
        request.Mode = grmCurrent;
        request.RecordID = id;
        request.RecordBuffer = scratch.p;
        table->ReadTableRecord(SessionIDOrNone(), request);
        if (request.Result != grOK || !table->MatchesView(this)) View->DeleteRecordID(id);
    }
}

// ---------------------------------------------------------------------------------------------
// Cursor: view

void TVellumLocalCursor::ResetView()
{
    if (View) View->Reset(false);
}

void TVellumLocalCursor::SetViewRecords(const std::vector<TVellumRecordID>& ids)
{
    TVellumTableData* table = RequireTable();
    if (!View) View = new TVellumRecordBitmap(table);
    View->Reset(false);
    TVellumRecordIDArray& list = View->IDs;
    const auto count = static_cast<int32_t>(ids.size());
    list.SetCount(count);
    for (int32_t i = 0; i < count; ++i) {
        list[i] = ids[static_cast<size_t>(i)];
        if (i > 0 && list.Sorted && list.Compare(list[i - 1], list[i]) >= 0) list.Sorted = false;
    }
    if (count > 0 && list.Sorted) list.LastAppended = list[count - 1];
    View->Reset(true);
    ViewBuiltAtChange = table->RecordManager ? table->RecordManager->Changes : UINT64_MAX;
}

void TVellumLocalCursor::ViewOperation(int32_t, int32_t)
{
    throw EVellumException(11393, "Error - operation is not supported");
}

void TVellumLocalCursor::SetProjection(const std::vector<std::string>& fieldNames,
                                       const std::vector<std::string>& aliases)
{
    const auto nameCount = static_cast<int32_t>(fieldNames.size());
    const auto aliasCount = static_cast<int32_t>(aliases.size());
    if (nameCount != aliasCount)
        throw EVellumException(10321, "Error - different lists length. L1 = %d, L2 = %d", {nameCount, aliasCount});
    if (nameCount == 0) throw EVellumException(10322, "No fields were specified while setting projection");
    // Every name is found before anything changes: a missing one leaves the projection as it was.
    tw::TSmallList<int32_t, 8> positions;
    const TVellumFieldDefs* computed = ComputedFieldDefs();
    for (const std::string& fieldName : fieldNames) {
        const int32_t position = TableFieldDefs.IndexOfName(fieldName);
        const int32_t computedPosition = position < 0 && computed ? computed->IndexOfName(fieldName) : -1;
        if (position < 0 && computedPosition < 0) throw EVellumException(10323, "Cannot find field %s", {fieldName});
        positions.push_back(position >= 0 ? position : ComputedFieldNo(computedPosition));
    }
    // The definitions the projection holds are reused: a statement sets one projection on a
    // cursor that has just shown the table's fields, mostly as many as it had.
    while (ProjectionFieldDefs.Count() > nameCount) ProjectionFieldDefs.Delete(ProjectionFieldDefs.Count() - 1);
    while (ProjectionFieldDefs.Count() < nameCount) ProjectionFieldDefs.Add();
    for (int32_t i = 0; i < nameCount; ++i) {
        const int32_t position = positions[static_cast<size_t>(i)];
        TVellumFieldDef* shown = ProjectionFieldDefs.Field(i);
        shown->Assign(IsComputedFieldNo(position) ? *computed->Field(ComputedIndex(position))
                                                  : *TableFieldDefs.Field(position));
        shown->TableFieldNo = position;
        shown->FormatVersion = 0.0;
        // The alias names the field and is its label, unless an earlier field holds that name:
        // the field then keeps its own name (numbered when taken as well) under the alias.
        const std::string& alias = aliases[static_cast<size_t>(i)];
        if (!alias.empty()) shown->DisplayName = CutDefName(alias);
        auto taken = [&](const std::string& name) {
            for (int32_t j = 0; j < i; ++j)
                if (tw::AnsiSameText(ProjectionFieldDefs.Field(j)->Name, name)) return true;
            return false;
        };
        std::string name = alias.empty() ? shown->Name : shown->DisplayName;
        if (taken(name)) name = shown->Name;
        for (int32_t n = 1; taken(name); ++n) name = CutDefName(shown->Name + "_" + std::to_string(n));
        shown->Name = name;
    }
    projectionOfTable_ = false;
}

void TVellumLocalCursor::SetFilterText(const std::string& filterText, bool caseInsensitive, bool partialCompare)
{
    // The old filter goes first, so that a text that does not parse leaves no filter behind.
    delete FilterExpression;
    FilterExpression = nullptr;
    ResetView();
    auto expression = std::make_unique<TVellumExpression>();
    ParseFilter(*expression, this, filterText, caseInsensitive, partialCompare);
    FilterExpression = expression.release();
    ResetView();
}

void TVellumLocalCursor::ClearFilter()
{
    // Without a filter to clear the view stands as built (a refresh resets it itself).
    if (!FilterExpression) return;
    delete FilterExpression;
    FilterExpression = nullptr;
    ResetView();
}

void TVellumLocalCursor::SetFilterExpression(TVellumExpression* expression)
{
    if (expression && expression == BoundFilterExpression) {
        expression->BindToCursor(this);
        return;
    }
    // The cursor owns what it is handed from here on, also when binding fails.
    if (expression) {
        try {
            expression->BindToCursor(this);
        } catch (...) {
            if (expression == FilterExpression) FilterExpression = nullptr;
            delete expression;
            ResetView();
            throw;
        }
        // The cursor's own text filter handed back in has one owner still: the bound slot.
        if (expression == FilterExpression) FilterExpression = nullptr;
    }
    TVellumExpression* previous = BoundFilterExpression;
    BoundFilterExpression = expression;
    delete previous;
    // The view was built for the filter that was replaced.
    ResetView();
}

void TVellumLocalCursor::SetRange(void* startKey, void* endKey, int32_t startKeyFieldCount, int32_t endKeyFieldCount,
                                  bool startExclusive, bool endExclusive)
{
    RangeStartKey = startKey;
    RangeEndKey = endKey;
    StartKeyFieldCount = startKeyFieldCount;
    EndKeyFieldCount = endKeyFieldCount;
    StartExclusive = startExclusive;
    EndExclusive = endExclusive;
    ResetView();
}

void TVellumLocalCursor::CancelRange()
{
    if (!RangeStartKey && !RangeEndKey) return;
    RangeStartKey = nullptr;
    RangeEndKey = nullptr;
    ResetView();
}

// ---------------------------------------------------------------------------------------------
// Cursor: searches

bool TVellumLocalCursor::Locate(const std::string& fieldNames, const std::vector<TVellumVariant*>& keyValues,
                                bool partialKey, bool caseInsensitive)
{
    TVellumTableData* table = RequireTable();
    TVellumExpression expression;
    BuildLocateCondition(expression, this, fieldNames, keyValues, caseInsensitive, partialKey);
    return table->LocateByExpression(this, &expression);
}

bool TVellumLocalCursor::GotoKey(uint8_t kind)
{
    return RequireTable()->LocateByCondition(this, kind);
}

// ---------------------------------------------------------------------------------------------
// Cursor: BLOBs

TVellumStream* TVellumLocalCursor::OpenBlob(bool newRecord, int32_t fieldNo, uint8_t mode)
{
    if (fieldNo < 0 || fieldNo >= ProjectionFieldDefs.Count())
        RaiseBlobFieldNo(10110, fieldNo, ProjectionFieldDefs.Count());
    TVellumTableData* table = RequireTable();
    const int32_t tableFieldNo = ProjectionFieldDefs.Field(fieldNo)->TableFieldNo;
    // A computed column is never a BLOB.
    if (IsComputedFieldNo(tableFieldNo)) RaiseBlobFieldNo(10110, fieldNo, ProjectionFieldDefs.Count());
    // Any number of readers, but one writer per field.
    if (mode == bmWrite || mode == bmReadWrite)
        for (TVellumStream* entry : OpenBlobList) {
            auto* open = dynamic_cast<TVellumLocalBLOBStream*>(entry);
            if (!open) throw EVellumException(10114, "Nil pointer occured");
            if (open->FieldNo() == tableFieldNo && open->Mode() != bmRead)
                throw EVellumException(10115, "BLOB field already opened. FieldNo = %d, FieldName = %s",
                                       {tableFieldNo, TableFieldDefs.Field(tableFieldNo)->Name});
        }
    return OpenLocalBlob(*table, *this, newRecord, mode, tableFieldNo);
}

void TVellumLocalCursor::CloseBlob(int32_t fieldNo)
{
    if (fieldNo < 0 || fieldNo >= ProjectionFieldDefs.Count())
        RaiseBlobFieldNo(10118, fieldNo, ProjectionFieldDefs.Count());
    const int32_t tableFieldNo = ProjectionFieldDefs.Field(fieldNo)->TableFieldNo;
    if (IsComputedFieldNo(tableFieldNo)) RaiseBlobFieldNo(10118, fieldNo, ProjectionFieldDefs.Count());
    CloseLocalBlob(*RequireTable(), *this, tableFieldNo);
}

void TVellumLocalCursor::WriteWholeBlob(int32_t fieldNo, const void* bytes, int32_t size)
{
    if (fieldNo < 0 || fieldNo >= ProjectionFieldDefs.Count())
        RaiseBlobFieldNo(10110, fieldNo, ProjectionFieldDefs.Count());
    TVellumTableData* table = RequireTable();
    const int32_t tableFieldNo = ProjectionFieldDefs.Field(fieldNo)->TableFieldNo;
    // A stream open for writing on the field refuses the write: the stream's way says so.
    const bool writerOpen = std::any_of(OpenBlobList.begin(), OpenBlobList.end(), [&](TVellumStream* entry) {
        auto* open = dynamic_cast<TVellumLocalBLOBStream*>(entry);
        return !open || (open->FieldNo() == tableFieldNo && open->Mode() != bmRead);
    });
    if (!writerOpen && table->StoreBlobBytes(this, tableFieldNo, bytes, size)) return;
    TVellumCursor::WriteWholeBlob(fieldNo, bytes, size);
}

bool TVellumLocalCursor::ReadWholeBlob(int32_t tableFieldNo, TVellumVariant& value)
{
    return RequireTable()->ReadBlobBytes(this, tableFieldNo, value);
}

void TVellumLocalCursor::FreeBlobs(bool onlyWritable)
{
    FreeLocalBlobs(*this, onlyWritable);
}

// ---------------------------------------------------------------------------------------------
// Cursor: autoinc

int64_t TVellumLocalCursor::GetLastAutoinc(int32_t fieldNo)
{
    return RequireTable()->GetLastAutoinc(fieldNo, Session);
}

void TVellumLocalCursor::SetLastAutoinc(int32_t fieldNo, int64_t value)
{
    RequireTable()->SetLastAutoinc(fieldNo, this, value);
}

int64_t TVellumLocalCursor::AutoincHighWater(int32_t fieldNo)
{
    return RequireTable()->AutoincHighWater(fieldNo);
}

} // namespace vellum
