// Whole tables through the table component: table files and streams, a save that replaces its
// file only when complete, import from another dataset, restructuring from changed definitions,
// and the record copy both rely on.
#include "engine/datasets/VellumMain.h"

#include "engine/storage/VellumChecksum.h"
#include "engine/storage/VellumStreams.h"
#include "engine/storage/VellumVariant.h"
#include "platform/DatabaseErrors.h"
#include "platform/TempFile.h"
#include "tests/engine/datasets/TableTestSupport.h"
#include "tests/support/StoredOrders.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <random>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <tuple>
#include <unistd.h>

using namespace vellum;
using namespace vellum::test_support;

namespace {

// The initializer's only purpose is its side effect: the environment is registered during static
// initialization, before main runs the tests. GoogleTest takes ownership of the object, so nothing
// here deletes it.
const auto* environment = ::testing::AddGlobalTestEnvironment(new EngineEnvironment);

namespace fs = std::filesystem;

// Reads raw bytes without newline translation. A file that cannot be opened gives an empty string
// rather than an error, so a comparison that must prove a file exists needs content on its other
// side.
std::string ReadFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteFile(const fs::path& path, const std::string& bytes)
{
    // The stream is a temporary, destroyed at the end of this statement, so the bytes are flushed
    // and the file closed before the caller goes on. Opening this way also truncates whatever was
    // there.
    std::ofstream(path, std::ios::binary) << bytes;
}

std::vector<std::string> FolderEntries(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    // A directory iterator promises no order, so the names are sorted to let tests compare the
    // list with a literal one.
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> TablesNamed(const std::string& prefix)
{
    // Goes through the default session, so it sees the tables of that session's MEMORY database.
    // The database is released before the names are filtered, since the filter works on the copied
    // list alone.
    TVellumDatabase* database = DefaultSession()->OpenDatabase("MEMORY", nullptr);
    std::vector<std::string> names;
    database->Connection()->GetTableNames(names);
    DefaultSession()->ReleaseDatabase(database);
    std::vector<std::string> matching;
    // rfind with start position 0 can match only at the beginning, which makes it a prefix test:
    // "TEMP_TABLE_1" matches "TEMP_TABLE_", while "X_TEMP_TABLE_1" does not.
    for (const std::string& name : names)
        if (name.rfind(prefix, 0) == 0) matching.push_back(name);
    return matching;
}

// A folder of its own per test, removed afterwards.
class TableFilesFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Table name plus process id keeps test processes that run side by side out of each
        // other's folders. The remove_all that follows clears what an aborted run with the same
        // process id may have left.
        folder = fs::temp_directory_path() / ("tidewell-table-" + TestTable() + "-" + std::to_string(::getpid()));
        fs::remove_all(folder);
        fs::create_directories(folder);
        DeclareItems(items, TestTable());
        items.Open();
        FillItems(items, {{1, 1}, {2, 2}, {3, 2}});
        // Tests start with the component closed because SaveToFile, LoadFromFile and the stream
        // calls raise SDataSetOpen on an open one. TableImport reopens it in its own SetUp.
        items.Close();
    }
    // Removes only the folder; tables a test created in the MEMORY database are not dropped here.
    void TearDown() override { fs::remove_all(folder); }

    // The table's stream as SaveToStream writes it.
    std::string StreamOf(TVellumTable& table, int32_t algorithm = 0)
    {
        TVellumMemoryStream stream;
        table.SaveToStream(stream, algorithm, 0, 0);
        std::string bytes(static_cast<size_t>(stream.GetSize()), '\0');
        // Saving leaves the position behind the last byte, so the stream is rewound before it is
        // read. The string already has its full size because ReadBuffer fills existing storage.
        stream.Seek(0, tw::soBeginning);
        stream.ReadBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
        return bytes;
    }

    // What a restructure must keep: the field names and the rows, in id order.
    std::string Contents(TVellumTable& table)
    {
        // Opens and later closes the table itself, so callers pass a closed component and get it
        // back closed, ready for a save or a restructure.
        table.Open();
        std::string text;
        for (tw::TField* field : table.Fields()) text += field->FieldName() + ";";
        std::vector<std::string> rows;
        for (table.First(); !table.Eof(); table.Next()) {
            std::string row;
            for (tw::TField* field : table.Fields()) row += field->AsString() + "|";
            rows.push_back(row);
        }
        // The sort compares text, not numbers, and makes the result independent of the order the
        // table is walked in. With ids 1 to 4 it gives id order; an id of 10 would sort before 2.
        std::sort(rows.begin(), rows.end());
        for (const std::string& row : rows) text += "\n" + row;
        table.Close();
        return text;
    }

    fs::path folder;
    TVellumTable items;
};

TEST_F(TableFilesFixture, SavedFileLoadsIntoAnotherComponentWithTheSavedNameAndRecords)
{
    const fs::path file = folder / "items.dat";
    items.SaveToFile(file.string());
    // With the table gone from the engine, whatever the load produces must come from the file.
    items.DeleteTable();

    TVellumTable loaded;
    // A name different from the saved one, so the check below shows that the name in the file
    // replaces the component's own.
    loaded.SetTableName("somethingelse");
    loaded.LoadFromFile(file.string());
    EXPECT_EQ(loaded.TableName(), TestTable());
    // Selecting the id index fixes the order of the walk, which lets Column be compared with an
    // ordered list; it also shows that the index came through the file usable.
    loaded.SetIndexName("ById");
    loaded.Open();
    EXPECT_EQ(Column(loaded, "id"), (std::vector<int32_t>{1, 2, 3}));
    loaded.IndexDefs().Update();
    EXPECT_EQ(loaded.IndexDefs().Count(), 2);
}

TEST_F(TableFilesFixture, SaveOverALongerFileLeavesExactlyTheNewStream)
{
    const fs::path file = folder / "items.dat";
    // 65536 bytes of filler. A save that overwrote in place without truncating would leave a tail
    // of x after the stream, and the byte comparison below would fail.
    WriteFile(file, std::string(1 << 16, 'x'));
    items.SaveToFile(file.string());
    EXPECT_TRUE(ReadFile(file) == StreamOf(items));
    // The listing proves that the save leaves no temporary file beside its target.
    EXPECT_EQ(FolderEntries(folder), (std::vector<std::string>{"items.dat"}));
}

