// What the feed workers' tests share: a feed text of given items, a fake web that answers by
// address and can hold requests until they are released or cancelled, a getter over it, and the
// main window's side of one fetch (hand the feed to a slot, drain the port up to WM_FEEDDONE,
// read the results, free the slot).
#pragma once

#include "reader/MessageQueue.h"
#include "reader/uthreads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace tidewell {
inline void PrintTo(const PortMessage& m, std::ostream* os)
{
    *os << "{0x" << std::hex << m.Message << std::dec << ", " << m.WParam << ", " << m.LParam << "}";
}
} // namespace tidewell

namespace vellum::test_support {

struct Item {
    std::string title;
    std::string link;
    std::string description;
    std::string category;
};

inline std::string Rss(const std::string& channelTitle, const std::vector<Item>& items)
{
    std::string xml = "<?xml version=\"1.0\" encoding=\"utf-8\"?><rss version=\"2.0\"><channel><title>" +
                      channelTitle + "</title><link>http://example.org/</link><description>About</description>";
    for (const Item& item : items) {
        xml += "<item><title>" + item.title + "</title><link>" + item.link + "</link><description>" +
               item.description + "</description>";
        if (!item.category.empty()) xml += "<category>" + item.category + "</category>";
        xml += "</item>";
    }
    return xml + "</channel></rss>";
}

struct Answer {
    std::string content;
    int errorFlag = 0;
    int status = 200;
    std::string error;
};

class FakeWeb {
public:
    void Serve(const std::string& url, std::string content)
    {
        std::lock_guard lock(mutex_);
        answers_[url] = {std::move(content), 0, 200, ""};
    }
    void Fail(const std::string& url, int status, std::string error)
    {
        std::lock_guard lock(mutex_);
        answers_[url] = {"", 1, status, std::move(error)};
    }
    void Hold(bool hold)
    {
        {
            std::lock_guard lock(mutex_);
            holding_ = hold;
        }
        changed_.notify_all();
    }
    // Runs inside every request, on the worker's thread.
    void OnRequest(std::function<void(const std::string&)> hook)
    {
        std::lock_guard lock(mutex_);
        hook_ = std::move(hook);
    }
    std::vector<std::string> Requested() const
    {
        std::lock_guard lock(mutex_);
        return requested_;
    }
    void WaitForRequests(size_t count)
    {
        std::unique_lock lock(mutex_);
        ASSERT_TRUE(changed_.wait_for(lock, std::chrono::seconds(10), [&] { return requested_.size() >= count; }));
    }

    // Called by the getters.
    Answer Request(const std::string& url, const std::atomic<bool>& cancelled)
    {
        std::function<void(const std::string&)> hook;
        {
            std::unique_lock lock(mutex_);
            requested_.push_back(url);
            hook = hook_;
            changed_.notify_all();
            changed_.wait(lock, [&] { return !holding_ || cancelled.load(); });
        }
        if (hook) hook(url);
        if (cancelled.load()) return {"", 1, tidewell::kStatusNoResponse, "Request cancelled"};
        std::lock_guard lock(mutex_);
        auto it = answers_.find(url);
        if (it == answers_.end()) return {"", 1, 404, "HTTP/1.1 404 Not Found"};
        return it->second;
    }
    void Wake() { changed_.notify_all(); }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::map<std::string, Answer> answers_;
    std::vector<std::string> requested_;
    std::function<void(const std::string&)> hook_;
    bool holding_ = false;
};

class FakeGetter : public tidewell::IFeedGetter {
public:
    explicit FakeGetter(FakeWeb& web) : web_(web) {}
    void SetSettings(const tidewell::HttpSettings&) override {}
    int Get(const std::string& url, bool, const std::string&, const std::string&, std::string& content,
            int& errorFlag, int& status, size_t maxBytes) override
    {
        Answer a = web_.Request(url, cancelled_);
        cancelled_.store(false);
        if (a.errorFlag == 0 && a.content.size() > maxBytes) a = {"", 1, tidewell::kStatusBrokenTransfer, "too large"};
        content = a.content;
        errorFlag = a.errorFlag;
        status = a.status;
        lastError_ = a.error;
        return errorFlag;
    }
    uint8_t ReadLocalFile(const std::string& url, std::string& content) override
    {
        const Answer a = web_.Request(url, cancelled_);
        lastError_ = a.error;
        if (a.errorFlag) return 1;
        content = a.content;
        return 0;
    }
    std::string LastError() const override { return lastError_; }
    void Cancel() override
    {
        cancelled_.store(true);
        web_.Wake();
    }

private:
    FakeWeb& web_;
    std::atomic<bool> cancelled_{false};
    std::string lastError_;
};

// Two different titles with one checksum, found by a short search over two-letter titles.
inline std::pair<std::string, std::string> CollidingTitles()
{
    std::map<int32_t, std::string> seen;
    for (char a = 'a'; a <= 'z'; ++a)
        for (char b = 'a'; b <= 'z'; ++b) {
            const std::string title{a, b};
            auto [it, fresh] = seen.emplace(tidewell::TRSSThread::Checksum(title), title);
            if (!fresh) return {it->second, title};
        }
    ADD_FAILURE() << "no two titles share a checksum";
    return {};
}

// Drains the port up to the feed's WM_FEEDDONE; the messages in their order.
inline std::vector<tidewell::PortMessage> DrainUntilDone(tidewell::MessageQueue& port, int32_t feedId)
{
    std::vector<tidewell::PortMessage> got;
    while (true) {
        auto message = port.Take(std::chrono::seconds(10));
        if (!message) {
            ADD_FAILURE() << "no WM_FEEDDONE for feed " << feedId;
            return got;
        }
        got.push_back(*message);
        if (message->Message == tidewell::WM_FEEDDONE && message->WParam == feedId) return got;
    }
}

// Hands the feed to the slot as the main window does and drains the port up to the feed's
// WM_FEEDDONE; the results are read into result before the slot is freed.
inline std::vector<tidewell::PortMessage> FetchFeed(tidewell::WorkerSlots& slots, tidewell::MessageQueue& port,
                                                    int32_t feedId, tidewell::WorkerResult& result, int32_t slot = 1)
{
    if (!slots.WorkersReady()) {
        EXPECT_TRUE(slots.CreateWorkers());
    }
    // The main window hands over only a free slot: the last pass has cleared its busy byte.
    while (slots.WorkerBusy(slot)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(slots.HandOver(slot, feedId));
    std::vector<tidewell::PortMessage> got = DrainUntilDone(port, feedId);
    result = slots.Worker(slot)->Result();
    slots.FreeSlot(slot);
    return got;
}

} // namespace vellum::test_support
