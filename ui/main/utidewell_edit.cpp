// The main window's editing: the feed dialog and the filter editor it opens, and the commands
// that change the feed tree: new folders and feeds, renaming in place, activating, favourites,
// deleting, moving by drag and drop and a feed's properties. Each writes the tables first and
// then carries the change into the nodes.
#include "ui/main/utidewell.h"

#include "ui_usrc.h"
#include "ui_utidewell.h"

#include "platform/Exceptions.h"
#include "platform/Files.h"
#include "reader/exchange/BatchImport.h"
#include "reader/uhandleurl.h"
#include "ui/BusyCursor.h"
#include "ui/main/FeedTree.h"
#include "ui/main/NewsListModel.h"
#include "ui/QtText.h"
#include "ui/ShownText.h"
#include "ui/dialogs/uafilter.h"
#include "ui/dialogs/usrc.h"
#include "ui/dialogs/usrc3.h"
#include "ui/dialogs/usrc4.h"

#include <QAction>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QFile>
#include <QMenu>
#include <QMimeData>
#include <QScreen>
#include <QTableView>
#include <QTreeView>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <vector>

namespace tidewell {

namespace {

// The text of key with its "%s" replaced by value.
std::string WithValue(std::string text, const std::string& value)
{
    // Fills only the first "%s": "Delete %s?" with "News" gives "Delete News?". The text came in
    // by value, so the caller's string stays as it was.
    ReplaceFirst("%s", value, text);
    return text;
}

// The largest icon file taken into the icon folder.
constexpr qint64 MaxIconFileBytes = 1 << 20;

// Puts the chosen icon at the feed's icon file: the dialog's own download is renamed, a file the
// user picked is copied and stays where it is. False when nothing could be put there.
bool PlaceIcon(const std::string& chosen, const std::string& fetchedFile, const std::string& iconFile)
{
    // An empty choice ends here, so an empty fetchedFile can never match the chosen file further
    // down.
    if (chosen.empty() || !tw::FileExists(chosen)) return false;
    // The icon is already in place. Going on would read the file and write it back over itself.
    if (chosen == iconFile) return true;
    std::error_code error;
    // A download made by the dialog belongs to the program, so it can be moved instead of copied.
    // The error_code overload reports a failed rename through the return value and does not throw.
    if (chosen == fetchedFile) {
        std::filesystem::rename(chosen, iconFile, error);
        return !error;
    }
    QFile file(Qs(chosen));
    // The size is checked before anything is read, so a huge file never gets into memory. A file
    // of exactly 1048576 bytes still passes, one byte more is refused.
    if (!file.open(QIODevice::ReadOnly) || file.size() > MaxIconFileBytes) return false;
    const QByteArray bytes = file.readAll();
    return tw::ReplaceFileContent(iconFile, std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())));
}

// Every node with the key: a feed's node under its folder and its copies.
std::vector<TreeNode*> NodesWithKey(const FeedTreeModel& tree, const std::string& key)
{
    // The nodes are gathered first and handed back as a list, so callers can sort or change the
    // tree while going through them without disturbing the walk.
    std::vector<TreeNode*> nodes;
    tree.ForEach([&](TreeNode* node) {
        if (node->Data.Key == key) nodes.push_back(node);
    });
    return nodes;
}

// A feed's node under its folder, not one of its copies under the active feeds or favourites;
// null when it has none.
TreeNode* FolderNodeOfFeed(const FeedTreeModel& tree, const std::string& key)
{
    // The search starts at the folders node and goes on from the node after each hit. Starting
    // again at the hit itself would find the same node forever. Hits whose parent is the
    // active-feeds or favourites node are passed over.
    for (TreeNode* at = FeedTreeModel::FindNodeByKey(tree.FoldersNode, key); at;
         at = FeedTreeModel::FindNodeByKey(FeedTreeModel::Next(at), key))
        if (at->Parent() != tree.ActiveFeedsNode && at->Parent() != tree.FavouritesNode) return at;
    return nullptr;
}

// The view's drags of its own nodes: accepted and carried out by the window's rules; other drags
// (addresses dropped on the window) pass by.
class TreeDragFilter : public QObject {
public:
    TreeDragFilter(Tftidewell& window, QObject* parent) : QObject(parent), window_(window) {}

protected:
    // Returning true keeps the view from handling the event as well, returning false leaves it to
    // the view. The format test comes before any rule, so drags without the tree's own format are
    // not judged here.
    bool eventFilter(QObject*, QEvent* event) override
    {
        const QEvent::Type type = event->type();
        if (type != QEvent::DragEnter && type != QEvent::DragMove && type != QEvent::Drop) return false;
        // Qt derives the enter and move events from QDropEvent, so one cast serves the three types
        // let through above.
        auto* drop = static_cast<QDropEvent*>(event);
        if (!drop->mimeData() || !drop->mimeData()->hasFormat(QString::fromLatin1(TreeNodeMimeType))) return false;
        // Entering is accepted whatever lies under the pointer, because Qt sends no move events to
        // a widget that refused the enter. Whether a drop is possible is decided anew at each
        // move.
        if (type == QEvent::DragEnter) {
            drop->acceptProposedAction();
            return true;
        }
        // The dragged node is taken to be the focused one; the mime data only tells that the drag
        // comes from the tree.
        TreeNode* dragged = window_.FocusedTreeNode();
        const QPoint at = drop->position().toPoint();
        TreeNode* target = window_.Tree().NodeAt(window_.tvx()->indexAt(at));
        const bool allowed = window_.TreeDropAllowed(dragged, target);
        if (type == QEvent::DragMove) {
            window_.tvx()->DragMovedTo(at);
            if (allowed)
                drop->acceptProposedAction();
            else
                drop->ignore();
            return true;
        }
        window_.tvx()->DragEnded();
        // The drop moves nodes itself: the view must not remove the source.
        drop->setDropAction(Qt::CopyAction);
        drop->accept();
        // A drop on a forbidden target is still accepted and swallowed, but moves nothing. The
        // view therefore gets no chance to carry it out in its own way.
        if (allowed) window_.TreeDrop(dragged, target);
        return true;
    }

private:
    Tftidewell& window_;
};

}  // namespace

