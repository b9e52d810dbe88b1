/*
 * Checks a B-tree index over a memory table against a plain map of rows kept beside the table.
 * IndexTable changes table and map together, so existing indexes are maintained by the table's own
 * insert, update and delete. Walk and RangeSlots read an index through its two reading interfaces
 * and give lists of slots, which are compared with lists worked out from the map. The random
 * fixture refills the same table and eight indexes for each test; the small one starts empty and
 * each test adds what it needs. Record images for lookups and deletes are rebuilt from the map, so
 * a change made to the table alone would make later lookups miss.
 */
#include "engine/storage/VellumBTreeIndex.h"

#include "engine/storage/VellumBaseEngine.h"
#include "engine/storage/VellumCursor.h"
#include "engine/storage/VellumMemEngine.h"
#include "engine/storage/VellumTypes.h"
#include "tests/support/EngineErrors.h"
#include "tests/support/NullCursor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

using namespace vellum;

namespace {

using test_support::CodeOf;
using test_support::Raised;
using test_support::RaisedBy;

constexpr int32_t Session = -2;  // the cursors here have no session

// The table layer needs only the fields and helpers of a cursor.
using TestCursor = test_support::NullCursor;

// The test's own picture of one record, from which its bytes are rebuilt when a call needs them.
// An empty optional stands for NULL. An empty name is also written as NULL, so a row named ""
// would differ here from what the table holds.
struct Row {
    int32_t id = 0;
    std::optional<int32_t> grp;
    std::optional<std::string> name;
    // Filled in by Insert from the ID the table assigned. Its PageNo is what the tests call a slot
    // and is the key of the map of rows.
    TVellumRecordID rid;
};

// A memory table (Id INTEGER, Grp INTEGER, Name CHAR(12), Pad CHAR(500)) whose records are inserted, updated
// and deleted through the table, so that its indexes are kept by the table as in real use.
class IndexTable {
public:
    IndexTable()
    {
        // Runs for each table and so several times in one process, which means the registration
        // has to bear being repeated. It comes before any AddIndex, which expects the table's
        // index manager to hand back a TVellumBTreeIndex.
        RegisterBTreeIndex();
        cursor.TableName = "items";
        table = static_cast<TVellumMemoryTableData*>(database.CreateTableData(&cursor));
        TVellumFieldDefs fields;
        // Fields are numbered in the order they are added: Id 0, Grp 1, Name 2, Pad 3. Record and
        // the direct field reads in the tests use these numbers, so another field belongs at the
        // end.
        auto* id = fields.Add();
        id->Name = "Id";
        id->SetFieldType(FieldTypes::Integer, 0);
        auto* grp = fields.Add();
        grp->Name = "Grp";
        grp->SetFieldType(FieldTypes::Integer, 0);
        auto* name = fields.Add();
        name->Name = "Name";
        name->SetFieldType(FieldTypes::Char, 12);
        // A wide copy of Name: its index holds a few entries per page, so its tree is deep.
        auto* pad = fields.Add();
        pad->Name = "Pad";
        pad->SetFieldType(FieldTypes::Char, 500);
        TVellumIndexDefs indexes;
        TVellumConstraintDefs constraints;
        table->CreateTable(&cursor, fields, indexes, constraints);
        // Read after CreateTable, which lays out the fields. The record buffers of the tests are
        // sized from it.
        recordSize = table->RecordDataSize();
    }
    ~IndexTable()
    {
        // An exception between setting and clearing a buffer leaves the cursor pointing into a
        // vector that is already gone. Both pointers are therefore cleared before the members are
        // destroyed; the cursor goes before the database because it is declared after it.
        cursor.RecordBuffer = nullptr;
        cursor.OldRecordBuffer = nullptr;
    }

    const TVellumFieldDefs& Fields() const { return table->FieldManager->FieldDefs; }

    std::vector<uint8_t> Record(int32_t id, std::optional<int32_t> grp, const std::optional<std::string>& name) const
    {
        // Starting from zeros gives the same bytes for the same values each time, with no
        // leftovers in the unused tail of a text field.
        std::vector<uint8_t> buffer(static_cast<size_t>(recordSize), 0);
        SetRecordFieldData(0, Fields(), &id, buffer.data());
        // A null data pointer stores NULL. A present value is stored as it is, 0 included, so Grp
        // 0 and NULL stay different keys.
        if (grp) SetRecordFieldData(1, Fields(), &*grp, buffer.data());
        else SetRecordFieldData(1, Fields(), nullptr, buffer.data());
        // Name and Pad get the same text, so an index on Pad orders the rows as one on Name does,
        // but over many more pages. A missing name and an empty one both become NULL.
        for (int32_t field : {2, 3}) {
            if (name && !name->empty()) SetRecordFieldData(field, Fields(), name->c_str(), buffer.data());
            else SetRecordFieldData(field, Fields(), nullptr, buffer.data());
        }
        return buffer;
    }
    std::vector<uint8_t> Record(const Row& row) const { return Record(row.id, row.grp, row.name); }

    // A key record for conditions: only Grp (and Id) set.
    std::vector<uint8_t> GrpKey(std::optional<int32_t> grp, int32_t id = 0) const { return Record(id, grp, std::nullopt); }

    // Stores the record through the cursor, then reads back the ID the table gave it. The returned
    // reference points into a std::map, so it survives later inserts and updates and ends only
    // when that slot is deleted.
    Row& Insert(int32_t id, std::optional<int32_t> grp, std::optional<std::string> name)
    {
        Row row{id, grp, std::move(name), {}};
        std::vector<uint8_t> buffer = Record(row);
        cursor.RecordBuffer = buffer.data();
        EXPECT_TRUE(table->InsertRecord(&cursor));
        cursor.RecordBuffer = nullptr;
        row.rid = cursor.CurrentRecordID;
        rows[row.rid.PageNo] = row;
        return rows[row.rid.PageNo];
    }

    // Hands the table both images of the record, old and new, since an index needs the old key to
    // find its entry and the new key to place it again.
    void Update(int32_t slot, std::optional<int32_t> grp, std::optional<std::string> name)
    {
        Row& row = rows.at(slot);
        // Built before the row is changed, because Record reads the row: one line later it would
        // give the new image twice.
        std::vector<uint8_t> before = Record(row);
        row.grp = grp;
        row.name = std::move(name);
        std::vector<uint8_t> after = Record(row);
        cursor.OldRecordBuffer = before.data();
        cursor.RecordBuffer = after.data();
        cursor.CurrentRecordID = row.rid;
        EXPECT_TRUE(table->UpdateRecord(&cursor));
        cursor.RecordBuffer = nullptr;
        cursor.OldRecordBuffer = nullptr;
    }

    void Delete(int32_t slot)
    {
        // Scratch space of record size, not the old image. The record ID alone names what goes, so
        // the index keys to remove cannot come from what is passed in here.
        std::vector<uint8_t> buffer(static_cast<size_t>(recordSize), 0);
        cursor.RecordBuffer = buffer.data();
        cursor.CurrentRecordID = rows.at(slot).rid;
        EXPECT_TRUE(table->DeleteRecord(&cursor));
        cursor.RecordBuffer = nullptr;
        rows.erase(slot);
    }

    // Creates the index through the table, which builds it over the rows already present; later
    // changes made through the table keep it up to date. Each column is a name, a descending flag
    // and a case-insensitive flag. The pointer is borrowed from the index manager and is not to be
    // used after DropIndex.
    TVellumBTreeIndex* AddIndex(const std::string& name, const std::vector<TVellumIndexColumn>& columns,
                                bool unique = false)
    {
        TVellumIndexDef def;
        def.Name = name;
        def.Columns = columns;
        def.Unique = unique;
        const int32_t id = table->CreateIndex(def, &cursor);
        auto* index = dynamic_cast<TVellumBTreeIndex*>(table->IndexManager->GetIndex(id));
        // Does not stop the test: a failed lookup or cast is reported here, and the caller still
        // receives the null pointer.
        EXPECT_NE(index, nullptr);
        return index;
    }

    TVellumMemoryPageManager& Pages() const { return *static_cast<TVellumMemoryPageManager*>(table->GetPageManager()); }

