/*
 * Keeps feeds and folders as a tree of nodes and shows it through Qt's model, delegate and view
 * classes. A node owns its children and points back at its parent; model indexes carry the node's
 * address, so rows are added, removed and moved between Qt's begin and end calls. A feed can stand
 * under a folder and again, with the same key, under the active and favourites nodes, so a count
 * change visits each copy and passes the difference to that copy's parent. The delegate caches row
 * sizes per node and drops them on the model's signals, so a change of node data has to end in
 * Changed.
 */
#include "ui/main/FeedTree.h"

#include "reader/rssglobal.h"
#include "ui/ports/Icons.h"
#include "ui/QtText.h"
#include "ui/ShownText.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QDragMoveEvent>
#include <QFontMetrics>
#include <QImageReader>
#include <QLocale>
#include <QMimeData>
#include <QPainter>
#include <QPixmap>

#include <algorithm>
#include <charconv>

namespace tidewell {

namespace {

// Icon files come from feeds' sites: a decoded picture above this many megabytes is refused.
constexpr int IconAllocationLimitMb = 8;

}  // namespace

// The row is searched for among the siblings instead of being stored, so inserting, removing and
// sorting need no renumbering. The price is a search as long as the row is deep in its parent. The
// top node has no parent and gives 0.
int TreeNode::Row() const
{
    if (!parent_) return 0;
    const auto& siblings = parent_->children_;
    for (size_t i = 0; i < siblings.size(); ++i)
        if (siblings[i].get() == this) return static_cast<int>(i);
    return 0;
}

int TreeNode::Level() const
{
    int level = 0;
    for (const TreeNode* up = parent_; up; up = up->parent_) ++level;
    return level;
}

// Skips the first character and demands that all the rest is one number: "R42" gives 42, while
// "R", "R42x" and a number too large for 32 bits give nothing.
std::optional<int32_t> KeyNumber(const std::string& key)
{
    if (key.size() < 2) return std::nullopt;
    int32_t number = 0;
    const char* first = key.data() + 1;
    const char* last = key.data() + key.size();
    const auto [end, error] = std::from_chars(first, last, number);
    if (error != std::errc() || end != last) return std::nullopt;
    return number;
}

bool IsTopLevelKey(const std::string& key)
{
    return key == "TOP" || key == "F";
}

// The leading digit puts folders before feeds whatever their captions: folder "Zoo" compares as
// "1Zoo" and feed "Alpha" as "2Alpha", so "Zoo" comes first.
QString NodeSortText(const TreeNodeData& node)
{
    return (node.Kind == NodeFeed ? QStringLiteral("2") : QStringLiteral("1")) + Qs(node.Caption);
}

// Captions that differ in case alone compare as equal here; the stable sort in SortChildren then
// leaves them in their present order.
QCollator NodeCollator()
{
    QCollator collator{QLocale()};
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    return collator;
}

bool NodeLess(const QCollator& collator, const TreeNodeData& a, const TreeNodeData& b)
{
    return collator.compare(NodeSortText(a), NodeSortText(b)) < 0;
}

QString NodeStaticText(const TreeNodeData& node)
{
    return node.Unread > 0 ? QStringLiteral("(%1)").arg(node.Unread) : QString();
}

// The order of the tests is the priority. A failing feed keeps its warning colour even when it is
// inactive or is the current node of a tree without focus; the current node of such a tree takes
// the background colour before its inactive state is looked at.
NodeColour NodeTextColour(const TreeNodeData& node, bool failing, bool treeHasFocus, bool isFocused)
{
    if (node.Kind == NodeFeed && failing) return NodeColour::Failing;
    if (!treeHasFocus && isFocused) return NodeColour::Background;
    if (node.Active == 0) return NodeColour::Inactive;
    return NodeColour::Normal;
}

std::string NodeHint(const TreeNodeData& node, bool hintsOn, const HintTexts& texts, const std::string& countsText)
{
    if (!hintsOn || node.Kind == NodeTop) return {};
    if (node.Kind == NodeFeed) {
        // The status is lowered through QString because that handles letters outside ASCII as
        // well, which a bytewise conversion of the localised text would not.
        const std::string status = (node.Active == 1 ? texts.Active : texts.Inactive);
        return texts.Feed + ": " + node.Caption + " [" + QString::fromStdString(status).toLower().toStdString() +
               "]\r-\r" + countsText;
    }
    return node.Caption + "\r-\r" + countsText;
}

// ---------------------------------------------------------------------------------------------
// Icons

const char* FixedPictureName(int32_t index)
{
    // Picture 4 is not used by any node.
    static constexpr const char* names[] = {"tidewell", "favourites", "active-feeds", "marked",     "",
                                            "all-items", "folder",    "folder-open",  "feed"};
    return index >= 0 && index < 9 ? names[index] : "";
}

// A file without a readable picture also removes the icon stored earlier under the key, so Picture
// falls back to the general feed or folder picture instead of showing an outdated one.
bool NodeIconStore::LoadFile(const std::string& key, const QString& path)
{
    QImageReader reader(path);
    reader.setAllocationLimit(IconAllocationLimitMb);
    // An icon file holds several sizes: the one nearest 16 pixels draws best in the tree.
    QImage best;
    do {
        const QImage image = reader.read();
        if (image.isNull()) break;
        // Only a strictly nearer width replaces the best so far: widths 32, 16 and 48 end with 16,
        // and of 12 and 20, both 4 away, the one read first stays. An unreadable picture ends the
        // loop but keeps what was found before it.
        if (best.isNull() || std::abs(image.width() - 16) < std::abs(best.width() - 16)) best = image;
    } while (reader.jumpToNextImage());
    if (best.isNull()) {
        Remove(key);
        return false;
    }
    Set(key, QIcon(QPixmap::fromImage(best)));
    return true;
}

void NodeIconStore::Set(const std::string& key, const QIcon& icon)
{
    icons_.insert(Qs(key), icon);
}

void NodeIconStore::Remove(const std::string& key)
{
    icons_.remove(Qs(key));
}

// A node may ask for its own icon before one was loaded, or after it was removed. The key then
// decides the substitute: "R" followed by anything is a feed, everything else gets the folder
// picture.
QIcon NodeIconStore::Picture(int32_t index, const std::string& key) const
{
    if (index == PictureOwnIcon) {
        const auto found = icons_.constFind(Qs(key));
        if (found != icons_.cend()) return *found;
        index = key.size() > 1 && key[0] == 'R' ? PictureFeed : PictureFolder;
    }
    return ProgramIcon(FixedPictureName(index));
}

// ---------------------------------------------------------------------------------------------
// The model

FeedTreeModel::FeedTreeModel(QObject* parent) : QAbstractItemModel(parent), collator_(NodeCollator()) {}

FeedTreeModel::~FeedTreeModel() = default;

// The fixed node pointers, folders_ and unsorted_ hold plain addresses of nodes owned by top_, so
// they are emptied in the same reset that destroys the nodes.
void FeedTreeModel::Clear()
{
    beginResetModel();
    top_.clear();
    RootNode = AllItemsNode = ActiveFeedsNode = MarkedNode = FavouritesNode = FoldersNode = nullptr;
    folders_.clear();
    unsorted_.clear();
    endResetModel();
}

// Null stands for the invisible level above the top node. NodeAt gives null for Qt's invalid root
// index, so index() and rowCount() need no special case for it.
const std::vector<std::unique_ptr<TreeNode>>& FeedTreeModel::ChildrenOf(const TreeNode* node) const
{
    return node ? node->children_ : top_;
}

// A null parent means a new tree: whatever stood before is destroyed. Otherwise the node goes to
// the end of its parent's children, unsorted and without touching any counts; AddFeedNode does
// both afterwards. The returned address stays good until the node is deleted, since sorting and
// moving shift the owning pointers and not the nodes.
TreeNode* FeedTreeModel::AddTreeNode(TreeNode* parent, const std::string& caption, const std::string& key,
                                     uint8_t kind, int32_t total, int32_t unread, int32_t image, int32_t selected,
                                     uint8_t active)
{
    auto node = std::make_unique<TreeNode>();
    node->Data = TreeNodeData{caption, total, unread, kind, key, image, selected, active};
    TreeNode* made = node.get();
    if (!parent) {
        // The tree's single top node.
        beginResetModel();
        top_.clear();
        folders_.clear();
        unsorted_.clear();
        top_.push_back(std::move(node));
        endResetModel();
        return made;
    }
    const int row = static_cast<int>(parent->children_.size());
    beginInsertRows(IndexOf(parent), row, row);
    node->parent_ = parent;
    parent->children_.push_back(std::move(node));
    // Folders are also listed by key, so FindNodeByKind need not walk the tree for each feed
    // loaded. Several nodes may share a key; the lookup then returns the one added first among
    // those remaining.
    if (kind == NodeFolder) folders_[key].push_back(made);
    endInsertRows();
    return made;
}

// The top node has to be first, because adding it clears the tree and the others hang under it.
// The order of the calls is also the order of the rows, as nothing here sorts them.
void FeedTreeModel::AddFixedNodes(const std::array<std::string, 6>& captions)
{
    RootNode = AddTreeNode(nullptr, captions[0], "O", NodeTop, 0, 0, PictureTop, PictureTop, 1);
    AllItemsNode = AddTreeNode(RootNode, captions[1], "L", NodeAllItems, 0, 0, PictureAllItems, PictureAllItems, 1);
    ActiveFeedsNode = AddTreeNode(RootNode, captions[2], "A", NodeActiveFeeds, 0, 0, PictureActive, PictureActive, 1);
    MarkedNode = AddTreeNode(RootNode, captions[3], "M", NodeMarked, 0, 0, PictureMarked, PictureMarked, 1);
    FavouritesNode =
        AddTreeNode(RootNode, captions[4], "V", NodeFavourites, 0, 0, PictureFavourites, PictureFavourites, 1);
    FoldersNode = AddTreeNode(RootNode, captions[5], "F", NodeFolders, 0, 0, PictureFolder, PictureFolderOpen, 1);
}

void FeedTreeModel::DeleteChildren(TreeNode* node)
{
    if (!node || node->children_.empty()) return;
    // Forgetting comes before the nodes are destroyed, because it reads their kind and climbs
    // their parent pointers.
    for (const auto& child : node->children_) Forget(child.get());
    beginRemoveRows(IndexOf(node), 0, static_cast<int>(node->children_.size()) - 1);
    node->children_.clear();
    endRemoveRows();
}

// The top node is refused, having no parent to be taken from; Clear removes it. Counts are left
// alone, so the parent and the fixed nodes still include the removed feed until they are adjusted.
void FeedTreeModel::DeleteNode(TreeNode* node)
{
    if (!node || !node->parent_) return;
    Forget(node);
    TreeNode* parent = node->parent_;
    const int row = node->Row();
    beginRemoveRows(IndexOf(parent), row, row);
    parent->children_.erase(parent->children_.begin() + row);
    endRemoveRows();
}

// Moves a node with its whole subtree to the end of the new parent's children, without sorting or
// adjusting counts. A node cannot go under itself or its own descendant, which would cut the
// subtree off from the tree in a ring.
bool FeedTreeModel::MoveNode(TreeNode* node, TreeNode* newParent)
{
    if (!node || !newParent || !node->parent_ || node == newParent || IsAncestor(node, newParent)) return false;
    TreeNode* oldParent = node->parent_;
    const int row = node->Row();
    // Qt counts the destination before the node is taken out. Moving row 0 within a parent of
    // three gives destination 3, which is the end; moving row 2 there would change nothing, so
    // beginMoveRows refuses it and the method returns false.
    const int destination = static_cast<int>(newParent->children_.size());
    if (!beginMoveRows(IndexOf(oldParent), row, row, IndexOf(newParent), destination)) return false;
    std::unique_ptr<TreeNode> owned = std::move(oldParent->children_[static_cast<size_t>(row)]);
    oldParent->children_.erase(oldParent->children_.begin() + row);
    owned->parent_ = newParent;
    newParent->children_.push_back(std::move(owned));
    endMoveRows();
    return true;
}

// The picture number matters only as a choice between the folder's own icon and the standard pair.
// Any other value gives the closed folder normally and the open one when selected.
TreeNode* FeedTreeModel::AddFolderRow(const FolderRow& row, int32_t picture)
{
    TreeNode* parent = FindNodeByKind(NodeFolder, row.Parent);
    // A folder whose parent was not loaded before it goes under the folders root with its feeds.
    if (!parent) parent = FoldersNode;
    const int32_t selected = picture == PictureOwnIcon ? PictureOwnIcon : PictureFolderOpen;
    return AddTreeNode(parent, row.Title, row.TreeId, NodeFolder, row.Cnt, row.Cntn,
                       picture == PictureOwnIcon ? PictureOwnIcon : PictureFolder, selected, 1);
}

TreeNode* FeedTreeModel::AddFeedRow(const FeedRow& row, int32_t picture)
{
    return AddFeedNode(std::to_string(row.Id), row.Title, row.TreeId, row.Active, row.IsFav, row.Id, row.Cnt, row.Cntn,
                       nullptr, picture);
}

// Adds the feed under its folder and, when the flags are "Y", a copy under the favourites and
// active nodes. A given folderNode wins over folderKey, and a folder that is not found falls back
// to the folders root. The result is the node under the folder; the copies are reached through
// their shared key.
TreeNode* FeedTreeModel::AddFeedNode(const std::string& idText, const std::string& title, std::string folderKey,
                                     const std::string& activeText, const std::string& favouriteText, int32_t,
                                     int32_t total, int32_t unread, TreeNode* folderNode, int32_t picture)
{
    if (folderKey == "TOP") folderKey = "F";
    TreeNode* parent = folderNode;
    if (!parent) parent = FindNodeByKind(NodeFolder, folderKey);
    if (!parent) parent = FoldersNode;
    const std::string key = "R" + idText;
    const uint8_t active = IsTrue(activeText) ? 1 : 0;
    TreeNode* node = AddTreeNode(parent, title, key, NodeFeed, total, unread, picture, picture, active);
    SortAfterAdd(parent);
    // This one call counts the feed for its folder, the node of all items and, by the flags,
    // favourites and active feeds. The copies made below must not count again: a feed with 10
    // items, 3 unread, adds 10 and 3 to each of those nodes once.
    AddToNodeCounts(parent, total, unread, favouriteText, activeText, "Y");
    const auto copy = [&](TreeNode* under) {
        AddTreeNode(under, title, key, NodeFeed, total, unread, picture, picture, active);
        SortAfterAdd(under);
    };
    if (favouriteText == "Y") copy(FavouritesNode);
    if (activeText == "Y") copy(ActiveFeedsNode);
    return node;
}

// While sorting is held back, the parent is only noted. Because unsorted_ is a set, 500 feeds
// added to one folder cost one sort at the release instead of 500.
void FeedTreeModel::SortAfterAdd(TreeNode* parent)
{
    if (!SortOnAdd) return;
    if (sortHolds_ > 0)
        unsorted_.insert(parent);
    else
        SortChildren(parent);
}

// Holds nest: only the release of the outermost one sorts, and a release without a hold does
// nothing.
void FeedTreeModel::ReleaseSorting()
{
    if (sortHolds_ == 0 || --sortHolds_ > 0) return;
    const std::unordered_set<TreeNode*> parents = std::move(unsorted_);
    // A set that was moved from may still hold something, so it is emptied explicitly before new
    // parents are noted.
    unsorted_.clear();
    for (TreeNode* parent : parents) SortChildren(parent);
}

// Removes the node and everything below it from the lists of plain pointers, folders_ and
// unsorted_. It must run while the node still hangs in the tree, since IsAncestor climbs the
// parent pointers.
void FeedTreeModel::Forget(const TreeNode* node)
{
    // A feed's node holds no folder and is no parent to sort: deleting many feeds stays linear.
    if (node->Data.Kind == NodeFeed && node->children_.empty()) return;
    const auto within = [node](const TreeNode* other) { return other == node || IsAncestor(node, other); };
    for (auto entry = folders_.begin(); entry != folders_.end();) {
        std::erase_if(entry->second, within);
        // A key whose last node is gone is dropped entirely: FindNodeByKind takes the front of the
        // list it finds, which must not be empty.
        entry = entry->second.empty() ? folders_.erase(entry) : std::next(entry);
    }
    std::erase_if(unsorted_, within);
}

// The visitor runs inside the loop over folders_, so it must not add or delete folders.
void FeedTreeModel::ForEachFolder(const std::function<void(TreeNode*)>& visit) const
{
    for (const auto& [key, nodes] : folders_)
        for (TreeNode* node : nodes) visit(node);
}

// Adds the differences to the given node and to the fixed nodes whose flag is exactly "Y". Folders
// above the node are not touched, so a folder's own numbers do not include those of its
// subfolders. Null targets are skipped.
void FeedTreeModel::AddToNodeCounts(TreeNode* node, int32_t totalDelta, int32_t unreadDelta,
                                    const std::string& favourites, const std::string& active,
                                    const std::string& allItems)
{
    const auto add = [&](TreeNode* target) {
        if (!target) return;
        target->Data.Total += totalDelta;
        target->Data.Unread += unreadDelta;
        Changed(target);
    };
    add(node);
    if (favourites == "Y") add(FavouritesNode);
    if (active == "Y") add(ActiveFeedsNode);
    if (allItems == "Y") add(AllItemsNode);
}

std::pair<int32_t, int32_t> FeedTreeModel::GetNodeCounts(const TreeNode* node)
{
    if (!node) return {0, 0};
    return {node->Data.Total, node->Data.Unread};
}

void FeedTreeModel::SetNodeCounts(TreeNode* node, int32_t total, int32_t unread)
{
    if (!node) return;
    node->Data.Total = total;
    node->Data.Unread = unread;
    Changed(node);
}

// Called once for each copy of a feed. With 2 new items in a feed that is also a favourite, the
// copy under the folder adds 2 to the folder and to all items, and the favourites copy adds 2 to
// favourites alone, so nothing is counted twice.
void FeedTreeModel::MoveFeedParents(TreeNode* node, int32_t totalDelta, int32_t unreadDelta)
{
    TreeNode* parent = node->parent_;
    const bool copy = parent == ActiveFeedsNode || parent == FavouritesNode;
    // The copy under the folder moves the folder and "L"; a copy moves only its own parent.
    AddToNodeCounts(parent, totalDelta, unreadDelta, "N", "N", copy ? "N" : "Y");
}

void FeedTreeModel::ForEachFeedNode(int32_t feedId, const std::function<void(TreeNode*)>& visit) const
{
    const std::string key = "R" + std::to_string(feedId);
    for (TreeNode* node = First(); node; node = Next(node))
        if (node->Data.Key == key) visit(node);
}

// Takes absolute counts and works out the difference from each copy's own old values: going from
// 10 items with 3 unread to 12 with 1 passes +2 and -2 to the parent. False means that no node
// shows the feed.
bool FeedTreeModel::UpdateFeedCounts(int32_t feedId, int32_t total, int32_t unread)
{
    bool found = false;
    ForEachFeedNode(feedId, [&](TreeNode* node) {
        found = true;
        // The old counts have to be read before SetNodeCounts overwrites them, or the differences
        // would be zero.
        const auto [oldTotal, oldUnread] = GetNodeCounts(node);
        SetNodeCounts(node, total, unread);
        MoveFeedParents(node, total - oldTotal, unread - oldUnread);
    });
    return found;
}

void FeedTreeModel::AdjustFeedCounts(int32_t feedId, int32_t totalDelta, int32_t unreadDelta)
{
    ForEachFeedNode(feedId, [&](TreeNode* node) {
        SetNodeCounts(node, node->Data.Total + totalDelta, node->Data.Unread + unreadDelta);
        MoveFeedParents(node, totalDelta, unreadDelta);
    });
}

// Any status other than "ACT" makes the node inactive. Only this one node changes: other copies
// keep their state, and no copy is added to or taken from the active feeds.
void FeedTreeModel::SetNodeActive(TreeNode* node, const std::string& status)
{
    if (!node) return;
    node->Data.Active = status == "ACT" ? 1 : 0;
    Changed(node);
}

// The signal names no roles, so views take everything about the row as changed, and the delegate
// forgets its measured size.
void FeedTreeModel::Changed(TreeNode* node)
{
    if (!node) return;
    const QModelIndex index = IndexOf(node);
    emit dataChanged(index, index);
}

// Sorts direct children only and reports it as a layout change, not as a reset, so the views keep
// their selection, current row and open folders. Those are held as persistent indexes with row
// numbers, which have to be rewritten after the sort.
void FeedTreeModel::SortChildren(TreeNode* node)
{
    if (!node || node->children_.size() < 2) return;
    const QPersistentModelIndex parentIndex(IndexOf(node));
    emit layoutAboutToBeChanged({parentIndex}, QAbstractItemModel::VerticalSortHint);
    // The list is read after the first signal, because views may store further persistent indexes
    // in answer to it.
    const QModelIndexList before = persistentIndexList();
    // Nodes are remembered instead of rows: their addresses survive the sort, and Row() then gives
    // the new position. The list covers the whole model, and indexes under other parents simply
    // come out with their old row.
    std::vector<TreeNode*> nodes;
    nodes.reserve(static_cast<size_t>(before.size()));
    for (const QModelIndex& index : before) nodes.push_back(NodeAt(index));
    std::stable_sort(node->children_.begin(), node->children_.end(),
                     [this](const auto& a, const auto& b) { return NodeLess(collator_, a->Data, b->Data); });
    QModelIndexList after;
    after.reserve(before.size());
    for (qsizetype i = 0; i < before.size(); ++i)
        after.push_back(nodes[static_cast<size_t>(i)] ? createIndex(nodes[static_cast<size_t>(i)]->Row(),
                                                                    before[i].column(), nodes[static_cast<size_t>(i)])
                                                      : QModelIndex());
    changePersistentIndexList(before, after);
    emit layoutChanged({parentIndex}, QAbstractItemModel::VerticalSortHint);
}

// Walks in the order in which a fully opened tree is read: first child, else next sibling, else
// the next sibling of the nearest ancestor that has one. After the last node it returns null,
// which ends the loops built on it.
TreeNode* FeedTreeModel::Next(const TreeNode* node)
{
    if (!node) return nullptr;
    if (!node->children_.empty()) return node->children_.front().get();
    for (const TreeNode* at = node; at->parent_; at = at->parent_) {
        const auto& siblings = at->parent_->children_;
        const size_t row = static_cast<size_t>(at->Row());
        if (row + 1 < siblings.size()) return siblings[row + 1].get();
    }
    return nullptr;
}

// The visited node is asked for its successor afterwards, so the visitor may change its data but
// must not delete it.
void FeedTreeModel::ForEach(const std::function<void(TreeNode*)>& visit) const
{
    for (TreeNode* node = First(); node; node = Next(node)) visit(node);
}

// Folders come from the list by key, and both "TOP" and "F" mean the folders root. Other kinds are
// searched in tree order, so for a feed with copies the first is returned, which may be the one
// under the active or favourites node.
TreeNode* FeedTreeModel::FindNodeByKind(uint8_t kind, const std::string& key) const
{
    if (kind == NodeFolder) {
        if (IsTopLevelKey(key)) return FoldersNode;
        const auto found = folders_.find(key);
        return found == folders_.end() ? nullptr : found->second.front();
    }
    for (TreeNode* node = First(); node; node = Next(node))
        if (node->Data.Kind == kind && node->Data.Key == key) return node;
    return nullptr;
}

// The search starts with the given node and runs on to the end of the tree, so a match may lie
// outside that node's subtree.
TreeNode* FeedTreeModel::FindNodeByKey(TreeNode* start, const std::string& key)
{
    for (TreeNode* node = start; node; node = Next(node))
        if (node->Data.Key == key) return node;
    return nullptr;
}

// Looks at direct children alone, which allows finding the copy of a feed under one particular
// parent.
TreeNode* FeedTreeModel::FindChildByKey(const TreeNode* parent, const std::string& key)
{
    if (!parent) return nullptr;
    for (const auto& child : parent->children_)
        if (child->Data.Key == key) return child.get();
    return nullptr;
}

namespace {

// Visits node's subtree (node itself not included) in tree order.
template <class F> void WalkSubtree(const TreeNode* node, F&& visit)
{
    for (size_t i = 0; i < node->ChildCount(); ++i) {
        const TreeNode* child = node->Child(i);
        visit(child);
        // The visitor is passed on as a named object and not forwarded, since the loop uses it
        // again for the next child.
        WalkSubtree(child, visit);
    }
}

}  // namespace

// Builds a quoted list that starts with the node's own key, whatever its kind, followed by the
// folders at any depth below it. For "F" with folders "a" and "b" this gives 'F','a','b' and 3.
std::pair<std::string, int32_t> FeedTreeModel::CollectFolderKeys(const TreeNode* node)
{
    if (!node) return {"", 0};
    std::string list = "'" + node->Data.Key + "'";
    int32_t count = 1;
    WalkSubtree(node, [&](const TreeNode* at) {
        if (!at->Data.IsFolderKey()) return;
        list += ",'" + at->Data.Key + "'";
        ++count;
    });
    return {list, count};
}

// The ids are listed without quotes: feeds "R7" and "R12" give "7,12" and 2. The node itself is
// not included, so a feed's own node yields an empty list. A feed that stands several times in the
// subtree is listed and counted each time.
std::pair<std::string, int32_t> FeedTreeModel::CollectFeedIds(const TreeNode* node)
{
    std::string list;
    int32_t count = 0;
    if (!node) return {list, count};
    WalkSubtree(node, [&](const TreeNode* at) {
        if (!at->Data.IsFeed()) return;
        if (count > 0) list += ",";
        // Leaves out the leading letter and takes up to ten characters, enough for the largest
        // 32-bit id, 2147483647.
        list += at->Data.Key.substr(1, 10);
        ++count;
    });
    return {list, count};
}

// Unlike CollectFolderKeys, this leaves the starting node out, so an empty folder gives 0 and 0.
std::pair<int32_t, int32_t> FeedTreeModel::CountSubtree(const TreeNode* node)
{
    int32_t folders = 0, feeds = 0;
    if (!node) return {folders, feeds};
    WalkSubtree(node, [&](const TreeNode* at) {
        if (at->Data.IsFolderKey()) ++folders;
        if (at->Data.IsFeed()) ++feeds;
    });
    return {folders, feeds};
}

// A node is not its own ancestor; callers that care about that case, such as MoveNode and Forget,
// compare for equality themselves.
bool FeedTreeModel::IsAncestor(const TreeNode* node, const TreeNode* other)
{
    if (!node || !other) return false;
    for (const TreeNode* up = other->Parent(); up; up = up->Parent())
        if (up == node) return true;
    return false;
}

// The index holds the node's row as it is now. After rows were added, removed or sorted, a plain
// index has to be made anew, while persistent ones are kept up to date by Qt.
QModelIndex FeedTreeModel::IndexOf(const TreeNode* node) const
{
    if (!node) return {};
    return createIndex(node->Row(), 0, const_cast<TreeNode*>(node));
}

TreeNode* FeedTreeModel::NodeAt(const QModelIndex& index) const
{
    // An index of another model carries a pointer that is no TreeNode, so the owner is checked
    // before the cast.
    if (!index.isValid() || index.model() != this) return nullptr;
    return static_cast<TreeNode*>(index.internalPointer());
}

QModelIndex FeedTreeModel::index(int row, int column, const QModelIndex& parent) const
{
    if (column != 0 || row < 0) return {};
    const auto& children = ChildrenOf(NodeAt(parent));
    if (static_cast<size_t>(row) >= children.size()) return {};
    return createIndex(row, 0, children[static_cast<size_t>(row)].get());
}

QModelIndex FeedTreeModel::parent(const QModelIndex& child) const
{
    const TreeNode* node = NodeAt(child);
    return node ? IndexOf(node->Parent()) : QModelIndex();
}

int FeedTreeModel::rowCount(const QModelIndex& parent) const
{
    // By Qt's convention children hang on the first column only.
    if (parent.isValid() && parent.column() != 0) return 0;
    return static_cast<int>(ChildrenOf(NodeAt(parent)).size());
}

int FeedTreeModel::columnCount(const QModelIndex&) const
{
    return 1;
}

QVariant FeedTreeModel::data(const QModelIndex& index, int role) const
{
    const TreeNode* node = NodeAt(index);
    if (!node) return {};
    const TreeNodeData& data = node->Data;
    switch (role) {
    case Qt::DisplayRole: return ShownLine(data.Caption);
    // The editor gets the caption as stored, not the form prepared for display, so that opening
    // and confirming it does not write the display form back.
    case Qt::EditRole: return Qs(data.Caption);
    case Qt::DecorationRole: {
        QIcon icon = Icons.Picture(data.ImageIndex, data.Key);
        // Folders have one picture when closed and another when selected. Both go into one icon,
        // and the style picks by the row's state; 16 and 24 are the sizes it can choose from.
        if (data.SelectedIndex != data.ImageIndex) {
            const QIcon selected = Icons.Picture(data.SelectedIndex, data.Key);
            QIcon both;
            for (const int size : {16, 24}) {
                both.addPixmap(icon.pixmap(size), QIcon::Normal);
                both.addPixmap(selected.pixmap(size), QIcon::Selected);
            }
            return both;
        }
        return icon;
    }
    case Qt::ToolTipRole: {
        if (!HintOf) return {};
        const std::string hint = HintOf(*node);
        if (hint.empty()) return {};
        return PlainHint(std::string_view(hint));
    }
    default: return {};
    }
}

// Feeds and folders can be renamed and dragged, the fixed nodes cannot; every node accepts a drop
// as far as the model is concerned.
Qt::ItemFlags FeedTreeModel::flags(const QModelIndex& index) const
{
    const TreeNode* node = NodeAt(index);
    if (!node) return Qt::NoItemFlags;
    Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    if (node->Data.Kind == NodeFeed || node->Data.Kind == NodeFolder)
        flags |= Qt::ItemIsEditable | Qt::ItemIsDragEnabled;
    return flags | Qt::ItemIsDropEnabled;
}

// The node is not changed here: the new text goes to NodeEdited, and the row shows it once the
// handler has updated the node and announced it. True only says that the edit was accepted for an
// editable node.
bool FeedTreeModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    TreeNode* node = NodeAt(index);
    if (!node || role != Qt::EditRole || !(flags(index) & Qt::ItemIsEditable)) return false;
    if (NodeEdited) NodeEdited(node, value.toString().toStdString());
    return true;
}

