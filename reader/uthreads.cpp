#include "reader/uthreads.h"

#include "platform/Files.h"
#include "platform/Sync.h"
#include "reader/FeedCharset.h"
#include "reader/TextView.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <unordered_set>

namespace tidewell {

namespace {

constexpr auto PollInterval = std::chrono::milliseconds(100);
// How long FreeSlot waits for a worker to let go of its tables: a worker that said its feed is
// done answers at once.
constexpr auto LetGoTimeout = std::chrono::seconds(5);
constexpr std::string_view SubjectMarker = "\r<@SUBJECT@>";

std::string MessageOf(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown error";
    }
}

// Runs a step whose failure the pass swallows.
template <class F> void Quietly(F&& step)
{
    try {
        std::forward<F>(step)();
    } catch (...) {
    }
}

} // namespace

const std::string& LastResultText(const ReaderState& state, int32_t code)
{
    switch (code) {
    case ResultOk:
        return state.LastResultTexts[0];  // lastmsg0 "OK"
    case ResultNoFeedRow:
    case ResultFileError:
    case ResultPassError:
        return state.ResultTexts[static_cast<size_t>(code)];  // errco1, errco2, errco5
    case ResultHttpError:
        return state.LastResultTexts[1];  // lastmsg1 "HTTP error"
    case ResultParseError:
        return state.LastResultTexts[5];  // lastmsg5 "XML error"
    default:
        return state.LastResultTexts[4];  // lastmsg4 "Unknown error"
    }
}

std::string WorkerSessionName()
{
    static std::atomic<uint64_t> counter{0};
    return "ses" + std::to_string(counter.fetch_add(1, std::memory_order_relaxed) + 1);
}

std::string CharsetsReadIn(std::string_view now, const std::vector<std::string>& before)
{
    std::vector<std::string_view> names;
    const auto add = [&](std::string_view name) {
        // A stored name with a blank inside would read back as two.
        const std::vector<std::string_view> words = BlankSeparatedWords(name);
        if (words.size() == 1) names.push_back(words[0]);
    };
    add(now);
    for (const std::string& name : before) add(name);
    std::string list;
    for (const std::string_view name : LabelsOfDistinctReadings(names)) {
        if (!list.empty()) list += ' ';
        list += name;
    }
    return list;
}

// ---------------------------------------------------------------------------------------------
// A worker

int32_t TRSSThread::Checksum(std::string_view text)
{
    uint64_t sum = 0;
    for (size_t i = 0; i < text.size(); ++i)
        sum = (sum + (i + 1) % 10000 * static_cast<unsigned char>(text[i])) % 10000;
    return static_cast<int32_t>(sum);
}

TRSSThread::TRSSThread(int32_t slot, const WorkerServices& services, WorkerSlotFlags& flags)
    : Slot(slot),
      state_(services.State),
      port_(services.Port),
      log_(services.Log),
      clock_(services.Clock),
      flags_(flags),
      store_(services.MakeStore(slot)),
      getter_(services.MakeGetter())
{
    if (!store_ || !getter_) throw std::runtime_error("worker " + std::to_string(slot) + " has no store or getter");
    flags_.Busy.store(0, std::memory_order_release);
    thread_ = std::thread([this] { Execute(); });
}

TRSSThread::~TRSSThread()
{
    Terminate();
}

void TRSSThread::RequestTerminate()
{
    terminated_.store(true, std::memory_order_release);
    getter_->Cancel();
    Wake();
}

void TRSSThread::Terminate()
{
    RequestTerminate();
    if (thread_.joinable()) thread_.join();
}

void TRSSThread::Wake()
{
    {
        std::lock_guard lock(mutex_);
        wakeAsked_ = true;
    }
    wake_.notify_one();
}

bool TRSSThread::LetGoOfTables(std::chrono::milliseconds timeout)
{
    std::unique_lock lock(mutex_);
    if (!holdsTables_) return true;
    letGoAsked_ = true;
    wakeAsked_ = true;
    wake_.notify_one();
    // A worker whose loop ended lets go as it leaves it.
    return letGoDone_.wait_for(lock, timeout, [this] { return !letGoAsked_; });
}

bool TRSSThread::HoldsTables() const
{
    std::lock_guard lock(mutex_);
    return holdsTables_;
}

