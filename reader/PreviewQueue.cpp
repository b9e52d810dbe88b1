/*
 * Fetches web pages and stores them as previews, one at a time. Requests wait in a queue; Tick
 * takes the front one and either shows the file already stored or hands the address to a worker
 * thread, and DeliverDownload later builds, writes and shows the page. The worker shares its
 * address, result and flags with its callers under one mutex and calls the wake-up when a result
 * is ready. The request stays in inHand_ until DeliverDownload collects that result, and Tick
 * takes no other meanwhile.
 */
#include "reader/PreviewQueue.h"

#include "reader/TextView.h"
#include "reader/uPreviewControl.h"
#include "reader/uhttplib.h"

namespace tidewell {

// ---------------------------------------------------------------------------------------------
// The preview thread

TPreviewThread::TPreviewThread(const ReaderState& state, std::function<void()> wake)
    : state_(state), wake_(std::move(wake))
{
}

TPreviewThread::~TPreviewThread() { Stop(); }

bool TPreviewThread::Start(const std::string& url)
{
    std::lock_guard lock(mutex_);
    if (busy_ || stop_ || state_.Closing) return false;
    busy_ = true;
    result_.reset();
    url_ = url;
    // The thread is created with the first address and then reused. Run needs the mutex held here,
    // so it cannot look for an address before Start has finished setting it.
    if (!thread_.joinable()) thread_ = std::thread([this] { Run(); });
    cv_.notify_one();
    return true;
}

std::optional<PreviewDownload> TPreviewThread::TakeResult()
{
    std::lock_guard lock(mutex_);
    std::optional<PreviewDownload> result;
    result.swap(result_);
    return result;
}

void TPreviewThread::Stop()
{
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
        // The getter lives on Run's stack, and getter_ is set and cleared under this mutex, so
        // Cancel reaches a living object or is skipped.
        if (getter_) getter_->Cancel();
        cv_.notify_one();
    }
    // Joined outside the lock, because Run must take the mutex again to finish. The joinable test
    // lets the destructor call Stop after an earlier Stop.
    if (thread_.joinable()) thread_.join();
}

void TPreviewThread::Run()
{
    THTTPG getter;
    std::unique_lock lock(mutex_);
    getter_ = &getter;
    for (;;) {
        // The condition is tested before waiting, so an address set before the thread got here is
        // not missed.
        cv_.wait(lock, [&] { return stop_ || url_.has_value(); });
        if (stop_) break;
        const std::string url = std::move(*url_);
        url_.reset();
        // Settings are taken anew for each download, so a change applies from the next one on.
        getter.Settings = HttpSettingsOf(state_.SettingsSnapshot());
        // Unlocked while the download runs; otherwise Start, TakeResult and Stop would block until
        // it ended.
        lock.unlock();

        PreviewDownload download;
        getter.Get(url, false, "", "", download.Body, download.ErrorFlag, download.Status);
        download.ContentType = getter.ContentType();
        download.Error = getter.LastError;

        lock.lock();
        result_ = std::move(download);
        busy_ = false;
        if (stop_) break;
        lock.unlock();
        // Called after the result is stored and without the lock, so the callback itself may call
        // TakeResult; the mutex is not recursive.
        if (wake_) wake_();
        lock.lock();
    }
    // The lock is held here on both ways out of the loop, so Stop cannot pick up the pointer while
    // the getter is going away.
    getter_ = nullptr;
}

// ---------------------------------------------------------------------------------------------
// Requests

std::string PreviewLink(const std::string& stored)
{
    // A stored "?a=1&amp;b=2" becomes "?a=1&b=2".
    std::string link = stored;
    ReplaceEvery(link, "&amp;", "&");
    return link;
}

TPreviewer::TPreviewer(ReaderState& state, ILog& log, IPreviewView& view, std::function<void()> wake)
    : state_(state), log_(log), view_(view), thread_(state, std::move(wake))
{
}

void TPreviewer::ShowOnPage(int32_t itemId, const std::string& link, const std::string& title)
{
    // Put at the front, so it overtakes waiting downloads.
    queue_.push_front({true, false, false, itemId, link, title});
    showPending_ = true;
}