// Wires the editing commands, the favourites menu, the delayed rename and the tree's drag and
// drop. The favourites menu must still hold nothing but its fixed entries when this runs, since
// they are counted here.
void Tftidewell::ConnectEdit()
{
    connect(Action(QStringLiteral("a_setfilter")), &QAction::triggered, this, &Tftidewell::a_setfilterExecute);
    const std::pair<const char*, void (Tftidewell::*)()> handlers[] = {
        {"a_createfolder", &Tftidewell::a_createfolderExecute}, {"a_new", &Tftidewell::a_newExecute},
        {"a_actdeact", &Tftidewell::a_actdeactExecute},         {"a_addfav", &Tftidewell::a_addfavExecute},
        {"a_removefav", &Tftidewell::a_removefavExecute},       {"a_delete", &Tftidewell::a_deleteExecute},
        {"a_props", &Tftidewell::a_propsExecute},
    };
    // A name for which the window has no action is skipped.
    for (const auto& [name, handler] : handlers)
        if (QAction* action = Action(QString::fromLatin1(name))) connect(action, &QAction::triggered, this, handler);

    if (QMenu* favourites = Menu(QStringLiteral("mainfav"))) {
        // The number of entries the menu has of its own. With 3 of them, mainfavPopup treats the
        // entries from index 3 on as feeds and replaces them at each opening.
        mainfavFixed_ = static_cast<int>(favourites->actions().size());
        connect(favourites, &QMenu::aboutToShow, this, &Tftidewell::mainfavPopup);
    }

    // Single shot with 100 ms: an edited name is applied once, shortly after the editor has
    // reported it, and not from inside the editor's own call.
    updatenode.setSingleShot(true);
    updatenode.setInterval(100);
    connect(&updatenode, &QTimer::timeout, this, &Tftidewell::updatenodeTimer);
    tree_->NodeEdited = [this](TreeNode* node, const std::string& text) { tvxNewText(node, text); };

    QTreeView* view = ui_->tvx;
    // A click on the focused node opens the editor, as in a file manager.
    view->setEditTriggers(QAbstractItemView::SelectedClicked);
    view->setDragEnabled(true);
    view->setAcceptDrops(true);
    view->setDropIndicatorShown(false);
    view->setDragDropMode(QAbstractItemView::DragDrop);
    view->setDefaultDropAction(Qt::MoveAction);
    // The filter sits on the viewport, because a scroll area's drag and drop events arrive there
    // and not at the view. The view is its parent and deletes it.
    view->viewport()->installEventFilter(new TreeDragFilter(*this, view));
    connect(view, &QTreeView::doubleClicked, this, &Tftidewell::tvxDblClick);
}

// Creates the feed dialog at its first use and returns the same one afterwards, for new feeds and
// for editing. Callers must set each field themselves, since the values of the last use are still
// in it. Null as long as there is no dm_.
Tfsrc* Tftidewell::fsrc()
{
    if (!fsrc_ && dm_) {
        // Static, so that it outlives the dialog, which is handed the spawner when it is made.
        static SystemSpawner spawner;
        fsrc_ = std::make_unique<Tfsrc>(state_, *dm_, *this, spawner, this);
        languages_.Translate(fsrc_.get());
        languages_.Translate(fsrc_->fsrc3());
        languages_.Translate(fsrc_->fsrc4());
        fsrc_->OnFilters = [this] { a_setfilterExecute(); };
        fsrc_->OnHelp = [this] { a_helpExecute(); };
    }
    // Every use: in a session that keeps nothing it fetches and adds no feed, and says why.
    if (fsrc_) fsrc_->SetRefusal(Qs(FeedsRefused()));
    return fsrc_.get();
}

// Creates the filter editor at its first use, like the feed dialog, and returns null as long as
// there is no dm_.
Tfafilter* Tftidewell::fafilter()
{
    if (!fafilter_ && dm_) {
        fafilter_ = std::make_unique<Tfafilter>(state_, *dm_, *log_, *this, this);
        languages_.Translate(fafilter_.get());
    }
    return fafilter_.get();
}

void Tftidewell::a_setfilterExecute()
{
    if (Tfafilter* editor = fafilter()) editor->Execute();
}

// ---------------------------------------------------------------------------------------------
// New folders

int32_t Tftidewell::MaxFolderNumber() const
{
    // Rows that name a folder no node stands for (its file was set aside) would come to stand
    // in a new folder of that number. Folders made later are nodes.
    if (!namedFolderNumber_ && dm_) namedFolderNumber_ = dm_->HighestNamedFolderNumber();
    // The highest number in use is the larger of the one read from the tables, looked up once and
    // kept, and those of the folder nodes. With 7 named in the tables and nodes F3 and F5 the
    // result is 7, so the next folder becomes F8. With neither it is 0 and the first folder is F1.
    int32_t highest = namedFolderNumber_.value_or(0);
    tree_->ForEachFolder([&](TreeNode* node) {
        // A folder node whose key yields no number does not take part.
        if (const std::optional<int32_t> number = KeyNumber(node->Data.Key)) highest = std::max(highest, *number);
    });
    return highest;
}

// Makes a folder without touching the focus, as FindFolder needs it for a whole path. The row is
// written before the node is added, so a failure leaves the tree unchanged. Returns the new key,
// or an empty string on failure.
std::string Tftidewell::CreateFolder(const std::string& parentKey, const std::string& title)
{
    if (!dm_ || !tree_->FoldersNode) return {};
    const int32_t number = MaxFolderNumber() + 1;
    const std::string key = "F" + std::to_string(number);
    TreeNode* parent = FindNodeByKind(NodeFolder, parentKey);
    // An unknown parent key, or "TOP", puts the folder directly under the folders node.
    if (!parent) parent = tree_->FoldersNode;
    const std::string storedParent = parent == tree_->FoldersNode ? std::string("TOP") : parent->Data.Key;
    // The level the new node will have, less 2, as the tables count it. Under a parent at tree
    // level 3 the node stands at 4 and is stored with 2. CreateFolderAtFocus gets the same value
    // from the finished node.
    const int32_t level = parent->Level() + 1 - 2;
    std::string stored;
    try {
        stored = AppendFolderRow(*dm_, key, title, level, storedParent);
        TableTarget().FolderAdded(key, storedParent, stored, level);
    } catch (const std::exception& e) {
        AddLog(2, Text("err0") + "\r\r" + e.what());
        return {};
    }
    // The node shows the title the next start reads.
    AddTreeNode(parent, stored, key, NodeFolder, 0, 0, PictureFolder, PictureFolderOpen, 1);
    // An import sorts the folders it gave children once, at its end.
    tree_->SortAfterAdd(parent);
    dm_->SetFolderTitle(number, stored);
    return key;
}

