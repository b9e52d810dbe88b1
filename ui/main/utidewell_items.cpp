// The commands on the news list's current or selected rows and on all items of a node: read and
// marked states, read all, selection, copy, open, navigation, search, automatic reading and the
// row menu. States change by SQL on the rows' ids; the list is then read again and returns to
// its current item by id.
#include "ui/main/utidewell.h"

#include "reader/udm.h"
#include "ui/ports/Icons.h"
#include "ui/main/NewsListModel.h"
#include "ui/QtText.h"
#include "ui_utidewell.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QTableView>
#include <QTextEdit>
#include <QToolButton>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <optional>
#include <set>

namespace tidewell {

namespace {

// Joins ids with commas for an SQL IN list: 3, 7 and 12 give "3,7,12". No ids give an empty
// string, and "IN ()" is no valid condition everywhere, so a caller checks for an empty list
// before building its statement.
std::string IdList(const std::vector<int32_t>& ids)
{
    std::string list;
    for (int32_t id : ids) list += (list.empty() ? "" : ",") + std::to_string(id);
    return list;
}

enum class TextCommand : uint8_t { SelectAll, Copy };

// The window's Select All and Copy work on the text that has the focus, as the text's own keys
// would: both are the window's shortcuts, and a read-only view does not claim them; its menu
// entries reach no text otherwise. A box of addresses and a spin box hold the focus for the line
// they edit, a web view for its page. Without a command it only says whether a text has the focus.
bool OnFocusedText(std::optional<TextCommand> command)
{
    QWidget* focus = QApplication::focusWidget();
    if (!focus) return false;
    // A box that can be edited hands over to its line. One without a line stays as it is and
    // matches none of the text classes below.
    if (auto* box = qobject_cast<QComboBox*>(focus); box && box->lineEdit()) focus = box->lineEdit();
    // Generic, because the text classes share selectAll and copy by name only. An empty command
    // equals neither value, so nothing runs and the answer is still true; that is how
    // FillListInput can ask without changing a selection or the clipboard.
    const auto run = [&](auto* text) {
        if (command == TextCommand::SelectAll) text->selectAll();
        else if (command == TextCommand::Copy) text->copy();
        return true;
    };
    if (auto* spin = qobject_cast<QAbstractSpinBox*>(focus)) {
        // Its own Select All leaves the prefix and suffix out; its line copies.
        if (command == TextCommand::SelectAll) spin->selectAll();
        else if (auto* line = spin->findChild<QLineEdit*>(); line && command == TextCommand::Copy) line->copy();
        return true;
    }
    if (auto* line = qobject_cast<QLineEdit*>(focus)) return run(line);
    if (auto* view = qobject_cast<QPlainTextEdit*>(focus)) return run(view);
    if (auto* edit = qobject_cast<QTextEdit*>(focus)) return run(edit);
    // The page of a web view takes the focus in a widget of its own.
    if (auto* web = qobject_cast<QWebEngineView*>(focus->parentWidget())) {
        if (command) web->triggerPageAction(*command == TextCommand::SelectAll ? QWebEnginePage::SelectAll
                                                                               : QWebEnginePage::Copy);
        return true;
    }
    // Anything else, such as the news list or the tree, holds no text. Select All and Copy then go
    // on to the list's rows.
    return false;
}

} // namespace

// Runs once, after ui_ is built: a second run would add the two search buttons again and connect
// every handler twice, so that one trigger would toggle a state and toggle it back.
void Tftidewell::ConnectItems()
{
    poplist_ = Menu(QStringLiteral("poplist"));
    connect(poplist_, &QMenu::aboutToShow, this, &Tftidewell::poplistPopup);
    // Whether Copy and Select All have a text to act on follows the focus.
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget* old, QWidget* now) {
        // The signal comes for the whole application, and either widget is null when the focus
        // comes from or goes to nowhere. Only changes that touch this window count, and none
        // before the start is done.
        if (state_.Started && ((old && old->window() == this) || (now && now->window() == this)))
            UpdateActionStates();
    });

    auto* search = new QToolButton(ui_->search_panel);
    search->setObjectName(QStringLiteral("tlsearch"));
    // The button takes its text and enabled state from the action and triggers it, so a click
    // reaches a_dosearchExecute through the table of handlers below.
    search->setDefaultAction(Action(QStringLiteral("a_dosearch")));
    search->setToolButtonStyle(Qt::ToolButtonTextOnly);
    auto* close = new QToolButton(ui_->search_panel);
    close->setObjectName(QStringLiteral("searchpanelclose"));
    close->setText(QStringLiteral("×"));
    close->setAutoRaise(true);
    ui_->search_panel->layout()->addWidget(search);
    ui_->search_panel->layout()->addWidget(close);
    connect(close, &QToolButton::clicked, this, [this] {
        // Hidden before the reload, so that the list is read with the panel already closed.
        ui_->search_panel->hide();
        a_reloadlistExecute();
    });
    connect(ui_->whatsearch, &QLineEdit::returnPressed, this, [this] {
        // The words stay selected, so the next typing replaces them. Enter calls the search
        // directly and does not ask whether the action is enabled.
        ui_->whatsearch->selectAll();
        a_dosearchExecute();
    });
    connect(ui_->dlist, &QAbstractItemView::doubleClicked, this, &Tftidewell::a_openExecute);
    connect(ui_->dlist, &QAbstractItemView::activated, this, [this] {
        // Enter in the list opens; a double click arrives as doubleClicked.
        if (QApplication::mouseButtons() == Qt::NoButton) a_openExecute();
    });

    const std::pair<const char*, void (Tftidewell::*)()> handlers[] = {
        {"a_readunread", &Tftidewell::a_readunreadExecute},
        {"a_markunmark", &Tftidewell::a_markunmarkExecute},
        {"a_readall", &Tftidewell::a_readallExecute},
        {"a_unreadall", &Tftidewell::a_unreadallExecute},
        {"a_sellall", &Tftidewell::a_sellallExecute},
        {"a_deselectall", &Tftidewell::a_deselectallExecute},
        {"a_copy", &Tftidewell::a_copyExecute},
        {"a_open", &Tftidewell::a_openExecute},
        {"Action1", &Tftidewell::Action1Execute},
        {"a_openweb", &Tftidewell::a_openwebExecute},
        {"a_search", &Tftidewell::a_searchExecute},
        {"a_dosearch", &Tftidewell::a_dosearchExecute},
        {"a_forward", &Tftidewell::a_forwardExecute},
        {"a_back", &Tftidewell::a_backExecute},
        {"a_forwardun", &Tftidewell::a_forwardunExecute},
        {"a_backun", &Tftidewell::a_backunExecute},
        {"a_listup", &Tftidewell::a_listupExecute},
        {"a_listupun", &Tftidewell::a_listupunExecute},
        {"a_listdn", &Tftidewell::a_listdnExecute},
    };
    for (const auto& [name, handler] : handlers)
        connect(Action(QString::fromLatin1(name)), &QAction::triggered, this, handler);
}

