/*
 * Keeps whole tables in memory: fixed-size records sit in numbered slots spread over memory
 * blocks, and a bitmap with one bit per slot, set while the slot is free, tells which slots hold a
 * record. A record's PageNo is its slot number, and the lowest and highest used slots bound the
 * scans. The table layer keeps indexes, views and BLOB references in step with the store and
 * undoes its own steps when an insert or update fails. An insert stores the record before indexing
 * it; updates and deletes touch the indexes first. A load first restores capacity, bounds and
 * bitmap, then appended records fill the marked slots in order.
 */
#include "engine/storage/VellumMemEngine.h"

#include "engine/storage/VellumStreams.h"
#include "engine/storage/VellumTypes.h"

#include <algorithm>
#include <bit>
#include <cfenv>
#include <climits>
#include <cmath>
#include <cstring>
#include <vector>

namespace vellum {

namespace {

// Rounds up to whole bytes, so capacity 9 gives 16 / 8 = 2. The sum is done in 64 bits because
// adding 7 to a capacity near INT32_MAX would overflow an int32_t.
int64_t BitmapBytes(int32_t capacity)
{
    return (static_cast<int64_t>(capacity) + 7) / 8;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Database "MEMORY"

TVellumMemoryDatabaseData::TVellumMemoryDatabaseData()
{
    DatabaseName = "MEMORY";
}

TVellumMemoryDatabaseData::~TVellumMemoryDatabaseData()
{
    // The tables were created with a pointer to this database, so they are dropped while it is
    // still whole.
    DropAllTablesQuietly();
}

void TVellumMemoryDatabaseData::RegisterSession(TVellumBaseSession* session)
{
    // The ID is set before the base class registers the session, so the base class sees 0 there.
    session->SessionID = 0;
    TVellumDatabaseData::RegisterSession(session);
}

TVellumTableData* TVellumMemoryDatabaseData::CreateTableData(TVellumCursor* cursor)
{
    // The lock covers both the creation and the listing of the table. The catch block releases it
    // before passing the exception on, since no guard object does so here.
    Lock();
    try {
        auto* table = new TVellumMemoryTableData(this, cursor->MemoryTableAllocBy);
        table->TableName = cursor->TableName;
        AddTable(table);
        Unlock();
        return table;
    } catch (...) {
        Unlock();
        throw;
    }
}

// ---------------------------------------------------------------------------------------------
// Record store

TVellumMemoryRecordManager::TVellumMemoryRecordManager(TVellumMemoryTableData* table, int32_t growStep,
                                                       int32_t recordSize)
    : table_(table)
{
    if (recordSize <= 0) throw EVellumException(10011, "Invalid record size = %d", {recordSize});
    RecordSize = recordSize;
    // A step of zero or less selects the default. InsertRecord relies on a positive step, as it
    // adds the step to the capacity to make room for the next slot.
    growStep_ = growStep > 0 ? growStep : DefaultMemoryTableAllocBy;
    // Looks for the largest power of two of slots whose block still fits the retained block size.
    // With a limit of 1000 bytes and records of 100, 8 slots take 800 bytes and 16 would take
    // 1600, so the shift stops at 3. The product is 64-bit, so large records cannot overflow it.
    while (blockShift_ < 30 && (int64_t{2} << blockShift_) * recordSize <= TVellumMemoryManager::RetainedBlockSize)
        ++blockShift_;
    // Table of used slots per bitmap byte. A set bit means free, so the used count is 8 minus the
    // set bits: 0xFC has six set bits and therefore two records.
    for (int b = 0; b < 256; ++b) usedBits_[static_cast<size_t>(b)] = static_cast<uint8_t>(8 - std::popcount(static_cast<unsigned>(b)));
}

TVellumMemoryRecordManager::~TVellumMemoryRecordManager()
{
    FreeBlocks();
    if (bitmap_) MemoryManager().FreeAndNil(bitmap_);
}

// Leaves the bitmap, capacity_ and allocated_ as they are; SetCapacity resets those itself when it
// drops the blocks.
void TVellumMemoryRecordManager::FreeBlocks()
{
    for (uint8_t*& block : blocks_)
        if (block) MemoryManager().FreeAndNil(block);
    blocks_.clear();
}

bool TVellumMemoryRecordManager::SlotFree(int32_t slot) const
{
    // Slot 10 is bit 2 of byte 1. There is no bounds check, so callers compare the slot with the
    // bounds or the capacity first.
    return (bitmap_[slot >> 3] >> (slot & 7)) & 1u;
}

void TVellumMemoryRecordManager::SetBit(int32_t slot, bool free)
{
    SetBufferBit(free, slot, bitmap_);
}

// Makes room for at least the given number of slots and keeps the records already stored. It may
// move the first block, so a record address taken earlier must not be used after a growth.
// capacity_ is left to SetCapacity.
void TVellumMemoryRecordManager::Allocate(int32_t slots)
{
    const int32_t blockSlots = int32_t{1} << blockShift_;
    const int64_t blockBytes = static_cast<int64_t>(blockSlots) * RecordSize;
    // The bitmap first: slots the store never used read as free, so no stale bit can show a record.
    const int64_t oldBitmapBytes = bitmap_ ? BitmapBytes(allocated_) : 0;
    // Up to one block the exact number is taken, beyond that whole blocks. With 8 slots per block,
    // 5 stays 5 and 20 becomes 24. The cap keeps the rounded number within int32_t.
    const int32_t target = slots <= blockSlots ? slots : static_cast<int32_t>(std::min<int64_t>(
        (static_cast<int64_t>(slots) + blockSlots - 1) / blockSlots * blockSlots, INT32_MAX));
    const int64_t newBitmapBytes = BitmapBytes(target);
    // allocated_ is not advanced here. If a later block allocation throws, the next call computes
    // the old size from the unchanged allocated_ and marks the added bytes free again.
    if (newBitmapBytes > oldBitmapBytes) {
        void* bitmap = bitmap_;
        if (bitmap)
            MemoryManager().ReallocMem(bitmap, newBitmapBytes);
        else
            bitmap = MemoryManager().GetMem(newBitmapBytes);
        bitmap_ = static_cast<uint8_t*>(bitmap);
        std::memset(bitmap_ + oldBitmapBytes, 0xFF, static_cast<size_t>(newBitmapBytes - oldBitmapBytes));
    }
    // The first block up to its full size: reallocated while it is smaller, moved into a retained
    // block once it is whole.
    if (allocated_ < blockSlots && target > allocated_) {
        const int32_t first = std::min(target, blockSlots);
        const int64_t bytes = static_cast<int64_t>(first) * RecordSize;
        if (blocks_.empty()) {
            blocks_.reserve(1);
            blocks_.push_back(static_cast<uint8_t*>(first == blockSlots ? MemoryManager().GetRetainedMem(bytes)
                                                                        : MemoryManager().GetMem(bytes)));
        } else if (first < blockSlots) {
            void* block = blocks_[0];
            MemoryManager().ReallocMem(block, bytes);
            blocks_[0] = static_cast<uint8_t*>(block);
        } else {
            void* block = MemoryManager().GetRetainedMem(bytes);
            // Only the slots allocated so far are copied, because the old block ends there. The
            // old block is freed after the copy, so a failed allocation leaves the records where
            // they were.
            std::memcpy(block, blocks_[0], static_cast<size_t>(static_cast<int64_t>(allocated_) * RecordSize));
            MemoryManager().FreeAndNil(blocks_[0]);
            blocks_[0] = static_cast<uint8_t*>(block);
        }
        allocated_ = first;
    }
    // allocated_ advances with each block pushed, so an exception midway leaves it matching the
    // blocks that exist. The cap lets the loop end when the target is INT32_MAX.
    while (allocated_ < target) {
        // Room for the pointer before the block, so a failed push cannot lose the block.
        if (blocks_.size() == blocks_.capacity()) blocks_.reserve(blocks_.size() * 2 + 1);
        blocks_.push_back(static_cast<uint8_t*>(MemoryManager().GetRetainedMem(blockBytes)));
        allocated_ = static_cast<int32_t>(std::min<int64_t>(static_cast<int64_t>(allocated_) + blockSlots, INT32_MAX));
    }
}

void TVellumMemoryRecordManager::SetCapacity(int32_t capacity)
{
    // Zero or less gives back all memory, the bitmap included. The BLOBs of the stored records are
    // not released here, so callers that hold records with BLOBs do that first.
    if (capacity <= 0) {
        FreeBlocks();
        if (bitmap_) MemoryManager().FreeAndNil(bitmap_);
        capacity_ = 0;
        allocated_ = 0;
        return;
    }
    if (capacity > allocated_) {
        // The capacity grows by the step, but a first block smaller than whole grows by half
        // again, so a long run of inserts does not copy it at every step. Where the memory limit
        // refuses the extra room, the exact capacity is tried.
        const int32_t blockSlots = int32_t{1} << blockShift_;
        // With 256 slots per block and 100 allocated, a request for 110 gets max(110, 150) = 150
        // slots. With 200 allocated, a request for 210 would get 300 and is held to 256.
        int64_t roomy = capacity;
        if (capacity < blockSlots)
            roomy = std::min<int64_t>(std::max<int64_t>(capacity, int64_t{allocated_} + allocated_ / 2), blockSlots);
        try {
            Allocate(static_cast<int32_t>(roomy));
        } catch (...) {
            // When the roomy size was already the exact one there is nothing smaller to try, so
            // the failure goes to the caller.
            if (roomy == capacity) throw;
            Allocate(capacity);
        }
    }
    // Set last, so a failed allocation leaves the old capacity in force. A capacity within what is
    // already allocated changes just this number.
    capacity_ = capacity;
}

// Drops all records and their memory without looking into them. BLOB handles stored in the records
// must be released beforehand, as ClearRecords does, because they are gone with the blocks.
void TVellumMemoryRecordManager::Empty(int32_t)
{
    ++Changes;
    if (table_) table_->NoteEdit();
    SetCapacity(0);
    RecordCount = 0;
    lowest_ = 0;
    highest_ = 0;
}

// Puts the record in the slot above the highest used one and returns that slot in recordID. Holes
// left by deletes further down are not filled, so slot order follows insert order; an empty store
// starts again at slot 0. Any exception, such as a refused allocation, comes back as false.
bool TVellumMemoryRecordManager::InsertRecord(const void* recordBuffer, TVellumRecordID& recordID, int32_t)
{
    try {
        const int32_t slot = RecordCount != 0 ? highest_ + 1 : 0;
        if (slot >= capacity_) {
            int64_t grown = static_cast<int64_t>(capacity_) + growStep_;
            if (grown > INT32_MAX) grown = INT32_MAX;
            // The slot is at most one past the old capacity, so this stops the insert only where
            // the capacity cannot grow beyond INT32_MAX.
            if (slot >= grown) return false;
            SetCapacity(static_cast<int32_t>(grown));
        }
        // The bytes go in before the bit is cleared, so a slot is marked used only once its record
        // is complete.
        std::memcpy(SlotAt(slot), recordBuffer, static_cast<size_t>(RecordSize));
        SetBit(slot, false);
        if (RecordCount == 0) {
            lowest_ = slot;
            highest_ = slot;
        }
        ++RecordCount;
        if (slot < lowest_) lowest_ = slot;
        if (slot > highest_) highest_ = slot;
        recordID.PageNo = slot;
        recordID.PageItemNo = 0;
        if (table_) table_->NoteEdit();
        return true;
    } catch (...) {
        return false;
    }
}

// Takes back the most recent insert when the table fails to index it. It must be called with that
// very slot and before another insert, since the new upper bound is searched from slot - 1
// downwards.
void TVellumMemoryRecordManager::WithdrawInsert(int32_t slot)
{
    // An insert takes the slot above the highest, so the highest below it is the one before.
    SetBit(slot, true);
    --RecordCount;
    if (table_) table_->NoteEdit();
    if (RecordCount == 0) {
        lowest_ = 0;
        highest_ = 0;
        return;
    }
    highest_ = slot - 1;
    while (highest_ > lowest_ && SlotFree(highest_)) --highest_;
}

// Settles, field by field, which BLOB handle survives an update. It runs before the new buffer is
// copied over the stored record, because the old handles can be read only until then. It may
// change newBuffer, which is why UpdateRecord takes a writable one.
void TVellumMemoryRecordManager::ReleaseReplacedBlobs(const uint8_t* stored, void* newBuffer)
{
    if (!table_ || !table_->HasBlobs || !table_->FieldManager) return;
    const TVellumFieldDefs& defs = table_->FieldManager->FieldDefs;
    for (int32_t i = 0; i < defs.Count(); ++i) {
        const TVellumFieldDef* field = defs.Field(i);
        if (!IsBLOBType(field->FieldType)) continue;
        const bool storedNull = GetBufferBit(i, stored);
        const bool newNull = GetBufferBit(i, newBuffer);
        if (!newNull && !table_->IsBlobLoaded(newBuffer, i)) {
            // The edit left this BLOB alone: the stored record's current one stays. The buffer's
            // own reference may be older than that when another cursor changed or deleted the
            // BLOB meanwhile; storing it would name a released buffer and lose the stored one.
            if (storedNull) {
                SetBlobHandle(newBuffer, *field, 0);
                SetBufferBit(true, i, newBuffer);
            } else {
                SetBlobHandle(newBuffer, *field, GetBlobHandle(stored, *field));
            }
            continue;
        }
        // Here the edit has either set the field to null or brought its own BLOB. The stored BLOB
        // is released in both cases unless the new buffer holds the same handle.
        if (!storedNull) {
            const uint32_t handle = GetBlobHandle(stored, *field);
            // A new buffer that still names the stored BLOB keeps it.
            if (handle != 0 && (newNull || GetBlobHandle(newBuffer, *field) != handle))
                BlobRegistry().Release(handle);
        }
        // The loaded mark tells of an edit in a cursor's buffer. It is cleared before the buffer
        // is copied, so the stored record does not carry it.
        table_->SetBlobLoaded(newBuffer, i, false);
    }
}

// Overwrites the record in place, so its slot and the bounds stay the same. A slot that is out of
// bounds or free gives false, as does an exception while BLOBs are replaced.
bool TVellumMemoryRecordManager::UpdateRecord(void* recordBuffer, const TVellumRecordID& recordID, int32_t)
{
    ++Changes;
    if (table_) table_->NoteEdit();
    try {
        const int32_t slot = recordID.PageNo;
        if (RecordCount == 0 || slot < lowest_ || slot > highest_ || SlotFree(slot)) return false;
        uint8_t* stored = SlotAt(slot);
        ReleaseReplacedBlobs(stored, recordBuffer);
        std::memcpy(stored, recordBuffer, static_cast<size_t>(RecordSize));
        return true;
    } catch (...) {
        return false;
    }
}

// Marks the slot free but leaves its bytes alone. The table's DeleteRecord depends on that: it
// reads the BLOB handles from the slot after this call succeeds.
bool TVellumMemoryRecordManager::DeleteRecord(TVellumRecordID& recordID, int32_t)
{
    ++Changes;
    if (table_) table_->NoteEdit();
    try {
        recordID.PageItemNo = 0;
        const int32_t slot = recordID.PageNo;
        if (RecordCount == 0 || slot < lowest_ || slot > highest_ || SlotFree(slot)) return false;
        SetBit(slot, true);
        --RecordCount;
        if (RecordCount == 0) {
            lowest_ = 0;
            highest_ = 0;
        } else {
            // The bounds must stand on used slots, so a bound that was deleted moves inwards to
            // the next record. With slots 0, 1, 2 and 4 used, deleting 4 takes highest_ past the
            // free slot 3 to 2.
            if (slot == lowest_)
                while (lowest_ < highest_ && SlotFree(lowest_)) ++lowest_;
            if (slot == highest_)
                while (highest_ > lowest_ && SlotFree(highest_)) --highest_;
        }
        // From here on record numbers and slots may differ, so RecNoToSlot and SlotToRecNo have to
        // count bits instead of using the slot directly.
        noHoles_ = 0;
        return true;
    } catch (...) {
        return false;
    }
}

bool TVellumMemoryRecordManager::RecordExists(const TVellumRecordID& recordID, int32_t)
{
    const int32_t slot = recordID.PageNo;
    return RecordCount != 0 && slot >= lowest_ && slot <= highest_ && slot < capacity_ && !SlotFree(slot);
}

// Finds the record that the mode asks for, relative to the request's position, and copies it out.
// AtBegin means before the first record and AtEnd after the last; each is cleared when a step
// leaves it. An empty store answers grEOF in any mode. PageNo changes only when a record is found.
void TVellumMemoryRecordManager::ReadRecord(TVellumRecordRequest& request)
{
    if (RecordCount == 0) {
        request.Result = grEOF;
        return;
    }
    int32_t found = -1;
    if (request.AtBegin) {
        if (request.Mode == grmNext) {
            found = lowest_;
            request.AtBegin = false;
            request.Result = grOK;
        } else {
            request.Result = request.Mode == grmPrior ? grBOF : grError;
        }
    } else if (request.AtEnd) {
        if (request.Mode == grmPrior) {
            found = highest_;
            request.AtEnd = false;
            request.Result = grOK;
        } else {
            request.Result = request.Mode == grmNext ? grEOF : grError;
        }
    } else {
        // For next and prior this slot need not hold a record, so a cursor standing on a deleted
        // one can still move on. Only grmCurrent requires the slot itself to be used.
        const int32_t slot = request.RecordID.PageNo;
        switch (request.Mode) {
        case grmCurrent:
            if (slot > highest_ || slot < lowest_ || SlotFree(slot)) {
                request.Result = grError;
            } else {
                found = slot;
                request.Result = grOK;
            }
            break;
        case grmNext:
            request.Result = grEOF;
            // Also keeps slot + 1 below from overflowing. The matching test in the prior case
            // stops before slot - 1 can go below zero.
            if (slot >= capacity_ - 1) break;
            // Slots outside lowest..highest carry no record whatever their bit says.
            for (int32_t s = std::max(slot + 1, lowest_); s <= highest_ && s < capacity_; ++s)
                if (!SlotFree(s)) {
                    found = s;
                    request.Result = grOK;
                    break;
                }
            break;
        case grmPrior:
            request.Result = grBOF;
            if (slot < 1) break;
            for (int32_t s = std::min(slot - 1, highest_); s >= lowest_ && s >= 0; --s)
                if (!SlotFree(s)) {
                    found = s;
                    request.Result = grOK;
                    break;
                }
            break;
        default: request.Result = grError;
        }
    }
    request.RecordID.PageItemNo = 0;
    if (request.Result == grOK) {
        request.RecordID.PageNo = found;
        if (!request.RecordBuffer) throw EVellumException(10019, "Error retreiving record");
        std::memcpy(request.RecordBuffer, SlotAt(found), static_cast<size_t>(RecordSize));
    }
}

// Estimates a one-based position without reading the bitmap, by scaling the slot's distance from
// the lowest one. It gives -1 outside the bounds. For an exact number SlotToRecNo counts the used
// slots.
int64_t TVellumMemoryRecordManager::GetRecordPosition(const TVellumRecordID& recordID, int32_t)
{
    const int32_t slot = recordID.PageNo;
    if (RecordCount == 0 || slot < lowest_ || slot > highest_) return -1;
    if (RecordCount == 1) return 1;
    // With slots 0 to 9 all used, slot 5 gives 5 / 10 * 9 = 4.5, which rounds to the even 4, and
    // the result is 5.
    const double estimate = static_cast<double>(slot - lowest_) / static_cast<double>(RecordCount) *
                            static_cast<double>(highest_ - lowest_);
    return static_cast<int64_t>(std::nearbyint(estimate)) + 1;  // ties to even
}

// Writes the shape of the store, not the records: capacity, hole flag, bounds and bitmap.
// LoadFromStream reads the same fields in the same order, and StoredSize adds up their sizes, so
// the three must change together.
void TVellumMemoryRecordManager::SaveToStream(tw::TStream& stream)
{
    WriteInt32(stream, capacity_, 10444);
    WriteUInt8(stream, noHoles_, 10445);
    WriteInt32(stream, lowest_, 10446);
    WriteInt32(stream, highest_, 10447);
    if (capacity_ > 0) SaveDataToStream(bitmap_, static_cast<int32_t>(BitmapBytes(capacity_)), stream, 10448);
}

int64_t TVellumMemoryRecordManager::StoredSize(int32_t capacity)
{
    // The four fixed fields take 13 bytes and the bitmap follows. A capacity of 100 gives 13 + 13
    // = 26.
    return 4 + 1 + 4 + 4 + BitmapBytes(capacity);
}

// Replaces the contents with the shape read from the stream and leaves the store ready for
// AppendLoadedRecord. The current records are given up only after the checks and the bitmap read
// have succeeded.
void TVellumMemoryRecordManager::LoadFromStream(tw::TStream& stream)
{
    ++Changes;
    const int32_t capacity = ReadInt32(stream, 10449);
    const uint8_t noHoles = ReadUInt8(stream, 10450);
    const int32_t lowest = ReadInt32(stream, 10451);
    const int32_t highest = ReadInt32(stream, 10452);
    // Everything is checked before the store changes: the bitmap must be in the stream, the
    // bounds inside the slots.
    const int64_t left = stream.GetSize() - stream.GetPosition();
    if (capacity < 0 || BitmapBytes(capacity) > left)
        throw EVellumException(10449, "Invalid record capacity = %d", {capacity});
    // An empty store has both bounds at 0; otherwise they must satisfy 0 <= lowest <= highest <
    // capacity. SlotFree and SlotAt are later used within these bounds without further checks.
    if (lowest < 0 || (capacity > 0 ? lowest >= capacity : lowest != 0))
        throw EVellumException(10451, "Invalid record No = %d", {lowest});
    if (highest < lowest || (capacity > 0 ? highest >= capacity : highest != 0))
        throw EVellumException(10452, "Invalid record No = %d", {highest});
    std::vector<uint8_t> bits(static_cast<size_t>(BitmapBytes(capacity)));
    if (capacity > 0) LoadDataFromStream(bits.data(), static_cast<int32_t>(bits.size()), stream, 10453);

    // The records held so far go, their BLOBs with them.
    if (table_ && table_->HasBlobs && RecordCount > 0 && table_->FieldManager)
        for (int32_t s = lowest_; s <= highest_; ++s)
            if (!SlotFree(s)) table_->FreeRecordBlobs(SlotAt(s));
    // Going through zero drops the old blocks and bitmap, so the new capacity starts with a bitmap
    // of free bits and no old records are copied along.
    SetCapacity(0);
    SetCapacity(capacity);
    if (capacity > 0) {
        std::memcpy(bitmap_, bits.data(), bits.size());
        // Bits outside lowest..highest are not part of the stored state.
        for (int64_t s = 0; s < static_cast<int64_t>(bits.size()) * 8; ++s)
            if (s < lowest || s > highest) SetBit(static_cast<int32_t>(s), true);
    }
    noHoles_ = noHoles;
    lowest_ = lowest;
    highest_ = highest;
    // The bitmap already marks slots as used although their bytes are not filled yet. The count
    // starts at 0 and AppendLoadedRecord raises it, so the records must be appended before the
    // store is read.
    RecordCount = 0;
    loadBit_ = 0;
    loadByte_ = 0;
}

// Stores the next loaded record in the slot after the given one and hands that slot back for the
// following call; a negative slot starts at 0. With slots 0 and 2 marked used, the first call
// fills 0 and the second skips the free slot 1 and fills 2.
void TVellumMemoryRecordManager::AppendLoadedRecord(const void* recordBuffer, int32_t& slot)
{
    int32_t next = slot < 0 ? 0 : slot + 1;
    for (;;) {
        // Tested on each pass, before SlotFree reads the byte. The capacity test after it covers
        // the last byte: capacity 10 has 16 bits, but slots 10 to 15 cannot take a record.
        if (static_cast<int64_t>(next >> 3) >= BitmapBytes(capacity_))
            throw EVellumException(10454, "Invalid record No = %d", {next >> 3});
        if (next >= capacity_) throw EVellumException(10847, "Invalid record No = %d", {capacity_});
        // A store without holes takes the slots one after another and does not consult the bitmap.
        if (noHoles_ != 0 || !SlotFree(next)) break;
        ++next;
    }
    slot = next;
    loadByte_ = next >> 3;
    loadBit_ = next & 7;
    std::memcpy(SlotAt(next), recordBuffer, static_cast<size_t>(RecordSize));
    SetBit(next, false);
    ++RecordCount;
}

// Turns a zero-based record number into a slot, or -1 when there is no such record. Whole bitmap
// bytes are skipped by their used counts, then the bits of one byte are walked. If the first bytes
// hold 8 and 3 records, number 9 passes the first byte and is the second used slot of the next.
int32_t TVellumMemoryRecordManager::RecNoToSlot(int64_t recNo) const
{
    if (recNo < 0 || recNo >= RecordCount) return -1;
    if (noHoles_ != 0) return static_cast<int32_t>(recNo);
    const int64_t bytes = BitmapBytes(capacity_);
    int64_t seen = 0;
    int64_t byte = 0;
    while (byte < bytes && seen + usedBits_[bitmap_[byte]] <= recNo) {
        seen += usedBits_[bitmap_[byte]];
        ++byte;
    }
    // Reached when the bitmap marks fewer used slots than RecordCount promises, so the two no
    // longer agree.
    if (byte >= bytes)
        throw EVellumException(10457, "Invalid bit no = %d, number of bits = %d", {recNo, capacity_});
    for (int32_t bit = 0; bit < 8; ++bit) {
        const int64_t slot = byte * 8 + bit;
        if (slot >= capacity_) break;
        if (!SlotFree(static_cast<int32_t>(slot))) {
            if (seen == recNo) return static_cast<int32_t>(slot);
            ++seen;
        }
    }
    throw EVellumException(10457, "Invalid bit no = %d, number of bits = %d", {recNo, capacity_});
}

// Counts the used slots up to and including this one, so the result is one-based while RecNoToSlot
// takes zero-based numbers. With slots 0, 1 and 3 used, slot 3 gives 3, and RecNoToSlot(2) gives
// slot 3 again. A free slot gets the number of the last record before it.
int64_t TVellumMemoryRecordManager::SlotToRecNo(int32_t slot) const
{
    if (slot < 0 || slot >= capacity_) return -1;
    if (noHoles_ != 0) return static_cast<int64_t>(slot) + 1;
    int64_t count = 0;
    const int32_t wholeBytes = slot >> 3;
    for (int32_t b = 0; b < wholeBytes; ++b) count += usedBits_[bitmap_[b]];
    for (int32_t s = wholeBytes * 8; s <= slot; ++s)
        if (!SlotFree(s)) ++count;
    return count;
}

// ---------------------------------------------------------------------------------------------
// Memory table

TVellumMemoryTableData::TVellumMemoryTableData(TVellumDatabaseData* database, int32_t allocBy)
    : TVellumTableData(database), allocBy_(allocBy),
      pageManager_(std::make_unique<TVellumMemoryPageManager>())
{
    InMemoryTable = true;
    TemporaryTable = false;
}

// The records go first, since releasing their BLOBs needs the field definitions. The index
// managers are then freed while the page manager they are handed still exists. An exception from
// clearing is swallowed because it must not leave a destructor.
TVellumMemoryTableData::~TVellumMemoryTableData()
{
    try {
        ClearRecords();
    } catch (...) {
    }
    SequenceManager.reset();
    DropIndexesAndFreeManagers(pageManager_.get());
    pageManager_.reset();
}

void TVellumMemoryTableData::CommitPages(int32_t sessionID)
{
    if (pageManager_) pageManager_->CommitSession(sessionID);
}

void TVellumMemoryTableData::CreateRecordManager()
{
    // The old store is destroyed before the new one is built, so the memory of both is not held at
    // once.
    RecordManager.reset();
    RecordManager = std::make_unique<TVellumMemoryRecordManager>(this, allocBy_, RecordDataSize());
}

int32_t TVellumMemoryTableData::CreateTable(TVellumCursor* cursor, TVellumFieldDefs& fieldDefs,
                                            TVellumIndexDefs& indexDefs, TVellumConstraintDefs& constraintDefs)
{
    if (fieldDefs.Count() == 0) throw EVellumException(10025, "Error creating table - no fields were specified");
    TableName = cursor->TableName;
    // All definitions are validated before the managers are set up, so a bad definition stops the
    // creation early. The steps after that build on each other: the sequence manager precedes the
    // autoinc sequences, and the constraints precede the foreign key check.
    ValidateFieldDefs(fieldDefs);
    ValidateIndexDefs(indexDefs);
    ValidateIndexKeys(indexDefs, fieldDefs);
    ValidateConstraintDefs(constraintDefs);
    CreateSequenceManager();
    SetFieldDefs(fieldDefs);
    CreateIndexManager(indexDefs);
    SetConstraintDefs(constraintDefs);
    CreateAutoincSequences();
    if (ConstraintManager && ConstraintManager->ConstraintDefs.HasForeignKeys) ValidateForeignKeys(cursor);
    CreateRecordManager();
    return GetRecordLayout(cursor);
}

void TVellumMemoryTableData::ClearRecords()
{
    TVellumMemoryRecordManager* store = Store();
    if (!store) return;
    // The handles live in the record bytes, so the BLOBs are released before Empty frees the
    // blocks. The session number -2 is also what CreateIndex uses when it has no cursor.
    if (HasBlobs && store->GetRecordCount() > 0 && FieldManager) {
        for (int32_t s = store->LowestSlot(); s <= store->HighestSlot(); ++s)
            if (!store->SlotFree(s)) FreeRecordBlobs(const_cast<uint8_t*>(store->RecordAt(s)));
    }
    store->Empty(-2);
    CommitPages(-2);
}

void TVellumMemoryTableData::EmptyTable(TVellumCursor* cursor)
{
    // Emptying drops the records in one go and runs no foreign key action for them, so a table
    // with delete actions is refused.
    if (ConstraintManager && ConstraintManager->ConstraintDefs.HasDeleteActions())
        throw EVellumException(11494,
                               "Cannot empty table '%s' - foreign key(s) with delete action referencing this table exists",
                               {TableName});
    TVellumTableData::EmptyTable(cursor);
    ClearRecords();
    if (cursor) CommitPages(cursor->SessionIDOrNone());
}

void TVellumMemoryTableData::RenameTable(TVellumCursor* cursor, const std::string& newName)
{
    if (Database && Database->TableExists(newName))
        throw EVellumException(11491, "Cannot rename table '%s' to '%s' - table with such name already exists",
                               {TableName, newName});
    TVellumTableData::RenameTable(cursor, newName);
}

void TVellumMemoryTableData::AttachCursor(TVellumCursor* cursor)
{
    TableName = cursor->TableName;
    TVellumTableData::AttachCursor(cursor);
}

int32_t TVellumMemoryTableData::CreateIndex(TVellumIndexDef& indexDef, TVellumCursor* cursor)
{
    tw::TCriticalSectionGuard guard(CriticalSection());
    int32_t id = TVellumTableData::CreateIndex(indexDef, cursor);
    // The pages of the new index are committed at once, still under the table lock.
    CommitPages(cursor ? cursor->SessionIDOrNone() : -2);
    return id;
}

int64_t TVellumMemoryTableData::GetRecordCount(int32_t)
{
    tw::TCriticalSectionGuard guard(CriticalSection());
    if (!Store()) throw EVellumException(10009, "Nil pointer occured");
    // Counts slots, not records: with records in slots 0 and 9 this is 10. GetTotalRecordCount
    // returns the number of records.
    return static_cast<int64_t>(Store()->HighestSlot()) + 1;
}

void TVellumMemoryTableData::RecNoToRecordID(TVellumRecordID& recordID, int64_t recNo)
{
    // Tested before the cast, which would otherwise cut the number down to a wrong slot. The
    // number is used as the slot itself, without the bitmap lookup that SetStoreRecNo does.
    if (recNo < INT32_MIN || recNo > INT32_MAX) throw tw::ERangeError("Range check error");
    recordID.PageNo = static_cast<int32_t>(recNo);
    recordID.PageItemNo = 0;
}

int TVellumMemoryTableData::CompareRecordIDs(const TVellumRecordID& id1, const TVellumRecordID& id2)
{
    // PageItemNo is left out because this store sets it to 0. Comparing instead of subtracting
    // avoids overflow for slots far apart.
    if (id1.PageNo == id2.PageNo) return 0;
    return id1.PageNo > id2.PageNo ? 1 : -1;
}

// Stores the record, then indexes it and places the cursor. A refusal by the store gives false, an
// exception while indexing is passed on, and in both cases the cursor gets its BLOBs back.
bool TVellumMemoryTableData::InsertRecord(TVellumCursor* cursor)
{
    tw::TCriticalSectionGuard guard(CriticalSection());
    if (!Store()) throw EVellumException(10010, "Nil pointer occured");
    if (!cursor->RecordBuffer) throw EVellumException(10018, "Nil pointer occured");
    // The stored copy takes the BLOBs over; when the store refuses the record they stay the
    // cursor's, for CancelRecord to free.
    const TVellumOwnedBlobFields ownBlobs(*this, cursor->RecordBuffer);
    // Taken before the store writes the new slot into the cursor's record ID, so the catch block
    // can put the cursor back.
    const TVellumCursorPosition position = cursor->Position();
    const TVellumRecordID previousID = cursor->CurrentRecordID;
    // Has to follow the capture of the owned BLOB fields, since it clears the marks, and to
    // precede the insert, so the stored copy carries none.
    MarkCursorBlobs(cursor, false);
    cursor->CurrentRecordID.PageItemNo = 0;
    if (!Store()->InsertRecord(cursor->RecordBuffer, cursor->CurrentRecordID, cursor->SessionIDOrNone())) {
        ownBlobs.GiveBack(*this, cursor->RecordBuffer);
        return false;
    }
    const int32_t slot = cursor->CurrentRecordID.PageNo;
    const bool indexed = IndexManager && IndexManager->IndexCount() > 0;
    try {
        IndexAndPlaceInserted(cursor, &position, indexed);
    } catch (...) {
        // All or nothing: the record leaves the store again, the cursor stands where it stood
        // and its BLOBs are its own again.
        Store()->WithdrawInsert(slot);
        if (indexed) CommitPages(cursor->SessionIDOrNone());
        cursor->SetPosition(&position);
        cursor->CurrentRecordID = previousID;
        ownBlobs.GiveBack(*this, cursor->RecordBuffer);
        throw;
    }
    if (indexed) CommitPages(cursor->SessionIDOrNone());
    return true;
}

// Picks the cursor's next place while the record still exists, then removes the index entries, the
// record and finally its BLOBs. Foreign key actions run before all of this, so if they throw the
// record is still in the store.
bool TVellumMemoryTableData::DeleteRecord(TVellumCursor* cursor)
{
    TVellumRecordWork work(*this);
    if (!Store()) throw EVellumException(10013, "Nil pointer occured");
    const TVellumRecordID deletedID = cursor->CurrentRecordID;
    const int32_t sessionID = cursor->SessionIDOrNone();
    const int32_t size = RecordDataSize();

    if (ConstraintManager && ConstraintManager->ConstraintDefs.HasDeleteActions()) ApplyForeignKeyActions(cursor, false);

    // Where the cursor stands afterwards: the next record, else the previous one.
    TVellumCursorPosition newPosition{0, 0, deletedID};
    {
        void* ownBuffer = cursor->RecordBuffer;
        // GetRecord fills the cursor's buffer, so the search for a neighbour reads into a scratch
        // buffer. The cursor's own buffer must stay intact and be put back before
        // DeleteIndexEntries is given the cursor.
        void* scratch = MemoryManager().AllocMem(size);
        TVellumCursorPosition* saved = nullptr;
        try {
            saved = cursor->GetPosition();
        } catch (...) {
            MemoryManager().FreeAndNillMem(scratch);
            throw;
        }
        cursor->RecordBuffer = scratch;
        try {
            uint8_t result = GetRecord(cursor, grmNext);
            if (result != grOK) {
                // The failed step forward may have moved the cursor, so the step back starts again
                // from the saved position.
                cursor->SetPosition(saved);
                result = GetRecord(cursor, grmPrior);
            }
            if (result == grOK) {
                newPosition.AtBegin = cursor->AtBegin;
                newPosition.AtEnd = cursor->AtEnd;
                newPosition.RecordID = cursor->CurrentRecordID;
            }
        } catch (...) {
            cursor->SetPosition(saved);
            cursor->RecordBuffer = ownBuffer;
            MemoryManager().FreeAndNillMem(scratch);
            TVellumCursor::FreePosition(saved);
            throw;
        }
        cursor->SetPosition(saved);
        cursor->RecordBuffer = ownBuffer;
        MemoryManager().FreeAndNillMem(scratch);
        TVellumCursor::FreePosition(saved);
    }

    const bool indexed = IndexManager && IndexManager->IndexCount() > 0;
    if (indexed) IndexManager->DeleteIndexEntries(cursor);
    // A copy is passed because the store writes to the ID it is given, while deletedID is still
    // needed for the view and the BLOBs.
    TVellumRecordID id = deletedID;
    const bool ok = Store()->DeleteRecord(id, sessionID);
    if (ok) {
        if (cursor->View && cursor->View->Contains(deletedID)) cursor->View->DeleteRecordID(deletedID);
        if (GetCursorRecordCount(cursor) == 0) {
            cursor->SetToBegin();
        } else {
            cursor->AtBegin = false;
            cursor->AtEnd = false;
            cursor->CurrentRecordID = newPosition.RecordID;
        }
        if (indexed) CommitPages(sessionID);
        // The stored record's BLOBs go with it, once it is gone for good: a delete that fails
        // earlier keeps them. The slot still holds the record's bytes.
        if (HasBlobs) FreeRecordBlobs(const_cast<uint8_t*>(Store()->RecordAt(deletedID.PageNo)));
    }
    return ok;
}

// Puts the new keys into the indexes before the store overwrites the record. If the index update
// throws, the stored record is untouched; if the store refuses the record, the index entries are
// reverted.
bool TVellumMemoryTableData::UpdateRecord(TVellumCursor* cursor)
{
    TVellumRecordWork work(*this);
    if (!Store()) throw EVellumException(10014, "Nil pointer occured");
    if (!cursor->RecordBuffer) throw EVellumException(10017, "Nil pointer occured");
    if (ConstraintManager && ConstraintManager->ConstraintDefs.HasUpdateActions()) ApplyForeignKeyActions(cursor, true);
    const bool indexed = IndexManager && IndexManager->IndexCount() > 0;
    if (indexed) IndexManager->UpdateIndexEntries(cursor);
    bool ok;
    try {
        ok = Store()->UpdateRecord(cursor->RecordBuffer, cursor->CurrentRecordID, cursor->SessionIDOrNone());
    } catch (...) {
        ok = false;
        if (indexed) IndexManager->RevertIndexEntries(cursor);
        if (indexed) CommitPages(cursor->SessionIDOrNone());
        throw;
    }
    // A refused update leaves the cursor's new BLOBs its own, for CancelRecord to free, and the
    // indexes with the stored record's keys.
    if (!ok) {
        if (indexed) {
            IndexManager->RevertIndexEntries(cursor);
            CommitPages(cursor->SessionIDOrNone());
        }
        return false;
    }
    // Only after success: the store has taken the new BLOBs over, so the cursor must no longer
    // treat them as its own.
    MarkCursorBlobs(cursor, false);
    if (indexed) CommitPages(cursor->SessionIDOrNone());
    if (cursor->View && cursor->View->Complete()) PositionAfterUpdate(cursor);
    return true;
}

void TVellumMemoryTableData::DeleteAllRecords(TVellumCursor* cursor)
{
    TVellumRecordWork work(*this);
    if (!Store()) throw EVellumException(11312, "Nil pointer occured");
    const int32_t sessionID = cursor->SessionIDOrNone();
    CurrentSession = sessionID;
    const int64_t total = Store()->GetRecordCount();
    RecordCountSnapshot = total;
    const bool viewed = HasView(cursor);
    const int64_t n = viewed ? GetCursorRecordCount(cursor) : total;
    const bool indexed = IndexManager && IndexManager->IndexCount() > 0;
    if (n > 0) {
        if (n > total) throw EVellumException(11311, "Invalid record count = %d. Limit is %d", {n, total});
        const bool deleteActions = ConstraintManager && ConstraintManager->ConstraintDefs.HasDeleteActions();
        // The quick way is taken only when the cursor covers the whole table and no delete action
        // is defined. If a view shows 40 of 100 records, or delete actions exist, the base class
        // does the deletion instead.
        if (n != total || deleteActions) {
            TVellumTableData::DeleteAllRecords(cursor);
        } else {
            EmptyAllIndexes(sessionID);
            ClearRecords();
            if (cursor->View) cursor->View->Reset(false);
        }
        if (indexed) CommitPages(sessionID);
    }
    cursor->SetToBegin();
}

void TVellumMemoryTableData::SetStoreRecNo(TVellumCursor* cursor, int64_t recNo)
{
    tw::TCriticalSectionGuard guard(CriticalSection());
    if (!Store()) throw EVellumException(10074, "Nil pointer occured");
    // Record numbers are one-based here and zero-based in the store. A number with no record
    // leaves the cursor where it is.
    const int32_t slot = Store()->RecNoToSlot(recNo - 1);
    if (slot == -1) return;
    cursor->CurrentRecordID.PageNo = slot;
    cursor->CurrentRecordID.PageItemNo = 0;
}

int64_t TVellumMemoryTableData::GetStoreRecNo(TVellumCursor* cursor)
{
    tw::TCriticalSectionGuard guard(CriticalSection());
    if (!Store()) throw EVellumException(10033, "Nil pointer occured");
    return Store()->SlotToRecNo(cursor->CurrentRecordID.PageNo);
}

int64_t TVellumMemoryTableData::GetTotalRecordCount()
{
    tw::TCriticalSectionGuard guard(CriticalSection());
    if (!Store()) throw EVellumException(10009, "Nil pointer occured");
    return Store()->GetRecordCount();
}

void TVellumMemoryTableData::LoadFromStream(tw::TStream& stream)
{
    // The load looks at the database's other tables: its lock comes before the table's.
    struct DatabaseGuard {
        TVellumDatabaseData* database;
        explicit DatabaseGuard(TVellumDatabaseData* d) : database(d) { if (database) database->Lock(); }
        ~DatabaseGuard() { if (database) database->Unlock(); }
    } databaseGuard(Database);
    // Declared after the database guard, so it is destroyed first: the table is unlocked before
    // the database, also when the load throws.
    tw::TCriticalSectionGuard guard(CriticalSection());
    TVellumTableData::LoadFromStream(stream);
    NoteEdit();
    TVellumTableStream::Load(*this, stream);
}

void TVellumMemoryTableData::SaveToStream(tw::TStream& stream, uint8_t algorithm, int32_t parameter, uint8_t level)
{
    tw::TCriticalSectionGuard guard(CriticalSection());
    TVellumTableData::SaveToStream(stream, algorithm, parameter, level);
    TVellumTableStream::Save(*this, stream, algorithm, parameter, level);
}

void TVellumMemoryTableData::WriteStreamHeader(tw::TStream& stream, const TVellumTableStreamHeader& header)
{
    TVellumTableStream::WriteHeader(stream, header);
}

void TVellumMemoryTableData::ReadStreamHeader(tw::TStream& stream, TVellumTableStreamHeader& header)
{
    TVellumTableStream::ReadHeader(stream, header, TableName);
}

int64_t TVellumMemoryTableData::GetLastAutoinc(int32_t fieldNo, TVellumBaseSession* session)
{
    if (fieldNo < 0 || fieldNo >= FieldCount()) throw EVellumException(30335, "Field #%d not found", {fieldNo});
    // Asks for the last value as seen by the given session. AutoincHighWater reads the sequence's
    // own current value, whichever session advanced it.
    return SequenceManager->LastValue(session, FieldManager->FieldDefs.Field(fieldNo)->SequenceObjectID);
}

void TVellumMemoryTableData::SetLastAutoinc(int32_t fieldNo, TVellumCursor*, int64_t value)
{
    if (fieldNo < 0 || fieldNo >= FieldCount()) throw EVellumException(10575, "Field #%d not found", {fieldNo});
    // Changes the sequence itself, so the new value is not tied to the cursor, which is ignored.
    // AutoincHighWater reads the same value back.
    SequenceManager->GetSequence(FieldManager->FieldDefs.Field(fieldNo)->SequenceObjectID)->CurrentValue = value;
    NoteEdit();
}

int64_t TVellumMemoryTableData::AutoincHighWater(int32_t fieldNo)
{
    if (fieldNo < 0 || fieldNo >= FieldCount()) throw EVellumException(10575, "Field #%d not found", {fieldNo});
    return SequenceManager->GetSequence(FieldManager->FieldDefs.Field(fieldNo)->SequenceObjectID)->CurrentValue;
}

} // namespace vellum
