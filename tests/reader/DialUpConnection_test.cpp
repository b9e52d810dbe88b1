/*
 * Checks how a refresh round gets a network connection and gives it up again, with the dialler,
 * the log and the program's side all scripted. A test sets the reader's settings, tells the fake
 * layer which connections or dial reports it has, calls EnsureConnection and sometimes
 * HangUpConnection, then compares the result with the dials, hang-ups, dialogs and log lines
 * recorded. Dial reports that arrive as posted tasks run on the test's own thread, inside the
 * scripted wait. The same wait and the scripted dialog can call back into the connection, which is
 * how a request in the middle of a dial is produced.
 */
#include "reader/DialUpConnection.h"

#include "reader/rssglobal.h"
#include "tests/support/FakeDialUp.h"
#include "tests/support/ReaderPorts.h"

#include <gtest/gtest.h>

#include <deque>
#include <mutex>
#include <thread>

using namespace tidewell;
using vellum::test_support::FakeDialUp;
using vellum::test_support::RecordingLog;
using Line = RecordingLog::Line;

namespace {

// The program's side: posted tasks run only while a wait runs (as on the event loop), and the
// dial dialog answers as the test says.
class ScriptedDialUi : public IDialUpUi {
public:
    void Post(std::function<void()> task) override
    {
        // Guards only the queue, so a task may be posted from another thread while the waiting one
        // takes tasks out.
        std::lock_guard lock(mutex_);
        posted_.push_back(std::move(task));
    }
    // Each pass runs the tick, then drains the queue, then tests done, and only then looks at the
    // clock. A task that is already posted therefore counts even when the timeout is zero, and
    // DuringWait runs at least once per wait.
    bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) override
    {
        ++Waits;
        // The steady clock keeps a change of the system time from shortening or stretching the
        // wait.
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            if (DuringWait) DuringWait();
            while (std::function<void()> task = Next()) task();
            if (done()) return true;
            if (std::chrono::steady_clock::now() >= deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    int32_t ShowDialDialog(DialChoice& choice) override
    {
        // Recorded before the typed values overwrite it, so Dialogs shows what the connection
        // offered, not what came back.
        Dialogs.push_back(choice);
        if (DuringWait) DuringWait();
        // The typed login is written whatever the answer, including mrCancel; whether it is kept
        // is up to the caller, and the tests check both outcomes.
        choice.UserName = TypedUser;
        choice.Password = TypedPassword;
        return DialogAnswer;
    }

    std::function<void()> DuringWait;  // a tick the waiting event loop delivers
    std::vector<DialChoice> Dialogs;
    int32_t DialogAnswer = mrCancel;
    std::string TypedUser = "typed";
    std::string TypedPassword = "typed pw";
    int Waits = 0;

private:
    // Takes one task off the queue, or returns an empty function, which ends the loop in
    // WaitUntil. The lock is released on return, before the task runs, so a task may itself call
    // Post without deadlocking.
    std::function<void()> Next()
    {
        std::lock_guard lock(mutex_);
        if (posted_.empty()) return {};
        std::function<void()> task = std::move(posted_.front());
        posted_.pop_front();
        return task;
    }

    std::mutex mutex_;
    std::deque<std::function<void()>> posted_;
};

class DialUpConnectionTest : public ::testing::Test {
protected:
    DialUpConnectionTest()
    {
        layer.SetEntries({{"Work", "111"}, {"Home", "222"}});
        // A dial nobody answers ends after 50 ms, which keeps the time-out tests short.
        connection.DialTimeout = std::chrono::milliseconds(50);
        // Dial-up with dialling allowed, asking first; hang up after the round.
        state.ChangeSettings([](ReaderSettings& s) {
            s.useprofile = 1;
            s.profallowc = true;
            s.profcask = true;
            s.profhangup = true;
            s.profusedial = "Home";
        });
    }
    // Silent dialling: no asking, a stored user and password.
    void DialSilently()
    {
        state.ChangeSettings([](ReaderSettings& s) {
            s.profcask = false;
            s.profuser = "me";
            s.profpass = "secret";
        });
    }
    // Only level 4 lines, so a test can compare warnings without listing the progress lines logged
    // around them.
    std::vector<Line> Warnings() const
    {
        std::vector<Line> lines;
        for (const Line& l : log.Lines())
            if (l.level == 4) lines.push_back(l);
        return lines;
    }

    ReaderState state;
    RecordingLog log;
    FakeDialUp layer;
    ScriptedDialUi ui;
    // Must stay the last member: it is handed the four objects above, and members are built in
    // declaration order and destroyed in reverse.
    TDialUpConnection connection{layer, state, log, ui};
};

const Line NoConnection{4, "Připojení k síti není dostupné!"};

} // namespace

TEST(ChooseDialEntry, TakesTheNamedEntryElseTheFirst)
{
    const std::vector<tw::TDialEntry> entries = {{"Work", "111"}, {"Home", "222"}, {"Work", "333"}};
    struct Case {
        const char* wanted;
        int32_t index;
    } cases[] = {
        {"Home", 1},
        {"", 2},        // empty takes the first name; the last entry of that name wins
        {"Work", 2},
        {"Gone", 0},    // no longer in the phonebook
        {"home", 0},    // names are exact
    };
    for (const Case& c : cases) {
        ReaderSettings settings;
        settings.profusedial = c.wanted;
        settings.profuser = "u";
        settings.profpass = "p";
        const std::optional<DialChoice> choice = ChooseDialEntry(entries, settings);
        ASSERT_TRUE(choice) << c.wanted;
        EXPECT_EQ(choice->Index, c.index) << c.wanted;
        EXPECT_EQ(choice->EntryName, entries[c.index].Name);
        // The number tells entries of one name apart: for "Work" the choice must carry 333 from
        // index 2, not 111 from index 0.
        EXPECT_EQ(choice->PhoneNumber, entries[c.index].PhoneNumber);
        EXPECT_EQ(choice->UserName, "u");
        EXPECT_EQ(choice->Password, "p");
    }
    // An empty phonebook has no first entry to fall back on, so there is no choice at all.
    EXPECT_FALSE(ChooseDialEntry({}, ReaderSettings()));
}

TEST_F(DialUpConnectionTest, APermanentConnectionNeverTouchesTheLayer)
{
    state.ChangeSettings([](ReaderSettings& s) { s.useprofile = 0; });
    layer.SetConnections({{"Home"}});
    EXPECT_TRUE(connection.EnsureConnection());
    connection.HangUpConnection();
    // Not even a query is allowed, although a connection is up and profhangup is set: useprofile 0
    // is decided before the layer is asked.
    EXPECT_TRUE(layer.Calls().empty());
    EXPECT_TRUE(log.Lines().empty());
}

TEST_F(DialUpConnectionTest, WithoutDiallingAllowedTheRoundRunsAndNothingIsHungUp)
{
    state.ChangeSettings([](ReaderSettings& s) { s.profallowc = false; });
    EXPECT_TRUE(connection.EnsureConnection());
    // The connection comes up only after the round has started, and profhangup is still set, so it
    // is profallowc alone that prevents the hang-up.
    layer.SetConnections({{"Home"}});
    connection.HangUpConnection();
    EXPECT_TRUE(layer.Dialled().empty());
    EXPECT_EQ(layer.HangUps(), 0);
    EXPECT_TRUE(ui.Dialogs.empty());
}

TEST_F(DialUpConnectionTest, AnActiveConnectionIsUsedAndHungUpAfterTheRoundWhenAsked)
{
    layer.SetConnections({{"Home"}});
    EXPECT_TRUE(connection.EnsureConnection());
    EXPECT_TRUE(layer.Dialled().empty());
    EXPECT_TRUE(ui.Dialogs.empty());

    // The setting is changed between the two calls to show that it is read at hang-up time, not
    // remembered from EnsureConnection.
    state.ChangeSettings([](ReaderSettings& s) { s.profhangup = false; });
    connection.HangUpConnection();
    EXPECT_EQ(layer.HangUps(), 0);

    state.ChangeSettings([](ReaderSettings& s) { s.profhangup = true; });
    connection.HangUpConnection();
    EXPECT_EQ(layer.HangUps(), 1);
    EXPECT_FALSE(layer.HasNotify());
    EXPECT_EQ(log.Lines(), (std::vector<Line>{{1, "Zavěšuji telefon..."}}));

    // Nothing up any more: nothing to hang up.
    connection.HangUpConnection();
    EXPECT_EQ(layer.HangUps(), 1);
}

TEST_F(DialUpConnectionTest, AFailedHangUpIsAWarning)
{
    layer.SetConnections({{"Home"}});
    layer.SetHangUpError(tw::DialErrorNoConnection);
    connection.HangUpConnection();
    EXPECT_EQ(Warnings(), (std::vector<Line>{{4, "Chyba při ukončování spojení!"}}));
}

TEST_F(DialUpConnectionTest, WithoutAStoredPasswordTheDialWindowAsks)
{
    state.ChangeSettings([](ReaderSettings& s) {
        // Asking is off here, so it is the empty password alone that brings up the window.
        s.profcask = false;
        s.profuser = "me";
        s.profpass = "";
    });
    // This answer lets the round go on without a connection: the result is true although nothing
    // was dialled.
    ui.DialogAnswer = mrYes;  // "Bez vytáčení"
    EXPECT_TRUE(connection.EnsureConnection());
    ASSERT_EQ(ui.Dialogs.size(), 1u);
    EXPECT_EQ(ui.Dialogs[0].EntryName, "Home");
    EXPECT_EQ(ui.Dialogs[0].PhoneNumber, "222");
    EXPECT_EQ(ui.Dialogs[0].UserName, "me");
    EXPECT_TRUE(layer.Dialled().empty());
    // What was typed in the window is kept.
    EXPECT_EQ(state.Settings().profuser, "typed");
    EXPECT_EQ(state.Settings().profpass, "typed pw");
    EXPECT_TRUE(Warnings().empty());
}

TEST_F(DialUpConnectionTest, CancellingTheDialWindowLeavesNoConnection)
{
    state.ChangeSettings([](ReaderSettings& s) { s.profusedial = "Gone"; });
    ui.DialogAnswer = mrCancel;
    EXPECT_FALSE(connection.EnsureConnection());
    ASSERT_EQ(ui.Dialogs.size(), 1u);
    EXPECT_EQ(ui.Dialogs[0].EntryName, "Work");  // the first entry stands in
    // The dialog did fill in "typed", but a cancelled window must not change the stored login.
    EXPECT_EQ(state.Settings().profuser, "");
    EXPECT_EQ(Warnings(), std::vector<Line>{NoConnection});
}

TEST_F(DialUpConnectionTest, ASilentDialEndsAsTheDiallerReports)
{
    using Report = FakeDialUp::Report;
    struct Case {
        const char* name;
        std::vector<Report> script;
        // A non-zero value makes the dial fail at its start, so no report from the script is
        // needed to end it.
        uint32_t startError;
        bool connected;
    } cases[] = {
        {"connects", {{tw::DialStateOpenPort, 0}, {tw::DialStateConnected, 0}}, 0, true},
        {"busy line", {{tw::DialStateOpenPort, 0}, {tw::DialStateConnectDevice, tw::DialErrorBusy}}, 0, false},
        {"no dial tone", {}, tw::DialErrorNoDialTone, false},
    };
    DialSilently();
    for (const Case& c : cases) {
        // A new dialler and log for each case: a connection left up by "connects" would otherwise
        // be used by the next case, which would then not dial. The dialler is local, so the
        // fixture's 50 ms time-out does not apply to keeper.
        FakeDialUp dialler(std::vector<tw::TDialEntry>{{"Work", "111"}, {"Home", "222"}});
        RecordingLog caseLog;
        TDialUpConnection keeper(dialler, state, caseLog, ui);
        dialler.SetDialScript(c.script);
        dialler.SetDialStartError(c.startError);

        EXPECT_EQ(keeper.EnsureConnection(), c.connected) << c.name;
        EXPECT_FALSE(dialler.HasNotify()) << c.name;
        EXPECT_FALSE(keeper.Dialling()) << c.name;
        EXPECT_TRUE(ui.Dialogs.empty()) << c.name;
        const std::vector<Line> lines = caseLog.Lines();
        // Stops here on an empty log, since front and back below need at least one line.
        ASSERT_FALSE(lines.empty()) << c.name;
        EXPECT_EQ(lines.front(), (Line{0, "Vytáčím číslo 222"})) << c.name;
        // Compares two truth values: the last line is the warning exactly when the dial failed.
        // For "busy line" both sides are true, for "connects" both are false.
        EXPECT_EQ(lines.back() == NoConnection, !c.connected) << c.name;
        // The stored password must not reach the log, whichever way the dial ends.
        for (const Line& l : lines) EXPECT_EQ(l.text.find("secret"), std::string::npos) << c.name;
    }
}

TEST_F(DialUpConnectionTest, ASilentDialReportsItsStatesAndDialsTheStoredLogin)
{
    DialSilently();
    layer.AnswerConnected();
    EXPECT_TRUE(connection.EnsureConnection());
    // The number comes from the phonebook entry "Home", the user and password from the settings.
    EXPECT_EQ(layer.Dialled(), (std::vector<tw::TDialParams>{{"Home", "me", "secret", "222"}}));
    EXPECT_EQ(log.Lines(), (std::vector<Line>{{0, "Vytáčím číslo 222"},
                                              {1, "RAS: Opening the port"},
                                              {1, "RAS: Connected"},
                                              {1, "Spojení navázáno!"}}));
    // Up now: the next round uses the connection.
    EXPECT_TRUE(connection.EnsureConnection());
    EXPECT_EQ(layer.Dialled().size(), 1u);
}

// A dialler that never answers used to keep the refresh waiting for ever.
TEST_F(DialUpConnectionTest, ASilentDialThatGetsNoAnswerFailsAfterTheTimeOut)
{
    // No script is set, so the layer accepts the dial and reports nothing; only the time-out can
    // end the wait.
    DialSilently();
    EXPECT_FALSE(connection.EnsureConnection());
    EXPECT_EQ(Warnings(), std::vector<Line>{NoConnection});
    // The unanswered dial is ended, so it cannot connect later on its own.
    EXPECT_EQ(layer.HangUps(), 1);
    EXPECT_FALSE(layer.HasNotify());
    // An answer that comes too late reaches nobody.
    EXPECT_FALSE(layer.Notify(tw::DialStateConnected));
}

// The refresh ticks go on while a dial waits; they used to start a second dial.
TEST_F(DialUpConnectionTest, ARequestDuringADialAnswersFalseAtOnce)
{
    int requests = 0, granted = 0;
    // Runs inside the outer EnsureConnection. The nested call has to return without waiting,
    // because a wait would call this function again.
    ui.DuringWait = [&] {
        ++requests;
        if (connection.EnsureConnection()) ++granted;
    };

    DialSilently();
    EXPECT_FALSE(connection.EnsureConnection());  // never answered
    // Kept so that the later check proves the dialog phase made requests of its own.
    const int duringSilentDial = requests;
    EXPECT_GT(duringSilentDial, 0);

    // Likewise while the dial window is open.
    state.ChangeSettings([](ReaderSettings& s) { s.profcask = true; });
    ui.DialogAnswer = mrOk;
    EXPECT_TRUE(connection.EnsureConnection());
    EXPECT_GT(requests, duringSilentDial);

    // No nested request was granted, in either phase. The counts below show that none of them
    // dialled, opened a second window or logged a warning either.
    EXPECT_EQ(granted, 0);
    EXPECT_EQ(layer.Dialled().size(), 1u);
    EXPECT_EQ(ui.Dialogs.size(), 1u);
    EXPECT_EQ(Warnings(), std::vector<Line>{NoConnection});  // only the timed-out dial's
}

TEST_F(DialUpConnectionTest, ARoundEndingWhileTheDialWindowIsOpenHangsNothingUp)
{
    // With a connection up and profhangup set, HangUpConnection would normally hang up; the open
    // window is the only thing that holds it back.
    ui.DuringWait = [&] {
        layer.SetConnections({{"Home"}});  // the window's dial got through
        connection.HangUpConnection();
    };
    ui.DialogAnswer = mrOk;
    EXPECT_TRUE(connection.EnsureConnection());
    EXPECT_EQ(layer.HangUps(), 0);
}

TEST(DialUpConnection, OnLinuxDialUpGoesAheadQuietly)
{
    ReaderState state;
    state.ChangeSettings([](ReaderSettings& s) {
        s.useprofile = 1;
        s.profallowc = true;
        s.profhangup = true;
    });
    RecordingLog log;
    // The real Linux layer, not the fake: it has to satisfy the connection without a dial, a
    // dialog or a wait.
    tw::TLinuxDialUp layer;
    ScriptedDialUi ui;
    TDialUpConnection connection(layer, state, log, ui);
    EXPECT_TRUE(connection.EnsureConnection());
    connection.HangUpConnection();
    EXPECT_TRUE(ui.Dialogs.empty());
    // No wait means no silent dial was started, so the true result above does not depend on a
    // report or a time-out.
    EXPECT_EQ(ui.Waits, 0);
    EXPECT_TRUE(log.Lines().empty());
}
