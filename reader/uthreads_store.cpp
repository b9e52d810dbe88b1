// The workers' store on the engine: the statements a pass runs on the worker's two sessions.
// Reads too ask for a live result: the rows are read through the table itself at once and not
// edited, where a copy would make and drop a temporary table for every statement (half the
// time of a refresh round without new items).
#include "reader/uthreads.h"

#include <algorithm>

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

std::unique_ptr<TVellumQuery> NewQuery(const TVellumSession& session)
{
    auto query = std::make_unique<TVellumQuery>();
    query->SetSessionName(session.SessionName());
    query->SetInMemory(true);
    return query;
}

// Closes the query at the end of a step, also when the step raises.
class CloseAtEnd {
public:
    explicit CloseAtEnd(tw::TDataSet& dataSet) : dataSet_(dataSet) {}
    ~CloseAtEnd()
    {
        tw::CancelQuietly(dataSet_);
        try {
            dataSet_.Close();
        } catch (...) {
        }
    }
    CloseAtEnd(const CloseAtEnd&) = delete;
    CloseAtEnd& operator=(const CloseAtEnd&) = delete;

private:
    tw::TDataSet& dataSet_;
};

// The distinct checksums as an SQL list: integers of this code, nothing from outside.
std::string ChecksumList(const std::vector<int32_t>& checksums)
{
    std::vector<int32_t> sorted(checksums);
    std::sort(sorted.begin(), sorted.end());
    sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
    std::string list;
    for (int32_t tcrc : sorted) {
        if (!list.empty()) list += ',';
        list += std::to_string(tcrc);
    }
    return list;
}

// A query of the duplicate check on the worker's read session: the statement's rows of the feed
// (parameter feedid) whose title checksum is in the list.
std::unique_ptr<TVellumQuery> CheckQuery(const TVellumSession& session, const std::string& select,
                                         const std::vector<int32_t>& checksums)
{
    auto query = NewQuery(session);
    query->RequestLive = true;
    query->SQL().SetText(select + " WHERE feedid=:feedid AND tcrc IN (" + ChecksumList(checksums) + ")");
    return query;
}

std::string Text(const tw::TDataSet& row, std::string_view field)
{
    return row.FieldByName(field)->AsString();
}

void SetText(tw::TDataSet& row, std::string_view field, const std::string& value)
{
    row.FieldByName(field)->SetAsString(value);
}

} // namespace

TWorkerStore::TWorkerStore()
    : ReadSession(NewSession()),
      UpdateSession(NewSession()),
      ReadQuery(NewQuery(*ReadSession)),
      UpdateQuery(NewQuery(*UpdateSession))
{
}

TWorkerStore::~TWorkerStore()
{
    CloseItems();
    try {
        UpdateQuery->Close();
    } catch (...) {
    }
}

bool TWorkerStore::ReadFeedRow(int32_t feedId, FeedInfo& feed)
{
    TVellumQuery& query = *ReadQuery;
    query.RequestLive = true;
    query.SQL().SetText("SELECT * FROM feeds WHERE id=:id");
    query.Params().ParamByName("id").SetAsInteger(feedId);
    CloseAtEnd closer(query);
    query.Open();
    if (query.Eof()) return false;
    FeedInfo row;
    row.Url = Text(query, "url");
    row.Title = Text(query, "title");
    row.Language = Text(query, "language");
    row.FolderKey = Text(query, "treeid");
    row.Link = Text(query, "link");
    row.LastGet = Text(query, "lastget");
    row.LastResult = Text(query, "lastresult");
    row.Description = Text(query, "description");
    row.Encoding = Text(query, "encoding");
    row.Active = Text(query, "active");
    row.IsFav = Text(query, "isfav");
    row.Cnt = Text(query, "cnt");
    row.Cntn = Text(query, "cntn");
    row.Copyright = Text(query, "copyright");
    row.Period = Text(query, "dperiod");
    row.RegDate = Text(query, "regdate");
    row.NeedsLogin = IsTrue(Text(query, "r1"));
    row.LoginUser = Text(query, "r2");
    row.LoginPassword = Text(query, "r3");
    row.AllowPop = Text(query, "allowpop");
    row.Sound = Text(query, "snd");
    row.PeriodNum = query.FieldByName("dperiod")->AsInteger();
    row.ErrorCount = query.FieldByName("ecnt")->AsInteger();
    feed = std::move(row);
    return true;
}

