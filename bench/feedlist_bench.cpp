// Exported feed lists of 1,000 and 2,000 feeds in 50 folders: the OPML writer building the
// document and the list reader reading it back, each beside a plain libxml2 parse of the same
// document; and the whole list batch-imported into an empty reader (folders made from the paths,
// each address looked up first) and exported again, beside the same statements on SQLite's
// in-memory database. Each size beside the other. Goal: 2,000 feeds take at most 2.5x the time
// of 1,000, for writing, reading and the import with its export.
// Then lists of 2,000 and 10,000 new feeds imported into a library of 2,000 feeds in 50 folders
// as the program takes a list: read, each address compared with the library as the import
// dialog does, then the batch import; beside SQLite doing the same. Goal: 10,000 feeds take at
// most 6x the time of 2,000.
#include "engine/datasets/VellumMain.h"
#include "reader/exchange/BatchImport.h"
#include "reader/exchange/FeedListReader.h"
#include "reader/exchange/OpmlWriter.h"
#include "reader/exchange/TreeExport.h"
#include "reader/udm.h"

#include <benchmark/benchmark.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <sqlite3.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <map>
#include <string>
#include <vector>

namespace {

// Write divides a feed count by this, so counts must be multiples of 50: 1,000 feeds give 20 to a
// folder and 2,000 give 40. A remainder would be left out of the document, and the count checks in
// the benchmarks would then fail.
constexpr int kFolders = 50;

struct Feed {
    std::string title, description, url;
};

// Feeds of realistic texts: Czech titles, a sentence of description, addresses with a query.
std::vector<Feed> Feeds(int count)
{
    std::vector<Feed> feeds;
    // The running number in each address keeps all of them distinct even though the host repeats
    // every 97 feeds; the import checks count on no feed being taken for a duplicate. Title
    // lengths vary through 20 to 36 filler letters, and the raw ampersands are characters that XML
    // needs escaped.
    for (int i = 0; i < count; ++i)
        feeds.push_back({"Zprávy a komentáře č. " + std::to_string(i) + " – " + std::string(20 + i % 17, 'x'),
                         "Denní přehled událostí, rozhovory & analýzy; zdroj číslo " + std::to_string(i),
                         "https://site" + std::to_string(i % 97) + ".example.cz/rss/" + std::to_string(i) +
                             "?format=rss2&limit=50"});
    return feeds;
}

std::string Write(const std::vector<Feed>& feeds)
{
    // A fixed text instead of the current time keeps the document's bytes the same in every run.
    tidewell::OpmlWriter writer("Sun, 13 Dec 2026 09:00:00 GMT+01:00");
    const size_t perFolder = feeds.size() / kFolders;
    for (int f = 0; f < kFolders; ++f) {
        writer.FolderStart("Složka " + std::to_string(f));
        // Folder f takes the half-open range from f * perFolder: with 1,000 feeds, folder 3 holds
        // feeds 60 to 79.
        for (size_t i = f * perFolder; i < (f + 1) * perFolder; ++i)
            writer.Feed(feeds[i].title, feeds[i].description, feeds[i].url);
        writer.FolderEnd();
    }
    return writer.Finish();
}

// Both documents are built on the first call, whichever size is asked for, and live until the
// program ends, so callers may keep the reference. Any count other than 1000 gets the 2,000-feed
// text; a new benchmark size needs its own document here.
const std::string& Document(int count)
{
    static const std::string small = Write(Feeds(1000));
    static const std::string large = Write(Feeds(2000));
    return count == 1000 ? small : large;
}

void BM_OpmlWrite(benchmark::State& state)
{
    // Built before the loop, so that only the writing is timed.
    const std::vector<Feed> feeds = Feeds(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        std::string text = Write(feeds);
        benchmark::DoNotOptimize(text.data());
    }
}

void BM_ListRead(benchmark::State& state)
{
    const std::string& text = Document(static_cast<int>(state.range(0)));
    tidewell::FeedListReader reader(tidewell::FeedListOpml);
    for (auto _ : state) {
        // One reader serves all iterations, so the equality also fails if rows of an earlier pass
        // were still there, not only if feeds went missing.
        if (!reader.ReadText(text) || reader.Rows().size() != static_cast<size_t>(state.range(0)))
            state.SkipWithError("the reader lost feeds");
        benchmark::DoNotOptimize(reader.Rows().data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}

void BM_Libxml2Parse(benchmark::State& state)
{
    const std::string& text = Document(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        // No encoding is passed, so libxml2 takes it from the document itself; XML_PARSE_NONET
        // keeps the parse from touching the network.
        xmlDoc* doc = xmlReadMemory(text.data(), static_cast<int>(text.size()), nullptr, nullptr, XML_PARSE_NONET);
        if (!doc) state.SkipWithError("libxml2 refused the document");
        // xmlFreeDoc accepts null, so a refused document needs no branch of its own.
        xmlFreeDoc(doc);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}

// The ports a batch import needs, doing nothing.
class QuietLog final : public tidewell::ILog {
public:
    void AddLog(uint8_t, const std::string&) override { ++lines; }
    void Write(const std::string&) override { ++lines; }
    int64_t lines = 0;
};

class QuietUi final : public tidewell::IUi {
public:
    void ShowNode(const std::string&) override {}
    // Answers at once, so that a question raised during an import cannot halt the benchmark.
    int32_t MessageBox(const tidewell::MessageBoxRequest&) override { return tidewell::mrOk; }
    std::optional<tidewell::TreeNodeKeys> FocusedNode() const override { return std::nullopt; }
};

void DropReaderTables()
{
    // Only tables that exist are deleted, so the first iteration, with nothing made yet, passes
    // through here as well. Both callers run this before they build a new Tdm and after the
    // previous iteration has released its own.
    for (std::string_view name : tidewell::ReaderTableNames) {
        vellum::TVellumTable probe;
        probe.SetTableName(std::string(name));
        if (probe.Exists()) probe.DeleteTable();
    }
}

// The list read, its feeds imported into an empty reader, then the reader exported.
void BM_BatchImport(benchmark::State& state)
{
    // The benchmark library calls this function several times, for each size and repetition; the
    // static runs EngineStartup only on the first call. BM_ListIntoLibrary has a static of its
    // own, so a run with both benchmarks starts the engine from each of them once.
    static const bool started = (vellum::EngineStartup(), true);
    (void)started;
    const std::string& text = Document(static_cast<int>(state.range(0)));
    tidewell::ReaderState reader;
    QuietLog log;
    QuietUi ui;
    tidewell::SystemClock clock;
    for (auto _ : state) {
        // Dropping the old tables and building the data module are kept out of the measured time.
        state.PauseTiming();
        DropReaderTables();
        // Held by pointer so that it can be destroyed at a chosen point, inside the pause at the
        // end of the iteration. It is given reader, log and ui, which are declared outside the
        // loop and outlive it.
        auto dm = std::make_unique<tidewell::Tdm>(reader, log, ui);
        state.ResumeTiming();

        tidewell::FeedListReader list(tidewell::FeedListOpml);
        list.ReadText(text);
        tidewell::TableFeedTarget target(*dm, reader.Texts, log, clock);
        tidewell::FeedImporter importer(target, reader.Texts, log);
        {
            // The braces destroy the batch before the export below reads the tables, so the work
            // done at its end is timed and finished by then.
            const tidewell::ImportBatch batch(target);
            for (const tidewell::FeedListRow& row : list.Rows()) importer.Import(row.Title, row.Url, row.Folders);
        }
        tidewell::OpmlWriter writer("Sun, 13 Dec 2026 09:00:00 GMT+01:00");
        tidewell::WriteFeedTree(writer, tidewell::FeedTreeFromTables());
        // Every address is distinct, so the importer must count exactly as many feeds as the list
        // holds. The export is only asked for half the size of the source text, which catches a
        // largely empty result without demanding identical bytes. Finish runs inside this
        // condition and is therefore timed.
        if (importer.Counts.Imported != state.range(0) || writer.Finish().size() < text.size() / 2)
            state.SkipWithError("the import lost feeds");

        state.PauseTiming();
        dm.reset();
        state.ResumeTiming();
    }
}

// The expected code is a parameter because a completed INSERT step returns SQLITE_DONE, not
// SQLITE_OK; the message comes from the connection's latest error.
void SqliteCheck(int rc, sqlite3* db, int expected = SQLITE_OK)
{
    if (rc != expected) throw std::runtime_error(std::string("sqlite: ") + sqlite3_errmsg(db));
}

// SQLite's side of an import: the tables, and the import of one listed feed: its address looked
// up, each folder of its path looked up under its parent and made when missing, the feed inserted.
class SqliteImport {
public:
    // indexFolders: the folders are indexed by parent and title too.
    explicit SqliteImport(bool indexFolders)
    {
        // Each object gets a private in-memory database that vanishes when the connection closes,
        // so no rows carry over between iterations.
        sqlite3_open(":memory:", &db_);
        // The index on url turns the lookup of each address into a search instead of a scan of all
        // feeds. Without cats_name every folder lookup scans cats, which stays at 50 rows in
        // BM_SqliteImport but grows to 250 with the list of 10,000 feeds.
        const std::string schema = std::string("CREATE TABLE cats (treeid TEXT, parent TEXT, title TEXT, lvl INTEGER);") +
                                   (indexFolders ? "CREATE INDEX cats_name ON cats (parent, title);" : "") +
                                   "CREATE TABLE feeds (id INTEGER PRIMARY KEY, treeid TEXT, title TEXT, url TEXT,"
                                   " description TEXT, active TEXT, regdate TEXT);"
                                   "CREATE INDEX feeds_url ON feeds (url);";
        SqliteCheck(sqlite3_exec(db_, schema.c_str(), nullptr, nullptr, nullptr), db_);
        // The statements are prepared once and reused for every row through bind, step and reset,
        // so SQL parsing is not paid per feed.
        sqlite3_prepare_v2(db_, "SELECT id FROM feeds WHERE url=?", -1, &byUrl_, nullptr);
        sqlite3_prepare_v2(db_, "SELECT treeid FROM cats WHERE parent=? AND title=?", -1, &folder_, nullptr);
        sqlite3_prepare_v2(db_, "INSERT INTO cats (treeid,parent,title,lvl) VALUES (?,?,?,?)", -1, &addFolder_, nullptr);
        // The description is stored empty, so the exported text is shorter than the document that
        // was read; the size check of one half leaves room for that.
        sqlite3_prepare_v2(db_, "INSERT INTO feeds (treeid,title,url,description,active,regdate) VALUES (?,?,?,'','Y',"
                                "'20261213090000')", -1, &addFeed_, nullptr);
    }
    ~SqliteImport()
    {
        // Statements go before the connection: sqlite3_close refuses with SQLITE_BUSY while one is
        // still open. Finalizing a null statement does nothing.
        for (sqlite3_stmt* s : {byUrl_, folder_, addFolder_, addFeed_}) sqlite3_finalize(s);
        sqlite3_close(db_);
    }
    // A copy would finalize the same statements and close the same connection a second time.
    SqliteImport(const SqliteImport&) = delete;
    SqliteImport& operator=(const SqliteImport&) = delete;

    // The connection stays owned by this object; a caller that prepares statements on it must
    // finalize them before the object is destroyed.
    sqlite3* Db() const { return db_; }

    bool Known(const std::string& url)
    {
        // SQLITE_STATIC makes no copy, which is enough here because url outlives the step, and the
        // next call binds again before it steps.
        sqlite3_bind_text(byUrl_, 1, url.c_str(), -1, SQLITE_STATIC);
        const bool found = sqlite3_step(byUrl_) == SQLITE_ROW;
        // A statement that has been stepped must be reset before it can be bound again, so this
        // runs whether or not a row was found.
        sqlite3_reset(byUrl_);
        return found;
    }

    // false for a feed whose address is known.
    bool Import(const tidewell::FeedListRow& row)
    {
        // Checked before the folders are walked, so a known feed creates no folders.
        if (Known(row.Url)) return false;
        // Each step looks for a title under the current key and then descends. In an empty
        // database the path A, B finds nothing under TOP and makes F1 at level 0, then makes F2
        // under F1 at level 1, and the feed is filed under F2. An empty path leaves the key at
        // TOP.
        std::string key = "TOP";
        int level = 0;
        for (const std::string& name : row.Folders) {
            // Copied by SQLite because key is reassigned at the end of each round, while the
            // binding stays in the statement until the next bind.
            sqlite3_bind_text(folder_, 1, key.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(folder_, 2, name.c_str(), -1, SQLITE_STATIC);
            std::string found;
            // The text belongs to the statement and is only valid until its next step or reset, so
            // it is copied into found first.
            if (sqlite3_step(folder_) == SQLITE_ROW) found = reinterpret_cast<const char*>(sqlite3_column_text(folder_, 0));
            sqlite3_reset(folder_);
            // Empty can stand for "no such folder" because the keys made below always have a
            // letter and a number.
            if (found.empty()) {
                // The counter runs for the life of the object, so keys stay unique across calls;
                // the first is F1, which cannot clash with the root keys TOP and F.
                found = "F" + std::to_string(++folders_);
                sqlite3_bind_text(addFolder_, 1, found.c_str(), -1, SQLITE_TRANSIENT);
                sqlite3_bind_text(addFolder_, 2, key.c_str(), -1, SQLITE_TRANSIENT);
                sqlite3_bind_text(addFolder_, 3, name.c_str(), -1, SQLITE_STATIC);
                sqlite3_bind_int(addFolder_, 4, level);
                SqliteCheck(sqlite3_step(addFolder_), db_, SQLITE_DONE);
                sqlite3_reset(addFolder_);
            }
            key = found;
            ++level;
        }
        // Top-level feeds are filed under F, while top-level folders have TOP as their parent. The
        // walk in BM_SqliteImport starts with exactly this pair, so the two must change together.
        sqlite3_bind_text(addFeed_, 1, key == "TOP" ? "F" : key.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(addFeed_, 2, row.Title.c_str(), -1, SQLITE_STATIC);
        sqlite3_bind_text(addFeed_, 3, row.Url.c_str(), -1, SQLITE_STATIC);
        SqliteCheck(sqlite3_step(addFeed_), db_, SQLITE_DONE);
        sqlite3_reset(addFeed_);
        return true;
    }

private:
    sqlite3* db_ = nullptr;
    sqlite3_stmt* byUrl_ = nullptr;
    sqlite3_stmt* folder_ = nullptr;
    sqlite3_stmt* addFolder_ = nullptr;
    sqlite3_stmt* addFeed_ = nullptr;
    int folders_ = 0;
};

// The same import on SQLite; then the walk of the folders (folders before feeds, by title) with
// each feed's row read by id, written by the same writer.
void BM_SqliteImport(benchmark::State& state)
{
    const std::string& text = Document(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        // Created inside the timed loop without a pause, so opening the database, creating its
        // tables and closing it all count towards the result.
        SqliteImport sqlite(false);
        sqlite3* db = sqlite.Db();
        tidewell::FeedListReader list(tidewell::FeedListOpml);
        list.ReadText(text);
        int added = 0;
        for (const tidewell::FeedListRow& row : list.Rows())
            if (sqlite.Import(row)) ++added;

        tidewell::OpmlWriter writer("Sun, 13 Dec 2026 09:00:00 GMT+01:00");
        sqlite3_stmt *subfolders, *feeds, *row;
        // NOCASE folds only ASCII letters and compares the rest as bytes, so the order is textual:
        // "Složka 10" comes before "Složka 2".
        sqlite3_prepare_v2(db, "SELECT treeid,title FROM cats WHERE parent=? ORDER BY title COLLATE NOCASE", -1,
                           &subfolders, nullptr);
        sqlite3_prepare_v2(db, "SELECT id,title FROM feeds WHERE treeid=? ORDER BY title COLLATE NOCASE", -1, &feeds,
                           nullptr);
        sqlite3_prepare_v2(db, "SELECT description,url FROM feeds WHERE id=?", -1, &row, nullptr);
        // A std::function, because the lambda has to call itself by name. It takes two keys since
        // the root uses different ones for folders and feeds.
        std::function<void(const std::string&, const std::string&)> walk = [&](const std::string& parent,
                                                                              const std::string& feedKey) {
            // The rows are collected before descending because every level shares the one
            // subfolders statement; a recursive call would rebind it and lose the outer level's
            // place.
            std::vector<std::pair<std::string, std::string>> children;
            sqlite3_bind_text(subfolders, 1, parent.c_str(), -1, SQLITE_TRANSIENT);
            while (sqlite3_step(subfolders) == SQLITE_ROW)
                children.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(subfolders, 0)),
                                      reinterpret_cast<const char*>(sqlite3_column_text(subfolders, 1)));
            sqlite3_reset(subfolders);
            for (const auto& [key, title] : children) {
                writer.FolderStart(title);
                // Below the root, a folder's key serves both its subfolders and its feeds.
                walk(key, key);
                writer.FolderEnd();
            }
            // This local list hides the feed list reader of the same name inside the walk.
            std::vector<std::pair<int, std::string>> list;
            sqlite3_bind_text(feeds, 1, feedKey.c_str(), -1, SQLITE_TRANSIENT);
            while (sqlite3_step(feeds) == SQLITE_ROW)
                list.emplace_back(sqlite3_column_int(feeds, 0),
                                  reinterpret_cast<const char*>(sqlite3_column_text(feeds, 1)));
            sqlite3_reset(feeds);
            for (const auto& [id, title] : list) {
                sqlite3_bind_int(row, 1, id);
                if (sqlite3_step(row) == SQLITE_ROW)
                    writer.Feed(title, reinterpret_cast<const char*>(sqlite3_column_text(row, 0)),
                                reinterpret_cast<const char*>(sqlite3_column_text(row, 1)));
                // Comes after writer.Feed, because the reset invalidates the two text pointers
                // handed to it.
                sqlite3_reset(row);
            }
        };
        walk("TOP", "F");
        // Must happen before the iteration ends, when the SqliteImport object closes the
        // connection these statements belong to.
        for (sqlite3_stmt* s : {subfolders, feeds, row}) sqlite3_finalize(s);
        if (added != state.range(0) || writer.Finish().size() < text.size() / 2)
            state.SkipWithError("the SQLite import lost feeds");
    }
}

// The arguments must be sizes that Document provides, and they become part of the names, such as
// "BM_OpmlWrite/1000", under which main looks up the medians. The unit must match the "us" printed
// there, since the reported time is already in it.
BENCHMARK(BM_OpmlWrite)->Arg(1000)->Arg(2000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ListRead)->Arg(1000)->Arg(2000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Libxml2Parse)->Arg(1000)->Arg(2000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BatchImport)->Arg(1000)->Arg(2000)->Unit(benchmark::kMicrosecond);
// Lists of new feeds, 40 to a folder: the first 50 folders are the library's, the rest new.
std::string NewFeedsDocument(int count)
{
    tidewell::OpmlWriter writer("Sun, 13 Dec 2026 09:00:00 GMT+01:00");
    // 2,000 feeds fill 50 folders whose titles all exist in the library; 10,000 fill 250, so 200
    // folders must be created during the import. The addresses use another host pattern than the
    // library's and never match one of its feeds.
    for (int f = 0; f < count / 40; ++f) {
        writer.FolderStart("Složka " + std::to_string(f));
        for (int i = f * 40; i < (f + 1) * 40; ++i)
            writer.Feed("Nový zdroj č. " + std::to_string(i), "Přehled dne; zdroj číslo " + std::to_string(i),
                        "https://new" + std::to_string(i % 89) + ".example.org/feed/" + std::to_string(i) + "?v=2");
        writer.FolderEnd();
    }
    return writer.Finish();
}

// Like Document, both texts are built on the first call and kept; any count other than 2000 gets
// the 10,000-feed one.
const std::string& NewFeeds(int count)
{
    static const std::string small = NewFeedsDocument(2000);
    static const std::string large = NewFeedsDocument(10000);
    return count == 2000 ? small : large;
}

// Has to be a size that Document builds, since it is passed straight to it.
constexpr int kLibrary = 2000;

// A list of new feeds into a library of 2,000: read, each address compared with the library,
// then imported in one batch.
void BM_ListIntoLibrary(benchmark::State& state)
{
    static const bool started = (vellum::EngineStartup(), true);
    (void)started;
    const int count = static_cast<int>(state.range(0));
    const std::string& text = NewFeeds(count);
    tidewell::ReaderState reader;
    QuietLog log;
    QuietUi ui;
    tidewell::SystemClock clock;
    tidewell::FeedListReader library(tidewell::FeedListOpml);
    // The library is read once, outside the loop; each iteration imports its rows again into fresh
    // tables.
    library.ReadText(Document(kLibrary));
    for (auto _ : state) {
        state.PauseTiming();
        DropReaderTables();
        auto dm = std::make_unique<tidewell::Tdm>(reader, log, ui);
        auto target = std::make_unique<tidewell::TableFeedTarget>(*dm, reader.Texts, log, clock);
        {
            // The library gets an importer of its own, so the counts checked at the end of the
            // iteration cover the new list alone. The batch is declared last and so ends before
            // the importer is destroyed, all within the pause.
            tidewell::FeedImporter importer(*target, reader.Texts, log);
            const tidewell::ImportBatch batch(*target);
            for (const tidewell::FeedListRow& row : library.Rows()) importer.Import(row.Title, row.Url, row.Folders);
        }
        state.ResumeTiming();

        tidewell::FeedListReader list(tidewell::FeedListOpml);
        list.ReadText(text);
        int fresh = 0;
        {
            // This batch spans only the lookups and is closed before the import opens the next. A
            // result of 0 from FindFeedByURL is counted as an address the library does not have.
            const tidewell::ImportBatch batch(*target);
            for (const tidewell::FeedListRow& row : list.Rows())
                if (target->FindFeedByURL(row.Url) == 0) ++fresh;
        }
        tidewell::FeedImporter importer(*target, reader.Texts, log);
        {
            const tidewell::ImportBatch batch(*target);
            for (const tidewell::FeedListRow& row : list.Rows()) importer.Import(row.Title, row.Url, row.Folders);
        }
        // fresh shows that the list shares no address with the library, and Imported that every
        // one of its feeds was then taken.
        if (fresh != count || importer.Counts.Imported != count) state.SkipWithError("the import lost feeds");

        state.PauseTiming();
        // Released before the data module it was built on, and with the clock stopped.
        target.reset();
        dm.reset();
        state.ResumeTiming();
    }
}

// The same on SQLite, its folders indexed by parent and title: the library's rows inserted
// beforehand; then the list read, each address looked up, and the import of BM_SqliteImport.
void BM_SqliteListIntoLibrary(benchmark::State& state)
{
    const int count = static_cast<int>(state.range(0));
    const std::string& text = NewFeeds(count);
    tidewell::FeedListReader library(tidewell::FeedListOpml);
    library.ReadText(Document(kLibrary));
    for (auto _ : state) {
        state.PauseTiming();
        // Here the folders are indexed, as the list of 10,000 feeds looks up its folder for every
        // feed among as many as 250.
        auto sqlite = std::make_unique<SqliteImport>(true);
        for (const tidewell::FeedListRow& row : library.Rows()) sqlite->Import(row);
        state.ResumeTiming();

        tidewell::FeedListReader list(tidewell::FeedListOpml);
        list.ReadText(text);
        int fresh = 0, added = 0;
        // A separate pass before any insert, so the list's own feeds are not found. Import looks
        // each address up again, so the timed part has two lookups per feed.
        for (const tidewell::FeedListRow& row : list.Rows())
            if (!sqlite->Known(row.Url)) ++fresh;
        for (const tidewell::FeedListRow& row : list.Rows())
            if (sqlite->Import(row)) ++added;
        if (fresh != count || added != count) state.SkipWithError("the SQLite import lost feeds");

        state.PauseTiming();
        sqlite.reset();
        state.ResumeTiming();
    }
}

BENCHMARK(BM_SqliteImport)->Arg(1000)->Arg(2000)->Unit(benchmark::kMicrosecond);
// Milliseconds, to match the "ms" in the last two tables of main.
BENCHMARK(BM_ListIntoLibrary)->Arg(2000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqliteListIntoLibrary)->Arg(2000)->Arg(10000)->Unit(benchmark::kMillisecond);

// Keeps each benchmark's median by its name with the argument ("BM_ListRead/1000").
class MedianByArgReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> medians;
    void ReportRuns(const std::vector<Run>& runs) override
    {
        // With repetitions the library reports aggregates such as mean and median as runs of their
        // own; only the median is kept. The key is built from parts, "BM_ListRead" and "1000"
        // giving "BM_ListRead/1000", so it carries no aggregate suffix.
        for (const Run& run : runs)
            if (!run.error_occurred && run.run_type == Run::RT_Aggregate && run.aggregate_name == "median")
                medians[run.run_name.function_name + "/" + run.run_name.args] = run.GetAdjustedRealTime();
        // The base class still prints the usual console table.
        ConsoleReporter::ReportRuns(runs);
    }
};

} // namespace

int main(int argc, char** argv)
{
    std::vector<char*> args(argv, argv + argc);
    // Writable arrays, because the argument list holds char* and a string literal does not convert
    // to that.
    static char repetitions[] = "--benchmark_repetitions=5";
    static char aggregatesOnly[] = "--benchmark_report_aggregates_only=true";
    // Placed right after the program name, ahead of the user's own flags; flags are parsed in
    // order, so one given on the command line overrides these defaults.
    args.insert(args.begin() + 1, {repetitions, aggregatesOnly});
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    MedianByArgReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // Gives 0.0 for a benchmark that was filtered out or failed. Each table prints a row only when
    // both of its medians are above zero, which also prevents a division by zero.
    const auto median = [&](const std::string& name) {
        auto it = reporter.medians.find(name);
        return it == reporter.medians.end() ? 0.0 : it->second;
    };
    std::printf("\n%-34s %12s %12s %8s\n", "medians", "ours", "libxml2", "ratio");
    for (const char* n : {"1000", "2000"}) {
        const double parse = median(std::string("BM_Libxml2Parse/") + n);
        // The names keep their trailing slash so the size can be appended; what + 3 skips "BM_"
        // for the label, giving "ListRead/1000".
        for (const char* what : {"BM_ListRead/", "BM_OpmlWrite/"}) {
            const double ours = median(std::string(what) + n);
            if (ours > 0 && parse > 0)
                std::printf("%-34s %9.1f us %9.1f us %7.2fx\n",
                            (std::string(what + 3) + n + " feeds / plain parse").c_str(), ours, parse, ours / parse);
        }
    }
    std::printf("\n%-34s %12s %12s %8s\n", "medians", "ours", "SQLite", "ratio");
    for (const char* n : {"1000", "2000"}) {
        const double ours = median(std::string("BM_BatchImport/") + n);
        const double peer = median(std::string("BM_SqliteImport/") + n);
        if (ours > 0 && peer > 0)
            std::printf("%-34s %9.1f us %9.1f us %7.2fx\n",
                        (std::string("import and export of ") + n + " feeds").c_str(), ours, peer, ours / peer);
    }
    std::printf("\n%-34s %12s %12s %8s\n", "medians", "2000 feeds", "1000 feeds", "ratio");
    for (const char* what : {"BM_ListRead/", "BM_OpmlWrite/", "BM_Libxml2Parse/", "BM_BatchImport/", "BM_SqliteImport/"}) {
        // Doubling the feeds costs 2.00x when the time grows in proportion; for example 900 us
        // against 400 us prints 2.25x, within the goal.
        const double small = median(std::string(what) + "1000"), large = median(std::string(what) + "2000");
        if (small > 0 && large > 0)
            std::printf("%-34s %9.1f us %9.1f us %7.2fx (goal: at most 2.50x)\n",
                        (std::string(what + 3) + "2000 / 1000").c_str(), large, small, large / small);
    }
    std::printf("\n%-34s %12s %12s %8s\n", "medians, into 2,000 feeds", "ours", "SQLite", "ratio");
    for (const char* n : {"2000", "10000"}) {
        const double ours = median(std::string("BM_ListIntoLibrary/") + n);
        const double peer = median(std::string("BM_SqliteListIntoLibrary/") + n);
        if (ours > 0 && peer > 0)
            std::printf("%-34s %9.1f ms %9.1f ms %7.2fx\n", (std::string("list of ") + n + " new feeds").c_str(), ours,
                        peer, ours / peer);
    }
    std::printf("\n%-34s %12s %12s %8s\n", "medians", "10000 feeds", "2000 feeds", "ratio");
    for (const char* what : {"BM_ListIntoLibrary/", "BM_SqliteListIntoLibrary/"}) {
        // Five times the feeds, so proportional growth would print 5.00x.
        const double small = median(std::string(what) + "2000"), large = median(std::string(what) + "10000");
        if (small > 0 && large > 0)
            std::printf("%-34s %9.1f ms %9.1f ms %7.2fx%s\n", (std::string(what + 3) + "10000 / 2000").c_str(),
                        large, small, large / small,
                        std::string(what) == "BM_ListIntoLibrary/" ? " (goal: at most 6.00x)" : " (peer)");
    }
    benchmark::Shutdown();
    return 0;
}
