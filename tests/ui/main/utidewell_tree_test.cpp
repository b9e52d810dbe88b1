// The feed tree in the running program over the "MEMORY" tables: what the start builds, the
// expanded state kept in cats and sysreg, the hints, the failing colour, the delayed showing of
// the focused node, the worker messages' counts and icons, and the commands that move the focus.
#include "tests/ui/UiTest.h"

#include "ui/main/FeedTree.h"
#include "ui/main/NewsListModel.h"

#include <QAction>
#include <QApplication>
#include <QHelpEvent>
#include <QImage>
#include <QMenu>
#include <QTreeView>
#include <QSignalSpy>

#include <set>

using namespace tidewell;
using namespace tidewell::test;

namespace {

// Joins the direct children's captions in their order with '|', so one comparison checks names,
// order and number at once. Grandchildren are left out, and a node without children gives an empty
// string.
QString Captions(const TreeNode* parent)
{
    QStringList captions;
    for (size_t i = 0; i < parent->ChildCount(); ++i)
        captions << QString::fromStdString(parent->Child(i)->Data.Caption);
    return captions.join('|');
}

// Folders F1 (Outer) > F2 (Inner), the feeds News (1, in F2, 5/2, active, favourite), Broken (2,
// top level, ecnt 2, inactive) and Shaky (3, top level, ecnt 1); written to the files, then the
// program starts again and builds its tree from them.
void StartWithRows(Program& program)
{
    program.Start({"cz"});
    // Both folders are stored with zero counts, though News in F2 holds 5/2. The 5/2 that the
    // tests expect on F2 therefore has to come from its feeds, not from this row.
    RunSql("INSERT INTO cats (treeid, lvl, parent, title, cnt, cntn, expa) VALUES ('F1', 0, 'TOP', 'Outer', 0, 0, 0)");
    RunSql("INSERT INTO cats (treeid, lvl, parent, title, cnt, cntn, expa) VALUES ('F2', 1, 'F1', 'Inner', 0, 0, 1)");
    // The ids are not given but follow from the insert order, and the tests rely on them: News is
    // id 1 and key R1, Broken R2, Shaky R3. A feed inserted before these would shift them all.
    RunSql("INSERT INTO feeds (title, url, active, isfav, treeid, cnt, cntn, ecnt) VALUES "
           "('News', 'http://127.0.0.1/1', 'Y', 'Y', 'F2', 5, 2, 0)");
    // Broken names its place as 'TOP' and Shaky below as 'F'; both must end up directly under the
    // folders node, which the caption list "Outer|Broken|Shaky" checks.
    RunSql("INSERT INTO feeds (title, url, active, isfav, treeid, cnt, cntn, ecnt) VALUES "
           "('Broken', 'http://127.0.0.1/2', 'N', 'N', 'TOP', 1, 0, 2)");
    // With ecnt 1 Shaky stands just below the failing limit, while Broken with 2 has reached it.
    // Together they pin the limit from both sides.
    RunSql("INSERT INTO feeds (title, url, active, isfav, treeid, cnt, cntn, ecnt) VALUES "
           "('Shaky', 'http://127.0.0.1/3', 'Y', 'N', 'F', 0, 0, 1)");
    // The tree made by the first start knows none of these rows. Callers take program.window and
    // its nodes after this call, so that they look at the tree built from the rows.
    program.Restart({"cz"});
}

// Pixels of the grabbed tree near the colour.
int PixelsNear(const QImage& image, QColor colour)
{
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            // Each channel may differ by at most 29. For the failing red (204, 0, 0) that takes
            // red from 175 to 233 with green and blue up to 29, so the glyphs' solid parts count
            // and their paler smoothed edges drop out.
            const QColor at = image.pixelColor(x, y);
            if (std::abs(at.red() - colour.red()) < 30 && std::abs(at.green() - colour.green()) < 30 &&
                std::abs(at.blue() - colour.blue()) < 30)
                ++count;
        }
    return count;
}

}  // namespace

