// The reader's program-wide state and the small text, date and URL routines every part of it
// uses. One ReaderState lives for the whole run: the program creates it before its first
// window and hands it to the data module, the workers and the windows, which keep a reference.
//
// Threads: the user-interface thread writes everything here except as noted. Workers read
// Closing, RefreshIcons, DataDir and IconDir, write FeedFailing for their own feed and pass
// Gate to change the tables; the local server's threads read Texts. So the run flags and the per-feed values are atomics, the
// title caches and the texts sit behind locks, and the folders are set once, before any worker
// exists. The settings and the filters change only on the user-interface thread, under a lock;
// workers and getters read a snapshot.
//
// The unit's routines are split by topic: rssglobal.cpp (state, text, date and URL helpers),
// rssglobal_settings.cpp, rssglobal_services.cpp (message box, opening addresses, system
// services), rssglobal_actions.cpp (item actions), rssglobal_filters.cpp (message filters) and
// rssglobal_homepage.cpp (the home page's template language).
//
// Text is UTF-8 throughout. Stamps are 14 characters "yyyymmddhhnnss" of local time, compared
// as text.
#pragma once

#include "reader/LocalizedTexts.h"
#include "reader/Ports.h"
#include "reader/ServiceAddresses.h"
#include "reader/TableGate.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

namespace tidewell {

// ---------------------------------------------------------------------------------------------
// Fixed values

inline constexpr std::string_view AppName = "Tidewell";
inline constexpr std::string_view AppVersion = "2 beta 9";
inline constexpr std::string_view AppDate = "4.5.2005";
// Path of a site's icon below the site's address.
inline constexpr std::string_view FaviconPath = "/favicon.ico";
// Title stored for an item that has none.
inline constexpr std::string_view UntitledItemTitle = "[zpráva bez nadpisu]";
// The folder path in the feed tree the first-start wizard puts its default feeds in (their
// addresses are services: ServiceAddresses.h).
inline constexpr std::string_view DefaultFeedFolder = "\\Tidewell";
// Consecutive failed fetches from which a feed counts as failing.
inline constexpr int32_t FailingThreshold = 2;
inline constexpr int32_t LogLineLimit = 500;
// Milliseconds to the schedule timer's next tick after automatic refreshing is switched.
inline constexpr int32_t ScheduleIntervalAfterSwitch = 5000;
inline constexpr int32_t PopupItemLimit = 10;
inline constexpr int32_t PopupTitleLimit = 45;
// Opacity the pop-up fades from.
inline constexpr int32_t PopupOpacity = 100;
// Pixels the pop-up and the ticker keep from the edges of the screen's work area.
inline constexpr int32_t ScreenMargin = 1;
inline constexpr std::string_view PopupNameColour = "#009900";
inline constexpr std::string_view PopupTitleColour = "#002AA9";
// Colours in 0x00BBGGRR order.
inline constexpr uint32_t SelectionColor = 0x8C4F17;
inline constexpr uint32_t SelectionColorInactive = 0xB1641E;
inline constexpr uint32_t MultiSelectionColor = 0xAAAAAA;

// ---------------------------------------------------------------------------------------------
// Per-feed and per-folder values

// Feed ids and folder numbers 1 to 500 have a slot; feeds and folders beyond work in the
// tables but get no cached title, no failing flag and no item action.
inline constexpr int32_t MaxSlotNumber = 500;

inline bool HasSlot(int32_t number) { return number >= 1 && number <= MaxSlotNumber; }

// Titles by feed id or folder number; numbers without a slot are not stored and read as "".
class TitleSlots {
public:
    std::string Get(int32_t number) const;
    void Set(int32_t number, std::string_view title);
    void Clear();

private:
    mutable std::mutex mutex_;
    std::array<std::string, MaxSlotNumber + 1> titles_;
};

// One value per feed id; ids without a slot are not stored and read as the empty value.
template <class T> class AtomicSlots {
public:
    explicit AtomicSlots(T empty) : empty_(empty) { Clear(); }

    T Get(int32_t id) const { return HasSlot(id) ? values_[id].load(std::memory_order_acquire) : empty_; }
    void Set(int32_t id, T value)
    {
        if (HasSlot(id)) values_[id].store(value, std::memory_order_release);
    }
    void Clear()
    {
        for (auto& v : values_) v.store(empty_, std::memory_order_relaxed);
    }

private:
    const T empty_;
    std::array<std::atomic<T>, MaxSlotNumber + 1> values_;
};

// The feeds deleted while the program runs. The window records a feed before it deletes the
// feed's rows; a worker writes the feed's row or items only through WriteUnlessDeleted, which
// writes nothing for a recorded feed: what a worker wrote before the record goes with the rows,
// and nothing comes after them. The window waits at most for one row written; a worker takes the
// set's lock inside the gate and before any table's.
class DeletedFeedSet {
public:
    void Record(std::span<const int32_t> feedIds)
    {
        std::lock_guard lock(mutex_);
        ids_.insert(feedIds.begin(), feedIds.end());
    }
    // For a delete that failed before the feed's row went: its fetches store again.
    void Forget(int32_t feedId)
    {
        std::lock_guard lock(mutex_);
        ids_.erase(feedId);
    }
    bool Contains(int32_t feedId) const
    {
        std::lock_guard lock(mutex_);
        return ids_.count(feedId) > 0;
    }
    // Runs write under the set's lock unless the feed is recorded; false, nothing run, when it is.
    template <class F> bool WriteUnlessDeleted(int32_t feedId, F&& write)
    {
        std::lock_guard lock(mutex_);
        if (ids_.count(feedId) > 0) return false;
        std::forward<F>(write)();
        return true;
    }

private:
    mutable std::mutex mutex_;
    std::unordered_set<int32_t> ids_;
};

// ---------------------------------------------------------------------------------------------
// Folders

// Creates the folder and its missing parents with mode 0700; true when it exists afterwards.
// why, when given, gets what stood in the way: the part of the path and the system's reason.
bool MakePrivateFolder(const std::string& path, std::string* why = nullptr);
// $HOME, or the password database's home when it is unset; "" when there is neither.
std::string HomeFolder();

// The per-user folder: $XDG_DATA_HOME/Tidewell 2/, or ~/.local/share/Tidewell 2/ when that is
// unset, empty or not absolute. "" when there is no home either.
std::string UserDirFor(std::string_view xdgDataHome, std::string_view home);
// UserDirFor of this process's environment (the password database's home when HOME is unset).
std::string DefaultUserDir();
// Where the program's own files are: exeDir when it holds one of the program's folders (lng,
// hlp, home, sys, sets), else the installed share/tidewell/ beside exeDir's parent when that
// exists, else exeDir.
std::string AppDirFor(std::string_view exeDir);
// AppDirFor the folder of the running executable.
std::string DefaultAppDir();

// ---------------------------------------------------------------------------------------------
// Settings

// The user's settings, named after their keys in sysreg (stored as "&" + name). Every one holds
// its default from SettingTable when the object is made.
struct ReaderSettings {
    ReaderSettings();