void TRSSThread::LetGoIfAsked()
{
    {
        std::lock_guard lock(mutex_);
        if (!letGoAsked_) return;
    }
    store_->LetGo();
    {
        std::lock_guard lock(mutex_);
        letGoAsked_ = false;
        holdsTables_ = false;
    }
    letGoDone_.notify_all();
}

WorkerResult TRSSThread::Result() const
{
    std::lock_guard lock(mutex_);
    return result_;
}

WorkerDisplay TRSSThread::Display() const
{
    std::lock_guard lock(mutex_);
    return display_;
}

bool TRSSThread::BreakDownload(int32_t feedId)
{
    // Under the lock the worker drops a cancel that came too late, so it never reaches the
    // worker's next request.
    std::lock_guard lock(mutex_);
    if (!downloading_ || display_.FeedId != feedId || display_.Phase != WorkerPhase::RowRead) return false;
    breakAsked_ = true;
    getter_->Cancel();
    return true;
}

bool TRSSThread::StopAsked() const
{
    return state_.Closing.load(std::memory_order_acquire) || terminated_.load(std::memory_order_acquire);
}

void TRSSThread::SetPhase(WorkerPhase phase)
{
    std::lock_guard lock(mutex_);
    display_.Phase = phase;
}

void TRSSThread::Execute()
{
    tw::LowerCurrentThreadPriority();
    {
        std::lock_guard lock(mutex_);
        display_.ThreadId = static_cast<int64_t>(gettid());
    }
    while (!StopAsked()) {
        SetPhase(WorkerPhase::Waiting);
        LetGoIfAsked();
        if (flags_.Busy.load(std::memory_order_acquire)) RunPass(FeedId());
        LetGoIfAsked();
        std::unique_lock lock(mutex_);
        wake_.wait_for(lock, PollInterval, [this] { return wakeAsked_; });
        wakeAsked_ = false;
    }
    store_->LetGo();
    {
        std::lock_guard lock(mutex_);
        letGoAsked_ = false;
        holdsTables_ = false;
    }
    letGoDone_.notify_all();
    Quietly([&] { log_.Write("thread end:" + std::to_string(FeedId()) + " ()"); });
    flags_.Busy.store(0, std::memory_order_release);
    flags_.Ended.store(1, std::memory_order_release);
}

void TRSSThread::RunPass(int32_t feedId)
{
    pass_ = {};
    feed_ = {};
    content_.clear();
    contentType_.clear();
    iconWanted_ = false;
    filterSet_.fill(false);
    {
        std::lock_guard lock(mutex_);
        display_ = {WorkerPhase::Started, clock_.Now(), {}, {}, display_.ThreadId, feedId};
        holdsTables_ = true;
    }
    try {
        settings_ = state_.SettingsSnapshot();
        filters_ = state_.Filters();
        getter_->SetSettings(HttpSettingsOf(settings_));
        RunSteps(feedId);
    } catch (...) {
        // The feed is reported like any failed fetch and the worker stays in service.
        pass_.ResultCode = ResultPassError;
        pass_.ErrorText = MessageOf(std::current_exception());
        Quietly([&] { log_.Write("thread error:" + std::to_string(feedId) + " (" + pass_.ErrorText + ")"); });
    }
    store_->EndPass();
    pass_.Title = feed_.Title;
    pass_.Url = feed_.Url;
    {
        std::lock_guard lock(mutex_);
        result_ = pass_;
    }
    Quietly([&] { port_.Post(WM_FEEDDONE, feedId, Slot); });
    flags_.Busy.store(0, std::memory_order_release);
}

