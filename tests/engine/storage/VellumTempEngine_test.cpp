// The "TEMP" database: the temporary record store (memory block, write buffer, record file),
// temporary tables with index entries and BLOBs in the append-only BLOB file, self-deletion,
// and the temporary table stream.
#include "engine/storage/VellumTempEngine.h"

#include "engine/storage/VellumBTreeIndex.h"
#include "engine/storage/VellumCompression.h"
#include "engine/storage/VellumTypes.h"
#include "platform/Files.h"
#include "platform/Collation.h"
#include "tests/support/EngineErrors.h"
#include "tests/support/MemoryLimit.h"
#include "tests/support/StoredForms.h"
#include "tests/engine/storage/VellumTableTestSupport.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vellum {
namespace {

using test_support::TestCursor;
using test_support::TestSession;

// Builds a record whose content can be recomputed from its number. Byte i holds the low byte of
// value * 7 + i, then the value itself overwrites the first eight bytes, so ValueOf can read the
// number back while the remaining bytes show whether a record was shifted or mixed with another.
std::vector<uint8_t> RecordOf(int32_t recordSize, int64_t value)
{
    std::vector<uint8_t> record(static_cast<size_t>(recordSize), 0);
    for (int32_t i = 0; i < recordSize; ++i) record[static_cast<size_t>(i)] = static_cast<uint8_t>(value * 7 + i);
    // A record shorter than eight bytes takes only as many bytes of the value as it has room for;
    // copying a fixed eight would run past the end of the vector.
    std::memcpy(record.data(), &value, std::min<size_t>(8, record.size()));
    return record;
}

// Reverses RecordOf for the leading bytes only. Tests that care about the whole record compare it
// with RecordOf instead, since a damaged tail would go unnoticed here.
int64_t ValueOf(const std::vector<uint8_t>& record)
{
    int64_t value = 0;
    std::memcpy(&value, record.data(), std::min<size_t>(8, record.size()));
    return value;
}

// Appends one record for each number in [from, to). The store numbers records by arrival starting
// at 0, so from must equal the count of records it already holds; otherwise the number check in
// the loop fails. A failing ASSERT leaves only this helper, and the calling test goes on.
void InsertValues(TVellumTemporaryRecordManager& store, int64_t from, int64_t to)
{
    for (int64_t v = from; v < to; ++v) {
        auto record = RecordOf(store.RecordSize, v);
        TVellumRecordID id;
        ASSERT_TRUE(store.InsertRecord(record.data(), id, -2));
        ASSERT_EQ(TemporaryRecordNo(id), v);
    }
}

// ---------------------------------------------------------------------------------------------
// Record numbers and record IDs

TEST(TemporaryRecordNo, FortyEightBitNumbersRoundTripThroughRecordIDs)
{
    // The values sit on both sides of the places where a signed or an unsigned 32-bit number would
    // overflow, and end with the highest number below the limit.
    for (int64_t n : {int64_t{0}, int64_t{1}, int64_t{INT32_MAX}, int64_t{INT32_MAX} + 1, int64_t{UINT32_MAX},
                      int64_t{UINT32_MAX} + 1, (int64_t{1} << 40) + 5, TemporaryRecordNoLimit - 1}) {
        TVellumRecordID id;
        SetTemporaryRecordNo(id, n);
        EXPECT_EQ(TemporaryRecordNo(id), n) << n;
    }
    TVellumRecordID id;
    // Fixes how the 48 bits are split, which the round trip alone would not show: the low 32 bits
    // go to PageNo and the high 16 to PageItemNo. 0x1234 shifted left by 32 therefore comes back
    // as PageItemNo 0x1234. PageNo is compared as unsigned because 0x89ABCDEF is negative when
    // read as signed.
    SetTemporaryRecordNo(id, (int64_t{0x1234} << 32) | 0x89ABCDEF);
    EXPECT_EQ(static_cast<uint32_t>(id.PageNo), 0x89ABCDEFu);
    EXPECT_EQ(id.PageItemNo, 0x1234);
}

// Checks that record IDs are ordered by their full number. PageItemNo has to weigh more than
// PageNo: UINT32_MAX is stored as page 0xFFFFFFFF with item 0, and the next number as page 0 with
// item 1, so a comparison starting with PageNo would put them the wrong way round.
TEST(TemporaryRecordNo, TableComparesAndNumbersRecordsBeyondThirtyTwoBits)
{
    TVellumTemporaryDatabaseData database;
    TVellumTemporaryTableData table(&database);
    struct Case {
        int64_t a, b;
        int expected;
    } cases[] = {
        {0, 0, 0},
        {1, 0, 1},
        {int64_t{INT32_MAX}, int64_t{INT32_MAX} + 1, -1},  // a signed PageNo compare gets this wrong
        {int64_t{UINT32_MAX}, int64_t{UINT32_MAX} + 1, -1},
        {(int64_t{1} << 40) + 1, (int64_t{1} << 40), 1},
    };
    for (const Case& c : cases) {
        TVellumRecordID a, b;
        table.RecNoToRecordID(a, c.a);
        table.RecNoToRecordID(b, c.b);
        EXPECT_EQ(table.CompareRecordIDs(a, b), c.expected) << c.a << " " << c.b;
        EXPECT_EQ(table.RecordIDToRecNo(a), c.a);
    }
}

// ---------------------------------------------------------------------------------------------
// Record store

TEST(TemporaryRecordStore, RecordSizeZeroIsRefused)
{
    // The store is built inside the lambda because the constructor itself is what raises; no store
    // exists afterwards to be queried.
    auto raised = test_support::RaisedBy([] { TVellumTemporaryRecordManager store(0, 1000, 10); });
    ASSERT_TRUE(raised);
    EXPECT_EQ(raised->code, 10124);
    EXPECT_NE(raised->message.find("Invalid record size = 0"), std::string::npos);
}

// The default limit counts records, not bytes: a tenth of the free memory divided by the record
// size of 100. The tolerance is five percent plus two records, the two covering rounding when the
// limit is small. The limit is set at construction, yet no block exists, so the capacity is still
// 0.
TEST(TemporaryRecordStore, ConstructionTakesATenthOfTheFreeMemory)
{
    const int64_t freeMemory = MemoryManager().GetFreeMemory();
    TVellumTemporaryRecordManager store(100, 1000, 10);
    // Free memory may move a little between the two readings.
    EXPECT_NEAR(static_cast<double>(store.MemoryLimit()), static_cast<double>(freeMemory / 10 / 100),
                static_cast<double>(freeMemory / 10 / 100) * 0.05 + 2);
    EXPECT_EQ(store.GetRecordCount(), 0);
    EXPECT_EQ(store.CapacityInMemory(), 0);
    EXPECT_FALSE(store.HasFile());
    EXPECT_EQ(store.WriteBufferCapacity(), 10);
    EXPECT_EQ(store.WriteBufferSize(), 1000);
}

TEST(TemporaryRecordStore, NothingIsAllocatedBeforeARecordComes)
{
    // A stored layout can declare records of a gigabyte; an empty store must not pay for one.
    const int64_t before = MemoryManager().AllocatedBytes();
    // With a growth step of 1000, allocating the first block at construction would ask for about a
    // thousand gigabytes. The requested write buffer of ten records is likewise cut to one, since
    // a single record is already far above the buffer's usual ceiling.
    TVellumTemporaryRecordManager store(1 << 30, 1000, 10);
    EXPECT_EQ(MemoryManager().AllocatedBytes(), before);
    EXPECT_EQ(store.WriteBufferSize(), 1 << 30);  // one record, the least the buffer holds
}

// Covers the limits on the write buffer and on the memory block. The buffer holds at most 1048576
// bytes: for records of 200000 bytes, 1048576 / 200000 gives 5, while for 2000000 the division
// gives 0 and is raised to 1. With records of one byte, the huge requested capacity ends at
// 1048576.
TEST(TemporaryRecordStore, SizesAndLimitsAreClamped)
{
    struct Case {
        int32_t recordSize, capacity;
        int32_t expectedCapacity;
    } cases[] = {
        {16, 10, 10},
        {16, 0, 1},              // 0 is taken as 1
        {16, -3, 1},
        {200000, 10, 5},         // 1 MB at most
        {2000000, 10, 1},        // but always one record
        {1, INT32_MAX, 1048576}, // capacity x size never overflows
    };
    for (const Case& c : cases) {
        TVellumTemporaryRecordManager store(c.recordSize, 1000, c.capacity);
        EXPECT_EQ(store.WriteBufferCapacity(), c.expectedCapacity) << c.recordSize << " " << c.capacity;
        EXPECT_EQ(static_cast<int64_t>(store.WriteBufferSize()), int64_t{c.expectedCapacity} * c.recordSize);
    }

    TVellumTemporaryRecordManager store(8, 1000, 10);
    // The limit is kept as a 32-bit count, so larger requests are cut to INT32_MAX and negative
    // ones to 0. Both calls still return true, meaning that the limit was accepted in its clamped
    // form.
    EXPECT_TRUE(store.SetMemoryLimit(int64_t{1} << 40));
    EXPECT_EQ(store.MemoryLimit(), INT32_MAX);
    EXPECT_TRUE(store.SetMemoryLimit(-5));
    EXPECT_EQ(store.MemoryLimit(), 0);
    InsertValues(store, 0, 1);
    // Whether a record lies in memory or in the file follows from comparing its number with the
    // limit. Moving the limit after the first insert would make existing records be looked for in
    // the wrong place, so the call returns false and changes nothing.
    EXPECT_FALSE(store.SetMemoryLimit(100));  // records already have their places
    EXPECT_EQ(store.MemoryLimit(), 0);
}

// The block grows only when a record no longer fits, by 1000 records at a time and never beyond
// the limit. Record 1001 raises the capacity to 2000, and record 2001 raises it to 2500 rather
// than 3000. Record 2501 finds the block full at its limit and opens the file.
TEST(TemporaryRecordStore, MemoryBlockGrowsByTheStepUpToTheLimit)
{
    TVellumTemporaryRecordManager store(8, 1000, 10);
    ASSERT_TRUE(store.SetMemoryLimit(2500));
    struct Step {
        int64_t insertUpTo;
        int32_t capacity;
        bool file;
    } steps[] = {{1, 1000, false}, {1000, 1000, false}, {1001, 2000, false},
                 {2001, 2500, false}, {2500, 2500, false}, {2501, 2500, true}};
    int64_t inserted = 0;
    for (const Step& s : steps) {
        // The table gives running totals, so each step inserts only what is missing since the step
        // before; the store is not rebuilt between steps.
        InsertValues(store, inserted, s.insertUpTo);
        inserted = s.insertUpTo;
        EXPECT_EQ(store.CapacityInMemory(), s.capacity) << inserted;
        EXPECT_EQ(store.RecordsInMemory(), std::min<int64_t>(inserted, 2500));
        EXPECT_EQ(store.HasFile(), s.file) << inserted;
    }
}

// Follows records through the write buffer. The file is opened as soon as a record exceeds the
// memory limit, but its size stays 0 until the buffer is written. A full buffer is written when
// the next record needs room, not when it fills, so ten records can be pending at once.
TEST(TemporaryRecordStore, RecordsBeyondTheLimitGoThroughTheWriteBufferIntoTheFile)
{
    TVellumTemporaryRecordManager store(24, 4, 10);
    ASSERT_TRUE(store.SetMemoryLimit(5));
    InsertValues(store, 0, 5);
    EXPECT_FALSE(store.HasFile());
    InsertValues(store, 5, 15);
    ASSERT_TRUE(store.HasFile());
    EXPECT_EQ(store.Pending(), 10);  // a full buffer, not yet written
    EXPECT_EQ(store.FileSize(), 0);
    // Record 15 finds the buffer full: the ten records 5 to 14 are written, giving 240 bytes, and
    // record 15 is then the only one pending.
    InsertValues(store, 15, 16);
    EXPECT_EQ(store.Pending(), 1);
    EXPECT_EQ(store.FileSize(), 10 * 24);
    // By now 33 records lie past the limit of five. Three full buffers of ten have been written
    // and three records wait, so the reads below meet memory, written records and the buffer.
    InsertValues(store, 16, 38);
    EXPECT_EQ(store.GetRecordCount(), 38);
    EXPECT_EQ(store.RecordsInMemory(), 5);

    // Every record reads back unchanged, the last one (still buffered) included.
    for (int64_t n : {int64_t{37}, int64_t{0}, int64_t{4}, int64_t{5}, int64_t{20}, int64_t{36}}) {
        std::vector<uint8_t> buffer(24);
        store.ReadRecordData(n, buffer.data());
        EXPECT_EQ(buffer, RecordOf(24, n)) << n;
    }
    // Reading from the file part has written the remaining three records first. Without that, a
    // read of record 37 would run past the end of the file. The size is now 33 records of 24
    // bytes.
    EXPECT_EQ(store.Pending(), 0);
    EXPECT_EQ(store.FileSize(), 33 * 24);
}

// Checks each mix of starting position and direction. With a limit of two, records 0 and 1 lie in
// memory and 2 and 3 beyond it, so the steps from 1 to 2 and from 3 to 2 show whether navigation
// works across and past that border.
TEST(TemporaryRecordStore, ReadRecordNavigatesInInsertionOrder)
{
    TVellumTemporaryRecordManager store(16, 1000, 10);
    ASSERT_TRUE(store.SetMemoryLimit(2));
    std::vector<uint8_t> buffer(16);
    TVellumRecordRequest empty;
    empty.RecordBuffer = buffer.data();
    empty.AtBegin = true;
    empty.Mode = grmNext;
    // In an empty store, moving forward from the beginning gives end of file at once and is not
    // treated as an error.
    store.ReadRecord(empty);
    EXPECT_EQ(empty.Result, grEOF);

    InsertValues(store, 0, 4);
    // The found column holds the expected record number, or -1 where no record is delivered.
    // Asking for the current record while at the beginning or end is an error, since neither place
    // is a record. Number 4 is one past the last of the four records and is an error too.
    struct Case {
        const char* name;
        bool atBegin, atEnd;
        int64_t from;
        uint8_t mode;
        uint8_t result;
        int64_t found;
    } cases[] = {
        {"begin next", true, false, 0, grmNext, grOK, 0},
        {"begin prior", true, false, 0, grmPrior, grBOF, -1},
        {"begin current", true, false, 0, grmCurrent, grError, -1},
        {"end next", false, true, 0, grmNext, grEOF, -1},
        {"end prior", false, true, 0, grmPrior, grOK, 3},
        {"end current", false, true, 0, grmCurrent, grError, -1},
        {"current", false, false, 2, grmCurrent, grOK, 2},
        {"current beyond", false, false, 4, grmCurrent, grError, -1},
        {"next", false, false, 1, grmNext, grOK, 2},
        {"next into the file", false, false, 2, grmNext, grOK, 3},
        {"next at the last", false, false, 3, grmNext, grEOF, -1},
        {"prior", false, false, 3, grmPrior, grOK, 2},
        {"prior at the first", false, false, 0, grmPrior, grBOF, -1},
    };
    for (const Case& c : cases) {
        TVellumRecordRequest request;
        request.RecordBuffer = buffer.data();
        request.AtBegin = c.atBegin;
        request.AtEnd = c.atEnd;
        request.Mode = c.mode;
        SetTemporaryRecordNo(request.RecordID, c.from);
        store.ReadRecord(request);
        EXPECT_EQ(request.Result, c.result) << c.name;
        // When nothing was found, only the result is checked; the record ID and the buffer carry
        // no promise then. On success the begin and end marks must be cleared, or the next call
        // would start from the edge again instead of from the record just read.
        if (c.found >= 0) {
            EXPECT_EQ(TemporaryRecordNo(request.RecordID), c.found) << c.name;
            EXPECT_EQ(ValueOf(buffer), c.found) << c.name;
            EXPECT_FALSE(request.AtBegin || request.AtEnd) << c.name;
        }
    }

    TVellumRecordID id;
    SetTemporaryRecordNo(id, 3);
    EXPECT_TRUE(store.RecordExists(id, -2));
    // Positions count from 1 while record numbers count from 0, so record 3 is at position 4. A
    // number the store does not hold gives -1, which cannot be confused with a position.
    EXPECT_EQ(store.GetRecordPosition(id, -2), 4);
    SetTemporaryRecordNo(id, 4);
    EXPECT_FALSE(store.RecordExists(id, -2));
    EXPECT_EQ(store.GetRecordPosition(id, -2), -1);
}

// A missing part of the file must surface as an exception, because an end-of-file result would
// silently shorten a scan. Two records are in memory and 18 in the file.
TEST(TemporaryRecordStore, ARecordFileCutShortRaisesInsteadOfEndingTheScan)
{
    TVellumTemporaryRecordManager store(16, 1000, 10);
    ASSERT_TRUE(store.SetMemoryLimit(2));
    InsertValues(store, 0, 20);
    // The buffered records have to reach the file before it is cut, otherwise the size check fails
    // and a later write would fill part of the gap.
    store.WritePendingRecords();
    ASSERT_EQ(store.FileSize(), 18 * 16);
    std::filesystem::resize_file(store.FileName(), 10 * 16);

    std::vector<uint8_t> buffer(16);
    // A record's place in the file is its number minus the two in memory. Record 11 is therefore
    // slot 9, the last of the ten that remain. Record 15 is slot 13, at byte 13 * 16 = 208, beyond
    // the 160 bytes left.
    store.ReadRecordData(11, buffer.data());
    EXPECT_EQ(ValueOf(buffer), 11);
    auto raised = test_support::RaisedBy([&] { store.ReadRecordData(15, buffer.data()); });
    ASSERT_TRUE(raised);
    EXPECT_EQ(raised->code, 10130);
    EXPECT_NE(raised->message.find("Cannot read from stream. Position = 208, Stream size = 160, Block size = 16, "
                                   "Bytes Read = 0"),
              std::string::npos)
        << raised->message;

    // The same failure seen through ReadRecord: it lets the exception pass and does not turn it
    // into grError or grEOF.
    TVellumRecordRequest request;
    request.RecordBuffer = buffer.data();
    request.Mode = grmCurrent;
    SetTemporaryRecordNo(request.RecordID, 15);
    EXPECT_EQ(test_support::CodeOf([&] { store.ReadRecord(request); }), 10130);
}

// Each field of the store's form is written and read with its own code: the sizes and limits,
// the records in memory, the file size, then the copied file.
TEST(TemporaryRecordStore, EachFieldOfTheStreamFormHasItsCode)
{
    // A small store with records on both sides of the limit, so that the form has content in the
    // memory section as well as in the file section; otherwise the codes of one of them could not
    // be provoked.
    TVellumTemporaryRecordManager store(16, 1000, 10);
    ASSERT_TRUE(store.SetMemoryLimit(2));
    InsertValues(store, 0, 5);  // two in memory, three in the file
    TVellumMemoryStream stream;
    store.SaveToStream(stream);
    const std::vector<uint8_t> form(static_cast<const uint8_t*>(stream.Memory()),
                                    static_cast<const uint8_t*>(stream.Memory()) + stream.GetSize());
    // The codes appear in the order in which the fields are written, so this list also pins the
    // layout of the form. Writing has one code more than reading: the file size and the file copy
    // fail with different codes on save, but share 11227 on load.
    EXPECT_EQ(test_support::WriteCodesAtEveryRoom(form.size(), [&](tw::TStream& out) { store.SaveToStream(out); }),
              (std::vector<int32_t>{11215, 11216, 11208, 11209, 11210, 11211, 11212, 11213, 11214, 11226, 10147}));
    EXPECT_EQ(test_support::ReadCodesAtEveryCut(form,
                                                [](tw::TStream& in) {
                                                    // A new store is made for each attempt, so that what
                                                    // one failed load left behind cannot influence the
                                                    // next.
                                                    TVellumTemporaryRecordManager loaded(16, 1000, 10);
                                                    loaded.LoadFromStream(in);
                                                }),
              (std::vector<int32_t>{11217, 11218, 11219, 11220, 11221, 11222, 11223, 11224, 11225, 11227}));
}

// ReadRecordData has no result value, so a bad request has to raise. The numbers tried are one
// below the first record, one past the last, and one beyond 32 bits, which would look like record
// 0 if it were cut to its low half. A null buffer gets the same code.
TEST(TemporaryRecordStore, CopyingARecordTheStoreDoesNotHoldRaises)
{
    TVellumTemporaryRecordManager store(16, 1000, 10);
    ASSERT_TRUE(store.SetMemoryLimit(2));
    InsertValues(store, 0, 5);
    std::vector<uint8_t> buffer(16);
    for (int64_t recNo : {int64_t{-1}, int64_t{5}, int64_t{1} << 40}) {
        std::string message;
        EXPECT_EQ(test_support::CodeOf([&] { store.ReadRecordData(recNo, buffer.data()); }, &message), 10127) << recNo;
        EXPECT_EQ(message, "Error retreiving record - Native error: 10127");
    }
    EXPECT_EQ(test_support::CodeOf([&] { store.ReadRecordData(4, nullptr); }), 10127);
    // Refused reads leave the store usable: record 4, in the file part, still comes back.
    store.ReadRecordData(4, buffer.data());
    EXPECT_EQ(ValueOf(buffer), 4);
}

// Empty returns the store to its state before the first insert, releasing the block and removing
// the file from disk. The name is copied beforehand, because the store no longer has a file to
// name afterwards.
TEST(TemporaryRecordStore, EmptyDropsRecordsAndDeletesTheFile)
{
    TVellumTemporaryRecordManager store(16, 1000, 10);
    ASSERT_TRUE(store.SetMemoryLimit(3));
    InsertValues(store, 0, 30);
    store.WritePendingRecords();
    const std::string fileName = store.FileName();
    ASSERT_TRUE(std::filesystem::exists(fileName));
    store.Empty(-2);
    EXPECT_FALSE(std::filesystem::exists(fileName));
    EXPECT_EQ(store.GetRecordCount(), 0);
    EXPECT_EQ(store.RecordsInMemory(), 0);
    EXPECT_EQ(store.CapacityInMemory(), 0);
    EXPECT_FALSE(store.HasFile());
    // InsertValues checks that numbering begins at 0 again, and record 4 shows that records past
    // the start are readable after the reset.
    InsertValues(store, 0, 5);
    std::vector<uint8_t> buffer(16);
    store.ReadRecordData(4, buffer.data());
    EXPECT_EQ(ValueOf(buffer), 4);
}

// ---------------------------------------------------------------------------------------------
// Tables

// "TEMP" with one table "Scratch" (Id INTEGER, Name VARCHAR(20) and, when asked, Data BLOB) and
// a cursor on it holding a record buffer.
class TempTableFixture : public ::testing::Test {
protected:
    // Prepares a session and a cursor but no table; each test makes its own through Create. The
    // index type must be registered before a table with indexes is created. The session gets its
    // number before it joins the database, and one test checks that the number survives.
    void SetUp() override
    {
        RegisterBTreeIndex();
        session.SessionID = 7;
        database.RegisterSession(&session);
        cursor.Session = &session;
        cursor.TableName = "Scratch";
        cursor.Temporary = true;
    }
    void TearDown() override
    {
        // Detaching the last cursor deletes the table, so this is also the clean-up. The attached
        // flag keeps it from happening twice in tests that already detached the cursor themselves,
        // where table may point to a deleted object.
        if (table && attached) Detach(cursor);
    }

