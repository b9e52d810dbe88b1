// The logger and the log window over a started program.
#include "tests/ui/UiTest.h"

#include "ui/status/ulog.h"

#include <QAction>
#include <QPlainTextEdit>
#include <QTimer>

#include <stdexcept>
#include <thread>

using namespace tidewell;
using namespace tidewell::test;

// Drives the log of a started program through the main window's AddLog and Log().Write, then reads
// the result back from the lines of the log window and from the message boxes that the test
// program records. Each test starts its own program, so lines and boxes of one test don't reach
// the next. The checks compare the ends of lines, because what stands before the level and the
// text varies.
class ulog_test : public QObject {
    Q_OBJECT
private slots:
    void DebugLinesFollowTheDebugMode()
    {
        Program program;
        program.Start({"cz"});
        Tflog& log = *program.window->flog();
        // The count is taken after the start, so lines the start itself wrote don't matter; the
        // later checks look at the difference alone.
        const qsizetype before = log.Lines().size();
        program.state->ChangeSettings([](ReaderSettings& s) { s.debugmode = false; });
        program.window->AddLog(1, "quiet");
        QCOMPARE(log.Lines().size(), before);
        program.state->ChangeSettings([](ReaderSettings& s) { s.debugmode = true; });
        program.window->AddLog(1, "loud");
        QCOMPARE(log.Lines().size(), before + 1);
        QVERIFY(log.Lines().back().endsWith("] [DEBUG] loud"));
    }

    void TheWindowKeepsTheNewest500Lines()
    {
        Program program;
        program.Start({"cz"});
        for (int i = 0; i <= 500; ++i) program.window->AddLog(0, "line " + std::to_string(i));
        const QStringList lines = program.window->flog()->Lines();
        QCOMPARE(lines.size(), 500);
        QVERIFY(lines.front().endsWith("] line 1"));
        QVERIFY(lines.back().endsWith("] line 500"));
        QCOMPARE(program.window->flog()->loglist()->lineWrapMode(), QPlainTextEdit::NoWrap);
        QVERIFY(program.window->flog()->loglist()->isReadOnly());
    }

    void AnErrorLineStandsInTheWindowBeforeItsBox()
    {
        Program program;
        program.Start({"cz"});
        QString lastLineAtBox;
        // The hook runs while the box is being requested. Reading the last line here proves the
        // order; a look after AddLog returned would find the line there in either case.
        program.dialogs.OnBox = [&](const MessageBoxRequest&) { lastLineAtBox = program.window->flog()->Lines().back(); };
        program.window->AddLog(2, "boom");
        QVERIFY(lastLineAtBox.endsWith("] [ERROR] boom"));
        QCOMPARE(program.dialogs.Boxes.size(), size_t(1));
        QCOMPARE(program.dialogs.Boxes[0].Text, std::string("boom"));
        QCOMPARE(program.dialogs.Boxes[0].Caption, std::string("Chyba!"));
        program.window->AddLog(4, "careful");
        QCOMPARE(program.dialogs.Boxes.back().Caption, std::string("Pozor!"));
        QCOMPARE(program.dialogs.Boxes.back().Text, std::string("careful"));
    }

    void LinesOfOtherThreadsReachTheWindowInOrder()
    {
        Program program;
        program.Start({"cz"});
        std::thread writer([&] {
            for (int i = 0; i < 50; ++i) program.window->Log().Write("worker " + std::to_string(i));
        });
        writer.join();
        // The join ensures that the writer is done, but not that its lines have reached the
        // window. The macro keeps running the event loop until the last one shows.
        QTRY_VERIFY(program.window->flog()->Lines().back().endsWith("] worker 49"));
        const QStringList lines = program.window->flog()->Lines();
        // The pattern has to match a whole line. From there the 50 lines must follow one another
        // directly, so a swapped or missing line, or a foreign one in between, fails the loop
        // below.
        const qsizetype first = lines.indexOf(QRegularExpression(".*\\] worker 0$"));
        QVERIFY(first >= 0);
        for (int i = 0; i < 50; ++i) QVERIFY(lines[first + i].endsWith("] worker " + QString::number(i)));
    }

    void AnExceptionNoHandlerCaughtBecomesAnErrorLineAndBox()
    {
        Program program;
        program.Start({"cz"});
        // The throw happens in a timer callback inside the event loop, which the next check runs,
        // so no frame of the test function can catch it.
        QTimer::singleShot(0, program.window.get(), [] { throw std::runtime_error("escaped"); });
        QTRY_COMPARE(program.dialogs.Boxes.size(), size_t(1));
        QCOMPARE(program.dialogs.Boxes[0].Text, std::string("escaped"));
        QVERIFY(program.window->flog()->Lines().back().endsWith("] [ERROR] escaped"));
        QVERIFY(program.window->isVisible());
    }

    void CtrlLShowsTheLogWindow()
    {
        Program program;
        program.Start({"cz"});
        QAction* action = program.window->Action("a_log");
        QCOMPARE(action->shortcut(), QKeySequence("Ctrl+L"));
        QVERIFY(!program.window->flog()->isVisible());
        action->trigger();
        QVERIFY(program.window->flog()->isVisible());
        QCOMPARE(program.window->flog()->windowTitle(), QString("Log událostí"));
    }

    void EscapeClosesTheLogWindowWhereverItsFocusIs()
    {
        Program program;
        program.Start({"cz"});
        Tflog& log = *program.window->flog();
        // The key goes once to the list inside the window and once to the window itself. Each pass
        // opens the window again, since the pass before closed it.
        for (QWidget* focused : {static_cast<QWidget*>(log.loglist()), static_cast<QWidget*>(&log)}) {
            program.window->Action("a_log")->trigger();
            QVERIFY(log.isVisible());
            QTest::keyClick(focused, Qt::Key_Escape);
            QVERIFY(!log.isVisible());
        }
        // The main window stays.
        QVERIFY(program.window->isVisible());
    }
};

TIDEWELL_UI_TEST(ulog_test);

#include "ulog_test.moc"
