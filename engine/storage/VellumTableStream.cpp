#include "engine/storage/VellumTableStream.h"

#include "engine/storage/VellumBTreeIndex.h"
#include "engine/storage/VellumChecksum.h"
#include "engine/storage/VellumCompression.h"
#include "engine/storage/VellumMemEngine.h"
#include "engine/storage/VellumPackedRecords.h"
#include "engine/storage/VellumStreams.h"
#include "engine/storage/VellumTypes.h"
#include "platform/Collation.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <utility>
#include <vector>

namespace vellum {

namespace {

constexpr const char* kVersionText = "Invalid version number = %f. Should be %f";
constexpr const char* kCompressText = "Compress buffer failed. CompAlg = %d, CompMode = %d, InSize = %d, OutSize = %d";
constexpr const char* kDecompressText = "Decompress buffer failed. CompAlg = %d, InSize = %d, OutSize = %d";
constexpr const char* kDecompressSizeText = "Decompress buffer failed. UncompSize = %d, Header.UncompSize = %d";

// Codes of the compressed payload, next to those of the header and the records.
constexpr int32_t kCompressFailed = 10196;
constexpr int32_t kDecompressFailed = 10173;
constexpr int32_t kDecompressSize = 10174;

// Versions up to this one are read (3.04 and what a double near it may hold).
constexpr double kNewestReadableVersion = 3.0401;

constexpr int32_t kDamagedRecord = 10459;
constexpr const char* kDamagedRecordText = "Cannot load table '%s'. Record No = %d is damaged, Position = %d";
constexpr int32_t kDamagedSlots = 10460;
constexpr const char* kDamagedSlotsText = "Cannot load table '%s'. Its record slot map is damaged, Position = %d";
// The index orders of the compact form.
constexpr int32_t kOrdersRead = 10461;
constexpr int32_t kOrdersWrite = 10462;
// The pieces a form checked whole adds a checksum to, and its orders.
constexpr int32_t kDamagedHeader = 10463;
constexpr const char* kDamagedHeaderText = "Cannot load table '%s'. Its header is damaged, Position = %d";
constexpr int32_t kDamagedDefinitions = 10464;
constexpr const char* kDamagedDefinitionsText = "Cannot load table '%s'. Its definitions are damaged, Position = %d";
constexpr int32_t kDefinitionsRead = 10465;
constexpr int32_t kDefinitionsWrite = 10466;
constexpr int32_t kDamagedOrders = 10467;
constexpr const char* kDamagedOrdersText = "Cannot load table '%s'. Its index orders are damaged, Position = %d";
// Bytes after the last piece of a table file checked whole.
constexpr int32_t kBytesAfterEnd = 10468;
constexpr const char* kBytesAfterEndText = "Cannot load table '%s'. Bytes follow its end, Position = %d, Size = %d";

// Fuzzing builds take every checksum as right, so that the fuzzer reaches what lies behind them.
#ifdef FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION
constexpr bool kVerifyChecksums = false;
#else
constexpr bool kVerifyChecksums = true;
#endif

// Writes and reads of this size or more go past the buffers below.
constexpr int32_t kBufferSize = 256 * 1024;
// Payloads from this size on are loaded into an arena (TVellumMemoryArena).
constexpr int64_t kArenaPayload = 4 * 1024 * 1024;
// Largest piece handed to one stream write or read of record runs and BLOB data.
constexpr int64_t kMaxPiece = 64 * 1024 * 1024;

// Collects the many small writes of a save into large ones. Positions are the destination's,
// so BLOB positions computed from them are the destination's too. A write the destination
// does not take whole is answered as a short write, so the caller raises with its own code.
class BufferedWriter : public tw::TStream {
public:
    explicit BufferedWriter(tw::TStream& target) : target_(target), base_(target.Position())
    {
        buffer_.reserve(kBufferSize);
    }

    int32_t Read(void*, int32_t) override { return 0; }

    int32_t Write(const void* data, int32_t count) override
    {
        if (count <= 0) return 0;
        if (buffer_.size() + static_cast<size_t>(count) > static_cast<size_t>(kBufferSize) && !Flush()) return 0;
        if (count >= kBufferSize) {
            const int32_t put = target_.Write(data, count);
            if (put > 0) base_ += put;
            return put;
        }
        const auto* bytes = static_cast<const uint8_t*>(data);
        buffer_.insert(buffer_.end(), bytes, bytes + count);
        return count;
    }

    int64_t Seek(int64_t offset, tw::TSeekOrigin origin) override
    {
        if (origin == tw::soCurrent && offset == 0) return Position64();
        if (!Flush()) return -1;
        base_ = target_.Seek(offset, origin);
        return base_;
    }

    int64_t GetSize() override { return std::max(target_.GetSize(), Position64()); }

    void Checkpoint() override { target_.Checkpoint(); }

    // Hands what is held to the destination; false when it took less.
    bool Flush()
    {
        if (buffer_.empty()) return true;
        const auto held = static_cast<int32_t>(buffer_.size());
        const int32_t put = target_.Write(buffer_.data(), held);
        if (put > 0) base_ += put;
        buffer_.clear();
        return put == held;
    }

    // Flushes; a destination that takes less raises code with the write text.
    void Finish(int32_t code)
    {
        const int64_t at = base_;
        const auto held = static_cast<int32_t>(buffer_.size());
        if (!Flush()) throw EVellumException(code, StreamWriteErrorText, {at, target_.GetSize(), held, base_ - at});
    }

private:
    int64_t Position64() const { return base_ + static_cast<int64_t>(buffer_.size()); }

    tw::TStream& target_;
    int64_t base_;
    std::vector<uint8_t> buffer_;
};

// Reads a source ahead in large blocks. The source's size does not change while a table is
// loaded; its position is set to the reader's when the reader goes.
class ReadAheadReader : public tw::TStream {
public:
    explicit ReadAheadReader(tw::TStream& source)
        : source_(source), position_(source.Position()), size_(source.GetSize()), sourceAt_(position_)
    {
    }
    ~ReadAheadReader() override
    {
        try {
            source_.Seek(position_, tw::soBeginning);
        } catch (...) {
        }
    }
    ReadAheadReader(const ReadAheadReader&) = delete;
    ReadAheadReader& operator=(const ReadAheadReader&) = delete;

    int32_t Read(void* data, int32_t count) override
    {
        if (count <= 0 || position_ < 0) return 0;
        auto* out = static_cast<uint8_t*>(data);
        int32_t done = 0;
        while (done < count) {
            if (position_ >= windowStart_ && position_ < windowStart_ + static_cast<int64_t>(window_.size())) {
                const int64_t offset = position_ - windowStart_;
                const int32_t n = static_cast<int32_t>(
                    std::min<int64_t>(count - done, static_cast<int64_t>(window_.size()) - offset));
                std::memcpy(out + done, window_.data() + offset, static_cast<size_t>(n));
                done += n;
                position_ += n;
                continue;
            }
            if (!SeekSource(position_)) break;
            const int32_t want = count - done;
            if (want >= kBufferSize) {
                const int32_t got = source_.Read(out + done, want);
                if (got <= 0) break;
                sourceAt_ += got;
                done += got;
                position_ += got;
                continue;
            }
            // Never past the end: a small table takes no more than its own bytes.
            const auto ahead = static_cast<int32_t>(std::clamp<int64_t>(size_ - position_, 0, kBufferSize));
            window_.resize(static_cast<size_t>(ahead));
            const int32_t got = source_.Read(window_.data(), ahead);
            window_.resize(static_cast<size_t>(std::max(got, 0)));
            windowStart_ = position_;
            if (got <= 0) break;
            sourceAt_ += got;
        }
        return done;
    }

    int32_t Write(const void*, int32_t) override { return 0; }

    int64_t Seek(int64_t offset, tw::TSeekOrigin origin) override
    {
        switch (origin) {
        case tw::soBeginning: position_ = offset; break;
        case tw::soCurrent: position_ += offset; break;
        case tw::soEnd: position_ = size_ + offset; break;
        }
        return position_;
    }

    int64_t GetSize() override { return size_; }

private:
    bool SeekSource(int64_t position)
    {
        if (sourceAt_ == position) return true;
        sourceAt_ = source_.Seek(position, tw::soBeginning);
        return sourceAt_ == position;
    }

