// The batch import of feed lists without its windows: where new feeds go (the program's feed
// tree, or the tables alone where no tree stands, as in the benchmark), and the import of one
// feed with its log lines and counts.
#pragma once

#include "reader/Ports.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tidewell {

class LocalizedTexts;
class Tdm;

// The names of a folder path in order from the top; empty names ("\\", a trailing "\") add no
// level.
std::vector<std::string> FolderPathNames(const std::string& path);

// Where imported feeds go. The program implements it over its feed tree, which makes the nodes
// too; TableFeedTarget writes the tables alone.
class IFeedTarget {
public:
    virtual ~IFeedTarget() = default;
    // The id of a feed of that address (compared as SameFeedAddress does); 0 when none.
    virtual int32_t FindFeedByURL(const std::string& url) = 0;
    // The folder of these names from the top (none: the top level): "TOP" for the top level, the
    // folder's key, or "" when a folder is missing (create unset) or could not be made.
    virtual std::string FindFolder(const std::vector<std::string>& names, bool create) = 0;
    // The same for a folder path ("\A\B"; "\" or "" the top level).
    std::string FindFolderPath(const std::string& path, bool create)
    {
        return FindFolder(FolderPathNames(path), create);
    }
    // Adds an active feed without description into the folder ("TOP" or a key that names no
    // folder: the top level); its id, 0 when nothing was written.
    virtual int32_t AddFeed(const std::string& folderKey, const std::string& title, int32_t period,
                            const std::string& url) = 0;
    // A batch of imports begins and ends (ImportBatch): what the target keeps for the batch's
    // lookups is given up at its end, so no statement holds a table after it.
    virtual void BeginImport() {}
    virtual void EndImport() {}
    // Runs events between two feeds of a batch, where every feed added so far stands whole in its
    // folders: a save of the tables may count such a moment.
    virtual void Rest(const std::function<void()>& runEvents) { runEvents(); }
};

// A folder's title as its row in cats holds it: at most FolderTitleBytes, never cut inside a
// character. Folders are looked up by it, so a longer listed title finds the folder it made.
std::string StoredFolderTitle(std::string_view title);

// Brackets a batch of imports into target.
class ImportBatch {
public:
    explicit ImportBatch(IFeedTarget& target) : target_(target) { target_.BeginImport(); }
    ~ImportBatch() { target_.EndImport(); }
    ImportBatch(const ImportBatch&) = delete;
    ImportBatch& operator=(const ImportBatch&) = delete;

private:
    IFeedTarget& target_;
};

// Appends the folder's row to cats and gives its title as the row holds it; on a failure the
// append is cancelled and the error goes to the caller.
std::string AppendFolderRow(Tdm& dm, const std::string& key, const std::string& title, int32_t level,
                            const std::string& parentKey);

// Appends a new, active feed row under treeid ("F" the folders root) and gives its id; the
// address is stored as FeedAddress gives it. On a failure the append is cancelled and the error
// goes to the caller.
int32_t AppendFeedRow(Tdm& dm, const IClock& clock, const std::string& treeid, const std::string& title,
                      const std::string& url, int32_t period);

// IFeedTarget on the data module's tables: folders are rows of cats numbered after the highest
// folder number there, feeds rows of feeds. Failures are logged at level 2 as err0 (a folder) and
// err5 (a feed).
// Within a batch every lookup is one search: the feeds' address keys and the folders are read once
// for it, and the exact address goes through the url index by a statement prepared once for the
// batch; a table that a prepared statement holds open cannot be saved, so none outlives it.
class TableFeedTarget final : public IFeedTarget {
public:
    TableFeedTarget(Tdm& dm, const LocalizedTexts& texts, ILog& log, const IClock& clock);
    ~TableFeedTarget() override;
    TableFeedTarget(const TableFeedTarget&) = delete;
    TableFeedTarget& operator=(const TableFeedTarget&) = delete;

    int32_t FindFeedByURL(const std::string& url) override;
    std::string FindFolder(const std::vector<std::string>& names, bool create) override;
    int32_t AddFeed(const std::string& folderKey, const std::string& title, int32_t period,
                    const std::string& url) override;

    // A new folder under parentKey ("TOP" the top level); its key, "" on failure.
    std::string CreateFolder(const std::string& parentKey, const std::string& title);
    // The key of the folder of that title under parentKey (compared as the table compares them);
    // "" for none. Within a batch one search, not a read of the table.
    std::string FolderNamed(const std::string& parentKey, const std::string& title);
    // A feed added during a batch past this target (by the program's tree): the batch's later
    // lookups find it under any case of its scheme and host.
    void FeedAdded(const std::string& url, int32_t id);
    // The same for a folder, its title as its row holds it (AppendFolderRow gives it).
    void FolderAdded(const std::string& key, const std::string& parentKey, const std::string& title, int32_t level);

    void BeginImport() override;
    void EndImport() noexcept override;

private:
    class FolderIndex;
    struct Lookups;

    // The batch's folders; null outside a batch, or when cats could not be read for it.
    FolderIndex* Folders();
    // The highest number of a folder in cats (0 for none), read from the table.
    static int32_t HighestFolderNumber();
    // The level of the folder of that key; none when no folder has it.
    std::optional<int32_t> FolderLevel(const std::string& key);

    Tdm& dm_;
    const LocalizedTexts& texts_;
    ILog& log_;
    const IClock& clock_;
    std::unique_ptr<Lookups> lookups_;  // while a batch is open
    int32_t batches_ = 0;
};

// What one import counted; the program's progress window shows its callers these.
struct ImportCounts {
    int32_t Imported = 0;
    int32_t Skipped = 0;
    int32_t Errors = 0;
    int32_t LastFeedId = 0;
};

// Imports feeds one at a time: a known address is skipped (feedexists), another gets its folders
// made and is added (feedadded(id)); one that cannot be added is a warning with its box
// (feedconnotbecr). An address the import refuses (IsImportableFeedUrl) gets the same line
// without a box, as a list may hold many: the summary counts it. Both count as errors. A failure
// in between (an exception) counts nowhere.
class FeedImporter {
public:
    FeedImporter(IFeedTarget& target, const LocalizedTexts& texts, ILog& log) : target_(target), texts_(texts), log_(log)
    {
    }

    // folders: the names from the top. showTitle runs with the title before the feed is added.
    void Import(const std::string& title, const std::string& url, const std::vector<std::string>& folders,
                const std::function<void(const std::string&)>& showTitle = {});
    // The same with the folders of a path ("\A\B").
    void Import(const std::string& title, const std::string& url, const std::string& folderPath,
                const std::function<void(const std::string&)>& showTitle = {})
    {
        Import(title, url, FolderPathNames(folderPath), showTitle);
    }

    ImportCounts Counts;

private:
    IFeedTarget& target_;
    const LocalizedTexts& texts_;
    ILog& log_;
};

} // namespace tidewell