    static void AddField(TVellumFieldDefs& defs, const char* name, uint8_t type, int32_t size = 0)
    {
        TVellumFieldDef* f = defs.Add();
        f->Name = name;
        f->SetFieldType(type, size);
    }

    // Choices for Create. The tests name the members in braces, and C++ requires such names to
    // follow the order of declaration, so moving a member here can stop existing calls from
    // compiling.
    struct Options {
        bool index = false;
        bool blob = false;
        uint8_t algorithm = caNONE;
        int32_t blockSize = 102400;
        int64_t memoryLimit = -1;  // records in memory; -1 keeps the store's own
        std::vector<const char*> idIndexes = {};  // further indexes on Id, by name
    };

    // Creates the table under the cursor's current name and attaches the cursor. Id is field 0,
    // Name field 1 and the optional Data field 2; the helpers below rely on these numbers, so a
    // new field belongs at the end.
    TVellumTemporaryTableData* Create(const Options& options)
    {
        TVellumFieldDefs fields;
        AddField(fields, "Id", FieldTypes::Integer);
        AddField(fields, "Name", FieldTypes::Varchar, 20);
        if (options.blob) {
            AddField(fields, "Data", FieldTypes::BLOB);
            fields.Field(2)->BLOBCompressionAlgorithm = options.algorithm;
            fields.Field(2)->BLOBCompressionMode = options.algorithm == caNONE ? 0 : 6;
            fields.Field(2)->BLOBBlockSize = options.blockSize;
        }
        TVellumIndexDefs indexes;
        if (options.index) {
            TVellumIndexDef* index = indexes.Add();
            index->Name = "ById";
            index->SetColumnCount(1);
            index->Column(0).FieldName = "Id";
        }
        for (const char* name : options.idIndexes) {
            TVellumIndexDef* index = indexes.Add();
            index->Name = name;
            index->SetColumnCount(1);
            index->Column(0).FieldName = "Id";
        }
        TVellumConstraintDefs constraints;
        table = static_cast<TVellumTemporaryTableData*>(database.GetTableData(&cursor));
        table->CreateTable(&cursor, fields, indexes, constraints);
        // The limit is set between CreateTable, which makes the record store, and the first
        // insert, after which the store refuses to change it.
        if (options.memoryLimit >= 0) {
            EXPECT_TRUE(table->Store()->SetMemoryLimit(options.memoryLimit));
        }
        Attach(cursor);
        return table;
    }

