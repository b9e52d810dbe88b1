#include "reader/TableSaver.h"

#include "tests/support/FailingFolderSync.h"
#include "tests/support/Fifo.h"
#include "tests/support/ReaderTables.h"
#include "tests/support/WaitFor.h"

#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

using namespace tidewell;
using vellum::test_support::FreshTdm;
using vellum::test_support::RowsOf;
using vellum::test_support::DropReaderTables;
using vellum::test_support::RunSql;
using vellum::test_support::WaitFor;

namespace {

const auto* environment = ::testing::AddGlobalTestEnvironment(new vellum::test_support::ReaderEngineEnvironment);

namespace fs = std::filesystem;

std::string ReadFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A well-formed record of a save, bytes long (an even number of bytes after its first line): it
// names the feeds' new file again and again, and the settings' new file (two bytes longer a line)
// where the length needs it.
std::string RecordOfSize(size_t bytes)
{
    const std::string header = "Tidewell tables 1\n", feeds = "feeds.dat feeds.dat.tmpAb3xYz\n",
                      settings = "sysreg.dat sysreg.dat.tmpAb3xYz\n";
    const size_t lines = (bytes - header.size()) / feeds.size();
    const size_t longer = (bytes - header.size()) % feeds.size() / 2;
    std::string record = header;
    for (size_t i = 0; i < lines; ++i) record += i < longer ? settings : feeds;
    return record;
}

// The bytes of each file of the folder by name; folders are left out.
std::map<std::string, std::string> FileContents(const fs::path& folder)
{
    std::map<std::string, std::string> contents;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.is_regular_file()) contents[entry.path().filename().string()] = ReadFile(entry.path());
    return contents;
}

// The inode of each file of the folder: a file written anew is a new one.
std::map<std::string, ino_t> Inodes(const fs::path& folder)
{
    std::map<std::string, ino_t> inodes;
    for (const auto& entry : fs::directory_iterator(folder)) {
        struct stat st {};
        if (::stat(entry.path().c_str(), &st) == 0) inodes[entry.path().filename().string()] = st.st_ino;
    }
    return inodes;
}

class TableSaverTest : public FreshTdm {
protected:
    void SetUp() override
    {
        FreshTdm::SetUp();
        folder = fs::temp_directory_path() / ("tidewell-saver-" + std::to_string(::getpid()));
        fs::remove_all(folder);
        fs::create_directories(folder);
    }
    void TearDown() override
    {
        saver.reset();
        FreshTdm::TearDown();
        fs::remove_all(folder);
    }

    // A saver over the folder (the test's own by default) that writes all seven tables, none of
    // them written yet.
    TableSaver& MakeSaver(const fs::path& where = {})
    {
        saver = std::make_unique<TableSaver>((where.empty() ? folder : where).string() + "/", [this] { ++finished; });
        for (std::string_view table : TableSaver::SaveOrder) saver->Track(table, std::nullopt);
        return *saver;
    }

    std::array<uint64_t, TableSaver::SaveOrder.size()> Edits()
    {
        std::array<uint64_t, TableSaver::SaveOrder.size()> edits{};
        for (size_t i = 0; i < edits.size(); ++i) edits[i] = dm->TableNamed(TableSaver::SaveOrder[i])->EditCount();
        return edits;
    }

    // Rows of the table read back from its file into a table of that name, which is dropped first.
    std::vector<std::string> RowsInFile(const std::string& table, const std::string& fields)
    {
        dm.reset();
        vellum::test_support::DropReaderTables();
        vellum::TVellumTable loaded;
        loaded.LoadFromFile((folder / (table + ".dat")).string());
        return RowsOf(fields, table);
    }

    // Saves feed 1 while, during the items' copy, its item 1 goes with its checksum kept and the
    // feed's counts set anew: a change across three tables made in the middle of the save.
    void SaveDeletingAnItemDuringTheItemsCopy(TableSaver& tables)
    {
        bool deleted = false;
        tables.SaveNow([&](std::string_view table) {
            if (table != "fdata" || deleted) return;
            deleted = true;
            ASSERT_TRUE(dm->AddDeletedItem(1, 42));
            RunSql("DELETE FROM fdata WHERE title='item 1'");
            ASSERT_TRUE(dm->SetFeedCounts(1, 2, 2));
        });
        EXPECT_TRUE(deleted);
        EXPECT_TRUE(tables.TakeFailures().empty());
        EXPECT_FALSE(tables.NeedsSave(Edits()));
    }

    // A saver over the folder that finds each table's file at the edit count given.
    static std::unique_ptr<TableSaver> SaverAt(const fs::path& where,
                                               const std::array<uint64_t, TableSaver::SaveOrder.size()>& edits)
    {
        auto made = std::make_unique<TableSaver>(where.string() + "/");
        for (size_t i = 0; i < edits.size(); ++i) made->Track(TableSaver::SaveOrder[i], edits[i]);
        return made;
    }

    // The rows of the seven tables, each table's sorted: what a start shows of them.
    using Rows = std::map<std::string, std::vector<std::string>>;
    static Rows TableRows()
    {
        static constexpr std::pair<const char*, const char*> Fields[] = {
            {"cats", "treeid,parent,title"}, {"sysreg", "syskey,sysval"}, {"feeds", "id,treeid,title,cnt,cntn"},
            {"fdata", "id,feedid,title,readed"}, {"fselect", "feedid,fid"}, {"fdeleted", "feedid,tcrc"},
            {"mprofile", "pid,pname"}};
        Rows rows;
        for (const auto& [table, fields] : Fields) {
            std::vector<std::string> read = RowsOf(fields, table);
            std::sort(read.begin(), read.end());
            rows[table] = std::move(read);
        }
        return rows;
    }

    // The tables as a start reads them from the folder, a save cut short finished first. The
    // test's own tables are gone afterwards.
    Rows RowsOfFolder(const fs::path& where)
    {
        TableSaver::FinishInterruptedSave(where.string() + "/");
        TableSaver::RemoveLeftoverFiles(where.string() + "/");
        dm.reset();
        DropReaderTables();
        std::vector<std::unique_ptr<vellum::TVellumTable>> loaded;
        for (std::string_view name : ReaderTableNames) {
            const fs::path file = where / (std::string(name) + ".dat");
            if (!fs::exists(file)) continue;
            loaded.push_back(std::make_unique<vellum::TVellumTable>());
            loaded.back()->LoadFromFile(file.string());
        }
        return TableRows();
    }

    fs::path folder;
    std::unique_ptr<TableSaver> saver;
    std::atomic<int> finished{0};
};

// The folder copied whole, as a kill would leave it on the disk.
fs::path CopyFolder(const fs::path& from, const fs::path& to)
{
    fs::remove_all(to);
    fs::copy(from, to, fs::copy_options::recursive);
    return to;
}

