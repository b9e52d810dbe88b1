// The dataset component's core: its properties, attaching to a database through its session,
// opening and closing its cursor, the record and key buffers, field values with their
// conversions, bookmarks, BLOBs and the access of the SQL layer; also its BLOB stream and the
// engine's view of it. Navigation, filters, searching and editing are in
// VellumMain_navigation.cpp.
#include "engine/datasets/VellumMain.h"

#include "engine/storage/VellumConverts.h"
#include "engine/storage/VellumDateUtils.h"
#include "engine/storage/VellumMemory.h"
#include "engine/storage/VellumTypes.h"
#include "engine/storage/VellumVariant.h"
#include "platform/DatabaseErrors.h"
#include "platform/PerThread.h"
#include "platform/TextConvert.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>
#include <utility>

#if defined(__SANITIZE_ADDRESS__)
#define TW_HAS_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TW_HAS_ASAN 1
#endif
#endif
#ifdef TW_HAS_ASAN
#include <sanitizer/asan_interface.h>
// Poisoning makes AddressSanitizer report a touch of a kept block, which the allocator alone no
// longer would, since the block has not been given back to it.
#define TW_ASAN_POISON(memory, size) ASAN_POISON_MEMORY_REGION(memory, size)
#define TW_ASAN_UNPOISON(memory, size) ASAN_UNPOISON_MEMORY_REGION(memory, size)
#else
// The casts to void count as a use of both arguments, so a build without AddressSanitizer raises
// no warning about unused names.
#define TW_ASAN_POISON(memory, size) ((void)(memory), (void)(size))
#define TW_ASAN_UNPOISON(memory, size) ((void)(memory), (void)(size))
#endif