    tw::TStream& source_;
    int64_t position_;
    int64_t size_;
    int64_t sourceAt_;
    std::vector<uint8_t> window_;
    int64_t windowStart_ = 0;
};

std::vector<const TVellumFieldDef*> BlobFields(const TVellumFieldDefs& defs)
{
    std::vector<const TVellumFieldDef*> fields;
    for (int32_t i = 0; i < defs.Count(); ++i)
        if (IsBLOBBaseType(defs.Field(i)->BaseDataType)) fields.push_back(defs.Field(i));
    return fields;
}

int32_t FieldNoOf(const TVellumFieldDefs& defs, const TVellumFieldDef* field)
{
    for (int32_t i = 0; i < defs.Count(); ++i)
        if (defs.Field(i) == field) return i;
    return -1;
}

// Releases the BLOB buffers of the stored records in slots 0..upTo.
void ReleaseStoredBlobs(TVellumMemoryRecordManager& store, const TVellumFieldDefs& defs, int32_t upTo) noexcept
{
    const std::vector<const TVellumFieldDef*> fields = BlobFields(defs);
    if (fields.empty()) return;
    upTo = std::min(upTo, store.Capacity() - 1);
    for (int32_t slot = 0; slot <= upTo; ++slot) {
        if (store.SlotFree(slot)) continue;
        const uint8_t* record = store.RecordAt(slot);
        for (const TVellumFieldDef* field : fields) {
            const int32_t fieldNo = FieldNoOf(defs, field);
            if (GetBufferBit(fieldNo, record)) continue;
            const uint32_t handle = GetBlobHandle(record, *field);
            if (handle != 0) BlobRegistry().Release(handle);
        }
    }
}

// Everything a table holds that a load replaces. Parts that are not the table's own go in the
// order that keeps their references valid: BLOBs, then the indexes before their page store.
struct TableParts {
    std::unique_ptr<TVellumBaseSequenceManager> Sequences;
    std::unique_ptr<TVellumBaseFieldManager> Fields;
    std::unique_ptr<TVellumBaseConstraintManager> Constraints;
    std::unique_ptr<TVellumMemoryPageManager> Pages;
    std::unique_ptr<TVellumBaseIndexManager> Indexes;
    std::unique_ptr<TVellumBaseRecordManager> Records;
    bool HasBlobs = false;
    int32_t FilledUpTo = -1;  // the stored records with BLOBs of these parts lie in slots 0..FilledUpTo