    // Connects a cursor to the table. The field definitions are copied and the layout worked out
    // before the buffer is allocated, because the buffer's size depends on them. A cursor attached
    // again to the same table keeps the buffer it has.
    void Attach(TestCursor& c)
    {
        c.TableFieldDefs.Assign(table->FieldManager->FieldDefs);
        c.IndexDefs.Assign(table->IndexManager->IndexDefs);
        table->GetRecordLayout(&c);
        table->AttachCursor(&c);
        if (!c.RecordBuffer) c.RecordBuffer = c.AllocRecordBuffer();
        if (&c == &cursor) attached = true;
    }

    // The flag is cleared before the call, since DetachCursor may delete the table. When this was
    // the last cursor and it does not keep temporary tables, the table pointer must not be used
    // afterwards.
    void Detach(TestCursor& c)
    {
        if (&c == &cursor) attached = false;
        table->DetachCursor(&c);
    }

    // Fills the cursor's buffer without storing anything. First each field is marked null, then Id
    // and Name are set, so a BLOB field stays null unless WriteBlob is called on the buffer before
    // the insert.
    void Fill(TestCursor& c, int32_t id, const std::string& name)
    {
        std::memset(c.RecordBuffer, 0, static_cast<size_t>(c.RecordDataSize));
        const TVellumFieldDefs& defs = table->FieldManager->FieldDefs;
        for (int32_t i = 0; i < defs.Count(); ++i) SetBufferBit(true, i, c.RecordBuffer);
        SetRecordFieldData(0, defs, &id, c.RecordBuffer);
        SetRecordFieldData(1, defs, name.c_str(), c.RecordBuffer);
    }

    // Derives the name from the id, so a test can tell that both fields came from the same record:
    // id 63 gives "n63".
    static std::string NameFor(int32_t id) { return "n" + std::to_string(id); }

    // Inserts the record; a BLOB value (when given) is written first.
    TVellumRecordID Insert(int32_t id, const std::string* blob = nullptr)
    {
        // The BLOB has to be written between filling the buffer and inserting. The record stores
        // only the BLOB's position in the BLOB file, and a stored record cannot be updated to add
        // it later.
        Fill(cursor, id, NameFor(id));
        if (blob) WriteBlob(cursor.RecordBuffer, *blob);
        table->InitNewRecord(&cursor, cursor.RecordBuffer, true);
        EXPECT_TRUE(table->InsertRecord(&cursor));
        return cursor.CurrentRecordID;
    }