// The steps of a save or a deletion in a folder, and the folder at each as a kill there leaves
// it: the step hook of the saver over the folder, copies beside it.
struct KilledAtEachStep {
    std::vector<std::string> steps;
    std::vector<fs::path> killed;

    std::function<void(std::string_view)> Hook(const fs::path& where, const fs::path& copies)
    {
        return [this, where, copies](std::string_view step) {
            steps.emplace_back(step);
            killed.push_back(CopyFolder(where, copies / ("killed-" + std::to_string(killed.size()))));
        };
    }
};

// Runs SQL on a session of the calling thread's own.
void RunSqlOn(const std::string& session, const std::string& sql)
{
    vellum::TVellumQuery query;
    query.SetSessionName(session);
    query.SQL().SetText(sql);
    query.ExecSQL();
}

// A thread that asks for fdata's record count over and over, from its first ask on (a slow start
// of the thread would let a save finish first) until it goes.
class AskingReader {
public:
    AskingReader() : thread_([this] { Ask(); })
    {
        while (!asking_.load()) std::this_thread::yield();
    }
    ~AskingReader()
    {
        stop_ = true;
        thread_.join();
    }
    AskingReader(const AskingReader&) = delete;
    AskingReader& operator=(const AskingReader&) = delete;

private:
    void Ask()
    {
        vellum::TVellumSession session;
        session.SetSessionName("saverreader");
        vellum::TVellumTable items;
        items.SetSessionName("saverreader");
        items.SetTableName("fdata");
        items.Open();
        while (!stop_.load()) {
            items.RecordCount();
            asking_ = true;
        }
        items.Close();
    }

    std::atomic<bool> stop_{false};
    std::atomic<bool> asking_{false};
    std::thread thread_;  // last: starts once the flags stand
};

void AddFeedWithItems(int32_t id, int items)
{
    RunSql("INSERT INTO feeds (id, title, url, cnt, cntn) VALUES (" + std::to_string(id) + ", 'feed', 'http://127.0.0.1/', " +
           std::to_string(items) + ", " + std::to_string(items) + ")");
    for (int i = 0; i < items; ++i)
        RunSql("INSERT INTO fdata (feedid, title, readed, marked, description) VALUES (" + std::to_string(id) +
               ", 'item " + std::to_string(i) + "', 'N', 'N', '" + std::string(200, 'd') + "')");
}

} // namespace

TEST_F(TableSaverTest, OnlyTablesThatChangedSinceTheirFileAreWrittenAgain)
{
    TableSaver& tables = MakeSaver();
    EXPECT_TRUE(tables.NeedsSave(Edits()));
    tables.SaveNow();
    EXPECT_TRUE(tables.TakeFailures().empty());
    const auto first = Inodes(folder);
    EXPECT_EQ(first.size(), TableSaver::SaveOrder.size());
    EXPECT_FALSE(tables.NeedsSave(Edits()));

    RunSql("INSERT INTO cats (treeid, lvl, parent, title) VALUES ('F1', 1, 'TOP', 'Folder')");
    EXPECT_TRUE(tables.NeedsSave(Edits()));
    std::vector<std::string> written;
    tables.SaveNow([&](std::string_view table) { written.emplace_back(table); });
    EXPECT_EQ(written, std::vector<std::string>{"cats"});
    const auto second = Inodes(folder);
    for (const auto& [name, inode] : first) EXPECT_EQ(second.at(name) != inode, name == "cats.dat") << name;

    // A file that went missing is written again.
    fs::remove(folder / "fselect.dat");
    written.clear();
    tables.SaveNow([&](std::string_view table) { written.emplace_back(table); });
    EXPECT_EQ(written, std::vector<std::string>{"fselect"});
    EXPECT_EQ(RowsInFile("cats", "treeid,title"), std::vector<std::string>{"F1|Folder"});
}

// A table whose file was not read is never written, whatever becomes of it; one tracked at the
// count of its file is written when the file is missing.
TEST_F(TableSaverTest, TablesNotTrackedAreNeverWritten)
{
    saver = std::make_unique<TableSaver>(folder.string() + "/");
    saver->Track("cats", std::nullopt);
    saver->Track("feeds", dm->feeds.EditCount());
    EXPECT_TRUE(saver->Tracked("cats"));
    EXPECT_FALSE(saver->Tracked("fdata"));
    RunSql("INSERT INTO fdata (feedid, title) VALUES (1, 'x')");
    saver->SaveNow();
    std::vector<std::string> files;
    for (const auto& entry : fs::directory_iterator(folder)) files.push_back(entry.path().filename().string());
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::string>{"cats.dat", "feeds.dat"}));
}

// A table whose file cannot be written holds back the whole save: every file stays as it was,
// and the next save that can write them all writes them all.
TEST_F(TableSaverTest, AFailedTableKeepsEveryFileOfTheSave)
{
    TableSaver& tables = MakeSaver();
    tables.SaveNow();
    std::map<std::string, std::string> before = FileContents(folder);
    AddFeedWithItems(1, 3);
    RunSql("INSERT INTO fdeleted (feedid, tcrc) VALUES (1, 77)");
    RunSql("INSERT INTO cats (treeid, lvl, parent, title) VALUES ('F1', 1, 'TOP', 'Folder')");
    // A folder stands where fdata.dat goes.
    fs::remove(folder / "fdata.dat");
    fs::create_directories(folder / "fdata.dat" / "inside");
    before.erase("fdata.dat");
    tables.SaveNow();
    const std::vector<TableSaveFailure> failures = tables.TakeFailures();
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].Table, "fdata");
    EXPECT_EQ(failures[0].File, (folder / "fdata.dat").string());
    EXPECT_NE(failures[0].Message.find("Is a directory"), std::string::npos) << failures[0].Message;
    for (const auto& [name, bytes] : before) EXPECT_TRUE(ReadFile(folder / name) == bytes) << name;
    EXPECT_TRUE(tables.NeedsSave(Edits()));

    fs::remove_all(folder / "fdata.dat");
    tables.SaveNow();
    EXPECT_TRUE(tables.TakeFailures().empty());
    EXPECT_FALSE(tables.NeedsSave(Edits()));
    for (const auto& entry : fs::directory_iterator(folder))
        EXPECT_EQ(entry.path().extension(), ".dat") << entry.path();
    EXPECT_EQ(RowsInFile("feeds", "id,cnt"), std::vector<std::string>{"1|3"});
}

