// Telling the user of new items: the pop-up and the ticker after a round, the sound queue, the
// tray (with and without a system tray), the hot key, minimising and restoring, and the start
// screen closing once the main window is up.
#include "tests/ui/UiTest.h"

#include "ui/notify/HotKey.h"
#include "ui/notify/SoundPlayer.h"
#include "ui/notify/Tray.h"
#include "ui/notify/uosd.h"
#include "ui/notify/upop.h"
#include "ui/status/ustart.h"

#include <QAction>
#include <QCheckBox>
#include <QFile>
#include <QFrame>
#include <QLabel>
#include <QSignalSpy>
#include <QToolButton>
#include <QWindow>

using namespace tidewell;
using namespace tidewell::test;

namespace {

// Plays nothing; records what it was given and ends a play when the test says so.
class RecordingPlayer final : public ISoundPlayer {
public:
    // Stays in the playing state until the test calls End, so the time between two sounds is in
    // the test's hands.
    void Play(const QString& file) override
    {
        Played.push_back(file);
        playing = true;
    }
    bool Playing() const override { return playing; }
    void End()
    {
        // The flag is cleared before the signal goes out, so a slot that asks Playing() while
        // handling it already gets false.
        playing = false;
        emit finished();
    }
    QStringList Played;
    bool playing = false;
};

// Says that a tray is there although the test platform has none, so that the window takes the path
// it takes on a desktop with one.
class DesktopTray final : public Tray {
public:
    bool Available() const override { return true; }
};

// Accepts any combination without grabbing it and keeps the order in which they were set. Press
// plays the part of the user's key.
class FakeHotKey final : public IHotKey {
public:
    bool Set(int combination) override
    {
        Combinations.push_back(combination);
        return true;
    }
    void Press() { emit pressed(); }
    std::vector<int> Combinations;
};

// Adds a feed's new items the way a round reports them: rows in the table, the count in NewCount
// and an entry in RoundFeedItems. For feed 1 with five titles the entry is "1|[1][2][3][4][5];".
// The running number is used as the item's id and in its link, so it must start at 0 with an empty
// fdata table and be carried on from feed to feed.
void AddItems(int32_t feedId, const std::vector<std::string>& titles, ReaderState& state, int32_t& items)
{
    std::string entry = std::to_string(feedId) + "|";
    for (const std::string& title : titles) {
        vellum::TVellumQuery insert;
        insert.SQL().SetText("INSERT INTO fdata (feedid,treeid,title,link) VALUES (:f,'F',:t,:l)");
        insert.Params().ParamByName("f").SetAsString(std::to_string(feedId));
        insert.Params().ParamByName("t").SetAsString(title);
        insert.Params().ParamByName("l").SetAsString("http://127.0.0.1/" + std::to_string(++items));
        insert.ExecSQL();
        entry += "[" + std::to_string(items) + "]";
        ++state.NewCount;
    }
    state.RoundFeedItems += entry + ";";
}

// A round of 14 new items in 3 feeds, one titled "<b>x</b>".
void FourteenItems(Program& program)
{
    // One counter for all three calls, so the ids run on: 1 to 5 in feed 1, 6 to 10 in feed 2 and
    // 11 to 14 in feed 3. The title with markup is therefore item 10.
    int32_t items = 0;
    for (const char* title : {"One", "Two", "Three"})
        RunSql(std::string("INSERT INTO feeds (title,url,treeid,active,dperiod) VALUES ('") + title +
               "','http://127.0.0.1/','F','Y',4)");
    // The feed rows are inserted past the program, so the data module is told their titles here;
    // the ticker puts them in front of the item titles.
    for (int32_t id = 1; id <= 3; ++id) program.window->dm()->SetFeedTitle(id, id == 1 ? "One" : id == 2 ? "Two" : "Three");
    AddItems(1, {"a1", "a2", "a3", "a4", "a5"}, *program.state, items);
    AddItems(2, {"b1", "b2", "b3", "b4", "<b>x</b>"}, *program.state, items);
    AddItems(3, {"c1", "c2", "c3", "c4"}, *program.state, items);
}

void ChangeSettings(Program& program, const std::function<void(ReaderSettings&)>& change)
{
    program.state->ChangeSettings(change);
}

} // namespace