    // Opens a stream for a new value on field 2, fills it and hands it back, which appends the
    // value to the BLOB file and puts its position into the buffer. An empty value leaves the
    // field null, so it later reads as "<null>" and not as an empty string.
    void WriteBlob(void* buffer, const std::string& value)
    {
        auto stream = table->OpenRecordBlob(buffer, true, false, 2);
        if (!value.empty()) stream->WriteBuffer(value.data(), static_cast<int32_t>(value.size()));
        table->WriteRecordBlob(buffer, 2, stream.get());
    }

    // The BLOB value of a record buffer; "<null>" for a null field.
    std::string ReadBlob(const void* buffer)
    {
        // The null bit is checked first because a null field has no position to follow. The stream
        // is then moved to its start, since reading continues from wherever it stands after being
        // opened.
        if (GetBufferBit(2, buffer)) return "<null>";
        auto stream = table->OpenRecordBlob(buffer, false, true, 2);
        std::string value(static_cast<size_t>(stream->GetSize()), '\0');
        stream->Seek(0, tw::soBeginning);
        if (!value.empty()) stream->ReadBuffer(value.data(), static_cast<int32_t>(value.size()));
        return value;
    }

    // Returns INT32_MIN for a null Id, a value the tests do not use as an id, so a lost field
    // shows up as a mismatch.
    int32_t IdOf(const void* buffer) const
    {
        int32_t v = -1;
        if (!GetRecordFieldData(0, table->FieldManager->FieldDefs, &v, buffer)) return INT32_MIN;
        return v;
    }

    std::string NameOf(const void* buffer) const
    {
        char text[32] = {};
        if (!GetRecordFieldData(1, table->FieldManager->FieldDefs, text, buffer)) return "<null>";
        return text;
    }

    // Collects the ids in the order the cursor delivers them: by index when IndexObjectID names
    // one, in order of insertion when it is -1. Any result other than grOK ends the loop, an error
    // included, so callers compare the complete list and not just its first ids.
    std::vector<int32_t> ReadAll(TestCursor& c, bool backwards = false)
    {
        std::vector<int32_t> ids;
        if (backwards)
            c.SetToEnd();
        else
            c.SetToBegin();
        while (table->GetRecord(&c, backwards ? grmPrior : grmNext) == grOK) ids.push_back(IdOf(c.RecordBuffer));
        return ids;
    }

    // The upper bound is excluded: Range(0, 3) gives 0, 1, 2.
    static std::vector<int32_t> Range(int32_t from, int32_t to)
    {
        std::vector<int32_t> ids;
        for (int32_t i = from; i < to; ++i) ids.push_back(i);
        return ids;
    }

    // Compares pointers only and never reads through t, which lets a test ask about a table that
    // may already have been deleted.
    bool TableListed(const TVellumTableData* t)
    {
        return std::find(database.Tables.begin(), database.Tables.end(), t) != database.Tables.end();
    }

    // Members are destroyed in reverse order, so the cursor goes before the session and the
    // session before the database. Both refer to the database or to something registered with it,
    // which makes this order matter.
    TVellumTemporaryDatabaseData database;
    TestSession session;
    TestCursor cursor;
    TVellumTemporaryTableData* table = nullptr;
    bool attached = false;
};

// Checks the names and defaults a new temporary table starts with, and that the table hands its
// buffer capacity and growth step on to its store.
TEST_F(TempTableFixture, DatabaseIsNamedTempAndKeepsSessionIdentities)
{
    EXPECT_EQ(database.DatabaseName, "TEMP");
    EXPECT_EQ(session.SessionID, 7);
    Create({});
    EXPECT_EQ(table->TableName, "Scratch");
    EXPECT_FALSE(table->InMemoryTable);
    EXPECT_TRUE(table->TemporaryTable);
    EXPECT_EQ(table->WriteBufferCapacity(), 10);
    EXPECT_EQ(table->GrowStep(), 1000);
    EXPECT_EQ(table->Store()->WriteBufferCapacity(), 10);
    EXPECT_EQ(table->Store()->GrowStep(), 1000);
    ASSERT_EQ(database.Tables.size(), 1u);

    // Looking up "SCRATCH" must return the existing table. If case mattered, a second table would
    // be made and two cursors would see different data.
    TestCursor other;
    other.TableName = "SCRATCH";
    EXPECT_EQ(database.GetTableData(&other), table);
}

// Two countings meet here: the stored record number starts at 0, while the number shown to users
// starts at 1. The first insert therefore gives number 0 and record number 1.
TEST_F(TempTableFixture, FirstRecordHasNumberZeroAndRecordNumberOne)
{
    Create({});
    TVellumRecordID id = Insert(42);
    EXPECT_EQ(id.PageNo, 0);
    EXPECT_EQ(id.PageItemNo, 0);
    EXPECT_TRUE(table->RecordExists(&cursor));
    EXPECT_EQ(table->GetStoreRecNo(&cursor), 1);
    EXPECT_EQ(table->GetRecNo(&cursor), 1);
    EXPECT_EQ(table->GetTotalRecordCount(), 1);
    Insert(43);
    EXPECT_EQ(TemporaryRecordNo(cursor.CurrentRecordID), 1);
    EXPECT_EQ(table->GetStoreRecNo(&cursor), 2);

    // Going the other way subtracts one, after values below 1 have been raised to 1. There is no
    // upper check: the table holds two records, yet 2^33 is accepted and becomes 2^33 - 1.
    struct Case {
        int64_t recNo, number;
    } cases[] = {{-5, 0}, {0, 0}, {1, 0}, {2, 1}, {int64_t{1} << 33, (int64_t{1} << 33) - 1}};
    for (const Case& c : cases) {
        table->SetStoreRecNo(&cursor, c.recNo);
        EXPECT_EQ(TemporaryRecordNo(cursor.CurrentRecordID), c.number) << c.recNo;
    }
}

// Single changes are answered with false, while deleting the whole content raises. The scan at the
// end proves that none of the three calls touched the stored record.
TEST_F(TempTableFixture, RecordsAreNeverChangedOrDeleted)
{
    Create({});
    Insert(1);
    EXPECT_FALSE(table->UpdateRecord(&cursor));
    EXPECT_FALSE(table->DeleteRecord(&cursor));
    auto raised = test_support::RaisedBy([&] { table->DeleteAllRecords(&cursor); });
    ASSERT_TRUE(raised);
    EXPECT_EQ(raised->code, 11301);
    EXPECT_NE(raised->message.find("Error - operation is not supported"), std::string::npos);
    EXPECT_EQ(ReadAll(cursor), std::vector<int32_t>{1});
}

// An insert first stores the record and then adds an entry to each index, so a refusal has to undo
// what was already done. When the second index refuses, that includes the entry made in the first.
// Fake indexes that fail on a chosen key provoke both situations.
TEST_F(TempTableFixture, AnInsertAnIndexRefusesLeavesEverythingAsItWas)
{
    using test_support::FakeIndex;
    struct Case {
        int64_t memoryLimit;  // 2: the refused record goes to the write buffer, not the block
        const char* refusing;  // the first or the second index of the table
    };
    const Case cases[] = {{-1, "First"}, {-1, "Second"}, {2, "First"}, {2, "Second"}};
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.memoryLimit < 0 ? "in memory, " : "past the limit, ") + c.refusing);
        // From the second case on, the cursor still belongs to the previous table. Its buffer is
        // released too, because Attach allocates one only when the pointer is null and would
        // otherwise reuse the old table's buffer.
        if (table) {
            Detach(cursor);  // the last cursor: the previous case's table goes
            cursor.FreeRecordBuffer(cursor.RecordBuffer);
            cursor.RecordBuffer = nullptr;
        }
        test_support::InstallFakeIndexes();
        // Refusals are switched off while the table is created and given its first three records,
        // which must go in without trouble.
        FakeIndex::FailIndex.clear();
        cursor.TableName = "Refusing" + std::to_string(++n);
        Create({.memoryLimit = c.memoryLimit, .idIndexes = {"First", "Second"}});
        for (int32_t id : {10, 20, 30}) Insert(id);

        // Takes a snapshot of the entries of each index, packing key and record number into one
        // value: key 20 for record 1 becomes 20001. An entry pointing to the wrong record
        // therefore differs as clearly as a missing one.
        auto entries = [&] {
            std::vector<std::vector<int64_t>> all;
            for (int32_t i = 0; i < table->IndexManager->IndexDefs.Count(); ++i) {
                std::vector<int64_t> one;
                for (const FakeIndex::Entry& e : FakeIndex::Store()[table->IndexManager->IndexDefs.GetItem(i)->ObjectID])
                    one.push_back(e.Key * 1000 + TemporaryRecordNo(e.ID));
                all.push_back(one);
            }
            return all;
        };
        const auto entriesBefore = entries();
        const int32_t inMemory = table->Store()->RecordsInMemory();
        const int32_t pending = table->Store()->Pending();
        const TVellumRecordID idBefore = cursor.CurrentRecordID;

        // The refusal is aimed at one index and key 99 only, so the other index accepts its entry
        // and has something to be undone.
        FakeIndex::FailIndex = c.refusing;
        FakeIndex::FailKey = 99;
        Fill(cursor, 99, NameFor(99));
        table->InitNewRecord(&cursor, cursor.RecordBuffer, true);
        EXPECT_VELLUM_ERROR(table->InsertRecord(&cursor), 99998, "Entry refused");
        FakeIndex::FailIndex.clear();

        EXPECT_EQ(table->GetTotalRecordCount(), 3);
        // With a limit of two, records 10 and 20 lie in memory and 30 in the write buffer. The
        // refused record would raise the buffer's count in that case and the memory count in the
        // other, so both are compared.
        EXPECT_EQ(table->Store()->RecordsInMemory(), inMemory);
        EXPECT_EQ(table->Store()->Pending(), pending);
        EXPECT_EQ(entries(), entriesBefore);
        EXPECT_EQ(TemporaryRecordNo(cursor.CurrentRecordID), TemporaryRecordNo(idBefore));
        EXPECT_EQ(ReadAll(cursor), (std::vector<int32_t>{10, 20, 30}));
        // The next insert takes the number the refused one would have taken.
        EXPECT_EQ(TemporaryRecordNo(Insert(40)), 3);
        EXPECT_EQ(ReadAll(cursor), (std::vector<int32_t>{10, 20, 30, 40}));
    }
    // Puts back the index type that SetUp registered and InstallFakeIndexes replaced.
    RegisterBTreeIndex();
}

