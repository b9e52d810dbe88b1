/*
 * Checks the dialling layer from the caller's side: a callback is set first, Dial answers only
 * whether dialling could start, and progress then arrives at the callback as pairs of state and
 * error. Connections shows what is up, and HangUp ends it. The Linux layer has nothing to dial, so
 * the scripted fake stands in for the course of a call, its failures and the removal of a callback
 * while another thread reports.
 */
#include "platform/DialUp.h"

#include "tests/support/FakeDialUp.h"
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <utility>
#include <vector>

using namespace tw;
using vellum::test_support::FakeDialUp;

namespace {

using Reports = std::vector<std::pair<uint32_t, uint32_t>>;
using Entries = std::vector<TDialEntry>;

} // namespace

TEST(TLinuxDialUp, HasNoPhonebookNoConnectionAndDialsNothing)
{
    TLinuxDialUp layer;
    EXPECT_TRUE(layer.Entries().empty());
    EXPECT_TRUE(layer.Connections().empty());

    int calls = 0;
    layer.SetNotify([&](uint32_t, uint32_t) { ++calls; });
    // The refusal comes back as the return value alone; the callback stays silent, so a caller
    // waiting for a report would wait forever.
    EXPECT_EQ(layer.Dial({"Provider", "user", "secret", "555"}), DialErrorNoEntry);
    EXPECT_EQ(layer.HangUp(), DialErrorNone);
    EXPECT_EQ(calls, 0);
    EXPECT_FALSE(layer.ErrorText(DialErrorNoEntry).empty());
}

TEST(TDialUp, NamesKnownStatesAndCodesAndNumbersUnknownOnes)
{
    TLinuxDialUp layer;
    EXPECT_EQ(layer.StateText(DialStateConnected), "Connected");
    // Unknown states are numbered in decimal: 0x1234 is 4660.
    EXPECT_EQ(layer.StateText(0x1234), "State 4660");
    EXPECT_NE(layer.ErrorText(DialErrorAuthentication), layer.ErrorText(DialErrorBusy));
    EXPECT_EQ(layer.ErrorText(9999), "Dial-up error 9999");
}

TEST(FakeDialUp, ReportsItsScriptInOrderAndConnectsTheDialledEntry)
{
    FakeDialUp layer(Entries{{"Work", "111"}, {"Home", "222"}});
    layer.SetDialScript({{DialStateOpenPort, 0}, {DialStateAuthenticate, 0}, {DialStateConnected, 0}});
    Reports got;
    layer.SetNotify([&](uint32_t state, uint32_t error) { got.emplace_back(state, error); });

    EXPECT_EQ(layer.Dial({"Home", "me", "pw", "222"}), DialErrorNone);
    // The fake plays the whole script inside Dial, so the reports can be compared without waiting.
    EXPECT_EQ(got, (Reports{{DialStateOpenPort, 0}, {DialStateAuthenticate, 0}, {DialStateConnected, 0}}));
    EXPECT_EQ(layer.Connections(), (std::vector<TDialConnection>{{"Home", DialStateConnected}}));

    EXPECT_EQ(layer.HangUp(), DialErrorNone);
    EXPECT_TRUE(layer.Connections().empty());
    EXPECT_EQ(layer.HangUps(), 1);
}

TEST(FakeDialUp, SilentDiallerFailedStartAndFailedHangUp)
{
    FakeDialUp layer(Entries{{"Work", "111"}});
    int calls = 0;
    layer.SetNotify([&](uint32_t, uint32_t) { ++calls; });

    EXPECT_EQ(layer.Dial({"Work", "", "", "111"}), DialErrorNone);  // never answers
    EXPECT_EQ(calls, 0);
    EXPECT_TRUE(layer.Connections().empty());

    layer.SetDialStartError(DialErrorNoDialTone);
    EXPECT_EQ(layer.Dial({"Work", "", "", "111"}), DialErrorNoDialTone);
    // Only the first call counts as dialled; the one that failed to start is not recorded.
    EXPECT_EQ(layer.Dialled().size(), 1u);

    layer.SetConnections({{"Work", DialStateConnected}});
    layer.SetHangUpError(DialErrorNoConnection);
    EXPECT_EQ(layer.HangUp(), DialErrorNoConnection);
    // A failed hang-up leaves the connection standing.
    EXPECT_EQ(layer.Connections().size(), 1u);
}

// The program removes its callback before it goes away; a state reported from the dialler's
// thread at the same moment must not reach the removed callback.
TEST(FakeDialUp, RemovedCallbackIsNeverCalledAgain)
{
    FakeDialUp layer;
    std::atomic<bool> removed{false};
    std::atomic<int> lateCalls{0};
    // Calls before the removal are allowed and not counted. The flag is set only after SetNotify
    // has returned, so a callback that was still running at that point could see it and count as
    // late: replacing the callback has to wait for a call in progress.
    layer.SetNotify([&](uint32_t, uint32_t) {
        if (removed.load()) ++lateCalls;
    });
    std::thread dialler([&] {
        for (int i = 0; i < 2000; ++i) layer.Notify(DialStateOpenPort);
    });
    std::this_thread::yield();
    layer.SetNotify({});
    removed = true;
    // The counter is final only once the dialler thread has ended.
    dialler.join();
    EXPECT_EQ(lateCalls.load(), 0);
    EXPECT_FALSE(layer.HasNotify());
}
