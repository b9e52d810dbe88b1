// The wake-ups a worker sends from its own thread when it has a result for the program, counted so
// that a test can wait for each one before it delivers the result as the program would.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace vellum::test_support {

class Wakeups {
public:
    // The callback to hand to the worker; the Wakeups must outlive it.
    std::function<void()> Callback()
    {
        return [this] {
            std::lock_guard lock(mutex_);
            ++count_;
            woken_.notify_all();
        };
    }

    // Takes the next wake-up, waiting for it; false when none came in time.
    bool Await(std::chrono::seconds limit = std::chrono::seconds(30))
    {
        std::unique_lock lock(mutex_);
        if (!woken_.wait_for(lock, limit, [this] { return count_ > 0; })) return false;
        --count_;
        return true;
    }

private:
    std::mutex mutex_;
    std::condition_variable woken_;
    int count_ = 0;
};

} // namespace vellum::test_support
