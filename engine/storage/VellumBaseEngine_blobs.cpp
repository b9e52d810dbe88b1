// BLOB, memo and wide-memo fields of a table: the field's 8 bytes in a record buffer name a BLOB
// buffer through a registry handle and say who owns it; the buffer holds the value in the stored
// form of its compressed BLOB stream. Opening copies the stored bytes into a host stream and lets
// the BLOB stream check them; writing back makes a new buffer for the cursor's record buffer.
#include "engine/storage/VellumBaseEngine.h"

#include "engine/storage/VellumStreams.h"
#include "engine/storage/VellumTypes.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace vellum {

namespace {

// Host streams are filled and read in pieces that fit a 32-bit count.
constexpr int64_t kCopyPiece = int64_t{1} << 30;

// The BLOB field at fieldNo; anything else is refused before its bytes are taken for a reference.
const TVellumFieldDef& BlobFieldOf(const TVellumTableData& table, int32_t fieldNo)
{
    const int32_t count = table.FieldCount();
    if (fieldNo < 0 || fieldNo >= count ||
        !IsBLOBBaseType(table.FieldManager->FieldDefs.Field(fieldNo)->BaseDataType))
        throw EVellumException(10190, "Invalid BLOB field number - FieldNo = %d, FieldCount = %d", {fieldNo, count});
    return *table.FieldManager->FieldDefs.Field(fieldNo);
}

// The BLOB buffer a non-NULL field names, or nullptr when the reference leads nowhere: a marker
// that is neither owner, a handle of 0, or a handle whose buffer has been released since (the
// record was changed or deleted through another cursor).
void* ResolveFieldBlob(const void* recordBuffer, const TVellumFieldDef& field)
{
    const uint16_t marker = GetBlobMarker(recordBuffer, field);
    if (marker != BlobOwnedByRecordBuffer && marker != BlobOwnedByStore) return nullptr;
    return BlobRegistry().Resolve(GetBlobHandle(recordBuffer, field));
}

} // namespace

void FreeBlobBuffer(void* buffer)
{
    MemoryManager().FreeAndNillMem(buffer);
}

uint32_t RegisterBlobBuffer(void* buffer)
{
    return BlobRegistry().Register(buffer, FreeBlobBuffer);
}

// ---------------------------------------------------------------------------------------------
// Opening and writing back

TVellumOpenedBLOB TVellumTableData::OpenBlob(TVellumCursor* cursor, bool, uint8_t mode, int32_t fieldNo)
{
    tw::TCriticalSectionGuard guard(CriticalSection());
    const TVellumFieldDef& field = BlobFieldOf(*this, fieldNo);
    if (field.BLOBBlockSize == 0) throw EVellumException(10420, "Stream block size = 0 is not allowed");

    TVellumBLOBDescriptor descriptor;
    descriptor.BlockSize = field.BLOBBlockSize;
    descriptor.CompressionAlgorithm = field.BLOBCompressionAlgorithm;
    descriptor.CompressionMode = field.BLOBCompressionMode;

    TVellumOpenedBLOB opened;
    auto host = std::make_unique<TVellumTemporaryStream>();
    void* recordBuffer = cursor ? cursor->RecordBuffer : nullptr;
    if (mode == 0 || !recordBuffer || GetBufferBit(fieldNo, recordBuffer)) {
        opened.Stream = std::make_unique<TVellumCompressedBLOBStream>(*host, true, descriptor);
        opened.HostStream = std::move(host);
        return opened;
    }

    const auto* blob = static_cast<const uint8_t*>(ResolveFieldBlob(recordBuffer, field));
    if (!blob) throw EVellumException(10112, "Nil pointer occured");
    const int64_t size = MemoryManager().GetMemSize(blob);
    if (size < BlobBufferHeadSize)
        throw EVellumException(10123, "Invalid BLOB buffer. Size = %d, BlockCount = %d, UncompressedSize = %d",
                               {size, 0, 0});
    descriptor.BlockCount = static_cast<int32_t>(LoadLittleEndian(blob, 4));
    descriptor.UncompressedSize = static_cast<int64_t>(LoadLittleEndian(blob + 4, 8));
    for (int64_t done = BlobBufferHeadSize; done < size;) {
        const int64_t piece = std::min(kCopyPiece, size - done);
        SaveDataToStream(blob + done, static_cast<int32_t>(piece), *host, 10143);
        done += piece;
    }
    SetStreamPosition(*host, 10139, 0);

    // The BLOB stream checks the stored descriptor and every block header of the chain against
    // the bytes that are really there before anything is read through it.
    auto stream = std::make_unique<TVellumCompressedBLOBStream>(*host, false, descriptor);
    if (stream->GetSize() != descriptor.UncompressedSize)
        throw EVellumException(10123, "Invalid BLOB buffer. Size = %d, BlockCount = %d, UncompressedSize = %d",
                               {size, descriptor.BlockCount, descriptor.UncompressedSize});
    opened.Stream = std::move(stream);
    opened.HostStream = std::move(host);
    return opened;
}

