/*
 * Keeps temporary tables as numbered records that fill a memory block first and then spill through
 * a write buffer into a temporary file, with BLOB values appended to a second file. A record's
 * number is its insertion order, counted from 0, and alone decides whether it lies in the block or
 * the file. The table inserts into the store, indexes the record and withdraws it again if
 * indexing fails. BLOB positions travel inside the record buffer, so a BLOB is written before its
 * record is inserted. Locks go database first, then table, then store.
 */
#include "engine/storage/VellumTempEngine.h"

#include "engine/storage/VellumBase.h"
#include "engine/storage/VellumTypes.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <vector>

namespace vellum {

namespace {

constexpr const char* kNilText = "Nil pointer occured";
constexpr const char* kRetrieveText = "Error retreiving record";
// A BLOB's head is its int32 block count, int64 uncompressed size and int64 stored length: 4 + 8 +
// 8 = 20 bytes. OpenRecordBlob and WriteRecordBlob both depend on this layout.
constexpr int32_t kBlobHeadSize = 20;

// Byte counts of any width through the int32 stream helpers.
void SaveBytes(const uint8_t* data, int64_t count, tw::TStream& stream, int32_t code)
{
    // A count of 5,000,000,000 goes out as two pieces of 2,147,483,647 bytes and one of
    // 705,032,706. A count of zero or less writes nothing.
    while (count > 0) {
        const auto n = static_cast<int32_t>(std::min<int64_t>(count, INT32_MAX));
        SaveDataToStream(data, n, stream, code);
        data += n;
        count -= n;
    }
}

// Splits the count just as SaveBytes does. The pieces leave no mark in the stream, so the two need
// not agree on where they cut.
void LoadBytes(uint8_t* data, int64_t count, tw::TStream& stream, int32_t code)
{
    while (count > 0) {
        const auto n = static_cast<int32_t>(std::min<int64_t>(count, INT32_MAX));
        LoadDataFromStream(data, n, stream, code);
        data += n;
        count -= n;
    }
}

// A stored length must be backed by the bytes left in the stream before anything is made for it.
void CheckBytesLeft(tw::TStream& stream, int64_t count, int32_t code)
{
    const int64_t at = stream.Position();
    // A position beyond the end counts as nothing left instead of giving a negative number.
    const int64_t left = std::max<int64_t>(stream.GetSize() - at, 0);
    if (count > left) throw EVellumException(code, StreamReadErrorText, {at, stream.GetSize(), count, left});
}

// Copies the whole of source to destination's position and leaves destination after the copy.
void AppendWholeStream(tw::TStream& source, tw::TStream& destination)
{
    if (auto* vellumStream = dynamic_cast<TVellumStream*>(&source)) {
        const int64_t start = destination.Position();
        const int64_t size = source.GetSize();
        vellumStream->SaveToStream(destination);
        // The end is worked out from the start and the size taken beforehand, so the caller can go
        // on writing without relying on where SaveToStream left the position.
        SetStreamPosition(destination, 10145, start + size);
        return;
    }
    // Any other stream is copied block by block from its beginning, and its own position is put
    // back after the copy. If a read or write raises, the source stays where the copy stopped.
    const int64_t restore = source.Position();
    source.Seek(0, tw::soBeginning);
    std::vector<uint8_t> block(static_cast<size_t>(DefaultStreamBlockSize));
    int64_t left = source.GetSize();
    while (left > 0) {
        const auto n = static_cast<int32_t>(std::min<int64_t>(left, DefaultStreamBlockSize));
        LoadDataFromStream(block.data(), n, source, 10146);
        SaveDataToStream(block.data(), n, destination, 10147);
        left -= n;
    }
    source.Seek(restore, tw::soBeginning);
}

// Limits the write buffer to TemporaryWriteBufferMaxBytes but lets it hold one record at least,
// even when a single record is larger than that. recordSize is a divisor and must be above zero.
// LoadFromStream also uses this function as a test: a stored capacity is valid only if it comes
// back unchanged.
int32_t ClampWriteBufferCapacity(int32_t capacity, int32_t recordSize)
{
    if (capacity <= 0) capacity = 1;
    const int64_t most = std::max<int64_t>(TemporaryWriteBufferMaxBytes / recordSize, 1);
    return static_cast<int32_t>(std::min<int64_t>(capacity, most));
}

// Records that a tenth of the free memory holds, as an int32 count.
int32_t MemoryLimitFor(int32_t recordSize)
{
    // With 1,000,000,000 bytes free and records of 100 bytes the limit is 1,000,000 records. A
    // result of 0 is valid and sends every record to the file.
    const int64_t freeMemory = MemoryManager().GetFreeMemory();
    const int64_t limit = freeMemory / 10 / recordSize;
    return static_cast<int32_t>(std::clamp<int64_t>(limit, 0, INT32_MAX));
}

} // namespace

// Joins the two parts of a record ID into one number: PageNo gives the low 32 bits and PageItemNo
// the 16 above them. PageItemNo 1 with PageNo 5 is 4,294,967,301. The casts to unsigned keep a
// negative part from spreading its sign bit over the rest, so the result is never negative and
// callers need to check the upper bound only.
int64_t TemporaryRecordNo(const TVellumRecordID& recordID)
{
    return static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint16_t>(recordID.PageItemNo)) << 32) |
                                static_cast<uint32_t>(recordID.PageNo));
}

// The inverse of TemporaryRecordNo. Only the low 48 bits survive, so a larger number would come
// back as a different record.
void SetTemporaryRecordNo(TVellumRecordID& recordID, int64_t recNo)
{
    const auto bits = static_cast<uint64_t>(recNo);
    recordID.PageNo = static_cast<int32_t>(static_cast<uint32_t>(bits));
    recordID.PageItemNo = static_cast<int16_t>(static_cast<uint16_t>(bits >> 32));
}

