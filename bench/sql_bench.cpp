// The reader's item statements as SQL text: the 100,000 items of FeedItems.h and a 200-row feed
// table, every statement run through a query component made and freed for it, as the reader's
// data module does (so parsing is part of each time), beside SQLite's in-memory database running
// the same statements, prepared and finalised each time. Steps: creating the table with its
// (feed id, stamp) index; the bulk insert through one prepared query with new parameter values
// per row; a feed's newest 500; marking a feed read; counting unread items; a LIKE search on the
// titles; items joined with their feeds and counted per feed; deleting a feed's old read items.
// Then what a statement costs to start: the cheapest statement through a query component made for
// it (against SQLite's prepare, step and finalize), and a point SELECT by primary key and an
// UPDATE of one row, each through one prepared query component run again with new parameter
// values (against one prepared SQLite statement bound, stepped and reset). Last the feed worker's
// duplicate check: a feed's rows whose title checksum is in a list, over a table with a (feed id,
// checksum) index, through a live query component made for it.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include "bench/FeedItems.h"
#include "bench/PairRatios.h"
#include "bench/SQLiteSupport.h"
#include "engine/datasets/VellumMain.h"
#include "platform/Params.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace vellum;
using namespace feed_bench;

namespace {

constexpr const char* kCreateItems =
    "CREATE TABLE %s (FeedId INTEGER, Title VARCHAR(60), Link VARCHAR(80), Description MEMO, "
    "Stamp VARCHAR(14), [Read] CHAR(1))";
constexpr const char* kIndexItems = "CREATE INDEX ByFeedStamp ON %s (FeedId, Stamp)";
constexpr const char* kInsertItem =
    "INSERT INTO %s (FeedId, Title, Link, Description, Stamp, [Read]) "
    "VALUES (:feed, :title, :link, :description, :stamp, :read)";

constexpr const char* kCreateChecks = "CREATE TABLE Checks (FeedId INTEGER, Tcrc INTEGER, Title VARCHAR(60))";
constexpr const char* kIndexChecks = "CREATE INDEX ChecksByFeedTcrc ON Checks (FeedId, Tcrc)";

// A 16-bit checksum of a title, as the reader keeps one per item.
int32_t Checksum(const std::string& title)
{
    uint32_t h = 2166136261u;
    for (unsigned char c : title) h = (h ^ c) * 16777619u;
    return static_cast<int32_t>(h & 0xFFFF);
}

// Per feed, the list of the duplicate check: the checksums of ten of the feed's items and ten
// that no item has.
const std::vector<std::string>& CheckLists()
{
    static const std::vector<std::string> lists = [] {
        std::vector<std::string> out(kFeeds + 1);
        std::vector<int> taken(kFeeds + 1, 0);
        for (const Item& item : Items()) {
            if (taken[static_cast<size_t>(item.FeedId)] == 10) continue;
            std::string& list = out[static_cast<size_t>(item.FeedId)];
            list += (list.empty() ? "" : ",") + std::to_string(Checksum(item.Title));
            ++taken[static_cast<size_t>(item.FeedId)];
        }
        for (int feed = 1; feed <= kFeeds; ++feed)
            for (int k = 0; k < 10; ++k) out[static_cast<size_t>(feed)] += "," + std::to_string(70000 + feed * 10 + k);
        return out;
    }();
    return lists;
}

// The statement texts name the table they work on.
std::string Named(const char* text, const std::string& table)
{
    std::string out = text;
    const size_t at = out.find("%s");
    return at == std::string::npos ? out : out.replace(at, 2, table);
}

int32_t NextFeed(int64_t& n)
{
    return static_cast<int32_t>(n++ % kFeeds) + 1;
}

// ---------------------------------------------------------------------------------------------
// Vellum through its query component

void Exec(const std::string& sql)
{
    TVellumQuery query;
    query.SQL().SetText(sql);
    query.ExecSQL();
}

// Runs the text and reads the first column of every row as text; the bytes read.
int64_t ReadAll(const std::string& sql)
{
    TVellumQuery query;
    query.SQL().SetText(sql);
    query.Open();
    int64_t bytes = 0;
    tw::TField* field = query.Fields().Fields(0);
    for (; !query.Eof(); query.Next()) bytes += static_cast<int64_t>(field->AsString().size());
    return bytes;
}

int64_t FirstInteger(const std::string& sql)
{
    TVellumQuery query;
    query.SQL().SetText(sql);
    query.Open();
    return query.Fields().Fields(0)->AsLargeInt();
}

void CreateItems(const std::string& table)
{
    Exec(Named(kCreateItems, table));
    Exec(Named(kIndexItems, table));
}

void InsertItems(const std::string& table)
{
    TVellumQuery insert;
    insert.SQL().SetText(Named(kInsertItem, table));
    insert.Prepare();
    // The parameters are found once, as SQLite's side binds by position.
    tw::TParams& p = insert.Params();
    tw::TParam& feed = p.ParamByName("feed");
    tw::TParam& title = p.ParamByName("title");
    tw::TParam& link = p.ParamByName("link");
    tw::TParam& description = p.ParamByName("description");
    tw::TParam& stamp = p.ParamByName("stamp");
    tw::TParam& read = p.ParamByName("read");
    for (const Item& item : Items()) {
        feed.SetAsInteger(item.FeedId);
        title.SetAsString(item.Title);
        link.SetAsString(item.Link);
        description.SetAsMemo(item.Description);
        stamp.SetAsString(item.Stamp);
        read.SetAsString(std::string(1, item.Read));
        insert.ExecSQL();
    }
    insert.UnPrepare();
}

struct VellumSide {
    VellumSide()
    {
        EngineStartup();
        CreateItems("Items");
        InsertItems("Items");
        Exec("CREATE TABLE Feeds (Id INTEGER, Title VARCHAR(60), PRIMARY KEY (Id))");
        for (int id = 1; id <= kFeeds; ++id)
            Exec("INSERT INTO Feeds VALUES (" + std::to_string(id) + ", 'Feed " + std::to_string(id) + "')");
        Exec("CREATE TABLE One (Id INTEGER)");
        Exec("INSERT INTO One VALUES (1)");
        Exec(kCreateChecks);
        Exec(kIndexChecks);
        TVellumQuery insert;
        insert.SQL().SetText("INSERT INTO Checks (FeedId, Tcrc, Title) VALUES (:feed, :tcrc, :title)");
        insert.Prepare();
        tw::TParams& p = insert.Params();
        for (const Item& item : Items()) {
            p.ParamByName("feed").SetAsInteger(item.FeedId);
            p.ParamByName("tcrc").SetAsInteger(Checksum(item.Title));
            p.ParamByName("title").SetAsString(item.Title);
            insert.ExecSQL();
        }
        insert.UnPrepare();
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

void SQLiteExec(sqlite3* db, const std::string& sql)
{
    Check(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), db);
}

int64_t SQLiteReadAll(sqlite3* db, const std::string& sql)
{
    Statement s(db, sql);
    int64_t bytes = 0;
    while (sqlite3_step(s.S) == SQLITE_ROW) bytes += sqlite3_column_bytes(s.S, 0);
    return bytes;
}

int64_t SQLiteFirstInteger(sqlite3* db, const std::string& sql)
{
    Statement s(db, sql);
    Check(sqlite3_step(s.S), db, SQLITE_ROW);
    return sqlite3_column_int64(s.S, 0);
}

void SQLiteCreateItems(sqlite3* db, const std::string& table)
{
    SQLiteExec(db, "CREATE TABLE " + table +
                       " (FeedId INTEGER, Title VARCHAR(60), Link VARCHAR(80), Description TEXT, "
                       "Stamp VARCHAR(14), [Read] CHAR(1))");
    SQLiteExec(db, "CREATE INDEX " + table + "ByFeedStamp ON " + table + " (FeedId, Stamp)");
}

struct SQLiteSide {
    sqlite3* Db = nullptr;
    SQLiteSide()
    {
        Check(sqlite3_open(":memory:", &Db), Db);
        SQLiteCreateItems(Db, "Items");
        bench_support::InsertItems(Db, "Items");
        SQLiteExec(Db, "CREATE TABLE Feeds (Id INTEGER PRIMARY KEY, Title VARCHAR(60))");
        SQLiteExec(Db, "BEGIN");
        for (int id = 1; id <= kFeeds; ++id)
            SQLiteExec(Db, "INSERT INTO Feeds VALUES (" + std::to_string(id) + ", 'Feed " + std::to_string(id) + "')");
        SQLiteExec(Db, "COMMIT");
        SQLiteExec(Db, "CREATE TABLE One (Id INTEGER)");
        SQLiteExec(Db, "INSERT INTO One VALUES (1)");
        SQLiteExec(Db, kCreateChecks);
        SQLiteExec(Db, kIndexChecks);
        SQLiteExec(Db, "BEGIN");
        {
            Statement insert(Db, "INSERT INTO Checks (FeedId, Tcrc, Title) VALUES (?, ?, ?)");
            for (const Item& item : Items()) {
                sqlite3_bind_int(insert.S, 1, item.FeedId);
                sqlite3_bind_int(insert.S, 2, Checksum(item.Title));
                sqlite3_bind_text(insert.S, 3, item.Title.c_str(), -1, SQLITE_STATIC);
                Check(sqlite3_step(insert.S), Db, SQLITE_DONE);
                sqlite3_reset(insert.S);
            }
        }
        SQLiteExec(Db, "COMMIT");
    }
    ~SQLiteSide() { sqlite3_close(Db); }
    SQLiteSide(const SQLiteSide&) = delete;
    SQLiteSide& operator=(const SQLiteSide&) = delete;
};

SQLiteSide& SQLite()
{
    static SQLiteSide side;
    return side;
}

// ---------------------------------------------------------------------------------------------
// The statements both sides run.

std::string NewestSQL(int32_t feed, bool sqlite)
{
    const std::string where = "FROM Items WHERE FeedId = " + std::to_string(feed) + " ORDER BY Stamp DESC";
    return sqlite ? "SELECT Title " + where + " LIMIT 500" : "SELECT TOP 500 Title " + where;
}
std::string MarkSQL(int32_t feed, const char* flag)
{
    return std::string("UPDATE Items SET [Read] = '") + flag + "' WHERE FeedId = " + std::to_string(feed);
}
const char* const kCountUnread = "SELECT COUNT(*) FROM Items WHERE [Read] = 'N'";
const char* const kLikeTitles = "SELECT COUNT(*) FROM Items WHERE Title LIKE '%linux open%'";
const char* const kPerFeed =
    "SELECT Feeds.Id, Feeds.Title, COUNT(*) FROM Items INNER JOIN Feeds ON Items.FeedId = Feeds.Id "
    "GROUP BY Feeds.Id, Feeds.Title";
std::string DeleteSQL(int32_t feed)
{
    return "DELETE FROM Items WHERE FeedId = " + std::to_string(feed) + " AND [Read] = 'Y' AND Stamp < '20240701000000'";
}

// ---------------------------------------------------------------------------------------------

// (1) A new table and its index; dropped again outside the timing.
void BM_VellumCreateTable(benchmark::State& state)
{
    Vellum();
    for (auto _ : state) {
        CreateItems("Fresh");
        state.PauseTiming();
        Exec("DROP TABLE Fresh");
        state.ResumeTiming();
    }
}
void BM_SQLiteCreateTable(benchmark::State& state)
{
    sqlite3* db = SQLite().Db;
    for (auto _ : state) {
        SQLiteCreateItems(db, "Fresh");
        state.PauseTiming();
        SQLiteExec(db, "DROP TABLE Fresh");
        state.ResumeTiming();
    }
}
BENCHMARK(BM_VellumCreateTable)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SQLiteCreateTable)->Unit(benchmark::kMicrosecond);

// (2) 100,000 rows into a new indexed table through one prepared statement.
void BM_VellumBulkInsert(benchmark::State& state)
{
    Vellum();
    for (auto _ : state) {
        state.PauseTiming();
        CreateItems("Bulk");
        state.ResumeTiming();
        InsertItems("Bulk");
        state.PauseTiming();
        Exec("DROP TABLE Bulk");
        state.ResumeTiming();
    }
}
void BM_SQLiteBulkInsert(benchmark::State& state)
{
    sqlite3* db = SQLite().Db;
    for (auto _ : state) {
        state.PauseTiming();
        SQLiteCreateItems(db, "Bulk");
        state.ResumeTiming();
        bench_support::InsertItems(db, "Bulk");
        state.PauseTiming();
        SQLiteExec(db, "DROP TABLE Bulk");
        state.ResumeTiming();
    }
}
BENCHMARK(BM_VellumBulkInsert)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_SQLiteBulkInsert)->Unit(benchmark::kMillisecond)->Iterations(1);

