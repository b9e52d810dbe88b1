// Saving the reader's tables while the program runs, so that a kill, a crash or a hang loses no
// more than what changed since the last save, and the files always hold the tables of one
// moment. A save writes each tracked table whose edit count moved since its file was written
// (or whose file is gone), all of them or none:
//
// 1. With the workers' gate closed, each such table is copied into memory under its lock. A
//    copy gives way as soon as another thread waits for the table (or its database): the copies
//    made so far are kept, and the next try copies only the tables that changed since.
// 2. At a moment between the program's own changes (its event loop between two events, unless
//    the gate has a change under way that spans events), every tracked table's edit count is
//    checked against the copies and the files left as they are: a table changed since its copy,
//    or a moment within a change, makes the save try again. The set is then the tables as they
//    stood at that moment, never half of a change that spans tables (an item deleted from fdata
//    and its checksum put into fdeleted, a folder and its feeds, items pruned and their feed's
//    counts).
// 3. Each copy is written into a new file beside its table's, flushed to the device; then the
//    names of the new files are recorded in CommitFileName, and only then renamed over the
//    tables' files (or over links standing at their names). Each step is on the device, folder
//    included, before the next: a flush that fails fails the save. A kill before the record
//    leaves the previous files, a kill after it is finished at the next start
//    (FinishInterruptedSave): the start reads every file of a save or none of them, and removes
//    the new files of saves killed before their record (RemoveLeftoverFiles).
//
// The database reset deletes its tables' files the same way (DeleteFiles): the files to go are
// recorded first, so that a kill leaves all of them or none.
//
// One save runs at a time, on the saver's own thread (Start) or on the caller's (SaveNow, at the
// close). A save that has given way for GiveWayLimit no longer does: the window then waits for
// its copies as it waits for a reload of the list.
#pragma once