    TVellumMemoryDatabaseData database;
    TestCursor cursor;
    TVellumMemoryTableData* table = nullptr;
    int32_t recordSize = 0;
    std::map<int32_t, Row> rows;  // by slot
};

// Record IDs in index order, read the way a cursor reads: GetRecord from one end.
std::vector<TVellumRecordID> Walk(TVellumBTreeIndex& index, int32_t recordSize, bool forward)
{
    std::vector<uint8_t> buffer(static_cast<size_t>(recordSize), 0);
    // One request serves the whole walk. The ID and record left in it by one call are the position
    // the next call steps from, so a new request per step would lose the place.
    TVellumRecordRequest request;
    request.SessionID = Session;
    request.RecordBuffer = buffer.data();
    // Exactly one flag is set: the position before the first entry for a forward walk, or after
    // the last for a backward one. The first read therefore returns the end entry itself instead
    // of stepping over it.
    request.AtBegin = forward;
    request.AtEnd = !forward;
    std::vector<TVellumRecordID> ids;
    for (;;) {
        request.Mode = forward ? grmNext : grmPrior;
        index.GetRecord(Session, request);
        if (request.Result != grOK) break;
        ids.push_back(request.RecordID);
    }
    // The loop stops on any result other than grOK, grError included. This check tells a walk that
    // broke off from one that reached its end.
    EXPECT_EQ(request.Result, forward ? grEOF : grBOF);
    return ids;
}

void CheckTree(TVellumBTreeIndex& index)
{
    // An index without a root page has no tree to check.
    if (index.RootPageNo() == -1) return;
    TVellumBTreePageHold root(&index, index.GetPage(Session, index.RootPageNo()));
    // The check starts at the root with an empty path. Nothing it returns is compared, so a
    // damaged tree fails the test through an exception from CheckIntegrity.
    TVellumKeyPath path;
    root->CheckIntegrity(Session, path);
}

// Builds one bound of a range. It keeps a bare pointer to the key record's bytes, so the vector
// must outlive the condition and must not be resized; taking it by non-const reference also rules
// out passing a temporary. keyFieldCount says how many leading index columns count. IndexID is 1
// for any index, because the tests call the index directly.
TVellumScanSearchCondition Condition(uint8_t kind, std::vector<uint8_t>& keyRecord, int32_t keyFieldCount = 1)
{
    TVellumScanSearchCondition condition;
    condition.Kind = kind;
    condition.KeyBuffer = keyRecord.data();
    condition.KeyFieldCount = keyFieldCount;
    condition.IndexID = 1;
    return condition;
}

// Walks a range from its start; the slots in walk order.
std::vector<int32_t> RangeSlots(TVellumBTreeIndex& index, int32_t recordSize, TVellumScanSearchCondition* start,
                                TVellumScanSearchCondition* end, bool forward,
                                std::optional<TVellumRecordID> from = std::nullopt,
                                std::vector<uint8_t>* fromRecord = nullptr)
{
    // A working copy: each step overwrites the buffer with the record it read, and the caller's
    // fromRecord has to stay as it was for further walks.
    std::vector<uint8_t> buffer(static_cast<size_t>(recordSize), 0);
    if (fromRecord) buffer = *fromRecord;
    // Each walk gets a state of its own, because a state that has been started refuses a restart.
    void* state = index.CreateRangeState();
    TVellumRecordID id = from.value_or(TVellumRecordID{});
    // With restart the first call goes to the start of the range. Without it, the call steps on
    // from the record given by id and buffer, and that record itself is not returned.
    bool restart = !from.has_value();
    std::vector<int32_t> slots;
    // The end condition is passed before the start condition, the reverse of this helper's own
    // parameters. Swapping them would turn the range round without a compile error.
    while (index.GetNextInRange(Session, restart, state, id, buffer.data(), end, start, forward)) {
        slots.push_back(id.PageNo);
        // Has to be cleared after the first step, as a second restart on the same state raises
        // 20078.
        restart = false;
        // The tables here hold at most 3000 rows, so a walk this long is going in circles.
        // Breaking off leaves a list that matches no expected one, and the test fails instead of
        // hanging.
        if (slots.size() > 100000) break;
    }
    index.FreeRangeState(state);
    return slots;
}

// Whether a Grp value stands in a condition's relation to the key value; NULL sorts first.
bool Holds(const std::optional<int32_t>& value, uint8_t kind, int32_t key)
{
    // NULL counts as smaller than any key. With key -5, a NULL holds for Less and LessOrEqual but
    // not for Equal, Greater or GreaterOrEqual.
    switch (kind) {
    case ScanKindEqual: return value && *value == key;
    case ScanKindLess: return !value || *value < key;
    case ScanKindGreater: return value && *value > key;
    case ScanKindLessOrEqual: return !value || *value <= key;
    case ScanKindGreaterOrEqual: return value && *value >= key;
    default: return true;
    }
}

// Keeps only the page number of each ID, which is enough to name a row in these tables and to look
// it up in the map.
std::vector<int32_t> Slots(const std::vector<TVellumRecordID>& ids)
{
    std::vector<int32_t> slots;
    for (const TVellumRecordID& id : ids) slots.push_back(id.PageNo);
    return slots;
}

// ---------------------------------------------------------------------------------------------
// A randomized table of a few thousand rows with duplicates and NULLs. One index is kept entry
// by entry from the start; the others are built from the table after inserts, updates and
// deletes.
// The indexes of a filled table, in one order.
struct RandomIndexes {
    TVellumBTreeIndex* byGrpLive = nullptr;
    TVellumBTreeIndex* byGrp = nullptr;
    TVellumBTreeIndex* byGrpId = nullptr;
    TVellumBTreeIndex* byId = nullptr;
    TVellumBTreeIndex* byName = nullptr;
    TVellumBTreeIndex* byNameCI = nullptr;
    TVellumBTreeIndex* byNameDesc = nullptr;
    TVellumBTreeIndex* byPadId = nullptr;
    // The fixed order lets two tables filled alike be compared index by index at the same
    // position.
    std::vector<TVellumBTreeIndex*> All() const
    {
        return {byGrpLive, byGrp, byGrpId, byId, byName, byNameCI, byNameDesc, byPadId};
    }
};

// Inherits the index pointers so that test bodies can name them directly. A new fixture object is
// made for each test, so a test may delete rows or drop indexes without disturbing the next.
class BTreeIndexRandom : public ::testing::Test, protected RandomIndexes {
protected:
    using Indexes = RandomIndexes;

    // Ids run from 1 to this number and updates leave them alone, so RowCount + 50 is an Id that
    // no row has.
    static constexpr int32_t RowCount = 3000;

    static std::optional<std::string> RandomName(std::mt19937& rng)
    {
        // About one name in fifteen is NULL. The others have one to five characters out of six, so
        // equal names, and names that differ only in case, turn up often.
        if (rng() % 15 == 0) return std::nullopt;
        static const char letters[] = "aAbBcC";
        std::string s(1 + rng() % 5, 'a');
        for (char& c : s) c = letters[rng() % 6];
        return s;
    }
    static std::optional<int32_t> RandomGrp(std::mt19937& rng)
    {
        // About one value in twenty is NULL and the rest run from -10 to 49. With 2700 rows left
        // after the deletes, each of these 60 values has some 43 rows, enough for long runs of
        // duplicates.
        if (rng() % 20 == 0) return std::nullopt;
        return static_cast<int32_t>(rng() % 60) - 10;
    }

    // Fills a table with the same rows, changes and indexes every time.
    static Indexes Fill(IndexTable& t)
    {
        // The fixed seed makes two fills in one build give the same rows, which the comparison of
        // batch and single deletes relies on.
        std::mt19937 rng(20240611);
        Indexes x{};
        // Made while the table is still empty, so each later insert, delete and update goes
        // through it one entry at a time.
        x.byGrpLive = t.AddIndex("ByGrpLive", {{"Grp", false, false}});
        // Both draws come from one generator, and C++ leaves the order of argument evaluation
        // open. The rows may thus differ from compiler to compiler, though not between two fills
        // by the same program.
        for (int32_t i = 0; i < RowCount; ++i) t.Insert(i + 1, RandomGrp(rng), RandomName(rng));
        for (int32_t k = 0; k < 300; ++k) {
            // The map is ordered by slot, so counting a random number of steps from its start
            // picks the same row in each fill.
            auto it = t.rows.begin();
            std::advance(it, static_cast<long>(rng() % t.rows.size()));
            // Leaves 2700 rows and gaps among the slots, so the indexes built below cannot take
            // slots to be consecutive.
            t.Delete(it->first);
        }
        for (int32_t k = 0; k < 300; ++k) {
            auto it = t.rows.begin();
            std::advance(it, static_cast<long>(rng() % t.rows.size()));
            // Draws a new Grp and Name but keeps the Id, which the unique index on Id depends on.
            // A row may be picked more than once.
            t.Update(it->first, RandomGrp(rng), RandomName(rng));
        }
        // From here on the indexes are built in one go from the table as it stands after the
        // changes, unlike ByGrpLive.
        x.byGrp = t.AddIndex("ByGrp", {{"Grp", false, false}});
        x.byGrpId = t.AddIndex("ByGrpId", {{"Grp", false, false}, {"Id", false, false}});
        x.byId = t.AddIndex("ById", {{"Id", false, false}}, true);
        x.byName = t.AddIndex("ByName", {{"Name", false, false}});
        x.byNameCI = t.AddIndex("ByNameCI", {{"Name", false, true}});
        x.byNameDesc = t.AddIndex("ByNameDesc", {{"Name", true, false}});
        // Wide text first, then Id: runs of equal text and NULL spread over many pages, while the
        // Id keeps each full key different.
        x.byPadId = t.AddIndex("ByPadId", {{"Pad", false, false}, {"Id", false, false}});
        return x;
    }

    // Assigns only the inherited part, which fills in the pointers for the fixture's own table. A
    // test that fills further tables keeps their pointers in separate Indexes values.
    void SetUp() override { static_cast<Indexes&>(*this) = Fill(t); }

    std::vector<TVellumRecordID> Forward(TVellumBTreeIndex* index) { return Walk(*index, t.recordSize, true); }
    std::vector<uint8_t> RecordAt(int32_t slot) { return t.Record(t.rows.at(slot)); }
    // Filters a full forward walk, so the order among equal keys is the one the index itself
    // keeps. A range test built on this checks which entries come back; the order of the walk as a
    // whole is checked by other tests.
    std::vector<int32_t> Expected(TVellumBTreeIndex* index, const std::function<bool(const Row&)>& keep)
    {
        std::vector<int32_t> slots;
        for (int32_t slot : Slots(Forward(index)))
            if (keep(t.rows.at(slot))) slots.push_back(slot);
        return slots;
    }