void TVellumTableData::WriteBlob(TVellumCursor* cursor, int32_t fieldNo, TVellumCompressedBLOBStream& stream,
                                 bool modified)
{
    tw::TCriticalSectionGuard guard(CriticalSection());
    if (!modified) return;
    const TVellumFieldDef& field = BlobFieldOf(*this, fieldNo);
    void* recordBuffer = cursor ? cursor->RecordBuffer : nullptr;
    if (!recordBuffer) throw EVellumException(10122, "Nil pointer occured");

    uint32_t handle = 0;
    if (stream.GetSize() != 0) {
        tw::TStream& host = stream.HostStream();
        const int64_t n = host.GetSize();
        const int64_t blockCount = stream.Descriptor().BlockCount;
        if (blockCount < 0 || blockCount > INT32_MAX)
            throw EVellumException(10109, "Invalid BLOB block count = %d", {blockCount});

        TVellumBlock block;
        block.AllocateRetained(n + BlobBufferHeadSize);
        auto* p = static_cast<uint8_t*>(block.p);
        StoreLittleEndian(p, static_cast<uint32_t>(blockCount), 4);
        StoreLittleEndian(p + 4, static_cast<uint64_t>(stream.GetSize()), 8);
        const int64_t keep = host.Position();
        int64_t got = 0;
        if (host.Seek(0, tw::soBeginning) == 0) {
            while (got < n) {
                const int32_t piece = static_cast<int32_t>(std::min(kCopyPiece, n - got));
                const int32_t read = host.Read(p + BlobBufferHeadSize + got, piece);
                if (read <= 0) break;
                got += read;
                if (read < piece) break;
            }
        }
        host.Seek(keep, tw::soBeginning);
        if (got < n)
            throw EVellumException(10117, StreamReadErrorText, {0, n, n, got});
        handle = RegisterBlobBuffer(block.p);
        block.Release();
    }
    PlaceBlobBuffer(recordBuffer, field, fieldNo, handle);
}

bool TVellumTableData::StoreBlobBytes(TVellumCursor* cursor, int32_t fieldNo, const void* bytes, int64_t size)
{
    tw::TCriticalSectionGuard guard(CriticalSection());
    const TVellumFieldDef& field = BlobFieldOf(*this, fieldNo);
    if (field.BLOBCompressionAlgorithm != caNONE) return false;
    // The checks of opening a stream and writing it back, in their order.
    if (field.BLOBBlockSize == 0) throw EVellumException(10420, "Stream block size = 0 is not allowed");
    void* recordBuffer = cursor ? cursor->RecordBuffer : nullptr;
    if (!recordBuffer) throw EVellumException(10122, "Nil pointer occured");

    // An uncompressed value is stored as it stands after the head, with no chain of blocks.
    uint32_t handle = 0;
    if (size > 0) {
        TVellumBlock block;
        block.AllocateRetained(size + BlobBufferHeadSize);
        auto* p = static_cast<uint8_t*>(block.p);
        StoreLittleEndian(p, uint32_t{0}, 4);
        StoreLittleEndian(p + 4, static_cast<uint64_t>(size), 8);
        std::memcpy(p + BlobBufferHeadSize, bytes, static_cast<size_t>(size));
        handle = RegisterBlobBuffer(block.p);
        block.Release();
    }
    PlaceBlobBuffer(recordBuffer, field, fieldNo, handle);
    return true;
}

bool TVellumTableData::ReadBlobBytes(TVellumCursor* cursor, int32_t fieldNo, TVellumVariant& value)
{
    tw::TCriticalSectionGuard guard(CriticalSection());
    const TVellumFieldDef& field = BlobFieldOf(*this, fieldNo);
    if (field.BLOBCompressionAlgorithm != caNONE || field.BLOBBlockSize == 0) return false;
    const void* recordBuffer = cursor ? cursor->RecordBuffer : nullptr;
    if (!recordBuffer) return false;
    if (GetBufferBit(fieldNo, recordBuffer)) return true;
    const auto* blob = static_cast<const uint8_t*>(ResolveFieldBlob(recordBuffer, field));
    if (!blob) return false;
    // An uncompressed value stands as it is after the head: the head's size must fit the buffer.
    const int64_t size = MemoryManager().GetMemSize(blob);
    if (size < BlobBufferHeadSize) return false;
    const auto length = static_cast<int64_t>(LoadLittleEndian(blob + 4, 8));
    const int32_t terminator = field.BaseDataType == BaseTypes::WIDEMEMO ? 2 : 1;
    if (length < 0 || length > size - BlobBufferHeadSize || length > INT32_MAX - terminator) return false;
    if (length == 0) return true;
    value.SetDataSize(static_cast<int32_t>(length) + terminator);
    std::memcpy(value.Data, blob + BlobBufferHeadSize, static_cast<size_t>(length));
    std::memset(static_cast<uint8_t*>(value.Data) + length, 0, static_cast<size_t>(terminator));
    value.NullFlag = 0;
    return true;
}

