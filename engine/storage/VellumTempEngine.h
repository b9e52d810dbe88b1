// The process-wide temporary database "TEMP": append-only scratch tables for results and
// internal copies. A table keeps its records in memory up to a tenth of the free memory and
// the rest in a temporary file, its index pages in a temporary page store and its BLOBs in an
// append-only temporary file. It lives while a cursor has it open and deletes itself when the
// last one closes.
#pragma once

#include "engine/storage/VellumBLOBStream.h"
#include "engine/storage/VellumBaseEngine.h"
#include "engine/storage/VellumPage.h"
#include "engine/storage/VellumStreams.h"

#include <cstdint>
#include <memory>
#include <string>

namespace vellum {

inline constexpr int32_t TemporaryTableGrowStep = 1000;
inline constexpr int32_t TemporaryTableWriteBufferRecords = 10;
// A write buffer never takes more than this, but always at least one record.
inline constexpr int64_t TemporaryWriteBufferMaxBytes = 1048576;
// Record numbers are kept in the 48 bits of a record ID.
inline constexpr int64_t TemporaryRecordNoLimit = int64_t{1} << 48;

// A temporary table's record ID holds the record's 0-based insertion number as a 48-bit
// unsigned value: PageNo the low 32 bits, PageItemNo the high 16 bits.
int64_t TemporaryRecordNo(const TVellumRecordID& recordID);
void SetTemporaryRecordNo(TVellumRecordID& recordID, int64_t recNo);

class TVellumTemporaryDatabaseData : public TVellumDatabaseData {
public:
    TVellumTemporaryDatabaseData();
    // Deletes every table through its own delete; quiet.
    ~TVellumTemporaryDatabaseData() override;

    // A new temporary table named after the cursor's table (growth step 1000, write buffer of
    // 10 records), appended to the table list.
    TVellumTableData* CreateTableData(TVellumCursor* cursor) override;
    int32_t DbQueryInt() override { return 0; }
};

// Records in insertion order: numbers below the memory limit in one memory block, the rest in
// a temporary file at (number - memory limit) x record size. Records bound for the file
// collect in a write buffer first. Records are only ever appended.
class TVellumTemporaryRecordManager : public TVellumBaseRecordManager {
public:
    // Record size 0 raises 10124; a growth step of 0 or less takes 1000, a write-buffer capacity
    // of 0 or less takes 1, and the write buffer is clamped to TemporaryWriteBufferMaxBytes.
    TVellumTemporaryRecordManager(int32_t recordSize, int32_t growStep, int32_t writeBufferCapacity);
    ~TVellumTemporaryRecordManager() override;

    void Empty(int32_t sessionID) override;
    // False when the record cannot be stored (no memory, a failed write, the numbers used up).
    bool InsertRecord(const void* recordBuffer, TVellumRecordID& recordID, int32_t sessionID) override;
    // Takes the last record inserted back out, for an insert that fails after the store took it.
    void WithdrawLastInsert();
    bool RecordExists(const TVellumRecordID& recordID, int32_t sessionID) override;
    void ReadRecord(TVellumRecordRequest& request) override;
    // Number + 1; -1 at or beyond the count.
    int64_t GetRecordPosition(const TVellumRecordID& recordID, int32_t sessionID) override;
    void SaveToStream(tw::TStream& stream) override;
    // Reads the store's form, checked against this store's record size and against itself;
    // the store is unchanged when the form is refused.
    void LoadFromStream(tw::TStream& stream) override;

    // Copies record recNo into destination (10127, 10129, 10130).
    void ReadRecordData(int64_t recNo, void* destination);
    // Writes the write buffer's records to the file (10125, 10126, 10128).
    void WritePendingRecords();

    // Gives an empty store another memory limit in records (clamped at 0); false when the store
    // already holds records, whose places depend on the limit they were stored under.
    bool SetMemoryLimit(int64_t limit);

    int32_t WriteBufferCapacity() const { return writeBufferCapacity_; }
    int32_t WriteBufferSize() const { return writeBufferSize_; }
    int32_t RecordsInMemory() const { return recordsInMemory_; }
    int32_t CapacityInMemory() const { return capacityInMemory_; }
    int32_t Pending() const { return pending_; }
    int32_t MemoryLimit() const { return memoryLimit_; }
    int32_t GrowStep() const { return growStep_; }
    bool HasFile() const { return file_ != nullptr; }
    std::string FileName() const { return file_ ? file_->FileName() : std::string(); }
    int64_t FileSize() const { return file_ ? file_->GetSize() : 0; }

private:
    void FreeMemoryBlock() noexcept;

    int32_t writeBufferCapacity_ = 1;
    int32_t writeBufferSize_ = 0;
    int32_t recordsInMemory_ = 0;
    uint8_t* memory_ = nullptr;
    int32_t capacityInMemory_ = 0;
    uint8_t* writeBuffer_ = nullptr;
    int32_t pending_ = 0;
    std::unique_ptr<TVellumFileStream> file_;
    int32_t memoryLimit_ = 0;
    int32_t growStep_ = TemporaryTableGrowStep;
};

namespace temp_detail {
// Holds the data stream of a BLOB stream, so that it is made before and freed after the
// stream built over it.
struct TVellumOwnedBLOBData {
    explicit TVellumOwnedBLOBData(std::unique_ptr<TVellumTemporaryStream> data) : Data(std::move(data)) {}
    std::unique_ptr<TVellumTemporaryStream> Data;
};
} // namespace temp_detail

// A BLOB value of a temporary table opened for reading or writing: a compressed BLOB stream
// over its own copy of the stored data, which it owns.
class TVellumTemporaryBLOBStream : private temp_detail::TVellumOwnedBLOBData, public TVellumCompressedBLOBStream {
public:
    TVellumTemporaryBLOBStream(std::unique_ptr<TVellumTemporaryStream> data, bool isNew,
                               const TVellumBLOBDescriptor& descriptor);
    ~TVellumTemporaryBLOBStream() override;