// The table object exists before CreateTable succeeds, and a refused attempt leaves it ready for
// another: the second call uses the same object. The cursor is never attached here, so TearDown
// has nothing to detach.
TEST_F(TempTableFixture, CreateTableRefusals)
{
    cursor.TableName = "Refused";
    table = static_cast<TVellumTemporaryTableData*>(database.GetTableData(&cursor));

    TVellumFieldDefs none;
    TVellumIndexDefs indexes;
    TVellumConstraintDefs constraints;
    auto raised = test_support::RaisedBy([&] { table->CreateTable(&cursor, none, indexes, constraints); });
    ASSERT_TRUE(raised);
    EXPECT_EQ(raised->code, 10132);
    EXPECT_NE(raised->message.find("Error creating table - no fields were specified"), std::string::npos);

    TVellumFieldDefs fields;
    AddField(fields, "Id", FieldTypes::Integer);
    // The field list is valid this time, so the foreign key is the only reason left for the
    // refusal.
    TVellumConstraintDefForeignKey* foreignKey = constraints.AddForeignKey();
    foreignKey->Name = "FK_Other";
    foreignKey->OtherTableName = "Other";
    raised = test_support::RaisedBy([&] { table->CreateTable(&cursor, fields, indexes, constraints); });
    ASSERT_TRUE(raised);
    EXPECT_EQ(raised->code, 11426);
    EXPECT_NE(raised->message.find("Foreign keys are not supported in temporary tables"), std::string::npos);
}

// Before CreateTable a table has no record store, and each operation reports that with a code of
// its own, which tells from the code alone where the failure happened. The calls are kept as
// functions so that they run inside RaisedBy one at a time.
TEST_F(TempTableFixture, MissingStoreAndBufferRaiseTheirOwnCodes)
{
    table = static_cast<TVellumTemporaryTableData*>(database.GetTableData(&cursor));
    struct Case {
        const char* what;
        std::function<void()> run;
        int32_t code;
    } cases[] = {
        {"count", [&] { table->GetTotalRecordCount(); }, 10133},
        {"insert", [&] { table->InsertRecord(&cursor); }, 10134},
        {"set recno", [&] { table->SetStoreRecNo(&cursor, 1); }, 10136},
        {"get recno", [&] { table->GetStoreRecNo(&cursor); }, 10137},
        {"open blob", [&] { table->OpenRecordBlob(nullptr, true, false, 0); }, 10140},
        {"write blob", [&] { table->WriteRecordBlob(nullptr, 0, nullptr); }, 10144},
    };
    for (const Case& c : cases) {
        auto raised = test_support::RaisedBy(c.run);
        ASSERT_TRUE(raised) << c.what;
        EXPECT_EQ(raised->code, c.code) << c.what;
        EXPECT_NE(raised->message.find("Nil pointer occured"), std::string::npos) << c.what;
    }

    // Now the store exists, and the missing record buffer becomes the reason for the refusal.
    // GetTableData finds the same table by name, so Create completes the object used above.
    Create({});
    void* buffer = cursor.RecordBuffer;
    cursor.RecordBuffer = nullptr;
    EXPECT_EQ(test_support::CodeOf([&] { table->InsertRecord(&cursor); }), 10135);
    // The buffer is put back because the cursor is still attached and owns the only pointer to it.
    cursor.RecordBuffer = buffer;
}

// Of 64 records, seven stay in memory and 57 go past the limit. Five buffers of ten have been
// written by then and seven records are pending, so the scans must also write the rest before they
// can reach it.
TEST_F(TempTableFixture, RecordsSpillToTheFileAndReadBackInOrder)
{
    Create({.memoryLimit = 7});
    for (int32_t i = 0; i < 64; ++i) Insert(i);
    TVellumTemporaryRecordManager* store = table->Store();
    EXPECT_EQ(store->RecordsInMemory(), 7);
    EXPECT_TRUE(store->HasFile());
    EXPECT_GT(store->Pending(), 0);
    EXPECT_EQ(table->GetTotalRecordCount(), 64);

    EXPECT_EQ(ReadAll(cursor), Range(0, 64));
    std::vector<int32_t> backwards = Range(0, 64);
    std::reverse(backwards.begin(), backwards.end());
    EXPECT_EQ(ReadAll(cursor, true), backwards);
    // After the scans the file holds the 57 records completely; those in memory are never copied
    // into it.
    EXPECT_EQ(store->FileSize(), int64_t{57} * store->RecordSize);

    // Names come back with the records, also from the file part.
    table->SetStoreRecNo(&cursor, 64);
    ASSERT_EQ(table->GetRecord(&cursor, grmCurrent), grOK);
    EXPECT_EQ(NameOf(cursor.RecordBuffer), "n63");
}

TEST_F(TempTableFixture, MemoryManagerLimitSendsRecordsToTheFile)
{
    // A limit barely above what is allocated leaves free memory for only a few records.
    test_support::ScopedMemoryLimit limit(test_support::ScopedMemoryLimit::Above(65536));
    // With 65536 bytes free, a tenth is 6553 and the limit 6553 / 1000 = 6 records. Free memory is
    // read right before the store is built, so that both work from the same figure.
    const int64_t freeMemory = MemoryManager().GetFreeMemory();
    TVellumTemporaryRecordManager store(1000, 1000, 10);
    EXPECT_EQ(store.MemoryLimit(), freeMemory / 10 / 1000);
    EXPECT_LT(store.MemoryLimit(), 1000);
    // The inserts and the test's own vectors need memory too. The store's limit was fixed at
    // construction, so lifting the restriction does not raise it.
    limit.Lift();

    const int64_t inMemory = store.MemoryLimit();
    InsertValues(store, 0, inMemory + 25);
    EXPECT_EQ(store.RecordsInMemory(), inMemory);
    EXPECT_TRUE(store.HasFile());
    std::vector<uint8_t> buffer(1000);
    for (int64_t n = 0; n < inMemory + 25; ++n) {
        store.ReadRecordData(n, buffer.data());
        ASSERT_EQ(buffer, RecordOf(1000, n)) << n;
    }
}

// Ids are inserted from 39 down to 0, which makes index order the exact reverse of insertion
// order; a scan that ignored the chosen index would be noticed. Five records are in memory and 35
// past it, so entries must lead to both.
TEST_F(TempTableFixture, IndexEntriesCoverMemoryAndFileRecords)
{
    Create({.index = true, .memoryLimit = 5});
    for (int32_t i = 0; i < 40; ++i) Insert(39 - i);
    // Inserting leaves no changed index pages waiting for the session; the same is expected after
    // an index is built later.
    EXPECT_EQ(table->PageStore()->DirtyPageCount(session.SessionID), 0);

    const int32_t indexID = table->IndexManager->IndexDefs.GetItem(0)->ObjectID;
    cursor.IndexObjectID = indexID;
    EXPECT_EQ(ReadAll(cursor), Range(0, 40));
    cursor.IndexObjectID = -1;
    std::vector<int32_t> storeOrder;
    for (int32_t i = 0; i < 40; ++i) storeOrder.push_back(39 - i);
    EXPECT_EQ(ReadAll(cursor), storeOrder);

    // An index made later is built from every stored record.
    TVellumIndexDef byName;
    byName.Name = "ByName";
    byName.SetColumnCount(1);
    byName.Column(0).FieldName = "Name";
    byName.Column(0).Descending = true;
    const int32_t nameIndex = table->CreateIndex(byName, &cursor);
    EXPECT_EQ(table->PageStore()->DirtyPageCount(session.SessionID), 0);
    cursor.IndexObjectID = nameIndex;
    std::vector<int32_t> ids = ReadAll(cursor);
    ASSERT_EQ(ids.size(), 40u);
    EXPECT_EQ(ids.front(), 9);  // "n9" sorts last ascending, "n0" first
    EXPECT_EQ(ids.back(), 0);
}

