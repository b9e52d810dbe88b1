// The main window: it owns the run of the program. Its parts by topic:
//   utidewell.cpp           the window, its actions, the reader's ports and the log
//   utidewell_startup.cpp   creation, the start-up sequence, table files, the ways into shutdown
//   utidewell_refresh.cpp   the refresh scheduler and the pump that hands feeds to the workers
//   utidewell_messages.cpp  the workers' messages, the progress indicator, the end of a round
//   utidewell_layout.cpp    the dock's bars, panels and status bar, the layout store, pop-up menus
//   utidewell_tree.cpp      the feed tree: building, counts, drawing, hints, the focused node
//   utidewell_notify.cpp    pop-up, ticker, sounds, tray, hot key, minimise and restore, mail,
//                           previews, pruning and the reset
//   utidewell_exchange.cpp  the feed-list export and import, the first-start wizard
//   utidewell_edit.cpp      the feed dialog, the filter editor, editing the feed tree
//   utidewell_mprof.cpp     the mobile profiles and the server's hand-over of a profile id
//   utidewell_onlinecat.cpp the online catalogue and the import of its feeds
//   utidewell_props.cpp     the action editor, folder, group and item properties, the list's
//                           columns, printing and sending items
//   utidewell_setup.cpp     the settings dialog
//
// Everything runs on the user-interface thread. Workers and other threads reach the window only
// through the message port (a queue they post to; one queued call drains it in order) and the
// log (one queued call shows the new lines).
#pragma once

#include "platform/DialUp.h"
#include "reader/MessageQueue.h"
#include "reader/PreviewQueue.h"
#include "reader/ProgramInfo.h"
#include "reader/Ports.h"
#include "reader/TableSaver.h"
#include "reader/rssglobal.h"
#include "reader/exchange/BatchImport.h"
#include "reader/exchange/OpmlWriter.h"
#include "reader/exchange/TreeExport.h"
#include "reader/udm.h"
#include "reader/uthreads.h"
#include "ui/ports/LanguageManager.h"
#include "ui/main/LayoutStore.h"
#include "ui/main/TreeNodeData.h"
#include "ui/main/NewsList.h"
#include "ui/ports/UiPorts.h"
#include "ui/ports/WebServer.h"
#include "ui/main/WindowState.h"

#include <QFont>
#include <QHash>
#include <QMainWindow>
#include <QMargins>
#include <QPersistentModelIndex>
#include <QStringList>
#include <QTimer>

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

class QActionGroup;
class QItemSelection;
class QLabel;
class QMimeData;
class QTableView;
class QTemporaryDir;
class QPlainTextEdit;
class QWebEngineProfile;
class QWebEngineView;
class QProgressBar;
class QToolBar;
class QToolButton;
class QTreeView;

namespace Ui {
class Tftidewell;
}

namespace tidewell {

class FeedTreeModel;
class FeedTreeView;
class NewsListModel;
class SingleInstance;
class Tfafilter;
class IHotKey;
class ISoundPlayer;
class TMailer;
class TPreviewer;
class Tfabout;
class Tfdial;
class Tfecenter;
class IPageTarget;
class IPrinting;
class Tfanaction;
class Tfcolsetup;
class Tfend;
class Tffolder;
class Tfgprops;
class Tfmsgdet;
class Tfblist;
class Tfimprss;
class Tfgetque;
class Tfstat;
class Tfthrlist;
class Tfmobilep;
class Tflog;
class Tfonlinecat;
class Tfprogress;
class Tfsrc;
class Tfosd;
class Tfpop;
class Tfprevscan;
class Tfsende;
class Tfprofiler;
class TDialUpConnection;
class Tfsetup;
class Tfstart;
class TreeNode;
class Tray;

// Messages of the program to its main window, through the same port as the workers' messages.
inline constexpr uint32_t WM_SHOWMAIN = 0x1402;     // bring the main window up
inline constexpr uint32_t WM_CLOSESPLASH = 0x1403;  // close the start screen
class Tftop;

// What a table's file gave at start-up; shutdown writes only files that were absent or loaded.
// SetAside: the file's bytes failed their checks and it was renamed; the table started empty and
// is saved. Failed: the file did not load (or could not be set aside) and stays as it is.
enum class FileState : uint8_t { NotRead, Absent, Loaded, Failed, SetAside };

struct ProgramOptions {
    QStringList Arguments;  // without the program's name
    QString AppDir;         // empty: DefaultAppDir()
    QString UserDir;        // empty: DefaultUserDir()
    QString RegistryFile;   // empty: ConfigFolder()'s tidewell.ini
    // Makes the workers' getters; empty: HTTP.
    std::function<std::unique_ptr<IFeedGetter>()> MakeGetter;
    // Asks running browsers for their pages; empty: none on Linux.
    std::function<std::unique_ptr<IDdeClient>()> MakeDdeClient;
    // Whether the first start runs the first-start wizard (window tests that do not drive it
    // switch it off).
    bool FirstStartWizard = true;
    // The local server's port; -1: the setting tcpserverport (tests ask for any free port, 0).
    int32_t WebServerPort = -1;
    // The dial-up layer (not owned); nullptr: the system's.
    tw::TDialUp* DialUp = nullptr;
};

class Tftidewell : public QMainWindow, public IUi {
    Q_OBJECT
public:
    // FormCreate: prepares the window; touches no table.
    Tftidewell(ReaderState& state, ProgramOptions options, QWidget* parent = nullptr);
    ~Tftidewell() override;

    // The data module, then the start screen (shown on top with its first status), the busy
    // window and the log window, in the program's order.
    void CreateForms();

    // IUi
    void ShowNode(const std::string& caption) override;
    int32_t MessageBox(const MessageBoxRequest& request) override;
    std::optional<TreeNodeKeys> FocusedNode() const override;