TEST_F(TableFilesFixture, UnknownAlgorithmSavesUncompressed)
{
    const fs::path plain = folder / "plain.dat";
    const fs::path seven = folder / "seven.dat";
    items.SaveToFile(plain.string(), 0, 0, 0);
    items.SaveToFile(seven.string(), 7, 0, 0);
    // Byte equality with algorithm 0 shows that 7 falls back to no compression. It relies on two
    // saves of an unchanged table giving identical bytes.
    EXPECT_TRUE(ReadFile(seven) == ReadFile(plain));
    // The control case: a known algorithm over the same file must change the bytes, otherwise the
    // equality above would say nothing about the algorithm argument.
    items.SaveToFile(seven.string(), 1, 0, 6);
    EXPECT_FALSE(ReadFile(seven) == ReadFile(plain));
}

TEST_F(TableFilesFixture, LoadRefusesMissingFilesWrongSignaturesAndOpenComponents)
{
    const fs::path missing = folder / "missing.dat";
    TVellumTable table;
    ExpectRaised([&] { table.LoadFromFile(missing.string()); }, 10105,
                 "Cannot open file. FileName = " + missing.string() + ", Mode = 32: No such file or directory");

    const fs::path wrong = folder / "wrong.dat";
    std::string bytes = StreamOf(items);
    // The signature is the first four bytes, "ACS1"; changing index 3 yields the "ACSX" quoted in
    // the expected message.
    bytes[3] = 'X';
    WriteFile(wrong, bytes);
    ExpectRaised([&] { table.LoadFromFile(wrong.string()); }, 10161, "Invalid signature = ACSX. Should be ACS1");
    // A refused load must not leave the component attached to a database.
    EXPECT_EQ(table.Database(), nullptr);

    // The engine reads streams from 1.03 on: a 1.02 one is refused.
    bytes = StreamOf(items);
    const double version = 1.02;
    // The version is a double stored right behind the four signature bytes, at offset 4. That
    // offset need not be aligned for a double, so the bytes are copied instead of written through
    // a pointer. The stream was taken afresh above because the earlier copy has a broken
    // signature.
    std::memcpy(bytes.data() + 4, &version, sizeof version);
    WriteFile(wrong, bytes);
    const auto old = RaisedBy([&] { table.LoadFromFile(wrong.string()); });
    ASSERT_TRUE(old.has_value());
    EXPECT_EQ(old->code, 10455);

    items.Open();
    // The path does not exist, so getting SDataSetOpen instead of 10105 shows that the open state
    // is checked before the file is touched. For the save, the last line confirms that no file was
    // made.
    EXPECT_EQ(DatabaseErrorOf([&] { items.LoadFromFile(missing.string()); }), tw::SDataSetOpen);
    EXPECT_EQ(DatabaseErrorOf([&] { items.SaveToFile(missing.string()); }), tw::SDataSetOpen);
    EXPECT_FALSE(fs::exists(missing));
}

