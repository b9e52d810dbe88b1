/*
 * Exercises the in-memory record store, first bare and then through the memory database and tables
 * built over it. The bare tests drive insert, read, delete and the stream form on four-byte
 * values, where a record ID is a slot number in PageNo. The table tests go through a fixture that
 * holds the database, a session, a cursor and the table under test; Create has to run before
 * Insert or ReadAll, as both work on that table and cursor. A fake index with readable entries and
 * switchable refusals stands in for a real one, except where the size of an index page matters.
 */
#include "engine/storage/VellumMemEngine.h"

#include "engine/storage/VellumBTreeIndex.h"
#include "engine/storage/VellumStreams.h"
#include "tests/engine/storage/VellumTableTestSupport.h"
#include "tests/support/MemoryLimit.h"
#include "tests/support/StoredForms.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

using namespace vellum;
using namespace vellum::test_support;

namespace {

// A bare store over 4-byte records, without a table.
struct BareStore {
    // The record size of 4 has to match the int32_t that Insert passes and Read fills, since the
    // store copies raw bytes by that size.
    explicit BareStore(int32_t growStep = 1000) : store(nullptr, growStep, 4) {}

    // The store picks the slot and hands it back in the ID. The check does not stop the test, so
    // after a refused insert the returned ID means nothing.
    TVellumRecordID Insert(int32_t value)
    {
        TVellumRecordID id;
        EXPECT_TRUE(store.InsertRecord(&value, id, 0));
        return id;
    }
    bool Delete(int32_t slot)
    {
        TVellumRecordID id{slot, 0};
        return store.DeleteRecord(id, 0);
    }
    // The record is copied into the member value, so a successful read overwrites what the read
    // before it left there. The returned request carries the outcome: Result, the slot found, and
    // the position flags.
    TVellumRecordRequest Read(uint8_t mode, int32_t slot, bool atBegin = false, bool atEnd = false)
    {
        TVellumRecordRequest request;
        request.Mode = mode;
        request.RecordID = TVellumRecordID{slot, 0};
        request.RecordBuffer = &value;
        request.AtBegin = atBegin;
        request.AtEnd = atEnd;
        store.ReadRecord(request);
        return request;
    }
    // The slots seen walking forward from the beginning.
    std::vector<int32_t> Walk()
    {
        std::vector<int32_t> slots;
        // The first read starts from the beginning flag and later ones from the slot just found.
        // Anything but grOK ends the walk, so an error part way shows up as a short list and not
        // as a failure here.
        auto r = Read(grmNext, 0, true);
        while (r.Result == grOK) {
            slots.push_back(r.RecordID.PageNo);
            r = Read(grmNext, r.RecordID.PageNo);
        }
        return slots;
    }

    TVellumMemoryRecordManager store;
    int32_t value = 0;
};

} // namespace

TEST(MemoryRecordStore, GrowsByTheStepAndRefusesARecordSizeOfZero)
{
    BareStore s(1000);
    EXPECT_EQ(s.store.Capacity(), 0);
    s.Insert(1);
    EXPECT_EQ(s.store.Capacity(), 1000);
    // Records 2 to 1000 fill the first step to its last slot without growing it. Record 1001 is
    // the first that needs a second step, and the capacity goes from 1000 to 2000.
    for (int i = 2; i <= 1000; ++i) s.Insert(i);
    EXPECT_EQ(s.store.Capacity(), 1000);
    s.Insert(1001);
    EXPECT_EQ(s.store.Capacity(), 2000);
    EXPECT_EQ(s.store.GetRecordCount(), 1001);

    EXPECT_VELLUM_ERROR(TVellumMemoryRecordManager(nullptr, 10, 0), 10011, "Invalid record size = 0");
}

// The memory grows ahead of the capacity; where a memory limit refuses the extra room, a growth
// by the step alone still fits, and the limit still stops the one after.
TEST(MemoryRecordStore, UnderAMemoryLimitTheStoreGrowsByTheStepAlone)
{
    // With a step of 10, forty inserts leave the store exactly full, so the insert made once the
    // limit is in force has to grow.
    BareStore s(10);
    for (int i = 0; i < 40; ++i) s.Insert(i);
    ASSERT_EQ(s.store.Capacity(), 40);
    // The limit is set after the setup inserts and lasts until the end of the test, so it bears on
    // the growth from 40 to 50 and on the refused one after it.
    ScopedMemoryLimit limit(ScopedMemoryLimit::Above(220));
    s.Insert(40);
    EXPECT_EQ(s.store.Capacity(), 50);
    // Values 41 to 49 use up the nine slots left of the last growth. The insert after them needs
    // room that the limit denies; it answers false and leaves both capacity and count at 50.
    for (int i = 41; i < 50; ++i) s.Insert(i);
    int32_t value = 50;
    TVellumRecordID id;
    EXPECT_FALSE(s.store.InsertRecord(&value, id, 0));
    EXPECT_EQ(s.store.Capacity(), 50);
    EXPECT_EQ(s.store.GetRecordCount(), 50);
}

// Records too large for more than a few to a block: every operation crosses blocks.
TEST(MemoryRecordStore, RecordsInManyBlocksReadUpdateAndDeleteAsInOne)
{
    constexpr int32_t size = 100000;
    TVellumMemoryRecordManager store(nullptr, 3, size);
    std::vector<uint8_t> record(size);
    // The last byte is one higher than the rest, so a copy that stops short or takes bytes from a
    // neighbouring record is noticed. For v = 30 the record is 99999 bytes of 30 and then a 31.
    auto fill = [&](int v) {
        std::fill(record.begin(), record.end(), static_cast<uint8_t>(v));
        record[size - 1] = static_cast<uint8_t>(v + 1);
    };
    // Checks the first, middle and last byte of a copy made by ReadRecord, then the last byte
    // again through the pointer from RecordAt, so both ways to a record must agree on its place.
    auto holds = [&](int32_t slot, int v) {
        TVellumRecordRequest request;
        request.Mode = grmCurrent;
        request.RecordID = TVellumRecordID{slot, 0};
        std::vector<uint8_t> read(size);
        request.RecordBuffer = read.data();
        store.ReadRecord(request);
        return request.Result == grOK && read[0] == v && read[size / 2] == v && read[size - 1] == v + 1 &&
               store.RecordAt(slot)[size - 1] == v + 1;
    };
    for (int i = 0; i < 9; ++i) {
        fill(i * 10);
        TVellumRecordID id;
        ASSERT_TRUE(store.InsertRecord(record.data(), id, 0));
        ASSERT_EQ(id.PageNo, i);
    }
    // BlockEnd gives the first slot after the block that holds the given slot. A value below 9
    // proves that the nine records span more than one block, without which the rest of the test
    // would show nothing about crossing.
    ASSERT_LT(store.BlockEnd(0), 9);
    // The end of the second block lies at twice the end of the first, so blocks hold equal numbers
    // of slots.
    EXPECT_EQ(store.BlockEnd(store.BlockEnd(0)), 2 * store.BlockEnd(0));
    for (int i = 0; i < 9; ++i) EXPECT_TRUE(holds(i, i * 10)) << i;

    // Slot 3 held 30 and slot 4 holds 40. Reading both after the update shows that the write
    // reached slot 3 and did not run on into its neighbour.
    fill(77);
    ASSERT_TRUE(store.UpdateRecord(record.data(), TVellumRecordID{3, 0}, 0));
    EXPECT_TRUE(holds(3, 77));
    EXPECT_TRUE(holds(4, 40));
    for (int32_t slot : {2, 5}) {
        TVellumRecordID id{slot, 0};
        ASSERT_TRUE(store.DeleteRecord(id, 0));
    }
    std::vector<int32_t> walked;
    TVellumRecordRequest request;
    std::vector<uint8_t> read(size);
    request.RecordBuffer = read.data();
    request.Mode = grmNext;
    request.AtBegin = true;
    // The same request serves for the whole walk: a successful read puts the found slot into
    // RecordID and clears AtBegin, so the next read goes on from there.
    for (store.ReadRecord(request); request.Result == grOK; store.ReadRecord(request)) {
        walked.push_back(request.RecordID.PageNo);
        EXPECT_EQ(read[size - 1], read[0] + 1);
    }
    EXPECT_EQ(walked, (std::vector<int32_t>{0, 1, 3, 4, 6, 7, 8}));
    // The two conversions count differently: RecNoToSlot takes a number from 0, SlotToRecNo gives
    // one from 1. In 0, 1, 3, 4, 6, 7, 8 the entry at index 4 is slot 6, and slot 8 is the seventh
    // record.
    EXPECT_EQ(store.RecNoToSlot(4), 6);
    EXPECT_EQ(store.SlotToRecNo(8), 7);
}

