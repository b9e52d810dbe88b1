#include "platform/PerThread.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

struct Counter {
    int Uses = 0;
};

// Asks for the thread's counter while the thread ends, after the counter itself went: made
// before the counter, it is destroyed after it.
struct LateAsker {
    Counter** Seen = nullptr;
    ~LateAsker()
    {
        if (Seen) *Seen = tw::TPerThread<Counter>::Get();
    }
};

} // namespace

TEST(PerThread, EachThreadHasItsOwnAndNoneAfterItWent)
{
    Counter* mine = tw::TPerThread<Counter>::Get();
    ASSERT_NE(mine, nullptr);
    ++mine->Uses;
    EXPECT_EQ(tw::TPerThread<Counter>::Get(), mine);

    Counter* other = nullptr;
    int otherUses = -1;
    Counter sentinel;
    Counter* late = &sentinel;
    std::thread([&] {
        thread_local LateAsker asker;
        asker.Seen = &late;
        other = tw::TPerThread<Counter>::Get();
        otherUses = other->Uses;
    }).join();
    EXPECT_NE(other, mine);
    EXPECT_EQ(otherUses, 0);
    EXPECT_EQ(late, nullptr) << "asked during the thread's end, after its counter was destroyed";
    EXPECT_EQ(mine->Uses, 1);
}
