// The batch import into the tables and the export's walk of the folders and feeds, on the real
// "MEMORY" engine.
#include "reader/exchange/BatchImport.h"

#include "engine/datasets/VellumMain.h"
#include "reader/exchange/FeedListReader.h"
#include "reader/exchange/TreeExport.h"
#include "reader/udm.h"
#include "tests/support/ReaderPorts.h"
#include "tests/support/ReaderTables.h"
#include "tests/support/ScratchFiles.h"

#include <gtest/gtest.h>

#include <optional>

using namespace tidewell;
using vellum::test_support::FixedClock;
using vellum::test_support::FreshTdm;
using vellum::test_support::RecordingLog;
using vellum::test_support::RowsOf;
using vellum::test_support::RunSql;

namespace {

// The variable exists only so that the call runs during static initialisation, before the tests
// start. GoogleTest takes ownership of the environment, so nothing here deletes it.
const auto* environment = ::testing::AddGlobalTestEnvironment(new vellum::test_support::ReaderEngineEnvironment);

// Puts an importer on top of the real tables: the importer decides and counts, the target looks up
// and writes rows through dm, and both report to the recorded log. One importer serves a whole
// test, so its counts run on through all the rounds of a loop.
class BatchImport : public FreshTdm {
protected:
    std::vector<RecordingLog::Line> Lines() const { return log.Lines(); }

    void SetUp() override
    {
        // The base comes first because the target is built on *dm.
        FreshTdm::SetUp();
        target_ = std::make_unique<TableFeedTarget>(*dm, state.Texts, log, clock);
        importer_ = std::make_unique<FeedImporter>(*target_, state.Texts, log);
    }
    void TearDown() override
    {
        // Reverse order of SetUp: the importer was built on the target and the target on dm, so
        // neither outlives what it was given.
        importer_.reset();
        target_.reset();
        FreshTdm::TearDown();
    }

    // A fixed time makes regdate predictable: 11 December 2026, 15:30 is stored as 20261211153000.
    FixedClock clock{tw::EncodeDate(2026, 12, 11) + tw::EncodeTime(15, 30, 0, 0)};
    std::unique_ptr<TableFeedTarget> target_;
    std::unique_ptr<FeedImporter> importer_;
};

} // namespace

TEST_F(BatchImport, AKnownAddressIsSkippedAndTheOthersAddedWithTheirLogLines)
{
    // This row takes id 1, so the imported feeds get 2 and 3.
    RunSql("INSERT INTO feeds (title,url,treeid) VALUES ('Old','http://a.example/rss','F')");
    importer_->Import("A", "http://a.example/rss", "\\");
    importer_->Import("B", "http://b.example/rss", "\\");
    importer_->Import("C", "https://c.example/rss", "");
    // The address alone decides: another title and another path do not make this a new feed.
    importer_->Import("B again", "http://b.example/rss", "\\Elsewhere");

    EXPECT_EQ(importer_->Counts.Imported, 2);
    EXPECT_EQ(importer_->Counts.Skipped, 2);
    EXPECT_EQ(importer_->Counts.Errors, 0);
    // The number in brackets is the id the new feed was given.
    EXPECT_EQ(Lines(), (std::vector<RecordingLog::Line>{{0, "Zdroj již existuje: A"},
                                                        {0, "Zdroj přidán(2): B"},
                                                        {0, "Zdroj přidán(3): C"},
                                                        {0, "Zdroj již existuje: B again"}}));
    // The skipped feed made no folder of its path.
    EXPECT_TRUE(RowsOf("treeid", "cats").empty());
    // Both "\\" and "" mean the top, which a feed row stores as F.
    EXPECT_EQ(RowsOf("id,treeid,title,url,active,isfav,valid,dperiod,r1,allowpop,regdate,description",
                     "feeds WHERE id>1"),
              (std::vector<std::string>{"2|F|B|http://b.example/rss|Y|N|Y|0|N|Y|20261211153000|",
                                        "3|F|C|https://c.example/rss|Y|N|Y|0|N|Y|20261211153000|"}));
    EXPECT_EQ(dm->GetFeedTitle(3), "C");
    // A skipped import sets this too, to the id of the feed it found: the last call met B, which
    // is 2, although C had already become 3.
    EXPECT_EQ(importer_->Counts.LastFeedId, 2);
}