// (3) A feed's newest 500 titles by stamp.
void BM_VellumNewestOfAFeed(benchmark::State& state)
{
    Vellum();
    int64_t feed = 0;
    for (auto _ : state) benchmark::DoNotOptimize(ReadAll(NewestSQL(NextFeed(feed), false)));
}
void BM_SQLiteNewestOfAFeed(benchmark::State& state)
{
    sqlite3* db = SQLite().Db;
    int64_t feed = 0;
    for (auto _ : state) benchmark::DoNotOptimize(SQLiteReadAll(db, NewestSQL(NextFeed(feed), true)));
}
BENCHMARK(BM_VellumNewestOfAFeed)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SQLiteNewestOfAFeed)->Unit(benchmark::kMicrosecond);

// (4) Every feed is marked read and then unread again, the same number of times on both sides,
// so the scans that follow find the same rows on both.
void BM_VellumMarkAFeedRead(benchmark::State& state)
{
    Vellum();
    int64_t feed = 0;
    for (auto _ : state) {
        const int32_t id = NextFeed(feed);
        Exec(MarkSQL(id, (feed / kFeeds) % 2 ? "N" : "Y"));
    }
}
void BM_SQLiteMarkAFeedRead(benchmark::State& state)
{
    sqlite3* db = SQLite().Db;
    int64_t feed = 0;
    for (auto _ : state) {
        const int32_t id = NextFeed(feed);
        SQLiteExec(db, MarkSQL(id, (feed / kFeeds) % 2 ? "N" : "Y"));
    }
}
BENCHMARK(BM_VellumMarkAFeedRead)->Unit(benchmark::kMicrosecond)->Iterations(2 * kFeeds);
BENCHMARK(BM_SQLiteMarkAFeedRead)->Unit(benchmark::kMicrosecond)->Iterations(2 * kFeeds);