class utidewell_notify_test : public QObject {
    Q_OBJECT
private slots:
    void TheStartScreenIsGoneOnceTheStartUpIsDone()
    {
        Program program;
        // With false the start stops before the start-up sequence, which leaves the start screen
        // up. The test then runs the sequence itself through starterTimer.
        program.Start({"en"}, false);
        QVERIFY(program.window->fstart()->isVisible());
        program.window->starterTimer();
        QCoreApplication::processEvents();
        QVERIFY(!program.window->fstart()->isVisible());
        // windowHandle is null if no native window exists, so this is asked first. Where there is
        // one, it must be hidden as well and not just the widget.
        QVERIFY(!program.window->fstart()->windowHandle() || !program.window->fstart()->windowHandle()->isVisible());
        QVERIFY(program.window->isVisible());
    }

    // Minimising alone must leave the start screen as it is; restoring closes it. The waitmini
    // timer runs after both steps.
    void RestoringTheWindowClosesAStartScreenLeftUp()
    {
        Program program;
        // The start screen is up until the start-up sequence ends (a box of a failed load may
        // hold it there); here the sequence has not run.
        program.Start({"cz"}, false);
        QVERIFY(program.window->fstart()->isVisible());

        program.window->showMinimized();
        QVERIFY(program.state->Minimized);
        QVERIFY(program.window->waitmini.isActive());
        QCoreApplication::processEvents();
        QVERIFY(program.window->fstart()->isVisible());

        program.window->showNormal();
        QVERIFY(!program.state->Minimized);
        QVERIFY(program.window->waitmini.isActive());
        // Polled and not checked at once, because the screen closes from the event loop after
        // showNormal has returned.
        QTRY_VERIFY(!program.window->fstart()->isVisible());
    }

    // The posted message is handled only when the event loop runs, so the test waits for the
    // minimised state to end. By then the window must be up and the ticker, open since before,
    // must be closed.
    void TheShowMainMessageRestoresAMinimisedWindowAndClosesTheTicker()
    {
        Program program;
        program.Start({"cz"});
        // The ticker shows the titles in data, so they are set before ShowOsd is called.
        program.window->fosd()->data = QStringList{"x"};
        program.window->fosd()->ShowOsd(5, 220, 65280, 22, "Sans");
        program.window->showMinimized();
        QVERIFY(program.state->Minimized);
        program.window->Port().Post(WM_SHOWMAIN, 0, 0);
        QTRY_VERIFY(!program.state->Minimized);
        QVERIFY(!program.window->isMinimized());
        QVERIFY(program.window->isVisible());
        QVERIFY(!program.window->fosd()->isVisible());
    }

    // One round seen in two windows: the pop-up lists at most ten titles with a total, while the
    // ticker goes through all fourteen one at a time.
    void ARoundWhileMinimisedShowsThePopupAndStepsTheTickerThroughEveryTitle()
    {
        Program program;
        program.Start({"cz"});
        ChangeSettings(program, [](ReaderSettings& s) {
            s.popglobalallow = true;
            s.osdglobalallow = true;
            // Without the effect there is no fading in, so the pop-up can be measured as soon as
            // the action has returned. The counter switched on next is the "[n/14]" that the loop
            // below reads.
            s.popefect = false;
            s.osdcounter = true;
        });
        FourteenItems(program);
        program.window->showMinimized();
        program.window->Action("a_dopop")->trigger();

        Tfpop& pop = *program.window->fpop();
        QVERIFY(pop.isVisible());
        // 16 pixels for each listed title and 65 for the rest: 10 * 16 + 65 = 225. The list stops
        // at ten titles, so the other four show only in the total of 14.
        QCOMPARE(pop.height(), 10 * 16 + 65);
        const QString list = pop.list()->text();
        QCOMPARE(list.count("<a href"), 10);
        QVERIFY(list.contains("Celkem nových zpráv: 14"));
        // The title is shown as it was written, not as markup.
        QVERIFY(list.contains("&lt;b&gt;x&lt;/b&gt;"));
        QVERIFY(!list.contains("<b>x</b>"));
        const QRect work = QGuiApplication::primaryScreen()->availableGeometry();
        // The pop-up sits in the bottom right corner of the work area, one pixel in from both
        // edges.
        QCOMPARE(pop.frameGeometry().right(), work.right() - 1);
        QCOMPARE(pop.frameGeometry().bottom(), work.bottom() - 1);

        Tfosd& osd = *program.window->fosd();
        QVERIFY(osd.isVisible());
        QCOMPARE(osd.width(), work.width() - 2);
        // Each timer step shows the next title, so step n must end in "[n/14]". The steps are made
        // by hand to be independent of the ticker's speed.
        for (int shown = 1; shown <= 14; ++shown) {
            osd.osdTimer();
            QVERIFY2(osd.dline()->text().endsWith(QStringLiteral("[%1/14]").arg(shown)), qPrintable(osd.dline()->text()));
            // Item 10 is the last one of feed 2. The line starts with the feed's title and shows
            // the markup literally.
            if (shown == 10) QCOMPARE(osd.dline()->text(), QString("Two: <b>x</b> [10/14]"));
        }
        QCOMPARE(osd.CurrentLink(), QString("http://127.0.0.1/14"));
        // Pictures of both as the user sees them, beside the other screenshots.
        QVERIFY(pop.grab().save(QDir::current().filePath("tidewell-popup.png")));
        QVERIFY(osd.grab().save(QDir::current().filePath("tidewell-ticker.png")));
        // The fifteenth step finds no title left and closes the ticker.
        osd.osdTimer();
        QVERIFY(!osd.isVisible());
        // Where it stood is kept for the next time.
        QCOMPARE(program.window->dm()->ReadSysValue("osdsavepos"), std::string("yes"));
    }