// Within a batch the folders are looked up as the table's own lookup finds them: a title in
// another normal form is the same title, in another case another one.
TEST_F(BatchImport, APathMakesTheMissingFoldersFromTheTopAndReusesTheFoundOnes)
{
    // Both rounds expect the same rows, since a batch may change how folders and feeds are looked
    // up but not what is found.
    for (const bool batched : {false, true}) {
        SCOPED_TRACE(batched ? "in a batch" : "alone");
        RunSql("DELETE FROM feeds");
        RunSql("DELETE FROM cats");
        // The parent has the higher number here. New folders count on from the highest, 7, so the
        // first one made is F8.
        RunSql("INSERT INTO cats (treeid,lvl,parent,title) VALUES ('F7',0,'TOP','X')");
        // The accent is a separate combining character after a plain e; the import of "four"
        // spells the same title with the single character and must still land in F3.
        RunSql("INSERT INTO cats (treeid,lvl,parent,title) VALUES ('F3',1,'F7','Cafe\xCC\x81')");
        // Optional, so that the batch is opened only in the second round and closes when that
        // round ends.
        std::optional<ImportBatch> batch;
        if (batched) batch.emplace(*target_);
        importer_->Import("one", "http://one.example/", "\\X\\Y");
        importer_->Import("two", "http://two.example/", "\\X\\Y\\");
        // The leading backslash may be absent, and the empty part between the doubled ones makes
        // no folder: the result is Z with W below it.
        importer_->Import("three", "http://three.example/", "Z\\\\W");
        importer_->Import("four", "http://four.example/", "\\X\\Caf\xC3\xA9");
        importer_->Import("five", "http://five.example/", "\\X\\CAF\xC3\x89");

        // The two rows inserted by SQL keep their empty counters, which shows that reusing a
        // folder does not rewrite it. Folders made by the import start with zeros and allowpop Y.
        EXPECT_EQ(RowsOf("treeid,lvl,parent,title,cnt,cntn,expa,allowpop", "cats"),
                  (std::vector<std::string>{"F7|0|TOP|X||||", "F3|1|F7|Cafe\xCC\x81||||", "F8|1|F7|Y|0|0|0|Y",
                                            "F9|0|TOP|Z|0|0|0|Y", "F10|1|F9|W|0|0|0|Y", "F11|1|F7|CAF\xC3\x89|0|0|0|Y"}));
        EXPECT_EQ(RowsOf("title,treeid", "feeds"),
                  (std::vector<std::string>{"one|F8", "two|F8", "three|F10", "four|F3", "five|F11"}));
        EXPECT_EQ(dm->GetFolderTitle(8), "Y");
        // With false the lookup only searches. A blank path is the top and a missing folder gives
        // an empty string; the count of six rows below proves that nothing was made on the way.
        EXPECT_EQ(target_->FindFolderPath("\\X\\Y", false), "F8");
        EXPECT_EQ(target_->FindFolderPath(" \\ ", false), "TOP");
        EXPECT_EQ(target_->FindFolderPath("\\X\\Missing", false), "");
        EXPECT_EQ(RowsOf("treeid", "cats").size(), 6u);
    }
}

// One title under two parents is two folders: each feed goes into the one under its own parent,
// whether the folders were there before the batch or it made them.
TEST_F(BatchImport, OneTitleUnderTwoParentsIsTwoFolders)
{
    for (const bool batched : {false, true}) {
        SCOPED_TRACE(batched ? "in a batch" : "alone");
        RunSql("DELETE FROM feeds");
        RunSql("DELETE FROM cats");
        RunSql("INSERT INTO cats (treeid,lvl,parent,title) VALUES ('F1',0,'TOP','A')");
        RunSql("INSERT INTO cats (treeid,lvl,parent,title) VALUES ('F2',0,'TOP','B')");
        // The X under B has the lower number and comes first in the table, so a lookup by title
        // without the parent would put a1 into F3 instead of F4.
        RunSql("INSERT INTO cats (treeid,lvl,parent,title) VALUES ('F3',1,'F2','X')");
        RunSql("INSERT INTO cats (treeid,lvl,parent,title) VALUES ('F4',1,'F1','X')");
        std::optional<ImportBatch> batch;
        if (batched) batch.emplace(*target_);
        importer_->Import("a1", "http://a1.example/", "\\A\\X");
        importer_->Import("b1", "http://b1.example/", "\\B\\X");
        // Neither C nor its X exists yet: they become F5 and F6, and c2 must find F6 again after D
        // and its own X have been made as F7 and F8.
        importer_->Import("c1", "http://c1.example/", "\\C\\X");
        importer_->Import("a2", "http://a2.example/", "\\A\\X");
        importer_->Import("d1", "http://d1.example/", "\\D\\X");
        importer_->Import("c2", "http://c2.example/", "\\C\\X");
        importer_->Import("b2", "http://b2.example/", "\\B\\X");

        EXPECT_EQ(RowsOf("title,treeid", "feeds"),
                  (std::vector<std::string>{"a1|F4", "b1|F3", "c1|F6", "a2|F4", "d1|F8", "c2|F6", "b2|F3"}));
        EXPECT_EQ(RowsOf("treeid,parent,title", "cats WHERE lvl=1"),
                  (std::vector<std::string>{"F3|F2|X", "F4|F1|X", "F6|F5|X", "F8|F7|X"}));
    }
}