// A value is stored as a block of a 20-byte head followed by its data, and the record keeps the
// block's position. The first value has 11 bytes and so ends at 31, where the second block starts;
// with its 24 bytes the file reaches 75.
TEST_F(TempTableFixture, BlobsAreAppendedToTheBlobFile)
{
    Create({.blob = true});
    ASSERT_TRUE(table->HasBlobFile());
    EXPECT_EQ(table->BlobFileSize(), 0);

    const std::string first = "first value";
    const std::string second = "the second, longer value";
    Fill(cursor, 1, "a");
    WriteBlob(cursor.RecordBuffer, first);
    EXPECT_FALSE(GetBufferBit(2, cursor.RecordBuffer));
    EXPECT_EQ(table->BlobFileSize(), 20 + static_cast<int64_t>(first.size()));
    WriteBlob(cursor.RecordBuffer, second);
    // Both blocks stay; the field names the second.
    EXPECT_EQ(table->BlobFileSize(), 40 + static_cast<int64_t>(first.size() + second.size()));
    // Reads the field as stored in the buffer: eight bytes holding the block's position in the
    // BLOB file, here 31 for the second value.
    int64_t position;
    std::memcpy(&position, static_cast<uint8_t*>(cursor.RecordBuffer) + table->FieldManager->FieldDefs.Field(2)->BufferOffset, 8);
    EXPECT_EQ(position, 20 + static_cast<int64_t>(first.size()));
    ASSERT_TRUE(table->InsertRecord(&cursor));

    const std::string third = "third";
    Insert(2, &third);
    const std::string empty;
    Insert(3, &empty);
    Fill(cursor, 4, "d");
    ASSERT_TRUE(table->InsertRecord(&cursor));

    // The third record was given an empty value and the fourth none at all; both come back as
    // null, so the two cannot be told apart later.
    std::vector<std::string> values;
    cursor.SetToBegin();
    while (table->GetRecord(&cursor, grmNext) == grOK) values.push_back(ReadBlob(cursor.RecordBuffer));
    EXPECT_EQ(values, (std::vector<std::string>{second, third, "<null>", "<null>"}));

    // Reading without the read flag, or as a new BLOB, starts empty.
    table->SetStoreRecNo(&cursor, 1);
    ASSERT_EQ(table->GetRecord(&cursor, grmCurrent), grOK);
    EXPECT_EQ(table->OpenRecordBlob(cursor.RecordBuffer, false, false, 2)->GetSize(), 0);
    EXPECT_EQ(table->OpenRecordBlob(cursor.RecordBuffer, true, true, 2)->GetSize(), 0);
    // A missing stream leaves the record as it is.
    const int64_t before = table->BlobFileSize();
    table->WriteRecordBlob(cursor.RecordBuffer, 2, nullptr);
    EXPECT_EQ(ReadBlob(cursor.RecordBuffer), second);
    EXPECT_EQ(table->BlobFileSize(), before);
    // A field that is not a BLOB field is refused.
    EXPECT_EQ(test_support::CodeOf([&] { table->OpenRecordBlob(cursor.RecordBuffer, false, true, 0); }), 10140);
    // The kind of field is checked even when no stream is given: field 1 is refused, while the
    // same null stream on the BLOB field above was accepted and changed nothing.
    EXPECT_EQ(test_support::CodeOf([&] { table->WriteRecordBlob(cursor.RecordBuffer, 1, nullptr); }), 10144);
}

TEST_F(TempTableFixture, CursorBlobCallsReachTheBlobFile)
{
    Create({.blob = true});
    Fill(cursor, 1, "a");
    // The calls go through the base class, so they reach the BLOB file only if the temporary
    // table's own versions are used.
    TVellumTableData& base = *table;
    {
        TVellumOpenedBLOB opened = base.OpenBlob(&cursor, true, 0, 2);
        ASSERT_TRUE(opened.Stream);
        EXPECT_FALSE(opened.HostStream);  // the stream owns its data
        opened.Stream->WriteBuffer("value", 5);
        base.WriteBlob(&cursor, 2, *opened.Stream, false);  // unmodified: nothing is stored
        EXPECT_EQ(table->BlobFileSize(), 0);
        // Only now is the value marked as modified and stored: a 20-byte head and five bytes of
        // data make 25.
        base.WriteBlob(&cursor, 2, *opened.Stream, true);
    }
    EXPECT_EQ(table->BlobFileSize(), 25);
    ASSERT_TRUE(table->InsertRecord(&cursor));
    cursor.SetToBegin();
    ASSERT_EQ(table->GetRecord(&cursor, grmNext), grOK);
    TVellumOpenedBLOB read = base.OpenBlob(&cursor, false, 1, 2);
    char text[5];
    read.Stream->ReadBuffer(text, 5);
    EXPECT_EQ(std::string(text, 5), "value");
}

// The text is 23690 bytes long, and the digit appended per record makes it 23691, which at 4096
// bytes a block takes six blocks. The digit also keeps the six values apart, so a record that
// follows another's position would be found out.
TEST_F(TempTableFixture, CompressedBlobsSpanSeveralBlocks)
{
    Create({.blob = true, .algorithm = caZLIB, .blockSize = 4096, .memoryLimit = 2});
    std::string value;
    for (int i = 0; i < 3000; ++i) value += "line " + std::to_string(i % 97) + "\n";
    ASSERT_GT(value.size(), 4 * 4096u);
    for (int32_t i = 0; i < 6; ++i) {
        std::string v = value + std::to_string(i);
        Insert(i, &v);
    }
    // The file, heads included, must be smaller than the plain text. This fails if the values were
    // stored uncompressed, which reading them back would not reveal.
    EXPECT_LT(table->BlobFileSize(), 6 * static_cast<int64_t>(value.size()));
    cursor.SetToBegin();
    int32_t i = 0;
    while (table->GetRecord(&cursor, grmNext) == grOK) {
        EXPECT_EQ(ReadBlob(cursor.RecordBuffer), value + std::to_string(i)) << i;
        ++i;
    }
    EXPECT_EQ(i, 6);
}

// A position that leads nowhere, or to something that is not a block, has to raise rather than
// return wrong data. Only the position in the cursor's buffer is altered; the stored record
// remains intact. The file has one block of 20 + 10 = 30 bytes at this point.
TEST_F(TempTableFixture, DamagedBlobReferencesRaise)
{
    Create({.blob = true});
    const std::string value = "0123456789";
    Insert(1, &value);
    const int32_t offset = table->FieldManager->FieldDefs.Field(2)->BufferOffset;
    auto pointAt = [&](int64_t position) {
        std::memcpy(static_cast<uint8_t*>(cursor.RecordBuffer) + offset, &position, 8);
    };
    // At position 5 the head is taken from the wrong place: its length field, 12 bytes in, covers
    // bytes 17 to 24 and so mixes the end of the real head with the first digits of the value. The
    // result is far larger than the file.
    struct Case {
        const char* what;
        int64_t position;
        int32_t code;
    } cases[] = {
        {"before the file", -1, 10141},
        {"beyond the file", 1000, 10142},
        {"inside a block", 5, 10142},  // the "length" read there runs past the file
    };
    for (const Case& c : cases) {
        pointAt(c.position);
        EXPECT_EQ(test_support::CodeOf([&] { table->OpenRecordBlob(cursor.RecordBuffer, false, true, 2); }), c.code)
            << c.what;
    }

    // A head whose length runs past the end of the file.
    const std::string other = "abc";
    Fill(cursor, 2, "b");
    WriteBlob(cursor.RecordBuffer, other);
    // The table still has the BLOB file open, hence the sharing mode that lets others read and
    // write at the same time.
    TVellumFileStream file(table->BlobFileName(), tw::fmOpenReadWrite | tw::fmShareDenyNone);
    // The second block begins at byte 30, and its length is an eight-byte number 12 bytes into the
    // head. Its data starts at 50 and the file ends at 53, so of the 1048576 bytes announced only
    // three can be read, as the message reports.
    file.Seek(30 + 12, tw::soBeginning);
    const int64_t tooLong = 1 << 20;
    file.WriteBuffer(&tooLong, 8);
    pointAt(30);
    auto raised = test_support::RaisedBy([&] { table->OpenRecordBlob(cursor.RecordBuffer, false, true, 2); });
    ASSERT_TRUE(raised);
    EXPECT_EQ(raised->code, 10142);
    EXPECT_NE(raised->message.find("Cannot read from stream. Position = 50, Stream size = 53, Block size = 1048576, "
                                   "Bytes Read = 3"),
              std::string::npos)
        << raised->message;
}

// Traces the life of a temporary table through its cursors: it stays while one is attached,
// survives when the last one asks to keep it, and otherwise disappears with its record file and
// BLOB file. The file names are noted early because the table cannot be asked once it is gone.
TEST_F(TempTableFixture, LastCursorClosingDeletesTheTableAndItsFiles)
{
    Create({.index = true, .blob = true, .memoryLimit = 3});
    for (int32_t i = 0; i < 30; ++i) {
        std::string v = "value " + std::to_string(i);
        Insert(i, &v);
    }
    table->Store()->WritePendingRecords();
    const std::string recordFile = table->Store()->FileName();
    const std::string blobFile = table->BlobFileName();
    ASSERT_TRUE(std::filesystem::exists(recordFile));
    ASSERT_TRUE(std::filesystem::exists(blobFile));

    TestCursor second;
    second.Session = &session;
    second.TableName = "scratch";  // the table takes the name as each cursor writes it
    Attach(second);
    EXPECT_EQ(table->TableName, "scratch");
    Detach(cursor);
    ASSERT_TRUE(TableListed(table));
    EXPECT_TRUE(std::filesystem::exists(recordFile));

    // A cursor that keeps the table leaves it behind.
    second.KeepTemporaryTable = true;
    Detach(second);
    ASSERT_TRUE(TableListed(table));

    // The table now has no cursor, but it is still listed. Attaching and detaching once more
    // without the keep flag makes this cursor the last one and triggers the deletion.
    second.KeepTemporaryTable = false;
    Attach(second);
    Detach(second);
    EXPECT_TRUE(database.Tables.empty());
    EXPECT_FALSE(std::filesystem::exists(recordFile));
    EXPECT_FALSE(std::filesystem::exists(blobFile));
    // The object has been deleted, so the pointer is cleared and TearDown skips it.
    table = nullptr;
}