// One changed byte in a stored record, in the head of a memo's block or in the memo's text fails
// the load with the table's name, as other damage does: the file and the table stay as they were.
TEST_F(TableFilesFixture, ADamagedRecordOrMemoFailsTheLoadNamingTheTableAndTouchesNothing)
{
    const std::string name = TestTable() + "Notes";
    // Must occur once in the file so that find locates the memo, and must stay under 128 bytes so
    // that its size and length each fit in one varint byte. It has 43 characters.
    const std::string text = "the second description, long enough to find";
    TVellumTable notes;
    notes.SetTableName(name);
    notes.FieldDefs().Add("id", tw::ftInteger, 0, true);
    notes.FieldDefs().Add("title", tw::ftString, 40);
    notes.FieldDefs().Add("description", tw::ftMemo);
    notes.CreateTable();
    notes.Open();
    for (const auto& [id, title, description] : {std::tuple{1, "first title", "first"}, std::tuple{2, "second title", text.c_str()}}) {
        notes.Append();
        notes.FieldByName("id")->SetAsInteger(id);
        notes.FieldByName("title")->SetAsString(title);
        notes.FieldByName("description")->SetAsString(description);
        notes.Post();
    }
    notes.Close();
    // The table stays in the engine under the same name, so each failed load below is an attempt
    // to replace it; this snapshot is what it must still hold afterwards.
    const std::string contents = Contents(notes);
    const fs::path file = folder / "notes.dat";
    notes.SaveToFile(file.string());
    const std::string good = ReadFile(file);

    // The memo's head in front of its text: no chain of blocks, the text's size, its length (each
    // a one-byte varint here).
    ASSERT_LT(text.size(), 128u);
    // For the 43-character text the head is the three bytes 0, 43, 43, which puts headAt three
    // bytes before textAt. The assertions below check this layout before any offset is derived
    // from it, so a changed format stops the test here instead of damaging the wrong byte.
    const std::string head = std::string(1, '\0') + static_cast<char>(text.size()) + static_cast<char>(text.size());
    const size_t textAt = good.find(text);
    const size_t titleAt = good.find("second title");
    ASSERT_NE(textAt, std::string::npos);
    ASSERT_NE(titleAt, std::string::npos);
    const size_t headAt = textAt - head.size();
    ASSERT_EQ(good.substr(headAt, head.size()), head);
    ASSERT_LT(titleAt, headAt);
    const struct {
        const char* what;
        size_t at;
    } cases[] = {{"record: its id", titleAt - 5}, {"record: its title", titleAt + 3},
                 {"head: block count", headAt},   {"head: size", headAt + 1},
                 {"head: length", headAt + 2},    {"text: first byte", textAt},
                 {"text: last byte", textAt + text.size() - 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string bytes = good;
        // Flipping one bit guarantees that the byte differs from the original whatever it held:
        // the size 43 becomes 59, the block count 0 becomes 16, and the text's leading t becomes
        // d. Each round starts again from the good bytes, so the damages do not add up.
        bytes[c.at] = static_cast<char>(bytes[c.at] ^ 0x10);
        WriteFile(file, bytes);
        TVellumTable loaded;
        loaded.SetTableName(name);
        const auto raised = RaisedBy([&] { loaded.LoadFromFile(file.string()); });
        EXPECT_TRUE(raised.has_value());
        // The expectation above does not end the test, so the optional is checked again before it
        // is read.
        if (raised) {
            EXPECT_NE(raised->message.find("'" + name + "'"), std::string::npos) << raised->message;
        }
        // A failed load must have changed neither side: the damaged file is still as written, and
        // the engine's table still has its old rows.
        EXPECT_EQ(ReadFile(file), bytes);
        EXPECT_EQ(Contents(notes), contents);
    }
}

TEST_F(TableFilesFixture, FailedSaveLeavesThePreviousFileAndNothingElse)
{
    const fs::path file = folder / "items.dat";
    items.SaveToFile(file.string());
    const std::string previous = ReadFile(file);

    // 10153: another dataset has the table open.
    TVellumTable open;
    open.SetTableName(TestTable());
    open.Open();
    ExpectRaised([&] { items.SaveToFile(file.string()); }, 10153,
                 "Cannot save table '" + TestTable() + "'. Table is open by another dataset");
    // Releasing the table matters for the steps below: while it stayed open, the half-way save
    // would fail with 10153 before writing anything.
    open.Close();
    // 10154: no such table.
    TVellumTable missing;
    missing.SetTableName(TestTable() + "_missing");
    ExpectRaised([&] { missing.SaveToFile(file.string()); }, 10154,
                 "Table not found, table name = " + TestTable() + "_missing");
    // A write that fails half-way: the file may not grow past a few bytes.
    {
        struct sigaction ignore{};
        // Exceeding the file size limit sends SIGXFSZ, whose default action ends the process.
        // Ignored, the signal lets the write fail with an error that the save can turn into an
        // exception.
        ignore.sa_handler = SIG_IGN;
        struct sigaction before{};
        sigaction(SIGXFSZ, &ignore, &before);
        rlimit saved{};
        getrlimit(RLIMIT_FSIZE, &saved);
        rlimit small = saved;
        // Only the soft limit is lowered, because an unprivileged process may raise that one
        // again, while a lowered hard limit could not be undone. No file can then grow past 100
        // bytes.
        small.rlim_cur = 100;
        setrlimit(RLIMIT_FSIZE, &small);
        // RaisedBy catches the exception, so control reaches the two restoring calls. They come
        // before the expectation because the limit holds for the whole process, including any
        // report GoogleTest writes to a file.
        const auto raised = RaisedBy([&] { items.SaveToFile(file.string()); });
        setrlimit(RLIMIT_FSIZE, &saved);
        sigaction(SIGXFSZ, &before, nullptr);
        EXPECT_TRUE(raised.has_value());
    }
    EXPECT_TRUE(ReadFile(file) == previous);
    EXPECT_EQ(FolderEntries(folder), (std::vector<std::string>{"items.dat"}));
}

TEST_F(TableFilesFixture, SavesKilledAtRandomMomentsLeaveAWholeFileAndTheNextSaveNoTemporaryFiles)
{
    const fs::path file = folder / "items.dat";
    items.Open();
    // Adds 4997 rows to the three from SetUp, giving 5000, so that a save takes long enough for a
    // kill to land inside it.
    for (int32_t id = 4; id <= 5000; ++id) AppendItem(items, id, id % 7, std::string(50, 'x'));
    items.Close();
    const auto started = std::chrono::steady_clock::now();
    // This save serves two ends: it is the one being timed, and it puts a complete file in place,
    // so there is something to load even if each child dies before finishing its first save.
    items.SaveToFile(file.string());
    const auto saveTime = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now() - started);

    std::mt19937 random(20261213);
    // Delays run from zero to twice the measured time, which covers kills before, during and after
    // a first save. A save of 5 ms gives 0 to 10000 microseconds; anything faster than 1 ms is
    // counted as 1 ms, giving up to 2000.
    std::uniform_int_distribution<int64_t> moment(0, 2 * std::max<int64_t>(saveTime.count(), 1000));
    for (int round = 0; round < 20; ++round) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The child must not return into GoogleTest. Exceptions are swallowed here, and _exit
            // skips exit handlers and destructors, so the child neither reports results nor runs
            // TearDown on the folder it shares with the parent.
            try {
                for (;;) items.SaveToFile(file.string());
            } catch (...) {
            }
            ::_exit(1);
        }
        std::this_thread::sleep_for(std::chrono::microseconds(moment(random)));
        ::kill(child, SIGKILL);
        int status = 0;
        // Waiting reaps the child and ensures it has stopped writing before the next round starts
        // or the file is read. A child that left through _exit after a failed save shows up below
        // as not signalled.
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the saving process ended on its own";
    }

    // The parent still holds the table in memory; dropping it forces the checks below to rely on
    // the file the killed saves left.
    items.DeleteTable();
    items.LoadFromFile(file.string());
    items.SetIndexName("ById");
    items.Open();
    EXPECT_EQ(items.RecordCount(), 5000);
    items.Last();
    EXPECT_EQ(items.FieldByName("id")->AsInteger(), 5000);
    items.Close();

    // What the killed saves left, as it will be a minute later.
    for (const std::string& name : FolderEntries(folder)) {
        if (name == "items.dat") continue;
        // Sets access and modification time two minutes back, well past the minute after which
        // leftovers count as abandoned, so the test need not wait. AT_SYMLINK_NOFOLLOW would
        // change a link itself rather than its target.
        const timespec old[2] = {{::time(nullptr) - 120, 0}, {::time(nullptr) - 120, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, (folder / name).c_str(), old, AT_SYMLINK_NOFOLLOW), 0);
    }
    // An ordinary save does the cleaning: it removes the aged leftovers besides replacing its own
    // file.
    items.SaveToFile(file.string());
    EXPECT_EQ(FolderEntries(folder), (std::vector<std::string>{"items.dat"}));
}

TEST_F(TableFilesFixture, FileThatCannotBeMadeRaisesWithTheTargetsName)
{
    // Neither "no" nor "such" exists, and the save does not create parent folders. The message
    // must name the path the caller asked for, not that of a temporary file.
    const fs::path file = folder / "no" / "such" / "items.dat";
    ExpectRaised([&] { items.SaveToFile(file.string()); }, 10104, "Cannot create file. FileName = " + file.string());
}