void TRSSThread::RunSteps(int32_t feedId)
{
    if (!GetFeedInfo(feedId)) {
        pass_.ResultCode = ResultNoFeedRow;
        return;
    }
    {
        std::lock_guard lock(mutex_);
        display_.Phase = WorkerPhase::RowRead;
        display_.Url = feed_.Url;
        display_.Title = feed_.Title;
    }
    iconWanted_ = feed_.LastGet.empty() || state_.RefreshIcons.load(std::memory_order_acquire);

    Download();
    SetPhase(WorkerPhase::Downloaded);
    if (StopAsked()) return;

    if (pass_.ResultCode == ResultOk) {
        parser_.Reset();
        parser_.KnowAddress(feed_.Url, state_.LanguageId);
        parser_.ParseString(content_, contentType_, feed_.Encoding, feed_.Charsets);
        // The duplicate check may read the text again in the charsets of earlier builds; a feed
        // never read before has no item that one of them stored.
        if (!parser_.EarlierReadingsPending() || feed_.LastGet.empty()) content_.clear();
        if (settings_.debugmode)
            for (const std::string& note : parser_.DebugNotes()) log_.Write("[DEBUG] " + note);
        if (!parser_.ParsedOk) {
            pass_.ResultCode = ResultParseError;
            pass_.ErrorDetail = parser_.ErrorCode;
            pass_.ErrorText = parser_.ErrorText;
        } else if (!parser_.IsFeed()) {
            // Well-formed XML that is no feed, as most pages in XHTML are: the pass read nothing.
            pass_.ResultCode = ResultParseError;
            pass_.ErrorDetail = DetailNotAFeed;
            pass_.ErrorText = "Not a feed: its document element is <" + std::string(CutUtf8(parser_.RootName, 100)) + ">";
        } else {
            const TableGate::Pass pass(state_.Gate);
            CheckIfDataExist(feedId);
        }
        content_.clear();
    }
    SetPhase(WorkerPhase::Compared);

    if (pass_.ResultCode != ResultOk) {
        const TableGate::Pass pass(state_.Gate);
        UpdateFeed(feedId);
        return;
    }
    // A feed read only in part keeps the items read before the fault, and the pass fails naming
    // it; the row counts the failure.
    if (parser_.ReadInPart()) {
        pass_.ResultCode = ResultParseError;
        pass_.ErrorDetail = DetailReadInPart;
        pass_.ErrorText = "Read in part: " + parser_.InPartError;
    }
    {
        const TableGate::Pass pass(state_.Gate);
        UpdateFeed(feedId);
        if (parser_.ItemCount > 0) WriteGets(feedId);
    }
    SetPhase(WorkerPhase::Stored);
    if (iconWanted_) {
        SetPhase(WorkerPhase::FetchingIcon);
        TryToGetIcon(feedId);
    }
}

bool TRSSThread::GetFeedInfo(int32_t feedId)
{
    const TableGate::Pass pass(state_.Gate);
    try {
        return store_->ReadFeedRow(feedId, feed_);
    } catch (...) {
        feed_ = {};
        return false;
    }
}

void TRSSThread::Download()
{
    if (StartsWithNoCase(feed_.Url, "file:")) {
        const uint8_t read = getter_->ReadLocalFile(feed_.Url, content_);
        pass_.ErrorDetail = read;
        if (read != 0) pass_.ResultCode = ResultFileError;
    } else {
        int errorFlag = 0;
        int status = 0;
        {
            std::lock_guard lock(mutex_);
            downloading_ = true;
            breakAsked_ = false;
        }
        getter_->Get(feed_.Url, feed_.NeedsLogin, feed_.LoginUser, feed_.LoginPassword, content_, errorFlag, status);
        contentType_ = getter_->ContentType();
        {
            std::lock_guard lock(mutex_);
            downloading_ = false;
            // A break asked as the request ended must not cancel the worker's next request.
            if (breakAsked_) getter_->ClearCancel();
        }
        pass_.ErrorDetail = errorFlag;
        pass_.HttpStatus = status;
        if (errorFlag > 0) pass_.ResultCode = ResultHttpError;
    }
    pass_.ErrorText = getter_->LastError();
}