    // The logger: levels as ILog's.
    void AddLog(uint8_t level, const std::string& text);
    std::string Text(std::string_view key) const { return state_.Texts.Text(key); }

    ReaderState& State() { return state_; }
    ReaderLog& Log() { return *log_; }
    IMessagePort& Port() { return port_; }
    IRegistry& Registry() { return registry_; }
    Tdm* dm() const { return dm_.get(); }
    WorkerSlots* Workers() const { return slots_.get(); }
    Tfstart* fstart() const { return fstart_.get(); }
    Tfend* fend() const { return fend_.get(); }
    Tflog* flog() const { return flog_.get(); }
    const LanguageManager& Languages() const { return languages_; }
    QAction* Action(const QString& name) const;
    QMenu* sel_lng() const;
    // A menu of the window by name: the main menu's menus and submenus, poptb, poptree, popheader.
    QMenu* Menu(const QString& name) const;
    // Enables and disables the commands from the focused node, the news list and the queues.
    void UpdateActionStates();
    ActionInput ActionStateInput() const;
    // The counts text in the status bar.
    void ShowListCounts(int32_t total, int32_t unread);
    QString StatusCounts() const;
    // A control of the window by name.
    QWidget* Control(const QString& name) const;
    QToolBar* Bar(size_t index) const { return bars_[index]; }
    QProgressBar* pbdown() const;
    QLabel* pbicon() const;
    QLabel* iauto() const;
    FileState TableFileState(size_t table) const { return tableFiles_[table]; }
    // Whether the start read fewer than all the tables (a file that did not load, a save it could
    // not finish, no data folder). The files then hold what no table of the session holds: the
    // session writes no table, fetches no feed and offers no first-start wizard.
    bool LoadStopped() const;
    // Such a session fetches no feed and adds none, as its start's box says: why, in the window's
    // language; "" in a session that keeps what it adds.
    std::string FeedsRefused() const;
    // Whether a command may fetch feeds and add them; when not, a box says why.
    bool MayAddFeeds();
    bool SettingsRead() const { return settingsRead_; }
    // Begins saving, on the saver's thread, the tables that changed since their files were
    // written; nothing while a save runs, or when the start-up read no tables. The pump does it
    // at the end of each round and once the tables stayed unchanged for SaveQuietTicks.
    void SaveChangedTables();
    bool TablesSaving() const;
    // Runs events while a save begun has yet to check its copies at a moment of this loop: a
    // change that rests between its steps calls it so that it changes nothing before the check.
    void LetSaveCheck();
    // The saver of the tables; none before the start-up found its folders.
    TableSaver* Saver() const { return saver_.get(); }
    // Tests: runs as the saver is set up, before its thread starts; what it throws fails the
    // set-up as a thread that cannot start does. Unset: nothing happens.
    std::function<void()> OnSaverStart;
    // Tests: runs once the forms are made, before the start-up sequence is due; what it throws
    // fails their making. Unset: nothing happens.
    std::function<void()> OnCreateForms;
    // Whether a step of the start-up failed, which ends the program without writing its files.
    bool StartFailed() const { return startFailed_; }
    // Whether a table the program may write changed since its file was written.
    bool TablesUnsaved() const;
    // Pump ticks (seconds) without a change of the tables before the changes are saved, and
    // the longest the changes wait while the tables keep changing.
    static constexpr int SaveQuietTicks = 2;
    static constexpr int SaveLongestTicks = 5;
    QString HelpFile() const { return helpFile_; }

    // Timers named as their handlers.
    QTimer starter;
    QTimer gettimer;
    QTimer process_feedq;
    QTimer autoliveu;
    QTimer wheelchange;
    QTimer delproclaunch;
    int autoliveuTag = 0;

    // The layout store, written to the registry when the program closes.
    LayoutStore sto;

    // Work queues.
    FeedQueue feedQueue;
    QStringList SoundQueue;
    // The input histories of the URL box and the mail-address box.
    QStringList UrlHistory;
    QStringList EmailHistory;

    // The local HTTP server's hand-overs: the next add-feed dialog's preset address (a_new takes
    // and clears it) and the profile id the mobile-profile window connects to. The dialog loads
    // the address at once only with PresetLoads, which the explore command sets; an address from
    // the server or a drop waits for the user.
    QTimer autonew;
    QTimer autonewp;
    QString PresetUrl;
    bool PresetLoads = false;
    QString PresetProfileId;
    // Shows the mobile-profile window for PresetProfileId.
    std::function<void()> ShowMobileProfile;

    std::atomic<bool> StopWaiting{false};
    bool SessionEnding = false;

