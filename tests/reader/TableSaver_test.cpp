#include "reader/TableSaver.h"

#include "tests/support/ReaderTables.h"

#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <thread>

using namespace tidewell;
using vellum::test_support::FreshTdm;
using vellum::test_support::RowsOf;
using vellum::test_support::RunSql;

namespace {

const auto* environment = ::testing::AddGlobalTestEnvironment(new vellum::test_support::ReaderEngineEnvironment);

namespace fs = std::filesystem;

std::string ReadFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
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

    fs::path folder;
    std::unique_ptr<TableSaver> saver;
    std::atomic<int> finished{0};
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

// The counts in feeds.dat never describe items that fdata.dat lacks: while fdata cannot be
// written, feeds waits, and both follow once fdata can.
TEST_F(TableSaverTest, FeedsWaitsForItemsThatFailedToSave)
{
    TableSaver& tables = MakeSaver();
    tables.SaveNow();
    const std::string feedsBefore = ReadFile(folder / "feeds.dat");
    AddFeedWithItems(1, 3);
    // A folder stands where fdata.dat goes.
    fs::remove(folder / "fdata.dat");
    fs::create_directories(folder / "fdata.dat" / "inside");
    tables.SaveNow();
    const std::vector<TableSaveFailure> failures = tables.TakeFailures();
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].Table, "fdata");
    EXPECT_EQ(failures[0].File, (folder / "fdata.dat").string());
    EXPECT_NE(failures[0].Message.find("Is a directory"), std::string::npos) << failures[0].Message;
    EXPECT_TRUE(ReadFile(folder / "feeds.dat") == feedsBefore);
    EXPECT_TRUE(tables.NeedsSave(Edits()));

    fs::remove_all(folder / "fdata.dat");
    tables.SaveNow();
    EXPECT_TRUE(tables.TakeFailures().empty());
    EXPECT_FALSE(tables.NeedsSave(Edits()));
    for (const auto& entry : fs::directory_iterator(folder))
        EXPECT_EQ(entry.path().extension(), ".dat") << entry.path();
    EXPECT_EQ(RowsInFile("feeds", "id,cnt"), std::vector<std::string>{"1|3"});
}

// Items stored while feeds is being saved may already be counted there: feeds waits for the
// save that writes those items first.
TEST_F(TableSaverTest, FeedsWaitsWhenItemsArriveDuringItsSave)
{
    TableSaver& tables = MakeSaver();
    AddFeedWithItems(1, 2);
    tables.SaveNow();
    const std::string feedsBefore = ReadFile(folder / "feeds.dat");
    RunSql("UPDATE feeds SET title='renamed' WHERE id=1");
    tables.SaveNow([](std::string_view table) {
        if (table != "feeds") return;
        RunSql("INSERT INTO fdata (feedid, title, readed, marked) VALUES (1, 'late', 'N', 'N')");
        RunSql("UPDATE feeds SET cnt=3, cntn=3 WHERE id=1");
    });
    EXPECT_TRUE(tables.TakeFailures().empty());
    EXPECT_TRUE(ReadFile(folder / "feeds.dat") == feedsBefore);
    EXPECT_TRUE(tables.NeedsSave(Edits()));

    tables.SaveNow();
    EXPECT_FALSE(tables.NeedsSave(Edits()));
    EXPECT_EQ(RowsInFile("feeds", "id,cnt,title"), std::vector<std::string>{"1|3|renamed"});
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
    ASSERT_TRUE(tables.Start());
    EXPECT_FALSE(tables.Start());  // one at a time
    tables.SaveNow();              // waits for it
    EXPECT_FALSE(tables.Running());
    EXPECT_FALSE(tables.GaveWay());
    EXPECT_TRUE(tables.TakeFailures().empty());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (finished.load() == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    EXPECT_EQ(finished.load(), 1);
    EXPECT_FALSE(tables.NeedsSave(Edits()));

    // A reader keeps asking for fdata while a save that gives way copies it: the save ends
    // early, writes nothing and reports nothing.
    AddFeedWithItems(1, 300);
    const std::string itemsBefore = ReadFile(folder / "fdata.dat");
    std::atomic<bool> stop{false};
    std::atomic<bool> asking{false};
    std::thread reader([&] {
        vellum::TVellumSession session;
        session.SetSessionName("saverreader");
        vellum::TVellumTable items;
        items.SetSessionName("saverreader");
        items.SetTableName("fdata");
        items.Open();
        while (!stop.load()) {
            items.RecordCount();
            asking = true;
        }
        items.Close();
    });
    // The save starts only once the reader asks, or a slow thread start lets it finish first.
    while (!asking.load()) std::this_thread::yield();
    ASSERT_TRUE(tables.Start());
    while (tables.Running()) std::this_thread::yield();
    stop = true;
    reader.join();
    EXPECT_TRUE(tables.GaveWay());
    EXPECT_TRUE(tables.TakeFailures().empty());
    EXPECT_TRUE(ReadFile(folder / "fdata.dat") == itemsBefore);
    EXPECT_TRUE(tables.NeedsSave(Edits()));
    // One that does not give way writes it.
    ASSERT_TRUE(tables.Start(false));
    tables.SaveNow();
    EXPECT_FALSE(tables.NeedsSave(Edits()));
}
