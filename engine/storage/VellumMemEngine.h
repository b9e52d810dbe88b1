// The process-wide in-memory database "MEMORY": its database object, the record store of a
// memory table (fixed-size slots in blocks, with a bitmap of free slots) and the memory table.
#pragma once

#include "engine/storage/VellumBaseEngine.h"
#include "engine/storage/VellumPage.h"
#include "engine/storage/VellumTableStream.h"

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace vellum {

class TVellumMemoryTableData;

inline constexpr int32_t DefaultMemoryTableAllocBy = 1000;

class TVellumMemoryDatabaseData : public TVellumDatabaseData {
public:
    TVellumMemoryDatabaseData();
    // Deletes every table through its own delete; quiet.
    ~TVellumMemoryDatabaseData() override;

    // Every session of "MEMORY" works under session id 0.
    void RegisterSession(TVellumBaseSession* session) override;
    TVellumTableData* CreateTableData(TVellumCursor* cursor) override;
    int32_t DbQueryInt() override { return 0; }
};

// Slot s holds record s; bit s of the bitmap set means the slot is free.
class TVellumMemoryRecordManager : public TVellumBaseRecordManager {
public:
    // A grow step of 0 or less uses 1000; record size 0 raises 10011.
    TVellumMemoryRecordManager(TVellumMemoryTableData* table, int32_t growStep, int32_t recordSize);
    ~TVellumMemoryRecordManager() override;

    void Empty(int32_t sessionID) override;
    bool InsertRecord(const void* recordBuffer, TVellumRecordID& recordID, int32_t sessionID) override;
    // Takes back the record the last insert put into the slot: the slot is free again and the
    // count and bounds are as before that insert.
    void WithdrawInsert(int32_t slot);
    bool UpdateRecord(void* recordBuffer, const TVellumRecordID& recordID, int32_t sessionID) override;
    bool DeleteRecord(TVellumRecordID& recordID, int32_t sessionID) override;
    bool RecordExists(const TVellumRecordID& recordID, int32_t sessionID) override;
    void ReadRecord(TVellumRecordRequest& request) override;
    int64_t GetRecordPosition(const TVellumRecordID& recordID, int32_t sessionID) override;
    // Stream form: int32 capacity, byte no-holes, int32 lowest, int32 highest, then the bitmap.
    void SaveToStream(tw::TStream& stream) override;
    // The bytes of that form for a store of this capacity (not below 0).
    static int64_t StoredSize(int32_t capacity);
    // Replaces the store's slots with the stored ones; the records that follow are appended
    // with AppendLoadedRecord, so the count starts again from 0.
    void LoadFromStream(tw::TStream& stream) override;
    void AppendLoadedRecord(const void* recordBuffer, int32_t& slot) override;

    // 0-based record number to slot; -1 outside 0..count-1.
    int32_t RecNoToSlot(int64_t recNo) const;
    // Slot to 1-based record number; -1 at or beyond the capacity.
    int64_t SlotToRecNo(int32_t slot) const;

    int32_t Capacity() const { return capacity_; }
    int32_t GrowStep() const { return growStep_; }
    int32_t LowestSlot() const { return lowest_; }
    int32_t HighestSlot() const { return highest_; }
    uint8_t NoHoles() const { return noHoles_; }
    bool SlotFree(int32_t slot) const;
    const uint8_t* RecordAt(int32_t slot) const { return SlotAt(slot); }
    // The first slot past the block of slot: the records of slot..BlockEnd(slot)-1 lie side by side.
    int32_t BlockEnd(int32_t slot) const { return ((slot >> blockShift_) + 1) << blockShift_; }

private:
    // Slots past the capacity are always free, in the memory allocated ahead as well.
    void SetCapacity(int32_t capacity);
    void Allocate(int32_t slots);
    void SetBit(int32_t slot, bool free);
    void ReleaseReplacedBlobs(const uint8_t* stored, void* newBuffer);
    void FreeBlocks();
    uint8_t* SlotAt(int32_t slot) const
    {
        return blocks_[static_cast<size_t>(slot >> blockShift_)] +
               static_cast<int64_t>(slot & ((int32_t{1} << blockShift_) - 1)) * RecordSize;
    }

    TVellumMemoryTableData* table_;
    // Records lie in blocks of 2^blockShift_ slots. While the store is smaller than that, its one
    // block grows by reallocation; after that whole blocks are added, so a growing store never
    // copies its records and a dropped table's blocks serve the next table (retained memory).
    std::vector<uint8_t*> blocks_;
    int32_t blockShift_ = 0;
    uint8_t* bitmap_ = nullptr;
    int32_t capacity_ = 0;
    int32_t allocated_ = 0;  // slots the memory holds, capacity_ or more
    int32_t growStep_ = DefaultMemoryTableAllocBy;
    int32_t lowest_ = 0;
    int32_t highest_ = 0;
    std::array<uint8_t, 256> usedBits_{};
    uint8_t noHoles_ = 255;
    int32_t loadBit_ = 0;
    int32_t loadByte_ = 0;
};

class TVellumMemoryTableData : public TVellumTableData {
public:
    TVellumMemoryTableData(TVellumDatabaseData* database, int32_t allocBy);
    ~TVellumMemoryTableData() override;

    TVellumPageManager* GetPageManager() override { return pageManager_.get(); }
    void CreateRecordManager() override;
    int32_t CreateTable(TVellumCursor* cursor, TVellumFieldDefs& fieldDefs, TVellumIndexDefs& indexDefs,
                        TVellumConstraintDefs& constraintDefs) override;
    void EmptyTable(TVellumCursor* cursor) override;
    void RenameTable(TVellumCursor* cursor, const std::string& newName) override;
    // Under the table lock; commits the cursor's session in the page store afterwards.
    void DropConstraint(TVellumCursor* cursor, const std::string& name, bool force, bool partnerSide) override;
    void AttachCursor(TVellumCursor* cursor) override;
    int32_t CreateIndex(TVellumIndexDef& indexDef, TVellumCursor* cursor) override;
    int64_t GetRecordCount(int32_t sessionID) override;
    int64_t RecordIDToRecNo(const TVellumRecordID& recordID) override { return recordID.PageNo; }
    void RecNoToRecordID(TVellumRecordID& recordID, int64_t recNo) override;
    int CompareRecordIDs(const TVellumRecordID& id1, const TVellumRecordID& id2) override;
    bool InsertRecord(TVellumCursor* cursor) override;
    bool DeleteRecord(TVellumCursor* cursor) override;
    bool UpdateRecord(TVellumCursor* cursor) override;
    void SetStoreRecNo(TVellumCursor* cursor, int64_t recNo) override;
    int64_t GetStoreRecNo(TVellumCursor* cursor) override;
    int64_t GetTotalRecordCount() override;
    int64_t GetLastAutoinc(int32_t fieldNo, TVellumBaseSession* session) override;
    void SetLastAutoinc(int32_t fieldNo, TVellumCursor* cursor, int64_t value) override;
    int64_t AutoincHighWater(int32_t fieldNo) override;

    // Every record at once for the whole table, else one by one.
    void DeleteAllRecords(TVellumCursor* cursor) override;
    void UpdateAllRecords(TVellumCursor* cursor, const std::vector<std::string>& fieldNames, bool skipForeignKeys,
                          const std::vector<TVellumVariant*>& values) override;

    // The table stream (VellumTableStream.h).
    void LoadFromStream(tw::TStream& stream) override;
    void SaveToStream(tw::TStream& stream, uint8_t algorithm, int32_t parameter, uint8_t level) override;
    void WriteStreamHeader(tw::TStream& stream, const TVellumTableStreamHeader& header);
    void ReadStreamHeader(tw::TStream& stream, TVellumTableStreamHeader& header);

    TVellumMemoryRecordManager* Store() const { return static_cast<TVellumMemoryRecordManager*>(RecordManager.get()); }
    int32_t AllocBy() const { return allocBy_; }

    int32_t RecordsToRead = 0;

private:
    // Loading swaps the loaded managers and page store in at once.
    friend class TVellumTableStream;

    void ClearRecords();
    void CommitPages(int32_t sessionID);

    int32_t allocBy_;
    std::unique_ptr<TVellumMemoryPageManager> pageManager_;
};

} // namespace vellum
