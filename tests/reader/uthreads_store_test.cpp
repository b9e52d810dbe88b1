// The workers' store on the real "MEMORY" engine: workers with fake getters fetch feeds whose
// rows the test writes through the data module's tables, and the test reads back what the
// workers stored through queries of its own.
#include "reader/uthreads.h"

#include "reader/MessageQueue.h"
#include "tests/support/CharsetCorpus.h"
#include "tests/support/FeedWorkers.h"
#include "tests/support/LocalHttpServer.h"
#include "tests/support/ReaderTables.h"
#include "tests/support/ScratchFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <set>
#include <thread>

using namespace tidewell;
using vellum::TVellumQuery;
using vellum::test_support::CollidingTitles;
using vellum::test_support::DrainUntilDone;
using vellum::test_support::FakeGetter;
using vellum::test_support::FakeWeb;
using vellum::test_support::FetchFeed;
using vellum::test_support::FixedClock;
using vellum::test_support::Item;
using vellum::test_support::RecordingLog;
using vellum::test_support::RecordingUi;
using vellum::test_support::Rss;
using vellum::test_support::ScratchFolder;

namespace {

// Registration has to happen before RUN_ALL_TESTS, so it hangs on the initialiser of a namespace
// variable. GoogleTest takes ownership of the environment and deletes it, so nothing here may free
// the pointer.
const auto* environment = ::testing::AddGlobalTestEnvironment(new vellum::test_support::ReaderEngineEnvironment);

// One fdata row as the test reads it back.
struct StoredRow {
    int32_t id = 0;
    // The feed's id is text in this table, though it is an integer in the feeds table, so queries
    // on fdata bind it as a string.
    std::string feedid, treeid, getdate, title, link, description, marked, deleted, readed, author, pubdate, active,
        isfav;
    int32_t tcrc = 0, ucrc = 0;
    int64_t datalen = 0;
};

// Each test writes feeds and known items through `dm`, puts the feed's text into `web`, runs a
// pass through `slots`, then reads the tables with separate queries. The shared `result` holds the
// outcome of the pass fetched last.
class StoreWorkers : public ::testing::Test {
protected:
    StoreWorkers()
    {
        // The tables go before the data module is made: a table that is still open somewhere
        // cannot be dropped, and rows left by another test would change the counts checked here.
        vellum::test_support::DropReaderTables();
        // Built here and not in the member list, because it has to come after the drop above. It
        // works with `state`, `log` and `ui`, which are declared before it and so outlive it.
        dm = std::make_unique<Tdm>(state, log, ui);
        state.IconDir = folder.path;
        state.DataDir = folder.path;
        state.ChangeSettings([](ReaderSettings& s) {
            // Room for the tests that hand feeds to several slots at once; the largest of them
            // uses slots 1 to 6.
            s.maxused_slots = 10;
            // With this off, a successful fetch leaves the feed's own title in its row. One test
            // turns it on and sees the channel's title take its place.
            s.acfeed = false;
        });
    }
    ~StoreWorkers() override
    {
        // The workers and their sessions go before the tables.
        slots.DestroyWorkers();
    }

    // Waits until `count` workers have said their feed is done, frees their slots and gives their
    // results; fewer when a message does not come in time.
    std::vector<WorkerResult> AwaitDone(int count)
    {
        // Results are in the order the workers finish, not in slot order, so callers compare
        // totals or check each result alike.
        std::vector<WorkerResult> results;
        while (static_cast<int>(results.size()) < count) {
            // The 30 seconds are allowed for each message, not for the whole wait. A timeout is
            // recorded as a failure and ends the loop, so callers assert the size before they use
            // the results.
            auto message = port.Take(std::chrono::seconds(30));
            if (!message) {
                ADD_FAILURE() << "no word from the workers";
                break;
            }
            // Item counts and icon messages of the same passes arrive on this port too and are
            // dropped here.
            if (message->Message != WM_FEEDDONE) continue;
            // WM_FEEDDONE carries the feed in its first parameter and the slot in LParam, and the
            // slot is what leads to the worker.
            const auto slot = static_cast<int32_t>(message->LParam);
            // The result is copied while the slot is still taken; once freed, the slot can be
            // handed another feed whose pass would write a new result.
            results.push_back(slots.Worker(slot)->Result());
            while (slots.WorkerBusy(slot)) std::this_thread::yield();
            // A worker posts its message before it is idle again, hence the wait above. Freeing
            // the slot lets the next round hand a feed to the same number.
            slots.FreeSlot(slot);
        }
        return results;
    }

    // Adds an active feed with a login and returns its id. The treeid "F3" is what the stored
    // items are later expected to carry, since a worker copies it from the feed's row.
    int32_t AddFeed(const std::string& url, const std::string& title = "My feed", const std::string& lastGet = "")
    {
        vellum::TVellumTable& feeds = dm->feeds;
        feeds.Append();
        feeds.FieldByName("url")->SetAsString(url);
        feeds.FieldByName("title")->SetAsString(title);
        feeds.FieldByName("lastget")->SetAsString(lastGet);
        feeds.FieldByName("treeid")->SetAsString("F3");
        feeds.FieldByName("active")->SetAsString("Y");
        feeds.FieldByName("isfav")->SetAsString("N");
        feeds.FieldByName("r1")->SetAsString("Y");
        // ReadFeedRow gives this field back as LoginUser. Together with r1 and r3 it must come
        // through a successful update unchanged.
        feeds.FieldByName("r2")->SetAsString("user");
        feeds.FieldByName("r3")->SetAsString("secret");
        feeds.Post();
        // The id is assigned by the table when the row is posted, so it can be read only after
        // Post, while the table still stands on the new row.
        return feeds.FieldByName("id")->AsInteger();
    }
    // Writes just what the duplicate check goes by: feed, title and checksum. The link stays
    // unset, so a match in these tests never rests on it.
    void AddStoredItem(int32_t feedId, const std::string& title)
    {
        dm->fdata.Append();
        dm->fdata.FieldByName("feedid")->SetAsString(std::to_string(feedId));
        dm->fdata.FieldByName("title")->SetAsString(title);
        // The checksum must come from the worker's own function. The check looks rows up by it
        // first, so any other value would make a stored title look new.
        dm->fdata.FieldByName("tcrc")->SetAsInteger(TRSSThread::Checksum(title));
        dm->fdata.Post();
    }
    // A deletion keeps the feed and the title's checksum but not the title. The worker therefore
    // cannot tell two titles with one checksum apart here, as it can for stored items.
    void AddDeletedItem(int32_t feedId, const std::string& title)
    {
        dm->fdeleted.AppendRecord({feedId, TRSSThread::Checksum(title)});
    }

    // The feed's items, oldest first.
    std::vector<StoredRow> ItemsOf(int32_t feedId)
    {
        // A query of its own reads the table afresh, so it sees rows that workers stored through
        // their sessions and does not move the cursor of `dm->fdata`.
        TVellumQuery query;
        query.SetInMemory(true);
        // Ids grow as rows are appended, so ordering by id gives the order of storing. Tests rely
        // on it to compare whole lists of titles.
        query.SQL().SetText("SELECT * FROM fdata WHERE feedid=:feedid ORDER BY id");
        query.Params()[0].SetAsString(std::to_string(feedId));
        query.Open();
        std::vector<StoredRow> rows;
        auto text = [&](const char* name) { return query.FieldByName(name)->AsString(); };
        for (; !query.Eof(); query.Next()) {
            StoredRow r;
            r.id = query.FieldByName("id")->AsInteger();
            r.feedid = text("feedid");
            r.treeid = text("treeid");
            r.getdate = text("getdate");
            r.title = text("title");
            r.link = text("link");
            r.description = text("description");
            r.marked = text("marked");
            r.deleted = text("deleted");
            r.readed = text("readed");
            r.author = text("author");
            r.pubdate = text("pubdate");
            r.active = text("active");
            r.isfav = text("isfav");
            r.tcrc = query.FieldByName("tcrc")->AsInteger();
            r.ucrc = query.FieldByName("ucrc")->AsInteger();
            r.datalen = query.FieldByName("datalen")->AsLargeInt();
            rows.push_back(r);
        }
        return rows;
    }
    std::vector<std::string> TitlesOf(int32_t feedId)
    {
        std::vector<std::string> titles;
        for (const StoredRow& row : ItemsOf(feedId)) titles.push_back(row.title);
        return titles;
    }
    // One field of the feed's row, as text.
    std::string FeedField(int32_t feedId, const char* field)
    {
        TVellumQuery query;
        query.SetInMemory(true);
        query.SQL().SetText("SELECT * FROM feeds WHERE id=:id");
        query.Params()[0].SetAsInteger(feedId);
        query.Open();
        return query.Eof() ? "(no row)" : query.FieldByName(field)->AsString();
    }

