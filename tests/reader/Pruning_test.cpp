// Pruning old read items and the database reset, on the reader's tables in "MEMORY".
#include "reader/Pruning.h"

#include "reader/TableSaver.h"
#include "tests/support/ReaderTables.h"
#include "tests/support/ScratchFiles.h"
#include "tests/support/WaitFor.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <utility>

using namespace tidewell;
using vellum::test_support::RowsOf;
using vellum::test_support::RunSql;
using vellum::test_support::ScratchFolder;
using vellum::test_support::WaitFor;

namespace {

// Initialising this variable registers the environment before main runs the tests. GoogleTest
// takes ownership of the object, so it must not be deleted here.
const auto* environment = ::testing::AddGlobalTestEnvironment(new vellum::test_support::ReaderEngineEnvironment);

// Stands in for the window. It records what pruning reports and lets a test change things in the
// middle of the work through OnEvents.
class FakePruneHost : public IPruneHost {
public:
    bool NodeExists(const std::string& key) override { return Nodes.count(key) > 0; }
    void ProcessEvents() override
    {
        // Counted before the callback runs, so the first call sees 1.
        ++Events;
        if (OnEvents) OnEvents(Events);
    }
    void UpdateFeedCounts(int32_t feedId, int32_t total, int32_t unread) override
    {
        Updated.push_back({feedId, total, unread});
    }

    std::set<std::string> Nodes;
    int Events = 0;
    std::function<void(int)> OnEvents;
    // One entry per call: feed id, new total, new unread count.
    std::vector<std::array<int32_t, 3>> Updated;
};

// Adds item helpers and a fake host to the base fixture, from which state, dm, log and ui come.
class Pruning : public vellum::test_support::FreshTdm {
protected:
    // count items of the feed, oldest first; read unless one of the unread newest, marked when
    // listed.
    void AddItems(int32_t feedId, int32_t count, int32_t unreadNewest, std::set<int32_t> marked = {})
    {
        // Items are inserted in rising order, so a lower number is an older item. With a count of
        // 130 and 10 unread, the test i > 120 makes items 121 to 130 unread.
        for (int32_t i = 1; i <= count; ++i) {
            RunSql("INSERT INTO fdata (feedid,title,readed,marked) VALUES ('" + std::to_string(feedId) + "','item " +
                   std::to_string(i) + "','" + (i > count - unreadNewest ? "N" : "Y") + "','" +
                   (marked.count(i) ? "Y" : "N") + "')");
        }
    }
    int64_t ItemsOf(int32_t feedId)
    {
        return RowsOf("id", "fdata WHERE feedid='" + std::to_string(feedId) + "'").size();
    }
    // The first feed's stored count and its number of items as the folder's table files hold
    // them; nothing without the files. The test's own tables are gone afterwards.
    std::optional<std::pair<int64_t, int64_t>> CountsInFiles(const std::string& folder)
    {
        // The live tables have to go before the files are loaded under the same names; otherwise
        // the queries below could read the test's own rows. Callers must finish their checks on
        // the live tables first.
        dm.reset();
        vellum::test_support::DropReaderTables();
        if (!std::filesystem::exists(folder + "feeds.dat") || !std::filesystem::exists(folder + "fdata.dat"))
            return std::nullopt;
        vellum::TVellumTable feeds, items;
        feeds.LoadFromFile(folder + "feeds.dat");
        items.LoadFromFile(folder + "fdata.dat");
        const std::vector<std::string> count = RowsOf("cnt", "feeds WHERE id=1");
        if (count.size() != 1) return std::nullopt;
        return std::make_pair(std::stoll(count[0]), ItemsOf(1));
    }

