// Preview requests: the queue of items whose web pages are to be stored as previews, the pump
// that takes one request per tick, and the preview thread that downloads one page at a time with
// a getter of its own.
//
// Threads: TPreviewer lives on the user-interface thread. The preview thread sleeps on a
// condition variable between downloads; when one ends it calls the wake-up from its own thread,
// and the program answers by calling DeliverDownload on the user-interface thread. The pump
// takes no request while a download runs, so only one request is ever in hand.
#pragma once

#include "reader/Ports.h"
#include "reader/rssglobal.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace tidewell {

class THTTPG;

// One request, kept as a record: a link or a title may hold any character.
struct PreviewRequest {
    bool Show = false;      // show the page when it is ready
    bool Force = false;     // download again even when a preview is stored
    bool External = false;  // show it in the user's browser; a failure shows no error page
    int32_t ItemId = 0;
    std::string Link;  // as stored
    std::string Title;
};

// What the preview requests need of the program's windows. User-interface thread only.
class IPreviewView {
public:
    virtual ~IPreviewView() = default;
    // Whether the news list holds rows; requests are dropped while it holds none.
    virtual bool ListHasRows() = 0;
    // Shows a stored preview file: external in the user's browser, otherwise in the preview page
    // at its "#focus" anchor.
    virtual void ShowPreview(const std::string& file, bool external) = 0;
    // The fixed page of a preview that failed, in the preview page.
    virtual void ShowFailurePage() = 0;
    // Repaints the news list's preview markers.
    virtual void RepaintList() = 0;
};

// The end of one download.
struct PreviewDownload {
    int ErrorFlag = 1;
    int Status = 0;
    std::string Body;
    std::string ContentType;
    std::string Error;
};

// The preview thread: started by its first download, asleep between downloads, stopped (its
// running download cancelled) by Stop or the destructor.
class TPreviewThread {
public:
    TPreviewThread(const ReaderState& state, std::function<void()> wake);
    ~TPreviewThread();
    TPreviewThread(const TPreviewThread&) = delete;
    TPreviewThread& operator=(const TPreviewThread&) = delete;

    // Hands the thread one address; false while a download runs, after Stop or while closing.
    bool Start(const std::string& url);
    // The ended download, once; nothing while one runs or none ended.
    std::optional<PreviewDownload> TakeResult();
    void Stop();

private:
    void Run();

    const ReaderState& state_;
    std::function<void()> wake_;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::optional<std::string> url_;
    std::optional<PreviewDownload> result_;
    bool busy_ = false;
    bool stop_ = false;
    THTTPG* getter_ = nullptr;  // the thread's own, while it lives; Stop cancels through it
    std::thread thread_;
};

// The link a preview is requested from: every "&amp;" as "&". Escapes stay as they are: decoded,
// "%2F" or "%26" would ask for another page, and "%20" for none at all.
std::string PreviewLink(const std::string& stored);

class TPreviewer {
public:
    // wake runs on the preview thread when a download ended; answer it with DeliverDownload.
    TPreviewer(ReaderState& state, ILog& log, IPreviewView& view, std::function<void()> wake);
    TPreviewer(const TPreviewer&) = delete;
    TPreviewer& operator=(const TPreviewer&) = delete;

    // An item shown on the preview page: first in the queue, shown when it is next.
    void ShowOnPage(int32_t itemId, const std::string& link, const std::string& title);
    // "Open preview": last in the queue, shown in the browser when it is next.
    void OpenInBrowser(int32_t itemId, const std::string& link, const std::string& title);
    // "Make previews": last in the queue, stored without being shown.
    void Download(int32_t itemId, const std::string& link, const std::string& title);
    void Clear();
    size_t Queued() const { return queue_.size(); }
    bool Downloading() const { return inHand_.has_value(); }
    // Milliseconds to the pump's next tick: 10 while requests wait, else 1000.
    int PumpInterval() const { return queue_.empty() ? 1000 : 10; }

    // One tick of the pump: after start-up and while no download runs, the first request is
    // taken and handled (shown when stored, else its download starts; in a session that keeps
    // nothing it fails, saying why). True when one was taken.
    bool Tick();
    // Builds, stores and shows the page of the ended download; nothing when none ended.
    void DeliverDownload();
    // Empties the queue and stops the thread.
    void Shutdown();

private:
    void Process(PreviewRequest request);
    void Fail(const PreviewRequest& request);

    ReaderState& state_;
    ILog& log_;
    IPreviewView& view_;
    std::deque<PreviewRequest> queue_;
    bool showPending_ = false;
    std::optional<PreviewRequest> inHand_;
    TPreviewThread thread_;
};

} // namespace tidewell
