/*
 * Checks that a message queue keeps each posting thread's order and wakes its owner once per
 * batch. Several threads post numbered messages while one loop takes them; then a single thread
 * posts and drains. Two posts to an empty queue wake once, and the first post after TakeAll wakes
 * again.
 */
#include "reader/MessageQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <thread>
#include <vector>

using namespace tidewell;
using namespace std::chrono_literals;

TEST(MessageQueue, MessagesOfEachThreadArriveInTheOrderPosted)
{
    MessageQueue queue;
    constexpr int Threads = 4;
    constexpr int PerThread = 2000;
    std::vector<std::thread> posters;
    for (int t = 0; t < Threads; ++t)
        posters.emplace_back([&, t] {
            for (int i = 0; i < PerThread; ++i) queue.Post(WM_FEEDCOUNT, t, i);
        });
    std::map<int64_t, int64_t> next;
    int received = 0;
    while (received < Threads * PerThread) {
        auto message = queue.Take(5s);
        ASSERT_TRUE(message);
        // WParam names the poster and LParam is its own counter, so the check holds however the
        // threads interleave.
        EXPECT_EQ(message->LParam, next[message->WParam]++);
        ++received;
    }
    for (auto& p : posters) p.join();
    EXPECT_TRUE(queue.TakeAll().empty());
}

TEST(MessageQueue, WakesOncePerBatchAndTakeAllDrainsIt)
{
    std::atomic<int> wakes{0};
    MessageQueue queue([&] { ++wakes; });
    queue.Post(WM_FEEDCOUNT, 1, 2);
    queue.Post(WM_FEEDDONE, 1, 3);
    EXPECT_EQ(wakes.load(), 1);
    EXPECT_EQ(queue.TakeAll(), (std::vector<PortMessage>{{WM_FEEDCOUNT, 1, 2}, {WM_FEEDDONE, 1, 3}}));
    queue.Post(WM_FEEDICON, 4, 5);
    EXPECT_EQ(wakes.load(), 2);
    EXPECT_EQ(queue.Take(0ms), (PortMessage{WM_FEEDICON, 4, 5}));
    EXPECT_FALSE(queue.Take(10ms));
}