    // ---- The feed tree (utidewell_tree.cpp). Nodes are TreeNode handles, keys are text.
    FeedTreeModel& Tree() const { return *tree_; }
    FeedTreeView* tvx() const;
    TreeNode* RootNode() const;
    TreeNode* AllItemsNode() const;
    TreeNode* ActiveFeedsNode() const;
    TreeNode* MarkedNode() const;
    TreeNode* FavouritesNode() const;
    TreeNode* FoldersNode() const;
    // The focused node, none when no node is focused.
    TreeNode* FocusedTreeNode() const;
    void FocusTreeNode(TreeNode* node);
    // Builds the tree from cats and feeds; once, at start-up, into an empty tree.
    void BuildTree();
    void LoadFolderNodes();
    void LoadFeedNodes();
    // Focuses the node the setting lasttvpos names ("key;parent key"), RootNode when none.
    void FocusTreePosition(const std::string& position);
    TreeNode* AddTreeNode(TreeNode* parent, const std::string& caption, const std::string& key, uint8_t kind,
                          int32_t total, int32_t unread, int32_t image, int32_t selected, uint8_t active);
    TreeNode* AddFeedNode(const std::string& idText, const std::string& title, const std::string& folderKey,
                          const std::string& activeText, const std::string& favouriteText, int32_t id, int32_t total,
                          int32_t unread, TreeNode* folderNode);
    void AddToNodeCounts(int32_t feedId, TreeNode* node, int32_t totalDelta, int32_t unreadDelta,
                         const std::string& favourites, const std::string& active, const std::string& allItems);
    std::pair<int32_t, int32_t> GetNodeCounts(const TreeNode* node) const;
    void SetNodeCounts(TreeNode* node, int32_t total, int32_t unread);
    void UpdateFeedCounts(int32_t feedId, int32_t total, int32_t unread);
    void AdjustFeedCounts(int32_t feedId, int32_t totalDelta, int32_t unreadDelta);
    void RefreshMarkedCounts();
    void AddMarkedCounts(int32_t totalDelta, int32_t unreadDelta);
    void ShowFocusedCounts();
    void SetNodeActive(TreeNode* node, const std::string& status);
    TreeNode* FindNodeByKind(uint8_t kind, const std::string& key) const;
    TreeNode* FindNodeByKey(TreeNode* start, const std::string& key) const;
    TreeNode* FindChildByKey(const TreeNode* parent, const std::string& key) const;
    void LocateNode(const std::string& key);
    std::pair<std::string, int32_t> CollectFolderKeys(const TreeNode* node) const;
    std::pair<std::string, int32_t> CollectFeedIds(const TreeNode* node) const;
    std::pair<int32_t, int32_t> CountSubtree(const TreeNode* node) const;
    bool IsAncestor(const TreeNode* node, const TreeNode* other) const;
    // Loads the feed's icon file and points every node of the feed at it.
    void SetFeedIcon(int32_t feedId);
    // Gives every node of the feed the title, each in its place among its siblings, and the
    // header and the window's title too while the feed is shown.
    void RetitleFeedNodes(int32_t feedId, const std::string& title);
    // Shows a tree node: header, info panel, home page or news list. The tree calls it once the
    // focus rested on a node for 150 ms (tvchange), and at the end of the start-up.
    void ShowNode(const TreeNodeData& node);
    // The node shown last; none makes the next tvchange show the focused node again.
    TreeNode* LastShownNode = nullptr;
    bool TreeReady = false;
    bool ColumnsRebuilding = false;
    QTimer tvchange;

public slots:
    // Start-up and shutdown.
    void starterTimer();
    void a_loaddbExecute();
    void a_savedbExecute();
    void a_exitExecute();
    // The shutdown; within a change that lets events run it comes again once the change ended.
    void CloseApplication();
    // The desktop session ends (or the process is asked to end): shut down and close.
    void WMQueryEndSession();
    void sel_lngClick(int index);
    void a_logExecute();
    void a_helpExecute();
    // An exception no handler caught.
    void AppException(const std::string& message);

    // Refreshing.
    void gettimerTimer();
    void process_feedqTimer();
    void a_refreshExecute();
    void a_refroneExecute();
    void a_checkfolderExecute();
    void a_stopExecute();
    void a_automatExecute();
    void a_automat2Execute();
    void QueueFeeds(const RefreshRequest& request);
    void QueueFeed(int32_t feedId, const std::string& title);

    // The workers' messages.
    void WMFeedCount(int64_t feedId, int64_t count);
    void WMFeedDone(int64_t feedId, int64_t slot);
    void WMFeedIcon(int64_t feedId, int64_t slot);
    void WMMarkedCount(int64_t count);
    void ShowGetProgress();
    void HideGetProgress();
    void autoliveuTimer();
    // Feeds handed to workers whose reports have not been taken in yet.
    int32_t PendingFeeds() const;

    // The view.
    void a_setinfoExecute();
    void info_panelRightButtonClick();
    void a_tbdescrExecute();
    void a_bigiExecute();
    void a_settbvisExecute();
    void popheaderPopup();
    void poptreePopup();

    // The feed tree.
    void tvchangeTimer();
    void a_homeExecute();
    void a_globalExecute();
    void a_foldersExecute();
    void a_activeExecute();
    void a_favExecute();
    void a_markedExecute();
    void a_locatefeedExecute();
    void a_locatefolderExecute();

    // Exploring a page for feeds, and a URL dropped on the window.
    void a_gocheckExecute();
    void dropzone0Drop(const std::string& url);
    // The web address a drag carries; nothing for anything else.
    std::optional<std::string> DroppedAddress(const QMimeData* data) const;

    // The local HTTP server.
    void StartWebServer();
    void StopWebServer();
    // The server's port; 0 when it does not run.
    uint16_t WebServerPort() const { return webserver_.Port(); }
    void autonewTimer();
    void autonewpTimer();