    TableParts() = default;
    TableParts(const TableParts&) = delete;
    TableParts& operator=(const TableParts&) = delete;
    ~TableParts()
    {
        if (HasBlobs && Records && Fields && FilledUpTo >= 0)
            ReleaseStoredBlobs(*static_cast<TVellumMemoryRecordManager*>(Records.get()), Fields->FieldDefs, FilledUpTo);
        if (Indexes) {
            // Temporary indexes keep their pages in the manager's own store, which goes with
            // it; dropping them one by one would lay their keys out against fields that may
            // no longer be the table's.
            Indexes->OpenIndexes.clear();
            for (int32_t i = Indexes->IndexDefs.Count() - 1; i >= 0; --i)
                if (Indexes->IndexDefs.GetItem(i)->Temporary) Indexes->IndexDefs.Delete(i);
        }
        Indexes.reset();
        Pages.reset();
        Records.reset();
        Constraints.reset();
        Fields.reset();
        Sequences.reset();
    }
};

// BLOB buffers registered for a record that is not stored yet; released unless kept.
class PendingBlobs {
public:
    PendingBlobs() = default;
    PendingBlobs(const PendingBlobs&) = delete;
    PendingBlobs& operator=(const PendingBlobs&) = delete;
    ~PendingBlobs()
    {
        for (uint32_t handle : handles_) BlobRegistry().Release(handle);
    }
    void Add(uint32_t handle) { handles_.push_back(handle); }
    void Keep() { handles_.clear(); }

private:
    std::vector<uint32_t> handles_;
};

// How the payload being read was written, and whose it is (for the messages of damage).
struct PayloadForm {
    bool Checked = true;
    bool Compact = true;
    bool CheckedWhole = true;
    std::string TableName;
};

// The index orders a compact payload carries: the section's bytes and, per stored index in the
// order of the definitions, where its steps start and how many there are, or nothing when the
// index is to be built from the records (no order stored, or the orders cannot be trusted).
// Each order is decoded only when its index is built, so only one is held at a time.
struct StoredOrders {
    struct Order {
        size_t Start = 0;
        uint64_t Count = 0;
    };
    std::vector<uint8_t> Body;
    std::vector<std::optional<Order>> Orders;
};

void SaveChecksum(uint32_t crc, tw::TStream& out, int32_t code)
{
    uint8_t bytes[TableStreamChecksumSize];
    StoreLittleEndian(bytes, crc, TableStreamChecksumSize);
    SaveDataToStream(bytes, TableStreamChecksumSize, out, code);
}

bool ChecksumAgrees(const uint8_t* data, size_t size, const uint8_t* stored)
{
    return !kVerifyChecksums || Crc32C(0, data, size) == static_cast<uint32_t>(LoadLittleEndian(stored, 4));
}

// Checks a piece of record number recordNo that was just read with its checksum after it.
void CheckPiece(const PayloadForm& form, const uint8_t* piece, int64_t size, tw::TStream& in, int32_t recordNo)
{
    if (!ChecksumAgrees(piece, static_cast<size_t>(size), piece + size))
        throw EVellumException(kDamagedRecord, kDamagedRecordText,
                               {form.TableName, recordNo, in.Position() - size - TableStreamChecksumSize});
}

// The same for a piece whose checksum is still to be read.
void ReadAndCheckPiece(const PayloadForm& form, const uint8_t* piece, int64_t size, tw::TStream& in, int32_t code,
                       int32_t recordNo)
{
    uint8_t stored[TableStreamChecksumSize];
    LoadDataFromStream(stored, TableStreamChecksumSize, in, code);
    if (!ChecksumAgrees(piece, static_cast<size_t>(size), stored))
        throw EVellumException(kDamagedRecord, kDamagedRecordText,
                               {form.TableName, recordNo, in.Position() - size - TableStreamChecksumSize});
}

// ---------------------------------------------------------------------------------------------
// Saving

// The record store's slot map, then its checksum.
void WriteSlotMap(TVellumMemoryRecordManager& store, tw::TStream& out)
{
    TVellumMemoryStream slots;
    store.SaveToStream(slots);
    const auto size = static_cast<int32_t>(slots.GetSize());
    SaveDataToStream(slots.Memory(), size, out, 10448);
    SaveChecksum(Crc32C(0, slots.Memory(), static_cast<size_t>(size)), out, 10448);
}

void WriteRecords(TVellumMemoryTableData& table, tw::TStream& out)
{
    TVellumMemoryRecordManager& store = *table.Store();
    if (store.GetRecordCount() <= 0) return;
    WriteSlotMap(store, out);

    const TVellumFieldDefs& defs = table.FieldManager->FieldDefs;
    const int32_t size = store.RecordSize;
    const std::vector<const TVellumFieldDef*> blobFields = table.HasBlobs ? BlobFields(defs) : std::vector<const TVellumFieldDef*>{};
    const int32_t lowest = store.LowestSlot();
    const int32_t highest = store.HighestSlot();

    if (blobFields.empty()) {
        for (int32_t slot = lowest; slot <= highest; ++slot) {
            if (store.SlotFree(slot)) continue;
            const uint8_t* record = store.RecordAt(slot);
            SaveDataToStream(record, size, out, 10200);
            SaveChecksum(Crc32C(0, record, static_cast<size_t>(size)), out, 10200);
        }
        return;
    }

    struct Block {
        const uint8_t* Buffer;
        int64_t Length;
    };
    std::vector<int32_t> fieldNos;
    for (const TVellumFieldDef* field : blobFields) {
        if (field->DataSize < 8) throw EVellumException(10197, "Invalid BLOB field size = %d", {field->DataSize});
        fieldNos.push_back(FieldNoOf(defs, field));
    }
    TVellumBlock record;
    record.Allocate(size);
    auto* copy = static_cast<uint8_t*>(record.p);
    std::vector<Block> blocks;
    for (int32_t slot = lowest; slot <= highest; ++slot) {
        if (store.SlotFree(slot)) continue;
        std::memcpy(copy, store.RecordAt(slot), static_cast<size_t>(size));
        blocks.clear();
        int64_t position = out.Position() + size + TableStreamChecksumSize;
        for (size_t f = 0; f < blobFields.size(); ++f) {
            if (GetBufferBit(fieldNos[f], copy)) continue;
            const TVellumFieldDef& field = *blobFields[f];
            const auto* buffer = static_cast<const uint8_t*>(BlobRegistry().Resolve(GetBlobHandle(copy, field)));
            if (!buffer) throw EVellumException(10198, "Nil pointer occured");
            const int64_t length = MemoryManager().GetMemSize(buffer) - BlobBufferHeadSize;
            if (length < 0) throw EVellumException(10198, "Invalid BLOB buffer size = %d", {length + BlobBufferHeadSize});
            StoreLittleEndian(copy + field.BufferOffset, position, 8);
            position += TableStreamBlobHeadSize + length + 2 * TableStreamChecksumSize;
            blocks.push_back({buffer, length});
        }
        SaveDataToStream(copy, size, out, 10197);
        SaveChecksum(Crc32C(0, copy, static_cast<size_t>(size)), out, 10197);
        for (const Block& block : blocks) {
            uint8_t head[TableStreamBlobHeadSize];
            std::memcpy(head, block.Buffer, BlobBufferHeadSize);
            StoreLittleEndian(head + BlobBufferHeadSize, block.Length, 8);
            SaveDataToStream(head, TableStreamBlobHeadSize, out, 10198);
            SaveChecksum(Crc32C(0, head, TableStreamBlobHeadSize), out, 10198);
            const uint8_t* data = block.Buffer + BlobBufferHeadSize;
            for (int64_t done = 0; done < block.Length;) {
                const auto piece = static_cast<int32_t>(std::min(block.Length - done, kMaxPiece));
                SaveDataToStream(data + done, piece, out, 10199);
                done += piece;
            }
            SaveChecksum(Crc32C(0, data, static_cast<size_t>(block.Length)), out, 10199);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// The compact form: varints, packed records, index orders

constexpr int kMaxVarint = 10;

int PutVarint(uint8_t* out, uint64_t value)
{
    int n = 0;
    while (value >= 0x80) {
        out[n++] = static_cast<uint8_t>(value | 0x80);
        value >>= 7;
    }
    out[n++] = static_cast<uint8_t>(value);
    return n;
}

// False at the end of the bytes or past ten bytes.
bool TakeVarint(const uint8_t*& at, const uint8_t* end, uint64_t& value)
{
    value = 0;
    for (int shift = 0; shift < 64 && at < end; shift += 7) {
        const uint8_t byte = *at++;
        value |= static_cast<uint64_t>(byte & 0x7F) << shift;
        if ((byte & 0x80) == 0) return true;
    }
    return false;
}

// Steps between the slots of an order: mostly small and forward.
uint64_t Zigzag(int64_t v) { return (static_cast<uint64_t>(v) << 1) ^ static_cast<uint64_t>(v >> 63); }
int64_t Unzigzag(uint64_t v) { return static_cast<int64_t>(v >> 1) ^ -static_cast<int64_t>(v & 1); }

// Writes bytes and carries them into a running CRC-32C.
void SaveSummed(const void* data, int64_t size, tw::TStream& out, int32_t code, uint32_t& crc)
{
    const auto* bytes = static_cast<const uint8_t*>(data);
    for (int64_t done = 0; done < size;) {
        const auto piece = static_cast<int32_t>(std::min(size - done, kMaxPiece));
        SaveDataToStream(bytes + done, piece, out, code);
        done += piece;
    }
    crc = Crc32C(crc, bytes, static_cast<size_t>(size));
}

void SaveSummedVarint(uint64_t value, tw::TStream& out, int32_t code, uint32_t& crc)
{
    uint8_t bytes[kMaxVarint];
    SaveSummed(bytes, PutVarint(bytes, value), out, code, crc);
}

void WriteCompactRecords(TVellumMemoryTableData& table, tw::TStream& out)
{
    TVellumMemoryRecordManager& store = *table.Store();
    if (store.GetRecordCount() <= 0) return;
    WriteSlotMap(store, out);

    const TVellumFieldDefs& defs = table.FieldManager->FieldDefs;
    const TVellumRecordPacker packer(defs, store.RecordSize);
    const std::vector<const TVellumFieldDef*> blobFields = table.HasBlobs ? BlobFields(defs) : std::vector<const TVellumFieldDef*>{};
    std::vector<int32_t> fieldNos;
    for (const TVellumFieldDef* field : blobFields) fieldNos.push_back(FieldNoOf(defs, field));
    std::vector<uint8_t> packed(static_cast<size_t>(packer.MaxPackedSize()));
    for (int32_t slot = store.LowestSlot(); slot <= store.HighestSlot(); ++slot) {
        if (store.SlotFree(slot)) continue;
        const uint8_t* record = store.RecordAt(slot);
        uint32_t crc = 0;
        const int32_t size = packer.Pack(record, packed.data());
        SaveSummedVarint(static_cast<uint64_t>(size), out, 10200, crc);
        SaveSummed(packed.data(), size, out, 10200, crc);
        for (size_t f = 0; f < blobFields.size(); ++f) {
            if (GetBufferBit(fieldNos[f], record)) continue;
            const auto* buffer = static_cast<const uint8_t*>(BlobRegistry().Resolve(GetBlobHandle(record, *blobFields[f])));
            if (!buffer) throw EVellumException(10198, "Nil pointer occured");
            const int64_t length = MemoryManager().GetMemSize(buffer) - BlobBufferHeadSize;
            if (length < 0) throw EVellumException(10198, "Invalid BLOB buffer size = %d", {length + BlobBufferHeadSize});
            SaveSummedVarint(LoadLittleEndian(buffer, 4), out, 10198, crc);
            SaveSummedVarint(LoadLittleEndian(buffer + 4, 8), out, 10198, crc);
            SaveSummedVarint(static_cast<uint64_t>(length), out, 10198, crc);
            SaveSummed(buffer + BlobBufferHeadSize, length, out, 10199, crc);
        }
        SaveChecksum(crc, out, 10200);
    }
}

// The comparison the stored orders were made under: the collation and the key comparison's
// own revision (raise it when the engine compares keys differently).
std::string OrderIdentity()
{
    return "keys 1; " + tw::CollationIdentity();
}

void WriteIndexOrders(TVellumMemoryTableData& table, tw::TStream& out)
{
    std::vector<uint8_t> body;
    uint8_t bytes[kMaxVarint];
    auto put = [&](uint64_t value) { body.insert(body.end(), bytes, bytes + PutVarint(bytes, value)); };
    const std::string identity = OrderIdentity();
    put(identity.size());
    body.insert(body.end(), identity.begin(), identity.end());
    if (TVellumBaseIndexManager* manager = table.IndexManager.get()) {
        std::vector<TVellumRecordID> ids;
        // The order listed last, kept for the descending twin that usually follows its index.
        std::vector<TVellumRecordID> listed;
        int32_t listedID = -1;
        for (int32_t i = 0; i < manager->IndexDefs.Count(); ++i) {
            // The orders are written only once all are listed, which takes a while.
            out.Checkpoint();
            const TVellumIndexDef& def = *manager->IndexDefs.GetItem(i);
            // Temporary indexes are not stored (see TVellumIndexDefs::SaveToStream).
            if (def.Temporary) continue;
            TVellumIndex* index = manager->GetIndex(def.ObjectID);
            // An index whose order is its twin's read from the other end needs none: the load
            // makes it walk its twin's tree. Equal keys may stand otherwise; then it keeps its own.
            const int32_t twinID = FindMirrorTwin(manager->IndexDefs, def);
            const auto* tree = dynamic_cast<const TVellumBTreeIndex*>(index);
            if (twinID >= 0 && tree && tree->IsMirror()) {
                put(0);
                continue;
            }
            if (!index || !index->ListRecordIDs(-2, ids)) {
                put(0);
                continue;
            }
            if (twinID >= 0 && twinID != listedID)
                listedID = manager->GetIndex(twinID)->ListRecordIDs(-2, listed) ? twinID : -1;
            if (twinID >= 0 && twinID == listedID &&
                std::equal(ids.begin(), ids.end(), listed.rbegin(), listed.rend())) {
                put(0);
                continue;
            }
            std::swap(ids, listed);
            listedID = def.ObjectID;
            const std::vector<TVellumRecordID>& order = listed;
            put(order.size() + 1);
            int64_t previous = -1;
            for (const TVellumRecordID& id : order) {
                put(Zigzag(static_cast<int64_t>(id.PageNo) - previous - 1));
                previous = id.PageNo;
            }
        }
    }
    uint32_t crc = 0;
    uint8_t size[kMaxVarint];
    SaveDataToStream(size, PutVarint(size, body.size()), out, kOrdersWrite);
    SaveSummed(body.data(), static_cast<int64_t>(body.size()), out, kOrdersWrite, crc);
    SaveChecksum(crc, out, kOrdersWrite);
}

void WritePayload(TVellumMemoryTableData& table, tw::TStream& out, TVellumTableStreamForm form)
{
    // The compact form's definitions go behind their size and before their checksum.
    TVellumMemoryStream definitions;
    tw::TStream& to = form == TVellumTableStreamForm::Compact ? definitions : out;
    table.SaveSequences(to);
    table.FieldManager->SaveToStream(to);
    if (table.ConstraintManager) {
        table.ConstraintManager->SaveToStream(to);
    } else {
        TVellumConstraintDefs none;
        none.SaveToStream(to);
    }
    if (form == TVellumTableStreamForm::Compact) {
        if (table.IndexManager) {
            table.IndexManager->SaveDefinitions(to);
        } else {
            TVellumIndexDefs none;
            none.SaveToStream(to);
        }
        uint32_t crc = 0;
        SaveSummedVarint(static_cast<uint64_t>(definitions.GetSize()), out, kDefinitionsWrite, crc);
        SaveSummed(definitions.Memory(), definitions.GetSize(), out, kDefinitionsWrite, crc);
        SaveChecksum(crc, out, kDefinitionsWrite);
        WriteCompactRecords(table, out);
        WriteIndexOrders(table, out);
        return;
    }
    if (table.IndexManager) {
        table.IndexManager->SaveToStream(out);
    } else {
        TVellumIndexDefs none;
        none.SaveToStream(out);
        table.GetPageManager()->SaveToStream(out);
    }
    WriteRecords(table, out);
}

// ---------------------------------------------------------------------------------------------
// Loading

void ReadSequences(TVellumBaseSequenceManager& sequences, tw::TStream& in)
{
    sequences.SequenceDefs.Clear();
    uint8_t bytes[4];
    LoadDataFromStream(bytes, 4, in, 10218);
    const int32_t count = static_cast<int32_t>(LoadLittleEndian(bytes, 4));
    // Every sequence takes well over one byte: a count beyond the bytes left is damage.
    if (count < 0 || count > in.GetSize() - in.Position())
        throw EVellumException(10218, "Invalid sequence count = %d", {count});
    for (int32_t i = 0; i < count; ++i) sequences.SequenceDefs.Add()->LoadFromStream(in);
}

// The record store's slot map; a checked one is compared with its checksum before the store
// reads it: its size follows from the capacity that leads it.
void ReadSlotMap(TVellumMemoryRecordManager& store, const PayloadForm& form, tw::TStream& in)
{
    if (!form.Checked) {
        store.LoadFromStream(in);
        return;
    }
    const int64_t start = in.Position();
    const auto damaged = [&] { return EVellumException(kDamagedSlots, kDamagedSlotsText, {form.TableName, start}); };
    uint8_t capacity[4];
    LoadDataFromStream(capacity, 4, in, 10449);
    const auto slots = static_cast<int32_t>(LoadLittleEndian(capacity, 4));
    const int64_t size = slots < 0 ? -1 : TVellumMemoryRecordManager::StoredSize(slots);
    if (size < 0 || size + TableStreamChecksumSize > in.GetSize() - start) throw damaged();
    std::vector<uint8_t> bytes(static_cast<size_t>(size + TableStreamChecksumSize));
    SetStreamPosition(in, 10453, start);
    LoadDataFromStream(bytes.data(), static_cast<int32_t>(bytes.size()), in, 10453);
    if (!ChecksumAgrees(bytes.data(), static_cast<size_t>(size), bytes.data() + size)) throw damaged();
    SetStreamPosition(in, 10453, start);
    store.LoadFromStream(in);
    if (in.Position() != start + size) throw damaged();
    SetStreamPosition(in, 10453, start + size + TableStreamChecksumSize);
}

// Reads the records into the loaded store; parts.FilledUpTo follows the slots filled so far.
void ReadRecords(TableParts& parts, const PayloadForm& form, int32_t recordsToRead, tw::TStream& in)
{
    auto& store = *static_cast<TVellumMemoryRecordManager*>(parts.Records.get());
    const int32_t size = store.RecordSize;
    const int32_t checkSize = form.Checked ? TableStreamChecksumSize : 0;
    // The records must be in the stream before the store takes slots for them.
    const int64_t left = in.GetSize() - in.Position();
    const int64_t needed = static_cast<int64_t>(recordsToRead) * (size + checkSize);
    if (needed > left) throw EVellumException(10201, StreamReadErrorText, {in.Position(), in.GetSize(), needed, left});
    ReadSlotMap(store, form, in);

    const TVellumFieldDefs& defs = parts.Fields->FieldDefs;
    const std::vector<const TVellumFieldDef*> blobFields = parts.HasBlobs ? BlobFields(defs) : std::vector<const TVellumFieldDef*>{};
    std::vector<int32_t> fieldNos;
    for (const TVellumFieldDef* field : blobFields) {
        if (field->DataSize < 8) throw EVellumException(10201, "Invalid BLOB field size = %d", {field->DataSize});
        fieldNos.push_back(FieldNoOf(defs, field));
    }

    TVellumBlock record;
    record.Allocate(size + checkSize);
    auto* buffer = static_cast<uint8_t*>(record.p);
    int32_t slot = -1;
    int32_t firstSlot = -1;
    for (int32_t i = 0; i < recordsToRead; ++i) {
        const int32_t recordNo = i + 1;
        // The record and its checksum are read in one piece.
        LoadDataFromStream(buffer, size + checkSize, in, 10201);
        if (form.Checked) CheckPiece(form, buffer, size, in, recordNo);
        PendingBlobs pending;
        for (size_t f = 0; f < blobFields.size(); ++f) {
            if (GetBufferBit(fieldNos[f], buffer)) continue;
            const TVellumFieldDef& field = *blobFields[f];
            // A record's blocks follow its data one after the other: a block anywhere else
            // is damage, and reading it would let blocks be read more than once.
            const int64_t position = static_cast<int64_t>(LoadLittleEndian(buffer + field.BufferOffset, 8));
            const int64_t at = in.Position();
            if (position != at) throw EVellumException(10202, StreamPositionErrorText, {position, at, in.GetSize()});
            uint8_t head[TableStreamBlobHeadSize + TableStreamChecksumSize];
            LoadDataFromStream(head, TableStreamBlobHeadSize + checkSize, in, 10203);
            if (form.Checked) CheckPiece(form, head, TableStreamBlobHeadSize, in, recordNo);
            const int64_t length = static_cast<int64_t>(LoadLittleEndian(head + BlobBufferHeadSize, 8));
            const int64_t left = in.GetSize() - in.Position();
            if (length < 0 || length > left || length > INT32_MAX - BlobBufferHeadSize)
                throw EVellumException(10204, StreamReadErrorText, {in.Position(), in.GetSize(), length, 0});
            TVellumBlock block;
            block.AllocateRetained(BlobBufferHeadSize + length);
            auto* bytes = static_cast<uint8_t*>(block.p);
            std::memcpy(bytes, head, BlobBufferHeadSize);
            for (int64_t done = 0; done < length;) {
                const auto piece = static_cast<int32_t>(std::min(length - done, kMaxPiece));
                LoadDataFromStream(bytes + BlobBufferHeadSize + done, piece, in, 10204);
                done += piece;
            }
            if (form.Checked) ReadAndCheckPiece(form, bytes + BlobBufferHeadSize, length, in, 10204, recordNo);
            const uint32_t handle = RegisterBlobBuffer(block.p);
            block.Release();
            pending.Add(handle);
            std::memset(buffer + field.BufferOffset, 0, 8);
            SetBlobHandle(buffer, field, handle);
            SetBlobMarker(buffer, field, BlobOwnedByStore);
        }
        store.AppendLoadedRecord(buffer, slot);
        pending.Keep();
        parts.FilledUpTo = std::max(parts.FilledUpTo, slot);
        if (firstSlot < 0) firstSlot = slot;
    }
    // Every slot the stored bitmap marks as used must have received its record, or the store
    // would show bytes that were never loaded.
    if (firstSlot != store.LowestSlot() || slot != store.HighestSlot())
        throw EVellumException(10452, "Invalid record No = %d", {store.HighestSlot()});
}

// A varint of a compact record, carried into its running CRC-32C; one cut by the stream's end
// is not well formed.
uint64_t ReadSummedVarint(tw::TStream& in, uint32_t& crc, bool& wellFormed)
{
    uint8_t bytes[kMaxVarint];
    int n = 0;
    do {
        if (n == kMaxVarint || in.Read(bytes + n, 1) != 1) {
            wellFormed = false;
            break;
        }
    } while ((bytes[n++] & 0x80) != 0);
    crc = Crc32C(crc, bytes, static_cast<size_t>(n));
    const uint8_t* at = bytes;
    uint64_t value = 0;
    if (!TakeVarint(at, bytes + n, value)) wellFormed = false;
    return value;
}

void ReadSummed(void* data, int64_t size, tw::TStream& in, int32_t code, uint32_t& crc)
{
    auto* bytes = static_cast<uint8_t*>(data);
    for (int64_t done = 0; done < size;) {
        const auto piece = static_cast<int32_t>(std::min(size - done, kMaxPiece));
        LoadDataFromStream(bytes + done, piece, in, code);
        done += piece;
    }
    crc = Crc32C(crc, bytes, static_cast<size_t>(size));
}

// Reads the packed records into the loaded store; parts.FilledUpTo follows the slots filled so
// far. A record whose bytes disagree with its checksum, or do not form a record (sizes beyond
// the bytes left among them), is damage.
void ReadCompactRecords(TableParts& parts, const PayloadForm& form, int32_t recordsToRead, tw::TStream& in)
{
    auto& store = *static_cast<TVellumMemoryRecordManager*>(parts.Records.get());
    // Every record takes at least its size and its checksum: the records must be in the stream
    // before the store takes slots for them.
    const int64_t left = in.GetSize() - in.Position();
    const int64_t needed = static_cast<int64_t>(recordsToRead) * (1 + TableStreamChecksumSize);
    if (needed > left) throw EVellumException(10201, StreamReadErrorText, {in.Position(), in.GetSize(), needed, left});
    ReadSlotMap(store, form, in);

    const TVellumFieldDefs& defs = parts.Fields->FieldDefs;
    const TVellumRecordPacker packer(defs, store.RecordSize);
    const std::vector<const TVellumFieldDef*> blobFields = parts.HasBlobs ? BlobFields(defs) : std::vector<const TVellumFieldDef*>{};
    std::vector<int32_t> fieldNos;
    for (const TVellumFieldDef* field : blobFields) {
        if (field->DataSize < 8) throw EVellumException(10201, "Invalid BLOB field size = %d", {field->DataSize});
        fieldNos.push_back(FieldNoOf(defs, field));
    }
    std::vector<uint8_t> packed(static_cast<size_t>(packer.MaxPackedSize()));
    TVellumBlock recordBlock;
    recordBlock.Allocate(store.RecordSize);
    auto* record = static_cast<uint8_t*>(recordBlock.p);
    int32_t slot = -1;
    int32_t firstSlot = -1;
    for (int32_t i = 0; i < recordsToRead; ++i) {
        const int32_t recordNo = i + 1;
        const int64_t start = in.Position();
        const auto damaged = [&] { return EVellumException(kDamagedRecord, kDamagedRecordText, {form.TableName, recordNo, start}); };
        uint32_t crc = 0;
        bool wellFormed = true;
        const uint64_t size = ReadSummedVarint(in, crc, wellFormed);
        if (!wellFormed || size > static_cast<uint64_t>(packer.MaxPackedSize()) ||
            size > static_cast<uint64_t>(in.GetSize() - in.Position()))
            throw damaged();
        ReadSummed(packed.data(), static_cast<int64_t>(size), in, 10201, crc);
        if (!packer.Unpack(packed.data(), static_cast<int32_t>(size), record)) throw damaged();
        PendingBlobs pending;
        for (size_t f = 0; f < blobFields.size(); ++f) {
            if (GetBufferBit(fieldNos[f], record)) continue;
            const uint64_t blockCount = ReadSummedVarint(in, crc, wellFormed);
            const uint64_t uncompressed = ReadSummedVarint(in, crc, wellFormed);
            const uint64_t length = ReadSummedVarint(in, crc, wellFormed);
            if (!wellFormed || blockCount > UINT32_MAX) throw damaged();
            const int64_t bytesLeft = in.GetSize() - in.Position();
            if (length > static_cast<uint64_t>(std::min<int64_t>(bytesLeft, INT32_MAX - BlobBufferHeadSize)))
                throw damaged();
            TVellumBlock block;
            block.AllocateRetained(BlobBufferHeadSize + static_cast<int64_t>(length));
            auto* bytes = static_cast<uint8_t*>(block.p);
            StoreLittleEndian(bytes, blockCount, 4);
            StoreLittleEndian(bytes + 4, uncompressed, 8);
            ReadSummed(bytes + BlobBufferHeadSize, static_cast<int64_t>(length), in, 10204, crc);
            const uint32_t handle = RegisterBlobBuffer(block.p);
            block.Release();
            pending.Add(handle);
            SetBlobHandle(record, *blobFields[f], handle);
            SetBlobMarker(record, *blobFields[f], BlobOwnedByStore);
        }
        uint8_t stored[TableStreamChecksumSize];
        if (in.GetSize() - in.Position() < TableStreamChecksumSize) throw damaged();
        LoadDataFromStream(stored, TableStreamChecksumSize, in, 10201);
        if (kVerifyChecksums && crc != static_cast<uint32_t>(LoadLittleEndian(stored, TableStreamChecksumSize)))
            throw damaged();
        store.AppendLoadedRecord(record, slot);
        pending.Keep();
        parts.FilledUpTo = std::max(parts.FilledUpTo, slot);
        if (firstSlot < 0) firstSlot = slot;
    }
    // Every slot the stored bitmap marks as used must have received its record.
    if (firstSlot != store.LowestSlot() || slot != store.HighestSlot())
        throw EVellumException(10452, "Invalid record No = %d", {store.HighestSlot()});
}

// Reads the index orders of a compact payload. Orders made under another comparison, or that
// do not parse, are left out: those indexes are built from the records. A section whose
// checksum disagrees, or that is longer than the stream, is damage in a form checked whole; an
// older form builds from the records instead, or takes it for a cut stream.
StoredOrders ReadIndexOrders(const PayloadForm& form, int32_t indexCount, tw::TStream& in)
{
    StoredOrders stored;
    stored.Orders.resize(static_cast<size_t>(indexCount));
    const int64_t start = in.Position();
    const auto damaged = [&] { return EVellumException(kDamagedOrders, kDamagedOrdersText, {form.TableName, start}); };
    uint32_t ignored = 0;
    bool wellFormed = true;
    const uint64_t size = ReadSummedVarint(in, ignored, wellFormed);
    const int64_t left = in.GetSize() - in.Position();
    if (!wellFormed || left < TableStreamChecksumSize || size > static_cast<uint64_t>(left - TableStreamChecksumSize)) {
        if (form.CheckedWhole) throw damaged();
        throw EVellumException(kOrdersRead, StreamReadErrorText,
                               {in.Position(), in.GetSize(), static_cast<int64_t>(std::min<uint64_t>(size, INT64_MAX)), left});
    }
    std::vector<uint8_t> body(static_cast<size_t>(size));
    uint32_t crc = 0;
    ReadSummed(body.data(), static_cast<int64_t>(size), in, kOrdersRead, crc);
    uint8_t checksum[TableStreamChecksumSize];
    LoadDataFromStream(checksum, TableStreamChecksumSize, in, kOrdersRead);
    if (kVerifyChecksums && crc != static_cast<uint32_t>(LoadLittleEndian(checksum, TableStreamChecksumSize))) {
        if (form.CheckedWhole) throw damaged();
        return stored;
    }

    const uint8_t* at = body.data();
    const uint8_t* const end = body.data() + body.size();
    uint64_t length = 0;
    if (!TakeVarint(at, end, length) || length > static_cast<uint64_t>(end - at)) return stored;
    if (std::string(reinterpret_cast<const char*>(at), static_cast<size_t>(length)) != OrderIdentity()) return stored;
    at += length;
    std::vector<std::optional<StoredOrders::Order>> orders(static_cast<size_t>(indexCount));
    for (auto& order : orders) {
        uint64_t count = 0;
        // Every entry takes a byte at least.
        if (!TakeVarint(at, end, count) || count > static_cast<uint64_t>(end - at) + 1) return stored;
        if (count == 0) continue;
        order = StoredOrders::Order{static_cast<size_t>(at - body.data()), count - 1};
        uint64_t step = 0;
        for (uint64_t i = 1; i < count; ++i)
            if (!TakeVarint(at, end, step)) return stored;
    }
    if (at != end) return stored;
    stored.Orders = std::move(orders);
    stored.Body = std::move(body);
    return stored;
}

// The records of one stored order, or nothing when its steps lead outside the slots.
std::optional<std::vector<TVellumRecordID>> DecodeOrder(const StoredOrders& stored, const StoredOrders::Order& order)
{
    std::vector<TVellumRecordID> ids;
    ids.reserve(static_cast<size_t>(order.Count));
    const uint8_t* at = stored.Body.data() + order.Start;
    const uint8_t* const end = stored.Body.data() + stored.Body.size();
    int64_t previous = -1;
    for (uint64_t i = 0; i < order.Count; ++i) {
        uint64_t step = 0;
        if (!TakeVarint(at, end, step)) return std::nullopt;
        const int64_t slot = previous + 1 + Unzigzag(step);
        if (slot < 0 || slot > INT32_MAX) return std::nullopt;
        TVellumRecordID id;
        id.PageNo = static_cast<int32_t>(slot);
        ids.push_back(id);
        previous = slot;
    }
    return ids;
}

// A stream whose autoinc field names a sequence it does not hold, or whose indexes share an
// object id, would load into a table that cannot be saved, extended or dropped.
void CheckReferences(TableParts& parts)
{
    const TVellumFieldDefs& fields = parts.Fields->FieldDefs;
    for (int32_t i = 0; i < fields.Count(); ++i)
        if (IsAutoincType(fields.Field(i)->FieldType)) parts.Sequences->GetSequence(fields.Field(i)->SequenceObjectID);
    const TVellumIndexDefs& indexes = parts.Indexes->IndexDefs;
    for (int32_t i = 0; i < indexes.Count(); ++i)
        for (int32_t j = 0; j < i; ++j)
            if (indexes.GetItem(i)->ObjectID == indexes.GetItem(j)->ObjectID)
                throw EVellumException(10458, "Duplicate index object id = %d", {indexes.GetItem(i)->ObjectID});
}

// The definitions of a form checked whole: their size, their bytes and the checksum of both are
// compared before any of them is read. Leaves the stream at the definitions and answers where
// they end (their checksum begins).
int64_t CheckDefinitions(const PayloadForm& form, tw::TStream& in)
{
    const int64_t start = in.Position();
    const auto damaged = [&] {
        return EVellumException(kDamagedDefinitions, kDamagedDefinitionsText, {form.TableName, start});
    };
    uint32_t crc = 0;
    bool wellFormed = true;
    const uint64_t size = ReadSummedVarint(in, crc, wellFormed);
    const int64_t at = in.Position();
    const int64_t left = in.GetSize() - at;
    if (!wellFormed || left < TableStreamChecksumSize || size > static_cast<uint64_t>(left - TableStreamChecksumSize))
        throw damaged();
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    ReadSummed(bytes.data(), static_cast<int64_t>(size), in, kDefinitionsRead, crc);
    uint8_t stored[TableStreamChecksumSize];
    LoadDataFromStream(stored, TableStreamChecksumSize, in, kDefinitionsRead);
    if (kVerifyChecksums && crc != static_cast<uint32_t>(LoadLittleEndian(stored, TableStreamChecksumSize)))
        throw damaged();
    SetStreamPosition(in, kDefinitionsRead, at);
    return at + static_cast<int64_t>(size);
}

void ReadPayload(TVellumMemoryTableData& table, TableParts& parts, const PayloadForm& form, int32_t recordsToRead,
                 tw::TStream& in, StoredOrders& orders)
{
    const int64_t definitionsStart = in.Position();
    const int64_t definitionsEnd = form.CheckedWhole ? CheckDefinitions(form, in) : -1;
    parts.Sequences = std::make_unique<TVellumBaseSequenceManager>(table.Database);
    ReadSequences(*parts.Sequences, in);

    parts.Fields = std::make_unique<TVellumBaseFieldManager>(&table, parts.Sequences.get());
    parts.Fields->LoadFromStream(in);
    TVellumFieldDefs& fields = parts.Fields->FieldDefs;
    fields.CalcRecordLayout();
    bool hasBlobs = false;
    for (int32_t i = 0; i < fields.Count(); ++i) {
        fields.Field(i)->TableFieldNo = i;
        if (IsBLOBBaseType(fields.Field(i)->BaseDataType)) hasBlobs = true;
    }
    parts.HasBlobs = hasBlobs;

    parts.Constraints = std::make_unique<TVellumBaseConstraintManager>(&table);
    parts.Constraints->LoadFromStream(in);

    parts.Pages = std::make_unique<TVellumMemoryPageManager>();
    parts.Indexes = std::make_unique<TVellumBaseIndexManager>(&table);
    parts.Indexes->PageManager = parts.Pages.get();
    if (form.Compact) {
        parts.Indexes->LoadDefinitions(in);
        // The trees are built from the orders once the records are in.
        for (int32_t i = 0; i < parts.Indexes->IndexDefs.Count(); ++i) parts.Indexes->IndexDefs.GetItem(i)->RootPageNo = -1;
    } else {
        parts.Indexes->LoadFromStream(in);
    }
    if (form.CheckedWhole) {
        // Definitions that agree with their checksum but not with their size were written wrong.
        if (in.Position() != definitionsEnd)
            throw EVellumException(kDamagedDefinitions, kDamagedDefinitionsText, {form.TableName, definitionsStart});
        SetStreamPosition(in, kDefinitionsRead, definitionsEnd + TableStreamChecksumSize);
    }
    CheckReferences(parts);
    TVellumTableData::ValidateIndexKeys(parts.Indexes->IndexDefs, fields);

    if (fields.Count() == 0) throw EVellumException(10131, "Error creating table - no fields were specified");
    const TVellumFieldDef* last = fields.Field(fields.Count() - 1);
    parts.Records = std::make_unique<TVellumMemoryRecordManager>(&table, table.AllocBy(),
                                                                 last->BufferOffset + last->DataSize);
    if (form.Compact) {
        if (recordsToRead > 0) ReadCompactRecords(parts, form, recordsToRead, in);
        orders = ReadIndexOrders(form, parts.Indexes->IndexDefs.Count(), in);
        return;
    }
    if (recordsToRead > 0) ReadRecords(parts, form, recordsToRead, in);
}

// True when the tree is sound and holds exactly one entry for every record, with the record's
// key, in the order of the current comparison. Any failure to walk the tree answers false.
bool IndexAgreesWithTable(TVellumMemoryTableData& table, TVellumBTreeIndex& index, int64_t recordCount)
{
    constexpr int32_t session = -2;
    // A mirror keeps no entries of its own: its twin is checked.
    if (index.IsMirror())
        return table.IndexManager && FindMirrorTwin(table.IndexManager->IndexDefs, index.IndexDef) >= 0;
    try {
        const TVellumBTreeKeyRef& keyRef = index.KeyLayout();
        TVellumMemoryRecordManager& store = *table.Store();
        if (index.RootPageNo() != -1) {
            // Links, separators and the order inside every page, under the current comparison.
            TVellumBTreePageHold root(&index, index.GetPage(session, index.RootPageNo()));
            TVellumKeyPath checked;
            root->CheckIntegrity(session, checked);
            root.Release();
        }
        TVellumKeyPath path;
        if (!index.First(session, path)) return recordCount == 0;
        const auto keySize = static_cast<size_t>(keyRef.KeySize);
        std::vector<uint8_t> previous(keySize);
        std::vector<uint8_t> expected(keySize);
        std::vector<bool> seen(static_cast<size_t>(store.Capacity()));
        bool havePrevious = false;
        int64_t count = 0;
        std::unique_ptr<TVellumBTreePageHold> leaf;
        int32_t leafNo = -1;
        do {
            if (++count > recordCount) return false;
            const TVellumKeyPathLevel& level = path.Level(path.Depth - 1);
            if (!leaf || level.PageNo != leafNo) {
                if (leaf) leaf->Release();
                leaf.reset();
                leaf = std::make_unique<TVellumBTreePageHold>(&index, index.GetPage(session, level.PageNo));
                leafNo = level.PageNo;
                if (!(*leaf)->GetIsLeaf() || (*leaf)->GetKeySize() != keyRef.KeySize) return false;
            }
            TVellumBTreePage& page = **leaf;
            if (level.EntryNo < 0 || level.EntryNo >= page.GetEntryCount()) return false;
            const uint8_t* key = page.EntryPtr(level.EntryNo);
            if (havePrevious && keyRef.CompareKeys(previous.data(), key) > 0) return false;
            // A memory record is named by its slot and item 0.
            const uint8_t* reference = page.RefPtr(level.EntryNo);
            if (reference[4] != 0 || reference[5] != 0) return false;
            TVellumRecordID id;
            id.PageNo = static_cast<int32_t>(LoadLittleEndian(reference, 4));
            if (!store.RecordExists(id, session) || seen[static_cast<size_t>(id.PageNo)]) return false;
            seen[static_cast<size_t>(id.PageNo)] = true;
            keyRef.MakeKey(store.RecordAt(id.PageNo), expected.data());
            // The stored key is normally the record's own bytes: only a key that differs in its
            // bytes needs the comparison to say whether it is still an equal one.
            if (std::memcmp(expected.data(), key, keySize) != 0 && keyRef.CompareKeys(expected.data(), key) != 0)
                return false;
            std::memcpy(previous.data(), key, keySize);
            havePrevious = true;
        } while (index.Next(session, path));
        if (leaf) leaf->Release();
        return count == recordCount;
    } catch (const std::exception&) {
        return false;
    }
}

// Checks every B-tree index of the freshly loaded table; when one disagrees, all are built
// again from the records into a new page store (a damaged tree cannot be trusted to drop).
void CheckIndexes(TVellumMemoryTableData& table, std::unique_ptr<TVellumMemoryPageManager>& tablePages,
                  int64_t recordCount, std::unique_ptr<TVellumMemoryPageManager>& discarded)
{
    TVellumBaseIndexManager* manager = table.IndexManager.get();
    if (!manager || manager->IndexCount() == 0) return;
    bool rebuild = false;
    std::vector<int32_t> ids;
    for (int32_t i = 0; i < manager->IndexDefs.Count(); ++i) ids.push_back(manager->IndexDefs.GetItem(i)->ObjectID);
    for (int32_t id : ids) {
        auto* index = dynamic_cast<TVellumBTreeIndex*>(manager->GetIndex(id));
        if (!index) continue;  // another kind of index keeps its own entries
        if (!IndexAgreesWithTable(table, *index, recordCount)) {
            rebuild = true;
            break;
        }
    }
    if (!rebuild) return;

    manager->OpenIndexes.clear();
    discarded = std::move(tablePages);
    tablePages = std::make_unique<TVellumMemoryPageManager>();
    manager->PageManager = tablePages.get();
    for (int32_t id : ids) {
        auto* stored = static_cast<TVellumIndexDef*>(manager->IndexDefs.FindByID(id));
        if (!stored) continue;
        stored->RootPageNo = -1;
        TVellumIndexDef def;
        def.Assign(*stored);
        manager->BuildIndex(nullptr, def);
    }
    tablePages->CommitSession(-2);
}

// True when the order names every record of the store exactly once.
bool OrderFitsRecords(const std::vector<TVellumRecordID>& order, TVellumMemoryRecordManager& store)
{
    if (static_cast<int64_t>(order.size()) != store.GetRecordCount()) return false;
    std::vector<bool> seen(static_cast<size_t>(store.Capacity()));
    for (const TVellumRecordID& id : order) {
        if (id.PageNo < 0 || id.PageNo >= store.Capacity() || store.SlotFree(id.PageNo)) return false;
        if (seen[static_cast<size_t>(id.PageNo)]) return false;
        seen[static_cast<size_t>(id.PageNo)] = true;
    }
    return true;
}

// Builds every stored index of the freshly loaded compact table: from its order where one
// came that names exactly the records with their keys in the index's order (each key is
// compared with the one before it as the tree is filled), else from the records.
void BuildStoredIndexes(TVellumMemoryTableData& table, StoredOrders& stored)
{
    TVellumBaseIndexManager* manager = table.IndexManager.get();
    if (!manager) return;
    TVellumMemoryRecordManager& store = *table.Store();
    const auto recordAt = [&store](const TVellumRecordID& id) { return store.RecordAt(id.PageNo); };
    std::vector<int32_t> ids;
    for (int32_t i = 0; i < manager->IndexDefs.Count(); ++i) ids.push_back(manager->IndexDefs.GetItem(i)->ObjectID);
    for (size_t i = 0; i < ids.size(); ++i) {
        auto* def = static_cast<TVellumIndexDef*>(manager->IndexDefs.FindByID(ids[i]));
        if (!def) continue;
        // Stored without an order, a twin in the other direction (built before it) serves it
        // from its other end.
        const bool ordered = i < stored.Orders.size() && stored.Orders[i];
        if (!ordered && FindMirrorTwin(manager->IndexDefs, *def) >= 0) {
            def->RootPageNo = IndexMirrorRoot;
            continue;
        }
        TVellumIndexDef copy;
        copy.Assign(*def);
        std::optional<std::vector<TVellumRecordID>> order;
        if (ordered) order = DecodeOrder(stored, *stored.Orders[i]);
        if (!order || !OrderFitsRecords(*order, store) || !manager->BuildIndexInOrder(copy, *order, recordAt))
            manager->BuildIndex(nullptr, copy);
        // Index by index: the store's list of uncommitted pages stays short.
        table.GetPageManager()->CommitSession(-2);
    }
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Header

namespace {

// The table takes the stored name: another table of the database that has it would leave two
// tables of one name, one of them out of reach.
void RefuseTakenName(const TVellumMemoryTableData& table, const std::string& name)
{
    if (!table.Database) return;
    const std::string wanted = tw::AnsiUpperCase(name);
    for (const TVellumTableData* other : table.Database->Tables)
        if (other && other != &table && tw::AnsiUpperCase(other->TableName) == wanted)
            throw EVellumException(11491, "Cannot rename table '%s' to '%s' - table with such name already exists",
                                   {table.TableName, name});
}

void CheckName(const std::string& name)
{
    if (name.empty() || name.size() > static_cast<size_t>(TableStreamMaxNameLength))
        throw EVellumException(10157, "Invalid table name length = %d. Should be 1 to %d",
                               {static_cast<int64_t>(name.size()), TableStreamMaxNameLength});
}

// The header's reserved bytes (the CRC-32C and its complement in a form checked whole).
constexpr int kReservedAt = 28;

// The checksum of a header checked whole: of its 43 bytes with the reserved ones taken as zero,
// the name and the high-water value.
uint32_t HeaderChecksum(const uint8_t* h, const std::string& name, const uint8_t* highWater)
{
    uint8_t bytes[TableStreamHeaderSize];
    std::memcpy(bytes, h, sizeof bytes);
    std::memset(bytes + kReservedAt, 0, 8);
    uint32_t crc = Crc32C(0, bytes, sizeof bytes);
    crc = Crc32C(crc, name.data(), name.size());
    return Crc32C(crc, highWater, 8);
}

} // namespace

void TVellumTableStream::WriteHeader(tw::TStream& stream, const TVellumTableStreamHeader& header, bool valid)
{
    CheckName(header.TableName);
    const size_t nameLength = header.TableName.size();
    uint8_t h[TableStreamHeaderSize] = {};
    if (valid) std::memcpy(h, TableStreamSignature, 4);
    StoreLittleEndian(h + 4, std::bit_cast<uint64_t>(header.Version), 8);
    StoreLittleEndian(h + 12, header.RecordCount, 8);
    StoreLittleEndian(h + 20, header.UncompressedSize, 8);
    StoreLittleEndian(h + 36, header.CompressedSize, 4);
    h[40] = header.Algorithm;
    h[41] = header.Level;
    h[42] = static_cast<uint8_t>(nameLength);
    uint8_t highWater[8];
    StoreLittleEndian(highWater, header.ObjectIDHighWater, 8);
    if (header.Version > TableStreamLastPartlyCheckedVersion) {
        const uint32_t crc = HeaderChecksum(h, header.TableName, highWater);
        StoreLittleEndian(h + kReservedAt, crc, 4);
        StoreLittleEndian(h + kReservedAt + 4, ~crc, 4);
    }
    SaveDataToStream(h, TableStreamHeaderSize, stream, 10156);
    SaveDataToStream(header.TableName.data(), static_cast<int32_t>(nameLength), stream, 10157);
    SaveDataToStream(highWater, 8, stream, 10416);
}

void TVellumTableStream::ReadHeader(tw::TStream& stream, TVellumTableStreamHeader& header, const std::string& tableName)
{
    const int64_t start = stream.Position();
    uint8_t h[TableStreamHeaderSize];
    LoadDataFromStream(h, TableStreamHeaderSize, stream, 10160);
    std::string signature;
    for (int i = 0; i < 4 && h[i] != 0; ++i) signature += static_cast<char>(h[i]);
    if (signature != TableStreamSignature)
        throw EVellumException(10161, "Invalid signature = %s. Should be %s", {signature, TableStreamSignature});

    const double version = std::bit_cast<double>(LoadLittleEndian(h + 4, 8));
    // A version that is not a number is refused like one that is too new.
    if (!(version <= kNewestReadableVersion)) throw EVellumException(10162, kVersionText, {version, TableStreamVersion});
    if (version < 1.0001) throw EVellumException(10443, kVersionText, {version, TableStreamVersion});
    if (version < 1.010001) throw EVellumException(10454, kVersionText, {version, TableStreamVersion});
    if (version < 1.020001) throw EVellumException(10455, kVersionText, {version, TableStreamVersion});

    header.Version = version;
    header.Checked = version > TableStreamLastUncheckedVersion;
    header.Compact = version > TableStreamLastPagedVersion;
    header.CheckedWhole = version > TableStreamLastPartlyCheckedVersion;

    // The name and the high-water value are read before any value is used: a header checked
    // whole is compared with its checksum first. Older forms keep their reserved bytes zero,
    // which also refuses a header checked whole whose version was damaged into an older one.
    const int32_t nameLength = h[42];
    header.TableName.assign(static_cast<size_t>(nameLength), '\0');
    LoadDataFromStream(header.TableName.data(), nameLength, stream, 10163);
    uint8_t highWater[8];
    LoadDataFromStream(highWater, 8, stream, 10417);
    const uint64_t reserved = LoadLittleEndian(h + kReservedAt, 8);
    if (kVerifyChecksums) {
        uint64_t expected = 0;
        if (header.CheckedWhole) {
            const uint32_t crc = HeaderChecksum(h, header.TableName, highWater);
            expected = crc | static_cast<uint64_t>(~crc) << 32;
        }
        if (reserved != expected) throw EVellumException(kDamagedHeader, kDamagedHeaderText, {tableName, start});
    }

    header.RecordCount = static_cast<int64_t>(LoadLittleEndian(h + 12, 8));
    header.UncompressedSize = static_cast<int64_t>(LoadLittleEndian(h + 20, 8));
    header.Reserved = static_cast<int64_t>(reserved);
    header.CompressedSize = static_cast<int32_t>(LoadLittleEndian(h + 36, 4));
    header.Algorithm = h[40];
    header.Level = h[41];
    // The table keeps the number of records to read in 32 bits.
    if (header.RecordCount < 0 || header.RecordCount > INT32_MAX)
        throw EVellumException(10160, "Invalid record count = %d", {header.RecordCount});
    if (nameLength == 0) throw EVellumException(10163, "Invalid table name length = %d", {nameLength});
    header.ObjectIDHighWater = static_cast<int64_t>(LoadLittleEndian(highWater, 8));
    if (header.ObjectIDHighWater < 0 || header.ObjectIDHighWater > INT32_MAX)
        throw EVellumException(10417, "Invalid object id = %d", {header.ObjectIDHighWater});
    header.PayloadStart = stream.Position();
}

// ---------------------------------------------------------------------------------------------
// Save

void TVellumTableStream::Save(TVellumMemoryTableData& table, tw::TStream& stream, uint8_t algorithm, int32_t value,
                              uint8_t level, TVellumTableStreamForm form)
{
    tw::TCriticalSectionGuard guard(table.CriticalSection());
    if (!table.FieldManager || !table.Store()) throw EVellumException(10009, "Nil pointer occured");

    TVellumTableStreamHeader header;
    header.Algorithm = algorithm;
    header.Level = level == 0 ? 1 : level;
    header.CompressedSize = value;
    header.TableName = table.TableName;
    header.ObjectIDHighWater = table.Database ? table.Database->ObjectIDs.CurrentValue : 0;
    header.RecordCount = table.Store()->GetRecordCount();
    header.Version = form == TVellumTableStreamForm::Compact ? TableStreamVersion : TableStreamPagedVersion;

    const int64_t start = stream.Position();
    // A name that does not fit is refused before anything is written.
    CheckName(header.TableName);
    try {
        WriteHeader(stream, header, true);
        if (algorithm == caNONE) {
            BufferedWriter out(stream);
            WritePayload(table, out, form);
            out.Finish(10200);
        } else {
            TVellumMemoryStream payload;
            WritePayload(table, payload, form);
            TVellumCompressionBuffer packed;
            int64_t packedSize = 0;
            const bool ok = CompressBuffer(algorithm, header.Level, payload.Memory(), payload.GetSize(), packed, packedSize);
            if (!ok || packedSize <= 0 || packedSize > INT32_MAX)
                throw EVellumException(kCompressFailed, kCompressText,
                                       {static_cast<int>(algorithm), static_cast<int>(header.Level), payload.GetSize(), packedSize});
            header.CompressedSize = static_cast<int32_t>(packedSize);
            header.UncompressedSize = payload.GetSize();
            stream.WriteBuffer(packed.data(), static_cast<int32_t>(packedSize));
        }
    } catch (...) {
        // The header at the start must not claim a table stream that was never finished.
        try {
            const int64_t end = stream.Position();
            stream.Seek(start, tw::soBeginning);
            if (stream.Position() == start) WriteHeader(stream, header, false);
            stream.Seek(end, tw::soBeginning);
        } catch (...) {
        }
        throw;
    }

    const int64_t end = stream.Position();
    header.RecordCount = table.Store()->GetRecordCount();
    SetStreamPosition(stream, 10155, start);
    WriteHeader(stream, header, true);
    SetStreamPosition(stream, 10155, end);
}

// ---------------------------------------------------------------------------------------------
// Load

namespace {

// Failures that say nothing about the stored bytes: a version this build does not read, a file
// that cannot be read, memory that runs out.
bool NotOfTheStoredBytes(int32_t code)
{
    switch (code) {
    case 10162:
    case 10443:
    case 10454:
    case 10455:
    case 10469:
    case 30004:
    case 30014:
    case 30015:
        return true;
    default:
        return false;
    }
}

// Runs a step that reads or checks the stored bytes; its failures are damage unless they say
// nothing about the bytes. Other kinds (an allocation that failed outside the engine's memory
// manager) pass as they are.
template <class F>
void OfTheStoredBytes(F&& step)
{
    try {
        step();
    } catch (const EVellumDamagedStream&) {
        throw;
    } catch (const EVellumException& e) {
        if (NotOfTheStoredBytes(e.NativeError)) throw;
        throw EVellumDamagedStream(e);
    } catch (const tw::EStreamError& e) {
        throw EVellumDamagedStream(e);
    }
}

// A file's table stream ends with the file: what follows its last piece is damage where every
// byte is checked. A stream inside a larger one goes on after it.
void CheckEndsHere(const PayloadForm& form, tw::TStream& stream, int64_t at, int64_t size)
{
    const auto* own = dynamic_cast<const TVellumStream*>(&stream);
    if (form.CheckedWhole && own && own->EndsWithTable && at != size)
        throw EVellumException(kBytesAfterEnd, kBytesAfterEndText, {form.TableName, at, size});
}

} // namespace

void TVellumTableStream::Load(TVellumMemoryTableData& table, tw::TStream& stream)
{
    tw::TCriticalSectionGuard guard(table.CriticalSection());
    TVellumTableStreamHeader header;
    OfTheStoredBytes([&] { ReadHeader(stream, header, table.TableName); });
    const auto recordsToRead = static_cast<int32_t>(header.RecordCount);
    const PayloadForm form{header.Checked, header.Compact, header.CheckedWhole, header.TableName};
    StoredOrders orders;

    // A large table's records, BLOBs and pages come from large blocks faulted in at once; a
    // small one would leave most of a chunk unused.
    const int64_t payload = header.Algorithm == caNONE ? stream.GetSize() - stream.Position() : header.UncompressedSize;
    TVellumMemoryArena arena;
    std::optional<TVellumMemoryArena::Use> inArena;
    if (payload >= kArenaPayload) inArena.emplace(arena);
    TableParts loaded;
    OfTheStoredBytes([&] {
        if (header.Algorithm == caNONE) {
            ReadAheadReader in(stream);
            ReadPayload(table, loaded, form, recordsToRead, in, orders);
            CheckEndsHere(form, stream, in.Position(), in.GetSize());
        } else {
            const int64_t packedSize = header.CompressedSize;
            const int64_t left = stream.GetSize() - stream.Position();
            if (header.Algorithm > caLast || packedSize <= 0)
                throw EVellumException(kDecompressFailed, kDecompressText,
                                       {static_cast<int>(header.Algorithm), packedSize, header.UncompressedSize});
            // Nothing is allocated for bytes the stream does not have.
            if (packedSize > left) throw tw::EStreamError("Stream read error");
            // Nor for an output larger than a payload can be, or than the memory there is (which
            // says nothing about the file).
            if (header.UncompressedSize <= 0 || header.UncompressedSize > INT32_MAX)
                throw EVellumException(kDecompressFailed, kDecompressText,
                                       {static_cast<int>(header.Algorithm), packedSize, header.UncompressedSize});
            if (header.UncompressedSize > MemoryManager().GetFreeMemory())
                throw EVellumException(30015, "GetMem error: %s", {std::bad_alloc().what()});
            TVellumCompressionBuffer packed(static_cast<size_t>(packedSize));
            stream.ReadBuffer(packed.data(), static_cast<int32_t>(packedSize));
            CheckEndsHere(form, stream, stream.Position(), stream.GetSize());
            TVellumCompressionBuffer unpacked;
            int64_t unpackedSize = header.UncompressedSize;
            if (!DecompressBuffer(header.Algorithm, packed.data(), packedSize, unpackedSize, unpacked))
                throw EVellumException(kDecompressFailed, kDecompressText,
                                       {static_cast<int>(header.Algorithm), packedSize, header.UncompressedSize});
            if (unpackedSize != header.UncompressedSize)
                throw EVellumException(kDecompressSize, kDecompressSizeText, {unpackedSize, header.UncompressedSize});
            packed = TVellumCompressionBuffer();
            TVellumMemoryStream payload;
            SaveDataToStream(unpacked.data(), static_cast<int32_t>(unpackedSize), payload, kDecompressSize);
            unpacked = TVellumCompressionBuffer();
            payload.Seek(0, tw::soBeginning);
            ReadPayload(table, loaded, form, recordsToRead, payload, orders);
        }
    });

    RefuseTakenName(table, header.TableName);
    // Everything is read: the table takes the loaded parts, and keeps its old ones until the
    // indexes are known to agree with the records.
    auto exchange = [&table](TableParts& parts) {
        std::swap(table.SequenceManager, parts.Sequences);
        std::swap(table.FieldManager, parts.Fields);
        std::swap(table.ConstraintManager, parts.Constraints);
        std::swap(table.pageManager_, parts.Pages);
        std::swap(table.IndexManager, parts.Indexes);
        std::swap(table.RecordManager, parts.Records);
        std::swap(table.HasBlobs, parts.HasBlobs);
    };
    const int32_t loadedFilledUpTo = loaded.FilledUpTo;
    exchange(loaded);
    // From here "loaded" holds the table's previous parts.
    TVellumMemoryRecordManager* previousStore = static_cast<TVellumMemoryRecordManager*>(loaded.Records.get());
    loaded.FilledUpTo = previousStore && previousStore->GetRecordCount() > 0 ? previousStore->HighestSlot() : -1;
    std::unique_ptr<TVellumMemoryPageManager> discarded;
    try {
        OfTheStoredBytes([&] {
            if (form.Compact)
                BuildStoredIndexes(table, orders);
            else
                CheckIndexes(table, table.pageManager_, recordsToRead, discarded);
        });
    } catch (...) {
        exchange(loaded);
        loaded.FilledUpTo = loadedFilledUpTo;
        throw;
    }

    table.TableName = header.TableName;
    table.RecordsToRead = recordsToRead;
    if (table.Database) table.Database->RaiseObjectIDHighWater(header.ObjectIDHighWater);
}

} // namespace vellum
