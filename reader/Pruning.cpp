/*
 * Deletes stored items in two ways: old read ones feed by feed, or everything at once.
 * PruneOldItems works out from each feed's counts how many rows to look at, has PruneFeedItems
 * delete them one by one with events in between, then reads the counts anew and passes them on.
 * ResetDatabase asks the user first and empties the tables within the saver's file deletion. Both
 * refuse while Getting is set and hold Pruning through PruningFlag, which clears it on every way
 * out.
 */
#include "reader/Pruning.h"

#include "engine/datasets/VellumMain.h"
#include "platform/Exceptions.h"
#include "reader/TableSaver.h"

#include <charconv>

namespace tidewell {

namespace {

// Holds Pruning for the life of an operation.
class PruningFlag {
public:
    // The flag is a plain bool and not a count: a second holder inside the first would clear it on
    // leaving while the outer work goes on.
    explicit PruningFlag(ReaderState& state) : state_(state) { state_.Pruning = true; }
    ~PruningFlag() { state_.Pruning = false; }
    PruningFlag(const PruningFlag&) = delete;
    PruningFlag& operator=(const PruningFlag&) = delete;

private:
    ReaderState& state_;
};

} // namespace

int32_t PruneFeedItems(int32_t feedId, int32_t count, const std::function<bool()>& between)
{
    std::vector<int64_t> oldest;
    {
        // The ids are gathered and this query destroyed before the first delete, so it does not
        // stand open while rows go and events run.
        vellum::TVellumQuery rows;
        rows.SQL().SetText("SELECT id FROM fdata WHERE feedid=:feedid ORDER BY id");
        rows.Params().ParamByName("feedid").SetAsString(std::to_string(feedId));
        rows.Open();
        // Unread and marked rows use up the count too: with count 3 and rows that are read,
        // unread, and read but marked, only one row is deleted.
        for (; !rows.Eof() && static_cast<int32_t>(oldest.size()) < count; rows.Next())
            oldest.push_back(rows.FieldByName("id")->AsLargeInt());
    }
    int32_t deleted = 0;
    vellum::TVellumQuery remove;
    // The flags are checked as the row's turn comes: events may have marked it meanwhile.
    remove.SQL().SetText("DELETE FROM fdata WHERE id=:id AND readed='Y' AND marked='N'");
    for (int64_t id : oldest) {
        remove.Params().ParamByName("id").SetAsLargeInt(id);
        remove.ExecSQL();
        if (remove.RowsAffected() > 0) ++deleted;
        if (between && !between()) break;
    }
    return deleted;
}

bool PruneOldItems(ReaderState& state, Tdm& dm, ILog& log, const std::vector<PruneFeed>& feeds, IPruneHost& host)
{
    if (state.Getting) return false;
    PruningFlag pruning(state);
    // A feed's rows go one by one with events between them, its counts after them.
    const TableGate::Change change(state.Gate);
    log.AddLog(1, "Delete process started");
    for (const PruneFeed& feed : feeds) {
        if (state.Closing) break;
        // The read items above the limit, reckoned in 64 bits: 500 in all, 100 unread and a limit
        // of 300 give 100 rows to look at.
        const int64_t excess = int64_t{feed.Total} - feed.Unread - state.Settings().autocleancnt;
        if (excess <= 0 || !host.NodeExists(feed.Key)) continue;
        // An engine error or a bad key ends this feed alone; it is logged and the walk goes on
        // with the next.
        try {
            log.AddLog(1, ">" + feed.Key + " (" + std::to_string(feed.Total) + "/" + std::to_string(feed.Unread) +
                              ") " + feed.Caption);
            const std::string number = feed.Key.substr(1, 50);
            int32_t feedId = 0;
            const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), feedId);
            if (ec != std::errc() || end != number.data() + number.size())
                throw tw::Exception("Not a feed key: " + feed.Key);
            const int32_t deleted = PruneFeedItems(feedId, static_cast<int32_t>(excess), [&] {
                host.ProcessEvents();
                return !state.Closing;
            });
            log.AddLog(1, " Deleted: " + std::to_string(deleted));
            if (deleted > 0) {
                // Read from the database, not worked out from the number deleted: events in
                // between may have changed the feed's items.
                int32_t total = 0, unread = 0;
                dm.GetFeedItemCounts(feedId, total, unread);
                dm.SetFeedCounts(feedId, total, unread);
                // Events ran since the first check, so the node may be gone by now.
                if (host.NodeExists(feed.Key)) host.UpdateFeedCounts(feedId, total, unread);
            }
        } catch (const tw::Exception& e) {
            log.AddLog(1, std::string("Error of deleting process: ") + e.what());
        }
    }
    log.AddLog(1, "Delete process finished");
    return true;
}

bool ResetDatabase(ReaderState& state, ILog& log, IUi& ui, TableSaver& saver, const std::function<void()>& clearTree)
{
    const LocalizedTexts& texts = state.Texts;
    if (state.Getting) {
        ShowMessageDialog(state, ui, texts.Text("nowaretested"), MsgDlgType::Information, {MsgDlgBtn::OK});
        return false;
    }
    if (state.KeepsNothing) {
        ShowMessageDialog(state, ui, NoFilesText(state), MsgDlgType::Warning, {MsgDlgBtn::OK});
        return false;
    }
    // Held while the boxes are open too, so that no refresh work is handed out between the
    // question and the deletion.
    PruningFlag pruning(state);
    ShowMessageDialog(state, ui, texts.Text("initwarn"), MsgDlgType::Warning, {MsgDlgBtn::OK});
    std::string question = texts.Text("initask") + "\r\r";
    for (const char* key : {"initdes1", "initdes2", "initdes3"}) question += "- " + texts.Text(key) + "\r";
    if (ShowMessageDialog(state, ui, question, MsgDlgType::Confirmation, {MsgDlgBtn::Yes, MsgDlgBtn::No}) != mrYes)
        return false;

    try {
        // The tables are emptied only once their files are sure to go: a kill from then on leaves
        // none of the files, and one before leaves all of them.
        saver.DeleteFiles(ResetTableNames, [] {
            vellum::TVellumQuery query;
            for (std::string_view table : ResetTableNames) {
                query.SQL().SetText("DELETE FROM " + std::string(table));
                query.ExecSQL();
            }
        });
    } catch (const std::exception& e) {
        log.AddLog(2, texts.Text("err18") + "\r\r" + e.what() + "\r\r" + texts.Text("errinitnone"));
        return false;
    }
    // Comes only after the deletion succeeded: on an error the return above leaves the tree as it
    // was, matching the tables.
    if (clearTree) clearTree();
    return true;
}

} // namespace tidewell
