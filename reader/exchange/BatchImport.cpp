/*
 * Finds and makes the folders (rows of cats) and feeds (rows of feeds) of an import.
 * FeedImporter::Import takes one feed through the address check, the search for an existing feed,
 * the folder path and the append, and counts the outcome. Between BeginImport and its EndImport,
 * TableFeedTarget works from indexes in memory that were read once; outside a batch, or when cats
 * could not be read, it asks the tables. What is added during a batch must be entered in the
 * indexes too, or later feeds of the same import would not find it.
 */
#include "reader/exchange/BatchImport.h"

#include "platform/Collation.h"
#include "platform/Exceptions.h"
#include "reader/LocalizedTexts.h"
#include "reader/TextView.h"
#include "reader/exchange/FeedImport.h"
#include "reader/udm.h"
#include "reader/uhandleurl.h"

#include <algorithm>
#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

namespace tidewell {

namespace {

// The number after "F" of a folder key; 0 for another key.
int32_t FolderNumber(std::string_view key)
{
    if (key.size() < 2 || key[0] != 'F') return 0;
    int64_t number = 0;
    for (char c : key.substr(1)) {
        // The bound is tested before the multiplication: 100000000 may still take one digit,
        // giving at most 1000000009, which fits int32_t. A larger number reads as 0, and so does a
        // key with another character, such as "F1x".
        if (c < '0' || c > '9' || number > 100000000) return 0;
        number = number * 10 + (c - '0');
    }
    return static_cast<int32_t>(number);
}

// Runs the statement and hands the open query to the caller, who reads it from its first row. The
// key is used only when the statement has a parameter of that name.
std::unique_ptr<vellum::TVellumQuery> Rows(const std::string& sql, const std::string& key = {})
{
    auto query = std::make_unique<vellum::TVellumQuery>();
    query->SQL().SetText(sql);
    if (tw::TParam* param = query->Params().FindParam("key")) param->SetAsString(key);
    query->Open();
    return query;
}

} // namespace

// Splits at backslashes and drops empty parts: "News\\Tech\" gives News and Tech. Blanks are
// trimmed at the ends of the whole path only, not around each name.
std::vector<std::string> FolderPathNames(const std::string& path)
{
    std::vector<std::string> names;
    const std::string_view text = TrimmedView(path);
    size_t begin = 0;
    // Without a further backslash, end is the text's size, so begin becomes one more than that and
    // the loop ends.
    while (begin <= text.size()) {
        const size_t end = std::min(text.find('\\', begin), text.size());
        if (end > begin) names.emplace_back(text.substr(begin, end - begin));
        begin = end + 1;
    }
    return names;
}

// FindFolder cuts each name with this before it both looks for and creates the folder, so an
// overlong name finds the folder made from it earlier instead of making a second one.
std::string StoredFolderTitle(std::string_view title)
{
    return std::string(CutUtf8(title, FolderTitleBytes));
}

namespace {

// A one-row lookup prepared at its first run and run again with new values; live, so the row is
// read where it stands. A lookup that cannot run finds nothing.
class Lookup {
public:
    // Only the pointer is kept, so the statement's text must outlive the lookup; a string literal
    // does.
    explicit Lookup(const char* sql) : sql_(sql) {}
    ~Lookup()
    {
        try {
            query_.Close();
            query_.UnPrepare();
        } catch (...) {
            // Nothing to report to from a destructor.
        }
    }
    Lookup(const Lookup&) = delete;
    Lookup& operator=(const Lookup&) = delete;