void TRSSThread::CheckIfDataExist(int32_t feedId)
{
    const int32_t count = parser_.ItemCount;
    for (int32_t i = 0; i < count; ++i) parser_.ItemChecksum[i] = Checksum(parser_.ItemTitle[i]);
    std::string_view step;
    int32_t reached = -1;  // the item the comparison had reached
    int32_t compared = -1; // the last item compared
    // Marks the items given (from the last) that are stored or were deleted. An item stored before
    // the cleaning of titles or the reading of the feed's charset changed keeps the title an
    // earlier build gave it, and is known by that one too.
    const auto markKnown = [&](const std::vector<int32_t>& items) {
        std::vector<int32_t> checksums;
        std::vector<std::vector<int32_t>> earlierChecksums(static_cast<size_t>(count));
        for (const int32_t i : items) {
            checksums.push_back(parser_.ItemChecksum[i]);
            for (const std::string& earlier : parser_.ItemEarlierTitles[i]) {
                earlierChecksums[i].push_back(Checksum(earlier));
                checksums.push_back(earlierChecksums[i].back());
            }
        }
        auto storedAs = [&](const StoredItemKey& row, int32_t i) {
            if (row.Tcrc < 0) return false;
            if (row.Tcrc == parser_.ItemChecksum[i] && row.Title == StoredTitle(parser_.ItemTitle[i])) return true;
            const std::vector<std::string>& earlier = parser_.ItemEarlierTitles[i];
            for (size_t k = 0; k < earlierChecksums[i].size(); ++k)
                if (row.Tcrc == earlierChecksums[i][k] && row.Title == StoredTitle(earlier[k])) return true;
            return false;
        };
        auto deletedAs = [&](int32_t tcrc, int32_t i) {
            return parser_.ItemChecksum[i] == tcrc ||
                   std::ranges::find(earlierChecksums[i], tcrc) != earlierChecksums[i].end();
        };
        // A checksum has only 10,000 values: a match is the same item only when the titles agree
        // too, or new items whose checksum meets a stored one would be lost.
        step = "check fdata existence";
        for (const StoredItemKey& row : store_->FindStoredItems(feedId, checksums)) {
            for (const int32_t i : items) {
                compared = reached = i;
                if (storedAs(row, i)) parser_.ItemExists[i] = row.Id;
            }
        }
        step = "fdeleted existence";
        for (int32_t tcrc : store_->FindDeletedItems(feedId, checksums)) {
            for (const int32_t i : items) {
                compared = reached = i;
                if (deletedAs(tcrc, i)) parser_.ItemExists[i] = TXMLp::kItemDeleted;
            }
        }
    };
    try {
        std::vector<int32_t> items;
        for (int32_t i = count - 1; i >= 0; --i) items.push_back(i);
        if (count > 0) markKnown(items);
        // The charset's earlier readings are a parse each: only items known by no title of this
        // reading need them.
        std::erase_if(items, [&](int32_t i) { return parser_.ItemExists[i] != 0; });
        if (!items.empty() && parser_.EarlierReadingsPending() && !content_.empty()) {
            parser_.KnowEarlierReadings(content_, items);
            markKnown(items);
        }
    } catch (...) {
        const std::string message = MessageOf(std::current_exception());
        log_.Write("THREADEX[" + std::string(step) + "|ic:" + std::to_string(count) + "|x:" + std::to_string(reached) +
                   "|lx:" + std::to_string(compared) + "|n:" + std::to_string(pass_.NewCount) + "]:" + message);
        for (int32_t i = 0; i < count; ++i) parser_.ItemExists[i] = kItemCheckFailed;
    }
    // Of several new items with one title only the one stored first (items go in from the last)
    // is new; the others count as known, as they would in the next pass.
    std::unordered_set<std::string_view> titles;
    for (int32_t i = count - 1; i >= 0; --i)
        if (parser_.ItemExists[i] == 0 && !titles.insert(StoredTitle(parser_.ItemTitle[i])).second)
            parser_.ItemExists[i] = kItemRepeated;
    pass_.NewCount = 0;
    for (int32_t i = 0; i < count; ++i)
        if (parser_.ItemExists[i] == 0) ++pass_.NewCount;
}

void TRSSThread::UpdateFeed(int32_t feedId)
{
    if (pass_.ResultCode != ResultOk) {
        Quietly([&] {
            state_.DeletedFeeds.WriteUnlessDeleted(feedId, [&] {
                const auto errorCount = store_->UpdateFeedFailure(feedId, NowStamp(clock_), pass_.ResultCode);
                if (errorCount && *errorCount >= FailingThreshold) state_.FeedFailing.Set(feedId, true);
            });
        });
        return;
    }
    FeedSuccessUpdate update;
    // An empty channel title never replaces the feed's.
    if (settings_.acfeed && !parser_.Title.empty()) update.Title = parser_.Title;
    // A label longer than any charset's name is a spelling iconv forgives; cut to the column it
    // would name nothing, or another charset. It is kept whole in the list alone.
    if (parser_.Encoding.size() <= CharsetLabelBytes) update.Encoding = parser_.Encoding;
    // A feed read for the first time has no item read before.
    update.Charsets = CharsetsReadIn(parser_.Encoding, feed_.LastGet.empty() ? std::vector<std::string>() : parser_.ReadBefore);
    update.Link = parser_.Link;
    update.Description = parser_.Description;
    update.Language = parser_.Language;
    update.Copyright = parser_.Copyright;
    update.ImageTitle = parser_.ImageTitle;
    update.ImageLink = parser_.ImageLink;
    update.ImageUrl = parser_.ImageUrl;
    update.ImageDescription = parser_.ImageDescription;
    update.ImageHeight = parser_.ImageHeight;
    update.ImageWidth = parser_.ImageWidth;
    update.LastGet = NowStamp(clock_);
    Quietly([&] {
        state_.DeletedFeeds.WriteUnlessDeleted(feedId, [&] {
            if (!store_->UpdateFeedSuccess(feedId, update)) return;
            if (update.Title) feed_.Title = *update.Title;
            state_.FeedFailing.Set(feedId, false);
        });
    });
}

