// The main window's rules as plain functions, by tables of cases.
#include "tests/ui/UiTest.h"

#include "ui/main/WindowState.h"

#include <QDataStream>
#include <QGuiApplication>
#include <QIODevice>
#include <QMargins>
#include <QScreen>
#include <QWidget>

using namespace tidewell;

namespace {

// A placement in the form QWidget::saveGeometry writes, version 2 or 3, with the given frame,
// normal geometry and (version 3) geometry.
QByteArray QtPlacement(quint16 version, const QRect& frame, const QRect& normal, const QRect& geometry)
{
    // The fields go out one after another with no names or lengths between them, so their order
    // and integer widths are the format. A reader finds each field only by its position.
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    // The stream version decides how QRect is encoded. Qt's saveGeometry fixes it at Qt_4_0, so it
    // must stay the same here whatever Qt the test is built with. A rectangle then takes 16 bytes:
    // left, top, right and bottom as 32-bit integers.
    out.setVersion(QDataStream::Qt_4_0);
    // In order: magic number, major and minor version, frame, normal geometry, screen number, the
    // maximised and full screen flags, and the screen width. That makes 50 bytes, or 66 with the
    // geometry of version 3. Both flags stay 0, also for the row whose rectangles are those of a
    // maximised window.
    out << quint32(0x1D9D0CB) << version << quint16(0) << frame << normal << qint32(0) << quint8(0) << quint8(0)
        << qint32(1280);
    if (version >= 3) out << geometry;
    return bytes;
}

} // namespace

// A slot ending in _data fills the table for the test of the same name, which Qt Test then runs
// once for each row. The column names and types must match the QFETCH calls, or the row fails when
// it is fetched.
class WindowState_test : public QObject {
    Q_OBJECT
private slots:
    // A class is due when the minute fits its interval, and minute 0 fits them all. Class 0 is
    // listed straight after the default class, and only when that class is due: with default class
    // 4 it follows 4 at minute 60, and is absent at minute 5, when only class 1 is due.
    void DueClassesFollowTheScheduleMinute_data()
    {
        QTest::addColumn<int>("minute");
        QTest::addColumn<int>("defaultClass");
        QTest::addColumn<QString>("request");
        QTest::newRow("first tick lists every class") << 0 << 4 << "1,2,3,4,0,5,6,7,8,9";
        QTest::newRow("five minutes") << 5 << 4 << "1";
        QTest::newRow("an hour") << 60 << 4 << "1,2,3,4,0";
        QTest::newRow("default class 1 at every tick") << 5 << 1 << "1,0";
        // Classes 1 to 9 are the ones a default can match. With 0 or 10 as the default, class 0 is
        // left out even at minute 0, when the other nine are listed.
        QTest::newRow("default class 0 never lists 0") << 0 << 0 << "1,2,3,4,5,6,7,8,9";
        QTest::newRow("default class beyond 9") << 0 << 10 << "1,2,3,4,5,6,7,8,9";
        QTest::newRow("class 5 at 120") << 120 << 4 << "1,2,3,4,0,5";
        // 180 is a multiple of 60 but not of 120, so class 5 is passed over. At 240 it is due
        // again, and class 6 joins it.
        QTest::newRow("class 5 not at 180") << 180 << 4 << "1,2,3,4,0";
        QTest::newRow("class 5 at 240") << 240 << 4 << "1,2,3,4,0,5,6";
        QTest::newRow("a day") << 1440 << 9 << "1,2,3,4,5,6,7,8,9,0";
    }
    void DueClassesFollowTheScheduleMinute()
    {
        QFETCH(int, minute);
        QFETCH(int, defaultClass);
        QFETCH(QString, request);
        // The classes are compared through their text, so their order counts as well as their
        // presence. A request for classes prints as the bare list, without a letter in front.
        QCOMPARE(QString::fromStdString(RequestText(RefreshClasses{DueClasses(minute, defaultClass)})), request);
    }