    // ---- Notifications, mail, previews, pruning and the reset (utidewell_notify.cpp)
    // The pop-up, the ticker and the sounds of a round's end.
    void a_dopopExecute();
    void a_switchpopExecute();
    void a_switchosdExecute();
    void process_soundqTimer();
    void playitPlayAfter();
    // The tray: picture and hint, its clicks and menu, the statistics balloon.
    void SetTrayIdle(const std::string& hint);
    // An empty hint keeps the one shown.
    void SetTrayGetting(const std::string& hint = std::string());
    void SetTrayNew(const std::string& hint);
    void SetTrayHint(const std::string& hint);
    void trayiconClick();
    void trayiconDblClick();
    void poptrayPopup();
    void a_statusExecute();
    // Minimise and restore, and the two messages that bring the window up and close the start
    // screen; the global hot key.
    void AppMinimize();
    void AppRestore();
    void waitminiTimer();
    void WMShowMain();
    void WMCloseSplash();
    void ShowMainWindow();
    // A later copy of the program brings this window forward, as it was left.
    void ComeForwardFor(SingleInstance& instance);
    void ghotkeyKeyDown();
    // Mail: one message per tick of the queue's timer, sent on a thread of its own.
    void process_mailqTimer();
    void QueueMail(const std::string& entry);
    void a_emailitExecute();
    // Asks for an address and queues the item for it; false when cancelled.
    bool SendItemByMail(int32_t itemId, const std::string& title, const std::string& link);
    // Previews: one request per tick of the pump, downloaded by the preview thread.
    void process_prevqTimer();
    void a_downloadprevExecute();
    void a_openprevExecute();
    void a_delprevExecute();
    void a_prevscanExecute();
    // The content view's request to show an item on the preview page.
    void ShowPreviewOnPage(int32_t itemId, const std::string& link, const std::string& title);
    // Pruning and the reset.
    void delproclaunchTimer();
    void a_delprocExecute();
    void a_initconfExecute();

public:
    Tfpop* fpop() const;
    Tfosd* fosd() const;
    Tfsende* fsende() const;
    Tfprevscan* fprevscan() const;
    Tray* trayicon() const;
    ISoundPlayer* playit() const;
    TMailer* Mailer() const;
    TPreviewer* Previewer() const;
    // The layers in place of the desktop's services; tests put fakes in before the start-up.
    void SetSoundPlayer(std::unique_ptr<ISoundPlayer> player);
    void SetTray(std::unique_ptr<Tray> tray);
    void SetHotKey(std::unique_ptr<IHotKey> hotKey);
    IHotKey* HotKey() const;
    QString ProgressHint() const;
    bool PreviewProgressShown() const;
    bool PreviewsQueued() const;
    void ClearPreviewQueue();
    // Starts the queues' timers and grabs the hot key of the settings.
    void StartNotify();

    // What the preview and mail commands need of the news list and the content view. The list
    // and the view fill these in; unset, the list holds no rows.
    struct ListRowRef {
        int32_t Id = 0;
        std::string Link;
        std::string Title;
    };
    struct NewsListSeam {
        std::function<bool()> HasRows;
        std::function<bool()> Focused;
        std::function<std::optional<ListRowRef>()> Current;
        // The selected rows with the current row added, in selection order.
        std::function<std::vector<ListRowRef>()> Selected;
        // Repaints the list's preview markers.
        std::function<void()> Repaint;
        // Shows an address in the preview page.
        std::function<void(const QString& url)> NavigatePreview;
    };
    NewsListSeam newsList;

    QTimer waitmini;
    QTimer process_soundq;
    QTimer process_mailq;
    QTimer process_prevq;
    // ---- Feed-list exchange (utidewell_exchange.cpp)
public:
    // The exchange windows, made at their first use.
    Tfprogress& fprogress();
    Tfimprss& fimprss();
    Tftop& ftop();
    // Where imported feeds go.
    IFeedTarget& FeedTarget();
    // The same on the tables alone: the feed tree finds its folders by name through it, so that
    // within an import's batch each is one search.
    TableFeedTarget& TableTarget();
    // The folders and feeds in the order the export writes them.
    std::vector<FeedTreeEntry> ExportTree();
    // The open dialog's file name (ImportFeeds without a dialog reads it) and folders.
    QString opendlgFileName;
    QString opendlgFolder;
    QString savedlgFolder;

public slots:
    void a_exportopmlExecute();
    void ExportOpml();
    // The whole import: the file (a dialog when filterIndex is above 0; "memory" reads the text
    // the caller gave fimprss()), the list, the batch import and its summary. How many feeds it
    // added; none when it was cancelled or no chosen feed went through it.
    std::optional<int32_t> ImportFeeds(const QString& extension, const QString& caption, uint8_t format,
                                       int filterIndex);
    void a_impopmlExecute();
    void a_imprssreaderExecute();
    void a_impfeedreaderExecute();
    void a_impblogportalExecute();
    void a_topformExecute();
    // The summary of the batch import that just ran (the page shown is read again when it
    // brought feeds).
    void ShowImportSummary();

    // ---- The online catalogue (utidewell_onlinecat.cpp)
public:
    // The wizard, made at its first use and kept for the run.
    Tfonlinecat& fonlinecat();

public slots:
    // The wizard, then the import of the feeds chosen in it and its summary.
    void a_onlinecatExecute();

private:
    void ConnectOnlineCatalogue();
    std::unique_ptr<Tfonlinecat> fonlinecat_;
    bool cataloguing_ = false;
    // ---- end of the online catalogue's section

    // ---- The news list, the content view and the item commands (utidewell_list.cpp,
    // utidewell_content.cpp, utidewell_items.cpp)
public:
    // ShowNode for a node of the tree: what the content view shows for it.
    void ShowNodeView(const NodeView& node);
    // The header's caption and the window's title for the node shown (ShowNodeView's).
    void ShowNodeTitles(const NodeView& node);
    void ApplyListFilter(const std::string& nodeKey, int32_t itemId);
    void LoadListLayout(const std::string& nodeKey);
    std::string GetListLayout(const std::string& nodeKey);
    void SaveListLayout(const std::string& nodeKey);
    void ClearListColumns();
    void AddListColumn(int32_t kind, int32_t width);
    void EndListColumns();
    // The title column takes the spare width; a date column is widened to its widest date at
    // the list's font.
    void FitListColumns();
    // The narrowest a date column may be at the list's font.
    int DateColumnMinWidth() const;
    // The list column that stretches (the first title column), -1 when none.
    int StretchedListColumn() const;
    // A column's width as its layout keeps it: the title's and a widened date column's own, not
    // the width they show.
    int StoredColumnWidth(int logical) const;
    bool ShowFeedInfo(int32_t feedId);
    void ShowMessageDetail();
    void ClearMessageDetail();
    // The feed list ("[id]" each) and the ids or keyword of the focused node's items to change.
    std::pair<std::string, std::string> NodeCondition(const std::string& mode);
    void RecountFeeds(const std::string& feedList);
    void RunFeedAction(bool run, bool explicitIds, int32_t itemId, int32_t feedId);
    // A "tidewell:" command of the home page.
    void RunTidewellCommand(const TidewellCommand& command);

