// The workers' store on the engine: the statements a pass runs on the worker's two sessions.
// Reads too ask for a live result: the rows are read through the table itself at once and not
// edited, where a copy would make and drop a temporary table for every statement (half the
// time of a refresh round without new items). Each statement is prepared on its first run and
// stays prepared from pass to pass, which spares parsing it and building its table component
// again for every feed; a prepared statement keeps its table open, so LetGo unprepares them all
// whenever the worker is to hold no table (between rounds), and a statement whose run failed is
// unprepared at once, so the next run prepares it afresh.
#include "reader/uthreads.h"

#include <algorithm>
#include <exception>
#include <stdexcept>

namespace tidewell {

namespace {

using vellum::TVellumQuery;
using vellum::TVellumSession;

std::unique_ptr<TVellumSession> NewSession()
{
    auto session = std::make_unique<TVellumSession>();
    session->SetSessionName(WorkerSessionName());
    return session;
}

// A live query of the statement on the session.
std::unique_ptr<TVellumQuery> NewQuery(const TVellumSession& session, const std::string& sql)
{
    auto query = std::make_unique<TVellumQuery>();
    query->SetSessionName(session.SessionName());
    query->SetInMemory(true);
    query->RequestLive = true;
    query->SQL().SetText(sql);
    return query;
}

// Closes the query and lets go of its statement quietly.
void Unprepare(TVellumQuery& query) noexcept
{
    tw::CancelQuietly(query);
    try {
        query.Close();
    } catch (...) {
    }
    try {
        query.UnPrepare();
    } catch (...) {
    }
}

// The query prepared, kept so for the next run.
TVellumQuery& Prepared(TVellumQuery& query)
{
    if (!query.Prepared()) query.Prepare();
    return query;
}

// Closes the query at the end of a step, also when the step raises; a step that raised also
// unprepares it: its table may be gone or changed, and its next run prepares it afresh.
class CloseAtEnd {
public:
    explicit CloseAtEnd(TVellumQuery& query) : query_(query), exceptions_(std::uncaught_exceptions()) {}
    ~CloseAtEnd()
    {
        if (std::uncaught_exceptions() > exceptions_) {
            Unprepare(query_);
            return;
        }
        tw::CancelQuietly(query_);
        try {
            query_.Close();
        } catch (...) {
            Unprepare(query_);
        }
    }
    CloseAtEnd(const CloseAtEnd&) = delete;
    CloseAtEnd& operator=(const CloseAtEnd&) = delete;

private:
    TVellumQuery& query_;
    const int exceptions_;
};

// The distinct checksums, in order.
std::vector<int32_t> DistinctChecksums(const std::vector<int32_t>& checksums)
{
    std::vector<int32_t> sorted(checksums);
    std::sort(sorted.begin(), sorted.end());
    sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
    return sorted;
}

// Runs the duplicate check over the checksums in parts of at most limit: queryFor(count) gives
// the statement for a part of count checksums with the feed bound, its list places :t0, :t1, ...
// are bound here, and read takes its rows.
template <class QueryFor, class Read>
void RunCheck(const std::vector<int32_t>& checksums, size_t limit, QueryFor&& queryFor, Read&& read)
{
    const std::vector<int32_t> distinct = DistinctChecksums(checksums);
    for (size_t from = 0; from < distinct.size(); from += limit) {
        const size_t count = std::min(limit, distinct.size() - from);
        TVellumQuery& query = Prepared(queryFor(count));
        // The places past the part repeat its last checksum, which matches the same rows again.
        // The text names the feed first, then the places in order.
        tw::TParams& params = query.Params();
        for (int i = 1; i < params.Count(); ++i)
            params[i].SetAsInteger(distinct[from + std::min(static_cast<size_t>(i - 1), count - 1)]);
        CloseAtEnd closer(query);
        query.Open();
        read(query);
    }
}

void SetText(tw::TDataSet& row, std::string_view field, const std::string& value)
{
    row.FieldByName(field)->SetAsString(value);
}

} // namespace

TWorkerStore::TWorkerStore()
    : ReadSession(NewSession()),
      UpdateSession(NewSession()),
      FeedRow(NewQuery(*UpdateSession, "SELECT * FROM feeds WHERE id=:id")),
      FilterChoice(NewQuery(*ReadSession, "SELECT fid FROM fselect WHERE feedid=:feedid")),
      Items(NewQuery(*ReadSession, "SELECT * FROM fdata"))
{
}

TWorkerStore::~TWorkerStore()
{
    LetGo();
}

void TWorkerStore::EndPass() noexcept
{
    CloseItems();
    tw::CancelQuietly(*FeedRow);
    try {
        FeedRow->Close();
    } catch (...) {
        Unprepare(*FeedRow);
    }
}

void TWorkerStore::LetGo() noexcept
{
    itemFields_.reset();
    for (TVellumQuery* query : {FeedRow.get(), FilterChoice.get(), Items.get()}) Unprepare(*query);
    for (auto* checks : {&StoredChecks, &DeletedChecks})
        for (auto& [places, query] : *checks) Unprepare(*query);
}

bool TWorkerStore::ReadFeedRow(int32_t feedId, FeedInfo& feed)
{
    // The pass writes the row through the same statement at its end.
    TVellumQuery& query = Prepared(*FeedRow);
    query.Params().ParamByName("id").SetAsInteger(feedId);
    CloseAtEnd closer(query);
    query.Open();
    if (query.Eof()) return false;
    FeedInfo row;
    ReadFeedFields(query, row);
    feed = std::move(row);
    return true;
}

TVellumQuery& TWorkerStore::CheckQuery(std::map<size_t, std::unique_ptr<TVellumQuery>>& queries, const char* select,
                                       size_t length)
{
    const size_t places = (length + 7) / 8 * 8;
    std::unique_ptr<TVellumQuery>& query = queries[places];
    if (!query) {
        std::string list;
        for (size_t i = 0; i < places; ++i) list += (i ? ",:t" : ":t") + std::to_string(i);
        query = NewQuery(*ReadSession, std::string(select) + " WHERE feedid=:feedid AND tcrc IN (" + list + ")");
    }
    return *query;
}

std::vector<StoredItemKey> TWorkerStore::FindStoredItems(int32_t feedId, const std::vector<int32_t>& checksums)
{
    std::vector<StoredItemKey> rows;
    RunCheck(
        checksums, CheckListLimit,
        [&](size_t count) -> TVellumQuery& {
            TVellumQuery& query = CheckQuery(StoredChecks, "SELECT id,tcrc,title FROM fdata", count);
            // fdata keeps the feed id as decimal text.
            query.Params().ParamByName("feedid").SetAsString(std::to_string(feedId));
            return query;
        },
        [&](TVellumQuery& query) {
            tw::TField* id = query.FieldByName("id");
            tw::TField* tcrc = query.FieldByName("tcrc");
            tw::TField* title = query.FieldByName("title");
            for (; !query.Eof(); query.Next())
                rows.push_back({id->AsInteger(), tcrc->AsInteger(), title->AsString()});
        });
    return rows;
}

std::vector<int32_t> TWorkerStore::FindDeletedItems(int32_t feedId, const std::vector<int32_t>& checksums)
{
    std::vector<int32_t> rows;
    RunCheck(
        checksums, CheckListLimit,
        [&](size_t count) -> TVellumQuery& {
            TVellumQuery& query = CheckQuery(DeletedChecks, "SELECT tcrc FROM fdeleted", count);
            query.Params().ParamByName("feedid").SetAsInteger(feedId);
            return query;
        },
        [&](TVellumQuery& query) {
            tw::TField* tcrc = query.FieldByName("tcrc");
            for (; !query.Eof(); query.Next()) rows.push_back(tcrc->AsInteger());
        });
    return rows;
}

bool TWorkerStore::OpenFeedRowForUpdate(int32_t feedId)
{
    TVellumQuery& query = Prepared(*FeedRow);
    query.Params().ParamByName("id").SetAsInteger(feedId);
    query.Open();
    if (query.Eof()) return false;
    query.Next();
    const bool single = query.Eof();
    query.First();
    return single;
}

bool TWorkerStore::UpdateFeedSuccess(int32_t feedId, const FeedSuccessUpdate& update)
{
    TVellumQuery& query = *FeedRow;
    CloseAtEnd closer(query);
    if (!OpenFeedRowForUpdate(feedId)) return false;
    query.Edit();
    if (update.Title) SetText(query, "title", *update.Title);
    SetText(query, "encoding", update.Encoding);
    SetText(query, "charsets", update.Charsets);
    SetText(query, "link", update.Link);
    SetText(query, "description", update.Description);
    SetText(query, "language", update.Language);
    SetText(query, "copyright", update.Copyright);
    SetText(query, "ititle", update.ImageTitle);
    SetText(query, "ilink", update.ImageLink);
    SetText(query, "iurl", update.ImageUrl);
    SetText(query, "idescription", update.ImageDescription);
    SetText(query, "iheight", update.ImageHeight);
    SetText(query, "iwidth", update.ImageWidth);
    SetText(query, "lastget", update.LastGet);
    query.FieldByName("lastresult")->SetAsInteger(0);
    query.FieldByName("ecnt")->SetAsInteger(0);
    query.Post();
    return true;
}

std::optional<int32_t> TWorkerStore::UpdateFeedFailure(int32_t feedId, const std::string& lastGet, int32_t resultCode)
{
    TVellumQuery& query = *FeedRow;
    CloseAtEnd closer(query);
    if (!OpenFeedRowForUpdate(feedId)) return std::nullopt;
    query.Edit();
    const int32_t errorCount = query.FieldByName("ecnt")->AsInteger() + 1;
    SetText(query, "lastget", lastGet);
    query.FieldByName("lastresult")->SetAsInteger(resultCode);
    query.FieldByName("ecnt")->SetAsInteger(errorCount);
    query.Post();
    return errorCount;
}

std::vector<int32_t> TWorkerStore::ReadFilterChoice(int32_t feedId)
{
    TVellumQuery& query = Prepared(*FilterChoice);
    query.Params().ParamByName("feedid").SetAsInteger(feedId);
    CloseAtEnd closer(query);
    query.Open();
    std::vector<int32_t> fids;
    for (tw::TField* fid = query.FieldByName("fid"); !query.Eof(); query.Next()) fids.push_back(fid->AsInteger());
    return fids;
}

void TWorkerStore::OpenItems()
{
    TVellumQuery& query = Prepared(*Items);
    try {
        query.Open();
    } catch (...) {
        Unprepare(query);
        throw;
    }
    try {
        auto field = [&](std::string_view name) { return query.FieldByName(name); };
        itemFields_ = ItemFields{field("feedid"),   field("treeid"), field("getdate"),     field("title"),
                                 field("tcrc"),     field("link"),   field("ucrc"),        field("marked"),
                                 field("deleted"),  field("readed"), field("description"), field("datalen"),
                                 field("author"),   field("pubdate"), field("active"),     field("isfav"),
                                 field("id")};
    } catch (...) {
        itemFields_.reset();
        Unprepare(query);
        throw;
    }
}

int32_t TWorkerStore::AppendItem(const NewItemRow& row)
{
    TVellumQuery& query = *Items;
    if (!itemFields_) throw std::logic_error("the items are not open for appending");
    const ItemFields& f = *itemFields_;
    try {
        query.Append();
        f.FeedId->SetAsString(std::to_string(row.FeedId));
        f.FolderKey->SetAsString(row.FolderKey);
        f.GetDate->SetAsString(row.GetDate);
        f.Title->SetAsString(row.Title);
        f.Tcrc->SetAsInteger(row.Tcrc);
        f.Link->SetAsString(row.Link);
        f.Ucrc->SetAsInteger(row.Ucrc);
        f.Marked->SetAsString(row.Marked ? "Y" : "N");
        f.Deleted->SetAsString("N");
        f.Readed->SetAsString("N");
        f.Description->SetAsString(row.Description);
        f.DataLen->SetAsLargeInt(row.DataLen);
        f.Author->SetAsString(row.Author);
        f.PubDate->SetAsString(row.PubDate);
        f.Active->SetAsString(row.Active);
        f.IsFav->SetAsString(row.IsFav);
        query.Post();
    } catch (...) {
        // A row left in insert would be posted again, and fail again, by the next append.
        tw::CancelQuietly(query);
        throw;
    }
    return f.Id->AsInteger();
}

void TWorkerStore::CloseItems() noexcept
{
    itemFields_.reset();
    tw::CancelQuietly(*Items);
    try {
        Items->Close();
    } catch (...) {
        Unprepare(*Items);
    }
}

std::unique_ptr<IWorkerStore> MakeWorkerStore(int32_t)
{
    return std::make_unique<TWorkerStore>();
}

} // namespace tidewell
