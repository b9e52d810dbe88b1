// The reader's own message port: a queue that any thread posts to and one thread drains. The
// program drains it on its event loop when the wake-up callback tells it that messages wait;
// tests and benchmarks drain it directly.
#pragma once

#include "reader/Ports.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

namespace tidewell {

struct PortMessage {
    uint32_t Message = 0;
    int64_t WParam = 0;
    int64_t LParam = 0;
    bool operator==(const PortMessage&) const = default;
};

class MessageQueue final : public IMessagePort {
public:
    // wake runs on the posting thread, outside the queue's lock, whenever a post finds the queue
    // empty: one wake-up per batch, so the receiver drains until TakeAll answers nothing.
    explicit MessageQueue(std::function<void()> wake = {});
    MessageQueue(const MessageQueue&) = delete;
    MessageQueue& operator=(const MessageQueue&) = delete;

    void Post(uint32_t message, int64_t wParam, int64_t lParam) override;

    // Every waiting message, oldest first.
    std::vector<PortMessage> TakeAll();
    // The oldest message, waiting up to timeout for one.
    std::optional<PortMessage> Take(std::chrono::milliseconds timeout);

private:
    const std::function<void()> wake_;
    std::mutex mutex_;
    std::condition_variable posted_;
    std::deque<PortMessage> messages_;
};

} // namespace tidewell
