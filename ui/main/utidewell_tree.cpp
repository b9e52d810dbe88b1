// The feed tree in the window: building it from cats and feeds, the counts as refreshes and read
// states move them, the icons, hints, the expanded state kept in cats and sysreg, the delayed
// showing of the focused node, and the commands that focus the system nodes.
#include "ui/main/utidewell.h"

#include "ui_utidewell.h"

#include "ui/main/FeedTree.h"
#include "ui/main/NewsList.h"
#include "ui/main/NewsListModel.h"
#include "ui/ShownText.h"

#include <QAction>
#include <QFile>
#include <QHeaderView>
#include <QMenu>
#include <QTableView>
#include <QTreeView>

namespace tidewell {

namespace {

// The plain sysreg keys of the system nodes' expanded state.
const char* SystemNodeStateKey(const std::string& key)
{
    // A key outside these five gives nullptr, so a caller that passes just any node must test the
    // result.
    if (key == "L") return "sysnode1e";
    if (key == "A") return "sysnode2e";
    if (key == "M") return "sysnode3e";
    if (key == "V") return "sysnode4e";
    if (key == "F") return "sysnode5e";
    return nullptr;
}

}  // namespace

void Tftidewell::ConnectTree()
{
    tree_ = new FeedTreeModel(this);
    // The model may ask while dm_ is not set; then no feed counts as failing.
    tree_->IsFeedFailing = [this](int32_t id) { return dm_ && dm_->IsFeedFailing(id); };
    tree_->HintOf = [this](const TreeNode& node) { return TreeHint(node); };
    QTreeView* view = ui_->tvx;
    view->setModel(tree_);
    view->setItemDelegate(new FeedTreeDelegate(*tree_, view));
    view->setHeaderHidden(true);
    view->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    view->header()->setStretchLastSection(false);
    view->setIconSize(QSize(16, 16));
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view->setSelectionMode(QAbstractItemView::SingleSelection);
    view->setExpandsOnDoubleClick(true);
    // The selection colours: the focused tree and the tree without the focus.
    QPalette palette = view->palette();
    palette.setColor(QPalette::Active, QPalette::Highlight, QColor(0x17, 0x4F, 0x8C));
    palette.setColor(QPalette::Inactive, QPalette::Highlight, QColor(0x1E, 0x64, 0xB1));
    palette.setColor(QPalette::Inactive, QPalette::HighlightedText, palette.color(QPalette::Active, QPalette::Base));
    view->setPalette(palette);

    // Each focus change restarts this one-shot wait, so running through the tree with the arrow
    // keys shows just the node where the focus rests. Moves at 0, 100 and 200 ms give one timeout,
    // at about 350 ms.
    tvchange.setSingleShot(true);
    tvchange.setInterval(150);
    connect(&tvchange, &QTimer::timeout, this, &Tftidewell::tvchangeTimer);
    // The selection model is made by setModel, so this must come after it; another setModel would
    // bring a new selection model without this connection. The action states follow at once, while
    // the content waits for tvchange.
    connect(view->selectionModel(), &QItemSelectionModel::currentChanged, this, [this] {
        tvchange.stop();
        tvchange.start();
        UpdateActionStates();
    });
    // These signals also come from expand calls made in code, which is why TreeNodeExpanded checks
    // TreeReady.
    connect(view, &QTreeView::expanded, this, [this](const QModelIndex& index) { TreeNodeExpanded(index, true); });
    connect(view, &QTreeView::collapsed, this, [this](const QModelIndex& index) { TreeNodeExpanded(index, false); });
    // Right click focuses the node under the pointer, then opens the tree's menu.
    connect(view, &QWidget::customContextMenuRequested, this, [this, view](const QPoint& at) {
        // The position is in viewport coordinates, as indexAt expects. A click below the last node
        // gives an invalid index and keeps the focus where it was.
        const QModelIndex index = view->indexAt(at);
        if (index.isValid()) view->setCurrentIndex(index);
        Menu(QStringLiteral("poptree"))->popup(view->viewport()->mapToGlobal(at));
    });

    const std::pair<const char*, void (Tftidewell::*)()> handlers[] = {
        {"a_home", &Tftidewell::a_homeExecute},       {"a_global", &Tftidewell::a_globalExecute},
        {"a_folders", &Tftidewell::a_foldersExecute}, {"a_active", &Tftidewell::a_activeExecute},
        {"a_fav", &Tftidewell::a_favExecute},         {"a_marked", &Tftidewell::a_markedExecute},
        {"a_locatefeed", &Tftidewell::a_locatefeedExecute},
        {"a_locatefolder", &Tftidewell::a_locatefolderExecute},
    };
    for (const auto& [name, handler] : handlers)
        connect(Action(QString::fromLatin1(name)), &QAction::triggered, this, handler);
}

FeedTreeView* Tftidewell::tvx() const
{
    return ui_->tvx;
}

TreeNode* Tftidewell::RootNode() const { return tree_->RootNode; }
TreeNode* Tftidewell::AllItemsNode() const { return tree_->AllItemsNode; }
TreeNode* Tftidewell::ActiveFeedsNode() const { return tree_->ActiveFeedsNode; }
TreeNode* Tftidewell::MarkedNode() const { return tree_->MarkedNode; }
TreeNode* Tftidewell::FavouritesNode() const { return tree_->FavouritesNode; }
TreeNode* Tftidewell::FoldersNode() const { return tree_->FoldersNode; }

TreeNode* Tftidewell::FocusedTreeNode() const
{
    return tree_->NodeAt(ui_->tvx->currentIndex());
}

void Tftidewell::FocusTreeNode(TreeNode* node)
{
    // A failed lookup can be passed straight in: null leaves the focus alone. Otherwise a change
    // of the current index starts tvchange, so the content follows later unless the caller shows
    // it sooner.
    if (!node) return;
    const QModelIndex index = tree_->IndexOf(node);
    ui_->tvx->setCurrentIndex(index);
    ui_->tvx->scrollTo(index);
}

std::optional<TreeNodeKeys> Tftidewell::FocusedNode() const
{
    const TreeNode* node = tree_ ? FocusedTreeNode() : nullptr;
    if (!node) return std::nullopt;
    // A feed can have nodes in several places with the same key, so the parent's key is kept to
    // tell them apart. It stays empty for a node without a parent.
    TreeNodeKeys keys{node->Data.Key, {}};
    if (node->Parent()) keys.ParentKey = node->Parent()->Data.Key;
    return keys;
}

bool Tftidewell::FocusedNodeActive() const
{
    const TreeNode* node = tree_ ? FocusedTreeNode() : nullptr;
    // With no tree or no focused node the answer is true; otherwise just the value 1 counts as
    // active.
    return !node || node->Data.Active == 1;
}

// ---------------------------------------------------------------------------------------------
// Building

void Tftidewell::BuildTree()
{
    // While this is false, the expand calls below do not write their state back through
    // TreeNodeExpanded.
    TreeReady = false;
    // Sorting is off during the load and done once per parent afterwards, instead of at each added
    // row.
    tree_->SortOnAdd = false;
    tree_->AddFixedNodes({Text("snode0"), Text("snode1"), Text("snode2"), Text("snode3"), Text("snode4"),
                          Text("snode5")});
    FocusTreeNode(tree_->RootNode);
    ui_->tvx->expand(tree_->IndexOf(tree_->RootNode));
    // Folders go in before feeds, because a feed row names the folder it belongs to by treeid.
    LoadFolderNodes();
    LoadFeedNodes();
    for (TreeNode* node : {tree_->ActiveFeedsNode, tree_->FavouritesNode, tree_->FoldersNode}) tree_->SortChildren(node);

    // The folders' order and expanded state.
    try {
        vellum::TVellumTable& cats = dm_->cats;
        // A second pass over cats, after both loads, so that each folder is sorted with its
        // subfolders and feeds in place. If reading fails midway, the folders not reached stay
        // unsorted and collapsed, and the build goes on.
        for (cats.First(); !cats.Eof(); cats.Next()) {
            TreeNode* node = tree_->FindNodeByKind(NodeFolder, cats.FieldByName("treeid")->AsString());
            if (!node) continue;
            tree_->SortChildren(node);
            if (cats.FieldByName("expa")->AsInteger() == 1) ui_->tvx->expand(tree_->IndexOf(node));
        }
    } catch (const std::exception&) {
        AddLog(2, Text("err1"));
    }
    // The root is missing here because it was expanded above without a stored state. Any stored
    // value other than "1" leaves the node as it is.
    for (TreeNode* node : {tree_->AllItemsNode, tree_->ActiveFeedsNode, tree_->MarkedNode, tree_->FavouritesNode,
                           tree_->FoldersNode})
        if (dm_->ReadSysValue(SystemNodeStateKey(node->Data.Key)) == "1") ui_->tvx->expand(tree_->IndexOf(node));
    // From here on a single added node is sorted in as it comes, and the user's expanding and
    // collapsing is stored.
    tree_->SortOnAdd = true;
    TreeReady = true;
}

void Tftidewell::LoadFolderNodes()
{
    // Clearing first keeps a repeated load from doubling the folders. Feed nodes under them go
    // too, so LoadFeedNodes has to run afterwards.
    tree_->DeleteChildren(tree_->FoldersNode);
    try {
        vellum::TVellumTable& cats = dm_->cats;
        for (cats.First(); !cats.Eof(); cats.Next()) {
            FolderRow row;
            row.TreeId = cats.FieldByName("treeid")->AsString();
            row.Parent = cats.FieldByName("parent")->AsString();
            row.Title = cats.FieldByName("title")->AsString();
            row.Cnt = cats.FieldByName("cnt")->AsInteger();
            row.Cntn = cats.FieldByName("cntn")->AsInteger();
            row.Expa = cats.FieldByName("expa")->AsInteger();
            const QString icon = QString::fromStdString(state_.IconFile(row.TreeId));
            // The file must both exist and load; an unreadable picture falls back to the common
            // folder icon.
            const bool own = QFile::exists(icon) && tree_->Icons.LoadFile(row.TreeId, icon);
            tree_->AddFolderRow(row, own ? PictureOwnIcon : PictureFolder);
            // A key from which KeyNumber gets no number still has its node, but no title is handed
            // to dm_.
            if (const std::optional<int32_t> number = KeyNumber(row.TreeId)) dm_->SetFolderTitle(*number, row.Title);
        }
    } catch (const std::exception&) {
        AddLog(2, Text("err1"));
    }
}

void Tftidewell::LoadFeedNodes()
{
    vellum::TVellumTable& feeds = dm_->feeds;
    try {
        for (feeds.First(); !feeds.Eof(); feeds.Next()) {
            FeedRow row;
            row.Id = feeds.FieldByName("id")->AsInteger();
            row.Title = feeds.FieldByName("title")->AsString();
            row.TreeId = feeds.FieldByName("treeid")->AsString();
            row.Active = feeds.FieldByName("active")->AsString();
            row.IsFav = feeds.FieldByName("isfav")->AsString();
            row.Cnt = feeds.FieldByName("cnt")->AsInteger();
            row.Cntn = feeds.FieldByName("cntn")->AsInteger();
            row.Ecnt = feeds.FieldByName("ecnt")->AsInteger();
            // Feed 12 has the key "R12", for its picture as well as its nodes. AddFeedNode and
            // SetFeedIcon build the same key, and the three must stay alike for a picture to be
            // found.
            const std::string key = "R" + std::to_string(row.Id);
            const QString icon = QString::fromStdString(state_.IconFile(row.Id));
            const bool own = QFile::exists(icon) && tree_->Icons.LoadFile(key, icon);
            tree_->AddFeedRow(row, own ? PictureOwnIcon : PictureFeed);
            dm_->SetFeedTitle(row.Id, row.Title);
            // Restores the failing mark from the stored count: 0 or 1 leaves the feed unmarked, 2
            // and above marks it. The model asks for it through IsFeedFailing.
            if (row.Ecnt >= 2) dm_->SetFeedFailing(row.Id, true);
        }
    } catch (const std::exception&) {
        AddLog(2, Text("err4"));
    }
    try {
        // The walk leaves the cursor past the last row, so it is put back on the first. A failure
        // here is ignored, since the nodes are already built.
        feeds.First();
    } catch (const std::exception&) {
    }
}

void Tftidewell::FocusTreePosition(const std::string& position)
{
    // The position is a node key, optionally followed by a semicolon and the parent's key. "R12;F"
    // gives the key "R12" and the parent "F", so the feed is looked for from the folders node and
    // not among the favourites. Without a semicolon the whole text is the key.
    const size_t semicolon = position.find(';');
    const std::string key = position.substr(0, semicolon);
    const std::string parentKey = semicolon == std::string::npos ? std::string() : position.substr(semicolon + 1);
    TreeNode* from = tree_->RootNode;
    // With no parent key the search covers the tree from the root. A named parent that no longer
    // exists does not widen the search: from becomes null and the root gets the focus.
    if (!parentKey.empty()) from = FeedTreeModel::FindNodeByKey(tree_->RootNode, parentKey);
    TreeNode* node = from ? FeedTreeModel::FindNodeByKey(from, key) : nullptr;
    FocusTreeNode(node ? node : tree_->RootNode);
}

TreeNode* Tftidewell::AddTreeNode(TreeNode* parent, const std::string& caption, const std::string& key, uint8_t kind,
                                  int32_t total, int32_t unread, int32_t image, int32_t selected, uint8_t active)
{
    return tree_->AddTreeNode(parent, caption, key, kind, total, unread, image, selected, active);
}

TreeNode* Tftidewell::AddFeedNode(const std::string& idText, const std::string& title, const std::string& folderKey,
                                  const std::string& activeText, const std::string& favouriteText, int32_t id,
                                  int32_t total, int32_t unread, TreeNode* folderNode)
{
    const std::string key = "R" + idText;
    const QString icon = QString::fromStdString(state_.IconFile(idText));
    const bool own = QFile::exists(icon) && tree_->Icons.LoadFile(key, icon);
    // Nodes added before the program has started are not sorted in one by one. The flag keeps this
    // value after the call, so it also governs later adds.
    tree_->SortOnAdd = state_.Started;
    return tree_->AddFeedNode(idText, title, folderKey, activeText, favouriteText, id, total, unread, folderNode,
                              own ? PictureOwnIcon : PictureFeed);
}

// ---------------------------------------------------------------------------------------------
// Counts

void Tftidewell::AddToNodeCounts(int32_t, TreeNode* node, int32_t totalDelta, int32_t unreadDelta,
                                 const std::string& favourites, const std::string& active,
                                 const std::string& allItems)
{
    tree_->AddToNodeCounts(node, totalDelta, unreadDelta, favourites, active, allItems);
}

std::pair<int32_t, int32_t> Tftidewell::GetNodeCounts(const TreeNode* node) const
{
    return FeedTreeModel::GetNodeCounts(node);
}

void Tftidewell::SetNodeCounts(TreeNode* node, int32_t total, int32_t unread)
{
    tree_->SetNodeCounts(node, total, unread);
}

void Tftidewell::UpdateFeedCounts(int32_t feedId, int32_t total, int32_t unread)
{
    // dm_ gets the new counts only if the model's update returns true.
    if (tree_->UpdateFeedCounts(feedId, total, unread)) dm_->SetFeedCounts(feedId, total, unread);
}

void Tftidewell::AdjustFeedCounts(int32_t feedId, int32_t totalDelta, int32_t unreadDelta)
{
    // Takes differences where UpdateFeedCounts takes whole values, and does not pass them on to
    // dm_ here.
    tree_->AdjustFeedCounts(feedId, totalDelta, unreadDelta);
}

void Tftidewell::RefreshMarkedCounts()
{
    // Asks dm_ for the whole counts and overwrites the node's, which also removes any drift left
    // by AddMarkedCounts.
    int32_t total = 0, unread = 0;
    dm_->GetMarkedCounts(total, unread);
    tree_->SetNodeCounts(tree_->MarkedNode, total, unread);
}

void Tftidewell::AddMarkedCounts(int32_t totalDelta, int32_t unreadDelta)
{
    TreeNode* marked = tree_->MarkedNode;
    if (!marked) return;
    // Shifts the shown counts without asking dm_: 10 total and 4 unread with deltas of 1 and -1
    // become 11 and 3.
    tree_->SetNodeCounts(marked, marked->Data.Total + totalDelta, marked->Data.Unread + unreadDelta);
}

void Tftidewell::ShowFocusedCounts()
{
    const auto [total, unread] = FeedTreeModel::GetNodeCounts(FocusedTreeNode());
    ShowListCounts(total, unread);
}

void Tftidewell::SetNodeActive(TreeNode* node, const std::string& status)
{
    tree_->SetNodeActive(node, status);
}

void Tftidewell::SetFeedIcon(int32_t feedId)
{
    const std::string key = "R" + std::to_string(feedId);
    const QString icon = QString::fromStdString(state_.IconFile(feedId));
    // A newer icon replaces the older one of the same key.
    const bool own = QFile::exists(icon) && tree_->Icons.LoadFile(key, icon);
    const int32_t picture = own ? PictureOwnIcon : PictureFeed;
    // The walk covers the whole tree and does not stop at the first match, because the same feed
    // can stand under several parents.
    tree_->ForEach([&](TreeNode* node) {
        if (node->Data.Key != key) return;
        node->Data.ImageIndex = picture;
        node->Data.SelectedIndex = picture;
        tree_->Changed(node);
    });
}

void Tftidewell::RetitleFeedNodes(int32_t feedId, const std::string& title)
{
    // Taken first: sorting moves nodes under the walk.
    std::vector<TreeNode*> nodes;
    tree_->ForEachFeedNode(feedId, [&](TreeNode* node) {
        // Nodes that already carry the title are left out, so an unchanged title ends the method
        // early without sorting or redrawing.
        if (node->Data.Caption != title) nodes.push_back(node);
    });
    for (TreeNode* node : nodes) {
        node->Data.Caption = title;
        tree_->Changed(node);
        // The caption decides the place among the siblings, so each parent is sorted again. The
        // collected pointers hold because sorting moves nodes and does not replace them.
        tree_->SortChildren(node->Parent());
    }
    if (nodes.empty()) return;
    // The nodes of one feed share their key, so the first one is enough to tell whether this feed
    // is being shown.
    if (state_.CurrentNodeKey == nodes.front()->Data.Key) {
        ShowNodeTitles(NodeView{NodeFeed, state_.CurrentNodeKey, title});
        ShowFeedInfo(feedId);
    }
    // The list's feed column and the shown item's feed read the title when drawn.
    ui_->dlist->viewport()->update();
    // The current item can belong to this feed while a folder or system node is shown, so this
    // test is separate from the one on CurrentNodeKey. Row gives null when there is no such row.
    if (const ListRow* row = listModel_->Row(CurrentListRow()); row && row->FeedId == feedId) {
        SetValueText(ui_->lb_src, ShownLine(title));
        ui_->lb_src->setToolTip(PlainHint(std::string_view(title)));
        // A folder's list shows the current item's feed in the info panel.
        if (infoFeed_) ShowFeedInfo(feedId);
    }
}

// ---------------------------------------------------------------------------------------------
// Searching

TreeNode* Tftidewell::FindNodeByKind(uint8_t kind, const std::string& key) const
{
    return tree_->FindNodeByKind(kind, key);
}

TreeNode* Tftidewell::FindNodeByKey(TreeNode* start, const std::string& key) const
{
    return FeedTreeModel::FindNodeByKey(start, key);
}

TreeNode* Tftidewell::FindChildByKey(const TreeNode* parent, const std::string& key) const
{
    return FeedTreeModel::FindChildByKey(parent, key);
}

void Tftidewell::LocateNode(const std::string& key)
{
    if (dm_->fdata.IsEmpty()) return;
    // The search starts at the folders node, so a feed is located in its folder even if it also
    // stands among the favourites or active feeds.
    TreeNode* node = FeedTreeModel::FindNodeByKey(tree_->FoldersNode, key);
    if (!node) return;
    FocusTreeNode(node);
    // Triggered explicitly because focusing the node that already has the focus sends no
    // currentChanged, and the list would stay as it was.
    Action(QStringLiteral("a_reloadlist"))->trigger();
}

std::pair<std::string, int32_t> Tftidewell::CollectFolderKeys(const TreeNode* node) const
{
    return FeedTreeModel::CollectFolderKeys(node);
}

std::pair<std::string, int32_t> Tftidewell::CollectFeedIds(const TreeNode* node) const
{
    return FeedTreeModel::CollectFeedIds(node);
}

std::pair<int32_t, int32_t> Tftidewell::CountSubtree(const TreeNode* node) const
{
    return FeedTreeModel::CountSubtree(node);
}

bool Tftidewell::IsAncestor(const TreeNode* node, const TreeNode* other) const
{
    return FeedTreeModel::IsAncestor(node, other);
}

// ---------------------------------------------------------------------------------------------
// Events

std::string Tftidewell::TreeHint(const TreeNode& node) const
{
    const HintTexts texts{Text("feed"), Text("active"), Text("inactive")};
    return NodeHint(node.Data, state_.Settings().treehints, texts,
                    CountsText(state_.Texts, state_.Settings().maxlinesinlist, node.Data.Total, node.Data.Unread));
}

void Tftidewell::TreeNodeExpanded(const QModelIndex& index, bool expanded)
{
    // Expanding done by BuildTree arrives here too; without this test it would be stored as if the
    // user had done it.
    if (!TreeReady) return;
    const TreeNode* node = tree_->NodeAt(index);
    if (!node) return;
    // Folders keep their state in cats, system nodes in sysreg. A node that is neither, such as a
    // feed, stores nothing.
    if (node->Data.Kind == NodeFolder)
        dm_->SetFolderExpanded(node->Data.Key, expanded);
    else if (const char* key = SystemNodeStateKey(node->Data.Key); key && node->Data.Kind != NodeFeed)
        dm_->WriteSysValue(key, expanded ? "1" : "0");
}

void Tftidewell::tvchangeTimer()
{
    tvchange.stop();
    // Focus changes made while the program is still starting do not show a node.
    if (!state_.Started) return;
    ColumnsRebuilding = true;
    TreeNode* node = FocusedTreeNode();
    // ShowFocusedNode may have shown this node while the timer was running; comparing with
    // LastShownNode avoids showing it twice.
    if (node && node != LastShownNode) {
        if (ui_->search_panel->isVisible()) Action(QStringLiteral("a_search"))->trigger();
        LastShownNode = node;
        ShowNode(node->Data);
    }
    ColumnsRebuilding = false;
}

void Tftidewell::ShowFocusedNode()
{
    // The tree redraws only what changed: nodes whose record changed say so, and a change of
    // focus repaints the view.
    ui_->tvx->setFocus();
    // Shows the node even if it was the last one shown, unlike tvchangeTimer. Recording it in
    // LastShownNode keeps a timer still pending from repeating the work.
    if (TreeNode* node = FocusedTreeNode()) {
        LastShownNode = node;
        ShowNode(node->Data);
    }
}

void Tftidewell::FocusSystemNode(TreeNode* node)
{
    // The focus moves first, so that the reload triggered below already finds the new node
    // focused.
    FocusTreeNode(node);
    ui_->tvx->setFocus();
    Action(QStringLiteral("a_reloadlist"))->trigger();
}

void Tftidewell::a_homeExecute() { FocusSystemNode(tree_->RootNode); }
void Tftidewell::a_globalExecute() { FocusSystemNode(tree_->AllItemsNode); }
void Tftidewell::a_foldersExecute() { FocusSystemNode(tree_->FoldersNode); }
void Tftidewell::a_activeExecute() { FocusSystemNode(tree_->ActiveFeedsNode); }
void Tftidewell::a_favExecute() { FocusSystemNode(tree_->FavouritesNode); }
void Tftidewell::a_markedExecute() { FocusSystemNode(tree_->MarkedNode); }

void Tftidewell::a_locatefeedExecute()
{
    // Tested before the field is read, since an empty fdata has no current item to take the feed
    // from.
    if (dm_->fdata.IsEmpty()) return;
    LocateNode("R" + dm_->fdata.FieldByName("feedid")->AsString());
}

void Tftidewell::a_locatefolderExecute()
{
    if (dm_->fdata.IsEmpty()) return;
    const std::string folder = dm_->fdata.FieldByName("treeid")->AsString();
    // An item filed at the top level has no folder node of its own, so the folders node "F" is
    // located instead.
    LocateNode(IsTopLevelKey(folder) ? "F" : folder);
}

// ---------------------------------------------------------------------------------------------
// The node shown: header, info panel, home page and list (utidewell_content.cpp).

void Tftidewell::ShowNode(const TreeNodeData& node)
{
    ShowNodeView(NodeView{node.Kind, node.Key, node.Caption, node.Total, node.Unread, node.SelectedIndex});
}

}  // namespace tidewell
