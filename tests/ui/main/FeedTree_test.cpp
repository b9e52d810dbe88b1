// The feed tree's rules without a window: where folders and feeds stand, how counts move between
// nodes, the subtree helpers, the sort order, the colours, hints and the icon store. A tree is
// written as lines "key total/unread", indented two blanks per level below the top node, with
// "~" after an inactive node.
#include "tests/ui/UiTest.h"

#include "ui/main/FeedTree.h"

#include <QHeaderView>
#include <QImage>
#include <QPixmap>
#include <QTreeView>

#include <sstream>

using namespace tidewell;

namespace {

// Checks the feed tree by building it from made-up rows and comparing what comes out. Feed and
// Folder make the rows, Build puts them into a FeedTreeModel through its own calls, and Dump turns
// the result into text, so one comparison covers places, order, counts and the active state
// together. The order inside Build matters, because folders hang on the fixed nodes and feeds hang
// on the folders. The test slots share only these helpers and captions; each makes the tree, view
// or icon store it needs.
const std::array<std::string, 6> Captions = {"Tidewell", "Všechny zprávy", "Aktivní zdroje",
                                             "Označené zprávy", "Oblíbené zdroje", "Složky"};

// ForEach hands out a node before its children and the children in their sorted order, so the text
// proves order as well as nesting. With the top node at level 0, a feed in F2 inside F1 is at
// level 4 and gets eight blanks.
std::string Dump(const FeedTreeModel& tree)
{
    std::ostringstream out;
    tree.ForEach([&](TreeNode* node) {
        out << std::string(static_cast<size_t>(node->Level()) * 2, ' ') << node->Data.Key << " " << node->Data.Total
            << "/" << node->Data.Unread << (node->Data.Active ? "" : "~") << "\n";
    });
    return out.str();
}

// The defaults give an active feed that is no favourite, which the tree shows twice: under A and
// under its folder. Pass "N" as active to get the folder's copy alone, or "Y" as favourite to add
// one under V.
FeedRow Feed(int32_t id, const std::string& title, const std::string& folder, int32_t total, int32_t unread,
             const std::string& active = "Y", const std::string& favourite = "N")
{
    FeedRow row;
    row.Id = id;
    row.Title = title;
    row.TreeId = folder;
    row.Active = active;
    row.IsFav = favourite;
    row.Cnt = total;
    row.Cntn = unread;
    return row;
}

// The counts are those stored with the folder row itself. Left at zero, what a folder shows after
// Build comes from its direct feeds only.
FolderRow Folder(const std::string& key, const std::string& parent, const std::string& title, int32_t total = 0,
                 int32_t unread = 0)
{
    FolderRow row;
    row.TreeId = key;
    row.Parent = parent;
    row.Title = title;
    row.Cnt = total;
    row.Cntn = unread;
    return row;
}

// Builds as the window does: fixed nodes, folders, feeds, then the three system lists sorted.
void Build(FeedTreeModel& tree, const std::vector<FolderRow>& folders, const std::vector<FeedRow>& feeds)
{
    // Rows are added in the order given, and a row whose parent is not in the tree yet falls back
    // to the folders root. So the fixed nodes must come first and all folders before the first
    // feed; otherwise a feed of F1 would land under F.
    tree.AddFixedNodes(Captions);
    for (const FolderRow& row : folders) tree.AddFolderRow(row, PictureFolder);
    for (const FeedRow& row : feeds) tree.AddFeedRow(row, PictureFeed);
    // Adding a row is not relied on to keep the order, so sorting waits until all rows are in. L
    // and M are left out because they get no children here.
    for (TreeNode* node : {tree.ActiveFeedsNode, tree.FavouritesNode, tree.FoldersNode}) tree.SortChildren(node);
    // Nested folders need their own pass, since the three calls above are made for the fixed lists
    // alone.
    tree.ForEach([&](TreeNode* node) {
        if (node->Data.Kind == NodeFolder) tree.SortChildren(node);
    });
}

// One tree to build and the text Dump must give for it. The order of the folder rows is part of
// the case: a child listed before its parent is a different input from the same two rows swapped.
struct BuildCase {
    const char* name;
    std::vector<FolderRow> folders;
    std::vector<FeedRow> feeds;
    const char* expected;
};

}  // namespace