namespace vellum {

namespace {

constexpr int32_t kRecordIDSize = sizeof(TVellumRecordID);
// The record ID followed by one flag byte. The same pair lies in a record buffer right behind the
// record data: the ID at RecordDataSize(), the flag at RecordDataSize() + kRecordIDSize.
constexpr int32_t kBookmarkSize = kRecordIDSize + 1;
constexpr std::string_view SOpenDatabase = "Cannot perform this operation on an open database";

// The numeric code tells which check failed, though related checks may share one, as OpenBlob and
// CloseBlob do with 10108.
[[noreturn]] void NilPointer(int32_t code)
{
    throw EVellumException(code, "Nil pointer occured");
}

bool IsEditing(tw::TDataSetState state)
{
    return state == tw::dsEdit || state == tw::dsInsert;
}

// How a column's stored form differs from its field's buffer.
enum class Conversion : uint8_t { None, Single, Extended, Integer, Wide };

Conversion ConversionOf(const TVellumFieldDef& column, const tw::TField& field)
{
    // Floating and wide types are recognised by the column's type. Integers are decided by size,
    // so that a column with the same width as its field needs no conversion and goes straight
    // between cursor and field.
    switch (column.FieldType) {
    case FieldTypes::Single: return Conversion::Single;
    case FieldTypes::Extended: return Conversion::Extended;
    case FieldTypes::WideChar:
    case FieldTypes::WideVarchar: return Conversion::Wide;
    default: break;
    }
    const uint8_t base = column.BaseDataType;
    // For example, a one-byte column behind a four-byte field yields Integer, while a four-byte
    // column behind it yields None. The test relies on the integer base types lying between
    // SIGNEDINT8 and UNSIGNEDINT32 in the numbering.
    if (base >= BaseTypes::SIGNEDINT8 && base <= BaseTypes::UNSIGNEDINT32 && column.DataSize != field.DataSize())
        return Conversion::Integer;
    return Conversion::None;
}

bool IsUnsignedBase(uint8_t base)
{
    return base == BaseTypes::UNSIGNEDINT8 || base == BaseTypes::UNSIGNEDINT16 || base == BaseTypes::UNSIGNEDINT32;
}

// A little-endian integer of size bytes.
int64_t ReadInteger(const void* data, int32_t size, bool isUnsigned)
{
    const auto* p = static_cast<const uint8_t*>(data);
    uint64_t raw = 0;
    // Starts at the highest byte and shifts downwards, so the result does not depend on the byte
    // order or alignment of the machine.
    for (int32_t i = size; i-- > 0;) raw = (raw << 8) | p[i];
    // Sign extension: when the top stored bit is set, the bits above the value are filled with
    // ones. The bytes FF FE give raw 0xFEFF, which becomes -257. Eight-byte values are left out
    // because they need no extension and a shift by 64 is undefined.
    if (!isUnsigned && size < 8 && (raw >> (size * 8 - 1)) != 0) raw |= ~uint64_t{0} << (size * 8);
    return static_cast<int64_t>(raw);
}

void WriteInteger(int64_t value, void* data, int32_t size)
{
    // Stores the low size bytes, lowest first, so 258 in two bytes becomes 02 01. Higher bits are
    // dropped without notice; Narrow therefore checks the range before it calls this.
    auto* p = static_cast<uint8_t*>(data);
    auto raw = static_cast<uint64_t>(value);
    for (int32_t i = 0; i < size; ++i, raw >>= 8) p[i] = static_cast<uint8_t>(raw);
}

// The stored form widened (or copied) into the field's buffer.
void Widen(Conversion conversion, const TVellumFieldDef& column, const uint8_t* stored, const tw::TField& field,
           void* buffer)
{
    // GetFieldData sends only Single, Extended and Integer here, so the default branch is the
    // integer case. None and Wide are finished before.
    switch (conversion) {
    case Conversion::Single: {
        float value;
        // memcpy is used because the stored bytes carry no promise of alignment for a float.
        std::memcpy(&value, stored, sizeof value);
        const double wide = value;
        std::memcpy(buffer, &wide, sizeof wide);
        break;
    }
    case Conversion::Extended: {
        const auto wide = static_cast<double>(ExtendedToLongDouble(stored));
        std::memcpy(buffer, &wide, sizeof wide);
        break;
    }
    default:
        // Signedness comes from the column, not the field: a stored byte FF widens to 255 for an
        // unsigned column and to -1 for a signed one.
        WriteInteger(ReadInteger(stored, column.DataSize, IsUnsignedBase(column.BaseDataType)), buffer,
                     field.DataSize());
        break;
    }
}

// The field's buffer narrowed into the column's stored form; a value outside the column's range
// is refused as the framework's integer fields refuse theirs.
void Narrow(Conversion conversion, const TVellumFieldDef& column, const void* buffer, const tw::TField& field,
            uint8_t* stored)
{
    switch (conversion) {
    case Conversion::Single: {
        double wide;
        std::memcpy(&wide, buffer, sizeof wide);
        // Through the shortest text, so that 0.1 becomes the float nearest to 0.1.
        const float value = tw::StrToSingle(tw::FloatToStr(wide));
        std::memcpy(stored, &value, sizeof value);
        break;
    }
    case Conversion::Extended: {
        double wide;
        std::memcpy(&wide, buffer, sizeof wide);
        LongDoubleToExtended(wide, stored);
        break;
    }
    default: {
        // A ftWord field holds an unsigned number, so its FF FF has to be read as 65535; read as
        // signed it would be -1 and fail the range check of an unsigned column.
        const int64_t value = ReadInteger(buffer, field.DataSize(), field.DataType() == tw::ftWord);
        const int32_t bits = column.DataSize * 8;
        const bool isUnsigned = IsUnsignedBase(column.BaseDataType);
        // The limits follow from the stored width: one byte allows -128 to 127 signed or 0 to 255
        // unsigned. Widths of 64 bits take the constants, since shifting a one into or past the
        // sign bit would not give a usable limit.
        const int64_t low = isUnsigned ? 0 : bits >= 64 ? INT64_MIN : -(int64_t{1} << (bits - 1));
        const int64_t high = bits >= 64 ? INT64_MAX : isUnsigned ? (int64_t{1} << bits) - 1 : (int64_t{1} << (bits - 1)) - 1;
        // The check comes before the write, so a refused value leaves the stored form untouched.
        if (value < low || value > high)
            tw::DatabaseErrorFmt("%d is not a valid value for field '%s'. The allowed range is %d to %d",
                                 {static_cast<long long>(value), field.DisplayName(), static_cast<long long>(low),
                                  static_cast<long long>(high)},
                                 field.DataSet());
        WriteInteger(value, stored, column.DataSize);
        break;
    }
    }
}

// Puts a cursor's position back at the end of a scope.
class PositionKeeper {
public:
    // GetPosition hands over a position object that this keeper owns until its destructor gives it
    // to FreePosition.
    explicit PositionKeeper(TVellumCursor& cursor) : cursor_(cursor), saved_(cursor.GetPosition()) {}
    ~PositionKeeper()
    {
        // The position has to be restored before it is freed. The keeper refers to the cursor, so
        // the cursor must outlive the scope.
        cursor_.SetPosition(saved_);
        TVellumCursor::FreePosition(saved_);
    }
    // Two copies would free the same saved position twice.
    PositionKeeper(const PositionKeeper&) = delete;
    PositionKeeper& operator=(const PositionKeeper&) = delete;

private:
    TVellumCursor& cursor_;
    TVellumCursorPosition* saved_;
};

void SetRecordID(TVellumCursor& cursor, const void* recordID)
{
    // A cursor placed on a record is at neither end, so both marks go; GetRecord also looks at
    // them before it takes over the position of the current buffer. The ID is not checked here,
    // and whether the record exists is for BookmarkValid to find out.
    cursor.AtBegin = false;
    cursor.AtEnd = false;
    std::memcpy(&cursor.CurrentRecordID, recordID, kRecordIDSize);
}


// The blocks of freed datasets kept on this thread (see TVellumDataSet::operator new).
class DataSetBlocks {
public:
    ~DataSetBlocks()
    {
        // What is still kept when the thread ends goes back to the allocator, unpoisoned first
        // because the allocator may write into the memory it takes back.
        for (Block& block : blocks_)
            if (block.Memory) {
                Unpoison(block);
                ::operator delete(block.Memory, block.Size);
            }
    }
    // A kept block of exactly size bytes; nullptr when none.
    void* Take(std::size_t size)
    {
        // The size must match exactly: dataset classes derived from this one may be larger, and
        // the block is later freed with the size of the object placed in it.
        for (Block& block : blocks_)
            if (block.Memory && block.Size == size) {
                Unpoison(block);
                // Emptying the slot while returning the block keeps it from being handed out
                // twice.
                return std::exchange(block.Memory, nullptr);
            }
        return nullptr;
    }
    // False when the block is not kept (no room).
    bool Keep(void* memory, std::size_t size)
    {
        for (Block& block : blocks_)
            if (!block.Memory) {
                // The size is remembered with the block, as Take compares it and the destructor
                // needs it for the sized delete.
                block = {memory, size};
                // Under AddressSanitizer a dataset used after it was freed is still reported.
                TW_ASAN_POISON(memory, size);
                return true;
            }
        return false;
    }
    // Past the thread's end the blocks are gone; a dataset freed later frees its own.
    static DataSetBlocks* OfThread() { return tw::TPerThread<DataSetBlocks>::Get(); }

private:
    struct Block {
        void* Memory = nullptr;
        std::size_t Size = 0;
    };
    static void Unpoison(const Block& block) { TW_ASAN_UNPOISON(block.Memory, block.Size); }
    // Four slots for each thread; once they are full, Keep refuses and the block is freed the
    // ordinary way.
    std::array<Block, 4> blocks_{};
};

} // namespace

// ---------------------------------------------------------------------------------------------
// Creation and properties

void* TVellumDataSet::operator new(std::size_t size)
{
    // A kept block of the same size is reused before new memory is asked for. OfThread may answer
    // nullptr at the thread's end, and then the allocator serves directly.
    if (DataSetBlocks* blocks = DataSetBlocks::OfThread())
        if (void* memory = blocks->Take(size)) return memory;
    return ::operator new(size);
}

void TVellumDataSet::operator delete(void* block, std::size_t size) noexcept
{
    if (!block) return;
    DataSetBlocks* blocks = DataSetBlocks::OfThread();
    // Blocks come from the global operator new whichever path was taken, so one made on another
    // thread can be kept or freed here alike.
    if (!blocks || !blocks->Keep(block, size)) ::operator delete(block, size);
}

TVellumDataSet::TVellumDataSet(tw::TComponent* owner) : tw::TDataSet(owner)
{
    // A session of the owner with automatic names names the datasets the owner gets; this one
    // joined the owner before it was a dataset, so it looks for that session itself.
    for (int i = 0; owner && i < owner->ComponentCount(); ++i) {
        auto* session = dynamic_cast<TVellumSession*>(owner->Components(i));
        // The loop runs on after a match, so with several such sessions the last one in the
        // owner's order gives the name.
        if (session && session->AutoSessionName()) sessionName_ = session->SessionName();
    }
    // A new dataset cannot be in the list yet.
    tw::TThreadList<TVellumDataSet*>::Locked list(DatasetList());
    // The list is locked while the entry is added, because datasets of other threads share it. The
    // destructor removes the entry again.
    list->push_back(this);
}

TVellumDataSet::~TVellumDataSet()
{
    // A destructor must not let an exception out, so each step that may fail has its own guard,
    // and a failed close still lets the cursor, the buffers and the database go.
    Destroying();
    FreeOldRecord();
    try {
        Close();
    } catch (...) {
    }
    // A cursor can remain although the dataset is closed: MakeCursorOnly makes one without
    // opening, and a close that threw may have left one behind.
    if (cursor_) {
        try {
            FreeCursor();
        } catch (...) {
        }
    }
    FreeKeyBuffers();
    // Comes after Close, since closing hands record buffers to FreeRecordBuffer, which may put
    // them among the spares.
    FreeSpareRecordBuffers();
    try {
        // Drops whatever attach reasons are left, not just arOpen, and returns the database to its
        // session.
        Detach(true);
    } catch (...) {
    }
    DatasetList().Remove(this);
}

// Both names change under the lock of the dataset list, so a thread that reads them while holding
// that lock sees a pair that belongs together. The setters pass the other name along unchanged.
void TVellumDataSet::StoreNames(const std::string& databaseName, const std::string& sessionName)
{
    tw::TThreadList<TVellumDataSet*>::Locked list(DatasetList());
    databaseName_ = databaseName;
    sessionName_ = sessionName;
}

void TVellumDataSet::SetDatabaseName(const std::string& name)
{
    if (name == databaseName_) return;
    CheckInactive();
    // An inactive dataset can still be attached for another reason, and its database was found
    // under the old name, so the name must stay as long as database_ is set.
    if (database_) tw::DatabaseError(SOpenDatabase, this);
    StoreNames(name, sessionName_);
    // The flag follows the name in both directions: "MEMORY" sets it and another name clears it.
    inMemory_ = SameText(name, "MEMORY");
    DataEvent(tw::dePropertyChange, 0);
}

void TVellumDataSet::SetSessionName(const std::string& name)
{
    CheckInactive();
    StoreNames(databaseName_, name);
    DataEvent(tw::dePropertyChange, 0);
}

void TVellumDataSet::SetInMemory(bool value)
{
    CheckInactive();
    inMemory_ = value;
    // Turning the flag on also stores the name that goes with it; a value of false changes the
    // flag alone.
    if (value) StoreNames("MEMORY", sessionName_);
}

// ---------------------------------------------------------------------------------------------
// The database

void TVellumDataSet::AttachDatabase(uint8_t reason, bool on)
{
    // The database is held by a set of reasons, one bit each: the first reason acquires it, the
    // last one to go releases it. With reasons 0 and 3 set in turn and cleared in the same order,
    // attachReasons_ runs 0, 1, 9, 8, 0; the acquire happens at the first step and the release at
    // the last.
    if (reason > 15) return;  // the set has 16 reasons
    const auto bit = static_cast<uint16_t>(1u << reason);
    if (on) {
        // Reasons are not counted. Attaching twice for the same reason is undone by one detach.
        if (attachReasons_ & bit) return;
        if (attachReasons_ == 0) {
            // Has to come before the acquire, because it may move the database component into the
            // session that is searched next.
            CheckDatabaseSession();
            database_ = AcquireDatabase();
            if (!database_) NilPointer(11245);
            database_->AddDataSet(this);
        }
        // Set only after the database was acquired, so a failed acquire leaves no reason behind
        // and the next call tries again.
        attachReasons_ |= bit;
        return;
    }
    if (!(attachReasons_ & bit)) return;
    attachReasons_ &= static_cast<uint16_t>(~bit);
    if (attachReasons_ == 0) Detach(true);
}

// Drops every reason at once. database_ is emptied before the database is told, so code that comes
// back here during RemoveDataSet or the release finds nothing left to detach. With release false
// the session is not asked to release the database.
void TVellumDataSet::Detach(bool release)
{
    attachReasons_ = 0;
    TVellumDatabase* database = std::exchange(database_, nullptr);
    if (!database) return;
    database->RemoveDataSet(this);
    if (release) ReleaseDatabase(database);
}

// The database's side of a detach: the dataset just forgets it, without calling RemoveDataSet or
// releasing anything, which Detach would do.
void TVellumDataSet::DatabaseDetached()
{
    attachReasons_ = 0;
    database_ = nullptr;
}

TVellumDatabase* TVellumDataSet::AcquireDatabase()
{
    // The session is looked up by name at each acquire, so a changed session name takes effect the
    // next time the database is attached.
    return SessionNamed(sessionName_)->OpenDatabase(databaseName_, Owner());
}

void TVellumDataSet::ReleaseDatabase(TVellumDatabase* database)
{
    if (!database) return;
    // The release goes to the session the database belongs to now, not to the one named by
    // sessionName_. A database without a session is left as it is.
    if (TVellumSession* session = database->Session()) session->ReleaseDatabase(database);
}

void TVellumDataSet::CheckDatabaseSession()
{
    // Without both names there is nothing to look for. Otherwise, if the named session exists but
    // does not have the database, the default session is searched, and a database found there is
    // asked to move to its own session.
    if (sessionName_.empty() || databaseName_.empty()) return;
    // The default session may belong to another thread.
    tw::TCriticalSectionGuard guard(SessionLock());
    TVellumSessionList* list = Sessions();
    TVellumSession* session = list ? list->FindSession(sessionName_) : nullptr;
    // An unknown session or a database already in the right place ends the work here.
    if (!session || session->FindDatabaseFor(databaseName_, this)) return;
    TVellumSession* defaultSession = DefaultSession();
    if (!defaultSession || defaultSession == session) return;
    // A database component made before its session existed stayed with "Default".
    if (TVellumDatabase* stray = defaultSession->FindDatabaseFor(databaseName_, this)) stray->BindToOwnSession();
}

// ---------------------------------------------------------------------------------------------
// Opening and closing

void TVellumDataSet::OpenCursor(bool infoQuery)
{
    // The framework's OpenCursor is called last, when the database is attached and cursor_ exists,
    // because InternalOpen returns at once without a cursor.
    positioned_ = false;
    AttachDatabase(arOpen, true);
    // A read-only database makes the dataset read-only too. readOnly_ is not reset here when the
    // database is writable.
    if (database_->ReadOnly) readOnly_ = true;
    // A cursor already made by MakeCursorOnly comes first, then the one supplied from outside, and
    // a new one is created only when there is neither.
    if (!cursor_) cursor_ = SuppliedCursor ? SuppliedCursor : CreateCursor();
    if (!cursor_) throw EVellumException(20001, "Error creating table handle");
    tw::TDataSet::OpenCursor(infoQuery);
}

// Prepares the cursor without making the dataset active. A later Open uses it, as OpenCursor keeps
// a cursor_ that is set; FreeCursorOnly drops it if no open follows.
void TVellumDataSet::MakeCursorOnly()
{
    AttachDatabase(arOpen, true);
    try {
        if (database_->ReadOnly) readOnly_ = true;
        if (!cursor_) cursor_ = CreateCursor();
        if (!cursor_) throw EVellumException(20001, "Error creating table handle");
    } catch (...) {
        // Gives back the arOpen reason, or the database would stay attached with no cursor to
        // close it by.
        AttachDatabase(arOpen, false);
        throw;
    }
}

void TVellumDataSet::FreeCursorOnly()
{
    // In an active dataset the cursor belongs to the open state and is freed by CloseCursor.
    if (Active()) return;
    FreeCursor();
    AttachDatabase(arOpen, false);
}

void TVellumDataSet::OpenOverCursorOnly(bool projected)
{
    Open();
    // Set after Open, since InternalClose resets it and an earlier value could be lost.
    projected_ = projected;
}

void TVellumDataSet::InternalOpen()
{
    // Order matters here: the field definitions come first, the fields are made from them and
    // bound, and only then are the calculated area, the filter and the range set up.
    if (!cursor_) return;
    BookmarkSize = kBookmarkSize;
    try {
        // The definitions can stay only if the fields of the last open were kept and the new
        // result has the same shape. Otherwise the list is marked as out of date, so that
        // UpdateFieldDefs fills it from the cursor again.
        if (!SameResultShape || !KeptFields) {
            FieldDefs().Updated = false;
            UpdateFieldDefs();
        }
        LoadIndexFieldMap();
        FreeOldRecord();
        if (DefaultFields()) CreateFields();
        BindFields(true);
        if (DefaultFields()) ShowProjectionLabels();
    } catch (...) {
        // A failure leaves no half-prepared cursor behind; a supplied one is merely let go, since
        // FreeCursor does not delete it.
        FreeCursor();
        throw;
    }
    // Calculated fields lie in the same buffer as the record, so its size grows by their area,
    // taken after the fields are bound.
    if (CalcFieldsSize() > 0) cursor_->RecordBufferSize += CalcFieldsSize();
    if (Filtered())
        ApplyFilter();
    else
        RemoveFilter();
    // The key buffers are made as they are first used.
    FreeKeyBuffers();
    // With the key buffers just freed there is no stored range to clear, so this comes down to the
    // cursor's CancelRange.
    ClearCursorRange();
    CursorReady();
    // No record of this open has been posted yet, so GetRecord must really read.
    fetched_ = false;
}

void TVellumDataSet::ShowProjectionLabels()
{
    for (tw::TField* field : Fields()) {
        const int32_t fieldNo = field->FieldNo();
        // Field numbers count from 1 and the projection from 0, hence the subtraction. Calculated
        // fields have no column there and keep their own label.
        if (field->FieldKind() == tw::fkData && fieldNo > 0 && fieldNo <= cursor_->ProjectionFieldDefs.Count())
            field->DisplayLabel = cursor_->ProjectionFieldDefs.Field(fieldNo - 1)->DisplayName;
    }
}

void TVellumDataSet::InternalInitFieldDefs()
{
    // Cleared before the cursor is looked at, so without one the list ends up empty rather than
    // stale.
    FieldDefs().Clear();
    if (!cursor_) return;
    cursor_->DesignMode = DesignTimeFlag;
    // The cursor's lists must be current before they are copied. From them come the framework's
    // definitions, the advanced ones, the foreign keys and the constraints, so all of these
    // describe the same state of the table.
    cursor_->RefreshFieldDefs();
    const TVellumFieldDefs& fields = cursor_->ProjectionFieldDefs;
    if (KeepsEngineFieldDefs()) EngineFieldDefs.Assign(fields);
    EngineFieldDefsToFieldDefs(fields, cursor_->ConstraintDefs, FieldDefs());
    EngineDefsToAdvFieldDefs(fields, cursor_->TableFieldDefs, cursor_->ConstraintDefs, AdvFieldDefs);
    ConstraintDefsToForeignKeyDefs(cursor_->ConstraintDefs, ForeignKeyDefs);
    ConstraintDefs.Assign(cursor_->ConstraintDefs);
}

void TVellumDataSet::CloseCursor()
{
    positioned_ = false;
    // The base class closes first, because its close still uses the cursor and its buffers; the
    // second function then drops the database reason, the cursor and the definitions.
    tw::RunThenCleanUp([&] { tw::TDataSet::CloseCursor(); },
                       [&] {
                           AttachDatabase(arOpen, false);
                           if (cursor_) FreeCursor();
                           // The advanced definitions belong to the fields: if InternalClose kept
                           // those, these stay for the next open too. DropKeptFields clears both
                           // together.
                           if (!KeptFields) AdvFieldDefs.Clear();
                           EngineIndexDefs.Clear();
                       });
}

void TVellumDataSet::InternalClose()
{
    if (cursor_) {
        FreeOldRecord();
        FreeKeyBuffers();
    }
    BindFields(false);
    // Only fields the dataset made itself are concerned. Kept ones spare the next open the
    // rebuilding, if SameResultShape then holds.
    if (DefaultFields()) {
        if (KeepsFieldsOnClose())
            KeptFields = true;
        else
            DestroyFields();
    }
    indexFieldCount_ = 0;
    indexFieldMap_.clear();
    keySize_ = 0;
    // The mark counts for one open, so SetProjection and OpenOverCursorOnly set it after their
    // Open.
    projected_ = false;
}

void TVellumDataSet::DropKeptFields()
{
    // An active dataset is using the fields, so they can go only after it is closed.
    if (!KeptFields || Active()) return;
    KeptFields = false;
    DestroyFields();
    AdvFieldDefs.Clear();
}

void TVellumDataSet::FreeCursor()
{
    // cursor_ is emptied before the cursor goes, so a second call finds nothing and nothing
    // reaches a cursor that is being deleted.
    TVellumCursor* cursor = std::exchange(cursor_, nullptr);
    if (!cursor) return;
    if (cursor == SuppliedCursor) {
        // Kept for the next open: nothing of this open's buffers may stay with it.
        cursor->RecordBuffer = nullptr;
        cursor->OldRecordBuffer = nullptr;
        return;
    }
    // Takes back the mark SetProjection may have set, now that this dataset gives the cursor up.
    cursor->ProjectionOwnedOutside = false;
    delete cursor;
}

void TVellumDataSet::SetActive(bool value)
{
    // Edits are cancelled before the base class closes, while the cursor and the record buffers
    // are still there to cancel with.
    if (!value && IsEditing(State())) InternalCancel();
    tw::TDataSet::SetActive(value);
}

void TVellumDataSet::FreeOldRecord()
{
    // The pointer is emptied with the release, so open, close and the destructor can each call
    // this without regard to the others.
    if (oldRecord_) MemoryManager().FreeAndNillMem(oldRecord_);
}

// ---------------------------------------------------------------------------------------------
// Record buffers

void* TVellumDataSet::CurrentRecordBuffer()
{
    // Picks the buffer that field access works on in the present state. Browsing asks IsEmpty
    // first, and nullptr there makes GetFieldData report no value. Editing and inserting take the
    // active buffer without that test, so a first record can be filled in. A state not listed gets
    // nullptr.
    switch (State()) {
    case tw::dsBrowse: return IsEmpty() ? nullptr : ActiveBuffer();
    case tw::dsEdit:
    case tw::dsInsert: return ActiveBuffer();
    case tw::dsSetKey: return CurrentKeyBuffer;
    case tw::dsCalcFields: return CalcBuffer();
    case tw::dsFilter: return filterBuffer_;
    default: return nullptr;
    }
}

namespace {
// Record buffers a dataset keeps for its next open: the few of one open.
constexpr size_t kSpareRecords = 4;
} // namespace

tw::TRecordBuffer TVellumDataSet::AllocRecordBuffer()
{
    if (!cursor_) NilPointer(10052);
    // Room for the cursor's record, with its bookmark bytes, followed by the calculated fields.
    const int64_t size = cursor_->RecordSize + CalcFieldsSize();
    if (!spareRecords_.empty()) {
        // The spares share one size, held in spareRecordSize_. If they have 200 bytes and this
        // open needs 240, the whole stock is freed and new buffers are made.
        if (spareRecordSize_ == size) {
            void* block = spareRecords_.back();
            spareRecords_.pop_back();
            // As fresh as a new one.
            std::memset(block, 0, static_cast<size_t>(size));
            return static_cast<tw::TRecordBuffer>(block);
        }
        FreeSpareRecordBuffers();
    }
    return static_cast<tw::TRecordBuffer>(MemoryManager().AllocMem(size));
}

void TVellumDataSet::FreeRecordBuffer(tw::TRecordBuffer& buffer)
{
    if (!cursor_) NilPointer(10053);
    void* block = std::exchange(buffer, nullptr);
    // The cursor must not go on pointing at a buffer that is freed or waits among the spares, as
    // its next read would write there.
    if (cursor_->RecordBuffer == block) cursor_->RecordBuffer = nullptr;
    if (block && spareRecords_.size() < kSpareRecords && KeepsRecordBuffers()) {
        // The size is asked of the block, since the cursor's record size may differ by now from
        // the one the block was made with. The first spare fixes the size, and a block of another
        // size is freed.
        const int64_t size = MemoryManager().GetMemSize(block);
        if (spareRecords_.empty() || size == spareRecordSize_) {
            spareRecords_.reserve(kSpareRecords);
            spareRecords_.push_back(block);
            spareRecordSize_ = size;
            return;
        }
    }
    MemoryManager().FreeAndNillMem(block);
}

void TVellumDataSet::FreeSpareRecordBuffers() noexcept
{
    // Declared noexcept because the destructor relies on it; a failure with one block does not
    // keep the others from being freed.
    for (void*& block : spareRecords_) {
        try {
            MemoryManager().FreeAndNillMem(block);
        } catch (...) {
            // a broken guard was reported where the buffer was used; nothing more to do here
        }
    }
    spareRecords_.clear();
}

uint16_t TVellumDataSet::GetRecordSize()
{
    if (!cursor_) NilPointer(10055);
    return static_cast<uint16_t>(cursor_->RecordSize);
}

void TVellumDataSet::InternalInitRecord(tw::TRecordBuffer buffer)
{
    if (!cursor_) NilPointer(10054);
    cursor_->InitRecordBuffer(buffer, true);
}

void TVellumDataSet::InitRecord(tw::TRecordBuffer buffer)
{
    tw::TDataSet::InitRecord(buffer);
    // A new record has no place in the table yet, so its ID is filled with FF bytes. The flag
    // bfInserted makes GetCurrentRecord turn the buffer away, as it accepts bfCurrent alone. Both
    // are written after the base class has initialised the buffer.
    std::memset(buffer + RecordDataSize(), 0xFF, kRecordIDSize);
    buffer[RecordDataSize() + kRecordIDSize] = tw::bfInserted;
}

void TVellumDataSet::ClearCalcFields(tw::TRecordBuffer buffer)
{
    if (!buffer) NilPointer(10039);
    if (!cursor_) NilPointer(10040);
    // Zeroing the area sets the leading byte of each calculated slot to 0, which GetFieldData
    // reads as null.
    if (CalcFieldsSize() > 0)
        std::memset(buffer + cursor_->CalcFieldsOffset, 0, static_cast<size_t>(CalcFieldsSize()));
}

tw::TGetResult TVellumDataSet::GetRecord(tw::TRecordBuffer buffer, tw::TGetMode mode, bool doCheck)
{
    // Fills the buffer in four parts: record data from the cursor, calculated fields, record ID
    // and flag. The cursor steps from its own position, so that position is first brought in line
    // with the dataset's current buffer unless somebody placed it on purpose.
    if (!cursor_) NilPointer(10041);
    const uint8_t engineMode = mode == tw::gmCurrent ? grmCurrent : mode == tw::gmNext ? grmNext : grmPrior;
    const int32_t r = RecordDataSize();
    // A record just posted is in the cursor's buffer already.
    const bool fetched = fetched_ && mode == tw::gmCurrent && cursor_->RecordBuffer;
    // Copies record data, ID and flag; the calculated fields behind them are worked out afresh
    // below.
    if (fetched && cursor_->RecordBuffer != buffer)
        std::memcpy(buffer, cursor_->RecordBuffer, static_cast<size_t>(r + kBookmarkSize));
    // From here on the cursor reads into the caller's buffer and keeps pointing at it afterwards.
    cursor_->RecordBuffer = buffer;
    // positioned_ says the cursor was placed deliberately and must not be moved. A cursor at
    // either end also stays, as a step from there has its own meaning. In the other cases the ID
    // of the current buffer is taken over, so that next and prior start from the record the
    // dataset shows.
    if (!positioned_ && !fetched && !cursor_->AtBegin && !cursor_->AtEnd && Active() && BufferCount() > 1 &&
        ActiveBuffer()) {
        const int current = CurrentRecord();
        if (current >= 0 && current < BufferCount())
            std::memcpy(&cursor_->CurrentRecordID, Buffers(current) + r, kRecordIDSize);
    }
    const uint8_t answer = fetched ? grOK : cursor_->GetRecord(engineMode);
    // Both marks serve one call; left set, they would make a later call skip its read or its
    // positioning.
    fetched_ = false;
    positioned_ = false;
    switch (answer) {
    case grOK:
        // The area is emptied first, so a calculated field that gets no value this time shows null
        // and not what the buffer held before.
        ClearCalcFields(buffer);
        GetCalcFields(buffer);
        // The ID is taken after the read, when the cursor stands on the record it delivered.
        // Buffers(...) + r in a later call relies on it.
        std::memcpy(buffer + r, &cursor_->CurrentRecordID, kRecordIDSize);
        buffer[r + kRecordIDSize] = tw::bfCurrent;
        return tw::grOK;
    case grBOF: return tw::grBOF;
    case grEOF: return tw::grEOF;
    default:
        // Without doCheck the caller gets grError and decides for itself. Reaching either end is
        // an ordinary answer, not an error.
        if (doCheck) throw EVellumException(10026, "Cannot retreive record");
        return tw::grError;
    }
}

bool TVellumDataSet::GetCurrentRecord(tw::TRecordBuffer buffer)
{
    // An inserted record, or a buffer marked as begin or end, has no stored record that could be
    // read.
    if (!cursor_ || IsEmpty() || GetBookmarkFlag(ActiveBuffer()) != tw::bfCurrent) return false;
    // The cursor may stand elsewhere, for instance after filling the other buffers, so it is
    // brought to the active record before the read.
    UpdateCursorPos();
    struct BufferBack {
        TVellumCursor& cursor;
        void* saved;
        // Restores the cursor's buffer on each way out, also when GetRecord throws; otherwise the
        // cursor would keep a pointer to memory the caller may free.
        ~BufferBack() { cursor.RecordBuffer = saved; }
    } back{*cursor_, cursor_->RecordBuffer};
    cursor_->RecordBuffer = buffer;
    return cursor_->GetRecord(grmCurrent) == grOK;
}

// ---------------------------------------------------------------------------------------------
// Field values

int32_t TVellumDataSet::TableFieldNoOf(const tw::TField* field) const
{
    // Leads from a field to its column in the table by way of the projection. Calculated fields
    // and numbers outside the projection give -1. The result counts from 0, which is why
    // GetIsIndexField adds 1.
    if (!cursor_ || field->FieldKind() != tw::fkData || field->FieldNo() <= 0 ||
        field->FieldNo() > cursor_->ProjectionFieldDefs.Count())
        return -1;
    return cursor_->ProjectionFieldDefs.Field(field->FieldNo() - 1)->TableFieldNo;
}

bool TVellumDataSet::GetFieldData(tw::TField* field, void* buffer)
{
    // Returns false for null. With a null buffer it just answers whether there is a value, so each
    // branch passes that question on without copying.
    void* record = CurrentRecordBuffer();
    if (!Active() || !record) return false;
    if (!cursor_) NilPointer(10050);
    if (field->FieldNo() > 0 && field->FieldKind() == tw::fkData) {
        const int32_t index = field->FieldNo() - 1;
        const TVellumFieldDef& column = *cursor_->ProjectionFieldDefs.Field(index);
        const Conversion conversion = ConversionOf(column, *field);
        if (conversion == Conversion::None) return cursor_->GetFieldData(index, buffer, record);
        if (conversion == Conversion::Wide) {
            // The cursor hands out where the characters are (not aligned in the record); the
            // field wants them.
            const char16_t* text = nullptr;
            if (!cursor_->GetFieldData(index, buffer ? &text : nullptr, record)) return false;
            if (buffer) {
                const auto* source = reinterpret_cast<const uint8_t*>(text);
                auto* target = static_cast<uint8_t*>(buffer);
                // The smaller of the two sizes limits the copy, less two bytes for the closing
                // zero: a field of 22 bytes over a column of 42 leaves room for 20, that is ten
                // characters.
                const int32_t room = std::min(field->DataSize(), column.DataSize) - 2;
                // Counts bytes in steps of two and stops where both are zero. One zero byte is no
                // end: the letter A is stored as 41 00.
                int32_t n = 0;
                while (n < room && (source[n] != 0 || source[n + 1] != 0)) n += 2;
                std::memcpy(target, source, static_cast<size_t>(n));
                target[n] = 0;
                target[n + 1] = 0;
            }
            return true;
        }
        // The cursor delivers the column's own form here first, as the caller's buffer is laid out
        // for the field and may have another size.
        uint8_t stored[16] = {};
        if (!cursor_->GetFieldData(index, buffer ? stored : nullptr, record)) return false;
        if (buffer) Widen(conversion, column, stored, *field, buffer);
        return true;
    }
    // A calculated field: a record the table hands the filter has no calculated area.
    if (State() == tw::dsFilter && !filterBufferIsOwn_) return false;
    // A calculated slot starts with one byte that tells whether there is a value; the value itself
    // follows from slot + 1.
    const uint8_t* slot = static_cast<const uint8_t*>(record) + cursor_->CalcFieldsOffset + field->Offset();
    if (!slot[0]) return false;
    if (buffer) std::memcpy(buffer, slot + 1, static_cast<size_t>(field->DataSize()));
    return true;
}

void TVellumDataSet::SetFieldData(tw::TField* field, const void* buffer)
{
    const tw::TDataSetState state = State();
    // Apart from editing, values are also written while a key is filled, while fields are
    // calculated and while a filter record is built, so those states are let through.
    switch (state) {
    case tw::dsEdit:
    case tw::dsInsert:
    case tw::dsSetKey:
    case tw::dsCalcFields:
    case tw::dsFilter:
    case tw::dsNewValue:
    case tw::dsInternalCalc: break;
    default: throw EVellumException(10007, "Dataset not in edit or insert mode");
    }
    // A key can hold only what the index is made of. If no index map is loaded, the count is 0 and
    // any data field passes.
    if (state == tw::dsSetKey &&
        (field->FieldKind() != tw::fkData || (indexFieldCount_ > 0 && !GetIsIndexField(field))))
        throw EVellumException(20019, "Field %s is not in the current index", {field->DisplayName()});
    void* record = CurrentRecordBuffer();
    if (!cursor_) NilPointer(10051);
    // In these three states the write is part of an internal step and not a change by the user, so
    // no field-change event is raised.
    const bool announce = state != tw::dsCalcFields && state != tw::dsFilter && state != tw::dsNewValue;
    if (field->FieldKind() != tw::fkData || field->FieldNo() <= 0) {
        if (!record || (state == tw::dsFilter && !filterBufferIsOwn_)) return;
        uint8_t* slot = static_cast<uint8_t*>(record) + cursor_->CalcFieldsOffset + field->Offset();
        // Keeps the slot layout GetFieldData reads: 1 and the value, or 0 and zeros, so nothing of
        // an old value stays behind a null.
        slot[0] = buffer != nullptr;
        if (buffer)
            std::memcpy(slot + 1, buffer, static_cast<size_t>(field->DataSize()));
        else
            std::memset(slot + 1, 0, static_cast<size_t>(field->DataSize()));
        if (announce) DataEvent(tw::deFieldChange, reinterpret_cast<intptr_t>(field));
        return;
    }
    // Runs before anything is stored, so a value the validation refuses leaves the record as it
    // was.
    field->Validate(buffer);
    const int32_t index = field->FieldNo() - 1;
    const TVellumFieldDef& column = *cursor_->ProjectionFieldDefs.Field(index);
    const Conversion conversion = ConversionOf(column, *field);
    uint8_t stored[16] = {};
    const void* data = buffer;
    // A null buffer goes to the cursor as it is and sets the field to null. Wide text needs no
    // conversion on this way either, while reading has to fetch the characters through a pointer.
    if (buffer && conversion != Conversion::None && conversion != Conversion::Wide) {
        Narrow(conversion, column, buffer, *field, stored);
        data = stored;
    }
    cursor_->SetFieldData(index, data, record);
    if (announce) DataEvent(tw::deFieldChange, reinterpret_cast<intptr_t>(field));
}

// ---------------------------------------------------------------------------------------------
// Bookmarks

void TVellumDataSet::GetBookmarkData(tw::TRecordBuffer buffer, void* data)
{
    if (!buffer) NilPointer(10034);
    if (!data) NilPointer(10035);
    if (!cursor_) NilPointer(10036);
    auto* bookmark = static_cast<uint8_t*>(data);
    std::memcpy(bookmark, buffer + RecordDataSize(), kRecordIDSize);
    // The closing byte is a fixed 0 and not the buffer's flag, so two bookmarks of the same record
    // are equal byte for byte.
    bookmark[kRecordIDSize] = 0;
}

void TVellumDataSet::SetBookmarkData(tw::TRecordBuffer buffer, const void* data)
{
    if (!cursor_) NilPointer(10058);
    if (!buffer) NilPointer(10061);
    // Without data the ID in the buffer stays as it is.
    if (data) std::memcpy(buffer + RecordDataSize(), data, kRecordIDSize);
}

tw::TBookmarkFlag TVellumDataSet::GetBookmarkFlag(tw::TRecordBuffer buffer)
{
    if (!buffer) NilPointer(10059);
    if (!cursor_) NilPointer(10060);
    // Any byte other than the three named counts as an ordinary current record.
    switch (buffer[RecordDataSize() + kRecordIDSize]) {
    case tw::bfBOF: return tw::bfBOF;
    case tw::bfEOF: return tw::bfEOF;
    case tw::bfInserted: return tw::bfInserted;
    default: return tw::bfCurrent;
    }
}

void TVellumDataSet::SetBookmarkFlag(tw::TRecordBuffer buffer, tw::TBookmarkFlag flag)
{
    if (!cursor_) NilPointer(10057);
    buffer[RecordDataSize() + kRecordIDSize] = flag;
}

void TVellumDataSet::InternalGotoBookmark(const void* bookmark)
{
    if (!bookmark) NilPointer(10037);
    if (!cursor_) NilPointer(10038);
    // Moves the cursor's position without reading. The bookmark must offer at least kRecordIDSize
    // bytes, since no length comes with the pointer.
    SetRecordID(*cursor_, bookmark);
}

void TVellumDataSet::InternalSetToRecord(tw::TRecordBuffer buffer)
{
    if (!cursor_) NilPointer(10046);
    if (!buffer) NilPointer(10047);
    // The ID behind the record data has the form of a bookmark, so a buffer can serve as one.
    InternalGotoBookmark(buffer + RecordDataSize());
}

bool TVellumDataSet::BookmarkValid(const tw::TBookmark& bookmark)
{
    if (!cursor_) NilPointer(10064);
    // Shorter data cannot hold a record ID and would be read past its end.
    if (bookmark.size() < static_cast<size_t>(kRecordIDSize)) return false;
    // The test moves the cursor; the keeper brings it back, so asking does not change where the
    // dataset stands.
    PositionKeeper keep(*cursor_);
    SetRecordID(*cursor_, bookmark.data());
    return cursor_->RecordExists();
}

int TVellumDataSet::CompareBookmarks(const tw::TBookmark& bookmark1, const tw::TBookmark& bookmark2)
{
    if (!cursor_) NilPointer(10063);
    // Two empty bookmarks are equal, and an empty one sorts after one that has content.
    if (bookmark1.empty() || bookmark2.empty())
        return bookmark1.empty() == bookmark2.empty() ? 0 : bookmark1.empty() ? 1 : -1;
    PositionKeeper keep(*cursor_);
    // The cursor works on a scratch buffer during the comparison, so whatever it reads does not
    // overwrite the record the dataset shows. Declared after keep, this is undone first, and the
    // position is restored afterwards.
    struct BufferSwap {
        TVellumCursor& cursor;
        void* saved;
        void* scratch;
        ~BufferSwap()
        {
            cursor.RecordBuffer = saved;
            cursor.FreeRecordBuffer(scratch);
        }
    } swap{*cursor_, cursor_->RecordBuffer, cursor_->AllocRecordBuffer()};
    cursor_->RecordBuffer = swap.scratch;
    // A bookmark of a record that is gone sorts before every other one.
    auto position = [&](const tw::TBookmark& bookmark) -> int64_t {
        if (bookmark.size() < static_cast<size_t>(kRecordIDSize)) return -1;
        // Needed although BookmarkValid sets the same ID: its keeper restores the position it
        // found, so the cursor must already stand on the bookmark for GetRecNo to count the right
        // record.
        SetRecordID(*cursor_, bookmark.data());
        return BookmarkValid(bookmark) ? cursor_->GetRecNo() : -1;
    };
    const int64_t first = position(bookmark1);
    const int64_t second = position(bookmark2);
    // Compares record numbers in the present order: 3 against 7 gives -1, and two records that are
    // both gone give 0.
    return first == second ? 0 : first > second ? 1 : -1;
}

// ---------------------------------------------------------------------------------------------
// BLOBs

std::unique_ptr<tw::TStream> TVellumDataSet::CreateBlobStream(tw::TField* field, tw::TBlobStreamMode mode)
{
    if (mode != tw::bmRead && readOnly_) throw EVellumException(10107, "Dataset is in read only mode");
    // The stream opens the BLOB in its constructor, so a state that does not allow writing is
    // reported here and not at the first write.
    return std::make_unique<TVellumBlobStream>(field, mode);
}

TVellumLocalBLOBStream* TVellumDataSet::OpenBlob(tw::TField* field, tw::TBlobStreamMode mode)
{
    if (!cursor_) NilPointer(10108);
    if (mode != tw::bmRead && !IsEditing(State()))
        throw EVellumException(10111, "Dataset not in edit or insert mode");
    // Framework and engine number their modes separately, so they are translated by name.
    const uint8_t engineMode = mode == tw::bmRead ? bmRead : mode == tw::bmWrite ? bmWrite : bmReadWrite;
    // The stream reads the field's reference in the buffer; the cursor keeps its position, so
    // that the dataset's window of records stays where it is.
    void* record = CurrentRecordBuffer();
    cursor_->RecordBuffer = record;
    // Without a record buffer there is no stored reference to go by, so that case is treated like
    // an insert.
    const bool newRecord = !record || State() == tw::dsInsert;
    TVellumStream* stream = cursor_->OpenBlob(newRecord, field->FieldNo() - 1, engineMode);
    // TVellumBlobStream sets Owner and Modified on the result, which this class of stream
    // provides; another kind cannot be used.
    auto* local = dynamic_cast<TVellumLocalBLOBStream*>(stream);
    if (!local) NilPointer(10108);
    return local;
}

void TVellumDataSet::CloseBlob(tw::TField* field)
{
    if (!cursor_) NilPointer(10108);
    // Between opening and closing, other calls may have given the cursor another buffer, so the
    // present record is set again before the BLOB is closed.
    cursor_->RecordBuffer = CurrentRecordBuffer();
    cursor_->CloseBlob(field->FieldNo() - 1);
}

bool TVellumDataSet::IsWideMemoField(tw::TField* field)
{
    if (!cursor_) NilPointer(11233);
    // Columns count from 0 here, so a field without a column number ends up at -1 and is refused
    // by the check below.
    const int32_t index = field->FieldNo() - 1;
    const int32_t count = cursor_->ProjectionFieldDefs.Count();
    if (index < 0 || index >= count)
        throw EVellumException(11234, "Invalid field number - FieldNo = %d, FieldCount = %d", {index, count});
    return cursor_->ProjectionFieldDefs.Field(index)->FieldType == FieldTypes::WideMemo;
}

// ---------------------------------------------------------------------------------------------
// Key buffers and index information

void TVellumDataSet::AllocKeyBuffers()
{
    if (!cursor_) NilPointer(10281);
    FreeKeyBuffers();
    try {
        for (void*& buffer : keyBuffers_) buffer = ClearKeyBuffer(cursor_->AllocKeyBuffer());
    } catch (...) {
        // Either the whole set exists or none of it, so a failure halfway leaves no mixture.
        FreeKeyBuffers();
        throw;
    }
}

void TVellumDataSet::AllocKeyBuffer(void*& buffer)
{
    if (!cursor_) NilPointer(10281);
    // Makes one key buffer at its first use; one that exists keeps its contents.
    if (buffer || !UsesKeyBuffers()) return;
    void* made = cursor_->AllocKeyBuffer();
    try {
        ClearKeyBuffer(made);
    } catch (...) {
        MemoryManager().FreeAndNillMem(made);
        throw;
    }
    // Handed over only after it was cleared, so the caller's slot does not get a buffer with
    // undefined contents.
    buffer = made;
}

void TVellumDataSet::FreeKeyBuffers()
{
    for (void*& buffer : keyBuffers_)
        if (buffer) MemoryManager().FreeAndNillMem(buffer);
    // CurrentRecordBuffer hands this pointer out in dsSetKey, so it must not outlive the buffers.
    CurrentKeyBuffer = nullptr;
}

void* TVellumDataSet::ClearKeyBuffer(void* buffer)
{
    if (!cursor_) NilPointer(10280);
    cursor_->InitKeyBuffer(buffer);
    return buffer;
}

bool TVellumDataSet::ClearCursorRange()
{
    if (!cursor_) NilPointer(10287);
    // The byte right behind the record data in a key buffer is nonzero once that end of a range
    // has been set.
    auto inRange = [&](void* key) { return key && static_cast<uint8_t*>(key)[RecordDataSize()] != 0; };
    void* start = keyBuffers_[kbCurRangeStart];
    void* end = keyBuffers_[kbCurRangeEnd];
    const bool hadRange = inRange(start) || inRange(end);
    if (hadRange) {
        ClearKeyBuffer(start);
        ClearKeyBuffer(end);
    }
    // Also runs when the buffers show no range, so the cursor is without one in any case; the
    // result tells whether there was one.
    cursor_->CancelRange();
    return hadRange;
}

void TVellumDataSet::LoadIndexFieldMap()
{
    // Emptied first, so a cursor without an index leaves an empty map, which SetFieldData takes as
    // leave to fill any data field.
    indexFieldMap_.clear();
    indexFieldCount_ = 0;
    keySize_ = 0;
    if (!cursor_ || cursor_->IndexName.empty()) return;
    const TVellumIndexDef* index = cursor_->GetIndexDefs()->FindByName(cursor_->IndexName);
    if (!index) throw EVellumException(10325, "Cannot find index %s", {cursor_->IndexName});
    indexFieldCount_ = index->ColumnCount();
    for (const TVellumIndexColumn& column : index->Columns) {
        const int32_t position = cursor_->TableFieldDefs.IndexOfName(column.FieldName);
        // Stored counting from 1: the column at position 2 becomes 3. A name that is not found
        // gives 0, which matches no field, because GetIsIndexField looks for numbers from 1 up.
        indexFieldMap_.push_back(static_cast<uint16_t>(position + 1));
        if (position >= 0) keySize_ += cursor_->TableFieldDefs.Field(position)->DataSize;
    }
}

bool TVellumDataSet::GetIsIndexField(tw::TField* field)
{
    const int32_t tableFieldNo = TableFieldNoOf(field);
    return tableFieldNo >= 0 &&
           std::find(indexFieldMap_.begin(), indexFieldMap_.end(), tableFieldNo + 1) != indexFieldMap_.end();
}

void TVellumDataSet::ChangeIndex(const std::string& indexName)
{
    // A range is made of values of the old index, so it goes before the index changes. The cursor
    // is then put on the current record, so that the new order is entered from there.
    ClearCursorRange();
    UpdateCursorPos();
    if (cursor_) {
        cursor_->ResetView();
        cursor_->SetIndexName(indexName);
    }
    keySize_ = 0;
    indexFieldCount_ = 0;
    LoadIndexFieldMap();
}

// ---------------------------------------------------------------------------------------------
// What the SQL layer uses

tw::TField* TVellumDataSet::FieldForValue(int32_t fieldNo, bool tableNumbering) const
{
    int32_t index = fieldNo;
    if (tableNumbering) {
        // In table numbering the projection is searched for the column. If it appears there more
        // than once, the last one counts; if it is absent, the result is nullptr.
        index = -1;
        for (int32_t i = 0; i < cursor_->ProjectionFieldDefs.Count(); ++i)
            if (cursor_->ProjectionFieldDefs.Field(i)->TableFieldNo == fieldNo) index = i;
    }
    return index >= 0 ? FieldByNumber(index + 1) : nullptr;
}

namespace {

// The column a value of the SQL layer names, or nullptr for a number outside the list (the
// cursor then reports it).
const TVellumFieldDef* ValueColumn(const TVellumCursor& cursor, int32_t fieldNo, bool tableNumbering)
{
    // The same number means different columns in the two lists, so the caller's choice of
    // numbering must be the one used for FieldForValue as well.
    const TVellumFieldDefs& defs = tableNumbering ? cursor.TableFieldDefs : cursor.ProjectionFieldDefs;
    return fieldNo >= 0 && fieldNo < defs.Count() ? defs.Field(fieldNo) : nullptr;
}

} // namespace

void TVellumDataSet::GetFieldValue(TVellumVariant& value, int32_t fieldNo, bool copy, bool tableNumbering)
{
    if (!cursor_) NilPointer(10315);
    cursor_->RecordBuffer = CurrentRecordBuffer();
    const TVellumFieldDef* column = ValueColumn(*cursor_, fieldNo, tableNumbering);
    // BLOB columns are read through a stream on their field. One that is not in the projection has
    // no field and is left to the cursor, like the other types.
    tw::TField* field = column && IsBLOBType(column->FieldType) ? FieldForValue(fieldNo, tableNumbering) : nullptr;
    if (!field) {
        cursor_->GetFieldValue(value, fieldNo, copy, tableNumbering);
        return;
    }
    const uint8_t base = column->BaseDataType;
    // Gives the value its type before anything is read, so an empty BLOB leaves a null of the
    // right type.
    value.Clear(base);
    TVellumBlobStream stream(field, tw::bmRead);
    const int64_t size = stream.GetSize();
    if (size > 0) {
        // Texts keep their terminator in a value, as the cursor reads them.
        const int32_t terminator = base == BaseTypes::WIDEMEMO ? 2 : 1;
        // Size and terminator together must fit the 32-bit length of a value. A memo of 5 bytes
        // takes 6, a wide one of 10 takes 12.
        if (size > INT32_MAX - terminator) throw EVellumException(30055, "BLOB too large: %d bytes", {size});
        std::vector<uint8_t> bytes(static_cast<size_t>(size + terminator), 0);
        stream.Seek(0, tw::soBeginning);
        stream.ReadBuffer(bytes.data(), static_cast<int32_t>(size));
        // The vector ends with this block, so the value has to take over the contents and not the
        // address.
        value.SetData(bytes.data(), static_cast<int32_t>(bytes.size()), true, base);
    }
    // Closed by hand so that an error reaches the caller; the destructor would pass it to
    // HandleException.
    stream.Close();
}

void TVellumDataSet::SetFieldValue(const TVellumVariant& value, int32_t fieldNo, bool tableNumbering)
{
    if (!cursor_) NilPointer(10316);
    cursor_->RecordBuffer = CurrentRecordBuffer();
    const TVellumFieldDef* column = ValueColumn(*cursor_, fieldNo, tableNumbering);
    // A null is left to the cursor for BLOB columns too, as a stream could write an empty BLOB but
    // not a null.
    tw::TField* field = column && IsBLOBType(column->FieldType) && !value.IsNull()
                            ? FieldForValue(fieldNo, tableNumbering)
                            : nullptr;
    if (!field) {
        cursor_->SetFieldValue(value, fieldNo, nullptr, tableNumbering);
        return;
    }
    TVellumVariant data;
    // The conversion below changes the variant in place, and the caller's value is const, so the
    // work is done on a separate one.
    data.Assign(value, true);
    // BLOB and memo bytes go over as they stand, zero bytes included: a conversion would read
    // them as a text, up to the first zero.
    const auto isBytes = [](uint8_t type) { return type == BaseTypes::BLOB || type == BaseTypes::MEMO; };
    if (!isBytes(value.DataType) || !isBytes(column->BaseDataType)) data.CastTo(column->BaseDataType);
    // The value carries a closing zero (two in a wide memo) after its bytes; the field gets the
    // bytes.
    const int32_t terminator = data.DataType == BaseTypes::WIDEMEMO ? 2 : 1;
    // A memo value of 6 bytes writes 5. The maximum with 0 covers values shorter than their
    // terminator.
    const int32_t size = data.IsNull() ? 0 : std::max(data.DataSize - terminator, 0);
    // Opening for writing already cuts off the old contents, so an empty value needs no write to
    // replace them.
    TVellumBlobStream stream(field, tw::bmWrite);
    if (size > 0) stream.WriteBuffer(data.Data, size);
    // As in GetFieldValue, an explicit close lets a failure reach the caller.
    stream.Close();
}

void TVellumDataSet::GetCurrentRecordID(TVellumRecordID& recordID)
{
    if (!cursor_) NilPointer(11352);
    recordID = cursor_->CurrentRecordID;
}

void TVellumDataSet::AcquireTable()
{
    // Reports a closed dataset before cursor_ is used.
    CheckActive();
    cursor_->AcquireTable();
}

void TVellumDataSet::ReleaseTable()
{
    CheckActive();
    cursor_->ReleaseTable();
}

TVellumDataSet& TVellumDataSet::SetProjection(const std::vector<std::string>& fieldNames,
                                              const std::vector<std::string>& displayNames)
{
    // The new projection changes the field list, so the dataset is closed and opened again over
    // the same cursor. SuppliedCursor carries it across: FreeCursor sees it and does not delete
    // it, and OpenCursor picks it up again.
    if (!cursor_) NilPointer(10320);
    TVellumCursor* cursor = cursor_;
    cursor->SetProjection(fieldNames, displayNames);
    cursor->ProjectionOwnedOutside = true;
    SuppliedCursor = cursor;
    try {
        Close();
        Open();
    } catch (...) {
        SuppliedCursor = nullptr;
        // A reopen that failed left the cursor to nobody: it goes, and lets its table go.
        if (cursor_ != cursor) {
            cursor->ProjectionOwnedOutside = false;
            delete cursor;
        }
        throw;
    }
    // The cursor is in cursor_ again, and without this mark the next close deletes it as usual.
    SuppliedCursor = nullptr;
    // The flag stays while this dataset holds the cursor (FreeCursor clears it): a query that
    // is handed the cursor as its result shows the projection too.
    projected_ = true;
    return *this;
}

void TVellumDataSet::SetFilterExpression(TVellumExpression* expression)
{
    if (!cursor_) NilPointer(10300);
    cursor_->SetFilterExpression(expression);
}

TVellumDataSetService& TVellumDataSet::Service()
{
    // Made at the first request and kept, so callers share one object that lives as long as the
    // dataset.
    if (!service_) service_ = std::make_unique<TVellumDataSetAccess>(*this);
    return *service_;
}

bool TVellumDataSet::PSInTransaction()
{
    return cursor_ && cursor_->Session && cursor_->Session->InTransaction();
}

bool TVellumDataSet::PSUpdateRecord(tw::TUpdateKind kind, tw::TDataSet& delta)
{
    if (!OnUpdateRecord) return false;
    // Starts as uaFail, so a handler that sets nothing counts as not having applied the record.
    // Without a handler the answer is also false.
    tw::TUpdateAction action = tw::uaFail;
    OnUpdateRecord(delta, kind, action);
    return action == tw::uaApplied;
}

// ---------------------------------------------------------------------------------------------
// BLOB stream

TVellumBlobStream::TVellumBlobStream(tw::TField* field, tw::TBlobStreamMode mode)
{
    auto* dataSet = field ? dynamic_cast<TVellumDataSet*>(field->DataSet()) : nullptr;
    if (!dataSet) NilPointer(10108);
    if (mode != tw::bmRead && dataSet->ReadOnly()) throw EVellumException(10106, "Dataset is in read only mode");
    // The field is looked up by name in the dataset, so the stream works with the dataset's own
    // field object.
    field_ = dataSet->FieldByName(field->FieldName());
    dataSet_ = dataSet;
    local_ = dataSet->OpenBlob(field_, mode);
    // Lets the engine's stream report through LocalStreamFreed if it is closed before this one.
    local_->Owner = this;
    // Cleared here so that only changes made through this stream are announced when it closes.
    local_->Modified = false;
    if (mode != tw::bmWrite) return;
    try {
        // Writing replaces the contents: the BLOB is cut at the opening position. SetSize marks
        // the stream as modified when the cut succeeds, so opening for writing counts as a change
        // even if nothing is written.
        SetSize(Seek(0, tw::soCurrent));
    } catch (...) {
        try {
            // The destructor does not run when a constructor throws, so the opened BLOB has to be
            // closed here. The first error is the one passed on.
            Close();
        } catch (...) {
        }
        throw;
    }
}

TVellumBlobStream::~TVellumBlobStream()
{
    try {
        Close();
    } catch (...) {
        // A destructor must not throw, so a failure is handed to the framework's handler. Callers
        // who need to know call Close themselves.
        tw::HandleException(dataSet_);
    }
}

TVellumLocalBLOBStream& TVellumBlobStream::Local()
{
    // Reading, writing, seeking and sizing go through this check, so use after Close raises an
    // error instead of following a null pointer.
    if (!local_) throw EVellumException(10191, "BLOB stream is closed");
    return *local_;
}

int32_t TVellumBlobStream::Read(void* buffer, int32_t count)
{
    return Local().Read(buffer, count);
}

int32_t TVellumBlobStream::Write(const void* buffer, int32_t count)
{
    if (count <= 0) return 0;
    const int32_t written = Local().Write(buffer, count);
    // Set only when bytes were really written, so a failed write alone raises no change event.
    if (written > 0) local_->Modified = true;
    return written;
}

int64_t TVellumBlobStream::Seek(int64_t offset, tw::TSeekOrigin origin)
{
    return Local().Seek(offset, origin);
}

int64_t TVellumBlobStream::GetSize()
{
    return Local().GetSize();
}

void TVellumBlobStream::SetSize(int64_t newSize)
{
    Local().SetSize(newSize);
    // The size is read back, and the stream counts as modified only if the new size took effect.
    if (local_->GetSize() == newSize) local_->Modified = true;
}

void TVellumBlobStream::LocalStreamFreed(bool keptInRecord) noexcept
{
    // Closed under this stream: a change that went into the record is announced now, while the
    // dataset certainly exists; nothing is left to close later.
    local_ = nullptr;
    closed_ = true;
    if (keptInRecord) AnnounceChange();
}

void TVellumBlobStream::Close()
{
    if (closed_) return;
    // Set before the work, so a second call does nothing, be it from the destructor after a failed
    // close or from code that CloseBlob runs.
    closed_ = true;
    TVellumLocalBLOBStream* local = std::exchange(local_, nullptr);
    if (!local) return;
    // Read before CloseBlob, since the stream may be gone after it.
    const bool modified = local->Modified;
    // Cuts the way back, so that closing the BLOB does not call LocalStreamFreed and announce the
    // same change twice.
    local->Owner = nullptr;
    dataSet_->CloseBlob(field_);
    if (modified) AnnounceChange();
}

void TVellumBlobStream::AnnounceChange() noexcept
{
    // The field is marked first, so handlers of the event already see it as modified.
    if (auto* blob = dynamic_cast<tw::TBlobField*>(field_)) blob->Modified = true;
    try {
        dataSet_->DataEvent(tw::deFieldChange, reinterpret_cast<intptr_t>(field_));
    } catch (...) {
        // The change is in the record by now, so an error in a handler is reported and does not
        // undo or interrupt the closing.
        tw::HandleException(dataSet_);
    }
}

// ---------------------------------------------------------------------------------------------
// The engine's view

void TVellumDataSetAccess::SetDatabaseName(const std::string& name) { dataSet_.SetDatabaseName(name); }
std::string TVellumDataSetAccess::GetDatabaseName() const { return dataSet_.DatabaseName(); }
void TVellumDataSetAccess::SetSessionName(const std::string& name) { dataSet_.SetSessionName(name); }
std::string TVellumDataSetAccess::GetSessionName() const { return dataSet_.SessionName(); }
void TVellumDataSetAccess::SetInMemory(uint8_t inMemory) { dataSet_.SetInMemory(inMemory != 0); }
uint8_t TVellumDataSetAccess::GetInMemory() const { return dataSet_.InMemory() ? 1 : 0; }
void TVellumDataSetAccess::Open() { dataSet_.Open(); }
void TVellumDataSetAccess::Close() { dataSet_.CloseDataSet(); }
bool TVellumDataSetAccess::Active() const { return dataSet_.Active(); }
void TVellumDataSetAccess::Insert() { dataSet_.Insert(); }
void TVellumDataSetAccess::Edit() { dataSet_.Edit(); }
void TVellumDataSetAccess::Post() { dataSet_.Post(); }
void TVellumDataSetAccess::Cancel() { dataSet_.Cancel(); }
void TVellumDataSetAccess::First() { dataSet_.First(); }
void TVellumDataSetAccess::Next() { dataSet_.Next(); }
void TVellumDataSetAccess::Prior() { dataSet_.Prior(); }
bool TVellumDataSetAccess::Eof() { return dataSet_.Eof(); }
void TVellumDataSetAccess::Last() { dataSet_.Last(); }
bool TVellumDataSetAccess::Bof() { return dataSet_.Bof(); }
int64_t TVellumDataSetAccess::GetRecordCount() { return dataSet_.RecordCount(); }
int32_t TVellumDataSetAccess::FieldCount() { return dataSet_.FieldCount(); }

bool TVellumDataSetAccess::Locate(const std::string& fieldName, const TVellumVariant& value)
{
    // LocateWith takes a list of pointers to non-const values, hence the cast; the list here has a
    // single entry and no options are set.
    return dataSet_.LocateWith(fieldName, {const_cast<TVellumVariant*>(&value)}, 0);
}

int32_t TVellumDataSetAccess::FieldNoByName(const std::string& name)
{
    return dataSet_.FieldDefs().IndexOf(name);
}

std::unique_ptr<tw::TStream> TVellumDataSetAccess::CreateBlobStream(int32_t fieldNo, uint8_t mode)
{
    // The engine counts columns from 0 and the dataset's fields from 1, so column 0 is field 1.
    tw::TField* field = dataSet_.FieldByNumber(fieldNo + 1);
    if (!field) tw::DatabaseError(tw::SFieldIndexError, &dataSet_);
    // The number is taken as one of the framework's modes; OpenBlob later translates it into the
    // engine's.
    return dataSet_.CreateBlobStream(field, static_cast<tw::TBlobStreamMode>(mode));
}

void TVellumDataSetAccess::GetFieldValue(TVellumVariant& value, int32_t fieldNo, bool copy, bool tableNumbering)
{
    dataSet_.GetFieldValue(value, fieldNo, copy, tableNumbering);
}

void TVellumDataSetAccess::SetFieldValue(const TVellumVariant& value, int32_t fieldNo, bool flag)
{
    dataSet_.SetFieldValue(value, fieldNo, flag);
}

void TVellumDataSetAccess::GetCurrentRecordID(TVellumRecordID& recordID) { dataSet_.GetCurrentRecordID(recordID); }
void TVellumDataSetAccess::AcquireTable() { dataSet_.AcquireTable(); }
void TVellumDataSetAccess::ReleaseTable() { dataSet_.ReleaseTable(); }
void TVellumDataSetAccess::SetFilterExpression(TVellumExpression* expression)
{
    dataSet_.SetFilterExpression(expression);
}

void TVellumDataSetAccess::SetProjection(const std::vector<std::string>& names,
                                         const std::vector<std::string>& displayNames)
{
    dataSet_.SetProjection(names, displayNames);
}

void TVellumDataSetAccess::BatchUpdate(TVellumRecordBitmap*, const std::vector<std::string>& columnNames,
                                       const std::vector<TVellumVariant*>& values)
{
    dataSet_.BatchUpdate(columnNames, values);
}

void TVellumDataSetAccess::BatchDelete(TVellumRecordBitmap*) { dataSet_.BatchDelete(); }
TVellumCursor* TVellumDataSetAccess::Cursor() { return dataSet_.Cursor(); }

} // namespace vellum
