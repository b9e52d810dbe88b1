// The table's search and restriction through its active index: key buffers edited through the
// fields, the search for the record matching a key, ranges between a start and an end key, and
// master/detail, which keeps a range equal to the master's current values.
#include "engine/datasets/VellumMain.h"

#include "platform/DatabaseErrors.h"
#include "platform/Params.h"

#include <cstring>

namespace vellum {

namespace {

[[noreturn]] void NilPointer(int32_t code)
{
    throw EVellumException(code, "Nil pointer occured");
}

// The header after the R bytes of record data in a key buffer.
struct KeyHeader {
    // Two flag bytes come first, then a four-byte count that starts at offset 2, so a header spans
    // six bytes. The accessors are const yet hand out writable bytes, because the struct only
    // points into the key buffer and owns nothing.
    uint8_t* at;
    uint8_t& InUse() const { return at[0]; }
    uint8_t& Exclusive() const { return at[1]; }
    int32_t FieldCount() const
    {
        int32_t count;
        // The count lies at an offset that need not be aligned for an int32_t, so it is copied
        // bytewise instead of read through a cast pointer.
        std::memcpy(&count, at + 2, sizeof count);
        return count;
    }
    void SetFieldCount(int32_t count) const { std::memcpy(at + 2, &count, sizeof count); }
};

KeyHeader HeaderOf(void* key, const TVellumCursor& cursor)
{
    return KeyHeader{static_cast<uint8_t*>(key) + cursor.RecordIDOffset};
}

size_t KeySizeOf(const TVellumCursor& cursor)
{
    return static_cast<size_t>(cursor.KeyBufferSize);
}

// A master value into a detail field: 64-bit integers as they are, NULL included.
void CopyMasterValue(const tw::TField& master, tw::TField& detail)
{
    if (master.DataType() == tw::ftLargeint) {
        if (master.IsNull())
            detail.Clear();
        else
            detail.SetAsLargeInt(master.AsLargeInt());
        return;
    }
    detail.Assign(master);
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Key buffers

void TVellumTable::SetKeyBuffer(int index, bool clear)
{
    // The caller is left in dsSetKey with the chosen buffer current, so that field assignments
    // edit the key until PostKeyBuffer ends the mode.
    if (!Cursor()) NilPointer(10286);
    CheckBrowseMode();
    CurrentKeyBuffer = KeyBuffer(index);
    // The copy is taken before the buffer may be cleared, since PostKeyBuffer(false) brings the
    // old key back from kbSave.
    std::memcpy(KeyBuffer(kbSave), CurrentKeyBuffer, KeySizeOf(*Cursor()));
    if (clear) ClearKeyBuffer(CurrentKeyBuffer);
    SetState(tw::dsSetKey);
    SetModified(HeaderOf(CurrentKeyBuffer, *Cursor()).InUse() != 0);
    DataEvent(tw::deDataSetChange, 0);
}

// Ends key editing. A commit leaves the edited bytes where they are and records in the header
// whether the key was modified; otherwise the whole buffer, header included, is overwritten with
// the copy SetKeyBuffer made.
void TVellumTable::PostKeyBuffer(bool commit)
{
    if (!Cursor()) NilPointer(10288);
    DataEvent(tw::deCheckBrowseMode, 0);
    if (commit)
        HeaderOf(CurrentKeyBuffer, *Cursor()).InUse() = Modified() ? 1 : 0;
    else
        std::memcpy(CurrentKeyBuffer, KeyBuffer(kbSave), KeySizeOf(*Cursor()));
    SetState(tw::dsBrowse);
    DataEvent(tw::deDataSetChange, 0);
}

void TVellumTable::Post()
{
    TVellumDataSet::Post();
    if (State() == tw::dsSetKey) PostKeyBuffer(true);
}

// A false result means no record matched, and then neither the Resync nor the after-scroll event
// takes place. A stored field count of zero or less means the key covers the full index.
bool TVellumTable::GotoKey()
{
    TVellumCursor* cursor = Cursor();
    if (!cursor) NilPointer(10290);
    CheckBrowseMode();
    DoBeforeScroll();
    CursorPosChanged();
    void* key = KeyBuffer(kbLookup);
    const int32_t count = HeaderOf(key, *cursor).FieldCount();
    cursor->SearchKeyBuffer = key;
    cursor->KeyFieldCount = count > 0 ? count : IndexFieldCount();
    // The search reads records into the cursor's buffer: the spare one, not a shown record.
    cursor->RecordBuffer = TempBuffer();
    if (!cursor->GotoKey(1)) return false;
    Resync(tw::rmExact | tw::rmCenter);
    DoAfterScroll();
    return true;
}

// ---------------------------------------------------------------------------------------------
// Ranges

bool TVellumTable::SetCursorRange()
{
    TVellumCursor* cursor = Cursor();
    if (!cursor) NilPointer(10296);
    const size_t size = KeySizeOf(*cursor);
    void* start = KeyBuffer(kbRangeStart);
    void* end = KeyBuffer(kbRangeEnd);
    void* currentStart = KeyBuffer(kbCurRangeStart);
    void* currentEnd = KeyBuffer(kbCurRangeEnd);
    // The comparison spans header and values, so a changed exclusive flag or field count counts as
    // a new range even when the key values are equal. An unchanged range returns false, which
    // spares ApplyRange the jump to the first record.
    if (std::memcmp(start, currentStart, size) == 0 && std::memcmp(end, currentEnd, size) == 0) return false;
    std::memcpy(currentStart, start, size);
    std::memcpy(currentEnd, end, size);
    // The cursor keeps the pointers: it gets the current pair, which changes only with the range.
    const KeyHeader startHeader = HeaderOf(currentStart, *cursor);
    const KeyHeader endHeader = HeaderOf(currentEnd, *cursor);
    const int32_t startCount = startHeader.FieldCount() > 0 ? startHeader.FieldCount() : IndexFieldCount();
    const int32_t endCount = endHeader.FieldCount() > 0 ? endHeader.FieldCount() : IndexFieldCount();
    cursor->SetRange(currentStart, currentEnd, startCount, endCount, startHeader.Exclusive() != 0,
                     endHeader.Exclusive() != 0);
    return true;
}

void TVellumTable::ApplyRange()
{
    CheckBrowseMode();
    if (SetCursorRange()) First();
}

// The cursor is first brought to the current record, so that the resync after the range is gone
// goes on from that place and not from wherever the cursor last stood.
void TVellumTable::CancelRange()
{
    CheckBrowseMode();
    UpdateCursorPos();
    if (ClearCursorRange()) Resync(0);
}

// ---------------------------------------------------------------------------------------------
// Master/detail

tw::TDataSource* TVellumTable::MasterSource() const
{
    return masterLink_ ? masterLink_->DataSource() : nullptr;
}

void TVellumTable::SetMasterSource(tw::TDataSource* source)
{
    // The test must come before the link is set: a source that depends on this table would make
    // the two notify each other in a circle.
    if (source && IsLinkedTo(source)) tw::DatabaseError(tw::SCircularDataLink, this);
    masterLink_->SetDataSource(source);
}

const std::string& TVellumTable::MasterFields() const
{
    return masterLink_->FieldNames();
}

void TVellumTable::SetMasterFields(const std::string& fields)
{
    masterLink_->SetFieldNames(fields);
}

bool TVellumTable::MasterLinked() const
{
    return masterLink_ && masterLink_->Active() && !masterLink_->Fields().empty();
}

tw::TField* TVellumTable::IndexField(size_t position)
{
    if (position >= IndexFieldMap().size()) tw::DatabaseError(tw::SFieldIndexError, this);
    // Index field numbers count from 1 and TableFieldNo from 0, while FieldByNumber takes the
    // place in the projection counted from 1. A map entry of 3 looks for table field 2; found at i
    // = 1, it gives FieldByNumber(2).
    const int32_t tableFieldNo = IndexFieldMap()[position] - 1;
    const TVellumCursor& cursor = *Cursor();
    for (int32_t i = 0; i < cursor.ProjectionFieldDefs.Count(); ++i)
        if (cursor.ProjectionFieldDefs.Field(i)->TableFieldNo == tableFieldNo)
            if (tw::TField* field = FieldByNumber(i + 1)) return field;
    const std::string name = tableFieldNo >= 0 && tableFieldNo < cursor.TableFieldDefs.Count()
                                 ? cursor.TableFieldDefs.Field(tableFieldNo)->Name
                                 : std::string();
    tw::DatabaseErrorFmt("Cannot access index field '%s'", {name}, this);
}

// Writes the master's values into the start key through the detail's own fields, which works only
// while the table is temporarily in dsSetKey with that buffer current. State and buffer are
// restored even when a copy throws, as IndexField does when there are more master fields than
// index fields.
void TVellumTable::SetMasterRange()
{
    if (!Cursor()) NilPointer(10299);
    const std::vector<tw::TField*>& masterFields = masterLink_->Fields();
    void* savedKey = CurrentKeyBuffer;
    const tw::TDataSetState state = SetTempState(tw::dsSetKey);
    tw::RunThenCleanUp(
        [&] {
            CurrentKeyBuffer = ClearKeyBuffer(KeyBuffer(kbRangeStart));
            const KeyHeader header = HeaderOf(CurrentKeyBuffer, *Cursor());
            header.InUse() = 1;
            for (size_t i = 0; i < masterFields.size(); ++i) CopyMasterValue(*masterFields[i], *IndexField(i));
            // With two master fields on a three-column index the count is 2, so the range compares
            // the first two columns and leaves the third free.
            header.SetFieldCount(static_cast<int32_t>(masterFields.size()));
        },
        [&] {
            RestoreState(state);
            CurrentKeyBuffer = savedKey;
        });
    // Equal start and end keys restrict the detail to records that match the master's values.
    std::memcpy(KeyBuffer(kbRangeEnd), KeyBuffer(kbRangeStart), KeySizeOf(*Cursor()));
}

// Unlike MasterChanged, this sets the range without moving to the first record; CursorReady uses
// it while the cursor is being made ready.
void TVellumTable::ApplyMasterRange()
{
    if (!MasterLinked()) return;
    SetMasterRange();
    SetCursorRange();
}

void TVellumTable::CursorReady()
{
    ApplyMasterRange();
}

// A pending edit or key entry is settled first, because the range keys are about to be rewritten.
// ApplyRange then moves to the first record only if the master's linked values really differ.
void TVellumTable::MasterChanged()
{
    CheckBrowseMode();
    SetMasterRange();
    ApplyRange();
}

void TVellumTable::MasterDisabled()
{
    CancelRange();
}

void TVellumTable::DoOnNewRecord()
{
    // The linked fields get the master's values before the inherited step runs, so that step
    // already finds them set and the new record falls inside the current range.
    if (MasterLinked()) {
        const std::vector<tw::TField*>& masterFields = masterLink_->Fields();
        for (size_t i = 0; i < masterFields.size(); ++i) CopyMasterValue(*masterFields[i], *IndexField(i));
    }
    TVellumDataSet::DoOnNewRecord();
}

// ---------------------------------------------------------------------------------------------
// Provider parameters

void TVellumTable::PSSetParams(const tw::TParams& params)
{
    if (params.Count() > 0) {
        Open();
        // Both ends of the range take the same values.
        for (const bool end : {false, true}) {
            end ? SetRangeEnd() : SetRangeStart();
            for (int i = 0; i < params.Count(); ++i) {
                const tw::TParam& param = params[i];
                // A parameter without a name is matched by position: the first goes to the first
                // index field, the second to the second.
                tw::TField* field = param.Name.empty() ? IndexField(static_cast<size_t>(i)) : FieldByName(param.Name);
                field->SetValue(param.Value());
            }
        }
        ApplyRange();
    } else if (Active()) {
        CancelRange();
    }
    PSReset();
}

} // namespace vellum