    // Runs one pass to its end and returns the messages it posted. It overwrites `result`, so a
    // test has to check one pass before it fetches again.
    std::vector<PortMessage> Fetch(int32_t feedId, int32_t slot = 1)
    {
        return FetchFeed(slots, port, feedId, result, slot);
    }

    // The order of the members matters: they are destroyed from the last to the first, so `slots`
    // goes before the services it uses, and those before the state, log, clock and port they refer
    // to.
    ScratchFolder folder{"store"};
    ReaderState state;
    RecordingLog log;
    RecordingUi ui;
    std::unique_ptr<Tdm> dm;
    MessageQueue port;
    // Time stands still at 10:20:30 on 4 May 2005, which is why getdate and lastget can be
    // compared with "20050504102030" exactly.
    FixedClock clock{tw::EncodeDate(2005, 5, 4) + tw::EncodeTime(10, 20, 30, 0)};
    FakeWeb web;
    // The getter factory below reads this flag when it is called, so a test that wants HTTP sets
    // it before its first fetch.
    bool realGetters = false;
    WorkerServices services{state, port, log, clock, MakeWorkerStore, [this]() -> std::unique_ptr<IFeedGetter> {
                                if (realGetters) return std::make_unique<HttpFeedGetter>();
                                return std::make_unique<FakeGetter>(web);
                            }};
    WorkerResult result;
    WorkerSlots slots{services};
};

} // namespace

// Three items are served: "known" is in the table, "deleted" is in the deletions, and "fresh" is
// held by another feed alone. One is stored and two count as known, so deletions add to KnownCount
// as stored items do.
TEST_F(StoreWorkers, KnownAndDeletedItemsAreSkippedAndTheNewOneStoredWhole)
{
    const int32_t feed = AddFeed("http://example.org/1.xml", "One", "20050101000000");
    const int32_t other = AddFeed("http://example.org/2.xml", "Two", "20050101000000");
    AddStoredItem(feed, "known");
    AddStoredItem(other, "fresh");  // another feed's item with a title of this feed
    AddDeletedItem(feed, "deleted");
    web.Serve("http://example.org/1.xml",
              "<?xml version=\"1.0\"?><rss version=\"2.0\"><channel><title>c</title>"
              "<item><title>known</title><link>http://example.org/other</link></item>"
              "<item><title>fresh</title><link>http://example.org/fresh</link><description>body</description>"
              "<author>me@example.org</author><pubDate>Wed, 04 May 2005 08:00:00 GMT</pubDate></item>"
              "<item><title>deleted</title><link>l</link></item></channel></rss>");

    // The count is the first message of the pass and carries the feed and the number of items
    // stored, not the three served.
    EXPECT_EQ(Fetch(feed).front(), (PortMessage{WM_FEEDCOUNT, feed, 1}));
    EXPECT_EQ(result.ResultCode, ResultOk);
    EXPECT_EQ(result.StoredCount, 1);
    EXPECT_EQ(result.KnownCount, 2);
    const auto rows = ItemsOf(feed);
    ASSERT_EQ(rows.size(), 2u);
    // Row 0 is the "known" item the test wrote, with the lower id; the worker's item follows it.
    const StoredRow& row = rows[1];
    // The new ids come as a bracketed list, here with a single id and no comma.
    EXPECT_EQ(result.NewItemIds, "[" + std::to_string(row.id) + "]");
    EXPECT_EQ(row.feedid, std::to_string(feed));
    EXPECT_EQ(row.treeid, "F3");
    // The moment of the fetch by the fixed clock, written as year, month, day, hour, minute and
    // second.
    EXPECT_EQ(row.getdate, "20050504102030");
    EXPECT_EQ(row.title, "fresh");
    EXPECT_EQ(row.tcrc, TRSSThread::Checksum("fresh"));
    EXPECT_EQ(row.link, "http://example.org/fresh");
    // The link has a checksum of its own, made by the same function as the title's.
    EXPECT_EQ(row.ucrc, TRSSThread::Checksum("http://example.org/fresh"));
    EXPECT_EQ(row.description, "body");
    // The length of "body" in bytes.
    EXPECT_EQ(row.datalen, 4);
    EXPECT_EQ(row.author, "me@example.org");
    // The check stops at the form, 14 characters as in getdate, and does not pin the hour stored
    // for a GMT date.
    EXPECT_EQ(row.pubdate.size(), 14u);
    EXPECT_EQ(row.marked, "N");
    EXPECT_EQ(row.deleted, "N");
    EXPECT_EQ(row.readed, "N");
    EXPECT_EQ(row.active, "Y");
    EXPECT_EQ(row.isfav, "N");

    // The next fetch finds every item stored or deleted.
    Fetch(feed);
    // "fresh" has moved from new to known: 1 stored + 1 deleted before, and itself, make 3.
    EXPECT_EQ(result.StoredCount, 0);
    EXPECT_EQ(result.KnownCount, 3);
    EXPECT_EQ(ItemsOf(feed).size(), 2u);
}

TEST_F(StoreWorkers, TheCategoryFollowsTheDescriptionAndDataLenCountsOnlyTheDescription)
{
    const int32_t feed = AddFeed("http://example.org/1.xml");
    web.Serve("http://example.org/1.xml", Rss("c", {{"with", "l", "text", "Sport"}}));
    Fetch(feed);
    const auto rows = ItemsOf(feed);
    ASSERT_EQ(rows.size(), 1u);
    // The category is joined to the text by a carriage return and a marker, so whoever reads the
    // field can split it again. The field holds 4 + 1 + 11 + 5 = 21 bytes, while datalen stays 4.
    EXPECT_EQ(rows[0].description, "text\r<@SUBJECT@>Sport");
    EXPECT_EQ(rows[0].datalen, 4);
}

// Without an answer from the duplicate check the worker cannot tell new items from old ones. It
// takes all three as known, so nothing is stored twice, and the pass still ends as a success.
TEST_F(StoreWorkers, AFailingDuplicateCheckLogsOneLineAndStoresNothing)
{
    struct Case {
        const char* table;
        const char* line;
    };
    // The two lookups, in deletions and in stored items, have different log lines. The number in
    // both agrees with the three items served.
    for (const Case c : {Case{"fdeleted", "THREADEX[fdeleted existence|ic:3|"},
                         Case{"fdata", "THREADEX[check fdata existence|ic:3|"}}) {
        SCOPED_TRACE(c.table);
        const int32_t feed = AddFeed("http://example.org/1.xml");
        web.Serve("http://example.org/1.xml", Rss("c", {{"a", "l", "", ""}, {"b", "l", "", ""}, {"c", "l", "", ""}}));
        // The check's table goes missing under the worker.
        vellum::TVellumTable& table = *dm->TableNamed(c.table);
        // The module's own table has to be closed first, for a table in use cannot be dropped.
        table.Close();
        table.DeleteTable();
        // The log runs on through both rounds of the loop, so lines are counted from here.
        const size_t before = log.Written().size();
        // Both messages still come, with a count of 0; the 1 in WM_FEEDDONE is the slot. A window
        // waiting for the end of the pass is not left hanging.
        EXPECT_EQ(Fetch(feed), (std::vector<PortMessage>{{WM_FEEDCOUNT, feed, 0}, {WM_FEEDDONE, feed, 1}}));
        const auto written = log.Written();
        // One line for the whole check, not one for each of the three items. The assertion also
        // guards the call of back() below.
        ASSERT_EQ(written.size(), before + 1);
        EXPECT_EQ(written.back().rfind(c.line, 0), 0u) << written.back();
        EXPECT_EQ(result.ResultCode, ResultOk);
        EXPECT_EQ(result.KnownCount, 3);
        // ItemsOf needs the fdata table to exist, and the second round needs fdeleted back, so
        // that just one of the checks fails in each round.
        table.Open();  // made anew from its declaration
        EXPECT_TRUE(ItemsOf(feed).empty());
    }
}

