// The feed tree's model: nodes holding TreeNodeData under one top node, the six fixed nodes, the
// building from the rows of cats and feeds, the counts and how they move between nodes, the
// search and subtree helpers, and the rules of drawing, sorting and hints as plain functions.
// No index from key to node: an operation on a feed walks the whole tree, which is cheap at the
// sizes the program supports. User-interface thread only.
#pragma once

#include "ui/main/TreeNodeData.h"

#include <QAbstractItemModel>
#include <QCollator>
#include <QElapsedTimer>
#include <QHash>
#include <QIcon>
#include <QPersistentModelIndex>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QTreeView>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace tidewell {

class TreeNode {
public:
    TreeNodeData Data;

    TreeNode* Parent() const { return parent_; }
    size_t ChildCount() const { return children_.size(); }
    TreeNode* Child(size_t index) const { return children_[index].get(); }
    // The position among the parent's children.
    int Row() const;
    // 0 for the top node.
    int Level() const;

private:
    friend class FeedTreeModel;
    TreeNode* parent_ = nullptr;
    std::vector<std::unique_ptr<TreeNode>> children_;
};

// One row of cats and of feeds as the building reads them.
struct FolderRow {
    std::string TreeId;
    std::string Parent;
    std::string Title;
    int32_t Cnt = 0;
    int32_t Cntn = 0;
    int32_t Expa = 0;
};
struct FeedRow {
    int32_t Id = 0;
    std::string Title;
    std::string TreeId;
    std::string Active;
    std::string IsFav;
    int32_t Cnt = 0;
    int32_t Cntn = 0;
    int32_t Ecnt = 0;
};

// The folder number written in a key from its second character ("F12" -> 12); none when that is
// no number.
std::optional<int32_t> KeyNumber(const std::string& key);
// Whether a parent or folder key means the folders root ("TOP" or "F").
bool IsTopLevelKey(const std::string& key);

// Sorting: "1" for a folder or system node, "2" for a feed, then the caption; compared without
// regard to case in the user's locale. Folders thus come before feeds.
QString NodeSortText(const TreeNodeData& node);
QCollator NodeCollator();
bool NodeLess(const QCollator& collator, const TreeNodeData& a, const TreeNodeData& b);

// "(n)" drawn after the caption when the node has unread items, else "".
QString NodeStaticText(const TreeNodeData& node);

// The colour a node's caption takes.
enum class NodeColour : uint8_t {
    Normal,
    Background,  // the focused node of a tree without the input focus: drawn on the selection
    Inactive,    // grey
    Failing,     // dark red; wins over the others
};
NodeColour NodeTextColour(const TreeNodeData& node, bool failing, bool treeHasFocus, bool isFocused);

// The texts a hint is made of.
struct HintTexts {
    std::string Feed;      // "Zdroj"
    std::string Active;    // "Aktivní"
    std::string Inactive;  // "Neaktivní"
};
// The hint over a node, lines separated by CR; "" over the top node or with hints off.
std::string NodeHint(const TreeNodeData& node, bool hintsOn, const HintTexts& texts, const std::string& countsText);

// Folder and feed icons by node key, shared by the tree and the header. A key has one icon; a
// newer one replaces the older. Files are decoded under an allocation limit; one that does not
// decode leaves the key without an icon.
class NodeIconStore {
public:
    // Loads the icon file for key; false (and no icon for key) when it does not decode.
    bool LoadFile(const std::string& key, const QString& path);
    void Set(const std::string& key, const QIcon& icon);
    void Remove(const std::string& key);
    bool Has(const std::string& key) const { return icons_.contains(QString::fromStdString(key)); }
    QIcon Icon(const std::string& key) const { return icons_.value(QString::fromStdString(key)); }
    // The picture of a node: a fixed one, or the key's own icon.
    QIcon Picture(int32_t index, const std::string& key) const;
    size_t Count() const { return static_cast<size_t>(icons_.size()); }

private:
    QHash<QString, QIcon> icons_;
};

// The type of a drag of a tree node; it carries the node's key.
inline constexpr const char* TreeNodeMimeType = "application/x-tidewell-tree-node";

// The program's picture names of the fixed pictures 0 to 8.
const char* FixedPictureName(int32_t index);

