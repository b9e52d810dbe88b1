// The feed workers: ten threads, each in a numbered slot, that fetch the feeds the main window
// hands them one at a time. A pass over one feed reads its row, downloads it, parses it, marks
// the items already stored or deleted, updates the row, stores the new items through the filters
// and fetches the site icon; the worker then posts its messages and waits for the next feed.
//
// Hand-over: the user-interface thread writes a slot's FeedId and then its busy byte (both with
// release) and wakes the worker; the worker reads them with acquire, runs the pass, posts
// WM_FEEDDONE as its last message and then clears the busy byte. On WM_FEEDDONE the
// user-interface thread reads the worker's results and then clears FeedId, which frees the slot.
// Results and display fields sit behind the worker's mutex and are read as copies; the results
// stay as they are from WM_FEEDDONE to the next hand-over.
//
// Each worker owns its store (the database side of a pass, on sessions of its own), its getter
// and its parser, and takes one settings snapshot and one filter snapshot per pass.
#pragma once

#include "platform/DateTime.h"
#include "reader/Ports.h"
#include "reader/TextView.h"
#include "reader/rssglobal.h"
#include "reader/udm.h"
#include "reader/uhttplib.h"
#include "reader/usuperxml.h"

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace tidewell {

inline constexpr int32_t WorkerCount = 10;

// Result codes of a pass.
inline constexpr int32_t ResultOk = 0;
inline constexpr int32_t ResultNoFeedRow = 1;    // the feed's row is missing or unreadable
inline constexpr int32_t ResultFileError = 2;    // detail 1 no such file, 2 unreadable
inline constexpr int32_t ResultHttpError = 3;    // detail 1
inline constexpr int32_t ResultParseError = 4;   // detail: the parser's error code, or one below
inline constexpr int32_t ResultPassError = 5;    // an error broke the pass off; ErrorText says which

// Details of ResultParseError beside the parser's error codes 1 to 4.
inline constexpr int32_t DetailNotAFeed = 5;    // XML whose document element is no feed's, a page in XHTML
inline constexpr int32_t DetailReadInPart = 6;  // libxml2 stopped at a fault; the items before it are stored

// What a feed's status shows for the result code stored as its last result: the text that names
// the code's failure. The last-result texts are not numbered as the codes are ("HTTP error" is
// the second, "XML error" the sixth); a failure they do not name takes its log text. A code no
// fetch gives is an unknown error.
const std::string& LastResultText(const ReaderState& state, int32_t code);

// The duplicate check's mark of an item when the check itself failed (TXMLp::ItemExists).
inline constexpr int32_t kItemCheckFailed = 99999;
// Its mark of an item whose title an item stored before it in the same pass already has.
inline constexpr int32_t kItemRepeated = 99998;
// Item titles are kept in this many bytes (fdata.title); longer ones are cut when stored.
inline constexpr size_t ItemTitleSize = 200;
// Site icons of this many bytes or more are not kept.
inline constexpr size_t IconSizeLimit = 6000;

// ---------------------------------------------------------------------------------------------
// What a worker uses

// The worker's way of fetching; THTTPG in the program, fakes in tests. Cancel may come from any
// thread and ends the running request, or when none runs, the next one.
class IFeedGetter {
public:
    virtual ~IFeedGetter() = default;
    virtual void SetSettings(const HttpSettings& settings) = 0;
    // As THTTPG::Get.
    virtual int Get(const std::string& url, bool useLogin, const std::string& user, const std::string& password,
                    std::string& content, int& errorFlag, int& status, size_t maxBytes = kMaxBodySize) = 0;
    // As THTTPG::ReadLocalFile.
    virtual uint8_t ReadLocalFile(const std::string& url, std::string& content) = 0;
    // The message of the last failure.
    virtual std::string LastError() const = 0;
    // The Content-Type of the last answer ("" when it had none).
    virtual std::string ContentType() const { return {}; }
    virtual void Cancel() = 0;
    // Drops a cancel that came after the request it was meant for ended.
    virtual void ClearCancel() {}
};

class HttpFeedGetter final : public IFeedGetter {
public:
    void SetSettings(const HttpSettings& settings) override { getter_.Settings = settings; }
    int Get(const std::string& url, bool useLogin, const std::string& user, const std::string& password,
            std::string& content, int& errorFlag, int& status, size_t maxBytes = kMaxBodySize) override
    {
        return getter_.Get(url, useLogin, user, password, content, errorFlag, status, maxBytes);
    }
    uint8_t ReadLocalFile(const std::string& url, std::string& content) override
    {
        return getter_.ReadLocalFile(url, content);
    }
    std::string LastError() const override { return getter_.LastError; }
    std::string ContentType() const override { return getter_.ContentType(); }
    void Cancel() override { getter_.Cancel(); }
    void ClearCancel() override { getter_.ClearCancel(); }

private:
    THTTPG getter_;
};

// A stored item of the feed whose title checksum the duplicate check asked about.
struct StoredItemKey {
    int32_t Id = 0;
    int32_t Tcrc = 0;
    std::string Title;
    bool operator==(const StoredItemKey&) const = default;
};

// What a successful pass writes into the feed's row beside lastget, lastresult "0" and ecnt 0.
struct FeedSuccessUpdate {
    std::optional<std::string> Title;  // only with the setting acfeed
    std::string Encoding;
    std::string Charsets;  // every charset the items were read in, the one read in now first (CharsetsReadIn)
    std::string Link;
    std::string Description;
    std::string Language;
    std::string Copyright;
    std::string ImageTitle;
    std::string ImageLink;
    std::string ImageUrl;
    std::string ImageDescription;
    std::string ImageHeight;
    std::string ImageWidth;
    std::string LastGet;
};

// Every charset a feed's items were read in, as feeds keeps them (charsets): the one read in now
// first, then those they may have been read in before (TXMLp::ReadBefore), newest first; a name
// that reads as one before it (LabelsOfDistinctReadings), empty ones and those with a blank inside
// left out; separated by one blank. No name is dropped for room: the items read in it may come
// again.
std::string CharsetsReadIn(std::string_view now, const std::vector<std::string>& before);

// One new row of fdata; its deleted and readed flags are "N".
struct NewItemRow {
    int32_t FeedId = 0;
    std::string FolderKey;
    std::string GetDate;
    std::string Title;
    int32_t Tcrc = 0;
    std::string Link;
    int32_t Ucrc = 0;
    bool Marked = false;
    std::string Description;  // with "\r<@SUBJECT@>" and the category when the item has one
    int64_t DataLen = 0;      // bytes of the description without that suffix
    std::string Author;
    std::string PubDate;
    std::string Active;
    std::string IsFav;
};

// The database side of a worker's pass: the steps that read and write the feed's row, the
// stored and deleted items, the feed's filter choice and the new items. TWorkerStore implements
// it on the worker's two sessions (one reads and stores items, one updates the row); one thread
// uses it at a time. Any step may raise; the worker handles each as its step says.
class IWorkerStore {
public:
    virtual ~IWorkerStore() = default;

    // The feed's row (feeds). False when there is none.
    virtual bool ReadFeedRow(int32_t feedId, FeedInfo& feed) = 0;

    // The duplicate check, one query each: the feed's rows of fdata (id, tcrc and title), and
    // the checksums the user's deletions left in fdeleted for it, whose title checksum is one of
    // checksums.
    virtual std::vector<StoredItemKey> FindStoredItems(int32_t feedId, const std::vector<int32_t>& checksums) = 0;
    virtual std::vector<int32_t> FindDeletedItems(int32_t feedId, const std::vector<int32_t>& checksums) = 0;

    // The feed's row after a pass, when exactly one row has the id. A success writes update,
    // lastresult "0" and ecnt 0 and answers true; false when no single row was written. A
    // failure writes lastget, the result code as lastresult and ecnt + 1, and answers the new
    // ecnt; nothing when no single row was written. The login fields stay as they are.
    virtual bool UpdateFeedSuccess(int32_t feedId, const FeedSuccessUpdate& update) = 0;
    virtual std::optional<int32_t> UpdateFeedFailure(int32_t feedId, const std::string& lastGet,
                                                     int32_t resultCode) = 0;

    // The numbers of the filters the feed uses (fselect).
    virtual std::vector<int32_t> ReadFilterChoice(int32_t feedId) = 0;

    // Storing new items: OpenItems opens fdata for appending; AppendItem posts one row and
    // answers its id, or raises leaving nothing of the row behind; CloseItems ends it.
    virtual void OpenItems() = 0;
    virtual int32_t AppendItem(const NewItemRow& row) = 0;
    virtual void CloseItems() noexcept = 0;

    // The pass is over: nothing stays open for editing. The store may keep its statements
    // (and with them their tables) for the next pass.
    virtual void EndPass() noexcept {}
    // The store lets go of every table until its next pass, so waiting workers keep no table
    // from being dropped, loaded or saved: the worker calls it when its slots fall idle.
    virtual void LetGo() noexcept {}
};

// A session name for a worker's store, unique in the process: "ses" and a counter.
std::string WorkerSessionName();

// The store on the engine: two sessions of the worker's own in "MEMORY", one for the feed's row
// (read at the start of a pass and written at its end through the same prepared statement) and
// one for its items (the duplicate check, the filter choice and the appends). Each statement has
// a query component of its own, made with its text once and kept for the store's life; a call
// binds its values as parameters, the checksum lists too (one statement per list length, rounded
// up to a multiple of 8). The statements stay prepared from pass to pass until LetGo. Made on
// one thread and used by one thread at a time; the engine must have started.
class TWorkerStore final : public IWorkerStore {
public:
    // Raises the engine's error when a session cannot be made.
    TWorkerStore();
    ~TWorkerStore() override;
    TWorkerStore(const TWorkerStore&) = delete;
    TWorkerStore& operator=(const TWorkerStore&) = delete;

    bool ReadFeedRow(int32_t feedId, FeedInfo& feed) override;
    std::vector<StoredItemKey> FindStoredItems(int32_t feedId, const std::vector<int32_t>& checksums) override;
    std::vector<int32_t> FindDeletedItems(int32_t feedId, const std::vector<int32_t>& checksums) override;
    bool UpdateFeedSuccess(int32_t feedId, const FeedSuccessUpdate& update) override;
    std::optional<int32_t> UpdateFeedFailure(int32_t feedId, const std::string& lastGet, int32_t resultCode) override;
    std::vector<int32_t> ReadFilterChoice(int32_t feedId) override;
    void OpenItems() override;
    int32_t AppendItem(const NewItemRow& row) override;
    void CloseItems() noexcept override;
    void EndPass() noexcept override;
    void LetGo() noexcept override;

    const std::string& ReadSessionName() const { return ReadSession->SessionName(); }
    const std::string& UpdateSessionName() const { return UpdateSession->SessionName(); }

    // The most checksums one run of the duplicate check binds (a pass has no more items); longer
    // lists run in parts.
    static constexpr size_t CheckListLimit = TXMLp::kMaxItems;

private:
    // The duplicate check's statement on the table for lists of that length.
    vellum::TVellumQuery& CheckQuery(std::map<size_t, std::unique_ptr<vellum::TVellumQuery>>& queries,
                                     const char* select, size_t length);
    // Opens the feed's row on FeedRow; true when exactly one row has the id, and the row is
    // then current.
    bool OpenFeedRowForUpdate(int32_t feedId);

    // Sessions first: the queries bound to them go before them.
    std::unique_ptr<vellum::TVellumSession> ReadSession;
    std::unique_ptr<vellum::TVellumSession> UpdateSession;
    std::unique_ptr<vellum::TVellumQuery> FeedRow;       // feeds by id, live
    std::unique_ptr<vellum::TVellumQuery> FilterChoice;  // fselect by feed
    std::unique_ptr<vellum::TVellumQuery> Items;         // fdata, live, for appending
    std::map<size_t, std::unique_ptr<vellum::TVellumQuery>> StoredChecks;
    std::map<size_t, std::unique_ptr<vellum::TVellumQuery>> DeletedChecks;
    // Items' fields an append writes, found once per opening.
    struct ItemFields {
        tw::TField *FeedId, *FolderKey, *GetDate, *Title, *Tcrc, *Link, *Ucrc, *Marked, *Deleted, *Readed,
            *Description, *DataLen, *Author, *PubDate, *Active, *IsFav, *Id;
    };
    std::optional<ItemFields> itemFields_;
};

// The factory the program hands the workers (WorkerServices::MakeStore).
std::unique_ptr<IWorkerStore> MakeWorkerStore(int32_t slot);

// What the workers are given; the program and the tests fill it.
struct WorkerServices {
    ReaderState& State;
    IMessagePort& Port;
    // Workers only Write to it, from their own threads.
    ILog& Log;
    const IClock& Clock;
    // Called on the user-interface thread when a worker is made; a raise leaves the slot empty.
    std::function<std::unique_ptr<IWorkerStore>(int32_t slot)> MakeStore;
    std::function<std::unique_ptr<IFeedGetter>()> MakeGetter = [] { return std::make_unique<HttpFeedGetter>(); };
};

// ---------------------------------------------------------------------------------------------
// A worker

// What the main window reads after WM_FEEDDONE.
struct WorkerResult {
    std::string Title;
    std::string Url;
    int32_t ResultCode = 0;
    int32_t ErrorDetail = 0;
    int32_t HttpStatus = 0;
    std::string ErrorText;
    int32_t StoredCount = 0;    // items stored
    int32_t KnownCount = 0;     // items skipped as stored or deleted already
    int32_t FilteredCount = 0;  // new items the filters kept out
    int32_t NewCount = 0;       // items with no stored or deleted copy
    int32_t MarkedCount = 0;    // stored items the filters marked
    std::string NewItemIds;     // "[id]" per stored item
    std::string Sounds;         // "file;" per sound the filters asked for
    std::string Mails;          // "id;recipients|" per stored item to mail
};

// Phases of a pass, for the slot and queue windows.
enum class WorkerPhase : uint8_t {
    Waiting = 0,
    Started = 1,
    RowRead = 2,
    Downloaded = 3,
    Compared = 4,
    Stored = 5,
    FetchingIcon = 6,
};

// What the slot and queue windows show while a pass runs.
struct WorkerDisplay {
    WorkerPhase Phase = WorkerPhase::Waiting;
    tw::TDateTime StartTime = 0;
    std::string Url;
    std::string Title;
    int64_t ThreadId = 0;  // the system's id of the worker's thread, once it runs
    int32_t FeedId = 0;    // the feed of the pass shown
};

// A slot's two bytes; the main window's side goes through WorkerSlots.
struct WorkerSlotFlags {
    std::atomic<uint8_t> Busy{0};
    std::atomic<uint8_t> Ended{0};
};

class TRSSThread {
public:
    // Makes the worker's store, getter and parser and starts its thread, one nice step below the
    // process. Raises, with no thread started, when the store or the getter cannot be made.
    TRSSThread(int32_t slot, const WorkerServices& services, WorkerSlotFlags& flags);
    // Terminates the worker and waits for its thread.
    ~TRSSThread();
    TRSSThread(const TRSSThread&) = delete;
    TRSSThread& operator=(const TRSSThread&) = delete;

    const int32_t Slot;

    int32_t FeedId() const { return feedId_.load(std::memory_order_acquire); }
    WorkerResult Result() const;
    WorkerDisplay Display() const;

    // Asks the worker's store to let go of its tables (LetGo) on the worker's thread between
    // passes and waits for it; false when it did not within the timeout.
    bool LetGoOfTables(std::chrono::milliseconds timeout);
    // True from a pass until the store has let go of its tables again.
    bool HoldsTables() const;

    // Ends the feed's download when the worker is still downloading it: the fetch then fails as
    // cancelled. False, nothing done, when it is past that step or holds another feed.
    bool BreakDownload(int32_t feedId);

    // Asks the loop to end and cancels the running request; returns at once.
    void RequestTerminate();
    // RequestTerminate, then waits for the loop to end.
    void Terminate();

    // The title checksum: over the bytes b1..bn, sum = (sum + i * bi) mod 10000.
    static int32_t Checksum(std::string_view text);
    // The title as fdata keeps it, the form the duplicate check compares: the field cuts a long
    // title at a character boundary.
    static std::string_view StoredTitle(std::string_view title) { return CutUtf8(title, ItemTitleSize); }

private:
    friend class WorkerSlots;
    void SetFeedId(int32_t feedId) { feedId_.store(feedId, std::memory_order_release); }
    void Wake();

    void Execute();
    // Lets go of the store's tables when it was asked to.
    void LetGoIfAsked();
    void RunPass(int32_t feedId);
    void RunSteps(int32_t feedId);
    void SetPhase(WorkerPhase phase);
    bool StopAsked() const;

    // The steps of a pass, on the worker's thread.
    bool GetFeedInfo(int32_t feedId);
    void Download();
    void CheckIfDataExist(int32_t feedId);
    void UpdateFeed(int32_t feedId);
    void LoadFiltrSet(int32_t feedId);
    void WriteGets(int32_t feedId);
    void StoreItem(int32_t feedId, int32_t item, const std::string& getDate);
    void TryToGetIcon(int32_t feedId);

    ReaderState& state_;
    IMessagePort& port_;
    ILog& log_;
    const IClock& clock_;
    WorkerSlotFlags& flags_;
    std::unique_ptr<IWorkerStore> store_;
    std::unique_ptr<IFeedGetter> getter_;
    TXMLp parser_;  // no log: its log would reach the user-interface thread's logger
    std::atomic<int32_t> feedId_{0};
    std::atomic<bool> terminated_{false};

    // The pass's own state, touched only by the worker's thread.
    ReaderSettings settings_;
    std::shared_ptr<const TFilterSet> filters_;
    FeedInfo feed_;
    WorkerResult pass_;
    FilterChoice filterSet_{};
    bool iconWanted_ = false;
    std::string content_;
    std::string contentType_;  // of the answer; "" for a local file

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    bool wakeAsked_ = false;      // under mutex_
    bool letGoAsked_ = false;     // under mutex_: LetGoOfTables waits for the store's LetGo
    bool holdsTables_ = false;    // under mutex_: a pass ran since the last LetGo
    std::condition_variable letGoDone_;
    WorkerResult result_;         // under mutex_: the last pass's published results
    WorkerDisplay display_;       // under mutex_
    bool downloading_ = false;    // under mutex_: the getter runs the feed's download
    bool breakAsked_ = false;     // under mutex_: BreakDownload cancelled it

    std::thread thread_;  // last: starts once everything above is made
};

// ---------------------------------------------------------------------------------------------
// The slots (user-interface thread)

class WorkerSlots {
public:
    explicit WorkerSlots(const WorkerServices& services);
    // Terminates every worker and waits for them.
    ~WorkerSlots();
    WorkerSlots(const WorkerSlots&) = delete;
    WorkerSlots& operator=(const WorkerSlots&) = delete;

    // Makes a worker in every slot that has none or whose worker ended; true when all ten
    // stand. A slot whose worker cannot be made stays empty.
    bool CreateWorkers();
    bool WorkersReady() const { return ready_; }
    // Why the last CreateWorkers could not create every worker (the first failure's message).
    const std::string& CreateError() const { return createError_; }

    // The first of slots 1 to min(maxused_slots, 10) whose worker exists, has not ended, is not
    // busy and holds no feed; -1 when there is none.
    int32_t FindFreeWorker() const;
    // False when one of slots 1 to min(maxused_slots, 10) is busy with the feed.
    bool IsFeedIdle(int32_t feedId) const;
    // Busy slots among all ten.
    int32_t BusyWorkerCount() const;
    // Slots among all ten whose feed was handed over and not yet freed (FreeSlot), their
    // workers still in service: the feeds whose reports have not been taken in.
    int32_t PendingFeeds() const;

    // Gives the slot's worker the feed: FeedId first, then the busy byte; the worker starts at
    // once. False, nothing changed, when the slot has no worker, its worker ended, or it is busy.
    bool HandOver(int32_t slot, int32_t feedId);
    // After WM_FEEDDONE and the reading of the results: FeedId back to 0, which frees the slot.
    // Workers keep their statements, and with them their tables, from feed to feed; when no
    // other slot is busy the round is over, and every worker lets go of its tables before this
    // returns.
    void FreeSlot(int32_t slot);

    // The slot's worker; nullptr for an empty slot or a number outside 1 to 10.
    TRSSThread* Worker(int32_t slot) const;
    bool WorkerBusy(int32_t slot) const;
    bool WorkerEnded(int32_t slot) const;

    // Terminates every worker, then waits for each and frees all ten.
    void DestroyWorkers();

private:
    static bool ValidSlot(int32_t slot) { return slot >= 1 && slot <= WorkerCount; }
    int32_t UsedSlots() const;

    WorkerServices services_;
    // The flags outlive the workers that hold references to them.
    std::array<WorkerSlotFlags, WorkerCount + 1> flags_;
    std::array<std::unique_ptr<TRSSThread>, WorkerCount + 1> workers_;
    bool ready_ = false;
    std::string createError_;
};

} // namespace tidewell