void TVellumTableData::PlaceBlobBuffer(void* recordBuffer, const TVellumFieldDef& field, int32_t fieldNo,
                                       uint32_t handle)
{
    // The buffer this record buffer owns goes once the new value is in place; one that belongs
    // to the stored record stays for the store to release when the record is posted.
    const bool ownsOld =
        !GetBufferBit(fieldNo, recordBuffer) && GetBlobMarker(recordBuffer, field) == BlobOwnedByRecordBuffer;
    const uint32_t oldHandle = ownsOld ? GetBlobHandle(recordBuffer, field) : 0;
    // The new reference is in place before the old buffer goes, so no failure can leave the
    // field naming a released buffer.
    SetBlobHandle(recordBuffer, field, handle);
    if (handle != 0) {
        SetBlobMarker(recordBuffer, field, BlobOwnedByRecordBuffer);
        SetBufferBit(false, fieldNo, recordBuffer);
    } else {
        SetBufferBit(true, fieldNo, recordBuffer);
    }
    if (oldHandle != 0) BlobRegistry().Release(oldHandle);
}

// ---------------------------------------------------------------------------------------------
// Freeing and ownership

void TVellumTableData::FreeBlob(void* recordBuffer, int32_t fieldNo)
{
    tw::TCriticalSectionGuard guard(CriticalSection());
    if (!HasBlobs || !recordBuffer) return;
    const TVellumFieldDef& field = BlobFieldOf(*this, fieldNo);
    if (GetBufferBit(fieldNo, recordBuffer)) return;
    const uint32_t handle = GetBlobHandle(recordBuffer, field);
    // The reference is cleared before the buffer goes: nothing is left naming it.
    SetBlobHandle(recordBuffer, field, 0);
    SetBufferBit(true, fieldNo, recordBuffer);
    if (handle == 0 || !BlobRegistry().Release(handle)) throw EVellumException(10118, "Nil pointer occured");
}

bool TVellumTableData::IsBlobLoaded(const void* recordBuffer, int32_t fieldNo)
{
    return GetBlobMarker(recordBuffer, *FieldManager->FieldDefs.Field(fieldNo)) == BlobOwnedByRecordBuffer;
}

void TVellumTableData::SetBlobLoaded(void* recordBuffer, int32_t fieldNo, bool loaded)
{
    SetBlobMarker(recordBuffer, *FieldManager->FieldDefs.Field(fieldNo),
                  loaded ? BlobOwnedByRecordBuffer : BlobOwnedByStore);
}

void TVellumTableData::MarkCursorBlobs(TVellumCursor* cursor, bool loaded)
{
    if (!HasBlobs || !cursor || !cursor->RecordBuffer) return;
    for (int32_t i = 0; i < FieldCount(); ++i)
        if (IsBLOBBaseType(FieldManager->FieldDefs.Field(i)->BaseDataType) && !GetBufferBit(i, cursor->RecordBuffer))
            SetBlobLoaded(cursor->RecordBuffer, i, loaded);
}

void TVellumTableData::FreeRecordBlobs(void* recordBuffer)
{
    if (!HasBlobs || !recordBuffer) return;
    for (int32_t i = 0; i < FieldCount(); ++i)
        if (IsBLOBBaseType(FieldManager->FieldDefs.Field(i)->BaseDataType)) FreeBlob(recordBuffer, i);
}

void TVellumTableData::FreeNewBlobs(TVellumCursor* cursor)
{
    if (!HasBlobs || !cursor || !cursor->RecordBuffer) return;
    for (int32_t i = 0; i < FieldCount(); ++i)
        if (IsBLOBBaseType(FieldManager->FieldDefs.Field(i)->BaseDataType) &&
            !GetBufferBit(i, cursor->RecordBuffer) && IsBlobLoaded(cursor->RecordBuffer, i))
            FreeBlob(cursor->RecordBuffer, i);
}

TVellumOwnedBlobFields::TVellumOwnedBlobFields(TVellumTableData& table, const void* recordBuffer)
{
    if (!table.HasBlobs || !recordBuffer) return;
    const TVellumFieldDefs& defs = table.FieldManager->FieldDefs;
    for (int32_t i = 0; i < defs.Count(); ++i) {
        if (!IsBLOBBaseType(defs.Field(i)->BaseDataType) || GetBufferBit(i, recordBuffer) ||
            !table.IsBlobLoaded(recordBuffer, i))
            continue;
        if (count_ < static_cast<int32_t>(first_.size()))
            first_[static_cast<size_t>(count_++)] = i;
        else
            more_.push_back(i);
    }
}

void TVellumOwnedBlobFields::GiveBack(TVellumTableData& table, void* recordBuffer) const
{
    for (int32_t k = 0; k < count_; ++k) table.SetBlobLoaded(recordBuffer, first_[static_cast<size_t>(k)], true);
    for (int32_t i : more_) table.SetBlobLoaded(recordBuffer, i, true);
}

void TVellumTableData::CancelRecord(TVellumCursor* cursor, bool)
{
    tw::TCriticalSectionGuard guard(CriticalSection());
    FreeNewBlobs(cursor);
}

} // namespace vellum