TEST(MemoryRecordStore, AGrowStepOfZeroOrLessUsesOneThousand)
{
    for (int32_t step : {0, -5}) {
        BareStore s(step);
        EXPECT_EQ(s.store.GrowStep(), 1000);
        s.Insert(7);
        EXPECT_EQ(s.store.Capacity(), 1000);
    }
}

TEST(MemoryRecordStore, DeletingTheHighestSlotAndInsertingReusesIt)
{
    BareStore s;
    for (int i = 0; i < 5; ++i) s.Insert(i);
    // Deleting slot 4 pulls the highest slot back to 3. An insert takes the slot after the
    // highest, so 4 is handed out again.
    ASSERT_TRUE(s.Delete(4));
    EXPECT_EQ(s.store.HighestSlot(), 3);
    EXPECT_EQ(s.Insert(40).PageNo, 4);

    // A hole in the middle is never filled by an insert.
    ASSERT_TRUE(s.Delete(2));
    // Slot 2 is free, but the highest slot is still 4, so the new record goes to 5. Records
    // therefore stay in slot order by the time of their insertion.
    EXPECT_EQ(s.Insert(50).PageNo, 5);
    EXPECT_EQ(s.Walk(), (std::vector<int32_t>{0, 1, 3, 4, 5}));
}

TEST(MemoryRecordStore, DeletingTheLastRecordResetsTheBounds)
{
    BareStore s;
    s.Insert(1);
    s.Insert(2);
    // Removing the lowest record moves the lower bound up to the next used slot, here from 0 to 1.
    ASSERT_TRUE(s.Delete(0));
    EXPECT_EQ(s.store.LowestSlot(), 1);
    // With no record left both bounds go back to 0, and the insert that follows starts again at
    // slot 0 and not at 2.
    ASSERT_TRUE(s.Delete(1));
    EXPECT_EQ(s.store.GetRecordCount(), 0);
    EXPECT_EQ(s.store.LowestSlot(), 0);
    EXPECT_EQ(s.store.HighestSlot(), 0);
    EXPECT_EQ(s.store.NoHoles(), 0);
    EXPECT_EQ(s.Insert(3).PageNo, 0);
    // Deleting twice, or outside the bounds, is refused.
    EXPECT_FALSE(s.Delete(1));
    EXPECT_FALSE(s.Delete(-1));
}

TEST(MemoryRecordStore, ReadAnswersEveryModeAndPosition)
{
    BareStore s;
    EXPECT_EQ(s.Read(grmNext, 0, true).Result, grEOF);  // empty store
    for (int i = 0; i < 4; ++i) s.Insert(i * 10);
    // Slots 0, 2 and 3 stay in use with a hole at 1, so the cases can step over a free slot in
    // both directions.
    ASSERT_TRUE(s.Delete(1));

    // A found of -1 means that no record is expected; the slot, the copied value and the flags are
    // then left unchecked.
    struct Case {
        uint8_t mode;
        int32_t slot;
        bool atBegin, atEnd;
        uint8_t result;
        int32_t found;
    };
    // With a flag set the read goes by the flag and ignores the slot: grmPrior at the end finds 3
    // although slot is 0. grmCurrent fails at either end, as no record lies there. Without flags,
    // grmNext from 0 skips the hole and finds 2, and grmPrior from 2 finds 0.
    const Case cases[] = {
        {grmNext, 0, true, false, grOK, 0},     {grmPrior, 0, true, false, grBOF, -1},
        {grmCurrent, 0, true, false, grError, -1}, {grmPrior, 0, false, true, grOK, 3},
        {grmNext, 0, false, true, grEOF, -1},   {grmCurrent, 0, false, true, grError, -1},
        {grmCurrent, 2, false, false, grOK, 2}, {grmCurrent, 1, false, false, grError, -1},
        {grmCurrent, 9, false, false, grError, -1}, {grmNext, 0, false, false, grOK, 2},
        {grmNext, 3, false, false, grEOF, -1},  {grmPrior, 2, false, false, grOK, 0},
        {grmPrior, 0, false, false, grBOF, -1},
    };
    for (const Case& c : cases) {
        auto r = s.Read(c.mode, c.slot, c.atBegin, c.atEnd);
        // The mode is an uint8_t, which a stream would print as a character, hence the conversion
        // to int.
        EXPECT_EQ(r.Result, c.result) << int(c.mode) << " " << c.slot;
        if (c.found >= 0) {
            EXPECT_EQ(r.RecordID.PageNo, c.found);
            // The records were stored as ten times their slot, so the value tells which slot was
            // copied, apart from what RecordID claims.
            EXPECT_EQ(s.value, c.found * 10);
            EXPECT_FALSE(r.AtBegin);
            EXPECT_FALSE(r.AtEnd);
        }
    }
}

TEST(MemoryRecordStore, ReadsOfADeletedOrUnusedSlotFindNothing)
{
    BareStore s;
    for (int i = 0; i < 3; ++i) s.Insert(i + 100);
    ASSERT_TRUE(s.Delete(2));
    // No stored record holds -1, as the values are 100 to 102, so finding it unchanged after the
    // read proves that the buffer was not touched.
    s.value = -1;
    auto r = s.Read(grmCurrent, 2);
    EXPECT_EQ(r.Result, grError);
    EXPECT_EQ(s.value, -1);  // nothing copied
    // Slots the store never used are free whatever their memory held.
    TVellumRecordID id{500, 0};
    EXPECT_FALSE(s.store.RecordExists(id, 0));
    // Slots 500 and 999 lie within the capacity of 1000 but above the bounds. Going back from 999
    // passes all the unused slots and the deleted slot 2 and lands on 1.
    EXPECT_EQ(s.Read(grmPrior, 999).RecordID.PageNo, 1);
    EXPECT_TRUE(s.store.SlotFree(999));
}

