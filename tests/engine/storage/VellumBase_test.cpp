/*
 * Pins down, with exact numbers, how the step-growing integer and record-ID arrays, the bit array
 * with its stream form, the scan condition array and the unique-name generator behave. Most tests
 * drive one object through a short series of calls and check counts, capacities, storage addresses
 * or error codes after each step. Two pieces of process-wide state run through them: the memory
 * manager, whose allocated-byte total is compared before and after to prove that storage was
 * returned, and the scan condition hooks, which a fixture swaps in and puts back. Failing calls go
 * through a small wrapper that turns the raised error into a code and message, and the object is
 * then checked again to show that the failure left it as it was.
 */
#include "engine/storage/VellumBase.h"

#include "engine/storage/VellumMemory.h"
#include "engine/storage/VellumStreams.h"

#include <gtest/gtest.h>
#include "tests/support/EngineErrors.h"
#include "tests/support/StoredForms.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <set>
#include <thread>
#include <vector>

using namespace vellum;

namespace {

using vellum::test_support::Raised;

// A call that raises nothing yields a default Raised instead of an empty optional, so a missing
// error shows up as a failed comparison of code or message.
Raised RaisedBy(const std::function<void()>& f) { return vellum::test_support::RaisedBy(f).value_or(Raised{}); }

TVellumRecordID Id(int32_t pageNo, int16_t itemNo) { return TVellumRecordID{pageNo, itemNo}; }

// Capacities seen while the count grows one by one up to `upTo`.
template <class Array>
std::vector<int32_t> CapacitiesWhileAdding(Array& a, int32_t upTo)
{
    std::vector<int32_t> seen;
    for (int32_t i = a.Count(); i < upTo; ++i) {
        a.SetCount(i + 1);
        // Only changes are recorded, so the result holds one number per capacity reached, not one
        // per entry added.
        if (seen.empty() || seen.back() != a.Capacity()) seen.push_back(a.Capacity());
    }
    return seen;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Growth steps

TEST(StepArrays, StepDoublesBeforeUseAndIsCappedByMaxStep)
{
    // The step of 10 is doubled before it is first used: 0 + 20 = 20, then 20 + 40 = 60 and 60 +
    // 80 = 140. The next doubling would give 160 but is capped at 100, hence 240 and 340.
    TVellumIntegerArray ints(0, 10, 100);
    EXPECT_EQ(CapacitiesWhileAdding(ints, 340), (std::vector<int32_t>{20, 60, 140, 240, 340}));
    EXPECT_EQ(ints.GrowStep(), 100);

    TVellumRecordIDArray ids(0, 10, 100);
    EXPECT_EQ(CapacitiesWhileAdding(ids, 340), (std::vector<int32_t>{20, 60, 140, 240, 340}));

    // A step of 0 makes every growth exact.
    TVellumIntegerArray exact(0, 0, 100);
    // Doubling 0 leaves 0, so capacity never runs ahead of the count.
    EXPECT_EQ(CapacitiesWhileAdding(exact, 4), (std::vector<int32_t>{1, 2, 3, 4}));

    // A jump past capacity + step takes exactly the count asked for.
    TVellumIntegerArray jump(0, 10, 100);
    // The step becomes 20 here, but 0 + 20 does not reach 1000, so the capacity is set to the
    // count. The doubling still takes place, as the step of 20 read below shows.
    jump.SetCount(1000);
    EXPECT_EQ(jump.Capacity(), 1000);
    EXPECT_EQ(jump.GrowStep(), 20);

    // The initial count goes through the same growth.
    TVellumIntegerArray initial(5, 10, 100);
    EXPECT_EQ(initial.Count(), 5);
    EXPECT_EQ(initial.Capacity(), 20);
}

TEST(StepArrays, SetCountZeroReleasesAndNextAddGrowsWithTheDoubledStep)
{
    TVellumIntegerArray a(0, 10, 100);
    // These adds drive the growth step from 10 up to its cap of 100. Releasing the storage does
    // not reset it, so the single add further down gets 0 + 100 = 100 entries and not 20.
    for (int32_t i = 0; i < 340; ++i) a.Add(i);
    a.SetCount(0);
    EXPECT_EQ(a.Count(), 0);
    EXPECT_EQ(a.Capacity(), 0);
    EXPECT_EQ(a.Items(), nullptr);
    a.Add(7);
    EXPECT_EQ(a.Capacity(), 100);  // the step stays at its cap
    EXPECT_EQ(a[0], 7);
}

TEST(StepArrays, SmallArrayEmptiedKeepsItsStorageZeroed)
{
    // With both step and cap at 1 the first add gives capacity 1. Emptying then leaves 1 - 0 = 1
    // spare entry, which is not above the shrink step of 1, so the block is kept, unlike in the
    // test above where 340 entries are spare.
    TVellumRecordIDArray ids(0, 1, 1);
    ids.Add(Id(3, 4));
    // The address is kept to prove that the same block is reused; an equal capacity alone would
    // not rule out a reallocation.
    const TVellumRecordID* storage = ids.Items();
    ids.SetCount(0);
    EXPECT_EQ(ids.Count(), 0);
    EXPECT_EQ(ids.Capacity(), 1);
    EXPECT_EQ(ids.Items(), storage);
    EXPECT_EQ(ids[0], Id(0, 0));  // spare storage reads as new entries do
    ids.Add(Id(5, 6));
    EXPECT_EQ(ids.Items(), storage);
    EXPECT_EQ(ids[0], Id(5, 6));
    // Going to 0 and back to 1 must not bring (5, 6) back: a kept block has to be cleared when its
    // entries go out of use.
    ids.SetCount(0);
    ids.SetCount(1);
    EXPECT_EQ(ids[0], Id(0, 0));
}

TEST(StepArrays, ShrinkReallocatesOnlyPastTheShrinkStep)
{
    TVellumIntegerArray a(0, 10, 100);
    // From empty, 0 + 20 falls short of 60, so the capacity is exactly the count.
    a.SetCount(60);  // capacity 60
    ASSERT_EQ(a.Capacity(), 60);
    a.SetCount(55);  // 60 - 55 = 5, not above 10: storage stays
    EXPECT_EQ(a.Capacity(), 60);
    EXPECT_EQ(a.ShrinkStep(), 10);
    a.SetCount(40);  // 60 - 40 = 20 > 10: shrink to 40, step doubles
    EXPECT_EQ(a.Capacity(), 40);
    EXPECT_EQ(a.ShrinkStep(), 20);
    // The doubled shrink step matters here: 40 - 25 = 15 would have been above the old step of 10
    // and forced a reallocation.
    a.SetCount(25);  // 15, not above 20
    EXPECT_EQ(a.Capacity(), 40);
    // This is the second growth, so the grow step has gone from 10 to 20 to 40. The shrink that
    // doubled the other step has not touched it.
    a.SetCount(50);  // growing is independent of the shrink step
    EXPECT_EQ(a.Capacity(), 40 + 40);
}

TEST(StepArrays, NewEntriesReadAsZeroAndContentSurvivesReallocation)
{
    TVellumIntegerArray a(0, 1, 4);
    for (int32_t i = 1; i <= 50; ++i) a.Add(i * 3);
    for (int32_t i = 0; i < 50; ++i) ASSERT_EQ(a[i], (i + 1) * 3);
    for (int32_t i = 50; i < a.Capacity(); ++i) EXPECT_EQ(a[i], 0);

    TVellumRecordIDArray ids(0, 1, 4);
    // SetCount adds entries without giving them values, so they have to read as zero without an
    // Add writing them.
    ids.SetCount(9);
    for (int32_t i = 0; i < ids.Capacity(); ++i) EXPECT_EQ(ids[i], Id(0, 0));
}

TEST(StepArrays, NegativeCountIsRefused)
{
    TVellumIntegerArray a(3, 10, 100);
    // The check comes before any change, which is why the count of 3 survives. The constructor
    // below refuses a negative initial count with the same error.
    EXPECT_THROW(a.SetCount(-1), tw::EListError);
    EXPECT_EQ(a.Count(), 3);
    EXPECT_THROW(TVellumRecordIDArray(-5, 10, 100), tw::EListError);
}

TEST(IntegerArray, ContainsLooksOnlyAtEntriesInUse)
{
    TVellumIntegerArray a(0, 10, 100);
    for (int32_t v : {4, -2, 9}) a.Add(v);
    EXPECT_TRUE(a.Contains(4));
    EXPECT_TRUE(a.Contains(-2));
    EXPECT_TRUE(a.Contains(9));
    EXPECT_FALSE(a.Contains(0));  // spare capacity reads 0 but is not in use
    a.SetCount(2);
    // The 9 sat at index 2, which is no longer in use once the count is 2.
    EXPECT_FALSE(a.Contains(9));
}

// ---------------------------------------------------------------------------------------------
// Record-ID array: insert, delete, compare modes, search and sort

TEST(RecordIDArray, IsPackedAtSixBytes)
{
    TVellumRecordIDArray a(0, 10, 100);
    a.Add(Id(1, 2));
    a.Add(Id(3, 4));
    // An ID is a 4-byte page number followed by a 2-byte item number, low byte first and with no
    // padding. The second ID's page therefore starts at byte 6 and its item number at 6 + 4 = 10.
    // Padding to 8 bytes would move both.
    const auto* bytes = reinterpret_cast<const uint8_t*>(a.Items());
    EXPECT_EQ(bytes[6], 3);  // the second ID starts at byte 6
    EXPECT_EQ(bytes[10], 4);
    EXPECT_TRUE(a.Sorted);
    EXPECT_FALSE(a.ComparePageNoOnly);
    EXPECT_FALSE(a.CompareAsNumber);
}

TEST(RecordIDArray, InsertMovesUpOrAppends)
{
    TVellumRecordIDArray a(0, 10, 100);
    a.Insert(5, Id(1, 0));  // empty: position 0
    a.Insert(0, Id(0, 0));  // before the only entry
    a.Insert(1, Id(9, 9));  // in the middle
    // There are three entries, so position 3 is one past the last. Any larger position is treated
    // the same way, as the next call with 100 shows.
    a.Insert(3, Id(3, 0));  // at the new last position: appended
    a.Insert(100, Id(4, 0));  // beyond the end: appended
    std::vector<TVellumRecordID> got(a.Items(), a.Items() + a.Count());
    EXPECT_EQ(got, (std::vector<TVellumRecordID>{Id(0, 0), Id(9, 9), Id(1, 0), Id(3, 0), Id(4, 0)}));
    // Inserting never checks the order: (9, 9) now stands before (1, 0) and the flag is still
    // true. A caller that inserts out of order has to clear it, or later searches may trust an
    // order that is not there.
    EXPECT_TRUE(a.Sorted);  // only the user clears it
    EXPECT_THROW(a.Insert(-1, Id(0, 0)), tw::EListError);
    EXPECT_EQ(a.Count(), 5);
}

TEST(RecordIDArray, DeleteKeepsStorageUntilEmpty)
{
    TVellumRecordIDArray a(0, 10, 100);
    for (int32_t i = 0; i < 30; ++i) a.Add(Id(i, 0));
    const int32_t capacity = a.Capacity();
    // Positions shift after each call. Removing index 0 leaves pages 1 to 29, removing index 28
    // drops page 29, and removing index 10 drops page 11, so index 9 holds page 10 and index 10
    // holds page 12.
    a.Delete(0);
    a.Delete(28);
    a.Delete(10);
    EXPECT_EQ(a.Count(), 27);
    // The capacity is 60 with 27 in use. SetCount would shrink here, since 60 - 27 = 33 is above
    // the shrink step of 10, but Delete moves entries down within the same block.
    EXPECT_EQ(a.Capacity(), capacity);
    EXPECT_EQ(a[0], Id(1, 0));
    EXPECT_EQ(a[9], Id(10, 0));
    EXPECT_EQ(a[10], Id(12, 0));
    EXPECT_EQ(a[26], Id(28, 0));
    EXPECT_THROW(a.Delete(27), tw::EListError);
    EXPECT_THROW(a.Delete(-1), tw::EListError);

    TVellumRecordIDArray one(0, 10, 100);
    one.Add(Id(5, 5));
    // Removing the last remaining entry is the exception: the storage goes too, and the item
    // pointer becomes null.
    one.Delete(0);
    EXPECT_EQ(one.Count(), 0);
    EXPECT_EQ(one.Capacity(), 0);
    EXPECT_EQ(one.Items(), nullptr);
}

TEST(RecordIDArray, CompareModes)
{
    enum Mode { Default, PageNoOnly, AsNumber };
    struct Case {
        Mode mode;
        TVellumRecordID a, b;
        int expected;
    };
    // The pairs are picked so that the modes disagree. For (7, 1) and (100, 0) the page decides by
    // default and gives -1, while as a number the item 1 sits above all 32 page bits and gives 1.
    // An item number of -1 counts as 65535 wherever items are compared, but a page of -1 is the
    // largest page only in number mode and stays below 0 in the others.
    const Case cases[] = {
        {PageNoOnly, Id(5, 1), Id(5, 2), 0},
        {PageNoOnly, Id(-1, 0), Id(0, 0), -1},
        {PageNoOnly, Id(7, 1), Id(100, 0), -1},
        {AsNumber, Id(7, 1), Id(100, 0), 1},      // PageItemNo is the high part
        {AsNumber, Id(-1, 0), Id(0, 0), 1},       // PageNo unsigned
        {AsNumber, Id(0, -1), Id(0, 1), 1},       // PageItemNo unsigned
        {AsNumber, Id(3, 2), Id(3, 2), 0},
        {Default, Id(7, 1), Id(100, 0), -1},
        {Default, Id(-1, 0), Id(0, 0), -1},       // PageNo signed
        {Default, Id(5, 1), Id(5, 2), -1},
        {Default, Id(5, -1), Id(5, 1), 1},        // PageItemNo unsigned
        {Default, Id(5, 2), Id(5, 2), 0},
    };
    for (const Case& c : cases) {
        TVellumRecordIDArray a(0, 10, 100);
        a.ComparePageNoOnly = c.mode == PageNoOnly;
        a.CompareAsNumber = c.mode == AsNumber;
        SCOPED_TRACE(::testing::Message() << "mode " << c.mode << " (" << c.a.PageNo << "," << c.a.PageItemNo
                                          << ") vs (" << c.b.PageNo << "," << c.b.PageItemNo << ")");
        EXPECT_EQ(a.Compare(c.a, c.b), c.expected);
        // Swapping the arguments must flip the sign exactly; a sort or binary search relies on
        // this symmetry.
        EXPECT_EQ(a.Compare(c.b, c.a), -c.expected);
    }
    // Page-number-only wins when both flags are set.
    TVellumRecordIDArray both(0, 10, 100);
    both.ComparePageNoOnly = both.CompareAsNumber = true;
    EXPECT_EQ(both.Compare(Id(7, 1), Id(100, 0)), -1);
}

TEST(RecordIDArray, SortThenFindInEveryMode)
{
    // The fixed seed makes every run use the same IDs and the same shuffle, so a failure can be
    // repeated.
    std::mt19937 rng(42);
    for (int mode = 0; mode < 3; ++mode) {
        // The sizes cover empty and tiny arrays as well as 11, the first length at which IndexOf
        // switches to binary search on a sorted array.
        for (int32_t n : {0, 1, 2, 3, 11, 500, 4000}) {
            TVellumRecordIDArray a(0, 10, 100);
            a.ComparePageNoOnly = mode == 1;
            a.CompareAsNumber = mode == 2;
            a.Sorted = false;
            std::vector<TVellumRecordID> ids;
            for (int32_t i = 0; i < n; ++i) {
                // Distinct in every mode: PageNo alone tells them apart.
                const TVellumRecordID id = Id(static_cast<int32_t>(i * 7919 % 100003) - 50000,
                                              static_cast<int16_t>(rng() % 65536 - 32768));
                // The largest product is 3999 * 7919 = 31668081, which fits in 32 bits. 100003 is
                // prime and larger than n, so the remainders do not repeat, and pages stay between
                // -50000 and 50002.
                ids.push_back(id);
                a.Add(id);
            }
            std::shuffle(ids.begin(), ids.end(), rng);
            // The IDs were added in order of creation; this writes the shuffled order over them,
            // through the index operator, which does not touch the Sorted flag.
            for (int32_t i = 0; i < n; ++i) a[i] = ids[static_cast<size_t>(i)];
            a.Sort();
            SCOPED_TRACE(::testing::Message() << "mode " << mode << ", " << n << " entries");
            EXPECT_TRUE(a.Sorted);
            // Strictly less is right here because no two IDs compare equal in any of the modes.
            // That also makes each position unique, so Find and IndexOf have to agree below.
            for (int32_t i = 1; i < n; ++i) ASSERT_LT(a.Compare(a[i - 1], a[i]), 0) << i;
            for (const TVellumRecordID& id : ids) {
                const int32_t at = a.Find(id);
                ASSERT_GE(at, 0);
                ASSERT_EQ(a.Compare(a[at], id), 0);
                ASSERT_EQ(a.IndexOf(id), at);
            }
            // Both pages lie outside the range generated above, so the search runs off each end of
            // the order and must report -1.
            EXPECT_EQ(a.Find(Id(999999, 0)), -1);
            EXPECT_EQ(a.Find(Id(-999999, 0)), -1);
            if (n > 2) {  // a gap inside the array
                const TVellumRecordID gone = a[n / 2];
                // Delete keeps the remaining entries in order, so Find may still be used without
                // sorting again. No other entry compares equal to the removed one, so -1 is the
                // only right answer.
                a.Delete(n / 2);
                EXPECT_EQ(a.Find(gone), -1);
            }
        }
    }
}

// Pages all equal, ascending and descending: each a case of its own, so they run in parallel.
class RecordIDArraySort : public ::testing::TestWithParam<int> {};

TEST_P(RecordIDArraySort, HandlesDuplicatesAndOrderedRuns)
{
    const int pattern = GetParam();
    TVellumRecordIDArray a(0, 10, 100);
    // At this size a sort that turns quadratic on equal or ordered input would need about n * n /
    // 2 = 5 billion comparisons, so such a slowdown cannot go unnoticed.
    const int32_t n = 100000;
    for (int32_t i = 0; i < n; ++i) {
        const int32_t page = pattern == 0 ? 5 : pattern == 1 ? i : n - i;
        a.Add(Id(page, 0));
    }
    a.Sorted = false;
    a.Sort();
    EXPECT_TRUE(a.Sorted);
    // Less-or-equal, because in the first pattern all entries are the same.
    for (int32_t i = 1; i < n; ++i) ASSERT_LE(a.Compare(a[i - 1], a[i]), 0);
}

INSTANTIATE_TEST_SUITE_P(RecordIDArray, RecordIDArraySort, ::testing::Values(0, 1, 2),
                         [](const ::testing::TestParamInfo<int>& info) {
                             // Test names may hold only letters, digits and underscores, so the
                             // pattern numbers are turned into plain words.
                             return info.param == 0 ? "Duplicates" : info.param == 1 ? "Ascending" : "Descending";
                         });

TEST(RecordIDArray, SortOfEmptyOrSingleOnlySetsSorted)
{
    TVellumRecordIDArray empty(0, 10, 100);
    // The flag starts out true, so it has to be cleared first or the check after Sort would prove
    // nothing.
    empty.Sorted = false;
    empty.Sort();
    EXPECT_TRUE(empty.Sorted);
    EXPECT_EQ(empty.Find(Id(0, 0)), -1);

    TVellumRecordIDArray one(0, 10, 100);
    one.Add(Id(3, 3));
    one.Sorted = false;
    one.Sort();
    EXPECT_TRUE(one.Sorted);
    EXPECT_EQ(one[0], Id(3, 3));
    EXPECT_EQ(one.Find(Id(3, 3)), 0);
}

TEST(RecordIDArray, IndexOfSearchesLinearlyUnlessSortedAndLong)
{
    // Out of order and not known to be sorted: found by linear search.
    TVellumRecordIDArray a(0, 10, 100);
    // 389 shares no factor with 1000, so each page from 0 to 999 turns up exactly once. The first
    // match for a[i] is therefore i itself.
    for (int32_t i = 0; i < 1000; ++i) a.Add(Id((i * 389) % 1000, static_cast<int16_t>(i % 3)));
    a.Sorted = false;
    for (int32_t i = 0; i < 1000; i += 37) EXPECT_EQ(a.IndexOf(a[i]), i);

    // Claimed sorted with 11 entries: the binary search is used, and misses an out-of-order
    // entry that the linear search finds.
    TVellumRecordIDArray b(0, 10, 100);
    for (int32_t i = 0; i < 11; ++i) b.Add(Id(i, 0));
    // Page 10 now stands first. The binary search for it keeps turning to the upper half and ends
    // at the last entry, which holds page 0, so it reports -1.
    std::swap(b[0], b[10]);
    EXPECT_EQ(b.IndexOf(Id(10, 0)), -1);
    b.Sorted = false;
    EXPECT_EQ(b.IndexOf(Id(10, 0)), 0);

    // Up to 10 entries the linear search runs even when sorted, and matches exactly.
    TVellumRecordIDArray c(0, 10, 100);
    c.ComparePageNoOnly = true;
    for (int32_t i = 0; i < 10; ++i) c.Add(Id(i, 0));
    // The linear search compares the whole ID even though this array is set to compare pages only,
    // so item 1 does not match item 0. The eleventh entry added below changes the answer for the
    // same call to 4.
    EXPECT_EQ(c.IndexOf(Id(4, 1)), -1);
    EXPECT_EQ(c.IndexOf(Id(4, 0)), 4);
    c.Add(Id(10, 0));  // 11 entries: the compare mode decides
    EXPECT_EQ(c.IndexOf(Id(4, 1)), 4);
}

// ---------------------------------------------------------------------------------------------
// Bit arrays and buffer bits

TEST(BufferBits, BitNIsBitNMod8OfByteNDiv8)
{
    uint8_t buffer[3] = {0, 0, 0};
    SetBufferBit(true, 0, buffer);
    // Bit 9 is bit 9 mod 8 = 1 of byte 9 div 8 = 1, worth 2. In the same way bit 23 is the top bit
    // of byte 2, worth 0x80.
    SetBufferBit(true, 9, buffer);
    EXPECT_EQ(buffer[0], 1);
    EXPECT_EQ(buffer[1], 2);
    SetBufferBit(true, 23, buffer);
    EXPECT_EQ(buffer[2], 0x80);
    EXPECT_TRUE(GetBufferBit(9, buffer));
    EXPECT_FALSE(GetBufferBit(8, buffer));

    uint8_t full[1] = {0xFF};
    SetBufferBit(false, 3, full);
    EXPECT_EQ(full[0], 0xF7);  // the other bits stay
    SetBufferBit(true, 3, full);
    EXPECT_EQ(full[0], 0xFF);
}

TEST(BitsArray, SetBitKeepsTheRunningCount)
{
    TVellumBitsArray bits;
    EXPECT_EQ(bits.BitCount(), 0);
    EXPECT_EQ(bits.Bits(), nullptr);
    bits.SetSize(20);
    // Storage is rounded up to whole bytes: 20 bits need 3 bytes, with 4 bits to spare.
    EXPECT_EQ(MemoryManager().GetMemSize(bits.Bits()), 3);
    bits.SetBit(3, true);
    bits.SetBit(19, true);
    // The running count may move only when a bit really changes. Counting this repeated call would
    // give 3 and put the count out of step with the bits.
    bits.SetBit(3, true);  // already set: no change
    EXPECT_EQ(bits.SetBitCount(), 2);
    bits.SetBit(7, false);  // already clear
    EXPECT_EQ(bits.SetBitCount(), 2);
    bits.SetBit(3, false);
    EXPECT_EQ(bits.SetBitCount(), 1);
    EXPECT_TRUE(bits.GetBit(19));
    EXPECT_FALSE(bits.GetBit(3));
    // CountSetBits counts from the stored bits, while SetBitCount returns the running total;
    // comparing both catches any drift between them.
    EXPECT_EQ(bits.CountSetBits(), 1);
}

TEST(BitsArray, OutOfRangeBitNumbersRaise)
{
    TVellumBitsArray bits;
    // Nine bits take 2 bytes, so bit 9 would still fall inside the storage. The limit has to be
    // the number of bits, not the size of the block.
    bits.SetSize(9);
    struct Case {
        std::function<void()> call;
        int32_t code;
        const char* message;
    };
    const Case cases[] = {
        {[&] { bits.GetBit(9); }, 10394, "Invalid bit no = 9, number of bits = 9 - Native error: 10394"},
        {[&] { bits.GetBit(-1); }, 10394, "Invalid bit no = -1, number of bits = 9 - Native error: 10394"},
        {[&] { bits.SetBit(9, true); }, 10395, "Invalid bit no = 9, number of bits = 9 - Native error: 10395"},
        {[&] { bits.SetBit(-3, true); }, 10395, "Invalid bit no = -3, number of bits = 9 - Native error: 10395"},
    };
    for (const Case& c : cases) {
        const Raised r = RaisedBy(c.call);
        EXPECT_EQ(r.code, c.code);
        EXPECT_EQ(r.message, c.message);
    }
    // The refused SetBit calls must not have been counted.
    EXPECT_EQ(bits.SetBitCount(), 0);
    TVellumBitsArray empty;
    EXPECT_EQ(RaisedBy([&] { empty.GetBit(0); }).code, 10394);
    EXPECT_THROW(empty.SetSize(-1), tw::ERangeError);
}

TEST(BitsArray, FindBitFindsTheLowestMatch)
{
    TVellumBitsArray bits;
    int32_t at = -7;
    EXPECT_FALSE(bits.FindBit(true, at));
    EXPECT_FALSE(bits.FindBit(false, at));
    // When nothing is found the output argument keeps its old value, so callers have to look at
    // the result before using it.
    EXPECT_EQ(at, -7);

    // 21 bits take 3 bytes, which leaves bits 21 to 23 as zeros in the last byte. A search that
    // went by whole bytes would wrongly report 21 as a free bit.
    bits.SetSize(21);
    for (int32_t i = 0; i < 21; ++i) bits.SetBit(i, true);
    EXPECT_FALSE(bits.FindBit(false, at));  // all ones: no zero, even in the spare tail bits
    EXPECT_TRUE(bits.FindBit(true, at));
    EXPECT_EQ(at, 0);
    bits.SetBit(17, false);
    EXPECT_TRUE(bits.FindBit(false, at));
    EXPECT_EQ(at, 17);

    TVellumBitsArray sparse;
    sparse.SetSize(100);
    EXPECT_FALSE(sparse.FindBit(true, at));
    sparse.SetBit(93, true);
    // Bits 93 and 95 share byte 11, which covers 88 to 95, so this checks that the search goes
    // from the low bit up within a byte.
    sparse.SetBit(95, true);
    EXPECT_TRUE(sparse.FindBit(true, at));
    EXPECT_EQ(at, 93);
}

TEST(BitsArray, ShrinkRecountsAndRegrowthBringsBackZeros)
{
    TVellumBitsArray bits;
    bits.SetSize(16);
    for (int32_t i : {1, 8, 10, 15}) bits.SetBit(i, true);
    ASSERT_EQ(bits.SetBitCount(), 4);
    // Both sizes need 2 bytes, and bits 10 and 15 lie in the second byte, which stays. Cutting the
    // block is therefore not enough: the bits above 8 have to be cleared one byte deep.
    bits.SetSize(9);  // keeps bits 0..8: 1 and 8
    EXPECT_EQ(bits.BitCount(), 9);
    EXPECT_EQ(bits.SetBitCount(), 2);
    EXPECT_EQ(MemoryManager().GetMemSize(bits.Bits()), 2);
    // Bits 10 and 15 were cut off: growing again must not bring them back, or the running
    // count would no longer match the bits.
    bits.SetSize(16);
    EXPECT_EQ(bits.SetBitCount(), 2);
    EXPECT_EQ(bits.CountSetBits(), 2);
    EXPECT_FALSE(bits.GetBit(10));
    EXPECT_FALSE(bits.GetBit(15));
    bits.SetSize(40);
    for (int32_t i = 16; i < 40; ++i) EXPECT_FALSE(bits.GetBit(i));
    EXPECT_EQ(bits.SetBitCount(), 2);

    bits.SetSize(0);
    EXPECT_EQ(bits.Bits(), nullptr);
    EXPECT_EQ(bits.BitCount(), 0);
    EXPECT_EQ(bits.SetBitCount(), 0);
    EXPECT_EQ(bits.CountSetBits(), 0);
}

TEST(BitsArray, StorageComesFromTheMemoryManagerAndIsReturned)
{
    const int64_t before = MemoryManager().AllocatedBytes();
    {
        TVellumBitsArray bits;
        // 8001 bits take 1000 full bytes and one more for the last bit. The inner scope ends
        // before the second measurement, so the destructor has returned the block by then.
        bits.SetSize(8 * 1000 + 1);
        EXPECT_EQ(MemoryManager().AllocatedBytes() - before, 1001);
    }
    EXPECT_EQ(MemoryManager().AllocatedBytes(), before);
}

// ---------------------------------------------------------------------------------------------
// Scan search conditions

namespace {

// Stand-ins for the expression code: opaque addresses, never dereferenced by the array.
char g_expressions[4];
char g_comparisons[4];
// The number i can be recovered from the address, which the fake hooks rely on. The tests use 0 to
// 2, because element 3 doubles as the index definitions pointer.
TVellumExpression* Expr(int i) { return reinterpret_cast<TVellumExpression*>(&g_expressions[i]); }
TVellumExprNodeComparison* Cmp(int i) { return reinterpret_cast<TVellumExprNodeComparison*>(&g_comparisons[i]); }
TVellumIndexDefs* const kIndexDefs = reinterpret_cast<TVellumIndexDefs*>(&g_expressions[3]);

// Extracts one comparison from every expression it is offered, as an index condition on
// index 100 + the expression's number, and records what it was asked.
class FakeHooks : public TVellumScanConditionHooks {
public:
    // Both lists keep the order of the calls, so the tests can check the sequence as well as the
    // content.
    std::vector<TVellumExpression*> offered;
    std::vector<std::pair<TVellumExpression*, TVellumExprNodeComparison*>> restored;

    void ExtractScanConditions(TVellumExpression* expression, TVellumIndexDefs* indexDefs,
                               TVellumScanSearchConditionArray& conditions,
                               TVellumExtractedConditionList& extracted) override
    {
        EXPECT_EQ(indexDefs, kIndexDefs);
        offered.push_back(expression);
        // Turns the opaque pointer back into its number, the reverse of Expr.
        const int n = static_cast<int>(reinterpret_cast<char*>(expression) - g_expressions);
        TVellumScanSearchCondition c;
        c.Kind = ScanKindEqual;
        // The buffer must come from the memory manager because the holder created below takes it
        // over and frees it. The condition added to the array only carries the same pointer and
        // does not own it.
        c.KeyBuffer = MemoryManager().AllocMem(8);
        c.KeyFieldCount = 1;
        c.IndexID = 100 + n;
        // This appends to the very array whose BuildForIndexes is running, so that method has to
        // cope with the array growing while it offers its expressions.
        conditions.Add(c);
        extracted.push_back(std::make_unique<ExtractedCondition>(c.KeyBuffer, Cmp(n), expression));
    }
    void AddCondition(TVellumExpression* expression, TVellumExprNodeComparison* comparison) override
    {
        restored.emplace_back(expression, comparison);
    }

    // The array itself never evaluates an expression or builds a key condition.
    void FreeComparison(TVellumExprNodeComparison*) noexcept override {}
    bool HasUnsatisfiableCondition(TVellumExpression*) override { return false; }
    void BindToRecordBuffer(TVellumExpression*, void*) override {}
    bool IsEmpty(TVellumExpression*) override { return false; }
    bool IsTrue(TVellumExpression*) override { return true; }
    TVellumExpression* BuildKeyCondition(TVellumCursor*, TVellumCursor*, const TVellumIndexDef&,
                                         const TVellumConstraintDefForeignKeyAction&) override
    {
        return nullptr;
    }
    TVellumExpression* BuildKeyConditionByNames(TVellumCursor*, TVellumCursor*, const TVellumIndexDef&,
                                                const TVellumConstraintDefForeignKeyAction&) override
    {
        return nullptr;
    }
    void FreeExpression(TVellumExpression*) noexcept override {}
};

class ScanConditions : public ::testing::Test {
protected:
    // The hooks are a single global pointer. Keeping the previous one and putting it back in
    // TearDown ensures that no later test calls into a destroyed fixture.
    void SetUp() override { previous_ = SetScanConditionHooks(&hooks); }
    void TearDown() override { SetScanConditionHooks(previous_); }
    FakeHooks hooks;

private:
    TVellumScanConditionHooks* previous_ = nullptr;
};

} // namespace

TEST_F(ScanConditions, NewConditionAndAddCopies)
{
    TVellumScanSearchCondition fresh;
    EXPECT_EQ(fresh.Kind, 0);
    EXPECT_EQ(fresh.KeyBuffer, nullptr);
    EXPECT_EQ(fresh.KeyFieldCount, 0);
    // An index ID of -1 marks a condition that is not tied to an index; 0 could be a real ID.
    EXPECT_EQ(fresh.IndexID, -1);
    EXPECT_EQ(fresh.Expression, nullptr);

    TVellumScanSearchConditionArray array;
    array.AddFromExpression(Expr(0));
    ASSERT_EQ(array.Count(), 1);
    EXPECT_EQ(array[0]->Expression, Expr(0));
    EXPECT_EQ(array[0]->IndexID, -1);
    EXPECT_EQ(array[0]->Kind, 0);

    uint8_t key[4] = {};
    TVellumScanSearchCondition c;
    c.Kind = ScanKindGreaterOrEqual;
    c.KeyBuffer = key;
    c.KeyFieldCount = 2;
    c.IndexID = 7;
    array.Add(c);
    // The array stores its own copy of the condition, yet the key buffer pointer is copied as it
    // is. Here it points to a local array, so neither the conditions nor the array may free it.
    array.Add(c);  // no merging: two entries
    ASSERT_EQ(array.Count(), 3);
    EXPECT_NE(array[1], &c);
    EXPECT_EQ(array[1]->Kind, 5);
    EXPECT_EQ(array[1]->KeyBuffer, key);
    EXPECT_EQ(array[1]->KeyFieldCount, 2);
    EXPECT_EQ(array[2]->IndexID, 7);

    TVellumScanSearchCondition copy;
    copy.Assign(*array[1]);
    EXPECT_EQ(copy.KeyBuffer, key);
    EXPECT_EQ(copy.IndexID, 7);
}

TEST_F(ScanConditions, RaisesBeforeChanging)
{
    TVellumScanSearchConditionArray array;
    array.AddFromExpression(Expr(0));
    array.AddFromExpression(Expr(1));
    // The index ID is left at -1, which is what makes Add refuse this condition.
    TVellumScanSearchCondition invalid;
    invalid.Kind = ScanKindEqual;
    struct Case {
        std::function<void()> call;
        int32_t code;
        const char* message;
    };
    const Case cases[] = {
        {[&] { array.Add(invalid); }, 10388, "Invalid scan condition - indexID = -1, count = 2 - Native error: 10388"},
        {[&] { array.Delete(2); }, 10413, "Invalid item number - ItemNo = 2, ItemCount = 2 - Native error: 10413"},
        {[&] { array.Delete(-1); }, 10413, "Invalid item number - ItemNo = -1, ItemCount = 2 - Native error: 10413"},
    };
    for (const Case& c : cases) {
        const Raised r = RaisedBy(c.call);
        EXPECT_EQ(r.code, c.code);
        EXPECT_EQ(r.message, c.message);
        EXPECT_EQ(array.Count(), 2);
    }
    // An empty slot is reported with a code of its own, and the slot stays in place.
    array.Items[1].reset();
    const Raised r = RaisedBy([&] { array.Delete(1); });
    EXPECT_EQ(r.code, 10414);
    EXPECT_EQ(r.message, "Nil pointer occured - Native error: 10414");
    EXPECT_EQ(array.Count(), 2);

    // Only the entry being deleted is checked for null, so removing the first one works and moves
    // the empty slot down to index 0.
    array.Delete(0);
    ASSERT_EQ(array.Count(), 1);
    EXPECT_EQ(array[0], nullptr);
}

TEST_F(ScanConditions, BuildForIndexesThenRestoreConditions)
{
    const int64_t before = MemoryManager().AllocatedBytes();
    TVellumScanSearchConditionArray array;
    TVellumScanSearchCondition indexed;
    indexed.IndexID = 3;
    indexed.Kind = ScanKindLess;
    array.AddFromExpression(Expr(0));
    array.Add(indexed);
    array.AddFromExpression(Expr(2));

    TVellumExtractedConditionList extracted;
    array.BuildForIndexes(kIndexDefs, extracted);
    // Only the expression conditions present at the start are offered, in order; the new
    // index conditions are appended behind them.
    EXPECT_EQ(hooks.offered, (std::vector<TVellumExpression*>{Expr(0), Expr(2)}));
    ASSERT_EQ(array.Count(), 5);
    // The index IDs 100 and 102 trace back to expressions 0 and 2. The condition on index 3 was
    // passed over because it has no expression.
    EXPECT_EQ(array[3]->IndexID, 100);
    EXPECT_EQ(array[4]->IndexID, 102);
    ASSERT_EQ(extracted.size(), 2u);

    // Each holder is handed back through AddCondition and then destroyed, which frees its 8-byte
    // key buffer and empties the list.
    array.RestoreConditions(extracted);
    using Pair = std::pair<TVellumExpression*, TVellumExprNodeComparison*>;
    EXPECT_EQ(hooks.restored, (std::vector<Pair>{{Expr(0), Cmp(0)}, {Expr(2), Cmp(2)}}));
    EXPECT_TRUE(extracted.empty());
    EXPECT_EQ(MemoryManager().AllocatedBytes(), before);  // key buffers freed
}

TEST_F(ScanConditions, RestoreRaisesForAHolderMissingAPartAndKeepsTheRest)
{
    struct Case {
        bool expression, comparison, keyBuffer;
        int32_t code;
    };
    // The rows with more than one part missing fix the order of the checks: expression first, then
    // comparison, then key buffer. With all three missing the code is 20060, not 20062.
    const Case cases[] = {
        {false, true, true, 20060},
        {false, false, false, 20060},
        {true, false, true, 20061},
        {true, false, false, 20061},
        {true, true, false, 20062},
    };
    const int64_t before = MemoryManager().AllocatedBytes();
    for (const Case& c : cases) {
        hooks.restored.clear();
        TVellumScanSearchConditionArray array;
        TVellumExtractedConditionList extracted;
        extracted.push_back(std::make_unique<ExtractedCondition>(MemoryManager().AllocMem(4), Cmp(0), Expr(0)));
        // The faulty holder stands between two complete ones, so the test can tell what happens
        // before it from what happens after it.
        extracted.push_back(std::make_unique<ExtractedCondition>(
            c.keyBuffer ? MemoryManager().AllocMem(4) : nullptr, c.comparison ? Cmp(1) : nullptr,
            c.expression ? Expr(1) : nullptr));
        extracted.push_back(std::make_unique<ExtractedCondition>(MemoryManager().AllocMem(4), Cmp(2), Expr(2)));

        const Raised r = RaisedBy([&] { array.RestoreConditions(extracted); });
        EXPECT_EQ(r.code, c.code);
        EXPECT_EQ(r.message, "Pointer is nil - Native error: " + std::to_string(c.code));
        // The first holder was put back; the faulty one and the one after stay.
        EXPECT_EQ(hooks.restored.size(), 1u);
        ASSERT_EQ(extracted.size(), 2u);
        EXPECT_EQ(extracted[1]->Comparison, Cmp(2));
    }
    // Holders that were never restored free their key buffers with the list.
    EXPECT_EQ(MemoryManager().AllocatedBytes(), before);
}

TEST(ScanConditionsWithoutHooks, BuildForIndexesExtractsNothing)
{
    // The previous hooks are put back by hand at the end, since this test does not use the
    // fixture.
    TVellumScanConditionHooks* previous = SetScanConditionHooks(nullptr);
    TVellumScanSearchConditionArray array;
    array.AddFromExpression(Expr(0));
    TVellumExtractedConditionList extracted;
    array.BuildForIndexes(kIndexDefs, extracted);
    EXPECT_EQ(array.Count(), 1);
    EXPECT_TRUE(extracted.empty());
    array.RestoreConditions(extracted);  // nothing to put back
    SetScanConditionHooks(previous);
}

// ---------------------------------------------------------------------------------------------
// Unique names

namespace {
// The digits after the prefix: 1 to 10 of them, no leading zero, at most 2147483646.
bool HasRandomSuffix(const std::string& name, const std::string& prefix)
{
    if (name.compare(0, prefix.size(), prefix) != 0) return false;
    const std::string digits = name.substr(prefix.size());
    // Checking the length and the characters first means stoll below cannot throw: ten digits fit
    // easily in 64 bits.
    if (digits.empty() || digits.size() > 10) return false;
    if (!std::all_of(digits.begin(), digits.end(), [](char ch) { return ch >= '0' && ch <= '9'; })) return false;
    // A lone 0 is a valid number; only a zero in front of further digits is refused.
    if (digits.size() > 1 && digits[0] == '0') return false;
    return std::stoll(digits) <= 2147483646LL;
}
} // namespace

TEST(MakeUniqueName, PrefixFollowedByARandomNumber)
{
    std::set<std::string> names;
    for (int i = 0; i < 200; ++i) {
        const std::string name = MakeUniqueName("Expr");
        ASSERT_TRUE(HasRandomSuffix(name, "Expr")) << name;
        names.insert(name);
    }
    // With more than two billion possible numbers a repeat among 200 draws is very unlikely; the
    // margin keeps the test steady even if one occurs.
    EXPECT_GT(names.size(), 190u);  // random, not a counter stuck on one value
    EXPECT_TRUE(HasRandomSuffix(MakeUniqueName(""), ""));
    EXPECT_TRUE(HasRandomSuffix(MakeUniqueName("TEMPORARY_TABLE_"), "TEMPORARY_TABLE_"));
}

TEST(MakeUniqueName, TwoThreadsDrawTheirOwnSequences)
{
    // Temporary tables of two sessions are named from two threads at once: the draws must not
    // race, and the two threads must not repeat each other's names.
    constexpr int kDraws = 2000;
    std::vector<std::string> first, second;
    // Each thread writes to its own vector, so the name generator is the only thing the two
    // threads share.
    auto draw = [](std::vector<std::string>& out) {
        for (int i = 0; i < kDraws; ++i) out.push_back(MakeUniqueName("TEMPORARY_TABLE_"));
    };
    // std::thread copies its arguments, so std::ref is needed for the names to reach the caller's
    // vector.
    std::thread a(draw, std::ref(first));
    std::thread b(draw, std::ref(second));
    // Both threads must have finished before their vectors are read.
    a.join();
    b.join();
    for (const auto* names : {&first, &second})
        for (const std::string& name : *names) ASSERT_TRUE(HasRandomSuffix(name, "TEMPORARY_TABLE_")) << name;
    std::set<std::string> all(first.begin(), first.end());
    all.insert(second.begin(), second.end());
    // 4000 draws form about 8 million pairs, which gives roughly 0.004 expected repeats among two
    // billion numbers, so the four that are allowed are ample. Two threads running the same
    // sequence would leave only about 2000 distinct names.
    EXPECT_GT(all.size(), static_cast<size_t>(2 * kDraws - 5));
    EXPECT_NE(first, second);
}

// ---------------------------------------------------------------------------------------------
// Stream form of the bits array

namespace {

std::vector<uint8_t> ContentOf(TVellumMemoryStream& stream)
{
    const auto* p = static_cast<const uint8_t*>(stream.Memory());
    return std::vector<uint8_t>(p, p + stream.GetSize());
}

std::unique_ptr<TVellumMemoryStream> StreamOf(const std::vector<uint8_t>& bytes)
{
    auto stream = std::make_unique<TVellumMemoryStream>();
    // Nothing is written for an empty vector, whose data pointer may be null. The rewind
    // afterwards lets a load start at the first byte.
    if (!bytes.empty()) stream->Write(bytes.data(), static_cast<int32_t>(bytes.size()));
    stream->SetPosition(0);
    return stream;
}

std::vector<bool> BitsOf(const TVellumBitsArray& bits)
{
    std::vector<bool> out;
    // Reading through GetBit up to the bit count leaves out the spare bits of the last byte, so
    // two arrays compare by content alone.
    for (int32_t i = 0; i < bits.BitCount(); ++i) out.push_back(bits.GetBit(i));
    return out;
}

} // namespace

TEST(BitsArrayStream, NineBitsAreFourPlusFourPlusTwoBytes)
{
    TVellumBitsArray bits;
    bits.SetSize(9);
    bits.SetBit(0, true);
    bits.SetBit(8, true);
    bits.SetBit(3, true);
    TVellumMemoryStream stream;
    bits.SaveToStream(stream);
    // The bit count 9 and the set-bit count 3 come first, each as four bytes with the low byte
    // first. Bits 0 and 3 make 1 + 8 = 0x09, and bit 8 is the lowest bit of the second byte. An
    // empty array is stored as the two zero counts alone.
    EXPECT_EQ(ContentOf(stream), (std::vector<uint8_t>{9, 0, 0, 0, 3, 0, 0, 0, 0x09, 0x01}));

    TVellumBitsArray empty;
    TVellumMemoryStream emptyStream;
    empty.SaveToStream(emptyStream);
    EXPECT_EQ(ContentOf(emptyStream), (std::vector<uint8_t>(8, 0)));
}

TEST(BitsArrayStream, RoundTripsReplaceTheContent)
{
    std::mt19937 rng(7);
    // The sizes sit on and around byte and 64-bit boundaries, where rounding mistakes would show.
    for (int32_t n : {0, 1, 7, 8, 9, 63, 64, 65, 1000}) {
        TVellumBitsArray saved;
        saved.SetSize(n);
        for (int32_t i = 0; i < n; ++i)
            if (rng() % 3 == 0) saved.SetBit(i, true);
        TVellumMemoryStream stream;
        const uint8_t before[3] = {0xAA, 0xBB, 0xCC};  // the form need not start at 0
        stream.Write(before, 3);
        saved.SaveToStream(stream);
        stream.Write(before, 1);  // and something may follow it

        TVellumBitsArray loaded;
        // The target starts out longer than most of the loaded forms and with its last bit set, so
        // anything left over from the old content would show in the count or the bits.
        loaded.SetSize(77);
        loaded.SetBit(76, true);
        stream.SetPosition(3);
        loaded.LoadFromStream(stream);
        SCOPED_TRACE(n);
        // Loading must stop right after its own bytes and leave the one trailing byte unread, so
        // that forms can follow one another in a stream.
        EXPECT_EQ(stream.GetPosition(), stream.GetSize() - 1);
        EXPECT_EQ(loaded.BitCount(), n);
        EXPECT_EQ(loaded.SetBitCount(), saved.SetBitCount());
        EXPECT_EQ(BitsOf(loaded), BitsOf(saved));
        if (n == 0) EXPECT_EQ(loaded.Bits(), nullptr);
        else EXPECT_EQ(MemoryManager().GetMemSize(loaded.Bits()), (n + 7) / 8);
    }
}

TEST(BitsArrayStream, SpareBitsOfTheLastByteAreIgnored)
{
    // 3 bits, one set, but the stored byte has all eight bits on.
    auto stream = StreamOf({3, 0, 0, 0, 1, 0, 0, 0, 0xF9});
    TVellumBitsArray bits;
    bits.LoadFromStream(*stream);
    EXPECT_EQ(bits.BitCount(), 3);
    EXPECT_EQ(bits.SetBitCount(), 1);
    EXPECT_EQ(bits.CountSetBits(), 1);
    // Growing to 8 brings the five spare bits into use. They have to read as zero, or the recount
    // would give 6 instead of 1.
    bits.SetSize(8);
    EXPECT_EQ(bits.CountSetBits(), 1);
    int32_t at = -1;
    EXPECT_TRUE(bits.FindBit(false, at));
    EXPECT_EQ(at, 1);
}

TEST(BitsArrayStream, TruncatedFormsRaiseAndLeaveTheArrayAlone)
{
    const std::vector<uint8_t> valid = {9, 0, 0, 0, 2, 0, 0, 0, 0x01, 0x01};
    for (size_t cut = 0; cut < valid.size(); ++cut) {
        // Cuts before byte 4 break the bit count and cuts from 4 to 7 break the set-bit count.
        // From 8 on both counts are complete but fewer than the 2 data bytes are left, which is
        // reported with the bit count's code again.
        const int32_t expected = cut < 4 ? 10401 : cut < 8 ? 10426 : 10401;
        TVellumBitsArray bits;
        // The array already holds something, so a load that changed it before all checks had
        // passed would be noticed below.
        bits.SetSize(12);
        bits.SetBit(11, true);
        auto stream = StreamOf(std::vector<uint8_t>(valid.begin(), valid.begin() + static_cast<std::ptrdiff_t>(cut)));
        const Raised r = RaisedBy([&] { bits.LoadFromStream(*stream); });
        SCOPED_TRACE(cut);
        EXPECT_EQ(r.code, expected);
        EXPECT_EQ(bits.BitCount(), 12);
        EXPECT_EQ(bits.SetBitCount(), 1);
        EXPECT_TRUE(bits.GetBit(11));
    }
}

TEST(BitsArrayStream, CorruptedCountsRaiseBeforeAnythingIsAllocated)
{
    struct Case {
        std::vector<uint8_t> bytes;
        int32_t code;
        const char* message;
    };
    // The bytes left are those after the two counts. 17 bits need 3 bytes where 2 remain, and
    // 2147483647 bits would need 256 MiB where 3 bytes remain. A set-bit count has to lie between
    // 0 and the bit count.
    const Case cases[] = {
        {{0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0}, 10401,
         "Invalid number of bits in stream - BitCount = -1 - Native error: 10401"},
        {{0xFF, 0xFF, 0xFF, 0x7F, 0, 0, 0, 0, 0, 0, 0}, 10401,
         "Invalid number of bits in stream - BitCount = 2147483647, bytes left = 3 - Native error: 10401"},
        {{17, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 10401,
         "Invalid number of bits in stream - BitCount = 17, bytes left = 2 - Native error: 10401"},
        {{8, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0}, 10426,
         "Invalid number of set bits in stream - SetBitCount = -1, BitCount = 8 - Native error: 10426"},
        {{8, 0, 0, 0, 9, 0, 0, 0, 0xFF}, 10426,
         "Invalid number of set bits in stream - SetBitCount = 9, BitCount = 8 - Native error: 10426"},
        {{0, 0, 0, 0, 1, 0, 0, 0}, 10426,
         "Invalid number of set bits in stream - SetBitCount = 1, BitCount = 0 - Native error: 10426"},
    };
    for (const Case& c : cases) {
        auto stream = StreamOf(c.bytes);
        TVellumBitsArray bits;
        const int64_t before = MemoryManager().AllocatedBytes();
        // The peak covers the whole process and may come from an earlier test, so only a rise
        // above it counts. One MiB of slack allows for small allocations while still catching the
        // 256 MiB block that the second row claims.
        const int64_t peakBefore = std::max(MemoryManager().PeakAllocatedBytes(), before);
        const Raised r = RaisedBy([&] { bits.LoadFromStream(*stream); });
        EXPECT_EQ(r.code, c.code);
        EXPECT_EQ(r.message, c.message);
        EXPECT_LT(MemoryManager().PeakAllocatedBytes(), peakBefore + (1 << 20));  // no block of the claimed size
        EXPECT_EQ(MemoryManager().AllocatedBytes(), before);
        EXPECT_EQ(bits.BitCount(), 0);
    }
}

TEST(BitsArrayStream, ShortWritesRaiseTheirOwnCodes)
{
    TVellumBitsArray bits;
    bits.SetSize(20);
    bits.SetBit(5, true);
    // 20 bits are stored as 4 + 4 + 3 = 11 bytes. Room for up to 3 bytes fails in the bit count, 4
    // to 7 in the set-bit count and 8 to 10 in the data, each with its own code.
    for (const auto& [room, code] : std::vector<std::pair<int32_t, int32_t>>{{0, 10398}, {3, 10398}, {4, 10427}, {7, 10427}, {8, 10400}, {10, 10400}}) {
        test_support::FullStream stream(room);
        const Raised r = RaisedBy([&] { bits.SaveToStream(stream); });
        EXPECT_EQ(r.code, code) << "room " << room;
        EXPECT_NE(r.message.find("Cannot write to stream."), std::string::npos) << r.message;
    }
    // Exactly 11 bytes of room is enough, which shows that nothing beyond the form itself is
    // written.
    test_support::FullStream exact(11);
    bits.SaveToStream(exact);
    EXPECT_EQ(exact.GetSize(), 11);
}