// The interactive way to make a folder: under the focused folder, with the focus moved to the new
// node. Here the node comes first and the row second, so a failed write has to take the node out
// again.
std::string Tftidewell::CreateFolderAtFocus(const std::string& title, bool editNow)
{
    if (!dm_ || !tree_->FoldersNode) return {};
    const int32_t number = MaxFolderNumber() + 1;
    const std::string key = "F" + std::to_string(number);
    TreeNode* focused = FocusedTreeNode();
    // With no folder focused, for instance on a feed, the new folder goes to the top level and the
    // focus moves there first.
    if (!focused || !focused->Data.IsFolderKey()) {
        FocusTreeNode(tree_->FoldersNode);
        focused = tree_->FoldersNode;
    }
    const std::string parentKey = focused == tree_->FoldersNode ? std::string("TOP") : focused->Data.Key;
    TreeNode* node = AddTreeNode(focused, title, key, NodeFolder, 0, 0, PictureFolder, PictureFolderOpen, 1);
    FocusTreeNode(node);
    Action(QStringLiteral("a_reloadlist"))->trigger();
    try {
        BusyCursor busy;
        // The level is read from the node, which therefore has to be in the tree already.
        AppendFolderRow(*dm_, key, title, node->Level() - 2, parentKey);
    } catch (const std::exception& e) {
        // A folder without a row would be gone at the next start.
        FocusAwayFrom(node);
        tree_->DeleteNode(node);
        AddLog(2, Text("err0") + "\r\r" + e.what());
        return {};
    }
    dm_->SetFolderTitle(number, title);
    // The editor opens only after the row is written, so the new name finds a row to change.
    if (editNow) {
        ui_->tvx->setFocus();
        ui_->tvx->edit(tree_->IndexOf(node));
    }
    return key;
}

void Tftidewell::a_createfolderExecute()
{
    CreateFolderAtFocus(Text("new_folder"), true);
}

std::string Tftidewell::FindFolderPath(const std::string& path, bool create)
{
    return FindFolder(FolderPathNames(path), create);
}

// Walks down one name at a time, each found key becoming the parent for the next. For "News" and
// "Tech" it looks up "News" under "TOP", gets say F4, then looks up "Tech" under F4. An empty list
// gives "TOP". Without create the first missing name ends the search with an empty string.
std::string Tftidewell::FindFolder(const std::vector<std::string>& names, bool create)
{
    std::string key = "TOP";
    for (const std::string& listed : names) {
        // Titles are compared in the form the table stores. The raw name might not match its own
        // row, and a second folder would be made.
        const std::string name = StoredFolderTitle(listed);
        std::string found = dm_ ? TableTarget().FolderNamed(key, name) : std::string();
        // A folder dropped onto the folders root is stored with the parent "F".
        if (found.empty() && key == "TOP" && dm_) found = TableTarget().FolderNamed("F", name);
        if (found.empty()) {
            if (!create) return {};
            found = CreateFolder(key, name);
            // Folders made for the earlier names of the path stay when a later one fails.
            if (found.empty()) return {};
        }
        key = std::move(found);
    }
    return key;
}

// ---------------------------------------------------------------------------------------------
// New feeds

int32_t Tftidewell::AddFeed(const std::string& folderKey, const std::string& title, int32_t period,
                            const std::string& url)
{
    if (!dm_ || !tree_->FoldersNode) return 0;
    // Top-level keys and keys without a folder node both end up with the tree id "F" and the
    // folders node as parent, so row and node agree on the place.
    TreeNode* parent = IsTopLevelKey(folderKey) ? nullptr : FindNodeByKind(NodeFolder, folderKey);
    std::string treeid = parent ? folderKey : std::string("F");
    if (!parent) parent = tree_->FoldersNode;
    int32_t id = 0;
    vellum::TVellumTable& feeds = dm_->feeds;
    try {
        // The id is set as soon as the row exists. If a later step throws, the error is logged and
        // the caller still gets the number of the stored feed; 0 means that no row was added.
        id = AppendFeedRow(*dm_, clock_, treeid, title, url, period);
        dm_->SetFeedTitle(id, title);
        // The node is filled from the table's current row and not from the arguments, so it shows
        // what was really stored. Nothing may move the table off the new row before this point.
        AddFeedNode(std::to_string(id), feeds.FieldByName("title")->AsString(), feeds.FieldByName("treeid")->AsString(),
                    feeds.FieldByName("active")->AsString(), feeds.FieldByName("isfav")->AsString(), id,
                    feeds.FieldByName("cnt")->AsInteger(), feeds.FieldByName("cntn")->AsInteger(), parent);
    } catch (const std::exception& e) {
        AddLog(2, Text("err5") + "\r\r" + e.what());
    }
    return id;
}