    // With the window up the pop-up and the sounds stay away in both halves of the test. The
    // ticker depends on osdonlymini, the one setting that changes between the two calls.
    void NothingIsShownOrPlayedWhileTheWindowIsUp()
    {
        Program program;
        program.Start({"cz"});
        ChangeSettings(program, [](ReaderSettings& s) {
            s.popglobalallow = true;
            s.osdglobalallow = true;
            s.osdonlymini = true;
        });
        FourteenItems(program);
        program.window->a_dopopExecute();
        QVERIFY(!program.window->fpop()->isVisible());
        QVERIFY(!program.window->fosd()->isVisible());
        QVERIFY(program.window->SoundQueue.isEmpty());

        // The ticker alone, when it may show at any time.
        ChangeSettings(program, [](ReaderSettings& s) { s.osdonlymini = false; });
        program.window->a_dopopExecute();
        QVERIFY(!program.window->fpop()->isVisible());
        QVERIFY(program.window->fosd()->isVisible());
        QVERIFY(program.window->SoundQueue.isEmpty());
    }

    // The pop-up's timers are driven by hand and the mouse position comes from a variable, so
    // staying, leaving and fading can be checked without a real mouse.
    void TheMouseOnThePopupKeepsItAndItFadesOutOnceTheMouseLeaves()
    {
        Program program;
        program.Start({"cz"});
        ChangeSettings(program, [](ReaderSettings& s) { s.popefect = true; });
        Tfpop& pop = *program.window->fpop();
        QPoint cursor(0, 0);
        // The pop-up asks this function for the mouse position. It refers to the local variable,
        // so each later assignment to cursor moves the mouse.
        pop.CursorPos = [&cursor] { return cursor; };
        pop.PopIt(60, 220, 3);  // long enough that only the test ends it
        QCOMPARE(pop.height(), 3 * 16 + 65);
        // The effect is on, so the window first fades in. Its opacity is compared only once that
        // has ended.
        QTRY_VERIFY(!pop.Fading());
        // Qt keeps the opacity as a number from 0 to 1. Multiplied by 255 and rounded it is on the
        // scale of the value given to PopIt again.
        QCOMPARE(qRound(pop.windowOpacity() * 255), 220);

        cursor = pop.frameGeometry().topLeft();  // the edge counts as inside
        pop.wmouseTimer();
        QVERIFY(pop.ora()->isVisible());
        // The time is up, but the mouse is on the window: it stays open and its timer asks again
        // after 1000 ms.
        pop.popTimer();
        QVERIFY(pop.isVisible());
        QVERIFY(pop.pop.isActive());
        QCOMPARE(pop.pop.interval(), 1000);

        // One pixel outside the corner is enough to count as having left, so the next popTimer
        // starts the fading.
        cursor = pop.frameGeometry().topLeft() - QPoint(1, 1);
        pop.wmouseTimer();
        QVERIFY(!pop.ora()->isVisible());
        pop.popTimer();
        QVERIFY(pop.Fading());
        QTRY_VERIFY(!pop.isVisible());
        // Fading out ends at 100 of 255 and not at 0; at that point the window is simply hidden.
        QCOMPARE(qRound(pop.windowOpacity() * 255), 100);
    }