    bool startm;                // minimise the window after start-up
    bool runa;                  // start with the desktop session
    bool allowd;                // the dialog's dial-up check box; nothing else reads it
    bool acfeed;                // take a feed's title from its channel title on each refresh
    bool showintbmini;          // keep the taskbar button while minimised
    int32_t defgetperiod;       // refresh class of feeds of class 0
    std::string rsstestpage;    // a feed address appended to this tests the feed in a browser
    bool autoclean;             // prune old read items
    int32_t autocleancnt;       // items kept per feed when pruning
    bool altbruse;              // open addresses with altbr
    std::string altbr;          // alternative browser: program ["|" parameters]; %URL% the address
    int32_t globalhks;          // global hot key, 0 none
    bool popglobalallow;        // pop-up window for new items
    bool popefect;              // fade the pop-up in
    int32_t popalpha;           // pop-up opacity, 10 to 255
    int32_t poptime;            // pop-up seconds, 1 to 60
    bool popsoundallow;         // a sound with the pop-up
    std::string popsound;       // its file
    bool popplaymore;           // play the feeds' and folders' own sounds too
    int32_t whattopop;          // before an item title in the pop-up: 0 the feed, 1 the folder
    bool osdglobalallow;        // on-screen ticker for new items
    bool osdonlymini;           // the ticker only while minimised
    int32_t osdalpha;           // ticker opacity, 10 to 255
    int32_t osdtime;            // seconds per ticker title
    int32_t osdcolor;           // ticker text colour
    std::string osdfont;        // ticker font
    int32_t osdfontsize;        // its size, 8 to 128
    bool osdcounter;            // an item counter in the ticker
    std::string httpuseragent2; // HTTP user agent
    int32_t httptimeout;        // connect and read time-out in seconds, 1 to 60
    int32_t maxused_slots;      // workers used at once, 1 to 10
    bool httpuseproxy;          // use a proxy
    std::string httpproxyaddr;  // proxy host
    int32_t httpproxyport;      // proxy port
    bool httpproxyauth;         // the proxy needs basic authentication
    std::string httpproxyuser;  // proxy user
    std::string httpproxypass;  // proxy password
    std::string pofont;         // font of the item text view
    int32_t pofontsize;         // its size, 8 to 24
    int32_t pofontcolor;        // its colour
    std::string lifont;         // font of the news list
    int32_t lifontsize;         // its size, 8 to 24
    int32_t lifontcolor;        // its colour
    std::string tifont;         // font for printing items
    int32_t tifontsize;         // its size, 8 to 24
    int32_t maxlinesinlist;     // row limit of the news list
    int32_t stripescolor;       // stripe colour of the news list
    int32_t gridcolor;          // grid colour of the news list
    bool treehints;             // item counts as hints over folders and feeds
    bool allowlupdate;          // look for a program update automatically
    std::string smtpserver;     // SMTP server [":" port]
    std::string smtpservern;    // sender name
    std::string smtpservera;    // sender address
    bool tcpserver;             // run the local HTTP server
    int32_t tcpserverport;      // its port
    bool debugmode;             // write debug lines to the log
    int32_t closeaction;        // the close button: 0 minimises, 1 ends the program
    int32_t useprofile;         // connection profile kind
    bool profallowc;            // connection profile flag
    bool profcask;              // connection profile flag
    std::string profusedial;    // dial-up entry to dial
    bool profhangup;            // hang up after a refresh round
    std::string profuser;       // dial-up user
    std::string profpass;       // dial-up password (stored scrambled)
    std::string lasttvpos;      // focused tree node at the last save: key [";" parent key]