// A title longer than the column is stored cut, never inside a character, and found again by the
// same cut: one folder of the list is one folder, its subfolder too.
TEST_F(BatchImport, AFolderTitleLongerThanItsColumnIsOneFolder)
{
    const std::string emoji = "\xF0\x9F\x93\xB0";
    // Stored is the longest run of whole characters within 200 bytes. For the second title that is
    // 1 + 99 × 2 = 199. For the third it is 2 + 49 × 4 = 198, as a fiftieth emoji would end at
    // byte 202.
    const struct {
        std::string Title, Stored;
    } cases[] = {
        {std::string(262, 'x'), std::string(200, 'x')},
        // Two-byte characters from an odd offset: byte 200 would split one.
        {"a" + [] { std::string s; for (int i = 0; i < 131; ++i) s += "\xC5\xBD"; return s; }(),
         "a" + [] { std::string s; for (int i = 0; i < 99; ++i) s += "\xC5\xBD"; return s; }()},
        {"ab" + [&] { std::string s; for (int i = 0; i < 60; ++i) s += emoji; return s; }(),
         "ab" + [&] { std::string s; for (int i = 0; i < 49; ++i) s += emoji; return s; }()},
    };
    for (const bool batched : {false, true}) {
        for (const auto& [title, stored] : cases) {
            SCOPED_TRACE(std::string(batched ? "in a batch: " : "alone: ") + title.substr(0, 8));
            RunSql("DELETE FROM feeds");
            RunSql("DELETE FROM cats");
            // Declared inside the inner loop, so each title gets a batch of its own that ends
            // before the next round empties the tables.
            std::optional<ImportBatch> batch;
            if (batched) batch.emplace(*target_);
            // Odd feeds go into "Sub" and even ones into a subfolder with the same long title as
            // its parent. Feeds 3 and 4 repeat the paths of 1 and 2, so they must find those
            // folders rather than make new ones.
            for (int i = 1; i <= 4; ++i)
                importer_->Import("f" + std::to_string(i), "http://f" + std::to_string(i) + ".example/",
                                  std::vector<std::string>{title, i % 2 ? "Sub" : title});
            EXPECT_EQ(importer_->Counts.Errors, 0);
            ASSERT_LE(stored.size(), FolderTitleBytes);
            EXPECT_EQ(RowsOf("treeid,parent,title", "cats"),
                      (std::vector<std::string>{"F1|TOP|" + stored, "F2|F1|Sub", "F3|F1|" + stored}));
            EXPECT_EQ(RowsOf("treeid", "feeds"), (std::vector<std::string>{"F2", "F3", "F2", "F3"}));
            // The full title and its stored cut name the same folder, at either level.
            EXPECT_EQ(target_->FindFolder({title, title}, false), "F3");
            EXPECT_EQ(target_->FindFolder({stored, "Sub"}, false), "F2");
        }
    }
}