QStringList FeedTreeModel::mimeTypes() const
{
    return {QString::fromLatin1(TreeNodeMimeType)};
}

// Carries the key of the first index alone. Copies of a feed share their key, so the receiver
// cannot tell from it which copy was dragged. Qt takes ownership of the returned object.
QMimeData* FeedTreeModel::mimeData(const QModelIndexList& indexes) const
{
    const TreeNode* node = indexes.isEmpty() ? nullptr : NodeAt(indexes.front());
    if (!node) return nullptr;
    auto* data = new QMimeData;
    data->setData(QString::fromLatin1(TreeNodeMimeType), QByteArray::fromStdString(node->Data.Key));
    return data;
}

// ---------------------------------------------------------------------------------------------
// Drawing

namespace {

const QColor InactiveNodeColor(128, 128, 128);
const QColor FailingFeedColor(204, 0, 0);
const QColor StaticTextColor(0, 0, 255);

}  // namespace

FeedTreeDelegate::FeedTreeDelegate(FeedTreeModel& model, QObject* parent) : QStyledItemDelegate(parent), model_(model)
{
    // Every change of a node's caption, counts or picture reaches the view as its dataChanged.
    connect(&model, &QAbstractItemModel::dataChanged, this,
            [this](const QModelIndex& topLeft, const QModelIndex& bottomRight) {
                for (int row = topLeft.row(); row <= bottomRight.row(); ++row)
                    measured_.remove(model_.NodeAt(model_.index(row, 0, topLeft.parent())));
            });
    // A removed node's address may come back as another node's.
    connect(&model, &QAbstractItemModel::rowsAboutToBeRemoved, this,
            [this](const QModelIndex& parent, int first, int last) {
                // A removed folder takes its descendants along, and no signal is sent for each of
                // those. They are collected before the removal, while they can still be reached
                // through the model.
                const std::function<void(const TreeNode*)> forget = [&](const TreeNode* node) {
                    if (!node) return;
                    measured_.remove(node);
                    for (size_t i = 0; i < node->ChildCount(); ++i) forget(node->Child(i));
                };
                for (int row = first; row <= last; ++row) forget(model_.NodeAt(model_.index(row, 0, parent)));
            });
    connect(&model, &QAbstractItemModel::modelAboutToBeReset, this, [this] { measured_.clear(); });
}

