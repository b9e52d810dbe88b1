// BLOB fields of a memory table: values written through a cursor's record buffer and read back
// from the store, NULL for empty values, ownership of BLOB buffers across insert, update, cancel
// and delete with two cursors, and stored BLOB buffers that do not hold what they claim.
#include "engine/storage/VellumBaseEngine.h"
#include "engine/storage/VellumCompression.h"
#include "engine/storage/VellumMemEngine.h"
#include "engine/storage/VellumStreams.h"
#include "engine/storage/VellumTypes.h"
#include "tests/engine/storage/VellumTableTestSupport.h"
#include "tests/support/EngineErrors.h"
#include "tests/support/MemoryLimit.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

namespace vellum {
namespace {

using test_support::TestCursor;
using test_support::TestSession;

// Field numbers are zero-based and follow the order of the add calls in Create. Reordering those
// calls without these constants would point the tests at the wrong fields.
constexpr int32_t kId = 0;
constexpr int32_t kBody = 1;  // BLOB with the settings a test asks for
constexpr int32_t kNote = 2;  // MEMO, uncompressed

// Some text that compresses, then bytes that do not.
std::string MakeValue(size_t n)
{
    // The result depends on n alone, so a test can call this again and get the same bytes. The
    // first n / 2 bytes repeat a 15-character text, the rest come from a linear congruential
    // generator. For n = 13 that is 6 text bytes and 7 generated ones; for n = 1 the single byte
    // is already a generated one.
    std::string v(n, '\0');
    uint32_t x = 12345;
    for (size_t i = 0; i < n; ++i) {
        if (i < n / 2) {
            v[i] = static_cast<char>("feed item text "[i % 15]);
        } else {
            x = x * 1103515245u + 12345u;
            // The byte is taken from bit 16 upwards, because the lowest bits of such a generator
            // repeat after very short periods and would compress after all.
            v[i] = static_cast<char>(x >> 16);
        }
    }
    return v;
}

// Two cursors of one session share the in-memory table "Docs", each with its own record buffer, so
// a test can change a record through one cursor and see what the other still holds. A test has to
// call Create before anything else, since the table pointer stays null until then and the helpers
// use it unchecked.
class TableBlobs : public ::testing::Test {
protected:
    void SetUp() override
    {
        database.RegisterSession(&session);
        for (TestCursor* c : {&cursor, &other}) {
            c->Session = &session;
            c->TableName = "Docs";
            c->InMemory = true;
        }
        // Taken before the test makes any BLOB, so that Live counts only buffers registered since
        // then, whatever the shared registry already held.
        liveBefore = BlobRegistry().LiveCount();
    }
    void TearDown() override
    {
        // The pointer is null if the test never reached Create, and then no cursor was attached.
        // Otherwise both cursors are detached here, while they still exist.
        if (table) {
            table->DetachCursor(&cursor);
            table->DetachCursor(&other);
        }
    }

    // Only Body takes the algorithm, mode and block size; Note keeps the defaults of its field
    // definition. Without arguments the table has an uncompressed Body with blocks of 102400
    // bytes.
    TVellumMemoryTableData* Create(uint8_t algorithm = caNONE, uint8_t mode = 0, int32_t blockSize = 102400,
                                   int32_t allocBy = 1000)
    {
        TVellumFieldDefs fields;
        auto add = [&](const char* name, uint8_t type) {
            TVellumFieldDef* f = fields.Add();
            f->Name = name;
            f->SetFieldType(type, 0);
            return f;
        };
        add("Id", FieldTypes::Integer);
        TVellumFieldDef* body = add("Body", FieldTypes::BLOB);
        body->BLOBCompressionAlgorithm = algorithm;
        body->BLOBCompressionMode = mode;
        body->BLOBBlockSize = blockSize;
        add("Note", FieldTypes::Memo);
        TVellumIndexDefs indexes;
        TVellumConstraintDefs constraints;
        // Has to be on the cursor before the table is obtained and created through it; a test
        // passes 1 to make the store grow with each record.
        cursor.MemoryTableAllocBy = allocBy;
        table = static_cast<TVellumMemoryTableData*>(database.GetTableData(&cursor));
        table->CreateTable(&cursor, fields, indexes, constraints);
        // Each cursor needs the field definitions and the record layout before its buffer is
        // allocated: NewRecord clears RecordDataSize bytes of that buffer and then writes fields
        // into it.
        for (TestCursor* c : {&cursor, &other}) {
            c->TableFieldDefs.Assign(table->FieldManager->FieldDefs);
            table->GetRecordLayout(c);
            table->AttachCursor(c);
            c->RecordBuffer = c->AllocRecordBuffer();
        }
        return table;
    }

    const TVellumFieldDef& Field(int32_t n) const { return *table->FieldManager->FieldDefs.Field(n); }

    // Starts a record in memory only, with each field NULL except Id. A set bit means NULL. The
    // memset also wipes BLOB handles and markers without freeing what they refer to, so a buffer
    // the record buffer still owns has to be posted or cancelled first, or it stays registered and
    // shows up in Live.
    void NewRecord(TestCursor& c, int32_t id)
    {
        std::memset(c.RecordBuffer, 0, static_cast<size_t>(c.RecordDataSize));
        for (int32_t i = 0; i < table->FieldCount(); ++i) SetBufferBit(true, i, c.RecordBuffer);
        SetRecordFieldData(kId, table->FieldManager->FieldDefs, &id, c.RecordBuffer);
    }

    // Goes the way an application does: mode 0 opens an empty stream whatever the field holds, the
    // bytes go into it, and WriteBlob turns the stream into a registered buffer owned by the
    // record buffer. An empty value leaves the stream at size 0, which WriteBlob stores as NULL.
    // With modified false the stream's content is ignored.
    void Write(TestCursor& c, int32_t field, const std::string& value, bool modified = true)
    {
        TVellumOpenedBLOB blob = table->OpenBlob(&c, false, 0, field);
        if (!value.empty()) blob.Stream->WriteBuffer(value.data(), static_cast<int32_t>(value.size()));
        table->WriteBlob(&c, field, *blob.Stream, modified);
    }