    // Ticking the box changes nothing by itself: the setting is written when the pop-up closes.
    // The second half closes with the box unticked and must leave the setting on.
    void DoNotShowSwitchesThePopupOffWhenItCloses()
    {
        Program program;
        program.Start({"cz"});
        ChangeSettings(program, [](ReaderSettings& s) { s.popglobalallow = true; });
        Tfpop& pop = *program.window->fpop();
        pop.PopIt(10, 220, 1);
        pop.nextno()->setChecked(true);
        QVERIFY(program.state->Settings().popglobalallow);
        pop.tlclose()->click();
        QVERIFY(!pop.isVisible());
        QVERIFY(!program.state->Settings().popglobalallow);

        // The next pop-up starts unticked; its reader picture brings the window up.
        ChangeSettings(program, [](ReaderSettings& s) { s.popglobalallow = true; });
        program.window->showMinimized();
        // PopIt resets the tick left from the last time. Otherwise closing this pop-up would
        // switch the setting off again without the user having asked.
        pop.PopIt(10, 220, 1);
        QVERIFY(!pop.nextno()->isChecked());
        pop.tlcist()->click();
        QVERIFY(!pop.isVisible());
        QVERIFY(program.state->Settings().popglobalallow);
        QTRY_VERIFY(!program.state->Minimized);
    }

    // Checks the order of play and how names are resolved: a full path is played as it stands, a
    // bare file name is looked up in the program's folder.
    void SoundsPlayOneAfterTheOtherFromWhereTheirNamesPoint()
    {
        Program program;
        program.Start({"cz"}, false);
        auto player = std::make_unique<RecordingPlayer>();
        // The window takes over the player, so a reference is kept to look at it afterwards. It is
        // valid as long as the window keeps this player.
        RecordingPlayer& played = *player;
        program.window->SetSoundPlayer(std::move(player));
        program.window->starterTimer();
        QVERIFY(program.window->process_soundq.isActive());
        QCOMPARE(program.window->process_soundq.interval(), 500);

        program.window->SoundQueue = {"/usr/share/sounds/given.wav", "bublina.wav"};
        program.window->process_soundqTimer();
        QCOMPARE(played.Played, QStringList{"/usr/share/sounds/given.wav"});
        // The timer waits for the end of the play.
        QVERIFY(!program.window->process_soundq.isActive());
        // A call during a play must leave the queue alone, so the count of played files stays at
        // 1.
        program.window->process_soundqTimer();
        QCOMPARE(played.Played.size(), 1);
        // The finished signal starts the timer again, which then takes the next sound from the
        // queue.
        played.End();
        QVERIFY(program.window->process_soundq.isActive());
        program.window->process_soundqTimer();
        QCOMPARE(played.Played.last(), QString::fromStdString(program.state->AppDir + "bublina.wav"));
        QVERIFY(program.window->SoundQueue.isEmpty());
    }

    // Fourteen items in three feeds give a single entry in the queue here, since popplaymore is
    // off.
    void ARoundQueuesItsSoundsOnlyWhileMinimised()
    {
        Program program;
        program.Start({"cz"});
        ChangeSettings(program, [](ReaderSettings& s) {
            s.popglobalallow = true;
            s.popsoundallow = true;
            s.popplaymore = false;
            s.popsound = "bublina.wav";
        });
        FourteenItems(program);
        program.window->showMinimized();
        program.window->a_dopopExecute();
        // No feed or folder names a sound: the default one.
        QCOMPARE(program.window->SoundQueue, QStringList{"bublina.wav"});
    }