    void RequestsPrintAsTextAndReachSqlAsIntegers()
    {
        // The leading letter tells the kinds of request apart: R for one feed, L for a list of
        // feeds.
        QCOMPARE(RequestText(RefreshFeed{12}), std::string("R12"));
        QCOMPARE(RequestText(RefreshFeeds{{3, 4}}), std::string("L3,4"));
        QCOMPARE(RequestSql(RefreshFeed{12}), std::string("SELECT id, title FROM feeds WHERE id=12"));
        QCOMPARE(RequestSql(RefreshFeeds{{3, 4}}), std::string("SELECT id, title FROM feeds WHERE id IN (3,4)"));
        // An empty list becomes IN (-1), because standard SQL does not accept empty parentheses.
        // The statement stays complete without a special case at the caller.
        QCOMPARE(RequestSql(RefreshFeeds{}), std::string("SELECT id, title FROM feeds WHERE id IN (-1)"));
        // Only the request by class asks for active feeds and sets an order. Feeds requested by id
        // are selected whether active or not.
        QCOMPARE(RequestSql(RefreshClasses{{0, 1}}),
                 std::string("SELECT id, title FROM feeds WHERE active='Y' AND dperiod IN (0,1) ORDER BY id DESC"));
    }

    // A line is the feed's id, a semicolon and the title, and the whole line is what must be
    // unique. The same id may therefore stand in the queue twice under different titles.
    void TheFeedQueueHoldsEachLineOnce()
    {
        FeedQueue queue;
        QVERIFY(queue.Add(12, "News"));
        QVERIFY(!queue.Add(12, "NEWS"));  // letter case ignored
        QVERIFY(queue.Add(12, "News, renamed"));
        // The title holds the separator itself, so the line reads "7;a;b". It must be split at the
        // first semicolon only, or the title would come back as "a" or "b".
        QVERIFY(queue.Add(7, "a;b"));
        // Four lines were offered and one refused. The refused one leaves the first spelling,
        // "News", in place.
        QCOMPARE(queue.Count(), size_t(3));
        QCOMPARE(queue.Line(0), std::string("12;News"));
        QCOMPARE(queue.FeedIdAt(2), 7);
        QCOMPARE(queue.TitleAt(2), std::string("a;b"));
        // Removing a line moves the later ones up by one, so an index taken before the removal no
        // longer names the same line. The renamed feed goes from index 1 to 0.
        queue.Remove(0);
        QCOMPARE(queue.FeedIdAt(0), 12);
        QCOMPARE(queue.TitleAt(0), std::string("News, renamed"));
    }

    // The position is the maximum less what is still queued and what is being worked on: 12 - 1 -
    // 5 = 6. Lines added during a round can make that negative, as in 3 - 4 - 2 = -3, and the bar
    // then stays at 0.
    void ProgressStaysWithinTheBar_data()
    {
        QTest::addColumn<int>("maximum");
        QTest::addColumn<int>("queued");
        QTest::addColumn<int>("busy");
        QTest::addColumn<int>("position");
        QTest::newRow("start") << 12 << 7 << 5 << 0;
        QTest::newRow("half") << 12 << 1 << 5 << 6;
        QTest::newRow("done") << 12 << 0 << 0 << 12;
        QTest::newRow("lines added during the round") << 3 << 4 << 2 << 0;
    }
    void ProgressStaysWithinTheBar()
    {
        QFETCH(int, maximum);
        QFETCH(int, queued);
        QFETCH(int, busy);
        QFETCH(int, position);
        QCOMPARE(ProgressPosition(maximum, queued, busy), position);
    }

    // Any one of the three conditions is enough to let the window close. Each row after the first
    // sets just one of them, so a condition that stops counting shows up in its own row.
    void TheCloseButtonClosesOnlyWhenAsked_data()
    {
        QTest::addColumn<int>("closeAction");
        QTest::addColumn<bool>("exitAction");
        QTest::addColumn<bool>("sessionEnding");
        QTest::addColumn<bool>("closes");
        QTest::newRow("minimises by default") << 0 << false << false << false;
        QTest::newRow("closeaction 1") << 1 << false << false << true;
        QTest::newRow("exit action") << 0 << true << false << true;
        QTest::newRow("session ends") << 0 << false << true << true;
    }
    void TheCloseButtonClosesOnlyWhenAsked()
    {
        QFETCH(int, closeAction);
        QFETCH(bool, exitAction);
        QFETCH(bool, sessionEnding);
        QFETCH(bool, closes);
        QCOMPARE(CloseAllowed(closeAction, exitAction, sessionEnding), closes);
    }