TEST(MemoryRecordStore, RecordNumbersAndSlots)
{
    BareStore s;
    for (int i = 0; i < 20; ++i) s.Insert(i);
    // Without holes: record number n is slot n - 1.
    EXPECT_EQ(s.store.NoHoles(), 255);
    // The same 7 gives slot 7 one way and record number 8 the other, because RecNoToSlot counts
    // from 0 and SlotToRecNo from 1.
    EXPECT_EQ(s.store.RecNoToSlot(7), 7);
    EXPECT_EQ(s.store.SlotToRecNo(7), 8);
    // The holes include the lowest slot, two neighbours and single slots in between, so the
    // conversions can no longer be done by plain arithmetic. Fifteen of the twenty records remain.
    for (int32_t slot : {0, 3, 9, 10, 17}) ASSERT_TRUE(s.Delete(slot));
    std::vector<int32_t> slots = s.Walk();
    ASSERT_EQ(slots.size(), 15u);
    // The walk is the reference: entry n must come from RecNoToSlot(n) and go back as n + 1.
    for (size_t n = 0; n < slots.size(); ++n) {
        EXPECT_EQ(s.store.RecNoToSlot(static_cast<int64_t>(n)), slots[n]);
        EXPECT_EQ(s.store.SlotToRecNo(slots[n]), static_cast<int64_t>(n) + 1);
    }
    EXPECT_EQ(s.store.RecNoToSlot(-1), -1);
    // Fifteen records have the numbers 0 to 14 here, so 15 is the first one past the end.
    EXPECT_EQ(s.store.RecNoToSlot(15), -1);
    EXPECT_EQ(s.store.SlotToRecNo(1000), -1);
}

TEST(MemoryRecordStore, PositionEstimate)
{
    BareStore s;
    TVellumRecordID id{0, 0};
    // Slot 0 holds nothing yet, so there is no position to give; with one record the same ID
    // answers 1.
    EXPECT_EQ(s.store.GetRecordPosition(id, 0), -1);
    s.Insert(1);
    EXPECT_EQ(s.store.GetRecordPosition(id, 0), 1);
    for (int i = 0; i < 9; ++i) s.Insert(i);
    // (slot - lowest) / count * (highest - lowest), rounded half to even, + 1.
    id.PageNo = 5;
    // Rounding half to even matters here: 4.5 becomes 4 and the position is 5, where rounding half
    // up would make it 6.
    EXPECT_EQ(s.store.GetRecordPosition(id, 0), 5);  // 5 / 10 * 9 = 4.5 -> 4
    id.PageNo = 9;
    EXPECT_EQ(s.store.GetRecordPosition(id, 0), 9);  // 8.1 -> 8
    id.PageNo = 10;
    // The ten records occupy slots 0 to 9, so slot 10 has no record and no position.
    EXPECT_EQ(s.store.GetRecordPosition(id, 0), -1);
}

TEST(MemoryRecordStore, StreamFormRoundTripsWithRecordIDs)
{
    BareStore s(8);
    for (int i = 0; i < 12; ++i) s.Insert(i * 3);
    ASSERT_TRUE(s.Delete(0));
    ASSERT_TRUE(s.Delete(5));

    TVellumMemoryStream stream;
    // Only the capacity, the no-holes flag, the two bounds and the bitmap are written here. The
    // records are left to the caller, who must add them in slot order for the load to match them
    // to the bitmap.
    s.store.SaveToStream(stream);
    EXPECT_EQ(stream.GetSize(), 4 + 1 + 4 + 4 + 2);  // capacity 16: two bitmap bytes
    const std::vector<int32_t> slots = s.Walk();
    for (int32_t slot : slots) stream.WriteBuffer(s.store.RecordAt(slot), 4);

    // Loading into a store that holds records replaces them.
    BareStore loaded(8);
    // Thirty records take the store to a capacity of 32, so after loading both the count of 10 and
    // the capacity of 16 must come from the stream.
    for (int i = 0; i < 30; ++i) loaded.Insert(-1);
    stream.Seek(0, tw::soBeginning);
    loaded.store.LoadFromStream(stream);
    // The slot is passed in and out: each append goes to the next used slot after it and stores
    // that slot back. Starting from -1 lets the first append find the lowest used slot, which is 1
    // here.
    int32_t slot = -1;
    for (size_t i = 0; i < slots.size(); ++i) {
        int32_t value;
        stream.ReadBuffer(&value, 4);
        loaded.store.AppendLoadedRecord(&value, slot);
        EXPECT_EQ(slot, slots[i]);
    }
    EXPECT_EQ(loaded.store.GetRecordCount(), 10);
    EXPECT_EQ(loaded.store.Capacity(), 16);
    EXPECT_EQ(loaded.Walk(), slots);
    EXPECT_EQ(loaded.Read(grmCurrent, 6).Result, grOK);
    // Slot 6 was stored as 6 * 3, so 18 shows that the record came back under its old ID in spite
    // of the holes at 0 and 5.
    EXPECT_EQ(loaded.value, 18);
    // One record more than the slots allow.
    int32_t value = 0;
    EXPECT_VELLUM_ERROR(loaded.store.AppendLoadedRecord(&value, slot), 10454, "Invalid record No");

    // With a capacity that is no multiple of eight, past the last slot but within the bitmap.
    BareStore twelve(12);
    // Twelve records fill a capacity of 12, while a bitmap of whole bytes has 16 bits. The
    // thirteenth append arrives at bit 12, which belongs to no slot, and gets a different code
    // from the search that finds no further record.
    for (int i = 0; i < 12; ++i) twelve.Insert(i);
    TVellumMemoryStream twelveForm;
    twelve.store.SaveToStream(twelveForm);
    twelveForm.Seek(0, tw::soBeginning);
    BareStore reloaded(12);
    reloaded.store.LoadFromStream(twelveForm);
    slot = -1;
    for (int i = 0; i < 12; ++i) reloaded.store.AppendLoadedRecord(&value, slot);
    EXPECT_VELLUM_ERROR(reloaded.store.AppendLoadedRecord(&value, slot), 10847, "Invalid record No = 12");
}

TEST(MemoryRecordStore, DamagedStreamFormsAreRefusedBeforeAnythingChanges)
{
    // Builds a form by hand in the field order that SaveToStream uses, with an all-zero bitmap,
    // and rewinds it so that it is ready to load.
    auto form = [](int32_t capacity, int32_t lowest, int32_t highest, int bitmapBytes) {
        auto stream = std::make_unique<TVellumMemoryStream>();
        uint8_t noHoles = 255;
        stream->WriteBuffer(&capacity, 4);
        stream->WriteBuffer(&noHoles, 1);
        stream->WriteBuffer(&lowest, 4);
        stream->WriteBuffer(&highest, 4);
        std::vector<uint8_t> bits(static_cast<size_t>(bitmapBytes), 0);
        if (bitmapBytes) stream->WriteBuffer(bits.data(), bitmapBytes);
        stream->Seek(0, tw::soBeginning);
        return stream;
    };
    struct Case {
        int32_t capacity, lowest, highest;
        int bitmapBytes;
        int32_t code;
    };
    // A capacity of 1 << 30 promises 134217728 bitmap bytes where two follow, and is refused like
    // a negative one. The lowest slot must be below the capacity, so 16 of 16 fails. The highest
    // must be neither below the lowest (3 and 2) nor past the capacity (20 of 16). With a capacity
    // of 0, a lowest slot of 1 is already out of range.
    const Case cases[] = {
        {-1, 0, 0, 0, 10449},         {1 << 30, 0, 0, 2, 10449}, {16, 16, 16, 2, 10451},
        {16, 3, 2, 2, 10452},         {16, 0, 20, 2, 10452},     {0, 1, 1, 0, 10451},
    };
    for (const Case& c : cases) {
        BareStore s;
        // The one record put in beforehand is the witness: a load that cleared or resized the
        // store before it had checked the form would lose it.
        s.Insert(5);
        auto stream = form(c.capacity, c.lowest, c.highest, c.bitmapBytes);
        try {
            s.store.LoadFromStream(*stream);
            ADD_FAILURE() << "accepted capacity " << c.capacity;
        } catch (const EVellumException& e) {
            EXPECT_EQ(e.NativeError, c.code);
        }
        EXPECT_EQ(s.store.GetRecordCount(), 1);
        EXPECT_EQ(s.Read(grmCurrent, 0).Result, grOK);
    }
    // A form cut short.
    BareStore s;
    TVellumMemoryStream shortStream;
    int32_t capacity = 8;
    // The stream ends right after the capacity, so it is the read of the next field, the no-holes
    // flag, that fails and gives its code.
    shortStream.WriteBuffer(&capacity, 4);
    shortStream.Seek(0, tw::soBeginning);
    EXPECT_VELLUM_ERROR(s.store.LoadFromStream(shortStream), 10450, "Cannot read from stream");
}

