/*
 * Moves field values between record buffers and variants, saves and restores cursor positions, and
 * keeps a session's sequence values and a query's parameters. Field numbers count in the
 * projection list unless table numbering is asked for; the entry's TableFieldNo then leads to a
 * stored field or, from -2 down, to a computed column. Computed values pass through one scratch
 * record, laid out when the columns are set and overwritten by each read. Variants on their way
 * into a record, stored or computed, meet in WriteFieldValue, which converts, cuts and pads them.
 * The layout sizes must be set before buffers are allocated.
 */
#include "engine/storage/VellumCursor.h"

#include "engine/storage/VellumBaseEngine.h"
#include "engine/storage/VellumStreams.h"
#include "engine/storage/VellumTypes.h"
#include "engine/storage/VellumVariant.h"
#include "platform/Collation.h"
#include "platform/Format.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>

namespace vellum {

namespace {

// Shared by all cursors of the process. It is null until an evaluator is installed, and
// EvaluateFilter raises in that state.
std::atomic<TVellumFilterEvaluator> filterEvaluator{nullptr};

// Overwrites the characters of a string before it is released.
void WipeText(std::string& text)
{
    // Writing through volatile keeps the compiler from dropping stores to memory that is about to
    // be released. The clear comes last because the loop takes its count from size().
    volatile char* p = text.data();
    for (size_t i = 0; i < text.size(); ++i) p[i] = 0;
    text.clear();
}

template <size_t N> void WipeRegion(std::array<uint8_t, N>& region)
{
    volatile uint8_t* p = region.data();
    for (size_t i = 0; i < N; ++i) p[i] = 0;
}

// The code tells the calling methods apart, since the text is the same; valid numbers run from 0
// to count - 1.
[[noreturn]] void RaiseFieldNo(int32_t code, int32_t fieldNo, int32_t count)
{
    throw EVellumException(code, "Invalid field number - FieldNo = %d, FieldCount = %d", {fieldNo, count});
}

// A computed column shows a value no record holds.
[[noreturn]] void RaiseComputedWrite()
{
    throw EVellumException(10107, "Dataset is in read only mode");
}

// Writes value into field fieldNo of defs in recordBuffer, converted to the field's type and cut
// to its size.
void WriteFieldValue(const TVellumVariant& value, int32_t fieldNo, const TVellumFieldDefs& defs, void* recordBuffer);

} // namespace

TVellumFilterEvaluator SetFilterEvaluator(TVellumFilterEvaluator evaluator)
{
    // Swaps in one step, so a caller can put the returned evaluator back later without losing one
    // installed in between.
    return filterEvaluator.exchange(evaluator);
}

bool EvaluateFilter(TVellumExpression* expression, TVellumCursor* cursor, void* recordBuffer)
{
    // Read once into a local, so the null test and the call use the same pointer even when another
    // thread swaps the evaluator between them.
    TVellumFilterEvaluator evaluator = filterEvaluator.load();
    if (!evaluator) throw tw::Exception("No filter expression evaluator is installed");
    return evaluator(expression, cursor, recordBuffer);
}

// ---------------------------------------------------------------------------------------------
// Session

TVellumBaseSession::~TVellumBaseSession()
{
    // Runs before the members are destroyed, because a string's own destructor releases its
    // characters without overwriting them.
    WipeText(UserName);
    WipeText(Password);
    WipeRegion(Reserved1);
    WipeRegion(Reserved2);
    NamedObjects.clear();
}

void TVellumBaseSession::CreateDatabase()
{
    // The three base operations share one text, so the codes 10888 to 10890 are what tells them
    // apart.
    throw EVellumException(10888, "Error - operation is not supported");
}

void TVellumBaseSession::DatabaseOperation()
{
    throw EVellumException(10889, "Error - operation is not supported");
}

void TVellumBaseSession::DatabaseOperation(const std::string&)
{
    throw EVellumException(10890, "Error - operation is not supported");
}

TVellumSessionNamedObject* TVellumBaseSession::FindNamedObject(std::string_view name) const
{
    // Names are compared byte for byte and the first match wins, unlike query parameters, which
    // match in any letter case.
    for (const auto& object : NamedObjects)
        if (object->Name == name) return object.get();
    return nullptr;
}

void TVellumBaseSession::SetSequenceValue(std::string_view sequenceName, int64_t value)
{
    auto* object = dynamic_cast<TVellumSessionNamedObjectSequenceValue*>(FindNamedObject(sequenceName));
    if (!object) {
        auto created = std::make_unique<TVellumSessionNamedObjectSequenceValue>(std::string(sequenceName));
        // The plain pointer is taken before the move empties the unique_ptr. It stays valid when
        // the vector grows, because the vector moves the owning pointers and not the objects.
        object = created.get();
        NamedObjects.push_back(std::move(created));
    }
    object->Value = value;
}

bool TVellumBaseSession::GetSequenceValue(std::string_view sequenceName, int64_t& value) const
{
    auto* object = dynamic_cast<TVellumSessionNamedObjectSequenceValue*>(FindNamedObject(sequenceName));
    // The caller's value is left untouched when there is nothing to return.
    if (!object) return false;
    value = object->Value;
    return true;
}

// ---------------------------------------------------------------------------------------------
// Cursor

TVellumCursor::~TVellumCursor()
{
    delete View;
    View = nullptr;
}

void TVellumCursor::RenameField(const std::string& oldName, const std::string& newName)
{
    TVellumFieldDef* field = TableFieldDefs.FindByName(oldName);
    if (!field) throw EVellumException(30345, "Field '%s' not found", {oldName});
    // The search covers the field being renamed too, so giving a field the name it already has
    // raises 30346.
    if (TableFieldDefs.FindByName(newName))
        throw EVellumException(30346, "Cannot rename field '%s'. Field '%s' already exists", {oldName, newName});
    field->Name = newName.substr(0, MaxDefNameLength);
}

// There is one slot: a second save replaces the first. Only the RecordDataSize bytes of record
// data are kept, not the bytes that follow them in the buffer. Without a buffer the copy stays
// empty, and the restore then leaves the record alone.
void TVellumCursor::SavePosition()
{
    savedPosition_.AtBegin = AtBegin;
    savedPosition_.AtEnd = AtEnd;
    savedPosition_.RecordID = CurrentRecordID;
    savedRecord_.clear();
    if (RecordBuffer && RecordDataSize > 0) {
        auto* p = static_cast<const uint8_t*>(RecordBuffer);
        savedRecord_.assign(p, p + RecordDataSize);
    }
    hasSavedPosition_ = true;
}

// Works once per save, and a call without a pending save does nothing. The position comes back in
// every case; the record bytes only when the layout still has the saved size, as the copy would
// otherwise not match the buffer's fields.
void TVellumCursor::RestorePosition()
{
    if (!hasSavedPosition_) return;
    SetPosition(&savedPosition_);
    if (RecordBuffer && !savedRecord_.empty() && static_cast<int32_t>(savedRecord_.size()) == RecordDataSize)
        std::memcpy(RecordBuffer, savedRecord_.data(), savedRecord_.size());
    hasSavedPosition_ = false;
}

void TVellumCursor::SetIndexName(const std::string& name)
{
    IndexName = name;
    TVellumIndexDef* def = name.empty() ? nullptr : IndexDefs.FindByName(name);
    // An unknown name is still kept in IndexName, but the id becomes -1 and IsIndexed then answers
    // false.
    IndexObjectID = def ? def->ObjectID : -1;
}

// Null defs remove the definitions and leave the scratch record empty; ComputeColumn then raises
// 10005 for any column.
void TVellumCursor::SetComputedColumns(std::unique_ptr<TVellumFieldDefs> defs,
                                       std::unique_ptr<TVellumComputedColumns> columns)
{
    computedColumns_ = std::move(columns);
    computedDefs_ = std::move(defs);
    computedRecord_.clear();
    if (!computedDefs_) return;
    // Has to come before the loop, which reads the buffer offsets that the layout assigns.
    computedDefs_->CalcRecordLayout();
    // Starts with one null bit per column, rounded up to bytes: 9 columns need (9 + 7) / 8 = 2.
    // The loop then widens this to the end of the furthest field, so an offset of 2 with 4 bytes
    // of data gives 6.
    size_t size = static_cast<size_t>((computedDefs_->Count() + 7) / 8);
    for (int32_t i = 0; i < computedDefs_->Count(); ++i) {
        const TVellumFieldDef* field = computedDefs_->Field(i);
        size = std::max(size, static_cast<size_t>(field->BufferOffset) + static_cast<size_t>(field->DataSize));
    }
    computedRecord_.assign(size, 0);
}

// The returned definition belongs to computedDefs_ and ends with the next SetComputedColumns or
// ClearOpenState. The error shows the column as the projection stores it: column 3 appears as -5.
const TVellumFieldDef& TVellumCursor::ComputeColumn(int32_t k, void* recordBuffer)
{
    if (!computedColumns_ || !computedDefs_ || k < 0 || k >= computedDefs_->Count())
        RaiseFieldNo(10005, ComputedFieldNo(k), ProjectionFieldDefs.Count());
    if (!recordBuffer) throw EVellumException(10003, "Nil pointer occured");
    TVellumVariant value;
    computedColumns_->Compute(k, recordBuffer, value);
    WriteFieldValue(value, k, *computedDefs_, computedRecord_.data());
    return *computedDefs_->Field(k);
}

void TVellumCursor::ReadComputedValue(int32_t k, void* recordBuffer, TVellumVariant& value)
{
    const TVellumFieldDef& column = ComputeColumn(k, recordBuffer);
    // A NULL result sets only the bit and leaves the bytes of an earlier read in place, so the bit
    // has to be tested before the data is used.
    if (GetBufferBit(k, computedRecord_.data()))
        value.Clear(column.BaseDataType);
    else
        // The computed record is the next read's too: the value keeps a copy.
        value.SetData(computedRecord_.data() + column.BufferOffset, column.DataSize, true, column.BaseDataType);
}

bool TVellumCursor::GetFieldData(int32_t fieldNo, void* destination, void* recordBuffer)
{
    if (fieldNo < 0 || fieldNo >= ProjectionFieldDefs.Count())
        RaiseFieldNo(10005, fieldNo, ProjectionFieldDefs.Count());
    const int32_t tableFieldNo = ProjectionFieldDefs.Field(fieldNo)->TableFieldNo;
    if (IsComputedFieldNo(tableFieldNo)) {
        // A TableFieldNo of -4 gives column -2 - (-4) = 2.
        const int32_t k = ComputedIndex(tableFieldNo);
        // Has to run before each read, since the scratch record still holds whatever record was
        // computed last.
        ComputeColumn(k, recordBuffer);
        return GetRecordFieldData(k, *computedDefs_, destination, computedRecord_.data());
    }
    return GetRecordFieldData(tableFieldNo, TableFieldDefs, destination, recordBuffer);
}

void TVellumCursor::SetFieldData(int32_t fieldNo, const void* data, void* recordBuffer)
{
    if (fieldNo < 0 || fieldNo >= ProjectionFieldDefs.Count())
        RaiseFieldNo(10006, fieldNo, ProjectionFieldDefs.Count());
    const int32_t tableFieldNo = ProjectionFieldDefs.Field(fieldNo)->TableFieldNo;
    // Raised before anything is written, so the record stays as it was.
    if (IsComputedFieldNo(tableFieldNo)) RaiseComputedWrite();
    SetRecordFieldData(tableFieldNo, TableFieldDefs, data, recordBuffer);
}

// With table numbering only stored fields can be reached, as a computed column has no number in
// TableFieldDefs. Plain fields come from the record buffer; BLOB fields are read whole, directly
// or through a stream. The copy flag matters only for plain fields.
void TVellumCursor::GetFieldValue(TVellumVariant& value, int32_t fieldNo, bool copy, bool tableNumbering)
{
    int32_t tableFieldNo;
    int32_t projectionNo = -1;
    if (tableNumbering) {
        if (fieldNo < 0 || fieldNo >= TableFieldDefs.Count()) RaiseFieldNo(10317, fieldNo, TableFieldDefs.Count());
        tableFieldNo = fieldNo;
    } else {
        if (fieldNo < 0 || fieldNo >= ProjectionFieldDefs.Count())
            RaiseFieldNo(10737, fieldNo, ProjectionFieldDefs.Count());
        tableFieldNo = ProjectionFieldDefs.Field(fieldNo)->TableFieldNo;
        projectionNo = fieldNo;
        if (IsComputedFieldNo(tableFieldNo)) {
            // Without a current record a computed column reads as NULL of its declared type, as a
            // stored field does below.
            if (!RecordBuffer)
                value.Clear(ProjectionFieldDefs.Field(fieldNo)->BaseDataType);
            else
                ReadComputedValue(ComputedIndex(tableFieldNo), RecordBuffer, value);
            return;
        }
    }
    const TVellumFieldDef* field = TableFieldDefs.Field(tableFieldNo);
    auto* buffer = static_cast<uint8_t*>(RecordBuffer);
    // The buffer is tested first because the null bit lies inside it. A set bit means NULL.
    if (!buffer || GetBufferBit(tableFieldNo, buffer)) {
        value.Clear(field->BaseDataType);
        return;
    }
    if (IsBLOBBaseType(field->BaseDataType)) {
        // Cleared up front, so the value stays NULL when no stream opens or the BLOB is empty.
        value.Clear(field->BaseDataType);
        // A BLOB opens by its place in the projection.
        if (tableNumbering)
            for (int32_t i = 0; i < ProjectionFieldDefs.Count(); ++i)
                if (ProjectionFieldDefs.Field(i)->TableFieldNo == fieldNo) {
                    // When several entries show the same table field, the first one is used.
                    projectionNo = i;
                    break;
                }
        // This shortcut takes the table's field number, while OpenBlob and CloseBlob take the
        // place in the projection.
        if (projectionNo >= 0 && ReadWholeBlob(tableFieldNo, value)) return;
        TVellumStream* blob = OpenBlob(false, projectionNo, 1);
        if (!blob) return;
        try {
            int64_t size = blob->GetSize();
            if (size > 0) {
                // Text readers need a terminator the stream does not hold: two zero bytes for
                // WIDEMEMO, one otherwise. A WIDEMEMO of 10 bytes therefore takes 12.
                int32_t terminator = field->BaseDataType == BaseTypes::WIDEMEMO ? 2 : 1;
                // Keeps the size plus its terminator within int32, which the casts below rely on.
                // With a one-byte terminator the largest size is 2147483646.
                if (size > INT32_MAX - terminator)
                    throw EVellumException(30055, "BLOB too large: %d bytes", {size});
                value.SetDataSize(static_cast<int32_t>(size) + terminator);
                blob->Seek(0, tw::soBeginning);
                blob->ReadBuffer(value.Data, static_cast<int32_t>(size));
                std::memset(static_cast<uint8_t*>(value.Data) + size, 0, static_cast<size_t>(terminator));
                // The value counts as present only once its bytes and terminator are in place.
                value.NullFlag = 0;
            }
        } catch (...) {
            // The stream is closed on the failing path too, so it does not stay open behind the
            // exception.
            CloseBlob(projectionNo);
            throw;
        }
        CloseBlob(projectionNo);
        return;
    }
    // Without copy the value may refer to the record buffer's own bytes, and then it holds only
    // while the buffer keeps this record.
    value.SetData(buffer + field->BufferOffset, field->DataSize, copy, field->BaseDataType);
}

void TVellumCursor::SetFieldValue(const TVellumVariant& value, int32_t fieldNo, void* recordBuffer,
                                  bool tableNumbering)
{
    int32_t tableFieldNo;
    if (tableNumbering) {
        if (fieldNo < 0 || fieldNo >= TableFieldDefs.Count()) RaiseFieldNo(10318, fieldNo, TableFieldDefs.Count());
        tableFieldNo = fieldNo;
    } else {
        if (fieldNo < 0 || fieldNo >= ProjectionFieldDefs.Count())
            RaiseFieldNo(10738, fieldNo, ProjectionFieldDefs.Count());
        tableFieldNo = ProjectionFieldDefs.Field(fieldNo)->TableFieldNo;
        if (IsComputedFieldNo(tableFieldNo)) RaiseComputedWrite();
    }
    // A null recordBuffer stands for the cursor's own one.
    auto* buffer = static_cast<uint8_t*>(recordBuffer ? recordBuffer : RecordBuffer);
    if (!buffer) throw EVellumException(10318, "Nil pointer occured");
    WriteFieldValue(value, tableFieldNo, TableFieldDefs, buffer);
}

namespace {

// Works on any record laid out by defs, which is why table records and the computed scratch record
// can share it. The target is written only after the conversion, so a conversion that raises
// leaves the field and its null bit unchanged.
void WriteFieldValue(const TVellumVariant& value, int32_t fieldNo, const TVellumFieldDefs& defs, void* recordBuffer)
{
    auto* buffer = static_cast<uint8_t*>(recordBuffer);
    const TVellumFieldDef* field = defs.Field(fieldNo);
    if (value.IsNull()) {
        // Only the bit changes; the field's old bytes stay behind it, and readers must test the
        // bit first.
        SetBufferBit(true, fieldNo, buffer);
        return;
    }
    // A value of the field's own type is copied straight from its data. CHAR and STRING hold
    // the same text: the other of the two takes the text up to its terminator, as a conversion
    // would copy it. Any other type is converted into a block of its own first.
    const auto* data = static_cast<const uint8_t*>(value.Data);
    int32_t size = value.DataSize;  // bytes of the value in the field's type
    int32_t readable = size;        // bytes at data; beyond them the value is its terminator
    TVellumVariant converted;
    const auto isAnsiText = [](uint8_t type) { return type == BaseTypes::CHAR || type == BaseTypes::STRING; };
    int32_t textLength = 0;
    if (value.DataType != field->BaseDataType && isAnsiText(value.DataType) && isAnsiText(field->BaseDataType)) {
        // The search is bounded by the value's size, so text without a terminator is taken whole.
        const void* zero = std::memchr(data, 0, static_cast<size_t>(size));
        textLength = zero ? static_cast<int32_t>(static_cast<const uint8_t*>(zero) - data) : size;
    }
    if (value.DataType == field->BaseDataType) {
    } else if (textLength > 0) {
        // The terminator is counted but not read from data: "abc" gives readable 3 and size 4. An
        // empty text has textLength 0 and takes the conversion path instead.
        readable = textLength;
        size = textLength + 1;
    } else {
        // The assignment asks for no copy, because the cast makes its own block. converted is
        // declared outside this branch since data points into it until the move below.
        converted.Assign(value, false);
        converted.CastTo(field->BaseDataType);
        data = static_cast<const uint8_t*>(converted.Data);
        size = readable = converted.DataSize;
    }
    // A shorter value (a string) is zero-padded; a longer string is cut to the field, keeping
    // its terminator and never splitting a UTF-8 sequence.
    uint8_t* target = buffer + field->BufferOffset;
    // A value of 6 bytes in a field of 10 copies 6 and leaves 4 for the padding. Types other than
    // strings are simply cut at the field's size.
    int32_t n = std::min(size, field->DataSize);
    if (size > field->DataSize && IsStringType(field->FieldType)) {
        const bool wide = IsWideStringBaseType(field->BaseDataType);
        // Leaves room for the terminator, then steps back to a character boundary. In a 5-byte
        // field, "abc" followed by a two-byte character gives n = 4; byte 4 is a continuation
        // byte, so n drops to 3 and "abc" remains.
        n = std::max(field->DataSize - (wide ? 2 : 1), 0);
        if (wide) {
            // Keeps whole two-byte units: a 21-byte field gives 19, then 18.
            n &= ~1;
        } else {
            while (n > 0 && (data[n] & 0xC0) == 0x80) --n;
        }
    }
    // Drops the counted terminator that is not at data. For "abc" in a 10-byte field n goes from 4
    // to 3, and the padding supplies the zero.
    n = std::max(std::min(n, readable), 0);
    // The value may be the field's own bytes (SET a = a reads them in place): move them first,
    // then pad.
    if (n > 0) std::memmove(target, data, static_cast<size_t>(n));
    std::memset(target + n, 0, static_cast<size_t>(field->DataSize - n));
    SetBufferBit(false, fieldNo, buffer);
}

} // namespace

void TVellumCursor::SetViewRecords(const std::vector<TVellumRecordID>&)
{
    throw EVellumException(11393, "Error - operation is not supported");
}

void* TVellumCursor::AllocRecordBuffer()
{
    // RecordBufferSize comes from SetRecordLayoutSizes and is 0 after ClearOpenState, so the
    // layout must be set before a buffer is asked for.
    return MemoryManager().AllocMem(RecordBufferSize);
}

void TVellumCursor::FreeRecordBuffer(void*& buffer)
{
    MemoryManager().FreeAndNillMem(buffer);
}

void* TVellumCursor::AllocKeyBuffer()
{
    return MemoryManager().AllocMem(KeyBufferSize);
}

void TVellumCursor::InitKeyBuffer(void* buffer)
{
    // The whole key buffer is zeroed before the derived cursor initializes it as a record without
    // default values.
    std::memset(buffer, 0, static_cast<size_t>(KeyBufferSize));
    InitRecordBuffer(buffer, false);
}

// The block is raw memory on which no constructor runs, so each member is assigned here. The
// caller gives it back through FreePosition.
TVellumCursorPosition* TVellumCursor::GetPosition()
{
    auto* position = static_cast<TVellumCursorPosition*>(MemoryManager().GetMem(sizeof(TVellumCursorPosition)));
    position->AtBegin = AtBegin ? 1 : 0;
    position->AtEnd = AtEnd ? 1 : 0;
    position->RecordID = CurrentRecordID;
    return position;
}

// Sets the flags and the record id only. The record buffer keeps its old content until the caller
// reads or restores the record. position must not be null.
void TVellumCursor::SetPosition(const TVellumCursorPosition* position)
{
    AtBegin = position->AtBegin != 0;
    AtEnd = position->AtEnd != 0;
    CurrentRecordID = position->RecordID;
}

void TVellumCursor::FreePosition(TVellumCursorPosition*& position)
{
    if (position) MemoryManager().FreeAndNil(position);
}

// With 100 bytes of record data the record buffer takes 107 and the key buffer 106, and the record
// id starts at 100. The id is 6 bytes long, so it just fits at the end of a key buffer.
void TVellumCursor::SetRecordLayoutSizes(int32_t recordDataSize, int32_t firstFieldOffset)
{
    RecordDataSize = recordDataSize;
    FirstFieldOffset = firstFieldOffset;
    RecordBufferSize = recordDataSize + 7;
    RecordSize = RecordBufferSize;
    KeyBufferSize = recordDataSize + 6;
    CalcFieldsOffset = recordDataSize + 7;
    RecordIDOffset = recordDataSize;
}

// Apart from the view and the computed columns, which the cursor owns, pointers are only forgotten
// and not freed. Buffers, keys, filter expressions and open BLOB streams must be released by their
// owners before this call.
void TVellumCursor::ClearOpenState()
{
    MemoryTableAllocBy = 1000;
    ProjectionOwnedOutside = false;
    IndexName.clear();
    IndexObjectID = -1;
    ReadOnly = false;
    Exclusive = false;
    InMemory = false;
    Temporary = false;
    Session = nullptr;
    Active = false;
    RecordBuffer = nullptr;
    ScratchBuffer = nullptr;
    OldRecordBuffer = nullptr;
    OpenBlobList.clear();
    delete View;
    View = nullptr;
    ViewBuiltAtChange = UINT64_MAX;
    // These three values together make IsRowSet answer false.
    RowSetFirst = 1;
    RowSetLimit = -1;
    RowSetBackward = false;
    KeepTemporaryTable = false;
    SearchFlag = false;
    ResultCode = 0;
    ResultText.clear();
    DesignMode = false;
    RecordBufferSize = 0;
    RecordSize = 0;
    KeyBufferSize = 0;
    RecordDataSize = 0;
    KeyFieldCount = 0;
    FirstFieldOffset = 0;
    CalcFieldsOffset = 0;
    RecordIDOffset = 0;
    FilterExpression = nullptr;
    BoundFilterExpression = nullptr;
    SearchKeyBuffer = nullptr;
    RangeStartKey = nullptr;
    RangeEndKey = nullptr;
    StartExclusive = false;
    EndExclusive = false;
    StartKeyFieldCount = 0;
    EndKeyFieldCount = 0;
    ScanKeyFieldCount = 0;
    RepairMode = false;
    CurrentRecordID = TVellumRecordID();
    AtBegin = false;
    AtEnd = false;
    FilterCallback = nullptr;
    computedColumns_.reset();
    computedDefs_.reset();
    computedRecord_.clear();
    savedPosition_ = TVellumCursorPosition();
    savedRecord_.clear();
    // Without this a later RestorePosition would put back a position from the table opened before.
    hasSavedPosition_ = false;
}

// ---------------------------------------------------------------------------------------------
// SQL parameters

namespace {

// One code for each step, so an error tells whether the length or the name failed, and whether in
// reading or writing.
constexpr int32_t kReadNameLength = 11190;
constexpr int32_t kReadName = 11191;
constexpr int32_t kWriteNameLength = 11192;
constexpr int32_t kWriteName = 11193;

} // namespace

void TVellumSQLParam::SaveToStream(tw::TStream& stream) const
{
    // The length is stored as an int32, so a longer name is refused before anything is written.
    if (Name.size() > static_cast<size_t>(INT32_MAX))
        throw tw::ERangeError("Range check error");
    const auto n = static_cast<int32_t>(Name.size());
    WriteInt32(stream, n, kWriteNameLength);
    if (n > 0)
        SaveDataToStream(Name.data(), n, stream, kWriteName);
    // The value follows the name, and LoadFromStream depends on this order. An empty name leaves
    // just its zero length in front.
    TVellumVariant::SaveToStream(stream);
}

void TVellumSQLParam::LoadFromStream(tw::TStream& stream)
{
    const int32_t n = ReadInt32(stream, kReadNameLength);
    // A stored length is only trusted once the stream can hold it: a corrupt one must not
    // make us allocate or read on its word.
    const int64_t position = stream.Position();
    const int64_t size = stream.Size();
    // Compares with what is left after the length: in a stream of 50 bytes at position 14, n may
    // be at most 36. A negative n would turn into a huge size in the string below.
    if (n < 0 || n > size - position)
        throw EVellumException(kReadName, StreamReadErrorText, {position, size, n, 0});
    // Read into a local first, so a failed read leaves the old Name in place.
    std::string name(static_cast<size_t>(n), '\0');
    if (n > 0)
        LoadDataFromStream(name.data(), n, stream, kReadName);
    Name = std::move(name);
    TVellumVariant::LoadFromStream(stream);
}

void TVellumSQLParam::Assign(const TVellumVariant& source, bool copyData)
{
    TVellumVariant::Assign(source, copyData);
    // A plain variant as source leaves the present name alone. copyData concerns the value only;
    // the name is copied either way.
    if (auto* param = dynamic_cast<const TVellumSQLParam*>(&source))
        Name = param->Name;
}

void TVellumSQLParams::RaiseIndexError(int32_t index)
{
    throw tw::EListError(tw::Format("List index out of bounds (%d)", {index}));
}

TVellumSQLParam& TVellumSQLParams::Add()
{
    // Each item has its own allocation, so the returned reference survives further Adds and ends
    // with Clear or the list itself.
    Items_.push_back(std::make_unique<TVellumSQLParam>());
    return *Items_.back();
}

TVellumSQLParam* TVellumSQLParams::FindParam(std::string_view name) const
{
    // Most of the list is passed over on the first byte alone.
    for (const auto& param : Items_)
        if (!tw::AsciiFirstLettersDiffer(name, param->Name) && tw::AnsiSameText(param->Name, name)) return param.get();
    return nullptr;
}

// ---------------------------------------------------------------------------------------------
// SQL processor

TVellumSQLProcessor::TVellumSQLProcessor(TVellumQueryService* query)
    : Query(query), Params(std::make_unique<TVellumSQLParams>())
{
}

TVellumSQLProcessor::~TVellumSQLProcessor() = default;

void TVellumSQLProcessor::SetSQLText(const char* text)
{
    // A null text becomes an empty string, since building a std::string from a null pointer is
    // undefined.
    SQLText = text ? std::string(text) : std::string();
}

TVellumCursor* TVellumSQLProcessor::Execute()
{
    // Reset on each call, so a count from an earlier run does not remain.
    RowsAffected = 0;
    return nullptr;
}

void TVellumCursor::WriteWholeBlob(int32_t fieldNo, const void* bytes, int32_t size)
{
    // Opened outside the try block: if this raises, there is no stream to close.
    TVellumStream* stream = OpenBlob(true, fieldNo, bmWrite);
    try {
        // A seek by zero returns the current position, and setting the size to it drops whatever
        // lies beyond.
        stream->SetSize(stream->Seek(0, tw::soCurrent));
        // Set by hand because an empty value makes no write, yet must still count as a change.
        stream->Modified = true;
        if (size > 0) stream->WriteBuffer(bytes, size);
    } catch (...) {
        try {
            CloseBlob(fieldNo);
        } catch (...) {
            // The first failure is the one to report.
        }
        throw;
    }
    // Stands outside the try block, so a failure here reaches the caller and does not lead to a
    // second close.
    CloseBlob(fieldNo);
}

} // namespace vellum
