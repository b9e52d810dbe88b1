// The dataset component's moves through its cursor's view: first, last, record numbers and
// counts; filters by text, by the filter-record event and by ready expressions; Locate, Lookup
// and the find operations; insert, edit, post, delete, cancel, the direct add and refresh; the
// batch delete and update of the SQL statements.
#include "engine/datasets/VellumMain.h"

#include "engine/storage/VellumVariant.h"
#include "platform/DatabaseErrors.h"

#include <climits>
#include <cstring>
#include <memory>

namespace vellum {

namespace {

// Each caller passes its own code, so the shared text can still be traced to one check. As it does
// not return, callers may use the pointer right after testing it.
[[noreturn]] void NilPointer(int32_t code)
{
    throw EVellumException(code, "Nil pointer occured");
}

// Narrows the cursor's 64-bit counts and record numbers for the 32-bit dataset interface.
// 2147483647 passes, while 2147483648 raises a range error instead of wrapping to a negative
// number.
int32_t FitsInt32(int64_t value)
{
    if (value < INT32_MIN || value > INT32_MAX) throw tw::ERangeError("Range check error");
    return static_cast<int32_t>(value);
}

// The framework's values as engine values, owned here.
class EngineValues {
public:
    // Builds one engine value per input value, in the same order. Each value has its own heap
    // block, so the raw pointers stay valid while owned_ grows, but no longer than this object
    // lives.
    explicit EngineValues(const std::vector<tw::Variant>& values)
    {
        for (const tw::Variant& value : values) {
            owned_.push_back(std::make_unique<TVellumVariant>());
            owned_.back()->SetAsVariant(value);
            pointers_.push_back(owned_.back().get());
        }
    }
    const std::vector<TVellumVariant*>& Pointers() const { return pointers_; }

private:
    std::vector<std::unique_ptr<TVellumVariant>> owned_;
    std::vector<TVellumVariant*> pointers_;
};

} // namespace

// ---------------------------------------------------------------------------------------------
// Navigation

void TVellumDataSet::InternalFirst()
{
    if (!cursor_) NilPointer(10044);
    cursor_->SetToBegin();
}

void TVellumDataSet::InternalLast()
{
    if (!cursor_) NilPointer(10045);
    cursor_->SetToEnd();
}

// A closed dataset counts as empty and gives 0 instead of an error, so the cursor check applies to
// an open one.
int TVellumDataSet::GetRecordCount()
{
    if (!Active()) return 0;
    if (!cursor_) NilPointer(10056);
    return FitsInt32(cursor_->GetRecordCount());
}

void TVellumDataSet::SetRecNo(int value)
{
    if (!cursor_) NilPointer(10042);
    DoBeforeScroll();
    // The cursor has to move before Resync, which fills the window of shown rows around the place
    // where the cursor stands.
    cursor_->SetRecNo(value);
    positioned_ = true;
    Resync(tw::rmCenter);
    DoAfterScroll();
}

// Gives -1 for a record being inserted and when no record is current. Otherwise the cursor is set
// on the shown record for a moment, asked for its number and put back.
int TVellumDataSet::GetRecNo()
{
    if (!cursor_) NilPointer(10043);
    if (State() == tw::dsInsert) return -1;
    void* record = CurrentRecordBuffer();
    if (!record) return -1;
    // Asked for its number, the cursor goes back where it stood: the window keeps its place.
    const TVellumCursorPosition position{static_cast<uint8_t>(cursor_->AtBegin), static_cast<uint8_t>(cursor_->AtEnd),
                                         cursor_->CurrentRecordID};
    cursor_->RecordBuffer = record;
    cursor_->AtBegin = false;
    cursor_->AtEnd = false;
    // The record ID is stored in the buffer right behind RecordDataSize() bytes of data. It is
    // copied bytewise because that offset need not be aligned for the ID's type.
    std::memcpy(&cursor_->CurrentRecordID, static_cast<uint8_t*>(record) + RecordDataSize(),
                sizeof(TVellumRecordID));
    int64_t number = -1;
    try {
        number = cursor_->GetRecNo();
    } catch (...) {
        cursor_->SetPosition(&position);
        throw;
    }
    // The position is restored before the number is narrowed, so a range error from FitsInt32 also
    // leaves the cursor where it was.
    cursor_->SetPosition(&position);
    return FitsInt32(number);
}

// ---------------------------------------------------------------------------------------------
// Filters

void TVellumDataSet::ApplyFilter()
{
    if (!cursor_) NilPointer(10269);
    // The no-partial-compare option is a negative, so it is turned round here: without it the
    // cursor gets true for partial comparison. An empty text clears whatever text filter was set
    // before.
    if (!Filter().empty())
        cursor_->SetFilterText(Filter(), (FilterOptions() & tw::foCaseInsensitive) != 0,
                               (FilterOptions() & tw::foNoPartialCompare) == 0);
    else
        cursor_->ClearFilter();
    // The lambda looks the handler up at each call, so exchanging one handler for another needs no
    // new callback. SetOnFilterRecord relies on this.
    if (OnFilterRecord())
        cursor_->FilterCallback = [this](void* recordBuffer) { return FilterRecordCallback(recordBuffer); };
    else
        cursor_->FilterCallback = nullptr;
    // The view is reset once, after both text and callback are in place. If the text is refused
    // with an exception, neither the callback nor the view has been touched.
    cursor_->ResetView();
}

// Takes the text filter and the callback off the cursor, but leaves Filter, FilterOptions,
// OnFilterRecord and Filtered alone. ApplyFilter can therefore put the same filter back, as
// InternalRefresh does.
void TVellumDataSet::RemoveFilter()
{
    if (!cursor_) NilPointer(10270);
    cursor_->ClearFilter();
    // Rows a callback turned away belong to the view again.
    if (cursor_->FilterCallback) {
        cursor_->FilterCallback = nullptr;
        cursor_->ResetView();
    }
}

bool TVellumDataSet::FilterRecordCallback(void* recordBuffer)
{
    // Rows pass untested unless the filter is on or FindRecord has forced it through
    // searchFiltering_.
    if (!(Filtered() || searchFiltering_) || !OnFilterRecord()) return true;
    // The handler reads the record through the fields in the filter state; whatever it does to
    // the cursor's record buffer, the table's read goes on with its own.
    struct Scope {
        TVellumDataSet& dataSet;
        tw::TDataSetState state;
        void* filterBuffer;
        bool filterBufferIsOwn;
        void* cursorBuffer;
        // Runs on every way out. It puts back the earlier values instead of clearing them, because
        // the callback can run inside LocateInCursor, whose scratch buffer must again be the
        // filter buffer afterwards.
        ~Scope()
        {
            dataSet.filterBuffer_ = filterBuffer;
            dataSet.filterBufferIsOwn_ = filterBufferIsOwn;
            dataSet.cursor_->RecordBuffer = cursorBuffer;
            dataSet.RestoreState(state);
        }
    } scope{*this, SetTempState(tw::dsFilter), filterBuffer_, filterBufferIsOwn_, cursor_->RecordBuffer};
    // This buffer is the one the cursor is reading into and is merely borrowed, hence the false
    // ownership flag. LocateInCursor sets the flag to true for its scratch buffer.
    filterBuffer_ = recordBuffer;
    filterBufferIsOwn_ = false;
    // A handler that does not touch the flag keeps the row.
    bool accept = true;
    try {
        OnFilterRecord()(*this, accept);
    } catch (...) {
        // A handler's exception is passed on here instead of unwinding straight through the
        // cursor's read. If this call returns, the row is judged by accept as the handler left it.
        InternalHandleException();
    }
    return accept;
}

void TVellumDataSet::SetFiltered(bool value)
{
    // With no cursor to filter, just the flag is stored.
    if (!Active()) {
        tw::TDataSet::SetFiltered(value);
        return;
    }
    CheckBrowseMode();
    if (!cursor_) NilPointer(10267);
    if (value != Filtered()) {
        if (value)
            ApplyFilter();
        else
            RemoveFilter();
    }
    // The flag follows the cursor's change, so a filter text that is refused leaves Filtered as it
    // was. First must come after it, because FilterRecordCallback consults the handler once
    // Filtered is true.
    tw::TDataSet::SetFiltered(value);
    First();
}

void TVellumDataSet::SetFilterText(const std::string& value)
{
    SetFilterData(value, FilterOptions());
}

void TVellumDataSet::SetFilterOptions(tw::TFilterOptions value)
{
    SetFilterData(Filter(), value);
}

void TVellumDataSet::SetFilterData(const std::string& text, tw::TFilterOptions options)
{
    if (Active()) {
        CheckBrowseMode();
        if (!cursor_) NilPointer(10266);
    }
    const std::string oldText = Filter();
    const tw::TFilterOptions oldOptions = FilterOptions();
    tw::TDataSet::SetFilterText(text);
    tw::TDataSet::SetFilterOptions(options);
    // While the filter is off or the dataset closed, the text is stored without being parsed, so a
    // mistake in it shows up when the filter is applied.
    if (!Active() || !Filtered()) return;
    // A filter that is on follows its new text at once; one that does not parse leaves the old.
    try {
        ApplyFilter();
    } catch (...) {
        tw::TDataSet::SetFilterText(oldText);
        tw::TDataSet::SetFilterOptions(oldOptions);
        // An error while putting the old filter back is swallowed, so that the rethrow below
        // reports the original error about the new text.
        try {
            ApplyFilter();
        } catch (...) {
        }
        throw;
    }
    First();
}

void TVellumDataSet::SetOnFilterRecord(tw::TFilterRecordEvent value)
{
    if (!Active()) {
        tw::TDataSet::SetOnFilterRecord(std::move(value));
        return;
    }
    if (!cursor_) NilPointer(10275);
    CheckBrowseMode();
    // This has to be worked out before the move below empties value and replaces the stored
    // handler. Going from no handler to one, or back, changes the cursor's callback; swapping
    // handlers does not.
    const bool presenceChanges = static_cast<bool>(value) != static_cast<bool>(OnFilterRecord());
    // Stored first, so that a new handler acts at once.
    tw::TDataSet::SetOnFilterRecord(std::move(value));
    if (presenceChanges) {
        if (Filtered())
            ApplyFilter();
        else
            RemoveFilter();
    }
    // Even when one handler replaces another, the rows shown were chosen by the old one and must
    // be read again.
    if (Filtered()) First();
}

// ---------------------------------------------------------------------------------------------
// Searching

bool TVellumDataSet::LocateInCursor(const std::string& keyFields, const std::vector<TVellumVariant*>& keyValues,
                                    tw::TLocateOptions options)
{
    if (!cursor_) NilPointer(10271);
    CheckBrowseMode();
    // The search moves the cursor away from the active record, so the dataset must stop assuming
    // that the two agree.
    CursorPosChanged();
    tw::TRecordBuffer scratch = TempBuffer();
    struct Scope {
        TVellumDataSet& dataSet;
        tw::TDataSetState state;
        ~Scope()
        {
            dataSet.filterBuffer_ = nullptr;
            dataSet.RestoreState(state);
        }
    } scope{*this, SetTempState(tw::dsFilter)};
    filterBuffer_ = scratch;
    filterBufferIsOwn_ = true;
    // The search reads rows into the scratch buffer, not into a shown one. On success the cursor
    // stands on the match, and the caller decides whether the window follows: LocateWith resyncs,
    // Lookup does not.
    cursor_->RecordBuffer = scratch;
    return cursor_->Locate(keyFields, keyValues, (options & tw::loPartialKey) != 0,
                           (options & tw::loCaseInsensitive) != 0);
}

bool TVellumDataSet::LocateWith(const std::string& keyFields, const std::vector<TVellumVariant*>& keyValues,
                                tw::TLocateOptions options)
{
    DoBeforeScroll();
    const bool found = LocateInCursor(keyFields, keyValues, options);
    // A miss leaves the window as it is and fires no after-scroll event, although the
    // before-scroll event has already run.
    if (found) {
        Resync(tw::rmExact | tw::rmCenter);
        DoAfterScroll();
    }
    return found;
}

bool TVellumDataSet::Locate(const std::string& keyFields, const std::vector<tw::Variant>& keyValues,
                            tw::TLocateOptions options)
{
    const EngineValues values(keyValues);
    return LocateWith(keyFields, values.Pointers(), options);
}

// Returns one value per name in resultFields, in that order. Two names and no match give two
// Nulls, so callers can index the result without checking its size.
std::vector<tw::Variant> TVellumDataSet::Lookup(const std::string& keyFields, const std::vector<tw::Variant>& keyValues,
                                                const std::string& resultFields)
{
    const std::vector<std::string> names = tw::FieldNameList(resultFields);
    std::vector<tw::Variant> result(names.size(), tw::Variant::Null());
    const EngineValues values(keyValues);
    if (!LocateInCursor(keyFields, values.Pointers(), 0)) return result;
    struct Scope {
        TVellumDataSet& dataSet;
        tw::TDataSetState state;
        ~Scope() { dataSet.RestoreState(state); }
    } scope{*this, SetTempState(tw::dsCalcFields)};
    // The temporary buffer holds the row LocateInCursor found. Calculated fields are filled in
    // first so that they can be looked up too, and the dsCalcFields state directs the field reads
    // to this buffer.
    CalculateFields(TempBuffer());
    for (size_t i = 0; i < names.size(); ++i) result[i] = FieldByName(names[i])->Value();
    return result;
}

// Restart with forward finds the first matching row and restart with backward the last. Without
// restart the search goes on from the active record.
bool TVellumDataSet::FindRecord(bool restart, bool goForward)
{
    CheckBrowseMode();
    DoBeforeScroll();
    if (!cursor_) NilPointer(10268);
    // Next and prior count from the cursor, so it is first brought to the active record, from
    // which reads may have moved it.
    UpdateCursorPos();
    CursorPosChanged();
    // The find operations honour the filter even while it is off.
    const bool forced = !Filtered();
    tw::TRecordBuffer buffer = nullptr;
    tw::TGetResult result = tw::grError;
    tw::RunThenCleanUp(
        [&] {
            if (forced) {
                // Set before ApplyFilter resets the view, so that FilterRecordCallback asks the
                // handler even though Filtered is false.
                searchFiltering_ = true;
                ApplyFilter();
            }
            buffer = AllocRecordBuffer();
            if (goForward) {
                // This places the cursor before the first row, so that the gmNext read yields the
                // first row itself. InternalLast does the same for gmPrior at the other end.
                if (restart) InternalFirst();
                result = GetRecord(buffer, tw::gmNext, false);
            } else {
                if (restart) InternalLast();
                result = GetRecord(buffer, tw::gmPrior, false);
            }
        },
        [&] {
            // The buffer is still null if ApplyFilter or the allocation threw. This cleanup also
            // runs then, so a forced filter does not outlive a failed search.
            if (buffer) FreeRecordBuffer(buffer);
            if (forced) {
                searchFiltering_ = false;
                RemoveFilter();
            }
        });
    if (result != tw::grOK) return false;
    // By now a forced filter is gone, so the window shows the found row among its unfiltered
    // neighbours.
    Resync(tw::rmExact | tw::rmCenter);
    DoAfterScroll();
    return true;
}

// ---------------------------------------------------------------------------------------------
// Editing

void TVellumDataSet::InternalInsert()
{
    if (readOnly_ || !cursor_) return;
    cursor_->BeginInsert();
}

void TVellumDataSet::InternalEdit()
{
    if (readOnly_) return;
    if (!cursor_) NilPointer(10065);
    tw::TRecordBuffer active = ActiveBuffer();
    if (!active) NilPointer(10067);
    cursor_->BeginEdit();
    if (cursor_->ResultCode == crCannotEditTemporary)
        tw::DatabaseError("Cannot update record in temporary mode", this);
    if (cursor_->ResultCode != crDone) return;
    // The snapshot is taken once the cursor has accepted the edit, and a leftover one is freed
    // first. InternalPost hands it to the cursor as the record before the change.
    FreeOldRecord();
    oldRecord_ = cursor_->AllocRecordBuffer();
    std::memcpy(oldRecord_, active, static_cast<size_t>(cursor_->RecordSize));
}

void TVellumDataSet::InternalCancel()
{
    if (!cursor_) NilPointer(10066);
    FreeOldRecord();
    cursor_->RecordBuffer = CurrentRecordBuffer();
    cursor_->CancelRecord(State() == tw::dsInsert);
}

void TVellumDataSet::InternalPost()
{
    if (!Active()) throw EVellumException(10029, "Dataset is not opened");
    const bool inserting = State() == tw::dsInsert;
    if (!inserting && State() != tw::dsEdit) throw EVellumException(10030, "Dataset is not in insert or edit mode");
    if (readOnly_) throw EVellumException(10032, "Dataset is in read only mode");
    if (!cursor_) NilPointer(10048);
    cursor_->RecordBuffer = CurrentRecordBuffer();
    // An insert has no earlier record to compare with, so the cursor gets null.
    cursor_->OldRecordBuffer = inserting ? nullptr : oldRecord_;
    // The cursor merely borrows the snapshot, so its pointer is cleared even when posting throws.
    tw::RunThenCleanUp([&] { cursor_->PostRecord(inserting); }, [&] { cursor_->OldRecordBuffer = nullptr; });
    // A refused edit keeps its snapshot, since the dataset stays in edit mode and the user may
    // correct the record and post again.
    if (!inserting && cursor_->ResultCode == crDone) FreeOldRecord();
    if (cursor_->ResultCode != crDone) tw::DatabaseError(cursor_->ResultText, this);
    fetched_ = true;
}

void TVellumDataSet::InternalDelete()
{
    if (!Active()) throw EVellumException(10068, "Dataset is not opened");
    if (readOnly_) throw EVellumException(10069, "Dataset is in read only mode");
    if (!cursor_) NilPointer(10070);
    if (!ActiveBuffer()) NilPointer(10071);
    // Pending changes are dropped first. The buffer is assigned afterwards because InternalCancel
    // sets the cursor's RecordBuffer itself.
    if (State() == tw::dsEdit) Cancel();
    cursor_->RecordBuffer = ActiveBuffer();
    cursor_->DeleteRecord();
    switch (cursor_->ResultCode) {
    case crDone: positioned_ = true; break;
    // DatabaseError throws, so this case does not run on into the next.
    case crCannotDeleteTemporary: tw::DatabaseError("Cannot delete record in temporary mode", this);
    case crDeleteRefused: tw::DatabaseError("Error deleting record", this);
    default: break;
    }
}

void TVellumDataSet::InternalAddRecord(tw::TRecordBuffer buffer, bool)
{
    if (!Active()) throw EVellumException(10075, "Dataset is not opened");
    if (State() != tw::dsInsert) throw EVellumException(10076, "Dataset is not in insert or edit mode");
    if (readOnly_) throw EVellumException(10077, "Dataset is in read only mode");
    if (!cursor_) NilPointer(10078);
    // The view's order follows the index, so appending and inserting are one.
    cursor_->RecordBuffer = buffer;
    cursor_->PostRecord(true);
    // Every refused insert is reported, a failed check as much as a refusal of the store.
    if (cursor_->ResultCode != crDone) tw::DatabaseError(cursor_->ResultText, this);
    fetched_ = true;
}

void TVellumDataSet::InternalRefresh()
{
    fetched_ = false;
    positioned_ = false;
    if (!Active()) return;
    DataEvent(tw::deDataSetChange, 0);
    RemoveFilter();
    // The rows shown are read again: others may have changed the table since.
    cursor_->ResetView();
    // The filter was taken off before the reset and is applied afresh here from the dataset's own
    // text and handler.
    if (Filtered()) ApplyFilter();
    auto* buffer = static_cast<tw::TRecordBuffer>(cursor_->RecordBuffer);
    // Tries to stay on the same row. If there is no buffer, or the row can no longer be read, for
    // instance because it was deleted, the cursor goes to the beginning.
    if (!buffer || GetRecord(buffer, tw::gmCurrent, false) != tw::grOK) InternalFirst();
}

// ---------------------------------------------------------------------------------------------
// Batch operations of the SQL statements

void TVellumDataSet::BatchDelete()
{
    if (!Active()) throw EVellumException(11304, "Dataset is not opened");
    if (readOnly_) throw EVellumException(11305, "Dataset is in read only mode");
    if (!cursor_) NilPointer(11306);
    // Moving can change which buffer is current, so the buffer is taken after First.
    First();
    cursor_->RecordBuffer = CurrentRecordBuffer();
    cursor_->DeleteAllRecords();
}

// The values are borrowed from the caller and must stay alive until the call returns. As in
// BatchDelete, a closed or read-only dataset raises an error before any row is touched.
void TVellumDataSet::BatchUpdate(const std::vector<std::string>& fieldNames, const std::vector<TVellumVariant*>& values)
{
    if (!Active()) throw EVellumException(11463, "Dataset is not opened");
    if (readOnly_) throw EVellumException(11464, "Dataset is in read only mode");
    if (!cursor_) NilPointer(11465);
    First();
    cursor_->RecordBuffer = CurrentRecordBuffer();
    cursor_->UpdateAllRecords(fieldNames, values, false);
}

} // namespace vellum