    // The first row of the statement run with these texts for its parameters; null when there is
    // none. The row stands until the next run.
    vellum::TVellumQuery* Find(std::initializer_list<std::pair<const char*, std::string_view>> values)
    {
        try {
            query_.Close();
            // The flag is set only once Prepare has returned, so a preparation that failed is
            // tried again at the next run.
            if (!prepared_) {
                query_.RequestLive = true;
                query_.SQL().SetText(sql_);
                query_.Prepare();
                prepared_ = true;
            }
            for (const auto& [name, value] : values) query_.Params().ParamByName(name).SetAsString(std::string(value));
            query_.Open();
            return query_.Eof() ? nullptr : &query_;
        } catch (const tw::Exception&) {
            // The caller cannot tell a failed run from a missing row; FindFeedByURL goes on to its
            // address keys in both cases.
            return nullptr;
        }
    }

private:
    const char* sql_;
    vellum::TVellumQuery query_;
    bool prepared_ = false;
};

} // namespace

// The folders of cats for a batch: read once when it begins, then kept with the folders it makes,
// so that no lookup reads the table. Titles are compared as the table compares texts (through the
// collation, case counting), the first of equal ones found, as a query finds them.
class TableFeedTarget::FolderIndex {
public:
    void Add(const std::string& key, const std::string& parent, const std::string& title, int32_t level)
    {
        byName_.emplace(Name{parent, title}, key);
        levels_.emplace(key, level);
        // CreateFolder takes its next number from here, so a folder made during the batch must be
        // added, or its number would be given out twice. A key that is no folder's counts as 0 and
        // changes nothing.
        highest_ = std::max(highest_, FolderNumber(key));
    }
    // The folder's key; "" for none.
    std::string Find(const std::string& parent, const std::string& title) const
    {
        const auto found = byName_.find(Name{parent, title});
        return found == byName_.end() ? std::string() : found->second;
    }
    // Nothing for an unknown key, which keeps it apart from a folder at level 0.
    std::optional<int32_t> LevelOf(const std::string& key) const
    {
        const auto found = levels_.find(key);
        return found == levels_.end() ? std::nullopt : std::optional<int32_t>(found->second);
    }
    int32_t HighestNumber() const { return highest_; }

private:
    struct Name {
        std::string Parent, Title;
    };
    // Parents are compared byte by byte, and titles through the collation only under the same
    // parent. Titles that collate as equal are one entry of the map, and the first one added keeps
    // it.
    struct NameOrder {
        bool operator()(const Name& a, const Name& b) const
        {
            if (a.Parent != b.Parent) return a.Parent < b.Parent;
            return tw::CollateCompare(a.Title, b.Title) < 0;
        }
    };

