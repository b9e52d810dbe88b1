#include "platform/Sync.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

using namespace tw;

namespace {

// Whether another thread gets into the section now; it leaves again at once when it does.
bool AnotherThreadGetsIn(TCriticalSection& cs)
{
    bool gotIn = false;
    std::thread([&] {
        gotIn = cs.TryEnter();
        if (gotIn) cs.Leave();
    }).join();
    return gotIn;
}

} // namespace

TEST(TCriticalSection, RecursiveForItsOwnerExclusiveForOthers)
{
    TCriticalSection cs;
    cs.Enter();
    cs.Enter();  // the same thread may enter again
    EXPECT_FALSE(AnotherThreadGetsIn(cs));
    cs.Leave();
    EXPECT_FALSE(AnotherThreadGetsIn(cs));  // still held once
    cs.Leave();
    EXPECT_TRUE(AnotherThreadGetsIn(cs));
}

// Re-entries by the owner never reach the mutex: the count of levels alone decides when the
// section is free again, under contention too.
TEST(TCriticalSection, NestedEntriesOfManyThreadsExcludeEachOther)
{
    TCriticalSection cs;
    long counter = 0;  // plain: only the section protects it
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 2000; ++i) {
                cs.Enter();
                ASSERT_TRUE(cs.TryEnter());
                ++counter;
                EXPECT_EQ(cs.HeldDepth(), 2);
                cs.Leave();
                cs.Leave();
                EXPECT_EQ(cs.HeldDepth(), 0);
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(counter, 8000);

    cs.Enter();
    cs.Enter();
    EXPECT_EQ(cs.LeaveAll(), 2);
    EXPECT_TRUE(AnotherThreadGetsIn(cs));
    cs.EnterAgain(2);
    EXPECT_EQ(cs.HeldDepth(), 2);
    cs.Leave();
    cs.Leave();
    EXPECT_FALSE(cs.HeldByCurrentThread());
}

TEST(TCriticalSection, GuardLeavesOnScopeExit)
{
    TCriticalSection cs;
    {
        TCriticalSectionGuard guard(cs);
        EXPECT_FALSE(AnotherThreadGetsIn(cs));
    }
    EXPECT_TRUE(AnotherThreadGetsIn(cs));
}

namespace {

// Waits for the flag, at most a minute; whether it came.
bool Raised(const std::atomic<bool>& flag)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!flag.load() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return flag.load();
}

} // namespace

// A holder that asked learns of a thread that waits for the section, also of one that already
// waited when it asked; the waiter gets in once the holder leaves.
TEST(TCriticalSection, AHolderThatAskedLearnsOfWaiters)
{
    TCriticalSection cs;
    std::atomic<bool> waiting{false};
    std::atomic<bool> entered{false};
    cs.Enter();
    cs.AskToYield(&waiting);
    EXPECT_FALSE(waiting.load());
    std::thread waiter([&] {
        cs.Enter();
        entered = true;
        cs.Leave();
    });
    EXPECT_TRUE(Raised(waiting));
    EXPECT_FALSE(entered.load());
    cs.AskToYield(nullptr);
    cs.Leave();
    waiter.join();
    EXPECT_TRUE(entered.load());

    // Asked only after the thread went to sleep on the section.
    std::atomic<bool> late{false};
    std::atomic<bool> started{false};
    cs.Enter();
    std::thread sleeper([&] {
        started = true;
        cs.Enter();
        cs.Leave();
    });
    EXPECT_TRUE(Raised(started));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!late.load() && std::chrono::steady_clock::now() < deadline) {
        cs.AskToYield(&late);
        cs.AskToYield(nullptr);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(late.load());
    cs.Leave();
    sleeper.join();
}

// A waiter woken by a leave whose holder took the section again at once sleeps anew: a holder
// that asks then learns of it too.
TEST(TCriticalSection, AHolderThatTookTheSectionAgainLearnsOfTheWaiterItWoke)
{
    TCriticalSection cs;
    // Until the waiter was woken and found the section taken (it got in first otherwise).
    for (int tries = 0; tries < 1000; ++tries) {
        std::atomic<bool> first{false};
        std::atomic<bool> second{false};
        std::atomic<bool> entered{false};
        cs.Enter();
        cs.AskToYield(&first);
        std::thread waiter([&] {
            cs.Enter();
            entered = true;
            cs.Leave();
        });
        ASSERT_TRUE(Raised(first));
        cs.AskToYield(nullptr);
        cs.Leave();
        cs.Enter();
        if (entered.load()) {
            cs.Leave();
            waiter.join();
            continue;
        }
        cs.AskToYield(&second);
        EXPECT_TRUE(Raised(second));
        cs.AskToYield(nullptr);
        cs.Leave();
        waiter.join();
        EXPECT_TRUE(entered.load());
        return;
    }
    ADD_FAILURE() << "the waiter always got in first";
}

TEST(TThreadList, ManyThreadsAddUnderTheLock)
{
    TThreadList<int> list;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 500; ++i) list.Add(t * 1000 + i);
        });
    for (auto& th : threads) th.join();
    auto& items = list.LockList();
    EXPECT_EQ(items.size(), 4000u);
    list.UnlockList();
}

TEST(TThreadList, AddIgnoresDuplicatesRemoveAndClear)
{
    TThreadList<const void*> list;
    int a = 0, b = 0;
    list.Add(&a);
    list.Add(&b);
    list.Add(&a);
    {
        TThreadList<const void*>::Locked items(list);
        ASSERT_EQ(items->size(), 2u);
        EXPECT_EQ((*items)[0], &a);
        list.Add(&b);  // the lock is recursive for its holder
    }
    list.Remove(&a);
    list.Remove(&a);
    {
        TThreadList<const void*>::Locked items(list);
        ASSERT_EQ(items->size(), 1u);
        EXPECT_EQ((*items)[0], &b);
    }
    list.Clear();
    EXPECT_TRUE(list.LockList().empty());
    list.UnlockList();
}

TEST(TThreadList, LockListKeepsOtherThreadsOut)
{
    TThreadList<int> list;
    auto& items = list.LockList();
    std::atomic<bool> started{false}, added{false};
    std::thread other([&] {
        started = true;
        list.Add(1);
        added = true;
    });
    // The other thread runs, and while the list is locked it cannot add anything.
    while (!started) std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(added.load());
    EXPECT_TRUE(items.empty());
    list.UnlockList();
    other.join();
    EXPECT_TRUE(added.load());
}


TEST(ThreadPriority, LowersOnlyTheCallingThreadOneStepBelowTheProcess)
{
    const int process = getpriority(PRIO_PROCESS, static_cast<id_t>(getpid()));
    int inThread = 0;
    bool lowered = false;
    std::thread worker([&] {
        lowered = LowerCurrentThreadPriority();
        inThread = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
    });
    worker.join();
    EXPECT_TRUE(lowered);
    EXPECT_EQ(inThread, process < 19 ? process + 1 : 19);
    EXPECT_EQ(getpriority(PRIO_PROCESS, static_cast<id_t>(getpid())), process);
}