// QTest runs the private slots as separate tests; a slot ending in _data supplies the rows for the
// slot of the same name without that ending. Since no slot leaves anything behind for another,
// they can be reordered or run singly.
class FeedTree_test : public QObject {
    Q_OBJECT
private slots:
    void FoldersAndFeedsStandWhereTheirKeysSay()
    {
        // Counts are not summed up the tree. A feed of 5/2 in F2 gives F2 and L 5/2, while F1
        // above it stays 0/0. L counts each feed once however many copies it has, and takes
        // nothing from stored folder counts: F1 with 10/4 and a feed of 1/1 shows 11/5, but L
        // shows 1/1.
        const BuildCase cases[] = {
            {"empty tables", {}, {}, "O 0/0\n  L 0/0\n  A 0/0\n  M 0/0\n  V 0/0\n  F 0/0\n"},
            {"a feed in F2 inside F1 counts in F2 and L only",
             {Folder("F1", "TOP", "Outer"), Folder("F2", "F1", "Inner")},
             {Feed(1, "News", "F2", 5, 2, "N")},
             "O 0/0\n  L 5/2\n  A 0/0\n  M 0/0\n  V 0/0\n  F 0/0\n    F1 0/0\n      F2 5/2\n        R1 5/2~\n"},
            {"an inactive favourite stands under its folder and V, grey, not under A",
             {},
             {Feed(4, "Fav", "TOP", 3, 1, "N", "Y")},
             "O 0/0\n  L 3/1\n  A 0/0\n  M 0/0\n  V 3/1\n    R4 3/1~\n  F 3/1\n    R4 3/1~\n"},
            {"an active favourite has all three copies",
             {},
             {Feed(4, "Fav", "F", 3, 1, "Y", "Y")},
             "O 0/0\n  L 3/1\n  A 3/1\n    R4 3/1\n  M 0/0\n  V 3/1\n    R4 3/1\n  F 3/1\n    R4 3/1\n"},
            {"a feed whose folder does not exist stands under the folders root",
             {},
             {Feed(7, "Lost", "F9", 2, 0, "Y")},
             "O 0/0\n  L 2/0\n  A 2/0\n    R7 2/0\n  M 0/0\n  V 0/0\n  F 2/0\n    R7 2/0\n"},
            {"a folder number above 500 is found by its key",
             {Folder("F600", "F", "Big")},
             {Feed(8, "Deep", "F600", 1, 1, "N")},
             "O 0/0\n  L 1/1\n  A 0/0\n  M 0/0\n  V 0/0\n  F 0/0\n    F600 1/1\n      R8 1/1~\n"},
            {"a folder keeps its stored counts and adds its direct feeds",
             {Folder("F1", "TOP", "Tools", 10, 4)},
             {Feed(2, "One", "F1", 1, 1, "N")},
             "O 0/0\n  L 1/1\n  A 0/0\n  M 0/0\n  V 0/0\n  F 0/0\n    F1 11/5\n      R2 1/1~\n"},
            // Its parent is read later (or not at all): it goes under the folders root with its
            // feeds, never beside the top node.
            {"a folder whose parent was not loaded before it",
             {Folder("F3", "F7", "Orphan"), Folder("F7", "F", "Late")},
             {Feed(5, "Under orphan", "F3", 4, 4, "N")},
             "O 0/0\n  L 4/4\n  A 0/0\n  M 0/0\n  V 0/0\n  F 0/0\n    F7 0/0\n    F3 4/4\n      R5 4/4~\n"},
        };
        for (const BuildCase& c : cases) {
            FeedTreeModel tree;
            Build(tree, c.folders, c.feeds);
            QCOMPARE(QString::fromStdString(Dump(tree)), QString::fromLatin1(c.expected));
            // The model has one row at the outermost level, the top node. A folder placed beside
            // it would make this 2.
            QCOMPARE(tree.rowCount(), 1);
        }
    }