    std::map<Name, std::string, NameOrder> byName_;
    std::unordered_map<std::string, int32_t> levels_;
    int32_t highest_ = 0;
};

// What a batch holds in memory. It exists from the outermost BeginImport to the matching
// EndImport, and its presence tells the other methods that a batch runs.
struct TableFeedTarget::Lookups {
    Lookup FeedByUrl{"SELECT id FROM feeds WHERE url=:url"};
    // The feeds by their address keys (FeedAddressKey): those there when the batch began and
    // those added since through a target.
    std::unordered_map<std::string, int32_t> FeedByKey;
    // None when cats could not be read: the folders are then looked up in the table.
    std::optional<FolderIndex> Folders;
};

TableFeedTarget::TableFeedTarget(Tdm& dm, const LocalizedTexts& texts, ILog& log, const IClock& clock)
    : dm_(dm), texts_(texts), log_(log), clock_(clock)
{
}

TableFeedTarget::~TableFeedTarget() = default;

void TableFeedTarget::BeginImport()
{
    // Batches may nest: only the outermost one reads the tables, and the inner ones share its
    // lookups. Each call needs its own EndImport.
    if (batches_++ > 0) return;
    auto lookups = std::make_unique<Lookups>();
    // One walk of each table for the batch: an address in another case or with blanks, and a
    // folder, are found without a walk for every feed imported.
    try {
        // Of several feeds with the same address key the first row's id stays, since emplace does
        // not replace an entry.
        for (auto rows = Rows("SELECT id,url FROM feeds"); !rows->Eof(); rows->Next())
            lookups->FeedByKey.emplace(FeedAddressKey(rows->FieldByName("url")->AsString()),
                                       rows->FieldByName("id")->AsInteger());
    } catch (const tw::Exception&) {
        // The exact lookups still serve.
    }
    try {
        // Filled apart and moved into place only after the whole walk. A half-read index would
        // report existing folders as missing and give out numbers already in use.
        FolderIndex folders;
        for (auto rows = Rows("SELECT treeid,parent,title,lvl FROM cats"); !rows->Eof(); rows->Next())
            folders.Add(rows->FieldByName("treeid")->AsString(), rows->FieldByName("parent")->AsString(),
                        rows->FieldByName("title")->AsString(), rows->FieldByName("lvl")->AsInteger());
        lookups->Folders = std::move(folders);
    } catch (const tw::Exception&) {
        // Each folder is looked up in the table.
    }
    lookups_ = std::move(lookups);
}

// Does nothing outside a batch, where there is no index to keep up to date, or for an id that
// stands for no feed.
void TableFeedTarget::FeedAdded(const std::string& url, int32_t id)
{
    if (lookups_ && id > 0) lookups_->FeedByKey.emplace(FeedAddressKey(url), id);
}

// While the index exists its answer is final: an empty key from it is not checked against the
// table. This is why CreateFolder reports each new folder through FolderAdded.
std::string TableFeedTarget::FolderNamed(const std::string& parentKey, const std::string& title)
{
    const FolderIndex* folders = Folders();
    return folders ? folders->Find(parentKey, title) : dm_.FindFolderByTitle(parentKey, title);
}

void TableFeedTarget::FolderAdded(const std::string& key, const std::string& parentKey, const std::string& title,
                                  int32_t level)
{
    if (FolderIndex* folders = Folders()) folders->Add(key, parentKey, title, level);
}

void TableFeedTarget::EndImport() noexcept
{
    // A call without a batch changes nothing, so the count never falls below zero. The last of
    // nested ends drops the lookups, and the next batch reads the tables afresh.
    if (batches_ > 0 && --batches_ == 0) lookups_.reset();
}

// During a batch the address is first looked for in the table exactly as AppendFeedRow stores it,
// and then by its key in memory. The result is 0 when neither finds a feed.
int32_t TableFeedTarget::FindFeedByURL(const std::string& url)
{
    if (!lookups_) return dm_.FindFeedByURL(url);
    const std::string address = FeedAddress(url);
    try {
        if (vellum::TVellumQuery* row = lookups_->FeedByUrl.Find({{"url", address}}))
            return row->FieldByName("id")->AsInteger();
    } catch (const tw::Exception&) {
        // Looked up by its key below.
    }
    const auto known = lookups_->FeedByKey.find(FeedAddressKey(address));
    return known == lookups_->FeedByKey.end() ? 0 : known->second;
}

// Walks down from "TOP", each found key being the parent for the next name: for News and Tech, if
// News is F3, Tech is looked for under F3. An empty list gives "TOP". An empty result means that a
// folder is missing and create is false, or that one could not be made; folders made higher up the
// path then stay.
std::string TableFeedTarget::FindFolder(const std::vector<std::string>& names, bool create)
{
    std::string key = "TOP";
    for (const std::string& listed : names) {
        const std::string name = StoredFolderTitle(listed);
        std::string found = FolderNamed(key, name);
        if (found.empty()) {
            if (!create) return {};
            found = CreateFolder(key, name);
            if (found.empty()) return {};
        }
        key = std::move(found);
    }
    return key;
}

std::string TableFeedTarget::CreateFolder(const std::string& parentKey, const std::string& title)
{
    try {
        const FolderIndex* folders = Folders();
        const int32_t number = (folders ? folders->HighestNumber() : HighestFolderNumber()) + 1;
        // Folders directly under "TOP" have level 0 and each step down adds one. A parent whose
        // level is not found leaves the new folder at 0.
        int32_t level = 0;
        if (parentKey != "TOP")
            if (const std::optional<int32_t> parent = FolderLevel(parentKey)) level = *parent + 1;
        const std::string key = "F" + std::to_string(number);
        // The row is appended before the index hears of it, so a failed append leaves the index as
        // it was. The index gets the title read back from the row, so that later lookups compare
        // with what the table holds.
        FolderAdded(key, parentKey, AppendFolderRow(dm_, key, title, level, parentKey), level);
        dm_.SetFolderTitle(number, title);
        return key;
    } catch (const std::exception& e) {
        log_.AddLog(2, texts_.Text("err0") + "\r\r" + e.what());
        return {};
    }
}

// Null both outside a batch and when cats could not be read at its start; callers then turn to the
// table.
TableFeedTarget::FolderIndex* TableFeedTarget::Folders()
{
    return lookups_ && lookups_->Folders ? &*lookups_->Folders : nullptr;
}

// The keys are compared as numbers, row by row, because as text "F9" would sort after "F10".
// Without folders the result is 0, so the first one becomes F1.
int32_t TableFeedTarget::HighestFolderNumber()
{
    int32_t highest = 0;
    for (auto rows = Rows("SELECT treeid FROM cats"); !rows->Eof(); rows->Next())
        highest = std::max(highest, FolderNumber(rows->FieldByName("treeid")->AsString()));
    return highest;
}

// Nothing when no folder has the key; AddFeed uses this as its test that the folder exists.
std::optional<int32_t> TableFeedTarget::FolderLevel(const std::string& key)
{
    if (const FolderIndex* folders = Folders()) return folders->LevelOf(key);
    auto row = Rows("SELECT lvl FROM cats WHERE treeid=:key", key);
    return row->Eof() ? std::nullopt : std::optional<int32_t>(row->FieldByName("lvl")->AsInteger());
}

std::string AppendFolderRow(Tdm& dm, const std::string& key, const std::string& title, int32_t level,
                            const std::string& parentKey)
{
    vellum::TVellumTable& cats = dm.cats;
    try {
        cats.Append();
        cats.FieldByName("treeid")->SetAsString(key);
        cats.FieldByName("title")->SetAsString(title);
        cats.FieldByName("lvl")->SetAsInteger(level);
        cats.FieldByName("parent")->SetAsString(parentKey);
        cats.FieldByName("cnt")->SetAsInteger(0);
        cats.FieldByName("cntn")->SetAsInteger(0);
        cats.FieldByName("expa")->SetAsInteger(0);
        cats.FieldByName("allowpop")->SetAsString("Y");
        cats.Post();
    } catch (...) {
        // Ends the unfinished append before the error goes on to the caller, so that the table is
        // not left in the middle of a new row.
        tw::CancelQuietly(cats);
        throw;
    }
    // Read from the row just posted, so the caller learns the title as the field holds it, which
    // may differ from the one passed in.
    return cats.FieldByName("title")->AsString();
}

int32_t AppendFeedRow(Tdm& dm, const IClock& clock, const std::string& treeid, const std::string& title,
                      const std::string& url, int32_t period)
{
    vellum::TVellumTable& feeds = dm.feeds;
    try {
        feeds.Append();
        feeds.FieldByName("active")->SetAsString("Y");
        feeds.FieldByName("isfav")->SetAsString("N");
        feeds.FieldByName("treeid")->SetAsString(treeid);
        feeds.FieldByName("title")->SetAsString(title);
        // Stored in the form FeedAddress gives, the same form in which FindFeedByURL looks for it.
        feeds.FieldByName("url")->SetAsString(FeedAddress(url));
        feeds.FieldByName("valid")->SetAsString("Y");
        feeds.FieldByName("dperiod")->SetAsInteger(period);
        feeds.FieldByName("cnt")->SetAsInteger(0);
        feeds.FieldByName("cntn")->SetAsInteger(0);
        feeds.FieldByName("regdate")->SetAsString(NowStamp(clock));
        feeds.FieldByName("r1")->SetAsString("N");
        feeds.FieldByName("allowpop")->SetAsString("Y");
        feeds.Post();
    } catch (...) {
        tw::CancelQuietly(feeds);
        throw;
    }
    // No id is set above; it is read back after Post, from the new row.
    return feeds.FieldByName("id")->AsInteger();
}

int32_t TableFeedTarget::AddFeed(const std::string& folderKey, const std::string& title, int32_t period,
                                 const std::string& url)
{
    // Declared outside the try so that a failure after the append still returns the new feed's id;
    // 0 means that no row was added.
    int32_t id = 0;
    try {
        // The bare "F", without a number, is the place of a feed in no folder. A feed goes there
        // for "TOP", for a key without a valid number and for a folder that is not found.
        std::string treeid = "F";
        if (folderKey != "TOP" && FolderNumber(folderKey) > 0 && FolderLevel(folderKey)) treeid = folderKey;
        id = AppendFeedRow(dm_, clock_, treeid, title, url, period);
        dm_.SetFeedTitle(id, title);
        FeedAdded(url, id);
    } catch (const std::exception& e) {
        log_.AddLog(2, texts_.Text("err5") + "\r\r" + e.what());
    }
    return id;
}

void FeedImporter::Import(const std::string& title, const std::string& listed, const std::vector<std::string>& folders,
                          const std::function<void(const std::string&)>& showTitle)
{
    const std::string url = FeedAddress(listed);
    try {
        if (!IsImportableFeedUrl(url)) {
            Counts.LastFeedId = 0;
            log_.AddLog(0, texts_.Text("feedconnotbecr") + ": " + title);
            ++Counts.Errors;
            return;
        }
        // Looked for before the folders, so that a feed that is skipped leaves no new folders
        // behind. LastFeedId then names the feed already there.
        Counts.LastFeedId = target_.FindFeedByURL(url);
        if (Counts.LastFeedId > 0) {
            log_.AddLog(0, texts_.Text("feedexists") + ": " + title);
            ++Counts.Skipped;
            return;
        }
        std::string folder = target_.FindFolder(folders, true);
        // A folder path that could not be made does not cost the feed: it is added outside the
        // folders.
        if (folder.empty()) folder = "TOP";
        // Reached only for a feed about to be added, not for refused or existing ones; the
        // callback may be empty.
        if (showTitle) showTitle(title);
        Counts.LastFeedId = target_.AddFeed(folder, title, 0, url);
        // AddFeed logs its own errors and returns 0 instead of throwing them, so a failed append
        // is counted here.
        if (Counts.LastFeedId > 0) {
            log_.AddLog(0, texts_.Text("feedadded") + "(" + std::to_string(Counts.LastFeedId) + "): " + title);
            ++Counts.Imported;
        } else {
            log_.AddLog(4, texts_.Text("feedconnotbecr") + ": " + title);
            ++Counts.Errors;
        }
    } catch (const std::exception&) {
        // One feed's failure ends only that feed.
    }
}

} // namespace tidewell