TEST_F(TableFilesFixture, StreamOperationsNeedTheComponentClosedAndTheTableFree)
{
    TVellumMemoryStream stream;
    items.Open();
    EXPECT_EQ(DatabaseErrorOf([&] { items.SaveToStream(stream); }), tw::SDataSetOpen);
    EXPECT_EQ(DatabaseErrorOf([&] { items.LoadFromStream(stream); }), tw::SDataSetOpen);
    items.Close();
    items.SaveToStream(stream);
    // The load further down must find the table in use, not the end of the stream, so the stream
    // is rewound to its first byte.
    stream.Seek(0, tw::soBeginning);
    // Here the component being loaded is closed, but the table is held by a different one; that is
    // reported as 10152 instead of SDataSetOpen.
    items.Open();
    TVellumTable other;
    other.SetTableName(TestTable());
    ExpectRaised([&] { other.LoadFromStream(stream); }, 10152,
                 "Cannot load table '" + TestTable() + "'. Table is open by another dataset");
    EXPECT_EQ(other.Database(), nullptr);
}

// ---------------------------------------------------------------------------------------------
// Copies of a table that others have open, and its edit count

namespace {

// Rewinds the stream itself, so it works wherever the position stands, and leaves the position at
// the end. A caller that wants to load from the same stream must seek back first.
std::string BytesOf(TVellumMemoryStream& stream)
{
    std::string bytes(static_cast<size_t>(stream.GetSize()), '\0');
    stream.Seek(0, tw::soBeginning);
    stream.ReadBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
    return bytes;
}

// Runs a statement that returns no rows through a query in the default session, so the change
// reaches the table without passing through the items component.
void RunStatement(const std::string& sql)
{
    TVellumQuery query;
    query.SQL().SetText(sql);
    query.ExecSQL();
}

// Hands its first write to a callback, then keeps the bytes in memory.
class WatchedStream : public TVellumMemoryStream {
public:
    std::function<void()> OnFirstWrite;
    int32_t Write(const void* buffer, int32_t count) override
    {
        // The exchange empties the member before the callback runs, so neither a further write nor
        // an exception from the callback can trigger it twice. The callback comes before the bytes
        // are stored; if it throws, the write does not happen and the exception passes through to
        // whoever is saving.
        if (OnFirstWrite) std::exchange(OnFirstWrite, nullptr)();
        return TVellumMemoryStream::Write(buffer, count);
    }
};

} // namespace

TEST_F(TableFilesFixture, ACopyWhileOtherDatasetsHaveTheTableOpenIsTheTablesOwnStream)
{
    const std::string stream = StreamOf(items);
    TVellumTable open;
    open.SetTableName(TestTable());
    open.Open();
    TVellumMemoryStream copy;
    // SaveToStream and SaveToFile raise when another dataset has the table open; this call accepts
    // it and returns the edit count that belongs to the copied state.
    EXPECT_EQ(items.SaveCopyToStream(copy), open.EditCount());
    EXPECT_TRUE(BytesOf(copy) == stream);
    open.Close();

    items.Open();
    // Other datasets may have the table open, but the component that makes the copy must itself be
    // closed.
    EXPECT_EQ(DatabaseErrorOf([&] { items.SaveCopyToStream(copy); }), tw::SDataSetOpen);
    items.Close();
    TVellumTable missing;
    missing.SetTableName(TestTable() + "_missing");
    ExpectRaised([&] { missing.SaveCopyToStream(copy); }, 10154,
                 "Table not found, table name = " + TestTable() + "_missing");
}

TEST_F(TableFilesFixture, EveryChangeASaveWritesMovesTheEditCountAndReadingDoesNot)
{
    const std::string table = TestTable();
    TVellumMemoryStream saved;
    items.SaveToStream(saved);
    // The order of the entries matters, because each change acts on the rows the earlier ones
    // left. The appended row has feed 3, so the statement for feed 2 spares it and the later full
    // delete still has something to remove. The load comes last and brings the saved rows back.
    const std::vector<std::pair<const char*, std::function<void()>>> changes = {
        {"append", [&] { items.Open(); AppendItem(items, 10, 3, "ten"); items.Close(); }},
        {"edit", [&] {
             items.Open();
             items.Edit();
             items.FieldByName("title")->SetAsString("edited");
             items.Post();
             items.Close();
         }},
        {"delete", [&] { items.Open(); items.Delete(); items.Close(); }},
        {"update statement", [&] { RunStatement("UPDATE " + table + " SET isread='Y'"); }},
        {"delete statement", [&] { RunStatement("DELETE FROM " + table + " WHERE feedid=2"); }},
        {"empty", [&] { RunStatement("DELETE FROM " + table); }},
        {"load", [&] { saved.Seek(0, tw::soBeginning); items.LoadFromStream(saved); }},
    };
    for (const auto& [name, change] : changes) {
        // Only a difference is required, not a direction or a step size. For the load this means
        // that the count moves although the table returns to an earlier content.
        const uint64_t before = items.EditCount();
        change();
        EXPECT_NE(items.EditCount(), before) << name;
    }

    const uint64_t before = items.EditCount();
    items.Open();
    EXPECT_EQ(items.EditCount(), before);  // open or closed, the same count
    for (items.First(); !items.Eof(); items.Next()) items.FieldByName("title")->AsString();
    items.Close();
    TVellumQuery select;
    select.SQL().SetText("SELECT COUNT(*) AS n FROM " + table + " WHERE feedid=1");
    select.Open();
    select.Close();
    TVellumMemoryStream copy;
    // The copy reports the count unchanged and, as the next line checks, does not move it either;
    // otherwise each copy would make the table look edited.
    EXPECT_EQ(items.SaveCopyToStream(copy), before);
    EXPECT_EQ(items.EditCount(), before);
}

// A thread that needs the table while its copy is written is told so, and the copy can end at
// once and give the locks up; without a waiter the copy is whole and nobody is reported.
TEST_F(TableFilesFixture, ACopyLearnsOfAThreadThatWaitsForTheTableAndGivesWay)
{
    // Starts as true on purpose: the copy must clear the flag itself, since nobody is waiting for
    // the table in this first part.
    std::atomic<bool> waiting{true};
    TVellumMemoryStream whole;
    items.SaveCopyToStream(whole, &waiting);
    EXPECT_FALSE(waiting.load());
    EXPECT_TRUE(BytesOf(whole) == StreamOf(items));

    // Minus one stands for a reader that has not got through, which the final check can tell apart
    // from any real row count.
    std::atomic<int64_t> read{-1};
    std::thread reader;
    WatchedStream copy;
    // Runs inside the copy, at its first write, so the reader is certain to ask for the table
    // while the copy is under way.
    copy.OnFirstWrite = [&] {
        reader = std::thread([&] {
            // The thread gets a session of its own, and its table finds that session by name; the
            // test's components stay in the default one.
            TVellumSession session;
            session.SetSessionName("copyreader");
            TVellumTable other;
            other.SetSessionName("copyreader");
            other.SetTableName(TestTable());
            other.Open();
            read = other.RecordCount();
            other.Close();
        });
        // The limit turns a flag that is never raised into a failed check instead of a hang.
        // Normally the loop ends within about a millisecond of the flag being set.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!waiting.load() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // Throwing out of Write is how the copy is abandoned: the exception unwinds through
        // SaveCopyToStream, which gives the table up and lets the reader continue.
        throw std::runtime_error("given way");
    };
    bool raised = false;
    try {
        items.SaveCopyToStream(copy, &waiting);
    } catch (const std::exception&) {
        raised = true;
    }
    // Joined after the copy has ended, since the reader may be blocked until then, and before the
    // checks read its result. A thread still joinable at its destructor would terminate the
    // process.
    reader.join();
    EXPECT_TRUE(raised);
    EXPECT_TRUE(waiting.load());
    // The reader saw the three rows from SetUp, so giving way let it in and the abandoned copy
    // changed nothing.
    EXPECT_EQ(read.load(), 3);
}