TEST_F(StoreWorkers, FailuresCountUpInTheRowAndASuccessResetsItKeepingTheLogin)
{
    const int32_t feed = AddFeed("http://example.org/1.xml", "Mine", "20050101000000");
    web.Fail("http://example.org/1.xml", 404, "HTTP/1.1 404 Not Found");
    // Each failed pass adds one to ecnt in the row. The flag in the shared state must turn on in
    // the very pass whose count reaches FailingThreshold, not one later.
    for (int32_t failures = 1; failures <= 3; ++failures) {
        Fetch(feed);
        EXPECT_EQ(result.ResultCode, ResultHttpError);
        EXPECT_EQ(FeedField(feed, "ecnt"), std::to_string(failures));
        EXPECT_EQ(state.FeedFailing.Get(feed), failures >= FailingThreshold);
    }
    // This is the code of an HTTP error, not the three failures counted above; a feed that failed
    // once has "3" here as well.
    EXPECT_EQ(FeedField(feed, "lastresult"), "3");
    // A failed fetch moves the time of the last fetch on too.
    EXPECT_EQ(FeedField(feed, "lastget"), "20050504102030");

    web.Serve("http://example.org/1.xml",
              "<?xml version=\"1.0\" encoding=\"windows-1250\"?><rss version=\"2.0\"><channel><title>Theirs</title>"
              "<link>http://example.org/</link><description>About</description><language>cs</language>"
              "<copyright>Copyright 2005</copyright>"
              "<image><title>Logo</title><url>http://example.org/l.png</url><width>88</width></image>"
              "<item><title>a</title></item></channel></rss>");
    Fetch(feed);
    EXPECT_EQ(result.ResultCode, ResultOk);
    EXPECT_FALSE(state.FeedFailing.Get(feed));
    // What a success writes and what it leaves alone: the count and result go back to 0, the
    // channel's data fills the row, while the title "Mine" and the login in r1 to r3 stay.
    const std::pair<const char*, const char*> expected[] = {
        {"title", "Mine"}, {"ecnt", "0"},         {"lastresult", "0"},          {"encoding", "windows-1250"},
        {"link", "http://example.org/"},          {"description", "About"},     {"language", "cs"},
        {"copyright", "Copyr"} /* cut to its field */,          {"ititle", "Logo"},           {"iurl", "http://example.org/l.png"},
        {"iwidth", "88"}, {"r1", "Y"},           {"r2", "user"},               {"r3", "secret"},
    };
    for (const auto& [field, value] : expected) EXPECT_EQ(FeedField(feed, field), value) << field;

    // The same document is fetched again with the setting on, so the changed title can come from
    // nothing but the setting.
    state.ChangeSettings([](ReaderSettings& s) { s.acfeed = true; });
    Fetch(feed);
    EXPECT_EQ(FeedField(feed, "title"), "Theirs");
    EXPECT_EQ(result.Title, "Theirs");
}

// The feed's row keeps the charsets its items were read in before the one stored, newest first:
// its one item, in windows-1251, is stored once whatever its declaration says.
TEST_F(StoreWorkers, TheRowKeepsEveryCharsetTheFeedWasReadIn)
{
    const int32_t feed = AddFeed("http://example.org/1.xml", "Mine", "20050101000000");
    // The charset just used goes to the front and loses its older entry. Labels are compared
    // without regard to case: "WINDOWS-1251" replaces "windows-1251" and moves ahead of
    // iso-8859-5, in the spelling declared last.
    const struct {
        const char* declared;
        const char* charsets;
    } checks[] = {
        {"windows-1251", "windows-1251"},
        {"koi8-r", "koi8-r windows-1251"},
        {"koi8-r", "koi8-r windows-1251"},
        {"iso-8859-5", "iso-8859-5 koi8-r windows-1251"},
        {"WINDOWS-1251", "WINDOWS-1251 iso-8859-5 koi8-r"},
        {"koi8-r", "koi8-r WINDOWS-1251 iso-8859-5"},
    };
    for (const auto& check : checks) {
        // The title's bytes never change and spell "Новости" in windows-1251. Declared as koi8-r
        // they read as other letters, so the item is recognised only through its reading in a
        // charset from the row's list.
        web.Serve("http://example.org/1.xml",
                  std::string("<?xml version=\"1.0\" encoding=\"") + check.declared +
                      "\"?><rss version=\"2.0\"><channel><title>T</title>"
                      "<item><title>\xCD\xEE\xE2\xEE\xF1\xF2\xE8</title></item></channel></rss>");
        Fetch(feed);
        EXPECT_EQ(result.ResultCode, ResultOk) << check.declared;
        EXPECT_EQ(FeedField(feed, "encoding"), check.declared);
        EXPECT_EQ(FeedField(feed, "charsets"), check.charsets) << check.declared;
        // One title, still in its first reading: a later declaration neither adds a second copy
        // nor rewrites the first.
        EXPECT_EQ(TitlesOf(feed), std::vector<std::string>{"Новости"}) << check.declared;
    }
}

TEST_F(StoreWorkers, TheFeedsFilterChoiceComesFromItsRows)
{
    const int32_t feed = AddFeed("http://example.org/1.xml");
    // Each row ties a feed to the Fid of one filter, so this feed gets filter 7 and not 8.
    dm->fselect.AppendRecord({feed, 7});
    dm->fselect.AppendRecord({feed + 1, 8});  // another feed's choice
    TFilter keep;
    keep.Fid = 7;
    keep.Active = true;
    keep.Keywords = "linux;";
    keep.Occurs = true;
    keep.OnlyValid = true;
    TFilter mark = keep;
    mark.Fid = 8;
    mark.OnlyValid = false;
    // With no keywords and AutoMark on, this filter would show itself by marking items if it were
    // wrongly applied to this feed. The "N" checked at the end rules that out.
    mark.Keywords = "";
    mark.AutoMark = true;
    // Filters are published as one constant set behind a shared pointer, so a worker reading the
    // old set is not disturbed by a new one. This has to come before the fetch.
    state.PublishFilters(std::make_shared<const TFilterSet>(std::vector<TFilter>{keep, mark}));
    web.Serve("http://example.org/1.xml", Rss("c", {{"Linux news", "l", "", ""}, {"Other", "l", "", ""}}));
    Fetch(feed);
    EXPECT_EQ(result.StoredCount, 1);
    // "Other" has no "linux" in it and is filtered out; "Linux news" matches although its case
    // differs from the keyword's.
    EXPECT_EQ(result.FilteredCount, 1);
    const auto rows = ItemsOf(feed);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].title, "Linux news");
    EXPECT_EQ(rows[0].marked, "N");
}

// ---------------------------------------------------------------------------------------------
// A checksum match is a known item only when the titles agree

TEST_F(StoreWorkers, TwoTitlesWithOneChecksumAreBothStoredInOneFetchAndInTwo)
{
    const auto [first, second] = CollidingTitles();
    // The test proves nothing unless the pair differs in text and agrees in checksum, so both are
    // made sure of first.
    ASSERT_NE(first, second);
    ASSERT_EQ(TRSSThread::Checksum(first), TRSSThread::Checksum(second));

    const int32_t together = AddFeed("http://example.org/1.xml");
    web.Serve("http://example.org/1.xml", Rss("c", {{first, "l", "", ""}, {second, "l", "", ""}}));
    Fetch(together);
    EXPECT_EQ(result.StoredCount, 2);
    // Feeds list the newest item first and the worker appends from the end of the list, so the
    // item served last gets the lowest id.
    EXPECT_EQ(TitlesOf(together), (std::vector<std::string>{second, first}));

    const int32_t apart = AddFeed("http://example.org/2.xml");
    web.Serve("http://example.org/2.xml", Rss("c", {{first, "l", "", ""}}));
    Fetch(apart);
    // Now the second title meets a stored row with its checksum but another text, and must be
    // stored, while the first matches in both and is known.
    web.Serve("http://example.org/2.xml", Rss("c", {{second, "l", "", ""}, {first, "l", "", ""}}));
    Fetch(apart);
    EXPECT_EQ(result.StoredCount, 1);
    EXPECT_EQ(result.KnownCount, 1);
    EXPECT_EQ(TitlesOf(apart), (std::vector<std::string>{first, second}));
}