// Adds the list's part to the input the action states are worked out from. Without a model the
// caller's values stay untouched, the focus included.
void Tftidewell::FillListInput(ActionInput& in) const
{
    if (!listModel_) return;
    in.Rows = listModel_->Rows();
    in.Row = CurrentListRow();
    // No current row is a negative number and counts as the first row too, as there is nothing
    // above to go back to.
    in.AtFirstRow = in.Row <= 0;
    if (const ListRow* row = listModel_->Row(in.Row)) {
        in.RowFeedId = row->FeedIdText;
        in.RowTreeId = row->TreeId;
    }
    if (ui_->dlist->hasFocus()) in.Focus = InputFocus::List;
    else if (ui_->tvx->hasFocus()) in.Focus = InputFocus::Tree;
    else if (OnFocusedText(std::nullopt)) in.Focus = InputFocus::Text;
}

// The commands on a whole node take their target from here: the node with the tree's focus, or the
// last one kept in the state when the tree has none.
std::string Tftidewell::FocusedKey() const
{
    if (const std::optional<TreeNodeKeys> node = FocusedNode()) return node->Key;
    return state_.CurrentNodeKey;
}

void Tftidewell::LocateListNode(const std::string& key)
{
    LocateNode(key);
}

// ---------------------------------------------------------------------------------------------
// Read and marked states