// A copy taken while another thread keeps changing the table is a whole table: it loads with
// its rows reachable through its indexes.
TEST_F(TableFilesFixture, ACopyTakenWhileAnotherThreadChangesTheTableLoadsWhole)
{
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        TVellumSession session;
        session.SetSessionName("copywriter");
        TVellumTable other;
        other.SetSessionName("copywriter");
        other.SetTableName(TestTable());
        other.Open();
        // Ids rise without end while every third one also removes the first row, so the table
        // keeps growing by two rows per three appends: 100 and 101 only append, 102 appends and
        // deletes. Copies therefore meet both inserts and deletes.
        for (int32_t id = 100; !stop.load(); ++id) {
            AppendItem(other, id, id % 5, std::string(40, 'x'));
            if (id % 3 == 0) {
                other.First();
                other.Delete();
            }
        }
        other.Close();
    });
    std::vector<std::string> copies;
    // The copies are only collected here and loaded after the writer has stopped, because loading
    // replaces the table and needs it free.
    for (int i = 0; i < 20; ++i) {
        TVellumMemoryStream copy;
        items.SaveCopyToStream(copy);
        copies.push_back(BytesOf(copy));
    }
    stop = true;
    writer.join();

    items.DeleteTable();
    for (const std::string& bytes : copies) {
        TVellumMemoryStream stream;
        stream.WriteBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
        stream.Seek(0, tw::soBeginning);
        TVellumTable loaded;
        loaded.SetTableName(TestTable());
        ASSERT_NO_THROW(loaded.LoadFromStream(stream));
        loaded.SetIndexName("ById");
        loaded.Open();
        const std::vector<int32_t> ids = Column(loaded, "id");
        // Walking the id index must reach as many rows as the table counts; a copy that caught
        // records and index at different moments would differ here.
        EXPECT_EQ(static_cast<int64_t>(ids.size()), loaded.RecordCount());
        // Looks for a neighbour that is greater than or equal to its successor. Finding none means
        // the ids rise strictly, so the walk has neither a misplaced nor a repeated row.
        EXPECT_TRUE(std::adjacent_find(ids.begin(), ids.end(), std::greater_equal<>()) == ids.end());
        loaded.Close();
        loaded.DeleteTable();
    }
}

// ---------------------------------------------------------------------------------------------
// Stored index orders