    QTableView* dlist() const;
    NewsListModel* ListModel() const { return listModel_; }
    // The current row, -1 for none; the selected rows in the order they were selected; the
    // selected rows and, after them, the current one when it is not selected.
    int CurrentListRow() const;
    std::vector<int> SelectedListRows() const;
    std::vector<int> ListRowsWithCurrent() const;
    void SetCurrentListRow(int row);
    QWebEngineView* mainbrowser();
    QWebEngineView* browser_prev();
    QWebEngineView* ibrowser();
    QPlainTextEdit* descr_memo() const { return descrMemo_; }
    QString HomePageFile() const;

    // What opens addresses and runs item actions; null: the system's.
    ISpawner* Spawner = nullptr;
    ISpawner& UrlSpawner();

    std::string LastListLayout;
    std::string CurrentFeedUrl;
    std::string ShownDetailLink;
    bool SearchArmed = false;
    QTimer autoread;

public slots:
    void a_reloadlistExecute();
    void a_setcoldefExecute();
    void a_stripesExecute();
    void a_gridExecute();
    void a_showdetailExecute();
    void a_sw1Execute();
    void a_sw2Execute();
    void a_sw3Execute();
    void a_gourlExecute();
    void a_actionExecute();
    void a_action2Execute();
    void a_readunreadExecute();
    void a_markunmarkExecute();
    void a_readallExecute();
    void a_unreadallExecute();
    void a_sellallExecute();
    void a_deselectallExecute();
    void a_copyExecute();
    void a_openExecute();
    void Action1Execute();
    void a_openwebExecute();
    void a_searchExecute();
    void a_dosearchExecute();
    void a_forwardExecute();
    void a_backExecute();
    void a_forwardunExecute();
    void a_backunExecute();
    void a_listupExecute();
    void a_listupunExecute();
    void a_listdnExecute();
    void autoreadTimer();
    void poplistPopup();
    void poplistheaderPopup();
    // The info panel's feed button: its menu popinfo under it.
    void info_panelRightButton2Click();

private:
    void ConnectList();
    void ConnectContent();
    void ConnectItems();
    void ApplyListFonts();
    // The list read again after a change of its rows, back on the current item.
    void RefreshNewsList();
    void ShowDetail() { a_showdetailExecute(); }
    void ApplyStripes();
    void ListSortChanged(int column, Qt::SortOrder order);
    void ListColumnMoved(int logical, int oldVisual, int newVisual);
    // Reloads the list keeping the current row by its id (else its number) and the selection.
    void ReloadListKeeping(bool keepSelection);
    void SetReadFlag(const std::vector<int>& rows, bool read);
    void StepUnread(bool forward);
    // The web views' profile, made at the first call: the web engine starts its processes then.
    QWebEngineProfile* WebProfile();
    QWebEngineView* MakeBrowser(const char* name, QWidget* page, bool homePage);
    void MakeHeaderPictures();
    // The header's picture: the tree's picture of that number for the key; none below 0.
    void SetHeaderPicture(int32_t picture, const std::string& key);
    void SetInfoPicture(bool feedActive);
    // The info panel's text for the feed it shows, its title elided to the panel's width.
    void FillFeedInfo();
    void ShowHomePage();
    void OpenDetailLink();
    void infoLinkActivated(const QString& link);
    // Focuses the node of the key in the tree and shows it.
    void LocateListNode(const std::string& key);
    // The list's part of the commands' state.
    void FillListInput(ActionInput& in) const;
    // The key of the focused node, else of the node shown.
    std::string FocusedKey() const;
    // Read all ("RY") or unread all ("RN") of the focused node, its feeds and the marked items
    // recounted.
    void ReadAllOfNode(const std::string& mode);
    std::vector<std::string> FolderKeysBelow(const std::string& folderKey) const;

    NewsListModel* listModel_ = nullptr;
    // When each selected row of the list was selected (a rising count), for the selection order.
    std::unordered_map<int, uint64_t> selectedAt_;
    uint64_t selectionCount_ = 0;
    void ListSelectionChanged(const QItemSelection& selected, const QItemSelection& deselected);
    std::vector<ListColumn> pendingColumns_;
    // DateColumnMinWidth's last answer and what it was measured for: every node shown asks again.
    mutable struct {
        QFont Font;
        StampCellParts Words;
        int Width = -1;
    } dateColumnMin_;
    QWebEngineProfile* webProfile_ = nullptr;
    QWebEngineView* mainbrowser_ = nullptr;
    QWebEngineView* browserPrev_ = nullptr;
    QWebEngineView* ibrowser_ = nullptr;
    QPlainTextEdit* descrMemo_ = nullptr;
    QMenu* poplist_ = nullptr;
    QMenu* poplistheader_ = nullptr;
    QMenu* popinfo_ = nullptr;
    static constexpr int PictureSize = 16;
    QLabel* hdImage_ = nullptr;
    int headerIndent_ = 0;
    QLabel* infoImage_ = nullptr;
    QToolButton* infoMenuButton_ = nullptr;
    // The buttons over the info panel's top right corner.
    QWidget* infoButtons_ = nullptr;
    // The feed the info panel shows: its title is elided again when the panel's width changes.
    struct InfoFeed {
        FeedInfo Feed;
        InfoValues Values;
    };
    std::optional<InfoFeed> infoFeed_;
    // The table's actions by name: their states are set by name many times in each step. They
    // live as long as the window.
    QHash<QString, QAction*> actionsByName_;
    int readUnreadTag_ = 0;
    // ---- end of the news list's section

public:
    // ---- Editing: the feed dialog, the filter editor, the feed tree (utidewell_edit.cpp)
    // The forms, made at their first use and kept for the run.
    Tfsrc* fsrc();
    Tfafilter* fafilter();
    void a_setfilterExecute();
    // ---- The settings dialog (utidewell_setup.cpp)
public:
    // Made at its first use, and again after a change of language.
    Tfsetup& fsetup();
    // Gives the key (Qt's combination, 0 none) to the global hot key; the key it holds
    // afterwards, 0 when refused.
    int32_t SetGlobalHotKey(int32_t key);

public slots:
    void a_setupExecute();

private:
    void ConnectSetup();
    std::unique_ptr<Tfsetup> fsetup_;
    int32_t fsetupLanguage_ = -1;
    // ---- end of the settings dialog's section

public:

    // Folders and feeds. Folder keys are "F" + number; "TOP" and "F" both mean the folders root.
    // The highest number among the folder nodes' keys and the folder keys the tables' rows name
    // (those of a folder whose file was set aside among them), 0 without folders.
    int32_t MaxFolderNumber() const;
    // A new folder under the folder of parentKey (the folders root for "TOP", "F" or a key no
    // node has); its key, "" when its row could not be written (then no node is added).
    std::string CreateFolder(const std::string& parentKey, const std::string& title);
    // A new folder in the focused folder (the folders root when no folder is focused), focused;
    // editNow opens the in-place editor on it. Its key, "" on failure.
    std::string CreateFolderAtFocus(const std::string& title, bool editNow);
    // The folder a path names ("\A\B"): "TOP" for "" or "\", the folder's key, or "" when a
    // folder is missing (create unset) or could not be made.
    std::string FindFolderPath(const std::string& path, bool create);
    // The same for the folder names from the top (none: "TOP").
    std::string FindFolder(const std::vector<std::string>& names, bool create);
    // Adds an active feed into the folder ("TOP" or a key that names no folder: the top level,
    // stored as "F"); the node is neither focused nor shown. The new id, 0 when nothing was
    // written.
    int32_t AddFeed(const std::string& folderKey, const std::string& title, int32_t period, const std::string& url);
    // The feed dialog on a stored feed, and what it gives back written to the row and the nodes.
    void EditFeed(int32_t feedId);
    // Renames a folder, or every copy of a feed, after an in-place edit (only once the tree is
    // built).
    void ApplyNodeRename(TreeNode* node, const std::string& text);
    // Whether the dragged node may be dropped onto target, and the move itself.
    bool TreeDropAllowed(const TreeNode* dragged, const TreeNode* target) const;
    void TreeDrop(TreeNode* dragged, TreeNode* target);
    // Hooks of the properties built elsewhere: a_props on a folder node, and on a row of the
    // news list. Unset: nothing happens.
    std::function<void(const std::string& folderKey)> OnFolderProperties;
    std::function<void()> OnItemProperties;

