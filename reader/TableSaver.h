// Saving the reader's tables while the program runs, so that a kill, a crash or a hang loses no
// more than what changed since the last save. A save writes each tracked table whose edit count
// moved since its file was written (or whose file is gone): the table is copied into memory
// under its lock, and its file is then written from the copy into a new file renamed over the
// old one, so that a failed or killed save leaves the previous file whole. One save runs at a
// time, on the saver's own thread (Start) or on the caller's (SaveNow, at the close).
//
// A large table takes a while to copy, and whoever needs it meanwhile would wait: a save that
// gives way ends its copy as soon as another thread waits for the table (or its database), and
// ends there; it is tried again later.
//
// The tables are written in SaveOrder. fdeleted goes before fdata: an item deleted from fdata
// whose checksum did not reach the file would come back. feeds holds each feed's counts of its
// items and goes after fdata, and only while fdata.dat holds fdata as it stood when feeds was
// copied: counts in feeds.dat never describe items that fdata.dat lacks.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace tidewell {

// A table whose save failed, and why: the engine's message or the system's reason.
struct TableSaveFailure {
    std::string Table;
    std::string File;
    std::string Message;
};

class TableSaver {
public:
    static constexpr std::array<std::string_view, 7> SaveOrder = {"cats",  "sysreg",  "fdeleted", "fdata",
                                                                  "feeds", "fselect", "mprofile"};

    // dataDir ends in "/". finished runs on the saver's thread after each save Start began.
    TableSaver(std::string dataDir, std::function<void()> finished = {});
    // Waits for a save that runs.
    ~TableSaver();
    TableSaver(const TableSaver&) = delete;
    TableSaver& operator=(const TableSaver&) = delete;

    // Lets the saver write the table (one of SaveOrder): its file was loaded at the start, at
    // edit count edits, or there was none (nullopt: the table is written at the next save).
    // Tables never tracked are never written.
    void Track(std::string_view table, std::optional<uint64_t> edits);
    bool Tracked(std::string_view table) const;
    // Whether a tracked table's edit count in edits (in SaveOrder) differs from the one its
    // file holds, or it has no file yet.
    bool NeedsSave(const std::array<uint64_t, SaveOrder.size()>& edits) const;

    // Begins a save on the saver's thread; false, nothing begun, while a save runs. giveWay: the
    // save ends early when another thread waits for a table it copies.
    bool Start(bool giveWay = true);
    bool Running() const;
    // Whether the last save Start began ended early, giving way.
    bool GaveWay() const;
    // Waits for a save that runs, then saves on the calling thread; status gets the name of
    // each table before it is written.
    void SaveNow(const std::function<void(std::string_view table)>& status = {});
    // The failures since the last call, in the order they came.
    std::vector<TableSaveFailure> TakeFailures();

private:
    struct Table {
        bool Tracked = false;
        std::optional<uint64_t> Saved;  // the edit count the file holds; none: no file written yet
    };
    // One save of every tracked table that needs it, in SaveOrder; false when it gave way.
    bool Save(const std::function<void(std::string_view)>& status, bool giveWay);
    void Run();
    static size_t IndexOf(std::string_view table);

    const std::string dataDir_;
    const std::function<void()> finished_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    std::array<Table, SaveOrder.size()> tables_;  // under mutex_
    std::vector<TableSaveFailure> failures_;      // under mutex_
    bool asked_ = false;                          // under mutex_
    bool askedGiveWay_ = false;                   // under mutex_
    bool gaveWay_ = false;                        // under mutex_
    bool running_ = false;                        // under mutex_
    bool stopping_ = false;                       // under mutex_
    std::atomic<bool> waiting_{false};            // a thread waits for what a copy holds
    std::thread thread_;                          // last: starts once the rest stands
};

} // namespace tidewell
