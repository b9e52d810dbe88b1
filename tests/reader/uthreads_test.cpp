// The feed workers driven through their slots as the main window drives them: hand a feed to a
// slot, drain the message port until WM_FEEDDONE, read the results, free the slot. The unit
// tests answer requests with a fake getter and keep rows in a fake store; the last group fetches
// with real getters from a server in this process.
#include "reader/uthreads.h"

#include "reader/MessageQueue.h"
#include "tests/support/FeedWorkers.h"
#include "tests/support/LocalHttpServer.h"
#include "tests/support/ReaderPorts.h"
#include "tests/support/ScratchFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <iconv.h>
#include <limits>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

using namespace tidewell;
using namespace std::chrono_literals;
using vellum::test_support::CollidingTitles;
using vellum::test_support::FakeGetter;
using vellum::test_support::FakeWeb;
using vellum::test_support::FetchFeed;
using vellum::test_support::FileText;
using vellum::test_support::Item;
using vellum::test_support::Rss;
using vellum::test_support::FixedClock;
using vellum::test_support::HttpReply;
using vellum::test_support::HttpRequest;
using vellum::test_support::LocalHttpServer;
using vellum::test_support::RecordingLog;
using vellum::test_support::ScratchFolder;

namespace {

// ---------------------------------------------------------------------------------------------
// The fake database: the rows the store steps read and write, and a log of the steps.

struct StoredItem {
    // Copies of this struct leave the store through ItemsOf, so a test can keep reading them after
    // a worker has appended more rows.
    int32_t id;
    NewItemRow row;
};

// Worker threads reach this through FakeStore while the test thread reads and changes it, so the
// helpers here and the store steps take the mutex themselves. It is a plain std::mutex: a test
// that holds it must let go before calling AddFeed, AddItem, ItemsOf or Steps, or that call locks
// the same mutex twice.
class FakeDb {
public:
    // Tests that touch the maps and vectors directly take this in a small block of their own, as
    // the charset tests do when they set a feed's Encoding.
    std::mutex mutex;
    std::map<int32_t, FeedInfo> feeds;
    std::vector<StoredItem> items;
    // A deleted item leaves a checksum and no title, so two titles with the same checksum cannot
    // be told apart here.
    std::vector<std::pair<int32_t, int32_t>> deleted;  // feed id, checksum
    // A multimap because one feed may choose several filters, and a number in it need not belong
    // to a published filter, as the test with number 600 uses.
    std::multimap<int32_t, int32_t> fselect;           // feed id, filter number
    // UpdateFeedFailure adds one and UpdateFeedSuccess sets it back to 0. The count handed back to
    // the worker is what the tests hold against FeedFailing.
    std::map<int32_t, int32_t> errorCounts;
    std::vector<FeedSuccessUpdate> successes;
    // The order in which the store was called, one text per call, such as "read 6", "failure 3 6"
    // (result code, then feed id) or a bare "open". Tests compare whole lists of these, so a new,
    // missing or moved store call in a pass shows up as a difference.
    std::vector<std::string> steps;
    // These four switches make the matching store step throw after it has been logged, so the step
    // still appears in the list of steps although it failed.
    bool failStored = false;
    bool failDeleted = false;
    bool failOpen = false;
    bool failRead = false;
    // Titles whose append throws, which stands for one row being refused while the rest go
    // through.
    std::set<std::string> unstorableTitles;
    // One counter for the items of every feed. An append that throws does not use up a number, so
    // the ids of the items that were stored stay consecutive.
    int32_t nextId = 1;

    // An empty lastGet means a feed that was not fetched before, and its first successful pass
    // then asks for the site's icon. Tests that want no icon request or WM_FEEDICON pass a date
    // here.
    void AddFeed(int32_t id, const std::string& url, const std::string& title = "My feed", const std::string& lastGet = "")
    {
        std::lock_guard lock(mutex);
        FeedInfo f;
        f.Url = url;
        f.Title = title;
        f.LastGet = lastGet;
        f.FolderKey = "F3";
        f.Active = "Y";
        f.IsFav = "N";
        feeds[id] = f;
    }
    // Plants a row as if an earlier pass had stored it. The checksum is taken from the title
    // exactly as given, so a title written here in a wrong charset gets the checksum that the
    // wrong reading would have had.
    void AddItem(int32_t feedId, const std::string& title)
    {
        std::lock_guard lock(mutex);
        NewItemRow row;
        row.FeedId = feedId;
        row.Title = title;
        row.Tcrc = TRSSThread::Checksum(title);
        items.push_back({nextId++, row});
    }
    // Keeps the order of storing, which is ascending id. Since a pass stores the last item of the
    // document first, the titles come out in the reverse of the feed's order.
    std::vector<StoredItem> ItemsOf(int32_t feedId)
    {
        std::lock_guard lock(mutex);
        std::vector<StoredItem> out;
        for (const auto& item : items)
            if (item.row.FeedId == feedId) out.push_back(item);
        return out;
    }
    std::vector<std::string> Steps()
    {
        std::lock_guard lock(mutex);
        return steps;
    }
};

// WorkerServices makes one of these for a slot, and they share one FakeDb. Each override locks,
// logs its step and only then fails or answers, so the steps of several workers may interleave but
// a single step is not split.
class FakeStore : public IWorkerStore {
public:
    explicit FakeStore(FakeDb& db) : db_(db) {}

    // Two ways for a pass to find no row: false when the id is unknown, an exception when failRead
    // is set. The worker is expected to give the same result code for both.
    bool ReadFeedRow(int32_t feedId, FeedInfo& feed) override
    {
        std::lock_guard lock(db_.mutex);
        Step("read", feedId);
        if (db_.failRead) throw std::runtime_error("row unreadable");
        auto it = db_.feeds.find(feedId);
        if (it == db_.feeds.end()) return false;
        feed = it->second;
        return true;
    }
    // Looks rows up by checksum within one feed and returns the title cut by StoredTitle, so the
    // worker must compare titles itself to tell a real duplicate from a mere checksum match. The
    // cut is why a title of 250 characters has to be compared by its stored part.
    std::vector<StoredItemKey> FindStoredItems(int32_t feedId, const std::vector<int32_t>& checksums) override
    {
        std::lock_guard lock(db_.mutex);
        Step("stored", feedId);
        if (db_.failStored) throw std::runtime_error("fdata unreadable");
        std::vector<StoredItemKey> rows;
        for (const auto& item : db_.items)
            if (item.row.FeedId == feedId && std::count(checksums.begin(), checksums.end(), item.row.Tcrc))
                rows.push_back({item.id, item.row.Tcrc, std::string(TRSSThread::StoredTitle(item.row.Title))});
        return rows;
    }
    // Returns checksums alone. One recorded checksum can answer for several titles, and the worker
    // then has nothing further to compare.
    std::vector<int32_t> FindDeletedItems(int32_t feedId, const std::vector<int32_t>& checksums) override
    {
        std::lock_guard lock(db_.mutex);
        Step("deleted", feedId);
        if (db_.failDeleted) throw std::runtime_error("fdeleted unreadable");
        std::vector<int32_t> rows;
        for (const auto& [feed, tcrc] : db_.deleted)
            if (feed == feedId && std::count(checksums.begin(), checksums.end(), tcrc)) rows.push_back(tcrc);
        return rows;
    }
    // Returns false and changes nothing when the row is gone. Otherwise it keeps the whole update
    // for the tests and copies into the row what the next pass reads back: the title if one was
    // sent, the encoding, the charsets and the fetch date.
    bool UpdateFeedSuccess(int32_t feedId, const FeedSuccessUpdate& update) override
    {
        std::lock_guard lock(db_.mutex);
        Step("success", feedId);
        if (!db_.feeds.count(feedId)) return false;
        db_.successes.push_back(update);
        db_.errorCounts[feedId] = 0;
        if (update.Title) db_.feeds[feedId].Title = *update.Title;
        db_.feeds[feedId].Encoding = update.Encoding;
        // The next pass gets this list back through ReadFeedRow. The tests in which a feed changes
        // its charset label depend on it to find items stored under an earlier reading.
        db_.feeds[feedId].Charsets = update.Charsets;
        db_.feeds[feedId].LastGet = update.LastGet;
        return true;
    }
    // Hands back the new count of failures in a row, or nothing when the feed has no row. It
    // writes LastGet too, so after one failed pass the feed no longer counts as one that was not
    // fetched before.
    std::optional<int32_t> UpdateFeedFailure(int32_t feedId, const std::string& lastGet, int32_t resultCode) override
    {
        std::lock_guard lock(db_.mutex);
        Step("failure " + std::to_string(resultCode), feedId);
        if (!db_.feeds.count(feedId)) return std::nullopt;
        db_.feeds[feedId].LastGet = lastGet;
        return ++db_.errorCounts[feedId];
    }
    std::vector<int32_t> ReadFilterChoice(int32_t feedId) override
    {
        std::lock_guard lock(db_.mutex);
        Step("filters", feedId);
        std::vector<int32_t> fids;
        // Both iterators come from equal_range, so a feed without chosen filters gives an empty
        // list rather than an error.
        for (auto [it, end] = db_.fselect.equal_range(feedId); it != end; ++it) fids.push_back(it->second);
        return fids;
    }
    // Opening is a step apart from appending, and a pass with nothing new to store does not get
    // here. The 0 passed to Step leaves the feed id out of the logged text.
    void OpenItems() override
    {
        std::lock_guard lock(db_.mutex);
        Step("open", 0);
        if (db_.failOpen) throw std::runtime_error("fdata cannot be opened");
    }
    // The title is checked before the id is given out. With "b" refused among a, b and c, the
    // other two get 1 and 2 with no gap.
    int32_t AppendItem(const NewItemRow& row) override
    {
        std::lock_guard lock(db_.mutex);
        Step("append", row.FeedId);
        if (db_.unstorableTitles.count(row.Title)) throw std::runtime_error("post failed");
        db_.items.push_back({db_.nextId, row});
        return db_.nextId++;
    }
    void CloseItems() noexcept override
    {
        std::lock_guard lock(db_.mutex);
        Step("close", 0);
    }

private:
    // Callers already hold the mutex, so this must not lock it again. A feed id of 0 stands for no
    // feed and logs the name alone.
    void Step(const std::string& name, int32_t feedId)
    {
        db_.steps.push_back(feedId ? name + " " + std::to_string(feedId) : name);
    }
    FakeDb& db_;
};

// The message that ends a pass: the feed id first, then the slot. The default slot matches the one
// that Fetch uses, so Done(1) fits a plain Fetch(1).
PortMessage Done(int32_t feedId, int32_t slot = 1)
{
    return {WM_FEEDDONE, feedId, slot};
}

// ---------------------------------------------------------------------------------------------

class Workers : public ::testing::Test {
protected:
    Workers()
    {
        // Icons land in the scratch folder, where the tests look for them as the folder path
        // followed by the feed id and ".ico".
        state.IconDir = folder.path;
        state.DataDir = folder.path;
        // Leaves ten slots open for work. A test that needs fewer changes the setting before it
        // asks for a free slot.
        state.ChangeSettings([](ReaderSettings& s) { s.maxused_slots = 10; });
    }

    // Runs one whole pass and returns its messages in order, ending with WM_FEEDDONE. The outcome
    // lands in result and replaces that of the fetch before, so a test must check result before it
    // fetches again.
    std::vector<PortMessage> Fetch(int32_t feedId, int32_t slot = 1)
    {
        return FetchFeed(slots, port, feedId, result, slot);
    }
    // For tests that hand the feed over themselves because they have to act in the middle of the
    // pass.
    std::vector<PortMessage> DrainUntilDone(int32_t feedId) { return vellum::test_support::DrainUntilDone(port, feedId); }

    // Publishes a complete new set through a pointer to const, so a pass that already holds an
    // older set goes on reading it unchanged.
    void PublishFilters(std::vector<TFilter> filters)
    {
        state.PublishFilters(std::make_shared<const TFilterSet>(std::move(filters)));
    }

    ScratchFolder folder{"workers"};
    ReaderState state;
    MessageQueue port;
    RecordingLog log;
    // A fixed time makes the dates predictable: an item's GetDate and a feed's LastGet come out as
    // 20050504102030.
    FixedClock clock{tw::EncodeDate(2005, 5, 4) + tw::EncodeTime(10, 20, 30, 0)};
    FakeWeb web;
    FakeDb db;
    // The getter lambda reads this when it is called, so a derived fixture may switch it in its
    // constructor provided no getter has been made by then.
    bool realGetters = false;
    WorkerServices services{state, port, log, clock, [this](int32_t) { return std::make_unique<FakeStore>(db); },
                            [this]() -> std::unique_ptr<IFeedGetter> {
                                if (realGetters) return std::make_unique<HttpFeedGetter>();
                                return std::make_unique<FakeGetter>(web);
                            }};
    WorkerResult result;
    WorkerSlots slots{services};  // last: its workers end before what they use goes
};

} // namespace

// ---------------------------------------------------------------------------------------------
// The checksum

TEST(TitleChecksum, WeightedByteSumModulo10000)
{
    // The first byte has weight 1, the second weight 2 and so on: 1 * 97 + 2 * 98 + 3 * 99 = 590.
    // The weights make the order of the letters count, which a plain sum would not.
    EXPECT_EQ(TRSSThread::Checksum("abc"), 590);
    EXPECT_EQ(TRSSThread::Checksum(""), 0);
    // The bytes of UTF-8 count unsigned: "é" is C3 A9, 1 * 195 + 2 * 169.
    EXPECT_EQ(TRSSThread::Checksum("é"), 533);
    // 200 bytes of "z" (122): 122 * (200 * 201 / 2) = 2452200.
    EXPECT_EQ(TRSSThread::Checksum(std::string(200, 'z')), 2452200 % 10000);
}

// ---------------------------------------------------------------------------------------------
// The charsets a feed's items were read in