    // Rewinds first, so the whole value is returned wherever the stream stood. An empty stream
    // gives an empty string without a read.
    static std::string ReadAll(TVellumCompressedBLOBStream& s)
    {
        std::string out(static_cast<size_t>(s.GetSize()), '\0');
        s.Seek(0, tw::soBeginning);
        if (!out.empty()) s.ReadBuffer(out.data(), static_cast<int32_t>(out.size()));
        return out;
    }

    // Tests the NULL bit itself, because OpenBlob gives an empty stream for a NULL field and the
    // two could not be told apart from the stream. A NULL field gives nullopt; otherwise the value
    // is read through a stream in mode 1.
    std::optional<std::string> Read(TestCursor& c, int32_t field)
    {
        if (GetBufferBit(field, c.RecordBuffer)) return std::nullopt;
        TVellumOpenedBLOB blob = table->OpenBlob(&c, false, 1, field);
        return ReadAll(*blob.Stream);
    }

    // Loads the record from the store into the cursor's record buffer, BLOB handles included.
    // Whatever BLOBs that buffer owned should have been posted or cancelled before. Returns false
    // if the record cannot be fetched.
    bool Goto(TestCursor& c, const TVellumRecordID& id)
    {
        c.CurrentRecordID = id;
        c.AtBegin = false;
        c.AtEnd = false;
        return table->GetRecord(&c, grmCurrent) == grOK;
    }

    // Uses EXPECT_TRUE because the ASSERT macros return without a value and do not compile in a
    // function that returns one. After a failed insert the returned ID is therefore just what the
    // cursor held before.
    TVellumRecordID Insert(TestCursor& c)
    {
        EXPECT_TRUE(table->InsertRecord(&c));
        return c.CurrentRecordID;
    }

    // Returns the handle as it stands in the record buffer, without resolving it. It may be 0 or
    // refer to a buffer that is already gone, which is what several tests look for.
    uint32_t HandleOf(TestCursor& c, int32_t field) { return GetBlobHandle(c.RecordBuffer, Field(field)); }
    int32_t Live() const { return BlobRegistry().LiveCount() - liveBefore; }