// An item deleted while the tables are being copied, after fdeleted's copy and before fdata's:
// the files hold the item and no checksum, or the checksum and no item, never neither, or the
// next check brings the item back.
TEST_F(TableSaverTest, AChangeAcrossTablesDuringTheCopiesIsSavedWholeOrNotAtAll)
{
    TableSaver& tables = MakeSaver();
    AddFeedWithItems(1, 3);
    tables.SaveNow();
    RunSql("UPDATE feeds SET title='renamed' WHERE id=1");
    RunSql("INSERT INTO fdeleted (feedid, tcrc) VALUES (1, 7)");
    RunSql("UPDATE fdata SET readed='Y' WHERE title='item 2'");
    SaveDeletingAnItemDuringTheItemsCopy(tables);
    std::vector<std::string> checksums = RowsInFile("fdeleted", "feedid,tcrc");
    std::sort(checksums.begin(), checksums.end());
    const std::vector<std::string> items = RowsInFile("fdata", "title");
    const std::vector<std::string> feeds = RowsInFile("feeds", "title,cnt");
    EXPECT_EQ(checksums, (std::vector<std::string>{"1|42", "1|7"}));
    EXPECT_EQ(items, (std::vector<std::string>{"item 0", "item 2"}));
    EXPECT_EQ(feeds, std::vector<std::string>{"renamed|2"});
}

// The same with the checksums unchanged since their file: the check at the moment covers the
// tables that were not copied too, or the items' file goes without the item and the checksums'
// without its checksum, and the item comes back.
TEST_F(TableSaverTest, ATableUnchangedSinceItsFileIsCheckedAtTheMomentToo)
{
    TableSaver& tables = MakeSaver();
    AddFeedWithItems(1, 3);
    RunSql("INSERT INTO fdeleted (feedid, tcrc) VALUES (1, 7)");
    tables.SaveNow();
    RunSql("UPDATE fdata SET readed='Y' WHERE title='item 2'");
    SaveDeletingAnItemDuringTheItemsCopy(tables);
    std::vector<std::string> checksums = RowsInFile("fdeleted", "feedid,tcrc");
    std::sort(checksums.begin(), checksums.end());
    const std::vector<std::string> items = RowsInFile("fdata", "title,readed");
    EXPECT_EQ(checksums, (std::vector<std::string>{"1|42", "1|7"}));
    EXPECT_EQ(items, (std::vector<std::string>{"item 0|N", "item 2|Y"}));
}

// A table file that is a link: the save puts the table's own file in the link's place, as it
// does for any file, and goes on with the other tables; what the link points to stays as it was.
TEST_F(TableSaverTest, ALinkedTableFileIsReplacedByTheTablesOwnFile)
{
    TableSaver& tables = MakeSaver();
    tables.SaveNow();
    ASSERT_TRUE(tables.TakeFailures().empty());
    const fs::path elsewhere = folder / "elsewhere";
    fs::create_directories(elsewhere);
    fs::rename(folder / "cats.dat", elsewhere / "cats.dat");
    const std::string linkedBefore = ReadFile(elsewhere / "cats.dat");
    fs::create_symlink(elsewhere / "cats.dat", folder / "cats.dat");
    // One that points nowhere.
    fs::remove(folder / "feeds.dat");
    fs::create_symlink(elsewhere / "gone.dat", folder / "feeds.dat");
    RunSql("INSERT INTO cats (treeid, lvl, parent, title) VALUES ('F1', 1, 'TOP', 'Folder')");
    AddFeedWithItems(1, 2);

    tables.SaveNow();
    EXPECT_TRUE(tables.TakeFailures().empty());
    EXPECT_FALSE(tables.NeedsSave(Edits()));
    for (const char* name : {"cats.dat", "feeds.dat"}) {
        EXPECT_FALSE(fs::is_symlink(folder / name)) << name;
        EXPECT_TRUE(fs::is_regular_file(folder / name)) << name;
    }
    EXPECT_TRUE(ReadFile(elsewhere / "cats.dat") == linkedBefore);
    EXPECT_FALSE(fs::exists(elsewhere / "gone.dat"));
    EXPECT_EQ(RowsInFile("fdata", "title"), (std::vector<std::string>{"item 0", "item 1"}));
    EXPECT_EQ(RowsInFile("feeds", "id,cnt"), std::vector<std::string>{"1|2"});
    EXPECT_EQ(RowsInFile("cats", "treeid,title"), std::vector<std::string>{"F1|Folder"});
}

// Renames that may not be on the device are no save. Flushes of the folder failing from the
// start: the record may not be there, so nothing takes its place and every file stays; failing
// from the record on: the save stands, and the next one finishes it. Either is a failure that
// says why, and the next save that can flush writes the tables.
TEST_F(TableSaverTest, AFolderThatCannotBeFlushedFailsTheSave)
{
    for (const std::string from : {"", "record"}) {
        SCOPED_TRACE("failing from " + (from.empty() ? std::string("the start") : from));
        fs::remove_all(folder);
        fs::create_directories(folder);
        TableSaver& tables = MakeSaver();
        tables.SaveNow();
        ASSERT_TRUE(tables.TakeFailures().empty());
        const std::map<std::string, std::string> before = FileContents(folder);
        RunSql("INSERT INTO cats (treeid, lvl, parent, title) VALUES ('F" + std::to_string(from.size()) +
               "', 1, 'TOP', 'Folder')");
        AddFeedWithItems(static_cast<int32_t>(from.size()) + 1, 2);
        const fs::path record = folder / std::string(TableSaver::CommitFileName);
        {
            test::FailFolderSync = from.empty();
            tables.SetStepHook([&](std::string_view step) {
                if (step == from) test::FailFolderSync = true;
            });
            tables.SaveNow();
            test::FailFolderSync = false;
            tables.SetStepHook({});
        }
        const std::vector<TableSaveFailure> failures = tables.TakeFailures();
        ASSERT_EQ(failures.size(), 1u);
        EXPECT_EQ(failures[0].Table, from.empty() ? "" : "cats");
        EXPECT_EQ(failures[0].File, (from.empty() ? record : folder / "cats.dat").string());
        EXPECT_EQ(failures[0].Message, "Cannot flush folder " + folder.string() + ": Input/output error");
        EXPECT_TRUE(tables.NeedsSave(Edits()));
        if (from.empty()) {
            EXPECT_TRUE(FileContents(folder) == before);
        } else {
            EXPECT_TRUE(fs::exists(record));
        }

        tables.SaveNow();
        EXPECT_TRUE(tables.TakeFailures().empty());
        EXPECT_FALSE(tables.NeedsSave(Edits()));
        for (const auto& entry : fs::directory_iterator(folder))
            EXPECT_EQ(entry.path().extension(), ".dat") << entry.path();
        EXPECT_EQ(RowsInFile("feeds", "id"), std::vector<std::string>{std::to_string(from.size() + 1)});
        saver.reset();
        DropReaderTables();
        dm = std::make_unique<Tdm>(state, log, ui);
    }
}

