// The data module's parts that stand before its tables do: the records it fills from one row
// for the windows and the item actions, the readers the item actions and the home page reach it
// through, and its thread-safe log with the program's level handling.
//
// The log: one lock serialises every line, so each thread's lines keep their order; lines are
// "[dd.mm.yyyy hh:nn:ss tid] text" in local time with the kernel's thread id, and the newest
// LogLineLimit are kept. The log window reads them on its own thread after the notification,
// which comes on the thread that wrote the line.
#pragma once

#include "reader/Ports.h"
#include "reader/rssglobal.h"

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

} // namespace tidewell
