// The data module: the reader's seven tables as table components in "MEMORY", the records it
// fills from one row for the windows and the item actions, the readers the item actions and the
// home page reach it through, the plain state keys of sysreg, and its thread-safe log with the
// program's level handling.
//
// The log: one lock serialises every line, so each thread's lines keep their order; lines are
// "[dd.mm.yyyy hh:nn:ss tid] text" in local time with the kernel's thread id, and the newest
// LogLineLimit are kept. The log window reads them on its own thread after the notification,
// which comes on the thread that wrote the line.
#pragma once

#include "engine/datasets/VellumMain.h"
#include "reader/Ports.h"
#include "reader/rssglobal.h"

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tidewell {

// One row of feeds, for the windows.
struct FeedInfo {
    std::string Url;
    std::string Title;
    std::string Language;
    std::string FolderKey;
    std::string Link;
    std::string LastGet;
    std::string LastResult;  // decimal text
    std::string Description;
    std::string Encoding;
    // Every charset its items were read in, the newest first, separated by blanks.
    std::string Charsets;
    std::string Active;
    std::string IsFav;
    std::string Cnt;   // decimal text
    std::string Cntn;  // decimal text
    std::string Copyright;
    std::string Period;  // decimal text
    std::string RegDate;
    bool NeedsLogin = false;
    std::string LoginUser;
    std::string LoginPassword;
    std::string AllowPop;
    std::string Sound;
    int32_t PeriodNum = 0;
    int32_t ErrorCount = 0;
    std::string Format;  // no column holds it: always empty
};

// Fills info from the current row of feeds (every column of FeedInfo but Format).
void ReadFeedFields(const tw::TDataSet& row, FeedInfo& info);

// One row of fdata, for the windows.
struct MsgInfo {
    int32_t Id = 0;
    std::string Title;
    std::string FolderKey;
    int32_t FeedId = 0;
    std::string Link;
    std::string Description;
    std::string Author;
    std::string GetDate;
    std::string PubDate;
    int32_t DataLen = 0;
    std::string Readed;
    std::string Marked;
};

// One row of cats, for the folder properties.
struct FolderInfo {
    std::string FolderKey;  // the key asked for
    std::string Title;
    std::string Sound;
    std::string Layout;
    int32_t LayoutFlag = 0;  // fila: reserved, written by nobody
    std::string AllowPop;
};

// One row of mprofile: a profile of the profile service the reader knows.
struct MobileProfile {
    std::string Name;      // pname
    std::string Owner;     // owner
    std::string Kind;      // ptype: "O" owned or verified with its password, "G" a guest
    std::string Id;        // pid
    std::string Password;  // ppass
    bool Public = false;   // public "Y" or "N"
    bool operator==(const MobileProfile&) const = default;
};

// Which items a home-page list shows, newest first.
struct ItemSelection {
    enum class Kind : uint8_t { All, Feed, Folder, Marked };
    Kind Of = Kind::All;
    int32_t FeedId = 0;     // Kind::Feed
    std::string FolderKey;  // Kind::Folder: the items' treeid, as given
};

// The tables and conditions rows are counted by; SQL text of the program's own, never outside
// text.
enum class CountTable : uint8_t { cats, feeds, fdata };
enum class CountCondition : uint8_t {
    None,
    NotDeleted,  // deleted='N'
    Unread,      // readed='N'
    Active,      // active='Y'
};

// The data module's readers that the item actions and the home page use; the data module
// implements them. A row reader is true when its query ran, also when no row came (the record
// then stays as it was), and false when it failed. No value passed in is pasted into SQL text.
class IRowReader {
public:
    virtual ~IRowReader() = default;
    virtual bool ReadFeedInfo(int32_t feedId, FeedInfo& info) = 0;
    virtual bool GetMsgInfo(int32_t itemId, MsgInfo& info) = 0;
    // "\" + the titles of the folder's chain from the top; "\" for the folders root.
    virtual std::string GetFolderPath(const std::string& folderKey) = 0;
    // Rows of the table under the condition; 0 when the count fails.
    virtual int64_t CountRows(CountTable table, CountCondition condition) = 0;
    // Appends the selection's items (fdata rows, ordered by getdate descending, the higher id
    // first among equal stamps: the newer item of one fetch) to items, at most limit of them
    // (none for a limit below 1). False when reading failed; the rows read before the failure
    // stay appended.
    virtual bool ReadNewestItems(const ItemSelection& selection, int32_t limit, std::vector<MsgInfo>& items) = 0;
};

// The text with the password of every "scheme://user:password@" replaced by "***".
std::string MaskUrlPasswords(std::string_view text);

class ReaderLog final : public ILog {
public:
    // notify runs after each line is kept, on the writing thread, outside the log's lock.
    ReaderLog(const ReaderState& state, const IClock& clock, IUi& ui, std::function<void()> notify = {});
    ReaderLog(const ReaderLog&) = delete;
    ReaderLog& operator=(const ReaderLog&) = delete;

    // Level 0 plain, 1 "[DEBUG] " only while debugmode is on, 2 "[ERROR] " then an error box,
    // 3 unchanged, 4 "[WARN] " then a warning box. The boxes show the text alone.
    void AddLog(uint8_t level, const std::string& text) override;
    void Write(const std::string& text) override;

    // The kept lines, oldest first.
    std::vector<std::string> Lines() const;
    // Lines are numbered from 1 as they come: the kept ones numbered above after, oldest first;
    // last becomes the newest line's number.
    std::vector<std::string> LinesAfter(uint64_t after, uint64_t& last) const;

private:
    std::string Stamp() const;

    const ReaderState& state_;
    const IClock& clock_;
    IUi& ui_;
    const std::function<void()> notify_;
    mutable std::mutex mutex_;
    std::deque<std::string> lines_;
    uint64_t written_ = 0;
};

// The bytes a folder's title holds in cats.
inline constexpr size_t FolderTitleBytes = 200;

// The names of the reader's seven tables, in the order start-up loads them from their files.
inline constexpr std::array<std::string_view, 7> ReaderTableNames = {"cats",    "sysreg",   "feeds",   "fdata",
                                                                     "fselect", "fdeleted", "mprofile"};

// The feeds and folders a change of a folder's subtree reaches. Every: the folders root, whose
// statements carry no condition and reach every row; a list that is empty still skips its table.
struct GroupRows {
    bool Every = false;
    std::vector<int32_t> FeedIds;
    std::vector<std::string> FolderKeys;  // "F" and digits
};
// From the subtree helpers' lists ("3,7,12" and "'F3','F7'"): ids that are no positive number
// and keys that are not "F" and digits are left out (the folders root's own "F" among them).
GroupRows GroupRowsOf(bool every, std::string_view feedIds, std::string_view quotedFolderKeys);

// What the common properties write; only the values given.
struct GroupChange {
    std::optional<bool> AllowPop;
    std::optional<std::string> Sound;
    std::optional<int32_t> Period;  // refresh class, feeds only
};

// Which items SetReadState changes.
enum class ReadSelector : uint8_t {
    all,     // the items whose flag is the opposite one
    active,  // items of active feeds
    marked,
    fav,  // items of favourite feeds
};

// The data module. Its tables open when it is made, in the process-wide "MEMORY" database (the
// engine must have started): a table missing there is made empty from its declaration, one that
// is there already opens with its rows. No file is touched; start-up loads them and shutdown
// saves them. One instance lives for the whole run, used on the user-interface thread; workers
// reach the same tables by SQL through sessions of their own.
//
// The operations run their statements on a query of their own, in the session "Default". Every
// value is a bound parameter (ids, numbers, keys, titles, addresses, flags, layouts), so a quote
// in a text is stored or looked up as it stands; only the id lists of IN conditions are written
// into the text, as decimal numbers. A walk up the folder chain runs one prepared statement for
// all its steps. Nothing raises out:
// - logged writers report a failure at level 2 as their error text, "\r\r" and the engine's
//   message, and give false;
// - silent writers give false;
// - readers give 0, "" or false.
// Changes made by SQL reach the table components at their next refresh.
class Tdm final : public IRowReader {
public:
    // A table that cannot be opened raises the engine's error: there is no data module without
    // its tables.
    Tdm(ReaderState& state, ILog& log, IUi& ui);
    Tdm(const Tdm&) = delete;
    Tdm& operator=(const Tdm&) = delete;

    // The tables as the windows work on them directly (the news list on fdata, the tree on cats
    // and feeds, the profiles on mprofile). Indexes, active index first:
    vellum::TVellumTable cats;      // main (lvl;treeid)
    vellum::TVellumTable sysreg;    // main (syskey)
    vellum::TVellumTable feeds;     // none active; id, url
    vellum::TVellumTable fdata;     // main (feedid;tcrc) and 22 more: the news list's sort fields, most
                                    // with a descending "_r" twin
    vellum::TVellumTable fdeleted;  // feedid; tcrc
    vellum::TVellumTable fselect;   // none active; feedid, fid
    vellum::TVellumTable mprofile;  // none active; pid, pname

    // The table of that name, nullptr for another name.
    vellum::TVellumTable* TableNamed(std::string_view name);
    // A table file of an earlier build lacks the columns declared since, or holds a column of text
    // narrower than declared now: after a load, each column the data module declares that the open
    // table lacks is added after the table's own, empty, a narrower one takes the declared size or
    // becomes a memo, every row keeping its values, and the table is opened again. A column wider
    // than declared, or of another type, stays as it is. Raises when the table cannot be changed;
    // the table, open, then holds what it held, as it held it.
    void FitColumns(std::string_view name);
    // A table file of an earlier build carries the indexes of its day: after a load, each index
    // the data module declares that the table lacks, or holds on other fields or in the other
    // direction, is built again. A failure is logged; the table keeps what it holds.
    void RenewIndexes(std::string_view name);

    // Plain state keys of sysreg, on the component itself. The key matches exactly, case
    // included. Nothing raises: a write that fails leaves sysreg as it was and browsing, a read
    // that fails gives "". A key longer than the key column is refused (false, logged at the
    // debug level) rather than stored cut.
    bool WriteSysValue(const std::string& key, const std::string& value);
    std::string ReadSysValue(const std::string& key);

    // ---- Deleting and moving (logged writers)
    // Keeps the worker from storing the feed's item of that title checksum again (err14).
    bool AddDeletedItem(int32_t feedId, uint16_t titleChecksum);
    // Deletes the feeds' items, filter choices, rows and deleted checksums, in that order; the
    // first failing statement ends it, what went before stays deleted (err14). No ids: true.
    // The feeds are recorded as deleted first (ReaderState::DeletedFeeds); when it fails, those
    // whose row stayed are forgotten again.
    bool DeleteFeeds(std::span<const int32_t> feedIds);
    // Deletes the folders' rows (err145). No keys: true.
    bool DeleteFolders(std::span<const std::string> folderKeys);
    // Moves the feed's items (err13) or the feed (err12) into the folder.
    bool MoveFeedItems(int32_t feedId, const std::string& folderKey);
    bool MoveFeed(int32_t feedId, const std::string& folderKey);
    // Puts the folder under parent at depth level (err3).
    bool MoveFolder(const std::string& folderKey, const std::string& parentKey, int32_t level);
    // Stores whether the folder's node is expanded (err2).
    bool SetFolderExpanded(const std::string& folderKey, bool expanded);

    // ---- Renaming (logged writers; the focused node is redrawn with the title either way)
    // On success the folder's number after its first character, when it is one, gets the title
    // in the title cache (err3).
    bool RenameFolder(const std::string& folderKey, const std::string& title);
    // On success the feed's cached title changes too (err13).
    bool RenameFeed(int32_t feedId, const std::string& title);
    // Sets the folder's sound and pop-up flag when exactly one row has its key (err3).
    bool SetFolderNotify(const std::string& folderKey, const std::string& soundFile, bool allowPopup);

    // ---- A folder's subtree (the common properties)
    // Writes the change: allowpop, snd and dperiod of the feeds, then allowpop and snd of the
    // folders, one statement each with the value bound. The first failing statement ends it
    // (err17); the ones before stay done.
    bool SetGroupProperties(const GroupRows& rows, const GroupChange& change);
    // Stores the list layout as fil of the feeds and the folders; silent.
    bool SetGroupLayout(const GroupRows& rows, const std::string& layout);

    // ---- Flags, counts, positions and layouts (silent writers)
    // flag is "Y" or "N", on the feed and on its items.
    bool SetFeedFavourite(int32_t feedId, const std::string& flag);
    // flag on the feeds and their items; no ids is refused.
    bool SetFeedsActive(std::span<const int32_t> feedIds, const std::string& flag);
    // Sets readed to flag ("Y" or "N") on the selected items: all sets it on the items with the
    // opposite flag only.
    bool SetReadState(ReadSelector selector, const std::string& flag);
    // On the items of those ids; no ids is refused.
    bool SetReadState(std::span<const int32_t> itemIds, const std::string& flag);
    // On every item of the feed with the opposite flag; changed is how many there were.
    bool SetFeedReadState(int32_t feedId, const std::string& flag, int32_t& changed);
    bool SetFeedCounts(int32_t feedId, int32_t total, int32_t unread);
    // Every feed's counts to 0: the start holds none of their items.
    bool ClearFeedCounts();
    // Moves the feeds' id sequence past every feed id that the items, the filter choices and the
    // deleted checksums name, so that a new feed never takes a gone feed's rows for its own.
    // For a feeds table that starts empty (its file absent or set aside); false when it failed.
    bool KeepNamedFeedIds();
    // The highest folder number that a folder key in cats (treeid, parent), feeds or fdata names;
    // 0 when none does, or when they cannot be read.
    int32_t HighestNamedFolderNumber();
    // The item last shown under a feed, or under a node: the root nodes "F", "V", "M", "A", "L"
    // keep theirs in the sysreg state keys rootfpos to rootlpos, other keys are folders.
    bool SetFeedListPos(int32_t feedId, int32_t itemId);
    bool SetFolderListPos(const std::string& nodeKey, int32_t itemId);
    // The news-list layout of a feed or a folder.
    bool SetFeedLayout(int32_t feedId, const std::string& layout);
    bool SetFolderLayout(const std::string& folderKey, const std::string& layout);

    // ---- Readers
    int64_t CountRows(CountTable table, CountCondition condition) override;
    // The key of parent's subfolder of exactly that title; "" when none.
    std::string FindFolderByTitle(const std::string& parentKey, const std::string& title);
    // The id of a feed of that address compared as an address (SameFeedAddress); 0 when none.
    int32_t FindFeedByURL(const std::string& url);
    // flag becomes the feed's isfav, "N" without a row or on failure.
    bool GetFeedFavourite(int32_t feedId, std::string& flag);
    // itemId becomes the stored position, 0 without one; false when the query failed. A root
    // node's position is its state value as a number, 0 when that is empty or no number.
    bool GetFeedListPos(int32_t feedId, int32_t& itemId);
    bool GetFolderListPos(const std::string& nodeKey, int32_t& itemId);
    // The feed's items and unread items (both from 0); false when a count failed. The second
    // count runs also after a failed first one.
    bool GetFeedItemCounts(int32_t feedId, int32_t& total, int32_t& unread);
    // The marked items and the unread among them, the same way.
    bool GetMarkedCounts(int32_t& total, int32_t& unread);
    // The stored layout; "" without one or on failure.
    std::string GetFeedLayout(int32_t feedId);
    std::string GetFolderLayout(const std::string& folderKey);

    // ---- Row readers (see IRowReader)
    bool ReadFeedInfo(int32_t feedId, FeedInfo& info) override;
    bool GetMsgInfo(int32_t itemId, MsgInfo& info) override;
    bool GetFolderInfo(const std::string& folderKey, FolderInfo& info);
    bool ReadNewestItems(const ItemSelection& selection, int32_t limit, std::vector<MsgInfo>& items) override;

    // ---- Walks up the folder chain, at most FolderWalkSteps rows each
    // A key shorter than 2 characters or "TOP" ends the walk; a folder without a row adds an
    // empty title and ends it; a failing step adds nothing and ends it.
    std::string GetFolderPath(const std::string& folderKey) override;
    // Whether new items under the folder may show a pop-up, and the sound to play: the nearest
    // folder that sets allowpop "Y" or "N" decides (none: allowed), the nearest non-empty snd is
    // the sound. The walk ends at "F", "TOP" or a folder without a row; a failing step gives
    // false and no sound.
    bool GetNotifySettings(const std::string& folderKey, std::string& sound);

    // ---- Mobile profiles (silent; rows found by pid, every value bound)
    // Appends the profile with dlastco = stamp and feedcnt 0. A value longer than its column in
    // bytes is refused (false) rather than stored cut: a cut password would never verify again.
    bool AppendProfile(const MobileProfile& profile, const std::string& stamp);
    // The rows of that id in table order; false when the query failed (rows stays empty).
    bool FindProfiles(const std::string& id, std::vector<MobileProfile>& rows);
    // Every row in table order; false when the query failed.
    bool ReadProfiles(std::vector<MobileProfile>& rows);
    bool DeleteProfiles(const std::string& id);

    // ---- Per-feed and per-folder caches; numbers outside 1 to 500 are ignored and read empty
    void SetFeedTitle(int32_t feedId, const std::string& title);
    std::string GetFeedTitle(int32_t feedId) const;
    void SetFolderTitle(int32_t folderNumber, const std::string& title);
    std::string GetFolderTitle(int32_t folderNumber) const;
    void SetFeedFailing(int32_t feedId, bool failing);
    bool IsFeedFailing(int32_t feedId) const;

    static constexpr int32_t FolderWalkSteps = 100;

private:
    // Runs write; a platform error is logged at level 2 under the text of errorKey, and gives false.
    template <class F> bool Logged(std::string_view errorKey, F&& write);

    ReaderState& state_;
    ILog& log_;
    IUi& ui_;
};

} // namespace tidewell