// A file system that cannot flush a folder at all (network, FUSE and shared-folder mounts answer
// EINVAL or ENOTSUP) has nothing there to flush: the saves write every table as anywhere else, and
// a save interrupted after its record is finished there too.
TEST_F(TableSaverTest, AFolderTheFileSystemCannotFlushIsNoFailure)
{
    for (const int error : {EINVAL, ENOTSUP}) {
        SCOPED_TRACE(std::strerror(error));
        saver.reset();
        dm.reset();
        DropReaderTables();
        dm = std::make_unique<Tdm>(state, log, ui);
        fs::remove_all(folder);
        fs::create_directories(folder);
        const test::FolderSyncFails unsupported(error);
        TableSaver& tables = MakeSaver();
        RunSql("INSERT INTO cats (treeid, lvl, parent, title) VALUES ('F1', 1, 'TOP', 'Folder')");
        AddFeedWithItems(1, 2);
        tables.SaveNow();
        for (const TableSaveFailure& failure : tables.TakeFailures()) ADD_FAILURE() << failure.Message;
        EXPECT_FALSE(tables.NeedsSave(Edits()));
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, (std::vector<std::string>{"cats.dat", "fdata.dat", "fdeleted.dat", "feeds.dat", "fselect.dat",
                                                   "mprofile.dat", "sysreg.dat"}));

        // Cut short after its record: the start finishes it.
        RunSql("INSERT INTO cats (treeid, lvl, parent, title) VALUES ('F2', 1, 'TOP', 'Folder')");
        tables.SetStepHook([](std::string_view step) {
            if (step == "record") throw std::runtime_error("killed");
        });
        tables.SaveNow();
        tables.SetStepHook({});
        EXPECT_EQ(tables.TakeFailures().size(), 1u);
        const fs::path record = folder / std::string(TableSaver::CommitFileName);
        ASSERT_TRUE(fs::exists(record));
        const InterruptedSave ended = TableSaver::FinishInterruptedSave(folder.string() + "/");
        EXPECT_EQ(ended.Ended, InterruptedSave::End::Finished) << ended.Message;
        EXPECT_FALSE(fs::exists(record));
        saver.reset();
        EXPECT_EQ(RowsInFile("cats", "treeid"), (std::vector<std::string>{"F1", "F2"}));
    }
}

// A record that cannot be read (a folder stands at its name; a failing disk does the same) may
// name new files that are to take their tables' places: finishing it fails and says so, at a
// start and before a save, and no table file is written over.
TEST_F(TableSaverTest, ARecordThatCannotBeReadFailsNamingItAndNothingIsWritten)
{
    TableSaver& tables = MakeSaver();
    tables.SaveNow();
    ASSERT_TRUE(tables.TakeFailures().empty());
    const std::map<std::string, std::string> before = FileContents(folder);
    const fs::path record = folder / std::string(TableSaver::CommitFileName);
    fs::create_directories(record);
    const auto unchanged = [&] { return FileContents(folder) == before && fs::is_directory(record); };

    InterruptedSave ended;
    EXPECT_NO_THROW(ended = TableSaver::FinishInterruptedSave(folder.string() + "/"));
    EXPECT_EQ(ended.Ended, InterruptedSave::End::Failed);
    EXPECT_EQ(ended.Message, "Cannot read file " + record.string() + ": Is a directory");
    EXPECT_TRUE(unchanged());

    RunSql("INSERT INTO cats (treeid, lvl, parent, title) VALUES ('F1', 1, 'TOP', 'Folder')");
    EXPECT_NO_THROW(tables.SaveNow());
    std::vector<TableSaveFailure> failures = tables.TakeFailures();
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].Table, "");
    EXPECT_EQ(failures[0].File, record.string());
    EXPECT_EQ(failures[0].Message, "Cannot read file " + record.string() + ": Is a directory");
    EXPECT_TRUE(unchanged());
    // The same on the saver's own thread, which goes on afterwards.
    ASSERT_TRUE(tables.Start());
    ASSERT_TRUE(WaitFor([&] { return finished.load() == 1; }));
    failures = tables.TakeFailures();
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].File, record.string());
    EXPECT_TRUE(unchanged());
    EXPECT_TRUE(tables.NeedsSave(Edits()));
    fs::remove(record);
    ASSERT_TRUE(tables.Start());
    ASSERT_TRUE(WaitFor([&] { return finished.load() == 2; }));
    EXPECT_TRUE(tables.TakeFailures().empty());
    EXPECT_FALSE(tables.NeedsSave(Edits()));
}

// A record is a few hundred bytes in a regular file. Whatever else stands at its name is never read
// through (a FIFO would keep the start waiting for ever, a link to an endless device would be read
// until memory ran out): finishing it fails naming the file and why, at a start and before a
// save, and nothing is renamed or written. A regular file larger than any record is no record,
// and goes unread.
TEST_F(TableSaverTest, ARecordThatIsNoRegularFileOfARecordsSizeIsNotRead)
{
    TableSaver& tables = MakeSaver();
    tables.SaveNow();
    ASSERT_TRUE(tables.TakeFailures().empty());
    const std::map<std::string, std::string> before = FileContents(folder);
    const fs::path record = folder / std::string(TableSaver::CommitFileName);
    const std::string noFile = "Cannot read file " + record.string() + ": not a regular file";
    const struct {
        const char* what;
        std::function<std::unique_ptr<test::FifoWithWriter>()> make;
        InterruptedSave::End end;
        std::string message;
    } cases[] = {
        {"a FIFO",
         [&] {
             auto fifo = std::make_unique<test::FifoWithWriter>(record.string());
             EXPECT_TRUE(fifo->Made());
             return fifo;
         },
         InterruptedSave::End::Failed, noFile},
        {"a link to /dev/zero",
         [&] {
             fs::create_symlink("/dev/zero", record);
             return nullptr;
         },
         InterruptedSave::End::Failed, noFile},
        {"a file larger than any record",
         [&] {
             std::ofstream(record).put('x');
             fs::resize_file(record, 1 << 20);
             return nullptr;
         },
         InterruptedSave::End::Discarded, record.string() + ": not a record of saved tables (1048576 bytes)"},
        // Well formed but for its size: read, it would put its new file in the feeds' place.
        {"a record of 100,000 bytes",
         [&] {
             std::ofstream(folder / "feeds.dat.tmpAb3xYz") << "not the feeds";
             std::ofstream(record) << RecordOfSize(100000);
             return nullptr;
         },
         InterruptedSave::End::Discarded, record.string() + ": not a record of saved tables (100000 bytes)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        {
            const auto fifo = c.make();
            const fs::file_status made = fs::symlink_status(record);
            InterruptedSave ended;
            EXPECT_NO_THROW(ended = TableSaver::FinishInterruptedSave(folder.string() + "/"));
            EXPECT_EQ(ended.Ended, c.end);
            EXPECT_EQ(ended.Message, c.message);
            if (c.end == InterruptedSave::End::Failed) {
                EXPECT_EQ(fs::symlink_status(record).type(), made.type());
                RunSql("INSERT INTO cats (treeid, lvl, parent, title) VALUES ('F1', 1, 'TOP', 'Folder')");
                EXPECT_NO_THROW(tables.SaveNow());
                const std::vector<TableSaveFailure> failures = tables.TakeFailures();
                EXPECT_EQ(failures.size(), 1u);
                for (const TableSaveFailure& failure : failures) {
                    EXPECT_EQ(failure.File, record.string());
                    EXPECT_EQ(failure.Message, c.message);
                }
                EXPECT_TRUE(FileContents(folder) == before);
                EXPECT_EQ(fs::symlink_status(record).type(), made.type());
                RunSql("DELETE FROM cats");
            } else {
                EXPECT_FALSE(fs::exists(fs::symlink_status(record)));
                const std::map<std::string, std::string> after = FileContents(folder);
                for (const auto& [name, bytes] : before)
                    EXPECT_TRUE(after.count(name) && after.at(name) == bytes) << name;
            }
        }
        fs::remove(record);
        for (const auto& [name, bytes] : FileContents(folder))
            if (!before.count(name)) fs::remove(folder / name);
    }
    tables.SaveNow();
    EXPECT_TRUE(tables.TakeFailures().empty());
}