    // Both kinds of node share the caption "Beta", so the result also shows that a folder and a
    // feed of equal caption are told apart by kind first: the folder is at place 0, the feed at
    // place 3.
    void ChildrenSortFoldersFirstThenCaptionsWithoutCase()
    {
        FeedTreeModel tree;
        Build(tree, {Folder("F1", "F", "delta"), Folder("F2", "F", "Beta")},
              {Feed(1, "gama", "F", 0, 0), Feed(2, "alfa", "F", 0, 0), Feed(3, "Beta", "F", 0, 0)});
        QStringList captions;
        for (size_t i = 0; i < tree.FoldersNode->ChildCount(); ++i)
            captions << QString::fromStdString(tree.FoldersNode->Child(i)->Data.Caption);
        QCOMPARE(captions, (QStringList{"Beta", "delta", "alfa", "Beta", "gama"}));
        // NodeLess gets the collator from its caller. The cases below call it directly, without a
        // tree, on nodes that have only a caption and a kind set.
        const QCollator collator = NodeCollator();
        const auto node = [](const char* caption, uint8_t kind) {
            TreeNodeData data;
            data.Caption = caption;
            data.Kind = kind;
            return data;
        };
        // By character codes "Beta" would come first, as B is 66 and a is 97; ignoring case, alfa
        // does.
        QVERIFY(NodeLess(collator, node("alfa", NodeFeed), node("Beta", NodeFeed)));
        // The kind outranks the caption: a folder at the far end of the alphabet still precedes a
        // feed at its start.
        QVERIFY(NodeLess(collator, node("Žlutá", NodeFolder), node("alfa", NodeFeed)));
    }

    // Feed 1 has three copies, under A, V and F2, and one line in the sum of L. The new counts are
    // absolute, so each list moves by the difference between old and new, here +5/+2.
    void UpdatedCountsMoveEveryCopyAndItsParentOnce()
    {
        FeedTreeModel tree;
        Build(tree, {Folder("F1", "TOP", "Outer"), Folder("F2", "F1", "Inner")},
              {Feed(1, "News", "F2", 5, 2, "Y", "Y"), Feed(2, "Other", "F2", 1, 1, "N")});
        QVERIFY(tree.UpdateFeedCounts(1, 10, 4));
        // L goes from 6/3 to 11/5. Were the difference added once per copy, it would gain 15/6 and
        // show 21/9. F1 stays 0/0, because only the direct parent of a copy moves.
        QCOMPARE(QString::fromStdString(Dump(tree)),
                 QStringLiteral("O 0/0\n  L 11/5\n  A 10/4\n    R1 10/4\n  M 0/0\n  V 10/4\n    R1 10/4\n  F 0/0\n"
                                "    F1 0/0\n      F2 11/5\n        R1 10/4\n        R2 1/1~\n"));
        // An id without a node is reported by false, not treated as an error.
        QVERIFY(!tree.UpdateFeedCounts(99, 1, 1));

        // Deleting a feed first takes its counts away from every place.
        tree.AdjustFeedCounts(1, -10, -4);
        // AdjustFeedCounts takes differences, unlike UpdateFeedCounts. The copies themselves stay
        // in the tree at 0/0, and F2 and L keep the 1/1 of feed 2; removing the nodes is a
        // separate step.
        QCOMPARE(QString::fromStdString(Dump(tree)),
                 QStringLiteral("O 0/0\n  L 1/1\n  A 0/0\n    R1 0/0\n  M 0/0\n  V 0/0\n    R1 0/0\n  F 0/0\n"
                                "    F1 0/0\n      F2 1/1\n        R1 0/0\n        R2 1/1~\n"));

        // With a null node no folder is credited, yet the lists chosen by the flags still are: V
        // goes from 0/0 to 2/1 and L from 1/1 to 3/2, while A remains at 0/0.
        tree.AddToNodeCounts(nullptr, 2, 1, "Y", "N", "Y");
        QCOMPARE(FeedTreeModel::GetNodeCounts(tree.FavouritesNode), std::make_pair(2, 1));
        QCOMPARE(FeedTreeModel::GetNodeCounts(tree.AllItemsNode), std::make_pair(3, 2));
        QCOMPARE(FeedTreeModel::GetNodeCounts(tree.ActiveFeedsNode), std::make_pair(0, 0));
        // A null node reads as 0/0, so callers may pass on a failed search unchecked.
        QCOMPARE(FeedTreeModel::GetNodeCounts(nullptr), std::make_pair(0, 0));

        // The state is given as a command word, not as the "Y" and "N" of the rows. Feed 2 begins
        // inactive, so both directions are real changes.
        tree.SetNodeActive(tree.FindNodeByKind(NodeFeed, "R2"), "ACT");
        QCOMPARE(tree.FindNodeByKind(NodeFeed, "R2")->Data.Active, uint8_t(1));
        tree.SetNodeActive(tree.FindNodeByKind(NodeFeed, "R2"), "DEACT");
        QCOMPARE(tree.FindNodeByKind(NodeFeed, "R2")->Data.Active, uint8_t(0));
    }