// (5) The unread items counted; (6) a search text in the titles. Both report the rows counted.
void CountRows(benchmark::State& state, const std::function<int64_t()>& count)
{
    int64_t rows = 0;
    for (auto _ : state) benchmark::DoNotOptimize(rows = count());
    state.counters["rows"] = static_cast<double>(rows);
}
void BM_VellumCountUnread(benchmark::State& state)
{
    Vellum();
    CountRows(state, [] { return FirstInteger(kCountUnread); });
}
void BM_SQLiteCountUnread(benchmark::State& state)
{
    sqlite3* db = SQLite().Db;
    CountRows(state, [db] { return SQLiteFirstInteger(db, kCountUnread); });
}
BENCHMARK(BM_VellumCountUnread)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SQLiteCountUnread)->Unit(benchmark::kMillisecond);

void BM_VellumLikeOnTitles(benchmark::State& state)
{
    Vellum();
    CountRows(state, [] { return FirstInteger(kLikeTitles); });
}
void BM_SQLiteLikeOnTitles(benchmark::State& state)
{
    sqlite3* db = SQLite().Db;
    CountRows(state, [db] { return SQLiteFirstInteger(db, kLikeTitles); });
}
BENCHMARK(BM_VellumLikeOnTitles)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SQLiteLikeOnTitles)->Unit(benchmark::kMillisecond);

