// The user's main road, as a user walks it: the program starts on empty folders, a feed served in
// the test process is added through Ctrl+N and the feed dialog, F5 fetches it, the feed's items
// show in the list, one is read, one marked, one deleted; the program ends and starts again
// over emptied tables and finds everything as it was left.
#include "tests/ui/ModalScript.h"
#include "tests/ui/UiTest.h"

#include "tests/support/LocalHttpServer.h"

#include "ui/main/FeedTree.h"
#include "ui/main/NewsListModel.h"
#include "ui/dialogs/usrc.h"
#include "ui_usrc.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableView>
#include <QTextEdit>
#include <QTreeView>

#include <atomic>

using namespace tidewell;
using namespace tidewell::test;
using vellum::test_support::HttpReply;
using vellum::test_support::HttpRequest;
using vellum::test_support::LocalHttpServer;

namespace {

const char* const FeedXml =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?><rss version=\"2.0\"><channel><title>Přístavní zprávy</title>"
    "<link>http://127.0.0.1/</link><description>Zprávy z přístavu</description>"
    "<item><title>Loď připlula</title><link>http://127.0.0.1/1</link><description>Ráno připlula loď.</description>"
    "<pubDate>Sat, 12 Dec 2026 08:00:00 GMT</pubDate></item>"
    "<item><title>Bouře odešla</title><link>http://127.0.0.1/2</link><description>Vítr ustal.</description>"
    "<pubDate>Sat, 12 Dec 2026 09:00:00 GMT</pubDate></item>"
    "<item><title>Trh na molu</title><link>http://127.0.0.1/3</link><description>Ryby levně.</description>"
    "<pubDate>Sat, 12 Dec 2026 10:00:00 GMT</pubDate></item>"
    "</channel></rss>";

QPoint CenterOf(QAbstractItemView* view, const QModelIndex& index)
{
    return view->visualRect(index).center();
}

int RowOfTitle(const NewsListModel& model, const std::string& title)
{
    for (int row = 0; row < model.Rows(); ++row)
        if (model.Row(row)->Title == title) return row;
    return -1;
}

}  // namespace

