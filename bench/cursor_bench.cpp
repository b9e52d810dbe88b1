// The reader's item queries through a local cursor: a 100,000-row memory table shaped like the
// feed items (feed id, 60-character title, 80-character link, 500-character description memo,
// 14-character stamp, read flag, an index on feed id and stamp), filled through the cursor and
// then read and changed through its ranges, filters and batch operations, beside SQLite's
// in-memory database doing the same with the same rows and index. The whole table and the news
// list's filtered view are also walked through the dataset component (First, Next, FieldByName),
// beside the cursor alone and SQLite; and the list's search of all items, with and without a
// typed "%", beside SQLite's LIKE ... ESCAPE.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include "bench/FeedItems.h"
#include "bench/PairRatios.h"
#include "bench/SQLiteSupport.h"
#include "engine/datasets/VellumLocalBLOBStream.h"
#include "engine/datasets/VellumLocalEngine.h"
#include "engine/datasets/VellumMain.h"
#include "engine/storage/VellumMemEngine.h"
#include "engine/storage/VellumMemory.h"
#include "engine/storage/VellumTypes.h"
#include "engine/storage/VellumVariant.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

using namespace vellum;
using namespace feed_bench;

namespace {

constexpr int kNewest = 500;
constexpr const char* kOldStamp = "20240701000000";

// ---------------------------------------------------------------------------------------------
// Vellum through a local cursor

enum Field : int32_t { FeedId, Title, Link, Description, Stamp, Read };

// Creates the item table through the cursor and opens it with a record buffer of its own.
void CreateAndOpenItems(TVellumLocalCursor& cursor)
{
    TVellumFieldDefs fields;
    TVellumIndexDefs indexes;
    AddItemTableDefs(fields, indexes);
    TVellumConstraintDefs constraints;
    cursor.CreateTable(fields, indexes, constraints);
    cursor.OpenTable(nullptr, nullptr, nullptr);
    cursor.RefreshFieldDefs();
    cursor.RecordBuffer = cursor.AllocRecordBuffer();
}

// Appends every item through the cursor, one post each, as the reader stores new items.
void AppendItems(TVellumLocalCursor& cursor)
{
    auto set = [&](int32_t field, auto assign) {
        TVellumVariant value;
        assign(value);
        cursor.SetFieldValue(value, field, nullptr, true);
    };
    for (const Item& item : Items()) {
        cursor.InitRecordBuffer(cursor.RecordBuffer, true);
        set(FeedId, [&](TVellumVariant& v) { v.SetAsInteger(item.FeedId); });
        set(Title, [&](TVellumVariant& v) { v.SetAsString(item.Title); });
        set(Link, [&](TVellumVariant& v) { v.SetAsString(item.Link); });
        set(Stamp, [&](TVellumVariant& v) { v.SetAsString(item.Stamp); });
        set(Read, [&](TVellumVariant& v) { v.SetAsString(std::string(1, item.Read)); });
        TVellumStream* blob = cursor.OpenBlob(true, Description, bmWrite);
        blob->WriteBuffer(item.Description.data(), static_cast<int32_t>(item.Description.size()));
        blob->Modified = true;
        cursor.CloseBlob(Description);
        cursor.BeginInsert();
        cursor.PostRecord(true);
        if (cursor.ResultCode != crDone) throw std::runtime_error("insert refused: " + cursor.ResultText);
    }
}

struct VellumSide {
    TVellumMemoryDatabaseData Database;
    TVellumLocalSession Session{"MEMORY"};
    TVellumLocalCursor Cursor;
    void* StartKey = nullptr;
    void* EndKey = nullptr;

    VellumSide()
    {
        InitLocalEngine();
        Database.DatabaseName = "MEMORY";
        DatabaseList().Add(&Database);
        Session.Connect(true);
        if (!Session.IsConnected()) throw std::runtime_error("no MEMORY database");
        Cursor.Session = &Session;
        Cursor.TableName = "Items";
        Cursor.InMemory = true;
        Cursor.MemoryTableAllocBy = kRows;

        CreateAndOpenItems(Cursor);
        StartKey = Cursor.AllocKeyBuffer();
        EndKey = Cursor.AllocKeyBuffer();

        AppendItems(Cursor);
        Cursor.SetIndexName("ByFeedStamp");
    }
    ~VellumSide()
    {
        Cursor.FreeRecordBuffer(StartKey);
        Cursor.FreeRecordBuffer(EndKey);
        Cursor.FreeRecordBuffer(Cursor.RecordBuffer);
        Cursor.CloseTable();
        Session.Connect(false);
        DatabaseList().Remove(&Database);
    }