// (8) Items joined with their feeds, counted per feed.
void BM_VellumItemsPerFeed(benchmark::State& state)
{
    Vellum();
    for (auto _ : state) benchmark::DoNotOptimize(ReadAll(kPerFeed));
}
void BM_SQLiteItemsPerFeed(benchmark::State& state)
{
    sqlite3* db = SQLite().Db;
    for (auto _ : state) benchmark::DoNotOptimize(SQLiteReadAll(db, kPerFeed));
}
BENCHMARK(BM_VellumItemsPerFeed)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SQLiteItemsPerFeed)->Unit(benchmark::kMillisecond);

// (7) Last, as it removes rows: each iteration deletes another feed's old read items, so both
// sides run exactly as many.
void BM_VellumDeleteOldReadItems(benchmark::State& state)
{
    Vellum();
    int64_t feed = 0;
    for (auto _ : state) Exec(DeleteSQL(NextFeed(feed)));
}
void BM_SQLiteDeleteOldReadItems(benchmark::State& state)
{
    sqlite3* db = SQLite().Db;
    int64_t feed = 0;
    for (auto _ : state) SQLiteExec(db, DeleteSQL(NextFeed(feed)));
}
BENCHMARK(BM_VellumDeleteOldReadItems)->Unit(benchmark::kMicrosecond)->Iterations(kFeeds);
BENCHMARK(BM_SQLiteDeleteOldReadItems)->Unit(benchmark::kMicrosecond)->Iterations(kFeeds);

