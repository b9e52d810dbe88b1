// The stream a cursor hands out for one BLOB field of its current record. It wraps the field's
// compressed BLOB stream, refuses writes when opened for reading, and remembers the field and
// the cursor it belongs to. The cursor's open-BLOB list is its one owner: the helpers below
// take a stream out of the list before anything else happens to it, so that a close that
// comes round again (through the dataset's BLOB stream) neither writes it back twice nor frees
// it twice. The dataset's stream that wraps one belongs to whoever asked for it: the list only
// tells it when the stream underneath goes.
#pragma once

#include "engine/storage/VellumBLOBStream.h"
#include "engine/storage/VellumBaseEngine.h"
#include "engine/storage/VellumStreams.h"

#include <cstdint>
#include <memory>

namespace vellum {

class TVellumCursor;
class TVellumTableData;

// What wraps a local BLOB stream: told when the cursor frees the stream underneath (the wrapper
// must not touch it afterwards); keptInRecord says whether a change of it went into the record
// buffer first.
class TVellumLocalBLOBOwner {
public:
    virtual void LocalStreamFreed(bool keptInRecord) noexcept = 0;

protected:
    ~TVellumLocalBLOBOwner() = default;
};

class TVellumLocalBLOBStream : public TVellumStream {
public:
    // Takes over the opened value: the compressed stream and its host stream.
    TVellumLocalBLOBStream(TVellumOpenedBLOB inner, int32_t fieldNo, uint8_t mode, TVellumCursor* cursor);
    // Frees the compressed stream and, unless InnerDataNotOwned, its host stream. The stream
    // does not leave the cursor's open-BLOB list by itself.
    ~TVellumLocalBLOBStream() override;

    int32_t Read(void* buffer, int32_t count) override;
    // Read mode raises 10115.
    int32_t Write(const void* buffer, int32_t count) override;
    int64_t Seek(int64_t offset, tw::TSeekOrigin origin) override;
    // Read mode raises 10116.
    void SetSize(int64_t newSize) override;

    uint8_t Mode() const { return mode_; }
    int32_t FieldNo() const { return fieldNo_; }
    TVellumCursor* Cursor() const { return cursor_; }
    TVellumCompressedBLOBStream& Inner() { return *inner_.Stream; }

    // The dataset's BLOB stream that wraps this one, or nullptr; it sets and clears the link.
    TVellumLocalBLOBOwner* Owner = nullptr;
    int32_t Reserved1 = 0;
    int32_t Reserved2 = 0;
    // When set, the host stream under the compressed stream is left alone on destruction.
    bool InnerDataNotOwned = false;

private:
    TVellumOpenedBLOB inner_;
    int32_t fieldNo_;
    uint8_t mode_;
    TVellumCursor* cursor_;  // not owned
};

// Opens a table field of the cursor's record through the table and appends the stream to the
// cursor's open-BLOB list, which owns it from then on.
TVellumLocalBLOBStream* OpenLocalBlob(TVellumTableData& table, TVellumCursor& cursor, bool newRecord, uint8_t mode,
                                      int32_t tableFieldNo);
// Closes every open stream of that table field in list order: each leaves the list first, is
// written back into the record buffer when opened for writing, then its owner (if any) hears
// of it and the stream is freed. An empty entry raises 10120.
void CloseLocalBlob(TVellumTableData& table, TVellumCursor& cursor, int32_t tableFieldNo);
// Frees the open streams (only those opened for writing when onlyWritable) without writing
// anything back; owners hear of it first. An empty entry raises 10121.
void FreeLocalBlobs(TVellumCursor& cursor, bool onlyWritable);

} // namespace vellum