    IndexTable t;
};

TEST_F(BTreeIndexRandom, EveryIndexHoldsEveryRecordOnceAndWalksBothWays)
{
    std::set<int32_t> all;
    for (const auto& [slot, row] : t.rows) all.insert(slot);
    // The path to the first entry shows the height of the tree. Without the guard below, a change
    // in page or key size could flatten the tree and leave the inner-page steps untested.
    TVellumKeyPath deep;
    ASSERT_TRUE(byPadId->First(Session, deep));
    ASSERT_GE(deep.Depth, 3);  // walks cross inner-page boundaries too
    for (TVellumBTreeIndex* index : {byGrpLive, byGrp, byGrpId, byId, byName, byNameCI, byNameDesc, byPadId}) {
        SCOPED_TRACE(index->IndexDef.Name);
        CheckTree(*index);
        const std::vector<int32_t> forward = Slots(Walk(*index, t.recordSize, true));
        std::vector<int32_t> backward = Slots(Walk(*index, t.recordSize, false));
        // Size and set are needed together. An entry held twice is lost in the set, and one entry
        // missing while another is doubled leaves the size right; only both checks prove one entry
        // per record.
        EXPECT_EQ(forward.size(), t.rows.size());
        EXPECT_EQ(std::set<int32_t>(forward.begin(), forward.end()), all);
        std::reverse(backward.begin(), backward.end());
        EXPECT_EQ(backward, forward);  // the backward walk visits every entry
    }
}

// A batch delete of a filtered view takes the entries out index by index in key order, a run
// of records at a time: every index, with its duplicate, NULL, folded, descending and deep keys,
// then holds exactly the records left, over more than one run.
TEST_F(BTreeIndexRandom, BatchDeleteLeavesEveryIndexWithExactlyTheRecordsLeft)
{
    // Ids not divisible by 3 go, about two thirds of the 2700 rows, or some 1800. That leaves the
    // guard below plenty of room.
    const auto goes = [](int32_t id) { return id % 3 != 0; };
    // The filter is given raw record bytes, not a Row, so the Id has to be read out of the record.
    const auto idOf = [&](const void* record) {
        int32_t id = 0;
        GetRecordFieldData(0, t.Fields(), &id, record);
        return id;
    };
    size_t going = 0;
    for (const auto& [slot, row] : t.rows) going += goes(row.id) ? 1 : 0;
    ASSERT_GT(going, 1024u);
    // The table deletes only the records this filter lets through, so it says what goes, not what
    // stays.
    t.cursor.FilterCallback = [&](void* record) { return goes(idOf(record)); };
    t.table->DeleteAllRecords(&t.cursor);
    // The filter refers to locals of this test, while the cursor lives on in the fixture. It is
    // also cleared so that the checks that follow work on an unfiltered cursor.
    t.cursor.FilterCallback = nullptr;
    // The table was changed without IndexTable's own Delete, so the map has to be brought in line
    // by hand before it serves as the expected result.
    std::erase_if(t.rows, [&](const auto& entry) { return goes(entry.second.id); });
    ASSERT_EQ(t.table->GetTotalRecordCount(), static_cast<int64_t>(t.rows.size()));

    std::set<int32_t> left;
    for (const auto& [slot, row] : t.rows) left.insert(slot);
    for (TVellumBTreeIndex* index : {byGrpLive, byGrp, byGrpId, byId, byName, byNameCI, byNameDesc, byPadId}) {
        SCOPED_TRACE(index->IndexDef.Name);
        CheckTree(*index);
        const std::vector<int32_t> forward = Slots(Walk(*index, t.recordSize, true));
        std::vector<int32_t> backward = Slots(Walk(*index, t.recordSize, false));
        EXPECT_EQ(forward.size(), left.size());
        EXPECT_EQ(std::set<int32_t>(forward.begin(), forward.end()), left);
        std::reverse(backward.begin(), backward.end());
        EXPECT_EQ(backward, forward);
    }
    const std::vector<int32_t> ids = Slots(Forward(byId));
    // Strictly smaller, not just ordered: the Ids are unique, so an equal pair would mean an entry
    // read twice.
    for (size_t i = 1; i < ids.size(); ++i) EXPECT_LT(t.rows.at(ids[i - 1]).id, t.rows.at(ids[i]).id);
}

// Every page of a tree from the root down: its links, count and entry bytes.
std::string TreePages(TVellumBTreeIndex& index)
{
    std::string pages;
    // A std::function, because the lambda has to call itself. It goes depth first from the root,
    // so equal trees give equal text.
    std::function<void(int32_t)> visit = [&](int32_t pageNo) {
        TVellumBTreePageHold page(&index, index.GetPage(Session, pageNo));
        const int32_t count = page->GetEntryCount();
        // Page numbers are part of the text, so two trees compare equal only if their pages were
        // also allocated and freed in the same order.
        pages += std::to_string(pageNo) + (page->GetIsLeaf() ? " leaf " : " node ") +
                 std::to_string(page->GetPrevPageNo()) + " " + std::to_string(page->GetNextPageNo()) + " " +
                 std::to_string(count) + ":";
        const uint8_t* entries = page->EntryPtr(0);
        // Takes exactly count entries' worth of bytes. What lies behind them on the page is left
        // out, since remains of removed entries are not part of the tree.
        pages.append(reinterpret_cast<const char*>(entries), static_cast<size_t>(count) * page->EntrySize());
        pages += "\n";
        // The child numbers are copied so that the page can be released before going down. Only
        // one page is held at a time, however deep the tree is.
        std::vector<int32_t> children;
        if (!page->GetIsLeaf())
            for (int32_t i = 0; i < count; ++i) children.push_back(page->ChildPageNo(i));
        page.Release();
        for (int32_t child : children) visit(child);
    };
    if (index.RootPageNo() != -1) visit(index.RootPageNo());
    return pages;
}

// A batch of entries leaves each index's tree page for page as deleting the same entries one at
// a time in the index's order does: runs within a leaf and over many leaves, leaves emptied and
// merged, equal keys over several leaves, folded, descending and deep keys, the whole table.
TEST_F(BTreeIndexRandom, BatchDeleteLeavesTheTreesThatSingleDeletesInIndexOrderLeave)
{
    using Goes = std::function<bool(const Row&)>;
    // A name for the trace and a rule saying which rows are deleted.
    struct Case {
        const char* name;
        Goes goes;
    };
    // The rules differ in how the victims lie in each index. A block of ids is one run in ById but
    // is scattered in ByName; whole groups are runs in ByGrp; "all but a few" keeps at most 30
    // rows, the multiples of 97 up to 2910, and so empties most leaves. The name "a" is compared
    // with case, so "A" stays.
    const Case cases[] = {
        {"one record", [](const Row& r) { return r.id == 1500; }},
        {"a block of ids", [](const Row& r) { return r.id >= 700 && r.id < 2300; }},
        {"every third id", [](const Row& r) { return r.id % 3 == 0; }},
        {"whole groups and names", [](const Row& r) { return (r.grp && *r.grp % 4 == 0) || r.name == "a"; }},
        {"all but a few", [](const Row& r) { return r.id % 97 != 0; }},
        {"everything", [](const Row&) { return true; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case works on two freshly filled tables instead of the fixture's, as it takes the
        // trees apart. Being filled alike, they start with the same pages, without which the final
        // comparison would say nothing.
        IndexTable batch;
        IndexTable single;
        const Indexes inBatch = Fill(batch);
        const Indexes inSingle = Fill(single);
        const std::vector<TVellumBTreeIndex*> batchIndexes = inBatch.All();
        const std::vector<TVellumBTreeIndex*> singleIndexes = inSingle.All();
        std::vector<std::vector<int32_t>> expected;
        // The entries that should stay are noted before anything is deleted, while each index can
        // still be walked whole.
        for (TVellumBTreeIndex* index : batchIndexes) {
            std::vector<int32_t> left;
            for (int32_t slot : Slots(Walk(*index, batch.recordSize, true)))
                if (!c.goes(batch.rows.at(slot))) left.push_back(slot);
            expected.push_back(left);
        }
        for (TVellumBTreeIndex* index : singleIndexes) {
            // The slots are collected in full before the first delete, so the loop does not step
            // through a tree that is changing under it.
            for (int32_t slot : Slots(Walk(*index, single.recordSize, true))) {
                const Row& row = single.rows.at(slot);
                if (!c.goes(row)) continue;
                const std::vector<uint8_t> record = single.Record(row);
                // Takes the entry out of this index only. The record stays in the table and the
                // map, so the next index can be worked through from the same rows.
                index->DeleteRecordEntry(Session, record.data(), row.rid);
            }
        }

        // The batch in record order, as a table's delete hands it over.
        std::vector<std::vector<uint8_t>> buffers;
        std::vector<TVellumBatchRecord> records;
        // Goes by slot, which is not the key order of most of these indexes. Each index has to
        // bring the batch into its own order before deleting.
        for (const auto& [slot, row] : batch.rows) {
            if (!c.goes(row)) continue;
            buffers.push_back(batch.Record(row));
            // The pointer stays null until all buffers are in place, so no address is taken while
            // the list of buffers is still growing.
            records.push_back({nullptr, row.rid});
        }
        for (size_t i = 0; i < records.size(); ++i) records[i].RecordBuffer = buffers[i].data();
        // The same batch serves all eight indexes, so no index may leave it changed for the next.
        for (TVellumBTreeIndex* index : batchIndexes) EXPECT_TRUE(index->DeleteEntries(Session, records));

        for (size_t i = 0; i < batchIndexes.size(); ++i) {
            SCOPED_TRACE(batchIndexes[i]->IndexDef.Name);
            CheckTree(*batchIndexes[i]);
            EXPECT_EQ(Slots(Walk(*batchIndexes[i], batch.recordSize, true)), expected[i]);
            std::vector<int32_t> backward = Slots(Walk(*batchIndexes[i], batch.recordSize, false));
            std::reverse(backward.begin(), backward.end());
            EXPECT_EQ(backward, expected[i]);
            // EXPECT_TRUE on the comparison keeps a failure short: EXPECT_EQ would print the raw
            // bytes of two whole trees.
            EXPECT_TRUE(TreePages(*batchIndexes[i]) == TreePages(*singleIndexes[i]));
        }
    }
}

// An entry the tree does not hold fails the batch with the single delete's error, and leaves
// a sound tree.
TEST_F(BTreeIndexRandom, BatchDeleteOfAnEntryTheIndexLacksFails)
{
    std::vector<std::vector<uint8_t>> buffers;
    std::vector<TVellumBatchRecord> records;
    buffers.push_back(t.Record(t.rows.begin()->second));
    records.push_back({nullptr, t.rows.begin()->second.rid});
    Row stranger = t.rows.begin()->second;
    stranger.rid.PageNo = 1 << 20;  // its key is there, with another record
    buffers.push_back(t.Record(stranger));
    records.push_back({nullptr, stranger.rid});
    // Neither its Id, Grp nor name occurs in the table, so each of the indexes tried below lacks
    // the key itself and not just the record behind it.
    Row unknown{RowCount + 50, 12345, std::string("zzz"), TVellumRecordID{1 << 21, 0}};
    buffers.push_back(t.Record(unknown));
    records.push_back({nullptr, unknown.rid});
    for (size_t i = 0; i < records.size(); ++i) records[i].RecordBuffer = buffers[i].data();
    // A record named twice: its entry goes once, then the batch fails as its second delete does.
    const std::vector<TVellumBatchRecord> twice{records[0], records[0]};
    struct Case {
        const char* name;
        std::vector<TVellumBatchRecord> batch;
        size_t gone;  // entries taken out before the failure
    };
    // The two iterators in the first two cases mark a range of one element each: the stranger,
    // then the unknown row. The double record comes last because it really removes an entry; the
    // stranger borrows that same row's key and needs it still in the tree.
    const Case cases[] = {
        {"another record's key", {records.end() - 2, records.end() - 1}, 0},
        {"an unknown key", {records.end() - 1, records.end()}, 0},
        {"a record twice", twice, 1},
    };
    for (TVellumBTreeIndex* index : {byGrp, byId, byNameCI, byPadId}) {
        SCOPED_TRACE(index->IndexDef.Name);
        // Carried from case to case. It stays at the full row count for the first two and drops by
        // one after the third.
        size_t entries = t.rows.size();
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            // The same code that a single delete of a missing entry raises.
            EXPECT_EQ(CodeOf([&] { index->DeleteEntries(Session, c.batch); }), 20027);
            CheckTree(*index);
            entries -= c.gone;
            EXPECT_EQ(Forward(index).size(), entries);
        }
    }
}

TEST_F(BTreeIndexRandom, IntegerOrderWithDuplicatesAndNulls)
{
    auto grpOf = [&](int32_t slot) { return t.rows.at(slot).grp; };
    const std::vector<int32_t> live = Slots(Forward(byGrpLive));
    const std::vector<int32_t> built = Slots(Forward(byGrp));
    // The keys are compared and not the slots. Where several rows share a key, the test thus
    // leaves open whether both indexes list those rows in the same order.
    std::vector<std::optional<int32_t>> liveKeys, builtKeys;
    for (int32_t s : live) liveKeys.push_back(grpOf(s));
    for (int32_t s : built) builtKeys.push_back(grpOf(s));
    EXPECT_TRUE(std::is_sorted(builtKeys.begin(), builtKeys.end()));  // nullopt (NULL) first
    EXPECT_FALSE(builtKeys.front().has_value());
    EXPECT_EQ(liveKeys, builtKeys);  // kept entry by entry or built at once: the same order

    const std::vector<int32_t> pairs = Slots(Forward(byGrpId));
    for (size_t i = 1; i < pairs.size(); ++i) {
        const Row& a = t.rows.at(pairs[i - 1]);
        const Row& b = t.rows.at(pairs[i]);
        // std::optional puts an empty value before any number and treats two empty ones as equal,
        // which is just how the index treats NULL. Ids settle ties, so the order has to be strict.
        EXPECT_TRUE(a.grp < b.grp || (a.grp == b.grp && a.id < b.id)) << i;
    }
    const std::vector<int32_t> ids = Slots(Forward(byId));
    for (size_t i = 1; i < ids.size(); ++i) EXPECT_LT(t.rows.at(ids[i - 1]).id, t.rows.at(ids[i]).id);
}

// Runs of entries equal in their leading fields, as the index compares them (NULL equals NULL,
// case-insensitive names fold), over leaves and inner pages; through the table, each run's first
// record read, and refused for a cursor with a view.
TEST_F(BTreeIndexRandom, KeyRunsFollowTheIndexOrder)
{
    // Goes through unsigned char because tolower is undefined for negative char values. NULL stays
    // NULL and so forms a run of its own.
    auto folded = [](std::optional<std::string> s) {
        if (s) std::transform(s->begin(), s->end(), s->begin(), [](unsigned char c) { return std::tolower(c); });
        return s;
    };
    using Same = std::function<bool(const Row&, const Row&)>;
    const Same sameGrp = [](const Row& a, const Row& b) { return a.grp == b.grp; };
    struct Case {
        TVellumBTreeIndex* index;
        int32_t columns;
        Same same;
    };
    // The number beside each index is how many leading columns make a run. ByGrpId with one column
    // gives a run per group; with two columns, Ids being unique, each run has length 1.
    const Case cases[] = {
        {byGrp, 1, sameGrp},
        {byGrpId, 1, sameGrp},
        {byGrpId, 2, [](const Row& a, const Row& b) { return a.grp == b.grp && a.id == b.id; }},
        {byNameCI, 1, [&](const Row& a, const Row& b) { return folded(a.name) == folded(b.name); }},
        {byPadId, 1, [](const Row& a, const Row& b) { return a.name == b.name; }},
    };
    using Runs = std::vector<std::pair<TVellumRecordID, int64_t>>;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.index->IndexDef.Name << " " << c.columns);
        Runs expected;
        // Each row is compared with its neighbour before it in index order. Keeping a pointer is
        // fine, as the map does not change during the walk. Grp values NULL, NULL, 3, 3, 3 would
        // give two runs, of length 2 and 3.
        const Row* previous = nullptr;
        for (const TVellumRecordID& id : Forward(c.index)) {
            const Row& row = t.rows.at(id.PageNo);
            if (previous && c.same(*previous, row))
                ++expected.back().second;
            else
                expected.emplace_back(row.rid, 1);
            previous = &row;
        }
        Runs runs;
        ASSERT_TRUE(c.index->ListKeyRuns(Session, c.columns, runs));
        EXPECT_EQ(runs, expected);
    }
    // Starts with an entry in the list, so that the refused call below has to empty it and not
    // just leave it alone.
    Runs runs{{TVellumRecordID{}, 1}};
    // The index has two columns, so runs over three are refused with false, not with an exception;
    // a count of 0 is refused likewise.
    EXPECT_FALSE(byGrpId->ListKeyRuns(Session, 3, runs));
    EXPECT_TRUE(runs.empty());
    EXPECT_FALSE(byGrpId->ListKeyRuns(Session, 0, runs));

