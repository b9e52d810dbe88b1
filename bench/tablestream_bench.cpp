// Saving and loading a table file: a 100,000-row memory table shaped like the reader's feed
// items (feed id, 60-character title, 80-character link, 500-character description memo,
// 14-character stamp, read flag, an index on feed id and stamp) written to a file as a table
// stream and read back, beside SQLite's in-memory database with the same rows and index saved
// to a file with its backup API and restored from it. The same table also goes through the
// table component: SaveToFile (written beside the target, flushed and renamed over it) and
// LoadFromFile.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include "bench/FeedItems.h"
#include "bench/PairRatios.h"
#include "engine/datasets/VellumMain.h"
#include "engine/storage/VellumBTreeIndex.h"
#include "engine/storage/VellumCursor.h"
#include "engine/storage/VellumMemEngine.h"
#include "engine/storage/VellumStreams.h"
#include "engine/storage/VellumTypes.h"
#include "platform/Files.h"
#include "tests/support/NullCursor.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <unistd.h>

using namespace vellum;
using namespace feed_bench;

namespace {

// The table layer needs only the fields and helpers of a cursor.
using BenchCursor = test_support::NullCursor;

// mkstemp creates the file as well as choosing the name, so an empty file already exists when the
// name is returned. Each side keeps the name for its lifetime and removes the file in its
// destructor.
std::string TempName(const char* tag)
{
    const char* dir = std::getenv("TMPDIR");
    // An unset or an empty TMPDIR falls back to /tmp; the tag "sqlite" then gives
    // /tmp/tidewell-bench-sqlite-XXXXXX, whose six X's mkstemp replaces in place. That is why the
    // pattern is copied into a writable, null-terminated buffer.
    std::string pattern = std::string(dir && *dir ? dir : "/tmp") + "/tidewell-bench-" + tag + "-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    const int fd = mkstemp(name.data());
    if (fd < 0) throw std::runtime_error("cannot make a temporary file");
    // The savers open the file again by name, so just the name is needed from here on.
    close(fd);
    return name.data();
}

int64_t FileSize(const std::string& name)
{
    FILE* f = std::fopen(name.c_str(), "rb");
    if (!f) throw std::runtime_error("cannot open " + name);
    std::fseek(f, 0, SEEK_END);
    const long size = std::ftell(f);
    std::fclose(f);
    return size;
}

// ---------------------------------------------------------------------------------------------
// Vellum

struct VellumSide {
    TVellumMemoryDatabaseData Database;
    // Loads go into a database of their own: a table takes the stored name, which "Items" has.
    TVellumMemoryDatabaseData LoadDatabase;
    BenchCursor Cursor;
    // Obtained from Database, which therefore has to outlive every use of it.
    TVellumMemoryTableData* Table = nullptr;
    std::string FileName = TempName("vellum");