// Each private slot is a test that QtTest runs by itself. It makes its own Program and keeps
// nothing in members, so the order of the slots does not matter. The language passed to the start
// decides the expected texts: Czech for "cz", English for "en".
class utidewell_tree_test : public QObject {
    Q_OBJECT
private slots:
    void EmptyTablesGiveTheTopNodeAndTheFiveSystemNodes()
    {
        Program program;
        program.Start({"cz"});
        const FeedTreeModel& tree = program.window->Tree();
        QCOMPARE(tree.rowCount(), 1);
        QCOMPARE(tree.RootNode->Data.Caption, std::string("Tidewell"));
        QCOMPARE(Captions(tree.RootNode),
                 QStringLiteral("Všechny zprávy|Aktivní zdroje|Označené zprávy|Oblíbené zdroje|Složky"));
        // A QCOMPARE that fails in here returns from the lambda only: the test is marked as
        // failed, but the walk goes on to the next node and the code after it still runs.
        tree.ForEach([](TreeNode* node) {
            QCOMPARE(node->Data.Total, 0);
            QCOMPARE(node->Data.Unread, 0);
            QCOMPARE(NodeStaticText(node->Data), QString());
        });
        // With no stored position the focus falls on the top node, which is also open, so the five
        // system nodes can be seen at once.
        QCOMPARE(program.window->FocusedTreeNode(), tree.RootNode);
        QVERIFY(program.window->tvx()->isExpanded(tree.IndexOf(tree.RootNode)));
        // With no focused node the counts read 0.
        program.window->tvx()->setCurrentIndex({});
        // Called directly, so the text checked next does not depend on when the view's change of
        // current node is taken up.
        program.window->ShowFocusedCounts();
        QCOMPARE(program.window->StatusCounts(), QStringLiteral(" 0 položek"));
    }

    // Opening nodes normally writes their state back. This test checks that a start, which opens
    // nodes while it restores them, leaves the system nodes' stored values untouched.
    void TheStartBuildsFromTheTablesAndStoresNothing()
    {
        Program program;
        StartWithRows(program);
        Tftidewell& window = *program.window;
        const FeedTreeModel& tree = window.Tree();
        QCOMPARE(Captions(tree.FoldersNode), QStringLiteral("Outer|Broken|Shaky"));
        // Broken is missing here because its active is 'N'. News shows up a second time, as each
        // list holds its own node for the feed.
        QCOMPARE(Captions(tree.ActiveFeedsNode), QStringLiteral("News|Shaky"));
        QCOMPARE(Captions(tree.FavouritesNode), QStringLiteral("News"));
        const TreeNode* inner = window.FindNodeByKind(NodeFolder, "F2");
        // A folder counts the feeds directly in it and not those of its subfolders: F2 has News
        // with 5/2, while F1, which holds just F2, stays at 0/0.
        QCOMPARE(window.GetNodeCounts(inner), std::make_pair(5, 2));
        QCOMPARE(window.GetNodeCounts(window.FindNodeByKind(NodeFolder, "F1")), std::make_pair(0, 0));
        // All three feeds add up here: 5 + 1 + 0 = 6 items and 2 + 0 + 0 = 2 unread.
        QCOMPARE(window.GetNodeCounts(tree.AllItemsNode), std::make_pair(6, 2));
        // The folders node follows the same rule as a folder: Broken's 1/0 and Shaky's 0/0 count,
        // News further down does not.
        QCOMPARE(window.GetNodeCounts(tree.FoldersNode), std::make_pair(1, 0));
        QVERIFY(window.dm()->IsFeedFailing(2));
        QVERIFY(!window.dm()->IsFeedFailing(3));
        QCOMPARE(window.dm()->GetFeedTitle(1), std::string("News"));
        // The title is looked up by the row's number, 2, while the tree nodes are found by the
        // treeid "F2".
        QCOMPARE(window.dm()->GetFolderTitle(2), std::string("Inner"));
        // F2 is stored expanded; its parent is not, so F2 opens when F1 does.
        QVERIFY(window.tvx()->isExpanded(tree.IndexOf(inner)));
        QVERIFY(!window.tvx()->isExpanded(tree.IndexOf(window.FindNodeByKind(NodeFolder, "F1"))));
        // A value that was not written yet reads as empty, which differs from the "0" that a
        // collapse stores. An empty result thus proves that the start wrote neither state.
        for (const char* key : {"sysnode1e", "sysnode2e", "sysnode3e", "sysnode4e", "sysnode5e"})
            QCOMPARE(window.dm()->ReadSysValue(key), std::string());
        QVERIFY(window.TreeReady);
    }