// The style draws the row with its caption, and the unread count is then painted behind the
// caption in a font and colour of its own, which a single item text could not have.
void FeedTreeDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const TreeNode* node = model_.NodeAt(index);
    if (!node) {
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    const TreeNodeData& data = node->Data;
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    const auto* view = qobject_cast<const QAbstractItemView*>(option.widget);
    const bool treeHasFocus = view && view->hasFocus();
    const bool isFocused = view && view->currentIndex() == index;
    bool failing = false;
    if (data.Kind == NodeFeed && model_.IsFeedFailing)
        if (const std::optional<int32_t> id = KeyNumber(data.Key.substr(0, 21))) failing = model_.IsFeedFailing(*id);
    // This has to follow initStyleOption, which fills the option from the model. The same rule is
    // applied in sizeHint, so that the row is measured in the font it is drawn in.
    opt.font.setBold(data.Unread > 0);
    switch (NodeTextColour(data, failing, treeHasFocus, isFocused)) {
    case NodeColour::Normal: break;
    case NodeColour::Background:
        // The style uses Text or HighlightedText depending on the selection, so each colour case
        // sets both.
        opt.palette.setColor(QPalette::Text, opt.palette.color(QPalette::Base));
        opt.palette.setColor(QPalette::HighlightedText, opt.palette.color(QPalette::Base));
        break;
    case NodeColour::Inactive:
        opt.palette.setColor(QPalette::Text, InactiveNodeColor);
        opt.palette.setColor(QPalette::HighlightedText, InactiveNodeColor);
        break;
    case NodeColour::Failing:
        opt.palette.setColor(QPalette::Text, FailingFeedColor);
        opt.palette.setColor(QPalette::HighlightedText, FailingFeedColor);
        break;
    }
    const QWidget* widget = option.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, widget);

    const QString extra = NodeStaticText(data);
    if (extra.isEmpty()) return;
    const QRect textRect = style->subElementRect(QStyle::SE_ItemViewItemText, &opt, widget);
    // The caption was drawn in opt.font, bold when the count is shown, so it is measured in that
    // font; the count itself uses the plain one.
    const int captionWidth = QFontMetrics(opt.font).horizontalAdvance(opt.text);
    QFont font = option.font;
    font.setBold(false);
    // The style draws the caption inside a margin of the text rectangle.
    const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, widget) + 1;
    // With the text rectangle at 40, a margin of 3, a caption 60 wide and a space of 4, the count
    // starts at 107.
    const int left = textRect.left() + margin + captionWidth + QFontMetrics(font).horizontalAdvance(QChar(' '));
    if (left >= option.rect.right()) return;
    painter->save();
    painter->setFont(font);
    // Blue reads badly on the selection's blue: there the count takes the selected text's colour.
    const bool selected = option.state & QStyle::State_Selected;
    painter->setPen(selected ? opt.palette.color(QPalette::Active, QPalette::HighlightedText) : StaticTextColor);
    painter->drawText(QRect(left, textRect.top(), option.rect.right() - left, textRect.height()),
                      Qt::AlignLeft | Qt::AlignVCenter, extra);
    painter->restore();
}