    // The column takes the width of the widest caption with its count as they stand: a node the
    // model reports changed is measured anew, a removed one no longer counts.
    void TheColumnFollowsChangedCaptionsAndCounts()
    {
        // The view and its delegate work on this tree, and setModel takes no ownership. Declared
        // before the view, the tree is destroyed after it.
        FeedTreeModel tree;
        Build(tree, {Folder("F1", "TOP", "Outer")}, {Feed(1, "News", "F1", 5, 0), Feed(2, "Other", "F1", 1, 0)});
        QTreeView view;
        view.setModel(&tree);
        view.setItemDelegate(new FeedTreeDelegate(tree, &view));
        view.setHeaderHidden(true);
        view.header()->setSectionResizeMode(QHeaderView::ResizeToContents);
        // A stretched last section would fill the viewport, and with a single column its size
        // would then say nothing about the captions.
        view.header()->setStretchLastSection(false);
        view.resize(200, 400);
        // A tree view measures only rows that are laid out, so the feeds inside collapsed folders
        // would not count.
        view.expandAll();
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        // Views put off their layout after a change. Doing it here makes the header's size current
        // before it is read.
        const auto width = [&] {
            view.doItemsLayout();
            return view.header()->sectionSize(0);
        };
        const int narrow = width();
        QVERIFY(narrow > 0);

        TreeNode* news = tree.FindNodeByKind(NodeFeed, "R1");
        // Writing to Data tells the view nothing; the call to Changed after it is what makes the
        // new caption measured. Feed 1 also has a second copy, which keeps its short caption.
        news->Data.Caption = std::string(60, 'W');
        tree.Changed(news);
        const int captioned = width();
        QVERIFY2(captioned > narrow + 200, qPrintable(QStringLiteral("%1 %2").arg(narrow).arg(captioned)));
        // Unread items make the caption bold and add their count.
        QVERIFY(tree.UpdateFeedCounts(1, 5, 123456));
        // The mark for this count is "(123456)". Back at zero unread, both the bold face and the
        // mark go, so the width must return to exactly the earlier value.
        QVERIFY(width() > captioned);
        QVERIFY(tree.UpdateFeedCounts(1, 5, 0));
        QCOMPARE(width(), captioned);
        // Without the wide feed the column narrows; a feed added in its place is measured as itself.
        tree.DeleteNode(news);
        QCOMPARE(width(), narrow);
        // A new node may get the memory of the deleted one, so a width remembered by address alone
        // would bring the wide caption back.
        tree.AddFeedRow(Feed(3, "Late", "F1", 1, 0), PictureFeed);
        QCOMPARE(width(), narrow);
    }

    // The folders are nested three deep, F12 in F7 in F3, with F5 beside F3, and each of the three
    // nested folders holds one feed.
    void SubtreeHelpersCoverFoldersAndFeedsBelowANode()
    {
        FeedTreeModel tree;
        Build(tree, {Folder("F3", "F", "A"), Folder("F7", "F3", "B"), Folder("F12", "F7", "C"), Folder("F5", "F", "D")},
              {Feed(3, "x", "F3", 0, 0), Feed(7, "y", "F7", 0, 0), Feed(12, "z", "F12", 0, 0, "Y", "Y")});
        struct Case {
            const char* key;
            const char* folderKeys;
            int32_t folderCount;
            const char* feedIds;
            int32_t feedCount;
            int32_t folders;
        };
        // Ids come in tree order, and subfolders stand before feeds: from F3 the walk goes down
        // through F7 to F12, so 12 is met first, then 7, then 3. The collected keys begin with the
        // node's own, even for V, which is no folder row, whereas the folder count leaves the node
        // itself out: F gives 5 keys but 4 folders.
        const Case cases[] = {
            {"F5", "'F5'", 1, "", 0, 0},
            {"F12", "'F12'", 1, "12", 1, 0},
            {"F3", "'F3','F7','F12'", 3, "12,7,3", 3, 2},
            {"F", "'F','F3','F7','F12','F5'", 5, "12,7,3", 3, 4},
            {"V", "'V'", 1, "12", 1, 0},
        };
        for (const Case& c : cases) {
            const TreeNode* node = FeedTreeModel::FindNodeByKey(tree.First(), c.key);
            QVERIFY2(node, c.key);
            QCOMPARE(FeedTreeModel::CollectFolderKeys(node), std::make_pair(std::string(c.folderKeys), c.folderCount));
            QCOMPARE(FeedTreeModel::CollectFeedIds(node), std::make_pair(std::string(c.feedIds), c.feedCount));
            QCOMPARE(FeedTreeModel::CountSubtree(node), std::make_pair(c.folders, c.feedCount));
        }
        TreeNode* f3 = tree.FindNodeByKind(NodeFolder, "F3");
        TreeNode* f12 = tree.FindNodeByKind(NodeFolder, "F12");
        QVERIFY(FeedTreeModel::IsAncestor(f3, f12));
        QVERIFY(!FeedTreeModel::IsAncestor(f12, f3));
        // A node is not its own ancestor, and a null node has none.
        QVERIFY(!FeedTreeModel::IsAncestor(f3, f3));
        QVERIFY(!FeedTreeModel::IsAncestor(f3, nullptr));
        QVERIFY(FeedTreeModel::IsAncestor(tree.RootNode, f3));
    }