// A list may hold many such addresses: each is a line and an error of the summary, not a box.
TEST_F(BatchImport, AddressesTheWorkersMustNotReadAreRefusedWithALineEach)
{
    // 20 characters of scheme and host plus 240 more make 260, too long for an address.
    const std::string tooLong = "http://long.example/" + std::string(240, 'x');
    // One example for each reason: a scheme that is not http or https, a command, a plain path,
    // the length, a line break that would start another header line in a request, and a blank
    // inside the address.
    const std::string refused[] = {"file:///etc/passwd", "|/usr/bin/fetch-news", "feed://x.example/",
                                   "/home/u/list.xml",   tooLong,                "http://a.example/\r\nHost: b",
                                   "http://a.example/a b"};
    // The path names a folder that does not exist, so an address checked only after its folder was
    // made would leave a row in cats.
    for (const std::string& url : refused) importer_->Import("refused", url, "\\Never");
    EXPECT_EQ(importer_->Counts.Errors, 7);
    EXPECT_EQ(importer_->Counts.Imported, 0);
    EXPECT_EQ(Lines(), std::vector<RecordingLog::Line>(7, {0, "Zdroj nelze vytvořit: refused"}));
    EXPECT_TRUE(RowsOf("id", "feeds").empty());
    EXPECT_TRUE(RowsOf("treeid", "cats").empty());
}

TEST_F(BatchImport, AFolderNameHoldingABackslashIsOneFolder)
{
    FeedListReader reader(FeedListOpml);
    ASSERT_TRUE(reader.ReadText("<opml><body><outline title=\"a\\b\\c\"><outline title=\"In\">"
                                "<outline title=\"F\" xmlUrl=\"http://f.example/\"/>"
                                "</outline></outline></body></opml>"));
    // The list of folder names is passed, not the joined path, because a path cannot tell a
    // backslash inside a name from one between two names.
    for (const FeedListRow& row : reader.Rows()) importer_->Import(row.Title, row.Url, row.Folders);
    EXPECT_EQ(RowsOf("treeid,lvl,parent,title", "cats"),
              (std::vector<std::string>{"F1|0|TOP|a\\b\\c", "F2|1|F1|In"}));
    EXPECT_EQ(RowsOf("title,treeid", "feeds"), std::vector<std::string>{"F|F2"});
    // Found again by its names, never by the path that shows them.
    EXPECT_EQ(target_->FindFolder({"a\\b\\c", "In"}, false), "F2");
    // The same text as a path is split into a, b, c and In, and there is no folder "a" at the top.
    EXPECT_EQ(target_->FindFolderPath("\\a\\b\\c\\In", false), "");
}

TEST_F(BatchImport, AFeedForAFolderThatIsGoneGoesToTheTop)
{
    RunSql("INSERT INTO cats (treeid,lvl,parent,title) VALUES ('F5',0,'TOP','here')");
    for (const bool batched : {false, true}) {
        SCOPED_TRACE(batched ? "in a batch" : "alone");
        RunSql("DELETE FROM feeds");
        std::optional<ImportBatch> batch;
        if (batched) batch.emplace(*target_);
        // Deleting the feeds does not set the numbering back: the first round uses ids 1 to 3, so
        // the second begins at 4 in an emptied table.
        const int32_t first = batched ? 4 : 1;
        // No folder F42 exists. Its feed is stored under F, just like the one added to TOP, so
        // that it stays visible in the tree.
        EXPECT_EQ(target_->AddFeed("F42", "lost", 3, "http://lost.example/"), first);
        EXPECT_EQ(target_->AddFeed("TOP", "top", 0, "http://top.example/"), first + 1);
        EXPECT_EQ(target_->AddFeed("F5", "here", 0, "http://here.example/"), first + 2);
        EXPECT_EQ(RowsOf("treeid,dperiod", "feeds"), (std::vector<std::string>{"F|3", "F|0", "F5|0"}));
    }
}

