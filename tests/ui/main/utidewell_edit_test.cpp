// Changing the feed tree in the running program over the "MEMORY" tables: new folders and feeds,
// folder paths, renaming in place, activating, favourites, deleting feeds, folders and items,
// drag and drop, and a feed's properties through the feed dialog.
#include "tests/ui/ModalScript.h"
#include "tests/ui/UiTest.h"

#include "tests/support/LocalHttpServer.h"

#include "ui/main/FeedTree.h"
#include "ui/main/NewsListModel.h"
#include "ui/dialogs/usrc.h"
#include "ui_usrc.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QImage>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QTableView>
#include <QTreeView>
#include <QSignalSpy>

#include <atomic>
#include <chrono>
#include <thread>

#include <algorithm>

using namespace tidewell;
using namespace tidewell::test;
using vellum::test_support::HttpReply;
using vellum::test_support::HttpRequest;
using vellum::test_support::LocalHttpServer;

namespace {

// Joins the direct children in tree order, so one comparison checks both which nodes are there and
// how they are sorted. A parent without children gives an empty string.
QString Captions(const TreeNode* parent)
{
    QStringList captions;
    for (size_t i = 0; i < parent->ChildCount(); ++i)
        captions << QString::fromStdString(parent->Child(i)->Data.Caption);
    return captions.join('|');
}

// The first column of the first row as text, "" without a row.
std::string Value(const std::string& sql)
{
    vellum::TVellumQuery query;
    query.SQL().SetText(sql);
    query.Open();
    // Eof right after Open means that no row matched. An empty text in the column gives the same
    // result, so "" alone does not prove that the row is missing.
    return query.Eof() ? std::string() : query.Fields().Fields(0)->AsString();
}

// A server of one feed, "Served" with one item, at /feed.xml; any other path is not found.
std::function<HttpReply(const HttpRequest&)> ServedFeed(const std::string& channel)
{
    // The channel text is captured by value because the returned function lives on in the server
    // after the argument is gone.
    return [channel](const HttpRequest& request) {
        HttpReply reply;
        if (request.url == "/feed.xml")
            reply.body = "<?xml version=\"1.0\"?><rss version=\"2.0\"><channel><title>Served</title>" + channel +
                         "<item><title>a</title></item></channel></rss>";
        else
            reply.status = 404;
        return reply;
    };
}

// Folders F1 Outer > F2 Inner and F3 Side at the top; feeds News (1, in F2, 2 items of which 1
// unread, active, favourite), Quiet (2, in F1, inactive, 1 read item) and Loose (3, top level,
// active); News's first item is marked. The program starts again and builds its tree from them.
void StartWithRows(Program& program)
{
    // The first start provides the tables that RunSql writes to. The window built by it knows
    // nothing of these rows, which is why Restart follows once they are in.
    program.Start({"cz"});
    RunSql("INSERT INTO cats (treeid, lvl, parent, title) VALUES ('F1', 0, 'TOP', 'Outer')");
    RunSql("INSERT INTO cats (treeid, lvl, parent, title) VALUES ('F2', 1, 'F1', 'Inner')");
    RunSql("INSERT INTO cats (treeid, lvl, parent, title) VALUES ('F3', 0, 'TOP', 'Side')");
    // No id is given, so the feeds are numbered in the order of these inserts: News 1, Quiet 2,
    // Loose 3. The fdata, fselect and fdeleted rows below and the tests rely on these numbers, so
    // a new feed belongs after the last one.
    RunSql("INSERT INTO feeds (title, url, active, isfav, treeid, cnt, cntn) VALUES "
           "('News', 'http://127.0.0.1/1', 'Y', 'Y', 'F2', 2, 1)");
    RunSql("INSERT INTO feeds (title, url, active, isfav, treeid, cnt, cntn) VALUES "
           "('Quiet', 'http://127.0.0.1/2', 'N', 'N', 'F1', 1, 0)");
    // A feed at the top level is stored with treeid 'F', while a folder there has the parent
    // 'TOP'.
    RunSql("INSERT INTO feeds (title, url, active, isfav, treeid, cnt, cntn) VALUES "
           "('Loose', 'http://127.0.0.1/3', 'Y', 'N', 'F', 0, 0)");
    // An item row repeats its feed's treeid, active and isfav, and the feed row holds the sums:
    // cnt 2 and cntn 1 for News stand for n1, unread, and n2, read. Change both sides together, or
    // the counts the tests expect no longer fit.
    RunSql("INSERT INTO fdata (feedid, tcrc, title, readed, marked, treeid, active, isfav) VALUES "
           "(1, 11, 'n1', 'N', 'Y', 'F2', 'Y', 'Y')");
    RunSql("INSERT INTO fdata (feedid, tcrc, title, readed, marked, treeid, active, isfav) VALUES "
           "(1, 12, 'n2', 'Y', 'N', 'F2', 'Y', 'Y')");
    RunSql("INSERT INTO fdata (feedid, tcrc, title, readed, marked, treeid, active, isfav) VALUES "
           "(2, 21, 'q1', 'Y', 'N', 'F1', 'N', 'N')");
    // These two rows give the delete tests something to find in fselect and fdeleted; without them
    // their checks for zero would pass on empty tables.
    RunSql("INSERT INTO fselect (feedid, fid) VALUES (1, 4)");
    RunSql("INSERT INTO fdeleted (feedid, tcrc) VALUES (1, 99)");
    program.Restart({"cz"});
    program.window->resize(900, 600);
}

// Where the keyboard focus is matters to a_delete: with the tree focused the tests see it delete
// the focused node, with dlist focused the selected items. Focus may arrive with a later event, so
// the check is repeated until it holds.
void FocusTree(Tftidewell& window)
{
    window.activateWindow();
    QApplication::setActiveWindow(&window);
    window.tvx()->setFocus();
    QTRY_VERIFY(window.tvx()->hasFocus());
}

// A feed can have several nodes with the same key, one in its folder and copies under the active
// feeds and the favourites. The parent says which one is meant; the result is null if that parent
// has no such child.
TreeNode* FeedUnder(Tftidewell& window, const TreeNode* parent, int id)
{
    return window.FindChildByKey(parent, "R" + std::to_string(id));
}

// The tree's in-place editor while it is open.
QLineEdit* OpenEditor(Tftidewell& window)
{
    // Qt deletes a closed editor later, from the event loop, so a hidden one may still be among
    // the viewport's children. Visibility tells the open editor from such a leftover.
    for (QLineEdit* editor : window.tvx()->viewport()->findChildren<QLineEdit*>())
        if (editor->isVisible()) return editor;
    return nullptr;
}

// The picture goes to the current directory for a person to look at; it is compared with nothing,
// and a test fails here just when it cannot be written.
void SavePicture(QWidget& widget, const QString& name)
{
    QVERIFY(widget.grab().save(QDir::current().filePath(name)));
}

}  // namespace