    // The sound queue waits for finished before it goes on, so a play that never reported its end
    // would stop all later sounds. The test covers a missing file and a real one.
    void TheRealPlayerEndsAPlayThatCannotHappen()
    {
        // Without a sound server or with a file that is not there, the play still ends.
        SoundEffectPlayer player;
        QSignalSpy ended(&player, &ISoundPlayer::finished);
        player.Play(QStringLiteral("/nonexistent/missing.wav"));
        // Still playing right after the call: the end is reported later from the event loop. The
        // wait below relies on this, since it only counts signals that arrive while it runs.
        QVERIFY(player.Playing());
        QVERIFY(ended.wait(5000));
        QCOMPARE(ended.count(), 1);
        QVERIFY(!player.Playing());

        // A short wave file: ended by the sound or after its length plus a second.
        QTemporaryDir folder;
        const QString file = folder.filePath("beep.wav");
        QFile out(file);
        QVERIFY(out.open(QIODevice::WriteOnly));
        // 800 samples at 8000 a second are a tenth of a second, well within the wait of five
        // seconds.
        const uint32_t rate = 8000, samples = 800;
        QByteArray wave("RIFF");
        // Writes the lowest byte first, as the wave format wants. 836 is 0x344 and becomes 44 03
        // 00 00.
        const auto le32 = [&wave](uint32_t v) { for (int i = 0; i < 4; ++i) wave.append(char((v >> (8 * i)) & 0xFF)); };
        const auto le16 = [&wave](uint16_t v) { wave.append(char(v & 0xFF)).append(char(v >> 8)); };
        // The length that follows "RIFF" leaves out the first 8 bytes: 36 bytes of remaining
        // header and 800 samples make 836, in a file of 844 bytes.
        le32(36 + samples);
        wave.append("WAVEfmt ");
        // The format block has 16 bytes: PCM, one channel, the rate, the bytes per second, the
        // bytes per sample frame and the bits per sample. With one channel of 8 bits a sample is
        // one byte, so the bytes per second equal the rate.
        le32(16); le16(1); le16(1); le32(rate); le32(rate); le16(1); le16(8);
        wave.append("data");
        le32(samples);
        // A square wave with a period of 16 samples, which is 500 Hz. Samples of 8 bits are
        // unsigned with silence at 0x80, so 0x40 and 0xC0 lie equally far below and above it.
        for (uint32_t i = 0; i < samples; ++i) wave.append(char(i % 16 < 8 ? 0x40 : 0xC0));
        out.write(wave);
        out.close();
        player.Play(file);
        QVERIFY(ended.wait(5000));
        QCOMPARE(ended.count(), 2);
    }

    // The tray object keeps its state even where no icon can be shown, so the pictures and hints
    // can be followed through idle, getting, new and stopped.
    void WithoutASystemTrayTheTrayKeepsItsPictureAndHint()
    {
        Program program;
        program.Start({"cz"});
        Tray& tray = *program.window->trayicon();
        QVERIFY(!tray.Available());
        QCOMPARE(tray.Picture(), QString("tray-idle"));
        QCOMPARE(tray.Hint(), QString("Tidewell 2 beta 9"));
        program.window->SetTrayGetting("Zjišťuji");
        QCOMPARE(tray.Picture(), QString("tray-getting"));
        program.window->SetTrayNew("Byly zjištěny nové zprávy!");
        QCOMPARE(tray.Picture(), QString("tray-new"));
        QCOMPARE(tray.Hint(), QString("Byly zjištěny nové zprávy!"));

        // Automatic refreshing off: the stopped picture, and the hint says so.
        program.window->Action("a_automat")->trigger();
        // Stopping wins over the new-items picture set just before, and the hint gets a second
        // line after a carriage return.
        QCOMPARE(tray.Picture(), QString("tray-stopped"));
        QCOMPARE(tray.Hint(), QString("Tidewell 2 beta 9\rAutomatické zjišťování zpráv zastaveno"));

        // Minimised without a tray, the window stays where the desktop shows it.
        program.window->showMinimized();
        QCoreApplication::processEvents();
        QVERIFY(program.window->isVisible());
        QVERIFY(program.window->isMinimized());
    }