TEST(CharsetsReadIn, TheCharsetReadInNowComesFirstThenThoseReadInBeforeNewestFirst)
{
    // Every single-byte charset of the label table, by a label of its own: a list longer than any
    // column of text of the feeds' row held.
    const std::vector<std::string> many = {"windows-1251", "koi8-r", "iso-8859-5", "ibm866", "koi8-u",
                                           "x-mac-cyrillic", "windows-1250", "iso-8859-2", "windows-1252",
                                           "iso-8859-15", "windows-1257", "iso-8859-13", "iso-8859-4",
                                           "windows-1253", "iso-8859-7", "windows-1254", "iso-8859-3"};
    // The list is built with single blanks and no trailing one, the same shape in which
    // CharsetsReadIn is expected to join its names.
    std::string manyJoined;
    for (const std::string& name : many) manyJoined += (manyJoined.empty() ? "" : " ") + name;
    // The rule behind the rows: the charset read in now goes first exactly as it is spelt, then
    // the earlier ones in their order, leaving out a name that is blank, has a blank inside or
    // stands for an encoding already listed. Leaving out is not symmetric. With gb2312 first, gbk
    // stays behind it, but with gbk first, gb2312 is dropped. A name that matches no charset is
    // compared as text regardless of case.
    const struct {
        const char* what;
        const char* now;
        std::vector<std::string> before;
        std::string list;
    } cases[] = {
        {"a first reading", "windows-1251", {}, "windows-1251"},
        {"the same charset again", "windows-1251", {"windows-1251"}, "windows-1251"},
        {"the same charset named in another case", "windows-1251", {"WINDOWS-1251", "koi8-r"}, "windows-1251 koi8-r"},
        {"another charset", "koi8-r", {"windows-1251"}, "koi8-r windows-1251"},
        {"back to a listed charset, which moves to the front", "WINDOWS-1251", {"koi8-r", "windows-1251", "ibm866"},
         "WINDOWS-1251 koi8-r ibm866"},
        {"names repeated in any case are kept once, newest", "utf-8", {"KOI8-R", "koi8-r", "ibm866", "IBM866"},
         "utf-8 KOI8-R ibm866"},
        {"blanks around names", "utf-8", {" windows-1251 ", "\tkoi8-r"}, "utf-8 windows-1251 koi8-r"},
        {"a name with a blank inside, and an empty one", "utf-8", {"windows 1251", "", "koi8-r"}, "utf-8 koi8-r"},
        {"another label of a listed encoding", "cp1251", {"koi8-r", "windows-1251", "x-cp1251"}, "cp1251 koi8-r"},
        {"labels of UTF-8 and of US-ASCII, read alike", "UTF8", {"us-ascii", "utf-8", "windows-1250"},
         "UTF8 windows-1250"},
        {"a label iconv reads alike by itself", "latin2", {"iso-8859-2", "ISO_8859-2", "l2"}, "latin2"},
        {"a label iconv reads otherwise by itself stays", "gb2312", {"gbk", "chinese"}, "gb2312 gbk"},
        {"a label iconv reads as another listed", "gbk", {"gb2312", "chinese"}, "gbk"},
        {"names of no charset, kept once each", "x-mac-cyrill", {"X-MAC-CYRILL", "x-unknown", "x-mac-cyrillic"},
         "x-mac-cyrill x-unknown x-mac-cyrillic"},
        {"labels of more than twelve bytes, whole", "cseucpkdfmtjapanese", {"iso_8859-1:1987", "euc-jp"},
         "cseucpkdfmtjapanese iso_8859-1:1987"},
        {"many charsets, every one kept", "windows-1251", many, manyJoined},
        {"many charsets and one more", "iso-8859-6", many, "iso-8859-6 " + manyJoined},
    };
    // In the row that keeps every one of the seventeen names, the charset read in now is already
    // the first of them, so the list comes back unchanged. In the row after it the new name is put
    // in front of all seventeen and nothing falls off the end.
    for (const auto& c : cases) EXPECT_EQ(CharsetsReadIn(c.now, c.before), c.list) << c.what;
}

// ---------------------------------------------------------------------------------------------
// A feed's status

TEST(LastResult, EachCodeShowsTheTextThatNamesItsFailure)
{
    ReaderState state;
    // The Czech texts expected below are what this loads when no other text has been set.
    state.LoadLocalizedNames();
    // The last three rows lie outside the known codes: one past the highest, a negative one and
    // the largest int32_t. They must give the text for an unknown error and not index past a
    // table.
    const struct {
        int32_t code;
        const char* text;
    } cases[] = {
        {ResultOk, "OK"},
        {ResultNoFeedRow, "Neplatné ID zdroje"},
        {ResultFileError, "Chyba při načítání souboru"},
        {ResultHttpError, "Chyba HTTP"},
        {ResultParseError, "Chyba XML"},
        {ResultPassError, "Chyba při zpracování zdroje"},
        // No fetch gives these.
        {6, "Neznámá chyba"},
        {-1, "Neznámá chyba"},
        {std::numeric_limits<int32_t>::max(), "Neznámá chyba"},
    };
    for (const auto& c : cases) EXPECT_EQ(LastResultText(state, c.code), c.text) << c.code;
    // In the language of the texts loaded.
    state.Texts.SetText("lastmsg1", "HTTP error");
    // The names are loaded a second time after the text is changed, and the lookup follows. The
    // number in the key is not the result code: lastmsg1 belongs to ResultHttpError, whose code is
    // 3 in the logged steps.
    state.LoadLocalizedNames();
    EXPECT_EQ(LastResultText(state, ResultHttpError), "HTTP error");
}

// Four threads ask for a hundred names each at the same time. A counter that two threads could
// read at the same value would leave fewer than 400 distinct names.
TEST(WorkerSessionNames, AreUniqueAcrossThreads)
{
    // Sized in advance so that each thread writes to its own hundred places, from t * 100 to t *
    // 100 + 99. Nothing is resized or shared between the threads, and so the vector needs no lock.
    std::vector<std::string> names(400);
    std::vector<std::thread> threads;
    // The thread's number is captured by value because the loop goes on changing t while the
    // threads run; the rest is captured by reference and outlives them through the join below.
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 100; ++i) names[t * 100 + i] = WorkerSessionName();
        });
    for (auto& thread : threads) thread.join();
    std::set<std::string> distinct(names.begin(), names.end());
    EXPECT_EQ(distinct.size(), names.size());
    // rfind with position 0 can match nowhere but at the start, so a result of 0 means that the
    // name begins with "ses".
    for (const auto& name : names) EXPECT_EQ(name.rfind("ses", 0), 0u);
}

// ---------------------------------------------------------------------------------------------
// Slots and hand-over

TEST_F(Workers, OnlyTheFirstMaxUsedSlotsGetWorkWhileTheBusyCountSeesAllTen)
{
    state.ChangeSettings([](ReaderSettings& s) { s.maxused_slots = 3; });
    for (int32_t id = 1; id <= 4; ++id) {
        // The fetch date keeps these feeds from asking for an icon, so the four held requests
        // waited for below are the four feed requests.
        db.AddFeed(id, "http://example.org/" + std::to_string(id), "Feed " + std::to_string(id), "20050101000000");
        web.Serve("http://example.org/" + std::to_string(id), Rss("c", {}));
    }
    ASSERT_TRUE(slots.CreateWorkers());
    // The answers are held back before the first feed is handed over. Otherwise a worker could
    // finish before the busy counts are checked.
    web.Hold(true);
    for (int32_t id = 1; id <= 3; ++id) {
        EXPECT_EQ(slots.FindFreeWorker(), id);
        slots.HandOver(id, id);
    }
    EXPECT_EQ(slots.FindFreeWorker(), -1);
    EXPECT_TRUE(slots.HandOver(7, 4));  // outside the used slots, as only a caller ignoring them would do
    // Once all four requests have arrived, the four workers have read their rows and are waiting
    // for an answer, and the counts and the display cannot change while the test reads them.
    web.WaitForRequests(4);
    EXPECT_FALSE(slots.HandOver(7, 5));  // a busy slot keeps its feed
    EXPECT_EQ(slots.BusyWorkerCount(), 4);
    EXPECT_FALSE(slots.IsFeedIdle(2));
    EXPECT_TRUE(slots.IsFeedIdle(4));  // slot 7 is not looked at
    const WorkerDisplay shown = slots.Worker(2)->Display();
    EXPECT_EQ(shown.Phase, WorkerPhase::RowRead);
    EXPECT_EQ(shown.Title, "Feed 2");
    EXPECT_EQ(shown.Url, "http://example.org/2");

    web.Hold(false);
    std::set<int64_t> done;
    // Feeds finish in no fixed order, so the test collects feed ids in a set until it has four and
    // passes over messages of other kinds. A message that does not come within ten seconds fails
    // the test instead of hanging it.
    while (done.size() < 4) {
        auto message = port.Take(10s);
        ASSERT_TRUE(message);
        if (message->Message == WM_FEEDDONE) done.insert(message->WParam);
    }
    while (slots.BusyWorkerCount() > 0) std::this_thread::sleep_for(1ms);
    // WM_FEEDDONE may be taken before the worker has stopped counting as busy, hence the wait
    // above. Not being busy is not the same as being free: a slot whose result has not been
    // collected must not be given a new feed.
    EXPECT_EQ(slots.FindFreeWorker(), -1);  // each slot holds its feed until it is freed
    for (int32_t slot : {1, 2, 3, 7}) slots.FreeSlot(slot);
    EXPECT_EQ(slots.FindFreeWorker(), 1);
    EXPECT_EQ(slots.BusyWorkerCount(), 0);
    // With no slot in use the search finds nothing, even though every worker is idle.
    state.ChangeSettings([](ReaderSettings& s) { s.maxused_slots = 0; });
    EXPECT_EQ(slots.FindFreeWorker(), -1);
}

// A failure to make one worker is reported by CreateWorkers but does not stop the others from
// being made. Calling it again fills the gap and leaves the workers that exist alone.
TEST_F(Workers, ASlotWhoseWorkerCannotBeMadeStaysEmptyUntilTheNextCreation)
{
    bool refuse = true;
    // Set before the slots below are built. Only slot 4 is refused, and only while the flag is up,
    // so the second creation can succeed through the same lambda.
    services.MakeStore = [&](int32_t slot) -> std::unique_ptr<IWorkerStore> {
        if (slot == 4 && refuse) throw std::runtime_error("Duplicate session name 'ses4'");
        return std::make_unique<FakeStore>(db);
    };
    WorkerSlots own(services);
    EXPECT_FALSE(own.CreateWorkers());
    EXPECT_FALSE(own.WorkersReady());
    EXPECT_EQ(own.Worker(4), nullptr);
    // Kept to show that the second creation did not replace the worker: the pointer must be the
    // same afterwards.
    TRSSThread* first = own.Worker(1);
    ASSERT_NE(first, nullptr);
    refuse = false;
    EXPECT_TRUE(own.CreateWorkers());
    EXPECT_NE(own.Worker(4), nullptr);
    EXPECT_EQ(own.Worker(1), first);  // a working worker is kept
}

// A feed without a row has nowhere to count a failure, so the pass ends after the read with no
// request and no further store call. A row that cannot be read ends in the same code.
TEST_F(Workers, FeedWithoutARowEndsWithResultOneAndTouchesNothing)
{
    EXPECT_EQ(Fetch(99), std::vector<PortMessage>{Done(99)});
    EXPECT_EQ(result.ResultCode, ResultNoFeedRow);
    EXPECT_EQ(db.Steps(), std::vector<std::string>{"read 99"});
    EXPECT_TRUE(web.Requested().empty());

    db.failRead = true;
    db.AddFeed(5, "http://example.org/5");
    EXPECT_EQ(Fetch(5), std::vector<PortMessage>{Done(5)});
    EXPECT_EQ(result.ResultCode, ResultNoFeedRow);
}

// Covers one full pass: the row is read, the feed fetched, three items stored, two of them marked
// by a filter and the icon saved. The feed has no earlier fetch date, which is what brings the
// icon request.
TEST_F(Workers, MessagesComeInTheirOrderWithDoneLast)
{
    db.AddFeed(1, "http://example.org/feed.xml");
    // Links the feed to the filter by number. The published set alone does nothing for a feed that
    // did not choose the filter.
    db.fselect.insert({1, 9});
    TFilter mark;
    mark.Fid = 9;
    mark.Active = true;
    mark.Keywords = "hot;";
    mark.Occurs = true;
    mark.AutoMark = true;
    PublishFilters({mark});
    web.Serve("http://example.org/feed.xml",
              Rss("Channel", {{"hot one", "http://example.org/1", "d1", ""}, {"cold", "http://example.org/2", "d2", ""},
                              {"hot two", "http://example.org/3", "d3", ""}}));
    web.Serve("http://example.org/favicon.ico", "icon bytes");

    // The messages do not carry the same things. WM_FEEDCOUNT has the feed and the number stored,
    // WM_MARKEDCOUNT has the number marked in first place and no feed, and WM_FEEDDONE has the
    // feed and the slot.
    EXPECT_EQ(Fetch(1), (std::vector<PortMessage>{
                            {WM_FEEDCOUNT, 1, 3}, {WM_MARKEDCOUNT, 2, 0}, {WM_FEEDICON, 1, 1}, Done(1)}));
    EXPECT_EQ(result.ResultCode, ResultOk);
    EXPECT_EQ(result.StoredCount, 3);
    EXPECT_EQ(result.MarkedCount, 2);
    EXPECT_EQ(FileText(folder.path + "1.ico"), "icon bytes");
    // The last item in the document is stored first, so the first gets the highest id.
    const auto items = db.ItemsOf(1);
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0].row.Title, "hot two");
    EXPECT_EQ(items[2].row.Title, "hot one");
    // The ids in the order of storing, each in brackets: "hot two" got 1, "cold" 2 and "hot one"
    // 3.
    EXPECT_EQ(result.NewItemIds, "[1][2][3]");
    EXPECT_TRUE(items[0].row.Marked);
    EXPECT_FALSE(items[1].row.Marked);
    EXPECT_EQ(items[0].row.FolderKey, "F3");
    EXPECT_EQ(items[0].row.GetDate, "20050504102030");
    // Ucrc is the same weighted checksum as the one for titles, taken over the item's link.
    EXPECT_EQ(items[0].row.Ucrc, TRSSThread::Checksum("http://example.org/3"));
    EXPECT_EQ(items[0].row.Active, "Y");
    EXPECT_EQ(items[0].row.IsFav, "N");
}