    ASSERT_TRUE(byGrp->ListKeyRuns(Session, 1, runs));
    std::vector<std::pair<std::optional<int32_t>, int64_t>> wanted, read;
    // Turns the runs into pairs of key value and length, the same form that the reading through
    // the table collects below.
    for (const auto& [id, length] : runs) wanted.emplace_back(t.rows.at(id.PageNo).grp, length);
    std::vector<uint8_t> buffer(static_cast<size_t>(t.recordSize), 0);
    const int32_t index = byGrp->IndexDef.ObjectID;
    // The table puts the first record of each run into the buffer before it calls back with the
    // run's length. The callback therefore takes the key from the buffer, which is overwritten for
    // the next run.
    ASSERT_TRUE(t.table->ReadKeyRuns(&t.cursor, index, 1, buffer.data(), [&](int64_t length) {
        int32_t grp = 0;
        const bool present = GetRecordFieldData(1, t.Fields(), &grp, buffer.data());
        read.emplace_back(present ? std::optional<int32_t>(grp) : std::nullopt, length);
    }));
    EXPECT_EQ(read, wanted);
    // This filter lets every record through and the call is still refused. Having a filter at all
    // is enough, since run lengths are counted over index entries without asking it.
    t.cursor.FilterCallback = [](void*) { return true; };
    EXPECT_FALSE(t.table->ReadKeyRuns(&t.cursor, index, 1, buffer.data(), [](int64_t) { ADD_FAILURE(); }));
    t.cursor.FilterCallback = nullptr;
}

TEST_F(BTreeIndexRandom, DescendingAndCaseInsensitiveStringOrder)
{
    // Applies a check to each pair of neighbours in an index's walk and returns the slots, so that
    // the NULL ends can be looked at afterwards.
    auto adjacent = [&](TVellumBTreeIndex* walked, const std::function<void(const std::vector<uint8_t>&,
                                                                               const std::vector<uint8_t>&)>& check) {
        const std::vector<int32_t> slots = Slots(Forward(walked));
        for (size_t i = 1; i < slots.size(); ++i) check(RecordAt(slots[i - 1]), RecordAt(slots[i]));
        return slots;
    };
    const auto asc = adjacent(byName, [&](auto& a, auto& b) { EXPECT_LE(byName->CompareRecordKeys(a.data(), b.data(), 1), 0); });
    // The descending walk is judged by the ascending index's comparison, hence greater or equal.
    // Its own comparison is already turned round and would give less or equal.
    const auto desc = adjacent(byNameDesc, [&](auto& a, auto& b) { EXPECT_GE(byName->CompareRecordKeys(a.data(), b.data(), 1), 0); });
    adjacent(byNameCI, [&](auto& a, auto& b) { EXPECT_LE(byNameCI->CompareRecordKeys(a.data(), b.data(), 1), 0); });
    // Compared over both columns. The Id makes full keys different, so neighbours must be strictly
    // ascending even where the text is equal.
    adjacent(byPadId, [&](auto& a, auto& b) { EXPECT_LT(byPadId->CompareRecordKeys(a.data(), b.data(), 2), 0); });

    // NULL first ascending, last descending.
    EXPECT_FALSE(t.rows.at(asc.front()).name.has_value());
    EXPECT_FALSE(t.rows.at(desc.back()).name.has_value());
    EXPECT_TRUE(t.rows.at(desc.front()).name.has_value());

    // Texts differing in case only: one key for the case-insensitive index, two for the other.
    const std::vector<uint8_t> lower = t.Record(1, 0, std::string("abc"));
    const std::vector<uint8_t> upper = t.Record(2, 0, std::string("ABC"));
    EXPECT_EQ(byNameCI->CompareRecordKeys(lower.data(), upper.data(), 1), 0);
    EXPECT_NE(byName->CompareRecordKeys(lower.data(), upper.data(), 1), 0);
    // Asks for the exact negative, so the two comparisons must agree in size as well as in
    // direction.
    EXPECT_EQ(byNameDesc->CompareRecordKeys(lower.data(), upper.data(), 1),
              -byName->CompareRecordKeys(lower.data(), upper.data(), 1));
}

TEST_F(BTreeIndexRandom, RecordNumbersBothWays)
{
    for (TVellumBTreeIndex* index : {byGrp, byName, byPadId}) {
        SCOPED_TRACE(index->IndexDef.Name);
        const std::vector<TVellumRecordID> order = Forward(index);
        const auto n = static_cast<int64_t>(order.size());
        // Both ends with their neighbours, and two places in the middle. With 2700 entries that is
        // 1, 2, 3, 900, 1350, 2699 and 2700.
        for (int64_t k : {int64_t{1}, int64_t{2}, int64_t{3}, n / 3, n / 2, n - 1, n}) {
            TVellumRecordID id{};
            index->SetRecNo(Session, nullptr, id, k);
            // Record numbers start at 1 and the list at 0, hence k - 1.
            EXPECT_EQ(id, order[static_cast<size_t>(k - 1)]) << k;
            // GetRecNo needs the record's bytes as well as its ID, because it finds the entry by
            // its key. Together the two calls make a round trip back to k.
            std::vector<uint8_t> record = RecordAt(id.PageNo);
            EXPECT_EQ(index->GetRecNo(Session, id, nullptr, record.data()), k);
        }
        TVellumRecordID id{};
        EXPECT_EQ(CodeOf([&] { index->SetRecNo(Session, nullptr, id, n + 1); }), 20075);

        // Counted within a view: the records with an even Id.
        TVellumRecordBitmap view(t.table);
        for (const auto& [slot, row] : t.rows)
            if (row.id % 2 == 0) view.AddRecordID(row.rid);
        // Marks the view as built. Until then it does not restrict the count, which the check
        // after Reset(false) shows.
        view.Reset(true);
        // The members are listed in index order, so element k - 1 is the record that number k
        // within the view should find.
        std::vector<TVellumRecordID> members;
        for (const TVellumRecordID& rid : order)
            if (t.rows.at(rid.PageNo).id % 2 == 0) members.push_back(rid);
        const auto m = static_cast<int64_t>(members.size());
        for (int64_t k : {int64_t{1}, int64_t{2}, m / 2, m}) {
            index->SetRecNo(Session, &view, id, k);
            EXPECT_EQ(id, members[static_cast<size_t>(k - 1)]) << k;
            std::vector<uint8_t> record = RecordAt(id.PageNo);
            EXPECT_EQ(index->GetRecNo(Session, id, &view, record.data()), k);
        }
        // The limit is now the size of the view, not of the index: m + 1 is refused although the
        // index holds more entries.
        EXPECT_EQ(CodeOf([&] { index->SetRecNo(Session, &view, id, m + 1); }), 20075);
        // A view that is not built yet counts nothing out.
        view.Reset(false);
        std::vector<uint8_t> record = RecordAt(order.back().PageNo);
        EXPECT_EQ(index->GetRecNo(Session, order.back(), &view, record.data()), n);
    }
    // A record the index does not hold has no number.
    std::vector<uint8_t> stranger = t.Record(999999, 5, std::string("zz"));
    // Answered with -1 and no exception, unlike a delete of a missing entry.
    EXPECT_EQ(byGrp->GetRecNo(Session, TVellumRecordID{999999, 0}, nullptr, stranger.data()), -1);
}

// Where a kind is 0, the value beside it is ignored.
struct RangeCase {
    uint8_t lowKind;   // 0: no lower bound
    int32_t low;
    uint8_t highKind;  // 0: no upper bound
    int32_t high;
};