// A disk too small for the items: the old files stay, and the message says why.
TEST_F(TableSaverTest, AFullDiskKeepsTheOldFilesAndSaysSo)
{
    const fs::path disk = folder / "disk";
    fs::create_directories(disk);
    if (::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=512k") != 0)
        GTEST_SKIP() << "no small file system can be mounted here";
    struct Unmount {
        fs::path path;
        ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
    } unmount{disk};
    TableSaver& tables = MakeSaver(disk);
    AddFeedWithItems(1, 10);
    tables.SaveNow();
    ASSERT_TRUE(tables.TakeFailures().empty());
    const std::string itemsBefore = ReadFile(disk / "fdata.dat");
    const std::string feedsBefore = ReadFile(disk / "feeds.dat");

    RunSql("UPDATE feeds SET cnt=310, cntn=310 WHERE id=1");
    for (int i = 0; i < 300; ++i)
        RunSql("INSERT INTO fdata (feedid, title, readed, marked, description) VALUES (1, 'more', 'N', 'N', '" +
               std::string(4000, 'x') + "')");
    tables.SaveNow();
    const std::vector<TableSaveFailure> failures = tables.TakeFailures();
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].Table, "fdata");
    EXPECT_NE(failures[0].Message.find("No space left on device"), std::string::npos) << failures[0].Message;
    EXPECT_TRUE(ReadFile(disk / "fdata.dat") == itemsBefore);
    EXPECT_TRUE(ReadFile(disk / "feeds.dat") == feedsBefore);
    for (const auto& entry : fs::directory_iterator(disk))
        EXPECT_EQ(entry.path().extension(), ".dat") << entry.path();
    saver.reset();
}

TEST_F(TableSaverTest, ASaveOnItsThreadEndsWithTheCallAndCanGiveWay)
{
    TableSaver& tables = MakeSaver();
    // The save on the saver's thread waits at its first copy until it is let go.
    std::atomic<bool> held{false};
    std::atomic<bool> letGo{false};
    tables.SetStepHook([&](std::string_view step) {
        if (step != "copy cats" || letGo.load()) return;
        held = true;
        EXPECT_TRUE(WaitFor([&] { return letGo.load(); }));
    });
    ASSERT_TRUE(tables.Start());
    ASSERT_TRUE(WaitFor([&] { return held.load(); }));
    EXPECT_TRUE(tables.Running());
    EXPECT_FALSE(tables.Start());  // one at a time
    letGo = true;
    tables.SaveNow();              // waits for it
    EXPECT_FALSE(tables.Running());
    EXPECT_FALSE(tables.GaveWay());
    EXPECT_TRUE(tables.TakeFailures().empty());
    ASSERT_TRUE(WaitFor([&] { return finished.load() == 1; }));
    EXPECT_FALSE(tables.NeedsSave(Edits()));

    // A reader asks for fdata while a save that gives way copies it: the save ends early,
    // writes nothing and reports nothing. The copy goes on only once the reader waits for it.
    AddFeedWithItems(1, 300);
    const std::string itemsBefore = ReadFile(folder / "fdata.dat");
    const AskingReader reader;
    tables.SetStepHook([&](std::string_view step) {
        if (step == "copying fdata") {
            EXPECT_TRUE(WaitFor([&] { return tables.CopyWaitedFor(); }));
        }
    });
    ASSERT_TRUE(tables.Start());
    ASSERT_TRUE(WaitFor([&] { return finished.load() == 2; }));
    EXPECT_TRUE(tables.GaveWay());
    EXPECT_TRUE(tables.TakeFailures().empty());
    EXPECT_TRUE(ReadFile(folder / "fdata.dat") == itemsBefore);
    EXPECT_TRUE(tables.NeedsSave(Edits()));
    // One that does not give way writes it, the reader waiting meanwhile.
    ASSERT_TRUE(tables.Start(false));
    ASSERT_TRUE(WaitFor([&] { return finished.load() == 3; }));
    EXPECT_FALSE(tables.GaveWay());
    EXPECT_TRUE(tables.TakeFailures().empty());
    EXPECT_FALSE(tables.NeedsSave(Edits()));
    EXPECT_FALSE(ReadFile(folder / "fdata.dat") == itemsBefore);
}

// The new files of saves killed before their record go at the start, however young; nothing else
// does, and nothing while a record stands, whose new files are still to take their places.
TEST_F(TableSaverTest, TheStartRemovesTheNewFilesOfKilledSaves)
{
    const auto make = [&](const std::string& name) { std::ofstream(folder / name) << "left"; };
    const std::vector<std::string> left = {"fdata.dat.tmpAb3xYz", "feeds.dat.tmp000000", "cats.dat.tmpQ1w2E3",
                                           "tables.commit.tmpzzzzzz"};
    const std::vector<std::string> kept = {"cats.dat", "filters.dat.tmpAb3xYz", "fdata.dat.tmpAb3xY", "fdata.dat.tmp-b3xYz",
                                           "fdata.dat.damaged-20260101120000", "notes.dat.tmpAb3xYz"};
    for (const std::string& name : left) make(name);
    for (const std::string& name : kept) make(name);
    fs::create_directories(folder / "sysreg.dat.tmpDir001");
    fs::create_symlink(folder / "cats.dat", folder / "mprofile.dat.tmpLink01");
    const auto entries = [&] {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    };
    const fs::path record = folder / std::string(TableSaver::CommitFileName);
    {
        std::ofstream(record) << "Tidewell tables 1\nfdata.dat fdata.dat.tmpAb3xYz\n";
    }
    const std::vector<std::string> all = entries();
    TableSaver::RemoveLeftoverFiles(folder.string() + "/");
    EXPECT_EQ(entries(), all);

    fs::remove(record);
    TableSaver::RemoveLeftoverFiles(folder.string() + "/");
    std::vector<std::string> expected = kept;
    expected.insert(expected.end(), {"mprofile.dat.tmpLink01", "sysreg.dat.tmpDir001"});
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(entries(), expected);
    EXPECT_EQ(ReadFile(folder / "cats.dat"), "left");
}