    // Minimising and restoring both start waitmini, and clicks on the tray are ignored while it
    // runs. The test stops the timer instead of waiting for the second to pass.
    void ATrayClickWithinASecondOfMinimisingDoesNothing()
    {
        Program program;
        program.Start({"cz"}, false);
        // Put in place before starterTimer, so the start-up sequence already works with a tray
        // that is available.
        program.window->SetTray(std::make_unique<DesktopTray>());
        program.window->starterTimer();
        program.window->showMinimized();
        QVERIFY(program.window->waitmini.isActive());
        // With a tray the window goes there.
        QTRY_VERIFY(!program.window->isVisible());

        emit program.window->trayicon()->clicked();
        // Events are processed before the check, so that a restore merely posted by the click
        // would have happened and been noticed.
        QCoreApplication::processEvents();
        QVERIFY(program.state->Minimized);

        program.window->waitmini.stop();  // a second later
        emit program.window->trayicon()->clicked();
        QTRY_VERIFY(!program.state->Minimized);
        QVERIFY(program.window->isVisible());

        // A double click minimises a shown window, again not within a second.
        emit program.window->trayicon()->doubleClicked();
        QVERIFY(!program.state->Minimized);
        program.window->waitmini.stop();
        emit program.window->trayicon()->doubleClicked();
        QVERIFY(program.state->Minimized);
    }

    // The counterpart of the test before: with the same tray but showintbmini on, the window must
    // not be hidden when it is minimised.
    void KeepingTheTaskbarButtonLeavesTheWindowMinimisedWithATray()
    {
        Program program;
        program.Start({"cz"}, false);
        program.window->SetTray(std::make_unique<DesktopTray>());
        program.window->starterTimer();
        ChangeSettings(program, [](ReaderSettings& s) { s.showintbmini = true; });
        program.window->showMinimized();
        // Gives a delayed hide the chance to happen; without it the check would pass too early.
        QCoreApplication::processEvents();
        QVERIFY(program.window->isVisible());
    }

    // The key is handed over before the start-up sequence, where the setting is first looked at.
    // With no combination set, Set is not called at all, not even with 0.
    void TheHotKeyIsSetFromTheSettingsAndBringsTheWindowUp()
    {
        Program program;
        program.Start({"cz"}, false);
        auto key = std::make_unique<FakeHotKey>();
        FakeHotKey& hotKey = *key;
        program.window->SetHotKey(std::move(key));
        program.window->starterTimer();
        // None by default: nothing grabbed.
        QCOMPARE(hotKey.Combinations, std::vector<int>{});
        const int combination = (Qt::ControlModifier | Qt::AltModifier | Qt::Key_R).toCombined();
        ChangeSettings(program, [combination](ReaderSettings& s) { s.globalhks = combination; });
        // The changed setting reaches the hot key through this call, and exactly one combination
        // is set by it.
        program.window->StartNotify();
        QCOMPARE(hotKey.Combinations, std::vector<int>{combination});
        program.window->showMinimized();
        hotKey.Press();
        QTRY_VERIFY(!program.state->Minimized);
    }

    // Checks the translation from Qt's combined key value to an X11 keysym and modifier mask. No
    // value comes back for no key or for one that is not supported.
    void HotKeyCombinationsInX11Terms()
    {
        struct Case {
            int Combination;
            std::optional<X11Key> Key;
        };
        // The masks are Shift 1, Control 4, Alt 8 and Meta 64, so Ctrl+Alt+R gives 4 | 8 = 12.
        // Letters use the keysym of the small letter: R is 0x72, "r". The accented letter has no
        // translation here.
        const Case cases[] = {
            {0, std::nullopt},
            {(Qt::ControlModifier | Qt::AltModifier | Qt::Key_R).toCombined(), X11Key{0x72, 4 | 8}},
            {(Qt::ShiftModifier | Qt::MetaModifier | Qt::Key_F12).toCombined(), X11Key{0xffc9, 1 | 64}},
            {(Qt::ControlModifier | Qt::Key_5).toCombined(), X11Key{0x35, 4}},
            {(Qt::ControlModifier | Qt::Key_Space).toCombined(), X11Key{0x20, 4}},
            {(Qt::ControlModifier | Qt::Key_Eacute).toCombined(), std::nullopt},
        };
        for (const Case& c : cases) QCOMPARE(X11KeyOf(c.Combination), c.Key);
        // Offscreen there is no X11: the grab does nothing and says so.
        QVERIFY(!MakeSystemHotKey()->Set((Qt::ControlModifier | Qt::Key_R).toCombined()));
    }