    void FeedKey(void* key, int32_t feedId)
    {
        Cursor.InitKeyBuffer(key);
        TVellumVariant value;
        value.SetAsInteger(feedId);
        Cursor.SetFieldValue(value, FeedId, key, true);
    }

    // The feed's newest items: the range of its key on the index, read backwards.
    int64_t Newest(int32_t feedId)
    {
        FeedKey(StartKey, feedId);
        FeedKey(EndKey, feedId);
        Cursor.SetRange(StartKey, EndKey, 1, 1, false, false);
        Cursor.SetToEnd();
        int64_t bytes = 0;
        TVellumVariant title;
        for (int n = 0; n < kNewest && Cursor.GetRecord(grmPrior) == grOK; ++n) {
            Cursor.GetFieldValue(title, Title, false, true);
            bytes += title.DataSize;
        }
        Cursor.CancelRange();
        return bytes;
    }

    void MarkRead(int32_t feedId, const char* flag)
    {
        Cursor.SetFilterText("FeedId = " + std::to_string(feedId), false, false);
        TVellumVariant value;
        value.SetAsString(flag);
        Cursor.UpdateAllRecords({"Read"}, {&value}, false);
        Cursor.ClearFilter();
    }

    int64_t Count(const std::string& filter)
    {
        Cursor.SetFilterText(filter, false, false);
        const int64_t count = Cursor.GetRecordCount();
        Cursor.ClearFilter();
        return count;
    }

    void DeleteOldRead(int32_t feedId)
    {
        Cursor.SetFilterText("FeedId = " + std::to_string(feedId) + " AND [Read] = 'Y' AND Stamp < '" + kOldStamp + "'",
                             false, false);
        Cursor.DeleteAllRecords();
        Cursor.ClearFilter();
    }
};

VellumSide& Vellum()
{
    static VellumSide side;
    return side;
}

// ---------------------------------------------------------------------------------------------
// SQLite

using bench_support::Check;
using bench_support::Statement;

// A new in-memory database with the item table and its index, filled in one transaction.
sqlite3* NewItemDatabase()
{
    sqlite3* db = nullptr;
    Check(sqlite3_open(":memory:", &db), db);
    Check(sqlite3_exec(db, kItemTableSQL, nullptr, nullptr, nullptr), db);
    bench_support::InsertItems(db, "Items");
    return db;
}

struct SQLiteSide {
    sqlite3* Db = nullptr;
    std::unique_ptr<Statement> NewestQuery, MarkQuery, DeleteQuery;

    SQLiteSide()
    {
        Db = NewItemDatabase();
        NewestQuery = std::make_unique<Statement>(
            Db, "SELECT Title FROM Items WHERE FeedId = ? ORDER BY Stamp DESC LIMIT 500");
        MarkQuery = std::make_unique<Statement>(Db, "UPDATE Items SET Read = ? WHERE FeedId = ?");
        DeleteQuery = std::make_unique<Statement>(
            Db, "DELETE FROM Items WHERE FeedId = ? AND Read = 'Y' AND Stamp < '20240701000000'");
    }
    ~SQLiteSide()
    {
        NewestQuery.reset();
        MarkQuery.reset();
        DeleteQuery.reset();
        sqlite3_close(Db);
    }

    int64_t Newest(int32_t feedId)
    {
        sqlite3_stmt* s = NewestQuery->S;
        sqlite3_bind_int(s, 1, feedId);
        int64_t bytes = 0;
        while (sqlite3_step(s) == SQLITE_ROW) bytes += sqlite3_column_bytes(s, 0);
        sqlite3_reset(s);
        return bytes;
    }