void TRSSThread::LoadFiltrSet(int32_t feedId)
{
    filterSet_.fill(false);
    try {
        for (int32_t fid : store_->ReadFilterChoice(feedId))
            if (fid >= 1 && fid <= MaxFilters) filterSet_[fid] = true;
    } catch (...) {
        filterSet_.fill(false);
    }
}

void TRSSThread::WriteGets(int32_t feedId)
{
    // Without new items there is nothing to append, so the item table is not opened; nor is it
    // for a feed the window deleted meanwhile.
    const bool appending = pass_.NewCount > 0 && !state_.DeletedFeeds.Contains(feedId);
    if (appending) {
        LoadFiltrSet(feedId);
        store_->OpenItems();
    }
    {
        struct CloseOnExit {
            IWorkerStore* store;
            ~CloseOnExit()
            {
                if (store) store->CloseItems();
            }
        } closer{appending ? store_.get() : nullptr};
        const std::string getDate = NowStamp(clock_);
        for (int32_t i = parser_.ItemCount - 1; i >= 0; --i) {
            if (parser_.ItemExists[i] != 0) {
                ++pass_.KnownCount;
                continue;
            }
            if (!appending || state_.DeletedFeeds.Contains(feedId)) break;
            // An item that cannot be evaluated or stored is skipped and not counted.
            Quietly([&] { StoreItem(feedId, i, getDate); });
        }
    }
    port_.Post(WM_FEEDCOUNT, feedId, pass_.StoredCount);
    if (pass_.MarkedCount > 0) port_.Post(WM_MARKEDCOUNT, pass_.MarkedCount, 0);
}

void TRSSThread::StoreItem(int32_t feedId, int32_t item, const std::string& getDate)
{
    const FilterVerdict verdict =
        EvaluateFilters(*filters_, filterSet_, parser_.ItemTitle[item], parser_.ItemDescription[item], pass_.Sounds);
    if (!verdict.Store) {
        ++pass_.FilteredCount;
        return;
    }
    NewItemRow row;
    row.FeedId = feedId;
    row.FolderKey = feed_.FolderKey;
    row.GetDate = getDate;
    row.Title = parser_.ItemTitle[item];
    row.Tcrc = parser_.ItemChecksum[item];
    row.Link = parser_.ItemLink[item];
    row.Ucrc = Checksum(row.Link);
    row.Marked = verdict.Marked;
    row.Description = parser_.ItemDescription[item];
    row.DataLen = static_cast<int64_t>(row.Description.size());
    if (!parser_.ItemCategory[item].empty()) row.Description += std::string(SubjectMarker) + parser_.ItemCategory[item];
    row.Author = parser_.ItemAuthor[item];
    row.PubDate = parser_.ItemPubDate[item];
    row.Active = feed_.Active;
    row.IsFav = feed_.IsFav;
    int32_t stored = 0;
    // The feed may have gone since the check above: the window's deletion took the rows appended
    // before it and none follows.
    if (!state_.DeletedFeeds.WriteUnlessDeleted(feedId, [&] { stored = store_->AppendItem(row); })) return;
    const std::string id = std::to_string(stored);
    if (!verdict.Recipients.empty()) pass_.Mails += id + ";" + verdict.Recipients + "|";
    pass_.NewItemIds += "[" + id + "]";
    ++pass_.StoredCount;
    if (verdict.Marked) ++pass_.MarkedCount;
}