class MainRoad_test : public QObject {
    Q_OBJECT
private slots:
    void AFeedIsAddedFetchedReadAndKeptAcrossAStart()
    {
        std::atomic<int> fetches{0};
        LocalHttpServer server([&](const HttpRequest& request) {
            HttpReply reply;
            if (request.url == "/harbour.xml") {
                // The dialog's load, then one per round.
                ++fetches;
                reply.body = FeedXml;
            }
            else
                reply.status = 404;
            return reply;
        });
        QApplication::clipboard()->clear();
        Program program;
        program.Start({"cz"});
        Tftidewell& window = *program.window;
        window.resize(1000, 700);
        window.activateWindow();
        QApplication::setActiveWindow(&window);
        window.tvx()->setFocus();
        QTRY_VERIFY(window.tvx()->hasFocus());
        QCOMPARE(CountOf("feeds"), 0);

        // Ctrl+N, the address typed, "Načti info...": the found feed confirms the dialog.
        const QString address = QString::fromStdString(server.Url("/harbour.xml"));
        ModalScript script;
        script.Then("Tfsrc", [&](QWidget* dialog) {
            auto& form = static_cast<Tfsrc*>(dialog)->Form();
            form.url->selectAll();
            QTest::keyClicks(form.url, address);
            QVERIFY(form.loads->isEnabled());
            form.loads->click();
        });
        QTest::keyClick(window.tvx(), Qt::Key_N, Qt::ControlModifier);
        QVERIFY(script.Done());
        const TreeNode* feed = window.FindChildByKey(window.FoldersNode(), "R1");
        QVERIFY(feed);
        QCOMPARE(feed->Data.Caption, std::string("Přístavní zprávy"));
        QCOMPARE(window.FocusedTreeNode(), feed);

        // F5: the round ends with the feed's three unread items counted.
        QSignalSpy rounds(&window, &Tftidewell::roundEnded);
        QTest::keyClick(window.tvx(), Qt::Key_F5);
        QTRY_COMPARE_WITH_TIMEOUT(rounds.count(), 1, 120000);
        QCOMPARE(window.GetNodeCounts(feed), std::make_pair(3, 3));
        QCOMPARE(window.GetNodeCounts(window.AllItemsNode()), std::make_pair(3, 3));
        QCOMPARE(NodeStaticText(feed->Data), QStringLiteral("(3)"));

        // The feed clicked, then an item: its description shows and it is marked read.
        window.activateWindow();
        QApplication::setActiveWindow(&window);
        window.FocusTreeNode(window.AllItemsNode());
        QTest::mouseClick(window.tvx()->viewport(), Qt::LeftButton, {}, CenterOf(window.tvx(), window.Tree().IndexOf(feed)));
        QTRY_COMPARE(window.ListModel()->Rows(), 3);
        const int ship = RowOfTitle(*window.ListModel(), "Loď připlula");
        QVERIFY(ship >= 0);
        QTest::mouseClick(window.dlist()->viewport(), Qt::LeftButton, {},
                          CenterOf(window.dlist(), window.ListModel()->index(ship, MarkerColumns)));
        QTRY_COMPARE(window.descr_memo()->toPlainText(), QStringLiteral("Ráno připlula loď."));
        QTRY_COMPARE_WITH_TIMEOUT(CountOf("fdata WHERE readed='Y'"), 1, 60000);
        QTRY_COMPARE(window.GetNodeCounts(feed), std::make_pair(3, 2));
        QVERIFY(window.grab().save(QDir::current().filePath("main-road.png")));

        // Another item marked, a third deleted.
        const int storm = RowOfTitle(*window.ListModel(), "Bouře odešla");
        window.SetCurrentListRow(storm);
        window.dlist()->setFocus();
        window.Action("a_markunmark")->trigger();
        QCOMPARE(CountOf("fdata WHERE marked='Y'"), 1);
        QCOMPARE(window.GetNodeCounts(window.MarkedNode()), std::make_pair(1, 1));
        window.dlist()->selectionModel()->clear();
        window.SetCurrentListRow(RowOfTitle(*window.ListModel(), "Trh na molu"));
        QTest::keyClick(window.dlist(), Qt::Key_Delete);
        QCOMPARE(window.ListModel()->Rows(), 2);
        QCOMPARE(CountOf("fdeleted"), 1);
        QCOMPARE(window.GetNodeCounts(feed).first, 2);

        // The end writes the tables; the next start, over empty tables, reads them.
        const int64_t unread = CountOf("fdata WHERE readed='N'");
        program.Exit();
        QCOMPARE(program.closedCount, 1);
        program.Start({"cz"});
        Tftidewell& again = *program.window;
        const TreeNode* kept = again.FindChildByKey(again.FoldersNode(), "R1");
        QVERIFY(kept);
        QCOMPARE(kept->Data.Caption, std::string("Přístavní zprávy"));
        QCOMPARE(CountOf("fdata"), 2);
        QCOMPARE(CountOf("fdata WHERE readed='N'"), unread);
        QCOMPARE(again.GetNodeCounts(kept), std::make_pair(2, static_cast<int>(unread)));
        QCOMPARE(CountOf("fdata WHERE title='Loď připlula' AND readed='Y'"), 1);
        QCOMPARE(CountOf("fdata WHERE title='Bouře odešla' AND marked='Y'"), 1);
        QCOMPARE(CountOf("fdeleted"), 1);
        QCOMPARE(again.GetNodeCounts(again.MarkedNode()).first, 1);

        // The next round fetches the feed again and brings nothing: the deleted item stays away.
        QSignalSpy next(&again, &Tftidewell::roundEnded);
        again.Action("a_refresh")->trigger();
        QTRY_COMPARE_WITH_TIMEOUT(next.count(), 1, 120000);
        QCOMPARE(fetches.load(), 3);
        QCOMPARE(CountOf("fdata"), 2);
    }
};

TIDEWELL_UI_TEST(MainRoad_test);

#include "MainRoad_test.moc"