class FeedTreeModel : public QAbstractItemModel {
    Q_OBJECT
public:
    explicit FeedTreeModel(QObject* parent = nullptr);
    ~FeedTreeModel() override;

    // The six fixed nodes, made by AddFixedNodes and kept for the whole run.
    TreeNode* RootNode = nullptr;
    TreeNode* AllItemsNode = nullptr;
    TreeNode* ActiveFeedsNode = nullptr;
    TreeNode* MarkedNode = nullptr;
    TreeNode* FavouritesNode = nullptr;
    TreeNode* FoldersNode = nullptr;

    // What the model asks of the window: the failing flag of a feed id, the hint text of a node.
    std::function<bool(int32_t)> IsFeedFailing;
    std::function<std::string(const TreeNode&)> HintOf;
    // An in-place edit of a feed's or folder's caption ended with this text; the caption itself
    // changes only when the window applies the rename.
    std::function<void(TreeNode*, const std::string&)> NodeEdited;
    NodeIconStore Icons;
    // Whether a feed's parent's children are sorted when it is added (after the start-up).
    bool SortOnAdd = false;
    // While sorting is held (an import's batch), a feed or folder added leaves its parents as
    // they are: each parent given one is sorted once, when the last hold is released.
    void HoldSorting() { ++sortHolds_; }
    void ReleaseSorting();
    // Sorts the children of a parent just given a node, now or when sorting is released; nothing
    // before the start-up finished (SortOnAdd).
    void SortAfterAdd(TreeNode* parent);

    // Empties the tree.
    void Clear();
    // Appends a child to parent; without a parent the node becomes the tree's single top node.
    TreeNode* AddTreeNode(TreeNode* parent, const std::string& caption, const std::string& key, uint8_t kind,
                          int32_t total, int32_t unread, int32_t image, int32_t selected, uint8_t active);
    // The top node and the five system nodes under it, captions in the order O, L, A, M, V, F.
    void AddFixedNodes(const std::array<std::string, 6>& captions);
    void DeleteChildren(TreeNode* node);
    void DeleteNode(TreeNode* node);
    // Makes node the last child of newParent; refused (false) onto itself or into its own subtree.
    bool MoveNode(TreeNode* node, TreeNode* newParent);

    // Adds a folder read from cats; the parent is searched by key, and a parent that no node holds
    // yet gives FoldersNode (the top level holds only RootNode). picture: PictureFolder or
    // PictureOwnIcon.
    TreeNode* AddFolderRow(const FolderRow& row, int32_t picture);
    // Adds a feed read from feeds under the folder of its key.
    TreeNode* AddFeedRow(const FeedRow& row, int32_t picture);

    // A feed's node under its folder (folderNode, or the folder of folderKey, or FoldersNode) and
    // its copies under "V" and "A"; the counts go to the folder, "L" and the copies' parents.
    // Returns the node under the folder.
    TreeNode* AddFeedNode(const std::string& idText, const std::string& title, std::string folderKey,
                          const std::string& activeText, const std::string& favouriteText, int32_t id,
                          int32_t total, int32_t unread, TreeNode* folderNode, int32_t picture);

    // Counts. Flags are "Y" or "N".
    void AddToNodeCounts(TreeNode* node, int32_t totalDelta, int32_t unreadDelta, const std::string& favourites,
                         const std::string& active, const std::string& allItems);
    static std::pair<int32_t, int32_t> GetNodeCounts(const TreeNode* node);
    void SetNodeCounts(TreeNode* node, int32_t total, int32_t unread);
    // Sets every node of the feed to the counts and moves the parents by the change; false when no
    // node has the feed's key.
    bool UpdateFeedCounts(int32_t feedId, int32_t total, int32_t unread);
    // Moves every node of the feed, and the parents, by the deltas.
    void AdjustFeedCounts(int32_t feedId, int32_t totalDelta, int32_t unreadDelta);
    // Every node of the feed (under its folder, and its copies under active and favourite feeds).
    void ForEachFeedNode(int32_t feedId, const std::function<void(TreeNode*)>& visit) const;
    void SetNodeActive(TreeNode* node, const std::string& status);
    // Redraws a node.
    void Changed(TreeNode* node);
    void SortChildren(TreeNode* node);