    void MarkRead(int32_t feedId, const char* flag)
    {
        sqlite3_stmt* s = MarkQuery->S;
        sqlite3_bind_text(s, 1, flag, 1, SQLITE_STATIC);
        sqlite3_bind_int(s, 2, feedId);
        Check(sqlite3_step(s), Db, SQLITE_DONE);
        sqlite3_reset(s);
    }

    int64_t Count(const char* where)
    {
        Statement count(Db, (std::string("SELECT COUNT(*) FROM Items WHERE ") + where).c_str());
        Check(sqlite3_step(count.S), Db, SQLITE_ROW);
        return sqlite3_column_int64(count.S, 0);
    }

    void DeleteOldRead(int32_t feedId)
    {
        sqlite3_stmt* s = DeleteQuery->S;
        sqlite3_bind_int(s, 1, feedId);
        Check(sqlite3_step(s), Db, SQLITE_DONE);
        sqlite3_reset(s);
    }
};

SQLiteSide& SQLite()
{
    static SQLiteSide side;
    return side;
}

int32_t NextFeed(int64_t& n)
{
    return static_cast<int32_t>(n++ % kFeeds) + 1;
}

// ---------------------------------------------------------------------------------------------

// 100,000 items appended to a new indexed table, one post each.
// Both also report the memory the filled table holds (mem_MB): what the engine's memory manager
// has handed out for it, and what SQLite's allocator counts for its database.
void BM_VellumBulkInsert(benchmark::State& state)
{
    VellumSide& side = Vellum();  // the database and a connected session
    int64_t held = 0;
    for (auto _ : state) {
        const int64_t before = MemoryManager().AllocatedBytes();
        TVellumLocalCursor cursor;
        cursor.Session = &side.Session;
        cursor.TableName = "Bulk";
        cursor.InMemory = true;
        cursor.MemoryTableAllocBy = kRows;
        CreateAndOpenItems(cursor);
        AppendItems(cursor);
        state.PauseTiming();
        held = MemoryManager().AllocatedBytes() - before;
        cursor.FreeRecordBuffer(cursor.RecordBuffer);
        cursor.CloseTable();
        cursor.DeleteTable(false);
        state.ResumeTiming();
    }
    state.counters["mem_MB"] = static_cast<double>(held) / 1e6;
}
void BM_SQLiteBulkInsert(benchmark::State& state)
{
    int64_t held = 0;
    for (auto _ : state) {
        const int64_t before = sqlite3_memory_used();
        sqlite3* db = NewItemDatabase();
        state.PauseTiming();
        held = sqlite3_memory_used() - before;
        sqlite3_close(db);
        state.ResumeTiming();
    }
    state.counters["mem_MB"] = static_cast<double>(held) / 1e6;
}
BENCHMARK(BM_VellumBulkInsert)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_SQLiteBulkInsert)->Unit(benchmark::kMillisecond)->Iterations(2);

// ---------------------------------------------------------------------------------------------

template <class Side> void NewestOfAFeed(benchmark::State& state, Side& side)
{
    int64_t feed = 0;
    for (auto _ : state) benchmark::DoNotOptimize(side.Newest(NextFeed(feed)));
}
void BM_VellumNewestOfAFeed(benchmark::State& state) { NewestOfAFeed(state, Vellum()); }
void BM_SQLiteNewestOfAFeed(benchmark::State& state) { NewestOfAFeed(state, SQLite()); }
BENCHMARK(BM_VellumNewestOfAFeed)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SQLiteNewestOfAFeed)->Unit(benchmark::kMicrosecond);

// Every feed is marked read and then unread again, the same number of times on both sides, so the
// scans that follow find the same rows on both.
template <class Side> void MarkAFeedRead(benchmark::State& state, Side& side)
{
    int64_t feed = 0;
    for (auto _ : state) {
        const int32_t id = NextFeed(feed);
        side.MarkRead(id, (feed / kFeeds) % 2 ? "N" : "Y");
    }
}
void BM_VellumMarkAFeedRead(benchmark::State& state) { MarkAFeedRead(state, Vellum()); }
void BM_SQLiteMarkAFeedRead(benchmark::State& state) { MarkAFeedRead(state, SQLite()); }
BENCHMARK(BM_VellumMarkAFeedRead)->Unit(benchmark::kMicrosecond)->Iterations(2 * kFeeds);
BENCHMARK(BM_SQLiteMarkAFeedRead)->Unit(benchmark::kMicrosecond)->Iterations(2 * kFeeds);