// A compact file's stored order is taken as it is once its checksum agrees and it names each
// record once. An order that is well-formed but out of key order (two neighbouring entries
// swapped and the checksum made anew, as a build whose key comparison changed without the
// order's identity would write) is built from the records instead: for a unique index, a
// non-unique one, a descending one, and one whose descending twin walks its tree. After the load
// a key search, the walks, deletes and the primary key work, and the next save writes the
// index's own order.
TEST_F(TableFilesFixture, AStoredOrderOutOfKeyOrderIsBuiltFromTheRecords)
{
    const std::string name = TestTable() + "Orders";
    struct Row {
        int32_t Id;
        int32_t Feed;
        std::string Title;
    };
    // Row i in slot i; ids 1 to 1000 in a scrambled order, feeds and titles repeating.
    std::vector<Row> rows;
    for (int32_t i = 0; i < 1000; ++i) {
        // 337 and 1000 share no factor, so the products modulo 1000 take each value from 0 to 999
        // once: slots 0 to 3 get ids 1, 338, 675 and 12. Titles run from t10 to t59, each on 20
        // rows, and their fixed width makes text order agree with number order.
        const int32_t id = (i * 337) % 1000 + 1;
        rows.push_back({id, id % 7, "t" + std::to_string(10 + id % 50)});
    }
    // Each index by name, the row order it keeps (the sign of a comparison) and whether it is
    // unique; in the order of the definitions. ByFeedIdDown is ByFeedId's descending twin.
    using Compare = std::function<int(const Row&, const Row&)>;
    // Uses nothing but the less-than operator, so the same helper serves integers and strings.
    // Descending orders are expressed by swapping the arguments.
    const auto sign = [](auto a, auto b) { return a < b ? -1 : b < a ? 1 : 0; };
    const struct Index {
        const char* Name;
        const char* Fields;
        tw::TIndexOptions Options;
        Compare Order;
    } indexes[] = {
        {"ById", "id", tw::ixPrimary | tw::ixUnique, [&](const Row& a, const Row& b) { return sign(a.Id, b.Id); }},
        {"ByFeed", "feedid", 0, [&](const Row& a, const Row& b) { return sign(a.Feed, b.Feed); }},
        {"ByTitleDown", "title", tw::ixDescending, [&](const Row& a, const Row& b) { return sign(b.Title, a.Title); }},
        {"ByFeedId", "feedid;id", 0,
         [&](const Row& a, const Row& b) { return a.Feed != b.Feed ? sign(a.Feed, b.Feed) : sign(a.Id, b.Id); }},
        {"ByFeedIdDown", "feedid;id", tw::ixDescending,
         [&](const Row& a, const Row& b) { return a.Feed != b.Feed ? sign(b.Feed, a.Feed) : sign(b.Id, a.Id); }},
    };
    const auto declare = [&](TVellumTable& table) {
        table.SetTableName(name);
        table.FieldDefs().Add("id", tw::ftInteger, 0, true);
        table.FieldDefs().Add("feedid", tw::ftInteger);
        table.FieldDefs().Add("title", tw::ftString, 20);
        for (const Index& index : indexes) table.IndexDefs().Add(index.Name, index.Fields, index.Options);
    };
    // Rows in the index's order: each after the one before it (strictly in a unique index).
    const auto inOrder = [&](const Index& index, const std::vector<Row>& walked) {
        const bool unique = (index.Options & tw::ixUnique) != 0;
        // Starting at the second row means that an empty or one-row walk counts as ordered. Equal
        // neighbours are refused only where the index is unique.
        for (size_t i = 1; i < walked.size(); ++i) {
            const int order = index.Order(walked[i - 1], walked[i]);
            if (order > 0 || (order == 0 && unique)) return false;
        }
        return true;
    };
    // Depends on the source being filled in the order of the vector with no deletes before its
    // stream is taken, so a slot number in the stored order is also the position in rows.
    const auto bySlots = [&](const std::vector<int64_t>& slots) {
        std::vector<Row> walked;
        for (int64_t slot : slots) walked.push_back(rows[static_cast<size_t>(slot)]);
        return walked;
    };
    // The orders a save writes: each index's own, the twin's none.
    const auto rightOrders = [&](const std::string& file, size_t count) {
        const StoredOrders stored = OrdersIn(file);
        // An ASSERT inside a lambda leaves only the lambda. Here it also protects the loop below,
        // which reads stored.Orders by the positions of the index definitions.
        ASSERT_EQ(stored.Orders.size(), std::size(indexes));
        for (size_t i = 0; i < std::size(indexes); ++i) {
            SCOPED_TRACE(indexes[i].Name);
            if (std::string(indexes[i].Name) == "ByFeedIdDown") {
                EXPECT_FALSE(stored.Orders[i]);
                continue;
            }
            ASSERT_TRUE(stored.Orders[i]);
            EXPECT_EQ(stored.Orders[i]->size(), count);
            EXPECT_TRUE(inOrder(indexes[i], bySlots(*stored.Orders[i])));
        }
    };

    TVellumTable source;
    declare(source);
    source.CreateTable();
    source.Open();
    for (const Row& row : rows) AppendItem(source, row.Id, row.Feed, row.Title);
    source.Close();
    const std::string good = StreamOf(source);
    // The table must be gone so that each damaged stream is loaded into a fresh one. The undamaged
    // stream is checked once below, so a later failure points at the damage and not at the
    // helpers.
    source.DeleteTable();
    rightOrders(good, rows.size());

    // The table walked along each index, its rows counted by SQL.
    const auto walk = [&](TVellumTable& table, const Index& index) {
        // The index is chosen while the table is closed and takes effect on opening, so each walk
        // begins with the table closed and leaves it closed.
        table.SetIndexName(index.Name);
        table.Open();
        std::vector<Row> walked;
        for (table.First(); !table.Eof(); table.Next())
            walked.push_back({table.FieldByName("id")->AsInteger(), table.FieldByName("feedid")->AsInteger(),
                              table.FieldByName("title")->AsString()});
        table.Close();
        return walked;
    };
    const auto count = [&](const std::string& where) {
        TVellumQuery query;
        query.SQL().SetText("SELECT COUNT(*) AS n FROM " + name + " WHERE " + where);
        query.Open();
        const int32_t n = query.FieldByName("n")->AsInteger();
        query.Close();
        return n;
    };
    const auto whole = [&](TVellumTable& table, size_t rowCount) {
        for (const Index& index : indexes) {
            SCOPED_TRACE(index.Name);
            const std::vector<Row> walked = walk(table, index);
            EXPECT_EQ(walked.size(), rowCount);
            EXPECT_TRUE(inOrder(index, walked));
        }
    };

    // Only the first four indexes can be damaged, as ByFeedIdDown has no stored order. Its walk is
    // still checked in each round, and damage to ByFeedId is what could reach it.
    for (size_t damaged : {0, 1, 2, 3}) {
        const Index& index = indexes[damaged];
        SCOPED_TRACE(index.Name);
        // Two neighbours of different keys from the middle on change places.
        StoredOrders stored = OrdersIn(good);
        std::vector<int64_t>& order = *stored.Orders[damaged];
        // Swapping two entries of equal key would leave a valid order, so the position moves on
        // until the neighbours differ. For ById that is at once, at 500, with ids 501 and 502. For
        // ByFeed, entries 428 to 570 all have feed 3, so the swap happens at 570 against the first
        // row of feed 4.
        size_t at = order.size() / 2;
        while (index.Order(rows[static_cast<size_t>(order[at])], rows[static_cast<size_t>(order[at + 1])]) == 0) ++at;
        std::swap(order[at], order[at + 1]);
        const Row first = rows[static_cast<size_t>(order[at])];
        const Row second = rows[static_cast<size_t>(order[at + 1])];

        TVellumMemoryStream stream;
        const std::string bytes = WithOrders(good, stored);
        stream.WriteBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
        stream.Seek(0, tw::soBeginning);
        TVellumTable loaded;
        declare(loaded);
        loaded.LoadFromStream(stream);

        // The load has to succeed, not raise, and a new save must contain the corrected order
        // rather than pass on the one it was given.
        rightOrders(StreamOf(loaded), rows.size());
        whole(loaded, rows.size());
        for (const Row& row : {first, second}) {
            EXPECT_EQ(count("id = " + std::to_string(row.Id)), 1);
            EXPECT_EQ(count("feedid = " + std::to_string(row.Feed) + " AND id = " + std::to_string(row.Id)), 1);
            // Ids 1 to 1000 spread over 50 titles, which puts 20 rows on each.
            EXPECT_EQ(count("title = '" + row.Title + "'"), 20);
        }
        EXPECT_EQ(count("id = 501"), 1);

        // The two swapped records go, the primary key refuses an id it holds and takes a new one.
        RunStatement("DELETE FROM " + name + " WHERE id IN (" + std::to_string(first.Id) + ", " +
                     std::to_string(second.Id) + ")");
        whole(loaded, rows.size() - 2);
        EXPECT_EQ(count("id = " + std::to_string(first.Id)), 0);
        // Finds the lowest id still in the table, to serve as the duplicate. It is 1 unless the
        // swapped pair included it.
        int32_t held = 1;
        while (held == first.Id || held == second.Id) ++held;
        loaded.Open();
        // Id 2000 lies outside 1 to 1000, so it cannot collide; the append shows that the rebuilt
        // primary key still accepts new keys.
        AppendItem(loaded, 2000, 3, "t99");
        loaded.Append();
        loaded.FieldByName("id")->SetAsInteger(held);
        loaded.FieldByName("feedid")->SetAsInteger(3);
        const std::string message = DatabaseErrorOf([&] { loaded.Post(); });
        EXPECT_EQ(message.rfind("Primary Key constraint 'ById' violated. Duplicate found.", 0), 0u) << message;
        // The refused row is still being inserted after the failed Post and has to be discarded
        // before the table is closed.
        loaded.Cancel();
        loaded.Close();
        // 1000 rows less the two deleted plus id 2000 gives 999; the refused duplicate must not
        // show up in any of the walks.
        whole(loaded, rows.size() - 1);
        EXPECT_EQ(count("id = " + std::to_string(held)), 1);
        loaded.DeleteTable();
    }
}