    FakePruneHost host;
};

TEST_F(Pruning, OnlyReadUnmarkedItemsAmongTheOldestGo)
{
    // Five of the oldest twenty items are marked. That separates "looked at" from "deleted" in the
    // numbers below.
    AddItems(1, 130, 10, {3, 6, 9, 12, 15});
    AddItems(2, 100, 0);
    RunSql("INSERT INTO feeds (title,cnt,cntn) VALUES ('one',130,10)");
    host.Nodes = {"R1", "R2"};
    ASSERT_TRUE(PruneOldItems(state, *dm, log, {{"R1", 130, 10, "one"}, {"R2", 100, 0, "two"}}, host));

    // Items 1 to 20 are candidates and the marked 3, 6, 9, 12 and 15 stay, so 15 go and 130 - 15 =
    // 115 are left. The kept ones are not made up for by newer items: 21 is still there.
    EXPECT_EQ(ItemsOf(1), 115);
    EXPECT_EQ(ItemsOf(2), 100);
    for (int32_t kept : {3, 6, 9, 12, 15, 21})
        EXPECT_EQ(RowsOf("id", "fdata WHERE title='item " + std::to_string(kept) + "' AND feedid='1'").size(), 1u);
    EXPECT_TRUE(RowsOf("feedid", "fdeleted").empty());  // pruned titles may come back as new
    // Events run once for each candidate, including the five that are kept, so the window stays
    // responsive even where little is deleted.
    EXPECT_EQ(host.Events, 20);
    // Only the feed that lost items is reported. The unread count stays at 10 because unread items
    // are not deleted.
    EXPECT_EQ(host.Updated, (std::vector<std::array<int32_t, 3>>{{1, 115, 10}}));
    EXPECT_FALSE(state.Pruning);
    const auto lines = log.Lines();
    // The second feed has nothing to prune and leaves no line of its own.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0].text, "Delete process started");
    EXPECT_EQ(lines[1].text, ">R1 (130/10) one");
    EXPECT_EQ(lines[2].text, " Deleted: 15");
    EXPECT_EQ(lines[3].text, "Delete process finished");
}

TEST_F(Pruning, WhatEventsChangeMeanwhileIsRespected)
{
    AddItems(1, 30, 0);
    AddItems(2, 30, 0);
    // With 30 read items and a limit of 20, the ten oldest of each feed are candidates.
    state.ChangeSettings([](ReaderSettings& s) { s.autocleancnt = 20; });
    host.Nodes = {"R1", "R2"};
    host.OnEvents = [&](int events) {
        // The change comes with the first event, after pruning has begun but before item 2 is
        // handled. Both the mark and the missing node must therefore be looked up at the time of
        // use and not taken from the start.
        if (events == 1) {
            RunSql("UPDATE fdata SET marked='Y' WHERE feedid='1' AND title='item 2'");
            host.Nodes.erase("R2");
        }
    };
    ASSERT_TRUE(PruneOldItems(state, *dm, log, {{"R1", 30, 0, "one"}, {"R2", 30, 0, "two"}}, host));
    // Nine of the ten candidates go: 30 - 9 = 21.
    EXPECT_EQ(ItemsOf(1), 21);  // item 2 was marked before its turn
    EXPECT_EQ(ItemsOf(2), 30);  // its node went away
}

TEST_F(Pruning, NothingHappensDuringARound)
{
    AddItems(1, 130, 10);
    host.Nodes = {"R1"};
    // Getting stands for a running feed round. Pruning gives up without a word or a log line,
    // while the reset, which the user asked for, answers with a box.
    state.Getting = true;
    EXPECT_FALSE(PruneOldItems(state, *dm, log, {{"R1", 130, 10, "one"}}, host));
    EXPECT_EQ(ItemsOf(1), 130);
    EXPECT_TRUE(log.Lines().empty());

    bool cleared = false;
    TableSaver saver(state.DataDir);
    EXPECT_FALSE(ResetDatabase(state, log, ui, saver, [&] { cleared = true; }));
    ASSERT_EQ(ui.Boxes.size(), 1u);
    EXPECT_EQ(ui.Boxes[0].Text, "Nyní nelze! Právě jsou zjišťovány nové zprávy.");
    EXPECT_EQ(ui.Boxes[0].Kind, MsgDlgType::Information);
    // The callback would clear the tree, so it must not run when the reset is refused.
    EXPECT_FALSE(cleared);
    EXPECT_EQ(ItemsOf(1), 130);
}

// Between two rows pruning lets the window's events run, where a save checks its copies: what it
// writes is the items and the feed's counts of one moment, never the rows pruned so far beside
// the counts of before.
TEST_F(Pruning, ASaveCheckedBetweenTheRowsWritesTheTablesOfOneMoment)
{
    ScratchFolder folder{"prunesave"};
    // Keeps a copy of the files as they stood when pruning ended, apart from those the last save
    // writes.
    ScratchFolder during{"prunesave-during"};
    AddItems(1, 30, 0);
    RunSql("INSERT INTO feeds (title,cnt,cntn) VALUES ('one',30,0)");
    state.ChangeSettings([](ReaderSettings& s) { s.autocleancnt = 20; });
    host.Nodes = {"R1"};
    // The window's loop: the saver hands it its checks.
    std::mutex mutex;
    std::function<void()> pending;
    // The saver shares the state's gate with pruning. The last argument replaces the window's
    // queue: it stores the check instead of running it, so the test picks the moment.
    TableSaver saver(folder.path, {}, &state.Gate, [&](std::function<void()> check) {
        std::lock_guard lock(mutex);
        pending = std::move(check);
    });
    for (std::string_view table : TableSaver::SaveOrder) saver.Track(table, std::nullopt);
    // A save begins, makes its copies and is checked, all at one moment of the loop.
    const auto saveNow = [&] {
        ASSERT_TRUE(saver.Start());
        // Waiting for either event matters: a save that ends without asking for a check would
        // otherwise hold the test until the timeout.
        ASSERT_TRUE(WaitFor([&] {
            std::lock_guard lock(mutex);
            return pending != nullptr || !saver.Running();
        }));
        std::function<void()> check;
        {
            std::lock_guard lock(mutex);
            // Taking the check out leaves pending empty. Otherwise the next save would find this
            // old one and stop waiting too early.
            check = std::exchange(pending, {});
        }
        // Run outside the lock, because the saver takes the same mutex when it hands over another
        // check.
        if (check) check();
        ASSERT_TRUE(WaitFor([&] { return !saver.Running(); }));
    };
    int saves = 0;
    // A full save is tried at every pause between rows, the worst moment for items and counts to
    // disagree. The assertions inside saveNow leave only the lambda, so the number of saves is
    // checked separately.
    host.OnEvents = [&](int) {
        saveNow();
        ++saves;
    };
    ASSERT_TRUE(PruneOldItems(state, *dm, log, {{"R1", 30, 0, "one"}}, host));
    // Thirty items with a limit of 20 give ten candidates, and so ten pauses with one save each.
    EXPECT_EQ(saves, 10);
    EXPECT_EQ(ItemsOf(1), 20);
    // Copied before the last save, which would overwrite the state left by the saves made during
    // pruning.
    std::filesystem::copy(folder.path, during.path, std::filesystem::copy_options::recursive);
    host.OnEvents = {};
    // With pruning over, this save must go through: it has not given way and reports no failures.
    saveNow();
    EXPECT_FALSE(saver.GaveWay());
    EXPECT_TRUE(saver.TakeFailures().empty());

    const auto whileKept = CountsInFiles(during.path);
    // No files at all is a valid result too, meaning that no save was completed while rows were
    // going. If files exist, the stored count must equal the number of items, whatever that number
    // is.
    if (whileKept) {
        EXPECT_EQ(whileKept->first, whileKept->second);
    }
    // The last save holds the finished state: the feed's count has followed the deletions from 30
    // to 20.
    EXPECT_EQ(CountsInFiles(folder.path), std::make_optional(std::make_pair(int64_t{20}, int64_t{20})));
}

// Fills the feed tables and also two tables that a reset must leave alone, and gives each a file
// on disk. A test can then tell rows, files and tree apart when it checks what went and what
// stayed.
class Reset : public Pruning {
protected:
    void SetUp() override
    {
        Pruning::SetUp();
        // The folders are set first, since the files below are written under state.DataDir.
        state.SetFolders(root.path + "app", root.path + "user");
        RunSql("INSERT INTO cats (treeid,title) VALUES ('F1','folder')");
        RunSql("INSERT INTO feeds (title) VALUES ('feed')");
        AddItems(1, 3, 1);
        RunSql("INSERT INTO fselect (feedid,fid) VALUES (1,2)");
        RunSql("INSERT INTO fdeleted (feedid,tcrc) VALUES (1,77)");
        // Settings and profiles are not feed data. These two rows and their files have to outlive
        // a reset.
        RunSql("INSERT INTO sysreg (syskey,sysval) VALUES ('&poptime','7')");
        RunSql("INSERT INTO mprofile (pname) VALUES ('mobile')");
        // The content is no real table on purpose: a file that still reads "x" was neither deleted
        // nor written anew.
        for (const char* name : {"cats", "feeds", "fdata", "fselect", "fdeleted", "sysreg", "mprofile"})
            vellum::test_support::WriteFileText(state.DataDir + name + ".dat", "x");
        saver = std::make_unique<TableSaver>(state.DataDir);
        for (std::string_view table : TableSaver::SaveOrder) saver->Track(table, std::nullopt);
    }
    void TearDown() override
    {
        // The saver goes before the base class takes down what the test ran on.
        saver.reset();
        Pruning::TearDown();
    }

