// The cursor's BLOB streams: read mode refuses changes, write mode starts empty and stores only
// modified values, streams are independent, and each stream leaves the cursor's open-BLOB list
// exactly once, also when the dataset's BLOB stream that wraps it closes the field again.
#include "engine/datasets/VellumLocalBLOBStream.h"
#include "engine/storage/VellumBaseEngine.h"
#include "engine/storage/VellumMemEngine.h"
#include "engine/storage/VellumTypes.h"
#include "engine/storage/VellumVariant.h"
#include "tests/engine/storage/VellumTableTestSupport.h"
#include "tests/support/EngineErrors.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace vellum {
namespace {

using test_support::TestSession;

constexpr int32_t kBody = 1;  // BLOB, zlib
constexpr int32_t kNote = 2;  // MEMO, uncompressed

// A cursor whose BLOB operations go through the open-BLOB list helpers; projection and table
// numbering are the same.
class BlobCursor : public test_support::TestCursor {
public:
    ~BlobCursor() override { FreeBlobs(false); }
    TVellumStream* OpenBlob(bool newRecord, int32_t fieldNo, uint8_t mode) override
    {
        return OpenLocalBlob(*Table, *this, newRecord, mode, fieldNo);
    }
    void CloseBlob(int32_t fieldNo) override { CloseLocalBlob(*Table, *this, fieldNo); }
    void FreeBlobs(bool onlyWritable) override { FreeLocalBlobs(*this, onlyWritable); }

    TVellumTableData* Table = nullptr;
};

// Stands for the dataset's BLOB stream: writes through the local stream and sets its Modified
// flag; the test holds it, and when it goes it closes the field through the cursor again unless
// the cursor freed the stream underneath first.
class WrappingStream : public TVellumStream, public TVellumLocalBLOBOwner {
public:
    WrappingStream(TVellumLocalBLOBStream* local, BlobCursor* cursor) : local_(local), cursor_(cursor)
    {
        local_->Owner = this;
        local_->Modified = false;
    }
    ~WrappingStream() override
    {
        if (!local_) return;
        local_->Owner = nullptr;
        cursor_->CloseBlob(local_->FieldNo());
    }
    void LocalStreamFreed(bool keptInRecord) noexcept override
    {
        ++Told;
        KeptInRecord = keptInRecord;
        local_ = nullptr;
    }
    int32_t Read(void* buffer, int32_t count) override { return local_->Read(buffer, count); }
    int32_t Write(const void* buffer, int32_t count) override
    {
        int32_t n = local_->Write(buffer, count);
        if (n > 0) local_->Modified = true;
        return n;
    }
    int64_t Seek(int64_t offset, tw::TSeekOrigin origin) override { return local_->Seek(offset, origin); }

    int Told = 0;
    bool KeptInRecord = false;

private:
    TVellumLocalBLOBStream* local_;
    BlobCursor* cursor_;
};

class LocalBlobStreams : public ::testing::Test {
protected:
    void SetUp() override
    {
        database.RegisterSession(&session);
        cursor.Session = &session;
        cursor.TableName = "Docs";
        cursor.InMemory = true;
        TVellumFieldDefs fields;
        auto add = [&](const char* name, uint8_t type) {
            TVellumFieldDef* f = fields.Add();
            f->Name = name;
            f->SetFieldType(type, 0);
            return f;
        };
        add("Id", FieldTypes::Integer);
        add("Body", FieldTypes::BLOB)->BLOBCompressionAlgorithm = caZLIB;
        add("Note", FieldTypes::Memo);
        TVellumIndexDefs indexes;
        TVellumConstraintDefs constraints;
        table = static_cast<TVellumMemoryTableData*>(database.GetTableData(&cursor));
        table->CreateTable(&cursor, fields, indexes, constraints);
        cursor.TableFieldDefs.Assign(table->FieldManager->FieldDefs);
        cursor.ProjectionFieldDefs.Assign(table->FieldManager->FieldDefs);
        for (int32_t i = 0; i < cursor.ProjectionFieldDefs.Count(); ++i)
            cursor.ProjectionFieldDefs.Field(i)->TableFieldNo = i;
        table->AttachCursor(&cursor);
        cursor.Table = table;
        cursor.RecordBuffer = cursor.AllocRecordBuffer();
        for (int32_t i = 0; i < table->FieldCount(); ++i) SetBufferBit(true, i, cursor.RecordBuffer);
        liveBefore = BlobRegistry().LiveCount();
    }
    void TearDown() override
    {
        cursor.FreeBlobs(false);
        table->CancelRecord(&cursor, true);
        table->DetachCursor(&cursor);
    }