void Tftidewell::SetReadFlag(const std::vector<int>& rows, bool read)
{
    // Only rows that really change are taken: with read true a row must be unread, with read false
    // it must be read. Ids and feeds are gathered before the reload, which reads the rows anew.
    std::vector<int32_t> ids;
    std::string feeds;
    for (int row : rows) {
        const ListRow* r = listModel_->Row(row);
        if (r == nullptr || r->Unread != read) continue;
        ids.push_back(r->Id);
        // The brackets keep the search exact: "[1]" is not found in "[12]", while a bare 1 would
        // be. RecountFeeds takes the list apart again.
        const std::string feed = "[" + std::to_string(r->FeedId) + "]";
        if (feeds.find(feed) == std::string::npos) feeds += feed;
    }
    // The write comes first, as the reload and all the counts after it read the result. With
    // nothing to change the views are refreshed all the same.
    if (!ids.empty() && dm_) dm_->SetReadState(ids, read ? "Y" : "N");
    ReloadListKeeping(true);
    RecountFeeds(feeds);
    RefreshMarkedCounts();
    ShowFocusedCounts();
    ui_->dlist->viewport()->update();
}

// Turns the read state of the selected rows, with the current row giving the direction: if it is
// unread, all become read, otherwise all become unread. With readUnreadTag_ at 0 the list must
// have the focus; a_openExecute sets 1 to get past that.
void Tftidewell::a_readunreadExecute()
{
    if (listModel_->Rows() == 0) return;
    if (!((ui_->dlist->hasFocus() && readUnreadTag_ == 0) || readUnreadTag_ == 1)) return;
    const ListRow* current = listModel_->Row(CurrentListRow());
    if (current == nullptr) return;
    if (!state_.Getting) SetTrayIdle(std::string(AppName) + " " + std::string(AppVersion));
    std::vector<int> rows = SelectedListRows();
    // The current row can lie outside the selection. It decides the direction, so it has to change
    // as well.
    if (std::find(rows.begin(), rows.end(), CurrentListRow()) == rows.end()) rows.insert(rows.begin(), CurrentListRow());
    // The state goes over as a value, because SetReadFlag reloads the list and current must not be
    // used after that.
    SetReadFlag(rows, current->Unread);
}

// Works as a_readunreadExecute does, with the current row giving the direction. If it is unmarked
// and the selection holds two unmarked rows and a marked one, the two are marked and the third is
// left alone.
void Tftidewell::a_markunmarkExecute()
{
    if (listModel_->Rows() == 0 || !ui_->dlist->hasFocus() || !dm_) return;
    const int currentRow = CurrentListRow();
    const ListRow* current = listModel_->Row(currentRow);
    if (current == nullptr) return;
    const bool mark = !current->Marked;
    std::vector<int32_t> ids;
    for (int row : ListRowsWithCurrent())
        if (const ListRow* r = listModel_->Row(row); r && r->Marked != mark) ids.push_back(r->Id);
    // The ids are whole numbers and the flag is one of two letters, so the statement needs no
    // quoting. A failure is logged and the list is still read again, so it shows what the table
    // holds.
    if (!ids.empty()) {
        try {
            vellum::TVellumQuery query;
            query.SQL().SetText(std::string("UPDATE fdata SET marked='") + (mark ? "Y" : "N") + "' WHERE id IN (" +
                                IdList(ids) + ")");
            query.ExecSQL();
        } catch (const std::exception& e) {
            AddLog(2, e.what());
        }
    }
    // For the key "M" a change can take rows out of the list, so selection and current row are
    // both cleared. Elsewhere the place in the list is kept.
    if (FocusedKey() == "M") {
        ReloadListKeeping(false);
        ui_->dlist->selectionModel()->clear();
    } else {
        ReloadListKeeping(true);
        // If the current row was lost, the same position is taken, or the last row when the list
        // is shorter: position 9 with 6 rows left gives row 5.
        if (CurrentListRow() < 0 && listModel_->Rows() > 0) SetCurrentListRow(std::min(currentRow, listModel_->Rows() - 1));
    }
    RefreshMarkedCounts();
    ShowFocusedCounts();
    ui_->dlist->viewport()->update();
}