// A deletion of an item, a feed and a folder, each saved; a kill after any step of the save, or
// a write or rename failing there, and the next start reads the tables exactly as they stood
// before the save or after it, never a mix: nothing deleted comes back, and each feed's counts
// are those of the items there.
TEST_F(TableSaverTest, AKillOrAFailureAtAnyStepOfASaveLeavesTheTablesOfOneMoment)
{
    struct Deletion {
        const char* Name;
        std::function<void(Tdm&)> Delete;
    };
    const Deletion deletions[] = {
        {"an item",
         [](Tdm& dm) {
             ASSERT_TRUE(dm.AddDeletedItem(2, 4242));
             RunSql("DELETE FROM fdata WHERE title='item 0' AND feedid='2'");
             ASSERT_TRUE(dm.SetFeedCounts(2, 1, 1));
         }},
        {"a feed", [](Tdm& dm) { ASSERT_TRUE(dm.DeleteFeeds(std::vector<int32_t>{2})); }},
        {"a folder",
         [](Tdm& dm) {
             ASSERT_TRUE(dm.DeleteFolders(std::vector<std::string>{"F1"}));
             ASSERT_TRUE(dm.DeleteFeeds(std::vector<int32_t>{1}));
         }},
    };
    for (const Deletion& deletion : deletions) {
        SCOPED_TRACE(deletion.Name);
        dm.reset();
        DropReaderTables();
        dm = std::make_unique<Tdm>(state, log, ui);
        fs::remove_all(folder);
        const fs::path base = folder / "base";
        fs::create_directories(base);
        RunSql("INSERT INTO cats (treeid, lvl, parent, title) VALUES ('F1', 1, 'TOP', 'Folder')");
        AddFeedWithItems(1, 3);
        RunSql("UPDATE feeds SET treeid='F1' WHERE id=1");
        AddFeedWithItems(2, 2);
        RunSql("INSERT INTO fselect (feedid, fid) VALUES (2, 1)");
        RunSql("INSERT INTO fdeleted (feedid, tcrc) VALUES (1, 17)");
        SaverAt(base, {})->SaveNow();
        const auto baseEdits = Edits();
        const Rows before = TableRows();
        deletion.Delete(*dm);
        const Rows after = TableRows();
        ASSERT_NE(before, after);

        // The folder at each step, as a kill there leaves it.
        KilledAtEachStep kills;
        const std::vector<std::string>& steps = kills.steps;
        const std::vector<fs::path>& killed = kills.killed;
        {
            const fs::path saved = CopyFolder(base, folder / "saved");
            auto saving = SaverAt(saved, baseEdits);
            saving->SetStepHook(kills.Hook(saved, folder));
            saving->SaveNow();
            EXPECT_TRUE(saving->TakeFailures().empty());
        }
        const auto recorded = std::find(steps.begin(), steps.end(), "record");
        ASSERT_NE(recorded, steps.end());
        ASSERT_NE(recorded, steps.begin());
        ASSERT_EQ(steps.back(), "done");
        // The same save failing at each step instead.
        std::vector<fs::path> failed;
        for (const std::string& step : steps) {
            const fs::path where = CopyFolder(base, folder / ("failed-" + std::to_string(failed.size())));
            auto saving = SaverAt(where, baseEdits);
            saving->SetStepHook([&](std::string_view at) {
                if (at == step) throw std::runtime_error("failed at " + step);
            });
            saving->SaveNow();
            EXPECT_EQ(saving->TakeFailures().size(), 1u) << step;
            failed.push_back(where);
        }

        for (size_t k = 0; k < steps.size(); ++k) {
            const bool made = k >= static_cast<size_t>(recorded - steps.begin());
            for (const fs::path& where : {killed[k], failed[k]}) {
                SCOPED_TRACE(where.filename().string() + " at " + steps[k]);
                const Rows rows = RowsOfFolder(where);
                EXPECT_EQ(rows, made ? after : before);
                for (const std::string& feed : rows.at("feeds")) {
                    const std::string id = feed.substr(0, feed.find('|'));
                    const std::string counts = feed.substr(feed.find('|', feed.find('|', feed.find('|') + 1) + 1) + 1);
                    const auto items = static_cast<size_t>(std::count_if(
                        rows.at("fdata").begin(), rows.at("fdata").end(),
                        [&](const std::string& item) { return item.find("|" + id + "|") != std::string::npos; }));
                    EXPECT_EQ(counts, std::to_string(items) + "|" + std::to_string(items)) << feed;
                }
                // Once a start has read them, no record is left, nor any new file of the save.
                EXPECT_FALSE(fs::exists(where / std::string(TableSaver::CommitFileName)));
                for (const auto& entry : fs::directory_iterator(where))
                    EXPECT_EQ(entry.path().extension(), ".dat") << entry.path();
            }
        }
    }
}

// A worker's step that changes two tables passes the gate; saves made while such steps run
// hold each step whole, and they are made, not put off while the steps go on.
TEST_F(TableSaverTest, WritersThroughTheGateAreSavedByWholeSteps)
{
    TableGate gate;
    saver = std::make_unique<TableSaver>(folder.string() + "/", [] {}, &gate);
    for (std::string_view table : TableSaver::SaveOrder) saver->Track(table, std::nullopt);
    std::atomic<bool> stop{false};
    std::atomic<int> steps{0};
    std::thread writer([&] {
        vellum::TVellumSession session;
        session.SetSessionName("gatewriter");
        for (int i = 1; !stop.load(); ++i) {
            const TableGate::Pass pass(gate);
            RunSqlOn("gatewriter", "INSERT INTO fdata (feedid, title, readed, marked) VALUES (1, 'w" +
                                       std::to_string(i) + "', 'N', 'N')");
            RunSqlOn("gatewriter", "INSERT INTO fdeleted (feedid, tcrc) VALUES (1, " + std::to_string(i) + ")");
            ++steps;
        }
    });
    std::vector<fs::path> saved;
    for (int round = 0; round < 8; ++round) {
        const int seen = steps.load();
        ASSERT_TRUE(WaitFor([&] { return steps.load() > seen; }));
        saver->SaveNow();
        EXPECT_TRUE(saver->TakeFailures().empty());
        EXPECT_FALSE(saver->GaveWay());
        saved.push_back(CopyFolder(folder, folder.parent_path() / (folder.filename().string() + "-" + std::to_string(round))));
    }
    stop = true;
    writer.join();
    size_t previous = 0;
    for (const fs::path& where : saved) {
        const Rows rows = RowsOfFolder(where);
        EXPECT_EQ(rows.at("fdata").size(), rows.at("fdeleted").size()) << where;
        EXPECT_GT(rows.at("fdata").size(), previous) << where;
        previous = rows.at("fdata").size();
        fs::remove_all(where);
    }
}