    // "TOP" and "F" are two names of the folders root; rows may use either as parent or folder.
    void SearchesFindNodesByKindAndKey()
    {
        FeedTreeModel tree;
        Build(tree, {Folder("F2", "F", "Two")}, {Feed(2, "Two", "F2", 0, 0, "Y", "Y")});
        QCOMPARE(tree.FindNodeByKind(NodeFolder, "TOP"), tree.FoldersNode);
        QCOMPARE(tree.FindNodeByKind(NodeFolder, "F"), tree.FoldersNode);
        QCOMPARE(tree.FindNodeByKind(NodeFolder, "F2")->Data.Caption, std::string("Two"));
        // The key exists, but on a folder, so a search for a feed finds nothing.
        QCOMPARE(tree.FindNodeByKind(NodeFeed, "F2"), nullptr);
        // The first copy in tree order is under "A"; from the folders root on, the folder's copy.
        QCOMPARE(FeedTreeModel::FindNodeByKey(tree.First(), "R2")->Parent(), tree.ActiveFeedsNode);
        QCOMPARE(FeedTreeModel::FindNodeByKey(tree.FoldersNode, "R2")->Parent()->Data.Key, std::string("F2"));
        QCOMPARE(FeedTreeModel::FindChildByKey(tree.FavouritesNode, "R2")->Parent(), tree.FavouritesNode);
        // FindChildByKey looks at direct children only. R2 is one level deeper, inside F2, where
        // FindNodeByKey found it from the same start.
        QCOMPARE(FeedTreeModel::FindChildByKey(tree.FoldersNode, "R2"), nullptr);
        QCOMPARE(FeedTreeModel::FindNodeByKey(tree.FoldersNode, "R9"), nullptr);
    }

    void ColoursFollowFocusStateAndFailing_data()
    {
        // Kinds and colours travel as int, which QTest columns hold and print as they are.
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("active");
        QTest::addColumn<bool>("failing");
        QTest::addColumn<bool>("treeHasFocus");
        QTest::addColumn<bool>("isFocused");
        QTest::addColumn<int>("colour");
        const int normal = int(NodeColour::Normal), background = int(NodeColour::Background),
                  inactive = int(NodeColour::Inactive), failing = int(NodeColour::Failing);
        // The rows fix the precedence. Failing wins for a feed whatever its focus or state; next,
        // the focused node of an unfocused tree takes Background even when inactive; then comes
        // Inactive, and Normal is left. Focus in a focused tree changes nothing here.
        QTest::newRow("active feed") << int(NodeFeed) << 1 << false << true << false << normal;
        QTest::newRow("inactive feed") << int(NodeFeed) << 0 << false << true << false << inactive;
        QTest::newRow("inactive, focused in a focused tree") << int(NodeFeed) << 0 << false << true << true << inactive;
        QTest::newRow("focused node of an unfocused tree") << int(NodeFeed) << 0 << false << false << true << background;
        QTest::newRow("failing feed") << int(NodeFeed) << 1 << true << true << false << failing;
        QTest::newRow("failing and inactive") << int(NodeFeed) << 0 << true << true << false << failing;
        QTest::newRow("failing, focused in an unfocused tree") << int(NodeFeed) << 1 << true << false << true << failing;
        QTest::newRow("a folder is never failing") << int(NodeFolder) << 1 << true << true << false << normal;
    }
    void ColoursFollowFocusStateAndFailing()
    {
        QFETCH(int, kind);
        QFETCH(int, active);
        QFETCH(bool, failing);
        QFETCH(bool, treeHasFocus);
        QFETCH(bool, isFocused);
        QFETCH(int, colour);
        TreeNodeData node;
        node.Kind = static_cast<uint8_t>(kind);
        node.Active = static_cast<uint8_t>(active);
        QCOMPARE(int(NodeTextColour(node, failing, treeHasFocus, isFocused)), colour);
    }