    // An argument on the command line goes before the stored choice, and the stored choice before
    // English. For both indexes -1 means that there is none, and it is also the result when
    // neither a choice nor English is found.
    void TheStartChoosesItsLanguage_data()
    {
        QTest::addColumn<int>("stored");
        QTest::addColumn<QString>("argument");
        QTest::addColumn<int>("english");
        QTest::addColumn<int>("index");
        QTest::newRow("stored choice") << 2 << "" << 1 << 2;
        QTest::newRow("none stored takes English") << -1 << "" << 1 << 1;
        QTest::newRow("none stored, no English") << -1 << "" << -1 << -1;
        QTest::newRow("en") << 0 << "en" << 1 << 1;
        QTest::newRow("en without English") << 0 << "en" << -1 << 0;
        QTest::newRow("cz over a stored choice") << 1 << "cz" << 1 << 0;
        // The test passes a list of 3 languages, so 0 to 2 are valid. A stored 5 falls back to the
        // first one instead of indexing past the end.
        QTest::newRow("stored beyond the list") << 5 << "" << 1 << 0;
    }
    void TheStartChoosesItsLanguage()
    {
        QFETCH(int, stored);
        QFETCH(QString, argument);
        QFETCH(int, english);
        QFETCH(int, index);
        QCOMPARE(StartLanguageIndex(stored, argument.toStdString(), english, 3), index);
    }

    // The placement is kept in the stored form of QWidget::saveGeometry: what Qt wrote reads back,
    // and what is written Qt's restoreGeometry reads, as earlier builds restore it.
    void ThePlacementKeepsTheFormQtReadsAndWrites_data()
    {
        QTest::addColumn<QRect>("normal");
        QTest::addColumn<bool>("maximised");
        QTest::newRow("normal") << QRect(60, 40, 500, 300) << false;
        QTest::newRow("maximised") << QRect(100, 80, 400, 300) << true;
    }
    void ThePlacementKeepsTheFormQtReadsAndWrites()
    {
        QFETCH(QRect, normal);
        QFETCH(bool, maximised);
        WindowPlacement placement;
        placement.Normal = normal;
        placement.Frame = QMargins(1, 20, 1, 5);
        placement.Maximised = maximised;
        // Qt's restoreGeometry refuses a placement whose stored screen width is far from the width
        // of the present screen. The real width is used so that the check below does not depend on
        // the machine's screen.
        placement.ScreenWidth = QGuiApplication::primaryScreen()->geometry().width();
        const QByteArray bytes = PlacementBytes(placement);
        const std::optional<WindowPlacement> read = ReadPlacement(bytes);
        QVERIFY(read);
        QCOMPARE(read->Normal, normal);
        QCOMPARE(read->Frame, placement.Frame);
        QCOMPARE(read->Maximised, maximised);
        QCOMPARE(read->ScreenWidth, placement.ScreenWidth);

        // An earlier build restores it with Qt's own reader.
        QWidget restored;
        // With this attribute Qt handles the widget as shown without putting it on the screen.
        restored.setAttribute(Qt::WA_DontShowOnScreen);
        QVERIFY(restored.restoreGeometry(bytes));
        QCOMPARE(restored.isMaximized(), maximised);
        // Only the size is compared, since restoreGeometry may move a window to keep it within the
        // available screen.
        QCOMPARE(restored.normalGeometry().size(), normal.size());

        // What Qt wrote for a window reads back.
        QWidget saved;
        saved.setAttribute(Qt::WA_DontShowOnScreen);
        saved.setGeometry(normal);
        saved.show();
        const std::optional<WindowPlacement> fromQt = ReadPlacement(saved.saveGeometry());
        QVERIFY(fromQt);
        // The reference is the geometry the widget has after it was shown, not the one asked for,
        // so a change made while showing it does not count as a reading error.
        QCOMPARE(fromQt->Normal, saved.geometry());
        QVERIFY(!fromQt->Maximised);
    }

