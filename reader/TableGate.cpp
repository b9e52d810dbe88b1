#include "reader/TableGate.h"

namespace tidewell {

void TableGate::Enter()
{
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return !closed_; });
    ++inside_;
}

void TableGate::Leave()
{
    {
        std::lock_guard lock(mutex_);
        --inside_;
    }
    changed_.notify_all();
}

void TableGate::Close()
{
    std::unique_lock lock(mutex_);
    // A save closes it once: a second closing waits for the first to open it.
    changed_.wait(lock, [this] { return !closed_; });
    closed_ = true;
    changed_.wait(lock, [this] { return inside_ == 0; });
}

void TableGate::Open()
{
    {
        std::lock_guard lock(mutex_);
        closed_ = false;
    }
    changed_.notify_all();
}

} // namespace tidewell
