// The notifications' rules as tables of cases.
#include "tests/ui/UiTest.h"

#include "ui/notify/NotifyState.h"

using namespace tidewell;
using namespace tidewell::test;

class NotifyState_test : public QObject {
    Q_OBJECT
private slots:
    void WhatTheEndOfARoundShows()
    {
        struct Case {
            NoticeInput In;
            NoticePlan Out;
        };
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
        QCOMPARE(RoundSounds({"a.wav", "b.wav"}, true, "d.wav"), (Names{"a.wav", "b.wav"}));
        QCOMPARE(RoundSounds({"a.wav", "b.wav"}, false, "d.wav"), Names{"a.wav"});
        QCOMPARE(RoundSounds({}, true, "d.wav"), Names{"d.wav"});
        QCOMPARE(SoundFile("/opt/tidewell/", "bublina.wav"), std::string("/opt/tidewell/bublina.wav"));
        QCOMPARE(SoundFile("/opt/tidewell/", "/home/u/ding.wav"), std::string("/home/u/ding.wav"));
        QCOMPARE(SoundFile("/opt/tidewell/", "sounds/ding.wav"), std::string("sounds/ding.wav"));
    }

    void PlacesAndFadesOfThePopupAndTheTicker()
    {
        const QRect work(0, 0, 1280, 770);
        QCOMPARE(PopupHeight(14), 225);
        QCOMPARE(PopupHeight(1), 81);
        QCOMPARE(PopupPlace(work, QSize(300, 225)), QPoint(979, 544));
        QCOMPARE(PopupPlace(QRect(100, 30, 1000, 700), QSize(300, 225)), QPoint(799, 504));
        QCOMPARE(FadeSteps(100, 125), (std::vector<int>{100, 110, 120, 125}));
        QCOMPARE(FadeSteps(125, 100), (std::vector<int>{120, 110, 100}));
        QCOMPARE(FadeSteps(220, 220), std::vector<int>{220});

        const QSize ticker(1278, 48);
        struct Case {
            std::string Pos, X, Y;
            QPoint TopLeft;
            bool Save;
        };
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
        QCOMPARE(TickerLine("  Feed: title \r", 3, 14, true), QString("Feed: title [3/14]"));
        QCOMPARE(TickerLine("Feed: title", 3, 14, false), QString("Feed: title"));
        QCOMPARE(RgbOfStoredColour(65280), uint32_t(0x00FF00));
        QCOMPARE(RgbOfStoredColour(0x0000FF), uint32_t(0xFF0000));
    }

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
};

TIDEWELL_UI_TEST(NotifyState_test);

#include "NotifyState_test.moc"