TEST_F(StoreWorkers, TheSameTitleInALaterFetchIsStoredOnce)
{
    // A long title is compared by the part the field keeps, cut before a character it would split.
    const std::string longTitle = std::string(199, 'x') + "\xC3\xA9" + "tail";
    const int32_t feed = AddFeed("http://example.org/1.xml");
    web.Serve("http://example.org/1.xml", Rss("c", {{"same", "l", "", ""}, {longTitle, "l", "", ""}}));
    Fetch(feed);
    EXPECT_EQ(result.StoredCount, 2);
    // "same" comes back with a new link; a title already stored makes the item known whatever its
    // link.
    web.Serve("http://example.org/1.xml",
              Rss("c", {{"same", "http://example.org/new-link", "", ""}, {longTitle, "l", "", ""}}));
    Fetch(feed);
    EXPECT_EQ(result.StoredCount, 0);
    EXPECT_EQ(result.KnownCount, 2);
    EXPECT_EQ(TitlesOf(feed), (std::vector<std::string>{std::string(199, 'x'), "same"}));
}

// The deletion was of another title, but its checksum is all that is kept, so this one is dropped
// with it. A stored item with the same checksum would not have this effect, as its title can be
// compared.
TEST_F(StoreWorkers, ATitleWhoseChecksumWasDeletedIsStillDropped)
{
    const auto [first, second] = CollidingTitles();
    const int32_t feed = AddFeed("http://example.org/1.xml");
    AddDeletedItem(feed, first);
    web.Serve("http://example.org/1.xml", Rss("c", {{second, "l", "", ""}}));
    Fetch(feed);
    EXPECT_EQ(result.StoredCount, 0);
    EXPECT_EQ(result.KnownCount, 1);
    EXPECT_TRUE(ItemsOf(feed).empty());
}

// Titles were cleaned once with the entities decoded before the tags went, and only ten names
// known: items stored or deleted then keep those titles, and fetched again they are not new.
TEST_F(StoreWorkers, ItemsStoredWithTitlesCleanedTheEarlierWayAreStillKnown)
{
    const int32_t feed = AddFeed("http://example.org/1.xml", "One", "20050101000000");
    // The titles as the earlier cleaning gave them.
    AddStoredItem(feed, "Caf&eacute;s raise prices");
    // Here "&lt;b&gt;" became a tag and was then removed with the tags. Cleaned today the title is
    // "Use <b> for bold", so the worker has to look for the older form as well.
    AddStoredItem(feed, "Use for bold");
    AddStoredItem(feed, "Fish & chips");
    AddStoredItem(feed, "Two lines");
    // "5 &lt; 6 &gt; 4" was decoded to "5 < 6 > 4", and "< 6 >" was then taken for a tag. A
    // deletion holds a checksum alone, so the earlier form must be worked out again to find it.
    AddDeletedItem(feed, "5 4");
    // The titles are escaped twice: reading the XML turns "&amp;lt;" into "&lt;", and it is that
    // text which the title cleaning gets.
    web.Serve("http://example.org/1.xml",
              Rss("c", {{"Caf&amp;eacute;s raise prices", "l1", "", ""},
                        {"Use &amp;lt;b&amp;gt; for bold", "l2", "", ""},
                        {"Fish &amp;amp; chips", "l3", "", ""},
                        {"&amp;lt;p&amp;gt;Two&amp;lt;/p&amp;gt;&amp;lt;p&amp;gt;lines&amp;lt;/p&amp;gt;", "l6", "", ""},
                        {"5 &amp;lt; 6 &amp;gt; 4", "l4", "", ""},
                        {"Cr&amp;egrave;me br&amp;ucirc;l&amp;eacute;e", "l5", "", ""}}));
    // In the first pass four stored items and one deleted are known and one is new; in the second
    // the new one is known as well, which makes six.
    const std::pair<int32_t, int32_t> storedAndKnown[] = {{1, 5}, {0, 6}};
    for (const auto& [stored, known] : storedAndKnown) {
        Fetch(feed);
        EXPECT_EQ(result.StoredCount, stored);
        EXPECT_EQ(result.KnownCount, known);
    }
    // Nothing stored is rewritten; the new item has its title as cleaned now.
    const auto rows = ItemsOf(feed);
    EXPECT_EQ(TitlesOf(feed), (std::vector<std::string>{"Caf&eacute;s raise prices", "Use for bold", "Fish & chips",
                                                        "Two lines", "Crème brûlée"}));
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_EQ(rows[4].tcrc, TRSSThread::Checksum("Crème brûlée"));
}

// Titles were cleaned too with every "<" taken for a tag, numeric references by the old rule and
// Atom's plain text as HTML: items stored or deleted so are not new when fetched again.
TEST_F(StoreWorkers, ItemsStoredBeforeTitlesWereReadAsABrowserReadsThemAreStillKnown)
{
    const int32_t feed = AddFeed("http://example.org/1.xml", "One", "20050101000000");
    // The titles as the cleaning before gave them.
    AddStoredItem(feed, "x bold after");
    AddStoredItem(feed, "Tom the film");
    AddStoredItem(feed, "asb");
    AddDeletedItem(feed, "69 2025");
    // In the first title, taking every "<" for a tag removed everything from "< y, and <b>" on,
    // and left "x bold after". Today the "<" before a space stays text, so the two cleanings give
    // different titles.
    web.Serve("http://example.org/1.xml", Rss("c", {{"x &lt; y, and &lt;b&gt;bold&lt;/b&gt; after", "l1", "", ""},
                                                    {"Tom &amp;#38 Jerry; the film", "l2", "", ""},
                                                    {"a&lt;script&gt;s&lt;/script&gt;b", "l3", "", ""},
                                                    {"&amp;#169 2025", "l4", "", ""},
                                                    {"C&amp;#Sharp", "l5", "", ""}}));
    const std::pair<int32_t, int32_t> storedAndKnown[] = {{1, 4}, {0, 5}};
    for (const auto& [stored, known] : storedAndKnown) {
        Fetch(feed);
        EXPECT_EQ(result.StoredCount, stored);
        EXPECT_EQ(result.KnownCount, known);
    }
    // "C&#Sharp" holds no number after "&#", so it stays as written; it is the one title with no
    // earlier row or deletion.
    EXPECT_EQ(TitlesOf(feed), (std::vector<std::string>{"x bold after", "Tom the film", "asb", "C&#Sharp"}));

    const int32_t atom = AddFeed("http://example.org/atom.xml", "Two", "20050101000000");
    // An Atom title without a type is plain text, so its "<" and "<b>" are characters of the
    // title. Read as HTML, the part from "< b <b>" and the closing tag were removed, which left
    // "if a x".
    AddStoredItem(atom, "if a x");
    web.Serve("http://example.org/atom.xml",
              "<feed xmlns=\"http://www.w3.org/2005/Atom\"><title>Two</title>"
              "<entry><title>if a &lt; b &lt;b&gt;x&lt;/b&gt;</title></entry>"
              "<entry><title type=\"text\">1 &lt; 2 &lt;i&gt;</title></entry></feed>");
    Fetch(atom);
    EXPECT_EQ(result.StoredCount, 1);
    EXPECT_EQ(result.KnownCount, 1);
    // The second entry has its type given and is new; its "<i>" is kept as text.
    EXPECT_EQ(TitlesOf(atom), (std::vector<std::string>{"if a x", "1 < 2 <i>"}));
}