    // The style sheet of preview pages, kept in DataDir's preview.css rather than in sysreg.
    std::string PreviewStyleSheet;
};

enum class SettingKind : uint8_t { Boolean, Integer, Text };

// One setting: its name, its default in the stored form ("Y"/"N", decimal digits, the text) and
// the member that holds it.
struct SettingDef {
    std::string_view Name;
    std::string_view Default;
    std::variant<bool ReaderSettings::*, int32_t ReaderSettings::*, std::string ReaderSettings::*> Field;
    bool Scrambled = false;  // stored through ScramblePassword

    SettingKind Kind() const { return static_cast<SettingKind>(Field.index()); }
};

inline constexpr size_t SettingCount = 65;
// The settings in the order they are stored.
extern const std::array<SettingDef, SettingCount> SettingTable;

// Keys in sysreg: "&" + a setting's name.
inline constexpr char SettingKeyPrefix = '&';
std::string SettingKey(const SettingDef& setting);
// The setting of that name (exact, case-sensitive); nullptr when there is none.
const SettingDef* FindSetting(std::string_view name);
// The value as it is stored.
std::string StoredSettingValue(const SettingDef& setting, const ReaderSettings& settings);
// Takes a stored value: a boolean IsTrue of it, an integer its decimal value, a text the value
// as it is (profpass unscrambled). An empty value leaves a boolean or integer alone; so does a
// value that is no integer.
void LoadSettingValue(const SettingDef& setting, std::string_view stored, ReaderSettings& settings);
// Takes one sysreg row: a key "&" + name (at most 100 characters of name count) that names a
// setting gets the value; other keys change nothing. True when a setting took it.
bool LoadSettingRow(std::string_view syskey, std::string_view sysval, ReaderSettings& settings);
// An optional sign and decimal digits that fit 32 bits; nothing otherwise.
std::optional<int32_t> SettingInteger(std::string_view text);
// lasttvpos of the focused node: its key, and ";" + its parent's key unless the parent is the
// tree's root; "" when no node is focused.
std::string TreePositionText(const IUi& ui);

// The style sheet's built-in text: four lines joined by CR LF.
inline constexpr std::string_view DefaultPreviewStyleSheet =
    "A:link,A:visited,A:active {color:#00f} A:hover {color:#c00} body {margin:5px}\r\n"
    "body,td,td td {font-family: Arial, Helvetica, sans-serif; font-size: 13px;}\r\n"
    ".msgheader {background-color:#eee;padding:5px;margin-bottom:5px}\r\n"
    ".msgbody{padding:5px} .spot{background-color:#FFFF99;font-weight:bold}";
inline constexpr std::string_view PreviewStyleSheetFile = "preview.css";
// Reads dataDir's preview.css into sheet; false, sheet unchanged, when it is missing or unreadable.
bool LoadPreviewStyleSheet(const std::string& dataDir, std::string& sheet);
// Replaces dataDir's preview.css with sheet (mode 0600); a failure leaves the previous file.
bool SavePreviewStyleSheet(const std::string& dataDir, const std::string& sheet);

class ReaderState;
class Tdm;
// Shutdown, before sysreg is written to its file: drops the "&" rows of dm's sysreg, appends
// one per setting in SettingTable's order (lasttvpos from ui's focused node; a row that fails
// is cancelled and left out) and replaces DataDir's preview.css. Rows of other keys stay.
// False, with the error logged at level 2 and nothing appended, when the rows cannot be dropped.
bool SaveSettings(Tdm& dm, const ReaderState& state, const IUi& ui, ILog& log);
// Start-up, once the seven tables loaded: the "&" rows of dm's sysreg (LoadSettingRow each, in
// the order they come), then DataDir's preview.css when it can be read, change the settings in
// one step. False, with the error logged at level 2, when the rows cannot be read; the rows read
// before that count and preview.css is not read.
bool LoadSettings(Tdm& dm, ReaderState& state, ILog& log);

// The connection settings of a request, from a settings snapshot.
struct HttpSettings;
HttpSettings HttpSettingsOf(const ReaderSettings& settings);

// The system's name and release ("Linux 6.1.0"), for the user agent.
std::string OsVersionText();
// The user agent's default with its "#OS#" filled.
std::string DefaultUserAgent(std::string_view osVersion);

// State keys of sysreg beside the settings (no "&").
namespace StateKeys {
// Item last shown under the root nodes "F", "V", "M", "A", "L".
inline constexpr std::string_view RootFPos = "rootfpos";
inline constexpr std::string_view RootVPos = "rootvpos";
inline constexpr std::string_view RootMPos = "rootmpos";
inline constexpr std::string_view RootAPos = "rootapos";
inline constexpr std::string_view RootLPos = "rootlpos";
// News-list layouts and expanded states of the five system nodes, 1 to 5.
inline constexpr std::array<std::string_view, 5> Columns = {"columns1", "columns2", "columns3", "columns4", "columns5"};
inline constexpr std::array<std::string_view, 5> SysNodeExpanded = {"sysnode1e", "sysnode2e", "sysnode3e", "sysnode4e",
                                                                    "sysnode5e"};
// "" before the first-start wizard ran, "no" after.
inline constexpr std::string_view FirstStart = "firststart";
// Whether the ticker's position was saved, and where.
inline constexpr std::string_view OsdSavePos = "osdsavepos";
inline constexpr std::string_view OsdSaveX = "osdsavex";
inline constexpr std::string_view OsdSaveY = "osdsavey";
} // namespace StateKeys

// ---------------------------------------------------------------------------------------------
// Item actions

inline constexpr int32_t MaxActions = 256;
inline constexpr size_t ActionTitleBytes = 30;
inline constexpr size_t ActionCommandBytes = 255;
inline constexpr uint8_t ActionKindWeb = 0;    // the command is an address to open
inline constexpr uint8_t ActionKindLocal = 1;  // the command starts a program

// ---------------------------------------------------------------------------------------------
// Message filters

inline constexpr int32_t MaxFilters = 500;

// One message filter. The editor numbers its filters 1 to MaxFilters; a record with another
// number is kept and written back but never applied.
struct TFilter {
    int32_t Reserved = 0;  // -1 for a filter made in the editor; read by nothing
    int32_t Fid = 0;
    bool Active = false;
    std::string Title;
    std::string Keywords;  // each keyword followed by ";"
    bool Occurs = false;   // valid when a keyword occurs (true) or when none does (false)
    bool CaseSensitive = false;
    bool AutoMark = false;
    std::string Spare;
    bool OnlyValid = false;  // keep items valid for no filter out of the store
    bool PlaySound = false;
    std::string SoundFile;
    bool SendMail = false;
    std::string MailAddress;
    bool operator==(const TFilter&) const = default;
};

// The filters as one whole that never changes once made: the records in file order and the
// index by number, where a later record takes the number over from an earlier one. The loader
// and the editor publish a new set; a worker reads the one set it took for a whole feed.
class TFilterSet {
public:
    TFilterSet();
    explicit TFilterSet(std::vector<TFilter> filters);