// Asks for a new feed in the shared dialog, then writes the row, the filter and the icon, and adds
// the node last. The icon file needs the row's number, so the row has to come first.
void Tftidewell::a_newExecute()
{
    Tfsrc* dialog = fsrc();
    if (!dialog || !tree_->FoldersNode) return;
    // The target folder: the focused folder, the folder of a focused feed, else the top level.
    TreeNode* target = FocusedTreeNode();
    if (target && target->Data.Kind == NodeFeed) target = target->Parent();
    if (!target || !target->Data.IsFolderKey()) target = tree_->FoldersNode;
    const std::string folderKey = target->Data.Key;

    Ui::Tfsrc& form = dialog->Form();
    // Zero stands for a feed that has no row yet; the real number is set once the row is posted.
    dialog->FeedId = 0;
    dialog->setWindowTitle(Qs(Text("add_feed")));
    form.title->clear();
    form.url->clear();
    dialog->SetDescription({});
    form.dperiod->setCurrentIndex(0);
    form.fldr->setText(Qs(folderKey));
    form.sauth->setChecked(false);
    form.suser->clear();
    form.spass->clear();
    form.snd->clear();
    // EditFeed hides this control in the same dialog, so it has to be shown again here.
    form.nebourl->show();
    form.ap->setChecked(true);
    // A hand-over of the local server or a drop is shown and waits for the user; the explore
    // command's address loads at once.
    dialog->PresetUrl = PresetUrl.toStdString();
    dialog->PresetLoads = PresetLoads;
    // The address is used up by one opening. Left in place, it would turn up again at the next new
    // feed, even after a cancel.
    PresetUrl.clear();
    PresetLoads = false;
    if (dialog->Execute() != QDialog::Accepted) return;

    vellum::TVellumTable& feeds = dm_->feeds;
    try {
        const std::string title = form.title->text().toStdString();
        // The inner try drops the half-filled record, so that the table is not left in the middle
        // of an append. It then passes the error on to the outer one, which logs it.
        try {
            feeds.Append();
            feeds.FieldByName("active")->SetAsString("Y");
            feeds.FieldByName("isfav")->SetAsString("N");
            feeds.FieldByName("treeid")->SetAsString(folderKey);
            feeds.FieldByName("title")->SetAsString(title);
            feeds.FieldByName("url")->SetAsString(FeedAddress(form.url->text().toStdString()));
            feeds.FieldByName("description")->SetAsString(dialog->Description());
            feeds.FieldByName("valid")->SetAsString("Y");
            // A combo box without a selection reports -1, which is stored as 0.
            feeds.FieldByName("dperiod")->SetAsInteger(std::max(0, form.dperiod->currentIndex()));
            feeds.FieldByName("cnt")->SetAsInteger(0);
            feeds.FieldByName("cntn")->SetAsInteger(0);
            feeds.FieldByName("regdate")->SetAsString(NowStamp(clock_));
            feeds.FieldByName("r1")->SetAsString(form.sauth->isChecked() ? "Y" : "N");
            feeds.FieldByName("r2")->SetAsString(form.suser->text().toStdString());
            feeds.FieldByName("r3")->SetAsString(form.spass->text().toStdString());
            feeds.FieldByName("snd")->SetAsString(form.snd->text().toStdString());
            feeds.FieldByName("allowpop")->SetAsString(form.ap->isChecked() ? "Y" : "N");
            feeds.FieldByName("fil")->SetAsString(dialog->ColumnLayout);
            feeds.Post();
        } catch (...) {
            tw::CancelQuietly(feeds);
            throw;
        }
        const int32_t id = feeds.FieldByName("id")->AsInteger();
        // The number is set before SaveFilter, because until now the dialog stood at 0.
        dialog->FeedId = id;
        dialog->SaveFilter();
        dm_->SetFeedTitle(id, title);

        // The dialog's icon: its own download (under the number 0) or a file the user picked.
        const std::string iconFile = state_.IconFile(id);
        // A leftover file under this number goes first. PlaceIcon may put nothing there, and the
        // new feed would then show an old icon.
        tw::DeleteFile(iconFile);
        PlaceIcon(dialog->ChosenIcon, dialog->IconFetched ? dialog->IconFile : std::string(), iconFile);

        TreeNode* node = AddFeedNode(std::to_string(id), feeds.FieldByName("title")->AsString(),
                                     feeds.FieldByName("treeid")->AsString(), feeds.FieldByName("active")->AsString(),
                                     feeds.FieldByName("isfav")->AsString(), id, feeds.FieldByName("cnt")->AsInteger(),
                                     feeds.FieldByName("cntn")->AsInteger(), target);
        FocusTreeNode(node);
        Action(QStringLiteral("a_reloadlist"))->trigger();
    } catch (const std::exception& e) {
        AddLog(2, Text("err5") + "\r\r" + e.what());
    }
}

// ---------------------------------------------------------------------------------------------
// Renaming in place

void Tftidewell::tvxNewText(TreeNode* node, const std::string& text)
{
    // A persistent index follows the node when rows move and turns invalid when the node is
    // removed. A plain pointer could be stale by the time the timer fires.
    PendingRenameNode = QPersistentModelIndex(tree_->IndexOf(node));
    PendingRenameText = text;
    updatenode.start();
}

// Takes the pending rename and clears it before applying it, because ApplyNodeRename may open a
// message box that lets further events run. A node removed in the meantime comes back as null and
// nothing happens.
void Tftidewell::updatenodeTimer()
{
    updatenode.stop();
    TreeNode* node = tree_->NodeAt(PendingRenameNode);
    const std::string text = PendingRenameText;
    PendingRenameNode = QPersistentModelIndex();
    PendingRenameText.clear();
    if (node) ApplyNodeRename(node, text);
}

// Carries a new name into tables and nodes. A folder has one node to change; a feed may have
// copies under the active feeds and favourites, which must show the same caption.
void Tftidewell::ApplyNodeRename(TreeNode* node, const std::string& text)
{
    if (!TreeReady || !node || !dm_) return;
    // An editor emptied or left with blanks only keeps the old name: a node without a name could
    // be neither found nor told apart.
    if (Qs(text).trimmed().isEmpty()) return;
    if (node->Data.Kind == NodeFolder) {
        dm_->RenameFolder(node->Data.Key, text);
        node->Data.Caption = text;
        tree_->Changed(node);
        // The caption decides the place among the siblings, so the parent is sorted after the
        // change.
        tree_->SortChildren(node->Parent());
        return;
    }
    if (node->Data.Kind != NodeFeed) return;
    const std::string key = node->Data.Key;
    // Kept as a copy, since the loop below also overwrites the caption of the node itself and the
    // comparison after it would then always find them equal.
    const std::string oldCaption = node->Data.Caption;
    for (TreeNode* copy : NodesWithKey(*tree_, key)) {
        if (copy->Data.Caption != text) {
            copy->Data.Caption = text;
            tree_->SortChildren(copy->Parent());
        }
        // Reported for unchanged copies too, so the view draws them again from the stored caption.
        tree_->Changed(copy);
    }
    // The same name again needs no write, no reload of the list and no warning.
    if (text == oldCaption) return;
    dm_->RenameFeed(FeedIdOfKey(key), text);
    Action(QStringLiteral("a_reloadlist"))->trigger();
    if (state_.Settings().acfeed)
        ShowMessageDialog(state_, *this, Text("warnupt"), MsgDlgType::Warning, {MsgDlgBtn::OK});
}