    // Builds the table through the storage layer's own calls: the cursor takes its field
    // definitions from the created table, is attached, and then lends one record buffer to all
    // inserts.
    VellumSide()
    {
        RegisterBTreeIndex();
        Cursor.TableName = "Items";
        Cursor.InMemory = true;
        TVellumFieldDefs fields;
        TVellumIndexDefs indexes;
        AddItemTableDefs(fields, indexes);
        TVellumConstraintDefs constraints;
        Table = static_cast<TVellumMemoryTableData*>(Database.GetTableData(&Cursor));
        Table->CreateTable(&Cursor, fields, indexes, constraints);
        Cursor.TableFieldDefs.Assign(Table->FieldManager->FieldDefs);
        Table->AttachCursor(&Cursor);
        Cursor.RecordBuffer = Cursor.AllocRecordBuffer();
        const TVellumFieldDefs& defs = Table->FieldManager->FieldDefs;
        for (const Item& item : Items()) {
            // The buffer is reused for every row, so it is cleared first; otherwise bytes of a
            // longer previous title or link could stay behind a shorter one.
            std::memset(Cursor.RecordBuffer, 0, static_cast<size_t>(Cursor.RecordDataSize));
            // Field positions count from 0 in the order of the item table: 0 feed id, 1 title, 2
            // link, 4 stamp, 5 read flag. Position 3, the description, is a memo and is set
            // through a blob handle below.
            SetRecordFieldData(0, defs, &item.FeedId, Cursor.RecordBuffer);
            SetRecordFieldData(1, defs, item.Title.c_str(), Cursor.RecordBuffer);
            SetRecordFieldData(2, defs, item.Link.c_str(), Cursor.RecordBuffer);
            SetRecordFieldData(4, defs, item.Stamp.c_str(), Cursor.RecordBuffer);
            // The flag is a single character, so it gets a terminator to be passed as a string
            // like the other text fields.
            const char read[2] = {item.Read, 0};
            SetRecordFieldData(5, defs, read, Cursor.RecordBuffer);
            // The description as the table keeps a memo stored without compression.
            const auto size = static_cast<int64_t>(item.Description.size());
            // The block is a 12-byte header and the text: a 4-byte block count, an 8-byte length,
            // then the characters without a terminator. A description of 500 bytes thus takes 512.
            auto* blob = static_cast<uint8_t*>(MemoryManager().GetMem(12 + size));
            const int32_t blocks = 1;
            std::memcpy(blob, &blocks, 4);
            // Offset 4 is not aligned for a 64-bit integer, so the length is copied bytewise
            // instead of being assigned through a pointer.
            std::memcpy(blob + 4, &size, 8);
            std::memcpy(blob + 12, item.Description.data(), item.Description.size());
            const TVellumFieldDef& description = *defs.Field(3);
            SetBufferBit(false, 3, Cursor.RecordBuffer);
            SetBlobHandle(Cursor.RecordBuffer, description, RegisterBlobBuffer(blob));
            SetBlobMarker(Cursor.RecordBuffer, description, BlobOwnedByRecordBuffer);
            if (!Table->InsertRecord(&Cursor)) throw std::runtime_error("insert failed");
        }
        Table->DetachCursor(&Cursor);
        Cursor.FreeRecordBuffer(Cursor.RecordBuffer);
        // The cursor lives on as a member, so it must not keep a pointer to the freed buffer.
        Cursor.RecordBuffer = nullptr;
        // Writes the file once now, so that loading works even when a filter leaves out the save
        // benchmark, and so that the component side can read it.
        Save();
    }
    ~VellumSide() { std::remove(FileName.c_str()); }

    int64_t Save()
    {
        TVellumFileStream file(FileName, tw::fmCreate);
        Table->SaveToStream(file, 0, 0, 0);
        return file.GetSize();
    }

    // Every call creates a new table, fills it from the file, checks the row count and deletes the
    // table again. All of that falls inside the timed iteration.
    void Load()
    {
        BenchCursor cursor;
        cursor.TableName = "Loaded";
        auto* table = static_cast<TVellumMemoryTableData*>(LoadDatabase.CreateTableData(&cursor));
        {
            // The inner block closes the file before the records are counted.
            TVellumFileStream file(FileName, tw::fmOpenRead | tw::fmShareDenyWrite);
            table->LoadFromStream(file);
        }
        if (table->GetTotalRecordCount() != kRows) throw std::runtime_error("load lost records");
        // Frees the name "Loaded" for the next iteration and keeps the loaded copies from piling
        // up in LoadDatabase.
        table->DeleteTable(nullptr, true, false);
    }
};

VellumSide& Vellum()
{
    // Built on the first call and then shared by the save and load benchmarks and by the component
    // side, so the rows are inserted once.
    static VellumSide side;
    return side;
}

// ---------------------------------------------------------------------------------------------
// Vellum through the table component

struct ComponentSide {
    vellum::TVellumTable Table;
    std::string FileName = TempName("component");

    ComponentSide()
    {
        EngineStartup();
        // The rows come from the storage side's file, under a name of their own.
        Table.LoadFromFile(Vellum().FileName);
        Table.RenameTable("ComponentItems");
        Save();
    }
    ~ComponentSide() { std::remove(FileName.c_str()); }