// Measuring text is costly and views ask often, so the size is kept per node. A kept size counts
// only while font and icon size are the same; changes of the node itself clear it through the
// signals connected in the constructor.
QSize FeedTreeDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const TreeNode* node = model_.NodeAt(index);
    if (node)
        if (const auto found = measured_.constFind(node);
            found != measured_.constEnd() && found->Font == option.font && found->Decoration == option.decorationSize)
            return found->Size;
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    if (node) opt.font.setBold(node->Data.Unread > 0);
    QSize size = QStyledItemDelegate::sizeHint(opt, index);
    if (node) {
        // Bold captions are wider; the "(n)" after the caption needs room too.
        const QString extra = NodeStaticText(node->Data);
        size.rwidth() += QFontMetrics(opt.font).horizontalAdvance(opt.text) -
                         QFontMetrics(option.font).horizontalAdvance(opt.text);
        if (!extra.isEmpty()) size.rwidth() += QFontMetrics(option.font).horizontalAdvance(QChar(' ') + extra) + 4;
    }
    size.setHeight(std::max(size.height(), 17));
    if (node) measured_.insert(node, Measured{option.font, option.decorationSize, size});
    return size;
}

// ---------------------------------------------------------------------------------------------
// The view

namespace {

// The node after index in tree order, closed nodes included; the first node after the last.
QModelIndex NextInTree(const QAbstractItemModel& model, const QModelIndex& index)
{
    if (model.rowCount(index) > 0) return model.index(0, 0, index);
    // Without children the search climbs until some level has a next sibling. Past the last node
    // it wraps to the first; in an empty model that index is invalid, which keyboardSearch checks
    // for.
    for (QModelIndex at = index; at.isValid(); at = at.parent()) {
        const QModelIndex sibling = model.index(at.row() + 1, 0, at.parent());
        if (sibling.isValid()) return sibling;
    }
    return model.index(0, 0);
}

}  // namespace