// The icon depends on a first fetch or on RefreshIcons, not on new items. The three fetches show
// one case each: not fetched before, fetched before, and fetched before with a refresh asked for.
TEST_F(Workers, AFirstFetchWithoutItemsStillFetchesTheIconAndWritesTheRowAlone)
{
    db.AddFeed(2, "http://example.org/empty.xml");
    web.Serve("http://example.org/empty.xml", Rss("Channel", {}));
    web.Serve("http://example.org/favicon.ico", "icon");
    EXPECT_EQ(Fetch(2), (std::vector<PortMessage>{{WM_FEEDICON, 2, 1}, Done(2)}));
    // No item is looked up or stored.
    EXPECT_EQ(db.Steps(), (std::vector<std::string>{"read 2", "success 2"}));

    // Fetched before, with no icon refresh asked for: no icon request.
    db.AddFeed(3, "http://example.org/empty.xml", "Old", "20050101000000");
    EXPECT_EQ(Fetch(3), std::vector<PortMessage>{Done(3)});
    state.RefreshIcons = true;
    EXPECT_EQ(Fetch(3), (std::vector<PortMessage>{{WM_FEEDICON, 3, 1}, Done(3)}));
}

// The limit itself is already too large: a body of IconSizeLimit - 1 bytes is kept, one byte more
// is not. An empty body and one that starts with the letter M are turned down as well.
TEST_F(Workers, IconsAreKeptOnlyWhenSmallAndNotStartingWithM)
{
    struct Case {
        std::string body;
        bool kept;
    };
    const Case cases[] = {{std::string(IconSizeLimit - 1, 'x'), true},
                          {std::string(IconSizeLimit, 'x'), false},
                          {"MZ not an icon", false},
                          {"", false}};
    db.AddFeed(4, "http://example.org/f.xml");
    web.Serve("http://example.org/f.xml", Rss("Channel", {}));
    state.RefreshIcons = true;
    for (const Case& c : cases) {
        // An old icon is put in place before each case. A rejected body must remove it, so the
        // check for the file also shows that a stale icon does not stay behind.
        std::ofstream(folder.path + "4.ico") << "old icon";
        web.Serve("http://example.org/favicon.ico", c.body);
        const auto got = Fetch(4);
        // The feed has no items, so a kept icon gives WM_FEEDICON and WM_FEEDDONE, and a rejected
        // one WM_FEEDDONE alone.
        EXPECT_EQ(got.size(), c.kept ? 2u : 1u) << c.body.size();
        EXPECT_EQ(std::filesystem::exists(folder.path + "4.ico"), c.kept) << c.body.size();
        if (!c.kept) continue;
        EXPECT_EQ(FileText(folder.path + "4.ico"), c.body);
        // Masked with all permission bits so that nothing beyond reading and writing by the owner
        // may be set.
        EXPECT_EQ(std::filesystem::status(folder.path + "4.ico").permissions() & std::filesystem::perms::all,
                  std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    }
}

// The flag goes up while the request is under way, so the pass finds it set when the download
// returns. It then writes neither a success nor a failure to the row, which would misstate a fetch
// that the program itself broke off.
TEST_F(Workers, ClosingDuringTheDownloadStoresNothingAndStillReportsDone)
{
    db.AddFeed(1, "http://example.org/feed.xml");
    web.Serve("http://example.org/feed.xml", Rss("Channel", {{"a", "l", "d", ""}}));
    web.OnRequest([&](const std::string&) { state.Closing = true; });
    // The main window still needs this message to get its slot back, even when the program is
    // closing.
    EXPECT_EQ(Fetch(1), std::vector<PortMessage>{Done(1)});
    EXPECT_EQ(db.Steps(), std::vector<std::string>{"read 1"});
    EXPECT_TRUE(db.ItemsOf(1).empty());
    // Closing ends every worker's loop, and an ended slot gets no more work.
    for (int32_t slot = 1; slot <= WorkerCount; ++slot)
        while (!slots.WorkerEnded(slot)) std::this_thread::sleep_for(1ms);
    EXPECT_EQ(slots.BusyWorkerCount(), 0);
    EXPECT_EQ(slots.FindFreeWorker(), -1);
}

// Three passes over one feed: an HTTP error, a text that is no feed, and a good feed. Failures of
// different kinds add to one count, 1 and then 2, the mark appears at 2, and a single success
// clears both.
TEST_F(Workers, FailuresAreCountedOnTheRowAndMarkTheFeedFailingFromTheSecond)
{
    db.AddFeed(6, "http://example.org/6.xml", "Six", "20050101000000");
    web.Fail("http://example.org/6.xml", 404, "HTTP/1.1 404 Not Found");
    Fetch(6);
    EXPECT_EQ(result.ResultCode, ResultHttpError);
    EXPECT_EQ(result.ErrorDetail, 1);
    EXPECT_EQ(result.HttpStatus, 404);
    EXPECT_EQ(result.ErrorText, "HTTP/1.1 404 Not Found");
    EXPECT_EQ(result.Title, "Six");
    EXPECT_EQ(result.Url, "http://example.org/6.xml");
    // One failure does not mark the feed yet, so a passing fault on the server does not show it as
    // failing.
    EXPECT_FALSE(state.FeedFailing.Get(6));

    web.Serve("http://example.org/6.xml", "this is no feed");
    Fetch(6);
    EXPECT_EQ(result.ResultCode, ResultParseError);
    EXPECT_EQ(result.ErrorDetail, 1);
    EXPECT_FALSE(result.ErrorText.empty());
    EXPECT_TRUE(state.FeedFailing.Get(6));
    EXPECT_EQ(db.errorCounts[6], 2);

    web.Serve("http://example.org/6.xml", Rss("Channel", {{"a", "l", "d", ""}}));
    Fetch(6);
    EXPECT_EQ(result.ResultCode, ResultOk);
    EXPECT_FALSE(state.FeedFailing.Get(6));
    EXPECT_EQ(db.errorCounts[6], 0);
    // Shows the full order of a pass that stores something: duplicates are looked up first, then
    // the feed's row is written, then the filters are read and the items appended. The row is
    // therefore already written as a success when the first item goes in. The failed passes have
    // two steps each.
    EXPECT_EQ(db.Steps(), (std::vector<std::string>{"read 6", "failure 3 6", "read 6", "failure 4 6", "read 6",
                                                    "stored 6", "deleted 6", "success 6", "filters 6", "open",
                                                    "append 6", "close"}));
}

// A pass that reads no feed is a failed one, whatever XML it read: it stores its result, counts
// towards the failing mark as any failure does, stores nothing and fetches no icon.
TEST_F(Workers, APassThatReadsNoFeedFailsAndCountsTowardsTheFailingMark)
{
    // Each text is well-formed XML, so the parser has nothing to report and the pass must judge by
    // the document element. The third one has a name of 300 characters, of which the error text
    // keeps the first 100.
    const struct {
        const char* name;
        std::string text;
        std::string error;
    } cases[] = {
        {"a page in XHTML",
         "<?xml version=\"1.0\"?>\n<html xmlns=\"http://www.w3.org/1999/xhtml\"><head><title>Page</title></head>"
         "<body><p>No feed here</p></body></html>",
         "Not a feed: its document element is <html>"},
        {"a list of feeds",
         "<opml version=\"1.1\"><head><title>Feeds</title></head><body><outline text=\"a\"/></body></opml>",
         "Not a feed: its document element is <opml>"},
        {"a document element of a long name", "<" + std::string(300, 'x') + "><a/></" + std::string(300, 'x') + ">",
         "Not a feed: its document element is <" + std::string(100, 'x') + ">"},
    };
    web.Serve("http://example.org/favicon.ico", "icon");
    int32_t id = 10;
    for (const auto& c : cases) {
        ++id;
        const std::string url = "http://example.org/" + std::to_string(id);
        db.AddFeed(id, url);  // never fetched: a success would fetch the icon
        web.Serve(url, c.text);
        // The second pass matters because the mark comes from the count reaching FailingThreshold,
        // not from a single result.
        for (int32_t pass = 1; pass <= 2; ++pass) {
            EXPECT_EQ(Fetch(id), std::vector<PortMessage>{Done(id)}) << c.name;
            EXPECT_EQ(result.ResultCode, ResultParseError) << c.name;
            EXPECT_EQ(result.ErrorDetail, DetailNotAFeed) << c.name;
            EXPECT_EQ(result.ErrorText, c.error) << c.name;
            EXPECT_EQ(db.errorCounts[id], pass) << c.name;
            EXPECT_EQ(state.FeedFailing.Get(id), pass >= FailingThreshold) << c.name;
        }
        EXPECT_TRUE(db.ItemsOf(id).empty()) << c.name;
    }
    EXPECT_TRUE(db.successes.empty());
    const std::vector<std::string> steps = db.Steps();
    // The numbers are result code 4 and feed 11, the first of the three cases, fetched twice.
    EXPECT_EQ(std::count(steps.begin(), steps.end(), "failure 4 11"), 2);
    // These feeds have no earlier fetch date, so any pass taken for a success would have asked for
    // an icon and been counted here.
    EXPECT_EQ(std::ranges::count_if(web.Requested(), [](const std::string& url) { return url.ends_with("favicon.ico"); }),
              0);
}

namespace {

// A feed of three items whose second nests deeper than libxml2 reads, or none when whole.
std::string DeepFeed(bool whole)
{
    // The 300 levels go past libxml2's usual limit of 256, while the tags are balanced. The fault
    // is therefore the depth and not broken markup.
    std::string deep;
    for (int i = 0; i < 300; ++i) deep += "<b>";
    for (int i = 0; i < 300; ++i) deep += "</b>";
    return Rss("Channel", {{"one", "l1", "d1", ""}, {"two", "l2", whole ? "d2" : deep, ""}, {"three", "l3", "d3", ""}});
}

} // namespace

// A feed that libxml2 reads only in part keeps the items it read before the fault: they are
// stored, the icon is fetched as after any read, and the pass fails naming the fault, counting
// towards the failing mark. Read whole again, it stores the rest and is well again.
TEST_F(Workers, AFeedReadInPartStoresWhatWasReadAndFailsNamingTheFault)
{
    db.AddFeed(1, "http://example.org/1.xml");
    web.Serve("http://example.org/1.xml", DeepFeed(false));
    web.Serve("http://example.org/favicon.ico", "icon");
    // One item counted, and the icon still fetched. The second item is where the parser stops, and
    // the third is lost with it although nothing is wrong with it.
    EXPECT_EQ(Fetch(1), (std::vector<PortMessage>{{WM_FEEDCOUNT, 1, 1}, {WM_FEEDICON, 1, 1}, Done(1)}));
    EXPECT_EQ(result.ResultCode, ResultParseError);
    EXPECT_EQ(result.ErrorDetail, DetailReadInPart);
    // The position and the parser's own words follow this prefix. The test looks for "Excessive
    // depth" in them instead of comparing the whole text.
    EXPECT_EQ(result.ErrorText.rfind("Read in part: Line ", 0), 0u) << result.ErrorText;
    EXPECT_NE(result.ErrorText.find("Excessive depth"), std::string::npos) << result.ErrorText;
    EXPECT_EQ(result.StoredCount, 1);
    auto items = db.ItemsOf(1);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].row.Title, "one");
    EXPECT_EQ(db.errorCounts[1], 1);
    EXPECT_TRUE(db.successes.empty());
    // The row is written as a failure, yet the steps after it are those of a success: the filters
    // are read and the item is appended.
    EXPECT_EQ(db.Steps(), (std::vector<std::string>{"read 1", "stored 1", "deleted 1", "failure 4 1", "filters 1",
                                                    "open", "append 1", "close"}));

    // The same partial feed again: its one item is now known, so nothing is stored, and the second
    // failure sets the mark.
    Fetch(1);
    EXPECT_EQ(result.ResultCode, ResultParseError);
    EXPECT_EQ(result.StoredCount, 0);
    EXPECT_TRUE(state.FeedFailing.Get(1));

    web.Serve("http://example.org/1.xml", DeepFeed(true));
    Fetch(1);
    EXPECT_EQ(result.ResultCode, ResultOk);
    EXPECT_EQ(result.StoredCount, 2);
    EXPECT_EQ(db.errorCounts[1], 0);
    EXPECT_FALSE(state.FeedFailing.Get(1));
    items = db.ItemsOf(1);
    ASSERT_EQ(items.size(), 3u);
    // The new items go in from the end of the document, so "three" comes before "two". The item
    // stored by the partial read keeps its place and is not stored again.
    EXPECT_EQ(items[1].row.Title, "three");
    EXPECT_EQ(items[2].row.Title, "two");
    EXPECT_EQ(items[2].row.Description, "d2");
}

// Every pass that reads a feed writes its row, one without items too: an old failure does not
// stay on a feed that is well again.
TEST_F(Workers, AFeedWithoutItemsWritesItsRowAndClearsAnOldFailure)
{
    db.AddFeed(7, "http://example.org/7.xml", "Seven", "20050101000000");
    web.Fail("http://example.org/7.xml", 404, "HTTP/1.1 404 Not Found");
    // Two failed passes, because one would not yet set the mark that the successful pass has to
    // clear.
    Fetch(7);
    Fetch(7);
    ASSERT_TRUE(state.FeedFailing.Get(7));
    ASSERT_EQ(db.errorCounts[7], 2);

    web.Serve("http://example.org/7.xml", Rss("Channel", {}));
    EXPECT_EQ(Fetch(7), std::vector<PortMessage>{Done(7)});
    EXPECT_EQ(result.ResultCode, ResultOk);
    EXPECT_EQ(db.errorCounts[7], 0);
    EXPECT_FALSE(state.FeedFailing.Get(7));
    ASSERT_EQ(db.successes.size(), 1u);
    EXPECT_EQ(db.successes[0].LastGet, "20050504102030");
    // The row is the last thing written: without items the pass reads no filters and opens no item
    // table.
    EXPECT_EQ(db.Steps().back(), "success 7");
    EXPECT_TRUE(db.ItemsOf(7).empty());
}