TEST_F(BatchImport, TheWalkPutsFoldersBeforeFeedsByTitleAndWritesOnlyFeedsThatExist)
{
    RunSql("INSERT INTO cats (treeid,lvl,parent,title) VALUES ('F2',0,'TOP','beta')");
    // A top folder may hold F as its parent instead of TOP, and the walk must accept both.
    RunSql("INSERT INTO cats (treeid,lvl,parent,title) VALUES ('F1',0,'F','Alfa')");
    RunSql("INSERT INTO cats (treeid,lvl,parent,title) VALUES ('F3',1,'F2','empty')");
    RunSql("INSERT INTO feeds (title,url,treeid,description) VALUES ('zeta','http://z.example/','F','last')");
    RunSql("INSERT INTO feeds (title,url,treeid) VALUES ('Eta','http://e.example/?a=1&b=2','F2')");
    // Its folder F99 does not exist, so the walk lists this feed at the top instead of dropping
    // it.
    RunSql("INSERT INTO feeds (title,url,treeid) VALUES ('orphan','http://o.example/','F99')");

    const std::vector<FeedTreeEntry> tree = FeedTreeFromTables();
    std::vector<std::string> walk;
    // Flattens the walk into short marks: "+" opens a folder, "/" closes the one opened last, and
    // "R" with an id is a feed.
    for (const FeedTreeEntry& entry : tree)
        walk.push_back(entry.Of == FeedTreeEntry::Kind::FolderEnd ? std::string("/")
                       : entry.Of == FeedTreeEntry::Kind::Feed     ? "R" + std::to_string(entry.FeedId) + entry.Caption
                                                                   : "+" + entry.Caption);
    // Inside beta the folder "empty" comes before the feed Eta, and at the top orphan precedes
    // zeta by title although it has the higher id.
    EXPECT_EQ(walk, (std::vector<std::string>{"+Alfa", "/", "+beta", "+empty", "/", "R2Eta", "/", "R3orphan",
                                              "R1zeta"}));
    EXPECT_EQ(CountFeeds(tree), 3);

    // A feed deleted after the walk was taken leaves no line.
    RunSql("DELETE FROM feeds WHERE id=3");
    OpmlWriter writer("Fri, 11 Dec 2026 15:30:00 GMT+01:00");
    std::vector<std::string> shown;
    // The callback gets each feed's caption, and returning true lets the walk go on. It is called
    // for orphan as well, although that row is already gone.
    WriteFeedTree(writer, tree, [&](const std::string& caption) {
        shown.push_back(caption);
        return true;
    });
    EXPECT_EQ(shown, (std::vector<std::string>{"Eta", "orphan", "zeta"}));
    const std::string& text = writer.Finish();
    // Folders without feeds are still written, the deleted orphan is not, and the & of the address
    // becomes &amp;.
    EXPECT_NE(text.find("<body>\r\n<outline title=\"Alfa\">\r\n</outline>\r\n<outline title=\"beta\">\r\n"
                        "<outline title=\"empty\">\r\n</outline>\r\n<outline title=\"Eta\" description=\"\" "
                        "type=\"rss\" xmlUrl=\"http://e.example/?a=1&amp;b=2\" />\r\n</outline>\r\n"
                        "<outline title=\"zeta\" description=\"last\" type=\"rss\" xmlUrl=\"http://z.example/\" />"
                        "\r\n</body>\r\n"),
              std::string::npos)
        << text;

    // What was written reads back with its paths, and imports into an empty reader as it was.
    FeedListReader reader(FeedListOpml);
    ASSERT_TRUE(reader.ReadText(text));
    // Only feeds give rows, so the empty folders Alfa and "empty" do not come back. Zeta, at the
    // top, has the path "\\" and an empty list of folders.
    EXPECT_EQ(reader.Rows(), (std::vector<FeedListRow>{{"Eta", "http://e.example/?a=1&b=2", "\\beta", "", {"beta"}},
                                                       {"zeta", "http://z.example/", "\\", "last", {}}}));
}

// A batch's lookups are prepared statements, which hold their tables open: none outlives the
// batch, so the tables save and load again with what it added while the target stays.
TEST_F(BatchImport, TheTablesSaveAfterABatchWithWhatItAdded)
{
    {
        // Held only for its lifetime: the block ends the batch before the tables are closed and
        // saved.
        const ImportBatch batch(*target_);
        importer_->Import("A", "http://a.example/rss", "\\News");
        // Skipped because the lookup within the batch already sees the row added by the call
        // before.
        importer_->Import("A again", "http://a.example/rss", "\\News");
        importer_->Import("B", "http://b.example/rss", "\\News\\Local");
    }
    EXPECT_EQ(importer_->Counts.Imported, 2);
    EXPECT_EQ(importer_->Counts.Skipped, 1);
    vellum::test_support::ScratchFolder folder("batch");
    for (const char* name : {"feeds", "cats"}) {
        vellum::TVellumTable& table = *dm->TableNamed(name);
        table.Close();
        EXPECT_NO_THROW(table.SaveToFile(folder.path + name + ".dat", 0, 0, 0)) << name;
    }
    // The tables are dropped and dm is built anew, so the rows checked at the end can come only
    // from the files. The target and importer were built on the earlier dm, which is why nothing
    // is imported after this point.
    dm.reset();
    vellum::test_support::DropReaderTables();
    dm = std::make_unique<Tdm>(state, log, ui);
    for (const char* name : {"feeds", "cats"}) {
        vellum::TVellumTable& table = *dm->TableNamed(name);
        table.Close();
        table.LoadFromFile(folder.path + name + ".dat");
        table.Open();
    }
    EXPECT_EQ(RowsOf("title,treeid", "feeds"), (std::vector<std::string>{"A|F1", "B|F2"}));
    EXPECT_EQ(RowsOf("title,parent", "cats"), (std::vector<std::string>{"News|TOP", "Local|F1"}));
}