FeedTreeView::FeedTreeView(QWidget* parent) : QTreeView(parent)
{
    // Qt's own opening on a drag toggles the node under the pointer: a resting drag would close
    // an open folder again.
    setAutoExpandDelay(-1);
    dragRest_.setSingleShot(true);
    dragRest_.setInterval(DragRestMs);
    connect(&dragRest_, &QTimer::timeout, this, [this] {
        // The index is persistent, so it becomes invalid if the node is removed while the timer
        // runs, and nothing is opened.
        if (dragRestIndex_.isValid() && model()->rowCount(dragRestIndex_) > 0) expand(dragRestIndex_);
    });
}

// Finds the next node whose caption starts with the typed letters, looking into closed folders
// too. Letters typed within the system's input interval add up. After "n" has found "News", a
// quick "e" searches for "ne" from the current node itself, so "News" stays current; a second "n"
// instead searches for "n" from the node after it and so steps through the matches.
void FeedTreeView::keyboardSearch(const QString& search)
{
    if (!model() || search.isEmpty()) return;
    const bool goOn = typedAt_.isValid() && typedAt_.elapsed() < QApplication::keyboardInputInterval();
    typedAt_.start();
    typed_ = goOn ? typed_ + search : search;
    // A new search, or the same letter again, begins after the current node.
    const bool sameLetter = typed_.size() > 1 && typed_.count(typed_.front()) == typed_.size();
    const QString wanted = sameLetter ? QString(typed_.front()) : typed_;
    const QModelIndex current = currentIndex();
    const QModelIndex first = !current.isValid() ? model()->index(0, 0)
                              : (!goOn || sameLetter) ? NextInTree(*model(), current)
                                                      : current;
    QModelIndex at = first;
    do {
        if (!at.isValid()) return;
        if (at.data(Qt::DisplayRole).toString().startsWith(wanted, Qt::CaseInsensitive)) {
            // The match may lie in a closed branch, so all its ancestors are opened before it
            // becomes current and is scrolled to.
            for (QModelIndex parent = at.parent(); parent.isValid(); parent = parent.parent()) expand(parent);
            setCurrentIndex(at);
            scrollTo(at);
            return;
        }
        // The walk wraps around and ends when it is back at its first node, so without a match
        // each node is tested once and the current one stays.
        at = NextInTree(*model(), at);
    } while (at != first);
}