// Collects a folder and all folders under it, level by level. With F1 under F, F2 under F1 and F3
// under TOP, the key F1 gives F1, F2, and the key F gives F, TOP, F1, F3, F2. If the table cannot
// be read, the starting key is still returned.
std::vector<std::string> Tftidewell::FolderKeysBelow(const std::string& folderKey) const
{
    std::vector<std::string> keys{folderKey};
    // The root goes by two names, F and TOP, and a folder's parent may be either.
    if (folderKey == "F") keys.push_back("TOP");
    std::vector<std::pair<std::string, std::string>> folders;  // key, parent
    try {
        vellum::TVellumQuery query;
        query.SQL().SetText("SELECT treeid,parent FROM cats");
        query.Open();
        for (; !query.Eof(); query.Next())
            folders.emplace_back(query.FieldByName("treeid")->AsString(), query.FieldByName("parent")->AsString());
    } catch (const std::exception&) {
    }
    // The list grows while it is walked, so it goes by index: push_back can invalidate iterators.
    // A key already present is not added again, which also ends the walk if parents form a circle.
    for (size_t at = 0; at < keys.size(); ++at)
        for (const auto& [key, parent] : folders)
            if ((parent == keys[at] || (keys[at] == "F" && parent == "TOP")) &&
                std::find(keys.begin(), keys.end(), key) == keys.end())
                keys.push_back(key);
    return keys;
}

// Returns the feeds concerned as "[4][9]", and beside them either a keyword or the item ids as
// "5,8,13". An empty second part means that there is nothing to change.
std::pair<std::string, std::string> Tftidewell::NodeCondition(const std::string& mode)
{
    const std::string key = FocusedKey();
    const bool folder = !key.empty() && key[0] == 'F';
    const NodeConditionResult condition = NodeConditionQuery(key, mode, folder ? FolderKeysBelow(key) : std::vector<std::string>{});
    std::string feeds;
    std::string ids;
    if (!condition.Sql.empty()) {
        try {
            vellum::TVellumQuery query;
            query.SQL().SetText(condition.Sql);
            query.Open();
            for (; !query.Eof(); query.Next()) {
                const std::string feed = "[" + query.FieldByName("feedid")->AsString() + "]";
                if (feeds.find(feed) == std::string::npos) feeds += feed;
                // A keyword stands for the whole set, so ids are gathered only without one. The
                // feeds are needed either way, for the recount.
                if (condition.Keyword.empty())
                    ids += (ids.empty() ? "" : ",") + std::to_string(query.FieldByName("id")->AsInteger());
            }
        } catch (const std::exception&) {
            // What was read so far stands.
        }
    }
    return {feeds, condition.Keyword.empty() ? ids : condition.Keyword};
}

// Reads the numbers out of a list such as "[4][9]": the first pass takes the text between the
// brackets, makes "R4" of it for FeedIdOfKey and goes on from the closing bracket. An unclosed
// bracket ends the walk, and a feed whose counts cannot be read keeps the ones shown.
void Tftidewell::RecountFeeds(const std::string& feedList)
{
    if (!dm_) return;
    size_t at = 0;
    while ((at = feedList.find('[', at)) != std::string::npos) {
        const size_t end = feedList.find(']', at);
        if (end == std::string::npos) break;
        const int32_t id = FeedIdOfKey("R" + feedList.substr(at + 1, end - at - 1));
        at = end;
        int32_t total = 0;
        int32_t unread = 0;
        if (id > 0 && dm_->GetFeedItemCounts(id, total, unread)) UpdateFeedCounts(id, total, unread);
    }
}

// Sets the state of all items of the focused node: "RY" makes them read, any other mode unread. A
// feed goes by its id, everything else by what NodeCondition returns. It does not reload the list;
// its callers do that afterwards.
void Tftidewell::ReadAllOfNode(const std::string& mode)
{
    if (!dm_) return;
    const std::string flag = mode == "RY" ? "Y" : "N";
    // A feed's items change by the feed's own condition, the one NodeCondition selects them by:
    // no list of their ids is read and sent back.
    if (const std::string key = FocusedKey(); !key.empty() && key[0] == 'R') {
        const int32_t feedId = FeedIdOfKey(key);
        int32_t changed = 0;
        // The feed is recounted only if items really changed.
        if (feedId > 0 && dm_->SetFeedReadState(feedId, flag, changed) && changed > 0)
            RecountFeeds("[" + std::to_string(feedId) + "]");
    } else if (const auto [feeds, which] = NodeCondition(mode); !which.empty()) {
        static constexpr std::pair<std::string_view, ReadSelector> Keywords[] = {
            {"all", ReadSelector::all}, {"active", ReadSelector::active}, {"marked", ReadSelector::marked},
            {"fav", ReadSelector::fav}};
        bool keyword = false;
        for (const auto& [word, selector] : Keywords)
            if (which == word) {
                dm_->SetReadState(selector, flag);
                keyword = true;
            }
        // Without a keyword the text is a list of ids. SplitFirst takes the part before the comma
        // off rest on each turn, which is what ends the loop.
        if (!keyword) {
            std::vector<int32_t> ids;
            std::string rest = which;
            while (!rest.empty()) ids.push_back(std::atoi(SplitFirst(rest, ',').c_str()));
            dm_->SetReadState(ids, flag);
        }
        RecountFeeds(feeds);
    }
    // The marked items' node is counted by its own query, not through their feeds: recounted
    // with them, before the list shows the focused node's counts in the status bar.
    RefreshMarkedCounts();
}