    void HintsAndUnreadMarks()
    {
        // The state words are stored with a capital and appear in lower case inside the brackets.
        // Parts of a hint are separated by a carriage return, a dash and a carriage return.
        const HintTexts texts{"Zdroj", "Aktivní", "Neaktivní"};
        TreeNodeData feed{"News", 3, 1, NodeFeed, "R1", 8, 8, 1};
        QCOMPARE(NodeHint(feed, true, texts, "3 položky, 1 nepřečtena"),
                 std::string("Zdroj: News [aktivní]\r-\r3 položky, 1 nepřečtena"));
        feed.Active = 0;
        QCOMPARE(NodeHint(feed, true, texts, "x"), std::string("Zdroj: News [neaktivní]\r-\rx"));
        // The hint is empty when the flag is false and for the top node. A folder has neither the
        // label nor the state in its hint, only its caption and the count text.
        QCOMPARE(NodeHint(feed, false, texts, "x"), std::string());
        const TreeNodeData top{"Tidewell", 0, 0, NodeTop, "O", 0, 0, 1};
        QCOMPARE(NodeHint(top, true, texts, "x"), std::string());
        const TreeNodeData folder{"Tools", 0, 0, NodeFolder, "F1", 6, 7, 1};
        QCOMPARE(NodeHint(folder, true, texts, "0 položek"), std::string("Tools\r-\r0 položek"));

        // A count below zero gives no mark, just as zero does.
        const std::pair<int32_t, const char*> marks[] = {{3, "(3)"}, {1, "(1)"}, {0, ""}, {-2, ""}};
        for (const auto& [unread, mark] : marks) {
            TreeNodeData node;
            node.Unread = unread;
            QCOMPARE(NodeStaticText(node), QString::fromLatin1(mark));
        }
    }

    void AKeyHasOneIconAndANewerOneReplacesIt()
    {
        QTemporaryDir folder;
        // The whole picture has one colour, so a single pixel tells which version of the file the
        // store holds.
        const auto write = [&](const QString& name, QColor colour) {
            QImage image(16, 16, QImage::Format_ARGB32);
            image.fill(colour);
            const QString path = folder.filePath(name);
            QVERIFY(image.save(path, "ICO"));
        };
        NodeIconStore icons;
        write("1.ico", Qt::red);
        QVERIFY(icons.LoadFile("R1", folder.filePath("1.ico")));
        // The second file replaces the first under the same path and the same key, so neither a
        // picture kept by path nor one kept by key may be handed out again.
        write("1.ico", Qt::green);
        QVERIFY(icons.LoadFile("R1", folder.filePath("1.ico")));
        QCOMPARE(icons.Count(), size_t(1));
        QCOMPARE(icons.Icon("R1").pixmap(16).toImage().pixelColor(8, 8), QColor(Qt::green));

        // A file that does not decode leaves the default picture.
        QFile bad(folder.filePath("2.ico"));
        QVERIFY(bad.open(QIODevice::WriteOnly));
        bad.write("not an icon at all");
        bad.close();
        QVERIFY(!icons.LoadFile("R2", bad.fileName()));
        QVERIFY(!icons.Has("R2"));
        // Equal cache keys mean the same pixmap, not just a similar one: asking for R2's own icon
        // falls back to the feed picture.
        QCOMPARE(icons.Picture(PictureOwnIcon, "R2").cacheKey(), icons.Picture(PictureFeed, "R2").cacheKey());
        QVERIFY(!icons.Picture(PictureFeed, "R2").isNull());
    }

    // The number is all that follows the first letter. One stray character, nothing at all, or a
    // value beyond 32 bits such as 99999999999 gives no number, while a minus sign is accepted.
    void KeysAndNumbers()
    {
        const std::pair<const char*, std::optional<int32_t>> cases[] = {
            {"F12", 12}, {"R7", 7}, {"F", std::nullopt}, {"TOP", std::nullopt}, {"Fx1", std::nullopt},
            {"F1x", std::nullopt}, {"F99999999999", std::nullopt}, {"F-3", -3},
        };
        for (const auto& [key, number] : cases) QCOMPARE(KeyNumber(key), number);
    }
};

// The class is declared in a source file, so its Q_OBJECT code must be included below from the
// generated .moc.
TIDEWELL_UI_TEST(FeedTree_test);

#include "FeedTree_test.moc"