    TVellumTemporaryStream& DataStream() const { return *Data; }
};

class TVellumTemporaryTableData : public TVellumTableData {
public:
    TVellumTemporaryTableData(TVellumDatabaseData* database, int32_t growStep = TemporaryTableGrowStep,
                              int32_t writeBufferCapacity = TemporaryTableWriteBufferRecords);
    // Empties the table, drops its indexes without a session and frees its page store.
    ~TVellumTemporaryTableData() override;

    TVellumPageManager* GetPageManager() override { return pageManager_.get(); }
    void CreateRecordManager() override;
    // 10132 without fields, 11426 with a foreign key.
    int32_t CreateTable(TVellumCursor* cursor, TVellumFieldDefs& fieldDefs, TVellumIndexDefs& indexDefs,
                        TVellumConstraintDefs& constraintDefs) override;
    // Refuses while cursors are open; then drops the records, the index entries and the BLOBs.
    void EmptyTable(TVellumCursor* cursor) override;
    // The table's own stream form; a load gives the table a new unique name.
    void LoadFromStream(tw::TStream& stream) override;
    void SaveToStream(tw::TStream& stream, uint8_t algorithm, int32_t parameter, uint8_t level) override;
    void AttachCursor(TVellumCursor* cursor) override;
    // The table deletes itself when the last cursor leaves, unless that cursor keeps it
    // (KeepTemporaryTable). The table object may be gone when this returns.
    void DetachCursor(TVellumCursor* cursor) override;
    int32_t CreateIndex(TVellumIndexDef& indexDef, TVellumCursor* cursor) override;
    int64_t RecordIDToRecNo(const TVellumRecordID& recordID) override { return TemporaryRecordNo(recordID); }
    void RecNoToRecordID(TVellumRecordID& recordID, int64_t recNo) override { SetTemporaryRecordNo(recordID, recNo); }
    int CompareRecordIDs(const TVellumRecordID& id1, const TVellumRecordID& id2) override;
    // The BLOB file is append-only: nothing is freed.
    void FreeBlob(void*, int32_t) override {}
    bool InsertRecord(TVellumCursor* cursor) override;
    bool DeleteRecord(TVellumCursor*) override { return false; }
    bool UpdateRecord(TVellumCursor*) override { return false; }
    // Raises 11301.
    void DeleteAllRecords(TVellumCursor* cursor) override;
    void SetStoreRecNo(TVellumCursor* cursor, int64_t recNo) override;
    int64_t GetStoreRecNo(TVellumCursor* cursor) override;
    int64_t GetTotalRecordCount() override;

    // BLOB fields. A field holds, as int64, the position of its block in the BLOB file: a
    // 20-byte head (int32 block count, int64 uncompressed size, int64 length L of the stored
    // data) and L bytes of stored data.
    // The value of a field as a stream over a copy of its stored data: empty for a new BLOB,
    // without the read flag or for a null field (10140, 10141, 10142).
    std::unique_ptr<TVellumTemporaryBLOBStream> OpenRecordBlob(const void* recordBuffer, bool newBlob, bool read,
                                                               int32_t fieldNo);
    // Appends the stream's stored data to the BLOB file and points the field at it; an empty
    // value makes the field null, a missing stream changes nothing (10144, 10145, 10422).
    void WriteRecordBlob(void* recordBuffer, int32_t fieldNo, TVellumCompressedBLOBStream* stream);
    // The cursor's view of the same: the opened stream owns its data, so no host stream comes
    // with it; mode 0 (write) starts an empty value.
    TVellumOpenedBLOB OpenBlob(TVellumCursor* cursor, bool newRecord, uint8_t mode, int32_t fieldNo) override;
    void WriteBlob(TVellumCursor* cursor, int32_t fieldNo, TVellumCompressedBLOBStream& stream,
                   bool modified) override;
    // The file keeps its own form: a stream writes it.
    bool StoreBlobBytes(TVellumCursor*, int32_t, const void*, int64_t) override { return false; }
    bool ReadBlobBytes(TVellumCursor*, int32_t, TVellumVariant&) override { return false; }

    TVellumTemporaryRecordManager* Store() const
    {
        return static_cast<TVellumTemporaryRecordManager*>(RecordManager.get());
    }
    TVellumTemporaryPageManager* PageStore() const { return pageManager_.get(); }
    bool HasBlobFile() const { return blobFile_ != nullptr; }
    std::string BlobFileName() const { return blobFile_ ? blobFile_->FileName() : std::string(); }
    int64_t BlobFileSize() const { return blobFile_ ? blobFile_->GetSize() : 0; }
    int32_t WriteBufferCapacity() const { return writeBufferCapacity_; }
    int32_t GrowStep() const { return growStep_; }

private:
    void CloseBlobFile() noexcept;
    // The BLOB file, made again when the table has BLOB fields and lost it to EmptyTable;
    // raises nilCode when the table has no BLOB fields.
    TVellumFileStream& BlobFile(int32_t nilCode);
    const TVellumFieldDef& BlobField(int32_t fieldNo, int32_t nilCode) const;
    void CommitPages(int32_t sessionID);

    std::unique_ptr<TVellumFileStream> blobFile_;
    int32_t writeBufferCapacity_;
    int32_t growStep_;
    std::unique_ptr<TVellumTemporaryPageManager> pageManager_;
};

} // namespace vellum