void Tftidewell::a_readallExecute()
{
    // The states are written before the reload, so that the list shows them. While feeds are being
    // fetched the tray icon is left as it is.
    ReadAllOfNode("RY");
    a_reloadlistExecute();
    if (!state_.Getting) SetTrayIdle(std::string(AppName) + " " + std::string(AppVersion));
}

void Tftidewell::a_unreadallExecute()
{
    ReadAllOfNode("RN");
    a_reloadlistExecute();
    if (!state_.Getting) SetTrayIdle(std::string(AppName) + " " + std::string(AppVersion));
}

// ---------------------------------------------------------------------------------------------
// Selection, copy and open

void Tftidewell::a_sellallExecute()
{
    // A focused text takes the command for itself; the rows are selected only when there is none.
    if (OnFocusedText(TextCommand::SelectAll)) return;
    if (listModel_->Rows() == 0 || ui_->ntb->currentIndex() != 2) return;
    const int row = CurrentListRow();
    ui_->dlist->selectAll();
    // NoUpdate moves just the current index and leaves all rows selected; another flag could
    // reduce the selection to this one row.
    if (row >= 0)
        ui_->dlist->selectionModel()->setCurrentIndex(listModel_->index(row, MarkerColumns), QItemSelectionModel::NoUpdate);
    ui_->dlist->viewport()->update();
}

void Tftidewell::a_deselectallExecute()
{
    // clearSelection keeps the current row, unlike the clear used in a_markunmarkExecute, so the
    // navigation can go on from it.
    ui_->dlist->selectionModel()->clearSelection();
    ui_->dlist->viewport()->update();
}

void Tftidewell::a_copyExecute()
{
    if (OnFocusedText(TextCommand::Copy)) return;
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    if (listModel_->Rows() == 0 || !ui_->dlist->hasFocus() || !dm_) return;
    std::string text;
    // Each item gives its title, its description as text and an empty line, so several rows stay
    // apart when pasted.
    for (int row : ListRowsWithCurrent()) {
        const ListRow* r = listModel_->Row(row);
        if (r == nullptr) continue;
        MsgInfo item;
        dm_->GetMsgInfo(r->Id, item);
        text += r->Title + "\r\n" + DescriptionText(item.Description) + "\r\n\r\n";
    }
    clipboard->setText(Qs(text));
}

void Tftidewell::a_openExecute()
{
    const ListRow* row = listModel_->Row(CurrentListRow());
    if (row == nullptr) return;
    // Noted before the opening, so what follows rests on the state the row had when the command
    // came.
    const bool unread = row->Unread;
    OpenURL(state_, UrlSpawner(), *this, row->Link);
    // With several rows selected nothing is marked, since a_readunreadExecute would change the
    // whole selection and not just the opened item.
    if (unread && SelectedListRows().size() <= 1) {
        // The 1 lets the call through when the list lacks the focus. It has to return to 0, or
        // later calls would skip the focus test too.
        readUnreadTag_ = 1;
        a_readunreadExecute();
        readUnreadTag_ = 0;
    }
}

// Opens the item's link as a_openExecute does, but leaves its read state alone.
void Tftidewell::Action1Execute()
{
    if (const ListRow* row = listModel_->Row(CurrentListRow())) {
        OpenURL(state_, UrlSpawner(), *this, row->Link);
    }
}

void Tftidewell::a_openwebExecute()
{
    const ListRow* row = listModel_->Row(CurrentListRow());
    if (row == nullptr || !dm_) return;
    FeedInfo feed;
    // A feed that cannot be read or has no link of its own opens nothing; the item's link is not
    // used instead.
    if (!dm_->ReadFeedInfo(row->FeedId, feed) || feed.Link.empty()) return;
    OpenURL(state_, UrlSpawner(), *this, feed.Link);
}