// Characters U+0080 to U+009F stayed in titles before they were read as Windows-1252's: items
// stored or deleted with them are not new when fetched again.
TEST_F(StoreWorkers, ItemsStoredBeforeC1CharactersWereReadAsWindows1252AreStillKnown)
{
    const int32_t feed = AddFeed("http://example.org/1.xml", "One", "20050101000000");
    AddStoredItem(feed, "Price \u00805");
    // This title was cleaned of its tags but kept U+0096, so the worker must recognise it with the
    // tag rules of today and the character rule of before.
    AddStoredItem(feed, "x < y \u0096 z");
    AddDeletedItem(feed, "Don\u0092t");
    // The references name 128, 150 and 146, which are read now as the Windows-1252 characters "€",
    // "–" and "’". The rows above hold the control characters of the same numbers.
    web.Serve("http://example.org/1.xml", Rss("c", {{"Price &#128;5", "l1", "", ""},
                                                    {"x &lt; y &#150; &lt;p&gt;z&lt;/p&gt;", "l2", "", ""},
                                                    {"Don&#x92;t", "l3", "", ""},
                                                    {"New &#150; one", "l4", "", ""}}));
    Fetch(feed);
    EXPECT_EQ(result.StoredCount, 1);
    EXPECT_EQ(result.KnownCount, 3);
    EXPECT_EQ(TitlesOf(feed), (std::vector<std::string>{"Price \u00805", "x < y \u0096 z", "New – one"}));
}

TEST_F(StoreWorkers, AnItemTheTableRefusesIsSkippedAndTheNextOneStored)
{
    // A unique title refuses "b": another feed holds it already.
    dm->fdata.Close();
    TVellumQuery index;
    index.SetInMemory(true);
    index.SQL().SetText("CREATE UNIQUE INDEX uniquetitle ON fdata (title)");
    index.ExecSQL();
    dm->fdata.Open();
    // The index covers titles across feeds, but the duplicate check looks at one feed. So "b"
    // passes the check as new and is refused only when it is appended.
    const int32_t other = AddFeed("http://example.org/other.xml");
    AddStoredItem(other, "b");

    const int32_t feed = AddFeed("http://example.org/1.xml");
    web.Serve("http://example.org/1.xml", Rss("c", {{"a", "l", "", ""}, {"b", "l", "", ""}, {"c", "l", "", ""}}));
    Fetch(feed);
    EXPECT_EQ(result.StoredCount, 2);
    // Items are appended as "c", "b", "a": the refusal falls in the middle, and "a" after it shows
    // that the pass went on with the table usable.
    EXPECT_EQ(TitlesOf(feed), (std::vector<std::string>{"c", "a"}));
    EXPECT_EQ(TitlesOf(other), std::vector<std::string>{"b"});
}

// ---------------------------------------------------------------------------------------------
// The same feed refreshed again and again by one worker, whose statements outlive its passes

TEST_F(StoreWorkers, RefreshesOfOneFeedStoreEachNewItemOnceAndKeepTheRowsAsFirstStored)
{
    const int32_t feed = AddFeed("http://example.org/1.xml", "One", "20050101000000");
    AddDeletedItem(feed, "deleted");
    // Gives the items newest first, as a feed lists them; the highest number stands at index 0.
    auto items = [](int from, int to) {
        std::vector<Item> list;
        for (int i = to; i >= from; --i) list.push_back({"item " + std::to_string(i), "l" + std::to_string(i), "d", ""});
        return list;
    };
    struct Step {
        std::vector<Item> served;
        int32_t stored, known;
    };
    // Four items from 4 down to 1, so index 3 is item 1.
    std::vector<Item> changed = items(1, 4);
    changed[3].link = "http://example.org/changed";  // item 1 again under a new link and text
    changed[3].description = "changed";
    std::vector<Item> withDeleted = items(1, 5);
    withDeleted.push_back({"deleted", "l", "", ""});
    // Known counts include the deletion: the fourth step serves items 1 to 5 and the deleted one,
    // so 5 is new and the other five are known. The last serves 61 items, 150 to 210, of which 201
    // to 210 are new and 51 known.
    const Step steps[] = {
        {items(1, 3), 3, 0}, {items(1, 3), 0, 3},     {changed, 1, 3}, {withDeleted, 1, 5}, {items(1, 200), 195, 5},
        {items(1, 200), 0, 200}, {items(150, 210), 10, 51},
    };
    for (size_t n = 0; n < std::size(steps); ++n) {
        SCOPED_TRACE("fetch " + std::to_string(n + 1));
        web.Serve("http://example.org/1.xml", Rss("c", steps[n].served));
        Fetch(feed);
        EXPECT_EQ(result.ResultCode, ResultOk) << result.ErrorText;
        EXPECT_EQ(result.StoredCount, steps[n].stored);
        EXPECT_EQ(result.KnownCount, steps[n].known);
    }
    // Oldest first, each title once, the first copy of each as it was stored.
    const auto rows = ItemsOf(feed);
    // The steps store 3 + 1 + 1 + 195 + 10 items.
    ASSERT_EQ(rows.size(), 210u);
    for (size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].title, "item " + std::to_string(i + 1));
        // Item 1 keeps the link "l1" and the text "d" of its first copy, although the third step
        // served it changed.
        EXPECT_EQ(rows[i].link, "l" + std::to_string(i + 1));
        EXPECT_EQ(rows[i].description, "d");
        EXPECT_EQ(rows[i].feedid, std::to_string(feed));
    }
    EXPECT_EQ(FeedField(feed, "ecnt"), "0");
    EXPECT_EQ(FeedField(feed, "lastresult"), "0");
}

TEST_F(StoreWorkers, AWaitingWorkerHoldsNoTable)
{
    const int32_t feed = AddFeed("http://example.org/1.xml");
    // With a filter choice in place the pass has a row to read from fselect too, so that table is
    // among those it used.
    dm->fselect.AppendRecord({feed, 1});
    web.Serve("http://example.org/1.xml", Rss("c", {{"a", "l", "", ""}, {"b", "l", "", ""}}));
    Fetch(feed);
    ASSERT_EQ(result.StoredCount, 2);
    // Every table the pass read or wrote can be dropped while the worker waits for its next feed.
    for (const char* name : {"feeds", "fdata", "fdeleted", "fselect"}) {
        SCOPED_TRACE(name);
        vellum::TVellumTable& table = *dm->TableNamed(name);
        // The module's own use of the table ends here; from now on a refusal to drop it could come
        // only from the worker's side.
        table.Close();
        EXPECT_NO_THROW(table.DeleteTable());
        // Opening makes the dropped table anew, so the module is whole again for the next round.
        table.Open();
    }
}

TEST_F(StoreWorkers, AStoreKeepsItsStatementsFromPassToPassAndReadsTheTablesAsTheyAreUntilItLetsGo)
{
    const int32_t feed = AddFeed("http://example.org/1.xml");
    const int32_t checksum = TRSSThread::Checksum("a");
    // The store is driven by hand on the test's thread, without a worker, to separate what EndPass
    // gives up from what LetGo gives up.
    TWorkerStore store;
    // The calls follow a worker's pass: read the feed and its filters, look for known items,
    // append, write the row, end. The number returned is taken before the append, so it counts
    // rows from earlier passes and from others.
    auto pass = [&](const std::string& title) {
        FeedInfo row;
        EXPECT_TRUE(store.ReadFeedRow(feed, row));
        EXPECT_TRUE(store.ReadFilterChoice(feed).empty());
        const size_t known = store.FindStoredItems(feed, {checksum}).size();
        store.OpenItems();
        NewItemRow item;
        item.FeedId = feed;
        item.Title = title;
        item.Tcrc = checksum;
        store.AppendItem(item);
        store.CloseItems();
        EXPECT_TRUE(store.UpdateFeedSuccess(feed, {}));
        store.EndPass();
        return known;
    };
    EXPECT_EQ(pass("a"), 0u);
    // Between passes the statements keep their tables: dropping one is refused.
    vellum::TVellumTable& fdata = *dm->TableNamed("fdata");
    fdata.Close();
    // The module has closed its table, so what refuses the drop is the store, whose prepared
    // statements stay through EndPass.
    EXPECT_ANY_THROW(fdata.DeleteTable());
    fdata.Open();
    // What others write between passes is what the next pass reads.
    vellum::test_support::RunSql("INSERT INTO fdata (feedid, title, tcrc) VALUES ('" + std::to_string(feed) +
                                 "', 'a', " + std::to_string(checksum) + ")");
    // One row from the first pass and one from the statement above; this pass then appends its
    // own, which makes three.
    EXPECT_EQ(pass("a"), 2u);
    EXPECT_EQ(store.FindStoredItems(feed, {checksum}).size(), 3u);
    // Let go, every table can go; the next pass prepares its statements on the new tables.
    store.LetGo();
    for (const char* name : {"feeds", "fdata", "fselect", "fdeleted"}) {
        SCOPED_TRACE(name);
        vellum::TVellumTable& table = *dm->TableNamed(name);
        table.Close();
        EXPECT_NO_THROW(table.DeleteTable());
        table.Open();
    }
    FeedInfo row;
    // The new feeds table is empty, so a kept statement on the old one would show itself by still
    // finding the row.
    EXPECT_FALSE(store.ReadFeedRow(feed, row));
    EXPECT_TRUE(store.FindStoredItems(feed, {checksum}).empty());
    store.OpenItems();
    NewItemRow item;
    item.FeedId = feed;
    item.Title = "a";
    item.Tcrc = checksum;
    store.AppendItem(item);
    store.CloseItems();
    // The row just appended is found within the same pass, as soon as the items are closed.
    EXPECT_EQ(store.FindStoredItems(feed, {checksum}).size(), 1u);
    store.EndPass();
}