    // Whether the tables, their files and the tree stand as SetUp left them.
    void ExpectAllAsTheyWere(bool cleared)
    {
        EXPECT_FALSE(cleared);
        EXPECT_FALSE(state.Pruning);
        for (const auto& [name, key] : {std::pair{"cats", "treeid"}, std::pair{"feeds", "id"}, std::pair{"fdata", "id"},
                                        std::pair{"fselect", "fid"}, std::pair{"fdeleted", "tcrc"}}) {
            EXPECT_FALSE(RowsOf(key, name).empty()) << name;
            // The items' file is left out because one test puts a folder in its place. Callers
            // check it themselves.
            if (std::string(name) != "fdata") {
                EXPECT_EQ(vellum::test_support::FileText(state.DataDir + name + ".dat"), "x") << name;
            }
        }
        // A leftover commit file would mean that a change to the files was begun and not finished.
        EXPECT_FALSE(std::filesystem::exists(state.DataDir + std::string(TableSaver::CommitFileName)));
    }

    ScratchFolder root{"reset"};
    std::unique_ptr<TableSaver> saver;
};

TEST_F(Reset, EmptiesTheFeedTablesAndTheirFilesAfterTwoBoxes)
{
    ui.Answer = mrYes;
    bool cleared = false;
    // The callback checks the order from the inside: when the tree is cleared, rows and files are
    // already gone, yet Pruning is still set. It must drop back to false only after the callback,
    // as checked below.
    ASSERT_TRUE(ResetDatabase(state, log, ui, *saver, [&] {
        // The tree goes once the tables and their files have.
        cleared = true;
        EXPECT_TRUE(state.Pruning);
        EXPECT_TRUE(RowsOf("*", "cats").empty());
        EXPECT_FALSE(std::filesystem::exists(state.DataDir + "cats.dat"));
    }));
    EXPECT_TRUE(cleared);
    EXPECT_FALSE(state.Pruning);
    ASSERT_EQ(ui.Boxes.size(), 2u);
    EXPECT_EQ(ui.Boxes[0].Kind, MsgDlgType::Warning);
    EXPECT_EQ(ui.Boxes[1].Kind, MsgDlgType::Confirmation);
    // rfind with position 0 tests for a prefix, so the rest of the long question may change
    // freely.
    EXPECT_EQ(ui.Boxes[1].Text.rfind("Chcete opravdu inicializovat databázi čtečky?\r\r- Při inicializaci", 0), 0u);
    for (const char* name : {"cats", "feeds", "fdata", "fselect", "fdeleted"}) {
        EXPECT_TRUE(RowsOf("*", name).empty()) << name;
        EXPECT_FALSE(std::filesystem::exists(state.DataDir + name + ".dat")) << name;
    }
    // The rows that are not feed data are still there with their old values.
    EXPECT_EQ(RowsOf("sysval", "sysreg WHERE syskey='&poptime'"), (std::vector<std::string>{"7"}));
    EXPECT_EQ(RowsOf("pname", "mprofile"), (std::vector<std::string>{"mobile"}));
    EXPECT_TRUE(std::filesystem::exists(state.DataDir + "sysreg.dat"));
    EXPECT_TRUE(std::filesystem::exists(state.DataDir + "mprofile.dat"));
    EXPECT_FALSE(std::filesystem::exists(state.DataDir + std::string(TableSaver::CommitFileName)));
    EXPECT_TRUE(log.Lines().empty());
}

TEST_F(Reset, AnswerNoKeepsEverything)
{
    ui.Answer = mrNo;
    bool cleared = false;
    EXPECT_FALSE(ResetDatabase(state, log, ui, *saver, [&] { cleared = true; }));
    // Both boxes appear although the answer is No from the start, so the warning does not end the
    // reset; the question after it does.
    EXPECT_EQ(ui.Boxes.size(), 2u);
    EXPECT_EQ(RowsOf("title", "cats"), (std::vector<std::string>{"folder"}));
    EXPECT_EQ(vellum::test_support::FileText(state.DataDir + "fdata.dat"), "x");
    ExpectAllAsTheyWere(cleared);
}

// A session whose load stopped keeps nothing, and so changes none of the files: one box says so.
TEST_F(Reset, ASessionThatKeepsNothingIsRefusedWithABox)
{
    // The answer below is Yes, yet one box is expected: the refusal comes before the question, so
    // consent cannot override it.
    state.KeepsNothing = true;
    ui.Answer = mrYes;
    bool cleared = false;
    EXPECT_FALSE(ResetDatabase(state, log, ui, *saver, [&] { cleared = true; }));
    ASSERT_EQ(ui.Boxes.size(), 1u);
    EXPECT_EQ(ui.Boxes[0].Kind, MsgDlgType::Warning);
    EXPECT_EQ(ui.Boxes[0].Text, "Tato relace nic neuloží, a proto nemění žádný soubor čtečky: při spuštění se "
                                "nenahrál soubor tabulky. Ukončete čtečku, odstraňte příčinu a spusťte ji znovu.");
    EXPECT_EQ(vellum::test_support::FileText(state.DataDir + "fdata.dat"), "x");
    ExpectAllAsTheyWere(cleared);
}

// A folder at the items' file: nothing is deleted, neither a file nor a row nor the tree, and the
// error names the file and why.
TEST_F(Reset, AFileThatCannotGoLeavesEverythingAsItWas)
{
    std::filesystem::remove(state.DataDir + "fdata.dat");
    // A directory in the file's place makes the deletion fail dependably, without any change to
    // permissions.
    std::filesystem::create_directory(state.DataDir + "fdata.dat");
    ui.Answer = mrYes;
    bool cleared = false;
    EXPECT_FALSE(ResetDatabase(state, log, ui, *saver, [&] { cleared = true; }));
    // Both boxes come as usual; the failure itself goes to the log and not into a third box.
    EXPECT_EQ(ui.Boxes.size(), 2u);
    const auto lines = log.Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, 2);
    EXPECT_EQ(lines[0].text, "Chyba při inicializaci databáze!\r\rCannot delete file " + state.DataDir +
                                 "fdata.dat: Is a directory\r\rNic nebylo smazáno: složky, zdroje a zprávy zůstávají, "
                                 "jak byly.");
    EXPECT_TRUE(std::filesystem::is_directory(state.DataDir + "fdata.dat"));
    // The files of the other tables must still read "x", so a failure on one file may not leave
    // the rest half deleted.
    ExpectAllAsTheyWere(cleared);
}

} // namespace