void BM_VellumCountUnread(benchmark::State& state)
{
    int64_t rows = 0;
    for (auto _ : state) benchmark::DoNotOptimize(rows = Vellum().Count("[Read] = 'N'"));
    state.counters["rows"] = static_cast<double>(rows);
}
void BM_SQLiteCountUnread(benchmark::State& state)
{
    int64_t rows = 0;
    for (auto _ : state) benchmark::DoNotOptimize(rows = SQLite().Count("Read = 'N'"));
    state.counters["rows"] = static_cast<double>(rows);
}
BENCHMARK(BM_VellumCountUnread)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SQLiteCountUnread)->Unit(benchmark::kMillisecond);

void BM_VellumLikeOnTitles(benchmark::State& state)
{
    int64_t rows = 0;
    for (auto _ : state) benchmark::DoNotOptimize(rows = Vellum().Count("Title LIKE '%linux open%'"));
    state.counters["rows"] = static_cast<double>(rows);
}
void BM_SQLiteLikeOnTitles(benchmark::State& state)
{
    int64_t rows = 0;
    for (auto _ : state) benchmark::DoNotOptimize(rows = SQLite().Count("Title LIKE '%linux open%'"));
    state.counters["rows"] = static_cast<double>(rows);
}
BENCHMARK(BM_VellumLikeOnTitles)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SQLiteLikeOnTitles)->Unit(benchmark::kMillisecond);

// ---------------------------------------------------------------------------------------------
// Walks: every item's title, and the titles of the news list's filtered view of one feed.

// The news list's filter of a feed with a search text (case-insensitive).
std::string NewsListFilter(int32_t feedId)
{
    return "[FeedId]=" + std::to_string(feedId) + " and ([Title] like '%linux open%' or [Description] like "
           "'%linux open%')";
}

// The item table through the dataset component, its cursor on the benchmark's connection.
class ItemsDataSet : public TVellumDataSet {
protected:
    TVellumCursor* CreateCursor() override
    {
        auto cursor = std::make_unique<TVellumLocalCursor>();
        cursor->Session = &Vellum().Session;
        cursor->TableName = "Items";
        cursor->InMemory = true;
        cursor->OpenTable(nullptr, nullptr, nullptr);
        return cursor.release();
    }
};

// Made on first use; main closes it before the table's database goes.
std::unique_ptr<ItemsDataSet> itemsDataSet;

ItemsDataSet& DataSet()
{
    if (!itemsDataSet) {
        EngineStartup();
        itemsDataSet = std::make_unique<ItemsDataSet>();
        itemsDataSet->Open();
    }
    return *itemsDataSet;
}

int64_t WalkTitles(TVellumDataSet& dataSet)
{
    int64_t bytes = 0;
    for (dataSet.First(); !dataSet.Eof(); dataSet.Next())
        bytes += static_cast<int64_t>(dataSet.FieldByName("Title")->AsString().size());
    return bytes;
}

int64_t WalkTitles(TVellumLocalCursor& cursor)
{
    int64_t bytes = 0;
    TVellumVariant title;
    cursor.SetToBegin();
    while (cursor.GetRecord(grmNext) == grOK) {
        cursor.GetFieldValue(title, Title, false, true);
        bytes += title.DataSize;
    }
    return bytes;
}

int64_t WalkTitles(sqlite3_stmt* s)
{
    int64_t bytes = 0;
    while (sqlite3_step(s) == SQLITE_ROW) bytes += sqlite3_column_bytes(s, 0);
    sqlite3_reset(s);
    return bytes;
}