// Each test makes its own Program, so rows, settings and recorded message boxes do not carry over.
// Answers to questions are put into dialogs.Answers before the action that asks, because the
// action does not return until it is answered; dialogs.Boxes then holds what was shown.
class utidewell_edit_test : public QObject {
    Q_OBJECT
private slots:
    void NewFolderNumbersFollowTheHighestAndGoIntoTheFocusedFolder()
    {
        Program program;
        program.Start({"cz"});
        // Seven folders make F7 the highest number, so the next one has to be F8.
        for (int n = 1; n <= 7; ++n)
            RunSql("INSERT INTO cats (treeid, lvl, parent, title) VALUES ('F" + std::to_string(n) + "', 0, 'TOP', 'f" +
                   std::to_string(n) + "')");
        RunSql("INSERT INTO feeds (title, url, active, isfav, treeid) VALUES ('Feed', 'http://127.0.0.1/', 'Y', 'N', 'F3')");
        program.Restart({"cz"});
        Tftidewell& window = *program.window;
        FocusTree(window);
        QCOMPARE(window.MaxFolderNumber(), 7);

        // A feed focused: the new folder goes to the top level, with the editor open on it.
        window.FocusTreeNode(window.FindNodeByKey(window.FindNodeByKind(NodeFolder, "F3"), "R1"));
        window.Action("a_createfolder")->trigger();
        TreeNode* made = window.FindNodeByKind(NodeFolder, "F8");
        QVERIFY(made);
        QCOMPARE(made->Parent(), window.FoldersNode());
        QCOMPARE(made->Data.Caption, std::string("Nová složka"));
        QCOMPARE(window.FocusedTreeNode(), made);
        QLineEdit* editor = OpenEditor(window);
        QVERIFY(editor);
        QCOMPARE(editor->text(), QStringLiteral("Nová složka"));
        // The node hangs under the folders root, yet the row names 'TOP' as its parent and level
        // 0.
        QCOMPARE(Value("SELECT parent FROM cats WHERE treeid='F8'"), std::string("TOP"));
        QCOMPARE(Value("SELECT lvl FROM cats WHERE treeid='F8'"), std::string("0"));
        QCOMPARE(Value("SELECT allowpop FROM cats WHERE treeid='F8'"), std::string("Y"));
        // The title cache knows it at once.
        QCOMPARE(window.dm()->GetFolderTitle(8), std::string("Nová složka"));
        // Escape ends the naming, not the folder: its row and node were made before the editor
        // opened. The tree is focused again afterwards so that a_delete acts on the new folder,
        // which is still the focused node.
        QTest::keyClick(editor, Qt::Key_Escape);
        QVERIFY(!OpenEditor(window));
        FocusTree(window);

        // After the highest one is deleted its number is given again.
        program.dialogs.Answers = {mrYes};
        window.Action("a_delete")->trigger();
        QVERIFY(!window.FindNodeByKind(NodeFolder, "F8"));
        QCOMPARE(CountOf("cats WHERE treeid='F8'"), 0);

        // A folder focused: the new one goes inside it, one level deeper.
        window.FocusTreeNode(window.FindNodeByKind(NodeFolder, "F2"));
        // With F8 gone the highest number is 7 again, so this folder becomes F8 too. Passing false
        // leaves the editor closed, as checked below.
        QCOMPARE(window.CreateFolderAtFocus("Sub", false), std::string("F8"));
        QCOMPARE(window.FindNodeByKind(NodeFolder, "F8")->Parent(), window.FindNodeByKind(NodeFolder, "F2"));
        QCOMPARE(Value("SELECT parent FROM cats WHERE treeid='F8'"), std::string("F2"));
        // One more than the level of F2, which is 0.
        QCOMPARE(Value("SELECT lvl FROM cats WHERE treeid='F8'"), std::string("1"));
        QVERIFY(!OpenEditor(window));
    }

    void AFolderWhoseRowCannotBeWrittenLeavesNoNode()
    {
        Program program;
        program.Start({"cz"});
        Tftidewell& window = *program.window;
        // A closed cats table makes the write fail, so the three ways of making a folder can be
        // seen to return an empty key.
        window.dm()->cats.Close();
        window.FocusTreeNode(window.FoldersNode());
        QCOMPARE(window.CreateFolderAtFocus("Lost", false), std::string());
        QCOMPARE(window.CreateFolder("TOP", "Lost too"), std::string());
        // The first part of the path already fails, and nothing is made for the second.
        QCOMPARE(window.FindFolderPath("\\Lost\\Deeper", true), std::string());
        QCOMPARE(window.FoldersNode()->ChildCount(), size_t{0});
        // The focus was on the folders root before the attempts and has to stay there, not point
        // at a node for the lost folder.
        QCOMPARE(window.FocusedTreeNode(), window.FoldersNode());
        QVERIFY(program.LogTexts().join('\n').contains("Chyba při vytváření nové složky!"));
        // The table is open again before the Program is taken down at the end of the test.
        window.dm()->cats.Open();
    }

