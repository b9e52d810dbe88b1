// Locks shared between threads: a recursive critical section and a list guarded by one; and the
// priority of a background thread.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace tw {

// A critical section the owning thread may enter again; each Enter needs its Leave.
// Also meets the standard Lockable requirements, so std::lock_guard and std::unique_lock work.
class TCriticalSection {
public:
    TCriticalSection() = default;
    TCriticalSection(const TCriticalSection&) = delete;
    TCriticalSection& operator=(const TCriticalSection&) = delete;

    // The owner re-enters without touching the lock word: only the owner itself finds its own id
    // in owner_, and it clears it before it lets the word go.
    void Enter()
    {
        const std::thread::id self = std::this_thread::get_id();
        if (owner_.load(std::memory_order_relaxed) == self) {
            ++depth_;
            return;
        }
        uint32_t seen = 0;
        if (!state_.compare_exchange_strong(seen, 1, std::memory_order_acquire, std::memory_order_relaxed))
            WaitForLock(seen);
        owner_.store(self, std::memory_order_relaxed);
        depth_ = 1;
    }
    void Leave()
    {
        if (--depth_ > 0) return;
        owner_.store(std::thread::id(), std::memory_order_relaxed);
        if (state_.exchange(0, std::memory_order_release) == 2) WakeOne();
    }
    bool TryEnter();

    void lock() { Enter(); }
    void unlock() { Leave(); }
    bool try_lock() { return TryEnter(); }

    // Whether the calling thread holds the section.
    bool HeldByCurrentThread() const;
    // How many levels the calling thread holds.
    int HeldDepth() const { return HeldByCurrentThread() ? depth_ : 0; }
    // Leaves every level the calling thread holds and returns how many that were (0 when it
    // holds none); EnterAgain takes the same number back.
    int LeaveAll();
    void EnterAgain(int depth);

    // For a holder that can give the section up early: until it asks again with nullptr, a
    // thread that has to wait for the section sets *flag, and so does this call when one waits
    // already (or did a moment ago). The holder only.
    void AskToYield(std::atomic<bool>* flag);

private:
    void WaitForLock(uint32_t seen);
    void WakeOne();

    // 0 free, 1 held, 2 held with a thread asleep on it (or about to be): a free section costs one
    // atomic exchange to enter and one to leave, and only a leave that finds a sleeper wakes one.
    std::atomic<uint32_t> state_{0};
    std::atomic<std::thread::id> owner_{};
    int depth_ = 0;  // touched only by the owner
    std::atomic<std::atomic<bool>*> yieldFlag_{nullptr};
};

// Leaves a critical section the calling thread may hold, at every level, for a scope and enters
// it again on the way out.
class TCriticalSectionRelease {
public:
    explicit TCriticalSectionRelease(TCriticalSection& section) : section_(section), depth_(section.LeaveAll()) {}
    ~TCriticalSectionRelease() { section_.EnterAgain(depth_); }
    TCriticalSectionRelease(const TCriticalSectionRelease&) = delete;
    TCriticalSectionRelease& operator=(const TCriticalSectionRelease&) = delete;

private:
    TCriticalSection& section_;
    int depth_;
};

// Holds a critical section for the length of a scope.
class TCriticalSectionGuard {
public:
    explicit TCriticalSectionGuard(TCriticalSection& section) : section_(section) { section_.Enter(); }
    ~TCriticalSectionGuard() { section_.Leave(); }
    TCriticalSectionGuard(const TCriticalSectionGuard&) = delete;
    TCriticalSectionGuard& operator=(const TCriticalSectionGuard&) = delete;

private:
    TCriticalSection& section_;
};

// A list whose items are reached only under its lock: LockList enters the lock and hands out
// the list, UnlockList leaves it. Add ignores an item already present; Add, Remove and Clear
// take the lock themselves.
template <class T>
class TThreadList {
public:
    std::vector<T>& LockList()
    {
        lock_.Enter();
        return items_;
    }
    void UnlockList() { lock_.Leave(); }

    void Add(const T& item)
    {
        TCriticalSectionGuard guard(lock_);
        if (std::find(items_.begin(), items_.end(), item) == items_.end()) items_.push_back(item);
    }
    void Remove(const T& item)
    {
        TCriticalSectionGuard guard(lock_);
        auto it = std::find(items_.begin(), items_.end(), item);
        if (it != items_.end()) items_.erase(it);
    }
    void Clear()
    {
        TCriticalSectionGuard guard(lock_);
        items_.clear();
    }

    // Holds the list locked for a scope: `TThreadList<T>::Locked list(threadList); list->size()`.
    class Locked {
    public:
        explicit Locked(TThreadList& owner) : owner_(owner), items_(owner.LockList()) {}
        ~Locked() { owner_.UnlockList(); }
        Locked(const Locked&) = delete;
        Locked& operator=(const Locked&) = delete;
        std::vector<T>& operator*() { return items_; }
        std::vector<T>* operator->() { return &items_; }

    private:
        TThreadList& owner_;
        std::vector<T>& items_;
    };

private:
    TCriticalSection lock_;
    std::vector<T> items_;
};

// Runs the calling thread one nice step below the process (background work such as fetching
// feeds); false when the system refused.
bool LowerCurrentThreadPriority();

} // namespace tw