// Three fetches: with acfeed off the channel's title is ignored, with it on the title replaces the
// feed's, and a channel with an empty title leaves it as it was. The other channel fields are
// written in each case.
TEST_F(Workers, ASuccessWritesTheChannelAndTakesItsTitleOnlyWithAcfeed)
{
    db.AddFeed(1, "http://example.org/1.xml", "Mine", "20050101000000");
    web.Serve("http://example.org/1.xml",
              "<?xml version=\"1.0\" encoding=\"windows-1250\"?><rss version=\"2.0\"><channel><title>Theirs</title>"
              "<link>http://example.org/</link><description>About</description><language>cs</language>"
              "<image><title>Logo</title><url>http://example.org/l.png</url><width>88</width></image>"
              "<item><title>a</title></item></channel></rss>");
    state.ChangeSettings([](ReaderSettings& s) { s.acfeed = false; });
    Fetch(1);
    EXPECT_EQ(result.Title, "Mine");
    ASSERT_EQ(db.successes.size(), 1u);
    // A reference into the vector, good until the next successful fetch appends to it and may move
    // its elements. It is not used after this group of checks.
    const FeedSuccessUpdate& update = db.successes[0];
    EXPECT_FALSE(update.Title);
    EXPECT_EQ(update.Encoding, "windows-1250");
    EXPECT_EQ(update.Link, "http://example.org/");
    EXPECT_EQ(update.Description, "About");
    EXPECT_EQ(update.Language, "cs");
    EXPECT_EQ(update.ImageTitle, "Logo");
    EXPECT_EQ(update.ImageUrl, "http://example.org/l.png");
    EXPECT_EQ(update.ImageWidth, "88");
    EXPECT_EQ(update.LastGet, "20050504102030");

    state.ChangeSettings([](ReaderSettings& s) { s.acfeed = true; });
    Fetch(1);
    EXPECT_EQ(result.Title, "Theirs");
    // The fake store also puts this title in the feed's row, which is why the third fetch, whose
    // channel has none, reports "Theirs" and not "Mine".
    EXPECT_EQ(db.successes.back().Title, std::optional<std::string>("Theirs"));

    // A channel without a title writes the row and keeps the feed's title; its items are stored.
    web.Serve("http://example.org/1.xml", Rss("", {{"b", "l", "d", ""}}));
    Fetch(1);
    ASSERT_EQ(db.successes.size(), 3u);
    EXPECT_FALSE(db.successes.back().Title);
    EXPECT_EQ(db.successes.back().Link, "http://example.org/");
    EXPECT_EQ(result.Title, "Theirs");
    EXPECT_EQ(result.StoredCount, 1);
}

// ---------------------------------------------------------------------------------------------
// Storing

TEST_F(Workers, KnownAndDeletedItemsAreSkippedByTheirTitleChecksum)
{
    db.AddFeed(1, "http://example.org/1.xml", "One", "20050101000000");
    db.AddItem(1, "known");
    // Lookups are made within one feed, so this row must not hide the item of the same title in
    // feed 1.
    db.AddItem(2, "elsewhere");  // another feed's item with a title of this feed
    db.deleted.push_back({1, TRSSThread::Checksum("deleted")});
    web.Serve("http://example.org/1.xml", Rss("c", {{"known", "http://other/link", "", ""},
                                                    {"deleted", "l", "", ""},
                                                    {"elsewhere", "l", "", ""},
                                                    {"new", "l", "", ""}}));
    EXPECT_EQ(Fetch(1).front(), (PortMessage{WM_FEEDCOUNT, 1, 2}));
    EXPECT_EQ(result.NewCount, 2);
    EXPECT_EQ(result.StoredCount, 2);
    EXPECT_EQ(result.KnownCount, 2);
    const auto items = db.ItemsOf(1);
    // One planted row and the two new ones, which come in reverse order of the document.
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[1].row.Title, "new");
    EXPECT_EQ(items[2].row.Title, "elsewhere");

    // The next fetch finds all of them stored or deleted and opens no item table.
    Fetch(1);
    EXPECT_EQ(result.StoredCount, 0);
    // The three stored titles and the deleted one. With nothing new, writing the row is the last
    // step.
    EXPECT_EQ(result.KnownCount, 4);
    EXPECT_EQ(db.Steps().back(), "success 1");
}

// The checksum has only 10000 values, so different titles can share one. It narrows the search and
// the title decides, both against the store and among the items of the same feed.
TEST_F(Workers, ATitleChecksumMatchIsKnownOnlyWhenTheTitlesAgree)
{
    const auto [first, second] = CollidingTitles();
    ASSERT_NE(first, second);
    // The test means nothing unless the two titles differ and collide, so both are asserted first.
    ASSERT_EQ(TRSSThread::Checksum(first), TRSSThread::Checksum(second));
    const std::string longTitle(250, 'x');
    db.AddFeed(1, "http://example.org/1.xml", "One", "20050101000000");
    db.AddFeed(2, "http://example.org/2.xml", "Two", "20050101000000");

    // In one fetch: both colliding titles are new; a repeated title is stored once.
    web.Serve("http://example.org/1.xml", Rss("c", {{first, "l", "", ""}, {second, "l", "", ""},
                                                    {first, "l2", "", ""}, {longTitle, "l", "", ""}}));
    Fetch(1);
    EXPECT_EQ(result.StoredCount, 3);
    EXPECT_EQ(result.KnownCount, 1);
    std::vector<std::string> titles;
    for (const auto& item : db.ItemsOf(1)) titles.push_back(item.row.Title);
    // Storing runs from the end of the document: the long title, then the repeated title at its
    // second place, then the colliding one. When its first place is reached the title is already
    // known. Of two items with one title the later in the document is thus the one kept.
    EXPECT_EQ(titles, (std::vector<std::string>{longTitle, first, second}));

    // Again: all known, the long title by the part the table keeps.
    Fetch(1);
    EXPECT_EQ(result.StoredCount, 0);
    // Four known out of four items, the repeated title counted at both its places.
    EXPECT_EQ(result.KnownCount, 4);

    // In two fetches: the second title is new although its checksum is stored.
    web.Serve("http://example.org/2.xml", Rss("c", {{first, "l", "", ""}}));
    Fetch(2);
    web.Serve("http://example.org/2.xml", Rss("c", {{first, "l", "", ""}, {second, "l", "", ""}}));
    Fetch(2);
    // Only the second title is new: its checksum finds the row of the first title, but the titles
    // differ.
    EXPECT_EQ(result.StoredCount, 1);
    EXPECT_EQ(result.KnownCount, 1);
    ASSERT_EQ(db.ItemsOf(2).size(), 2u);
    EXPECT_EQ(db.ItemsOf(2)[1].row.Title, second);
}

// The other side of the collision: a deleted item is remembered by its checksum alone, so an item
// that merely shares it is dropped as well. The title served here is not the one that was deleted.
TEST_F(Workers, ADeletedChecksumStillDropsEveryTitleThatHasIt)
{
    const auto [first, second] = CollidingTitles();
    db.AddFeed(1, "http://example.org/1.xml", "One", "20050101000000");
    db.deleted.push_back({1, TRSSThread::Checksum(first)});
    web.Serve("http://example.org/1.xml", Rss("c", {{second, "l", "", ""}}));
    Fetch(1);
    EXPECT_EQ(result.StoredCount, 0);
    EXPECT_TRUE(db.ItemsOf(1).empty());
}

// The category is appended to the description behind a carriage return and a marker. DataLen stays
// 4, the length of "text", with a category or without one.
TEST_F(Workers, TheCategoryFollowsTheDescriptionAndDataLenCountsOnlyTheDescription)
{
    db.AddFeed(1, "http://example.org/1.xml", "One", "20050101000000");
    web.Serve("http://example.org/1.xml", Rss("c", {{"with", "l", "text", "Sport"}, {"without", "l", "text", ""}}));
    Fetch(1);
    const auto items = db.ItemsOf(1);
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[1].row.Description, "text\r<@SUBJECT@>Sport");
    EXPECT_EQ(items[1].row.DataLen, 4);
    EXPECT_EQ(items[0].row.Description, "text");
    EXPECT_EQ(items[0].row.DataLen, 4);
}

// When either lookup fails, the pass cannot tell new items from old ones. It counts all three as
// known and stores none, so no item is stored twice. The pass still ends well, and the same items
// can be picked up by a later fetch.
TEST_F(Workers, AFailingDuplicateCheckLogsOneLineAndStoresNothing)
{
    db.AddFeed(1, "http://example.org/1.xml", "One", "20050101000000");
    web.Serve("http://example.org/1.xml", Rss("c", {{"a", "l", "", ""}, {"b", "l", "", ""}, {"c", "l", "", ""}}));
    // The first round breaks the lookup of stored items, the second that of deleted ones. In both
    // rounds one line is expected in the log, not one for each item.
    for (bool fdata : {true, false}) {
        db.failStored = fdata;
        db.failDeleted = !fdata;
        const size_t before = log.Written().size();
        // The count is sent with 0, unlike for a feed without items, which sends no WM_FEEDCOUNT.
        EXPECT_EQ(Fetch(1), (std::vector<PortMessage>{{WM_FEEDCOUNT, 1, 0}, Done(1)}));
        const auto written = log.Written();
        ASSERT_EQ(written.size(), before + 1);
        const std::string expected = fdata ? "THREADEX[check fdata existence|ic:3|" : "THREADEX[fdeleted existence|ic:3|";
        EXPECT_EQ(written.back().rfind(expected, 0), 0u) << written.back();
        EXPECT_NE(written.back().find(fdata ? "]:fdata unreadable" : "]:fdeleted unreadable"), std::string::npos);
        EXPECT_EQ(result.ResultCode, ResultOk);
        EXPECT_EQ(result.KnownCount, 3);
        EXPECT_TRUE(db.ItemsOf(1).empty());
    }
}

// A feed whose bytes are not the UTF-8 it says is stored with them read as Windows-1252, and the
// debug log says where the first one stands.
TEST_F(Workers, AFeedNotProperUtf8IsStoredAndNotedInTheDebugLog)
{
    db.AddFeed(1, "http://example.org/1.xml", "One", "20050101000000");
    web.Serve("http://example.org/1.xml", Rss("c", {{"Don\x92t", "l", "", ""}}));
    state.ChangeSettings([](ReaderSettings& s) { s.debugmode = true; });
    EXPECT_EQ(Fetch(1), (std::vector<PortMessage>{{WM_FEEDCOUNT, 1, 1}, Done(1)}));
    EXPECT_EQ(result.ResultCode, ResultOk);
    const auto items = db.ItemsOf(1);
    ASSERT_EQ(items.size(), 1u);
    // Byte 0x92 is the curly apostrophe in Windows-1252 and cannot stand alone in UTF-8.
    EXPECT_EQ(items[0].row.Title, "Don’t");
    const auto written = log.Written();
    EXPECT_NE(std::ranges::find(written, "[DEBUG] Feed not proper UTF-8, bytes read as Windows-1252: Line 1: byte 0x92"),
              written.end());

    state.ChangeSettings([](ReaderSettings& s) { s.debugmode = false; });
    const size_t before = log.Written().size();
    // The item is known by now, so the count is 0. The bytes are read past UTF-8 as before, but
    // with debugmode off the log must not mention it.
    EXPECT_EQ(Fetch(1), (std::vector<PortMessage>{{WM_FEEDCOUNT, 1, 0}, Done(1)}));
    for (size_t i = before; i < log.Written().size(); ++i) EXPECT_EQ(log.Written()[i].find("UTF-8"), std::string::npos);
}

// A feed read past its charset is stored, and the debug log says so once: UTF-8 with a stray byte
// and no declared charset, bytes a single-byte charset leaves undefined.
TEST_F(Workers, FeedsReadPastTheirCharsetAreStoredAndNotedOnceInTheDebugLog)
{
    // The line break after the channel's title puts the item on the second line, which is where
    // the expected notes place the faulty byte.
    const std::string rss = "<rss version=\"2.0\"><channel><title>c</title>\n<item><title>";
    struct Case {
        std::string feed;
        const char* title;
        const char* note;
    } cases[] = {
        {rss + "Caf\xE9 \xC5\xA1</title></item></channel></rss>", "Café š",
         "Feed not proper UTF-8, bytes read as Windows-1252: Line 2: byte 0xE9"},
        {"<?xml version=\"1.0\" encoding=\"windows-1250\"?>" + rss + "\x9Alu\x81\x9D</title></item></channel></rss>",
         "šluť", "Feed bytes its charset leaves undefined were left out: Line 2: byte 0x81 of windows-1250"},
        {"<?xml version=\"1.0\" encoding=\"windows-1252\"?>" + rss + "Don\x92t\x90</title></item></channel></rss>",
         "Don’t", "Feed bytes its charset leaves undefined were left out: Line 2: byte 0x90 of windows-1252"},
        {rss + "\x9Alu\x9D \x81</title></item></channel></rss>", "šluť",
         "Feed bytes its charset leaves undefined were left out: Line 2: byte 0x81 of windows-1250"},
    };
    state.ChangeSettings([](ReaderSettings& s) { s.debugmode = true; });
    int32_t id = 0;
    for (const Case& c : cases) {
        ++id;
        const std::string url = "http://example.org/" + std::to_string(id) + ".xml";
        db.AddFeed(id, url, "Feed", "20050101000000");
        web.Serve(url, c.feed);
        // Lines of earlier cases stay in the log, and two notes might look alike, so the count
        // starts from here.
        const size_t before = log.Written().size();
        EXPECT_EQ(Fetch(id), (std::vector<PortMessage>{{WM_FEEDCOUNT, id, 1}, Done(id)})) << c.note;
        const auto items = db.ItemsOf(id);
        ASSERT_EQ(items.size(), 1u) << c.note;
        EXPECT_EQ(items[0].row.Title, c.title);
        const auto written = log.Written();
        EXPECT_EQ(std::count(written.begin() + static_cast<ptrdiff_t>(before), written.end(),
                             std::string("[DEBUG] ") + c.note),
                  1)
            << c.note;
    }
}