TEST_F(StoreWorkers, ADuplicateCheckOfMoreChecksumsThanOneRunTakesFindsEveryRowOfTheFeed)
{
    TWorkerStore store;
    // More than two full runs, so the store has to split the list in at least three and join what
    // they find.
    constexpr int Items = static_cast<int>(TWorkerStore::CheckListLimit) * 2 + 50;
    std::vector<int32_t> checksums;
    std::set<int32_t> ids;
    store.OpenItems();
    for (int i = 0; i < Items; ++i) {
        // Both feeds get the same titles, so the checksums alone match twice as many rows as asked
        // for, and the feed has to narrow them down.
        for (int32_t feed : {1, 2}) {
            NewItemRow row;
            row.FeedId = feed;
            row.Title = "title " + std::to_string(i);
            row.Tcrc = TRSSThread::Checksum(row.Title);
            const int32_t id = store.AppendItem(row);
            if (feed == 1) ids.insert(id);
        }
        checksums.push_back(TRSSThread::Checksum("title " + std::to_string(i)));
        // The list is twice as long as the number of titles, and a repeat can lie on both sides of
        // the border between two runs.
        checksums.push_back(checksums.back());  // a repeated checksum is asked for once
        dm->fdeleted.AppendRecord({1, checksums.back()});
    }
    store.CloseItems();
    std::set<int32_t> found;
    for (const StoredItemKey& row : store.FindStoredItems(1, checksums)) {
        // The insertion fails if a row comes back twice, as it would when one checksum was asked
        // for in two runs.
        EXPECT_TRUE(found.insert(row.Id).second) << row.Id;
        EXPECT_EQ(row.Tcrc, TRSSThread::Checksum(row.Title));
    }
    EXPECT_EQ(found, ids);
    EXPECT_EQ(store.FindDeletedItems(1, checksums).size(), static_cast<size_t>(Items));
    EXPECT_TRUE(store.FindDeletedItems(2, checksums).empty());
    // A list of one checksum, and none.
    const int32_t seventh = TRSSThread::Checksum("title 7");
    // Each title put its checksum in the list twice, so half the count is the number of titles
    // sharing it. This holds even if another title happens to have the checksum of "title 7".
    EXPECT_EQ(store.FindStoredItems(2, {seventh}).size(),
              static_cast<size_t>(std::count(checksums.begin(), checksums.end(), seventh) / 2));
    // An empty list gives an empty answer and not all rows of the feed.
    EXPECT_TRUE(store.FindStoredItems(1, {}).empty());
    store.EndPass();
}

TEST_F(StoreWorkers, TheRowWrittenAtThePassEndKeepsWhatOthersChangedSinceItWasRead)
{
    dm->feeds.Append();
    dm->feeds.FieldByName("url")->SetAsString("http://example.org/1.xml");
    dm->feeds.FieldByName("r2")->SetAsString("user");
    dm->feeds.Post();
    const int32_t feed = dm->feeds.FieldByName("id")->AsInteger();

    TWorkerStore store;
    // The second pass uses the statements left from the first, so it also shows that a kept
    // statement does not hand back the row as it was read before.
    for (int pass = 1; pass <= 2; ++pass) {
        SCOPED_TRACE(pass);
        FeedInfo row;
        ASSERT_TRUE(store.ReadFeedRow(feed, row));
        // The login read is the one the first pass's edit left, "other 1".
        EXPECT_EQ(row.LoginUser, pass == 1 ? "user" : "other 1");
        // The user edits the feed while the worker downloads it.
        vellum::test_support::RunSql("UPDATE feeds SET r2='other " + std::to_string(pass) + "' WHERE id=" +
                                     std::to_string(feed));
        FeedSuccessUpdate update;
        update.Link = "http://example.org/" + std::to_string(pass);
        // The pass number completes the seconds: "20050504102031", then "20050504102032".
        update.LastGet = "2005050410203" + std::to_string(pass);
        ASSERT_TRUE(store.UpdateFeedSuccess(feed, update));
        store.EndPass();
        // The edit and the worker's update both survive. A store that wrote back the whole row it
        // had read would put the old login here.
        EXPECT_EQ(vellum::test_support::RowsOf("r2,link,lastget", "feeds"),
                  std::vector<std::string>{"other " + std::to_string(pass) + "|" + update.Link + "|" + update.LastGet});
    }
    // A row the user deleted meanwhile is not written.
    FeedInfo row;
    ASSERT_TRUE(store.ReadFeedRow(feed, row));
    vellum::test_support::RunSql("DELETE FROM feeds");
    // An empty optional tells the worker there was no row to count the failure in; otherwise the
    // new count would be returned.
    EXPECT_FALSE(store.UpdateFeedFailure(feed, "20050504102030", 3).has_value());
    store.EndPass();
}

// ---------------------------------------------------------------------------------------------
// Several workers at once

TEST_F(StoreWorkers, WorkersOnSeveralThreadsStoreEveryFeedOnce)
{
    // Six feeds stay below the ten slots the fixture allows, so each has a worker of its own.
    constexpr int32_t Feeds = 6;
    constexpr int Items = 40;
    std::vector<int32_t> ids;
    for (int32_t n = 1; n <= Feeds; ++n) {
        const std::string url = "http://example.org/" + std::to_string(n);
        ids.push_back(AddFeed(url, "Feed", "20050101000000"));
        std::vector<Item> items;
        // All feeds serve the same titles, so a check that ignored the feed would take one feed's
        // items for another's.
        for (int i = 0; i < Items; ++i) items.push_back({"item " + std::to_string(i), "l", "body", ""});
        web.Serve(url, Rss("c", items));
    }
    ASSERT_TRUE(slots.CreateWorkers());
    for (int round = 0; round < 2; ++round) {
        // Slots are numbered from 1, the ids from 0. All feeds are handed over before any result
        // is awaited, so that the passes overlap.
        for (int32_t n = 0; n < Feeds; ++n) ASSERT_TRUE(slots.HandOver(n + 1, ids[static_cast<size_t>(n)]));
        int32_t stored = 0;
        const std::vector<WorkerResult> results = AwaitDone(Feeds);
        ASSERT_EQ(results.size(), static_cast<size_t>(Feeds));
        for (const WorkerResult& r : results) {
            EXPECT_EQ(r.ResultCode, ResultOk) << r.ErrorText;
            stored += r.StoredCount;
        }
        // The first round stores 6 * 40 = 240 items. The second serves the same feeds and must
        // store none, although the workers wrote to one table at the same time.
        EXPECT_EQ(stored, round == 0 ? Feeds * Items : 0);
    }
    std::set<int32_t> itemIds;
    for (int32_t id : ids) {
        const auto rows = ItemsOf(id);
        EXPECT_EQ(rows.size(), static_cast<size_t>(Items));
        for (const StoredRow& row : rows) itemIds.insert(row.id);
    }
    // A set drops repeats, so 240 entries mean that no two rows got the same id from appends on
    // different threads.
    EXPECT_EQ(itemIds.size(), static_cast<size_t>(Feeds * Items));
}