    // Writes a value through a write stream and closes the field.
    void Store(int32_t field, const std::string& value)
    {
        TVellumStream* s = cursor.OpenBlob(false, field, bmWrite);
        s->WriteBuffer(value.data(), static_cast<int32_t>(value.size()));
        s->Modified = true;
        cursor.CloseBlob(field);
    }

    std::string ReadAll(TVellumStream& s)
    {
        std::string out(static_cast<size_t>(s.GetSize()), '\0');
        s.Seek(0, tw::soBeginning);
        if (!out.empty()) s.ReadBuffer(out.data(), static_cast<int32_t>(out.size()));
        return out;
    }

    std::string Value(int32_t field)
    {
        TVellumVariant v;
        cursor.GetFieldValue(v, field, true, true);
        if (v.IsNull()) return "<null>";
        return std::string(static_cast<const char*>(v.Data), static_cast<size_t>(v.DataSize) - 1);
    }

    uint32_t HandleOf(int32_t field)
    {
        return GetBlobHandle(cursor.RecordBuffer, *table->FieldManager->FieldDefs.Field(field));
    }
    int32_t Live() const { return BlobRegistry().LiveCount() - liveBefore; }

    TVellumMemoryDatabaseData database;
    TestSession session;
    BlobCursor cursor;
    TVellumMemoryTableData* table = nullptr;
    int32_t liveBefore = 0;
};

TEST_F(LocalBlobStreams, ReadModeReadsTheStoredBytesAndRefusesChanges)
{
    Store(kBody, "stored bytes");
    const uint32_t handle = HandleOf(kBody);
    TVellumStream* s = cursor.OpenBlob(false, kBody, bmRead);
    char first[6] = {};
    ASSERT_EQ(s->Read(first, 6), 6);
    EXPECT_EQ(std::string(first, 6), "stored");
    EXPECT_EQ(s->GetSize(), 12);
    EXPECT_EQ(s->Position(), 6);  // measuring keeps the position
    EXPECT_VELLUM_ERROR(s->Write("x", 1), 10115, "Cannot write to read only stream - Native error: 10115");
    EXPECT_VELLUM_ERROR(s->SetSize(0), 10116, "Cannot write to read only stream - Native error: 10116");
    s->Modified = true;  // even so, a read stream is never written back
    cursor.CloseBlob(kBody);
    EXPECT_TRUE(cursor.OpenBlobList.empty());
    EXPECT_EQ(HandleOf(kBody), handle);
    EXPECT_EQ(Value(kBody), "stored bytes");
}

TEST_F(LocalBlobStreams, WriteModeStartsEmptyAndStoresOnlyModifiedValues)
{
    Store(kNote, "old");
    TVellumStream* s = cursor.OpenBlob(false, kNote, bmWrite);
    EXPECT_EQ(s->GetSize(), 0);
    s->WriteBuffer("new", 3);
    cursor.CloseBlob(kNote);  // Modified was never set
    EXPECT_EQ(Value(kNote), "old");

    s = cursor.OpenBlob(false, kNote, bmReadWrite);
    EXPECT_EQ(ReadAll(*s), "old");
    s->Seek(0, tw::soEnd);
    s->WriteBuffer(" and new", 8);
    s->Modified = true;
    cursor.CloseBlob(kNote);
    EXPECT_EQ(Value(kNote), "old and new");

    s = cursor.OpenBlob(false, kNote, bmReadWrite);
    s->SetSize(0);
    s->Modified = true;
    cursor.CloseBlob(kNote);
    EXPECT_EQ(Value(kNote), "<null>");
    EXPECT_EQ(Live(), 0);
}

TEST_F(LocalBlobStreams, TwoReadStreamsOfOneFieldAreIndependent)
{
    Store(kBody, "0123456789");
    TVellumStream* a = cursor.OpenBlob(false, kBody, bmRead);
    TVellumStream* b = cursor.OpenBlob(false, kBody, bmRead);
    char x[4] = {}, y[4] = {};
    a->ReadBuffer(x, 4);
    b->Seek(6, tw::soBeginning);
    b->ReadBuffer(y, 4);
    EXPECT_EQ(std::string(x, 4), "0123");
    EXPECT_EQ(std::string(y, 4), "6789");
    a->ReadBuffer(x, 2);
    EXPECT_EQ(std::string(x, 2), "45");
    EXPECT_EQ(cursor.OpenBlobList.size(), 2u);
    cursor.CloseBlob(kBody);
    EXPECT_TRUE(cursor.OpenBlobList.empty());
}

TEST_F(LocalBlobStreams, AWrapperHearsOnceWhenItsStreamIsClosedOrFreedUnderIt)
{
    Store(kBody, "before");
    const int32_t liveAfterStore = Live();
    auto* local = static_cast<TVellumLocalBLOBStream*>(cursor.OpenBlob(false, kBody, bmReadWrite));
    TVellumStream* other = cursor.OpenBlob(false, kNote, bmRead);
    {
        WrappingStream wrapper(local, &cursor);
        wrapper.Seek(0, tw::soEnd);
        wrapper.WriteBuffer(" after", 6);

        // Closed under the wrapper: written back, and the wrapper told so once.
        cursor.CloseBlob(kBody);
        EXPECT_EQ(wrapper.Told, 1);
        EXPECT_TRUE(wrapper.KeptInRecord);
        ASSERT_EQ(cursor.OpenBlobList.size(), 1u);
        EXPECT_EQ(cursor.OpenBlobList[0], other);
    }  // the wrapper goes without closing anything again
    ASSERT_EQ(cursor.OpenBlobList.size(), 1u);
    EXPECT_EQ(Value(kBody), "before after");
    EXPECT_EQ(Live(), liveAfterStore);  // one new buffer replaced the old one

    // Freed without write-back: the wrapper hears the change was dropped.
    local = static_cast<TVellumLocalBLOBStream*>(cursor.OpenBlob(false, kBody, bmWrite));
    WrappingStream dropped(local, &cursor);
    dropped.WriteBuffer("discarded", 9);
    cursor.FreeBlobs(true);
    EXPECT_EQ(dropped.Told, 1);
    EXPECT_FALSE(dropped.KeptInRecord);
    ASSERT_EQ(cursor.OpenBlobList.size(), 1u);  // the read stream stays
    EXPECT_EQ(Value(kBody), "before after");

    // A wrapper that closes its own field first takes its stream out of the list.
    local = static_cast<TVellumLocalBLOBStream*>(cursor.OpenBlob(false, kBody, bmRead));
    {
        WrappingStream reader(local, &cursor);
        EXPECT_EQ(cursor.OpenBlobList.size(), 2u);
    }
    EXPECT_EQ(cursor.OpenBlobList.size(), 1u);
    cursor.FreeBlobs(false);
    EXPECT_TRUE(cursor.OpenBlobList.empty());
}

TEST_F(LocalBlobStreams, EmptyEntriesInTheListAreRefused)
{
    cursor.OpenBlob(false, kBody, bmRead);
    cursor.OpenBlobList.insert(cursor.OpenBlobList.begin(), nullptr);
    EXPECT_VELLUM_ERROR(cursor.CloseBlob(kBody), 10120, "Nil pointer occured");
    EXPECT_VELLUM_ERROR(cursor.FreeBlobs(false), 10121, "Nil pointer occured");
    cursor.OpenBlobList.erase(cursor.OpenBlobList.begin());
    cursor.FreeBlobs(false);
    EXPECT_TRUE(cursor.OpenBlobList.empty());
}

TEST_F(LocalBlobStreams, InnerDataNotOwnedLeavesTheHostStream)
{
    TVellumOpenedBLOB opened = table->OpenBlob(&cursor, false, bmWrite, kNote);
    tw::TStream* host = opened.HostStream.get();
    {
        TVellumLocalBLOBStream s(std::move(opened), kNote, bmWrite, &cursor);
        s.WriteBuffer("abc", 3);
        s.InnerDataNotOwned = true;
    }
    EXPECT_EQ(host->GetSize(), 3);
    delete host;
}

} // namespace
} // namespace vellum