// ---------------------------------------------------------------------------------------------
// What a statement costs to start.

const char* const kTrivial = "SELECT 1 FROM One";
const char* const kPointSelect = "SELECT Title FROM Feeds WHERE Id = :id";
const char* const kPointUpdate = "UPDATE Feeds SET Title = :title WHERE Id = :id";

// (9) The cheapest statement, made, run and freed each time.
void BM_VellumTrivialStatement(benchmark::State& state)
{
    Vellum();
    for (auto _ : state) benchmark::DoNotOptimize(FirstInteger(kTrivial));
}
void BM_SQLiteTrivialStatement(benchmark::State& state)
{
    sqlite3* db = SQLite().Db;
    for (auto _ : state) benchmark::DoNotOptimize(SQLiteFirstInteger(db, kTrivial));
}
BENCHMARK(BM_VellumTrivialStatement)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SQLiteTrivialStatement)->Unit(benchmark::kMicrosecond);

// (10) A feed's title by its id through one prepared statement.
void BM_VellumPointSelect(benchmark::State& state)
{
    Vellum();
    TVellumQuery query;
    query.SQL().SetText(kPointSelect);
    query.Prepare();
    tw::TParam& id = query.Params().ParamByName("id");
    int64_t feed = 0;
    for (auto _ : state) {
        id.SetAsInteger(NextFeed(feed));
        query.Open();
        benchmark::DoNotOptimize(query.Fields().Fields(0)->AsString());
        query.Close();
    }
    query.UnPrepare();
}
void BM_SQLitePointSelect(benchmark::State& state)
{
    sqlite3* db = SQLite().Db;
    Statement select(db, "SELECT Title FROM Feeds WHERE Id = ?");
    int64_t feed = 0;
    for (auto _ : state) {
        sqlite3_bind_int(select.S, 1, NextFeed(feed));
        Check(sqlite3_step(select.S), db, SQLITE_ROW);
        benchmark::DoNotOptimize(sqlite3_column_bytes(select.S, 0));
        sqlite3_reset(select.S);
    }
}
BENCHMARK(BM_VellumPointSelect)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SQLitePointSelect)->Unit(benchmark::kMicrosecond);

