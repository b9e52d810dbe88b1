/*
 * Checks how filters, ranges and search keys become index scans, first at the level of merging
 * bounds and then through whole searches and batch operations. The merge tests compare the records
 * kept before and after merging over a small grid of keys. The scan tests use a table whose values
 * follow from Id, so the expected records can be computed and compared with what a cursor returns.
 * Buffers for range and search keys belong to the tests: the cursor holds plain pointers to them,
 * so they are detached before being freed.
 */
#include "tests/engine/storage/VellumScanTestSupport.h"

#include <algorithm>
#include <set>

namespace vellum::test_support {
namespace {

using test_support::CodeOf;
using test_support::RaisedBy;

const char* KindName(uint8_t kind)
{
    // The kind's value is the array index, so the entries must stay in the order of the scan kind
    // constants. The text is used in failure messages; a value of 6 or more gives "?" and does not
    // read past the end.
    static const char* names[] = {"expr", "=", "<", ">", "<=", ">="};
    return kind < 6 ? names[kind] : "?";
}

// ---------------------------------------------------------------------------------------------
// Merging: every pair of bounds on a two-column index, with equal and unequal keys, in both
// orders and with every pair of key lengths, must keep exactly the (A, B) pairs that both
// conditions keep.

class MergeTest : public ScanFixture {
protected:
    void SetUp() override
    {
        ScanFixture::SetUp();
        c = &Create("T", {"A", "B"}, {{"AB", {"A", "B"}}});
        // The index is looked up by the object id of its definition, because Cond and the key
        // comparison need the index itself and not the cursor's definition of it.
        index = c->Table->IndexManager->GetIndex(c->IndexDefs.FindByName("AB")->ObjectID);
    }
    void TearDown() override
    {
        // The key buffers are returned through the cursor, so this has to happen before the base
        // class tears down.
        for (void* k : keys) c->FreeRecordBuffer(k);
        ScanFixture::TearDown();
    }
    TVellumScanSearchCondition Cond(uint8_t kind, int32_t a, int32_t b, int32_t count)
    {
        void* key = c->AllocRecordBuffer();
        // A condition stores just the pointer to its key. The fixture keeps the buffer until
        // TearDown, so conditions can be added to arrays, merged and read afterwards without their
        // keys disappearing.
        keys.push_back(key);
        c->InitRecordBuffer(key, false);
        c->Set("A", a, key);
        c->Set("B", b, key);
        TVellumScanSearchCondition cond;
        cond.Kind = kind;
        cond.KeyBuffer = key;
        // Both fields are filled in whatever the count, but the condition covers just the first
        // count columns. With a count of 1, A = 5 keeps (5, 0) as well as (5, 3), whatever B the
        // key holds.
        cond.KeyFieldCount = count;
        cond.IndexID = index->IndexDef.ObjectID;
        return cond;
    }
    // The grid points that every condition of the array keeps.
    std::set<std::pair<int, int>> Kept(const TVellumScanSearchConditionArray& conditions)
    {
        // The keys used by the pair test have A 3 or 5 and B 2 or 3. The grid from (2, 0) to (8,
        // 5) has values below, at, between and above them, so moving or dropping a bound changes
        // the resulting set.
        std::set<std::pair<int, int>> kept;
        void* record = c->AllocRecordBuffer();
        for (int a = 2; a <= 8; ++a)
            for (int b = 0; b <= 5; ++b) {
                c->InitRecordBuffer(record, false);
                c->Set("A", a, record);
                c->Set("B", b, record);
                bool all = true;
                for (int32_t i = 0; i < conditions.Count() && all; ++i)
                    all = KeyConditionHolds(*index, record, *conditions[i]);
                if (all) kept.insert({a, b});
            }
        c->FreeRecordBuffer(record);
        return kept;
    }

