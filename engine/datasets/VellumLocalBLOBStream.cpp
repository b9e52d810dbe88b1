/*
 * Wraps the opened value of one BLOB field and runs the list in which a cursor keeps its open
 * ones. OpenLocalBlob has the table open the value and lists the new stream; CloseLocalBlob writes
 * it back through the table, while FreeLocalBlobs drops it unwritten. Both take a stream off the
 * list before they tell its owner, so a call that comes back from the owner finds only the entries
 * that are left.
 */
#include "engine/datasets/VellumLocalBLOBStream.h"

#include "engine/storage/VellumBaseEngine.h"
#include "engine/storage/VellumCursor.h"
#include "engine/storage/VellumMemory.h"

#include <exception>
#include <utility>

namespace vellum {

TVellumLocalBLOBStream::TVellumLocalBLOBStream(TVellumOpenedBLOB inner, int32_t fieldNo, uint8_t mode,
                                               TVellumCursor* cursor)
    : inner_(std::move(inner)), fieldNo_(fieldNo), mode_(mode), cursor_(cursor)
{
    // Refused here because the methods below use inner_.Stream without a test.
    if (!inner_.Stream) throw EVellumException(10138, "Nil pointer occured");
}

TVellumLocalBLOBStream::~TVellumLocalBLOBStream()
{
    // The compressed stream works on top of the host stream, so it goes first, while the host is
    // still there.
    inner_.Stream.reset();
    // release() only forgets the pointer, so a host stream that belongs to someone else outlives
    // this object.
    if (InnerDataNotOwned)
        (void)inner_.HostStream.release();
    else
        inner_.HostStream.reset();
}

int32_t TVellumLocalBLOBStream::Read(void* buffer, int32_t count)
{
    return inner_.Stream->Read(buffer, count);
}

int32_t TVellumLocalBLOBStream::Write(const void* buffer, int32_t count)
{
    if (mode_ == bmRead) throw EVellumException(10115, "Cannot write to read only stream");
    return inner_.Stream->Write(buffer, count);
}

int64_t TVellumLocalBLOBStream::Seek(int64_t offset, tw::TSeekOrigin origin)
{
    return inner_.Stream->Seek(offset, origin);
}

void TVellumLocalBLOBStream::SetSize(int64_t newSize)
{
    if (mode_ == bmRead) throw EVellumException(10116, "Cannot write to read only stream");
    inner_.Stream->SetSize(newSize);
}

// ---------------------------------------------------------------------------------------------
// The cursor's open-BLOB list

namespace {

TVellumLocalBLOBStream* EntryAt(TVellumCursor& cursor, size_t i, int32_t emptyCode)
{
    // dynamic_cast gives null for an empty entry and for a stream of another class alike, so both
    // raise emptyCode, which tells a close (10120) from a free (10121).
    auto* stream = dynamic_cast<TVellumLocalBLOBStream*>(cursor.OpenBlobList[i]);
    if (!stream) throw EVellumException(emptyCode, "Nil pointer occured");
    return stream;
}

// Takes the first entry that matches out of the list; the caller owns it from then on.
template <class Match>
std::unique_ptr<TVellumLocalBLOBStream> TakeFirst(TVellumCursor& cursor, int32_t emptyCode, Match match)
{
    auto& list = cursor.OpenBlobList;
    for (size_t i = 0; i < list.size(); ++i) {
        TVellumLocalBLOBStream* stream = EntryAt(cursor, i, emptyCode);
        if (match(*stream)) {
            list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
            return std::unique_ptr<TVellumLocalBLOBStream>(stream);
        }
    }
    return nullptr;
}

// The owner hears before the stream goes; a close it asks for later finds the stream no longer
// listed.
void TellOwner(TVellumLocalBLOBStream& stream, bool keptInRecord)
{
    TVellumLocalBLOBOwner* owner = stream.Owner;
    if (!owner) return;
    // The link is cut before the call, so the owner is told once at most.
    stream.Owner = nullptr;
    owner->LocalStreamFreed(keptInRecord && stream.Modified);
}

} // namespace

TVellumLocalBLOBStream* OpenLocalBlob(TVellumTableData& table, TVellumCursor& cursor, bool newRecord, uint8_t mode,
                                      int32_t tableFieldNo)
{
    auto stream = std::make_unique<TVellumLocalBLOBStream>(table.OpenBlob(&cursor, newRecord, mode, tableFieldNo),
                                                           tableFieldNo, mode, &cursor);
    // Until release() the unique_ptr still owns the stream, so a push_back that throws frees it
    // instead of leaking it.
    cursor.OpenBlobList.push_back(stream.get());
    return stream.release();
}

void CloseLocalBlob(TVellumTableData& table, TVellumCursor& cursor, int32_t tableFieldNo)
{
    for (;;) {
        std::unique_ptr<TVellumLocalBLOBStream> stream =
            TakeFirst(cursor, 10120, [&](TVellumLocalBLOBStream& s) { return s.FieldNo() == tableFieldNo; });
        if (!stream) return;
        // A failed write-back waits here until the owner has been told and the stream freed. It
        // then ends the loop, so further streams of the field stay open and listed.
        std::exception_ptr failure;
        if (stream->Mode() != bmRead) {
            try {
                table.WriteBlob(&cursor, tableFieldNo, stream->Inner(), stream->Modified);
            } catch (...) {
                failure = std::current_exception();
            }
        }
        // After a failed write-back, or for a stream opened for reading, the owner hears false
        // even if Modified is set.
        TellOwner(*stream, stream->Mode() != bmRead && !failure);
        stream.reset();
        if (failure) std::rethrow_exception(failure);
    }
}

void FreeLocalBlobs(TVellumCursor& cursor, bool onlyWritable)
{
    // Each pass starts from the front: an owner that hears of it may close other entries.
    for (;;) {
        std::unique_ptr<TVellumLocalBLOBStream> stream = TakeFirst(
            cursor, 10121, [&](TVellumLocalBLOBStream& s) { return !onlyWritable || s.Mode() != bmRead; });
        if (!stream) return;
        TellOwner(*stream, false);
    }
}

} // namespace vellum