    // Folders keep their state in their own cats row, system nodes under a sysnode key. The test
    // turns both folders round from what StartWithRows stored: F1 goes from 0 to 1 and F2 from 1
    // to 0.
    void ExpandingStoresTheStateAndTheNextStartRestoresIt()
    {
        Program program;
        StartWithRows(program);
        {
            // These references live in a block of their own, so that none of them can be used
            // after the restart below.
            Tftidewell& window = *program.window;
            const FeedTreeModel& tree = window.Tree();
            window.tvx()->expand(tree.IndexOf(window.FindNodeByKind(NodeFolder, "F1")));
            window.tvx()->expand(tree.IndexOf(tree.FavouritesNode));
            window.tvx()->collapse(tree.IndexOf(window.FindNodeByKind(NodeFolder, "F2")));
            QCOMPARE(window.dm()->ReadSysValue("sysnode4e"), std::string("1"));
            QCOMPARE(CountOf("cats WHERE treeid='F1' AND expa=1"), int64_t(1));
            QCOMPARE(CountOf("cats WHERE treeid='F2' AND expa=0"), int64_t(1));
            // Opened and closed again, the favourites node must store "0". The last change counts,
            // not the first.
            window.tvx()->collapse(tree.IndexOf(tree.FavouritesNode));
            QCOMPARE(window.dm()->ReadSysValue("sysnode4e"), std::string("0"));
            // Left open on purpose: after the restart this node must be open and the favourites
            // node closed, so a start that treated all system nodes alike would fail.
            window.tvx()->expand(tree.IndexOf(tree.ActiveFeedsNode));
        }
        program.Restart({"cz"});
        Tftidewell& window = *program.window;
        const FeedTreeModel& tree = window.Tree();
        QVERIFY(window.tvx()->isExpanded(tree.IndexOf(tree.ActiveFeedsNode)));
        QVERIFY(!window.tvx()->isExpanded(tree.IndexOf(tree.FavouritesNode)));
        QVERIFY(window.tvx()->isExpanded(tree.IndexOf(window.FindNodeByKind(NodeFolder, "F1"))));
        QVERIFY(!window.tvx()->isExpanded(tree.IndexOf(window.FindNodeByKind(NodeFolder, "F2"))));
    }

    // Typing in the tree finds nodes inside closed folders too and opens the way to them.
    void TypingFindsNodesInClosedFolders()
    {
        Program program;
        StartWithRows(program);
        Tftidewell& window = *program.window;
        const FeedTreeModel& tree = window.Tree();
        QTreeView* view = window.tvx();
        TreeNode* outer = window.FindNodeByKind(NodeFolder, "F1");
        QVERIFY(!view->isExpanded(tree.IndexOf(tree.FoldersNode)));
        // The input interval belongs to the whole application. The destructor puts it back even
        // when a failed check leaves the test early; otherwise the other tests would run with the
        // changed value.
        struct KeepInterval {
            int interval = QApplication::keyboardInputInterval();
            ~KeepInterval() { QApplication::setKeyboardInputInterval(interval); }
        } keep;
        // Letters add up while the interval lasts; the interval is set so that no clock decides.
        QApplication::setKeyboardInputInterval(3600 * 1000);
        // The search goes on from the focused node, so a fixed place to begin is needed for the
        // results to be predictable.
        window.FocusTreeNode(tree.RootNode);
        QTest::keyClicks(view, "o");
        QCOMPARE(window.FocusedTreeNode(), tree.MarkedNode);  // "Označené zprávy"
        // Within the hour-long interval the letter is added to the first, making "ou". The marked
        // node no longer fits, and the next match, Outer, lies in the closed folders node, which
        // has to open.
        QTest::keyClicks(view, "u");
        QCOMPARE(window.FocusedTreeNode(), outer);
        QVERIFY(view->isExpanded(tree.IndexOf(tree.FoldersNode)));

        // Every letter a search of its own.
        QApplication::setKeyboardInputInterval(0);
        // Both levels are closed again, so that finding Inner has to open two nodes and not find
        // them open from the search before.
        view->collapse(tree.IndexOf(tree.FoldersNode));
        view->collapse(tree.IndexOf(outer));
        window.FocusTreeNode(tree.RootNode);
        struct Case {
            const char* typed;
            const TreeNode* parent;  // of the node found
            const char* caption;
        };
        // The order matters, as each search starts where the last one ended. From News in F2 the
        // second "n" passes Broken and Shaky, goes round to the top and meets the copy under the
        // active feeds before the favourite one.
        const Case cases[] = {
            {"i", outer, "Inner"},
            {"n", window.FindNodeByKind(NodeFolder, "F2"), "News"},
            {"n", tree.ActiveFeedsNode, "News"},  // on from there, round past the end
        };
        for (const Case& c : cases) {
            QTest::keyClicks(view, c.typed);
            const TreeNode* found = window.FocusedTreeNode();
            // The parent is compared as well because News stands in three places and its caption
            // alone would not tell the copies apart. The message names the node found, or the
            // expected caption if there was none.
            QVERIFY2(found && found->Parent() == c.parent, found ? found->Data.Caption.c_str() : c.caption);
            QCOMPARE(found->Data.Caption, std::string(c.caption));
            // Walks up to the top node, whose Parent() is null. One closed node on the way would
            // leave the found node focused but hidden.
            for (const TreeNode* up = found->Parent(); up; up = up->Parent())
                QVERIFY2(view->isExpanded(tree.IndexOf(up)), up->Data.Caption.c_str());
        }
    }