// Each field of the store's form is written and read with its own code; a cut in the bitmap
// raises the capacity's, which promised those bytes.
TEST(MemoryRecordStore, EachFieldOfTheStreamFormHasItsCode)
{
    BareStore s(8);
    for (int i = 0; i < 12; ++i) s.Insert(i);
    TVellumMemoryStream stream;
    s.store.SaveToStream(stream);
    const std::vector<uint8_t> form(static_cast<const uint8_t*>(stream.Memory()),
                                    static_cast<const uint8_t*>(stream.Memory()) + stream.GetSize());
    // The codes stand in the order in which the fields are written: capacity, no-holes flag,
    // lowest slot, highest slot, bitmap.
    EXPECT_EQ(test_support::WriteCodesAtEveryRoom(form.size(), [&](tw::TStream& out) { s.store.SaveToStream(out); }),
              (std::vector<int32_t>{10444, 10445, 10446, 10447, 10448}));
    // Every attempt loads into a new store, so nothing of an earlier failed load can influence the
    // next.
    EXPECT_EQ(test_support::ReadCodesAtEveryCut(form, [](tw::TStream& in) { BareStore(8).store.LoadFromStream(in); }),
              (std::vector<int32_t>{10449, 10450, 10451, 10452, 10449}));
}

// ---------------------------------------------------------------------------------------------
// Memory database and tables

using MemoryDatabase = MemoryTableFixture;

TEST_F(MemoryDatabase, SessionsShareIdentityZeroAndTablesAreFoundIgnoringCase)
{
    TestSession other;
    other.SessionID = 42;
    database.RegisterSession(&other);
    // Registering overwrites the session's own ID, here 42 with 0, so sessions of a memory
    // database cannot be told apart by it.
    EXPECT_EQ(other.SessionID, 0);
    EXPECT_EQ(database.DatabaseName, "MEMORY");

    Create();
    TestCursor upper;
    upper.TableName = "ITEMS";
    EXPECT_EQ(database.FindTableData(&upper), table);
    EXPECT_EQ(database.GetTableData(&upper), table);
    EXPECT_TRUE(database.TableExists("items"));
    EXPECT_FALSE(database.TableExists("Other"));
    upper.TableName = "Other";
    // GetTableData makes an entry for a name it does not know and returns that same entry from
    // then on, while TableExists just answered false without making one.
    TVellumTableData* second = database.GetTableData(&upper);
    EXPECT_NE(second, table);
    EXPECT_EQ(database.GetTableData(&upper), second);
    // The names are appended, so what the list held before has to stay in front.
    std::vector<std::string> names{"kept"};
    database.GetTableNames(names);
    EXPECT_EQ(names, (std::vector<std::string>{"kept", "Items", "Other"}));
    // The session is a local that ends before the fixture's database does, so it is taken off the
    // database first.
    database.UnregisterSession(&other);
}

TEST_F(MemoryDatabase, TheTableTakesTheLetterCaseOfTheAttachingCursor)
{
    Create();
    TestCursor other;
    other.TableName = "ITEMS";
    other.Session = &session;
    table->AttachCursor(&other);
    EXPECT_EQ(table->TableName, "ITEMS");
    table->DetachCursor(&other);
}

TEST_F(MemoryDatabase, CreateTableRefusesMissingAndDuplicateFields)
{
    TVellumFieldDefs none;
    TVellumIndexDefs indexes;
    TVellumConstraintDefs constraints;
    table = static_cast<TVellumMemoryTableData*>(database.GetTableData(&cursor));
    EXPECT_VELLUM_ERROR(table->CreateTable(&cursor, none, indexes, constraints), 10025,
                        "Error creating table - no fields were specified");
    // Id and ID differ only in case and count as the same field name; the message quotes the later
    // one as it was spelled.
    TVellumFieldDefs twice;
    AddField(twice, "Id", FieldTypes::Integer);
    AddField(twice, "ID", FieldTypes::Integer);
    EXPECT_VELLUM_ERROR(table->CreateTable(&cursor, twice, indexes, constraints), 11430,
                        "Cannot create table 'Items'. Duplicate field name 'ID'");
    table = nullptr;
}

TEST_F(MemoryDatabase, LayoutAndRecordCounts)
{
    Create();
    // Null flags (1 byte), Id 4, Name 21, Seq 4.
    EXPECT_EQ(cursor.FirstFieldOffset, 1);
    // The sizes add up as 1 + 4 + 21 + 4 = 30.
    EXPECT_EQ(cursor.RecordDataSize, 30);
    EXPECT_EQ(cursor.RecordBufferSize, 37);
    EXPECT_EQ(cursor.KeyBufferSize, 36);
    EXPECT_EQ(table->GetRecordCount(0), 1);  // the span of slots: 1 when empty
    for (int i = 0; i < 5; ++i) Insert(i);
    cursor.SetToBegin();
    table->GetRecord(&cursor, grmNext);
    ASSERT_TRUE(table->DeleteRecord(&cursor));
    EXPECT_EQ(table->GetTotalRecordCount(), 4);
    // Slot 0 is gone but slot 4 is still the highest, so this figure stays at 5, while the two
    // real counts drop to 4.
    EXPECT_EQ(table->GetRecordCount(0), 5);
    EXPECT_EQ(table->GetCursorRecordCount(&cursor), 4);
}

TEST_F(MemoryDatabase, InsertReadUpdateAndDelete)
{
    Create();
    EXPECT_EQ(table->GetRecord(&cursor, grmCurrent), grEOF);  // empty: every mode ends
    EXPECT_EQ(table->GetRecord(&cursor, grmNext), grEOF);
    for (int i = 1; i <= 5; ++i) Insert(i * 10, "row");
    EXPECT_EQ(ReadAll(), (std::vector<int32_t>{10, 20, 30, 40, 50}));

    // Update the third record.
    cursor.CurrentRecordID = TVellumRecordID{2, 0};
    // Reads go by the position flags while one is set, so a test that places the cursor by record
    // ID clears both.
    cursor.AtBegin = cursor.AtEnd = false;
    // The whole record is loaded before one field is changed, because UpdateRecord stores the
    // entire buffer and the other fields must keep their values.
    ASSERT_EQ(table->GetRecord(&cursor, grmCurrent), grOK);
    int32_t v = 33;
    SetRecordFieldData(0, table->FieldManager->FieldDefs, &v, cursor.RecordBuffer);
    ASSERT_TRUE(table->UpdateRecord(&cursor));
    EXPECT_EQ(ReadAll(), (std::vector<int32_t>{10, 20, 33, 40, 50}));

    // Delete it: the cursor moves to the next record.
    cursor.CurrentRecordID = TVellumRecordID{2, 0};
    cursor.AtBegin = cursor.AtEnd = false;
    ASSERT_TRUE(table->DeleteRecord(&cursor));
    EXPECT_EQ(cursor.CurrentRecordID.PageNo, 3);
    EXPECT_FALSE(cursor.AtBegin || cursor.AtEnd);
    // Deleting the last record moves to the previous one.
    cursor.CurrentRecordID = TVellumRecordID{4, 0};
    ASSERT_TRUE(table->DeleteRecord(&cursor));
    EXPECT_EQ(cursor.CurrentRecordID.PageNo, 3);
    EXPECT_EQ(ReadAll(), (std::vector<int32_t>{10, 20, 40}));
    // The record that is gone cannot be read or updated again.
    cursor.CurrentRecordID = TVellumRecordID{2, 0};
    cursor.AtBegin = cursor.AtEnd = false;
    // The ID still names slot 2, which is now a hole. The read answers with an error, and update
    // and existence check with false; none of them throws or slides to a neighbour.
    EXPECT_EQ(table->GetRecord(&cursor, grmCurrent), grError);
    EXPECT_FALSE(table->UpdateRecord(&cursor));
    EXPECT_FALSE(table->RecordExists(&cursor));
}