// The copies are checked when the program says: a change it made before then is not lost in a
// set of files that misses it, the save tries again.
TEST_F(TableSaverTest, TheCopiesAreCheckedAtTheProgramsMoment)
{
    std::mutex mutex;
    std::vector<std::function<void()>> checks;
    saver = std::make_unique<TableSaver>(
        folder.string() + "/", [this] { ++finished; }, nullptr, [&](std::function<void()> check) {
            std::lock_guard lock(mutex);
            checks.push_back(std::move(check));
        });
    for (std::string_view table : TableSaver::SaveOrder) saver->Track(table, std::nullopt);
    AddFeedWithItems(1, 2);
    const auto takeCheck = [&] {
        std::function<void()> check;
        EXPECT_TRUE(WaitFor([&] {
            std::lock_guard lock(mutex);
            if (checks.empty()) return false;
            check = std::move(checks.front());
            checks.erase(checks.begin());
            return true;
        }));
        return check;
    };

    ASSERT_TRUE(saver->Start());
    std::function<void()> check = takeCheck();
    RunSql("UPDATE fdata SET readed='Y' WHERE title='item 0'");
    check();
    ASSERT_TRUE(WaitFor([&] { return finished.load() == 1; }));
    EXPECT_TRUE(saver->GaveWay());
    EXPECT_TRUE(fs::is_empty(folder));
    EXPECT_TRUE(saver->NeedsSave(Edits()));

    ASSERT_TRUE(saver->Start());
    takeCheck()();
    ASSERT_TRUE(WaitFor([&] { return finished.load() == 2; }));
    EXPECT_FALSE(saver->GaveWay());
    EXPECT_TRUE(saver->TakeFailures().empty());
    EXPECT_FALSE(saver->NeedsSave(Edits()));
    EXPECT_EQ(RowsInFile("fdata", "title,readed"), (std::vector<std::string>{"item 0|Y", "item 1|N"}));
}

// A change of the program's that rests between its steps holds the tables still while a save
// needs them so: from the save's start, also while the saver thread has yet to take it up, until
// the program has answered its check; not while the save writes its copies.
TEST_F(TableSaverTest, ASaveNeedsStillTablesFromItsStartUntilItsCheckIsAnswered)
{
    std::mutex mutex;
    std::condition_variable released;
    bool holding = true;
    std::vector<std::function<void()>> checks;
    saver = std::make_unique<TableSaver>(
        folder.string() + "/",
        [&] {
            // The saver thread stays here after each save until the test lets it go on.
            std::unique_lock lock(mutex);
            ++finished;
            released.wait(lock, [&] { return !holding; });
            holding = true;
        },
        nullptr,
        [&](std::function<void()> check) {
            std::lock_guard lock(mutex);
            checks.push_back(std::move(check));
        });
    for (std::string_view table : TableSaver::SaveOrder) saver->Track(table, std::nullopt);
    const auto release = [&] {
        {
            std::lock_guard lock(mutex);
            holding = false;
        }
        released.notify_all();
    };
    // The saver goes before what its calls use, however the test ends.
    struct Ending {
        std::function<void()> Release;
        std::unique_ptr<TableSaver>& Saver;
        ~Ending()
        {
            Release();
            Saver.reset();
        }
    } ending{release, saver};
    EXPECT_FALSE(saver->NeedsStillTables());
    for (int save = 1; save <= 2; ++save) {
        SCOPED_TRACE(save);
        AddFeedWithItems(save, 2);
        ASSERT_TRUE(saver->Start());
        EXPECT_TRUE(saver->NeedsStillTables());
        // The saver thread, held after the last save, takes this one up now.
        if (save > 1) release();
        std::function<void()> check;
        ASSERT_TRUE(WaitFor([&] {
            std::lock_guard lock(mutex);
            if (checks.empty()) return false;
            check = std::move(checks.front());
            checks.clear();
            return true;
        }));
        EXPECT_TRUE(saver->NeedsStillTables());
        check();
        EXPECT_FALSE(saver->NeedsStillTables());
        ASSERT_TRUE(WaitFor([&] { return finished.load() == save; }));
        EXPECT_FALSE(saver->GaveWay());
        EXPECT_FALSE(saver->NeedsStillTables());
    }
}

// While something keeps asking for the tables, saves give way; once they have for the limit, the
// next does not, and it writes the tables. A copy that fails is a failure, also while a reader
// waits for it.
TEST_F(TableSaverTest, ASaveThatKeepsGivingWayEndsAndAFailedCopyIsReported)
{
    TableSaver& tables = MakeSaver();
    const auto limit = std::chrono::milliseconds(300);
    tables.SetGiveWayLimit(limit);
    AddFeedWithItems(1, 300);
    auto reader = std::make_unique<AskingReader>();
    // Each copy of fdata goes on only once the reader waits for it: a save that may give way does.
    tables.SetStepHook([&](std::string_view step) {
        if (step == "copying fdata") {
            EXPECT_TRUE(WaitFor([&] { return tables.CopyWaitedFor(); }));
        }
    });
    int gaveWay = 0;
    const auto began = std::chrono::steady_clock::now();
    const auto deadline = began + std::chrono::minutes(1);
    while (tables.NeedsSave(Edits()) && std::chrono::steady_clock::now() < deadline) {
        ASSERT_TRUE(tables.Start());
        ASSERT_TRUE(WaitFor([&] { return !tables.Running(); }));
        gaveWay += tables.GaveWay() ? 1 : 0;
    }
    EXPECT_FALSE(tables.NeedsSave(Edits()));
    EXPECT_GT(gaveWay, 0);
    EXPECT_GE(std::chrono::steady_clock::now() - began, limit);
    EXPECT_TRUE(tables.TakeFailures().empty());

    // A copy that fails while the reader waits for it: that is a failure, not giving way.
    tables.SetGiveWayLimit(std::chrono::hours(1));
    RunSql("UPDATE fdata SET readed='Y'");
    tables.SetStepHook([&](std::string_view step) {
        if (step != "copying fdata") return;
        EXPECT_TRUE(WaitFor([&] { return tables.CopyWaitedFor(); }));
        throw std::runtime_error("the copy failed");
    });
    ASSERT_TRUE(tables.Start());
    ASSERT_TRUE(WaitFor([&] { return !tables.Running(); }));
    std::vector<TableSaveFailure> failures = tables.TakeFailures();
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].Table, "fdata");
    EXPECT_EQ(failures[0].Message, "the copy failed");
    EXPECT_FALSE(tables.GaveWay());
    EXPECT_TRUE(tables.NeedsSave(Edits()));
    tables.SetStepHook({});

    // So is a table that is gone.
    dm.reset();
    vellum::TVellumTable cats;
    cats.SetTableName("cats");
    cats.DeleteTable();
    ASSERT_TRUE(tables.Start());
    ASSERT_TRUE(WaitFor([&] { return !tables.Running(); }));
    reader.reset();
    failures = tables.TakeFailures();
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].Table, "cats");
    EXPECT_FALSE(tables.GaveWay());
}