    // A feed can have several nodes with the same key, so the stored position needs the parent's
    // key too. Here R1 under V must come back as the favourite copy, not the one in F2.
    void TheFocusedNodeIsKeptAcrossStarts()
    {
        Program program;
        StartWithRows(program);
        Tftidewell& first = *program.window;
        first.FocusTreeNode(FeedTreeModel::FindChildByKey(first.Tree().FavouritesNode, "R1"));
        QCOMPARE(first.FocusedNode()->ParentKey, std::string("V"));
        program.Restart({"cz"});
        const TreeNode* focused = program.window->FocusedTreeNode();
        QVERIFY(focused);
        QCOMPARE(focused->Data.Key, std::string("R1"));
        QCOMPARE(focused->Parent(), program.window->Tree().FavouritesNode);

        // The top node has no parent: its key alone.
        program.window->FocusTreeNode(program.window->Tree().RootNode);
        QCOMPARE(TreePositionText(*program.window), std::string("O"));
        program.window->FocusTreeNode(program.window->Tree().MarkedNode);
        // The form is the node's key, a semicolon and the parent's key.
        QCOMPARE(TreePositionText(*program.window), std::string("M;O"));
        // No feed 77 exists, so the position cannot be found and the focus goes to the top node.
        // It stood on the marked node before, which shows that the focus really moves.
        program.window->FocusTreePosition("R77;F");
        QCOMPARE(program.window->FocusedTreeNode(), program.window->Tree().RootNode);
    }

    // A start that shows the marked items shows what they are: the status bar counts them as the
    // list lists them, and the info panel shows the current item's feed, not an empty node.
    void AStartOnTheMarkedItemsShowsTheirCounts()
    {
        Program program;
        program.Start({"en"});
        // The feed's 5/3 fits the five items below, of which a, b and e are unread. It differs
        // from the marked items' 4/2, so the two counts cannot be confused.
        RunSql("INSERT INTO feeds (title, url, active, isfav, treeid, cnt, cntn) VALUES "
               "('News', 'http://127.0.0.1/1', 'Y', 'N', 'F', 5, 3)");
        // Four items are marked, a to d, and two of those are unread, a and b, hence 4/2. Item e
        // is unread but unmarked and would make it 5/3 if it were counted.
        const struct {
            const char* title;
            bool unread, marked;
        } items[] = {{"a", true, true}, {"b", true, true}, {"c", false, true}, {"d", false, true}, {"e", true, false}};
        for (const auto& item : items)
            RunSql(std::string("INSERT INTO fdata (feedid, treeid, getdate, title, link, description, readed, marked, "
                               "deleted, active, isfav) VALUES ('1', 'F', '20260101120000', '") +
                   item.title + "', 'http://127.0.0.1/" + item.title + "', 'text', '" + (item.unread ? "N" : "Y") +
                   "', '" + (item.marked ? "Y" : "N") + "', 'N', 'Y', 'N')");
        // This focus is what the restart comes back to, so the marked items are shown by the start
        // itself and not by a later click.
        program.window->FocusTreeNode(program.window->Tree().MarkedNode);
        program.Restart({"en"});

        Tftidewell& window = *program.window;
        QCOMPARE(window.FocusedTreeNode(), window.Tree().MarkedNode);
        QCOMPARE(window.ListModel()->Rows(), 4);
        QCOMPARE(window.GetNodeCounts(window.Tree().MarkedNode), std::make_pair(4, 2));
        QCOMPARE(window.StatusCounts(), QStringLiteral(" 4 items, 2 unread"));
        // The info panel shows the current item's feed.
        const auto info = [&] { return Seen(qobject_cast<QLabel*>(window.Control("idata"))); };
        // The panel's text begins with the feed's title on a line of its own. The lambda reads the
        // label afresh on each call, so the check after the reload sees the text of that moment.
        QVERIFY2(info().startsWith("News\n"), qPrintable(info()));
        // As a click on the node shows it.
        window.Action("a_reloadlist")->trigger();
        QCOMPARE(window.StatusCounts(), QStringLiteral(" 4 items, 2 unread"));
        QVERIFY2(info().startsWith("News\n"), qPrintable(info()));
    }