    // Each row starts from three folders, so F4 is the next free key. "News\Games" needs one new
    // folder and ends with 4 rows, "O'Brien\x" needs two, F4 and F5, and ends with 5.
    void FolderPathsAreFoundAndMade_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("create");
        QTest::addColumn<QString>("result");
        QTest::addColumn<int>("rows");  // of cats afterwards
        QTest::newRow("empty") << "" << true << "TOP" << 3;
        QTest::newRow("backslash") << "\\" << true << "TOP" << 3;
        // Blanks around the path do not count, so this is the lone backslash again and means the
        // top level, which exists without being made.
        QTest::newRow("blanks") << "  \\  " << false << "TOP" << 3;
        QTest::newRow("existing") << "\\News\\Tech" << false << "F2" << 3;
        QTest::newRow("without leading backslash") << "News\\Tech" << false << "F2" << 3;
        // News exists but Games does not. A path found in part gives an empty key, not the key of
        // the last folder that matched.
        QTest::newRow("missing, not made") << "News\\Games" << false << "" << 3;
        QTest::newRow("missing, made") << "News\\Games" << true << "F4" << 4;
        // F3 has the parent 'F' where F1 has 'TOP'; a search from the top level has to find
        // folders stored either way.
        QTest::newRow("dropped on the folders root") << "Dropped" << false << "F3" << 3;
        QTest::newRow("quote and backslash") << "O'Brien\\x" << true << "F5" << 5;
    }
    void FolderPathsAreFoundAndMade()
    {
        QFETCH(QString, path);
        QFETCH(bool, create);
        QFETCH(QString, result);
        QFETCH(int, rows);
        Program program;
        program.Start({"cz"});
        RunSql("INSERT INTO cats (treeid, lvl, parent, title) VALUES ('F1', 0, 'TOP', 'News')");
        RunSql("INSERT INTO cats (treeid, lvl, parent, title) VALUES ('F2', 1, 'F1', 'Tech')");
        // A folder moved onto the folders root by a drop.
        RunSql("INSERT INTO cats (treeid, lvl, parent, title) VALUES ('F3', 0, 'F', 'Dropped')");
        program.Restart({"cz"});
        Tftidewell& window = *program.window;
        if (QTest::currentDataTag() == QByteArray("quote and backslash")) {
            // "O'Brien" is made under the top level first, then "x" inside it.
            QCOMPARE(QString::fromStdString(window.FindFolderPath(path.toStdString(), create)), result);
            QCOMPARE(Value("SELECT title FROM cats WHERE treeid='F4'"), std::string("O'Brien"));
            QCOMPARE(Value("SELECT parent FROM cats WHERE treeid='F5'"), std::string("F4"));
            QCOMPARE(window.FindFolderPath("\\O'Brien\\x", false), std::string("F5"));
            QCOMPARE(window.FindFolderPath("\\O'Brien", false), std::string("F4"));
            // A part must match the whole title: the beginning of "O'Brien" finds nothing.
            QCOMPARE(window.FindFolderPath("\\O'Brie", false), std::string());
            QCOMPARE(window.FindNodeByKind(NodeFolder, "F5")->Parent(), window.FindNodeByKind(NodeFolder, "F4"));
        } else {
            QCOMPARE(QString::fromStdString(window.FindFolderPath(path.toStdString(), create)), result);
        }
        if (QTest::currentDataTag() == QByteArray("empty")) {
            // A name holding a quote and a backslash, made and renamed directly, is kept exactly.
            const std::string key = window.CreateFolder("TOP", "O'Brien\\x");
            QCOMPARE(key, std::string("F4"));
            // CreateFolder takes a title, not a path, so the backslash stays part of one name
            // here, whereas FindFolderPath above split the same text into two folders.
            QCOMPARE(window.dm()->FindFolderByTitle("TOP", "O'Brien\\x"), key);
            window.ApplyNodeRename(window.FindNodeByKind(NodeFolder, key), "O'Brien\\y");
            QCOMPARE(Value("SELECT title FROM cats WHERE treeid='F4'"), std::string("O'Brien\\y"));
            QCOMPARE(window.dm()->FindFolderByTitle("TOP", "O'Brien\\y"), key);
            // The extra folder is taken out again so that the row count below is the 3 given in
            // the data.
            RunSql("DELETE FROM cats WHERE treeid='F4'");
        }
        QCOMPARE(CountOf("cats"), rows);
        if (QTest::currentDataTag() == QByteArray("missing, made")) {
            QCOMPARE(Value("SELECT parent FROM cats WHERE treeid='F4'"), std::string("F1"));
            QCOMPARE(Value("SELECT lvl FROM cats WHERE treeid='F4'"), std::string("1"));
            QCOMPARE(window.FindNodeByKind(NodeFolder, "F4")->Parent(), window.FindNodeByKind(NodeFolder, "F1"));
            QCOMPARE(window.dm()->GetFolderTitle(4), std::string("Games"));
        }
    }

    // "stored" is what the feed's treeid has to hold. The top level is written as F, and a key
    // that names no folder, whether unknown like F77 or a feed's like R1, falls back to it instead
    // of failing.
    void AddFeedPlacesTheFeedUnfocused_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("stored");
        QTest::newRow("a folder") << "F1" << "F1";
        QTest::newRow("the top level") << "TOP" << "F";
        QTest::newRow("an unknown folder") << "F77" << "F";
        QTest::newRow("no folder key") << "R1" << "F";
    }
    void AddFeedPlacesTheFeedUnfocused()
    {
        QFETCH(QString, folder);
        QFETCH(QString, stored);
        Program program;
        program.Start({"cz"});
        RunSql("INSERT INTO cats (treeid, lvl, parent, title) VALUES ('F1', 0, 'TOP', 'News')");
        program.Restart({"cz"});
        Tftidewell& window = *program.window;
        // Remembered to show that AddFeed leaves the focus alone, unlike adding through the feed
        // dialog, which moves it to the new feed.
        TreeNode* focused = window.FocusedTreeNode();
        const int32_t id = window.AddFeed(folder.toStdString(), "Added", 3, "http://127.0.0.1/a");
        QVERIFY(id > 0);
        const std::string where = " FROM feeds WHERE id=" + std::to_string(id);
        QCOMPARE(QString::fromStdString(Value("SELECT treeid" + where)), stored);
        QCOMPARE(Value("SELECT active" + where), std::string("Y"));
        QCOMPARE(Value("SELECT dperiod" + where), std::string("3"));
        QCOMPARE(Value("SELECT allowpop" + where), std::string("Y"));
        QCOMPARE(Value("SELECT r1" + where), std::string("N"));
        const TreeNode* parent = stored == "F" ? window.FoldersNode() : window.FindNodeByKind(NodeFolder, "F1");
        QVERIFY(FeedUnder(window, parent, id));
        // The feed is stored as active, so besides the node in its folder it gets a copy under the
        // active feeds at once.
        QVERIFY(FeedUnder(window, window.ActiveFeedsNode(), id));
        QCOMPARE(window.FocusedTreeNode(), focused);
        QCOMPARE(window.dm()->GetFeedTitle(id), std::string("Added"));
    }

    void TheImportAddsThroughTheTree()
    {
        Program program;
        program.Start({"cz"});
        Tftidewell& window = *program.window;
        // The calls go through the interface, so the test shows that the window behind it changes
        // both tables and tree.
        IFeedTarget& target = window.FeedTarget();
        const std::string folder = target.FindFolderPath("\\Imported\\Deep", true);
        // No folders exist at the start, so Imported becomes F1 and Deep F2; the key returned is
        // that of the last part.
        QCOMPARE(folder, std::string("F2"));
        const int32_t id = target.AddFeed(folder, "From a list", 0, "http://127.0.0.1/list");
        QVERIFY(id > 0);
        QCOMPARE(target.FindFeedByURL("http://127.0.0.1/list"), id);
        const TreeNode* deep = window.FindNodeByKind(NodeFolder, "F2");
        QVERIFY(deep && FeedUnder(window, deep, id));
        QCOMPARE(deep->Parent(), window.FindNodeByKind(NodeFolder, "F1"));
    }

    void RenamingInPlaceRenamesEveryCopyAndWarnsOnce()
    {
        Program program;
        StartWithRows(program);
        Tftidewell& window = *program.window;
        // Switched on for the warning about the automatic update of titles that is counted further
        // down.
        program.state->ChangeSettings([](ReaderSettings& s) { s.acfeed = true; });
        // A node inside a closed branch has no place in the view, so the tree is opened before one
        // of its nodes is edited.
        window.tvx()->expandAll();
        FocusTree(window);
        // The user edits the copy under the active feeds in place.
        TreeNode* copy = FeedUnder(window, window.ActiveFeedsNode(), 1);
        window.FocusTreeNode(copy);
        window.tvx()->edit(window.Tree().IndexOf(copy));
        QLineEdit* editor = OpenEditor(window);
        QVERIFY(editor);
        editor->selectAll();
        QTest::keyClicks(editor, "Alpha news");
        SavePicture(window, "tree-renaming.png");
        QTest::keyClick(editor, Qt::Key_Return);
        // The new name is applied from the event loop after the editor has closed, so the row is
        // polled instead of read once. When it has changed, the copies can be compared directly.
        QTRY_COMPARE(Value("SELECT title FROM feeds WHERE id=1"), std::string("Alpha news"));
        for (const TreeNode* parent :
             {window.ActiveFeedsNode(), window.FavouritesNode(), window.FindNodeByKind(NodeFolder, "F2")})
            QCOMPARE(FeedUnder(window, parent, 1)->Data.Caption, std::string("Alpha news"));
        // Sorted again: "Alpha news" before "Loose".
        QCOMPARE(Captions(window.ActiveFeedsNode()), QStringLiteral("Alpha news|Loose"));
        QCOMPARE(window.dm()->GetFeedTitle(1), std::string("Alpha news"));
        // The one edit changes three nodes, and counting over the recorded boxes shows that the
        // user is warned once, not for each copy.
        int warnings = 0;
        for (const MessageBoxRequest& box : program.dialogs.Boxes)
            if (box.Text.find("automatická aktualizace titulku") != std::string::npos) ++warnings;
        QCOMPARE(warnings, 1);
        SavePicture(window, "tree-renamed.png");

        // The same text again writes nothing and warns no more.
        program.dialogs.Boxes.clear();
        window.ApplyNodeRename(FeedUnder(window, window.FavouritesNode(), 1), "Alpha news");
        QVERIFY(program.dialogs.Boxes.empty());

        // A folder is written even with its old name; a rename into a sibling's order sorts.
        TreeNode* side = window.FindNodeByKind(NodeFolder, "F3");
        // The row is changed without the window knowing, so its node still says "Side". Renaming
        // to that same text must reach the table all the same, unlike for a feed, where an
        // unchanged name is skipped.
        RunSql("UPDATE cats SET title='changed behind' WHERE treeid='F3'");
        window.ApplyNodeRename(side, "Side");
        QCOMPARE(Value("SELECT title FROM cats WHERE treeid='F3'"), std::string("Side"));
        window.ApplyNodeRename(side, "Aardvark");
        // Folders come before feeds, each group sorted by name: Loose stays last although it would
        // sort before Outer.
        QCOMPARE(Captions(window.FoldersNode()), QStringLiteral("Aardvark|Outer|Loose"));
        QCOMPARE(window.dm()->GetFolderTitle(3), std::string("Aardvark"));

        // System nodes take no editor; an edit of a node deleted meanwhile is dropped.
        QVERIFY(!(window.Tree().flags(window.Tree().IndexOf(window.MarkedNode())) & Qt::ItemIsEditable));
        // The new text is only queued by this call. Deleting the node before the event loop turns
        // leaves the queued edit without a node, and the wait gives it time to run and be dropped;
        // the row keeps "Aardvark".
        window.tvxNewText(side, "Gone");
        window.Tree().DeleteNode(side);
        QTest::qWait(200);
        QCOMPARE(Value("SELECT title FROM cats WHERE treeid='F3'"), std::string("Aardvark"));
    }

    // An editor emptied or left with blanks only names nothing: the feed and the folder keep
    // their names, in the tree and in their rows.
    void AnEmptiedEditorKeepsTheOldName()
    {
        Program program;
        StartWithRows(program);
        Tftidewell& window = *program.window;
        window.tvx()->expandAll();
        FocusTree(window);
        TreeNode* feed = FeedUnder(window, window.FindNodeByKind(NodeFolder, "F2"), 1);
        window.FocusTreeNode(feed);
        window.tvx()->edit(window.Tree().IndexOf(feed));
        QLineEdit* editor = OpenEditor(window);
        QVERIFY(editor);
        editor->selectAll();
        QTest::keyClick(editor, Qt::Key_Delete);
        QCOMPARE(editor->text(), QString());
        QTest::keyClick(editor, Qt::Key_Return);
        // Nothing is supposed to change, so a polling check would pass at once and prove nothing.
        // The fixed wait gives a queued rename time to do its harm first.
        QTest::qWait(200);
        TreeNode* folder = window.FindNodeByKind(NodeFolder, "F3");
        // The empty string, spaces, and a mix of tab, space and no-break space: the last shows
        // that blanks outside ASCII count as blank too.
        for (const char* blank : {"", "   ", "\t \u00a0"}) {
            window.ApplyNodeRename(folder, blank);
            window.ApplyNodeRename(FeedUnder(window, window.FavouritesNode(), 1), blank);
        }
        for (const TreeNode* parent :
             {window.ActiveFeedsNode(), window.FavouritesNode(), window.FindNodeByKind(NodeFolder, "F2")})
            QCOMPARE(FeedUnder(window, parent, 1)->Data.Caption, std::string("News"));
        QCOMPARE(Value("SELECT title FROM feeds WHERE id=1"), std::string("News"));
        QCOMPARE(window.dm()->GetFeedTitle(1), std::string("News"));
        QCOMPARE(folder->Data.Caption, std::string("Side"));
        QCOMPARE(Value("SELECT title FROM cats WHERE treeid='F3'"), std::string("Side"));
        QCOMPARE(window.dm()->GetFolderTitle(3), std::string("Side"));
    }

    void ActivatingKeepsOneCopyAndMovesTheFocusOffIt()
    {
        Program program;
        StartWithRows(program);
        Tftidewell& window = *program.window;
        FocusTree(window);
        TreeNode* active = window.ActiveFeedsNode();
        // The pair is items and unread items: News brings 2 and 1, Loose none.
        QCOMPARE(window.GetNodeCounts(active), std::make_pair(2, 1));
        window.FocusTreeNode(FeedUnder(window, active, 1));
        // The focused node is the very copy that deactivating removes, so the focus has to go
        // elsewhere: to the same feed's node in its folder F2.
        window.Action("a_actdeact")->trigger();
        QVERIFY(!FeedUnder(window, active, 1));
        QCOMPARE(window.FocusedTreeNode(), FeedUnder(window, window.FindNodeByKind(NodeFolder, "F2"), 1));
        QCOMPARE(window.GetNodeCounts(active), std::make_pair(0, 0));
        // The nodes that remain, in the folder and under the favourites, carry the new state too,
        // not just the feeds row.
        QCOMPARE(int(window.FocusedTreeNode()->Data.Active), 0);
        QCOMPARE(int(FeedUnder(window, window.FavouritesNode(), 1)->Data.Active), 0);
        QCOMPARE(Value("SELECT active FROM feeds WHERE id=1"), std::string("N"));
        QCOMPARE(CountOf("fdata WHERE feedid=1 AND active='Y'"), 0);

        // The focus is on the folder's node now, so the same feed is switched on, off and on
        // again. An activation that added a copy without the matching removal would show up as a
        // second News under the active feeds.
        window.Action("a_actdeact")->trigger();
        window.Action("a_actdeact")->trigger();
        window.Action("a_actdeact")->trigger();
        QCOMPARE(Captions(active), QStringLiteral("Loose|News"));
        QCOMPARE(window.GetNodeCounts(active), std::make_pair(2, 1));
        QCOMPARE(Value("SELECT active FROM feeds WHERE id=1"), std::string("Y"));
        QCOMPARE(int(FeedUnder(window, active, 1)->Data.Active), 1);
    }

    void FavouritesAreAddedOnceAndRemovedFromTheirOwnCopy()
    {
        Program program;
        StartWithRows(program);
        Tftidewell& window = *program.window;
        FocusTree(window);
        TreeNode* favourites = window.FavouritesNode();
        // News is a favourite already.
        window.FocusTreeNode(FeedUnder(window, window.FindNodeByKind(NodeFolder, "F2"), 1));
        window.Action("a_addfav")->trigger();
        QCOMPARE(program.dialogs.Boxes.back().Text, std::string("Zdroj \"News\" již v oblíbených položkách existuje!"));
        // Adding it again brings the message but no second node.
        QCOMPARE(favourites->ChildCount(), size_t{1});

        window.FocusTreeNode(FeedUnder(window, window.FindNodeByKind(NodeFolder, "F1"), 2));
        window.Action("a_addfav")->trigger();
        QCOMPARE(program.dialogs.Boxes.back().Text, std::string("Zdroj \"Quiet\" byl přidán do oblíbených!"));
        QCOMPARE(Captions(favourites), QStringLiteral("News|Quiet"));
        // News with 2 items and 1 unread plus Quiet with 1 read item.
        QCOMPARE(window.GetNodeCounts(favourites), std::make_pair(3, 1));
        QCOMPARE(Value("SELECT isfav FROM feeds WHERE id=2"), std::string("Y"));

        // The menu lists the favourites; an item focuses its copy.
        QMenu* menu = window.Menu("mainfav");
        // Emitted twice because the entries are made when the menu is about to show: a second
        // showing must replace them, not append to them. The signal alone fills the menu, so it
        // need not really open and wait for a click.
        emit menu->aboutToShow();
        emit menu->aboutToShow();
        QStringList shown;
        QAction* quiet = nullptr;
        // The favourites are known by their object name; other entries of the menu are passed
        // over. They are looked up after the second filling, since the actions of the first may be
        // gone.
        for (QAction* item : menu->actions())
            if (item->objectName() == "do_fav") {
                shown << item->text();
                if (item->text() == "Quiet") quiet = item;
            }
        QCOMPARE(shown, QStringList({"News", "Quiet"}));
        quiet->trigger();
        QCOMPARE(window.FocusedTreeNode(), FeedUnder(window, favourites, 2));

        // Removing acts only on the copy under the favourites.
        window.FocusTreeNode(FeedUnder(window, window.FindNodeByKind(NodeFolder, "F2"), 1));
        // With the node in the folder focused this does nothing, although the feed is a favourite;
        // the same command on the copy under the favourites removes it.
        window.Action("a_removefav")->trigger();
        QCOMPARE(Captions(favourites), QStringLiteral("News|Quiet"));
        window.FocusTreeNode(FeedUnder(window, favourites, 1));
        window.Action("a_removefav")->trigger();
        QCOMPARE(Captions(favourites), QStringLiteral("Quiet"));
        // What is left is Quiet with its one read item.
        QCOMPARE(window.GetNodeCounts(favourites), std::make_pair(1, 0));
        QCOMPARE(Value("SELECT isfav FROM feeds WHERE id=1"), std::string("N"));
        QCOMPARE(CountOf("fdata WHERE feedid=1 AND isfav='Y'"), 0);
    }

    void DeletingAFolderRemovesItsWholeSubtree()
    {
        Program program;
        StartWithRows(program);
        Tftidewell& window = *program.window;
        FocusTree(window);
        // Three items in all, two of News and one of Quiet, with n1 the single unread one; n1 is
        // also the marked item, hence 1 and 1 below.
        QCOMPARE(window.GetNodeCounts(window.AllItemsNode()), std::make_pair(3, 1));
        QCOMPARE(window.GetNodeCounts(window.MarkedNode()), std::make_pair(1, 1));

        // No deletes nothing; the folders root cannot be deleted.
        window.FocusTreeNode(window.FindNodeByKind(NodeFolder, "F1"));
        program.dialogs.Answers = {mrNo};
        window.Action("a_delete")->trigger();
        QCOMPARE(CountOf("cats"), 3);
        window.FocusTreeNode(window.FoldersNode());
        // Called directly because trigger() does nothing on a disabled action; this way the
        // handler itself has to refuse the folders root.
        window.a_deleteExecute();
        QCOMPARE(CountOf("cats"), 3);

        window.FocusTreeNode(window.FindNodeByKind(NodeFolder, "F1"));
        program.dialogs.Answers = {mrYes};
        // Outer holds Quiet and the folder Inner, which in turn holds News. So two folders, two
        // feeds and their three items have to go, while Side and the top-level feed Loose stay.
        window.Action("a_delete")->trigger();
        QCOMPARE(program.dialogs.Boxes.back().Text, std::string("Opravdu chcete smazat složku \"Outer\"?"));
        // Value reads the first row alone; with the count of 1 on the next line it shows that F3
        // is the one folder left.
        QCOMPARE(Value("SELECT treeid FROM cats"), std::string("F3"));
        QCOMPARE(CountOf("cats"), 1);
        QCOMPARE(Value("SELECT id FROM feeds"), std::string("3"));
        // Loose never had items, so the whole table is empty now.
        QCOMPARE(CountOf("fdata"), 0);
        QCOMPARE(CountOf("fselect"), 0);
        QCOMPARE(CountOf("fdeleted"), 0);
        QCOMPARE(Captions(window.FoldersNode()), QStringLiteral("Side|Loose"));
        QCOMPARE(Captions(window.ActiveFeedsNode()), QStringLiteral("Loose"));
        QCOMPARE(Captions(window.FavouritesNode()), QString());
        for (const TreeNode* node : {window.AllItemsNode(), window.ActiveFeedsNode(), window.FavouritesNode(),
                                     window.MarkedNode()})
            QCOMPARE(window.GetNodeCounts(node), std::make_pair(0, 0));
        // The focus went to the next sibling.
        QCOMPARE(window.FocusedTreeNode(), window.FindNodeByKind(NodeFolder, "F3"));

        // An empty folder: only its row and node.
        program.dialogs.Answers = {mrYes};
        // The focus is already on Side after the last deletion, so no node is chosen here.
        window.Action("a_delete")->trigger();
        QCOMPARE(CountOf("cats"), 0);
        QCOMPARE(Captions(window.FoldersNode()), QStringLiteral("Loose"));
        QCOMPARE(CountOf("feeds"), 1);
    }

    void DeletingAFeedRemovesItsRowsAndEveryCopy()
    {
        Program program;
        StartWithRows(program);
        Tftidewell& window = *program.window;
        FocusTree(window);
        window.FocusTreeNode(FeedUnder(window, window.FavouritesNode(), 1));
        program.dialogs.Answers = {mrYes};
        // Deleting from a copy under the favourites deletes the feed itself with its rows, where
        // a_removefav would take away just the copy.
        window.Action("a_delete")->trigger();
        QCOMPARE(program.dialogs.Boxes.back().Text, std::string("Opravdu chcete smazat zdroj \"News\"?"));
        QCOMPARE(CountOf("feeds WHERE id=1"), 0);
        QCOMPARE(CountOf("fdata WHERE feedid=1"), 0);
        QCOMPARE(CountOf("fselect"), 0);
        QCOMPARE(CountOf("fdeleted"), 0);
        QVERIFY(!window.FindNodeByKey(window.RootNode(), "R1"));
        // Quiet's one read item remains.
        QCOMPARE(window.GetNodeCounts(window.AllItemsNode()), std::make_pair(1, 0));
        QCOMPARE(window.GetNodeCounts(window.ActiveFeedsNode()), std::make_pair(0, 0));
        QCOMPARE(window.GetNodeCounts(window.MarkedNode()), std::make_pair(0, 0));
        QCOMPARE(window.GetNodeCounts(window.FindNodeByKind(NodeFolder, "F2")), std::make_pair(0, 0));
        // The copy had no next sibling: its parent.
        QCOMPARE(window.FocusedTreeNode(), window.FavouritesNode());
    }

    // A feed deleted while its answer is held back: the worker stores none of its items, and the
    // table files saved after the round hold none either.
    void AFeedDeletedDuringItsFetchLeavesNoItems()
    {
        // The server answers on a thread of its own, so the two flags are atomic. asked tells the
        // test that the feed's request has arrived; release lets the held answer go.
        std::atomic<bool> asked{false};
        std::atomic<bool> release{false};
        LocalHttpServer server([&](const HttpRequest& request) {
            HttpReply reply;
            // An icon request is answered at once. Otherwise it could set asked without the feed
            // being fetched, or hang in the wait below.
            if (request.url.find("favicon") != std::string::npos) {
                reply.status = 404;
                return reply;
            }
            asked = true;
            while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
            reply.body = "<?xml version=\"1.0\"?><rss version=\"2.0\"><channel><title>Held</title>";
            for (int i = 1; i <= 5; ++i) reply.body += "<item><title>held " + std::to_string(i) + "</title></item>";
            reply.body += "</channel></rss>";
            return reply;
        });
        // A failed check returns from the test early, and the handler would then wait for release
        // for ever. The destructor sets the flag on any way out, and being declared after the
        // server it runs before the server is taken down.
        struct Release {
            std::atomic<bool>& flag;
            ~Release() { flag = true; }
        } releaseAtEnd{release};
        Program program;
        program.Start({"cz"});
        Tftidewell& window = *program.window;
        // With gettimer stopped, the round counted below is the one asked for here.
        window.gettimer.stop();
        const int32_t id = window.AddFeed("TOP", "Held", 4, server.Url("/held.xml"));
        QVERIFY(id > 0);
        // The spy is set up before the refresh so that the end of the round cannot be missed.
        QSignalSpy rounds(&window, &Tftidewell::roundEnded);
        window.Action("a_refresh")->trigger();
        // Calling the timer's handler directly works on the queue now instead of waiting for its
        // next tick.
        window.process_feedqTimer();
        // The feed may be deleted only once its request is at the server; earlier, the test would
        // not show what happens to an answer under way.
        QTRY_VERIFY(asked.load());

        FocusTree(window);
        window.FocusTreeNode(FeedUnder(window, window.FoldersNode(), id));
        program.dialogs.Answers = {mrYes};
        window.Action("a_delete")->trigger();
        QVERIFY(!FeedUnder(window, window.FoldersNode(), id));
        QCOMPARE(CountOf("feeds"), 0);
        // Now the five items arrive for a feed that no longer exists. The end of the round shows
        // that the answer has been dealt with, so the count after it means something.
        release = true;
        QTRY_COMPARE(rounds.count(), 1);
        QCOMPARE(CountOf("fdata"), 0);
        // The saving goes on after the round, so the restart waits until nothing is unsaved or
        // being saved.
        QVERIFY(QTest::qWaitFor([&] { return !window.TablesUnsaved() && !window.TablesSaving(); }, 60000));
        program.Restart({"cz"});
        QCOMPARE(CountOf("fdata"), 0);
        QCOMPARE(CountOf("feeds"), 0);
    }

    void DeletingSelectedItemsKeepsThemFromComingBack()
    {
        // A feed of four items; three are deleted, two of them unread, and a refresh brings the
        // same four again.
        const std::string rss = "<?xml version=\"1.0\"?><rss version=\"2.0\"><channel><title>Kanál</title>"
                                "<item><title>one</title></item><item><title>two</title></item>"
                                "<item><title>three</title></item><item><title>four</title></item>"
                                "</channel></rss>";
        // The same four items are served for any path and at each refresh, so what the second
        // round stores depends on the program alone.
        LocalHttpServer server([&](const HttpRequest&) {
            HttpReply reply;
            reply.body = rss;
            return reply;
        });
        Program program;
        program.Start({"cz"});
        RunSql("INSERT INTO feeds (title, url, active, isfav, treeid, dperiod) VALUES ('Kanál', '" +
               server.Url("/feed.xml") + "', 'Y', 'N', 'F', 4)");
        program.Restart({"cz"});
        Tftidewell& window = *program.window;
        window.Action("a_refresh")->trigger();
        window.process_feedqTimer();
        QTRY_VERIFY_WITH_TIMEOUT(!program.state->Getting, 20000);
        QCOMPARE(CountOf("fdata"), 4);
        // These updates go past the window, leaving "one", "two" and "four" unread and "one" and
        // "four" marked. RecountFeeds and RefreshMarkedCounts bring the numbers in the tree into
        // line before the deletion changes them.
        RunSql("UPDATE fdata SET readed='Y' WHERE title='three'");
        RunSql("UPDATE fdata SET marked='Y' WHERE title='four' OR title='one'");
        window.RecountFeeds("[1]");
        window.RefreshMarkedCounts();
        window.FocusTreeNode(window.FindChildByKey(window.FoldersNode(), "R1"));
        window.a_reloadlistExecute();
        // The list is filled after the call returns, so its rows are awaited.
        QTRY_COMPARE(window.ListModel()->Rows(), 4);

        window.activateWindow();
        QApplication::setActiveWindow(&window);
        window.dlist()->setFocus();
        QTRY_VERIFY(window.dlist()->hasFocus());
        // "one" is the current row, "two" and "three" are selected besides.
        QItemSelectionModel* selection = window.dlist()->selectionModel();
        selection->clear();
        // Rows are picked by title, so the test does not depend on how the list is sorted.
        // NoUpdate makes "one" current without selecting it, which shows that a_delete takes the
        // current row along with the selected ones; "four" is neither and stays.
        for (int row = 0; row < window.ListModel()->Rows(); ++row) {
            const std::string title = window.ListModel()->Row(row)->Title;
            if (title == "one")
                selection->setCurrentIndex(window.ListModel()->index(row, 3), QItemSelectionModel::NoUpdate);
            else if (title != "four")
                selection->select(window.ListModel()->index(row, 0),
                                  QItemSelectionModel::Select | QItemSelectionModel::Rows);
        }
        // Emptied so that the check after the deletion proves that items, unlike feeds and
        // folders, are deleted without a question.
        program.dialogs.Boxes.clear();
        window.Action("a_delete")->trigger();
        QVERIFY(program.dialogs.Boxes.empty());
        // The deleted items are remembered here, and that is what keeps the next refresh from
        // storing them again.
        QCOMPARE(CountOf("fdeleted WHERE feedid=1"), 3);
        QCOMPARE(Value("SELECT title FROM fdata"), std::string("four"));
        QCOMPARE(CountOf("fdata"), 1);
        QCOMPARE(window.ListModel()->Rows(), 1);
        // "four" is left, unread and marked, so the feed, all items and the marked items each show
        // 1 and 1.
        QCOMPARE(window.GetNodeCounts(window.FindChildByKey(window.FoldersNode(), "R1")), std::make_pair(1, 1));
        QCOMPARE(window.GetNodeCounts(window.AllItemsNode()), std::make_pair(1, 1));
        QCOMPARE(window.GetNodeCounts(window.MarkedNode()), std::make_pair(1, 1));
        QCOMPARE(Value("SELECT cntn FROM feeds WHERE id=1"), std::string("1"));

        window.Action("a_refresh")->trigger();
        window.process_feedqTimer();
        QTRY_VERIFY_WITH_TIMEOUT(!program.state->Getting, 20000);
        // The server sent four items again: three are known as deleted and "four" is already
        // stored.
        QCOMPARE(CountOf("fdata"), 1);
    }

    void DropsFollowTheRules()
    {
        Program program;
        StartWithRows(program);
        Tftidewell& window = *program.window;
        TreeNode* outer = window.FindNodeByKind(NodeFolder, "F1");
        TreeNode* inner = window.FindNodeByKind(NodeFolder, "F2");
        TreeNode* side = window.FindNodeByKind(NodeFolder, "F3");
        TreeNode* news = FeedUnder(window, inner, 1);
        TreeNode* loose = FeedUnder(window, window.FoldersNode(), 3);
        struct Case {
            const char* name;
            TreeNode* dragged;
            TreeNode* target;
            bool allowed;
        };
        // A feed or folder may go into a folder or onto the folders root. Refused are its present
        // parent, where nothing would change, a folder's own subfolder, which would close the
        // branch into a ring, and system nodes on either side. The null entries stand for a drop
        // without a dragged node or without a target.
        const Case cases[] = {
            {"feed into a folder", news, side, true},
            {"feed onto the folders root", news, window.FoldersNode(), true},
            {"feed copy into a folder", FeedUnder(window, window.ActiveFeedsNode(), 1), side, true},
            {"feed onto its own folder", news, inner, false},
            {"feed onto a feed", news, loose, false},
            {"feed onto the top node", news, window.RootNode(), false},
            {"feed onto the active feeds", loose, window.ActiveFeedsNode(), false},
            {"feed onto the favourites", loose, window.FavouritesNode(), false},
            {"feed onto all items", loose, window.AllItemsNode(), false},
            {"feed onto itself", news, news, false},
            {"folder into a folder", side, inner, true},
            {"folder onto the folders root", inner, window.FoldersNode(), true},
            {"folder into its own subfolder", outer, inner, false},
            {"folder onto its parent", inner, outer, false},
            {"folder onto the marked items", side, window.MarkedNode(), false},
            {"a system node", window.FavouritesNode(), side, false},
            {"the folders root", window.FoldersNode(), side, false},
            {"nothing", nullptr, side, false},
            {"nowhere", news, nullptr, false},
        };
        // The name is printed on failure, as the line number is the same for each case.
        for (const Case& c : cases) QVERIFY2(window.TreeDropAllowed(c.dragged, c.target) == c.allowed, c.name);

        // While a round runs nothing moves.
        program.state->Getting = true;
        // This drop is the first allowed case above, so the refusal can come from the running
        // round alone. The flag is taken back before the checks, because a failing check returns
        // at once and would leave it set while the Program is taken down.
        window.TreeDrop(news, side);
        program.state->Getting = false;
        QCOMPARE(program.dialogs.Boxes.back().Text, std::string("Nyní nelze! Právě jsou zjišťovány nové zprávy."));
        QCOMPARE(news->Parent(), inner);
        QCOMPARE(Value("SELECT treeid FROM feeds WHERE id=1"), std::string("F2"));
    }

    void DroppingAFolderMovesItsSubtreeForGood()
    {
        Program program;
        StartWithRows(program);
        // Deepest sits two levels down, so a move of Inner shows whether the levels of a whole
        // subtree follow.
        RunSql("INSERT INTO cats (treeid, lvl, parent, title) VALUES ('F4', 2, 'F2', 'Deepest')");
        program.Restart({"cz"});
        Tftidewell& window = *program.window;
        window.tvx()->expandAll();
        FocusTree(window);
        // The user drags Inner (with Deepest and News) onto Side.
        TreeNode* inner = window.FindNodeByKind(NodeFolder, "F2");
        TreeNode* side = window.FindNodeByKind(NodeFolder, "F3");
        window.FocusTreeNode(inner);
        QMimeData data;
        data.setData(TreeNodeMimeType, "F2");
        // visualRect is in the viewport's coordinates, and so the events below are sent to the
        // viewport, not to the tree view itself.
        const QPoint at = window.tvx()->visualRect(window.Tree().IndexOf(side)).center();
        // A real drag would need the mouse and run its own loop, so its events are sent by hand in
        // their natural order: enter, move, drop. The dragged node travels as its key in the mime
        // data.
        QDragEnterEvent enter(at, Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(window.tvx()->viewport(), &enter);
        QVERIFY(enter.isAccepted());
        QDragMoveEvent move(at, Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(window.tvx()->viewport(), &move);
        QVERIFY(move.isAccepted());
        QDropEvent drop(at, Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(window.tvx()->viewport(), &drop);
        // The node is moved, not made anew: the pointer taken before the drop is still valid and
        // has the focus.
        QCOMPARE(inner->Parent(), side);
        QCOMPARE(window.FocusedTreeNode(), inner);
        QCOMPARE(Value("SELECT parent FROM cats WHERE treeid='F2'"), std::string("F3"));
        // Outer and Side are both at level 0, so Inner stays at 1 and Deepest at 2.
        QCOMPARE(Value("SELECT lvl FROM cats WHERE treeid='F2'"), std::string("1"));
        QCOMPARE(Value("SELECT lvl FROM cats WHERE treeid='F4'"), std::string("2"));
        window.tvx()->expandAll();
        SavePicture(window, "tree-folder-dropped.png");

        // A drop onto a feed is refused by the view too.
        QDragEnterEvent reenter(at, Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(window.tvx()->viewport(), &reenter);
        QDragMoveEvent onFeed(window.tvx()->visualRect(window.Tree().IndexOf(FeedUnder(window, window.FoldersNode(), 3)))
                                  .center(),
                              Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(window.tvx()->viewport(), &onFeed);
        QVERIFY(!onFeed.isAccepted());
        // Ends the drag without a drop, so that the view is not left in the middle of one.
        QDragLeaveEvent leave;
        QApplication::sendEvent(window.tvx()->viewport(), &leave);

        // Then onto the folders root: the subtree goes up a level, and the next start builds it so.
        window.TreeDrop(inner, window.FoldersNode());
        // The folders root is stored as 'F' here, not as the 'TOP' of a new folder;
        // FolderPathsAreFoundAndMade covers finding such a folder.
        QCOMPARE(Value("SELECT parent FROM cats WHERE treeid='F2'"), std::string("F"));
        QCOMPARE(Value("SELECT lvl FROM cats WHERE treeid='F2'"), std::string("0"));
        QCOMPARE(Value("SELECT lvl FROM cats WHERE treeid='F4'"), std::string("1"));
        // Outer once held Inner, and now goes inside Inner's subfolder. That is allowed since
        // Inner has left it, and Outer's level becomes that of Deepest plus one: 1 + 1 = 2.
        window.TreeDrop(window.FindNodeByKind(NodeFolder, "F1"), window.FindNodeByKind(NodeFolder, "F4"));
        QCOMPARE(Value("SELECT lvl FROM cats WHERE treeid='F1'"), std::string("2"));
        program.Restart({"cz"});
        // The window is fetched again after the restart. Building the tree now has to cope with a
        // child whose row was written before its parent's: F1 lies in F4.
        Tftidewell& again = *program.window;
        QCOMPARE(again.FindNodeByKind(NodeFolder, "F4")->Parent(), again.FindNodeByKind(NodeFolder, "F2"));
        QCOMPARE(again.FindNodeByKind(NodeFolder, "F1")->Parent(), again.FindNodeByKind(NodeFolder, "F4"));
        QCOMPARE(again.FindNodeByKind(NodeFolder, "F2")->Parent(), again.FoldersNode());
        QVERIFY(FeedUnder(again, again.FindNodeByKind(NodeFolder, "F2"), 1));
        QCOMPARE(again.FindFolderPath("Inner\\Deepest\\Outer", false), std::string("F1"));
    }

    // A drag that rests on a closed node opens it; passing over an open one leaves it open.
    void ADragRestingOnAClosedNodeOpensIt()
    {
        Program program;
        StartWithRows(program);
        Tftidewell& window = *program.window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        TreeNode* outer = window.FindNodeByKind(NodeFolder, "F1");
        TreeNode* inner = window.FindNodeByKind(NodeFolder, "F2");
        window.tvx()->expand(window.Tree().IndexOf(window.FoldersNode()));
        window.tvx()->collapse(window.Tree().IndexOf(outer));
        // Inner is closed too, so that opening Outer reveals it as the second closed node to rest
        // on.
        window.tvx()->collapse(window.Tree().IndexOf(inner));
        TreeNode* loose = FeedUnder(window, window.FoldersNode(), 3);
        window.FocusTreeNode(loose);
        QMimeData data;
        data.setData(TreeNodeMimeType, "R3");
        // The place is worked out anew for each call because opening a node shifts the rows below
        // it. One move event is enough for a rest: none follows, and the pointer is taken to stay
        // where it is.
        const auto rest = [&](TreeNode* node) {
            const QPoint at = window.tvx()->visualRect(window.Tree().IndexOf(node)).center();
            QDragMoveEvent move(at, Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(window.tvx()->viewport(), &move);
        };
        const QPoint start = window.tvx()->visualRect(window.Tree().IndexOf(loose)).center();
        QDragEnterEvent enter(start, Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(window.tvx()->viewport(), &enter);
        rest(outer);
        // Opening takes a while of resting, so the check is repeated while the event loop runs.
        QTRY_VERIFY(window.tvx()->isExpanded(window.Tree().IndexOf(outer)));
        // Outer is open by now, and a second rest must not close it again; the check after Inner
        // has opened gives that time to show.
        rest(outer);
        rest(inner);
        QTRY_VERIFY(window.tvx()->isExpanded(window.Tree().IndexOf(inner)));
        QVERIFY(window.tvx()->isExpanded(window.Tree().IndexOf(outer)));
        // The opening is stored as the user's own.
        QCOMPARE(Value("SELECT expa FROM cats WHERE treeid='F1'"), std::string("1"));
        QDragLeaveEvent leave;
        QApplication::sendEvent(window.tvx()->viewport(), &leave);
        // The drag left without a drop, so it moved nothing even though it opened two nodes.
        QCOMPARE(loose->Parent(), window.FoldersNode());
    }

    void DroppingAFeedCopyMovesTheFeedUnderItsFolder()
    {
        Program program;
        StartWithRows(program);
        Tftidewell& window = *program.window;
        window.tvx()->expandAll();
        TreeNode* inner = window.FindNodeByKind(NodeFolder, "F2");
        TreeNode* side = window.FindNodeByKind(NodeFolder, "F3");
        TreeNode* copy = FeedUnder(window, window.FavouritesNode(), 1);
        QCOMPARE(window.GetNodeCounts(inner), std::make_pair(2, 1));
        window.FocusTreeNode(copy);
        // The copy under the favourites is what is dragged, but the node in the feed's folder is
        // what moves, from Inner to Side. The copy stays where it was, and the favourites' counts
        // with it.
        window.TreeDrop(copy, side);
        QVERIFY(!FeedUnder(window, inner, 1));
        QVERIFY(FeedUnder(window, side, 1));
        QCOMPARE(FeedUnder(window, window.FavouritesNode(), 1), copy);
        QVERIFY(FeedUnder(window, window.ActiveFeedsNode(), 1));
        QCOMPARE(window.GetNodeCounts(inner), std::make_pair(0, 0));
        // The two items, one unread, that Inner had before the drop.
        QCOMPARE(window.GetNodeCounts(side), std::make_pair(2, 1));
        QCOMPARE(window.GetNodeCounts(window.FavouritesNode()), std::make_pair(2, 1));
        QCOMPARE(Value("SELECT treeid FROM feeds WHERE id=1"), std::string("F3"));
        // The items repeat their feed's folder, so both rows have to follow the move.
        QCOMPARE(CountOf("fdata WHERE feedid=1 AND treeid='F3'"), 2);
        SavePicture(window, "tree-feed-dropped.png");
    }

    // Ctrl+N and the address of a subscribed feed: after the warning the dialog loads the feed
    // and waits; cancelled, it adds nothing.
    void AFeedAlreadySubscribedIsNotAddedAgainByItsLoad()
    {
        LocalHttpServer server(ServedFeed(""));
        Program program;
        StartWithRows(program);
        Tftidewell& window = *program.window;
        const std::string url = server.Url("/feed.xml");
        // Loose takes the address of the local server, so that the dialog meets a subscribed
        // address that really answers.
        RunSql("UPDATE feeds SET url='" + url + "' WHERE id=3");
        QVERIFY(window.Action("a_new")->shortcuts().contains(QKeySequence("Ctrl+N")));
        bool waited = false;
        ModalScript script;
        // The step has to be laid down before the trigger, which blocks until the dialog closes.
        // It runs while a Tfsrc is open, and Done() afterwards tells that it did run.
        script.Then("Tfsrc", [&](QWidget* dialog) {
            auto& form = static_cast<Tfsrc*>(dialog)->Form();
            form.url->setText(QString::fromStdString(url));
            form.loads->click();
            // Read inside the step, while the dialog exists. Still visible with the title filled
            // in means that the feed was loaded but the dialog did not confirm itself, as it does
            // for a new address.
            waited = dialog->isVisible() && form.title->text() == QStringLiteral("Served");
            form.tlcancel->click();
        });
        window.Action("a_new")->trigger();
        QVERIFY(script.Done());
        QVERIFY(waited);
        QVERIFY(std::any_of(program.dialogs.Boxes.begin(), program.dialogs.Boxes.end(), [&](const MessageBoxRequest& box) {
            return box.Text == "URL \"" + url + "\"\r" + program.state->Texts.Text("err6");
        }));
        // The three feeds of StartWithRows and no fourth.
        QCOMPARE(CountOf("feeds"), 3);
        QCOMPARE(CountOf("feeds WHERE url='" + url + "'"), 1);
    }

    // A pasted address brings blanks, and a scheme may come in capitals: the dialog adds the
    // feed once, stored without the blanks, and knows it again however it comes.
    void AnAddressIsStoredWithoutBlanksAndKnownInAnyCase()
    {
        LocalHttpServer server(ServedFeed(""));
        Program program;
        StartWithRows(program);
        Tftidewell& window = *program.window;
        const std::string url = server.Url("/feed.xml");
        const std::string shouted = "HTTP" + url.substr(4);
        // The order counts: the first use adds the feed and closes its dialog, so the two after it
        // meet a subscribed address and their dialogs stay open until cancelled.
        const struct {
            std::string typed;      // into the address field; empty: handed over by the local server
            std::string handedOver;
            bool confirmed;         // the load confirmed the dialog by itself
        } uses[] = {
            {url + " ", "", true},
            {shouted + " ", "", false},
            {"", " " + url + " ", false},
        };
        for (const auto& use : uses) {
            bool confirmed = true;
            QString shown;
            // Empty for the typed uses, so that nothing handed over gets mixed up with what is
            // typed.
            window.PresetUrl = QString::fromStdString(use.handedOver);
            ModalScript script;
            script.Then("Tfsrc", [&](QWidget* dialog) {
                auto& form = static_cast<Tfsrc*>(dialog)->Form();
                if (!use.typed.empty()) form.url->setText(QString::fromStdString(use.typed));
                form.loads->click();
                shown = form.url->text();
                // Noted before the cancel click below, which would hide the dialog as well and
                // make the two outcomes look alike.
                confirmed = !dialog->isVisible();
                if (!confirmed) form.tlcancel->click();
            });
            window.Action("a_new")->trigger();
            QVERIFY(script.Done());
            QCOMPARE(confirmed, use.confirmed);
            QVERIFY(!shown.endsWith(' ') && !shown.startsWith(' '));
        }
        QCOMPARE(CountOf("feeds"), int64_t(4));
        // Stored without the blank after it, and with the small-letter scheme of the first use.
        QCOMPARE(Value("SELECT url FROM feeds WHERE id=4"), url);
        for (const std::string& address : {shouted, url}) {
            const std::string warning = "URL \"" + address + "\"\r" + program.state->Texts.Text("err6");
            // The warning quotes the address without blanks but in the letters it came with. So
            // the capital form is counted for the second use and the plain one for the third; a
            // warning on the first use would make the plain count 2.
            QCOMPARE(std::count_if(program.dialogs.Boxes.begin(), program.dialogs.Boxes.end(),
                                   [&](const MessageBoxRequest& box) { return box.Text == warning; }),
                     std::ptrdiff_t(1));
        }
    }

    void TheFeedDialogAddsAndEditsFeeds()
    {
        LocalHttpServer server(ServedFeed("<description>From the test</description>"));
        Program program;
        StartWithRows(program);
        Tftidewell& window = *program.window;
        FocusTree(window);
        // A feed copy under the favourites focused: the new feed goes to the top level. The
        // address comes from the local server's hand-over: the user loads it, and the load of a
        // feed with a title confirms the dialog.
        window.FocusTreeNode(FeedUnder(window, window.FavouritesNode(), 1));
        window.PresetUrl = QString::fromStdString(server.Url("/feed.xml"));
        ModalScript script;
        script.Then("Tfsrc", [](QWidget* dialog) {
            auto& form = static_cast<Tfsrc*>(dialog)->Form();
            QCOMPARE(form.fldr->text(), QStringLiteral("F"));
            QVERIFY(form.nebourl->isVisible());
            form.dperiod->setCurrentIndex(2);
            form.ap->setChecked(false);
            // This comes last because a successful load closes the dialog; the period and the
            // check box have to be set by then to be stored.
            form.loads->click();
        });
        window.Action("a_new")->trigger();
        QVERIFY(script.Done());
        // The address handed over is used up, so the next new feed does not start with it.
        QVERIFY(window.PresetUrl.isEmpty());
        const std::string id = Value("SELECT id FROM feeds WHERE title='Served'");
        QCOMPARE(id, std::string("4"));
        QCOMPARE(Value("SELECT treeid FROM feeds WHERE id=4"), std::string("F"));
        QCOMPARE(Value("SELECT description FROM feeds WHERE id=4"), std::string("From the test"));
        // The third entry of the box, index 2, is stored as 2, and the cleared check box as 'N' in
        // allowpop.
        QCOMPARE(Value("SELECT dperiod FROM feeds WHERE id=4"), std::string("2"));
        QCOMPARE(Value("SELECT allowpop FROM feeds WHERE id=4"), std::string("N"));
        QVERIFY(!Value("SELECT fil FROM feeds WHERE id=4").empty());
        QCOMPARE(window.FocusedTreeNode(), FeedUnder(window, window.FoldersNode(), 4));

        // A "file:" address handed over is not taken.
        window.PresetUrl = QStringLiteral("file:///etc/passwd");
        ModalScript refuse;
        refuse.Then("Tfsrc", [](QWidget* dialog) {
            QCOMPARE(static_cast<Tfsrc*>(dialog)->Form().url->text(), QStringLiteral("http://"));
            static_cast<Tfsrc*>(dialog)->reject();
        });
        window.Action("a_new")->trigger();
        QVERIFY(refuse.Done());
        QCOMPARE(CountOf("feeds"), 4);

        // Editing: the double click on a feed, a new title and a picked icon, which stays where
        // the user keeps it.
        const QString picked = program.folder.filePath("mine.ico");
        QImage red(16, 16, QImage::Format_ARGB32);
        red.fill(Qt::red);
        QVERIFY(red.save(picked, "ICO"));
        // The file chooser's answer is put ready before the dialog opens; the click on chicon uses
        // it.
        program.dialogs.Files = {picked};
        TreeNode* news = FeedUnder(window, window.FindNodeByKind(NodeFolder, "F2"), 1);
        window.FocusTreeNode(news);
        FocusTree(window);
        ModalScript edit;
        edit.Then("Tfsrc", [](QWidget* dialog) {
            auto& form = static_cast<Tfsrc*>(dialog)->Form();
            QCOMPARE(dialog->windowTitle(), QStringLiteral("News - upravit zdroj"));
            QCOMPARE(form.title->text(), QStringLiteral("News"));
            QCOMPARE(form.fldr->text(), QStringLiteral("F2"));
            form.title->setText(QStringLiteral("Aaa news"));
            form.chicon->click();
            form.tlok->click();
        });
        // The signal stands in for the mouse. It returns after the dialog has closed, so the
        // results can be read straight away.
        emit window.tvx()->doubleClicked(window.Tree().IndexOf(news));
        QVERIFY(edit.Done());
        QCOMPARE(Value("SELECT title FROM feeds WHERE id=1"), std::string("Aaa news"));
        QCOMPARE(Value("SELECT treeid FROM feeds WHERE id=1"), std::string("F2"));
        QCOMPARE(Captions(window.FavouritesNode()), QStringLiteral("Aaa news"));
        // The new title sorts the feed to the front, and Served, added earlier in this test as an
        // active feed, is in the list too.
        QCOMPARE(Captions(window.ActiveFeedsNode()), QStringLiteral("Aaa news|Loose|Served"));
        QVERIFY(QFile::exists(picked));
        // The program keeps its own icon in IconDir, named after the feed's id, here 1.ico for
        // News; the user's file is left in place, as checked above.
        const QString iconFile = QString::fromStdString(program.state->IconDir) + "1.ico";
        QVERIFY(QFile::exists(iconFile));
        QCOMPARE(FeedUnder(window, window.FavouritesNode(), 1)->Data.ImageIndex, int32_t{PictureOwnIcon});
        QCOMPARE(window.dm()->GetFeedTitle(1), std::string("Aaa news"));

        // A folder's properties go to their own window.
        std::string asked;
        // The callback takes the place of the folder window and records the key, so no modal
        // window opens and no ModalScript is needed.
        window.OnFolderProperties = [&](const std::string& key) { asked = key; };
        FocusTree(window);
        window.FocusTreeNode(window.FindNodeByKind(NodeFolder, "F3"));
        window.Action("a_props")->trigger();
        QCOMPARE(asked, std::string("F3"));
    }
};

TIDEWELL_UI_TEST(utidewell_edit_test);

#include "utidewell_edit_test.moc"