TEST_F(BTreeIndexRandom, RangesWithInclusiveAndExclusiveEnds)
{
    // Grp runs from -10 to 49, so Greater 48 leaves just the rows with 49 and Equal 1000 lies
    // beyond the data. Narrow, crossed and out-of-reach bounds are the cases where the search for
    // the start can land on an entry already past the end.
    const RangeCase cases[] = {
        {ScanKindGreaterOrEqual, 5, ScanKindLessOrEqual, 20},
        {ScanKindGreater, 5, ScanKindLessOrEqual, 20},
        {ScanKindGreaterOrEqual, 5, ScanKindLess, 20},
        {ScanKindGreater, 5, ScanKindLess, 20},
        {ScanKindGreaterOrEqual, 7, ScanKindLessOrEqual, 7},
        {ScanKindGreaterOrEqual, -10, ScanKindLessOrEqual, 49},  // every non-NULL value
        {ScanKindGreater, -100, ScanKindLess, 100},
        {ScanKindGreaterOrEqual, 30, 0, 0},
        {ScanKindGreater, 48, 0, 0},
        {0, 0, ScanKindLess, -5},  // NULLs sort first: they lie below every bound
        {0, 0, ScanKindLessOrEqual, 0},
        {ScanKindEqual, 12, 0, 0},
        {ScanKindEqual, 1000, 0, 0},                              // matches nothing
        {ScanKindGreaterOrEqual, 20, ScanKindLessOrEqual, 5},     // empty: bounds crossed
        {ScanKindGreater, 7, ScanKindLess, 8},                    // empty between neighbours
        {ScanKindGreaterOrEqual, 1000, ScanKindLessOrEqual, 2000}, // above everything
        {ScanKindGreaterOrEqual, -900, ScanKindLess, -800},        // below every value, above NULL
    };
    for (const RangeCase& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.lowKind) << " " << c.low << " / " << int(c.highKind) << " " << c.high);
        // Both key records are built even for a missing bound. The bound is dropped further down
        // by passing a null condition, not by an empty key.
        std::vector<uint8_t> lowKey = t.GrpKey(c.low);
        std::vector<uint8_t> highKey = t.GrpKey(c.high);
        TVellumScanSearchCondition low = Condition(c.lowKind, lowKey);
        TVellumScanSearchCondition high = Condition(c.highKind, highKey);
        TVellumScanSearchCondition* lower = c.lowKind ? &low : nullptr;
        TVellumScanSearchCondition* upper = c.highKind ? &high : nullptr;
        // The expected slots come from testing each row's value against the bounds, with no search
        // in the tree.
        const std::vector<int32_t> expected = Expected(byGrp, [&](const Row& row) {
            return (!c.lowKind || Holds(row.grp, c.lowKind, c.low)) && (!c.highKind || Holds(row.grp, c.highKind, c.high));
        });
        // Forward starts at the lower bound, backward at the upper; alone, a bound is both ends.
        TVellumScanSearchCondition* forwardStart = lower ? lower : upper;
        // With only an upper bound, such as Less -5, that bound is passed as the start and the end
        // is null. The forward walk must then begin at the NULLs at the front of the index, not at
        // -5.
        TVellumScanSearchCondition* forwardEnd = lower ? upper : nullptr;
        TVellumScanSearchCondition* backwardStart = upper ? upper : lower;
        TVellumScanSearchCondition* backwardEnd = upper ? lower : nullptr;
        EXPECT_EQ(RangeSlots(*byGrp, t.recordSize, forwardStart, forwardEnd, true), expected);
        std::vector<int32_t> reversed(expected.rbegin(), expected.rend());
        EXPECT_EQ(RangeSlots(*byGrp, t.recordSize, backwardStart, backwardEnd, false), reversed);
    }
}

TEST_F(BTreeIndexRandom, RangesOverPartialKeys)
{
    // The smallest and largest values that occur, and two from the middle, so the runs at both
    // edges of the index are covered.
    for (int32_t grp : {-10, 0, 12, 49}) {
        SCOPED_TRACE(grp);
        std::vector<uint8_t> key = t.GrpKey(grp);
        TVellumScanSearchCondition equal = Condition(ScanKindEqual, key, 1);
        const auto expected = Expected(byGrpId, [&](const Row& row) { return row.grp == grp; });
        // Without this, a value missing from the data would let the comparisons below pass on
        // empty lists.
        ASSERT_FALSE(expected.empty());
        EXPECT_EQ(RangeSlots(*byGrpId, t.recordSize, &equal, nullptr, true), expected);
        EXPECT_EQ(RangeSlots(*byGrpId, t.recordSize, &equal, nullptr, false),
                  std::vector<int32_t>(expected.rbegin(), expected.rend()));

        // (Grp = grp and Id >= the middle one's Id): a two-column start, a one-column end.
        const int32_t middleId = t.rows.at(expected[expected.size() / 2]).id;
        std::vector<uint8_t> startKey = t.GrpKey(grp, middleId);
        TVellumScanSearchCondition from = Condition(ScanKindGreaterOrEqual, startKey, 2);
        // The end key carries Id 0, below every real Id. Were both columns compared, no row of the
        // group would lie before the end; counting one field makes the whole group count as equal
        // to it.
        TVellumScanSearchCondition to = Condition(ScanKindLessOrEqual, key, 1);
        const auto tail = Expected(byGrpId, [&](const Row& row) { return row.grp == grp && row.id >= middleId; });
        EXPECT_EQ(RangeSlots(*byGrpId, t.recordSize, &from, &to, true), tail);
    }
    // A text prefix of the wide two-column key.
    std::vector<uint8_t> key = t.Record(0, 0, std::string("ab"));
    TVellumScanSearchCondition equal = Condition(ScanKindEqual, key, 1);
    const auto expected = Expected(byPadId, [&](const Row& row) { return row.name && *row.name == "ab"; });
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(RangeSlots(*byPadId, t.recordSize, &equal, nullptr, true), expected);
    EXPECT_EQ(RangeSlots(*byPadId, t.recordSize, &equal, nullptr, false),
              std::vector<int32_t>(expected.rbegin(), expected.rend()));
}

TEST_F(BTreeIndexRandom, WholeIndexWithoutConditions)
{
    // With neither bound given, the range is the whole index and has to agree with the walk made
    // through GetRecord.
    EXPECT_EQ(RangeSlots(*byPadId, t.recordSize, nullptr, nullptr, true), Slots(Forward(byPadId)));
    const auto order = Slots(Forward(byPadId));
    EXPECT_EQ(RangeSlots(*byPadId, t.recordSize, nullptr, nullptr, false),
              std::vector<int32_t>(order.rbegin(), order.rend()));
}

// A walk that starts from the cursor's record rather than from the range's start.
TEST_F(BTreeIndexRandom, RangeContinuesFromTheCurrentRecord)
{
    std::vector<uint8_t> lowKey = t.GrpKey(10);
    std::vector<uint8_t> highKey = t.GrpKey(20);
    TVellumScanSearchCondition low = Condition(ScanKindGreaterOrEqual, lowKey);
    TVellumScanSearchCondition high = Condition(ScanKindLessOrEqual, highKey);
    const std::vector<int32_t> order = Slots(Forward(byGrp));
    auto inRange = [&](int32_t slot) { const Row& r = t.rows.at(slot); return r.grp && *r.grp >= 10 && *r.grp <= 20; };
    const auto firstIn = std::find_if(order.begin(), order.end(), inRange) - order.begin();
    // A reverse iterator turned into a forward position. With 10 entries and the last match at 6,
    // the search stops 3 steps from the back, rend minus it is 7, and 7 - 1 = 6.
    const auto lastIn = order.rend() - std::find_if(order.rbegin(), order.rend(), inRange) - 1;
    // Both guards make sure that entries lie on either side of the range; otherwise the positions
    // just outside it would not exist.
    ASSERT_GT(firstIn, 0);
    ASSERT_LT(lastIn, static_cast<long>(order.size()) - 1);

    // The first entry of the index, the last one before the range, its first, middle and last
    // entries, the first one after it, and the last of the index.
    for (long position : {0L, firstIn - 1, firstIn, (firstIn + lastIn) / 2, lastIn, lastIn + 1,
                          static_cast<long>(order.size()) - 1}) {
        SCOPED_TRACE(position);
        const int32_t slot = order[static_cast<size_t>(position)];
        std::vector<uint8_t> record = RecordAt(slot);
        std::vector<int32_t> forward, backward;
        // Starts one past the current record, which the walk must not return again. From a
        // position after the range this leaves nothing forward, and the loop below then finds the
        // whole range backward.
        for (long i = position + 1; i < static_cast<long>(order.size()); ++i)
            if (inRange(order[static_cast<size_t>(i)])) forward.push_back(order[static_cast<size_t>(i)]);
        for (long i = position - 1; i >= 0; --i)
            if (inRange(order[static_cast<size_t>(i)])) backward.push_back(order[static_cast<size_t>(i)]);
        EXPECT_EQ(RangeSlots(*byGrp, t.recordSize, &low, &high, true, t.rows.at(slot).rid, &record), forward);
        // A backward walk starts at the upper bound, so the conditions change places.
        EXPECT_EQ(RangeSlots(*byGrp, t.recordSize, &high, &low, false, t.rows.at(slot).rid, &record), backward);
    }
}

TEST_F(BTreeIndexRandom, RangeEstimatesFollowTheTree)
{
    const auto total = static_cast<int64_t>(t.rows.size());
    for (auto [a, b] : std::vector<std::pair<int32_t, int32_t>>{{0, 49}, {10, 20}, {-10, 5}, {30, 31}}) {
        SCOPED_TRACE(testing::Message() << a << ".." << b);
        std::vector<uint8_t> lowKey = t.GrpKey(a);
        std::vector<uint8_t> highKey = t.GrpKey(b);
        TVellumScanSearchCondition low = Condition(ScanKindGreaterOrEqual, lowKey);
        TVellumScanSearchCondition high = Condition(ScanKindLessOrEqual, highKey);
        const auto actual = static_cast<int64_t>(
            Expected(byGrp, [&](const Row& r) { return r.grp && *r.grp >= a && *r.grp <= b; }).size());
        const int64_t estimate = byGrp->EstimateRangeCount(Session, &low, &high, total);
        EXPECT_EQ(byGrp->EstimateRangeCount(Session, &high, &low, total), estimate);  // either order
        EXPECT_GE(estimate, 0);
        EXPECT_LE(estimate, total);
        // An estimate may miss by a tenth of the table, 270 of 2700 rows, since it is worked out
        // from positions in the tree and not by counting.
        EXPECT_NEAR(static_cast<double>(estimate), static_cast<double>(actual), 0.1 * static_cast<double>(total));
    }
    std::vector<uint8_t> far = t.GrpKey(5000);
    std::vector<uint8_t> farther = t.GrpKey(6000);
    TVellumScanSearchCondition low = Condition(ScanKindGreaterOrEqual, far);
    TVellumScanSearchCondition high = Condition(ScanKindLessOrEqual, farther);
    // Both bounds lie above the largest value, 49. Here the estimate has to be exactly 0, with no
    // tolerance.
    EXPECT_EQ(byGrp->EstimateRangeCount(Session, &low, &high, total), 0);
}

