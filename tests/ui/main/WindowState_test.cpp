// The main window's rules as plain functions, by tables of cases.
#include "tests/ui/UiTest.h"

#include "ui/main/WindowState.h"

using namespace tidewell;

class WindowState_test : public QObject {
    Q_OBJECT
private slots:
    void DueClassesFollowTheScheduleMinute_data()
    {
        QTest::addColumn<int>("minute");
        QTest::addColumn<int>("defaultClass");
        QTest::addColumn<QString>("request");
        QTest::newRow("first tick lists every class") << 0 << 4 << "1,2,3,4,0,5,6,7,8,9";
        QTest::newRow("five minutes") << 5 << 4 << "1";
        QTest::newRow("an hour") << 60 << 4 << "1,2,3,4,0";
        QTest::newRow("default class 1 at every tick") << 5 << 1 << "1,0";
        QTest::newRow("default class 0 never lists 0") << 0 << 0 << "1,2,3,4,5,6,7,8,9";
        QTest::newRow("default class beyond 9") << 0 << 10 << "1,2,3,4,5,6,7,8,9";
        QTest::newRow("class 5 at 120") << 120 << 4 << "1,2,3,4,0,5";
        QTest::newRow("class 5 not at 180") << 180 << 4 << "1,2,3,4,0";
        QTest::newRow("class 5 at 240") << 240 << 4 << "1,2,3,4,0,5,6";
        QTest::newRow("a day") << 1440 << 9 << "1,2,3,4,5,6,7,8,9,0";
    }
    void DueClassesFollowTheScheduleMinute()
    {
        QFETCH(int, minute);
        QFETCH(int, defaultClass);
        QFETCH(QString, request);
        QCOMPARE(QString::fromStdString(RequestText(RefreshClasses{DueClasses(minute, defaultClass)})), request);
    }

    void RequestsPrintAsTextAndReachSqlAsIntegers()
    {
        QCOMPARE(RequestText(RefreshFeed{12}), std::string("R12"));
        QCOMPARE(RequestText(RefreshFeeds{{3, 4}}), std::string("L3,4"));
        QCOMPARE(RequestSql(RefreshFeed{12}), std::string("SELECT id, title FROM feeds WHERE id=12"));
        QCOMPARE(RequestSql(RefreshFeeds{{3, 4}}), std::string("SELECT id, title FROM feeds WHERE id IN (3,4)"));
        QCOMPARE(RequestSql(RefreshFeeds{}), std::string("SELECT id, title FROM feeds WHERE id IN (-1)"));
        QCOMPARE(RequestSql(RefreshClasses{{0, 1}}),
                 std::string("SELECT id, title FROM feeds WHERE active='Y' AND dperiod IN (0,1) ORDER BY id DESC"));
    }

    void TheFeedQueueHoldsEachLineOnce()
    {
        FeedQueue queue;
        QVERIFY(queue.Add(12, "News"));
        QVERIFY(!queue.Add(12, "NEWS"));  // letter case ignored
        QVERIFY(queue.Add(12, "News, renamed"));
        QVERIFY(queue.Add(7, "a;b"));
        QCOMPARE(queue.Count(), size_t(3));
        QCOMPARE(queue.Line(0), std::string("12;News"));
        QCOMPARE(queue.FeedIdAt(2), 7);
        QCOMPARE(queue.TitleAt(2), std::string("a;b"));
        queue.Remove(0);
        QCOMPARE(queue.FeedIdAt(0), 12);
        QCOMPARE(queue.TitleAt(0), std::string("News, renamed"));
    }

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

    void AFailedFetchLogsItsResultAddressAndError()
    {
        ReaderState state;
        state.LoadLocalizedNames();
        WorkerResult result;
        result.Title = "T";
        result.Url = "http://127.0.0.1/feed";
        result.ResultCode = 3;
        result.ErrorDetail = 1;
        result.HttpStatus = 404;
        result.ErrorText = "a\r\nb";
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
        QCOMPARE(brokenLines.size(), size_t(3));
        QCOMPARE(brokenLines[1].second, std::string("  Chyba při zpracování zdroje [0/0]"));
    }
};

TIDEWELL_UI_TEST(WindowState_test);

#include "WindowState_test.moc"