void TRSSThread::TryToGetIcon(int32_t feedId)
{
    const std::string iconFile = state_.IconFile(feedId);
    tw::DeleteFile(iconFile);
    const std::string address = ResolveURL(feed_.Url, std::string(FaviconPath));
    std::string body;
    int errorFlag = 0;
    int status = 0;
    getter_->Get(address, feed_.NeedsLogin, feed_.LoginUser, feed_.LoginPassword, body, errorFlag, status,
                 IconSizeLimit);
    if (errorFlag != 0 || body.empty() || body.size() >= IconSizeLimit || body.front() == 'M') return;
    if (!tw::ReplaceFileContent(iconFile, body)) return;
    port_.Post(WM_FEEDICON, feedId, Slot);
}

// ---------------------------------------------------------------------------------------------
// The slots

WorkerSlots::WorkerSlots(const WorkerServices& services) : services_(services) {}

WorkerSlots::~WorkerSlots()
{
    DestroyWorkers();
}

bool WorkerSlots::CreateWorkers()
{
    bool created = true;
    createError_.clear();
    for (int32_t slot = 1; slot <= WorkerCount; ++slot) {
        if (workers_[slot] && !WorkerEnded(slot)) continue;
        workers_[slot].reset();
        flags_[slot].Ended.store(0, std::memory_order_release);
        flags_[slot].Busy.store(0, std::memory_order_release);
        try {
            workers_[slot] = std::make_unique<TRSSThread>(slot, services_, flags_[slot]);
        } catch (const std::exception& e) {
            if (created) createError_ = e.what();
            created = false;
        } catch (...) {
            if (created) createError_ = "Unknown exception";
            created = false;
        }
    }
    ready_ = created;
    return created;
}

int32_t WorkerSlots::UsedSlots() const
{
    return std::min(services_.State.Settings().maxused_slots, WorkerCount);
}

int32_t WorkerSlots::FindFreeWorker() const
{
    for (int32_t slot = 1; slot <= UsedSlots(); ++slot)
        if (workers_[slot] && !WorkerEnded(slot) && !WorkerBusy(slot) && workers_[slot]->FeedId() == 0) return slot;
    return -1;
}

bool WorkerSlots::IsFeedIdle(int32_t feedId) const
{
    for (int32_t slot = 1; slot <= UsedSlots(); ++slot)
        if (workers_[slot] && WorkerBusy(slot) && workers_[slot]->FeedId() == feedId) return false;
    return true;
}

int32_t WorkerSlots::BusyWorkerCount() const
{
    int32_t busy = 0;
    for (int32_t slot = 1; slot <= WorkerCount; ++slot)
        if (WorkerBusy(slot)) ++busy;
    return busy;
}

int32_t WorkerSlots::PendingFeeds() const
{
    int32_t pending = 0;
    for (int32_t slot = 1; slot <= WorkerCount; ++slot)
        if (workers_[slot] && !WorkerEnded(slot) && workers_[slot]->FeedId() != 0) ++pending;
    return pending;
}

bool WorkerSlots::HandOver(int32_t slot, int32_t feedId)
{
    TRSSThread* worker = Worker(slot);
    if (!worker || WorkerEnded(slot) || WorkerBusy(slot)) return false;
    worker->SetFeedId(feedId);
    flags_[slot].Busy.store(1, std::memory_order_release);
    worker->Wake();
    return true;
}

void WorkerSlots::FreeSlot(int32_t slot)
{
    TRSSThread* freed = Worker(slot);
    if (!freed) return;
    freed->SetFeedId(0);
    // The freed worker may still be leaving its pass: only the others' busy bytes count.
    for (int32_t other = 1; other <= WorkerCount; ++other)
        if (other != slot && WorkerBusy(other)) return;
    for (int32_t other = 1; other <= WorkerCount; ++other)
        if (TRSSThread* worker = workers_[other].get(); worker && worker->HoldsTables())
            worker->LetGoOfTables(LetGoTimeout);
}

TRSSThread* WorkerSlots::Worker(int32_t slot) const
{
    return ValidSlot(slot) ? workers_[slot].get() : nullptr;
}

bool WorkerSlots::WorkerBusy(int32_t slot) const
{
    return ValidSlot(slot) && flags_[slot].Busy.load(std::memory_order_acquire) != 0;
}

bool WorkerSlots::WorkerEnded(int32_t slot) const
{
    return ValidSlot(slot) && flags_[slot].Ended.load(std::memory_order_acquire) != 0;
}

void WorkerSlots::DestroyWorkers()
{
    for (auto& worker : workers_)
        if (worker) worker->RequestTerminate();
    for (auto& worker : workers_) worker.reset();
    ready_ = false;
}

} // namespace tidewell
