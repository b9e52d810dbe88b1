// The abstract table: housekeeping, record reads, views, record numbers, definitions and the
// index and structure operations shared by both table engines.
#include "engine/storage/VellumBaseEngine.h"

#include "engine/storage/VellumBTree.h"
#include "engine/storage/VellumStreams.h"
#include "engine/storage/VellumTypes.h"
#include "platform/Collation.h"

#include <algorithm>
#include <cstring>

namespace vellum {

namespace {

// Gives a cursor a scratch record buffer and position for the length of a scope and puts its
// own back afterwards, also when the scope raises.
class CursorSwap {
public:
    // The cursor's state is saved in the initializers, before the allocation. If that raises, the
    // cursor has not been touched and there is nothing to put back. At least one byte is
    // requested, even for a record size of zero.
    CursorSwap(TVellumCursor* cursor, int32_t recordDataSize)
        : cursor_(cursor), savedBuffer_(cursor->RecordBuffer), savedID_(cursor->CurrentRecordID),
          savedBegin_(cursor->AtBegin), savedEnd_(cursor->AtEnd)
    {
        scratch_ = MemoryManager().AllocMem(std::max(recordDataSize, 1));
        cursor_->RecordBuffer = scratch_;
    }
    // The cursor gets its own buffer back before the scratch one is freed, so it never points at
    // released memory.
    ~CursorSwap()
    {
        cursor_->RecordBuffer = savedBuffer_;
        cursor_->CurrentRecordID = savedID_;
        cursor_->AtBegin = savedBegin_;
        cursor_->AtEnd = savedEnd_;
        MemoryManager().FreeAndNillMem(scratch_);
    }
    // A copy would restore the cursor and free the scratch buffer a second time.
    CursorSwap(const CursorSwap&) = delete;
    CursorSwap& operator=(const CursorSwap&) = delete;

private:
    TVellumCursor* cursor_;
    void* savedBuffer_;
    TVellumRecordID savedID_;
    bool savedBegin_;
    bool savedEnd_;
    void* scratch_ = nullptr;
};

// Owns one buffer for the length of a scope, so it is released on every way out, exceptions
// included. Copying is ruled out because both copies would free the same memory.
class ScratchBuffer {
public:
    explicit ScratchBuffer(int32_t size) : p_(MemoryManager().AllocMem(std::max(size, 1))) {}
    ~ScratchBuffer() { MemoryManager().FreeAndNillMem(p_); }
    ScratchBuffer(const ScratchBuffer&) = delete;
    ScratchBuffer& operator=(const ScratchBuffer&) = delete;
    void* get() const { return p_; }

private:
    void* p_;
};

// Duplicate checks and table references compare names in this form, so Name and NAME count as the
// same.
std::string Upper(std::string_view text)
{
    return tw::AnsiUpperCase(text);
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Construction and housekeeping

TVellumTableData::TVellumTableData(TVellumDatabaseData* database) : Database(database) {}

// The managers go while the rest of the table still exists, and the database forgets the table
// before its memory is released. Clearing the cursor list only drops the pointers; no cursor is
// closed here.
TVellumTableData::~TVellumTableData()
{
    FreeManagers();
    cursors_.clear();
    if (Database) Database->RemoveTable(this);
    if (sharedRecordBuffer_) MemoryManager().FreeAndNillMem(sharedRecordBuffer_);
}

// Indexes go before the field, constraint and record managers. Calling it again is harmless, since
// resetting an empty pointer does nothing, and the destructor does call it after
// DropIndexesAndFreeManagers may have run.
void TVellumTableData::FreeManagers() noexcept
{
    IndexManager.reset();
    FieldManager.reset();
    ConstraintManager.reset();
    RecordManager.reset();
}

// Meant for paths that must not raise: dropping the indexes and committing the pages each swallow
// their own failure, so a failed drop still lets the managers go and the commit be tried. The -2
// is the session ID used in this code where there is no session.
void TVellumTableData::DropIndexesAndFreeManagers(TVellumPageManager* pages) noexcept
{
    try {
        if (IndexManager) IndexManager->DropAllIndexes(-2);
    } catch (...) {
    }
    // The index objects use the page store: they go first.
    FreeManagers();
    try {
        if (pages) pages->CommitSession(-2);
    } catch (...) {
    }
}

int32_t TVellumTableData::FieldCount() const
{
    return FieldManager ? FieldManager->FieldDefs.Count() : 0;
}

// The end of the last field is the record's size: an offset of 20 and a data size of 4 give 24.
// This relies on the last field in the list also being the last in the buffer, and a table without
// fields raises.
int32_t TVellumTableData::RecordDataSize()
{
    if (!FieldManager || FieldManager->FieldDefs.Count() == 0)
        throw EVellumException(10131, "Error creating table - no fields were specified");
    const TVellumFieldDef* last = FieldManager->FieldDefs.Field(FieldManager->FieldDefs.Count() - 1);
    return last->BufferOffset + last->DataSize;
}

// Besides the record size, the cursor is given the offset of the first field, which is the number
// of bytes that stand before the field data. RecordDataSize raises first when there are no fields,
// so reading field 0 is in range.
int32_t TVellumTableData::GetRecordLayout(TVellumCursor* cursor)
{
    int32_t size = RecordDataSize();
    cursor->SetRecordLayoutSizes(size, FieldManager->FieldDefs.Field(0)->BufferOffset);
    return size;
}

// Looks through the constraints themselves, not the link flags. A self reference counts as well,
// since the name of the other table is not compared.
bool TVellumTableData::ReachesOtherTables() const
{
    if (!ConstraintManager) return false;
    const TVellumConstraintDefs& defs = ConstraintManager->ConstraintDefs;
    for (int32_t i = 0; i < defs.Count(); ++i) {
        const uint8_t kind = defs.Constraint(i)->Kind;
        if (kind == ckForeignKey || kind == ckForeignKeyAction) return true;
    }
    return false;
}

// Takes the table lock and, when the table is linked, the database lock too, always ending with
// the database first. An unlinked table, or a thread that already holds the database lock, needs
// the table lock alone.
TVellumRecordWork::TVellumRecordWork(TVellumTableData& table) : table_(table)
{
    table_.Lock();
    TVellumDatabaseData* database = table_.Database;
    if (!database || database->LockHeld() || !table_.ReachesOtherTables()) return;
    // The database lock must come first. A thread that enters the table only now holds it
    // once, and nothing can have linked the table since it started: linking takes this lock.
    // Were it held further out, it stays as it is rather than open a gap in the outer work.
    if (table_.CriticalSection().HeldDepth() != 1) return;
    // The table lock is given up for a moment so that the two can be taken in the right order.
    // Waiting for the database lock while holding the table could deadlock with a thread that
    // holds them the other way round.
    table_.Unlock();
    database->Lock();
    // An exception in a constructor means the destructor will not run, so the database lock has to
    // be released by hand here.
    try {
        table_.Lock();
    } catch (...) {
        database->Unlock();
        throw;
    }
    // Set only when this object took the database lock. The destructor reads it to decide whether
    // there is a second lock to release.
    database_ = database;
}

TVellumRecordWork::~TVellumRecordWork()
{
    table_.Unlock();
    if (database_) database_->Unlock();
}

// The table lock is left, however often it was entered, only while the database lock is held. The
// depth is kept so that the destructor can enter it the same number of times. Without the database
// lock, the table stays locked throughout.
TVellumLinkedTableRelease::TVellumLinkedTableRelease(TVellumTableData& table) : section_(table.CriticalSection())
{
    if (table.Database && table.Database->LockHeld()) depth_ = section_.LeaveAll();
}

TVellumLinkedTableRelease::~TVellumLinkedTableRelease() { section_.EnterAgain(depth_); }

// The buffer only grows: one of 120 bytes also serves a record of 96. The new buffer is allocated
// before the old one is freed, so a failed allocation leaves the old one in place.
void TVellumTableData::PrepareSharedRecordBuffer()
{
    const int32_t size = RecordDataSize();
    if (sharedRecordBuffer_ && sharedRecordBufferSize_ >= size) return;
    void* buffer = MemoryManager().GetMem(size);
    if (sharedRecordBuffer_) MemoryManager().FreeAndNillMem(sharedRecordBuffer_);
    sharedRecordBuffer_ = buffer;
    sharedRecordBufferSize_ = size;
}

// Preparing the buffer or growing the list can raise, so the lock is released on that path too and
// the cursor is then not in the list.
void TVellumTableData::AttachCursor(TVellumCursor* cursor)
{
    Lock();
    try {
        // The first cursor finds the buffer made for the record as it is now.
        if (cursors_.empty() || !sharedRecordBuffer_) PrepareSharedRecordBuffer();
        cursors_.push_back(cursor);
    } catch (...) {
        Unlock();
        throw;
    }
    Unlock();
}

// A cursor that is not in the list is ignored, so detaching twice does no harm.
void TVellumTableData::DetachCursor(TVellumCursor* cursor)
{
    tw::TCriticalSectionGuard guard(lock_);
    auto it = std::find(cursors_.begin(), cursors_.end(), cursor);
    if (it != cursors_.end()) cursors_.erase(it);
}

// The use count is atomic, so it changes without the table lock. Each call needs a matching
// ReleaseTable, and the session ID plays no part in the count.
void TVellumTableData::AcquireTable(int32_t)
{
    useCount_.fetch_add(1);
}

void TVellumTableData::ReleaseTable(int32_t)
{
    useCount_.fetch_sub(1);
}

bool TVellumTableData::RecordExists(TVellumCursor* cursor)
{
    if (!RecordManager) throw EVellumException(10015, "Nil pointer occured");
    return RecordManager->RecordExists(cursor->CurrentRecordID, cursor->SessionIDOrNone());
}

// A null cursor is allowed and gives the field manager a null session.
void TVellumTableData::InitNewRecord(TVellumCursor* cursor, void* recordBuffer, bool fillAutoinc)
{
    // Filling an autoincrement field draws from the table's sequence, which other sessions'
    // cursors draw from too.
    tw::TCriticalSectionGuard guard(lock_);
    if (FieldManager) FieldManager->InitNewRecord(cursor ? cursor->Session : nullptr, recordBuffer, fillAutoinc);
}

// ---------------------------------------------------------------------------------------------
// Record reads

bool TVellumTableData::HasView(const TVellumCursor* cursor)
{
    // Any one of these makes the cursor read through its View, the list of matching record IDs,
    // instead of straight from an index or the record store.
    return cursor->FilterExpression || cursor->BoundFilterExpression || cursor->FilterCallback ||
           cursor->RangeStartKey || cursor->RangeEndKey || cursor->IsRowSet();
}

void TVellumTableData::ReadTableRecord(int32_t sessionID, TVellumRecordRequest& request)
{
    if (!RecordManager) throw EVellumException(10015, "Nil pointer occured");
    if (!IndexManager) throw EVellumException(10380, "Nil pointer occured");
    if (!request.RecordBuffer) throw EVellumException(10016, "Nil pointer occured");
    request.SessionID = sessionID;
    // An index is used only to move. Reading the current record goes straight to the record store
    // by its ID, even when the request names an index, and -1 stands for no index.
    if (request.IndexID != -1 && request.Mode != grmCurrent) {
        IndexManager->ReadThroughIndex(sessionID, request);
    } else {
        RecordManager->RepairRead = RepairRead;
        RecordManager->ReadRecord(request);
    }
}

// Reads one record into the cursor's buffer and moves the cursor to it. With a filter, range or
// row set, the view says which ID comes next and the store supplies the data; otherwise the index
// or the store does both.
uint8_t TVellumTableData::GetRecord(TVellumCursor* cursor, uint8_t mode)
{
    tw::TCriticalSectionGuard guard(lock_);
    // Clears the table-wide repair flag on every way out, so that one cursor's repair mode does
    // not carry over to the next read, not even after an exception.
    struct RepairReset {
        bool& flag;
        ~RepairReset() { flag = false; }
    } repairReset{RepairRead};
    RepairRead = cursor->RepairMode;
    CurrentSession = cursor->SessionIDOrNone();
    // An empty table answers grEOF in every mode, before the cursor's position is touched.
    if (GetTotalRecordCount() == 0) return grEOF;

    TVellumRecordRequest request;
    request.Mode = mode;
    request.RecordID = cursor->CurrentRecordID;
    request.RecordBuffer = cursor->RecordBuffer;
    request.AtBegin = cursor->AtBegin;
    request.AtEnd = cursor->AtEnd;
    if (HasView(cursor)) {
        if (!cursor->View) cursor->View = new TVellumRecordBitmap(this);
        // The table has records: counted above, under the same lock.
        if (!cursor->View->Complete()) BuildViewLocked(cursor, true);
        // A view built since the table's last update or delete lists only records that matched
        // then and still do; a callback may answer differently from one call to the next, so it
        // is asked again.
        const bool tested = !cursor->FilterCallback && cursor->ViewBuiltAtChange == RecordManager->Changes;
        // Only these two modes may pass over a record that no longer belongs. Any other mode asks
        // for one particular record.
        const bool stepping = mode == grmNext || mode == grmPrior;
        // The starting point is kept because the loop moves the request along while it passes over
        // records.
        const TVellumRecordRequest from = request;
        for (;;) {
            cursor->View->Navigate(request);
            if (request.Result != grOK) break;
            // The read works on a copy that asks for exactly the record the view named, without an
            // index, so that the navigation state in request is not disturbed. Both share the same
            // buffer, so the data lands where MatchesView looks for it.
            TVellumRecordRequest read = request;
            read.Mode = grmCurrent;
            read.IndexID = -1;
            read.AtBegin = false;
            read.AtEnd = false;
            ReadTableRecord(CurrentSession, read);
            // The view may name a record that was deleted since, changed so that it no longer
            // matches, or a slot that another record now holds: never the old buffer contents.
            // A step passes over it to the next record that still belongs.
            if (read.Result == grOK && (tested || MatchesView(cursor))) {
                request.AtBegin = false;
                request.AtEnd = false;
                break;
            }
            // A record that cannot be read or no longer matches is an error here, since moving to
            // a neighbour would return something the caller did not ask for.
            if (!stepping) {
                request.Result = grError;
                break;
            }
            // The next round steps on from the record just passed over. With 5, 8 and 9 in the
            // view, the cursor on 5 and 8 deleted, a step first tries 8 and then returns 9.
            request.AtBegin = false;
            request.AtEnd = false;
        }
        // A failed read puts the position back to where it started. The flags still matter when
        // the view ran out: they return to what they were before the call.
        if (request.Result != grOK) {
            request.RecordID = from.RecordID;
            request.AtBegin = from.AtBegin;
            request.AtEnd = from.AtEnd;
        }
    } else {
        request.IndexID = cursor->IndexObjectID;
        ReadTableRecord(CurrentSession, request);
    }
    cursor->CurrentRecordID = request.RecordID;
    cursor->AtBegin = request.AtBegin;
    cursor->AtEnd = request.AtEnd;
    return request.Result;
}

// ---------------------------------------------------------------------------------------------
// Views

void TVellumTableData::BuildView(TVellumCursor* cursor)
{
    // The records have not been counted under this lock, so BuildViewLocked is told to count them
    // itself.
    tw::TCriticalSectionGuard guard(lock_);
    BuildViewLocked(cursor, false);
}

// The caller must hold the table lock. The view is marked incomplete first and complete only at
// the end, so an exception during the scan leaves a view that the next read builds again.
void TVellumTableData::BuildViewLocked(TVellumCursor* cursor, bool hasRecords)
{
    if (!cursor->View) cursor->View = new TVellumRecordBitmap(this);
    cursor->View->Reset(false);
    // The change counter is noted with the build so that later reads can tell whether an update or
    // delete has happened since. Without a record manager, the largest value stands in for it.
    cursor->ViewBuiltAtChange = RecordManager ? RecordManager->Changes : UINT64_MAX;
    // For an empty table the view stays incomplete, so it is built once there are records to look
    // at.
    if (!hasRecords && GetTotalRecordCount() == 0) return;
    // A filter that pins down a unique key needs one index lookup instead of a scan.
    if (SeekUniqueKeyIntoView(cursor)) {
        cursor->View->Reset(true);
        return;
    }
    cursor->View->TuneGrowth();
    {
        // The scan moves the cursor and reads into its buffer, so it works on a scratch buffer.
        // The cursor's own position and buffer are back before the view is marked complete.
        CursorSwap swap(cursor, RecordDataSize());
        cursor->SetToBegin();
        if (cursor->IsRowSet())
            ScanRowSetIntoView(cursor);
        else
            ScanIntoView(cursor);
    }
    cursor->View->Reset(true);
}

// True means the view's contents are settled, even if that is no record at all; false means the
// caller has to scan. It applies only when a single expression is the whole condition.
bool TVellumTableData::SeekUniqueKeyIntoView(TVellumCursor* cursor)
{
    if (cursor->FilterCallback || cursor->HasRange() || cursor->IsRowSet() || !IndexManager) return false;
    TVellumExpression* expression = cursor->BoundFilterExpression;
    if (cursor->FilterExpression) {
        // With both a filter and a bound filter, a key found from one of them would ignore the
        // other, so the scan takes over.
        if (expression) return false;
        expression = cursor->FilterExpression;
    }
    TVellumScanConditionHooks* hooks = ScanConditionHooks();
    if (!expression || !hooks) return false;
    // Every field NULL, as the scan conditions' key records start.
    const size_t size = static_cast<size_t>(std::max({cursor->RecordBufferSize, RecordDataSize(), 1}));
    if (seekKey_.size() < size) seekKey_.resize(size);
    // One NULL flag per field, rounded up to whole bytes: 8 fields need 1 byte and 9 need 2.
    // Setting them all makes every field NULL until UniqueKeyOf fills in the key, and the smaller
    // of the two sizes keeps the fill inside the buffer.
    const size_t nullBytes = static_cast<size_t>((cursor->TableFieldDefs.Count() + 7) / 8);
    std::memset(seekKey_.data(), 255, std::min(nullBytes, size));
    const int32_t indexID = hooks->UniqueKeyOf(expression, &IndexManager->IndexDefs, seekKey_.data());
    if (indexID < 0) return false;
    TVellumIndex* index = IndexManager->GetIndex(indexID);
    if (!index) return false;
    TVellumRecordID id;
    if (index->FindEqualKey(cursor->SessionIDOrNone(), seekKey_.data(), id)) {
        cursor->View->TuneForOne();
        cursor->View->AddRecordID(id);
    }
    // Reached whether or not the key was found: a missing key gives an empty view, and a scan
    // would add nothing.
    return true;
}

// Fills the view in two stages: the window of rows is cut from the bound condition alone, then the
// cursor's other conditions thin it out. Testing them all at once would count different rows into
// the window.
void TVellumTableData::ScanRowSetIntoView(TVellumCursor* cursor)
{
    TVellumRecordBitmap& view = *cursor->View;
    // The row set is the rows the bound condition gives, counted in order; what the cursor's own
    // filter, callback and range add chooses among them afterwards.
    const bool chooses = cursor->FilterExpression || cursor->FilterCallback || cursor->HasRange();
    {
        // Holds the cursor's own conditions while the window is counted and puts them back even if
        // the scan raises. The cursor member has to stay first, because the other members are
        // initialized from it.
        struct Aside {
            TVellumCursor& cursor;
            TVellumExpression* filter = cursor.FilterExpression;
            TVellumFilterCallback callback = std::move(cursor.FilterCallback);
            void* start = cursor.RangeStartKey;
            void* end = cursor.RangeEndKey;
            ~Aside()
            {
                cursor.FilterExpression = filter;
                cursor.FilterCallback = std::move(callback);
                cursor.RangeStartKey = start;
                cursor.RangeEndKey = end;
            }
        } aside{*cursor};
        cursor->FilterExpression = nullptr;
        cursor->FilterCallback = nullptr;
        cursor->RangeStartKey = nullptr;
        cursor->RangeEndKey = nullptr;
        // Row numbers start at 1, and a smaller first row counts as 1. A first row of 11 with a
        // limit of 10 skips 10 rows, so the scan needs 20 and KeepWindow then leaves the last 10
        // of them. A negative limit means no end.
        const int64_t skipped = std::max<int64_t>(cursor->RowSetFirst, 1) - 1;
        view.Wanted = cursor->RowSetLimit < 0 ? -1 : skipped + cursor->RowSetLimit;
        // The limit on the scan belongs to this count alone; -1 removes it again on every way out.
        struct WantedBack {
            TVellumRecordBitmap& view;
            ~WantedBack() { view.Wanted = -1; }
        } wantedBack{view};
        if (view.Wanted != 0)
            LocateRecord(cursor, nullptr, false, &view, nullptr, !cursor->RowSetBackward, true, nullptr);
        view.KeepWindow(skipped, cursor->RowSetLimit);
    }
    // Without further conditions, the window is already the result and no record has to be read
    // again.
    if (!chooses) return;
    // The list is compacted in place: the write position kept never passes the read position i, so
    // no ID is overwritten before it has been looked at.
    TVellumRecordID* ids = view.IDs.Items();
    int32_t kept = 0;
    for (int32_t i = 0; i < view.IDs.Count(); ++i) {
        TVellumRecordRequest read;
        read.Mode = grmCurrent;
        read.RecordID = ids[i];
        read.RecordBuffer = cursor->RecordBuffer;
        ReadTableRecord(cursor->SessionIDOrNone(), read);
        if (read.Result == grOK && MatchesView(cursor)) ids[kept++] = ids[i];
    }
    view.IDs.SetCount(kept);
    // The remaining records have moved to new places in the list, so the view is told that its
    // positions are no longer the same.
    view.PositionsChanged();
}

// Compares the record in the cursor's buffer with the range keys by the index's own order, using
// only the given number of leading key fields. Without a range it returns before touching the
// index, so it also works for a cursor that has none.
bool TVellumTableData::InRange(TVellumCursor* cursor)
{
    if (!cursor->HasRange()) return true;
    TVellumIndex* index = IndexManager->GetIndex(cursor->IndexObjectID);
    if (cursor->RangeStartKey) {
        int c = index->CompareRecordKeys(cursor->RecordBuffer, cursor->RangeStartKey, cursor->StartKeyFieldCount);
        // For a start key of 10, a record with 10 compares as 0: it is inside the range normally
        // and outside when the start is exclusive. The end key mirrors this.
        if (cursor->StartExclusive ? c <= 0 : c < 0) return false;
    }
    if (cursor->RangeEndKey) {
        int c = index->CompareRecordKeys(cursor->RecordBuffer, cursor->RangeEndKey, cursor->EndKeyFieldCount);
        if (cursor->EndExclusive ? c >= 0 : c > 0) return false;
    }
    return true;
}

// Tests the record now in the cursor's buffer, so that buffer must hold the right record first.
// All conditions must agree, and the callback is asked last, only about records that passed the
// rest.
bool TVellumTableData::MatchesView(TVellumCursor* cursor)
{
    if (!InRange(cursor)) return false;
    if (cursor->FilterExpression && !EvaluateFilter(cursor->FilterExpression, cursor, cursor->RecordBuffer))
        return false;
    if (cursor->BoundFilterExpression &&
        !EvaluateFilter(cursor->BoundFilterExpression, cursor, cursor->RecordBuffer))
        return false;
    if (cursor->FilterCallback && !cursor->FilterCallback(cursor->RecordBuffer)) return false;
    return true;
}

void TVellumTableData::PositionAfterInsert(TVellumCursor* cursor, const TVellumCursorPosition* savedPosition)
{
    // A row set's window moves with every row before it: it is counted again on the next read.
    if (cursor->IsRowSet()) {
        cursor->View->Reset(false);
        return;
    }
    // The new record does not belong to the view, so the cursor returns to the saved position and
    // reads that record back into its buffer. Before the first or after the last record there is
    // nothing to read.
    if (!MatchesView(cursor)) {
        if (savedPosition) {
            cursor->SetPosition(savedPosition);
            if (!cursor->AtBegin && !cursor->AtEnd) GetRecord(cursor, grmCurrent);
        }
        return;
    }
    // With an index the place follows from the key order and has to be searched for; without one
    // the record is added with no neighbour to go by.
    if (cursor->IsIndexed())
        PlaceRecordInView(cursor);
    else
        cursor->View->InsertRecordID(cursor->CurrentRecordID, TVellumRecordID{}, true, false);
}

void TVellumTableData::IndexAndPlaceInserted(TVellumCursor* cursor, const TVellumCursorPosition* savedPosition,
                                             bool indexed)
{
    // The index entries come first: placing the record in an indexed view walks the index from
    // the new record.
    if (indexed) IndexManager->InsertIndexEntries(cursor);
    // If placing the record fails, its ID is taken out of the view and its index entries are
    // removed, so neither keeps a trace of a record whose insert is being reported as failed.
    try {
        cursor->AtBegin = false;
        cursor->AtEnd = false;
        // A view that is not complete is left alone, since the next read builds it anew.
        if (cursor->View && cursor->View->Complete()) PositionAfterInsert(cursor, savedPosition);
    } catch (...) {
        if (cursor->View && cursor->View->Contains(cursor->CurrentRecordID))
            cursor->View->DeleteRecordID(cursor->CurrentRecordID);
        if (indexed) IndexManager->DeleteIndexEntries(cursor);
        throw;
    }
}

void TVellumTableData::PositionAfterUpdate(TVellumCursor* cursor)
{
    if (cursor->IsRowSet()) {
        cursor->View->Reset(false);
        return;
    }
    bool matches = MatchesView(cursor);
    if (matches) {
        // Without an index the order does not depend on the record's contents, so it keeps its
        // place.
        if (!cursor->IsIndexed()) return;
        // Only a changed key can move the record in index order; with equal keys the view is
        // already right. Otherwise the ID is removed and placed afresh.
        if (IndexManager->CompareIndexKeys(cursor->IndexObjectID, cursor->RecordBuffer, 0,
                                           cursor->OldRecordBuffer) == 0)
            return;
        cursor->View->DeleteRecordID(cursor->CurrentRecordID);
        PlaceRecordInView(cursor);
        return;
    }
    // The record left the view: step off it, then drop it.
    TVellumRecordID id = cursor->CurrentRecordID;
    // The step has to come before the removal, because the view finds the next record from the
    // current one. If there is no next record, the cursor goes back to the old one and tries the
    // record before it.
    if (GetRecord(cursor, grmNext) != grOK) {
        cursor->CurrentRecordID = id;
        cursor->AtBegin = false;
        cursor->AtEnd = false;
        GetRecord(cursor, grmPrior);
    }
    if (cursor->View->Contains(id)) cursor->View->DeleteRecordID(id);
}

// Walks the index backwards from the new record to the nearest one that is in the view, and
// inserts the new ID after it. Its index entry must exist by then, or there is no place to start
// from.
void TVellumTableData::PlaceRecordInView(TVellumCursor* cursor)
{
    tw::TCriticalSectionGuard guard(lock_);
    const int32_t size = RecordDataSize();
    // The walk reads each record into the cursor's buffer, since MatchesView tests that buffer, so
    // the cursor's own record is set aside first and copied back on both ways out.
    ScratchBuffer saved(size);
    std::memcpy(saved.get(), cursor->RecordBuffer, static_cast<size_t>(size));
    CurrentSession = cursor->SessionIDOrNone();
    const TVellumRecordID newID = cursor->CurrentRecordID;

    TVellumRecordRequest request;
    request.Mode = grmPrior;
    request.IndexID = cursor->IndexObjectID;
    request.RecordID = newID;
    request.RecordBuffer = cursor->RecordBuffer;
    bool found = false;
    TVellumRecordID foundID;
    try {
        // Each round continues from the record just read. If the index holds 4, 6 and the new 9 in
        // that order and the view lacks 6, the walk passes 6, stops at 4 and puts 9 behind it.
        for (;;) {
            ReadTableRecord(CurrentSession, request);
            if (request.Result != grOK) break;
            if (MatchesView(cursor) && cursor->View->Contains(request.RecordID)) {
                found = true;
                foundID = request.RecordID;
                break;
            }
        }
    } catch (...) {
        std::memcpy(cursor->RecordBuffer, saved.get(), static_cast<size_t>(size));
        throw;
    }
    std::memcpy(cursor->RecordBuffer, saved.get(), static_cast<size_t>(size));
    // No earlier record in the view means that the new one comes before all those listed.
    if (found)
        cursor->View->InsertRecordID(newID, foundID, false, false);
    else
        cursor->View->InsertRecordID(newID, TVellumRecordID{}, false, true);
}

// ---------------------------------------------------------------------------------------------
// Record numbers

int64_t TVellumTableData::GetCursorRecordCount(TVellumCursor* cursor)
{
    // Without a view the total is the answer. With one, the first call may have to scan the table
    // to build it, and an older complete view is counted as it stands.
    if (!HasView(cursor)) return GetTotalRecordCount();
    if (!cursor->View) cursor->View = new TVellumRecordBitmap(this);
    if (!cursor->View->Complete()) BuildView(cursor);
    return cursor->View->RecordCount();
}

int64_t TVellumTableData::GetKnownCursorRecordCount(TVellumCursor* cursor)
{
    tw::TCriticalSectionGuard guard(lock_);
    if (!HasView(cursor)) return GetTotalRecordCount();
    // A callback may answer differently next time, so no count can be vouched for. The result -1
    // means unknown, not empty.
    if (cursor->FilterCallback || !RecordManager) return -1;
    const int64_t count = GetCursorRecordCount(cursor);
    // Any update or delete since the view was built could have changed which records match, so the
    // count is given only when the change counter is still the same.
    return cursor->ViewBuiltAtChange == RecordManager->Changes ? count : -1;
}

// Calls visit once for each run of equal keys, with the run's length as argument and a record of
// that run in buffer. The visitor must take what it needs at once, because the next run overwrites
// the buffer.
bool TVellumTableData::ReadKeyRuns(TVellumCursor* cursor, int32_t indexObjectID, int32_t keyFieldCount, void* buffer,
                                   const std::function<void(int64_t)>& visit)
{
    tw::TCriticalSectionGuard guard(lock_);
    // The index lists the whole table, so its runs would not fit a cursor that sees only part of
    // the records.
    if (HasView(cursor) || !IndexManager || !RecordManager || !buffer) return false;
    TVellumIndex* index = IndexManager->GetIndex(indexObjectID);
    const int32_t session = cursor->SessionIDOrNone();
    std::vector<std::pair<TVellumRecordID, int64_t>> runs;
    if (!index || !index->ListKeyRuns(session, keyFieldCount, runs)) return false;
    for (const auto& [id, length] : runs) {
        TVellumRecordRequest read;
        read.Mode = grmCurrent;
        read.RecordID = id;
        read.RecordBuffer = buffer;
        ReadTableRecord(session, read);
        // This can happen after some runs have already been visited, so on false the caller has to
        // discard what it collected.
        if (read.Result != grOK) return false;
        visit(length);
    }
    return true;
}

void TVellumTableData::SetRecNo(TVellumCursor* cursor, int64_t recNo)
{
    tw::TCriticalSectionGuard guard(lock_);
    int64_t count = GetCursorRecordCount(cursor);
    if (count == 0) return;
    // A number below 1 names no record, whichever order the cursor reads in.
    if (recNo < 1)
        throw EVellumException(11326, "Invalid item number - ItemNo = %d, ItemCount = %d", {recNo - 1, count});
    // A number past the end goes to the last record: 50 in a table of 30 becomes 30. An empty
    // table has already returned above, without an error for any number.
    if (recNo >= count) recNo = count;
    cursor->AtBegin = false;
    cursor->AtEnd = false;
    // The number is counted in the order the cursor reads: within the view, along the index, or in
    // the record store.
    if (HasView(cursor)) {
        cursor->View->GetRecordIDAt(cursor->CurrentRecordID, recNo);
    } else if (cursor->IsIndexed()) {
        ScratchBuffer scratch(RecordDataSize());
        IndexManager->GetIndex(cursor->IndexObjectID)
            ->SetRecNo(cursor->SessionIDOrNone(), cursor->View, cursor->CurrentRecordID, recNo);
    } else {
        SetStoreRecNo(cursor, recNo);
    }
}

int64_t TVellumTableData::GetRecNo(TVellumCursor* cursor)
{
    tw::TCriticalSectionGuard guard(lock_);
    // Before the first record, after the last one and in an empty table there is no current record
    // to number.
    if (cursor->AtBegin || cursor->AtEnd || GetCursorRecordCount(cursor) == 0) return -1;
    if (HasView(cursor)) return cursor->View->RecNoOf(cursor->CurrentRecordID);
    if (cursor->IsIndexed()) {
        // The index needs the record's key to find its place. It is read into a scratch buffer so
        // that the contents of the cursor's own buffer, which may hold unsaved edits, stay as they
        // are.
        ScratchBuffer scratch(RecordDataSize());
        TVellumRecordRequest request;
        request.Mode = grmCurrent;
        request.RecordID = cursor->CurrentRecordID;
        request.RecordBuffer = scratch.get();
        ReadTableRecord(cursor->SessionIDOrNone(), request);
        if (request.Result != grOK) return -1;
        return IndexManager->GetIndex(cursor->IndexObjectID)
            ->GetRecNo(cursor->SessionIDOrNone(), cursor->CurrentRecordID, cursor->View, scratch.get());
    }
    return GetStoreRecNo(cursor);
}

// ---------------------------------------------------------------------------------------------
// Definitions

void TVellumTableData::AssignObjectIDs(TVellumMetaObjectDefs& defs)
{
    TVellumDefinitionsChange change;
    // The IDs are written into the caller's own definitions, so they are there before the managers
    // take them over. The table needs a database here, as that is where the numbers come from.
    for (int32_t i = 0; i < defs.Count(); ++i) defs.Item(i)->ObjectID = Database->NextObjectID();
}

void TVellumTableData::CreateSequenceManager()
{
    SequenceManager = std::make_unique<TVellumBaseSequenceManager>(Database);
}

void TVellumTableData::SetFieldDefs(TVellumFieldDefs& fieldDefs)
{
    TVellumDefinitionsChange change;
    // The old manager goes first and the new one is installed only after every field has passed. A
    // failure in between leaves the table without a field manager.
    FieldManager.reset();
    auto manager = std::make_unique<TVellumBaseFieldManager>(this, SequenceManager.get());
    AssignObjectIDs(fieldDefs);
    manager->FieldDefs.Assign(fieldDefs);
    manager->FieldDefs.CalcRecordLayout();
    bool hasBlobs = false;
    for (int32_t i = 0; i < manager->FieldDefs.Count(); ++i) {
        TVellumFieldDef* field = manager->FieldDefs.Field(i);
        field->TableFieldNo = i;
        if (IsBLOBBaseType(field->BaseDataType)) {
            hasBlobs = true;
            // A BLOB is stored in blocks of this size, so zero or less is refused before the
            // definitions take effect.
            if (field->BLOBBlockSize <= 0)
                throw EVellumException(10421, "BLOB block size should be > 0 for field %s", {field->Name});
        }
    }
    HasBlobs = hasBlobs;
    FieldManager = std::move(manager);
}

void TVellumTableData::CreateIndexManager(TVellumIndexDefs& indexDefs)
{
    TVellumDefinitionsChange change;
    IndexManager.reset();
    // IDs are given out before AssignIndexDefs, so that the manager works with definitions that
    // already carry them.
    AssignObjectIDs(indexDefs);
    auto manager = std::make_unique<TVellumBaseIndexManager>(this);
    manager->AssignIndexDefs(indexDefs);
    IndexManager = std::move(manager);
}

void TVellumTableData::SetConstraintDefs(TVellumConstraintDefs& constraintDefs)
{
    TVellumDefinitionsChange change;
    ConstraintManager.reset();
    AssignObjectIDs(constraintDefs);
    for (int32_t i = 0; i < constraintDefs.Count(); ++i) {
        TVellumConstraintDef* constraint = constraintDefs.Constraint(i);
        // Constraints on this table's own fields are stamped with its name. Links get no such
        // stamp, and an unknown kind raises while the table has no constraint manager.
        switch (constraint->Kind) {
        case ckPrimary:
        case ckUnique: static_cast<TVellumConstraintDefUnique*>(constraint)->TableName = TableName; break;
        case ckNotNull: static_cast<TVellumConstraintDefNotNull*>(constraint)->TableName = TableName; break;
        case ckCheck: static_cast<TVellumConstraintDefCheck*>(constraint)->TableName = TableName; break;
        case ckForeignKey:
        case ckForeignKeyAction: break;
        default: throw EVellumException(30040, "Not implemented yet");
        }
    }
    auto manager = std::make_unique<TVellumBaseConstraintManager>(this);
    manager->ConstraintDefs.Assign(constraintDefs);
    ConstraintManager = std::move(manager);
    // The constraints are resolved with the manager already in place, and names are assigned only
    // after that.
    ConstraintManager->ResolveAllConstraints();
    ConstraintManager->AssignConstraintNames();
}

// Gives each autoincrement field a sequence of its own, built from the field's limits, start value
// and step. The fields must have been set before, and without a field or sequence manager nothing
// happens.
void TVellumTableData::CreateAutoincSequences()
{
    TVellumDefinitionsChange change;
    if (!FieldManager || !SequenceManager) return;
    for (int32_t i = 0; i < FieldManager->FieldDefs.Count(); ++i) {
        TVellumFieldDef* field = FieldManager->FieldDefs.Field(i);
        if (!IsAutoincType(field->FieldType)) continue;
        TVellumSequenceDef* sequence = SequenceManager->SequenceDefs.Add();
        sequence->Name = SequenceManager->MakeSequenceName(true, field->Name, TableName).substr(0, MaxDefNameLength);
        sequence->ObjectID = Database->NextObjectID();
        sequence->DataType = field->BaseDataType;
        sequence->MinValue = field->AutoincMinValue;
        sequence->MaxValue = field->AutoincMaxValue;
        sequence->CurrentValue = field->AutoincInitialValue;
        sequence->Increment = field->AutoincIncrement;
        sequence->Cycled = field->AutoincCycled;
        // The field finds its sequence again through this ID, as SaveSequences does.
        field->SequenceObjectID = sequence->ObjectID;
    }
}

void TVellumTableData::SaveSequences(tw::TStream& stream)
{
    std::vector<TVellumSequenceDef*> sequences;
    if (FieldManager && SequenceManager)
        for (int32_t i = 0; i < FieldManager->FieldDefs.Count(); ++i) {
            TVellumFieldDef* field = FieldManager->FieldDefs.Field(i);
            if (!IsAutoincType(field->FieldType)) continue;
            TVellumSequenceDef* sequence = SequenceManager->GetSequence(field->SequenceObjectID);
            // A sequence shared by two fields is written once, so the count that precedes the
            // sequences matches what follows.
            if (std::find(sequences.begin(), sequences.end(), sequence) == sequences.end())
                sequences.push_back(sequence);
        }
    WriteInt32(stream, static_cast<int32_t>(sequences.size()), 10205);
    for (TVellumSequenceDef* sequence : sequences) sequence->SaveToStream(stream);
}

void TVellumTableData::LoadSequences(tw::TStream& stream)
{
    if (!SequenceManager) CreateSequenceManager();
    // Loading replaces whatever sequences were there, and a count of zero leaves none.
    SequenceManager->SequenceDefs.Clear();
    const int32_t count = ReadInt32(stream, 10218);
    // Every sequence takes well over one byte: a count beyond the bytes left is damage.
    if (count < 0 || count > stream.GetSize() - stream.GetPosition())
        throw EVellumException(10218, "Invalid sequence count = %d", {count});
    for (int32_t i = 0; i < count; ++i) SequenceManager->SequenceDefs.Add()->LoadFromStream(stream);
}

void TVellumTableData::ValidateFieldDefs(const TVellumFieldDefs& fieldDefs)
{
    if (fieldDefs.Count() == 0) throw EVellumException(11429, "Cannot create table '%s'. No fields were defined", {TableName});
    for (int32_t i = 0; i < fieldDefs.Count(); ++i) {
        const std::string& name = fieldDefs.Field(i)->Name;
        if (name.empty())
            throw EVellumException(11432, "Cannot create table '%s'. Unnamed fields are not allowed", {TableName});
        const std::string upper = Upper(name);
        // Every other field is compared with this one. The message shows the name in upper case,
        // the form in which the two were found equal.
        for (int32_t j = 0; j < fieldDefs.Count(); ++j)
            if (j != i && Upper(fieldDefs.Field(j)->Name) == upper)
                throw EVellumException(11430, "Cannot create table '%s'. Duplicate field name '%s'", {TableName, upper});
    }
}

void TVellumTableData::ValidateIndexDefs(const TVellumIndexDefs& indexDefs)
{
    // Counted over the whole list and judged at the end, so errors in a single index are reported
    // before a second primary one.
    int32_t primaries = 0;
    for (int32_t i = 0; i < indexDefs.Count(); ++i) {
        const TVellumIndexDef* index = indexDefs.GetItem(i);
        if (index->Name.empty())
            throw EVellumException(11433, "Cannot create table '%s'. Unnamed indexes are not allowed", {TableName});
        if (index->ColumnCount() == 0)
            throw EVellumException(11434, "Cannot create table '%s'. No fields defined in index '%s'",
                                   {TableName, index->Name});
        const std::string upper = Upper(index->Name);
        for (int32_t j = 0; j < indexDefs.Count(); ++j)
            if (j != i && Upper(indexDefs.GetItem(j)->Name) == upper)
                throw EVellumException(11428, "Cannot create table '%s'. Duplicate index name '%s'", {TableName, upper});
        if (index->Primary) ++primaries;
    }
    if (primaries > 1)
        throw EVellumException(11427, "Cannot create table '%s'. Error in indexes definition - multiple primary "
                                      "indexes are not allowed",
                               {TableName});
}

void TVellumTableData::ValidateIndexKeys(const TVellumIndexDefs& indexDefs, const TVellumFieldDefs& fieldDefs)
{
    for (int32_t i = 0; i < indexDefs.Count(); ++i) TVellumBTreeKeyRef::CheckKeySize(*indexDefs.GetItem(i), fieldDefs);
}

void TVellumTableData::ValidateConstraintDefs(const TVellumConstraintDefs& constraintDefs)
{
    for (int32_t i = 0; i < constraintDefs.Count(); ++i) {
        const std::string& name = constraintDefs.Item(i)->Name;
        // Constraints may come without a name, unlike fields and indexes: SetConstraintDefs has
        // names assigned later. Unnamed ones are therefore not taken for duplicates of each other.
        if (name.empty()) continue;
        const std::string upper = Upper(name);
        for (int32_t j = 0; j < constraintDefs.Count(); ++j)
            if (j != i && Upper(constraintDefs.Item(j)->Name) == upper)
                throw EVellumException(11431, "Cannot create table '%s'. Duplicate constraint name '%s'",
                                       {TableName, upper});
    }
}

void TVellumTableData::FindIndexForColumns(TVellumCursor*, const std::vector<std::string>* fieldNames,
                                           const std::vector<std::string>* descendingList,
                                           const std::vector<std::string>* caseList, std::string& indexName)
{
    tw::TCriticalSectionGuard guard(lock_);
    // An empty name on return means that no index fits or that the table has no indexes, so the
    // caller needs no separate flag.
    indexName.clear();
    if (!IndexManager) return;
    int32_t id = IndexManager->FindIndexForColumns(fieldNames, descendingList, caseList);
    if (id == -1) return;
    TVellumMetaObjectDef* def = IndexManager->IndexDefs.FindByID(id);
    if (!def) throw EVellumException(11384, "Cannot find index by ID = %d", {id});
    indexName = def->Name;
}

// ---------------------------------------------------------------------------------------------
// Structure operations shared by the engines

void TVellumTableData::DeleteTable(TVellumBaseSession* session, bool cascade, bool force)
{
    TVellumDefinitionsChange change;
    // Open cursors stop the deletion unless force is given. The link check below is separate:
    // force does not replace cascade.
    if (!force && !cursors_.empty())
        throw EVellumException(20017, "Cannot delete table '%s'. Table is open by another dataset", {TableName});
    if (ConstraintManager) {
        TVellumConstraintDefs& constraints = ConstraintManager->ConstraintDefs;
        if (!cascade && (constraints.HasForeignKeys || constraints.HasForeignKeyActions))
            throw EVellumException(11481, "Cannot delete table '%s' - foreign key constraint(s) violated", {TableName});
        DropCompanionConstraints(session);
        // The partners have dropped their side by now. The entries still in this list must no
        // longer send later code to the other tables.
        constraints.HasForeignKeys = false;
        constraints.HasForeignKeyActions = false;
    }
    if (IndexManager && IndexManager->IndexCount() > 0) {
        const int32_t sessionID = session ? session->SessionID : -2;
        IndexManager->DropAllIndexes(sessionID);
        if (TVellumPageManager* pages = GetPageManager()) pages->CommitSession(sessionID);
    }
    // Cursors still refer to this object, so with force the table is emptied of links and indexes
    // but the object stays alive.
    if (force && !cursors_.empty()) return;
    // The destructor also takes the table out of its database. The object must have been created
    // with new, and no caller may touch it after this call.
    delete this;
}

void TVellumTableData::EmptyTable(TVellumCursor* cursor)
{
    if (!cursors_.empty())
        throw EVellumException(10072, "Cannot delete table '%s'. Table is open by another dataset", {TableName});
    EmptyAllIndexes(cursor ? cursor->SessionIDOrNone() : -2);
}

void TVellumTableData::RenameTable(TVellumCursor* cursor, const std::string& newName)
{
    TVellumDefinitionsChange change;
    if (!cursors_.empty())
        throw EVellumException(10150, "Cannot rename table '%s'. Table is open by another dataset", {TableName});
    if (ConstraintManager &&
        (ConstraintManager->ConstraintDefs.HasForeignKeys || ConstraintManager->ConstraintDefs.HasForeignKeyActions))
        RenameReferences(cursor, TableName, newName);
    // The name changes last because RenameReferences is given TableName by reference as the old
    // name. If a linked table cannot be changed, the exception leaves this table under its old
    // name.
    TableName = newName;
}

void TVellumTableData::RenameReferencedTable(TVellumCursor*, const std::string& oldName, const std::string& newName)
{
    TVellumDefinitionsChange change;
    if (!ConstraintManager) return;
    TVellumConstraintDefs& constraints = ConstraintManager->ConstraintDefs;
    for (int32_t i = 0; i < constraints.Count(); ++i) {
        TVellumConstraintDef* constraint = constraints.Constraint(i);
        if (constraint->Kind != ckForeignKey && constraint->Kind != ckForeignKeyAction) continue;
        auto* link = static_cast<TVellumConstraintDefForeignKeyAction*>(constraint);
        // Only links that point at the renamed table change, whatever the case of the stored name;
        // links to other tables stay as they are.
        if (Upper(link->OtherTableName) == Upper(oldName)) link->OtherTableName = newName;
    }
}

void TVellumTableData::LoadFromStream(tw::TStream&)
{
    TVellumDefinitionsChange change;
    if (!cursors_.empty())
        throw EVellumException(10152, "Cannot load table '%s'. Table is open by another dataset", {TableName});
}

void TVellumTableData::SaveToStream(tw::TStream&, uint8_t, int32_t, uint8_t)
{
    if (!cursors_.empty())
        throw EVellumException(10153, "Cannot save table '%s'. Table is open by another dataset", {TableName});
}

int32_t TVellumTableData::CreateIndex(TVellumIndexDef& indexDef, TVellumCursor* cursor)
{
    TVellumDefinitionsChange change;
    tw::TCriticalSectionGuard guard(lock_);
    // Building the index may move the cursor, so its position is saved and restored both on
    // success and on failure. Without a cursor, the position stays null and both restores are
    // skipped.
    TVellumCursorPosition* position = cursor ? cursor->GetPosition() : nullptr;
    int32_t id;
    try {
        id = IndexManager->CreateIndex(cursor, indexDef);
        // Temporary indexes and temporary tables get no constraint. This step comes after the
        // build, so an index that fails to build adds none either.
        if (!indexDef.Temporary && !TemporaryTable && ConstraintManager) ConstraintManager->AddIndexConstraint(indexDef);
    } catch (...) {
        if (position) cursor->SetPosition(position);
        TVellumCursor::FreePosition(position);
        throw;
    }
    if (position) cursor->SetPosition(position);
    TVellumCursor::FreePosition(position);
    return id;
}

void TVellumTableData::DropIndex(int32_t indexID, TVellumCursor* cursor)
{
    TVellumDefinitionsChange change;
    tw::TCriticalSectionGuard guard(lock_);
    if (!IndexManager) return;
    int32_t sessionID = cursor ? cursor->SessionIDOrNone() : -2;
    // The constraint goes before the index, while the definition can still be found by its ID.
    // Without a cursor only the index is dropped, and the constraint is left to the caller.
    if (cursor && !TemporaryTable && ConstraintManager) {
        auto* def = static_cast<TVellumIndexDef*>(IndexManager->IndexDefs.FindByID(indexID));
        if (def && !def->Temporary) ConstraintManager->DropIndexConstraint(indexID);
    }
    IndexManager->DropIndex(sessionID, indexID);
    // The page changes of the drop are committed at once under the same session ID that made them.
    if (TVellumPageManager* pages = GetPageManager()) pages->CommitSession(sessionID);
}

void TVellumTableData::EmptyIndex(int32_t indexID, int32_t sessionID)
{
    tw::TCriticalSectionGuard guard(lock_);
    if (IndexManager) IndexManager->EmptyIndex(sessionID, indexID);
}

void TVellumTableData::DropAllIndexes(TVellumCursor* cursor)
{
    TVellumDefinitionsChange change;
    // Each DropIndex removes an entry, so item 0 is a different index every round and the loop
    // ends when the list is empty. Counting upwards would skip entries as they move down.
    if (!IndexManager) return;
    while (IndexManager->IndexDefs.Count() > 0) DropIndex(IndexManager->IndexDefs.GetItem(0)->ObjectID, cursor);
}

void TVellumTableData::EmptyAllIndexes(int32_t sessionID)
{
    if (IndexManager) IndexManager->EmptyAllIndexes(sessionID);
}

} // namespace vellum