// (11) A feed's title changed through one prepared statement.
void BM_VellumPointUpdate(benchmark::State& state)
{
    Vellum();
    TVellumQuery query;
    query.SQL().SetText(kPointUpdate);
    query.Prepare();
    tw::TParam& title = query.Params().ParamByName("title");
    tw::TParam& id = query.Params().ParamByName("id");
    int64_t feed = 0;
    for (auto _ : state) {
        const int32_t next = NextFeed(feed);
        title.SetAsString("Feed " + std::to_string(next) + (feed % 2 ? "" : "*"));
        id.SetAsInteger(next);
        query.ExecSQL();
    }
    query.UnPrepare();
}
void BM_SQLitePointUpdate(benchmark::State& state)
{
    sqlite3* db = SQLite().Db;
    Statement update(db, "UPDATE Feeds SET Title = ? WHERE Id = ?");
    int64_t feed = 0;
    for (auto _ : state) {
        const int32_t next = NextFeed(feed);
        const std::string title = "Feed " + std::to_string(next) + (feed % 2 ? "" : "*");
        sqlite3_bind_text(update.S, 1, title.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int(update.S, 2, next);
        Check(sqlite3_step(update.S), db, SQLITE_DONE);
        sqlite3_reset(update.S);
    }
}
BENCHMARK(BM_VellumPointUpdate)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SQLitePointUpdate)->Unit(benchmark::kMicrosecond);

// (12) The duplicate check of a feed's new items.
std::string DuplicateSQL(int32_t feed, bool sqlite)
{
    return std::string("SELECT Tcrc, Title FROM Checks WHERE FeedId = ") + (sqlite ? "?" : ":feed") + " AND Tcrc IN (" +
           CheckLists()[static_cast<size_t>(feed)] + ")";
}
void BM_VellumDuplicateCheck(benchmark::State& state)
{
    Vellum();
    int64_t feed = 0;
    int64_t rows = 0;
    for (auto _ : state) {
        const int32_t id = NextFeed(feed);
        TVellumQuery query;
        query.RequestLive = true;
        query.SQL().SetText(DuplicateSQL(id, false));
        query.Params().ParamByName("feed").SetAsInteger(id);
        query.Open();
        tw::TField* title = query.Fields().Fields(1);
        for (; !query.Eof(); query.Next()) rows += static_cast<int64_t>(title->AsString().size() > 0);
    }
    state.counters["rows"] = static_cast<double>(rows) / static_cast<double>(state.iterations());
}
void BM_SQLiteDuplicateCheck(benchmark::State& state)
{
    sqlite3* db = SQLite().Db;
    int64_t feed = 0;
    int64_t rows = 0;
    for (auto _ : state) {
        const int32_t id = NextFeed(feed);
        Statement s(db, DuplicateSQL(id, true));
        sqlite3_bind_int(s.S, 1, id);
        while (sqlite3_step(s.S) == SQLITE_ROW) rows += sqlite3_column_bytes(s.S, 1) > 0;
    }
    state.counters["rows"] = static_cast<double>(rows) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_VellumDuplicateCheck)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SQLiteDuplicateCheck)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    std::vector<std::pair<std::string, std::string>> pairs;
    for (const char* name : {"CreateTable", "BulkInsert", "NewestOfAFeed", "MarkAFeedRead", "CountUnread",
                             "LikeOnTitles", "ItemsPerFeed", "DeleteOldReadItems", "TrivialStatement",
                             "PointSelect", "PointUpdate", "DuplicateCheck"})
        pairs.emplace_back(std::string("BM_Vellum") + name, std::string("BM_SQLite") + name);
    return bench_support::RunWithRatios(argc, argv, pairs);
}