    // The tray menu's switches have to read the settings when it opens and write them when
    // triggered. Switching the ticker on also shows a sample line, so the user sees at once where
    // it appears.
    void TheSwitchesFollowTheSettingsAndTheTickerShowsATest()
    {
        Program program;
        program.Start({"cz"});
        ChangeSettings(program, [](ReaderSettings& s) {
            s.popglobalallow = false;
            s.osdglobalallow = false;
        });
        program.window->poptrayPopup();
        QVERIFY(!program.window->Action("a_switchpop")->isChecked());
        program.window->Action("a_switchpop")->trigger();
        QVERIFY(program.state->Settings().popglobalallow);

        // The position is marked as saved, but no coordinates are written, so the ticker has to
        // fall back to its default place.
        program.window->dm()->WriteSysValue("osdsavepos", "yes");
        program.window->Action("a_switchosd")->trigger();
        QVERIFY(program.state->Settings().osdglobalallow);
        Tfosd& osd = *program.window->fosd();
        QVERIFY(osd.isVisible());
        osd.osdTimer();
        QCOMPARE(osd.dline()->text(), QString("OSD Text Tidewell [1/1]"));
        // It went to its default place and saved it.
        const QRect work = QGuiApplication::primaryScreen()->availableGeometry();
        QCOMPARE(osd.frameGeometry().bottom(), work.bottom() - 1);
        // The saved x is the position just past the window's right edge, x + width. QRect::right()
        // is one less than that, so with the frame's right edge at work.right() - 1 the saved
        // value is work.right().
        QCOMPARE(program.window->dm()->ReadSysValue("osdsavex"), std::to_string(work.right()));
        program.window->Action("a_switchosd")->trigger();
        QVERIFY(!program.state->Settings().osdglobalallow);
    }

    // The saved x belongs to the right edge and the saved y to the top: with 700 and 120 the
    // window ends at 700, however wide it is.
    void TheTickerComesBackWhereItWasLeft()
    {
        Program program;
        program.Start({"cz"});
        program.window->dm()->WriteSysValue("osdsavepos", "yes");
        program.window->dm()->WriteSysValue("osdsavex", "700");
        program.window->dm()->WriteSysValue("osdsavey", "120");
        Tfosd& osd = *program.window->fosd();
        osd.data = QStringList{"x"};
        osd.ShowOsd(5, 220, 65280, 22, "Sans");
        QCOMPARE(osd.x() + osd.width(), 700);
        QCOMPARE(osd.y(), 120);
        // Coordinates that are no numbers count as 0: the default corner.
        program.window->dm()->WriteSysValue("osdsavex", "left");
        program.window->dm()->WriteSysValue("osdsavey", "");
        osd.ShowOsd(5, 220, 65280, 22, "Sans");
        const QRect work = QGuiApplication::primaryScreen()->availableGeometry();
        QCOMPARE(osd.frameGeometry().bottom(), work.bottom() - 1);
        QCOMPARE(osd.frameGeometry().right(), work.right() - 1);
    }

    // With no tray to show them, the counts come in a message box, its lines parted by carriage
    // returns. The rows are added after the start, so the numbers must come from the tables and
    // not from the tree built earlier.
    void TheStatusShowsTheCountsInABoxWithoutATray()
    {
        Program program;
        program.Start({"cz"});
        RunSql("INSERT INTO cats (treeid,parent,title) VALUES ('F1','F','folder')");
        RunSql("INSERT INTO feeds (title,url,treeid) VALUES ('One','http://127.0.0.1/','F1')");
        // One unread and one read item, neither deleted, so the total of 2 and the unread count of
        // 1 differ and cannot be mixed up unnoticed.
        RunSql("INSERT INTO fdata (feedid,title,readed,deleted) VALUES ('1','a','N','N')");
        RunSql("INSERT INTO fdata (feedid,title,readed,deleted) VALUES ('1','b','Y','N')");
        program.window->Action("a_status")->trigger();
        QCOMPARE(program.dialogs.Boxes.size(), size_t(1));
        QCOMPARE(program.dialogs.Boxes[0].Text, std::string("Tidewell 2 beta 9\r\rCelkem zpráv: 2\rNepřečteno: 1\r-\r"
                                                            "Počet zdrojů: 1\rPočet složek: 1"));
    }
};

TIDEWELL_UI_TEST(utidewell_notify_test);

#include "utidewell_notify_test.moc"