    void HintsFollowTheSetting()
    {
        Program program;
        StartWithRows(program);
        Tftidewell& window = *program.window;
        const FeedTreeModel& tree = window.Tree();
        // The search goes through all levels below the given node: News lies in F2, two folders
        // down.
        const QModelIndex news = tree.IndexOf(window.FindNodeByKey(tree.FoldersNode, "R1"));
        // The Czech words change with the number, "5 položek" but "1 položka", and the unread part
        // is left out when it is 0, as for Broken below.
        QCOMPARE(Seen(tree.data(news, Qt::ToolTipRole).toString()),
                 QStringLiteral("Zdroj: News [aktivní]\n-\n5 položek, 2 nepřečteny"));
        const QModelIndex broken = tree.IndexOf(window.FindNodeByKey(tree.FoldersNode, "R2"));
        QCOMPARE(Seen(tree.data(broken, Qt::ToolTipRole).toString()),
                 QStringLiteral("Zdroj: Broken [neaktivní]\n-\n1 položka"));
        QVERIFY(tree.data(tree.IndexOf(tree.RootNode), Qt::ToolTipRole).isNull());
        // The model asks for the setting each time a hint is wanted. The same index therefore
        // gives no hint right after the change, without a rebuild of the tree.
        program.state->ChangeSettings([](ReaderSettings& settings) { settings.treehints = false; });
        QVERIFY(tree.data(news, Qt::ToolTipRole).isNull());
    }

    void AFailingFeedIsDrawnInTheFailingColourEvenWhenFocusedInAnUnfocusedTree()
    {
        Program program;
        StartWithRows(program);
        Tftidewell& window = *program.window;
        // Nodes in closed folders are not painted, so the grabbed picture would lack Broken if the
        // tree were not opened.
        window.tvx()->expandAll();
        const QColor failing(204, 0, 0);
        // The number of red pixels depends on the font and its smoothing, so the test asks for
        // more than a handful rather than an exact count.
        QVERIFY(PixelsNear(window.tvx()->viewport()->grab().toImage(), failing) > 10);
        // The focused copy in a tree without the focus: still red on the selection.
        window.FocusTreeNode(window.FindNodeByKey(window.Tree().FoldersNode, "R2"));
        window.Control("spec_url")->setFocus();
        QVERIFY(PixelsNear(window.tvx()->viewport()->grab().toImage(), failing) > 10);

        // Without the failing feed nothing is red: ecnt 1 draws normally.
        window.Tree().DeleteNode(window.FindNodeByKey(window.Tree().FoldersNode, "R2"));
        // Exactly 0 also shows that no icon or other part of the tree comes near this red, so the
        // pixels counted above came from the failing feed.
        QCOMPARE(PixelsNear(window.tvx()->viewport()->grab().toImage(), failing), 0);
    }

    void OnlyTheNodeTheFocusRestsOnIsShown()
    {
        Program program;
        StartWithRows(program);
        Tftidewell& window = *program.window;
        window.tvx()->expandAll();
        window.tvx()->setFocus();
        TreeNode* shown = window.LastShownNode;
        QCOMPARE(shown, window.Tree().RootNode);
        // Every key press moves the focus at once, but showing a node waits for a timer. The five
        // presses follow each other without that wait, so the node shown is still the first one.
        for (int i = 0; i < 5; ++i) QTest::keyClick(window.tvx(), Qt::Key_Down);
        QCOMPARE(window.LastShownNode, shown);
        TreeNode* reached = window.FocusedTreeNode();
        QCOMPARE(reached->Data.Key, std::string("M"));  // L, A, R1, R3, M
        // Runs the event loop until the timer has fired and the node is shown, or fails after
        // QtTest's time limit.
        QTRY_COMPARE(window.LastShownNode, reached);

        // Before the start-up has finished nothing is shown.
        program.state->Started = false;
        window.FocusTreeNode(window.Tree().MarkedNode);
        window.tvchangeTimer();
        QCOMPARE(window.LastShownNode, reached);
    }