// The filter stores matching items only and has both a sound and a mail address. Keywords match
// regardless of case and in the description too: "Linux news" matches by its title, "x" by its
// text, and "Other" is left out.
TEST_F(Workers, FiltersDecideWhatIsStoredAndCollectSoundsAndMails)
{
    db.AddFeed(1, "http://example.org/1.xml", "One", "20050101000000");
    db.fselect.insert({1, 1});
    db.fselect.insert({1, 600});  // no such number: ignored
    TFilter f;
    f.Fid = 1;
    f.Active = true;
    f.Keywords = "linux;";
    f.Occurs = true;
    f.OnlyValid = true;
    f.PlaySound = true;
    f.SoundFile = "ding.wav";
    f.SendMail = true;
    f.MailAddress = "me@example.org";
    PublishFilters({f});
    web.Serve("http://example.org/1.xml",
              Rss("c", {{"Linux news", "l", "", ""}, {"Other", "l", "", ""}, {"x", "l", "about linux", ""}}));
    Fetch(1);
    EXPECT_EQ(result.StoredCount, 2);
    EXPECT_EQ(result.FilteredCount, 1);
    // Two items match, but the sound is listed once.
    EXPECT_EQ(result.Sounds, "ding.wav;");
    // Mails are listed for each matching item, with the item's id in front of the address. Id 1
    // belongs to "x", the last item of the document, and the item that was filtered out used no
    // id.
    EXPECT_EQ(result.Mails, "1;<me@example.org>|2;<me@example.org>|");
    EXPECT_EQ(result.NewItemIds, "[1][2]");
}

// Workers used to read the filter records while the editor changed them; a pass now reads one
// published set, whole, however often a new one comes.
TEST_F(Workers, FiltersPublishedDuringPassesAreReadWhole)
{
    // One slot for each feed, so five passes overlap while the filters change.
    constexpr int32_t Feeds = 5;
    for (int32_t id = 1; id <= Feeds; ++id) {
        const std::string url = "http://example.org/" + std::to_string(id);
        db.AddFeed(id, url, "Feed", "20050101000000");
        db.fselect.insert({id, 1});
        std::vector<Item> items;
        for (int i = 0; i < 50; ++i) items.push_back({"item " + std::to_string(i), "l", "body", ""});
        web.Serve(url, Rss("c", items));
    }
    ASSERT_TRUE(slots.CreateWorkers());
    std::atomic<bool> stop{false};
    // Publishes sets as fast as it can, in turn one whose keyword fits the items and one whose
    // keyword does not. The filter marks items and does not restrict what is stored, so either set
    // leads to the same number of stored items.
    std::thread editor([&] {
        for (int round = 0; !stop.load(); ++round) {
            TFilter f;
            f.Fid = 1;
            f.Active = true;
            f.Keywords = round % 2 ? "item;" : "nothing;";
            f.AutoMark = true;
            PublishFilters({f});
        }
    });
    for (int32_t id = 1; id <= Feeds; ++id) ASSERT_TRUE(slots.HandOver(id, id));
    int32_t stored = 0;
    for (int done = 0; done < Feeds;) {
        auto message = port.Take(10s);
        ASSERT_TRUE(message);
        if (message->Message != WM_FEEDDONE) continue;
        // The slot comes from the message, because the feeds finish in no fixed order. The result
        // is read before the slot is freed or handed another feed.
        stored += slots.Worker(static_cast<int32_t>(message->LParam))->Result().StoredCount;
        ++done;
    }
    stop = true;
    editor.join();
    // Five feeds with fifty items each make 250, whichever set a pass happened to read.
    EXPECT_EQ(stored, Feeds * 50);
}

// The items are tried as c, b, a. The refused one uses no id and is not in the count sent to the
// main window, and the one after it is still stored.
TEST_F(Workers, AnItemThatCannotBeStoredIsSkippedUncounted)
{
    db.AddFeed(1, "http://example.org/1.xml", "One", "20050101000000");
    db.unstorableTitles = {"b"};
    web.Serve("http://example.org/1.xml", Rss("c", {{"a", "l", "", ""}, {"b", "l", "", ""}, {"c", "l", "", ""}}));
    EXPECT_EQ(Fetch(1).front(), (PortMessage{WM_FEEDCOUNT, 1, 2}));
    EXPECT_EQ(result.NewItemIds, "[1][2]");
    EXPECT_EQ(db.ItemsOf(1).size(), 2u);
}

// An error inside a pass used to end the worker without WM_FEEDDONE and lose its slot.
TEST_F(Workers, AnErrorInAPassIsReportedAndTheWorkerTakesTheNextFeed)
{
    db.AddFeed(1, "http://example.org/1.xml", "One", "20050101000000");
    web.Serve("http://example.org/1.xml", Rss("c", {{"a", "l", "", ""}}));
    // The fault strikes late: by the order of a normal pass the row has already been written as a
    // success. The expected steps contain no failure, so the pass does not count this against the
    // feed.
    db.failOpen = true;
    EXPECT_EQ(Fetch(1), std::vector<PortMessage>{Done(1)});
    EXPECT_EQ(result.ResultCode, ResultPassError);
    EXPECT_EQ(result.ErrorText, "fdata cannot be opened");
    EXPECT_EQ(log.Written(), std::vector<std::string>{"thread error:1 (fdata cannot be opened)"});
    for (const auto& step : db.Steps()) EXPECT_EQ(step.find("failure"), std::string::npos);
    while (slots.WorkerBusy(1)) std::this_thread::sleep_for(1ms);
    // The worker's loop goes on after the error, and the same slot can be given out again.
    EXPECT_FALSE(slots.WorkerEnded(1));
    EXPECT_EQ(slots.FindFreeWorker(), 1);

    db.failOpen = false;
    Fetch(1);
    EXPECT_EQ(result.ResultCode, ResultOk);
    // The item was not stored by the broken pass, so the next one still finds it new.
    EXPECT_EQ(result.StoredCount, 1);
}

// Terminating one worker breaks off its download, which gives the result of an HTTP error and
// still reports the end. The slot then stays out of use until CreateWorkers makes a new worker for
// it.
TEST_F(Workers, TerminatingCancelsTheRunningDownloadAndEndsTheSlot)
{
    db.AddFeed(1, "http://example.org/1.xml");
    ASSERT_TRUE(slots.CreateWorkers());
    web.Hold(true);
    slots.HandOver(1, 1);
    // The worker must be inside the download when it is terminated. Earlier, the test might hit
    // another part of the pass.
    web.WaitForRequests(1);
    slots.Worker(1)->Terminate();
    EXPECT_EQ(DrainUntilDone(1), std::vector<PortMessage>{Done(1)});
    EXPECT_EQ(slots.Worker(1)->Result().ResultCode, ResultHttpError);
    EXPECT_TRUE(slots.WorkerEnded(1));
    EXPECT_FALSE(slots.WorkerBusy(1));
    EXPECT_EQ(log.Written(), std::vector<std::string>{"thread end:1 ()"});
    web.Hold(false);
    slots.FreeSlot(1);
    // Slot 1 has been freed, but its worker has ended, so the search goes on to slot 2.
    EXPECT_EQ(slots.FindFreeWorker(), 2);
    EXPECT_TRUE(slots.CreateWorkers());
    EXPECT_EQ(slots.FindFreeWorker(), 1);
}

// ---------------------------------------------------------------------------------------------
// Real getters against a server in this process

// A feed's reading turns with its bytes and its labels. An item stored under one reading is known
// under the other: it is not stored twice, and one the user deleted stays deleted.
TEST_F(Workers, AFeedWhoseReadingTurnsKeepsItsItemsAndWhatWasDeleted)
{
    // Builds the same markup around the titles with or without a declaration, so the passes below
    // differ in the label and in the items, not in the bytes of an item.
    const auto rss = [](const std::vector<std::string>& titles, const std::string& declared = {}) {
        std::string text = declared.empty() ? "" : "<?xml version=\"1.0\" encoding=\"" + declared + "\"?>\n";
        text += "<rss version=\"2.0\"><channel><title>c</title>\n";
        for (const std::string& title : titles) text += "<item><title>" + title + "</title></item>\n";
        return text + "</channel></rss>";
    };
    // "Новости", "Погода" and "Спорт" in windows-1251.
    const std::string news = "\xCD\xEE\xE2\xEE\xF1\xF2\xE8", weather = "\xCF\xEE\xE3\xEE\xE4\xE0",
                      sport = "\xD1\xEF\xEE\xF0\xF2";
    const auto stored = [&](int32_t feedId) {
        std::vector<std::string> titles;
        for (const StoredItem& item : db.ItemsOf(feedId)) titles.push_back(item.row.Title);
        return titles;
    };
    // Acts as the user deleting an item: the row goes and its checksum stays for the feed. It must
    // be given the title as it was stored, since the checksum of another reading is a different
    // number.
    const auto deleteItem = [&](int32_t feedId, const std::string& title) {
        std::lock_guard lock(db.mutex);
        std::erase_if(db.items, [&](const StoredItem& item) { return item.row.Title == title; });
        db.deleted.emplace_back(feedId, TRSSThread::Checksum(title));
    };

    db.AddFeed(1, "http://example.org/1.xml", "One", "20050101000000");
    // Declared KOI8-R, the feed reads so, its case turned over.
    web.Serve("http://example.org/1.xml", rss({news, weather}, "koi8-r"));
    Fetch(1);
    // KOI8-R and windows-1251 place the letters so that one read as the other gives Cyrillic of
    // the opposite case. These are the words for weather and news, stored from the end of the
    // document.
    EXPECT_EQ(stored(1), (std::vector<std::string>{"оНЦНДЮ", "мНБНЯРХ"}));
    deleteItem(1, "оНЦНДЮ");
    // Without the declaration its letters read windows-1251: its items are still known by their
    // titles in KOI8-R.
    web.Serve("http://example.org/1.xml", rss({sport, news, weather}));
    Fetch(1);
    EXPECT_EQ(result.StoredCount, 1);
    // One is known by its stored title and the other by the checksum of a deleted title, both in
    // the KOI8-R reading. The charsets kept in the feed's row tell the pass which earlier readings
    // to try.
    EXPECT_EQ(result.KnownCount, 2);
    EXPECT_EQ(stored(1), (std::vector<std::string>{"мНБНЯРХ", "Спорт"}));
    // And with it again, by their titles in windows-1251 too.
    web.Serve("http://example.org/1.xml", rss({sport, news, weather}, "koi8-r"));
    Fetch(1);
    EXPECT_EQ(result.StoredCount, 0);
    EXPECT_EQ(result.KnownCount, 3);
    EXPECT_EQ(stored(1), (std::vector<std::string>{"мНБНЯРХ", "Спорт"}));

    // Polish capitals that an earlier build read as UTF-8 and stored so, and one the user deleted.
    db.AddFeed(2, "http://example.org/2.xml", "Two", "20050101000000");
    // The capital letters Ó and Ł in windows-1250 are the bytes D3 A3, which also form one valid
    // character of UTF-8. A reading that took pairs for UTF-8 and lone bytes for Windows-1252 gave
    // this title.
    db.AddItem(2, "PӣFINA£");
    db.AddItem(2, "WSPӣPRACA");
    db.deleted.emplace_back(2, TRSSThread::Checksum("RӯNE"));
    // The first literal is split after \xA3 because a hexadecimal escape takes in as many
    // hexadecimal digits as follow, and the F of the next letters would be one of them.
    web.Serve("http://example.org/2.xml", rss({"P\xD3\xA3" "FINA\xA3", "WSP\xD3\xA3PRACA", "R\xD3\xAFNE"}));
    Fetch(2);
    EXPECT_EQ(result.StoredCount, 0);
    EXPECT_EQ(result.KnownCount, 3);
    EXPECT_EQ(stored(2), (std::vector<std::string>{"PӣFINA£", "WSPӣPRACA"}));
}

// Replaces the fake getter with the real one and answers from a server whose replies are chosen by
// address. The store is still the fake one, so the tests check what the getter and the reading of
// a feed do together.
class WorkersOverHttp : public Workers {
protected:
    // Runs after the members of the base fixture are built, and before any test body has created
    // workers.
    WorkersOverHttp() { realGetters = true; }

    // Changes body and status under one lock, so a request is answered with a pair that belongs
    // together.
    void SetIcon(std::string body, int status = 200)
    {
        std::lock_guard lock(mutex);
        icon = std::move(body);
        iconStatus = status;
    }

    // Guards the texts below, which the server's handler reads while a test may be replacing them.
    // It is not the store's mutex, and the two are locked separately.
    std::mutex mutex;
    std::string icon = "ICO";
    int iconStatus = 200;
    std::string feed = Rss("Channel", {{"first", "http://example.org/1", "d", ""}, {"second", "http://example.org/2", "d", ""}});
    // "Новости" and "Погода" in windows-1251, in a feed that declares no charset.
    std::string russian = "<rss version=\"2.0\"><channel><title>c</title>\n<item><title>\xCD\xEE\xE2\xEE\xF1\xF2\xE8"
                          "</title></item>\n<item><title>\xCF\xEE\xE3\xEE\xE4\xE0</title></item>\n</channel></rss>";
    // "Nové zprávy" in windows-1250, whose letters ISO-8859-2 reads alike, in a feed that declares
    // no charset.
    std::string czech = "<rss version=\"2.0\"><channel><title>c</title>\n<item><title>Nov\xE9 zpr\xE1vy</title></item>\n"
                        "</channel></rss>";
    // Served as /seq-n.xml.
    std::string sequenceBody;
    // The sequence test replaces this and the body together before each fetch. An address that
    // starts with /seq- gets whatever is set at that moment, whatever its number.
    std::string sequenceContentType;
    // Feeds at addresses of any host, asked for through the server as the proxy: body and
    // Content-Type by address.
    std::map<std::string, std::pair<std::string, std::string>> proxied;
    // Declared last, so everything the handler reads exists before the server starts and is still
    // there when it is destroyed. An address that no branch knows is answered with 404, which is
    // what the test of a missing feed and requests for icons of proxied hosts meet.
    LocalHttpServer server{[this](const HttpRequest& request) {
        std::lock_guard lock(mutex);
        HttpReply reply;
        if (request.url == "/feeds/a.xml") {
            reply.body = feed;
        } else if (request.url == "/favicon.ico") {
            reply.body = icon;
            reply.status = iconStatus;
        } else if (request.url == "/ru-koi8.xml") {
            // The bytes are windows-1251 although the header names another charset.
            reply.body = russian;
            reply.headers.emplace_back("Content-Type", "application/rss+xml; charset=koi8-r");
        } else if (request.url == "/ru.xml" || request.url == "/ru-plain.xml") {
            reply.body = russian;
            reply.headers.emplace_back("Content-Type", request.url == "/ru.xml"
                                                           ? "application/rss+xml; charset=windows-1251"
                                                           : "application/rss+xml");
        } else if (request.url == "/cz-latin2.xml") {
            reply.body = czech;
            reply.headers.emplace_back("Content-Type", "application/rss+xml; charset=iso-8859-2");
        } else if (request.url.starts_with("/seq-")) {
            reply.body = sequenceBody;
            reply.headers.emplace_back("Content-Type", sequenceContentType);
        } else if (const auto found = proxied.find(request.url); found != proxied.end()) {
            reply.body = found->second.first;
            reply.headers.emplace_back("Content-Type", found->second.second);
        } else if (request.url == "/stall.xml") {
            reply.body = feed;
            // The reply stops after a part of the body for far longer than a test should run, so
            // the pass can end in good time only if its download is broken off.
            reply.stallAfter = 10;
            reply.stallMs = 30000;
        } else {
            reply.status = 404;
        }
        return reply;
    }};
};