std::vector<StoredItemKey> TWorkerStore::FindStoredItems(int32_t feedId, const std::vector<int32_t>& checksums)
{
    std::vector<StoredItemKey> rows;
    if (checksums.empty()) return rows;
    auto query = CheckQuery(*ReadSession, "SELECT id,tcrc,title FROM fdata", checksums);
    // fdata keeps the feed id as decimal text.
    query->Params().ParamByName("feedid").SetAsString(std::to_string(feedId));
    CloseAtEnd closer(*query);
    query->Open();
    tw::TField* id = query->FieldByName("id");
    tw::TField* tcrc = query->FieldByName("tcrc");
    tw::TField* title = query->FieldByName("title");
    for (; !query->Eof(); query->Next()) rows.push_back({id->AsInteger(), tcrc->AsInteger(), title->AsString()});
    return rows;
}

std::vector<int32_t> TWorkerStore::FindDeletedItems(int32_t feedId, const std::vector<int32_t>& checksums)
{
    std::vector<int32_t> rows;
    if (checksums.empty()) return rows;
    auto query = CheckQuery(*ReadSession, "SELECT tcrc FROM fdeleted", checksums);
    query->Params().ParamByName("feedid").SetAsInteger(feedId);
    CloseAtEnd closer(*query);
    query->Open();
    tw::TField* tcrc = query->FieldByName("tcrc");
    for (; !query->Eof(); query->Next()) rows.push_back(tcrc->AsInteger());
    return rows;
}

bool TWorkerStore::OpenFeedRowForUpdate(int32_t feedId)
{
    TVellumQuery& query = *UpdateQuery;
    query.RequestLive = true;
    query.SQL().SetText("SELECT * FROM feeds WHERE id=:id");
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
    TVellumQuery& query = *UpdateQuery;
    CloseAtEnd closer(query);
    if (!OpenFeedRowForUpdate(feedId)) return false;
    query.Edit();
    if (update.Title) SetText(query, "title", *update.Title);
    SetText(query, "encoding", update.Encoding);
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
    TVellumQuery& query = *UpdateQuery;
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
    TVellumQuery& query = *ReadQuery;
    query.RequestLive = true;
    query.SQL().SetText("SELECT fid FROM fselect WHERE feedid=:feedid");
    query.Params().ParamByName("feedid").SetAsInteger(feedId);
    CloseAtEnd closer(query);
    query.Open();
    std::vector<int32_t> fids;
    for (tw::TField* fid = query.FieldByName("fid"); !query.Eof(); query.Next()) fids.push_back(fid->AsInteger());
    return fids;
}

void TWorkerStore::OpenItems()
{
    TVellumQuery& query = *ReadQuery;
    query.RequestLive = true;
    query.SQL().SetText("SELECT * FROM fdata");
    query.Open();
}

int32_t TWorkerStore::AppendItem(const NewItemRow& row)
{
    TVellumQuery& query = *ReadQuery;
    try {
        query.Append();
        SetText(query, "feedid", std::to_string(row.FeedId));
        SetText(query, "treeid", row.FolderKey);
        SetText(query, "getdate", row.GetDate);
        SetText(query, "title", row.Title);
        query.FieldByName("tcrc")->SetAsInteger(row.Tcrc);
        SetText(query, "link", row.Link);
        query.FieldByName("ucrc")->SetAsInteger(row.Ucrc);
        SetText(query, "marked", row.Marked ? "Y" : "N");
        SetText(query, "deleted", "N");
        SetText(query, "readed", "N");
        SetText(query, "description", row.Description);
        query.FieldByName("datalen")->SetAsLargeInt(row.DataLen);
        SetText(query, "author", row.Author);
        SetText(query, "pubdate", row.PubDate);
        SetText(query, "active", row.Active);
        SetText(query, "isfav", row.IsFav);
        query.Post();
    } catch (...) {
        // A row left in insert would be posted again, and fail again, by the next append.
        tw::CancelQuietly(query);
        throw;
    }
    return query.FieldByName("id")->AsInteger();
}

void TWorkerStore::CloseItems() noexcept
{
    try {
        ReadQuery->Close();
        ReadQuery->RequestLive = false;
    } catch (...) {
    }
}

std::unique_ptr<IWorkerStore> MakeWorkerStore(int32_t)
{
    return std::make_unique<TWorkerStore>();
}

} // namespace tidewell