    void WorkerMessagesMoveCountsAndIcons()
    {
        Program program;
        StartWithRows(program);
        Tftidewell& window = *program.window;
        const FeedTreeModel& tree = window.Tree();
        // Three unread, unmarked items for feed 1, whose stored counts are still 5/2. The message
        // below has to replace those with 3/3.
        for (int i = 0; i < 3; ++i)
            RunSql("INSERT INTO fdata (feedid, title, readed, marked, treeid) VALUES ('1', 'item', 'N', 'N', 'F2')");
        window.WMFeedCount(1, 3);
        QCOMPARE(window.GetNodeCounts(window.FindNodeByKind(NodeFolder, "F2")), std::make_pair(3, 3));
        // The new total is 3 + 1 + 0 = 4 with 3 unread: Broken's item is still counted and the old
        // 5/2 is gone from the sum.
        QCOMPARE(window.GetNodeCounts(tree.AllItemsNode), std::make_pair(4, 3));
        QCOMPARE(window.GetNodeCounts(tree.FavouritesNode), std::make_pair(3, 3));
        QCOMPARE(window.GetNodeCounts(tree.ActiveFeedsNode), std::make_pair(3, 3));
        // The counts go into the feeds row as well as the nodes; without that the next start,
        // which builds from the table, would bring back 5/2.
        QCOMPARE(CountOf("feeds WHERE id=1 AND cnt=3 AND cntn=3"), int64_t(1));

        // No item is marked yet, so the 2/2 can only come from the message. RefreshMarkedCounts
        // further down counts the rows instead and gets 3/3.
        window.WMMarkedCount(2);
        QCOMPARE(window.GetNodeCounts(tree.MarkedNode), std::make_pair(2, 2));
        RunSql("UPDATE fdata SET marked='Y'");
        window.RefreshMarkedCounts();
        QCOMPARE(window.GetNodeCounts(tree.MarkedNode), std::make_pair(3, 3));

        // Two reports of the feed's icon: one icon for the key, the newer one.
        const QString iconFile = QString::fromStdString(program.state->IconDir + "1.ico");
        // Both rounds write the same file, named after the feed's id, and report it again. An icon
        // kept from the first report would leave the nodes red.
        for (const QColor colour : {QColor(Qt::red), QColor(Qt::blue)}) {
            QImage image(16, 16, QImage::Format_ARGB32);
            image.fill(colour);
            QVERIFY(image.save(iconFile, "ICO"));
            window.WMFeedIcon(1, 1);
        }
        QCOMPARE(tree.Icons.Count(), size_t(1));
        tree.ForEach([&](TreeNode* node) {
            // Several nodes share this key: the copies in F2, under the active feeds and under the
            // favourites. Each of them must show the new icon.
            if (node->Data.Key != "R1") return;
            QCOMPARE(node->Data.ImageIndex, int32_t(PictureOwnIcon));
            const QIcon icon = tree.data(tree.IndexOf(node), Qt::DecorationRole).value<QIcon>();
            // The picture is one solid colour, so a pixel from its middle is enough and avoids any
            // effects at the edges.
            QCOMPARE(icon.pixmap(16).toImage().pixelColor(8, 8), QColor(Qt::blue));
        });
    }

    // A worker's pass may turn its feed failing or well again: when the pass ends, every node of
    // the feed is drawn anew in its colour, not at the tree's next chance repaint.
    void TheEndOfAPassRedrawsTheFeedsNodes()
    {
        Program program;
        StartWithRows(program);
        Tftidewell& window = *program.window;
        const FeedTreeModel& tree = window.Tree();
        // The state is changed in the data before the spy exists, so the signals it records come
        // from the end of the pass alone.
        window.dm()->SetFeedFailing(3, true);
        QSignalSpy redrawn(&tree, &QAbstractItemModel::dataChanged);
        window.WMFeedDone(3, 1);
        std::set<const TreeNode*> nodes;
        // Takes the first index of each change, so a node counts as redrawn when a change starts
        // at it. The set absorbs nodes reported more than once.
        for (const QList<QVariant>& change : redrawn) nodes.insert(tree.NodeAt(change.at(0).value<QModelIndex>()));
        std::set<const TreeNode*> copies;
        tree.ForEach([&](TreeNode* node) {
            if (node->Data.Key == "R3") copies.insert(node);
        });
        QCOMPARE(copies.size(), size_t(2));  // under the folders root and under the active feeds
        for (const TreeNode* copy : copies) QVERIFY(nodes.count(copy) == 1);
    }