    // The frame's borders are read from the frame and the geometry stored beside it, in the
    // bytes this program writes and in those Qt wrote for an earlier build, maximised or not.
    void TheFramesBordersAreReadFromThePlacement_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QMargins>("frame");
        WindowPlacement ours;
        ours.Normal = QRect(60, 40, 900, 560);
        ours.Frame = QMargins(1, 20, 1, 5);
        ours.Maximised = true;
        QTest::newRow("written here, maximised") << PlacementBytes(ours) << QMargins(1, 20, 1, 5);
        const QRect normal(60, 40, 900, 560);
        // The borders are the distances between the two rectangles: left 60 - 59 = 1, top 40 - 20
        // = 20, right 961 - 960 = 1, bottom 605 - 600 = 5.
        QTest::newRow("Qt's, normal") << QtPlacement(3, QRect(59, 20, 902, 585), normal, normal)
                                      << QMargins(1, 20, 1, 5);
        // The borders come from the geometry stored last, 0,19 1280x781, and not from the normal
        // geometry, which lies elsewhere while the window is maximised. Only the title bar's 19
        // pixels remain.
        QTest::newRow("Qt's, maximised: its present borders")
            << QtPlacement(3, QRect(0, 0, 1280, 800), normal, QRect(0, 19, 1280, 781)) << QMargins(0, 19, 0, 0);
        QTest::newRow("no window manager") << QtPlacement(3, normal, normal, normal) << QMargins();
        QTest::newRow("version 2 holds no geometry") << QtPlacement(2, QRect(59, 20, 902, 585), normal, QRect())
                                                    << QMargins();
        // The frame ends at x 500 and the geometry at 960, which would give a right border of
        // -460. Borders that cannot be right are dropped as a whole.
        QTest::newRow("a frame that does not hold the geometry")
            << QtPlacement(3, QRect(0, 0, 500, 300), normal, normal) << QMargins();
        // Left 60 + 1000 = 1060 and right 1860 - 960 = 900 are not negative, but together they
        // exceed the window's width of 900, so they are dropped too.
        QTest::newRow("borders wider than the window")
            << QtPlacement(3, QRect(-1000, 40, 2860, 560), normal, normal) << QMargins();
        // The last four bytes are the bottom edge of the geometry. The normal geometry comes
        // earlier in the bytes and is still whole.
        QTest::newRow("cut short in the geometry") << QtPlacement(3, QRect(59, 20, 902, 585), normal, normal).chopped(4)
                                                   << QMargins();
    }
    void TheFramesBordersAreReadFromThePlacement()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QMargins, frame);
        const std::optional<WindowPlacement> read = ReadPlacement(bytes);
        // A placement is read in every row, also where the borders are unusable: the window keeps
        // its size and place, and only the borders are empty.
        QVERIFY(read);
        QCOMPARE(read->Normal, QRect(60, 40, 900, 560));
        QCOMPARE(read->Frame, frame);
    }

    void BytesThatAreNoPlacementAreNoneRead_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        WindowPlacement placement;
        placement.Normal = QRect(10, 10, 400, 300);
        const QByteArray good = PlacementBytes(placement);
        QByteArray otherMagic = good;
        otherMagic[0] = char(0x7F);
        QByteArray laterVersion = good;
        // QDataStream writes the high byte first. The magic number takes bytes 0 to 3 and the
        // major version bytes 4 and 5, so byte 5 is the version's low byte.
        laterVersion[5] = 4;
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("another magic number") << otherMagic;
        QTest::newRow("a later major version") << laterVersion;
        // The normal geometry occupies bytes 24 to 39, so 30 bytes end in the middle of it.
        // Without it there is nothing to restore, unlike a cut in the geometry at the end.
        QTest::newRow("cut short") << good.left(30);
        QTest::newRow("no normal geometry") << PlacementBytes(WindowPlacement{});
        QTest::newRow("text") << QByteArray("placement");
    }
    void BytesThatAreNoPlacementAreNoneRead()
    {
        QFETCH(QByteArray, bytes);
        QVERIFY(!ReadPlacement(bytes));
    }

    // The window comes back where it can be seen whole with its frame, title bar and borders, as
    // a window manager places a new window.
    void TheWindowFitsOnAScreenWithItsFrame_data()
    {
        QTest::addColumn<QRect>("normal");
        QTest::addColumn<QMargins>("frame");
        QTest::addColumn<QRect>("fitted");
        const QMargins none;
        const QMargins frame(1, 20, 1, 5);
        // Without borders, the screen that holds the largest part of the window is chosen, then
        // the size is cut to that screen, then the window is moved inside it. A window that
        // already fits is left as it is.
        QTest::newRow("inside stays") << QRect(60, 40, 900, 560) << none << QRect(60, 40, 900, 560);
        QTest::newRow("taller than the screen") << QRect(0, 19, 1280, 885) << none << QRect(0, 0, 1280, 800);
        QTest::newRow("wider than both screens") << QRect(10, 10, 32767, 700) << none << QRect(0, 10, 1280, 700);
        QTest::newRow("past the bottom") << QRect(100, 600, 600, 400) << none << QRect(100, 400, 600, 400);
        QTest::newRow("on the second screen") << QRect(1400, 50, 600, 400) << none << QRect(1400, 50, 600, 400);
        // 80 of the 600 pixels of width lie on the first screen and 520 on the second, so the
        // window moves right to the second's edge at 1280.
        QTest::newRow("mostly on the second") << QRect(1200, 50, 600, 400) << none << QRect(1280, 50, 600, 400);
        QTest::newRow("on none: the first") << QRect(-3000, -3000, 600, 400) << none << QRect(0, 0, 600, 400);

        QTest::newRow("framed, inside stays") << QRect(60, 40, 900, 560) << frame << QRect(60, 40, 900, 560);
        // The window touches neither screen, so the first is taken. The frame must fit, which
        // leaves 1280 - 1 - 1 = 1278 by 800 - 20 - 5 = 775 for the window, starting at 1,20 inside
        // the borders.
        QTest::newRow("framed, from a larger screen")
            << QRect(2000, 1200, 2500, 1400) << frame << QRect(1, 20, 1278, 775);
        QTest::newRow("framed, as large as the screen") << QRect(0, 0, 1280, 800) << frame << QRect(1, 20, 1278, 775);
        QTest::newRow("framed, title bar above the screen")
            << QRect(100, 5, 600, 400) << frame << QRect(100, 20, 600, 400);
        QTest::newRow("framed, border past the right")
            << QRect(680, 100, 600, 400) << frame << QRect(679, 100, 600, 400);
        // The second screen is 768 high. With 5 pixels of border below and a height of 400, the
        // window can start no lower than 768 - 5 - 400 = 363.
        QTest::newRow("framed, past the second's bottom")
            << QRect(1400, 400, 600, 400) << frame << QRect(1400, 363, 600, 400);
        QTest::newRow("framed, wider than both screens")
            << QRect(10, 10, 32767, 700) << frame << QRect(1, 20, 1278, 700);
        QTest::newRow("framed, its frame mostly on the second")
            << QRect(1281, 50, 600, 400) << frame << QRect(1281, 50, 600, 400);
        // The borders alone need 905 of the 800 pixels, so the height would be negative and is
        // held at 1. The frame's top stays at 0, which puts the window itself at y 900.
        QTest::newRow("borders taller than the screen keep the frame's corner on it")
            << QRect(60, 40, 900, 560) << QMargins(1, 900, 1, 5) << QRect(60, 900, 900, 1);
    }
    void TheWindowFitsOnAScreenWithItsFrame()
    {
        QFETCH(QRect, normal);
        QFETCH(QMargins, frame);
        QFETCH(QRect, fitted);
        // Two screens side by side, the second smaller.
        const std::vector<QRect> screens = {QRect(0, 0, 1280, 800), QRect(1280, 0, 1024, 768)};
        QCOMPARE(FitOnScreen(normal, frame, screens), fitted);
        // With no screens given there is nothing to fit to, and the geometry comes back unchanged.
        QCOMPARE(FitOnScreen(normal, frame, {}), normal);
    }

    void AFailedFetchLogsItsResultAddressAndError()
    {
        ReaderState state;
        // This must come before FeedDoneLines, which takes its result texts from the state. The
        // lines expected below contain the Czech ones.
        state.LoadLocalizedNames();
        WorkerResult result;
        result.Title = "T";
        result.Url = "http://127.0.0.1/feed";
        result.ResultCode = 3;
        result.ErrorDetail = 1;
        result.HttpStatus = 404;
        // The carriage return and the line feed each become a blank, so an error of several lines
        // stays on one log line: "a", two blanks, "b".
        result.ErrorText = "a\r\nb";
        // The first number of each pair is the log level, 0 here and 1 for a debug line. The
        // brackets after the result text hold the error detail and the HTTP status, here 1/404.
        const auto lines = FeedDoneLines(result, state.ResultTexts);
        const std::vector<std::pair<uint8_t, std::string>> expected = {
            {0, "T [0]"}, {0, "  Chyba při načítání z URL [1/404]"}, {0, "  http://127.0.0.1/feed"}, {0, "  a  b"}};
        QCOMPARE(lines, expected);

        // Nothing stored and nothing wrong: one debug line.
        WorkerResult quiet;
        quiet.Title = "Q";
        QCOMPARE(FeedDoneLines(quiet, state.ResultTexts), (std::vector<std::pair<uint8_t, std::string>>{{1, "Q [0]"}}));
        // A pass that broke off has its own text; an error text of blanks adds no line.
        WorkerResult broken;
        broken.Title = "B";
        broken.ResultCode = 5;
        broken.ErrorText = " \r\n ";
        const auto brokenLines = FeedDoneLines(broken, state.ResultTexts);
        // One line fewer than for the failed fetch above, because the error text has nothing left
        // once its blanks and line ends are taken away.
        QCOMPARE(brokenLines.size(), size_t(3));
        QCOMPARE(brokenLines[1].second, std::string("  Chyba při zpracování zdroje [0/0]"));
    }
};

TIDEWELL_UI_TEST(WindowState_test);

#include "WindowState_test.moc"