// EmptyTable would remove files that open cursors still read from, so it raises while one is
// attached. The check has to come before anything is removed, which is why the BLOB file and the
// value are examined afterwards.
TEST_F(TempTableFixture, EmptyTableIsRefusedWhileCursorsAreOpenAndKeepsTheBlobs)
{
    Create({.blob = true});
    const std::string value = "kept";
    Insert(1, &value);
    const std::string blobFile = table->BlobFileName();
    EXPECT_EQ(test_support::CodeOf([&] { table->EmptyTable(&cursor); }), 10072);
    EXPECT_TRUE(std::filesystem::exists(blobFile));
    cursor.SetToBegin();
    ASSERT_EQ(table->GetRecord(&cursor, grmNext), grOK);
    EXPECT_EQ(ReadBlob(cursor.RecordBuffer), value);
}

TEST_F(TempTableFixture, WritingABlobAfterEmptyTableMakesANewBlobFile)
{
    Create({.index = true, .blob = true, .memoryLimit = 2});
    for (int32_t i = 0; i < 8; ++i) {
        std::string v = "old " + std::to_string(i);
        Insert(i, &v);
    }
    const std::string oldBlobFile = table->BlobFileName();
    const std::string oldRecordFile = table->Store()->FileName();
    // EmptyTable needs the table to be without cursors, yet detaching the last one would delete
    // it. The keep flag bridges that gap, and is turned off again below so that TearDown removes
    // the table.
    cursor.KeepTemporaryTable = true;
    Detach(cursor);
    table->EmptyTable(&cursor);
    EXPECT_FALSE(table->HasBlobFile());
    EXPECT_FALSE(std::filesystem::exists(oldBlobFile));
    EXPECT_FALSE(std::filesystem::exists(oldRecordFile));
    EXPECT_EQ(table->GetTotalRecordCount(), 0);

    cursor.KeepTemporaryTable = false;
    Attach(cursor);
    const std::string fresh = "new value";
    // Id 5 also occurred among the old records. If the index had kept its old entries, the indexed
    // scan would deliver more than the single id expected here.
    Insert(5, &fresh);
    EXPECT_TRUE(table->HasBlobFile());
    cursor.IndexObjectID = table->IndexManager->IndexDefs.GetItem(0)->ObjectID;
    EXPECT_EQ(ReadAll(cursor), std::vector<int32_t>{5});
    cursor.SetToBegin();
    ASSERT_EQ(table->GetRecord(&cursor, grmNext), grOK);
    EXPECT_EQ(ReadBlob(cursor.RecordBuffer), fresh);
}

// ---------------------------------------------------------------------------------------------
// Stream form

class TempStreamFixture : public TempTableFixture {
protected:
    // A table with an index and BLOBs whose records lie partly in the record file, some still
    // in the write buffer.
    void CreateFilled()
    {
        // Six records are in memory and 39 past the limit, of which 30 are in the file and nine
        // still pending. Ids run from 44 down to 0. The values count upwards, and each fifth one
        // is empty and so becomes null.
        Create({.index = true, .blob = true, .memoryLimit = 6});
        for (int32_t i = 0; i < 45; ++i) {
            std::string v = i % 5 == 0 ? std::string() : "blob " + std::to_string(i);
            Insert(44 - i, &v);
        }
        ASSERT_GT(table->Store()->Pending(), 0);
    }

    // Saves the table; storeStart receives where the record store's section begins.
    std::unique_ptr<TVellumMemoryStream> Save(int64_t* storeStart = nullptr)
    {
        auto stream = std::make_unique<TVellumMemoryStream>();
        // The field and index definitions come first in the form. Saving just those two into a
        // separate stream gives their length, which is where the record store's section starts in
        // the full form.
        if (storeStart) {
            TVellumMemoryStream head;
            table->FieldManager->SaveToStream(head);
            table->IndexManager->SaveToStream(head);
            *storeStart = head.GetSize();
        }
        table->SaveToStream(*stream, 0, 0, 0);
        return stream;
    }

    // A new table in "TEMP" loaded from the stream at its position.
    TVellumTemporaryTableData* Load(tw::TStream& stream)
    {
        // The loader only supplies a name for GetTableData and is never attached. The loaded table
        // is therefore not deleted until a cursor attaches and detaches, or the test deletes it.
        TestCursor loader;
        loader.TableName = "Loader";
        loader.KeepTemporaryTable = true;
        auto* loaded = static_cast<TVellumTemporaryTableData*>(database.GetTableData(&loader));
        loaded->LoadFromStream(stream);
        return loaded;
    }
};

// Loads a saved table next to the original in the same database and compares records, index order
// and BLOBs. The copy must own its files: sharing a name with the original would let the deletion
// of one table destroy the other.
TEST_F(TempStreamFixture, RoundTripKeepsRecordsIndexesAndBlobs)
{
    CreateFilled();
    auto stream = Save();
    EXPECT_EQ(table->Store()->Pending(), 0);  // written out before the file was copied
    const int64_t end = stream->GetSize();
    // Four extra bytes follow the form, so a load that reads too far would succeed quietly and be
    // seen only by the stream's position.
    const uint32_t marker = 0xC0FFEE11;
    stream->WriteBuffer(&marker, 4);

    stream->Seek(0, tw::soBeginning);
    TVellumTemporaryTableData* loaded = Load(*stream);
    EXPECT_EQ(stream->Position(), end);  // every section read, and no more
    EXPECT_EQ(loaded->TableName.rfind("TEMPORARY_TABLE_", 0), 0u) << loaded->TableName;
    // The prefix is 16 characters long, and what follows must be a number. The name is chosen on
    // loading in place of "Loader" and must be unique in the database regardless of case.
    const std::string digits = loaded->TableName.substr(16);
    EXPECT_FALSE(digits.empty());
    EXPECT_EQ(digits.find_first_not_of("0123456789"), std::string::npos);
    int sameName = 0;
    for (TVellumTableData* t : database.Tables)
        if (tw::AnsiUpperCase(t->TableName) == tw::AnsiUpperCase(loaded->TableName)) ++sameName;
    EXPECT_EQ(sameName, 1);

    TVellumTemporaryRecordManager* store = loaded->Store();
    EXPECT_EQ(store->GetRecordCount(), 45);
    EXPECT_EQ(store->MemoryLimit(), 6);
    EXPECT_EQ(store->RecordsInMemory(), 6);
    EXPECT_TRUE(store->HasFile());
    EXPECT_NE(store->FileName(), table->Store()->FileName());
    EXPECT_TRUE(loaded->HasBlobs);
    EXPECT_NE(loaded->BlobFileName(), table->BlobFileName());

    // Read the loaded table through a cursor of its own.
    TestCursor reader;
    reader.Session = &session;
    reader.TableName = loaded->TableName;
    reader.TableFieldDefs.Assign(loaded->FieldManager->FieldDefs);
    loaded->GetRecordLayout(&reader);
    loaded->AttachCursor(&reader);
    reader.RecordBuffer = reader.AllocRecordBuffer();
    // IdOf, ReadBlob and ReadAll work on the fixture's table member. After the swap, table is the
    // loaded one and loaded the original.
    std::swap(table, loaded);  // the helpers read `table`
    // Undoes the swap when it is destroyed, so a failing ASSERT that leaves the test early also
    // restores it. Otherwise TearDown would detach the fixture's cursor from a table it was never
    // attached to.
    struct SwapBack {
        TVellumTemporaryTableData*& a;
        TVellumTemporaryTableData*& b;
        ~SwapBack() { std::swap(a, b); }
    };
    std::optional<SwapBack> swapBack;
    swapBack.emplace(table, loaded);
    std::vector<int32_t> ids;
    std::vector<std::string> blobs;
    reader.SetToBegin();
    while (table->GetRecord(&reader, grmNext) == grOK) {
        ids.push_back(IdOf(reader.RecordBuffer));
        blobs.push_back(ReadBlob(reader.RecordBuffer));
    }
    ASSERT_EQ(ids.size(), 45u);
    for (int32_t i = 0; i < 45; ++i) {
        EXPECT_EQ(ids[static_cast<size_t>(i)], 44 - i);
        EXPECT_EQ(blobs[static_cast<size_t>(i)], i % 5 == 0 ? "<null>" : "blob " + std::to_string(i)) << i;
    }
    reader.IndexObjectID = table->IndexManager->IndexDefs.FindByName("ById")->ObjectID;
    EXPECT_EQ(ReadAll(reader), Range(0, 45));

    // The loaded table goes on taking records.
    Fill(reader, 100, "late");
    ASSERT_TRUE(table->InsertRecord(&reader));
    // Numbering continues after the 45 loaded records, so the new one is number 45 and the last in
    // insertion order, where the backward step finds it.
    EXPECT_EQ(TemporaryRecordNo(reader.CurrentRecordID), 45);
    reader.IndexObjectID = -1;
    reader.SetToEnd();
    ASSERT_EQ(table->GetRecord(&reader, grmPrior), grOK);
    EXPECT_EQ(IdOf(reader.RecordBuffer), 100);
    // The swap is undone now, not at the end of the scope, because the next lines need loaded to
    // mean the loaded table again. Its only cursor then detaches, which deletes it.
    swapBack.reset();
    loaded->DetachCursor(&reader);
    EXPECT_FALSE(TableListed(loaded));
}