// Starts the wait when the drag reaches a closed node with children. Small movements over the same
// node do not restart it, or a slightly moving hand would never let the folder open; moving to
// another node begins a new wait or cancels it.
void FeedTreeView::DragMovedTo(const QPoint& at)
{
    const QModelIndex index = indexAt(at);
    if (index == dragRestIndex_ && dragRest_.isActive()) return;
    dragRestIndex_ = index;
    if (index.isValid() && !isExpanded(index) && model()->rowCount(index) > 0)
        dragRest_.start();
    else
        dragRest_.stop();
}

// Needed both when the drag leaves and when it drops: a timer still running would otherwise open a
// folder after the drag is over.
void FeedTreeView::DragEnded()
{
    dragRest_.stop();
    dragRestIndex_ = QPersistentModelIndex();
}

void FeedTreeView::dragMoveEvent(QDragMoveEvent* event)
{
    DragMovedTo(event->position().toPoint());
    QTreeView::dragMoveEvent(event);
}

void FeedTreeView::dragLeaveEvent(QDragLeaveEvent* event)
{
    DragEnded();
    QTreeView::dragLeaveEvent(event);
}

void FeedTreeView::dropEvent(QDropEvent* event)
{
    DragEnded();
    QTreeView::dropEvent(event);
}

}  // namespace tidewell