TEST_F(BTreeIndexRandom, UniquenessAnswers)
{
    const Row& some = t.rows.begin()->second;
    // An existing Id with other values elsewhere. The next record is the reverse, an unused Id
    // with an existing Grp and Name, so only the indexed column can decide the answer.
    std::vector<uint8_t> taken = t.Record(some.id, 1234, std::string("x"));
    std::vector<uint8_t> fresh = t.Record(RowCount + 50, some.grp, some.name);
    EXPECT_FALSE(byId->CheckUnique(Session, taken.data()));
    EXPECT_TRUE(byId->CheckUnique(Session, fresh.data()));
    // Not unique: always true, whatever exists.
    EXPECT_TRUE(byGrp->CheckUnique(Session, fresh.data()));
    EXPECT_TRUE(byName->CheckUnique(Session, taken.data()));

    std::vector<uint8_t> own = t.Record(some);
    // Same Id, other fields. CheckUnique would refuse it because the key exists; the update form
    // has to see that the key found is the record's own.
    std::vector<uint8_t> ownChanged = t.Record(some.id, 777, std::string("other"));
    const Row& another = std::next(t.rows.begin())->second;
    std::vector<uint8_t> toAnother = t.Record(another.id, some.grp, some.name);
    EXPECT_TRUE(byId->CheckUniqueOnUpdate(Session, own.data(), ownChanged.data()));  // key unchanged
    // Moving onto an Id that another row holds is refused, whereas the unused Id below is
    // accepted.
    EXPECT_FALSE(byId->CheckUniqueOnUpdate(Session, own.data(), toAnother.data()));
    EXPECT_TRUE(byId->CheckUniqueOnUpdate(Session, own.data(), fresh.data()));
}

TEST_F(BTreeIndexRandom, DroppedIndexesGiveBackEveryPage)
{
    for (TVellumBTreeIndex* index : {byGrpLive, byGrp, byGrpId, byId, byName, byNameCI, byNameDesc, byPadId})
        EXPECT_NE(index->RootPageNo(), -1);
    EXPECT_GT(t.Pages().GetAllocatedPageCount(), 100);
    // Dropping an index takes its definition out of this list, so item 0 is a different index each
    // time and the loop ends when the list is empty.
    TVellumIndexDefs& defs = t.table->IndexManager->IndexDefs;
    while (defs.Count() > 0) t.table->DropIndex(defs.GetItem(0)->ObjectID, &t.cursor);
    t.Pages().CommitSession(Session);
    // The rows are still in the table at this point, so a count of zero shows that only the
    // indexes take pages from this manager.
    EXPECT_EQ(t.Pages().GetAllocatedPageCount(), 0);
}

// ---------------------------------------------------------------------------------------------
// Small hand-made tables

class BTreeIndexSmall : public ::testing::Test {
protected:
    IndexTable t;
};

TEST_F(BTreeIndexSmall, GetRecordFromBothEndsAndLostRecords)
{
    TVellumBTreeIndex* index = t.AddIndex("ByGrp", {{"Grp", false, false}});
    for (int32_t i = 1; i <= 5; ++i) t.Insert(i, i * 10, std::nullopt);
    std::vector<uint8_t> buffer(static_cast<size_t>(t.recordSize), 0);
    TVellumRecordRequest request;
    request.RecordBuffer = buffer.data();

    // What is set before the call, then what must be found after it. grp is empty where no record
    // should be read.
    struct Case {
        bool atBegin, atEnd;
        uint8_t mode;
        uint8_t result;
        std::optional<int32_t> grp;  // of the record read
        bool atBeginAfter, atEndAfter;
    };
    const Case cases[] = {
        {true, false, grmNext, grOK, 10, false, false},
        {false, true, grmPrior, grOK, 50, false, false},
        {true, false, grmPrior, grBOF, std::nullopt, true, false},  // nothing before the first
        {false, true, grmNext, grEOF, std::nullopt, false, true},   // nothing after the last
    };
    for (const Case& c : cases) {
        // The flags are set anew for each case because GetRecord changes them: a read clears the
        // starting flag, while running off an end leaves that end's flag set.
        request.AtBegin = c.atBegin;
        request.AtEnd = c.atEnd;
        request.Mode = c.mode;
        index->GetRecord(Session, request);
        EXPECT_EQ(request.Result, c.result);
        EXPECT_EQ(request.AtBegin, c.atBeginAfter);
        EXPECT_EQ(request.AtEnd, c.atEndAfter);
        EXPECT_EQ(request.Mode, c.mode);
        if (c.grp) {
            int32_t grp = 0;
            ASSERT_TRUE(GetRecordFieldData(1, t.Fields(), &grp, buffer.data()));
            EXPECT_EQ(grp, *c.grp);
        }
    }
    // Past the last record from the last one: the end, flagged.
    request = TVellumRecordRequest{};
    // The fresh request starts without a buffer and with both flags clear, so the position is
    // taken from the record ID and the bytes copied in below.
    request.RecordBuffer = buffer.data();
    const std::vector<uint8_t> last = t.Record(t.rows.rbegin()->second);
    std::copy(last.begin(), last.end(), buffer.begin());
    request.RecordID = t.rows.rbegin()->second.rid;
    request.Mode = grmNext;
    index->GetRecord(Session, request);
    EXPECT_EQ(request.Result, grEOF);
    EXPECT_TRUE(request.AtEnd);
    // A record the index does not hold.
    const std::vector<uint8_t> stranger = t.Record(77, 77, std::nullopt);
    std::copy(stranger.begin(), stranger.end(), buffer.begin());
    request = TVellumRecordRequest{};
    request.RecordBuffer = buffer.data();
    request.RecordID = TVellumRecordID{77, 0};
    request.Mode = grmPrior;
    index->GetRecord(Session, request);
    // A lost position is answered through the result, not with an exception; Walk checks its final
    // result for this reason.
    EXPECT_EQ(request.Result, grError);
}

TEST_F(BTreeIndexSmall, RecordNumbersWithAndWithoutAView)
{
    TVellumBTreeIndex* index = t.AddIndex("ByGrp", {{"Grp", false, false}});
    for (int32_t i = 1; i <= 6; ++i) t.Insert(i, 100 - i, std::nullopt);  // index order: slot 5, 4, ... 0
    // Slot 3 has Id 4 and Grp 96. Ahead of it stand slot 5 with 94 and slot 4 with 95, so its
    // number is 3.
    const Row& third = t.rows.at(3);
    std::vector<uint8_t> record = t.Record(third);
    EXPECT_EQ(index->GetRecNo(Session, third.rid, nullptr, record.data()), 3);
    TVellumRecordBitmap view(t.table);
    view.AddRecordID(third.rid);
    view.Reset(true);
    // The view holds this record alone, so the two entries ahead of it are not counted.
    EXPECT_EQ(index->GetRecNo(Session, third.rid, &view, record.data()), 1);
    TVellumRecordID id{};
    index->SetRecNo(Session, nullptr, id, 6);
    // Grp runs from 94 up to 99, and the sixth and last entry is the first row inserted, with 99.
    EXPECT_EQ(id, t.rows.at(0).rid);
    index->SetRecNo(Session, &view, id, 1);
    EXPECT_EQ(id, third.rid);
}

TEST_F(BTreeIndexSmall, RemoveDuplicateKeysKeepsTheFirstOfEachKey)
{
    TVellumBTreeIndex* index = t.AddIndex("ByGrp", {{"Grp", false, false}});
    // Slots 0 to 4 get the keys 2, 1, 2, 1, 2. In the index the two 1s come first, then the three
    // 2s, so places 0 and 2 of the walk are the first of each key.
    for (int32_t grp : {2, 1, 2, 1, 2}) t.Insert(static_cast<int32_t>(t.rows.size()) + 1, grp, std::nullopt);
    t.Insert(99, 3, std::nullopt);  // not in the view
    TVellumRecordBitmap view(t.table);
    for (int32_t slot = 0; slot < 5; ++slot) view.AddRecordID(t.rows.at(slot).rid);
    view.Reset(true);
    // Read from the index, since which of several equal rows comes first is for the index to
    // decide and not for the slot number.
    const std::vector<int32_t> order = Slots(Walk(*index, t.recordSize, true));
    index->RemoveDuplicateKeys(Session, &view);
    // The view shrinks from five records to two. The row with key 3 was outside it and must not be
    // brought in.
    EXPECT_EQ(view.RecordCount(), 2);
    EXPECT_TRUE(view.Contains(t.rows.at(order[0]).rid));  // first key 1 in index order
    EXPECT_TRUE(view.Contains(t.rows.at(order[2]).rid));  // first key 2
}

TEST_F(BTreeIndexSmall, EstimateOverOneLeaf)
{
    TVellumBTreeIndex* index = t.AddIndex("ByGrp", {{"Grp", false, false}});
    // Eight entries with keys 0 to 7 fit on one leaf. The bounds fall on entries 0 and 7, a
    // distance of 7 out of 8, and that share is applied to the total passed in.
    for (int32_t i = 0; i < 8; ++i) t.Insert(i, i, std::nullopt);
    std::vector<uint8_t> a = t.GrpKey(0);
    std::vector<uint8_t> b = t.GrpKey(7);
    TVellumScanSearchCondition low = Condition(ScanKindGreaterOrEqual, a);
    TVellumScanSearchCondition high = Condition(ScanKindLessOrEqual, b);
    EXPECT_EQ(index->EstimateRangeCount(Session, &low, &high, 1000), 875);  // 1000 x 7 / 8
    EXPECT_EQ(index->EstimateRangeCount(Session, &low, &high, 12), 10);     // 10.5: ties go to even
    EXPECT_EQ(index->EstimateRangeCount(Session, &low, &high, 4), 4);       // 3.5 -> 4
    std::vector<uint8_t> none = t.GrpKey(50);
    TVellumScanSearchCondition above = Condition(ScanKindGreaterOrEqual, none);
    // The start lies above the last key and the end does not, so the distance is not positive and
    // the estimate is 0.
    EXPECT_EQ(index->EstimateRangeCount(Session, &above, &high, 1000), 0);
}