// Within a batch and without one, an address is known in any case of its scheme and host and
// with blanks around it; a new one is stored without its blanks.
TEST_F(BatchImport, AnAddressIsKnownAsAnAddressAndStoredWithoutBlanks)
{
    // Stored with capitals in scheme and host, so the comparison has to fold the stored side as
    // well as the new one.
    RunSql("INSERT INTO feeds (title,url,treeid) VALUES ('Old','HTTP://Old.Example/rss','F')");
    importer_->Import("Old again", "http://old.example/rss ", "");
    {
        const ImportBatch batch(*target_);
        importer_->Import("Old in a batch", " Http://OLD.example/rss", "");
        importer_->Import("New", " http://new.example/Feed \t", "");
        importer_->Import("New again", "HTTP://New.Example/Feed", "");
        // Case counts in the path: /feed is not /Feed, so this is the second feed added.
        importer_->Import("Another path", "http://new.example/feed", "");
    }
    // The batch is over, so the ordinary lookup must find what the batch stored.
    importer_->Import("New after the batch", "http://NEW.example/Feed", "");
    EXPECT_EQ(importer_->Counts.Imported, 2);
    EXPECT_EQ(importer_->Counts.Skipped, 4);
    // Only the blanks around it are removed; the rest of an address is stored as it was given.
    EXPECT_EQ(RowsOf("id,url", "feeds WHERE id>1"),
              (std::vector<std::string>{"2|http://new.example/Feed", "3|http://new.example/feed"}));
}

// A memo written through a parameter is stored as the parameter held it; the walk writes the text
// alone, as read by id for each feed.
TEST_F(BatchImport, TheWalkWritesDescriptionsSetThroughParameters)
{
    for (const char* title : {"a", "b"}) {
        vellum::TVellumQuery insert;
        insert.SQL().SetText("INSERT INTO feeds (title,url,treeid,description) VALUES (:t,:u,'F',:d)");
        insert.Params().ParamByName("t").SetAsString(title);
        insert.Params().ParamByName("u").SetAsString(std::string("http://") + title + ".example/");
        insert.Params().ParamByName("d").SetAsMemo(std::string("about ") + title);
        insert.ExecSQL();
    }
    OpmlWriter writer("x");
    WriteFeedTree(writer, FeedTreeFromTables());
    const std::string& text = writer.Finish();
    // XML allows no zero byte, so one carried over from the stored memo would spoil the document.
    EXPECT_EQ(text.find('\0'), std::string::npos);
    EXPECT_NE(text.find("title=\"a\" description=\"about a\" type"), std::string::npos) << text;
    EXPECT_NE(text.find("title=\"b\" description=\"about b\" type"), std::string::npos) << text;
}

TEST_F(BatchImport, StoppingTheWalkEndsTheDocumentWhereItStood)
{
    RunSql("INSERT INTO feeds (title,url,treeid) VALUES ('a','http://a.example/','F')");
    RunSql("INSERT INTO feeds (title,url,treeid) VALUES ('b','http://b.example/','F')");
    OpmlWriter writer("x");
    int calls = 0;
    // The callback answers true for the first feed and false for the second. It is asked before a
    // feed is written, so b leaves nothing in the text.
    WriteFeedTree(writer, FeedTreeFromTables(), [&](const std::string&) { return ++calls < 2; });
    EXPECT_NE(writer.Text().find("title=\"a\""), std::string::npos);
    EXPECT_EQ(writer.Text().find("title=\"b\""), std::string::npos);
}