    const std::vector<TFilter>& Filters() const { return filters_; }
    // Whether a filter has the number; false outside 1 to MaxFilters.
    bool FilterUsed(int32_t fid) const { return FilterSlots(fid) != nullptr; }
    // The filter with the number; nullptr when none has it.
    const TFilter* FilterSlots(int32_t fid) const;

private:
    std::vector<TFilter> filters_;
    std::array<int32_t, MaxFilters + 1> slots_;  // index into filters_, -1 for none
};

// The filters a feed uses, by number (from fselect).
using FilterChoice = std::array<bool, MaxFilters + 1>;

// What the filters decided for one new item.
struct FilterVerdict {
    bool Store = true;
    bool Marked = false;
    std::string Recipients;  // "<address>" each, joined by ", "
};

// Applies the active filters of the choice, in ascending number, to an item (its title, a
// blank and its description). Keywords match as substrings, ignoring the case of A to Z unless
// the filter is case-sensitive. An item stays out of the store only when every filter that
// applies is only-valid and it is valid for none. For a valid item: "file;" is appended to
// sounds unless sounds holds it, the address joins the recipients unless they hold it (never
// one holding CR, LF or "|", which would break the worker's mail list), and the item is marked.
FilterVerdict EvaluateFilters(const TFilterSet& filters, const FilterChoice& choice, std::string_view title,
                              std::string_view description, std::string& sounds);

// DataDir's filters.dat: one line per filter of exactly FilterLineBytes bytes, ended by CR LF:
// the active flag, the title (200), the keywords (4096), the flags Occurs, CaseSensitive and
// AutoMark, the spare text (20), the flags OnlyValid and PlaySound, the sound file (400), the
// flag SendMail, the address (400) and the number (4, blanks in front). Flags are "Y" or "N";
// texts are cut at a UTF-8 boundary and padded with blanks.
inline constexpr std::string_view FiltersFileName = "filters.dat";
inline constexpr size_t FilterLineBytes = 5127;

// The file's line for a filter, without its CR LF. A number that does not fit in four places is
// written as 0.
std::string FilterLine(const TFilter& filter);
// The records of a file's text in file order. Lines end at CR LF, LF or CR; a line of any other
// length than FilterLineBytes is skipped. Flags read with IsTrue, texts trimmed of blanks, a
// number that is not one reads as 0.
std::vector<TFilter> ReadFilterLines(std::string_view text);
// The file's text for the filters in their order.
std::string FiltersFileText(const TFilterSet& filters);

class ReaderState;
// Reads DataDir's filters.dat and publishes it. Without the file nothing changes; when it
// cannot be read, errlfilters is logged at the error level and no filters are left.
void LoadFilters(ReaderState& state, ILog& log);
// Replaces DataDir's filters.dat (mode 0600) with the published filters; a failure logs
// filtersaveerror at the error level and leaves the previous file. A session that keeps nothing
// leaves the file as it is.
bool SaveFilters(const ReaderState& state, ILog& log);

// ---------------------------------------------------------------------------------------------
// The state

class ReaderState {
public:
    // Every title empty, no feed failing, no item action assigned.
    ReaderState() = default;
    ReaderState(const ReaderState&) = delete;
    ReaderState& operator=(const ReaderState&) = delete;

    // Folders, each ending with "/".
    std::string AppDir;   // the program's own files
    std::string UserDir;  // the per-user folder
    std::string DataDir;  // UserDir + "data/": tables, filters, actions, previews
    std::string LogDir;   // UserDir + "logs/"
    std::string IconDir;  // UserDir + "icons/": one icon per feed id
    // The icon file of a feed or folder id.
    std::string IconFile(std::string_view id) const { return IconDir + std::string(id) + ".ico"; }
    std::string IconFile(int32_t id) const { return IconFile(std::to_string(id)); }