// ---------------------------------------------------------------------------------------------
// Navigation

void Tftidewell::a_forwardExecute()
{
    const int row = CurrentListRow();
    // Without a current row, at -1, this goes to row 0. On the last row nothing moves.
    if (row + 1 < listModel_->Rows()) SetCurrentListRow(row + 1);
    wheelchange.start();
}

void Tftidewell::a_backExecute()
{
    const int row = CurrentListRow();
    if (row > 0) SetCurrentListRow(row - 1);
    wheelchange.start();
}

void Tftidewell::a_listupExecute()
{
    if (listModel_->Rows() > 0) SetCurrentListRow(0);
    wheelchange.start();
}

// Looks for the next unread row in one direction, without wrapping round. From row 4 forward it
// tries 5, 6 and so on. With no current row, at -1, forward begins at 0, while backward begins at
// -2 and ends at once.
void Tftidewell::StepUnread(bool forward)
{
    const int start = CurrentListRow();
    ui_->dlist->selectionModel()->clearSelection();
    for (int row = start + (forward ? 1 : -1); row >= 0 && row < listModel_->Rows(); row += forward ? 1 : -1) {
        const ListRow* r = listModel_->Row(row);
        if (r && r->Unread) {
            SetCurrentListRow(row);
            wheelchange.start();
            return;
        }
    }
    // Nothing was found and the selection is already cleared, so the starting row is set again.
    // wheelchange is not started, as the list did not move.
    if (start >= 0) SetCurrentListRow(start);
}

void Tftidewell::a_forwardunExecute()
{
    StepUnread(true);
}

void Tftidewell::a_backunExecute()
{
    StepUnread(false);
}

void Tftidewell::a_listupunExecute()
{
    // The search is skipped while its action is disabled, but the list gets the focus in either
    // case.
    if (Action(QStringLiteral("a_backun"))->isEnabled()) a_backunExecute();
    ui_->dlist->setFocus();
}

void Tftidewell::a_listdnExecute()
{
    if (Action(QStringLiteral("a_forwardun"))->isEnabled()) a_forwardunExecute();
    ui_->dlist->setFocus();
}

void Tftidewell::autoreadTimer()
{
    // Stopped first, so that it fires once for each start, whichever way the method ends.
    autoread.stop();
    // Reading is automatic for a single row only, as the toggle would change every selected one.
    if (!state_.Started || listModel_->Rows() == 0 || SelectedListRows().size() > 1) return;
    const ListRow* row = listModel_->Row(CurrentListRow());
    // Only for an unread row: on a read one the toggle would make it unread. readUnreadTag_ is 0
    // here, so the list must also have the focus.
    if (row && row->Unread) a_readunreadExecute();
}

// ---------------------------------------------------------------------------------------------
// Search and the row menu

void Tftidewell::a_searchExecute()
{
    // A panel already open only gets the focus back, with its words selected to be typed over; the
    // list is not read again.
    if (ui_->search_panel->isVisible()) {
        ui_->whatsearch->setFocus();
        ui_->whatsearch->selectAll();
        return;
    }
    // The page is changed before the panel is shown and given the focus, so the change cannot take
    // the focus away afterwards.
    if (ui_->ntb->currentIndex() != 2) Action(QStringLiteral("a_folders"))->trigger();
    ui_->search_panel->show();
    ui_->whatsearch->setFocus();
}

void Tftidewell::a_dosearchExecute()
{
    // Set before the reload, the only step here that can act on it.
    SearchArmed = true;
    a_reloadlistExecute();
}

// Runs each time the menu is about to open, so its entries fit the row that is current then.
// Without one the captions stay as they were.
void Tftidewell::poplistPopup()
{
    UpdateActionStates();
    const ListRow* row = listModel_->Row(CurrentListRow());
    if (row == nullptr) return;
    // Caption and picture say what the command makes of the row.
    QAction* read = Action(QStringLiteral("a_readunread"));
    // The current row alone decides, as it does in a_readunreadExecute, so the caption holds for a
    // selection of mixed rows too.
    read->setText(Qs(Text(row->Unread ? "readed" : "unreaded")));
    read->setIcon(ProgramIcon(row->Unread ? "mark-read" : "mark-unread"));
    Action(QStringLiteral("a_markunmark"))->setText(Qs(Text(row->Marked ? "unmarkit" : "markit")));
}

} // namespace tidewell
