// The notifications' rules as tables of cases.
#include "tests/ui/UiTest.h"

#include "ui/notify/NotifyState.h"

using namespace tidewell;
using namespace tidewell::test;

// Qt Test runs each private slot as a test. A slot whose name ends in _data fills the rows for the
// slot of the same name without that ending. The functions called here get all they need as
// arguments, so no window is opened.
class NotifyState_test : public QObject {
    Q_OBJECT
private slots:
    // Each case holds the input of PlanNotices and the plan expected from it, compared field by
    // field. A failed QCOMPARE leaves the slot, so the cases after a failing one are not tried.
    void WhatTheEndOfARoundShows()
    {
        struct Case {
            NoticeInput In;
            NoticePlan Out;
        };
        // Sets the fields by name, so the expected plans do not depend on the order in which
        // NoticePlan declares them. The inputs below are filled by position and do depend on the
        // order of NoticeInput.
        const auto plan = [](bool build, bool popup, bool ticker, bool sounds) {
            NoticePlan p;
            p.Build = build;
            p.Popup = popup;
            p.Ticker = ticker;
            p.Sounds = sounds;
            return p;
        };
        // Closing, Started, Minimized, PopAllow, OsdAllow, OsdOnlyMini, SoundAllow
        const Case cases[] = {
            {{false, true, true, true, true, true, true}, plan(true, true, true, true)},
            {{false, true, false, true, true, true, true}, plan(false, false, false, false)},
            {{false, true, false, true, true, false, true}, plan(true, false, true, false)},
            {{false, true, true, false, false, true, true}, plan(false, false, false, false)},
            {{false, true, true, false, true, true, true}, plan(true, false, true, true)},
            {{true, true, true, true, true, true, true}, plan(false, false, false, false)},
            {{false, false, true, true, true, true, true}, plan(false, false, false, false)},
        };
        for (const Case& c : cases) {
            const NoticePlan got = PlanNotices(c.In);
            QCOMPARE(got.Build, c.Out.Build);
            QCOMPARE(got.Popup, c.Out.Popup);
            QCOMPARE(got.Ticker, c.Out.Ticker);
            QCOMPARE(got.Sounds, c.Out.Sounds);
        }
    }

    void TheSoundsOfARoundAndWhereTheirFilesLie()
    {
        using Names = std::vector<std::string>;
        // The flag chooses between all sounds of the round and only the first one; a round with no
        // sounds gets the default. The parentheses around Names keep the comma in its braces from
        // splitting the macro's arguments.
        QCOMPARE(RoundSounds({"a.wav", "b.wav"}, true, "d.wav"), (Names{"a.wav", "b.wav"}));
        QCOMPARE(RoundSounds({"a.wav", "b.wav"}, false, "d.wav"), Names{"a.wav"});
        QCOMPARE(RoundSounds({}, true, "d.wav"), Names{"d.wav"});
        // Only a bare file name is put after the program's folder. A name with a slash in it stays
        // as it is, whether absolute or relative.
        QCOMPARE(SoundFile("/opt/tidewell/", "bublina.wav"), std::string("/opt/tidewell/bublina.wav"));
        QCOMPARE(SoundFile("/opt/tidewell/", "/home/u/ding.wav"), std::string("/home/u/ding.wav"));
        QCOMPARE(SoundFile("/opt/tidewell/", "sounds/ding.wav"), std::string("sounds/ding.wav"));
    }

    void PlacesAndFadesOfThePopupAndTheTicker()
    {
        const QRect work(0, 0, 1280, 770);
        // Going from 1 to 14 adds 144 pixels, which 13 does not divide, so the height is not a
        // fixed whole number of pixels per unit.
        QCOMPARE(PopupHeight(14), 225);
        QCOMPARE(PopupHeight(1), 81);
        // The popup sits in the bottom right corner, one pixel inside: 1280 - 300 - 1 = 979 and
        // 770 - 225 - 1 = 544. The next case has a work area that does not start at 0, so its
        // offset must be added: 100 + 1000 - 300 - 1 = 799.
        QCOMPARE(PopupPlace(work, QSize(300, 225)), QPoint(979, 544));
        QCOMPARE(PopupPlace(QRect(100, 30, 1000, 700), QSize(300, 225)), QPoint(799, 504));
        // Both directions go through the same tens and end exactly on the target, even when the
        // last step is shorter. Upwards the starting value is part of the list, downwards it is
        // not. Equal ends still give one step, so the list is not empty.
        QCOMPARE(FadeSteps(100, 125), (std::vector<int>{100, 110, 120, 125}));
        QCOMPARE(FadeSteps(125, 100), (std::vector<int>{120, 110, 100}));
        QCOMPARE(FadeSteps(220, 220), std::vector<int>{220});

        const QSize ticker(1278, 48);
        struct Case {
            std::string Pos, X, Y;
            QPoint TopLeft;
            bool Save;
        };
        // The stored X is the ticker's right side: 900 less the width of 1278 puts the left side
        // at -378. Zeros and texts that are no numbers give the default place, one pixel in from
        // the left and bottom: 770 - 48 - 1 = 721. Save is true only in the row with an empty Pos.
        // The last row has x = 1 either way, as 1279 - 1278 or as the default.
        const Case cases[] = {
            {"", "", "", {1, 721}, true},
            {"yes", "900", "300", {900 - 1278, 300}, false},
            {"yes", "0", "0", {1, 721}, false},
            {"yes", "x", "12px", {1, 721}, false},
            {"yes", "1279", "", {1, 721}, false},
        };
        for (const Case& c : cases) {
            const OsdPlace place = TickerPlace(work, ticker, c.Pos, c.X, c.Y);
            QCOMPARE(place.TopLeft, c.TopLeft);
            QCOMPARE(place.Save, c.Save);
        }
        // Blanks and the carriage return at the ends go before the counter is added; the last
        // argument decides whether it is added.
        QCOMPARE(TickerLine("  Feed: title \r", 3, 14, true), QString("Feed: title [3/14]"));
        QCOMPARE(TickerLine("Feed: title", 3, 14, false), QString("Feed: title"));
        // A stored colour has red in its lowest byte, so red and blue change places. Pure green
        // reads the same both ways, so the second colour is the one that shows the exchange.
        QCOMPARE(RgbOfStoredColour(65280), uint32_t(0x00FF00));
        QCOMPARE(RgbOfStoredColour(0x0000FF), uint32_t(0xFF0000));
    }