    // Sets AppDir and UserDir; points DataDir, LogDir and IconDir below AppDir, then, once
    // UserDir exists, below UserDir. Missing folders are created with mode 0700 (the data
    // folder holds passwords). True when UserDir and the three folders below it exist; why,
    // when given, gets what kept the first folder from being made.
    bool SetFolders(std::string_view appDir, std::string_view userDir, std::string* why = nullptr);
    // UserDir and the data, log and icon folders below it, which SetFolders makes, whether or not
    // it could.
    std::array<std::string, 4> UserFolders() const;

    // Run flags.
    std::atomic<bool> Started{false};       // start-up done; timers and windows act only now
    std::atomic<bool> Closing{false};       // shutdown began; workers and the preview thread end
    std::atomic<bool> Getting{false};       // a refresh round runs
    std::atomic<bool> Pruning{false};       // old items are being pruned
    std::atomic<bool> Minimized{false};     // the program is minimised
    std::atomic<bool> RefreshIcons{false};  // the next fetch of every feed fetches its icon too
    // The start's load of the tables stopped: the session's tables stand beside files never read,
    // so nothing of it is written into the profile's folders (tables, filters, actions, previews,
    // histories, the generated pages, icons) and none of the files there is changed or deleted.
    std::atomic<bool> KeepsNothing{false};
    // Where it stopped, which the boxes refusing the session's commands name.
    enum class LoadStop : uint8_t {
        None,
        TableFile,   // a table file did not load; it and the tables after it were not read
        SaveRecord,  // the record of the tables' last save could not be read; no table was
    };
    std::atomic<LoadStop> LoadStoppedAt{LoadStop::None};

    // Counters and texts of the run and of the refresh round (user-interface thread).
    std::string StartStamp;
    int32_t FeedsTested = 0;        // finished fetches since start
    int32_t ItemsGot = 0;           // items stored since start
    int32_t ItemsGotLastRound = 0;  // items stored in the current or last round
    int32_t NewCount = 0;           // items stored since the last refresh request
    int32_t ScheduleTicks = 0;      // schedule ticks taken while automatic refresh is on
    std::string RoundNewIds;        // "[id]" per item stored in the round
    std::string RoundFeedItems;     // per feed with new items: "id|[id][id];"

    // View state (user-interface thread).
    std::string CurrentNodeKey;
    std::string CurrentItemLink;
    std::string InfoTemplate;
    std::string SortField = "getdate";
    std::string SortOrder = "DESC";
    std::string StripesFlag = "N";
    std::string GridFlag = "N";
    int32_t CurrentHelpContext = 0;
    std::string TodayDate;      // "yyyymmdd" of today
    std::string YesterdayDate;  // "yyyymmdd" of yesterday

    // The maker's services (user-interface thread); empty addresses are services this build
    // does not have.
    ServiceAddresses Services = BuiltInServiceAddresses();

    // Language.
    LocalizedTexts Texts;
    std::string LanguageId = "cz";
    int32_t LanguageIndex = 0;  // in the list of languages; 0 the built-in one, -1 none chosen
    std::array<std::string, 13> MonthNames;      // 1 to 12
    // 1 to 12, as a month is named after a day number: Czech puts it in the genitive
    // ("14. prosince"), English keeps the name.
    std::array<std::string, 13> MonthNamesAfterDay;
    std::array<std::string, 8> DayNames;         // 1 to 7, Sunday first
    std::array<std::string, 6> LastResultTexts;  // lastmsg0 to 5, as LastResultText picks them
    std::array<std::string, 7> ResultTexts;      // 0 to 6, by a fetch's result code
    // Fills the name tables from Texts: months, last results, days, result texts.
    void LoadLocalizedNames();

    // Per-feed and per-folder values.
    TitleSlots FeedTitles;
    TitleSlots FolderTitles;  // by the number after "F"
    AtomicSlots<bool> FeedFailing{false};
    AtomicSlots<int32_t> FeedActions{-1};  // index of the feed's item action, -1 none

    // The workers read and change the tables through it; the table saver closes it.
    TableGate Gate;
    // Feeds deleted in this run: the workers store nothing more for them.
    DeletedFeedSet DeletedFeeds;

    // Item actions (user-interface thread): actions 0 to ActionCount - 1 are in use.
    int32_t ActionCount = 0;
    std::array<std::string, MaxActions> ActionTitles;    // at most ActionTitleBytes each
    std::array<uint8_t, MaxActions> ActionKinds{};       // ActionKindWeb or ActionKindLocal
    std::array<std::string, MaxActions> ActionCommands;  // templates, at most ActionCommandBytes

    // Filters: the user-interface thread publishes a whole set; a reader keeps the snapshot it
    // took for as long as it needs it.
    std::shared_ptr<const TFilterSet> Filters() const;
    void PublishFilters(std::shared_ptr<const TFilterSet> filters);