TEST_F(StoreWorkers, TwoWorkersRefreshingTheirFeedsAtOnceStoreOnlyTheNewItemsEachRound)
{
    constexpr int Old = 30;
    const int32_t feeds[] = {AddFeed("http://example.org/a", "A", "20050101000000"),
                             AddFeed("http://example.org/b", "B", "20050101000000")};
    // Serves both feeds with items from `newest` down to 1, so every round repeats the old items
    // below the new ones.
    auto serve = [&](int newest) {
        for (int32_t feed : feeds) {
            std::vector<Item> items;
            for (int i = newest; i >= 1; --i)
                items.push_back({"feed " + std::to_string(feed) + " item " + std::to_string(i), "l", "body", ""});
            web.Serve(feed == feeds[0] ? "http://example.org/a" : "http://example.org/b", Rss("c", items));
        }
    };
    ASSERT_TRUE(slots.CreateWorkers());
    // Round by round: items of the round, stored in the round.
    const std::pair<int, int> rounds[] = {{Old, Old}, {Old, 0}, {Old + 4, 4}, {Old + 4, 0}, {Old + 9, 5}};
    for (const auto& [newest, expected] : rounds) {
        SCOPED_TRACE(newest);
        serve(newest);
        for (int32_t slot = 1; slot <= 2; ++slot) ASSERT_TRUE(slots.HandOver(slot, feeds[slot - 1]));
        const std::vector<WorkerResult> results = AwaitDone(2);
        ASSERT_EQ(results.size(), 2u);
        for (const WorkerResult& r : results) {
            EXPECT_EQ(r.ResultCode, ResultOk) << r.ErrorText;
            EXPECT_EQ(r.StoredCount, expected);
        }
    }
    std::set<int32_t> ids;
    for (int32_t feed : feeds) {
        const auto rows = ItemsOf(feed);
        ASSERT_EQ(rows.size(), static_cast<size_t>(Old + 9));
        // New items are always appended after the older ones, so the order of ids follows the item
        // numbers through all rounds.
        for (size_t i = 0; i < rows.size(); ++i) {
            EXPECT_EQ(rows[i].title, "feed " + std::to_string(feed) + " item " + std::to_string(i + 1));
            ids.insert(rows[i].id);
        }
    }
    EXPECT_EQ(ids.size(), static_cast<size_t>(2 * (Old + 9)));
}

// Sessions are looked up by name in one registry for the process, so stores of several workers
// would get each other's session if names were shared.
TEST(WorkerStore, ItsTwoSessionsHaveNamesOfTheirOwn)
{
    TWorkerStore a;
    TWorkerStore b;
    const std::set<std::string> names{a.ReadSessionName(), a.UpdateSessionName(), b.ReadSessionName(),
                                      b.UpdateSessionName()};
    EXPECT_EQ(names.size(), 4u);
    // Each name has to lead back to a registered session, not merely differ from the others.
    for (const std::string& name : names) EXPECT_EQ(vellum::SessionNamed(name)->SessionName(), name);
}

// ---------------------------------------------------------------------------------------------
// Real getters against a server in this process

TEST_F(StoreWorkers, AFeedFetchedOverHttpIsStoredWithItsIcon)
{
    realGetters = true;
    // The site's icon is asked for on the same server, so the handler answers for it; any other
    // address gets a 404, which the second half of the test needs.
    vellum::test_support::LocalHttpServer server([](const vellum::test_support::HttpRequest& request) {
        vellum::test_support::HttpReply reply;
        if (request.url == "/a.xml")
            reply.body = Rss("Channel", {{"first", "http://example.org/1", "d", ""}, {"second", "l", "d", ""}});
        else if (request.url == "/favicon.ico")
            reply.body = "ICO";
        else
            reply.status = 404;
        return reply;
    });
    const int32_t feed = AddFeed(server.Url("/a.xml"));
    // The icon is reported after the items and before the end of the pass.
    EXPECT_EQ(Fetch(feed),
              (std::vector<PortMessage>{{WM_FEEDCOUNT, feed, 2}, {WM_FEEDICON, feed, 1}, {WM_FEEDDONE, feed, 1}}));
    EXPECT_EQ(TitlesOf(feed), (std::vector<std::string>{"second", "first"}));
    // The icon is named after the feed's id. The folder's path already ends in a separator, so the
    // name is added directly.
    EXPECT_TRUE(std::filesystem::exists(folder.path + std::to_string(feed) + ".ico"));
    EXPECT_EQ(FeedField(feed, "lastresult"), "0");

    const int32_t missing = AddFeed(server.Url("/missing.xml"));
    Fetch(missing);
    EXPECT_EQ(result.ResultCode, ResultHttpError);
    EXPECT_EQ(result.HttpStatus, 404);
    // The code of an HTTP error is stored, while the status 404 itself is in the result.
    EXPECT_EQ(FeedField(missing, "lastresult"), "3");
    EXPECT_EQ(FeedField(missing, "ecnt"), "1");
}

// Checks of one feed whose items, Russian in x-mac-cyrillic, stay while its declaration names
// twelve charsets in turn, labels of more than twelve bytes among them, before it names
// x-mac-cyrillic again and then none. Each check brings one new item: it alone is stored, whatever
// the charsets the items before it were read in. The feed's row and its information hold the label
// whole, and its list every charset read in, newest first.
TEST_F(StoreWorkers, LongLabelsAndManyCharsetsKeepEachItemStoredOnce)
{
    realGetters = true;
    // The test changes `body` between checks while the server's handler reads it, so both take
    // this lock.
    std::mutex mutex;
    std::string body;
    vellum::test_support::LocalHttpServer server([&](const vellum::test_support::HttpRequest& request) {
        std::lock_guard lock(mutex);
        vellum::test_support::HttpReply reply;
        if (request.url == "/feed.xml") {
            reply.body = body;
            // The type names no charset, so the XML declaration is the only place where the
            // document states one.
            reply.headers.emplace_back("Content-Type", "application/rss+xml");
        } else {
            reply.status = 404;
        }
        return reply;
    });
    const int32_t feed = AddFeed(server.Url("/feed.xml"));
    const std::vector<std::string> words = {"Новости", "Погода",   "Спорт",   "Курс",   "Мир",     "Театр",
                                            "Кино",    "Музыка",   "Книги",   "Наука",  "Здоровье", "Туризм",
                                            "Машины",  "Кухня",    "Выставка", "Концерт"};
    // The label each check declares; nullptr: none.
    const char* declared[] = {"x-mac-cyrillic",     "x-mac-cyrillic",      nullptr,           "csisolatincyrillic",
                              "windows-1251",       "koi8-r",              "ibm866",          "koi8-u",
                              "iso_8859-1:1987",    "windows-1250",        "iso-8859-2",      "cseucpkdfmtjapanese",
                              "csisolatingreek",    "iso-8859-4",          "x-mac-cyrillic",  nullptr};
    ASSERT_EQ(std::size(declared), words.size());
    std::string items;
    std::vector<std::string> list;  // the charsets read in, newest first
    for (size_t check = 0; check < words.size(); ++check) {
        const std::string label = declared[check] ? declared[check] : "x-mac-cyrillic";
        SCOPED_TRACE("check " + std::to_string(check + 1) + ", " + label);
        // The new item goes on top and the older ones keep their bytes, so at check n there are n
        // - 1 items to recognise, each perhaps first read in another charset.
        items = "<item><title>" + *tidewell::test_support::Converted(words[check], "UTF-8", "MAC-CYRILLIC") + "</title></item>\n" + items;
        {
            std::lock_guard lock(mutex);
            body = (declared[check] ? "<?xml version=\"1.0\" encoding=\"" + label + "\"?>\n" : std::string()) +
                   "<rss version=\"2.0\"><channel><title>Feed</title>\n" + items + "</channel></rss>";
        }
        // Keeps the expected list: a charset used again leaves its old place and moves to the
        // front, so it is listed once.
        std::erase(list, label);
        list.insert(list.begin(), label);
        Fetch(feed);
        // A failed pass stops the test, since the counts of the checks after it build on the item
        // stored here.
        ASSERT_EQ(result.ResultCode, ResultOk);
        EXPECT_EQ(result.StoredCount, 1);
        EXPECT_EQ(result.KnownCount, static_cast<int32_t>(check));
        EXPECT_EQ(FeedField(feed, "encoding"), label);
        FeedInfo info;
        ASSERT_TRUE(dm->ReadFeedInfo(feed, info));
        EXPECT_EQ(info.Encoding, label);
        std::string joined;
        for (const std::string& name : list) joined += (joined.empty() ? "" : " ") + name;
        EXPECT_EQ(FeedField(feed, "charsets"), joined);
    }
    const std::vector<std::string> titles = TitlesOf(feed);
    EXPECT_EQ(titles.size(), words.size());
    // Those read in x-mac-cyrillic read right.
    for (const size_t check : {0, 1, 2, 14, 15}) EXPECT_EQ(titles.at(check), words[check]);
}