    // A single click only brings back a minimised window, a double click only minimises one that
    // is up. The flag for a click within a second turns either into Nothing.
    void WhatATrayClickDoes()
    {
        // double click, within a second, minimised
        QCOMPARE(TrayClickAction(false, false, true), TrayClick::ShowMain);
        QCOMPARE(TrayClickAction(false, false, false), TrayClick::Nothing);
        QCOMPARE(TrayClickAction(false, true, true), TrayClick::Nothing);
        QCOMPARE(TrayClickAction(true, false, false), TrayClick::Minimize);
        QCOMPARE(TrayClickAction(true, false, true), TrayClick::Nothing);
        QCOMPARE(TrayClickAction(true, true, false), TrayClick::Nothing);
    }

    // The window goes down when it is minimised, and comes back when it is shown not minimised;
    // hidden in the tray it stays down whatever state the window manager gives it, and coming back
    // from there it stays up until the window manager has shown it.
    void AStateChangeTakesTheWindowDownOrBack_data()
    {
        // The column names and types must match the QFETCH lines of the test, and each row gives
        // its values in this order.
        QTest::addColumn<bool>("minimised");
        QTest::addColumn<bool>("shown");
        QTest::addColumn<bool>("down");
        QTest::addColumn<bool>("comingBack");
        QTest::addColumn<int>("change");
        const int none = int(StateChange::None), goDown = int(StateChange::GoDown), back = int(StateChange::ComeBack),
                  stayUp = int(StateChange::StayUp);
        QTest::newRow("minimised on the screen") << true << true << false << false << goDown;
        QTest::newRow("minimised before it is shown") << true << false << false << false << goDown;
        QTest::newRow("minimised again while down") << true << true << true << false << none;
        QTest::newRow("hidden in the tray, still minimised") << true << false << true << false << none;
        QTest::newRow("shown again, not minimised") << false << true << true << false << back;
        QTest::newRow("in the tray, its state dropped") << false << false << true << false << none;
        QTest::newRow("maximised while up") << false << true << false << false << none;
        QTest::newRow("hidden while up") << false << false << false << false << none;
        // Differs from the first row only in comingBack, which turns GoDown into StayUp. Without
        // that, a late minimised state would send the returning window down again.
        QTest::newRow("coming back, still minimised by the last word") << true << true << false << true << stayUp;
        QTest::newRow("coming back, shown not minimised") << false << true << true << true << back;
    }
    void AStateChangeTakesTheWindowDownOrBack()
    {
        QFETCH(bool, minimised);
        QFETCH(bool, shown);
        QFETCH(bool, down);
        QFETCH(bool, comingBack);
        QFETCH(int, change);
        QCOMPARE(int(WindowStateChange(minimised, shown, down, comingBack)), change);
    }

    // A window comes back maximised or full screen as it went down, though the state it has now
    // lost that; never minimised or active by the state alone.
    void TheWindowComesBackAsItWent_data()
    {
        QTest::addColumn<int>("kept");
        QTest::addColumn<int>("now");
        QTest::addColumn<int>("back");
        // Kept as int so that the flags combine with | and go into int columns; the test turns
        // them back into Qt::WindowStates.
        const int max = Qt::WindowMaximized, min = Qt::WindowMinimized, full = Qt::WindowFullScreen,
                  active = Qt::WindowActive;
        QTest::newRow("maximised, the state dropped in the tray") << max << 0 << max;
        QTest::newRow("maximised, minimised by the window manager") << max << (min | max) << max;
        QTest::newRow("normal") << 0 << min << 0;
        QTest::newRow("normal, the state dropped") << 0 << 0 << 0;
        QTest::newRow("full screen") << full << min << full;
        // In these rows the result is what kept and now hold together, less minimised and active.
        // Here that leaves only maximised.
        QTest::newRow("active and maximised when it went") << (max | active) << (min | active) << max;
        QTest::newRow("nothing kept, still maximised") << 0 << (min | max) << max;
    }
    void TheWindowComesBackAsItWent()
    {
        QFETCH(int, kept);
        QFETCH(int, now);
        QFETCH(int, back);
        QCOMPARE(int(ComeBackState(Qt::WindowStates(kept), Qt::WindowStates(now))), back);
    }
};

TIDEWELL_UI_TEST(NotifyState_test);

#include "NotifyState_test.moc"