// Long runs of one key spread over many leaves and inner pages (the Pad index holds a few
// entries per page): every kind of bound, from both ends, also from a record inside a run.
TEST_F(BTreeIndexSmall, RangesOverRunsOfEqualKeysAcrossPages)
{
    TVellumBTreeIndex* byPad = t.AddIndex("ByPad", {{"Pad", false, false}});
    TVellumBTreeIndex* byPadId = t.AddIndex("ByPadId", {{"Pad", false, false}, {"Id", false, false}});
    const std::optional<std::string> names[] = {std::string("b"), std::string("d"), std::nullopt, std::string("f")};
    // Gives 100 rows for each of the three names and 100 with NULL, mixed in insertion order, so
    // the index has to gather each run.
    for (int32_t i = 0; i < 400; ++i) t.Insert(i, 0, names[i % 4]);
    TVellumKeyPath deep;
    ASSERT_TRUE(byPad->First(Session, deep));
    ASSERT_GE(deep.Depth, 3);

    // b, d, f and NULL have rows. The other three have none: a lies below all names, c between two
    // runs and g above all.
    const std::optional<std::string> keys[] = {std::string("b"), std::string("d"), std::string("f"), std::nullopt,
                                                std::string("a"), std::string("c"), std::string("g")};
    const uint8_t kinds[] = {ScanKindEqual, ScanKindLess, ScanKindGreater, ScanKindLessOrEqual,
                             ScanKindGreaterOrEqual};
    for (TVellumBTreeIndex* index : {byPad, byPadId}) {
        const std::vector<TVellumRecordID> order = Walk(*index, t.recordSize, true);
        for (const auto& name : keys) {
            std::vector<uint8_t> key = t.Record(0, 0, name);
            for (uint8_t kind : kinds) {
                SCOPED_TRACE(testing::Message() << index->IndexDef.Name << " " << name.value_or("NULL") << " "
                                                << int(kind));
                TVellumScanSearchCondition condition = Condition(kind, key, 1);
                std::vector<int32_t> expected;
                for (const TVellumRecordID& id : order) {
                    std::vector<uint8_t> record = t.Record(t.rows.at(id.PageNo));
                    // The engine's own test of one record against one condition decides what is
                    // expected. The range search has to find the same entries by going down the
                    // tree.
                    if (KeyConditionHolds(*index, record.data(), condition)) expected.push_back(id.PageNo);
                }
                EXPECT_EQ(RangeSlots(*index, t.recordSize, &condition, nullptr, true), expected);
                EXPECT_EQ(RangeSlots(*index, t.recordSize, &condition, nullptr, false),
                          std::vector<int32_t>(expected.rbegin(), expected.rend()));
                // Only an equal condition with matches forms a single run to start before, within
                // and behind.
                if (kind != ScanKindEqual || expected.empty()) continue;
                // On from a record before, inside and after the run.
                const auto first = std::find(order.begin(), order.end(), t.rows.at(expected.front()).rid);
                for (auto at : {first - 1, first, first + static_cast<long>(expected.size()) / 2,
                                first + static_cast<long>(expected.size()) - 1,
                                first + static_cast<long>(expected.size())}) {
                    // NULL is the first run of the index and f the last, so there is no record
                    // before the one or behind the other, and those positions are passed over.
                    if (at < order.begin() || at >= order.end()) continue;
                    std::vector<uint8_t> record = t.Record(t.rows.at(at->PageNo));
                    std::vector<int32_t> forward, backward;
                    for (auto i = at + 1; i < order.end(); ++i)
                        if (std::count(expected.begin(), expected.end(), i->PageNo)) forward.push_back(i->PageNo);
                    // Steps back inside the condition, before looking at the entry. The first
                    // entry is therefore still examined and the loop ends without going in front
                    // of it.
                    for (auto i = at; i != order.begin();)
                        if (--i, std::count(expected.begin(), expected.end(), i->PageNo)) backward.push_back(i->PageNo);
                    EXPECT_EQ(RangeSlots(*index, t.recordSize, &condition, nullptr, true, *at, &record), forward);
                    // A single equal condition is both ends of its range, so the same condition
                    // serves as the start in both directions.
                    EXPECT_EQ(RangeSlots(*index, t.recordSize, &condition, nullptr, false, *at, &record), backward);
                }
            }
        }
    }
}

// Here NULL is a key like any other: two NULLs count as equal, so a second one is refused.
TEST_F(BTreeIndexSmall, UniqueIndexHoldsOneNullKey)
{
    TVellumBTreeIndex* index = t.AddIndex("UGrp", {{"Grp", false, false}}, true);
    std::vector<uint8_t> nullKey = t.Record(5, std::nullopt, std::nullopt);
    EXPECT_TRUE(index->CheckUnique(Session, nullKey.data()));  // empty index
    t.Insert(1, std::nullopt, std::nullopt);
    t.Insert(2, 4, std::nullopt);
    EXPECT_FALSE(index->CheckUnique(Session, nullKey.data()));
    std::vector<uint8_t> four = t.Record(3, 4, std::nullopt);
    std::vector<uint8_t> five = t.Record(3, 5, std::nullopt);
    EXPECT_FALSE(index->CheckUnique(Session, four.data()));
    EXPECT_TRUE(index->CheckUnique(Session, five.data()));
}

TEST_F(BTreeIndexSmall, UpdateWithEqualKeysLeavesTheStoredKey)
{
    TVellumBTreeIndex* index = t.AddIndex("ByNameCI", {{"Name", false, true}});
    // A reference into the map, so after the update it shows the new name. Whatever is needed from
    // the old state is copied out first.
    Row& row = t.Insert(1, 1, std::string("abc"));
    const TVellumRecordID rid = row.rid;
    std::vector<uint8_t> before = t.Record(row);
    std::vector<uint8_t> key(static_cast<size_t>(index->KeyLayout().KeySize));
    // The key bytes as made from "abc". In a case-insensitive index they equal those of "ABC" in
    // comparison but not byte for byte, which lets the test see which of the two is stored.
    index->KeyLayout().MakeKey(before.data(), key.data());
    t.Update(rid.PageNo, 1, std::string("ABC"));  // the table calls UpdateEntry
    std::vector<uint8_t> after = t.Record(t.rows.at(rid.PageNo));
    TVellumKeyPath path;
    // The lookup succeeds with the new record although the entry still carries the old text,
    // because the two compare as equal.
    ASSERT_TRUE(index->FindRecordPath(Session, rid, &path, after.data()));
    TVellumBTreePageHold leaf(index, index->GetPage(Session, path.Level(path.Depth - 1).PageNo));
    // The last level of the path is the leaf. The key stands at the front of an entry, so the
    // comparison covers just the key's length.
    EXPECT_EQ(std::memcmp(leaf->EntryPtr(path.Level(path.Depth - 1).EntryNo), key.data(), key.size()), 0);
    // The hold on the leaf is given up before the next update has to change that page.
    leaf.Release();
    // A real change moves the entry.
    t.Update(rid.PageNo, 1, std::string("abd"));
    std::vector<uint8_t> moved = t.Record(t.rows.at(rid.PageNo));
    EXPECT_TRUE(index->FindRecordPath(Session, rid, &path, moved.data()));
    // "abd" is a different key even when folded, so the entry moved and the old record no longer
    // leads to it.
    EXPECT_FALSE(index->FindRecordPath(Session, rid, &path, before.data()));
}

// ---------------------------------------------------------------------------------------------
// Mended behaviour

TEST_F(BTreeIndexSmall, EmptyRangeAnswersNoRecord)
{
    TVellumBTreeIndex* index = t.AddIndex("ByGrp", {{"Grp", false, false}});
    for (int32_t i = 0; i < 10; ++i) t.Insert(i, i * 10, std::nullopt);
    // The whole range lies below the smallest key. A search for the start lands on 0, already past
    // the end, and the end has no entry before it.
    std::vector<uint8_t> a = t.GrpKey(-50);
    std::vector<uint8_t> b = t.GrpKey(-40);
    TVellumScanSearchCondition low = Condition(ScanKindGreaterOrEqual, a);
    TVellumScanSearchCondition high = Condition(ScanKindLessOrEqual, b);
    std::optional<Raised> raised;
    std::vector<int32_t> slots;
    // Catching the exception here lets the test report its code. The code is read in the message
    // only if the expectation fails, so an empty value is not touched.
    raised = RaisedBy([&] { slots = RangeSlots(*index, t.recordSize, &low, &high, true); });
    EXPECT_FALSE(raised.has_value()) << raised->code;
    EXPECT_TRUE(slots.empty());
}

TEST_F(BTreeIndexSmall, FirstEntryIsCheckedAgainstTheEnd)
{
    TVellumBTreeIndex* index = t.AddIndex("ByGrp", {{"Grp", false, false}});
    for (int32_t i = 0; i < 10; ++i) t.Insert(i, i * 10, std::nullopt);  // 0, 10, ... 90
    std::vector<uint8_t> a = t.GrpKey(41);
    std::vector<uint8_t> b = t.GrpKey(49);
    TVellumScanSearchCondition low = Condition(ScanKindGreaterOrEqual, a);
    TVellumScanSearchCondition high = Condition(ScanKindLessOrEqual, b);
    // The start finds 50 and the end 40: nothing lies between.
    EXPECT_TRUE(RangeSlots(*index, t.recordSize, &low, &high, true).empty());
    // Backward the start finds 40 and the end 50, so the first entry found lies outside the range
    // on this side too.
    EXPECT_TRUE(RangeSlots(*index, t.recordSize, &high, &low, false).empty());
}

TEST_F(BTreeIndexSmall, BackwardWalkFromAfterTheRangeStartsAtItsLastEntry)
{
    TVellumBTreeIndex* index = t.AddIndex("ByGrp", {{"Grp", false, false}});
    for (int32_t i = 0; i < 10; ++i) t.Insert(i, i * 10, std::nullopt);
    std::vector<uint8_t> a = t.GrpKey(20);
    std::vector<uint8_t> b = t.GrpKey(50);
    TVellumScanSearchCondition low = Condition(ScanKindGreaterOrEqual, a);
    TVellumScanSearchCondition high = Condition(ScanKindLessOrEqual, b);
    // Slot i holds Grp i * 10 in this table, so the expected slots 5, 4, 3, 2 are the values 50
    // down to 20.
    std::vector<uint8_t> current = t.Record(t.rows.at(8));  // 80, after the range
    EXPECT_EQ(RangeSlots(*index, t.recordSize, &high, &low, false, t.rows.at(8).rid, &current),
              (std::vector<int32_t>{5, 4, 3, 2}));
    // The last entry of the index, whose path cannot step on: the range still starts at 50.
    std::vector<uint8_t> last = t.Record(t.rows.at(9));
    EXPECT_EQ(RangeSlots(*index, t.recordSize, &high, &low, false, t.rows.at(9).rid, &last),
              (std::vector<int32_t>{5, 4, 3, 2}));
    // Forward from before a range that starts at the first entry.
    std::vector<uint8_t> zero = t.GrpKey(0);
    TVellumScanSearchCondition fromZero = Condition(ScanKindGreaterOrEqual, zero);
    // 55 is only the Id. The row takes the next slot, 10, and so becomes the last in the map,
    // though its NULL is the first entry in the index.
    t.Insert(55, std::nullopt, std::nullopt);  // NULL sorts before 0
    const Row& nullRow = std::prev(t.rows.end())->second;
    std::vector<uint8_t> nullRecord = t.Record(nullRow);
    EXPECT_EQ(RangeSlots(*index, t.recordSize, &fromZero, &high, true, nullRow.rid, &nullRecord),
              (std::vector<int32_t>{0, 1, 2, 3, 4, 5}));
}

TEST_F(BTreeIndexSmall, RecordNumberBelowOneRaises)
{
    TVellumBTreeIndex* index = t.AddIndex("ByGrp", {{"Grp", false, false}});
    for (int32_t i = 0; i < 3; ++i) t.Insert(i, i, std::nullopt);
    TVellumRecordID id{};
    // Numbers below one have an error of their own, distinct from 20075 past the end and 20074 for
    // an empty index.
    for (int64_t n : {int64_t{0}, int64_t{-1}, int64_t{-1000000}}) {
        std::string message;
        EXPECT_EQ(CodeOf([&] { index->SetRecNo(Session, nullptr, id, n); }, &message), 20072) << n;
        EXPECT_EQ(message, "Cannot set RecNo less than 1 - Native error: 20072");
    }
}