    int64_t Save()
    {
        Table.SaveToFile(FileName);
        // The size is read back from the disk, so opening the file for it is part of each timed
        // save.
        return FileSize(FileName);
    }

    // Replaces the table's records with the file's.
    void Load()
    {
        Table.LoadFromFile(FileName);
        // The count is read from the open table, which is closed again so that the next load or
        // save starts from a closed one.
        Table.Open();
        const int count = Table.RecordCount();
        Table.Close();
        if (count != kRows) throw std::runtime_error("load lost records");
    }
};

ComponentSide& Component()
{
    static ComponentSide side;
    return side;
}

// ---------------------------------------------------------------------------------------------
// SQLite

void Check(int rc, sqlite3* db, int expected = SQLITE_OK)
{
    // Success differs by call: SQLITE_OK for most, SQLITE_DONE for a finished step, SQLITE_ROW for
    // a fetched row. The message comes from db, so it must be the connection the call ran on; a
    // null one gives just "error".
    if (rc != expected) throw std::runtime_error(std::string("sqlite: ") + (db ? sqlite3_errmsg(db) : "error"));
}

// Copies every page of one database into another through the backup API.
void Copy(sqlite3* from, sqlite3* to)
{
    // SQLite takes the destination first, the reverse of this function's parameters, and keeps
    // backup errors on the destination connection.
    sqlite3_backup* backup = sqlite3_backup_init(to, "main", from, "main");
    if (!backup) throw std::runtime_error(std::string("sqlite backup: ") + sqlite3_errmsg(to));
    // -1 copies all pages in one step, so a complete copy answers SQLITE_DONE, not SQLITE_OK.
    const int rc = sqlite3_backup_step(backup, -1);
    // Finished before the result is checked, so that the backup object is released even when Check
    // throws.
    sqlite3_backup_finish(backup);
    Check(rc, to, SQLITE_DONE);
}

struct SQLiteSide {
    sqlite3* Db = nullptr;
    std::string FileName = TempName("sqlite");

    SQLiteSide()
    {
        Check(sqlite3_open(":memory:", &Db), Db);
        Check(sqlite3_exec(Db, kItemTableSQL, nullptr, nullptr, nullptr), Db);
        // One transaction around all inserts, instead of one for each row.
        Check(sqlite3_exec(Db, "BEGIN", nullptr, nullptr, nullptr), Db);
        sqlite3_stmt* insert = nullptr;
        Check(sqlite3_prepare_v2(Db, "INSERT INTO Items VALUES (?, ?, ?, ?, ?, ?)", -1, &insert, nullptr), Db);
        for (const Item& item : Items()) {
            // Parameters count from 1, so the description is number 4 here and field 3 on the
            // Vellum side.
            sqlite3_bind_int(insert, 1, item.FeedId);
            // SQLITE_STATIC makes SQLite use the string in place without copying it; the item
            // stays alive until the step below has run.
            sqlite3_bind_text(insert, 2, item.Title.c_str(), -1, SQLITE_STATIC);
            sqlite3_bind_text(insert, 3, item.Link.c_str(), -1, SQLITE_STATIC);
            sqlite3_bind_text(insert, 4, item.Description.c_str(), -1, SQLITE_STATIC);
            sqlite3_bind_text(insert, 5, item.Stamp.c_str(), -1, SQLITE_STATIC);
            // Read is a lone character without a terminator, so its length of 1 is given instead
            // of -1.
            sqlite3_bind_text(insert, 6, &item.Read, 1, SQLITE_STATIC);
            Check(sqlite3_step(insert), Db, SQLITE_DONE);
            // A stepped statement must be reset before new values can be bound to it.
            sqlite3_reset(insert);
        }
        sqlite3_finalize(insert);
        Check(sqlite3_exec(Db, "COMMIT", nullptr, nullptr, nullptr), Db);
        Save();
    }
    ~SQLiteSide()
    {
        sqlite3_close(Db);
        std::remove(FileName.c_str());
    }