    // Tree order: the node's first child, else its next sibling, else its nearest ancestor's.
    TreeNode* First() const { return top_.empty() ? nullptr : top_.front().get(); }
    static TreeNode* Next(const TreeNode* node);
    // Every node, in tree order.
    void ForEach(const std::function<void(TreeNode*)>& visit) const;
    // Every folder node, in no order.
    void ForEachFolder(const std::function<void(TreeNode*)>& visit) const;

    // The first node of the kind and key in tree order; a folder (the first made of its key that
    // still stands) by one search.
    TreeNode* FindNodeByKind(uint8_t kind, const std::string& key) const;
    static TreeNode* FindNodeByKey(TreeNode* start, const std::string& key);
    static TreeNode* FindChildByKey(const TreeNode* parent, const std::string& key);
    // The folder keys of node and its subtree, quoted for an SQL IN list, and their count.
    static std::pair<std::string, int32_t> CollectFolderKeys(const TreeNode* node);
    // The feed ids in node's subtree joined by ",", and their count.
    static std::pair<std::string, int32_t> CollectFeedIds(const TreeNode* node);
    // The folders and feed copies in node's subtree.
    static std::pair<int32_t, int32_t> CountSubtree(const TreeNode* node);
    // Whether node lies on other's parent chain (other itself not included).
    static bool IsAncestor(const TreeNode* node, const TreeNode* other);

    QModelIndex IndexOf(const TreeNode* node) const;
    TreeNode* NodeAt(const QModelIndex& index) const;

    // QAbstractItemModel
    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    // A drag carries the dragged node's key; the window decides where it may go.
    QStringList mimeTypes() const override;
    QMimeData* mimeData(const QModelIndexList& indexes) const override;
    Qt::DropActions supportedDragActions() const override { return Qt::MoveAction; }
    Qt::DropActions supportedDropActions() const override { return Qt::MoveAction; }

private:
    const std::vector<std::unique_ptr<TreeNode>>& ChildrenOf(const TreeNode* node) const;
    void MoveFeedParents(TreeNode* node, int32_t totalDelta, int32_t unreadDelta);
    // Drops a node about to go, and its subtree, from the folders by key and the parents to sort.
    void Forget(const TreeNode* node);

    // The tree's invisible root holds the top node.
    std::vector<std::unique_ptr<TreeNode>> top_;
    // The folder nodes by key, in the order they were made.
    std::unordered_map<std::string, std::vector<TreeNode*>> folders_;
    int32_t sortHolds_ = 0;
    std::unordered_set<TreeNode*> unsorted_;
    QCollator collator_;
};

// Draws a node: bold with unread items, grey when inactive, the failing colour over everything,
// and the blue "(n)" after the caption.
class FeedTreeDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    FeedTreeDelegate(FeedTreeModel& model, QObject* parent = nullptr);
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    // A node's size as last measured, in the font and with the picture size it was measured in.
    // Measuring lays the caption out: the column's width asks every shown node for its size,
    // where only the nodes the model reported changed are measured again.
    struct Measured {
        QFont Font;
        QSize Decoration;
        QSize Size;
    };
    FeedTreeModel& model_;
    mutable QHash<const TreeNode*, Measured> measured_;
};

// The tree's view: typing finds nodes in closed folders too, and a drag resting on a node opens
// it.
class FeedTreeView : public QTreeView {
    Q_OBJECT
public:
    // How long a drag rests on a node before it opens.
    static constexpr int DragRestMs = 700;

    explicit FeedTreeView(QWidget* parent = nullptr);

    // Searches every node after the current one in tree order, closed folders included, for a
    // caption that begins with the typed text (letters typed in quick succession add up; the
    // same letter again moves to the next match), and opens the way to the one found.
    void keyboardSearch(const QString& search) override;
    // A drag over the viewport at the point: a closed node with children that the drag rests on
    // opens. The window's own drags of nodes report here; other drags through the events below.
    void DragMovedTo(const QPoint& at);
    void DragEnded();

protected:
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    QTimer dragRest_;
    QPersistentModelIndex dragRestIndex_;
    QString typed_;
    QElapsedTimer typedAt_;
};

}  // namespace tidewell