// ---------------------------------------------------------------------------------------------
// Import and the record copy through tables

class TableImport : public TableFilesFixture {
protected:
    void SetUp() override
    {
        // The base step creates the folder and the filled table and leaves it closed; it is then
        // opened because these tests read items as the source of an import or a copy.
        TableFilesFixture::SetUp();
        items.Open();
    }
    // A table already under the import's name, holding item 7.
    void MakeExistingTarget(TVellumTable& target)
    {
        // Returned closed, with one id that items lacks, so a test can tell the old content from
        // the imported one.
        DeclareItems(target, TestTable() + "_target");
        target.Open();
        FillItems(target, {{7, 7}});
        target.Close();
    }
};

TEST_F(TableImport, EmptySourceMakesAnEmptyTableAndLeavesTheLogAlone)
{
    TVellumTable empty;
    DeclareItems(empty, TestTable() + "_empty");
    empty.Open();
    TVellumTable target;
    // The target has a name and no definitions; the four fields checked at the end must come from
    // the source.
    target.SetTableName(TestTable() + "_target");
    std::vector<double> progress;
    target.OnProgress = [&](tw::TComponent*, double percent, TVellumTableOperation operation, bool&) {
        EXPECT_EQ(operation, tbopImport);
        progress.push_back(percent);
    };
    std::string log = "kept\r\n";
    EXPECT_TRUE(target.ImportTable(empty, log));
    EXPECT_EQ(log, "kept\r\n");
    // With no rows to copy, the progress consists of just the start and the end.
    EXPECT_EQ(progress, (std::vector<double>{0, 100}));
    EXPECT_FALSE(target.Active());
    target.Open();
    EXPECT_EQ(target.RecordCount(), 0);
    EXPECT_EQ(target.FieldCount(), 4);
}

TEST_F(TableImport, ImportCopiesTheSourceRecordsAndDefinitions)
{
    TVellumTable target;
    target.SetTableName(TestTable() + "_copy");
    std::string log;
    ASSERT_TRUE(target.ImportTable(items, log)) << log;
    target.Open();
    EXPECT_EQ(SortedColumn(target, "id"), (std::vector<int32_t>{1, 2, 3}));
    // The title's declared size of 60 travels with the definition, not only the data.
    EXPECT_EQ(target.FieldByName("title")->Size(), 60);
}

TEST_F(TableImport, FailedImportOverAnExistingTableKeepsThatTable)
{
    TVellumTable target;
    MakeExistingTarget(target);

    // A source whose title definition now refuses NULL, and one row without a title.
    items.AppendRecord({tw::Variant(4), tw::Variant(1)});
    // Changes the definition in the component, not the existing table, which already holds row 4
    // without a title. The import builds its new table from this definition, so the copy fails on
    // that row.
    items.AdvFieldDefs.Find("title")->Required = true;
    std::string log;
    EXPECT_FALSE(target.ImportTable(items, log));
    EXPECT_NE(log.find("Error importing table. Cannot copy data due to error: Error copying table. Record #"),
              std::string::npos)
        << log;
    EXPECT_EQ(target.TableName(), TestTable() + "_target");
    target.Open();
    // Row 7 surviving means that the old table is not removed until the copy has succeeded; the
    // next check shows that the temporary table is cleaned up after a failure too.
    EXPECT_EQ(Column(target, "id"), (std::vector<int32_t>{7}));
    EXPECT_TRUE(TablesNamed("TEMP_TABLE_").empty());
}

TEST_F(TableImport, SuccessfulImportOverAnExistingTableReplacesIt)
{
    TVellumTable target;
    MakeExistingTarget(target);
    std::string log;
    ASSERT_TRUE(target.ImportTable(items, log)) << log;
    EXPECT_EQ(target.TableName(), TestTable() + "_target");
    target.Open();
    // Id 7 is gone, so the import replaced the table instead of adding to it.
    EXPECT_EQ(SortedColumn(target, "id"), (std::vector<int32_t>{1, 2, 3}));
    EXPECT_TRUE(TablesNamed("TEMP_TABLE_").empty());
}

TEST_F(TableImport, CopySkipsFieldsTheDestinationLacksAndLeavesItsDefaultsForNulls)
{
    items.AppendRecord({tw::Variant(4), tw::Variant(1)});  // no title, no isread
    TVellumTable target;
    target.SetTableName(TestTable() + "_narrow");
    TVellumAdvFieldDef* id = target.AdvFieldDefs.Add();
    id->Name = "id";
    id->DataType = FieldTypes::Integer;
    TVellumAdvFieldDef* title = target.AdvFieldDefs.Add();
    title->Name = "title";
    title->DataType = FieldTypes::Varchar;
    title->Size = 60;
    title->DefaultValue.SetAsString("untitled");
    target.CreateTable();
    target.Open();

    std::vector<double> onSource;
    std::vector<double> onTarget;
    // Both sides get a handler to show which one is told: a record copy reports its progress on
    // the source and stays silent on the destination.
    items.OnProgress = [&](tw::TComponent*, double percent, TVellumTableOperation, bool&) {
        onSource.push_back(percent);
    };
    target.OnProgress = [&](tw::TComponent*, double percent, TVellumTableOperation, bool&) {
        onTarget.push_back(percent);
    };
    std::string log;
    CopyDataSetRecords(items, target, true, log, tbopCopy);
    EXPECT_EQ(log, "") << "feedid and isread are not in the destination";
    EXPECT_EQ(onSource.front(), 0);
    EXPECT_EQ(onSource.back(), 100);
    EXPECT_TRUE(onTarget.empty());
    target.SetIndexName("");
    ASSERT_TRUE(target.Locate("id", {tw::Variant(4)}, 0));
    // Row 4 has no title in the source. The null is not written over the destination, so the
    // default stays, while row 2 below has its own title copied over it.
    EXPECT_EQ(target.FieldByName("title")->AsString(), "untitled");
    ASSERT_TRUE(target.Locate("id", {tw::Variant(2)}, 0));
    EXPECT_EQ(target.FieldByName("title")->AsString(), "item 2");
}