TEST_F(MemoryDatabase, DeletingTheOnlyRecordLeavesTheCursorAtTheBeginning)
{
    Create();
    Insert(1);
    ASSERT_TRUE(table->DeleteRecord(&cursor));
    EXPECT_TRUE(cursor.AtBegin);
    EXPECT_FALSE(cursor.AtEnd);
    // Removing the only record reset the bounds of the store, so the next one goes into slot 0
    // again.
    EXPECT_EQ(Insert(2).PageNo, 0);
}

TEST_F(MemoryDatabase, AutoincValuesPerSession)
{
    Create();
    Insert(1);
    Insert(2);
    int32_t seq = 0;
    // Insert leaves the new record in the cursor's buffer, so the number just assigned can be
    // taken from there without reading the table.
    ASSERT_TRUE(GetRecordFieldData(2, table->FieldManager->FieldDefs, &seq, cursor.RecordBuffer));
    EXPECT_EQ(seq, 2);
    EXPECT_EQ(table->GetLastAutoinc(2, &session), 2);

    TestSession other;
    // The last value is kept per session. This one has inserted nothing, so it has none to give,
    // although the table has already handed out 2.
    EXPECT_VELLUM_ERROR(table->GetLastAutoinc(2, &other), 30012,
                        "No SequenceLastValue in session for sequence '$S_Autoinc$Items$Seq'. Call GetNextVal first");
    EXPECT_VELLUM_ERROR(table->GetLastAutoinc(3, &session), 30335, "Field #3 not found");
    EXPECT_VELLUM_ERROR(table->SetLastAutoinc(7, &cursor, 1), 10575, "Field #7 not found");
    // The value set is the last one used and not the next one, so the following insert gets 101.
    table->SetLastAutoinc(2, &cursor, 100);
    Insert(3);
    ASSERT_TRUE(GetRecordFieldData(2, table->FieldManager->FieldDefs, &seq, cursor.RecordBuffer));
    EXPECT_EQ(seq, 101);
}

TEST_F(MemoryDatabase, StoreRecordNumbers)
{
    Create();
    for (int i = 0; i < 6; ++i) Insert(i);
    cursor.CurrentRecordID = TVellumRecordID{1, 0};
    cursor.AtBegin = cursor.AtEnd = false;
    ASSERT_TRUE(table->DeleteRecord(&cursor));
    cursor.AtBegin = cursor.AtEnd = false;
    // Slots 0, 2, 3, 4 and 5 are in use. Record number 2 is the second of them and happens to be
    // slot 2; number 99 is cut to the fifth, slot 5.
    table->SetRecNo(&cursor, 2);
    EXPECT_EQ(cursor.CurrentRecordID.PageNo, 2);
    EXPECT_EQ(table->GetRecNo(&cursor), 2);
    table->SetRecNo(&cursor, 99);  // beyond the count: the last record
    EXPECT_EQ(cursor.CurrentRecordID.PageNo, 5);
    EXPECT_EQ(table->GetRecNo(&cursor), 5);
    cursor.SetToEnd();
    EXPECT_EQ(table->GetRecNo(&cursor), -1);
}

TEST_F(MemoryDatabase, ARecordNumberBelowOneIsRefused)
{
    Create(true);
    for (int i = 0; i < 3; ++i) Insert(i);
    // The same refusal must come from both ways of counting, by slots and along the index, and
    // leave the cursor where it stood.
    for (bool indexed : {false, true}) {
        cursor.SetIndexName(indexed ? "ById" : "");
        cursor.CurrentRecordID = TVellumRecordID{1, 0};
        for (int64_t recNo : {0, -4}) {
            EXPECT_VELLUM_ERROR(table->SetRecNo(&cursor, recNo), 11326, "Invalid item number - ItemNo");
            EXPECT_EQ(cursor.CurrentRecordID.PageNo, 1);
        }
    }
    cursor.FilterCallback = [](void*) { return true; };
    // With a filter the number is looked up in the view, which counts items from 0: record number
    // 0 turns into item -1, as the message shows.
    EXPECT_VELLUM_ERROR(table->SetRecNo(&cursor, 0), 11326, "Invalid item number - ItemNo = -1, ItemCount = 3");
}

TEST_F(MemoryDatabase, FilteredViewKeepsStepWithEdits)
{
    Create();
    for (int i = 1; i <= 6; ++i) Insert(i);
    // Even ids only.
    cursor.FilterCallback = [this](void* record) { return IdOf(record) % 2 == 0; };
    EXPECT_EQ(ReadAll(), (std::vector<int32_t>{2, 4, 6}));
    EXPECT_EQ(table->GetCursorRecordCount(&cursor), 3);
    // The view counts as complete once reading or counting has gone through all the records.
    ASSERT_TRUE(cursor.View && cursor.View->Complete());

    // An insert that does not match leaves the cursor where it was.
    cursor.CurrentRecordID = TVellumRecordID{3, 0};
    cursor.AtBegin = cursor.AtEnd = false;
    Insert(7);
    // Slot 3 holds id 4. The new record with id 7 goes into slot 6 and fails the filter, so the
    // cursor and its buffer must still show id 4.
    EXPECT_EQ(cursor.CurrentRecordID.PageNo, 3);
    EXPECT_EQ(CurrentId(), 4);
    // One that matches joins the view at its end.
    Insert(8);
    EXPECT_EQ(ReadAll(), (std::vector<int32_t>{2, 4, 6, 8}));
    // Reading past the end leaves the cursor on the last record of the view.
    EXPECT_EQ(cursor.CurrentRecordID.PageNo, 7);
    EXPECT_EQ(table->GetRecNo(&cursor), 4);

    // An update that takes the record out moves the cursor on.
    cursor.CurrentRecordID = TVellumRecordID{3, 0};
    ASSERT_EQ(table->GetRecord(&cursor, grmCurrent), grOK);
    std::vector<uint8_t> old(static_cast<size_t>(cursor.RecordDataSize));
    // The copy has to be made before the field is changed, since OldRecordBuffer is to show the
    // record as it was.
    std::memcpy(old.data(), cursor.RecordBuffer, old.size());
    cursor.OldRecordBuffer = old.data();
    int32_t odd = 41;
    SetRecordFieldData(0, table->FieldManager->FieldDefs, &odd, cursor.RecordBuffer);
    ASSERT_TRUE(table->UpdateRecord(&cursor));
    // Id 4 became 41 and no longer matches, so the cursor goes to the next record of the view, id
    // 6.
    EXPECT_EQ(CurrentId(), 6);
    // ... or back, when it was the last one.
    cursor.CurrentRecordID = TVellumRecordID{7, 0};
    ASSERT_EQ(table->GetRecord(&cursor, grmCurrent), grOK);
    odd = 81;
    SetRecordFieldData(0, table->FieldManager->FieldDefs, &odd, cursor.RecordBuffer);
    ASSERT_TRUE(table->UpdateRecord(&cursor));
    EXPECT_EQ(CurrentId(), 6);
    EXPECT_EQ(ReadAll(), (std::vector<int32_t>{2, 6}));

    // A delete removes the ID from the view.
    cursor.CurrentRecordID = TVellumRecordID{1, 0};
    cursor.AtBegin = cursor.AtEnd = false;
    ASSERT_TRUE(table->DeleteRecord(&cursor));
    EXPECT_EQ(table->GetCursorRecordCount(&cursor), 1);
    EXPECT_EQ(CurrentId(), 6);
    // The old record lives in a local vector, so the cursor must give up its pointer before the
    // vector ends.
    cursor.OldRecordBuffer = nullptr;
}

