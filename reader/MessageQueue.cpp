/*
 * Posts append at the back and both ways of taking remove from the front under one mutex, so
 * messages leave in the order in which their posts got the lock.
 */
#include "reader/MessageQueue.h"

namespace tidewell {

MessageQueue::MessageQueue(std::function<void()> wake) : wake_(std::move(wake)) {}

void MessageQueue::Post(uint32_t message, int64_t wParam, int64_t lParam)
{
    bool wasEmpty;
    {
        std::lock_guard lock(mutex_);
        // Read before the push under the same lock: of two threads posting to an empty queue, one
        // sees it empty.
        wasEmpty = messages_.empty();
        messages_.push_back({message, wParam, lParam});
    }
    posted_.notify_all();
    if (wasEmpty && wake_) wake_();
}

std::vector<PortMessage> MessageQueue::TakeAll()
{
    std::lock_guard lock(mutex_);
    std::vector<PortMessage> taken(messages_.begin(), messages_.end());
    messages_.clear();
    return taken;
}

std::optional<PortMessage> MessageQueue::Take(std::chrono::milliseconds timeout)
{
    std::unique_lock lock(mutex_);
    if (!posted_.wait_for(lock, timeout, [this] { return !messages_.empty(); })) return std::nullopt;
    PortMessage message = messages_.front();
    messages_.pop_front();
    return message;
}

} // namespace tidewell
