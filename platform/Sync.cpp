#include "platform/Sync.h"

#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>

namespace tw {

// The owner re-enters without touching the mutex: only the owner itself finds its own id in
// owner_, and it clears it before it lets the mutex go.
void TCriticalSection::Enter()
{
    const std::thread::id self = std::this_thread::get_id();
    if (owner_.load(std::memory_order_relaxed) == self) {
        ++depth_;
        return;
    }
    mutex_.lock();
    owner_.store(self, std::memory_order_relaxed);
    depth_ = 1;
}

void TCriticalSection::Leave()
{
    if (--depth_ > 0) return;
    owner_.store(std::thread::id(), std::memory_order_relaxed);
    mutex_.unlock();
}

bool TCriticalSection::TryEnter()
{
    const std::thread::id self = std::this_thread::get_id();
    if (owner_.load(std::memory_order_relaxed) == self) {
        ++depth_;
        return true;
    }
    if (!mutex_.try_lock()) return false;
    owner_.store(self, std::memory_order_relaxed);
    depth_ = 1;
    return true;
}

bool TCriticalSection::HeldByCurrentThread() const
{
    // Only the owner itself can see its own id here: it stored it, and only it clears it.
    return owner_.load(std::memory_order_relaxed) == std::this_thread::get_id();
}

int TCriticalSection::LeaveAll()
{
    if (!HeldByCurrentThread()) return 0;
    const int depth = depth_;
    for (int i = 0; i < depth; ++i) Leave();
    return depth;
}

void TCriticalSection::EnterAgain(int depth)
{
    for (int i = 0; i < depth; ++i) Enter();
}

bool LowerCurrentThreadPriority()
{
    // On Linux the nice value belongs to each thread; the process's is its main thread's.
    errno = 0;
    const int process = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::getpid()));
    if (process == -1 && errno != 0) return false;
    const int lowered = process < 19 ? process + 1 : 19;
    return ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), lowered) == 0;
}

} // namespace tw