    // A finished in-place edit, applied by the one-shot updatenode timer (100 ms) outside the
    // view's own editing. The index becomes invalid when its node goes meanwhile.
    QPersistentModelIndex PendingRenameNode;
    std::string PendingRenameText;
    QTimer updatenode;

public slots:
    void a_createfolderExecute();
    void a_newExecute();
    void a_actdeactExecute();
    void a_addfavExecute();
    void a_removefavExecute();
    void mainfavPopup();
    void do_favClick(int32_t feedId);
    void a_deleteExecute();
    void a_propsExecute();
    void tvxDblClick(const QModelIndex& index);
    void tvxNewText(TreeNode* node, const std::string& text);
    void updatenodeTimer();

public:
    // ---- Properties (utidewell_props.cpp): the action editor, folder and group properties,
    // item properties, the list's columns, printing and sending items. The forms are made at
    // their first use and kept for the run.
    Tfanaction& fanaction();
    Tffolder& ffolder();
    Tfgprops& fgprops();
    Tfmsgdet& fmsgdet();
    Tfcolsetup& fcolsetup();
    // The action editor for a feed and an item (0: none), shown modally.
    void ShowActionEditor(int32_t feedId, int32_t itemId);
    // Whether the last columns dialog was confirmed (a_setcol's tag).
    int SetcolTag() const;
    // Where a_print prints; null: the system's printers.
    IPrinting* Printing = nullptr;
    // The print layout's state while a job runs.
    struct PrintState {
        int32_t Page = 1;
        int32_t Y = 0;
        int32_t MarginX = 0;
        int32_t MarginY = 0;
        int32_t TextWidth = 0;
        int32_t TextBottom = 0;
        QFont Body;
    };
    // Prints one item at the state's position, beginning a new page when it does not fit; a
    // failure skips the rest of the item.
    void PrintItem(IPageTarget& page, PrintState& print, int32_t itemId);
    // The footer of the page: a line, the product and version, the page number and the date.
    void PrintFooter(IPageTarget& page, PrintState& print);

public slots:
    void a_gpropsExecute();
    void a_gcolsExecute();
    void a_setcolExecute();
    void a_printExecute();

private:
    void ConnectProps();
    // The folder branch of a_props.
    void FolderProperties(TreeNode* node);
    // Children of the window, which deletes them.
    Tfanaction* fanaction_ = nullptr;
    Tffolder* ffolder_ = nullptr;
    Tfgprops* fgprops_ = nullptr;
    Tfmsgdet* fmsgdet_ = nullptr;
    Tfcolsetup* fcolsetup_ = nullptr;
    std::shared_ptr<IPrinting> systemPrinting_;
    // ---- end of the properties' section

signals:
    // The shutdown is done and the window closed: the program may end.
    void closed();
    // A refresh round ended, after every feed it handed out came back.
    void roundEnded();
    // A save that SaveChangedTables began has ended; its failures are reported.
    void tablesSaved();

protected:
    bool event(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void CreateActions();
    void CreateLanguageMenu();
    // Feed-list exchange.
    void ConnectExchange();
    void ExportOutlineBranch(OpmlWriter& writer, const std::vector<FeedTreeEntry>& tree);
    void AddPresetFeed(const std::string& title, const std::string& url, const std::string& folderPath);
    void SetupLayout();
    void RestoreLayout();
    // The window's place, size and maximised state from the layout store, and back into it.
    void RestorePlacement();
    void StorePlacement();
    // The native window is shown: its frame is known.
    void FrameShown();
    // Puts the six bars of the top dock in order of line and offset, a new line where it changes.
    void ArrangeBars(std::vector<int> lines, std::vector<int> offsets);
    void ApplyBarLook();
    void ApplyBarTexts();
    void ToggleBar(size_t index);
    void StoreSize(const char* name, int size);
    void ShowFavouriteItems(QMenu* menu, const char* addName, const char* removeName);
    void SetAutomat(bool on);
    // The start-up sequence that starterTimer runs; what it throws ends the start.
    void StartSequence();
    // Names the failed step of the start, and why, and ends the program without writing its
    // files.
    void FailStart(const std::string& text);
    // The box of a step of the start that threw: the step, the reason, what follows.
    std::string StartFailureText(const std::string& reason) const;
    // Shows the status of a step of the start-up and notes the step.
    void StartStatus(std::string_view key);
    void EndStatus(std::string_view key);
    // Hands the tables whose files were loaded, or were absent, to the saver.
    void TrackTableFiles();
    // A damaged table file set aside by the load: the box's text of its damage, and its new name.
    struct SetAsideFile {
        std::string Damage;
        std::string Name;
    };
    // Loads the table's file; false when the load stops there, having said why. The files set
    // aside so far wait in asides for the end of the load.
    bool LoadTableFile(size_t table, std::vector<SetAsideFile>& asides);
    // The box of a load that stops: the text, the files set aside before, without the promise of
    // saving their tables, and that the session keeps nothing.
    void StopLoad(std::string text, const std::vector<SetAsideFile>& asides);
    // Renames a table file that did not load to a name of its own beside it, never over another
    // file; the new name, or "" when it could not be renamed.
    std::string SetAsideName(const std::string& file) const;
    void LoadHistories();
    void SaveHistories();
    // Runs the event loop for about ms milliseconds.
    void WaitEvents(int ms);
    // Within a change of the tables that lets events run, asks it to end and the close to come
    // again after it; false, nothing done, outside one.
    bool CloseWaitsForChange();
    // The first tick of a round: feeds is the number of feeds it has to fetch.
    void StartRound(int32_t feeds);
    void EndOfRound();
    // The edit counts of the tables in TableSaver::SaveOrder; 0 for one that cannot be read.
    std::array<uint64_t, TableSaver::SaveOrder.size()> TableEdits() const;
    void StartTableSave(const std::array<uint64_t, TableSaver::SaveOrder.size()>& edits);
    void SaveWhenQuiet();
    void TablesSaved();
    // The failures of the saves since the last report, each as a warning; a table whose saves
    // keep failing while the program runs shows its box once, at the close always.
    void ReportSaveFailures(bool closing);
    void LogNotified();
    void ShowNewLogLines();
    void PortWoken();
    void DrainMessages();
    void ConnectNotify();
    void CreateNotifyForms();
    void StopNotify();
    void OpenLink(const std::string& address);
    void ShowPreviewProgress(bool show);

    void SaveLayout();
    void ConnectTree();
    void ShowFocusedNode();
    void FocusSystemNode(TreeNode* node);
    void TreeNodeExpanded(const QModelIndex& index, bool expanded);
    std::string TreeHint(const TreeNode& node) const;
    // Runs the first-start wizard when the options allow it; whether it ran.
    bool RunFirstStartWizard();
    bool FocusedNodeActive() const;

    // Editing (utidewell_edit.cpp).
    void ConnectEdit();
    void DeleteFeedNode(TreeNode* node);
    void DeleteFolderNode(TreeNode* node);
    void DeleteListItems();
    // Moves the focus off a node about to be deleted.
    void FocusAwayFrom(TreeNode* node);
    int mainfavFixed_ = 0;
    std::unique_ptr<Tfsrc> fsrc_;
    std::unique_ptr<Tfafilter> fafilter_;

    ReaderState& state_;
    ProgramOptions options_;
    std::unique_ptr<Ui::Tftidewell> ui_;
    QString appDir_;
    SystemClock clock_;
    SettingsRegistry registry_;
    LanguageManager languages_;
    // Qt's own texts in the language chosen at the start.
    QtTranslations qtTexts_;
    QActionGroup* languageGroup_ = nullptr;
    int32_t englishIndex_ = -1;
    std::unique_ptr<ReaderLog> log_;
    std::atomic<bool> logPending_{false};
    uint64_t logShown_ = 0;
    MessageQueue port_;
    std::atomic<bool> portPending_{false};
    std::unique_ptr<Tdm> dm_;
    std::unique_ptr<Tfstart> fstart_;
    std::unique_ptr<Tfend> fend_;
    std::unique_ptr<Tflog> flog_;
    std::array<FileState, ReaderTableNames.size()> tableFiles_{};
    // Each loaded table's edit count right after its load; none when it could not be read.
    std::array<std::optional<uint64_t>, ReaderTableNames.size()> loadedEdits_{};
    // Saves the tables while the program runs; none before the start-up found its folders.
    std::unique_ptr<TableSaver> saver_;
    std::array<uint64_t, TableSaver::SaveOrder.size()> lastEdits_{};
    int quietTicks_ = 0;
    int unsavedTicks_ = 0;
    // The edit counts the last save began with: the quiet-time save waits for a change after it.
    std::optional<std::array<uint64_t, TableSaver::SaveOrder.size()>> attemptedEdits_;
    std::array<bool, TableSaver::SaveOrder.size() + 1> saveFailing_{};
    FileState urlHistoryFile_ = FileState::NotRead;
    FileState emailHistoryFile_ = FileState::NotRead;
    bool settingsRead_ = false;
    // The highest folder number the tables named when the first folder of the run was made.
    mutable std::optional<int32_t> namedFolderNumber_;
    bool exitAction_ = false;
    bool closed_ = false;
    // The status key of the start-up's step under way, and whether a step failed.
    std::string_view startStep_ = "startinit";
    bool startFailed_ = false;
    QString helpFile_;
    // Where a session that keeps nothing writes its overview page: a folder of its own, gone with it.
    std::unique_ptr<QTemporaryDir> pageFolder_;
    std::array<QToolBar*, 6> bars_{};
    // The borders of the window's frame when it is normal: seen this run, or read from the
    // placement; and whether the restored placement waits to be fitted again once the window
    // manager shows other borders.
    QMargins frame_;
    bool fitFrame_ = false;
    FeedTreeModel* tree_ = nullptr;
    // Hand-overs queued by the server's thread and not yet taken by this one.
    std::atomic<int> handOversPending_{0};
    void ConnectWebServer();
    void ConnectDiscovery();
    void AddBrowserPage(Tfblist& list, const char* service, const char* shown);
    std::unique_ptr<IDdeClient> dde_;
    void TakeHandOver(const HandOver& handOver);
    // On the server's thread: the answer, with its hand-overs queued to this thread.
    WebServerAnswer AnswerWebRequest(const WebRequest& request);
    // Before the workers: its thread queues calls to this window.
    WebServer webserver_{[this](const WebRequest& request) { return AnswerWebRequest(request); }};
    // Feed-list exchange, gone before the data module.
    std::unique_ptr<TableFeedTarget> tableTarget_;
    std::unique_ptr<IFeedTarget> feedTarget_;
    std::unique_ptr<Tfprogress> fprogress_;
    std::unique_ptr<Tfimprss> fimprss_;
    std::unique_ptr<Tftop> ftop_;
    // Notifications, mail and previews (utidewell_notify.cpp).
    struct NotifyParts;
    struct NotifyPartsDeleter {
        void operator()(NotifyParts* parts) const;
    };
    std::unique_ptr<NotifyParts, NotifyPartsDeleter> notify_;
    // --- Dial-up, the status windows, help, the update check, the about window and the blogroll
    //     export (utidewell_status.cpp)
public:
    TDialUpConnection& DialUpConnection() const;
    Tfdial* fdial() const;
    Tfprofiler* fprofiler() const;
    // The dial dialog, made at its first use.
    Tfdial& DialDialog();
    // The windows of this part, made at their first showing.
    Tfthrlist* fthrlist() const;
    Tfgetque* fgetque() const;
    Tfstat* fstat() const;
    Tfabout* fabout() const;
    Tfecenter* fecenter() const;
    QLabel* stclock() const;
    // The clock of the status bar (the system's unless set; not owned).
    void SetStatusClock(const IClock* clock);
    QTimer setclock;
    // Whether the user may update the program (tests answer for it).
    std::function<bool()> Administrator = [] { return IsAdministrator(); };
    // 1 while a check started by the timer runs: it shows nothing unless it finds a newer version.
    int liveupdateTag = 0;
    // Whether a service of the maker has an address in this build; without one, says so in a box
    // unless silent.
    bool ServiceOffered(const std::string& address, bool silent = false);
public slots:
    void a_setconnExecute();
    void a_thrlistExecute();
    void a_getqshowExecute();
    void pbdownboxClick();
    void a_statExecute();
    void a_faqExecute();
    void a_internetExecute();
    void a_supportExecute();
    void a_aboutExecute();
    void setclockTimer();
    void a_expglobalExecute();
    // The update check: only reports, and offers the page of a newer version.
    void a_liveupdateExecute();
    // Opens the validation page for the feed shown.
    void a_validateExecute();
private:
    // The timer's check: silent unless it finds a newer version.
    void CheckForUpdateSilently();
    // The help topic as "<topic>.html" beside the help's index.html, or the index itself.
    void OpenHelpTopic(int32_t topic);
    // This part's objects, made by ConnectStatus.
    struct StatusPart;
    struct StatusPartDeleter {
        void operator()(StatusPart* part) const;
    };
    // Connects the actions and timers of this part; called once by the constructor.
    void ConnectStatus();
    // True when feeds may be handed out now (may dial); after a round, hangs up when asked to.
    bool EnsureConnection();
    void HangUpConnection();
    std::unique_ptr<StatusPart, StatusPartDeleter> status_;
    // --- end of utidewell_status.cpp's part
    // ---- Mobile profiles (utidewell_mprof.cpp); the window goes before the progress window it
    // uses.
public:
    // Made at its first use and kept for the run.
    Tfmobilep& fmobilep();
public slots:
    void a_mobprofExecute();
private:
    void ConnectMobileProfiles();
    std::unique_ptr<Tfmobilep> fmobilep_;
    // ---- end of the mobile profiles' section

    // Last: the workers go first, while the port and the log they write to still stand.
    std::unique_ptr<WorkerSlots> slots_;
};

} // namespace tidewell