// A record store that fails after a number of reads.
class FailingStore : public TVellumBaseRecordManager {
public:
    // Keeps a plain pointer to the real store and does not own it, so the store has to outlive
    // this object.
    FailingStore(TVellumBaseRecordManager* inner, int32_t reads) : inner_(inner), reads_(reads) {}
    void Empty(int32_t s) override { inner_->Empty(s); }
    bool InsertRecord(const void* b, TVellumRecordID& id, int32_t s) override { return inner_->InsertRecord(b, id, s); }
    bool RecordExists(const TVellumRecordID& id, int32_t s) override { return inner_->RecordExists(id, s); }
    void ReadRecord(TVellumRecordRequest& request) override
    {
        // Compares before counting down: with 300, the first 300 reads pass and the 301st raises.
        // The count goes on below zero, so later reads fail as well.
        if (reads_-- <= 0) throw EVellumException(10019, "Error retreiving record");
        inner_->ReadRecord(request);
    }
    int64_t GetRecordPosition(const TVellumRecordID& id, int32_t s) override { return inner_->GetRecordPosition(id, s); }

private:
    TVellumBaseRecordManager* inner_;
    int32_t reads_;
};

TEST_F(BTreeIndexSmall, FailedBuildGivesBackItsPages)
{
    for (int32_t i = 0; i < 400; ++i) t.Insert(i, i % 7, std::string(1 + i % 11, 'k'));
    t.Pages().CommitSession(Session);
    // Taken after a commit, as are the later counts, so that pages still pending from the session
    // do not blur the comparison.
    const int32_t pagesBefore = t.Pages().GetAllocatedPageCount();

    TVellumIndexDef def;
    def.Name = "ByPad";
    // Set by hand because the index is built directly here and not through the table's
    // CreateIndex.
    def.ObjectID = 4242;
    def.Columns = {{"Pad", false, false}};
    std::unique_ptr<TVellumBaseRecordManager> store = std::move(t.table->RecordManager);
    // Stopping after 300 of the 400 records makes the build fail midway, after it has begun its
    // work.
    t.table->RecordManager = std::make_unique<FailingStore>(store.get(), 300);
    TVellumBTreeIndex index(t.table->IndexManager.get());
    // The exception is caught inside CodeOf, so the line below is reached either way and the table
    // gets its own record store back.
    const int32_t code = CodeOf([&] { index.Build(&t.cursor, def); });
    t.table->RecordManager = std::move(store);
    EXPECT_EQ(code, 10019);
    // A failed build must leave no root number, neither in the definition nor in the index, as it
    // would point to a page given back. The same two objects are then used for the second build.
    EXPECT_EQ(def.RootPageNo, -1);
    EXPECT_EQ(index.RootPageNo(), -1);
    t.Pages().CommitSession(Session);
    EXPECT_EQ(t.Pages().GetAllocatedPageCount(), pagesBefore);

    // The same build without the failure makes a tree of many pages.
    index.Build(&t.cursor, def);
    EXPECT_NE(def.RootPageNo, -1);
    EXPECT_EQ(Walk(index, t.recordSize, true).size(), 400u);
    EXPECT_GT(t.Pages().GetAllocatedPageCount(), pagesBefore + 10);
    // This index is a local object that was not created through the table, so the table's
    // DropIndex cannot be used and the test drops it itself.
    index.Drop(Session);
    t.Pages().CommitSession(Session);
    EXPECT_EQ(t.Pages().GetAllocatedPageCount(), pagesBefore);
}

// ---------------------------------------------------------------------------------------------
// Errors

TEST_F(BTreeIndexSmall, ErrorCodesAndTexts)
{
    TVellumBTreeIndex* index = t.AddIndex("ByPad", {{"Pad", false, false}});
    // Gives names such as A0, B1 and A26, 40 different keys. On wide Pad entries that needs more
    // than one leaf, which the depth check confirms.
    for (int32_t i = 0; i < 40; ++i) t.Insert(i, i, std::string(1, static_cast<char>('A' + i % 26)) + std::to_string(i));
    std::vector<uint8_t> buffer(static_cast<size_t>(t.recordSize), 0);
    // Never positioned, so it has no levels. The calls that need a current entry have to refuse
    // it.
    TVellumKeyPath empty;
    TVellumKeyPath somewhere;
    ASSERT_TRUE(index->First(Session, somewhere));
    ASSERT_GE(somewhere.Depth, 2);
    TVellumRecordID id{};
    std::vector<uint8_t> stranger = t.Record(500, 1, std::string("nobody"));
    // Started once so that the case that restarts it finds a state already in use. It is freed
    // after the loop, since the cases still refer to it.
    void* started = index->CreateRangeState();
    ASSERT_TRUE(index->GetNextInRange(Session, true, started, id, buffer.data(), nullptr, nullptr, true));

    // The text is stored without its common ending. The message check adds the code to it.
    struct Case {
        const char* what;
        std::function<void()> call;
        int32_t code;
        const char* text;
    };
    const Case cases[] = {
        {"compare nil first", [&] { index->CompareKeyPaths(nullptr, &somewhere); }, 10384, "Nil pointer occured"},
        {"compare nil second", [&] { index->CompareKeyPaths(&somewhere, nullptr); }, 10385, "Nil pointer occured"},
        {"delete missing", [&] { index->DeleteRecordEntry(Session, stranger.data(), TVellumRecordID{500, 0}); }, 20027,
         "Index error: cannot delete entry. Entry not found"},
        {"update missing",
         [&] { index->UpdateRecordEntry(Session, stranger.data(), buffer.data(), TVellumRecordID{500, 0}); }, 20027,
         "Index error: cannot delete entry. Entry not found"},
        {"get current",
         [&] {
             TVellumRecordRequest request;
             request.Mode = grmCurrent;
             request.RecordBuffer = buffer.data();
             index->GetRecord(Session, request);
         },
         20053, "Invalid get record mode for index: grmCurrent"},
        {"reference of empty path", [&] { index->GetReferenceAtPath(Session, empty, id); }, 20068,
         "Index error: invalid position"},
        {"next of empty path", [&] { index->Next(Session, empty); }, 20069, "Index error: invalid position"},
        {"prior of empty path", [&] { index->Prior(Session, empty); }, 20069, "Index error: invalid position"},
        {"recno past the end", [&] { index->SetRecNo(Session, nullptr, id, 41); }, 20075,
         "Cannot set RecNo greater than RecordCount"},
        {"duplicates without view", [&] { index->RemoveDuplicateKeys(Session, nullptr); }, 20076, "Pointer is nil"},
        {"range without state",
         [&] { index->GetNextInRange(Session, true, nullptr, id, buffer.data(), nullptr, nullptr, true); }, 20077,
         "Pointer is nil"},
        {"restart of a started range",
         [&] { index->GetNextInRange(Session, true, started, id, buffer.data(), nullptr, nullptr, true); }, 20078,
         "Index error: invalid params"},
        {"index without a table",
         [&] {
             // An index with no manager behind it cannot reach a table, so taking over a
             // definition has to fail.
             TVellumBTreeIndex orphan(nullptr);
             orphan.CreateIndexDef(*t.table->IndexManager->IndexDefs.FindByName("ByPad"));
         },
         20044, "Pointer is nil"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::optional<Raised> raised = RaisedBy(c.call);
        ASSERT_TRUE(raised.has_value());
        EXPECT_EQ(raised->code, c.code);
        // The whole message is compared letter by letter, so the spelling in the table above has
        // to match what the engine raises.
        EXPECT_EQ(raised->message, std::string(c.text) + " - Native error: " + std::to_string(c.code));
    }
    index->FreeRangeState(started);
}

TEST_F(BTreeIndexSmall, BrokenNeighbourLinksAndEmptyIndexes)
{
    TVellumBTreeIndex* index = t.AddIndex("ByPad", {{"Pad", false, false}});
    EXPECT_NE(index->RootPageNo(), -1);  // built over no records: a root without entries
    TVellumRecordID id{};
    std::string message;
    // The root page exists but holds no entry, so the answer is the error for an empty index and
    // not the one for a number past the end.
    EXPECT_EQ(CodeOf([&] { index->SetRecNo(Session, nullptr, id, 1); }, &message), 20074);
    EXPECT_EQ(message, "Cannot retreive record from empty index - Native error: 20074");
    EXPECT_TRUE(Walk(*index, t.recordSize, true).empty());

    // Three-digit numbers from 100 to 139 keep the text order the same as the order of insertion.
    for (int32_t i = 0; i < 40; ++i) t.Insert(i, i, "n" + std::to_string(100 + i));
    TVellumKeyPath path;
    ASSERT_TRUE(index->First(Session, path));
    ASSERT_GE(path.Depth, 2);
    // A reference into path, good only until Next moves the path. Setting the entry number below
    // puts the path on the last entry of the first leaf, so the following step has to cross to the
    // neighbour.
    TVellumKeyPathLevel& leaf = path.Level(path.Depth - 1);
    leaf.EntryNo = leaf.EntryCount - 1;
    int32_t rightNo;
    {
        TVellumBTreePageHold page(index, index->GetPage(Session, leaf.PageNo));
        rightNo = page->GetNextPageNo();
        // Cuts the link while the inner page above still lists a further leaf. Next has to report
        // the contradiction; taking -1 for the end of the index would silently shorten walks.
        page->SetNextPageNo(-1);
        page.Release();
    }
    // The step is tried on a copy, so path still stands on the last entry of the first leaf when
    // the link has been put back.
    TVellumKeyPath atEnd = path;
    EXPECT_EQ(CodeOf([&] { index->Next(Session, atEnd); }, &message), 20070);
    EXPECT_EQ(message, "Index error: invalid page number - Native error: 20070");
    {
        TVellumBTreePageHold page(index, index->GetPage(Session, leaf.PageNo));
        page->SetNextPageNo(rightNo);
        page.Release();
    }
    ASSERT_TRUE(index->Next(Session, path));  // onto the second leaf, entry 0
    EXPECT_EQ(path.Level(path.Depth - 1).PageNo, rightNo);
    int32_t leftNo;
    {
        TVellumBTreePageHold page(index, index->GetPage(Session, rightNo));
        leftNo = page->GetPrevPageNo();
        // The mirror case: path stands on entry 0 of the second leaf, and Prior has no link back
        // although a leaf lies before it.
        page->SetPrevPageNo(-1);
        page.Release();
    }
    TVellumKeyPath atStart = path;
    EXPECT_EQ(CodeOf([&] { index->Prior(Session, atStart); }, &message), 20071);
    EXPECT_EQ(message, "Index error: invalid page number - Native error: 20071");
    {
        TVellumBTreePageHold page(index, index->GetPage(Session, rightNo));
        page->SetPrevPageNo(leftNo);
        page.Release();
    }
    // Both links are restored by now, so the check shows that the two failed steps changed nothing
    // in the tree.
    CheckTree(*index);
}

TEST(BTreeIndexRegistration, IndexManagersMakeBTreeIndexes)
{
    IndexTable t;
    TVellumBTreeIndex* index = t.AddIndex("ById", {{"Id", false, false}});
    ASSERT_NE(index, nullptr);
    // The reference stored with each key takes 6 bytes, which counts towards the size of each
    // entry.
    EXPECT_EQ(index->KeyLayout().RefSize, 6);
    // The index works on the table's own page manager, which is why the page counts taken through
    // Pages include the pages of the indexes.
    EXPECT_EQ(index->PageManager, t.table->GetPageManager());
}

} // namespace
