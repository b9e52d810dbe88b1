// A window's request on a thread of its own: the window waits in its own event loop, takes no
// input meanwhile, and cancels the request when it closes or Esc is pressed.
#include "tests/ui/UiTest.h"

#include "tests/support/LocalHttpServer.h"

#include "ui/ports/HttpTask.h"

#include <QDialog>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QTimer>

using namespace tidewell;
using vellum::test_support::HttpReply;
using vellum::test_support::HttpRequest;
using vellum::test_support::LocalHttpServer;

namespace {

// "/slow" sends two bytes and then stalls for a minute (or until the server stops); a cancelled
// wait ends long before that, however busy the machine.
HttpReply Serve(const HttpRequest& request)
{
    // The body repeats the path asked for, so a test can tell that the answer belongs to its own
    // request.
    HttpReply reply;
    reply.body = "<rss>" + request.url + "</rss>";
    reply.headers.emplace_back("Content-Type", "application/rss+xml");
    if (request.url == "/slow") {
        // Far longer than the two bytes sent before the stall, so the client still has data to
        // wait for.
        reply.body = std::string(4000, 'x');
        reply.stallAfter = 2;
        reply.stallMs = 60000;
    }
    return reply;
}

} // namespace

class HttpTask_test : public QObject {
    Q_OBJECT
private slots:
    void AnswerComesBackWithItsContentType()
    {
        LocalHttpServer server(Serve);
        HttpTask task;
        HttpTaskRequest request;
        request.Url = server.Url("/feed");
        const HttpTaskResult result = task.Run(request);
        QCOMPARE(result.ErrorFlag, 0);
        QCOMPARE(result.Status, 200);
        QCOMPARE(result.Content, std::string("<rss>/feed</rss>"));
        QCOMPARE(result.ContentType, std::string("application/rss+xml"));
        QVERIFY(!result.Cancelled);
        QVERIFY(!task.Running());
    }

    void WindowKeepsPaintingAndTimersRunDuringTheWait()
    {
        LocalHttpServer server(Serve);
        HttpTask task;
        int ticks = 0;
        QTimer timer;
        connect(&timer, &QTimer::timeout, [&] {
            // The cancel comes from the fifth tick, about 100 ms in. If Run blocked the event
            // loop, no tick would come and the request would last until the stall ended.
            if (++ticks == 5) task.Cancel();
        });
        timer.start(20);
        HttpTaskRequest request;
        request.Url = server.Url("/slow");
        QElapsedTimer clock;
        clock.start();
        const HttpTaskResult result = task.Run(request);
        QVERIFY(ticks >= 5);
        QVERIFY(result.Cancelled);
        QCOMPARE(result.ErrorFlag, 1);
        // The two bytes that may have arrived before the cancel are not handed out as content.
        QVERIFY(result.Content.empty());
        // Half of the server's stall of 60 seconds, so a wait that merely ran to its end fails
        // here.
        QVERIFY(clock.elapsed() < 30000);
    }

    void ClosingOrEscOnTheWaitingWindowCancels()
    {
        LocalHttpServer server(Serve);
        // Each way gets a window and a task of its own, since the first pass leaves its window
        // closed.
        for (const bool byEsc : {false, true}) {
            QDialog window;
            window.show();
            QVERIFY(QTest::qWaitForWindowExposed(&window));
            window.activateWindow();
            HttpTask task;
            // Run does not return until the request is over, so the closing has to be queued from
            // the started signal and happens inside Run's event loop. The locals captured by
            // reference live on throughout, as Run is still on the stack.
            connect(&task, &HttpTask::started, &window, [&] {
                QTimer::singleShot(50, &window, [&] {
                    if (byEsc)
                        QTest::keyClick(&window, Qt::Key_Escape);
                    else
                        window.close();
                });
            });
            HttpTaskRequest request;
            request.Url = server.Url("/slow");
            QElapsedTimer clock;
            clock.start();
            const HttpTaskResult result = task.Run(request, &window);
            // The message tells which of the two ways failed, as both share this line.
            QVERIFY2(result.Cancelled, byEsc ? "Esc" : "close");
            QVERIFY(clock.elapsed() < 30000);
        }
    }

    void InputIsBlockedAndASecondRequestIsRefusedMeanwhile()
    {
        LocalHttpServer server(Serve);
        QDialog window;
        auto* edit = new QLineEdit(&window);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        edit->setFocus();
        HttpTask task;
        HttpTaskResult second;
        // The order matters: the keys and the second request must come while the first is still
        // waiting, and Cancel last, as it ends that wait.
        connect(&task, &HttpTask::started, &window, [&] {
            QTimer::singleShot(30, &window, [&] {
                QTest::keyClicks(edit, "abc");
                HttpTaskRequest again;
                again.Url = server.Url("/feed");
                // Uses the same task, which is still running. The path would be answered at once,
                // so a Cancelled result means that the request was refused, not that it was slow.
                second = task.Run(again, &window);
                task.Cancel();
            });
        });
        HttpTaskRequest request;
        request.Url = server.Url("/slow");
        const HttpTaskResult first = task.Run(request, &window);
        QVERIFY(first.Cancelled);
        QVERIFY(second.Cancelled);
        // The keys typed during the wait are dropped, not kept for later: the field is still empty
        // after Run, and the second typing gives "abc", not "abcabc".
        QCOMPARE(edit->text(), QString());
        // Input reaches the window again after the wait.
        QTest::keyClicks(edit, "abc");
        QCOMPARE(edit->text(), QString("abc"));
    }
};

TIDEWELL_UI_TEST(HttpTask_test);
#include "HttpTask_test.moc"