// The last sections of the form: the record file's copy, the BLOB file's size and its copy.
TEST_F(TempStreamFixture, AFullStreamStopsTheSaveWithTheCodeOfItsSection)
{
    // The total size is measured with a complete save first, since the rooms to try are counted
    // back from the end of the form.
    CreateFilled();
    const int64_t size = Save()->GetSize();
    const auto blobSize = static_cast<int64_t>(std::filesystem::file_size(table->BlobFileName()));
    ASSERT_GT(blobSize, 0);
    // Around the eight bytes of the BLOB file's size, and one byte short of the end.
    std::vector<size_t> rooms;
    // These twelve rooms end inside the record file's copy, then inside the size field, then
    // inside the BLOB file's copy. Neighbouring equal codes are reported once, so thirteen
    // attempts give three codes. Both file copies fail with 10147, as they are made the same way.
    for (int64_t room = size - blobSize - 10; room <= size - blobSize + 1; ++room) rooms.push_back(static_cast<size_t>(room));
    rooms.push_back(static_cast<size_t>(size - 1));
    EXPECT_EQ(test_support::WriteCodesAtRooms(rooms, [&](tw::TStream& out) { table->SaveToStream(out, 0, 0, 0); }),
              (std::vector<int32_t>{10147, 11194, 10147}));
}

// Loading replaces the content under any attached cursor, so it raises before touching anything;
// the 45 records are still there.
TEST_F(TempStreamFixture, LoadIsRefusedWhileCursorsAreOpen)
{
    CreateFilled();
    auto stream = Save();
    stream->Seek(0, tw::soBeginning);
    EXPECT_EQ(test_support::CodeOf([&] { table->LoadFromStream(*stream); }), 10152);
    EXPECT_EQ(table->GetTotalRecordCount(), 45);
}

// Damages one field of a valid form at a time and expects the code of that field. Beyond single
// ranges, the fields must agree with one another: the buffer size with capacity and record size,
// the file size with the number of records past the limit.
TEST_F(TempStreamFixture, CorruptedStoreSectionsAreRefused)
{
    CreateFilled();
    int64_t storeStart = 0;
    auto saved = Save(&storeStart);
    std::vector<uint8_t> good(static_cast<size_t>(saved->GetSize()));
    saved->Seek(0, tw::soBeginning);
    saved->ReadBuffer(good.data(), static_cast<int32_t>(good.size()));
    const int32_t recordSize = table->Store()->RecordSize;
    const int64_t memoryBytes = int64_t{6} * recordSize;
    // The store's section starts with 36 bytes of numbers: one of eight bytes for the record count
    // and seven of four. The six records in memory follow, then the eight-byte file size, the 39
    // records of the file, and finally the BLOB file's size.
    const int64_t fileSizeAt = storeStart + 36 + memoryBytes;
    const int64_t blobSizeAt = fileSizeAt + 8 + int64_t{39} * recordSize;

    struct Case {
        const char* what;
        int64_t offset;  // -1: the stream is cut at `value` bytes instead
        int64_t value;
        int width;
        int32_t code;
        const char* text;
    } cases[] = {
        {"record size", storeStart, recordSize + 1, 4, 11217, "Invalid record size"},
        {"negative count", storeStart + 4, -1, 8, 11218, "Invalid record count = -1"},
        {"count past 48 bits", storeStart + 4, int64_t{1} << 48, 8, 11218, "Invalid record count"},
        {"write buffer capacity", storeStart + 12, 0, 4, 11219, "Invalid write buffer capacity = 0"},
        {"write buffer too large", storeStart + 12, 1 << 30, 4, 11219, "Invalid write buffer capacity"},
        {"write buffer size", storeStart + 16, 7, 4, 11220, "Invalid write buffer size = 7"},
        {"records in memory", storeStart + 20, 5, 4, 11221, "Invalid record count in memory = 5"},
        {"capacity below records", storeStart + 24, 5, 4, 11222, "Invalid memory capacity = 5"},
        {"capacity above limit", storeStart + 24, INT32_MAX, 4, 11222, "Invalid memory capacity"},
        {"negative limit", storeStart + 28, -1, 4, 11223, "Invalid memory limit = -1"},
        {"other limit", storeStart + 28, 7, 4, 11221, "Invalid record count in memory"},
        {"growth step", storeStart + 32, 0, 4, 11224, "Invalid growth step = 0"},
        {"file size", fileSizeAt, 5, 8, 11227, "Invalid record file size = 5"},
        {"blob size negative", blobSizeAt, -2, 8, 11195, "Invalid BLOB file size = -2"},
        {"blob size past the end", blobSizeAt, int64_t{1} << 40, 8, 11195, "Cannot read from stream"},
        {"cut in the header", -1, storeStart + 10, 0, 11218, "Cannot read from stream"},
        {"cut in the memory records", -1, storeStart + 36 + 3, 0, 11225, "Cannot read from stream"},
        {"cut in the record file", -1, fileSizeAt + 8 + 5, 0, 11227, "Cannot read from stream"},
        {"cut before the blob size", -1, blobSizeAt + 2, 0, 11195, "Cannot read from stream"},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> bytes = good;
        if (c.offset >= 0) {
            // Writes the value byte by byte, lowest first, at the field's width. The cast to
            // unsigned makes negative values such as -1 come out as a plain run of 0xFF bytes.
            for (int b = 0; b < c.width; ++b)
                bytes[static_cast<size_t>(c.offset + b)] = static_cast<uint8_t>(static_cast<uint64_t>(c.value) >> (8 * b));
        } else {
            bytes.resize(static_cast<size_t>(c.value));
        }
        TVellumMemoryStream stream;
        stream.WriteBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
        stream.Seek(0, tw::soBeginning);
        TestCursor loader;
        // Each case gets a name of its own and thus a new table, so no case starts from the
        // remains of the one before.
        loader.TableName = std::string("Damaged") + c.what;
        loader.KeepTemporaryTable = true;
        auto* loaded = static_cast<TVellumTemporaryTableData*>(database.GetTableData(&loader));
        auto raised = test_support::RaisedBy([&] { loaded->LoadFromStream(stream); });
        ASSERT_TRUE(raised) << c.what;
        EXPECT_EQ(raised->code, c.code) << c.what << ": " << raised->message;
        EXPECT_NE(raised->message.find(c.text), std::string::npos) << c.what << ": " << raised->message;
        // Nothing half-loaded stays readable.
        EXPECT_EQ(test_support::CodeOf([&] { loaded->GetTotalRecordCount(); }), 10133) << c.what;
        EXPECT_FALSE(loaded->HasBlobFile()) << c.what;
        // No cursor was ever attached, so nothing would delete this table by detaching; it is
        // removed by hand before the next case.
        loaded->DeleteTable(nullptr, true, false);
    }
}

TEST_F(TempStreamFixture, BlobFieldWithoutBlockSizeIsRefusedOnLoad)
{
    Create({.blob = true});
    const std::string value = "x";
    Insert(1, &value);
    // Changes the definition after the record was stored, so saving produces a form that is
    // consistent except for the block size of 0.
    table->FieldManager->FieldDefs.Field(2)->BLOBBlockSize = 0;
    auto stream = Save();
    stream->Seek(0, tw::soBeginning);
    TestCursor loader;
    loader.TableName = "Loader";
    auto* loaded = static_cast<TVellumTemporaryTableData*>(database.GetTableData(&loader));
    // The stored field definition itself is refused before the table looks at it.
    auto raised = test_support::RaisedBy([&] { loaded->LoadFromStream(*stream); });
    ASSERT_TRUE(raised);
    EXPECT_EQ(raised->code, 10194);
    EXPECT_EQ(test_support::CodeOf([&] { loaded->GetTotalRecordCount(); }), 10133);
    loaded->DeleteTable(nullptr, true, false);
}

// Turns the form of a table without BLOB fields into one that announces BLOB data. Size and
// content agree, four bytes each way, so the load is refused only because no field could refer to
// them.
TEST_F(TempStreamFixture, BlobFileContentWithoutBlobFieldsIsRefused)
{
    Create({});
    Insert(1);
    auto stream = Save();
    // The BLOB file size is the last 8 bytes.
    stream->Seek(-8, tw::soEnd);
    const int64_t size = 4;
    stream->WriteBuffer(&size, 8);
    stream->WriteBuffer("abcd", 4);
    stream->Seek(0, tw::soBeginning);
    TestCursor loader;
    loader.TableName = "Loader";
    auto* loaded = static_cast<TVellumTemporaryTableData*>(database.GetTableData(&loader));
    EXPECT_EQ(test_support::CodeOf([&] { loaded->LoadFromStream(*stream); }), 11195);
    loaded->DeleteTable(nullptr, true, false);
}

} // namespace
} // namespace vellum