    void CommandsFocusTheSystemNodes()
    {
        Program program;
        StartWithRows(program);
        Tftidewell& window = *program.window;
        // The top node comes last on purpose: the check after the loop expects the focus still on
        // "O" when nothing can be located.
        const std::pair<const char*, const char*> commands[] = {
            {"a_global", "L"}, {"a_active", "A"}, {"a_marked", "M"}, {"a_fav", "V"}, {"a_folders", "F"}, {"a_home", "O"},
        };
        for (const auto& [action, key] : commands) {
            window.Action(action)->trigger();
            QCOMPARE(window.FocusedNode()->Key, std::string(key));
        }
        // With an empty news list the locate commands do nothing.
        window.LocateNode("R1");
        QCOMPARE(window.FocusedNode()->Key, std::string("O"));
        RunSql("INSERT INTO fdata (feedid, title, readed, marked, treeid) VALUES ('1', 'item', 'N', 'N', 'F2')");
        // The row was inserted behind the dataset's back. It has to be read again and its first
        // row made current, as the locate commands work from the current item.
        window.dm()->fdata.Refresh();
        window.dm()->fdata.First();
        window.a_locatefeedExecute();
        // Of the feed's three nodes the command picks the one in its folder, not the copies under
        // the active feeds or the favourites.
        QCOMPARE(window.FocusedTreeNode()->Parent()->Data.Key, std::string("F2"));
        window.a_locatefolderExecute();
        QCOMPARE(window.FocusedNode()->Key, std::string("F2"));
    }

    void TheCheckFolderCommandQueuesTheFeedsBelowTheFolder()
    {
        Program program;
        StartWithRows(program);
        Tftidewell& window = *program.window;
        window.FocusTreeNode(window.FindNodeByKind(NodeFolder, "F1"));
        window.Action("a_checkfolder")->trigger();
        // F1 holds no feed of its own. The one queued is News from F2, so the command goes down
        // through the subfolders.
        QCOMPARE(window.feedQueue.Count(), size_t(1));
        QCOMPARE(window.feedQueue.FeedIdAt(0), 1);
        // Emptied so that the next count stands for the second command alone.
        window.feedQueue.Clear();
        window.a_foldersExecute();
        window.Action("a_checkfolder")->trigger();
        // From the folders node all three feeds are queued, Broken among them although it is
        // inactive.
        QCOMPARE(window.feedQueue.Count(), size_t(3));
    }

    void TheTreeMenuFollowsTheFocusedCopy()
    {
        Program program;
        StartWithRows(program);
        Tftidewell& window = *program.window;
        QMenu* menu = window.Menu("poptree");
        const auto item = [menu](const char* name) { return menu->findChild<QAction*>(name); };
        window.FocusTreeNode(FeedTreeModel::FindChildByKey(window.Tree().FavouritesNode, "R1"));
        // The items' visibility is worked out here, so this has to run again after each move of
        // the focus before an item is checked.
        window.poptreePopup();
        QVERIFY(item("remfavcontainer")->isVisible());
        QVERIFY(!item("addfavcontainer")->isVisible());
        window.FocusTreeNode(window.FindNodeByKey(window.Tree().FoldersNode, "R1"));
        window.poptreePopup();
        // It is the same feed and still a favourite, but this copy stands in its folder. The item
        // depends on where the node is, not on the feed's flag.
        QVERIFY(!item("remfavcontainer")->isVisible());
        window.a_homeExecute();
        window.poptreePopup();
        QVERIFY(!window.Action("a_readall")->isVisible());
        QVERIFY(!window.Action("a_unreadall")->isVisible());
    }
};

// The class with Q_OBJECT is declared in a .cpp file, so the output of moc has to be included
// below it. Without that include its meta-object, through which QtTest finds the slots, would be
// missing when linking.
TIDEWELL_UI_TEST(utidewell_tree_test);

#include "utidewell_tree_test.moc"