void BM_VellumDataSetWalk(benchmark::State& state)
{
    ItemsDataSet& dataSet = DataSet();
    dataSet.SetFiltered(false);
    for (auto _ : state) benchmark::DoNotOptimize(WalkTitles(dataSet));
}
void BM_VellumCursorWalk(benchmark::State& state)
{
    TVellumLocalCursor& cursor = Vellum().Cursor;
    cursor.SetIndexName("");
    for (auto _ : state) benchmark::DoNotOptimize(WalkTitles(cursor));
    cursor.SetIndexName("ByFeedStamp");
}
void BM_SQLiteWalk(benchmark::State& state)
{
    Statement all(SQLite().Db, "SELECT Title FROM Items");
    for (auto _ : state) benchmark::DoNotOptimize(WalkTitles(all.S));
}
BENCHMARK(BM_VellumDataSetWalk)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VellumCursorWalk)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SQLiteWalk)->Unit(benchmark::kMillisecond);

// As the news list sets it for each feed shown: off, options, text, on; then the walk.
void BM_VellumDataSetFilteredWalk(benchmark::State& state)
{
    ItemsDataSet& dataSet = DataSet();
    int64_t feed = 0;
    for (auto _ : state) {
        dataSet.SetFiltered(false);
        dataSet.SetFilterOptions(tw::foCaseInsensitive);
        dataSet.SetFilterText(NewsListFilter(NextFeed(feed)));
        dataSet.SetFiltered(true);
        benchmark::DoNotOptimize(WalkTitles(dataSet));
    }
    dataSet.SetFiltered(false);
}
void BM_VellumCursorFilteredWalk(benchmark::State& state)
{
    TVellumLocalCursor& cursor = Vellum().Cursor;
    cursor.SetIndexName("");
    int64_t feed = 0;
    for (auto _ : state) {
        cursor.SetFilterText(NewsListFilter(NextFeed(feed)), true, true);
        benchmark::DoNotOptimize(WalkTitles(cursor));
    }
    cursor.ClearFilter();
    cursor.SetIndexName("ByFeedStamp");
}
void BM_SQLiteFilteredWalk(benchmark::State& state)
{
    Statement filtered(SQLite().Db, "SELECT Title FROM Items WHERE FeedId = ? AND (Title LIKE '%linux open%' OR "
                                    "Description LIKE '%linux open%')");
    int64_t feed = 0;
    for (auto _ : state) {
        sqlite3_bind_int(filtered.S, 1, NextFeed(feed));
        benchmark::DoNotOptimize(WalkTitles(filtered.S));
    }
}
BENCHMARK(BM_VellumDataSetFilteredWalk)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_VellumCursorFilteredWalk)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SQLiteFilteredWalk)->Unit(benchmark::kMicrosecond);

// ---------------------------------------------------------------------------------------------
// The news list's search of all items: its filter set as the list sets it on fdata (off, options,
// text, on), the rows counted and the first screen read, as the list model reloads. "zzz" is in
// no item, so every title and description is searched to its end: once as typed, once with a
// "%", which the list escapes.

constexpr int kScreenRows = 64;

// The search condition the news list builds for the all-items node.
std::string SearchFilter(const std::string& pattern)
{
    return "([title] like '" + pattern + "' escape '\\' or [description] like '" + pattern + "' escape '\\')";
}

// The patterns of the search texts "zzz" and "zzz%".
constexpr const char* kPlainSearch = "%zzz%";
constexpr const char* kPercentSearch = "%zzz\\%%";

int64_t FirstScreen(TVellumDataSet& dataSet)
{
    int64_t bytes = 0;
    dataSet.First();
    for (int n = 0; n < kScreenRows && !dataSet.Eof(); ++n, dataSet.Next())
        bytes += static_cast<int64_t>(dataSet.FieldByName("Title")->AsString().size());
    return bytes;
}

void VellumSearch(benchmark::State& state, const char* pattern)
{
    ItemsDataSet& dataSet = DataSet();
    int64_t rows = 0;
    for (auto _ : state) {
        dataSet.SetFiltered(false);
        dataSet.SetFilterOptions(tw::foCaseInsensitive);
        dataSet.SetFilterText(SearchFilter(pattern));
        dataSet.SetFiltered(true);
        benchmark::DoNotOptimize(rows = dataSet.RecordCount());
        benchmark::DoNotOptimize(FirstScreen(dataSet));
    }
    dataSet.SetFiltered(false);
    state.counters["rows"] = static_cast<double>(rows);
}