namespace {

// The files the database reset deletes, and the emptying it makes meanwhile.
constexpr std::array<std::string_view, 5> ResetTables = {"cats", "feeds", "fdata", "fselect", "fdeleted"};

void EmptyResetTables()
{
    for (std::string_view table : ResetTables) RunSql("DELETE FROM " + std::string(table));
}

// Rows in each of the seven tables, and the base folder holding their files.
fs::path SaveAllSevenInto(const fs::path& base)
{
    fs::create_directories(base);
    RunSql("INSERT INTO cats (treeid, lvl, parent, title) VALUES ('F1', 1, 'TOP', 'Folder')");
    AddFeedWithItems(1, 3);
    RunSql("INSERT INTO fselect (feedid, fid) VALUES (1, 1)");
    RunSql("INSERT INTO fdeleted (feedid, tcrc) VALUES (1, 17)");
    RunSql("INSERT INTO sysreg (syskey, sysval) VALUES ('&poptime', '7')");
    RunSql("INSERT INTO mprofile (pname) VALUES ('mobile')");
    TableSaver saving(base.string() + "/");
    for (std::string_view table : TableSaver::SaveOrder) saving.Track(table, std::nullopt);
    saving.SaveNow();
    EXPECT_TRUE(saving.TakeFailures().empty());
    return base;
}

// The files a start finds in the folder, a save or deletion cut short finished first.
std::map<std::string, std::string> FilesAStartFinds(const fs::path& where)
{
    TableSaver::FinishInterruptedSave(where.string() + "/");
    TableSaver::RemoveLeftoverFiles(where.string() + "/");
    return FileContents(where);
}

} // namespace

// The reset's deletion of five of the seven files, killed after any of its steps or failing
// there: the next start finds none of the five and the other two as they were. The tables are
// emptied, and the next save writes them again.
TEST_F(TableSaverTest, AKillOrAFailureAtAnyStepOfADeletionLeavesNoneOfItsFiles)
{
    const fs::path base = SaveAllSevenInto(folder / "base");
    const auto edits = Edits();
    const std::map<std::string, std::string> before = FileContents(base);
    ASSERT_EQ(before.size(), 7u);
    std::map<std::string, std::string> after = before;
    for (std::string_view table : ResetTables) after.erase(std::string(table) + ".dat");

    KilledAtEachStep kills;
    const std::vector<std::string>& steps = kills.steps;
    {
        const fs::path where = CopyFolder(base, folder / "deleted");
        auto deleting = SaverAt(where, edits);
        deleting->SetStepHook(kills.Hook(where, folder));
        deleting->DeleteFiles(ResetTables, EmptyResetTables);
        EXPECT_TRUE(deleting->TakeFailures().empty());
        EXPECT_TRUE(FileContents(where) == after);
        for (std::string_view table : ResetTables) EXPECT_TRUE(RowsOf("*", std::string(table)).empty()) << table;
        EXPECT_TRUE(deleting->NeedsSave(Edits()));
        deleting->SetStepHook({});
        deleting->SaveNow();
        EXPECT_TRUE(deleting->TakeFailures().empty());
        EXPECT_EQ(FileContents(where).size(), 7u);
        EXPECT_EQ(FileContents(where).at("sysreg.dat"), before.at("sysreg.dat"));
    }
    EXPECT_EQ(steps, (std::vector<std::string>{"record", "delete cats", "delete feeds", "delete fdata", "delete fselect",
                                               "delete fdeleted", "done"}));
    for (size_t k = 0; k < steps.size(); ++k) {
        SCOPED_TRACE("killed at " + steps[k]);
        EXPECT_TRUE(FilesAStartFinds(kills.killed[k]) == after);
    }
    for (const std::string& step : steps) {
        SCOPED_TRACE("failing at " + step);
        const fs::path where = CopyFolder(base, folder / "failed");
        auto deleting = SaverAt(where, edits);
        deleting->SetStepHook([&](std::string_view at) {
            if (at == step) throw std::runtime_error("failed at " + step);
        });
        deleting->DeleteFiles(ResetTables, EmptyResetTables);
        const std::vector<TableSaveFailure> failures = deleting->TakeFailures();
        ASSERT_EQ(failures.size(), 1u);
        EXPECT_EQ(failures[0].Message, "failed at " + step);
        EXPECT_TRUE(FilesAStartFinds(where) == after);
    }
}

// A deletion that cannot take every file (a folder stands at one's name, the record of the
// deletion cannot be put on the device, the emptying of the tables fails) takes none: it raises
// saying why, leaves no record, and the tables stay unless the emptying itself emptied them.
// Saves go on afterwards.
TEST_F(TableSaverTest, ADeletionThatCannotTakeEveryFileTakesNoneAndSaysWhy)
{
    const fs::path base = SaveAllSevenInto(folder / "base");
    const struct {
        const char* what;
        std::function<void(const fs::path&)> spoil;
        bool emptyingFails;
        std::string message;
    } cases[] = {
        {"a folder at the items' file",
         [](const fs::path& where) {
             fs::remove(where / "fdata.dat");
             fs::create_directory(where / "fdata.dat");
         },
         false, "Cannot delete file " + (folder / "where" / "fdata.dat").string() + ": Is a directory"},
        {"a record that cannot be flushed", {}, false,
         "Cannot flush folder " + (folder / "where").string() + ": Input/output error"},
        {"the emptying", {}, true, "the tables stay"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path where = CopyFolder(base, folder / "where");
        if (c.spoil) c.spoil(where);
        const std::map<std::string, std::string> before = FileContents(where);
        auto deleting = SaverAt(where, Edits());
        bool emptied = false;
        try {
            std::optional<test::FolderSyncFails> syncFails;
            if (!c.spoil && !c.emptyingFails) syncFails.emplace();
            deleting->DeleteFiles(ResetTables, [&] {
                emptied = true;
                if (c.emptyingFails) throw std::runtime_error(c.message);
            });
            ADD_FAILURE() << "the deletion went through";
        } catch (const std::exception& e) {
            EXPECT_EQ(e.what(), c.message);
        }
        EXPECT_EQ(emptied, c.emptyingFails);
        EXPECT_TRUE(FileContents(where) == before);
        EXPECT_FALSE(fs::exists(fs::symlink_status(where / std::string(TableSaver::CommitFileName))));
        EXPECT_EQ(RowsOf("title", "cats"), std::vector<std::string>{"Folder"});
        EXPECT_TRUE(deleting->TakeFailures().empty());
        ASSERT_TRUE(deleting->Start());
        ASSERT_TRUE(WaitFor([&] { return !deleting->Running(); }));
    }
}