// Checks the whole way over HTTP, with the icon requested from the root of the feed's server as
// the second request.
TEST_F(WorkersOverHttp, FetchesStoresAndTakesTheSiteIcon)
{
    db.AddFeed(1, server.Url("/feeds/a.xml"));
    EXPECT_EQ(Fetch(1), (std::vector<PortMessage>{{WM_FEEDCOUNT, 1, 2}, {WM_FEEDICON, 1, 1}, Done(1)}));
    EXPECT_EQ(result.ResultCode, ResultOk);
    EXPECT_EQ(result.HttpStatus, 200);
    EXPECT_EQ(FileText(folder.path + "1.ico"), "ICO");
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].url, "/favicon.ico");

    // An icon the server refuses leaves no icon file behind.
    state.RefreshIcons = true;
    // RefreshIcons is needed for this second request because the first pass wrote a fetch date.
    // The refusal must also remove the icon saved before.
    SetIcon("", 404);
    EXPECT_EQ(Fetch(1), (std::vector<PortMessage>{{WM_FEEDCOUNT, 1, 0}, Done(1)}));
    EXPECT_FALSE(std::filesystem::exists(folder.path + "1.ico"));
}

TEST_F(WorkersOverHttp, AnHttpErrorGivesResultThreeWithTheStatus)
{
    db.AddFeed(1, server.Url("/missing.xml"));
    EXPECT_EQ(Fetch(1), std::vector<PortMessage>{Done(1)});
    EXPECT_EQ(result.ResultCode, ResultHttpError);
    EXPECT_EQ(result.ErrorDetail, 1);
    EXPECT_EQ(result.HttpStatus, 404);
    // An HTTP error writes a failure to the row, and the duplicate lookups, the filters and the
    // item table are not touched.
    EXPECT_EQ(db.Steps(), (std::vector<std::string>{"read 1", "failure 3 1"}));
}

// A file: feed's icon used to be asked for as a local file; the getter now takes http and https only.
TEST_F(WorkersOverHttp, LocalFeedsAreReadButGetNoIcon)
{
    const std::string path = folder.path + "local.xml";
    std::ofstream(path) << feed;
    // The feed has no earlier fetch date, so over HTTP it would have asked for an icon. Here the
    // pass must skip that without failing.
    db.AddFeed(1, "file://" + path);
    EXPECT_EQ(Fetch(1), (std::vector<PortMessage>{{WM_FEEDCOUNT, 1, 2}, Done(1)}));
    EXPECT_EQ(result.ResultCode, ResultOk);
    EXPECT_FALSE(std::filesystem::exists(folder.path + "1.ico"));

    db.AddFeed(2, "file://" + folder.path + "nothing.xml");
    EXPECT_EQ(Fetch(2), std::vector<PortMessage>{Done(2)});
    // A file that cannot be read has a result code of its own, apart from that of an HTTP error.
    EXPECT_EQ(result.ResultCode, ResultFileError);
    EXPECT_EQ(result.ErrorDetail, 1);
}

// A feed that names no charset is read in the one its answer names; served without one, or read
// from a file, in the one the detector finds. Its items stored under the old guess are known.
TEST_F(WorkersOverHttp, TheAnswersCharsetReadsAFeedThatNamesNone)
{
    const std::string path = folder.path + "ru.xml";
    // Written in binary mode so that the bytes reach the file unchanged, as a test about charsets
    // requires.
    std::ofstream(path, std::ios::binary) << russian;
    db.AddFeed(1, server.Url("/ru.xml"), "Feed", "20050101000000");
    db.AddFeed(2, server.Url("/ru-plain.xml"), "Feed", "20050101000000");
    db.AddFeed(3, "file://" + path, "Feed", "20050101000000");
    // Titles in the order of storing, so the last item of the feed comes first.
    const auto titles = [&](int32_t feedId) {
        std::vector<std::string> out;
        for (const StoredItem& item : db.ItemsOf(feedId)) out.push_back(item.row.Title);
        return out;
    };
    EXPECT_EQ(Fetch(1), (std::vector<PortMessage>{{WM_FEEDCOUNT, 1, 2}, Done(1)}));
    EXPECT_EQ(titles(1), (std::vector<std::string>{"Погода", "Новости"}));
    EXPECT_EQ(Fetch(2), (std::vector<PortMessage>{{WM_FEEDCOUNT, 2, 2}, Done(2)}));
    EXPECT_EQ(titles(2), (std::vector<std::string>{"Погода", "Новости"}));
    EXPECT_EQ(Fetch(3), (std::vector<PortMessage>{{WM_FEEDCOUNT, 3, 2}, Done(3)}));
    EXPECT_EQ(titles(3), titles(2));

    // The same feed stored while it was guessed, one item since deleted.
    db.AddFeed(4, server.Url("/ru.xml"), "Feed", "20050101000000");
    // The word for news in windows-1251 bytes, read as windows-1250. The deleted title on the next
    // line is the word for weather misread in the same way. Both must be recognised although the
    // feed is now read properly.
    db.AddItem(4, "Íîâîńňč");
    db.deleted.emplace_back(4, TRSSThread::Checksum("Ďîăîäŕ"));
    EXPECT_EQ(Fetch(4), (std::vector<PortMessage>{{WM_FEEDCOUNT, 4, 0}, Done(4)}));
    EXPECT_EQ(titles(4), std::vector<std::string>{"Íîâîńňč"});
}

