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

// Which items a home-page list shows, newest first.
struct ItemSelection {
    enum class Kind : uint8_t { All, Feed, Folder, Marked };
    Kind Of = Kind::All;
    int32_t FeedId = 0;     // Kind::Feed
    std::string FolderKey;  // Kind::Folder: the items' treeid, as given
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
    // Rows of a table under a condition of the program's own ("" or "WHERE readed='N'" and the
    // like, never outside text); 0 when the count fails.
    virtual int64_t CountRows(std::string_view table, std::string_view condition) = 0;
    // Appends the selection's items (fdata rows, ordered by getdate descending) to items, at
    // most limit of them (none for a limit below 1). False when reading failed; the rows read
    // before the failure stay appended.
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

// The names of the reader's seven tables, in the order start-up loads them from their files.
inline constexpr std::array<std::string_view, 7> ReaderTableNames = {"cats",    "sysreg",   "feeds",   "fdata",
                                                                     "fselect", "fdeleted", "mprofile"};

// The data module. Its tables open when it is made, in the process-wide "MEMORY" database (the
// engine must have started): a table missing there is made empty from its declaration, one that
// is there already opens with its rows. No file is touched; start-up loads them and shutdown
// saves them. One instance lives for the whole run, used on the user-interface thread; workers
// reach the same tables by SQL through sessions of their own.
class Tdm {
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

    // Plain state keys of sysreg, on the component itself. The key matches exactly, case
    // included. Nothing raises: a write that fails leaves sysreg as it was and browsing, a read
    // that fails gives "".
    void WriteSysValue(const std::string& key, const std::string& value);
    std::string ReadSysValue(const std::string& key);

private:
    // Kept for the SQL operations: the caches live in the state, failed writers log, renames
    // redraw the focused node. Each of those runs its statements on a query of its own, with
    // every text value bound as a parameter.
    [[maybe_unused]] ReaderState& state_;
    [[maybe_unused]] ILog& log_;
    [[maybe_unused]] IUi& ui_;
};

} // namespace tidewell
