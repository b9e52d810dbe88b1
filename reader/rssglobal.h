// The reader's program-wide state and the small text, date and URL routines every part of it
// uses. One ReaderState lives for the whole run: the program creates it before its first
// window and hands it to the data module, the workers and the windows, which keep a reference.
//
// Threads: the user-interface thread writes everything here except as noted. Workers read
// Closing, RefreshIcons, DataDir and IconDir and write FeedFailing for their own feed; the
// local server's threads read Texts. So the run flags and the per-feed values are atomics, the
// title caches and the texts sit behind locks, and the folders are set once, before any worker
// exists.
//
// Text is UTF-8 throughout. Stamps are 14 characters "yyyymmddhhnnss" of local time, compared
// as text.
#pragma once

#include "reader/LocalizedTexts.h"
#include "reader/Ports.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tidewell {

// ---------------------------------------------------------------------------------------------
// Fixed values

inline constexpr std::string_view AppName = "Tidewell";
inline constexpr std::string_view AppVersion = "2 beta 9";
inline constexpr std::string_view AppDate = "4.5.2005";
// The product's web site (written into exported lists, opened from the wizard).
inline constexpr std::string_view AppWebAddress = "https://tidewell.example/";
// Path of a site's icon below the site's address.
inline constexpr std::string_view FaviconPath = "/favicon.ico";
// Title stored for an item that has none.
inline constexpr std::string_view UntitledItemTitle = "[zpráva bez nadpisu]";
// Folder path in the feed tree that the first-start wizard puts its default feeds in.
inline constexpr std::string_view DefaultFeedsFolderPath = "\\Tidewell";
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

// ---------------------------------------------------------------------------------------------
// Folders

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

    // Sets AppDir and UserDir; points DataDir, LogDir and IconDir below AppDir, then, once
    // UserDir exists, below UserDir. Missing folders are created with mode 0700 (the data
    // folder holds passwords). True when UserDir and the three folders below it exist.
    bool SetFolders(std::string_view appDir, std::string_view userDir);

    // Run flags.
    std::atomic<bool> Started{false};       // start-up done; timers and windows act only now
    std::atomic<bool> Closing{false};       // shutdown began; workers and the preview thread end
    std::atomic<bool> Getting{false};       // a refresh round runs
    std::atomic<bool> Pruning{false};       // old items are being pruned
    std::atomic<bool> Minimized{false};     // the program is minimised
    std::atomic<bool> RefreshIcons{false};  // the next fetch of every feed fetches its icon too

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

    // Language.
    LocalizedTexts Texts;
    std::string LanguageId = "cz";
    int32_t LanguageIndex = 0;  // in the list of languages; 0 the built-in one, -1 none chosen
    std::array<std::string, 13> MonthNames;      // 1 to 12
    std::array<std::string, 8> DayNames;         // 1 to 7, Sunday first
    std::array<std::string, 6> LastResultTexts;  // 0 to 5, by a feed's stored last result
    std::array<std::string, 7> ResultTexts;      // 0 to 6, by a fetch's result code
    // Fills the four name tables from Texts: months, last results, days, result texts.
    void LoadLocalizedNames();

    // Per-feed and per-folder values.
    TitleSlots FeedTitles;
    TitleSlots FolderTitles;  // by the number after "F"
    AtomicSlots<bool> FeedFailing{false};
    AtomicSlots<int32_t> FeedActions{-1};  // index of the feed's item action, -1 none
};

// ---------------------------------------------------------------------------------------------
// Stamps and dates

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

// Plain text of a piece of HTML: entities decoded, tags removed, control characters and runs
// of blanks made one blank, trimmed.
std::string CleanHtmlText(std::string_view text);
// Text made safe inside HTML: & < > " and ™ € © ¶ § as entities; trimmed.
std::string HtmlEncode(std::string_view text);

// ---------------------------------------------------------------------------------------------
// The stored form of the profile password: three digits per byte.

std::string ScramblePassword(std::string_view text);
// "" when a group is not a number.
std::string UnscramblePassword(std::string_view digits);

// ---------------------------------------------------------------------------------------------
// Printing

// The text word-wrapped to the width right - left as measured by canvas; a word wider than
// that stands alone on its line.
std::vector<std::string> WrapTextToLines(std::string_view text, const ITextMeasure& canvas, int32_t left,
                                         int32_t right);
// Pixels for a length in millimetres at the printer's pixels per inch, rounded half to even.
int32_t MmToPixelsX(double millimetres, int32_t pixelsPerInchX);
int32_t MmToPixelsY(double millimetres, int32_t pixelsPerInchY);

} // namespace tidewell