// Checks of one feed whose items keep their bytes while the labels around them come and go: the
// answer's charset (named, absent, utf-8, another one) and the declaration (present, absent,
// another name of the same encoding). Items stored by earlier builds, which read some labels
// otherwise, are there before the first check. The store gains only the new items, read right,
// and an item the user deleted never comes back. A label that misreads the bytes stores the new
// items as it reads them; the items stored under each charset the feed was read in stay known,
// however often the label changes back and forth.
TEST_F(WorkersOverHttp, ItemsAreStoredOnceWhateverTheirCharsetsLabelsDo)
{
    // One fetch of a feed: what it serves, how it labels it and what the store must gain. Titles
    // are written as they should be read. The expected gain is compared without regard to order.
    struct Check {
        std::vector<std::string> items;     // titles in the feed's markup, U+FFFD for a byte 0x81
        const char* declared;               // nullptr: no declaration
        const char* answered;               // nullptr: the answer names no charset
        std::vector<std::string> gained;    // titles the store gains
        // Compared exactly, including case. It stays nullptr where the check is about the items
        // and the stored name may vary.
        const char* encoding = nullptr;     // the charset stored for the feed after it; nullptr: any
        // Must be spelt as the store holds them, which for items of an earlier reading is the
        // misread form and not the title in the feed.
        std::vector<std::string> deleteAfter = {};  // stored titles the user deletes after it
    };
    // The life of one feed over several checks. The store is not reset between them, so each check
    // also tests what the earlier ones left behind.
    struct Sequence {
        const char* what;
        const char* bytes;                  // the charset of the items' bytes
        const char* stored;                 // the feed's charset before the first check
        std::vector<std::string> preStored;  // titles as earlier builds stored them
        std::vector<std::string> preDeleted;
        std::vector<Check> checks;
        // Matters for feeds that name no charset. Where their letters fit more than one charset,
        // the program's language is among the things that decide.
        const char* language = "cz";        // the program's
    };
    const std::string news = "Новости", weather = "Погода", sport = "Спорт", rate = "Курс", world = "Мир",
                      theatre = "Театр", cinema = "Кино";
    const std::string zpravy = "Nové zprávy z domova", sef = "Šéf odstoupil", vysledky = "Výsledky voleb",
                      prijdte = "Přijďte na koncert", ceska = "Česká republika", zadne = "Žádné změny";
    const std::string krakow = "Kraków wygrał", rzad = "Rząd: nowe ścieżki", zrodla = "Źródła mówią o sukcesie",
                      lodz = "Łódź świętuje";
    const std::string megafon = "МегаФон повысил тарифы для абонентов в Москве",
                      vkontakte = "Пользователи ВКонтакте жалуются на сбои";
    const std::string roma = "Roma è bella", rendezvous = "Rendez-vous à Paris", alla = "Pizza più buona",
                      ete = "Bon été";
    const std::string copyright = "© 2024 Example Media", playstation = "PlayStation™ deal",
                      sanchez = "Pedro Sánchez wins";
    // Eighteen titles with accents that are single bytes in windows-1252. They outweigh the few
    // titles of UTF-8 put among them, so the feed as a whole must still be read as windows-1252.
    std::vector<std::string> menu;
    for (int i = 0; i < 18; ++i) menu.push_back("Crème brûlée numéro " + std::to_string(i) + " à la carte");
    std::vector<std::string> quoted = menu, moreQuoted = menu;
    // The prefix tells inBytes to leave the title in UTF-8 while the rest of the feed is
    // converted. It is not part of the title, so the expected gains are written without it.
    quoted.insert(quoted.begin(), {"utf8:Le chef dit “ok”", "utf8:“Bon appétit”"});
    moreQuoted.insert(moreQuoted.begin(), {"utf8:“Noël” à Genève", "utf8:Le chef dit “ok”", "utf8:“Bon appétit”"});
    // In the first sequence the second and third checks lose the label and gain nothing. The
    // fourth is labelled utf-8 and still gains its one new title read right, after which the
    // weather item is deleted. The fifth holds plain ASCII and must not move the stored charset.
    // In the sixth the deleted item is served again and does not come back, while the new one is
    // stored.
    const Sequence sequences[] = {
        {"windows-1251 named by the answer, then by nothing, utf-8, koi8-r",
         "WINDOWS-1251",
         "",
         {},
         {},
         {{{news, weather, sport}, nullptr, "windows-1251", {news, weather, sport}, "windows-1251"},
          {{news, weather, sport}, nullptr, nullptr, {}, "windows-1251"},
          {{news, weather, sport}, nullptr, nullptr, {}, "windows-1251"},
          {{rate, news, weather, sport}, nullptr, "utf-8", {rate}, "windows-1251", {weather}},
          {{"Sport today"}, nullptr, nullptr, {"Sport today"}, "windows-1251"},
          {{world, rate, news, weather, sport}, nullptr, nullptr, {world}, "windows-1251"},
          // An answer of KOI8-R does not move a feed whose letters read windows-1251.
          {{world, rate, news, weather, sport}, nullptr, "koi8-r", {}, "windows-1251"},
          {{world, rate, news, weather, sport}, nullptr, nullptr, {}, "windows-1251"},
          {{world, rate, news, weather, sport}, nullptr, "windows-1251", {}},
          {{world, rate, news, weather, sport}, nullptr, nullptr, {}, "windows-1251"}}},
        {"windows-1251 declared, then not",
         "WINDOWS-1251",
         "",
         {},
         {},
         {{{news, weather}, "windows-1251", nullptr, {news, weather}, "windows-1251"},
          {{news, weather}, nullptr, nullptr, {}, "windows-1251"},
          {{sport, news, weather}, nullptr, nullptr, {sport}, "windows-1251"},
          {{sport, news, weather}, "cp1251", "koi8-r", {}, nullptr, {news}},
          {{sport, news, weather}, nullptr, "utf-8", {}},
          {{rate, sport, news, weather}, nullptr, nullptr, {rate}, "windows-1251"}}},
        {"Shift_JIS becomes windows-31J and MS932",
         "CP932",
         "Shift_JIS",
         {"波〜", "Ａ−Ｂ", "東京"},
         {},
         {{{"波～", "Ａ－Ｂ", "東京"}, "Shift_JIS", nullptr, {}, "Shift_JIS"},
          {{"波～", "Ａ－Ｂ", "東京"}, "windows-31J", nullptr, {}, "Shift_JIS"},
          {{"大阪", "波～", "Ａ－Ｂ", "東京"}, "MS932", nullptr, {"大阪"}, "Shift_JIS"},
          {{"大阪", "波～", "Ａ－Ｂ", "東京"}, nullptr, "Shift_JIS", {}, "Shift_JIS", {"大阪", "Ａ−Ｂ"}},
          {{"新\uFFFD 港", "大阪", "波～", "Ａ－Ｂ", "東京"}, nullptr, nullptr, {"新\uFFFD 港"}, "Shift_JIS"},
          {{"新\uFFFD 港", "大阪", "波～", "Ａ－Ｂ", "東京"}, "MS932", "utf-8", {}},
          {{"新\uFFFD 港", "大阪", "波～", "Ａ－Ｂ", "東京"}, "Shift_JIS", nullptr, {}}}},
        {"gb2312 becomes gb18030",
         "GB18030",
         "gb2312",
         {"中国・新闻", "北京―上海"},
         {},
         {{{"中国·新闻", "北京—上海"}, "gb2312", nullptr, {}, "gb2312"},
          {{"中国·新闻", "北京—上海"}, "gb18030", nullptr, {}, "gb2312"},
          {{"天气预报", "中国·新闻", "北京—上海"}, "GBK", nullptr, {"天气预报"}},
          {{"天气预报", "中国·新闻", "北京—上海"}, nullptr, "gb18030", {}, nullptr, {"天气预报", "北京―上海"}},
          {{"天气预报", "中国·新闻", "北京—上海"}, nullptr, nullptr, {}},
          {{"体育", "天气预报", "中国·新闻", "北京—上海"}, nullptr, "utf-8", {"体育"}},
          {{"体育", "天气预报", "中国·新闻", "北京—上海"}, "gb2312", nullptr, {}}}},
        {"iso-8859-1 with curly quotes stored with raw C1 characters",
         "WINDOWS-1252",
         "iso-8859-1",
         {"\u0093Live\u0094 at five", "Don\u0092t stop"},
         {},
         {{{"“Live” at five", "Don’t stop"}, "iso-8859-1", nullptr, {}, "iso-8859-1"},
          {{"“Live” at five", "Don’t stop"}, "latin1", nullptr, {}},
          {{"“Café” reopens", "“Live” at five", "Don’t stop"}, "ISO-8859-9", nullptr, {"“Café” reopens"}},
          {{"“Café” reopens", "“Live” at five", "Don’t stop"}, nullptr, "iso-8859-1", {}, nullptr,
           {"Don\u0092t stop"}},
          {{"“Café” reopens", "“Live” at five", "Don’t stop"}, nullptr, nullptr, {}},
          {{"“Café” reopens", "“Live” at five", "Don’t stop"}, "iso-8859-1", "utf-8", {}}}},
        // Its markup read as tags before the entities, and its quotes as C1 characters.
        {"iso-8859-1 stored by a build from before the quotes and the label table",
         "WINDOWS-1252",
         "iso-8859-1",
         {"\u0093Use here\u0094"},
         {},
         {{{"“Use &amp;lt;b&amp;gt; here”"}, "iso-8859-1", nullptr, {}},
          {{"“Use &amp;lt;b&amp;gt; here”"}, "ISO-8859-1", "windows-1252", {}},
          {{"“Use &amp;lt;b&amp;gt; here”"}, nullptr, "latin1", {}},
          {{"Tea – “now”", "“Use &amp;lt;b&amp;gt; here”"}, nullptr, nullptr, {"Tea – “now”"}},
          {{"Tea – “now”", "“Use &amp;lt;b&amp;gt; here”"}, "windows-1252", nullptr, {}, nullptr,
           {"\u0093Use here\u0094"}},
          {{"Tea – “now”", "“Use &amp;lt;b&amp;gt; here”"}, nullptr, nullptr, {}}}},
        {"French windows-1252 stored as windows-1250 by the old guess",
         "WINDOWS-1252",
         "windows-1250",
         {"Crčme brűlée ŕ la carte", "Espańa gana la final"},
         {"Oů est Charlie"},
         {{{"Où est Charlie", "Crème brûlée à la carte", "España gana la final"}, nullptr, nullptr, {}},
          {{"Voilà, dès £5", "Où est Charlie", "Crème brûlée à la carte", "España gana la final"}, nullptr, nullptr,
           {"Voilà, dès £5"}, "windows-1252"},
          {{"Voilà, dès £5", "Où est Charlie", "Crème brûlée à la carte", "España gana la final"}, nullptr, "utf-8", {}},
          {{"Voilà, dès £5", "Où est Charlie", "Crème brûlée à la carte", "España gana la final"}, nullptr,
           "windows-1252", {}, nullptr, {"Crčme brűlée ŕ la carte"}},
          {{"Voilà, dès £5", "Où est Charlie", "Crème brûlée à la carte", "España gana la final"}, nullptr, nullptr, {}},
          {{"Noël à Genève", "Voilà, dès £5", "Où est Charlie", "Crème brûlée à la carte", "España gana la final"},
           nullptr, "iso-8859-1", {"Noël à Genève"}}}},
        // windows-1251 read as KOI8-R gives "Курс" as "йСПЯ".
        {"windows-1251 declared, then koi8-r twice, then windows-1251 twice",
         "WINDOWS-1251",
         "",
         {},
         {},
         {{{news, weather, sport}, "windows-1251", nullptr, {news, weather, sport}, "windows-1251", {weather}},
          {{rate, news, weather, sport}, "koi8-r", nullptr, {"йСПЯ"}, "koi8-r"},
          {{world, rate, news, weather, sport}, "koi8-r", nullptr, {"лХП"}, "koi8-r", {"йСПЯ"}},
          {{world, rate, news, weather, sport}, "windows-1251", nullptr, {}, "windows-1251"},
          {{theatre, world, rate, news, weather, sport}, "windows-1251", nullptr, {theatre}, "windows-1251"},
          {{cinema, theatre, world, rate, news, weather, sport}, "koi8-r", nullptr, {"йХМН"}, "koi8-r", {news}},
          {{cinema, theatre, world, rate, news, weather, sport}, "windows-1251", nullptr, {}, "windows-1251"}}},
        {"windows-1251 declared koi8-r, then windows-1251 twice, then koi8-r twice",
         "WINDOWS-1251",
         "",
         {},
         {},
         {{{news, weather}, "koi8-r", nullptr, {"мНБНЯРХ", "оНЦНДЮ"}, "koi8-r"},
          {{sport, news, weather}, "windows-1251", nullptr, {sport}, "windows-1251", {"оНЦНДЮ"}},
          {{sport, news, weather}, "windows-1251", nullptr, {}, "windows-1251"},
          {{rate, sport, news, weather}, "windows-1251", nullptr, {rate}, "windows-1251", {sport}},
          {{rate, sport, news, weather}, "koi8-r", nullptr, {}, "koi8-r"},
          {{world, rate, sport, news, weather}, "koi8-r", nullptr, {"лХП"}, "koi8-r"},
          {{world, rate, sport, news, weather}, "windows-1251", nullptr, {}, "windows-1251"}}},
        // Answered KOI8-R, its letters read windows-1251 clearly better.
        {"windows-1251 answered, then koi8-r twice, then windows-1251",
         "WINDOWS-1251",
         "",
         {},
         {},
         {{{news, weather, sport}, nullptr, "windows-1251", {news, weather, sport}, "windows-1251", {weather}},
          {{rate, news, weather, sport}, nullptr, "koi8-r", {rate}, "windows-1251"},
          {{world, rate, news, weather, sport}, nullptr, "koi8-r", {world}, "windows-1251", {news}},
          {{world, rate, news, weather, sport}, nullptr, "windows-1251", {}},
          {{theatre, world, rate, news, weather, sport}, nullptr, "windows-1251", {theatre}, nullptr, {sport}},
          {{cinema, theatre, world, rate, news, weather, sport}, nullptr, "koi8-r", {cinema}, "windows-1251", {world}},
          {{cinema, theatre, world, rate, news, weather, sport}, nullptr, "windows-1251", {}}}},
        {"windows-1251 answered koi8-r, then windows-1251 twice, then koi8-r twice",
         "WINDOWS-1251",
         "",
         {},
         {},
         {{{news, weather}, nullptr, "koi8-r", {news, weather}, "windows-1251", {weather}},
          {{sport, news, weather}, nullptr, "windows-1251", {sport}},
          {{sport, news, weather}, nullptr, "windows-1251", {}},
          {{rate, sport, news, weather}, nullptr, "windows-1251", {rate}, nullptr, {sport}},
          {{rate, sport, news, weather}, nullptr, "koi8-r", {}, "windows-1251"},
          {{world, rate, sport, news, weather}, nullptr, "koi8-r", {world}, "windows-1251"},
          {{world, rate, sport, news, weather}, nullptr, "windows-1251", {}}}},
        // Czech whose first checks hold only letters windows-1252 has too, in a program that speaks
        // English: windows-1252 is stored, and gives way to the Czech letters that follow.
        {"Czech that names no charset, its first check of letters windows-1252 shares",
         "WINDOWS-1250",
         "",
         {},
         {},
         {{{zpravy, sef}, nullptr, nullptr, {zpravy, sef}, "windows-1252"},
          {{prijdte, zpravy, sef}, nullptr, nullptr, {prijdte}, "windows-1250", {sef}},
          {{ceska, prijdte, zpravy, sef}, nullptr, nullptr, {ceska}, "windows-1250"},
          {{ceska, prijdte, zpravy, sef}, nullptr, nullptr, {}, "windows-1250"},
          {{zadne, ceska, prijdte, zpravy, sef}, nullptr, "utf-8", {zadne}, "windows-1250", {zpravy}},
          {{zpravy, sef}, nullptr, nullptr, {}, "windows-1250"}},
         "en"},
        // Stored by the previous build as windows-1250, with its items; checks of letters
        // windows-1252 shares do not move it.
        {"Czech stored as windows-1250 by the previous build",
         "WINDOWS-1250",
         "windows-1250",
         {zpravy, sef},
         {"Sport"},
         {{{zpravy, sef, "Sport"}, nullptr, nullptr, {}, "windows-1250"},
          {{vysledky, zpravy, sef, "Sport"}, nullptr, nullptr, {vysledky}, "windows-1250", {zpravy}},
          {{prijdte, vysledky, zpravy, sef, "Sport"}, nullptr, nullptr, {prijdte}, "windows-1250"},
          {{prijdte, vysledky, zpravy, sef, "Sport"}, nullptr, "iso-8859-1", {}, "windows-1250"},
          {{ceska, prijdte, vysledky, zpravy, sef}, nullptr, nullptr, {ceska}, "windows-1250", {vysledky}},
          {{ceska, prijdte, vysledky, zpravy, sef}, nullptr, nullptr, {}, "windows-1250"}},
         "en"},
        // A first check of two Polish words stores no charset that garbles the sentences after.
        {"two Polish words, then sentences",
         "WINDOWS-1250",
         "",
         {},
         {},
         {{{krakow}, nullptr, nullptr, {krakow}},
          {{rzad, krakow}, nullptr, nullptr, {rzad}, "windows-1250"},
          {{zrodla, rzad, krakow}, nullptr, nullptr, {zrodla}, "windows-1250", {krakow}},
          {{zrodla, rzad, krakow}, nullptr, nullptr, {}, "windows-1250"},
          {{lodz, zrodla, rzad, krakow}, nullptr, nullptr, {lodz}, "windows-1250", {rzad}},
          {{lodz, zrodla, rzad, krakow}, nullptr, nullptr, {}, "windows-1250"}},
         "en"},
        // A wrong reading stored on little evidence gives way, and what it stored stays known.
        {"Polish stored as ISO-8859-4 after two words",
         "WINDOWS-1250",
         "ISO-8859-4",
         {"Krakķw wygraŗ"},
         {},
         {{{rzad, zrodla, krakow}, nullptr, nullptr, {rzad, zrodla}, "windows-1250", {zrodla}},
          {{rzad, zrodla, krakow}, nullptr, nullptr, {}, "windows-1250"},
          {{lodz, rzad, zrodla, krakow}, nullptr, nullptr, {lodz}, "windows-1250", {"Krakķw wygraŗ"}},
          {{lodz, rzad, zrodla, krakow}, nullptr, nullptr, {}, "windows-1250"},
          {{lodz, rzad, zrodla, krakow}, nullptr, "iso-8859-2", {}, "windows-1250"},
          {{lodz, rzad, zrodla, krakow}, nullptr, nullptr, {}, "windows-1250"}},
         "en"},
        {"Russian with a brand's capital inside a word",
         "WINDOWS-1251",
         "",
         {},
         {},
         {{{megafon}, nullptr, nullptr, {megafon}, "windows-1251"},
          {{vkontakte, megafon}, nullptr, nullptr, {vkontakte}, "windows-1251", {megafon}},
          {{vkontakte, megafon}, nullptr, nullptr, {}, "windows-1251"},
          {{news, vkontakte, megafon}, nullptr, nullptr, {news}, "windows-1251"},
          {{news, vkontakte, megafon}, nullptr, "utf-8", {}, "windows-1251", {vkontakte}},
          {{news, vkontakte, megafon}, nullptr, nullptr, {}, "windows-1251"}}},
        {"Russian in KOI8-R with a brand's capitals",
         "KOI8-R",
         "",
         {},
         {},
         {{{vkontakte}, nullptr, nullptr, {vkontakte}, "KOI8-R"},
          {{megafon, vkontakte}, nullptr, nullptr, {megafon}, "KOI8-R", {vkontakte}},
          {{megafon, vkontakte}, nullptr, nullptr, {}, "KOI8-R"},
          {{news, megafon, vkontakte}, nullptr, nullptr, {news}, "KOI8-R"},
          {{news, megafon, vkontakte}, nullptr, nullptr, {}, "KOI8-R", {news}},
          {{news, megafon, vkontakte}, nullptr, nullptr, {}, "KOI8-R"}}},
        // A few titles of UTF-8 in a feed of windows-1252 garble nothing around them.
        {"windows-1252 with two titles of UTF-8 quotes",
         "WINDOWS-1252",
         "windows-1252",
         {},
         {},
         {{menu, nullptr, nullptr, menu, "windows-1252", {menu[0]}},
          {quoted, nullptr, nullptr, {"Le chef dit “ok”", "“Bon appétit”"}},
          {quoted, nullptr, nullptr, {}, nullptr, {"“Bon appétit”"}},
          {menu, nullptr, nullptr, {}},
          {moreQuoted, nullptr, nullptr, {"“Noël” à Genève"}},
          {moreQuoted, nullptr, nullptr, {}}},
         "en"},
        // Old servers name ISO-8859-1 for every answer: UTF-8 whose accents stand alone is still
        // UTF-8.
        {"UTF-8 with accents standing alone, served as ISO-8859-1",
         "UTF-8",
         "",
         {},
         {},
         {{{roma, rendezvous}, nullptr, "iso-8859-1", {roma, rendezvous}, "UTF-8", {roma}},
          {{roma, rendezvous}, nullptr, "iso-8859-1", {}, "UTF-8"},
          {{alla, roma, rendezvous}, nullptr, "iso-8859-1", {alla}, "UTF-8"},
          {{alla, roma, rendezvous}, nullptr, nullptr, {}, "UTF-8", {rendezvous}},
          {{ete, alla, roma, rendezvous}, nullptr, "iso-8859-1", {ete}, "UTF-8"},
          {{ete, alla, roma, rendezvous}, nullptr, "iso-8859-1", {}, "UTF-8"}},
         "en"},
        // A site that moves to UTF-8: the items it served before are known, those it adds read
        // whole.
        {"windows-1252 read, then the site in UTF-8",
         "WINDOWS-1252",
         "",
         {},
         {},
         {{{copyright, menu[0]}, nullptr, nullptr, {copyright, menu[0]}, "windows-1252"},
          {{"utf8:" + playstation, "utf8:" + copyright, "utf8:" + menu[0]}, nullptr, nullptr, {playstation}, "UTF-8"},
          {{"utf8:" + sanchez, "utf8:" + playstation, "utf8:" + copyright}, nullptr, nullptr, {sanchez}, "UTF-8"}},
         "en"},
        {"windows-1251 read, then the site in UTF-8",
         "WINDOWS-1251",
         "",
         {},
         {},
         {{{news, weather}, nullptr, nullptr, {news, weather}, "windows-1251"},
          {{"utf8:" + sport, "utf8:" + news, "utf8:" + weather}, nullptr, "windows-1251", {sport}, "UTF-8"}},
         "en"},
    };
    // A title in a charset; U+FFFD stands for a byte 0x81 that begins no character there.
    const auto convert = [](std::string text, const char* from, const char* to) {
        // iconv moves the pointers and counts down the room left, so the length of the result is
        // the size of the buffer less what remains. Four bytes for each input byte and eight more
        // leave enough room for these charsets. The text is taken by value because iconv wants a
        // pointer to non-const characters.
        const iconv_t cd = iconv_open(to, from);
        std::string converted(text.size() * 4 + 8, '\0');
        char* in = text.data();
        char* out = converted.data();
        size_t inLeft = text.size(), outLeft = converted.size();
        // A title that its charset cannot express fails here with its name, instead of showing up
        // later as a strange difference in the stored items.
        EXPECT_NE(iconv(cd, &in, &inLeft, &out, &outLeft), static_cast<size_t>(-1)) << from << " " << text;
        iconv_close(cd);
        return converted.substr(0, converted.size() - outLeft);
    };
    const auto inBytes = [&](const std::string& title, const char* charset) {
        // "utf8:" marks a title of UTF-8 in a feed of another charset.
        if (title.starts_with("utf8:")) return title.substr(5);
        std::string out;
        // Converts the pieces between the marks and puts a lone byte 0x81 at each mark. In
        // Shift_JIS that byte opens a character of two bytes, and the blank after the mark in the
        // test's title cannot complete it, so the byte stays faulty.
        for (size_t from = 0;;) {
            const size_t bad = title.find("\uFFFD", from);
            const size_t end = bad == std::string::npos ? title.size() : bad;
            out += convert(title.substr(from, end - from), "UTF-8", charset);
            if (bad == std::string::npos) return out;
            out += '\x81';
            // U+FFFD takes three bytes in UTF-8, so the next piece begins three further on.
            from = bad + 3;
        }
    };
    int32_t feedId = 0;
    for (const Sequence& sequence : sequences) {
        ++feedId;
        state.LanguageId = sequence.language;
        // Each sequence has a feed and an address of its own, so stored items and charsets of one
        // cannot reach another. The date given as the last fetch keeps icon requests out.
        db.AddFeed(feedId, server.Url("/seq-" + std::to_string(feedId) + ".xml"), "Feed", "20050101000000");
        {
            // The block ends before AddItem is called, since AddItem locks the same mutex.
            std::lock_guard lock(db.mutex);
            db.feeds[feedId].Encoding = sequence.stored;
        }
        for (const std::string& title : sequence.preStored) db.AddItem(feedId, title);
        for (const std::string& title : sequence.preDeleted) db.deleted.emplace_back(feedId, TRSSThread::Checksum(title));
        int step = 0;
        for (const Check& check : sequence.checks) {
            ++step;
            const std::string where = std::string(sequence.what) + ", check " + std::to_string(step);
            // The markup is the same for each check apart from the declaration, which is left out
            // when the check has none.
            std::string body = check.declared ? "<?xml version=\"1.0\" encoding=\"" + std::string(check.declared) + "\"?>\n" : "";
            body += "<rss version=\"2.0\"><channel><title>Feed</title>\n";
            for (const std::string& title : check.items)
                body += "<item><title>" + inBytes(title, sequence.bytes) + "</title></item>\n";
            body += "</channel></rss>";
            {
                // Body and header change together, so a request is not answered with the feed of
                // one check under the label of another.
                std::lock_guard lock(mutex);
                sequenceBody = body;
                sequenceContentType = check.answered ? std::string("application/rss+xml; charset=") + check.answered
                                                     : std::string("application/rss+xml");
            }
            // New rows are appended at the end, so whatever stands from this index on after the
            // fetch is what the check gained. It is taken anew each time because deletions shorten
            // the list.
            const size_t before = db.ItemsOf(feedId).size();
            Fetch(feedId);
            ASSERT_EQ(result.ResultCode, ResultOk) << where;
            std::vector<std::string> gained;
            const std::vector<StoredItem> items = db.ItemsOf(feedId);
            for (size_t i = before; i < items.size(); ++i) gained.push_back(items[i].row.Title);
            std::vector<std::string> expected = check.gained;
            // Both lists are sorted, since storing runs from the end of the document and the table
            // lists titles in reading order. A title stored twice still shows, because duplicates
            // stay in the lists.
            std::ranges::sort(gained);
            std::ranges::sort(expected);
            EXPECT_EQ(gained, expected) << where;
            if (check.encoding) {
                std::lock_guard lock(db.mutex);
                EXPECT_EQ(db.feeds[feedId].Encoding, check.encoding) << where;
            }
            for (const std::string& title : check.deleteAfter) {
                std::lock_guard lock(db.mutex);
                const auto found = std::ranges::find_if(db.items, [&](const StoredItem& item) {
                    return item.row.FeedId == feedId && item.row.Title == title;
                });
                // Fails when the title is not in the store. Without this a misspelt title in the
                // table would delete nothing and the later checks would pass without testing the
                // deletion.
                ASSERT_NE(found, db.items.end()) << where << ": " << title;
                // The checksum is taken from the row before the row is erased. From then on it is
                // what keeps the item from being stored again.
                db.deleted.emplace_back(feedId, found->row.Tcrc);
                db.items.erase(found);
            }
        }
    }
}