void SQLiteSearch(benchmark::State& state, const char* pattern)
{
    const char* where = " FROM Items WHERE Title LIKE ?1 ESCAPE '\\' OR Description LIKE ?1 ESCAPE '\\'";
    Statement count(SQLite().Db, std::string("SELECT COUNT(*)") + where);
    Statement first(SQLite().Db, std::string("SELECT Title") + where + " LIMIT " + std::to_string(kScreenRows));
    int64_t rows = 0;
    for (auto _ : state) {
        sqlite3_bind_text(count.S, 1, pattern, -1, SQLITE_STATIC);
        Check(sqlite3_step(count.S), SQLite().Db, SQLITE_ROW);
        benchmark::DoNotOptimize(rows = sqlite3_column_int64(count.S, 0));
        sqlite3_reset(count.S);
        sqlite3_bind_text(first.S, 1, pattern, -1, SQLITE_STATIC);
        benchmark::DoNotOptimize(WalkTitles(first.S));
    }
    state.counters["rows"] = static_cast<double>(rows);
}

void BM_VellumSearchPlain(benchmark::State& state) { VellumSearch(state, kPlainSearch); }
void BM_VellumSearchPercent(benchmark::State& state) { VellumSearch(state, kPercentSearch); }
void BM_SQLiteSearchPlain(benchmark::State& state) { SQLiteSearch(state, kPlainSearch); }
void BM_SQLiteSearchPercent(benchmark::State& state) { SQLiteSearch(state, kPercentSearch); }
BENCHMARK(BM_VellumSearchPlain)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SQLiteSearchPlain)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VellumSearchPercent)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SQLiteSearchPercent)->Unit(benchmark::kMillisecond);

// Each iteration deletes another feed's old read items, so both sides run exactly as many.
template <class Side> void DeleteOldReadItems(benchmark::State& state, Side& side)
{
    int64_t feed = 0;
    for (auto _ : state) side.DeleteOldRead(NextFeed(feed));
}
void BM_VellumDeleteOldReadItems(benchmark::State& state) { DeleteOldReadItems(state, Vellum()); }
void BM_SQLiteDeleteOldReadItems(benchmark::State& state) { DeleteOldReadItems(state, SQLite()); }
BENCHMARK(BM_VellumDeleteOldReadItems)->Unit(benchmark::kMicrosecond)->Iterations(kFeeds);
BENCHMARK(BM_SQLiteDeleteOldReadItems)->Unit(benchmark::kMicrosecond)->Iterations(kFeeds);

} // namespace

int main(int argc, char** argv)
{
    std::vector<std::pair<std::string, std::string>> pairs;
    for (const char* name : {"BulkInsert", "NewestOfAFeed", "MarkAFeedRead", "CountUnread", "LikeOnTitles",
                             "SearchPlain", "SearchPercent", "DeleteOldReadItems"})
        pairs.emplace_back(std::string("BM_Vellum") + name, std::string("BM_SQLite") + name);
    for (const char* walk : {"Walk", "FilteredWalk"})
        for (const char* side : {"DataSet", "Cursor"})
            pairs.emplace_back(std::string("BM_Vellum") + side + walk, std::string("BM_SQLite") + walk);
    // A search with a "%" beside the same search without it, on each side.
    auto wildcardCost = [](const bench_support::MedianReporter& reporter) {
        std::printf("\n%-28s %14s %14s\n", "search with % / without", "engine", "SQLite");
        double ratios[2] = {0, 0};
        const char* sides[2] = {"BM_Vellum", "BM_SQLite"};
        for (int i = 0; i < 2; ++i) {
            auto with = reporter.medians.find(std::string(sides[i]) + "SearchPercent");
            auto without = reporter.medians.find(std::string(sides[i]) + "SearchPlain");
            if (with != reporter.medians.end() && without != reporter.medians.end() && without->second > 0)
                ratios[i] = with->second / without->second;
        }
        std::printf("%-28s %13.2fx %13.2fx   (goal: engine at most 1.5x)\n", "ratio of medians", ratios[0], ratios[1]);
    };
    const int result = bench_support::RunWithRatios(argc, argv, pairs, "engine", "SQLite", wildcardCost);
    itemsDataSet.reset();
    return result;
}