// ---------------------------------------------------------------------------------------------
// Restructure

class TableRestructure : public TableFilesFixture {
protected:
    // Opening fills the restructure lists with the table's definitions; the test edits them.
    void LoadDefinitions(TVellumTable& table)
    {
        // Opening is enough to fill RestructureFieldDefs, and the lists outlast the close. Edits
        // must come after this call.
        table.Open();
        table.Close();
    }
};

TEST_F(TableRestructure, NewDefinitionsKeepTheRecordsUnderTheOldName)
{
    LoadDefinitions(items);
    // Adds to the loaded list instead of starting a new one, so the existing fields remain part of
    // the new structure.
    TVellumAdvFieldDef* added = items.RestructureFieldDefs.Add();
    added->Name = "stamp";
    added->DataType = FieldTypes::Varchar;
    added->Size = 14;
    std::vector<TVellumTableOperation> operations;
    items.OnProgress = [&](tw::TComponent*, double, TVellumTableOperation operation, bool&) {
        operations.push_back(operation);
    };
    std::string log;
    ASSERT_TRUE(items.RestructureTable(log)) << log;
    EXPECT_FALSE(operations.empty());
    EXPECT_EQ(operations.front(), tbopRestructure);
    // Restructuring leaves the component closed and its indexes in place, so the id index can be
    // selected for an ordered walk.
    items.SetIndexName("ById");
    items.Open();
    EXPECT_NE(items.FindField("stamp"), nullptr);
    EXPECT_EQ(Column(items, "id"), (std::vector<int32_t>{1, 2, 3}));
    EXPECT_TRUE(TablesNamed("TEMP_TABLE_").empty());
}

TEST_F(TableRestructure, FailedCopyDropsTheNewTableAndKeepsTheOld)
{
    items.Open();
    items.AppendRecord({tw::Variant(4), tw::Variant(1)});  // no title
    items.Close();
    const std::string before = Contents(items);
    LoadDefinitions(items);
    // The table accepted row 4 without a title, but the new definition refuses it, so the failure
    // comes in the middle of the copy, at the fourth record.
    items.RestructureFieldDefs.Find("title")->Required = true;
    std::string log;
    EXPECT_FALSE(items.RestructureTable(log));
    EXPECT_EQ(log.rfind("Error restructuring table. Cannot copy data due to error: Error copying table. Record #4", 0),
              0u)
        << log;
    // The old table is dropped only after a complete copy, so a failed one leaves its fields and
    // rows untouched.
    EXPECT_EQ(Contents(items), before);
    EXPECT_TRUE(TablesNamed("TEMP_TABLE_").empty());
}

TEST_F(TableRestructure, OldTableOpenElsewhereLeavesNoNewTableBehind)
{
    LoadDefinitions(items);
    TVellumTable other;
    other.SetTableName(TestTable());
    std::string log;
    items.OnProgress = [&](tw::TComponent*, double percent, TVellumTableOperation, bool&) {
        // At 100 percent the rows are copied but the old table is not yet deleted, which is the
        // moment this test needs. The Active check keeps a repeated report of 100 from opening it
        // again.
        if (percent == 100 && !other.Active()) other.Open();
    };
    EXPECT_FALSE(items.RestructureTable(log));
    EXPECT_EQ(log.rfind("Error restructuring table. Cannot delete table due to error: Cannot delete table '" +
                            TestTable() + "'. Table is open by another dataset",
                        0),
              0u)
        << log;
    EXPECT_TRUE(TablesNamed("TEMP_TABLE_").empty());
    // The other dataset still reads the original rows, and the finished copy was discarded because
    // it could not take over the name.
    EXPECT_EQ(SortedColumn(other, "id"), (std::vector<int32_t>{1, 2, 3}));
}

TEST_F(TableRestructure, TableReferencedByAForeignKeyIsRefusedIntoTheLog)
{
    TVellumTable child;
    child.SetTableName(TestTable() + "_child");
    TVellumAdvFieldDef* ref = child.AdvFieldDefs.Add();
    ref->Name = "item";
    ref->DataType = FieldTypes::Integer;
    TVellumForeignKeyDef* key = child.ForeignKeyDefs.Add();
    key->Name = "ChildItem";
    // This reference from the child table is what blocks the restructure: replacing the table
    // would pull it away from under the constraint.
    key->ReferencedTableName = TestTable();
    key->ColumnNames = "item";
    child.CreateTable();
    const std::string before = Contents(items);
    LoadDefinitions(items);
    std::string log = "x\r\n";
    EXPECT_FALSE(items.RestructureTable(log));
    // The text already in the log stays in front. The refusal arrives as a false result with a log
    // entry, not as an exception.
    EXPECT_EQ(log, "x\r\nError restructuring table. Cannot create table due to error: Cannot restructure (ALTER) table '" +
                       TestTable() + "' - table is referenced by foreign key constraint(s) - Native error: 11492\r\n");
    EXPECT_EQ(Contents(items), before);
}

TEST_F(TableRestructure, WorkersRestructureInTheirOwnSession)
{
    // Declared before the table that uses it, so the session is destroyed after that table.
    auto worker = NamedSession("restructurer");
    TVellumTable table;
    table.SetSessionName("restructurer");
    table.SetTableName(TestTable());
    LoadDefinitions(table);
    int attached = 0;
    table.OnProgress = [&](tw::TComponent*, double, TVellumTableOperation, bool&) {
        if (TVellumDatabase* database = worker->FindDatabaseByName("MEMORY"))
            attached = std::max(attached, database->DataSetCount());
    };
    std::string log;
    ASSERT_TRUE(table.RestructureTable(log)) << log;
    // Two means the old and the new table were open together under the worker's session; had the
    // new one gone to the default session, the count would have stayed at one.
    EXPECT_EQ(attached, 2) << "both tables of the copy are attached in the worker's session";
}

} // namespace