    ScanCursor* c = nullptr;
    TVellumIndex* index = nullptr;
    std::vector<void*> keys;
};

TEST_F(MergeTest, EveryPairOfBoundsKeepsExactlyTheRecordsBothKeep)
{
    // Equal leading values, the first smaller, and the first greater. Together with the key
    // lengths and five kinds on each side this makes 5 * 5 * 3 * 4 = 300 merges.
    const std::pair<int, int> keyPairs[] = {{5, 5}, {3, 5}, {5, 3}};
    const std::pair<int, int> counts[] = {{1, 1}, {1, 2}, {2, 1}, {2, 2}};
    int unsatisfiable = 0;
    for (uint8_t p = 1; p <= 5; ++p)
        for (uint8_t q = 1; q <= 5; ++q)
            for (auto [va, vb] : keyPairs)
                for (auto [cp, cq] : counts) {
                    TVellumScanSearchConditionArray conditions;
                    // The B values 2 and 3 differ on purpose. With equal A and both columns in
                    // use, the keys (5, 2) and (5, 3) are still unequal, while with a single
                    // column they count as the same bound.
                    conditions.Add(Cond(p, va, 2, cp));
                    conditions.Add(Cond(q, vb, 3, cq));
                    // Computed before the merge, which may change the array and its conditions in
                    // place.
                    const auto expected = Kept(conditions);
                    const bool ok = MergeScanConditions(*c->Table->IndexManager, conditions);
                    SCOPED_TRACE(std::string("A") + (cp == 2 ? "B " : " ") + KindName(p) + " " + std::to_string(va) +
                                 " and A" + (cq == 2 ? "B " : " ") + KindName(q) + " " + std::to_string(vb));
                    if (!ok) {
                        ++unsatisfiable;
                        // Refusing is allowed only if no grid point qualifies. The reverse is not
                        // demanded: a merge may succeed on bounds that keep nothing, as long as
                        // the merged conditions keep nothing either.
                        EXPECT_TRUE(expected.empty()) << "refused although records qualify";
                        EXPECT_EQ(conditions.Count(), 2) << "a refused merge leaves the array as it was";
                    } else {
                        EXPECT_EQ(Kept(conditions), expected);
                        EXPECT_LE(conditions.Count(), 2);
                    }
                }
    // Guards the test itself: without one refused merge, the branch for contradictions would have
    // gone unchecked.
    EXPECT_GT(unsatisfiable, 0);
}

TEST_F(MergeTest, BoundsThatMeetBecomeOneCondition)
{
    struct Case {
        uint8_t p;
        int32_t pa;
        uint8_t q;
        int32_t qa;
        uint8_t kind;
        int32_t key;
    };
    // With equal keys the stricter kind wins, so <= 5 and < 5 become < 5. With unequal keys on the
    // same side the tighter key wins together with its own kind: > 3 and >= 5 become >= 5. An
    // equality inside the other bound absorbs it, as = 4 does with >= 2.
    const Case cases[] = {
        {ScanKindGreaterOrEqual, 5, ScanKindLessOrEqual, 5, ScanKindEqual, 5},  // x >= 5 and x <= 5
        {ScanKindLessOrEqual, 5, ScanKindLess, 5, ScanKindLess, 5},             // x <= 5 and x < 5
        {ScanKindLess, 5, ScanKindLessOrEqual, 5, ScanKindLess, 5},
        {ScanKindLessOrEqual, 5, ScanKindLess, 7, ScanKindLessOrEqual, 5},
        {ScanKindLessOrEqual, 7, ScanKindLess, 5, ScanKindLess, 5},
        {ScanKindGreater, 3, ScanKindGreaterOrEqual, 5, ScanKindGreaterOrEqual, 5},
        {ScanKindEqual, 4, ScanKindGreaterOrEqual, 2, ScanKindEqual, 4},
    };
    for (const Case& k : cases) {
        TVellumScanSearchConditionArray conditions;
        conditions.Add(Cond(k.p, k.pa, 0, 1));
        conditions.Add(Cond(k.q, k.qa, 0, 1));
        ASSERT_TRUE(MergeScanConditions(*c->Table->IndexManager, conditions));
        ASSERT_EQ(conditions.Count(), 1) << KindName(k.p) << " " << KindName(k.q);
        EXPECT_EQ(conditions[0]->Kind, k.kind) << KindName(k.p) << " " << KindName(k.q);
        // The remaining condition's key is read back too, since the right kind with the wrong key
        // would describe another range.
        EXPECT_EQ(c->Get("A", conditions[0]->KeyBuffer), k.key);
    }
}

TEST_F(MergeTest, ContradictionsAndDuplicates)
{
    TVellumScanSearchConditionArray contradiction;
    contradiction.Add(Cond(ScanKindEqual, 5, 0, 1));
    contradiction.Add(Cond(ScanKindEqual, 6, 0, 1));
    EXPECT_FALSE(MergeScanConditions(*c->Table->IndexManager, contradiction));
    EXPECT_EQ(contradiction.Count(), 2);

    // The third condition repeats the first and has to vanish, although the two are not
    // neighbours. > 2 and < 6 bound opposite ends and cannot be expressed as one condition, so two
    // remain.
    TVellumScanSearchConditionArray duplicates;
    duplicates.Add(Cond(ScanKindGreater, 2, 0, 1));
    duplicates.Add(Cond(ScanKindLess, 6, 0, 1));
    duplicates.Add(Cond(ScanKindGreater, 2, 0, 1));
    ASSERT_TRUE(MergeScanConditions(*c->Table->IndexManager, duplicates));
    EXPECT_EQ(duplicates.Count(), 2);
}

// ---------------------------------------------------------------------------------------------
// Searches over a table

class ScanTest : public ScanFixture {
protected:
    void SetUp() override
    {
        ScanFixture::SetUp();
        // Id, A and B each lead at least one index, and Id's index is unique. A filter can
        // therefore be served by an index other than the one that sets the order.
        c = &Create("Items", {"Id", "A", "B"},
                    {{"ById", {"Id"}, true}, {"ByA", {"A"}}, {"ByB", {"B"}}, {"ByAB", {"A", "B"}}});
        // Id, A, B: A descends with Id, B is Id mod 4.
        for (int32_t id = 1; id <= 40; ++id) Insert(*c, {id, 41 - id, id % 4});
    }
    std::vector<int32_t> Brute(const std::function<bool(int32_t id, int32_t a, int32_t b)>& keep)
    {
        std::vector<int32_t> ids;
        for (int32_t id = 1; id <= 40; ++id)
            if (keep(id, 41 - id, id % 4)) ids.push_back(id);
        return ids;
    }
    ScanCursor* c = nullptr;
};

TEST_F(ScanTest, ContradictoryFiltersReadNoRecord)
{
    int reads = 0;
    // The callback accepts each record and merely counts, so the counter tells whether a scan got
    // as far as reading.
    c->FilterCallback = [&](void*) {
        ++reads;
        return true;
    };
    // The contradiction is between two conditions on one field, which the merge can detect before
    // a scan begins. An empty result alone would not prove that; the zero count does.
    for (const char* filter : {"A = 5 AND A = 6", "A > 5 AND A < 3", "Id = 5 AND Id = 6"}) {
        c->Filter(filter);
        EXPECT_TRUE(Seen(*c, "Id").empty()) << filter;
        EXPECT_EQ(reads, 0) << filter;
    }
    // The two bounds meet at A = 5, which is Id 36 because A is 41 - Id. The counter then rises,
    // which shows that the zeros above were not caused by a callback that is never called.
    c->Filter("A >= 5 AND A <= 5");
    EXPECT_EQ(Seen(*c, "Id"), std::vector<int32_t>{36});
    EXPECT_GT(reads, 0);
    // The extracted comparisons are back in the filter afterwards.
    EXPECT_FALSE(c->FilterExpression->IsEmpty());
}

TEST_F(ScanTest, EachScanKindGivesTheFilteredRecordsInTheCursorsOrder)
{
    struct Case {
        const char* order;
        const char* filter;
        std::function<bool(int32_t, int32_t, int32_t)> keep;
    };
    const Case cases[] = {
        // no usable index range: a walk in store order
        {"", "B = 2 AND Id > 10", [](int32_t id, int32_t, int32_t b) { return b == 2 && id > 10; }},
        // no active index, indexed filter: record-ID order, which is store order here
        {"", "A >= 30", [](int32_t, int32_t a, int32_t) { return a >= 30; }},
        // the filter is served by the active index
        {"ByA", "A > 20 AND A <= 25", [](int32_t, int32_t a, int32_t) { return a > 20 && a <= 25; }},
        // served by another index: still the active index's order, equal keys (B) where the
        // active index holds them, distinct ones (A, then A and B) by their keys
        {"ByB", "A < 15", [](int32_t, int32_t a, int32_t) { return a < 15; }},
        {"ByA", "B = 2", [](int32_t, int32_t, int32_t b) { return b == 2; }},
        {"ByAB", "Id > 25", [](int32_t id, int32_t, int32_t) { return id > 25; }},
        {"ByA", "Id = 7", [](int32_t id, int32_t, int32_t) { return id == 7; }},
        {"ByB", "Id = 99", [](int32_t id, int32_t, int32_t) { return id == 99; }},
        {"ByB", "B = 1 AND A > 30", [](int32_t, int32_t a, int32_t b) { return b == 1 && a > 30; }},
    };
    for (const Case& k : cases) {
        // The expected list comes from an unfiltered walk in the same order, thinned out by keep.
        // Records with equal keys, such as the ten for each B, are thus expected in the order the
        // index itself gives them, with no assumption made here.
        c->ClearFilter();
        c->Order(k.order);
        std::vector<int32_t> expected;
        for (int32_t id : Seen(*c, "Id"))
            if (k.keep(id, 41 - id, id % 4)) expected.push_back(id);
        c->Filter(k.filter);
        EXPECT_EQ(Seen(*c, "Id"), expected) << k.order << ": " << k.filter;
    }
}

TEST_F(ScanTest, SearchFlagKeepsTheServingIndexOrder)
{
    c->Order("ByB");
    std::vector<int32_t> expected;
    // A < 9 is the same as Id > 32, since Id 33 has A = 8. The list is in ByB's order, although
    // the filter is on A.
    for (int32_t id : Seen(*c, "Id"))
        if (id > 32) expected.push_back(id);
    c->Filter("A < 9");
    EXPECT_EQ(Seen(*c, "Id"), expected);
    c->SearchFlag = true;
    // The view was filled by the Seen call before the flag was set, so it is reset to be built
    // again with the flag in effect.
    c->View->Reset(false);
    // A ascends as Id descends.
    EXPECT_EQ(Seen(*c, "Id"), (std::vector<int32_t>{40, 39, 38, 37, 36, 35, 34, 33}));
}

// A range on a two-column key and a filter on its first column, both on one index: every bound
// pair, in index order.
TEST_F(ScanFixture, RangesCombineWithFiltersOnTwoColumnKeys)
{
    ScanCursor& p = Create("Pairs", {"A", "B"}, {{"AB", {"A", "B"}}});
    for (int32_t a = 0; a <= 6; ++a)
        for (int32_t b = 0; b <= 3; ++b) Insert(p, {a, b});
    p.Order("AB");
    void* key = p.AllocRecordBuffer();
    p.InitRecordBuffer(key, false);
    // The range key is (3, 1), in the middle of the grid. Filter values 2, 3 and 4 then lie
    // before, on and after its leading column.
    p.Set("A", 3, key);
    p.Set("B", 1, key);
    const char* ops[] = {"=", "<", ">", "<=", ">="};
    auto holds = [](const char* op, int x, int y) {
        const std::string o = op;
        return o == "=" ? x == y : o == "<" ? x < y : o == ">" ? x > y : o == "<=" ? x <= y : x >= y;
    };
    for (int side = 0; side < 2; ++side)
        for (bool exclusive : {false, true})
            for (const char* op : ops)
                for (int32_t value : {2, 3, 4}) {
                    // One side of the range is open in each round, marked by a null key. Setting
                    // the counts and exclusive flags for both sides does no harm, because they
                    // matter only where a key is present.
                    p.RangeStartKey = side == 0 ? key : nullptr;
                    p.RangeEndKey = side == 1 ? key : nullptr;
                    p.StartKeyFieldCount = p.EndKeyFieldCount = 2;
                    p.StartExclusive = p.EndExclusive = exclusive;
                    p.Filter("A " + std::string(op) + " " + std::to_string(value));
                    std::vector<int32_t> expected;
                    for (int32_t a = 0; a <= 6; ++a)
                        for (int32_t b = 0; b <= 3; ++b) {
                            // Compares (a, b) with (3, 1), leading column first: (2, 3) gives -1
                            // although its B is greater, (3, 0) gives -1, (3, 1) gives 0 and (3,
                            // 2) gives 1.
                            const int c = a != 3 ? (a < 3 ? -1 : 1) : (b < 1 ? -1 : (b > 1 ? 1 : 0));
                            const bool inRange = side == 0 ? (exclusive ? c > 0 : c >= 0) : (exclusive ? c < 0 : c <= 0);
                            // B never exceeds 3, so A * 10 + B is unique for each pair. The loops
                            // run in ascending A and then B, which is the index order the scan has
                            // to return.
                            if (inRange && holds(op, a, value)) expected.push_back(a * 10 + b);
                        }
                    std::vector<int32_t> seen;
                    // The position is reset after the range and filter have changed, so the walk
                    // starts from the beginning of the new combination.
                    p.SetToBegin();
                    while (p.Table->GetRecord(&p, grmNext) == grOK) seen.push_back(p.Get("A") * 10 + p.Get("B"));
                    EXPECT_EQ(seen, expected) << (side == 0 ? "from " : "to ") << (exclusive ? "(3,1) excl, A " : "(3,1), A ")
                                              << op << " " << value;
                }
    p.RangeStartKey = p.RangeEndKey = nullptr;
    p.FreeRecordBuffer(key);
}

TEST_F(ScanTest, LocateFindsTheFirstMatchInOrderAndPassesTheFilter)
{
    c->Order("ByA");
    TVellumExpression locate;
    ParseFilter(locate, c, "B = 1", false, false);
    // Id 37 has B = 1 and A = 4, the lowest A among the records with B = 1. Under the filter Id <
    // 30 the answer moves to Id 29, with A = 12, though the expression is unchanged.
    ASSERT_TRUE(c->Table->LocateByExpression(c, &locate));
    EXPECT_EQ(c->Get("Id"), 37);  // highest Id with B = 1: lowest A
    c->Filter("Id < 30");
    ASSERT_TRUE(c->Table->LocateByExpression(c, &locate));
    EXPECT_EQ(c->Get("Id"), 29);

    // Not found: the cursor stays where it was.
    TVellumExpression none;
    ParseFilter(none, c, "B = 7", false, false);
    // B is Id mod 4 and can never be 7, so the search is certain to fail. A null expression is a
    // different matter and raises an error.
    const TVellumRecordID before = c->CurrentRecordID;
    EXPECT_FALSE(c->Table->LocateByExpression(c, &none));
    EXPECT_EQ(c->CurrentRecordID, before);
    EXPECT_EQ(CodeOf([&] { c->Table->LocateByExpression(c, nullptr); }), 11375);
}

TEST_F(ScanTest, GotoKeyUsesTheSearchKey)
{
    c->Order("ByA");
    void* key = c->AllocRecordBuffer();
    c->InitRecordBuffer(key, false);
    c->Set("A", 10, key);
    c->SearchKeyBuffer = key;
    c->KeyFieldCount = 1;
    ASSERT_TRUE(c->Table->LocateByCondition(c, ScanKindGreaterOrEqual));
    // The search sets the current record ID; the record is read explicitly before its field is
    // compared.
    Read(*c, c->CurrentRecordID);
    EXPECT_EQ(c->Get("A"), 10);
    // A ends at 40, so 99 has no equal. The key buffer is changed in place, and the next search
    // uses the new value without the cursor being told.
    c->Set("A", 99, key);
    EXPECT_FALSE(c->Table->LocateByCondition(c, ScanKindEqual));
    c->SearchKeyBuffer = nullptr;
    c->FreeRecordBuffer(key);
}

TEST_F(ScanTest, FirstMatchOnlyAndBackwardSearches)
{
    TVellumExpression e;
    ParseFilter(e, c, "B = 3", false, false);
    TVellumRecordID id;
    // The search runs from the end. B = 3 holds for Ids 3, 7, up to 39, so store order gives 39.
    // In A's order the last is the record with the highest A, which is Id 3 with A = 38.
    ASSERT_TRUE(c->Table->LocateRecord(c, &e, false, nullptr, &id, false, true, nullptr));
    Read(*c, id);
    EXPECT_EQ(c->Get("Id"), 39);  // the last one in store order
    c->Order("ByA");
    ASSERT_TRUE(c->Table->LocateRecord(c, &e, false, nullptr, &id, false, true, nullptr));
    Read(*c, id);
    EXPECT_EQ(c->Get("Id"), 3);  // the last one in A's order
    // With these flags only a match is demanded: which of the ten records with B = 3 is returned
    // is left open.
    ASSERT_TRUE(c->Table->LocateRecord(c, &e, true, nullptr, &id, true, true, nullptr));
    Read(*c, id);
    EXPECT_EQ(c->Get("B"), 3);
}

// ---------------------------------------------------------------------------------------------
// Batch operations

TEST_F(ScanTest, DeleteThroughAFilterDeletesOnlyTheFilteredRecords)
{
    c->Filter("B = 0");
    ASSERT_TRUE(c->View == nullptr || !c->View->Complete());  // not built yet
    c->DeleteAllRecords();
    EXPECT_EQ(c->Table->GetTotalRecordCount(), 30);
    // Column reads past the filter, which still selects B = 0 here. Otherwise this loop would see
    // nothing and prove nothing.
    for (int32_t b : Column(*c, "B")) EXPECT_NE(b, 0);
    // The view is built anew: it is empty now.
    EXPECT_TRUE(Seen(*c, "Id").empty());
    c->ClearFilter();
    EXPECT_EQ(Seen(*c, "Id").size(), 30u);

    // A range on the active index limits the delete the same way.
    c->Order("ById");
    void* end = c->AllocRecordBuffer();
    c->InitRecordBuffer(end, false);
    // The end key is inclusive. Ids 4 and 8 went with the first delete, so the range up to 10
    // holds eight records, and 30 - 8 leaves 22, starting at Id 11.
    c->Set("Id", 10, end);
    c->RangeEndKey = end;
    c->EndKeyFieldCount = 1;
    c->DeleteAllRecords();
    c->RangeEndKey = nullptr;
    c->FreeRecordBuffer(end);
    EXPECT_EQ(c->Table->GetTotalRecordCount(), 22);
    EXPECT_EQ(Column(*c, "Id").front(), 11);
}

TEST_F(ScanTest, DeleteWithoutViewEmptiesTheTableAndItsIndexes)
{
    c->DeleteAllRecords();
    EXPECT_EQ(c->Table->GetTotalRecordCount(), 0);
    // Id 1 existed before and its index is unique, so this insert succeeds only if the index was
    // emptied along with the records. The walk by ByA then checks that no old entry is left there.
    Insert(*c, {1, 1, 1});
    c->Order("ByA");
    EXPECT_EQ(Seen(*c, "Id"), std::vector<int32_t>{1});
}

TEST_F(ScanTest, UpdateChangesTheViewsRecordsAndTheirIndexEntries)
{
    c->Filter("B = 1");
    TVellumVariant v;
    v.SetAsInteger(100);
    // The field is called A but named "a" here, so the lookup of names must ignore case.
    c->UpdateAllRecords({"a"}, {&v}, false);
    // Original values of A end at 40, so 100 identifies an updated record. The comparison works
    // both ways: records with B = 1 have it, and the others do not.
    for (const auto& row : Rows(*c)) EXPECT_EQ(row[1] == 100, row[2] == 1);
    c->ClearFilter();
    c->Order("ByA");
    std::vector<int32_t> a;
    // The value A should now have is computed from each Id in the order of the walk. The list is
    // sorted only if the ten changed records moved to the end of the index.
    for (int32_t id : Seen(*c, "Id")) a.push_back(id % 4 == 1 ? 100 : 41 - id);
    EXPECT_TRUE(std::is_sorted(a.begin(), a.end()));
    c->Filter("A = 100");
    EXPECT_EQ(Seen(*c, "Id").size(), 10u);
}

TEST_F(ScanTest, UpdateErrors)
{
    TVellumVariant v;
    v.SetAsInteger(1);
    struct Case {
        std::vector<std::string> names;
        std::vector<TVellumVariant*> values;
        int32_t code;
        const char* text;
    };
    // In the message ItemNo is the number of values and ItemCount the number of names. Two empty
    // lists are refused as well, although their sizes agree. "Nope" comes after a valid name, so
    // names must be resolved before the first record is written.
    const Case cases[] = {
        {{"A", "B"}, {&v, &v, &v}, 11448, "Invalid item number - ItemNo = 3, ItemCount = 2"},
        {{}, {}, 11448, "Invalid item number - ItemNo = 0, ItemCount = 0"},
        {{"A", "Nope"}, {&v, &v}, 11447, "Cannot find field Nope in table Items"},
    };
    for (const Case& k : cases) {
        auto r = RaisedBy([&] { c->Table->UpdateAllRecords(c, k.names, false, k.values); });
        ASSERT_TRUE(r);
        EXPECT_EQ(r->code, k.code);
        EXPECT_EQ(r->message.rfind(k.text, 0), 0u) << r->message;
    }
    // The first record is Id 1 with A = 40; an update that had begun would have set it to 1.
    EXPECT_EQ(Column(*c, "A").front(), 40);  // nothing changed
}

TEST_F(ScanTest, UpdateChecksConstraintsPerRecord)
{
    // Id is unique: setting every Id to 5 fails at the first record that is not Id 5.
    TVellumVariant v;
    v.SetAsInteger(5);
    // The filter leaves Ids 1 and 2, while Id 5 stays in the table outside it. The duplicate check
    // therefore has to look at the whole table and not just at the cursor's records.
    c->Filter("Id < 3");
    auto r = RaisedBy([&] { c->UpdateAllRecords({"Id"}, {&v}, false); });
    ASSERT_TRUE(r);
    EXPECT_EQ(r->code, 30320);
}

} // namespace
} // namespace vellum::test_support