TEST_F(MemoryDatabase, AFilterNoRecordMatches)
{
    Create();
    for (int i = 1; i <= 3; ++i) Insert(i);
    cursor.FilterCallback = [](void*) { return false; };
    cursor.SetToBegin();
    EXPECT_EQ(table->GetRecord(&cursor, grmNext), grEOF);
    EXPECT_TRUE(cursor.View->Complete());
    EXPECT_EQ(table->GetCursorRecordCount(&cursor), 0);
    EXPECT_EQ(table->GetRecNo(&cursor), -1);
    // A number above the count is not an error even here, unlike one below 1; with an empty view
    // the cursor just stays at the beginning.
    table->SetRecNo(&cursor, 1);  // nothing to go to
    EXPECT_TRUE(cursor.AtBegin);
}

TEST_F(MemoryDatabase, AViewNamingADeletedOrReusedSlotFindsNothing)
{
    Create();
    for (int i = 1; i <= 4; ++i) Insert(i);
    cursor.FilterCallback = [this](void* record) { return IdOf(record) < 100; };
    EXPECT_EQ(ReadAll(), (std::vector<int32_t>{1, 2, 3, 4}));

    // Another cursor deletes the record in slot 3 and a new record takes the slot.
    TestCursor other;
    other.Session = &session;
    other.TableName = "Items";
    table->GetRecordLayout(&other);
    table->AttachCursor(&other);
    other.RecordBuffer = other.AllocRecordBuffer();
    other.CurrentRecordID = TVellumRecordID{3, 0};
    // The deletion goes through the other cursor, so the view of the first one still lists slot 3.
    // The read has to notice that by itself, and must leave the old record in the buffer.
    ASSERT_TRUE(table->DeleteRecord(&other));

    cursor.CurrentRecordID = TVellumRecordID{3, 0};
    cursor.AtBegin = cursor.AtEnd = false;
    int32_t before = CurrentId();
    EXPECT_EQ(table->GetRecord(&cursor, grmCurrent), grError);
    EXPECT_EQ(CurrentId(), before);

    std::memset(other.RecordBuffer, 0, static_cast<size_t>(other.RecordDataSize));
    int32_t big = 500;
    SetRecordFieldData(0, table->FieldManager->FieldDefs, &big, other.RecordBuffer);
    // A set bit marks a field as null. Clearing the buffer made all fields non-null, so Name and
    // Seq are marked null and only Id has a value.
    SetBufferBit(true, 1, other.RecordBuffer);
    SetBufferBit(true, 2, other.RecordBuffer);
    ASSERT_TRUE(table->InsertRecord(&other));
    ASSERT_EQ(other.CurrentRecordID.PageNo, 3);
    cursor.CurrentRecordID = TVellumRecordID{3, 0};
    cursor.AtBegin = cursor.AtEnd = false;
    // Slot 3 is in use again, but by id 500, which the filter rejects. The view must therefore not
    // take the new record for the one it once listed.
    EXPECT_EQ(table->GetRecord(&cursor, grmCurrent), grError);
    table->DetachCursor(&other);
}

TEST_F(MemoryDatabase, IndexedReadsAndAnIndexedViewPlacesNewRecordsInIndexOrder)
{
    Create(true);
    // The slots follow the order of insertion: 50 in 0, 10 in 1, 40 in 2 and 20 in 3. Index order
    // is thus slots 1, 3, 2, 0, which no walk by slot would give.
    for (int32_t id : {50, 10, 40, 20}) Insert(id);
    cursor.SetIndexName("ById");
    ASSERT_TRUE(cursor.IsIndexed());
    EXPECT_EQ(ReadAll(), (std::vector<int32_t>{10, 20, 40, 50}));
    cursor.CurrentRecordID = TVellumRecordID{2, 0};  // id 40
    cursor.AtBegin = cursor.AtEnd = false;
    EXPECT_EQ(table->GetRecNo(&cursor), 3);
    table->SetRecNo(&cursor, 2);
    EXPECT_EQ(cursor.CurrentRecordID.PageNo, 3);  // id 20

    // Ids above 15 only, in index order.
    cursor.FilterCallback = [this](void* record) { return IdOf(record) > 15; };
    EXPECT_EQ(ReadAll(), (std::vector<int32_t>{20, 40, 50}));
    // A new record lands right after the nearest preceding matching record; the view is in
    // index order, not sorted by ID, and positions are still found.
    Insert(30);
    EXPECT_EQ(ReadAll(), (std::vector<int32_t>{20, 30, 40, 50}));
    // The view now lists slots 3, 4, 2, 0. A binary search by ID would go wrong on that, so the
    // list must not claim to be sorted.
    EXPECT_FALSE(cursor.View->IDs.Sorted);
    Insert(16);  // before every match: first
    EXPECT_EQ(ReadAll(), (std::vector<int32_t>{16, 20, 30, 40, 50}));
    // GetRecordIDAt and RecNoOf must undo each other, both counting from 1, and the table must
    // give the same number for a cursor placed on that ID.
    for (int64_t n = 1; n <= 5; ++n) {
        TVellumRecordID id;
        cursor.View->GetRecordIDAt(id, n);
        EXPECT_EQ(cursor.View->RecNoOf(id), n);
        cursor.CurrentRecordID = id;
        cursor.AtBegin = cursor.AtEnd = false;
        EXPECT_EQ(table->GetRecNo(&cursor), n);
    }
    // Changing the key of a record moves it within the view.
    cursor.CurrentRecordID = TVellumRecordID{4, 0};  // id 30
    ASSERT_EQ(table->GetRecord(&cursor, grmCurrent), grOK);
    std::vector<uint8_t> old(static_cast<size_t>(cursor.RecordDataSize));
    std::memcpy(old.data(), cursor.RecordBuffer, old.size());
    cursor.OldRecordBuffer = old.data();
    int32_t id = 45;
    SetRecordFieldData(0, table->FieldManager->FieldDefs, &id, cursor.RecordBuffer);
    ASSERT_TRUE(table->UpdateRecord(&cursor));
    cursor.OldRecordBuffer = nullptr;
    // Id 30 became 45 and so moves from between 20 and 40 to between 40 and 50, both in the index
    // and in the view.
    EXPECT_EQ(ReadAll(), (std::vector<int32_t>{16, 20, 40, 45, 50}));
}

