// A picture of the started program: the main window after a refresh round with the log window,
// grabbed offscreen into tidewell-screenshot.png in the test's working folder. The start screen
// is gone by then.
#include "tests/ui/UiTest.h"

#include "tests/support/LocalHttpServer.h"
#include "ui/ulog.h"

#include <QAction>
#include <QDir>
#include <QImage>
#include <QPainter>
#include <QPixmap>

using namespace tidewell;
using namespace tidewell::test;

class Screenshot_test : public QObject {
    Q_OBJECT
private slots:
    void TheStartedProgramShowsItsLog()
    {
        vellum::test_support::LocalHttpServer server([](const vellum::test_support::HttpRequest& request) {
            vellum::test_support::HttpReply reply;
            const std::string name = request.url.substr(1);
            reply.body = "<?xml version=\"1.0\"?><rss version=\"2.0\"><channel><title>" + name +
                         "</title><link>http://127.0.0.1/</link><item><title>First</title><link>http://127.0.0.1/1"
                         "</link></item><item><title>Second</title><link>http://127.0.0.1/2</link></item>"
                         "</channel></rss>";
            return reply;
        });
        Program program;
        program.Start({"en"}, false);
        program.window->resize(900, 560);
        program.window->starterTimer();
        for (const char* name : {"Harbour news", "Tide tables", "Lighthouse log"})
            RunSql(std::string("INSERT INTO feeds (title, url, active, dperiod, isfav, treeid) VALUES ('") + name +
                   "', '" + server.Url("/" + std::string(name).replace(std::string(name).find(' '), 1, "-")) +
                   "', 'Y', 4, 'N', 'F')");
        program.window->Action("a_refresh")->trigger();
        program.window->process_feedqTimer();
        QTRY_VERIFY_WITH_TIMEOUT(!program.state->Getting, 20000);
        program.window->Action("a_log")->trigger();
        program.window->flog()->resize(700, 300);

        QPixmap picture = program.window->grab();
        {
            QPainter painter(&picture);
            const QPixmap log = program.window->flog()->grab();
            painter.drawPixmap(40, 90, log);
            painter.setPen(Qt::darkGray);
            painter.drawRect(40, 90, log.width() - 1, log.height() - 1);
        }
        const QString file = QDir::current().filePath("tidewell-screenshot.png");
        QVERIFY(picture.save(file));
        const QImage image(file);
        QCOMPARE(image.size(), picture.size());
        QVERIFY(program.window->flog()->Lines().size() >= 5);
    }
};

TIDEWELL_UI_TEST(Screenshot_test);

#include "Screenshot_test.moc"