// A feed that names no charset, at its first check or with a charset stored by an earlier build, as
// the program reads it: from its address (a country's domain, through the server as the proxy) and
// in the program's language. Its items are stored as they were written, and the charset they were
// read in is stored for the feed.
TEST_F(WorkersOverHttp, AFeedThatNamesNoCharsetHasItsItemsStoredAsWritten)
{
    // One row is one feed checked once. The last row differs: the feed was fetched before, and its
    // charset name was stored cut to twelve bytes. The pass is expected to store the full name
    // again.
    const struct {
        const char* what;
        const char* address;
        const char* charset;  // iconv's, of the items' bytes
        std::vector<std::string> titles;
        const char* encoding;  // stored after the check
        const char* stored = "";
        const char* charsets = "";  // the list of charsets stored before the check
        const char* lastGet = "";   // "" for a feed checked for the first time
    } rows[] = {
        {"English with a Greek letter and a degree sign in UTF-8", "http://news.example.com/rss.xml", "UTF-8",
         {"The β-version is out", "Chanel N°5 turns 100", "Markets close higher"}, "UTF-8"},
        {"Spanish with a numero sign", "http://noticias.example.es/rss.xml", "WINDOWS-1252",
         {"El Gobierno aprueba el Real Decreto nº 2 sobre vivienda", "El Madrid gana y sigue líder de la Liga",
          "Sánchez anuncia nuevas ayudas para el campo", "El precio de la luz baja un 12% este lunes",
          "Boletín nº 2 de la campaña de la renta", "Las lluvias vuelven al norte de España"},
         "windows-1252"},
        {"lower-case Russian in KOI8-R among English words", "http://news.example.com/tech.xml", "KOI8-R",
         {"Apple выпустила iOS 18 и macOS Sequoia для iPhone и Mac"}, "KOI8-R"},
        {"x-mac-cyrillic stored cut to twelve bytes by an earlier build", "http://novosti.example.ru/rss.xml",
         "MAC-CYRILLIC", {"Новости"}, "x-mac-cyrillic", "x-mac-cyrill", "x-mac-cyrillic x-mac-cyrill",
         "20050101000000"},
    };
    state.LanguageId = "en";
    // With this server as the proxy the request carries the full address, so the feed can appear
    // to come from a host under a country's domain. The handler finds it in the proxied map by
    // that whole address.
    state.ChangeSettings([&](ReaderSettings& s) {
        s.httpuseproxy = true;
        s.httpproxyaddr = "127.0.0.1";
        s.httpproxyport = server.Port();
    });
    int32_t feedId = 0;
    for (const auto& row : rows) {
        ++feedId;
        std::string body = "<rss version=\"2.0\"><channel><title>News</title><link>http://example.org/</link>\n";
        int n = 0;
        for (const std::string& title : row.titles) {
            // Numbered by feed and item, as is the guid further down, so that no two items share a
            // link or an id.
            const std::string link = "http://example.org/" + std::to_string(feedId) + "/" + std::to_string(++n);
            std::string bytes = title;
            // Titles in UTF-8 are used as they stand; the others are converted with iconv as in
            // the test above, with the output cut to the part that was written.
            if (std::string_view(row.charset) != "UTF-8") {
                const iconv_t cd = iconv_open(row.charset, "UTF-8");
                std::string out(title.size() * 4, '\0');
                char* in = bytes.data();
                char* to = out.data();
                size_t inLeft = bytes.size(), outLeft = out.size();
                ASSERT_NE(iconv(cd, &in, &inLeft, &to, &outLeft), static_cast<size_t>(-1)) << title;
                iconv_close(cd);
                bytes = out.substr(0, out.size() - outLeft);
            }
            // The title's bytes appear a second time inside the description, within escaped
            // markup, so the charset is judged on both and not on the title alone.
            body += "<item><title>" + bytes + "</title><link>" + link + "</link><guid isPermaLink=\"false\">" +
                    std::to_string(feedId * 100 + n) + "</guid><description>&lt;p&gt;" + bytes +
                    "&lt;/p&gt;</description></item>\n";
        }
        body += "</channel></rss>";
        {
            // Filled in before the fetch under the server's mutex, because the handler searches
            // this map for addresses it has no fixed branch for.
            std::lock_guard lock(mutex);
            proxied[row.address] = {body, "application/rss+xml"};
        }
        db.AddFeed(feedId, row.address, "News", row.lastGet);
        {
            std::lock_guard lock(db.mutex);
            // Sets what an earlier build would have left in the row. For feeds checked for the
            // first time both are empty.
            db.feeds[feedId].Encoding = row.stored;
            db.feeds[feedId].Charsets = row.charsets;
        }
        Fetch(feedId);
        ASSERT_EQ(result.ResultCode, ResultOk) << row.what;
        std::vector<std::string> titles;
        for (const StoredItem& item : db.ItemsOf(feedId)) titles.push_back(item.row.Title);
        std::vector<std::string> expected = row.titles;
        std::ranges::sort(titles);
        std::ranges::sort(expected);
        EXPECT_EQ(titles, expected) << row.what;
        // Locked only now because ItemsOf above takes the same mutex. The lock ends with this turn
        // of the loop, before the next AddFeed.
        std::lock_guard lock(db.mutex);
        EXPECT_EQ(db.feeds[feedId].Encoding, row.encoding) << row.what;
    }
}

// The answer's Content-Type belongs to its own pass: a local feed read next by the same worker
// reads as a file does. Czech letters that read alike in ISO-8859-2 and windows-1250 read in the
// charset the answer names, and from a file in the one of the program's language.
TEST_F(WorkersOverHttp, ALocalFeedReadAfterAnAnswerTakesNoCharsetFromIt)
{
    const std::string path = folder.path + "cz.xml";
    std::ofstream(path, std::ios::binary) << czech;
    db.AddFeed(1, server.Url("/cz-latin2.xml"), "Feed", "20050101000000");
    db.AddFeed(2, "file://" + path, "Feed", "20050101000000");
    // Both fetches use the default slot and so the same worker, one right after the other, which
    // is the case in which a charset left over from the first could reach the second.
    EXPECT_EQ(Fetch(1), (std::vector<PortMessage>{{WM_FEEDCOUNT, 1, 1}, Done(1)}));
    EXPECT_EQ(Fetch(2), (std::vector<PortMessage>{{WM_FEEDCOUNT, 2, 1}, Done(2)}));
    // The titles agree in either charset, since the accented letters used have the same bytes in
    // both. They cannot show which one was used, so the stored encodings are checked as well.
    for (const int32_t feedId : {1, 2}) EXPECT_EQ(db.ItemsOf(feedId).front().row.Title, "Nové zprávy");
    std::lock_guard lock(db.mutex);
    // The server's header spells the name in lower case, while the row gets it in capitals.
    EXPECT_EQ(db.feeds[1].Encoding, "ISO-8859-2");
    EXPECT_EQ(db.feeds[2].Encoding, "windows-1250");
}

// The download is waiting on the server when the workers are destroyed. DestroyWorkers must break
// it off, and the message that the pass has ended must still reach the port.
TEST_F(WorkersOverHttp, TerminatingEndsAStalledDownload)
{
    db.AddFeed(1, server.Url("/stall.xml"));
    ASSERT_TRUE(slots.CreateWorkers());
    slots.HandOver(1, 1);
    while (server.RequestCount() == 0) std::this_thread::sleep_for(1ms);
    slots.DestroyWorkers();
    // The port belongs to the fixture and not to the workers, so the message can be taken after
    // they are gone.
    EXPECT_EQ(DrainUntilDone(1), std::vector<PortMessage>{Done(1)});
    // No failure is written to the row: a download broken off by the program does not count
    // against the feed.
    EXPECT_EQ(db.Steps(), std::vector<std::string>{"read 1"});
}
