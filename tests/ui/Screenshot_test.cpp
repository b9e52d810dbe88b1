// A picture of the started program: the main window after a refresh round, its tree holding
// folders and feeds with their counts, grabbed offscreen into tidewell-screenshot.png in the
// test's working folder.
#include "tests/ui/UiTest.h"

#include "tests/support/LocalHttpServer.h"
#include "ui/main/FeedTree.h"

#include <QAction>
#include <QDir>
#include <QImage>
#include <QPixmap>
#include <QSplitter>
#include <QTreeView>

using namespace tidewell;
using namespace tidewell::test;

class Screenshot_test : public QObject {
    Q_OBJECT
private slots:
    void TheProgramAfterARoundShowsItsTreeWithCounts()
    {
        // Every path is a feed of its own: the path without its slash is the title, and each feed
        // has the same two items. The counts further down rest on these two.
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
        program.Start({"en"});
        // The first start is there for its tables, which the rows go into; the restart further
        // down lets the program build its tree from them. Harbours (F2) lies in Coast (F1),
        // Weather (F3) beside it.
        RunSql("INSERT INTO cats (treeid, lvl, parent, title, cnt, cntn, expa) VALUES ('F1', 0, 'TOP', 'Coast', 0, 0, 1)");
        RunSql("INSERT INTO cats (treeid, lvl, parent, title, cnt, cntn, expa) VALUES ('F2', 1, 'F1', 'Harbours', 0, 0, 1)");
        RunSql("INSERT INTO cats (treeid, lvl, parent, title, cnt, cntn, expa) VALUES ('F3', 0, 'TOP', 'Weather', 0, 0, 0)");
        // In each row: the title, the folder's key, whether the feed is active and whether it is a
        // favourite.
        const char* feeds[][4] = {
            {"Harbour news", "F2", "Y", "Y"}, {"Tide tables", "F1", "Y", "N"}, {"Lighthouse log", "F1", "N", "N"},
            {"Storm warnings", "F3", "Y", "N"}, {"Fishing fleet", "F", "Y", "N"},
        };
        for (const auto& [name, folder, active, favourite] : feeds) {
            std::string path = "/" + std::string(name);
            // Each name has exactly one space, which would not do in an address: "Tide tables" is
            // served at /Tide-tables. A name without a space would make replace throw.
            path.replace(path.find(' '), 1, "-");
            RunSql(std::string("INSERT INTO feeds (title, url, active, dperiod, isfav, treeid) VALUES ('") + name +
                   "', '" + server.Url(path) + "', '" + active + "', 4, '" + favourite + "', '" + folder + "')");
        }
        program.Restart({"en"});
        program.window->resize(960, 640);
        program.window->Action("a_refresh")->trigger();
        program.window->process_feedqTimer();
        // The fetching needs the event loop, which this wait keeps running until the round is over
        // or 20 seconds have passed.
        QTRY_VERIFY_WITH_TIMEOUT(!program.state->Getting, 20000);
        // The inactive feed keeps its stored counts; the others count the items just fetched.
        Tftidewell& window = *program.window;
        const FeedTreeModel& tree = window.Tree();
        window.tvx()->expand(tree.IndexOf(tree.ActiveFeedsNode));
        window.tvx()->expand(tree.IndexOf(tree.FavouritesNode));
        window.FocusTreeNode(window.FindNodeByKey(tree.FoldersNode, "R1"));
        window.tvx()->setFocus();
        window.ShowFocusedCounts();
        // Wide enough for the captions, as a user would drag it.
        auto* split = window.findChild<QSplitter*>("mainsplitter");
        split->setSizes({260, split->width() - 260});
        // Four of the five feeds are active, with two items each, which makes 8, all unread.
        QCOMPARE(window.GetNodeCounts(tree.AllItemsNode), std::make_pair(8, 8));
        // Coast counts only the feeds directly in it: Tide tables brings 2, the inactive
        // Lighthouse log nothing, and the two items of Harbour news belong to Harbours below it.
        QCOMPARE(window.GetNodeCounts(window.FindNodeByKind(NodeFolder, "F1")), std::make_pair(2, 2));

        const QPixmap picture = window.grab();
        const QString file = QDir::current().filePath("tidewell-screenshot.png");
        QVERIFY(picture.save(file));
        // Reading the file back shows that a whole picture was written, not only that save
        // reported success.
        const QImage image(file);
        QCOMPARE(image.size(), picture.size());
    }
};

TIDEWELL_UI_TEST(Screenshot_test);

#include "Screenshot_test.moc"