// ---------------------------------------------------------------------------------------------
// Activating and favourites

void Tftidewell::a_actdeactExecute()
{
    TreeNode* focused = FocusedTreeNode();
    if (!focused || !focused->Data.IsFeed() || !dm_) return;
    const std::string key = focused->Data.Key;
    // The command is a switch: the state of the focused node alone decides the direction, and the
    // other copies follow it.
    const bool deactivate = focused->Data.Active == 1;
    const std::string status = deactivate ? std::string() : std::string("ACT");
    TreeNode* underFolder = nullptr;
    // Sets the state on each node of the feed and remembers the last one visited, which serves as
    // the source for a new copy or as the place the focus can go to.
    tree_->ForEach([&](TreeNode* node) {
        if (node->Data.Key != key) return;
        SetNodeActive(node, status);
        underFolder = node;
    });
    TreeNode* active = tree_->ActiveFeedsNode;
    if (!deactivate) {
        // A feed that already has its copy under the active feeds gets no second one, which would
        // also count its items twice.
        if (underFolder && !FindChildByKey(active, key)) {
            const TreeNodeData& from = underFolder->Data;
            AddTreeNode(active, from.Caption, from.Key, NodeFeed, from.Total, from.Unread, from.ImageIndex,
                        from.SelectedIndex, from.Active);
            tree_->SortChildren(active);
            // The group's counts are sums over its feeds. With 120 items and 30 unread, activating
            // a feed with 20 and 5 gives 140 and 35; deactivating it takes them off again.
            SetNodeCounts(active, active->Data.Total + from.Total, active->Data.Unread + from.Unread);
        }
    } else if (TreeNode* copy = FindChildByKey(active, key)) {
        // The copy is about to be deleted. If it has the focus, the focus goes to another node of
        // the same feed where there is one, otherwise to a neighbour.
        if (copy == FocusedTreeNode() && underFolder && underFolder != copy) {
            FocusTreeNode(underFolder);
            Action(QStringLiteral("a_reloadlist"))->trigger();
        } else if (copy == FocusedTreeNode()) {
            FocusAwayFrom(copy);
        }
        // The copy's counts have to be read before the copy is deleted.
        SetNodeCounts(active, active->Data.Total - copy->Data.Total, active->Data.Unread - copy->Data.Unread);
        tree_->DeleteNode(copy);
    }
    const int32_t id = FeedIdOfKey(key);
    dm_->SetFeedsActive(std::span<const int32_t>(&id, 1), deactivate ? "N" : "Y");
    UpdateActionStates();
}

// Adds the focused feed to the favourites: the flag in the table first, then a copy of the node
// under the favourites node. The focused node itself stays where it is.
void Tftidewell::a_addfavExecute()
{
    TreeNode* focused = FocusedTreeNode();
    if (!focused || !focused->Data.IsFeed() || !dm_) return;
    const int32_t id = FeedIdOfKey(focused->Data.Key.substr(0, 21));
    const std::string caption = focused->Data.Caption;
    std::string flag;
    dm_->GetFeedFavourite(id, flag);
    // Only a stored "N" lets the feed be added; any other value ends with the message and leaves
    // the tree alone.
    if (flag != "N") {
        ShowMessageDialog(state_, *this, WithValue(Text("msg12"), caption), MsgDlgType::Warning, {MsgDlgBtn::OK});
        return;
    }
    if (!dm_->SetFeedFavourite(id, "Y")) {
        ShowMessageDialog(state_, *this, WithValue(Text("err11"), caption), MsgDlgType::Error, {MsgDlgBtn::OK});
        return;
    }
    TreeNode* favourites = tree_->FavouritesNode;
    const TreeNodeData from = focused->Data;
    AddTreeNode(favourites, from.Caption, from.Key, NodeFeed, from.Total, from.Unread, from.ImageIndex,
                from.SelectedIndex, from.Active);
    tree_->SortChildren(favourites);
    SetNodeCounts(favourites, favourites->Data.Total + from.Total, favourites->Data.Unread + from.Unread);
    ShowMessageDialog(state_, *this, WithValue(Text("msg13"), caption), MsgDlgType::Information, {MsgDlgBtn::OK});
}

// Works only on the copy under the favourites node. On the feed's other nodes the command does
// nothing. The table is changed first, so a failed write leaves the copy and the counts as they
// are.
void Tftidewell::a_removefavExecute()
{
    TreeNode* focused = FocusedTreeNode();
    TreeNode* favourites = tree_->FavouritesNode;
    if (!focused || !focused->Data.IsFeed() || focused->Parent() != favourites || !dm_) return;
    const int32_t id = FeedIdOfKey(focused->Data.Key.substr(0, 21));
    if (!dm_->SetFeedFavourite(id, "N")) {
        ShowMessageDialog(state_, *this, WithValue(Text("err16"), focused->Data.Caption), MsgDlgType::Error,
                          {MsgDlgBtn::OK});
        return;
    }
    // Taken off while the node still exists, since its counts are the amounts to subtract.
    SetNodeCounts(favourites, favourites->Data.Total - focused->Data.Total,
                  favourites->Data.Unread - focused->Data.Unread);
    FocusAwayFrom(focused);
    tree_->DeleteNode(focused);
    Action(QStringLiteral("a_reloadlist"))->trigger();
}

