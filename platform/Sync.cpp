#include "platform/Sync.h"

#include <linux/futex.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

namespace tw {

namespace {

void FutexWait(std::atomic<uint32_t>& word, uint32_t expected)
{
    ::syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAIT_PRIVATE, expected, nullptr, nullptr, 0);
}

} // namespace

// A waiter marks the word 2 before it sleeps, so the holder's leave knows to wake it; it takes the
// word as 2 too, as others may still sleep on it. The mark comes before the look at the holder's
// flag, as AskToYield sets the flag before it looks at the mark: one of the two sees the other.
// It looks again each time it sleeps anew: a holder that took the section back before the woken
// waiter ran found the word 1 when it asked.
void TCriticalSection::WaitForLock(uint32_t seen)
{
    if (seen != 2) seen = state_.exchange(2, std::memory_order_seq_cst);
    while (seen != 0) {
        if (std::atomic<bool>* flag = yieldFlag_.load(std::memory_order_seq_cst))
            flag->store(true, std::memory_order_release);
        FutexWait(state_, 2);
        seen = state_.exchange(2, std::memory_order_seq_cst);
    }
}

void TCriticalSection::AskToYield(std::atomic<bool>* flag)
{
    yieldFlag_.store(flag, std::memory_order_seq_cst);
    if (flag && state_.load(std::memory_order_seq_cst) == 2) flag->store(true, std::memory_order_release);
}

void TCriticalSection::WakeOne()
{
    ::syscall(SYS_futex, reinterpret_cast<uint32_t*>(&state_), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

bool TCriticalSection::TryEnter()
{
    const std::thread::id self = std::this_thread::get_id();
    if (owner_.load(std::memory_order_relaxed) == self) {
        ++depth_;
        return true;
    }
    uint32_t seen = 0;
    if (!state_.compare_exchange_strong(seen, 1, std::memory_order_acquire, std::memory_order_relaxed)) return false;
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