// ---------------------------------------------------------------------------------------------
// Database "TEMP"

TVellumTemporaryDatabaseData::TVellumTemporaryDatabaseData()
{
    DatabaseName = "TEMP";
}

TVellumTemporaryDatabaseData::~TVellumTemporaryDatabaseData()
{
    // The tables were given a pointer to this database when they were made, so they are dropped
    // while it still exists.
    DropAllTablesQuietly();
}

// Makes a table that has only a name and is listed in the database; its fields, indexes and store
// come later through CreateTable or LoadFromStream. The database's lock is held by hand here, so
// both ways out have to release it.
TVellumTableData* TVellumTemporaryDatabaseData::CreateTableData(TVellumCursor* cursor)
{
    Lock();
    try {
        auto* table =
            new TVellumTemporaryTableData(this, TemporaryTableGrowStep, TemporaryTableWriteBufferRecords);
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

TVellumTemporaryRecordManager::TVellumTemporaryRecordManager(int32_t recordSize, int32_t growStep,
                                                             int32_t writeBufferCapacity)
{
    // Checked before anything else because the write buffer capacity and the memory limit below
    // are both found by dividing by the record size.
    if (recordSize <= 0) throw EVellumException(10124, "Invalid record size = %d", {recordSize});
    RecordSize = recordSize;
    RecordCount = 0;
    growStep_ = growStep > 0 ? growStep : TemporaryTableGrowStep;
    writeBufferCapacity_ = ClampWriteBufferCapacity(writeBufferCapacity, recordSize);
    writeBufferSize_ = static_cast<int32_t>(static_cast<int64_t>(writeBufferCapacity_) * recordSize);
    // This limit is the border between block and file: numbers below it are looked up in memory,
    // all others at (number - limit) * RecordSize in the file. It may therefore not move while the
    // store holds records.
    memoryLimit_ = MemoryLimitFor(recordSize);
    // The write buffer is taken when the first record goes to the file: a table that never
    // spills (or one loaded with a layout nobody fills) costs nothing.
}

TVellumTemporaryRecordManager::~TVellumTemporaryRecordManager()
{
    // Nothing may leave a destructor, and the two steps are guarded separately so that a failure
    // in the first does not keep the write buffer from being freed.
    try {
        Empty(-2);
    } catch (...) {
    }
    try {
        if (writeBuffer_) MemoryManager().FreeAndNil(writeBuffer_);
    } catch (...) {
    }
}

void TVellumTemporaryRecordManager::FreeMemoryBlock() noexcept
{
    try {
        if (memory_) MemoryManager().FreeAndNil(memory_);
    } catch (...) {
    }
    // The pointer is cleared even when freeing raised, so the same block is never freed twice.
    memory_ = nullptr;
}

// Drops the records, the block and the file but keeps the write buffer, the memory limit and the
// growth step, so the store can be filled again at once. The argument is not used.
void TVellumTemporaryRecordManager::Empty(int32_t)
{
    tw::TCriticalSectionGuard guard(Lock);
    ++Changes;
    RecordCount = 0;
    pending_ = 0;
    recordsInMemory_ = 0;
    capacityInMemory_ = 0;
    FreeMemoryBlock();
    file_.reset();  // closing deletes it
}

bool TVellumTemporaryRecordManager::SetMemoryLimit(int64_t limit)
{
    tw::TCriticalSectionGuard guard(Lock);
    // File positions are counted from the memory limit, so changing it under existing records
    // would make them be looked up in the wrong place.
    if (RecordCount != 0) return false;
    memoryLimit_ = static_cast<int32_t>(std::clamp<int64_t>(limit, 0, INT32_MAX));
    // A block larger than the limit would take records that ReadRecordData looks for in the file.
    // With a capacity of 1000 and a new limit of 10, record 10 would go to the block but be read
    // from the file.
    capacityInMemory_ = std::min(capacityInMemory_, memoryLimit_);
    if (capacityInMemory_ == 0) FreeMemoryBlock();
    return true;
}

// Appends a copy of the record and returns its number in recordID. Every failure, a missing
// buffer, a full store, lack of memory or a file error, is reported as false, and recordID and
// RecordCount are then unchanged.
bool TVellumTemporaryRecordManager::InsertRecord(const void* recordBuffer, TVellumRecordID& recordID, int32_t)
{
    tw::TCriticalSectionGuard guard(Lock);
    try {
        // The highest count reached is TemporaryRecordNoLimit - 1, which is also the highest that
        // LoadFromStream accepts.
        if (!recordBuffer || RecordCount >= TemporaryRecordNoLimit - 1) return false;
        bool toMemory = true;
        if (recordsInMemory_ < capacityInMemory_) {
            // room in the block
        } else if (capacityInMemory_ >= memoryLimit_) {
            toMemory = false;
            if (!file_) file_ = TVellumFileStream::CreateTemporary();
            // A full buffer is written before the new record is placed. WritePendingRecords works
            // out its position from RecordCount, which must not yet include the new record at that
            // moment.
            if (pending_ >= writeBufferCapacity_) WritePendingRecords();
            if (!writeBuffer_) writeBuffer_ = static_cast<uint8_t*>(MemoryManager().GetMem(writeBufferSize_));
            std::memcpy(writeBuffer_ + static_cast<int64_t>(pending_) * RecordSize, recordBuffer,
                        static_cast<size_t>(RecordSize));
            ++pending_;
        } else {
            // The block grows by half its size at least: a copy per step would make filling a
            // large table quadratic.
            const int64_t capacity = capacityInMemory_;
            // With a growth step of 100 the capacity runs 0, 100, 200, 300, 450, 675 and so on,
            // until memoryLimit_ cuts it off.
            const int64_t grown = std::min<int64_t>(capacity + std::max<int64_t>(growStep_, capacity / 2), memoryLimit_);
            const int64_t bytes = grown * RecordSize;
            // The call works on a local pointer; memory_ and capacityInMemory_ change only after
            // it has returned, so an exception leaves both as they were.
            void* block = memory_;
            if (block)
                MemoryManager().ReallocMem(block, bytes);
            else
                block = MemoryManager().GetMem(bytes);
            memory_ = static_cast<uint8_t*>(block);
            capacityInMemory_ = static_cast<int32_t>(grown);
        }
        if (toMemory) {
            std::memcpy(memory_ + static_cast<int64_t>(recordsInMemory_) * RecordSize, recordBuffer,
                        static_cast<size_t>(RecordSize));
            ++recordsInMemory_;
        }
        // The number is the count before this record, so the first record gets 0 and numbers have
        // no gaps.
        SetTemporaryRecordNo(recordID, RecordCount);
        ++RecordCount;
        return true;
    } catch (...) {
        return false;
    }
}

// Takes back the newest record, whichever of the three places holds it. The caller must make sure
// that nothing was inserted since; the table does so by holding its lock from the insert to the
// withdrawal.
void TVellumTemporaryRecordManager::WithdrawLastInsert()
{
    tw::TCriticalSectionGuard guard(Lock);
    if (RecordCount == 0) return;
    // The first memoryLimit_ records live in the block; a later one is either still in the write
    // buffer or already in the file, where the next record written takes its place.
    if (RecordCount <= memoryLimit_)
        --recordsInMemory_;
    else if (pending_ > 0)
        --pending_;
    --RecordCount;
}

// Moves the buffered records to the file. It takes the store's lock again although its callers
// already hold it, so that lock has to admit the same thread more than once.
void TVellumTemporaryRecordManager::WritePendingRecords()
{
    tw::TCriticalSectionGuard guard(Lock);
    if (pending_ == 0) return;
    if (pending_ > writeBufferCapacity_)
        throw EVellumException(10126, "Invalid record count = %d. Limit is %d", {pending_, writeBufferCapacity_});
    if (!file_) throw EVellumException(10125, "Error writing to stream");
    // RecordCount includes the pending records. With 105 records, a limit of 100 and 3 pending,
    // the position is 2 * RecordSize: records 100 and 101 are in the file already and 102 to 104
    // follow them.
    const int64_t position = (RecordCount - memoryLimit_ - pending_) * static_cast<int64_t>(RecordSize);
    SetStreamPosition(*file_, 10128, position);
    const auto bytes = static_cast<int32_t>(static_cast<int64_t>(pending_) * RecordSize);
    if (file_->Write(writeBuffer_, bytes) != bytes) throw EVellumException(10125, "Error writing to stream");
    // Cleared only after a complete write; after a failure the records stay in the buffer and the
    // next attempt writes them to the same position.
    pending_ = 0;
}

// Copies one record by its number into a destination of at least RecordSize bytes. Engine
// exceptions pass with their own codes; anything else becomes 10127.
void TVellumTemporaryRecordManager::ReadRecordData(int64_t recNo, void* destination)
{
    tw::TCriticalSectionGuard guard(Lock);
    try {
        if (!destination || recNo < 0 || recNo >= RecordCount) throw EVellumException(10127, kRetrieveText);
        if (recNo >= memoryLimit_) {
            // The wanted record may still be in the write buffer. Writing the buffer out first
            // means that spilled records are read from one place only.
            WritePendingRecords();
            if (!file_) throw EVellumException(10127, kRetrieveText);
            const int64_t position = (recNo - memoryLimit_) * static_cast<int64_t>(RecordSize);
            SetStreamPosition(*file_, 10129, position);
            const int32_t got = file_->Read(destination, RecordSize);
            if (got != RecordSize)
                throw EVellumException(10130, StreamReadErrorText, {position, file_->GetSize(), RecordSize, got});
        } else {
            if (!memory_ || recNo >= recordsInMemory_) throw EVellumException(10127, kRetrieveText);
            std::memcpy(destination, memory_ + recNo * RecordSize, static_cast<size_t>(RecordSize));
        }
    } catch (const EVellumException&) {
        throw;
    } catch (...) {
        throw EVellumException(10127, kRetrieveText);
    }
}

bool TVellumTemporaryRecordManager::RecordExists(const TVellumRecordID& recordID, int32_t)
{
    tw::TCriticalSectionGuard guard(Lock);
    // The decoded number cannot be negative, so the upper bound is the whole test.
    return RecordCount > 0 && TemporaryRecordNo(recordID) < RecordCount;
}

// Moves a request one step and reads the record it arrives at. An empty store answers grEOF
// whatever the mode. Where there is no record to go to, only Result is set; the buffer, the ID and
// the AtBegin and AtEnd flags keep their values.
void TVellumTemporaryRecordManager::ReadRecord(TVellumRecordRequest& request)
{
    tw::TCriticalSectionGuard guard(Lock);
    if (RecordCount == 0) {
        request.Result = grEOF;
        return;
    }
    int64_t found = -1;
    // In front of the first record only grmNext leads anywhere, to record 0. grmPrior gives grBOF,
    // and grmCurrent is an error because there is no current record. AtEnd below mirrors this.
    if (request.AtBegin) {
        if (request.Mode == grmNext) {
            found = 0;
            request.AtBegin = false;
            request.Result = grOK;
        } else {
            request.Result = request.Mode == grmPrior ? grBOF : grError;
        }
    } else if (request.AtEnd) {
        if (request.Mode == grmPrior) {
            found = RecordCount - 1;
            request.AtEnd = false;
            request.Result = grOK;
        } else {
            request.Result = request.Mode == grmNext ? grEOF : grError;
        }
    } else {
        const int64_t recNo = TemporaryRecordNo(request.RecordID);
        switch (request.Mode) {
        case grmCurrent:
            if (recNo >= RecordCount) {
                request.Result = grError;
            } else {
                found = recNo;
                request.Result = grOK;
            }
            break;
        case grmNext:
            // With 10 records, next from 8 gives 9, and next from 9 or anything higher gives
            // grEOF.
            if (recNo >= RecordCount - 1) {
                request.Result = grEOF;
            } else {
                found = recNo + 1;
                request.Result = grOK;
            }
            break;
        case grmPrior:
            if (recNo == 0) {
                request.Result = grBOF;
            } else if (recNo > RecordCount) {
                request.Result = grError;  // no record before a number the store never gave
            } else {
                found = recNo - 1;
                request.Result = grOK;
            }
            break;
        default: request.Result = grError;
        }
    }
    if (request.Result != grOK) return;
    ReadRecordData(found, request.RecordBuffer);
    // The ID moves only after the data has arrived, so a read that raises leaves it on the old
    // record.
    SetTemporaryRecordNo(request.RecordID, found);
}

int64_t TVellumTemporaryRecordManager::GetRecordPosition(const TVellumRecordID& recordID, int32_t)
{
    tw::TCriticalSectionGuard guard(Lock);
    const int64_t recNo = TemporaryRecordNo(recordID);
    // Positions are counted from 1 while record numbers start at 0: number 0 is position 1. A
    // number the store does not hold gives -1.
    return recNo < RecordCount ? recNo + 1 : -1;
}

// Writes the sizes and limits, then the records of the block, then the file behind its int64 size.
// LoadFromStream reads the same order and checks the values against each other, so a change here
// needs the same change there.
void TVellumTemporaryRecordManager::SaveToStream(tw::TStream& stream)
{
    tw::TCriticalSectionGuard guard(Lock);
    // The write buffer has no place of its own in the stream, so its records must be in the file
    // before the file is copied.
    WritePendingRecords();
    WriteInt32(stream, RecordSize, 11215);
    WriteInt64(stream, RecordCount, 11216);
    WriteInt32(stream, writeBufferCapacity_, 11208);
    WriteInt32(stream, writeBufferSize_, 11209);
    WriteInt32(stream, recordsInMemory_, 11210);
    WriteInt32(stream, capacityInMemory_, 11211);
    WriteInt32(stream, memoryLimit_, 11212);
    WriteInt32(stream, growStep_, 11213);
    // Only the records in use are written, not the room left in the block: with 1200 records in a
    // capacity of 1500, 1200 are saved.
    if (capacityInMemory_ > 0)
        SaveBytes(memory_, static_cast<int64_t>(recordsInMemory_) * RecordSize, stream, 11214);
    const int64_t fileSize = RecordCount > memoryLimit_ && file_ ? file_->GetSize() : 0;
    WriteInt64(stream, fileSize, 11226);
    if (fileSize > 0) {
        const int64_t start = stream.Position();
        file_->SaveToStream(stream);
        SetStreamPosition(stream, 11226, start + fileSize);
    }
}

// Reads everything into locals and compares it before the store takes any of it, so a load that
// fails leaves the old records in place. The store must already have been made with the record
// size of the stream.
void TVellumTemporaryRecordManager::LoadFromStream(tw::TStream& stream)
{
    tw::TCriticalSectionGuard guard(Lock);
    ++Changes;
    const int32_t recordSize = ReadInt32(stream, 11217);
    if (recordSize != RecordSize)
        throw EVellumException(11217, "Invalid record size = %d. Should be %d", {recordSize, RecordSize});
    const int64_t count = ReadInt64(stream, 11218);
    if (count < 0 || count >= TemporaryRecordNoLimit)
        throw EVellumException(11218, "Invalid record count = %d", {count});
    const int32_t writeCapacity = ReadInt32(stream, 11219);
    // The capacity has to be one that the clamp leaves alone, which also keeps the buffer size
    // within bounds for the multiplication that follows.
    if (writeCapacity <= 0 || writeCapacity != ClampWriteBufferCapacity(writeCapacity, RecordSize))
        throw EVellumException(11219, "Invalid write buffer capacity = %d", {writeCapacity});
    const int32_t writeSize = ReadInt32(stream, 11220);
    if (static_cast<int64_t>(writeSize) != static_cast<int64_t>(writeCapacity) * RecordSize)
        throw EVellumException(11220, "Invalid write buffer size = %d. Should be %d",
                               {writeSize, static_cast<int64_t>(writeCapacity) * RecordSize});
    const int32_t inMemory = ReadInt32(stream, 11221);
    const int32_t capacity = ReadInt32(stream, 11222);
    const int32_t limit = ReadInt32(stream, 11223);
    const int32_t growStep = ReadInt32(stream, 11224);
    if (limit < 0) throw EVellumException(11223, "Invalid memory limit = %d", {limit});
    // Records fill the memory block first, up to the limit; the rest lie in the file.
    if (inMemory != std::min<int64_t>(count, limit))
        throw EVellumException(11221, "Invalid record count in memory = %d. Record count = %d, memory limit = %d",
                               {inMemory, count, limit});
    if (capacity < inMemory || capacity > limit)
        throw EVellumException(11222, "Invalid memory capacity = %d", {capacity});
    if (growStep <= 0) throw EVellumException(11224, "Invalid growth step = %d", {growStep});

    // The block is made for the records it holds; the next insert grows it again.
    const int64_t memoryBytes = static_cast<int64_t>(inMemory) * RecordSize;
    // The records stay in this local block until all checks have passed; Release below hands the
    // memory to the store.
    TVellumBlock block;
    if (capacity > 0) {
        CheckBytesLeft(stream, memoryBytes, 11225);
        if (memoryBytes > 0) {
            block.Allocate(memoryBytes);
            LoadBytes(static_cast<uint8_t*>(block.p), memoryBytes, stream, 11225);
        }
    }

    const int64_t fileSize = ReadInt64(stream, 11227);
    int64_t expectedFileSize = 0;
    if (count > limit) {
        // Tested by division first, so that the multiplication below cannot overflow.
        if (count - limit > INT64_MAX / RecordSize)
            throw EVellumException(11218, "Invalid record count = %d", {count});
        expectedFileSize = (count - limit) * static_cast<int64_t>(RecordSize);
    }
    // The size follows from the count: 150 spilled records of 40 bytes must take exactly 6000
    // bytes.
    if (fileSize != expectedFileSize)
        throw EVellumException(11227, "Invalid record file size = %d. Should be %d", {fileSize, expectedFileSize});
    std::unique_ptr<TVellumFileStream> file;
    if (fileSize > 0) {
        CheckBytesLeft(stream, fileSize, 11227);
        const int64_t start = stream.Position();
        file = TVellumFileStream::CreateTemporary();
        file->CopyFromStream(stream, fileSize, start);
        SetStreamPosition(stream, 11227, start + fileSize);
    }

    // Everything read and checked: the store takes it over.
    FreeMemoryBlock();
    memory_ = static_cast<uint8_t*>(block.Release());
    // The loaded capacity may be larger than the one the old buffer was made for, so the old
    // buffer cannot be kept.
    if (writeBuffer_) MemoryManager().FreeAndNil(writeBuffer_);  // taken again at the next spill
    file_ = std::move(file);
    RecordCount = count;
    writeBufferCapacity_ = writeCapacity;
    writeBufferSize_ = writeSize;
    recordsInMemory_ = inMemory;
    // The block was made for the records alone, so the stored capacity is not taken over. With it,
    // InsertRecord would believe in free room and write past the end of the block.
    capacityInMemory_ = memory_ ? inMemory : 0;
    memoryLimit_ = limit;
    growStep_ = growStep;
    pending_ = 0;
}

// ---------------------------------------------------------------------------------------------
// BLOB streams

TVellumTemporaryBLOBStream::TVellumTemporaryBLOBStream(std::unique_ptr<TVellumTemporaryStream> data, bool isNew,
                                                       const TVellumBLOBDescriptor& descriptor)
    : temp_detail::TVellumOwnedBLOBData(std::move(data)), TVellumCompressedBLOBStream(*Data, isNew, descriptor)
{
}

// The compressed stream works on *Data, so the base that owns Data must be constructed first.
// Bases are destroyed in reverse, which ends the compressed stream before the data under it.
TVellumTemporaryBLOBStream::~TVellumTemporaryBLOBStream() = default;

// ---------------------------------------------------------------------------------------------
// Temporary table

TVellumTemporaryTableData::TVellumTemporaryTableData(TVellumDatabaseData* database, int32_t growStep,
                                                     int32_t writeBufferCapacity)
    : TVellumTableData(database), writeBufferCapacity_(writeBufferCapacity), growStep_(growStep),
      pageManager_(std::make_unique<TVellumTemporaryPageManager>())
{
    InMemoryTable = false;
    TemporaryTable = true;
}

TVellumTemporaryTableData::~TVellumTemporaryTableData()
{
    try {
        // EmptyTable refuses while cursors are attached. The handler below then closes the BLOB
        // file and empties the store directly.
        EmptyTable(nullptr);
    } catch (...) {
        // Forced out while cursors were attached: the records and files go all the same.
        CloseBlobFile();
        try {
            if (Store()) Store()->Empty(-2);
        } catch (...) {
        }
    }
    // The page manager is passed to the call that drops the indexes, so it has to outlive that
    // call.
    DropIndexesAndFreeManagers(pageManager_.get());
    pageManager_.reset();
}

// Commits the page changes made under a session ID. Callers pass -2 where there is no cursor to
// take a session from.
void TVellumTemporaryTableData::CommitPages(int32_t sessionID)
{
    if (pageManager_) pageManager_->CommitSession(sessionID);
}

void TVellumTemporaryTableData::CloseBlobFile() noexcept
{
    blobFile_.reset();  // closing deletes it
}

// Returns the BLOB file, making it on first use. EmptyTable and LoadFromStream can leave a table
// with BLOB fields without a file, and the next BLOB access then comes through here. A table
// without BLOB fields raises the caller's code.
TVellumFileStream& TVellumTemporaryTableData::BlobFile(int32_t nilCode)
{
    if (!blobFile_) {
        if (!HasBlobs) throw EVellumException(nilCode, kNilText);
        blobFile_ = TVellumFileStream::CreateTemporary();
    }
    return *blobFile_;
}

const TVellumFieldDef& TVellumTemporaryTableData::BlobField(int32_t fieldNo, int32_t nilCode) const
{
    if (!FieldManager || fieldNo < 0 || fieldNo >= FieldManager->FieldDefs.Count())
        throw EVellumException(nilCode, kNilText);
    const TVellumFieldDef* field = FieldManager->FieldDefs.Field(fieldNo);
    // The field holds an int64 position into the BLOB file.
    if (!IsBLOBBaseType(field->BaseDataType) || field->DataSize < 8) throw EVellumException(nilCode, kNilText);
    return *field;
}

void TVellumTemporaryTableData::CreateRecordManager()
{
    // The old store goes first, so that its memory is given back before the new one measures the
    // free memory for its limit.
    RecordManager.reset();
    RecordManager = std::make_unique<TVellumTemporaryRecordManager>(RecordDataSize(), growStep_, writeBufferCapacity_);
}

// Checks the definitions before setting any of them, then makes the store. SetFieldDefs must come
// before CreateRecordManager, since the record size is taken from the field layout.
int32_t TVellumTemporaryTableData::CreateTable(TVellumCursor* cursor, TVellumFieldDefs& fieldDefs,
                                               TVellumIndexDefs& indexDefs, TVellumConstraintDefs& constraintDefs)
{
    if (fieldDefs.Count() == 0) throw EVellumException(10132, "Error creating table - no fields were specified");
    TableName = cursor->TableName;
    ValidateFieldDefs(fieldDefs);
    ValidateIndexDefs(indexDefs);
    ValidateIndexKeys(indexDefs, fieldDefs);
    ValidateConstraintDefs(constraintDefs);
    SetFieldDefs(fieldDefs);
    CreateIndexManager(indexDefs);
    SetConstraintDefs(constraintDefs);
    const TVellumConstraintDefs& constraints = ConstraintManager->ConstraintDefs;
    // The flag alone is not relied on: if it is not set, the constraints are searched until one of
    // kind ckForeignKey turns up.
    bool foreignKey = constraints.HasForeignKeys;
    for (int32_t i = 0; i < constraints.Count() && !foreignKey; ++i)
        foreignKey = constraints.Constraint(i)->Kind == ckForeignKey;
    if (foreignKey) throw EVellumException(11426, "Foreign keys are not supported in temporary tables");
    CreateRecordManager();
    const int32_t layout = GetRecordLayout(cursor);
    if (HasBlobs) {
        CloseBlobFile();
        blobFile_ = TVellumFileStream::CreateTemporary();
    }
    return layout;
}

void TVellumTemporaryTableData::EmptyTable(TVellumCursor* cursor)
{
    tw::TCriticalSectionGuard guard(CriticalSection());
    // The refusal comes first: the BLOBs of records that stay must stay with them.
    TVellumTableData::EmptyTable(cursor);
    CloseBlobFile();
    if (Store()) Store()->Empty(cursor ? cursor->SessionIDOrNone() : -2);
    // The pages are committed for -2 as well as for the cursor's own session, so page changes made
    // under either are covered.
    CommitPages(-2);
    if (cursor) CommitPages(cursor->SessionIDOrNone());
}

// Writes the fields, the indexes, the store and the BLOB file one after the other. The algorithm,
// value and level arguments are not used, and constraints are not written.
void TVellumTemporaryTableData::SaveToStream(tw::TStream& stream, uint8_t, int32_t, uint8_t)
{
    // Open cursors are no obstacle: a temporary table is saved while it is in use.
    tw::TCriticalSectionGuard guard(CriticalSection());
    if (!FieldManager || !IndexManager || !Store()) throw EVellumException(10133, kNilText);
    FieldManager->SaveToStream(stream);
    IndexManager->SaveToStream(stream);
    Store()->SaveToStream(stream);
    const int64_t blobSize = blobFile_ ? blobFile_->GetSize() : 0;
    WriteInt64(stream, blobSize, 11194);
    if (blobSize > 0) {
        const int64_t start = stream.Position();
        // The file is copied whole and unchanged, because the records hold absolute positions into
        // it.
        blobFile_->SaveToStream(stream);
        SetStreamPosition(stream, 11194, start + blobSize);
    }
}

// Replaces the whole table with the one in the stream and gives it a new unique name. Up to the
// point where the new field manager is installed, the old definitions are still there; any failure
// inside the try block drops old and new alike.
void TVellumTemporaryTableData::LoadFromStream(tw::TStream& stream)
{
    // The name is found before the table lock is taken: the database's lock comes first.
    std::string name;
    // Without a database there is nothing to clash with, and the first name is taken.
    do {
        name = MakeUniqueName("TEMPORARY_TABLE_");
    } while (Database && Database->TableExists(name));

    tw::TCriticalSectionGuard guard(CriticalSection());
    TVellumTableData::LoadFromStream(stream);  // refuses while cursors are open
    TableName = name;

    try {
        auto fields = std::make_unique<TVellumBaseFieldManager>(this, nullptr);
        fields->LoadFromStream(stream);
        TVellumFieldDefs& defs = fields->FieldDefs;
        // The layout must be ready before CreateRecordManager asks for the record size, which the
        // store then compares with the one in the stream.
        defs.CalcRecordLayout();
        bool blobs = false;
        for (int32_t i = 0; i < defs.Count(); ++i) {
            TVellumFieldDef* field = defs.Field(i);
            field->TableFieldNo = i;
            if (IsBLOBType(field->FieldType) || IsBLOBBaseType(field->BaseDataType)) {
                blobs = true;
                // The block size goes into the descriptor of each BLOB opened on this field, so a
                // useless value is refused here.
                if (field->BLOBBlockSize <= 0)
                    throw EVellumException(11333, "BLOB block size should be > 0 for field %s", {field->Name});
            }
        }
        FieldManager = std::move(fields);
        HasBlobs = blobs;
        // SaveToStream writes no constraints, so nothing is read for this manager.
        ConstraintManager = std::make_unique<TVellumBaseConstraintManager>(this);
        // The old indexes go before the page store takes the loaded pages.
        IndexManager.reset();
        auto indexes = std::make_unique<TVellumBaseIndexManager>(this);
        indexes->LoadFromStream(stream);
        ValidateIndexKeys(indexes->IndexDefs, FieldManager->FieldDefs);
        IndexManager = std::move(indexes);
        CreateRecordManager();  // the record size comes from the loaded layout (10131 without fields)
        Store()->LoadFromStream(stream);

        CloseBlobFile();
        const int64_t blobSize = ReadInt64(stream, 11195);
        // BLOB bytes in a table without BLOB fields could belong to no record, so they mark the
        // stream as invalid.
        if (blobSize < 0 || (blobSize > 0 && !HasBlobs))
            throw EVellumException(11195, "Invalid BLOB file size = %d", {blobSize});
        if (blobSize > 0) {
            CheckBytesLeft(stream, blobSize, 11195);
            const int64_t start = stream.Position();
            auto file = TVellumFileStream::CreateTemporary();
            file->CopyFromStream(stream, blobSize, start);
            SetStreamPosition(stream, 11195, start + blobSize);
            blobFile_ = std::move(file);
        }
    } catch (...) {
        // Half a table is no table: drop what was read, so that no record is read through a
        // layout it was not stored under.
        CloseBlobFile();
        FreeManagers();
        HasBlobs = false;
        throw;
    }
}

void TVellumTemporaryTableData::AttachCursor(TVellumCursor* cursor)
{
    // The cursor's name replaces the one the table had, for example the unique name that
    // LoadFromStream gave it.
    TableName = cursor->TableName;
    TVellumTableData::AttachCursor(cursor);
}

// Detaches a cursor and deletes the table with its last one, unless that cursor asks for it to be
// kept through KeepTemporaryTable.
void TVellumTemporaryTableData::DetachCursor(TVellumCursor* cursor)
{
    // The database's lock keeps others from finding the table while it deletes itself.
    TVellumDatabaseData* database = Database;
    if (database) database->Lock();
    try {
        bool last;
        {
            tw::TCriticalSectionGuard guard(CriticalSection());
            TVellumTableData::DetachCursor(cursor);
            last = Cursors().empty() && !cursor->KeepTemporaryTable;
        }
        if (last) DeleteTable(cursor->Session, true, false);  // this object is gone afterwards
    } catch (...) {
        if (database) database->Unlock();
        throw;
    }
    if (database) database->Unlock();
}

int32_t TVellumTemporaryTableData::CreateIndex(TVellumIndexDef& indexDef, TVellumCursor* cursor)
{
    tw::TCriticalSectionGuard guard(CriticalSection());
    const int32_t id = TVellumTableData::CreateIndex(indexDef, cursor);
    CommitPages(cursor ? cursor->SessionIDOrNone() : -2);
    return id;
}

// Orders IDs by record number, which is the order of insertion. The joined number is compared
// rather than its parts, as a large number can have a negative PageNo and still belong after a
// small one.
int TVellumTemporaryTableData::CompareRecordIDs(const TVellumRecordID& id1, const TVellumRecordID& id2)
{
    const int64_t a = TemporaryRecordNo(id1);
    const int64_t b = TemporaryRecordNo(id2);
    if (a == b) return 0;
    return a > b ? 1 : -1;
}

// Stores the cursor's record and enters it in the indexes. If the store refuses, the result is
// false and no index is touched; if indexing raises, the record is withdrawn and the exception
// goes on.
bool TVellumTemporaryTableData::InsertRecord(TVellumCursor* cursor)
{
    tw::TCriticalSectionGuard guard(CriticalSection());
    if (!Store()) throw EVellumException(10134, kNilText);
    if (!cursor->RecordBuffer) throw EVellumException(10135, kNilText);
    // The saved position belongs to this method and has to be freed on every way out, which is why
    // FreePosition appears in the outer handler and at the end.
    TVellumCursorPosition* position = cursor->GetPosition();
    // Kept because the store writes the new record's ID straight into CurrentRecordID.
    const TVellumRecordID previousID = cursor->CurrentRecordID;
    bool ok;
    try {
        ok = Store()->InsertRecord(cursor->RecordBuffer, cursor->CurrentRecordID, cursor->SessionIDOrNone());
        if (ok) {
            const bool indexed = IndexManager && IndexManager->IndexCount() > 0;
            try {
                IndexAndPlaceInserted(cursor, position, indexed);
            } catch (...) {
                // All or nothing: the record leaves the store again and the cursor stands where
                // it stood.
                Store()->WithdrawLastInsert();
                if (indexed) CommitPages(cursor->SessionIDOrNone());
                cursor->SetPosition(position);
                // Set after SetPosition so that the old ID has the last word.
                cursor->CurrentRecordID = previousID;
                throw;
            }
            if (indexed) CommitPages(cursor->SessionIDOrNone());
        }
    } catch (...) {
        TVellumCursor::FreePosition(position);
        throw;
    }
    TVellumCursor::FreePosition(position);
    return ok;
}

void TVellumTemporaryTableData::DeleteAllRecords(TVellumCursor*)
{
    // The store can only append, take back its newest record or be emptied as a whole; EmptyTable
    // does the last.
    throw EVellumException(11301, "Error - operation is not supported");
}

void TVellumTemporaryTableData::SetStoreRecNo(TVellumCursor* cursor, int64_t recNo)
{
    tw::TCriticalSectionGuard guard(CriticalSection());
    if (!Store()) throw EVellumException(10136, kNilText);
    // Outside, records are counted from 1, so 5 becomes number 4, and anything up to 1 means the
    // first record. There is no upper check: a number beyond the end is kept, and reading it with
    // grmCurrent gives grError.
    SetTemporaryRecordNo(cursor->CurrentRecordID, recNo <= 1 ? 0 : recNo - 1);
}

int64_t TVellumTemporaryTableData::GetStoreRecNo(TVellumCursor* cursor)
{
    tw::TCriticalSectionGuard guard(CriticalSection());
    if (!Store()) throw EVellumException(10137, kNilText);
    // The inverse of SetStoreRecNo: number 4 is reported as 5.
    return TemporaryRecordNo(cursor->CurrentRecordID) + 1;
}

int64_t TVellumTemporaryTableData::GetTotalRecordCount()
{
    tw::TCriticalSectionGuard guard(CriticalSection());
    if (!Store()) throw EVellumException(10133, kNilText);
    return Store()->GetRecordCount();
}

// Builds a BLOB stream over a copy of the stored bytes, or over nothing when the BLOB is new, not
// to be read or null. Changes to the stream stay in that copy until WriteRecordBlob stores them.
std::unique_ptr<TVellumTemporaryBLOBStream> TVellumTemporaryTableData::OpenRecordBlob(const void* recordBuffer,
                                                                                    bool newBlob, bool read,
                                                                                    int32_t fieldNo)
{
    tw::TCriticalSectionGuard guard(CriticalSection());
    const TVellumFieldDef& field = BlobField(fieldNo, 10140);
    TVellumFileStream& file = BlobFile(10140);

    TVellumBLOBDescriptor descriptor;
    descriptor.BlockSize = field.BLOBBlockSize;
    descriptor.CompressionAlgorithm = field.BLOBCompressionAlgorithm;
    descriptor.CompressionMode = field.BLOBCompressionMode;
    auto data = std::make_unique<TVellumTemporaryStream>();
    // The order of the tests matters: the null bit can only be looked up once a record buffer is
    // known to be there.
    const bool empty = newBlob || !read || !recordBuffer || GetBufferBit(fieldNo, recordBuffer);
    if (!empty) {
        const auto* p = static_cast<const uint8_t*>(recordBuffer) + field.BufferOffset;
        const auto position = static_cast<int64_t>(LoadLittleEndian(p, 8));
        SetStreamPosition(file, 10141, position);
        uint8_t head[kBlobHeadSize];
        LoadDataFromStream(head, kBlobHeadSize, file, 10142);
        const auto blockCount = static_cast<int32_t>(LoadLittleEndian(head, 4));
        const auto uncompressedSize = static_cast<int64_t>(LoadLittleEndian(head + 4, 8));
        const auto length = static_cast<int64_t>(LoadLittleEndian(head + 12, 8));
        // The stored length must lie within the file.
        const int64_t dataStart = position + kBlobHeadSize;
        const int64_t available = std::max<int64_t>(file.GetSize() - dataStart, 0);
        if (length < 0 || length > available)
            throw EVellumException(10142, StreamReadErrorText, {dataStart, file.GetSize(), length, available});
        data->CopyFromStream(file, length, dataStart);
        data->Seek(0, tw::soBeginning);
        descriptor.BlockCount = blockCount;
        descriptor.UncompressedSize = uncompressedSize;
    }
    return std::make_unique<TVellumTemporaryBLOBStream>(std::move(data), empty, descriptor);
}

TVellumOpenedBLOB TVellumTemporaryTableData::OpenBlob(TVellumCursor* cursor, bool, uint8_t mode, int32_t fieldNo)
{
    TVellumOpenedBLOB opened;
    // Mode 0 opens an empty BLOB for writing; any other mode reads the one in the cursor's record.
    opened.Stream = OpenRecordBlob(cursor ? cursor->RecordBuffer : nullptr, mode == 0, mode != 0, fieldNo);
    return opened;
}

void TVellumTemporaryTableData::WriteBlob(TVellumCursor* cursor, int32_t fieldNo, TVellumCompressedBLOBStream& stream,
                                          bool modified)
{
    // An unmodified BLOB is not written again; the record keeps its old position and null bit.
    if (modified) WriteRecordBlob(cursor ? cursor->RecordBuffer : nullptr, fieldNo, &stream);
}

// Appends the BLOB to the file and puts its position into the record buffer. Only the buffer
// changes here, so the position reaches the store when that buffer is inserted.
void TVellumTemporaryTableData::WriteRecordBlob(void* recordBuffer, int32_t fieldNo,
                                                TVellumCompressedBLOBStream* stream)
{
    tw::TCriticalSectionGuard guard(CriticalSection());
    const TVellumFieldDef& field = BlobField(fieldNo, 10144);
    TVellumFileStream& file = BlobFile(10144);
    if (!stream || !recordBuffer) return;
    if (stream->GetSize() <= 0) {
        // An empty BLOB is stored as null.
        SetBufferBit(true, fieldNo, recordBuffer);
        return;
    }
    const int64_t blockCount = stream->Descriptor().BlockCount;
    // The head has four bytes for the block count, so a count beyond int32 would be cut off and is
    // refused.
    if (blockCount < INT32_MIN || blockCount > INT32_MAX) throw tw::ERangeError("Range check error");
    tw::TStream& data = stream->HostStream();
    // This is the length of the bytes as they are stored, which can differ from the uncompressed
    // size kept beside it in the head.
    const int64_t length = data.GetSize();
    uint8_t head[kBlobHeadSize];
    StoreLittleEndian(head, static_cast<uint32_t>(static_cast<int32_t>(blockCount)), 4);
    StoreLittleEndian(head + 4, static_cast<uint64_t>(stream->Descriptor().UncompressedSize), 8);
    StoreLittleEndian(head + 12, static_cast<uint64_t>(length), 8);

    // New values go to the end, and bytes already in the file are left alone, so positions held by
    // other records stay valid. The space of a replaced BLOB comes back only when the file is
    // closed.
    const int64_t position = file.GetSize();
    SetStreamPosition(file, 10422, position);
    SaveDataToStream(head, kBlobHeadSize, file, 10145);
    AppendWholeStream(data, file);

    // The buffer is changed only after head and data are written, so a failed write leaves it
    // pointing to the old value.
    auto* p = static_cast<uint8_t*>(recordBuffer) + field.BufferOffset;
    StoreLittleEndian(p, static_cast<uint64_t>(position), 8);
    SetBufferBit(false, fieldNo, recordBuffer);
}

} // namespace vellum