// A label longer than any charset's name, which iconv reads only by forgiving its spelling, is not
// stored cut: the feed keeps no charset, and its list holds the label whole.
TEST_F(StoreWorkers, ALabelLongerThanAnyCharsetsNameIsNotStoredCut)
{
    const int32_t feed = AddFeed("http://example.org/1.xml", "Mine", "20050101000000");
    // The suffixes are iconv options, and iconv still opens windows-1251 for the 40 characters
    // given here.
    const std::string label = "windows-1251//TRANSLIT//IGNORE//TRANSLIT";
    web.Serve("http://example.org/1.xml", "<?xml version=\"1.0\" encoding=\"" + label +
                                              "\"?><rss version=\"2.0\"><channel><title>T</title>"
                                              "<item><title>\xCD\xEE\xE2\xEE\xF1\xF2\xE8</title></item></channel></rss>");
    // The second pass finds the item known: the same label reads the same bytes to the same title,
    // and the two fields of the row stay as they were.
    for (const int32_t stored : {1, 0}) {
        Fetch(feed);
        EXPECT_EQ(result.ResultCode, ResultOk);
        EXPECT_EQ(result.StoredCount, stored);
        EXPECT_EQ(FeedField(feed, "encoding"), "");
        EXPECT_EQ(FeedField(feed, "charsets"), label);
    }
    EXPECT_EQ(TitlesOf(feed), std::vector<std::string>{"Новости"});
}

namespace {

// The engine's store with hooks where the worker opens the items for appending and after each
// append, on the worker's thread.
class HookedStore final : public IWorkerStore {
public:
    struct Hooks {
        std::function<void()> OpenItems;
        std::function<void(int appended)> Appended;
    };
    explicit HookedStore(const Hooks& hooks) : hooks_(hooks) {}

    bool ReadFeedRow(int32_t feedId, FeedInfo& feed) override { return store_.ReadFeedRow(feedId, feed); }
    std::vector<StoredItemKey> FindStoredItems(int32_t feedId, const std::vector<int32_t>& checksums) override
    {
        return store_.FindStoredItems(feedId, checksums);
    }
    std::vector<int32_t> FindDeletedItems(int32_t feedId, const std::vector<int32_t>& checksums) override
    {
        return store_.FindDeletedItems(feedId, checksums);
    }
    bool UpdateFeedSuccess(int32_t feedId, const FeedSuccessUpdate& update) override
    {
        return store_.UpdateFeedSuccess(feedId, update);
    }
    std::optional<int32_t> UpdateFeedFailure(int32_t feedId, const std::string& lastGet, int32_t resultCode) override
    {
        return store_.UpdateFeedFailure(feedId, lastGet, resultCode);
    }
    std::vector<int32_t> ReadFilterChoice(int32_t feedId) override { return store_.ReadFilterChoice(feedId); }
    void OpenItems() override
    {
        store_.OpenItems();
        // The hook runs once the items are open, so a deletion made in it falls between the
        // opening and the first append.
        if (hooks_.OpenItems) hooks_.OpenItems();
    }
    int32_t AppendItem(const NewItemRow& row) override
    {
        const int32_t id = store_.AppendItem(row);
        // The row is already in the table when the hook is told, and the count includes it.
        if (hooks_.Appended) hooks_.Appended(++appended_);
        return id;
    }
    void CloseItems() noexcept override
    {
        // The count starts again with each pass, so a hook waiting for the second item works for
        // every feed the worker gets.
        appended_ = 0;
        store_.CloseItems();
    }
    void EndPass() noexcept override { store_.EndPass(); }
    void LetGo() noexcept override { store_.LetGo(); }

private:
    // A reference, not a copy: the test swaps the hooks between feeds and the worker's store, made
    // once, sees the new ones. The hooks must therefore outlive the workers and may change only
    // while the worker is idle.
    const Hooks& hooks_;
    TWorkerStore store_;
    int appended_ = 0;
};

} // namespace

// The window deletes a feed while a worker fetches it: during the download, as the worker is about
// to append the items, or after it appended some. No item of the feed stays in the table.
TEST_F(StoreWorkers, AFeedDeletedDuringItsFetchKeepsNoItem)
{
    HookedStore::Hooks hooks;
    // The copy shares the fixture's state, port and getters and differs in the store alone. The
    // fixture's own `slots` keep the plain one.
    WorkerServices hooked = services;
    hooked.MakeStore = [&](int32_t) { return std::make_unique<HookedStore>(hooks); };
    WorkerSlots workers{hooked};
    ASSERT_TRUE(workers.CreateWorkers());

    enum class When { Downloading, BeforeTheItems, AmongTheItems };
    // Each moment gets a feed and an address of its own, so rows left from one case could not be
    // mistaken for another's.
    for (When when : {When::Downloading, When::BeforeTheItems, When::AmongTheItems}) {
        SCOPED_TRACE(static_cast<int>(when));
        const std::string url = "http://example.org/gone" + std::to_string(static_cast<int>(when)) + ".xml";
        const int32_t feed = AddFeed(url, "Gone", "20050101000000");
        std::vector<Item> items;
        for (const char* title : {"one", "two", "three", "four", "five"}) items.push_back({title, "l", "", ""});
        web.Serve(url, Rss("Gone", items));
        // The window's deletion, on a thread of its own.
        const auto deleteFeed = [&] {
            const std::vector<int32_t> ids{feed};
            EXPECT_TRUE(dm->DeleteFeeds(ids));
        };
        // Declared outside the hook, because the deletion begins on the worker's thread and is
        // joined on the test's.
        std::thread window;
        // The worker is idle here, so its hooks can be replaced; a hook left from the case before
        // would delete at the wrong moment.
        hooks = {};
        // Joining inside the hook makes the deletion complete before the worker appends its first
        // item.
        if (when == When::BeforeTheItems)
            hooks.OpenItems = [&] { std::thread(deleteFeed).join(); };
        if (when == When::AmongTheItems)
            hooks.Appended = [&](int appended) {
                // Two of the five items are stored when the deletion starts. The hook does not
                // wait for it, so the worker goes on with the other three while it runs.
                if (appended == 2) window = std::thread(deleteFeed);
            };
        // Counted before the feed is handed over, so the wait below is for this fetch's request
        // and not one of an earlier case.
        const size_t asked = web.Requested().size();
        web.Hold(when == When::Downloading);
        ASSERT_TRUE(workers.HandOver(1, feed));
        if (when == When::Downloading) {
            // The request has arrived but its answer is held back, so the worker has read the
            // feed's row and is still without the document when the feed goes.
            web.WaitForRequests(asked + 1);
            deleteFeed();
            web.Hold(false);
        }
        DrainUntilDone(port, feed);
        // The deletion may outlast the pass, so the tables are checked after it has ended.
        // Destroying a thread that was not joined would also end the program.
        if (window.joinable()) window.join();
        while (workers.WorkerBusy(1)) std::this_thread::yield();
        workers.FreeSlot(1);
        EXPECT_EQ(FeedField(feed, "title"), "(no row)");
        // Holds for items appended before the deletion as well as for those the worker had yet to
        // append when the feed went.
        EXPECT_TRUE(ItemsOf(feed).empty());
    }
    // The worker's store refers to `hooks` and its services to the fixture, so the workers are
    // stopped while all of these still exist.
    workers.DestroyWorkers();
}