namespace vellum::test_support {
namespace {

// The key of GotoKey comes first among the conditions: an equality on the leading column that
// stays next to a two-column range bound must still be the walk's lower bound.
TEST_F(ScanFixture, GotoKeyInsideATwoColumnRange)
{
    ScanCursor& p = Create("Pairs", {"A", "B"}, {{"AB", {"A", "B"}}});
    for (int32_t a = 0; a < 100; ++a)
        for (int32_t b = 0; b <= 1; ++b) Insert(p, {a, b});
    p.Order("AB");
    // (A, B) < (1, 1) and A = 1: only (1, 0).
    void* end = p.AllocRecordBuffer();
    p.InitRecordBuffer(end, false);
    // The range ends before (1, 1), so of the two records with A = 1 just (1, 0) is inside.
    p.Set("A", 1, end);
    p.Set("B", 1, end);
    p.RangeEndKey = end;
    p.EndKeyFieldCount = 2;
    p.EndExclusive = true;
    void* key = p.AllocRecordBuffer();
    p.InitRecordBuffer(key, false);
    p.Set("A", 1, key);
    p.SearchKeyBuffer = key;
    // The search key covers A alone, so it is shorter than the range key and the two cannot be
    // folded into a single equality.
    p.KeyFieldCount = 1;
    ASSERT_TRUE(p.Table->LocateByCondition(&p, ScanKindEqual));
    Read(p, p.CurrentRecordID);
    EXPECT_EQ(p.Get("A") * 10 + p.Get("B"), 10);
    // A = 2 exists in the table but lies beyond the range's end, so the search must respect the
    // range and not just find the key.
    p.Set("A", 2, key);
    EXPECT_FALSE(p.Table->LocateByCondition(&p, ScanKindEqual));
    p.RangeEndKey = nullptr;
    p.SearchKeyBuffer = nullptr;
    p.FreeRecordBuffer(end);
    p.FreeRecordBuffer(key);
}

} // namespace
} // namespace vellum::test_support