// Rebuilds the feed entries each time the menu opens, so it follows the tree without being told of
// changes.
void Tftidewell::mainfavPopup()
{
    QMenu* menu = Menu(QStringLiteral("mainfav"));
    if (!menu) return;
    // A list of its own, so removing actions from the menu does not shift the positions being
    // walked.
    const QList<QAction*> items = menu->actions();
    for (qsizetype i = mainfavFixed_; i < items.size(); ++i) {
        menu->removeAction(items[i]);
        // Deleted later and not at once, so an action whose signal is still being handled stays
        // valid until control returns to the event loop.
        items[i]->deleteLater();
    }
    const TreeNode* favourites = tree_->FavouritesNode;
    if (!favourites) return;
    for (size_t i = 0; i < favourites->ChildCount(); ++i) {
        const TreeNodeData& child = favourites->Child(i)->Data;
        const int32_t id = FeedIdOfKey(child.Key.substr(0, 11));
        // A feed's "&" is no shortcut mark.
        // The caption elided to half the screen, so that a long one cannot stretch the menu.
        const QString caption = menu->fontMetrics().elidedText(ShownLine(child.Caption), Qt::ElideRight,
                                                               screen()->availableGeometry().width() / 2);
        // Qt shows "&&" as one "&": "News & Tech" is passed on as "News && Tech". The doubling
        // comes after the eliding, which therefore measures the text as it will appear.
        QAction* item = menu->addAction(tree_->Icons.Picture(child.ImageIndex, child.Key),
                                        QString(caption).replace(QLatin1Char('&'), QStringLiteral("&&")));
        item->setObjectName(QStringLiteral("do_fav"));
        item->setData(id);
        // The number is captured and not the node, which may be gone by the time of the click;
        // do_favClick looks it up again.
        connect(item, &QAction::triggered, this, [this, id] { do_favClick(id); });
    }
}

void Tftidewell::do_favClick(int32_t feedId)
{
    TreeNode* node = FindNodeByKey(tree_->FavouritesNode, "R" + std::to_string(feedId));
    // The search may run past the favourites into the rest of the tree, so a hit counts only when
    // it is a direct child of the favourites node.
    if (!node || node->Parent() != tree_->FavouritesNode) return;
    FocusTreeNode(node);
    Action(QStringLiteral("a_reloadlist"))->trigger();
}

// ---------------------------------------------------------------------------------------------
// Deleting

void Tftidewell::FocusAwayFrom(TreeNode* node)
{
    if (!node) return;
    TreeNode* next = nullptr;
    if (TreeNode* parent = node->Parent()) {
        const size_t row = static_cast<size_t>(node->Row());
        // The next sibling gets the focus, or the parent when the node is the last one. Of four
        // children, leaving row 1 goes to row 2 and leaving row 3 goes to the parent.
        next = row + 1 < parent->ChildCount() ? parent->Child(row + 1) : parent;
    }
    if (!next) next = tree_->FoldersNode;
    FocusTreeNode(next);
}

// One command for two views: the keyboard focus decides whether items of the list or the focused
// tree node are deleted. With the focus elsewhere nothing happens.
void Tftidewell::a_deleteExecute()
{
    if (!dm_) return;
    if (ui_->dlist->hasFocus()) {
        DeleteListItems();
        return;
    }
    if (!ui_->tvx->hasFocus()) return;
    TreeNode* node = FocusedTreeNode();
    if (!node) return;
    if (node->Data.IsFeed())
        DeleteFeedNode(node);
    else if (node->Data.Kind == NodeFolder)
        DeleteFolderNode(node);
    RefreshMarkedCounts();
}

// Deletes a feed after asking: the rows, then the counts, then each of its nodes.
void Tftidewell::DeleteFeedNode(TreeNode* node)
{
    if (ShowMessageDialog(state_, *this, WithValue(Text("askdeletefeed"), node->Data.Caption), MsgDlgType::Warning,
                          {MsgDlgBtn::Yes, MsgDlgBtn::No}) != mrYes)
        return;
    BusyCursor busy;
    // Key and counts are copied out, since the loop below also deletes the node they come from.
    const std::string key = node->Data.Key;
    const int32_t id = FeedIdOfKey(key);
    const auto [total, unread] = GetNodeCounts(node);
    // The counts move only once the rows are gone: a failed deletion leaves the feed as it was.
    if (!dm_->DeleteFeeds(std::span<const int32_t>(&id, 1))) return;
    AdjustFeedCounts(id, -total, -unread);
    FocusAwayFrom(node);
    // Searches afresh from the root after each deletion, because the node just deleted cannot
    // serve as a starting point.
    for (TreeNode* copy = FindNodeByKey(tree_->RootNode, key); copy; copy = FindNodeByKey(tree_->RootNode, key)) {
        if (copy == FocusedTreeNode()) FocusAwayFrom(copy);
        tree_->DeleteNode(copy);
    }
    Action(QStringLiteral("a_reloadlist"))->trigger();
}

// Deletes a folder with its subfolders and feeds, after one question for the whole. What lies
// below is collected first, then the rows go, then the nodes.
void Tftidewell::DeleteFolderNode(TreeNode* node)
{
    if (ShowMessageDialog(state_, *this, WithValue(Text("askdeletefolder"), node->Data.Caption), MsgDlgType::Warning,
                          {MsgDlgBtn::Yes, MsgDlgBtn::No}) != mrYes)
        return;
    BusyCursor busy;
    std::vector<std::string> folderKeys{node->Data.Key};
    std::vector<int32_t> feedIds;
    // A std::function, so that the lambda can call itself. It goes down to any depth: a folder F2
    // holding F5 with a feed R9 gives the folder keys F2 and F5 and the feed number 9.
    std::function<void(const TreeNode*)> walk = [&](const TreeNode* at) {
        for (size_t i = 0; i < at->ChildCount(); ++i) {
            const TreeNode* child = at->Child(i);
            if (child->Data.Kind == NodeFolder) folderKeys.push_back(child->Data.Key);
            if (child->Data.IsFeed()) feedIds.push_back(FeedIdOfKey(child->Data.Key));
            walk(child);
        }
    };
    walk(node);
    FocusAwayFrom(node);
    // The folders are tried only after the feeds are gone. After a failure of either the nodes
    // stay.
    if (!dm_->DeleteFeeds(feedIds) || !dm_->DeleteFolders(folderKeys)) return;
    for (int32_t id : feedIds) {
        const std::string key = "R" + std::to_string(id);
        // Each feed's counts are read from its node under the folder before its nodes are deleted.
        const auto [total, unread] = GetNodeCounts(FolderNodeOfFeed(*tree_, key));
        AdjustFeedCounts(id, -total, -unread);
        for (TreeNode* copy = FindNodeByKey(tree_->RootNode, key); copy; copy = FindNodeByKey(tree_->RootNode, key))
            tree_->DeleteNode(copy);
    }
    // The folder's node goes last, because the loop above still reads the feed nodes below it.
    tree_->DeleteNode(node);
    Action(QStringLiteral("a_reloadlist"))->trigger();
}