void TPreviewer::OpenInBrowser(int32_t itemId, const std::string& link, const std::string& title)
{
    queue_.push_back({true, false, true, itemId, link, title});
    showPending_ = true;
}

void TPreviewer::Download(int32_t itemId, const std::string& link, const std::string& title)
{
    queue_.push_back({false, false, false, itemId, link, title});
}

void TPreviewer::Clear() { queue_.clear(); }

bool TPreviewer::Tick()
{
    if (!state_.Started || inHand_ || queue_.empty()) return false;
    PreviewRequest request = std::move(queue_.front());
    queue_.pop_front();
    // Only the request taken right after a show request came may show its page: of several
    // items shown during one download, the newest.
    if (!showPending_) request.Show = false;
    showPending_ = false;
    // A blank link is dropped without a failure page, yet Tick still answers true because the
    // request was taken.
    if (!TrimmedView(request.Link).empty()) Process(std::move(request));
    return true;
}

void TPreviewer::Process(PreviewRequest request)
{
    if (state_.Closing || !view_.ListHasRows() || request.ItemId <= 0) return;
    request.Link = PreviewLink(request.Link);

    // Checked before the keep-nothing test, so a preview stored earlier still opens in such a
    // session.
    if (PreviewExists(state_, request.ItemId) && !request.Force) {
        if (request.Show) view_.ShowPreview(PreviewFile(state_, request.ItemId), request.External);
        return;
    }
    // A preview is downloaded to be stored, and a session that keeps nothing stores none. The
    // request to open one in the browser is the user's own and says why in a box; the preview
    // page shows its failure page, which points to the log.
    if (state_.KeepsNothing) {
        // Level 4 brings up a warning box, level 3 only logs the text.
        log_.AddLog(request.External ? 4 : 3, state_.Texts.Text("prevnokeep") + " [" + request.Link + "]");
        Fail(request);
        return;
    }
    if (!EnsurePreviewFolder(state_, request.ItemId)) {
        log_.AddLog(4, "[preview] error creating direcory [" + PreviewFolder(state_, request.ItemId) + "]");
        Fail(request);
        return;
    }
    // A feed's link to anything but a web page (a local file above all) is never copied in.
    const std::string_view address = TrimmedView(request.Link);
    if (!StartsWithNoCase(address, "http://") && !StartsWithNoCase(address, "https://")) {
        log_.AddLog(4, state_.Texts.Text("prevdownerr") + " [" + request.Link + "]");
        Fail(request);
        return;
    }
    log_.AddLog(1, "[preview] downloading: " + request.Link);
    // Copied because the next line moves the request away.
    const std::string url = request.Link;
    inHand_ = std::move(request);
    // A refused start must empty inHand_ again, or Tick would take no further request.
    if (!thread_.Start(url)) inHand_.reset();
}

void TPreviewer::DeliverDownload()
{
    if (!inHand_) return;
    std::optional<PreviewDownload> download = thread_.TakeResult();
    if (!download) return;
    const PreviewRequest request = std::move(*inHand_);
    // Moving the request out leaves the optional engaged, so it is reset explicitly, and before
    // the failure checks: the queue goes on however this download ended.
    inHand_.reset();
    if (state_.Closing) return;

    if (download->ErrorFlag != 0) {
        log_.AddLog(4, state_.Texts.Text("prevdownerr") + " [" + request.Link + "]");
        Fail(request);
        return;
    }
    const std::string page = BuildPreview(request.Link, download->Body, request.Title, download->ContentType,
                                          state_.Settings().PreviewStyleSheet);
    if (!WritePreview(state_, request.ItemId, page)) {
        log_.AddLog(4, "[preview] error writing preview [" + PreviewFile(state_, request.ItemId) + "]");
        Fail(request);
        return;
    }
    if (request.Show) view_.ShowPreview(PreviewFile(state_, request.ItemId), request.External);
    view_.RepaintList();
}

void TPreviewer::Fail(const PreviewRequest& request)
{
    if (!request.External) view_.ShowFailurePage();
}

// Final for this object: Stop sets a flag that nothing clears, so later starts are refused. With
// inHand_ empty, a wake-up that arrives late makes DeliverDownload return at once.
void TPreviewer::Shutdown()
{
    queue_.clear();
    thread_.Stop();
    inHand_.reset();
}

} // namespace tidewell