TEST_F(MemoryDatabase, DeleteAllRecordsOfAViewOrOfTheWholeTable)
{
    Create(true);
    for (int i = 1; i <= 6; ++i) Insert(i);
    cursor.FilterCallback = [this](void* record) { return IdOf(record) > 4; };
    // With a filter only the matching records go, here ids 5 and 6; without one, as further down,
    // the whole table is emptied.
    table->DeleteAllRecords(&cursor);
    EXPECT_TRUE(cursor.AtBegin);
    cursor.FilterCallback = nullptr;
    EXPECT_EQ(ReadAll(), (std::vector<int32_t>{1, 2, 3, 4}));
    EXPECT_EQ(table->GetTotalRecordCount(), 4);

    table->DeleteAllRecords(&cursor);
    EXPECT_EQ(table->GetTotalRecordCount(), 0);
    // The indexes are empty afterwards.
    cursor.SetIndexName("ById");
    EXPECT_TRUE(ReadAll().empty());
    // Looks at the stored entries directly, since an entry left behind for a deleted record might
    // not show in what ReadAll returns.
    EXPECT_TRUE(FakeIndex::Store()[cursor.IndexObjectID].empty());
    Insert(9);
    EXPECT_EQ(ReadAll(), (std::vector<int32_t>{9}));
}

TEST_F(MemoryDatabase, EmptyRenameAndDeleteTable)
{
    Create();
    for (int i = 1; i <= 3; ++i) Insert(i);
    // The cursor is still attached, so emptying and deleting are both refused, each with its own
    // error. Emptying works once the cursor is detached.
    EXPECT_VELLUM_ERROR(table->EmptyTable(nullptr), 10072, "Cannot delete table 'Items'");
    EXPECT_VELLUM_ERROR(table->DeleteTable(nullptr, false, false), 20017,
                        "Cannot delete table 'Items'. Table is open by another dataset");
    table->DetachCursor(&cursor);
    table->EmptyTable(nullptr);
    EXPECT_EQ(table->GetTotalRecordCount(), 0);

    TestCursor other;
    other.TableName = "Other";
    database.GetTableData(&other);
    // GetTableData alone was enough to take the name Other, and the comparison ignores case, so
    // OTHER is taken too.
    EXPECT_VELLUM_ERROR(table->RenameTable(&cursor, "OTHER"), 11491,
                        "Cannot rename table 'Items' to 'OTHER' - table with such name already exists");
    table->RenameTable(&cursor, "Renamed");
    EXPECT_TRUE(database.TableExists("renamed"));
    table->DeleteTable(&session, true, false);
    // DeleteTable has ended the table, so the fixture's pointer must not be used again.
    table = nullptr;
    EXPECT_FALSE(database.TableExists("Renamed"));
}

TEST_F(MemoryDatabase, TableUseCountIsChangedAtomically)
{
    Create();
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([this] {
            // Each round acquires twice and releases once, a net gain of one. Eight threads of
            // 10000 rounds make 80000, and an update lost between threads would make the total
            // differ.
            for (int i = 0; i < 10000; ++i) {
                table->AcquireTable(0);
                table->ReleaseTable(0);
                table->AcquireTable(0);
            }
        });
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(table->UseCount(), 80000);
}

namespace {
// Outlives a single test, so a test that counts with it sets it to zero first and then compares
// running totals.
int blobsFreed = 0;
// Deletes the pointer as a std::string, so it may be registered only for objects made by new
// std::string.
void FreeTestBlob(void* p)
{
    ++blobsFreed;
    delete static_cast<std::string*>(p);
}
} // namespace

TEST_F(MemoryDatabase, BlobBuffersLiveAsLongAsTheirRecords)
{
    TVellumFieldDefs fields;
    AddField(fields, "Id", FieldTypes::Integer);
    AddField(fields, "Body", FieldTypes::Memo);
    TVellumIndexDefs indexes;
    TVellumConstraintDefs constraints;
    table = static_cast<TVellumMemoryTableData*>(database.GetTableData(&cursor));
    table->CreateTable(&cursor, fields, indexes, constraints);
    ASSERT_TRUE(table->HasBlobs);
    table->AttachCursor(&cursor);
    cursor.RecordBuffer = cursor.AllocRecordBuffer();
    const TVellumFieldDef& body = *table->FieldManager->FieldDefs.Field(1);
    blobsFreed = 0;
    // The count at the end is compared with this one and not with zero, so BLOBs that were live
    // before the test do not disturb it.
    const int32_t liveBefore = BlobRegistry().LiveCount();
    // Puts a BLOB into the buffer as a fresh load would: the null bit of Body is cleared, the
    // handle stored, and the marker set so that the buffer owns it. That marker is what lets
    // insert, update and cancel tell a new BLOB from one the store already owns.
    auto loadBlob = [&](const char* text) {
        SetBufferBit(false, 1, cursor.RecordBuffer);
        SetBlobHandle(cursor.RecordBuffer, body, BlobRegistry().Register(new std::string(text), FreeTestBlob));
        SetBlobMarker(cursor.RecordBuffer, body, BlobOwnedByRecordBuffer);
    };

    std::memset(cursor.RecordBuffer, 0, static_cast<size_t>(cursor.RecordDataSize));
    int32_t id = 1;
    SetRecordFieldData(0, table->FieldManager->FieldDefs, &id, cursor.RecordBuffer);
    loadBlob("first");
    const uint32_t first = GetBlobHandle(cursor.RecordBuffer, body);
    ASSERT_TRUE(table->InsertRecord(&cursor));
    // The stored record owns it now.
    EXPECT_EQ(GetBlobMarker(cursor.RecordBuffer, body), BlobOwnedByStore);

    // An update that keeps the stored BLOB keeps it alive.
    ASSERT_TRUE(table->UpdateRecord(&cursor));
    // The marker still says that the store owns the BLOB, so the update must not take the
    // unchanged handle for a replacement and free it.
    EXPECT_EQ(blobsFreed, 0);
    EXPECT_NE(BlobRegistry().Resolve(first), nullptr);
    // A freshly loaded one replaces it.
    loadBlob("second");
    const uint32_t second = GetBlobHandle(cursor.RecordBuffer, body);
    ASSERT_TRUE(table->UpdateRecord(&cursor));
    EXPECT_EQ(blobsFreed, 1);
    EXPECT_EQ(BlobRegistry().Resolve(first), nullptr);
    EXPECT_EQ(*static_cast<std::string*>(BlobRegistry().Resolve(second)), "second");
    // Cancelling an edit frees what the edit loaded, not the stored one.
    loadBlob("dropped");
    table->CancelRecord(&cursor, false);
    EXPECT_EQ(blobsFreed, 2);
    EXPECT_NE(BlobRegistry().Resolve(second), nullptr);
    // Deleting the record frees its BLOB.
    ASSERT_TRUE(table->DeleteRecord(&cursor));
    EXPECT_EQ(blobsFreed, 3);
    EXPECT_EQ(BlobRegistry().Resolve(second), nullptr);

    // Records still stored when the table goes free theirs too.
    SetRecordFieldData(0, table->FieldManager->FieldDefs, &id, cursor.RecordBuffer);
    loadBlob("kept");
    ASSERT_TRUE(table->InsertRecord(&cursor));
    table->DetachCursor(&cursor);
    table->DeleteTable(nullptr, true, false);
    table = nullptr;
    // The four are first by replacement, dropped by the cancel, second by the record's deletion
    // and kept with the table. A higher count would mean that one was freed twice.
    EXPECT_EQ(blobsFreed, 4);
    EXPECT_EQ(BlobRegistry().LiveCount(), liveBefore);
}