// Deletes the selected list items one by one. Each first leaves its checksum behind, then its row
// goes. Counts and list are refreshed once at the end and not per item.
void Tftidewell::DeleteListItems()
{
    if (listModel_->Rows() == 0) return;
    BusyCursor busy;
    // A failure's box lets events run with the items half deleted and their feeds' counts not
    // set anew.
    const TableGate::Change change(state_.Gate);
    // The ids are taken from the rows up front, so the deletions work from ids and not from
    // positions in the list.
    std::vector<int32_t> ids;
    for (int row : ListRowsWithCurrent())
        if (const ListRow* r = listModel_->Row(row)) ids.push_back(r->Id);
    std::string feeds;
    for (int32_t id : ids) {
        try {
            vellum::TVellumQuery item;
            item.SQL().SetText("SELECT feedid,tcrc FROM fdata WHERE id=" + std::to_string(id));
            item.Open();
            // An item that is no longer in the table is passed over.
            if (item.Eof()) continue;
            const int32_t feedId = item.FieldByName("feedid")->AsInteger();
            // The checksum is handled as an unsigned 16-bit number, so a stored -1 is read as
            // 65535.
            const auto checksum = static_cast<uint16_t>(item.FieldByName("tcrc")->AsInteger());
            item.Close();
            // The checksum first: an item whose checksum could not be kept would come back.
            if (!dm_->AddDeletedItem(feedId, checksum)) continue;
            vellum::TVellumQuery remove;
            remove.SQL().SetText("DELETE FROM fdata WHERE id=" + std::to_string(id));
            remove.ExecSQL();
            // Each feed is noted once, in brackets, as in "[1][12]". Without them, feed 1 would be
            // found inside 12 and left out of the recount.
            const std::string feed = "[" + std::to_string(feedId) + "]";
            if (feeds.find(feed) == std::string::npos) feeds += feed;
        } catch (const std::exception& e) {
            // Caught inside the loop, so one failing item does not stop the rest.
            AddLog(2, e.what());
        }
    }
    ui_->dlist->selectionModel()->clearSelection();
    RecountFeeds(feeds);
    RefreshMarkedCounts();
    ReloadListKeeping(false);
    ShowFocusedCounts();
    UpdateActionStates();
}

// ---------------------------------------------------------------------------------------------
// Drag and drop

bool Tftidewell::TreeDropAllowed(const TreeNode* dragged, const TreeNode* target) const
{
    if (!dragged || !target || dragged == target) return false;
    // The fixed nodes cannot be dragged. As targets the same ones are ruled out below except the
    // folders node, which stands for the top level.
    for (const TreeNode* fixed : {tree_->RootNode, tree_->AllItemsNode, tree_->ActiveFeedsNode, tree_->MarkedNode,
                                  tree_->FavouritesNode, tree_->FoldersNode})
        if (dragged == fixed) return false;
    for (const TreeNode* fixed :
         {tree_->RootNode, tree_->AllItemsNode, tree_->ActiveFeedsNode, tree_->MarkedNode, tree_->FavouritesNode})
        if (target == fixed) return false;
    // The node is already there. For a copy under the active feeds or favourites the parent is
    // that group, so a drop on the feed's own folder passes here and is stopped in TreeDrop.
    if (target == dragged->Parent()) return false;
    if (!target->Data.IsFolderKey()) return false;
    if (dragged->Data.IsFeed()) return true;
    // A folder must not go into one of its own subfolders: the branch would hang on itself and
    // lose its link to the tree.
    return dragged->Data.IsFolderKey() && !IsAncestor(dragged, target);
}

// Carries out a drop, after testing the rules again for itself. Folders take their subfolders'
// levels along, feeds take their items and counts along.
void Tftidewell::TreeDrop(TreeNode* dragged, TreeNode* target)
{
    if (!TreeDropAllowed(dragged, target) || !dm_) return;
    if (state_.Getting) {
        ShowMessageDialog(state_, *this, Text("nowaretested"), MsgDlgType::Information, {MsgDlgBtn::OK});
        return;
    }
    const std::string targetKey = target->Data.Key;
    if (dragged->Data.Kind == NodeFolder) {
        // The level is worked out before the move, from the target. With the target at tree level
        // 2 the folder will stand at 3 and is stored with 1, the same as its own level less 2.
        dm_->MoveFolder(dragged->Data.Key, targetKey, target->Level() - 1);
        tree_->MoveNode(dragged, target);
        // The folders below keep their place under it: their levels move with it, so that they
        // still load after their parents.
        std::function<void(const TreeNode*)> relevel = [&](const TreeNode* at) {
            for (size_t i = 0; i < at->ChildCount(); ++i) {
                const TreeNode* child = at->Child(i);
                if (child->Data.Kind != NodeFolder) continue;
                // Runs after MoveNode, so Level() already gives the new depth. In the example
                // above, a subfolder now at tree level 4 is stored with 2. Its parent key is
                // written again unchanged.
                dm_->MoveFolder(child->Data.Key, at->Data.Key, child->Level() - 2);
                relevel(child);
            }
        };
        relevel(dragged);
        ui_->tvx->expand(tree_->IndexOf(target));
        FocusTreeNode(dragged);
        Action(QStringLiteral("a_reloadlist"))->trigger();
        return;
    }
    // A feed: a copy under the active-feeds or favourites node stands for the copy under its
    // folder, which is the one that moves; the copies stay.
    const std::string key = dragged->Data.Key;
    TreeNode* moved = dragged;
    if (dragged->Parent() == tree_->ActiveFeedsNode || dragged->Parent() == tree_->FavouritesNode) {
        moved = FolderNodeOfFeed(*tree_, key);
        // Nothing to move: the feed has no node under a folder, or it is in the target folder
        // already.
        if (!moved || moved->Parent() == target) return;
    }
    const int32_t id = FeedIdOfKey(key.substr(0, 51));
    // The feed's row and its items both name the folder, so both are changed.
    dm_->MoveFeed(id, targetKey);
    dm_->MoveFeedItems(id, targetKey);
    // Counts and old parent are read before the move, as Parent() gives the target afterwards. A
    // folder with 50 items and 10 unread that loses a feed with 20 and 4 is left with 30 and 6,
    // and the target gains the same amounts.
    const auto [total, unread] = GetNodeCounts(moved);
    TreeNode* oldParent = moved->Parent();
    SetNodeCounts(oldParent, oldParent->Data.Total - total, oldParent->Data.Unread - unread);
    tree_->MoveNode(moved, target);
    tree_->SortChildren(target);
    ui_->tvx->expand(tree_->IndexOf(target));
    SetNodeCounts(target, target->Data.Total + total, target->Data.Unread + unread);
    FocusTreeNode(moved);
    Action(QStringLiteral("a_reloadlist"))->trigger();
}