    // Members are destroyed in reverse order of declaration, so the cursors and the session go
    // before the database they are registered with.
    TVellumMemoryDatabaseData database;
    TestSession session;
    TestCursor cursor;
    TestCursor other;
    TVellumMemoryTableData* table = nullptr;
    int32_t liveBefore = 0;
};

// ---------------------------------------------------------------------------------------------
// Round trips for every algorithm and several block sizes

struct BlockAndValueSize {
    int32_t blockSize;
    size_t valueSize;
};

// GoogleTest finds this by argument-dependent lookup and prints readable parameters for a failing
// case instead of the raw bytes of the struct.
void PrintTo(const BlockAndValueSize& p, std::ostream* os)
{
    *os << "block size " << p.blockSize << ", value size " << p.valueSize;
}

class TableBlobRoundTrip : public TableBlobs,
                           public ::testing::WithParamInterface<std::tuple<uint8_t, BlockAndValueSize>> {};

TEST_P(TableBlobRoundTrip, ValueComesBackFromTheStoreAndGrowsInPlace)
{
    const uint8_t algorithm = std::get<0>(GetParam());
    const auto [blockSize, size] = std::get<1>(GetParam());
    // The mode is 5 for the compressing algorithms and 0 for NONE.
    Create(algorithm, algorithm == caNONE ? 0 : 5, blockSize);
    const std::string value = MakeValue(size);

    NewRecord(cursor, 1);
    Write(cursor, kBody, value);
    Write(cursor, kNote, "a memo");
    const TVellumRecordID id = Insert(cursor);
    // One buffer for Body and one for Note: the insert hands the record buffer's BLOBs to the
    // store and leaves no second copy registered.
    EXPECT_EQ(Live(), 2);

    // The stored buffer: its head and, for NONE, the value itself after 12 bytes.
    ASSERT_TRUE(Goto(other, id));
    EXPECT_EQ(GetBlobMarker(other.RecordBuffer, Field(kBody)), BlobOwnedByStore);
    const auto* buffer = static_cast<const uint8_t*>(BlobRegistry().Resolve(HandleOf(other, kBody)));
    ASSERT_NE(buffer, nullptr);
    // The head is a 4-byte block count followed by an 8-byte uncompressed size. The size starts at
    // offset 4, which need not be aligned for a 64-bit read, hence memcpy.
    int32_t blockCount;
    int64_t uncompressed;
    std::memcpy(&blockCount, buffer, 4);
    std::memcpy(&uncompressed, buffer + 4, 8);
    EXPECT_EQ(uncompressed, static_cast<int64_t>(size));
    if (algorithm == caNONE) {
        // Without compression there are no block headers, so the buffer is exactly the head plus
        // the value: 300 bytes take 312, whatever the block size.
        EXPECT_EQ(MemoryManager().GetMemSize(buffer), static_cast<int64_t>(size) + BlobBufferHeadSize);
        EXPECT_EQ(std::memcmp(buffer + BlobBufferHeadSize, value.data(), size), 0);
    } else {
        // Rounds up to whole blocks. With blocks of 13 bytes, 300 bytes give (300 + 12) / 13 = 24:
        // 23 full blocks and one holding the last byte.
        EXPECT_EQ(blockCount, static_cast<int32_t>((size + blockSize - 1) / blockSize));
    }
    EXPECT_EQ(Read(other, kBody), value);
    EXPECT_EQ(Read(other, kNote), "a memo");

    // Read and write: the stored value is opened, appended to and written back.
    {
        // Mode 2 opens the stored content for reading and writing, so the stream has to be moved
        // to its end or the five bytes would overwrite the start. The sizes cover both kinds of
        // growth: with blocks of 13, a value of 1 byte grows to 6 within its block, while one of
        // 13 bytes fills its block and has to start a second.
        TVellumOpenedBLOB blob = table->OpenBlob(&other, false, 2, kBody);
        blob.Stream->Seek(0, tw::soEnd);
        blob.Stream->WriteBuffer("-tail", 5);
        table->WriteBlob(&other, kBody, *blob.Stream, true);
    }
    ASSERT_TRUE(table->UpdateRecord(&other));
    EXPECT_EQ(Live(), 2);  // the replaced stored buffer is gone
    // The change was made through the other cursor, so this one has to fetch the record again and
    // reads what really went into the store.
    ASSERT_TRUE(Goto(cursor, id));
    EXPECT_EQ(Read(cursor, kBody), value + "-tail");
}

// Four algorithms by six size pairs make 24 cases. The pairs include a value that fills one block
// exactly, one that leaves a single byte in its last block, and values far smaller than the block.
INSTANTIATE_TEST_SUITE_P(AlgorithmsAndBlockSizes, TableBlobRoundTrip,
                         ::testing::Combine(::testing::Values(caNONE, caZLIB, caBZIP, caPPM),
                                            ::testing::Values(BlockAndValueSize{13, 1}, BlockAndValueSize{13, 13},
                                                              BlockAndValueSize{13, 300},
                                                              BlockAndValueSize{4096, 9000},
                                                              BlockAndValueSize{102400, 1},
                                                              BlockAndValueSize{102400, 9000})));

// ---------------------------------------------------------------------------------------------
// NULL, empty and unmodified values

TEST_F(TableBlobs, EmptyValuesAreNullAndUnmodifiedStreamsAreNotWrittenBack)
{
    Create(caZLIB, 1, 64);
    NewRecord(cursor, 1);
    // A NULL field opens as an empty value in every mode.
    for (uint8_t mode : {0, 1, 2}) {
        TVellumOpenedBLOB blob = table->OpenBlob(&cursor, false, mode, kBody);
        EXPECT_EQ(blob.Stream->GetSize(), 0);
    }
    // So does any field in write mode.
    Write(cursor, kBody, "content");
    // Opening for writing shows an empty stream but does not touch the field: the next line still
    // reads all 7 bytes. Only WriteBlob changes the record buffer.
    EXPECT_EQ(table->OpenBlob(&cursor, false, 0, kBody).Stream->GetSize(), 0);
    EXPECT_EQ(table->OpenBlob(&cursor, false, 1, kBody).Stream->GetSize(), 7);

    // A stream that was not modified changes nothing, however it looks.
    const uint32_t handle = HandleOf(cursor, kBody);
    Write(cursor, kBody, "", false);
    Write(cursor, kBody, "other", false);
    EXPECT_EQ(HandleOf(cursor, kBody), handle);
    EXPECT_EQ(Read(cursor, kBody), "content");

    // Writing an empty value makes the field NULL and frees the buffer the record buffer owned.
    Write(cursor, kBody, "");
    EXPECT_TRUE(GetBufferBit(kBody, cursor.RecordBuffer));
    EXPECT_EQ(HandleOf(cursor, kBody), 0u);
    EXPECT_EQ(BlobRegistry().Resolve(handle), nullptr);
    EXPECT_EQ(Live(), 0);

    // A record inserted without its BLOBs reads them as NULL.
    const TVellumRecordID id = Insert(cursor);
    ASSERT_TRUE(Goto(other, id));
    EXPECT_EQ(Read(other, kBody), std::nullopt);
    EXPECT_EQ(table->OpenBlob(&other, false, 1, kNote).Stream->GetSize(), 0);
    // Without a cursor or record buffer there is nothing to read either.
    EXPECT_EQ(table->OpenBlob(nullptr, false, 1, kBody).Stream->GetSize(), 0);
}

TEST_F(TableBlobs, FieldSettingsAndNumbersAreChecked)
{
    using test_support::RaisedBy;
    Create();
    NewRecord(cursor, 1);
    Write(cursor, kBody, "x");
    // Changed in the live definition after "x" was written, so the field holds a valid buffer and
    // only the block size can be the reason for a refusal.
    table->FieldManager->FieldDefs.Field(kBody)->BLOBBlockSize = 0;

    struct Case {
        const char* what;
        std::function<void()> call;
        int32_t code;
        const char* text;
    };
    // Opened up front, so that the WriteBlob cases have a valid stream and fail on the field
    // number or the missing cursor. OpenBlob accepts a null cursor and gives an empty stream,
    // whereas WriteBlob has nowhere to put the value and raises 10122.
    TVellumOpenedBLOB note = table->OpenBlob(&cursor, false, 0, kNote);
    const std::vector<Case> cases = {
        {"block size 0, read", [&] { table->OpenBlob(&cursor, false, 1, kBody); }, 10420,
         "Stream block size = 0 is not allowed - Native error: 10420"},
        {"block size 0, write", [&] { table->OpenBlob(&cursor, false, 0, kBody); }, 10420,
         "Stream block size = 0 is not allowed - Native error: 10420"},
        {"not a BLOB field", [&] { table->OpenBlob(&cursor, false, 1, kId); }, 10190,
         "Invalid BLOB field number - FieldNo = 0, FieldCount = 3"},
        {"beyond the fields", [&] { table->OpenBlob(&cursor, false, 1, 3); }, 10190,
         "Invalid BLOB field number - FieldNo = 3, FieldCount = 3"},
        {"write to a non-BLOB field", [&] { table->WriteBlob(&cursor, kId, *note.Stream, true); }, 10190,
         "Invalid BLOB field number - FieldNo = 0, FieldCount = 3"},
        {"free a negative field", [&] { table->FreeBlob(cursor.RecordBuffer, -1); }, 10190,
         "Invalid BLOB field number - FieldNo = -1, FieldCount = 3"},
        {"write without record buffer", [&] { table->WriteBlob(nullptr, kNote, *note.Stream, true); }, 10122,
         "Nil pointer occured"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto raised = RaisedBy(c.call);
        // Stops here if nothing was raised, since the lines below look into the captured error.
        // The text is searched for as a part of the message, which may carry more around it.
        ASSERT_TRUE(raised);
        EXPECT_EQ(raised->code, c.code);
        EXPECT_NE(raised->message.find(c.text), std::string::npos) << raised->message;
    }
    table->FieldManager->FieldDefs.Field(kBody)->BLOBBlockSize = 64;
    // The buffer of "x" is still owned by the record buffer after all the refused calls. The
    // cancel frees it, and a count of 0 shows that none of them registered another one.
    table->CancelRecord(&cursor, true);
    EXPECT_EQ(Live(), 0);
}

// ---------------------------------------------------------------------------------------------
// Stored BLOB buffers that do not hold what they claim

TEST_F(TableBlobs, CorruptedSlotsAndBuffersRaiseBeforeAnythingIsRead)
{
    using test_support::RaisedBy;
    Create(caZLIB, 6, 16);
    // A valid compressed value of three blocks (16 + 16 + 8 bytes) as the template.
    NewRecord(cursor, 1);
    const std::string value = MakeValue(40);
    Write(cursor, kBody, value);
    const auto* good = static_cast<const uint8_t*>(BlobRegistry().Resolve(HandleOf(cursor, kBody)));
    // The bytes are copied out because the cancel below frees the buffers they come from. Each
    // case then damages its own copy of a template known to be valid.
    std::vector<uint8_t> compressed(good, good + MemoryManager().GetMemSize(good));
    Write(cursor, kNote, "plain");
    const auto* plainBlob = static_cast<const uint8_t*>(BlobRegistry().Resolve(HandleOf(cursor, kNote)));
    std::vector<uint8_t> plain(plainBlob, plainBlob + MemoryManager().GetMemSize(plainBlob));
    table->CancelRecord(&cursor, true);
    ASSERT_EQ(Live(), 0);

    auto put32 = [](std::vector<uint8_t>& b, size_t at, uint32_t v) { std::memcpy(&b[at], &v, 4); };
    auto put64 = [](std::vector<uint8_t>& b, size_t at, int64_t v) { std::memcpy(&b[at], &v, 8); };
    // Each block header takes 20 bytes: CompSize at 0, UncompSize at 4, Crc at 8 and the 8-byte
    // NextDistance at 12. In a block followed by another one, NextDistance is therefore CompSize +
    // 20.
    const size_t firstHeader = BlobBufferHeadSize;  // headers: CompSize, UncompSize, Crc, NextDistance
    uint32_t firstCompSize;
    std::memcpy(&firstCompSize, &compressed[firstHeader], 4);

    // One case damages either the buffer's bytes, through mutate, or the reference to it in the
    // record buffer, through marker and handle. The other side stays valid, so the expected error
    // can come from one cause only.
    struct Case {
        const char* what;
        int32_t field;
        std::function<void(std::vector<uint8_t>&)> mutate;
        uint16_t marker;
        std::function<uint32_t(uint32_t)> handle;  // from the registered buffer's handle
        int32_t code;
        const char* text;
    };
    auto same = [](uint32_t h) { return h; };
    auto keep = [](std::vector<uint8_t>&) {};
    // A handle keeps a generation in its top 8 bits and a slot number in the low 24, so adding 1
    // << 24 names the same slot in another generation. Block numbers in the messages start at 0:
    // with a count of 4 over a chain of three, the walk is refused at block 2, the last one there
    // is. The size case claims 41 where the blocks add up to 16 + 16 + 8 = 40.
    const std::vector<Case> cases = {
        {"unknown owner marker", kBody, keep, 0x1234, same, 10112, "Nil pointer occured"},
        {"no handle", kBody, keep, BlobOwnedByStore, [](uint32_t) { return 0u; }, 10112, "Nil pointer occured"},
        {"handle of another generation", kBody, keep, BlobOwnedByStore,
         [](uint32_t h) { return h + (1u << 24); }, 10112, "Nil pointer occured"},
        {"handle of a free slot", kBody, keep, BlobOwnedByStore, [](uint32_t h) { return (h & 0xFF000000u) | 0xFFFFFFu; },
         10112, "Nil pointer occured"},
        {"buffer shorter than its head", kBody, [](std::vector<uint8_t>& b) { b.resize(5); }, BlobOwnedByStore, same,
         10123, "Invalid BLOB buffer. Size = 5"},
        {"negative block count", kBody, [&](std::vector<uint8_t>& b) { put32(b, 0, 0xFFFFFFFFu); }, BlobOwnedByStore,
         same, 10084, "Invalid BLOB descriptor"},
        {"more blocks than the chain holds", kBody, [&](std::vector<uint8_t>& b) { put32(b, 0, 4); },
         BlobOwnedByStore, same, 10084, "Invalid BLOB block header. Block = 2, CompSize"},
        {"size that disagrees with the chain", kBody, [&](std::vector<uint8_t>& b) { put64(b, 4, 41); },
         BlobOwnedByStore, same, 10123, "UncompressedSize = 41"},
        {"block header with no compressed bytes", kBody,
         [&](std::vector<uint8_t>& b) { put32(b, firstHeader, 0); }, BlobOwnedByStore, same, 10084,
         "Invalid BLOB block header. Block = 0, CompSize = 0"},
        {"block header running past the buffer", kBody,
         [&](std::vector<uint8_t>& b) {
             // The distance is changed along with CompSize so that the two still agree and only
             // the comparison with the real buffer length can refuse the block. The sum is made in
             // 64 bits because 0x7FFFFFF0 + 20 is 0x80000004, beyond the range of int32_t.
             put32(b, firstHeader, 0x7FFFFFF0u);
             put64(b, firstHeader + 12, int64_t{0x7FFFFFF0} + 20);
         },
         BlobOwnedByStore, same, 10082, "too small"},
        {"block header larger than the block size", kBody,
         [&](std::vector<uint8_t>& b) { put32(b, firstHeader + 4, 17); }, BlobOwnedByStore, same, 10084,
         "UncompSize = 17"},
        {"block header with a wrong distance", kBody,
         [&](std::vector<uint8_t>& b) { put64(b, firstHeader + 12, int64_t{firstCompSize} + 21); },
         BlobOwnedByStore, same, 10084, "Invalid BLOB block header"},
        {"raw value longer than its bytes", kNote, [&](std::vector<uint8_t>& b) { put64(b, 4, 6); },
         BlobOwnedByStore, same, 10081, "too small"},
        {"raw value of negative size", kNote, [&](std::vector<uint8_t>& b) { put64(b, 4, -1); }, BlobOwnedByStore,
         same, 10084, "Invalid BLOB descriptor"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> bytes = c.field == kBody ? compressed : plain;
        c.mutate(bytes);
        // Allocated with exactly the damaged length, since the size of the allocation is the only
        // thing that tells how many bytes are really there. The raw template "plain" has 5 bytes,
        // for example, and its case claims 6.
        void* block = MemoryManager().GetMem(static_cast<int64_t>(bytes.size()));
        std::memcpy(block, bytes.data(), bytes.size());
        const uint32_t handle = RegisterBlobBuffer(block);
        NewRecord(cursor, 1);
        // The NULL bit has to be cleared, or OpenBlob would return an empty stream without looking
        // at the handle.
        SetBufferBit(false, c.field, cursor.RecordBuffer);
        SetBlobHandle(cursor.RecordBuffer, Field(c.field), c.handle(handle));
        SetBlobMarker(cursor.RecordBuffer, Field(c.field), c.marker);
        auto raised = RaisedBy([&] { table->OpenBlob(&cursor, false, 1, c.field); });
        ASSERT_TRUE(raised);
        EXPECT_EQ(raised->code, c.code);
        EXPECT_NE(raised->message.find(c.text), std::string::npos) << raised->message;
        // Releases the real handle, not the altered one in the record buffer. That it succeeds
        // also shows that the refused open did not free the buffer.
        EXPECT_TRUE(BlobRegistry().Release(handle));
    }

    // A block whose bytes do not match their checksum opens, and refuses to be read.
    std::vector<uint8_t> bytes = compressed;
    // Flips one bit of the first block's Crc and leaves sizes and distances intact. The checks
    // made on opening therefore pass, and the mismatch shows only when the block is read.
    bytes[firstHeader + 8] ^= 0x01;
    void* block = MemoryManager().GetMem(static_cast<int64_t>(bytes.size()));
    std::memcpy(block, bytes.data(), bytes.size());
    NewRecord(cursor, 1);
    SetBufferBit(false, kBody, cursor.RecordBuffer);
    SetBlobHandle(cursor.RecordBuffer, Field(kBody), RegisterBlobBuffer(block));
    // Marked as owned by the record buffer, unlike most cases above, so that CancelRecord frees it
    // and no separate Release is needed.
    SetBlobMarker(cursor.RecordBuffer, Field(kBody), BlobOwnedByRecordBuffer);
    TVellumOpenedBLOB blob = table->OpenBlob(&cursor, false, 1, kBody);
    char out[40];
    EXPECT_EQ(test_support::CodeOf([&] { blob.Stream->Read(out, 40); }), 10089);
    table->CancelRecord(&cursor, true);
    EXPECT_EQ(Live(), 0);
}

// ---------------------------------------------------------------------------------------------
// Writing back

// A host that stops handing out its bytes on request.
class StarvingHost : public TVellumMemoryStream {
public:
    bool Starve = false;
    int32_t Read(void* buffer, int32_t count) override
    {
        return Starve ? 0 : TVellumMemoryStream::Read(buffer, count);
    }
};

TEST_F(TableBlobs, ShortReadOfTheHostLeavesTheFieldAsItWas)
{
    Create();
    NewRecord(cursor, 1);
    Write(cursor, kNote, "old");
    const uint32_t old = HandleOf(cursor, kNote);

    // The stream is built by hand over this host, as OpenBlob would bring a host of its own. The
    // host is declared first so that it outlives the stream using it.
    StarvingHost host;
    TVellumBLOBDescriptor d;
    d.BlockSize = 100;
    TVellumCompressedBLOBStream stream(host, true, d);
    stream.WriteBuffer("abc", 3);
    // Starving starts only after the write, so the host still reports 3 bytes but delivers none.
    // That is the mismatch the message gives: size 3, bytes read 0.
    host.Starve = true;
    EXPECT_VELLUM_ERROR(table->WriteBlob(&cursor, kNote, stream, true), 10117,
                        "Cannot read from stream. Position = 0, Stream size = 3, Block size = 3, Bytes Read = 0");
    // The new buffer went, the old one is still the field's.
    EXPECT_EQ(HandleOf(cursor, kNote), old);
    // WriteBlob has to copy the whole value before it lets go of the old buffer. Freeing the old
    // one first would leave the field with a dead handle after this failure.
    EXPECT_TRUE(table->IsBlobLoaded(cursor.RecordBuffer, kNote));
    EXPECT_EQ(Read(cursor, kNote), "old");
    EXPECT_EQ(Live(), 1);
    table->CancelRecord(&cursor, true);
    EXPECT_EQ(Live(), 0);
}

TEST_F(TableBlobs, WritingAgainReplacesTheOwnBufferAndLeavesTheStoredOne)
{
    Create(caBZIP, 9, 1000);
    NewRecord(cursor, 1);
    Write(cursor, kBody, "first");
    const uint32_t first = HandleOf(cursor, kBody);
    Write(cursor, kBody, "second");
    EXPECT_EQ(BlobRegistry().Resolve(first), nullptr);
    // The handle differs even if the registry uses the same slot again, because the generation is
    // part of it. This is how an outdated reference is told from a new one.
    EXPECT_NE(HandleOf(cursor, kBody), first);
    EXPECT_EQ(Live(), 1);
    const TVellumRecordID id = Insert(cursor);
    const uint32_t stored = HandleOf(cursor, kBody);
    // After the insert the record buffer still holds the handle, but the marker now names the
    // store as owner, so a cancel or another write through this cursor must not free it.
    EXPECT_FALSE(table->IsBlobLoaded(cursor.RecordBuffer, kBody));

    // An edit writes a new value: the stored one stays until the record is posted.
    ASSERT_TRUE(Goto(cursor, id));
    Write(cursor, kBody, "third");
    EXPECT_TRUE(table->IsBlobLoaded(cursor.RecordBuffer, kBody));
    EXPECT_NE(BlobRegistry().Resolve(stored), nullptr);
    Write(cursor, kBody, "fourth");  // replaces "third", never the stored buffer
    EXPECT_NE(BlobRegistry().Resolve(stored), nullptr);
    // The stored "second" and the pending "fourth"; "third" went when it was replaced.
    EXPECT_EQ(Live(), 2);
    // The tests pass false when an edit is given up and true when a new record is. Here only
    // "fourth" is freed, as it is the one the record buffer owns.
    table->CancelRecord(&cursor, false);
    EXPECT_EQ(Live(), 1);
    ASSERT_TRUE(Goto(cursor, id));
    EXPECT_EQ(Read(cursor, kBody), "second");

    // Made NULL in an edit: the stored buffer goes with the update.
    Write(cursor, kBody, "");
    EXPECT_NE(BlobRegistry().Resolve(stored), nullptr);
    ASSERT_TRUE(table->UpdateRecord(&cursor));
    EXPECT_EQ(BlobRegistry().Resolve(stored), nullptr);
    EXPECT_EQ(Live(), 0);
}

TEST_F(TableBlobs, BytesStoredWithoutAStreamMakeTheBufferAStreamMakes)
{
    // With blocks of 13 bytes the 9000-byte value spans many blocks of a stream, and the directly
    // stored buffer still has to match it byte for byte.
    Create(caNONE, 0, 13);
    const std::string big = MakeValue(9000);
    // The length of "a\0b" is given explicitly, because a string made from the pointer alone would
    // end at the zero byte. Such a value shows that sizes are used and not terminators.
    for (const std::string& value : {std::string("a memo"), std::string("x"), big, std::string("a\0b", 3)}) {
        SCOPED_TRACE(value.size());
        for (int32_t field : {kBody, kNote}) {
            // One cursor writes through a stream and the other stores the bytes directly, so both
            // buffers exist at once and can be compared whole, head included.
            NewRecord(cursor, 1);
            NewRecord(other, 2);
            Write(cursor, field, value);
            ASSERT_TRUE(table->StoreBlobBytes(&other, field, value.data(), static_cast<int64_t>(value.size())));
            EXPECT_EQ(GetBlobMarker(other.RecordBuffer, Field(field)), BlobOwnedByRecordBuffer);
            const auto* streamed = static_cast<const uint8_t*>(BlobRegistry().Resolve(HandleOf(cursor, field)));
            const auto* stored = static_cast<const uint8_t*>(BlobRegistry().Resolve(HandleOf(other, field)));
            ASSERT_NE(streamed, nullptr);
            ASSERT_NE(stored, nullptr);
            const int64_t size = MemoryManager().GetMemSize(streamed);
            ASSERT_EQ(MemoryManager().GetMemSize(stored), size);
            EXPECT_EQ(std::memcmp(streamed, stored, static_cast<size_t>(size)), 0);

            // Posted, the record reads back through a stream; stored again, the buffer the record
            // buffer owned goes, and an empty value makes the field NULL.
            table->CancelRecord(&cursor, true);
            const TVellumRecordID id = Insert(other);
            ASSERT_TRUE(Goto(cursor, id));
            EXPECT_EQ(Read(cursor, field), value);
            NewRecord(other, 3);
            ASSERT_TRUE(table->StoreBlobBytes(&other, field, "first", 5));
            ASSERT_TRUE(table->StoreBlobBytes(&other, field, "second", 6));
            EXPECT_EQ(Read(other, field), "second");
            ASSERT_TRUE(table->StoreBlobBytes(&other, field, "", 0));
            EXPECT_TRUE(GetBufferBit(field, other.RecordBuffer));
            EXPECT_EQ(HandleOf(other, field), 0u);
            table->CancelRecord(&other, true);
        }
    }
    // Not 0: each of the 4 values was posted for each of the 2 fields, and those eight records
    // keep one buffer apiece. The refused calls below must leave this number as it is.
    const int32_t live = Live();

    // A compressed field is left to a stream; the checks of a stream's way come first.
    table->FieldManager->FieldDefs.Field(kBody)->BLOBCompressionAlgorithm = caZLIB;
    NewRecord(other, 4);
    // False means that nothing was stored and the caller has to write through a stream instead. It
    // is not an error, and the field stays NULL.
    EXPECT_FALSE(table->StoreBlobBytes(&other, kBody, "zz", 2));
    EXPECT_TRUE(GetBufferBit(kBody, other.RecordBuffer));
    table->FieldManager->FieldDefs.Field(kBody)->BLOBCompressionAlgorithm = caNONE;
    table->FieldManager->FieldDefs.Field(kBody)->BLOBBlockSize = 0;
    // Raw bytes need no blocks, yet a block size of 0 raises the same 10420 as OpenBlob, so a
    // field with bad settings is refused whichever way is taken.
    EXPECT_EQ(test_support::RaisedBy([&] { table->StoreBlobBytes(&other, kBody, "zz", 2); })->code, 10420);
    table->FieldManager->FieldDefs.Field(kBody)->BLOBBlockSize = 13;
    EXPECT_EQ(test_support::RaisedBy([&] { table->StoreBlobBytes(nullptr, kNote, "zz", 2); })->code, 10122);
    EXPECT_EQ(test_support::RaisedBy([&] { table->StoreBlobBytes(&other, kId, "zz", 2); })->code, 10190);
    EXPECT_EQ(Live(), live);
}

// A value read straight from its stored bytes is the value a stream reads, with its terminator;
// an empty or NULL value leaves the variant NULL; what only a stream reads (a compressed field)
// or would refuse (a head that claims more bytes than the buffer holds) is left to the stream.
TEST_F(TableBlobs, UncompressedValuesReadWithoutAStreamAsAStreamReadsThem)
{
    Create(caNONE, 0, 13);
    // Folds the three outcomes into one value to compare with Read: "<stream>" if ReadBlobBytes
    // declines, nullopt if the variant stays NULL, otherwise the text. DataSize counts the
    // terminator, so "a memo" has a DataSize of 7 and the last byte is cut off again.
    const auto direct = [&](int32_t field) -> std::optional<std::string> {
        TVellumVariant value;
        value.Clear(Field(field).BaseDataType);
        if (!table->ReadBlobBytes(&cursor, field, value)) return std::string("<stream>");
        if (value.IsNull()) return std::nullopt;
        EXPECT_EQ(static_cast<const char*>(value.Data)[value.DataSize - 1], '\0');
        return std::string(static_cast<const char*>(value.Data), static_cast<size_t>(value.DataSize) - 1);
    };
    for (const std::string& value : {std::string("a memo"), MakeValue(9000), std::string("a\0b", 3)}) {
        SCOPED_TRACE(value.size());
        for (int32_t field : {kBody, kNote}) {
            NewRecord(cursor, 1);
            Write(cursor, field, value);
            EXPECT_EQ(direct(field), Read(cursor, field));
            EXPECT_EQ(direct(field), value);
            const TVellumRecordID id = Insert(cursor);
            ASSERT_TRUE(Goto(other, id));
            // The lambda reads through the first cursor, so that cursor borrows the buffer the
            // other one loaded from the store. This covers a BLOB owned by the store as well as
            // one owned by the record buffer. They are swapped back so that each cursor ends with
            // its own buffer.
            std::swap(cursor.RecordBuffer, other.RecordBuffer);
            EXPECT_EQ(direct(field), value);
            std::swap(cursor.RecordBuffer, other.RecordBuffer);
        }
    }
    NewRecord(cursor, 2);
    EXPECT_EQ(direct(kNote), std::nullopt);
    Write(cursor, kNote, "");
    EXPECT_EQ(direct(kNote), std::nullopt);

    Write(cursor, kNote, "kept");
    auto* stored = static_cast<uint8_t*>(BlobRegistry().Resolve(HandleOf(cursor, kNote)));
    ASSERT_NE(stored, nullptr);
    // Overwrites the size at offset 4 of the head with 5000 while only the 4 bytes of "kept"
    // follow. The direct read answers false and does not raise, and putting 4 back makes the same
    // buffer readable again.
    StoreLittleEndian(stored + 4, uint64_t{5000}, 8);
    EXPECT_EQ(direct(kNote), "<stream>");
    StoreLittleEndian(stored + 4, uint64_t{4}, 8);
    EXPECT_EQ(direct(kNote), "kept");
    // The buffer is still raw and unchanged; the field's setting alone sends the caller to a
    // stream.
    table->FieldManager->FieldDefs.Field(kNote)->BLOBCompressionAlgorithm = caZLIB;
    EXPECT_EQ(direct(kNote), "<stream>");
    table->FieldManager->FieldDefs.Field(kNote)->BLOBCompressionAlgorithm = caNONE;
    table->CancelRecord(&cursor, true);
}

// ---------------------------------------------------------------------------------------------
// Ownership with two cursors

TEST_F(TableBlobs, ACursorsBufferNeverDanglesWhenAnotherCursorChangesOrDeletesTheRecord)
{
    Create(caZLIB, 3, 32);
    NewRecord(cursor, 1);
    Write(cursor, kBody, MakeValue(100));
    const TVellumRecordID id = Insert(cursor);
    ASSERT_TRUE(Goto(other, id));
    // Kept to prove later that the old buffer is gone. The other cursor's record buffer is a copy
    // made by Goto and is not told of changes made by the first.
    const uint32_t seenByOther = HandleOf(other, kBody);

    // The first cursor replaces the BLOB: the other cursor's reference is now stale.
    ASSERT_TRUE(Goto(cursor, id));
    Write(cursor, kBody, "two");
    ASSERT_TRUE(table->UpdateRecord(&cursor));
    EXPECT_EQ(BlobRegistry().Resolve(seenByOther), nullptr);
    EXPECT_VELLUM_ERROR(table->OpenBlob(&other, false, 1, kBody), 10112, "Nil pointer occured");

    // The other cursor posts an edit of another field: the stored BLOB is kept, not replaced by
    // the stale reference, and nothing leaks.
    int32_t newId = 2;
    // Only Id changes. Body is still marked as owned by the store in this record buffer, which
    // tells the update that this cursor wrote no new value. The update then also refreshes the
    // handle, so the read below works without another Goto.
    SetRecordFieldData(kId, table->FieldManager->FieldDefs, &newId, other.RecordBuffer);
    ASSERT_TRUE(table->UpdateRecord(&other));
    EXPECT_EQ(Read(other, kBody), "two");
    ASSERT_TRUE(Goto(cursor, id));
    EXPECT_EQ(Read(cursor, kBody), "two");
    EXPECT_EQ(Live(), 1);

    // The first cursor makes it NULL; the other cursor's untouched field follows the store.
    ASSERT_TRUE(Goto(other, id));
    Write(cursor, kBody, "");
    ASSERT_TRUE(table->UpdateRecord(&cursor));
    ASSERT_TRUE(table->UpdateRecord(&other));
    EXPECT_EQ(Read(other, kBody), std::nullopt);
    ASSERT_TRUE(Goto(cursor, id));
    EXPECT_EQ(Read(cursor, kBody), std::nullopt);
    EXPECT_EQ(Live(), 0);

    // A deleted record's BLOBs go; the cursor that still shows it reads nothing freed.
    Write(cursor, kBody, "three");
    Write(cursor, kNote, "note");
    ASSERT_TRUE(table->UpdateRecord(&cursor));
    ASSERT_TRUE(Goto(other, id));
    EXPECT_EQ(Read(other, kNote), "note");
    EXPECT_EQ(Live(), 2);
    // Both of the record's buffers are released with it, while the other cursor keeps its two
    // handles. They resolve to nothing, so reading raises 10112 in mode 1 as well as in mode 2 and
    // never reaches released memory.
    ASSERT_TRUE(table->DeleteRecord(&cursor));
    EXPECT_EQ(Live(), 0);
    EXPECT_VELLUM_ERROR(table->OpenBlob(&other, false, 1, kBody), 10112, "Nil pointer occured");
    EXPECT_VELLUM_ERROR(table->OpenBlob(&other, false, 2, kNote), 10112, "Nil pointer occured");
    table->CancelRecord(&other, false);  // owns nothing: frees nothing
    EXPECT_EQ(Live(), 0);
}

TEST_F(TableBlobs, RefusedUpdateLeavesTheNewBuffersForCancel)
{
    Create();
    NewRecord(cursor, 1);
    Write(cursor, kBody, "stored");
    const TVellumRecordID id = Insert(cursor);
    // Both cursors load the record before one deletes it, so the first goes on editing a record
    // the store no longer has.
    ASSERT_TRUE(Goto(other, id));
    ASSERT_TRUE(Goto(cursor, id));
    ASSERT_TRUE(table->DeleteRecord(&other));
    EXPECT_EQ(Live(), 0);

    Write(cursor, kBody, "edited");
    Write(cursor, kNote, "note");
    // The update reports the missing record by returning false. Ownership must not pass to the
    // store at that point: the two buffers stay marked as the record buffer's, which is how the
    // cancel finds and frees them.
    EXPECT_FALSE(table->UpdateRecord(&cursor));
    EXPECT_TRUE(table->IsBlobLoaded(cursor.RecordBuffer, kBody));
    EXPECT_TRUE(table->IsBlobLoaded(cursor.RecordBuffer, kNote));
    EXPECT_EQ(Live(), 2);
    table->CancelRecord(&cursor, false);
    EXPECT_EQ(Live(), 0);
}

TEST_F(TableBlobs, FailedDeleteKeepsTheRecordsBlobs)
{
    Create();
    NewRecord(cursor, 1);
    Write(cursor, kBody, "still here");
    const TVellumRecordID id = Insert(cursor);
    // The delete fails before the record leaves the store.
    test_support::ScopedMemoryLimit limit(test_support::ScopedMemoryLimit::Above(16));
    const int32_t code = test_support::CodeOf([&] { table->DeleteRecord(&cursor); });
    limit.Lift();
    EXPECT_EQ(code, 30004);
    ASSERT_TRUE(Goto(other, id));
    EXPECT_EQ(Read(other, kBody), "still here");
    EXPECT_EQ(Live(), 1);
}

// ---------------------------------------------------------------------------------------------
// Cancelled and refused inserts

TEST_F(TableBlobs, CancelledInsertFreesOnlyItsOwnBuffers)
{
    Create(caPPM, 4, 256);
    NewRecord(cursor, 1);
    Write(cursor, kBody, "kept");
    const TVellumRecordID id = Insert(cursor);
    const uint32_t stored = HandleOf(cursor, kBody);

    // Reusing the record buffer is fine here, since after the insert its handle belongs to the
    // store and the stored buffer is not lost with it.
    NewRecord(cursor, 2);
    Write(cursor, kBody, MakeValue(1000));
    Write(cursor, kNote, "dropped");
    const uint32_t body = HandleOf(cursor, kBody);
    const uint32_t note = HandleOf(cursor, kNote);
    // The stored "kept" and the two new ones. The cancel has to tell them apart by owner and bring
    // the count back to 1.
    EXPECT_EQ(Live(), 3);
    table->CancelRecord(&cursor, true);
    EXPECT_EQ(Live(), 1);
    EXPECT_EQ(BlobRegistry().Resolve(body), nullptr);
    EXPECT_EQ(BlobRegistry().Resolve(note), nullptr);
    // Released references are cleared and the fields are NULL.
    EXPECT_TRUE(GetBufferBit(kBody, cursor.RecordBuffer));
    EXPECT_TRUE(GetBufferBit(kNote, cursor.RecordBuffer));
    EXPECT_EQ(HandleOf(cursor, kBody), 0u);
    EXPECT_EQ(HandleOf(cursor, kNote), 0u);

    EXPECT_NE(BlobRegistry().Resolve(stored), nullptr);
    ASSERT_TRUE(Goto(other, id));
    EXPECT_EQ(Read(other, kBody), "kept");
}

TEST_F(TableBlobs, InsertRefusedByTheStoreLeavesTheBuffersForCancel)
{
    Create(caNONE, 0, 102400, 1);  // the store grows one slot at a time
    NewRecord(cursor, 1);
    Write(cursor, kBody, "first");
    Insert(cursor);

    NewRecord(cursor, 2);
    Write(cursor, kBody, "second");
    EXPECT_EQ(Live(), 2);
    // No room for the store to grow.
    test_support::ScopedMemoryLimit limit(test_support::ScopedMemoryLimit::Above(16));
    // The result is kept so that the limit can be lifted before the check. Running out of memory
    // comes back as false here, whereas the delete in the test above raises 30004.
    const bool inserted = table->InsertRecord(&cursor);
    limit.Lift();
    ASSERT_FALSE(inserted);
    // The store may take ownership only after it has a place for the record. Had the marker
    // changed before the failure, the cancel would skip this buffer and it would never be freed.
    EXPECT_TRUE(table->IsBlobLoaded(cursor.RecordBuffer, kBody));
    table->CancelRecord(&cursor, true);
    EXPECT_EQ(Live(), 1);
}

// ---------------------------------------------------------------------------------------------
// Freeing and markers

TEST_F(TableBlobs, FreeBlobAndMarkers)
{
    Create();
    NewRecord(cursor, 1);
    // NULL fields: nothing to free, markers left alone.
    table->FreeBlob(cursor.RecordBuffer, kBody);
    table->MarkCursorBlobs(&cursor, true);
    EXPECT_EQ(GetBlobMarker(cursor.RecordBuffer, Field(kBody)), 0);

    Write(cursor, kBody, "value");
    // MarkCursorBlobs sets the marker on the BLOB fields that hold a value, false meaning the
    // store and true the record buffer. Note is NULL and keeps 0. SetBlobLoaded then does the same
    // for a single field and makes the record buffer the owner again before its BLOBs are freed.
    table->MarkCursorBlobs(&cursor, false);
    EXPECT_EQ(GetBlobMarker(cursor.RecordBuffer, Field(kBody)), BlobOwnedByStore);
    EXPECT_EQ(GetBlobMarker(cursor.RecordBuffer, Field(kNote)), 0);
    table->SetBlobLoaded(cursor.RecordBuffer, kBody, true);
    EXPECT_TRUE(table->IsBlobLoaded(cursor.RecordBuffer, kBody));

    table->FreeRecordBlobs(cursor.RecordBuffer);
    EXPECT_EQ(Live(), 0);
    EXPECT_TRUE(GetBufferBit(kBody, cursor.RecordBuffer));
    EXPECT_EQ(HandleOf(cursor, kBody), 0u);

    // A non-NULL field without a buffer: refused, and left NULL.
    SetBufferBit(false, kNote, cursor.RecordBuffer);
    EXPECT_VELLUM_ERROR(table->FreeBlob(cursor.RecordBuffer, kNote), 10118, "Nil pointer occured");
    EXPECT_TRUE(GetBufferBit(kNote, cursor.RecordBuffer));
}

} // namespace
} // namespace vellum