    int64_t Save()
    {
        // Each save starts without a file, so the backup writes a new database instead of
        // overwriting the pages of the previous one.
        std::remove(FileName.c_str());
        sqlite3* file = nullptr;
        Check(sqlite3_open(FileName.c_str(), &file), file);
        Copy(Db, file);
        sqlite3_close(file);
        return FileSize(FileName);
    }

    // Restores into a new in-memory database on each call and counts its rows; opening, counting
    // and closing are timed along with the copy.
    void Load()
    {
        sqlite3* file = nullptr;
        sqlite3* memory = nullptr;
        Check(sqlite3_open_v2(FileName.c_str(), &file, SQLITE_OPEN_READONLY, nullptr), file);
        Check(sqlite3_open(":memory:", &memory), memory);
        Copy(file, memory);
        sqlite3_close(file);
        sqlite3_stmt* count = nullptr;
        Check(sqlite3_prepare_v2(memory, "SELECT COUNT(*) FROM Items", -1, &count, nullptr), memory);
        Check(sqlite3_step(count), memory, SQLITE_ROW);
        const int rows = sqlite3_column_int(count, 0);
        sqlite3_finalize(count);
        sqlite3_close(memory);
        if (rows != kRows) throw std::runtime_error("restore lost rows");
    }
};

SQLiteSide& SQLite()
{
    static SQLiteSide side;
    return side;
}

// ---------------------------------------------------------------------------------------------

// Saves the side's table once per iteration and reports the file's size.
template <class Side> void TimeSaves(benchmark::State& state, Side& side)
{
    int64_t bytes = 0;
    for (auto _ : state) bytes = side.Save();
    state.counters["file_MB"] = static_cast<double>(bytes) / 1e6;
    // Multiplies the last save's size by the iterations, which holds because the table does not
    // change between saves: 10 saves of 60,000,000 bytes count as 600,000,000.
    state.SetBytesProcessed(state.iterations() * bytes);
}

void BM_VellumSaveTable(benchmark::State& state)
{
    // The side is built while the argument is evaluated, before the timed loop begins, so filling
    // the table is not measured.
    TimeSaves(state, Vellum());
}
BENCHMARK(BM_VellumSaveTable)->Unit(benchmark::kMillisecond);

void BM_SQLiteBackupSave(benchmark::State& state)
{
    TimeSaves(state, SQLite());
}
BENCHMARK(BM_SQLiteBackupSave)->Unit(benchmark::kMillisecond);

void BM_VellumTableSaveToFile(benchmark::State& state)
{
    TimeSaves(state, Component());
}
BENCHMARK(BM_VellumTableSaveToFile)->Unit(benchmark::kMillisecond);

void BM_VellumTableLoadFromFile(benchmark::State& state)
{
    ComponentSide& side = Component();
    for (auto _ : state) side.Load();
}
BENCHMARK(BM_VellumTableLoadFromFile)->Unit(benchmark::kMillisecond);

void BM_VellumLoadTable(benchmark::State& state)
{
    VellumSide& side = Vellum();
    for (auto _ : state) side.Load();
}
BENCHMARK(BM_VellumLoadTable)->Unit(benchmark::kMillisecond);

void BM_SQLiteBackupLoad(benchmark::State& state)
{
    SQLiteSide& side = SQLite();
    for (auto _ : state) side.Load();
}
BENCHMARK(BM_SQLiteBackupLoad)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    // The pairs name benchmarks by their registered function names, so renaming a function means
    // changing its string here. Both Vellum paths, storage layer and component, are set against
    // the same SQLite save and load.
    return bench_support::RunWithRatios(
        argc, argv,
        {{"BM_VellumSaveTable", "BM_SQLiteBackupSave"},
         {"BM_VellumLoadTable", "BM_SQLiteBackupLoad"},
         {"BM_VellumTableSaveToFile", "BM_SQLiteBackupSave"},
         {"BM_VellumTableLoadFromFile", "BM_SQLiteBackupLoad"}});
}