// ---------------------------------------------------------------------------------------------
// Properties

void Tftidewell::a_propsExecute()
{
    // As in a_deleteExecute, the keyboard focus decides between the list and the tree. The two
    // callbacks are optional and are tested before the call.
    if (ui_->dlist->hasFocus()) {
        if (listModel_->Rows() > 0 && OnItemProperties) OnItemProperties();
        return;
    }
    if (!ui_->tvx->hasFocus()) return;
    const TreeNode* node = FocusedTreeNode();
    if (!node) return;
    if (node->Data.IsFeed()) {
        EditFeed(FeedIdOfKey(node->Data.Key));
    } else if (node->Data.Kind == NodeFolder) {
        if (OnFolderProperties) OnFolderProperties(node->Data.Key);
    }
}

// Opens the properties for feeds only, so a double click on a folder keeps the view's own
// behaviour, opening or closing the branch.
void Tftidewell::tvxDblClick(const QModelIndex& index)
{
    const TreeNode* node = tree_->NodeAt(index);
    if (node && node->Data.IsFeed()) a_propsExecute();
}

// Shows a stored feed in the shared dialog and, once accepted, writes filter, icon and row, then
// brings the feed's nodes up to date.
void Tftidewell::EditFeed(int32_t feedId)
{
    if (!dm_) return;
    FeedInfo info;
    if (!dm_->ReadFeedInfo(feedId, info)) {
        AddLog(2, Text("edit_feed") + ": " + Text("not_valid_feed") + " [" + std::to_string(feedId) + "]!");
        return;
    }
    // Not null here, because dm_ was tested above and fsrc() then makes the dialog if it is not
    // there yet.
    Tfsrc* dialog = fsrc();
    Ui::Tfsrc& form = dialog->Form();
    dialog->FeedId = feedId;
    // An address left from an earlier new feed must not get into this one.
    dialog->PresetUrl.clear();
    SetValueTitle(dialog, Qs(info.Title), QStringLiteral(" - ") + Qs(Text("edit_feed")).toLower());
    form.title->setText(Qs(info.Title));
    form.url->setText(Qs(info.Url));
    dialog->SetDescription(info.Description);
    // Keeps the stored period within the entries of the box: with 6 entries, 9 becomes 5 and -1
    // becomes 0. An empty box gives 0.
    form.dperiod->setCurrentIndex(std::clamp(info.PeriodNum, 0, std::max(0, form.dperiod->count() - 1)));
    form.fldr->setText(Qs(info.FolderKey));
    form.sauth->setChecked(info.NeedsLogin);
    form.suser->setText(Qs(info.LoginUser));
    form.spass->setText(Qs(info.LoginPassword));
    form.ap->setChecked(IsTrue(info.AllowPop));
    form.snd->setText(Qs(info.Sound));
    form.nebourl->hide();
    if (dialog->Execute() != QDialog::Accepted) return;

    BusyCursor busy;
    dialog->SaveFilter();
    // A choice equal to this path means the icon was left alone. A different one is handed to
    // PlaceIcon with an empty download name, so it is always copied and never moved.
    const std::string iconFile = state_.IconFile(feedId);
    // A session that keeps nothing leaves the icon file, and so the icon, as it is.
    if (dialog->ChosenIcon != iconFile && !state_.KeepsNothing) {
        // A picked file is copied over the old icon; one that cannot be taken leaves the default.
        if (dialog->ChosenIcon.empty() || !PlaceIcon(dialog->ChosenIcon, std::string(), iconFile))
            tw::DeleteFile(iconFile);
    }

    const std::string title = form.title->text().toStdString();
    try {
        vellum::TVellumQuery row;
        row.SQL().SetText("SELECT * FROM feeds WHERE id=" + std::to_string(feedId));
        // Asks for a result that can be edited, since the fields are set and posted through the
        // query itself.
        row.RequestLive = true;
        row.Open();
        // The feed may have been deleted while the dialog was open; then there is no row and
        // nothing is written.
        if (row.RecordCount() == 1) {
            row.Edit();
            row.FieldByName("title")->SetAsString(title);
            row.FieldByName("description")->SetAsString(dialog->Description());
            row.FieldByName("url")->SetAsString(FeedAddress(form.url->text().toStdString()));
            row.FieldByName("r1")->SetAsString(form.sauth->isChecked() ? "Y" : "N");
            row.FieldByName("r2")->SetAsString(form.suser->text().toStdString());
            row.FieldByName("r3")->SetAsString(form.spass->text().toStdString());
            row.FieldByName("snd")->SetAsString(form.snd->text().toStdString());
            row.FieldByName("allowpop")->SetAsString(form.ap->isChecked() ? "Y" : "N");
            row.FieldByName("dperiod")->SetAsInteger(std::max(0, form.dperiod->currentIndex()));
            row.Post();
        }
    } catch (const std::exception& e) {
        AddLog(2, Text("edit_feed") + ": " + e.what());
    }

    // The icon file as it now stands, on every copy of the feed.
    SetFeedIcon(feedId);
    const std::string key = "R" + std::to_string(feedId);
    // Compared with the title read before the dialog opened, so captions, sorting and list are
    // only touched when it really changed.
    const bool retitled = title != info.Title;
    for (TreeNode* node : NodesWithKey(*tree_, key)) {
        if (retitled) {
            node->Data.Caption = title;
            tree_->SortChildren(node->Parent());
        }
        // Reported even with the old title, since the icon may have changed.
        tree_->Changed(node);
    }
    if (retitled) {
        dm_->SetFeedTitle(feedId, title);
        Action(QStringLiteral("a_reloadlist"))->trigger();
    }
}

}  // namespace tidewell