// An index whose key cannot fit an index page is refused when the table is created, before
// anything of the table exists, and not by the first insert afterwards.
TEST_F(MemoryDatabase, CreateTableRefusesAnIndexKeyTooLargeForAPage)
{
    // The limit on the key size comes from the tree's pages, so this test needs the B-tree index
    // and not the fake one.
    RegisterBTreeIndex();
    struct Case {
        int32_t size;  // of the indexed VARCHAR; a key column takes two bytes more
        bool refused;
    };
    // With the two extra bytes 2031 makes a key of 2033, the largest that fits; 2032 makes 2034
    // and is the first to be refused.
    const Case cases[] = {{2031, false}, {2032, true}, {2100, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        // A name of its own for each size is needed because GetTableData returns the existing
        // table for a name it knows.
        cursor.TableName = "Wide" + std::to_string(c.size);
        TVellumFieldDefs fields;
        AddField(fields, "Id", FieldTypes::Integer);
        AddField(fields, "Text", FieldTypes::Varchar, c.size);
        TVellumIndexDefs indexes;
        TVellumIndexDef* index = indexes.Add();
        index->Name = "ByText";
        index->SetColumnCount(1);
        index->Column(0).FieldName = "Text";
        TVellumConstraintDefs constraints;
        auto* wide = static_cast<TVellumMemoryTableData*>(database.GetTableData(&cursor));
        if (c.refused) {
            EXPECT_VELLUM_ERROR(wide->CreateTable(&cursor, fields, indexes, constraints), 20026,
                                "Cannot create index 'ByText'. Key size");
            // All three managers are still null, which shows that the check ran before any part of
            // the table was built.
            EXPECT_EQ(wide->FieldManager, nullptr);
            EXPECT_EQ(wide->IndexManager, nullptr);
            EXPECT_EQ(wide->RecordManager, nullptr);
            continue;
        }
        wide->CreateTable(&cursor, fields, indexes, constraints);
        TestCursor writer;
        writer.TableName = cursor.TableName;
        writer.InMemory = true;
        writer.Session = &session;
        writer.TableFieldDefs.Assign(wide->FieldManager->FieldDefs);
        wide->GetRecordLayout(&writer);
        wide->AttachCursor(&writer);
        writer.RecordBuffer = writer.AllocRecordBuffer();
        // The text fills the column to its full length, so the insert proves that a key of the
        // largest accepted size really can be stored.
        const std::string text(static_cast<size_t>(c.size), 'x');
        SetRecordFieldData(1, wide->FieldManager->FieldDefs, text.c_str(), writer.RecordBuffer);
        EXPECT_TRUE(wide->InsertRecord(&writer));
        wide->DetachCursor(&writer);
    }
    // The factory is set by a free function and so outlasts the fixture; it is cleared here to
    // keep the B-tree out of later tests.
    SetIndexFactory({});
}

// An insert or an update that one of the indexes refuses changes nothing: the store, every
// index, the view and the counts are as they were, and the index's own error reaches the caller.
TEST_F(MemoryDatabase, AnEditAnIndexRefusesLeavesEverythingAsItWas)
{
    struct Case {
        bool update;
        const char* refusing;  // the first or the second index of the table
    };
    const Case cases[] = {{false, "First"}, {false, "Second"}, {true, "First"}, {true, "Second"}};
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.update ? "update, " : "insert, ") + c.refusing);
        // From the second case on the cursor still belongs to the previous table. It is detached
        // and its buffer freed before it gets the layout of the new one.
        if (table) {
            table->DetachCursor(&cursor);
            cursor.FreeRecordBuffer(cursor.RecordBuffer);
            cursor.RecordBuffer = nullptr;
        }
        // Refusals are off while the table is built and filled, so only the edit under test can
        // fail.
        FakeIndex::FailIndex.clear();
        cursor.TableName = "Items" + std::to_string(++n);
        cursor.FilterCallback = nullptr;
        delete cursor.View;  // the view of the previous case's table
        cursor.View = nullptr;
        TVellumFieldDefs fields;
        AddField(fields, "Id", FieldTypes::Integer);
        AddField(fields, "Name", FieldTypes::Varchar, 20);
        TVellumIndexDefs indexes;
        // Both indexes lie on Id and so receive the same key. When Second refuses, First may
        // already have taken the new entry and has to be put back, which is the harder case.
        for (const char* name : {"First", "Second"}) {
            TVellumIndexDef* index = indexes.Add();
            index->Name = name;
            index->SetColumnCount(1);
            index->Column(0).FieldName = "Id";
        }
        TVellumConstraintDefs constraints;
        table = static_cast<TVellumMemoryTableData*>(database.GetTableData(&cursor));
        table->CreateTable(&cursor, fields, indexes, constraints);
        cursor.TableFieldDefs.Assign(table->FieldManager->FieldDefs);
        table->GetRecordLayout(&cursor);
        table->AttachCursor(&cursor);
        cursor.RecordBuffer = cursor.AllocRecordBuffer();
        for (int32_t id : {10, 20, 30}) Insert(id);
        cursor.FilterCallback = [](void*) { return true; };
        // Counting through the filter builds the view with all three records. The helper below
        // reads cursor.View without a check, so this has to come first.
        ASSERT_EQ(table->GetCursorRecordCount(&cursor), 3);

        // Collects key and slot of the entries index by index, straight from the fake's storage,
        // so a leftover or missing entry shows up even if reads would hide it.
        auto entries = [&] {
            std::vector<std::vector<std::pair<int64_t, int32_t>>> all;
            for (int32_t i = 0; i < table->IndexManager->IndexDefs.Count(); ++i) {
                std::vector<std::pair<int64_t, int32_t>> one;
                for (const FakeIndex::Entry& e : FakeIndex::Store()[table->IndexManager->IndexDefs.GetItem(i)->ObjectID])
                    one.emplace_back(e.Key, e.ID.PageNo);
                all.push_back(one);
            }
            return all;
        };
        auto view = [&] {
            std::vector<int32_t> slots;
            for (int32_t i = 0; i < cursor.View->IDs.Count(); ++i) slots.push_back(cursor.View->IDs[i].PageNo);
            return slots;
        };
        const auto entriesBefore = entries();
        const auto viewBefore = view();

        FakeIndex::FailIndex = c.refusing;
        // The setup uses the keys 10, 20 and 30 and the last insert 40, so 99 is met only by the
        // edit that is meant to fail.
        FakeIndex::FailKey = 99;
        std::vector<uint8_t> old(static_cast<size_t>(cursor.RecordDataSize));
        if (c.update) {
            cursor.CurrentRecordID = TVellumRecordID{1, 0};
            cursor.AtBegin = cursor.AtEnd = false;
            ASSERT_EQ(table->GetRecord(&cursor, grmCurrent), grOK);
            std::memcpy(old.data(), cursor.RecordBuffer, old.size());
            cursor.OldRecordBuffer = old.data();
            int32_t id = 99;
            SetRecordFieldData(0, table->FieldManager->FieldDefs, &id, cursor.RecordBuffer);
            EXPECT_VELLUM_ERROR(table->UpdateRecord(&cursor), 99998, "Entry refused");
            cursor.OldRecordBuffer = nullptr;
        } else {
            Fill(99);
            table->InitNewRecord(&cursor, cursor.RecordBuffer, true);
            EXPECT_VELLUM_ERROR(table->InsertRecord(&cursor), 99998, "Entry refused");
        }
        FakeIndex::FailIndex.clear();

        EXPECT_EQ(table->GetTotalRecordCount(), 3);
        // A refused insert must not leave slot 3 counted as used, nor undo itself in a way that
        // marks the store as having holes.
        EXPECT_EQ(table->Store()->HighestSlot(), 2);
        EXPECT_EQ(table->Store()->NoHoles(), 255);
        EXPECT_EQ(entries(), entriesBefore);
        EXPECT_EQ(view(), viewBefore);
        EXPECT_EQ(ReadAll(), (std::vector<int32_t>{10, 20, 30}));
        // The next insert takes the slot the refused one would have taken.
        EXPECT_EQ(Insert(40).PageNo, 3);
    }
}