#include "reader/TableGate.h"

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace tidewell {

// A table whose save failed, and why: the engine's message or the system's reason. Table is
// empty when the record of a save failed.
struct TableSaveFailure {
    std::string Table;
    std::string File;
    std::string Message;
};

// What became of a save that a kill or a failed rename interrupted between its record and its
// renames.
struct InterruptedSave {
    enum class End {
        None,       // no save was interrupted
        Finished,   // its new files took their tables' places
        Discarded,  // its record is no record: the previous files stay, the record is gone
        Failed,     // its record could not be read, or a new file could not take its place:
                    // the record stays for the next try
    };
    End Ended = End::None;
    std::string Message;  // Discarded, Failed: the record's name and why
};

class TableSaver {
public:
    static constexpr std::array<std::string_view, 7> SaveOrder = {"cats",  "sysreg",  "fdeleted", "fdata",
                                                                  "feeds", "fselect", "mprofile"};
    // The record of a save's new files, in the data folder, between their writing and renaming.
    static constexpr std::string_view CommitFileName = "tables.commit";
    static constexpr std::chrono::milliseconds DefaultGiveWayLimit{5000};

    // Runs a check at a moment between the program's own changes of the tables and returns at
    // once; the saver waits for the check's answer. The program hands it to its event loop.
    using MomentRunner = std::function<void(std::function<void()> check)>;

    // dataDir ends in "/". finished runs on the saver's thread after each save Start began.
    // Without a gate nothing keeps writers out during the copies; without a runner the check
    // runs on the saver's thread.
    TableSaver(std::string dataDir, std::function<void()> finished = {}, TableGate* gate = nullptr,
               MomentRunner atMoment = {});
    // Waits for a save that runs; one that waits for a moment ends without writing.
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
    // How long saves may keep giving way before one does not.
    void SetGiveWayLimit(std::chrono::milliseconds limit);

    // Begins a save on the saver's thread; false, nothing begun, while a save runs. giveWay: the
    // save ends early when another thread waits for a table it copies, unless saves have given
    // way for the limit.
    bool Start(bool giveWay = true);
    bool Running() const;
    // Whether the last save Start began ended early, giving way or meeting a change.
    bool GaveWay() const;
    // Whether a save waits for the answer of its check at a moment.
    bool WaitsForMoment() const;
    // Whether a save Start began has yet to pass its check at a moment: from its start until the
    // window's loop has answered the check. A change of the window's that rests between its steps
    // keeps the tables as they are meanwhile, or the check would find them changed.
    bool NeedsStillTables() const;
    // Ends a save that runs (it gives way), then saves on the calling thread, which is at a
    // moment between its changes; status gets the name of each table before it is copied.
    void SaveNow(const std::function<void(std::string_view table)>& status = {});
    // Ends a save that runs without writing, and each one begun later, until SaveNow: a save that
    // waits for its moment stops waiting and opens the gate. Returns at once; for the close, which
    // waits for the workers but no longer runs the loop that a save's moment needs.
    void Interrupt();
    // The failures since the last call, in the order they came.
    std::vector<TableSaveFailure> TakeFailures();

    // Deletes the files of the tables (of SaveOrder) as one step, all of them or none, also under
    // a kill; on the calling thread, which is at a moment between its changes. A save under way
    // ends first (as for SaveNow), and none runs until the step is over. No name may hold a
    // folder; the files are then recorded in CommitFileName, change runs (it empties the tables)
    // and the files go, their record last. Raises, every file as it was, when a name holds a
    // folder, the record cannot be written or change raises. Once change
    // has run the step stands: a file that cannot go is left to the next save or start, and why
    // is among the failures. The next save writes the tables again.
    void DeleteFiles(std::span<const std::string_view> tables, const std::function<void()>& change);

    // Finishes a save of the folder's tables that was interrupted after its record: each new
    // file it names takes its table's place, and each file it names alone goes. Run before the
    // tables are read.
    static InterruptedSave FinishInterruptedSave(const std::string& dataDir);
    // Removes the new files that saves killed before their record left (the record's own new
    // file too), whatever their age; nothing while a record stands, whose new files are still
    // to take their places. Run at the start, after FinishInterruptedSave and before any save.
    static void RemoveLeftoverFiles(const std::string& dataDir);

    // Tests: called at each step of a save ("copy <table>" as a table's copy begins, "copying
    // <table>" once the copy holds the table, "write <table>" once the table's new file is on
    // the device, "record", "rename <table>", "done") and of a deletion ("record" once change has
    // run, "delete <table>", "done"); what it throws fails the save or deletion there, as a
    // failed copy, write, rename or unlink would.
    void SetStepHook(std::function<void(std::string_view step)> hook);
    // Tests: whether a thread has waited for a table (or its database) that the copy under way
    // holds, also when the copy does not give way.
    bool CopyWaitedFor() const;

private:
    enum class SaveEnd { Done, GaveWay, Changed, Failed };
    struct Table {
        bool Tracked = false;
        std::optional<uint64_t> Saved;  // the edit count the file holds; none: no file written yet
    };
    struct KeptCopy;
    struct MomentAnswer;
    using Expected = std::array<std::optional<uint64_t>, SaveOrder.size()>;

    // One try at saving every tracked table that needs it.
    SaveEnd Save(const std::function<void(std::string_view)>& status, bool giveWay, bool atCallersMoment);
    // Whether the tables still stand at the expected edit counts, checked at a moment.
    SaveEnd CheckAtMoment(const Expected& expected, bool atCallersMoment);
    SaveEnd WriteCopies();
    void Fail(std::string table, std::string file, std::string message);
    // Under mutex_: the save under way, or asked for, is to end without writing.
    void AbandonSave();
    // Ends a save under way, or asked for, and holds off the next until EndHold.
    void HoldSaves();
    void EndHold();
    void Step(std::string_view step);
    void Run();
    static size_t IndexOf(std::string_view table);

    const std::string dataDir_;
    const std::function<void()> finished_;
    TableGate* const gate_;
    const MomentRunner atMoment_;
    std::function<void(std::string_view)> stepHook_;  // set before saves run
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    std::array<Table, SaveOrder.size()> tables_;  // under mutex_
    std::vector<TableSaveFailure> failures_;      // under mutex_
    std::shared_ptr<MomentAnswer> pending_;       // under mutex_: the check a save waits for
    std::optional<std::chrono::steady_clock::time_point> givingWaySince_;  // under mutex_
    std::chrono::milliseconds giveWayLimit_ = DefaultGiveWayLimit;         // under mutex_
    bool asked_ = false;                          // under mutex_
    bool askedGiveWay_ = false;                   // under mutex_
    bool gaveWay_ = false;                        // under mutex_
    bool checked_ = false;                        // under mutex_: the save under way passed its check
    bool running_ = false;                        // under mutex_
    bool stopping_ = false;                       // under mutex_
    std::atomic<bool> abandon_{false};            // the save that runs is to end without writing
    std::atomic<bool> waiting_{false};            // a thread waits for what a copy holds
    // The copies of the save under way, kept from one try to the next (the saving thread's).
    std::array<std::unique_ptr<KeptCopy>, SaveOrder.size()> copies_;
    std::thread thread_;                          // last: starts once the rest stands
};

} // namespace tidewell