    // Settings. The user-interface thread reads Settings() and changes them through
    // ChangeSettings; other threads read a SettingsSnapshot().
    const ReaderSettings& Settings() const { return settings_; }
    ReaderSettings SettingsSnapshot() const;
    template <class F> void ChangeSettings(F&& change)
    {
        std::lock_guard lock(settingsMutex_);
        std::forward<F>(change)(settings_);
    }

private:
    mutable std::mutex settingsMutex_;
    ReaderSettings settings_;
    mutable std::mutex filtersMutex_;
    std::shared_ptr<const TFilterSet> filters_ = std::make_shared<const TFilterSet>();
};

// ---------------------------------------------------------------------------------------------
// Stamps and dates

// The stamp of a moment; raises EConvertError outside the years 1 to 9999.
std::string StampOf(tw::TDateTime when);
std::string NowStamp(const IClock& clock);
// Now plus days (negative and fractional allowed); "" when that leaves the years 1 to 9999.
std::string NowStampPlusDays(const IClock& clock, double days);
// [day ". " month name " "] hour ":" minute. isToday tells whether the stamp's date is today;
// an empty stamp gives "" and leaves isToday alone.
std::string FormatStamp(const ReaderState& state, const IClock& clock, std::string_view stamp,
                        bool withDayAndMonth, bool& isToday);
// day ". " month name " " year; "" for an empty stamp.
std::string FormatStampDate(const ReaderState& state, std::string_view stamp);
// day name " " day "." month ". " hour ":" minute; "" for an empty stamp; nothing when the
// stamp is no valid date.
std::optional<std::string> FormatStampWeekday(const ReaderState& state, std::string_view stamp);
// hour ":" minute; "" for an empty stamp.
std::string FormatStampTime(std::string_view stamp);

// ---------------------------------------------------------------------------------------------
// Flags

// "yes", "y", "t" and "true" in any case.
bool IsTrue(std::string_view text);
std::string BoolToYN(bool flag);
// The localised "yes" or "no".
std::string BoolToYesNo(const ReaderState& state, bool flag);
int32_t BoolToInt(bool flag);
bool IntToBool(int64_t number);

// ---------------------------------------------------------------------------------------------
// Strings and lists (lengths count bytes)

// Puts pad in front while the text is shorter than length; an empty pad changes nothing.
std::string PadLeft(std::string text, int32_t length, std::string_view pad);
// Appends pad while the text is shorter than length; an empty pad changes nothing.
std::string PadRight(std::string text, int32_t length, std::string_view pad);
// Takes the first field off text: returns what stands before the first separator and leaves
// text holding what follows it; without a separator returns all of text and leaves it empty.
std::string SplitFirst(std::string& text, char separator);
std::string FirstField(std::string_view text, char separator);
std::string SecondField(std::string_view text, char separator);
// Replaces the first occurrence of oldText in text; unchanged when there is none.
void ReplaceFirst(std::string_view oldText, std::string_view newText, std::string& text);

// ---------------------------------------------------------------------------------------------
// URLs

// Form encoding: letters, digits and ! $ ' ( ) * - . @ _ stay, a blank becomes "+", every
// other byte "%XX".
std::string URLEncode(std::string_view text);
// "+" becomes a blank, "%%" a "%", "%XX" that byte; nothing for a "%" that is followed by
// neither "%" nor two hexadecimal digits.
std::optional<std::string> URLDecode(std::string_view text);
// A link as the program shows it: URL-decoded, "&amp;" as "&"; nothing for a broken escape.
std::optional<std::string> DecodedLink(std::string_view link);
// http, https, ftp or mailto (any case): the schemes the program opens links from feeds with.
bool IsOpenableScheme(std::string_view address);

struct URLParts {
    std::string Protocol;
    std::string Host;
    std::string Port;
    std::string Path;  // begins and ends with "/"
    std::string Document;
    std::string Bookmark;
};
// Takes an address apart; "\" counts as "/"; without "://" it has only a path and a document.
// A query stays part of the document.
URLParts SplitURL(std::string_view address);

// ---------------------------------------------------------------------------------------------
// HTML

// The element name of a tag's text (what stands between "<" and ">"): its letters and digits
// after an optional "/", lower-cased; closing tells whether the "/" was there.
std::string HtmlTagName(std::string_view tag, bool& closing);
// Elements that stand as blocks of text, each on lines of its own: paragraph, division, line
// break, list and list item, heading, table and table row, quotation, preformatted text, rule.
bool IsHtmlBlock(std::string_view name);
// Plain text of a piece of HTML in lines, as a browser shows it: tags removed, then character
// references decoded once, so what the text escaped stays the characters it wrote. A tag starts
// with "<" and a letter, "/", "!" or "?" (any other "<" is text) and ends at the next ">", a
// comment at "-->" or "--!>" ("<!-->" and "<!--->" are empty ones; one never closed hides the
// rest); script and style go with their content. Numeric references as HTML reads them (decimal
// digits, or hexadecimal after "x", to the first other character, then an optional ";"; 128-159 as
// Windows-1252's characters; U+FFFD for 0, surrogates and numbers past Unicode; a "&#" without a
// digit as written), every named one of HTML, the legacy names also without ";" (a name HTML does
// not know stays as written). The start and end of each block (paragraph, division, line break,
// list item, heading, table row, quotation, preformatted text, list, table, rule) a line break
// ("\n"), table cells parted by a blank, inline markup gone without a trace (a word keeps its
// letters together), the source's own line breaks and control characters white space, a
// non-breaking space a blank; runs of blanks one blank, no blank beside a line break, no empty
// line, trimmed.
std::string CleanHtmlLines(std::string_view text);
// The same on one line: where CleanHtmlLines breaks a line, a blank.
std::string CleanHtmlText(std::string_view text);
// Plain text (no markup, no references) in lines: its own line breaks (LF, CR LF, CR) kept, other
// control characters blanks; runs of blanks one blank, no blank beside a line break, no empty
// line, trimmed.
std::string CleanPlainLines(std::string_view text);
// The same on one line.
std::string CleanPlainText(std::string_view text);
// The text of HTML's named character reference "&" + name, the name with its ";" (or a legacy
// name without it); nothing for a name HTML does not know.
std::optional<std::string_view> HtmlEntityText(std::string_view name);
// The character of Windows-1252 for a byte: most bytes 128 to 159 of a text in a mistaken
// charset, and of numbers HTML reads, mean these; 0 for the five bytes it leaves undefined (0x81,
// 0x8D, 0x8F, 0x90, 0x9D); any other byte stands for the character of its own number.
uint32_t Windows1252CodePoint(uint8_t byte);

// Titles stored by earlier builds were cleaned otherwise, and items stored then keep them; only
// the workers' duplicate check uses these, to know those items.
//
// CleanHtmlText as it was before the tags went first: ten named entities decoded, then the
// numeric ones until none is left, then the tags removed.
std::string EarlierCleanHtmlText(std::string_view text);
// CleanHtmlText as it was before it read markup as a browser does: every "<" began a tag that ran
// to the next ">", script and style were tags only, and a numeric reference took up to ten
// characters to a ";" (a blank where they gave no character; without a ";" "&#" and the
// character after it a blank).
std::string PreviousCleanHtmlText(std::string_view text);
// Text made safe inside HTML: & < > " and ™ € © ¶ § as entities; trimmed.
std::string HtmlEncode(std::string_view text);

// ---------------------------------------------------------------------------------------------
// The stored form of the profile password: three digits per byte.

std::string ScramblePassword(std::string_view text);
// "" when a group is not a number.
std::string UnscramblePassword(std::string_view digits);

// sysreg keeps 200 bytes a value: a longer user name, or a password of more than 66 bytes once
// scrambled, would come back cut.
inline constexpr size_t MaxProfileUserBytes = 200;
inline constexpr size_t MaxProfilePasswordBytes = 66;
bool ProfilePasswordFits(std::string_view password);

// ---------------------------------------------------------------------------------------------
// Printing

// The text word-wrapped to the width right - left as measured by canvas; a word wider than
// that stands alone on its line, and a line break of the text ("\n") ends a line.
std::vector<std::string> WrapTextToLines(std::string_view text, const ITextMeasure& canvas, int32_t left,
                                         int32_t right);
// Pixels for a length in millimetres at the printer's pixels per inch, rounded half to even.
int32_t MmToPixelsX(double millimetres, int32_t pixelsPerInchX);
int32_t MmToPixelsY(double millimetres, int32_t pixelsPerInchY);

// ---------------------------------------------------------------------------------------------
// Message box, opening addresses, loose values and system services (user-interface thread)

// Shows a modal message box with the localised captions of its kind (none for Custom) and of
// its buttons, in the box's own order of buttons; answers the result of the button pressed
// (mrYes 6, mrNo 7, mrOk 1, ...).
int32_t ShowMessageDialog(const ReaderState& state, IUi& ui, const std::string& text, MsgDlgType kind,
                          std::initializer_list<MsgDlgBtn> buttons, int32_t helpContext = 0);

// The texts of the boxes that refuse a command of a session that keeps nothing, naming where its
// load stopped: for a command that would change the reader's files, and for one that would
// fetch or add feeds.
std::string NoFilesText(const ReaderState& state);
std::string NoFeedsText(const ReaderState& state);

// Splits parameters at blanks into arguments; double quotes group blanks into one argument and
// are removed.
std::vector<std::string> SplitArguments(std::string_view parameters);
// Whether OpenURL may open the address ("\" read as "/"): an http, https, ftp or mailto
// address, or a file inside DataDir or AppDir (a path or a file: address). A folder of AppDir may
// be a link: a file through it counts when it lies inside the link's real folder.
bool MayOpenAddress(const ReaderState& state, std::string_view address);
// The argument vector that opens the address: xdg-open, or with altbruse the program of altbr
// (before its first "|") and its parameters split into arguments, "%URL%" (any case) in each
// replaced by the address; no parameters pass the address alone; no program means xdg-open.
std::vector<std::string> BrowserCommand(const ReaderSettings& settings, const std::string& address);
// Opens the address ("\" read as "/") with BrowserCommand. An address MayOpenAddress refuses,
// or a program that does not start, gets the erroropenning warning box instead.
void OpenURL(const ReaderState& state, ISpawner& spawner, IUi& ui, std::string_view address);

// Values of the registry section Other; "" when missing.
inline constexpr std::string_view OtherSection = "Other";
std::string ReadOtherValue(IRegistry& registry, const std::string& name);
bool WriteOtherValue(IRegistry& registry, const std::string& name, const std::string& value);

// The desktop session's autostart folder: $XDG_CONFIG_HOME/autostart/, or ~/.config/autostart/
// when that is unset or not absolute; "" without a home.
std::string AutostartFolder();
inline constexpr std::string_view AutostartEntryName = "tidewell.desktop";
// Brings the autostart entry in line with runa: written, naming the running executable, when
// on; removed when off. False when the entry could not be written or removed.
bool SetRunAtStartup(const ReaderState& state);
bool SetRunAtStartup(bool run, const std::string& autostartFolder, const std::string& exePath);

// Asks the browser of a DDE service for the page it shows; false when no browser answers or the
// reply is not of the form "address","title",...
bool GetBrowserWindowInfo(IDdeClient& dde, const std::string& service, std::string& address, std::string& title);
bool ParseBrowserWindowInfo(std::string_view reply, std::string& address, std::string& title);

// There is no Windows 9x here.
bool IsWin9x();
// The superuser, or a member of the group sudo, wheel or admin.
bool IsAdministrator();
bool IsAdministratorOf(bool superuser, const std::vector<std::string>& groupNames);
// The build's four-part version "a.b.c.d".
std::string GetFileVersionText();
// A random number from 0 to 9,999,999 as decimal text, against caches of answers.
std::string RandomRequestId();

// ---------------------------------------------------------------------------------------------
// Item actions (user-interface thread)

// DataDir's actions.dat: the count, 256 titles and kinds and commands, and 500 feed
// assignments, little-endian. Slots hold UTF-8 after their length byte.
inline constexpr std::string_view ActionsFileName = "actions.dat";
inline constexpr size_t ActionsFileSize = 75732;
inline constexpr size_t ActionAssignmentsOffset = 73732;

// The file's bytes for the action variables.
std::string ActionsImage(const ReaderState& state);
// Takes the action variables from the file's bytes; a shorter image fills only what it holds.
// The count is clamped to 0..256, an assignment outside -1..count-1 reads as -1, a length byte
// above its slot as the slot's size.
void ReadActionsImage(std::string_view bytes, ReaderState& state);
// Loads actions.dat; without the file there are no assignments. A file that cannot be read
// shows the actionerrloading box and leaves no actions.
void LoadActions(ReaderState& state, IUi& ui);
// Replaces actions.dat; a failure shows the actionerrwriteng box and leaves the previous file. A
// session that keeps nothing leaves the file as it is.
bool SaveActions(const ReaderState& state, IUi& ui);

class IRowReader;
// Fills the placeholders {FID} to {FREG} (when feedId > 0 and the feed reads) and {IID} to
// {IPDATE} and {IPLINK,name} (when itemId > 0 and the item reads) found in the template, each
// value URL-encoded unless raw ({IPLINK,...} never). Inserted values are never scanned again.
std::string ExpandActionTemplate(const ReaderState& state, IRowReader& rows, bool raw, std::string_view actionTemplate,
                                 int32_t feedId, int32_t itemId);
// The program and arguments of a local action: the template's text before its first blank, and
// the rest split into arguments with the placeholders filled, unencoded, inside each.
std::vector<std::string> LocalActionCommand(const ReaderState& state, IRowReader& rows, std::string_view actionTemplate,
                                            int32_t feedId, int32_t itemId);
// Runs an expanded command: a web action opens it (OpenURL), a local action starts the text
// before its first blank with the rest split into arguments; a start that fails shows the
// actionnotrun box.
void RunAction(const ReaderState& state, ISpawner& spawner, IUi& ui, uint8_t kind, const std::string& command);
// Expands and runs an action for a feed's item.
void RunItemAction(const ReaderState& state, IRowReader& rows, ISpawner& spawner, IUi& ui, uint8_t kind,
                   std::string_view actionTemplate, int32_t feedId, int32_t itemId);

// ---------------------------------------------------------------------------------------------
// The home page (user-interface thread)
//
// A template is HTML with macros: "<@", a name (any case) and up to five parameters, separated
// by ";" and trimmed, then "@>", all on one line. Each macro is replaced by its value, and
// scanning goes on after the value, so nothing a value brings is taken for a macro. A "<@"
// without a "@>" after it leaves the rest of its line as it is. Every title and link taken
// from the tables is escaped; an item link opens only with http, https, ftp or mailto.

// What the macros read: the state (folders, texts, title caches, item actions), today's date,
// the logger that takes their warnings, and the data module's rows.
struct HomePageSources {
    const ReaderState& State;
    const IClock& Clock;
    ILog& Log;
    IRowReader& Rows;
};

// The value of one macro. An unknown name gives the error span with the name as written; a
// parameter that must be a number and is not logs its conversion message at level 4 (a
// warning box) and leaves the value built so far (the error span, or "" for a list).
std::string ExpandMacro(const HomePageSources& sources, std::string_view name, std::string_view f2,
                        std::string_view f3, std::string_view f4, std::string_view f5, std::string_view f6);
// The template's text with its macros replaced. Lines end at CR LF, LF or CR; every finished
// line ends with CR LF.
std::string ExpandTemplateText(const HomePageSources& sources, std::string_view text);
// Reads the template and replaces the result file with its expansion (a new file renamed over
// it). A template that cannot be read gives false and changes nothing; a result that cannot be
// written is logged at level 4 and gives false with the previous file left.
bool ExpandTemplateFile(const HomePageSources& sources, const std::string& templatePath, const std::string& resultPath);

} // namespace tidewell
