/*
 * Keeps the reader's log and the database layer under its feeds, folders, items and profiles.
 * ReaderLog stamps and masks each line and holds the latest ones under a lock. Tdm declares and
 * opens the tables, brings stored tables up to the declared columns and indexes, and reads and
 * writes rows through short SQL statements; one set of field and index arrays serves creation and
 * fitting alike. Operations wrapped in Logged report a failure to the user, those wrapped in
 * Quietly turn it into a return value. Feed and folder titles also live in the shared state, which
 * the rename methods update after a successful write.
 */
#include "reader/udm.h"

#include "platform/Exceptions.h"
#include "reader/FeedCharset.h"
#include "reader/TextView.h"
#include "reader/uhandleurl.h"

#include <algorithm>
#include <climits>
#include <memory>
#include <span>
#include <unistd.h>
#include <utility>

namespace tidewell {

namespace {

// Writes the last two decimal digits of a value that is not negative: 7 gives "07", 123 gives
// "23".
void TwoDigits(std::string& out, int value)
{
    out += static_cast<char>('0' + value / 10 % 10);
    out += static_cast<char>('0' + value % 10);
}

bool EndsAuthority(char c)
{
    return std::string_view("/?#\"'<> \t\r\n").find(c) != std::string_view::npos;
}

} // namespace

std::string MaskUrlPasswords(std::string_view text)
{
    std::string out;
    size_t pos = 0;
    for (size_t scheme = text.find("://"); scheme != std::string_view::npos; scheme = text.find("://", pos)) {
        const size_t begin = scheme + 3;
        size_t end = begin;
        while (end < text.size() && !EndsAuthority(text[end])) ++end;
        const std::string_view authority = text.substr(begin, end - begin);
        // The last "@" ends the password, so one that itself contains "@" is masked whole. The
        // first colon counts only before that "@": in "host:80" and "user@host:80" it introduces a
        // port and the text stays.
        const size_t at = authority.rfind('@');
        const size_t colon = at == std::string_view::npos ? std::string_view::npos : authority.find(':');
        if (colon != std::string_view::npos && colon < at) {
            out.append(text.substr(pos, begin + colon + 1 - pos));
            out += "***";
            pos = begin + at;
        }
        out.append(text.substr(pos, end - pos));
        pos = end;
    }
    out.append(text.substr(pos));
    return out;
}

// The state, the clock and the user interface are kept as references and must outlive the log. The
// notify function may be empty.
ReaderLog::ReaderLog(const ReaderState& state, const IClock& clock, IUi& ui, std::function<void()> notify)
    : state_(state), clock_(clock), ui_(ui), notify_(std::move(notify))
{
}

// Level 1 is dropped unless debugmode is set. Levels 2 and 4 also open a dialog after the line is
// written; the dialog gets its own masked copy, because Write masks only the line it stores.
// Levels 0 and 3, and those beyond the table, are written without a prefix.
void ReaderLog::AddLog(uint8_t level, const std::string& text)
{
    static constexpr std::string_view Prefixes[] = {"", "[DEBUG] ", "[ERROR] ", "", "[WARN] "};
    if (level == 1 && !state_.Settings().debugmode) return;
    Write(std::string(level < std::size(Prefixes) ? Prefixes[level] : "") + text);
    if (level == 2)
        ShowMessageDialog(state_, ui_, MaskUrlPasswords(text), MsgDlgType::Error, {MsgDlgBtn::OK});
    else if (level == 4)
        ShowMessageDialog(state_, ui_, MaskUrlPasswords(text), MsgDlgType::Warning, {MsgDlgBtn::OK});
}

std::string ReaderLog::Stamp() const
{
    uint16_t year = 0, month = 0, day = 0, hour = 0, min = 0, sec = 0, msec = 0;
    const tw::TDateTime now = clock_.Now();
    tw::DecodeDate(now, year, month, day);
    tw::DecodeTime(now, hour, min, sec, msec);
    std::string stamp;
    TwoDigits(stamp, day);
    stamp += '.';
    TwoDigits(stamp, month);
    stamp += '.' + std::to_string(year) + ' ';
    TwoDigits(stamp, hour);
    stamp += ':';
    TwoDigits(stamp, min);
    stamp += ':';
    TwoDigits(stamp, sec);
    return stamp;
}

void ReaderLog::Write(const std::string& text)
{
    // The line is finished before the lock is taken, which keeps the time under the lock short.
    // The number after the stamp is the id of the calling thread.
    std::string line = "[" + Stamp() + " " + std::to_string(gettid()) + "] " + MaskUrlPasswords(text);
    {
        std::lock_guard lock(mutex_);
        lines_.push_back(std::move(line));
        while (lines_.size() > static_cast<size_t>(LogLineLimit)) lines_.pop_front();
        // Counts every line ever written, those already dropped from the front included.
        // LinesAfter derives the line numbers from it, so it has to change under the same lock as
        // lines_.
        ++written_;
    }
    // Called after the lock is released, since a callback that reads Lines or LinesAfter takes the
    // same mutex.
    if (notify_) notify_();
}

std::vector<std::string> ReaderLog::Lines() const
{
    std::lock_guard lock(mutex_);
    return {lines_.begin(), lines_.end()};
}

// Lets a reader fetch only what is new: it passes the last it got the time before as after. With
// 1200 lines written and 1000 kept, first is 200; after 1150 skips 950 lines and returns 50, while
// after 100 skips none and returns all 1000, the lines in between being gone. An after beyond the
// newest line returns nothing.
std::vector<std::string> ReaderLog::LinesAfter(uint64_t after, uint64_t& last) const
{
    std::lock_guard lock(mutex_);
    last = written_;
    const uint64_t first = written_ - lines_.size();  // number of the oldest kept line, less one
    const uint64_t skip = after > first ? std::min<uint64_t>(after - first, lines_.size()) : 0;
    return {lines_.begin() + static_cast<std::ptrdiff_t>(skip), lines_.end()};
}

// ---------------------------------------------------------------------------------------------
// The data module

namespace {

// Size counts for text columns; the other types leave it at 0.
struct FieldDecl {
    const char* Name;
    tw::TFieldType Type;
    int32_t Size = 0;
};

struct IndexDecl {
    const char* Name;
    const char* Fields;
    bool Descending = false;
};

// A table as the data module declares it: growing by a thousand records, definitions stored.
void Declare(vellum::TVellumTable& table, const char* name, std::span<const FieldDecl> fields,
             std::span<const IndexDecl> indexes, const char* activeIndex)
{
    table.SetName(name);
    table.SetTableName(name);
    table.StoreDefs = true;
    table.SetReadOnly(false);
    table.SetExclusive(false);
    table.SetMemoryTableAllocBy(1000);
    for (const FieldDecl& field : fields) table.FieldDefs().Add(field.Name, field.Type, field.Size);
    for (const IndexDecl& index : indexes)
        table.IndexDefs().Add(index.Name, index.Fields, index.Descending ? tw::ixDescending : 0);
    // An empty name selects no index, as for feeds, fselect and mprofile. The table is still
    // closed here; the constructor of Tdm opens it.
    table.SetIndexName(activeIndex);
}

// These arrays are read in two places: Declare sets up the tables from them, and FitColumns and
// RenewIndexes compare a stored table with them. A column added or widened here reaches existing
// tables through FitColumns; one removed or made shorter here stays as it is stored.
constexpr FieldDecl CatsFields[] = {
    {"treeid", tw::ftString, 20}, {"lvl", tw::ftInteger}, {"parent", tw::ftString, 20},
    {"title", tw::ftString, FolderTitleBytes}, {"cnt", tw::ftInteger}, {"cntn", tw::ftInteger}, {"expa", tw::ftInteger},
    {"listpos", tw::ftInteger}, {"snd", tw::ftMemo}, {"fil", tw::ftMemo}, {"fila", tw::ftInteger},
    {"allowpop", tw::ftString, 1},
};
constexpr IndexDecl CatsIndexes[] = {{"main", "lvl;treeid"}};

// The key column has to stay first: WriteSysValue takes its length limit from element 0.
constexpr FieldDecl SysregFields[] = {{"syskey", tw::ftString, 20}, {"sysval", tw::ftString, 200}};
constexpr IndexDecl SysregIndexes[] = {{"main", "syskey"}};

// The columns r1, r2 and r3 carry the feed's login: whether one is needed, the user and the
// password, as ReadFeedFields takes them out. cnt and cntn hold the number of items and of unread
// items that SetFeedCounts stores.
constexpr FieldDecl FeedsFields[] = {
    {"id", tw::ftAutoInc}, {"active", tw::ftString, 1}, {"isfav", tw::ftString, 1},
    {"treeid", tw::ftString, 20}, {"title", tw::ftString, 200}, {"encoding", tw::ftString, CharsetLabelBytes},
    {"url", tw::ftString, 255}, {"link", tw::ftMemo}, {"description", tw::ftMemo},
    {"language", tw::ftString, 5}, {"copyright", tw::ftString, 5}, {"ititle", tw::ftString, 20},
    {"ilink", tw::ftMemo}, {"iurl", tw::ftMemo}, {"idescription", tw::ftMemo}, {"iheight", tw::ftString, 5},
    {"iwidth", tw::ftString, 5}, {"valid", tw::ftString, 1}, {"dperiod", tw::ftInteger},
    {"lastget", tw::ftString, 14}, {"lastresult", tw::ftInteger}, {"cnt", tw::ftInteger},
    {"cntn", tw::ftInteger}, {"regdate", tw::ftString, 14}, {"afilter", tw::ftString, 1},
    {"r1", tw::ftString, 1}, {"r2", tw::ftString, 10}, {"r3", tw::ftString, 20}, {"listpos", tw::ftInteger},
    {"snd", tw::ftMemo}, {"fil", tw::ftMemo}, {"fila", tw::ftInteger}, {"ecnt", tw::ftInteger},
    {"allowpop", tw::ftString, 1}, {"charsets", tw::ftMemo},
};
constexpr IndexDecl FeedsIndexes[] = {{"id", "id"}, {"url", "url"}};

// feedid is text here but a number in fdeleted and fselect, so a value bound for this table goes
// through ItemFeedId. treeid, active and isfav repeat what the feed's row says, which lets items
// be selected by them without a join; a change to the feed has to be made here as well.
constexpr FieldDecl FdataFields[] = {
    {"id", tw::ftAutoInc}, {"feedid", tw::ftString, 20}, {"treeid", tw::ftString, 20},
    {"getdate", tw::ftString, 14}, {"tcrc", tw::ftWord}, {"ucrc", tw::ftWord}, {"title", tw::ftString, 200},
    {"link", tw::ftString, 255}, {"description", tw::ftMemo}, {"marked", tw::ftString, 1},
    {"datalen", tw::ftLargeint}, {"deleted", tw::ftString, 1}, {"readed", tw::ftString, 1},
    {"author", tw::ftString, 60}, {"pubdate", tw::ftString, 30}, {"r1", tw::ftString, 1},
    {"r2", tw::ftString, 1}, {"r3", tw::ftString, 10}, {"active", tw::ftString, 1}, {"isfav", tw::ftString, 1},
};
// The news list sorts by a field through the index of its name, descending through the twin
// with "_r" appended. Items of one value stay in the order of their ids, in the sort's direction
// (the items of one fetch share their stamp): without the id, equal keys stand in whatever order
// the index was built in, which changes from one start to the next. The flag and checksum
// indexes end in the id too: an item's entry is then found by its key alone, where among
// thousands of equal keys it was looked for one by one on every change and deletion.
constexpr IndexDecl FdataIndexes[] = {
    {"id", "id"},
    {"feedid", "feedid;id"},
    {"feedid_r", "feedid;id", true},
    {"treeid", "treeid;id"},
    {"treeid_r", "treeid;id", true},
    {"getdate", "getdate;id"},
    {"getdate_r", "getdate;id", true},
    {"tcrc", "tcrc;id"},
    {"ucrc", "ucrc;id"},
    {"title", "title;id"},
    {"title_r", "title;id", true},
    {"datalen", "datalen;id"},
    {"datalen_r", "datalen;id", true},
    {"marked", "marked;id"},
    {"deleted", "deleted;id"},
    {"readed", "readed;id"},
    {"author", "author;id"},
    {"author_r", "author;id", true},
    {"pubdate", "pubdate;id"},
    {"pubdate_r", "pubdate;id", true},
    {"main", "feedid;tcrc"},
    {"active", "active;id"},
    {"isfav", "isfav;id"},
};

// Each row pairs a feed with the title checksum of an item deleted from it.
constexpr FieldDecl FdeletedFields[] = {{"feedid", tw::ftInteger}, {"tcrc", tw::ftWord}};
constexpr IndexDecl FdeletedIndexes[] = {{"feedid", "feedid"}, {"tcrc", "tcrc"}};

constexpr FieldDecl FselectFields[] = {{"feedid", tw::ftInteger}, {"fid", tw::ftInteger}};
constexpr IndexDecl FselectIndexes[] = {{"feedid", "feedid"}, {"fid", "fid"}};

constexpr FieldDecl MprofileFields[] = {
    {"pname", tw::ftString, 50}, {"owner", tw::ftString, 50}, {"ptype", tw::ftString, 1},
    {"pid", tw::ftString, 30}, {"ppass", tw::ftString, 30}, {"public", tw::ftString, 1}, {"pdata", tw::ftMemo},
    {"dlastup", tw::ftString, 14}, {"dlastco", tw::ftString, 14}, {"dlastge", tw::ftString, 14},
    {"feedcnt", tw::ftInteger},
};
constexpr IndexDecl MprofileIndexes[] = {{"pid", "pid"}, {"pname", "pname"}};

struct TableDecl {
    std::string_view Name;
    std::span<const FieldDecl> Fields;
    std::span<const IndexDecl> Indexes;
};

// The declaration of the data module's table of that name; nullptr for another name.
const TableDecl* DeclaredTable(std::string_view name)
{
    // The names must be those the constructor gives to Declare, for FitColumns and RenewIndexes
    // look up the table and its declaration by the same name.
    static constexpr TableDecl Tables[] = {
        {"cats", CatsFields, CatsIndexes},
        {"sysreg", SysregFields, SysregIndexes},
        {"feeds", FeedsFields, FeedsIndexes},
        {"fdata", FdataFields, FdataIndexes},
        {"fdeleted", FdeletedFields, FdeletedIndexes},
        {"fselect", FselectFields, FselectIndexes},
        {"mprofile", MprofileFields, MprofileIndexes},
    };
    for (const TableDecl& table : Tables)
        if (table.Name == name) return &table;
    return nullptr;
}

// Field lists as the definitions write them: ";" or "," between names, any case.
bool SameFieldList(std::string_view a, std::string_view b)
{
    // Separators and case are evened out, but blanks are not: "FeedID,id" equals "feedid;id",
    // while "feedid; id" differs already in length.
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        const char x = a[i] == ',' ? ';' : LowerAscii(a[i]), y = b[i] == ',' ? ';' : LowerAscii(b[i]);
        if (x != y) return false;
    }
    return true;
}

} // namespace

// Every table is declared before the first one is opened. The loop uses the result of TableNamed
// at once, so each entry of ReaderTableNames has to be the name of one of the seven tables
// declared here.
Tdm::Tdm(ReaderState& state, ILog& log, IUi& ui) : state_(state), log_(log), ui_(ui)
{
    Declare(cats, "cats", CatsFields, CatsIndexes, "main");
    Declare(sysreg, "sysreg", SysregFields, SysregIndexes, "main");
    Declare(feeds, "feeds", FeedsFields, FeedsIndexes, "");
    Declare(fdata, "fdata", FdataFields, FdataIndexes, "main");
    fdata.SetFilterOptions(tw::foCaseInsensitive);
    Declare(fdeleted, "fdeleted", FdeletedFields, FdeletedIndexes, "feedid");
    Declare(fselect, "fselect", FselectFields, FselectIndexes, "");
    Declare(mprofile, "mprofile", MprofileFields, MprofileIndexes, "");
    for (std::string_view name : ReaderTableNames) TableNamed(name)->Open();
}

// Gives nullptr for a name that none of the tables bears; FitColumns and RenewIndexes then do
// nothing.
vellum::TVellumTable* Tdm::TableNamed(std::string_view name)
{
    for (vellum::TVellumTable* table : {&cats, &sysreg, &feeds, &fdata, &fselect, &fdeleted, &mprofile})
        if (table->TableName() == name) return table;
    return nullptr;
}

// Compares the stored columns with the declared ones and restructures the table once for all
// differences. Columns that are missing are added at the end; a text column shorter than declared
// is lengthened, or becomes a memo where one is declared. A stored title of 100 bytes would grow
// to 200, but one of 300 would stay. Other differences of type are left alone.
void Tdm::FitColumns(std::string_view name)
{
    vellum::TVellumTable* table = TableNamed(name);
    const TableDecl* declaration = DeclaredTable(name);
    if (table == nullptr || declaration == nullptr) return;
    tw::TFieldDefs& stored = table->FieldDefs();
    // Reads the definitions the table really has; without it the comparison would run against
    // those that Declare put in.
    stored.Update();
    tw::TFieldDefs missing, widened;
    for (const FieldDecl& field : declaration->Fields) {
        const int at = stored.IndexOf(field.Name);
        if (at < 0) {
            missing.Add(field.Name, field.Type, field.Size);
        } else if (const tw::TFieldDef& was = stored[at];
                   was.DataType == tw::ftString &&
                   (field.Type == tw::ftMemo || (field.Type == tw::ftString && was.Size < field.Size))) {
            widened.Add(was.Name, field.Type, field.Type == tw::ftString ? field.Size : 0);
        }
    }
    // A table that already fits is neither closed nor rebuilt, so calling this again costs only
    // the comparison.
    if (missing.Count() == 0 && widened.Count() == 0) return;
    vellum::TVellumAdvFieldDefs added, wider;
    vellum::FieldDefsToAdvFieldDefs(missing, added);
    vellum::FieldDefsToAdvFieldDefs(widened, wider);
    // The restructure starts from the definitions the table's last open read: the file's. A
    // column keeps its place; the copy of the rows goes by name.
    table->Close();
    vellum::TVellumAdvFieldDefs& restructured = table->RestructureFieldDefs;
    for (int32_t i = 0; i < wider.Count(); ++i)
        for (int32_t j = 0; j < restructured.Count(); ++j)
            if (tw::SameFieldName(restructured.Field(j)->Name, wider.Field(i)->Name)) {
                restructured.Field(j)->DataType = wider.Field(i)->DataType;
                restructured.Field(j)->Size = wider.Field(i)->Size;
            }
    for (int32_t i = 0; i < added.Count(); ++i) restructured.Add()->Assign(*added.Field(i));
    std::string failure;
    const bool done = table->RestructureTable(failure);
    // The table was made anew: its next open reads its definitions again.
    table->FieldDefs().Updated = false;
    table->IndexDefs().Updated = false;
    // The table is opened again before the outcome is looked at, so that it is open for its users
    // even when the exception below is thrown.
    table->Open();
    if (!done)
        throw tw::EDatabaseError("Columns not fitted to " + std::string(name) + ": " +
                                 std::string(TrimmedView(failure)));
}

// Goes through the declared indexes and leaves those alone whose fields and direction match. One
// that differs is deleted and built anew, a missing one is added, and stored indexes that are not
// declared stay. The first exception ends the run, so the indexes after it are not looked at; the
// method itself returns normally.
void Tdm::RenewIndexes(std::string_view name)
{
    vellum::TVellumTable* table = TableNamed(name);
    const TableDecl* declaration = DeclaredTable(name);
    if (table == nullptr || declaration == nullptr) return;
    // Remembers which index is being handled, so that the catch block can name it. It stays null
    // when reading the definitions fails.
    const IndexDecl* current = nullptr;
    try {
        tw::TIndexDefs& defs = table->IndexDefs();
        defs.Update();
        for (const IndexDecl& declared : declaration->Indexes) {
            current = &declared;
            if (const int at = defs.IndexOf(declared.Name); at >= 0) {
                const tw::TIndexDef& stored = defs[at];
                // A descending index can show itself in two ways: by the option, or by a list of
                // descending fields that covers all its fields. An index with only some of its
                // fields descending counts as neither direction and is therefore built anew.
                const bool descending = (stored.Options & tw::ixDescending) != 0 ||
                                        (!stored.DescFields.empty() && SameFieldList(stored.DescFields, stored.Fields));
                const bool ascending = (stored.Options & tw::ixDescending) == 0 && stored.DescFields.empty();
                if (SameFieldList(stored.Fields, declared.Fields) && (declared.Descending ? descending : ascending))
                    continue;
                table->DeleteIndex(declared.Name);
            }
            table->AddIndex(declared.Name, declared.Fields, declared.Descending ? tw::ixDescending : 0);
            // Deleting and adding change the table's indexes, so the definitions are read again
            // before the next one is looked up.
            defs.Update();
        }
    } catch (const std::exception& e) {
        log_.AddLog(1, "Index " + std::string(name) + "." + (current ? current->Name : "") + " not renewed: " + e.what());
    }
}

// Keeps one row per key: a found row is edited, otherwise a new one is appended with its key.
// Locate makes the found row the current one, which is what Edit then works on. False means that
// nothing was stored.
bool Tdm::WriteSysValue(const std::string& key, const std::string& value)
{
    // The key column would store a longer key cut, under a name no reader asks for.
    if (key.size() > static_cast<size_t>(SysregFields[0].Size)) {
        log_.AddLog(1, "State key longer than " + std::to_string(SysregFields[0].Size) + " bytes not stored: " + key);
        return false;
    }
    try {
        if (sysreg.Locate("syskey", {tw::Variant(key)}, 0)) {
            sysreg.Edit();
        } else {
            sysreg.Append();
            sysreg.FieldByName("syskey")->SetAsString(key);
        }
        sysreg.FieldByName("sysval")->SetAsString(value);
        sysreg.Post();
        return true;
    } catch (const tw::Exception&) {
        // A record left in edit or insert would be posted again, and fail again, by every later
        // search of the table.
        tw::CancelQuietly(sysreg);
        return false;
    }
}

// An empty text stands for a missing key, an empty value and a failed read alike.
std::string Tdm::ReadSysValue(const std::string& key)
{
    try {
        if (sysreg.Locate("syskey", {tw::Variant(key)}, 0)) return sysreg.FieldByName("sysval")->AsString();
    } catch (const tw::Exception&) {
    }
    return {};
}

// ---------------------------------------------------------------------------------------------
// The data module's operations

namespace {

// A parameter's value: a text or a number.
class Value {
public:
    Value(std::string_view text) : text_(text) {}
    Value(const std::string& text) : text_(text) {}
    Value(const char* text) : text_(text) {}
    Value(int32_t number) : number_(number), isNumber_(true) {}
    void BindTo(tw::TParam& param) const
    {
        if (isNumber_)
            param.SetAsInteger(number_);
        else
            param.SetAsString(std::string(text_));
    }

private:
    // Only a view of the text is kept, so the string must live until BindTo has run. Temporaries
    // written in a call's argument list, such as ItemFeedId(feedId), last until that whole call is
    // done, which is long enough for SetStatement, OpenRows and Execute.
    std::string_view text_;
    int32_t number_ = 0;
    bool isNumber_ = false;
};

using Values = std::initializer_list<std::pair<std::string_view, Value>>;

// Gives the query its statement with the parameters bound.
void SetStatement(vellum::TVellumQuery& query, const std::string& sql, Values values = {})
{
    // The statement goes in first, because the parameters looked up by name on the next line are
    // those of its text.
    query.SQL().SetText(sql);
    for (const auto& [name, value] : values) value.BindTo(query.Params().ParamByName(name));
}

// The statement's result, opened on a query of its own. Live: the rows are read through the
// table at once and not edited, where a result with a memo column would be a copy of them.
std::unique_ptr<vellum::TVellumQuery> OpenRows(const std::string& sql, Values values = {})
{
    auto query = std::make_unique<vellum::TVellumQuery>();
    query->RequestLive = true;
    SetStatement(*query, sql, values);
    query->Open();
    return query;
}

// The statement of a walk up the folder chain, prepared at its first step and run again for
// each next folder; it lets go of cats when the walk ends.
class FolderStep {
public:
    explicit FolderStep(const char* sql)
    {
        query_.RequestLive = true;
        query_.SQL().SetText(sql);
    }
    // The folder's row, current until the next step; Eof when there is none.
    vellum::TVellumQuery& Open(const std::string& folderKey)
    {
        // The result of the last step is closed before the new key is bound, so a reference to the
        // earlier row must not be read after this. Preparing happens once, and later steps only
        // bind and run.
        query_.Close();
        if (!query_.Prepared()) query_.Prepare();
        query_.Params().ParamByName("treeid").SetAsString(folderKey);
        query_.Open();
        return query_;
    }

private:
    vellum::TVellumQuery query_;
};

// Runs the statements in order on one query of its own, each with the parameters it names; the
// first that fails ends the run.
void Execute(std::initializer_list<std::string> statements, Values values = {})
{
    vellum::TVellumQuery query;
    for (const std::string& sql : statements) {
        query.SQL().SetText(sql);
        // FindParam passes over values that a statement does not name. SetFeedFavourite relies on
        // this: it gives flag, id and feedid, of which the first statement uses only flag and id.
        for (const auto& [name, value] : values)
            if (tw::TParam* param = query.Params().FindParam(name)) value.BindTo(*param);
        query.ExecSQL();
    }
}

std::string Id(int32_t id) { return std::to_string(id); }

// fdata keeps the feed id as decimal text.
std::string ItemFeedId(int32_t feedId) { return std::to_string(feedId); }

// Runs the statement once for each feed, its :feedid the feed's id as fdata keeps it. An IN
// list is no help on fdata's text column: IN compares texts ignoring case, which the feedid
// index does not serve, so every row would be read; an equality finds each feed's rows through
// the index.
void ExecuteForItemFeeds(const std::string& sql, std::span<const int32_t> feedIds, Values values = {})
{
    vellum::TVellumQuery query;
    // The values common to all feeds are bound once and stay; the loop changes feedid alone. The
    // statement therefore must contain :feedid.
    SetStatement(query, sql, values);
    for (const int32_t feedId : feedIds) {
        query.Params().ParamByName("feedid").SetAsString(ItemFeedId(feedId));
        query.ExecSQL();
    }
}

// "3,5": ids as the list of an IN.
std::string IdList(std::span<const int32_t> ids)
{
    // An empty list gives an empty text and would make "IN ()", so the callers leave before they
    // build a statement from one. The ids are plain numbers, which is why they can stand in the
    // SQL text itself.
    std::string list;
    for (int32_t id : ids) {
        if (!list.empty()) list += ',';
        list += Id(id);
    }
    return list;
}

std::string Text(vellum::TVellumQuery& row, const char* field) { return row.FieldByName(field)->AsString(); }

int32_t Integer(vellum::TVellumQuery& row, const char* field)
{
    // Read as 64 bits and held within 32: a datalen of 3000000000 comes out as 2147483647 instead
    // of wrapping to a negative number.
    const int64_t value = row.FieldByName(field)->AsLargeInt();
    return static_cast<int32_t>(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX));
}

// The state key that keeps a root node's list position; "" for another key.
std::string RootPositionKey(std::string_view nodeKey)
{
    // "F" gives "rootfpos" and "V" gives "rootvpos". A longer key such as "F12" is a folder with a
    // row in cats and gives "", as does an empty key.
    if (nodeKey.size() != 1 || std::string_view("FVMAL").find(nodeKey[0]) == std::string_view::npos) return {};
    return "root" + std::string(1, static_cast<char>(nodeKey[0] - 'A' + 'a')) + "pos";
}

void FillMsgInfo(vellum::TVellumQuery& row, MsgInfo& info)
{
    info.Id = Integer(row, "id");
    info.Title = Text(row, "title");
    info.FolderKey = Text(row, "treeid");
    // The item's feed id is stored as text; one that is not a number becomes 0.
    info.FeedId = SettingInteger(Text(row, "feedid")).value_or(0);
    info.Link = Text(row, "link");
    info.Description = Text(row, "description");
    info.Author = Text(row, "author");
    info.GetDate = Text(row, "getdate");
    info.PubDate = Text(row, "pubdate");
    info.DataLen = Integer(row, "datalen");
    info.Readed = Text(row, "readed");
    info.Marked = Text(row, "marked");
}

// Silent writers and readers: what read gives, or failed when a platform error ends it.
template <class T, class F> T Quietly(T failed, F&& read)
{
    // Only tw::Exception and what derives from it is caught; other exceptions pass through to the
    // caller. The value given as failed fixes the return type, hence int32_t{0} or std::string()
    // at the calls.
    try {
        return std::forward<F>(read)();
    } catch (const tw::Exception&) {
        return failed;
    }
}

} // namespace

// Runs the write and gives true, or logs the failure at level 2, which also makes ReaderLog show
// an error dialog. Methods that must stay silent use Quietly instead. The text before the
// exception's message is looked up under errorKey.
template <class F> bool Tdm::Logged(std::string_view errorKey, F&& write)
{
    try {
        std::forward<F>(write)();
        return true;
    } catch (const tw::Exception& e) {
        log_.AddLog(2, state_.Texts.Text(errorKey) + "\r\r" + e.what());
        return false;
    }
}

// Stores the feed's id as a number, as fdeleted has it. The checksum is widened to 32 bits because
// Value takes texts and 32-bit numbers only.
bool Tdm::AddDeletedItem(int32_t feedId, uint16_t titleChecksum)
{
    return Logged("err14", [&] {
        Execute({"INSERT INTO fdeleted (feedid,tcrc) VALUES (:feedid,:tcrc)"},
                {{"feedid", feedId}, {"tcrc", int32_t{titleChecksum}}});
    });
}

// Records the feeds as deleted first, then removes their items, their entries in fselect, their
// own rows and their remembered checksums. The feeds rows go after the items, so if deleting items
// fails, the feed's row is still there. After a failure the feeds that still have a row are taken
// off the record again. No feeds at all counts as success.
bool Tdm::DeleteFeeds(std::span<const int32_t> feedIds)
{
    if (feedIds.empty()) return true;
    const std::string ids = IdList(feedIds);
    // Before the rows go: a worker fetching one of the feeds stores nothing for it from here on.
    state_.DeletedFeeds.Record(feedIds);
    const bool deleted = Logged("err14", [&] {
        ExecuteForItemFeeds("DELETE FROM fdata WHERE feedid=:feedid", feedIds);
        Execute({"DELETE FROM fselect WHERE feedid IN (" + ids + ")", "DELETE FROM feeds WHERE id IN (" + ids + ")",
                 "DELETE FROM fdeleted WHERE feedid IN (" + ids + ")"});
    });
    // A feed whose row stayed stays in the tree, and what its next fetch brings is stored.
    if (!deleted) {
        Quietly(false, [&] {
            vellum::TVellumQuery query;
            // Asks the table which feeds are still there, as the run may have stopped before or
            // after the feeds rows went. Should this query fail too, the feeds stay recorded as
            // deleted.
            query.SQL().SetText("SELECT id FROM feeds WHERE id IN (" + ids + ")");
            query.Open();
            for (; !query.Eof(); query.Next()) state_.DeletedFeeds.Forget(query.FieldByName("id")->AsInteger());
            return true;
        });
    }
    return deleted;
}

bool Tdm::DeleteFolders(std::span<const std::string> folderKeys)
{
    if (folderKeys.empty()) return true;
    return Logged("err145", [&] {
        std::string list;
        // Builds one parameter per key, ":k0,:k1" for two folders, and the loop further down binds
        // them under the same names. Keys are texts and so are bound rather than written into the
        // statement. Only rows of cats are removed, not the feeds or items filed under them.
        for (size_t i = 0; i < folderKeys.size(); ++i) list += (i ? ",:k" : ":k") + std::to_string(i);
        vellum::TVellumQuery query;
        SetStatement(query, "DELETE FROM cats WHERE treeid IN (" + list + ")");
        for (size_t i = 0; i < folderKeys.size(); ++i)
            query.Params().ParamByName("k" + std::to_string(i)).SetAsString(folderKeys[i]);
        query.ExecSQL();
    });
}

// A feed's folder is kept both in its own row and in each of its items. This changes the items,
// MoveFeed the feed's row; a complete move takes both calls.
bool Tdm::MoveFeedItems(int32_t feedId, const std::string& folderKey)
{
    return Logged("err13", [&] {
        Execute({"UPDATE fdata SET treeid=:treeid WHERE feedid=:feedid"},
                {{"treeid", folderKey}, {"feedid", ItemFeedId(feedId)}});
    });
}

bool Tdm::MoveFeed(int32_t feedId, const std::string& folderKey)
{
    return Logged("err12", [&] {
        Execute({"UPDATE feeds SET treeid=:treeid WHERE id=:id"}, {{"treeid", folderKey}, {"id", feedId}});
    });
}

// Changes this one row; the levels stored for folders beneath it stay as they are.
bool Tdm::MoveFolder(const std::string& folderKey, const std::string& parentKey, int32_t level)
{
    return Logged("err3", [&] {
        Execute({"UPDATE cats SET parent=:parent,lvl=:lvl WHERE treeid=:treeid"},
                {{"parent", parentKey}, {"lvl", level}, {"treeid", folderKey}});
    });
}

bool Tdm::SetFolderExpanded(const std::string& folderKey, bool expanded)
{
    return Logged("err2", [&] {
        Execute({"UPDATE cats SET expa=:expa WHERE treeid=:treeid"},
                {{"expa", int32_t{BoolToInt(expanded)}}, {"treeid", folderKey}});
    });
}

bool Tdm::RenameFolder(const std::string& folderKey, const std::string& title)
{
    const bool renamed = Logged("err3", [&] {
        Execute({"UPDATE cats SET title=:title WHERE treeid=:treeid"}, {{"title", title}, {"treeid", folderKey}});
    });
    // The number in the title cache is the key without its first letter, "F12" giving 12. The test
    // for an empty key comes first because substr(1) on an empty text would throw. The cache
    // follows only a successful write, so it keeps agreeing with the table.
    if (renamed && !folderKey.empty())
        if (const auto number = SettingInteger(std::string_view(folderKey).substr(1, 50)))
            SetFolderTitle(*number, title);
    ui_.ShowNode(title);
    return renamed;
}

bool Tdm::RenameFeed(int32_t feedId, const std::string& title)
{
    const bool renamed =
        Logged("err13", [&] { Execute({"UPDATE feeds SET title=:title WHERE id=:id"}, {{"title", title}, {"id", feedId}}); });
    if (renamed) SetFeedTitle(feedId, title);
    ui_.ShowNode(title);
    return renamed;
}

bool Tdm::SetFolderNotify(const std::string& folderKey, const std::string& soundFile, bool allowPopup)
{
    return Logged("err3", [&] {
        vellum::TVellumQuery query;
        query.RequestLive = true;
        SetStatement(query, "SELECT * FROM cats WHERE treeid=:treeid", {{"treeid", folderKey}});
        query.Open();
        // When there is no such folder nothing is written, and Logged still returns true, as
        // nothing failed.
        if (query.RecordCount() != 1) return;
        query.Edit();
        query.FieldByName("snd")->SetAsString(soundFile);
        query.FieldByName("allowpop")->SetAsString(BoolToYN(allowPopup));
        query.Post();
    });
}

// Turns two comma-separated lists into ids and keys and silently drops every entry that does not
// have the expected form. "3,,x,5" gives 3 and 5; "'F12','F','V'" gives F12 alone, since a key
// needs an F and at least one digit. What is left can be bound or written into statements by the
// group methods.
GroupRows GroupRowsOf(bool every, std::string_view feedIds, std::string_view quotedFolderKeys)
{
    GroupRows rows;
    rows.Every = every;
    auto fields = [](std::string_view list, auto&& take) {
        while (!list.empty()) {
            const size_t comma = list.find(',');
            // For the last entry comma is npos, and substr then takes all that remains.
            take(list.substr(0, comma));
            if (comma == std::string_view::npos) break;
            list.remove_prefix(comma + 1);
        }
    };
    fields(feedIds, [&](std::string_view id) {
        if (id.empty() || id.find_first_not_of("0123456789") != std::string_view::npos) return;
        if (const std::optional<int32_t> number = SettingInteger(id); number && *number > 0)
            rows.FeedIds.push_back(*number);
    });
    fields(quotedFolderKeys, [&](std::string_view key) {
        if (key.size() >= 2 && key.front() == '\'' && key.back() == '\'') key = key.substr(1, key.size() - 2);
        if (key.size() < 2 || key[0] != 'F' || key.find_first_not_of("0123456789", 1) != std::string_view::npos)
            return;
        rows.FolderKeys.emplace_back(key);
    });
    return rows;
}

namespace {

// " WHERE id IN (3,7)", or nothing for every row.
std::string FeedCondition(const GroupRows& rows)
{
    return rows.Every ? std::string() : " WHERE id IN (" + IdList(rows.FeedIds) + ")";
}

// " WHERE treeid IN (:k0,:k1)", or nothing for every row; BindFolderKeys fills the keys.
std::string FolderCondition(const GroupRows& rows)
{
    if (rows.Every) return {};
    std::string list;
    for (size_t i = 0; i < rows.FolderKeys.size(); ++i) list += (i ? ",:k" : ":k") + std::to_string(i);
    return " WHERE treeid IN (" + list + ")";
}

void BindFolderKeys(vellum::TVellumQuery& query, const GroupRows& rows)
{
    if (rows.Every) return;
    for (size_t i = 0; i < rows.FolderKeys.size(); ++i)
        query.Params().ParamByName("k" + std::to_string(i)).SetAsString(rows.FolderKeys[i]);
}

// A sound or a layout: a memo value, or an empty text.
void BindMemo(tw::TParam& param, const std::string& value)
{
    if (value.empty())
        param.SetAsString(value);
    else
        param.SetAsMemo(value);
}

// Sets the column of the group's feeds (or folders) to the value bind gives the parameter :v;
// nothing when the group reaches no row of that table.
template <class Bind>
void UpdateGroup(const GroupRows& rows, bool folders, std::string_view column, Bind&& bind)
{
    // Leaves before a statement with an empty IN list could arise. For folders, Every is enough
    // without any keys; for feeds at least one id must be listed, even with Every. The column name
    // goes into the SQL text, so it has to be a constant of the code, as at all calls here.
    if (folders ? rows.FolderKeys.empty() && !rows.Every : rows.FeedIds.empty()) return;
    vellum::TVellumQuery query;
    SetStatement(query, std::string(folders ? "UPDATE cats SET " : "UPDATE feeds SET ") + std::string(column) + "=:v" +
                            (folders ? FolderCondition(rows) : FeedCondition(rows)));
    if (folders) BindFolderKeys(query, rows);
    bind(query.Params().ParamByName("v"));
    query.ExecSQL();
}

} // namespace

// Each property is optional, and one that is not set leaves its column untouched. Feeds are
// handled before folders, and the period is skipped for folders because cats has no dperiod
// column. The first failure ends the run and is logged.
bool Tdm::SetGroupProperties(const GroupRows& rows, const GroupChange& change)
{
    return Logged("err17", [&] {
        for (const bool folders : {false, true}) {
            if (change.AllowPop)
                UpdateGroup(rows, folders, "allowpop",
                            [&](tw::TParam& v) { v.SetAsString(BoolToYN(*change.AllowPop)); });
            if (change.Sound)
                UpdateGroup(rows, folders, "snd", [&](tw::TParam& v) { BindMemo(v, *change.Sound); });
            if (change.Period && !folders)
                UpdateGroup(rows, folders, "dperiod", [&](tw::TParam& v) { v.SetAsInteger(*change.Period); });
        }
    });
}

bool Tdm::SetGroupLayout(const GroupRows& rows, const std::string& layout)
{
    return Quietly(false, [&] {
        for (const bool folders : {false, true})
            UpdateGroup(rows, folders, "fil", [&](tw::TParam& v) { v.SetAsMemo(layout); });
        return true;
    });
}

// The flag is written to the feed and then to all its items, whose own copy is what SetReadState
// selects by.
bool Tdm::SetFeedFavourite(int32_t feedId, const std::string& flag)
{
    return Quietly(false, [&] {
        Execute({"UPDATE feeds SET isfav=:flag WHERE id=:id", "UPDATE fdata SET isfav=:flag WHERE feedid=:feedid"},
                {{"flag", flag}, {"id", feedId}, {"feedid", ItemFeedId(feedId)}});
        return true;
    });
}

bool Tdm::SetFeedsActive(std::span<const int32_t> feedIds, const std::string& flag)
{
    // An empty list gives false here, unlike in DeleteFeeds, where it gives true.
    if (feedIds.empty()) return false;
    const std::string ids = IdList(feedIds);
    return Quietly(false, [&] {
        Execute({"UPDATE feeds SET active=:flag WHERE id IN (" + ids + ")"}, {{"flag", flag}});
        ExecuteForItemFeeds("UPDATE fdata SET active=:flag WHERE feedid=:feedid", feedIds, {{"flag", flag}});
        return true;
    });
}

bool Tdm::SetReadState(ReadSelector selector, const std::string& flag)
{
    // The selector is used as an index, so this order must stay that of the ReadSelector values.
    // Only the first condition names :opposite; for the others Execute finds no such parameter and
    // leaves the value out.
    static constexpr const char* Conditions[] = {"readed=:opposite", "active='Y'", "marked='Y'", "isfav='Y'"};
    const std::string opposite = flag == "Y" ? "N" : "Y";
    return Quietly(false, [&] {
        Execute({std::string("UPDATE fdata SET readed=:flag WHERE ") + Conditions[static_cast<size_t>(selector)]},
                {{"flag", flag}, {"opposite", opposite}});
        return true;
    });
}

bool Tdm::SetReadState(std::span<const int32_t> itemIds, const std::string& flag)
{
    if (itemIds.empty()) return false;
    return Quietly(false, [&] {
        Execute({"UPDATE fdata SET readed=:flag WHERE id IN (" + IdList(itemIds) + ")"}, {{"flag", flag}});
        return true;
    });
}

// Only items in the opposite state are touched, so changed is the number that really switched: for
// a feed of 10 items with 4 unread, the flag "Y" gives 4. It is 0 after a failure.
bool Tdm::SetFeedReadState(int32_t feedId, const std::string& flag, int32_t& changed)
{
    changed = 0;
    const std::string opposite = flag == "Y" ? "N" : "Y";
    return Quietly(false, [&] {
        vellum::TVellumQuery query;
        SetStatement(query, "UPDATE fdata SET readed=:flag WHERE feedid=:feedid AND readed=:opposite",
                     {{"flag", flag}, {"feedid", ItemFeedId(feedId)}, {"opposite", opposite}});
        query.ExecSQL();
        changed = query.RowsAffected();
        return true;
    });
}

bool Tdm::SetFeedCounts(int32_t feedId, int32_t total, int32_t unread)
{
    return Quietly(false, [&] {
        Execute({"UPDATE feeds SET cnt=:cnt,cntn=:cntn WHERE id=:id"}, {{"cnt", total}, {"cntn", unread}, {"id", feedId}});
        return true;
    });
}

bool Tdm::ClearFeedCounts()
{
    return Quietly(false, [&] {
        // The condition spares rows whose counts are already 0 a needless write.
        Execute({"UPDATE feeds SET cnt=0,cntn=0 WHERE cnt<>0 OR cntn<>0"});
        return true;
    });
}

namespace {

// Each value of the column that the statement gives as "v", once, as text.
template <class F> void ForEachValue(const char* sql, F&& each)
{
    vellum::TVellumQuery query;
    query.SQL().SetText(sql);
    query.Open();
    for (; !query.Eof(); query.Next()) each(query.FieldByName("v")->AsString());
}

} // namespace

// Makes sure that a new feed does not get an id that rows of an older feed still use, which would
// hand it that feed's items. It finds the highest id named in any of the four tables and sets it
// as the last one given out for feeds: with 7 in feeds and 12 left in fdata, it sets 12.
bool Tdm::KeepNamedFeedIds()
{
    return Quietly(false, [&] {
        // Item rows keep their feed's id as text.
        int64_t highest = 0;
        const auto take = [&](const std::string& id) { highest = std::max<int64_t>(highest, SettingInteger(id).value_or(0)); };
        // MAX would compare texts here and put "9" above "10", so each different value is read and
        // compared as a number. The other tables hold numbers and can use MAX.
        ForEachValue("SELECT DISTINCT feedid AS v FROM fdata", take);
        ForEachValue("SELECT MAX(feedid) AS v FROM fselect", take);
        ForEachValue("SELECT MAX(feedid) AS v FROM fdeleted", take);
        ForEachValue("SELECT MAX(id) AS v FROM feeds", take);
        if (highest <= 0) return true;
        // The table is closed again only if it was closed before, as others may be using it open.
        const bool wasActive = feeds.Active();
        feeds.Open();
        feeds.SetLastAutoinc(feeds.FieldByName("id")->FieldNo() - 1, highest);
        if (!wasActive) feeds.Close();
        return true;
    });
}

// Finds the highest number among folder keys, "F12" counting as 12. The bare "F" and keys with
// another first letter are passed over. Parents, feeds and items are searched too, because they
// can still name a folder that has no row in cats any more. The result is 0 when there is none or
// a read fails.
int32_t Tdm::HighestNamedFolderNumber()
{
    return Quietly(int32_t{0}, [&] {
        int32_t highest = 0;
        const auto take = [&](const std::string& key) {
            if (key.size() >= 2 && key[0] == 'F') highest = std::max(highest, SettingInteger(key.substr(1)).value_or(0));
        };
        ForEachValue("SELECT DISTINCT treeid AS v FROM cats", take);
        ForEachValue("SELECT DISTINCT parent AS v FROM cats", take);
        ForEachValue("SELECT DISTINCT treeid AS v FROM feeds", take);
        ForEachValue("SELECT DISTINCT treeid AS v FROM fdata", take);
        return highest;
    });
}

bool Tdm::SetFeedListPos(int32_t feedId, int32_t itemId)
{
    return Quietly(false, [&] {
        Execute({"UPDATE feeds SET listpos=:listpos WHERE id=:id"}, {{"listpos", itemId}, {"id", feedId}});
        return true;
    });
}

bool Tdm::SetFolderListPos(const std::string& nodeKey, int32_t itemId)
{
    // Root nodes keep their position in sysreg, under a key such as "rootfpos"; a folder keeps it
    // in its cats row. GetFolderListPos makes the same split, so the two must change together.
    if (const std::string key = RootPositionKey(nodeKey); !key.empty()) {
        WriteSysValue(key, Id(itemId));
        return true;
    }
    return Quietly(false, [&] {
        Execute({"UPDATE cats SET listpos=:listpos WHERE treeid=:treeid"}, {{"listpos", itemId}, {"treeid", nodeKey}});
        return true;
    });
}

bool Tdm::SetFeedLayout(int32_t feedId, const std::string& layout)
{
    return Quietly(false, [&] {
        vellum::TVellumQuery query;
        SetStatement(query, "UPDATE feeds SET fil=:fil WHERE id=:id", {{"id", feedId}});
        // The layout is bound apart from the other values, because Value can bind a text or a
        // number but not a memo.
        query.Params().ParamByName("fil").SetAsMemo(layout);
        query.ExecSQL();
        return true;
    });
}

bool Tdm::SetFolderLayout(const std::string& folderKey, const std::string& layout)
{
    return Quietly(false, [&] {
        vellum::TVellumQuery query;
        SetStatement(query, "UPDATE cats SET fil=:fil WHERE treeid=:treeid", {{"treeid", folderKey}});
        query.Params().ParamByName("fil").SetAsMemo(layout);
        query.ExecSQL();
        return true;
    });
}

int64_t Tdm::CountRows(CountTable table, CountCondition condition)
{
    // Both enums serve as indexes, so these lists must keep their order. deleted and readed are
    // columns of fdata alone, active one of feeds and fdata, so a condition has to be paired with
    // a table that has its column.
    static constexpr const char* Tables[] = {"cats", "feeds", "fdata"};
    static constexpr const char* Conditions[] = {"", "WHERE deleted='N'", "WHERE readed='N'", "WHERE active='Y'"};
    return Quietly(int64_t{0}, [&] {
        const auto query = OpenRows(std::string("SELECT count(*) AS cnt FROM ") + Tables[static_cast<size_t>(table)] +
                                    " " +
                                Conditions[static_cast<size_t>(condition)]);
        return query->FieldByName("cnt")->AsLargeInt();
    });
}

// Looks among the direct children of parentKey only and takes the first match. An empty text means
// either that there is none or that the read failed.
std::string Tdm::FindFolderByTitle(const std::string& parentKey, const std::string& title)
{
    return Quietly(std::string(), [&] {
        const auto query = OpenRows("SELECT treeid FROM cats WHERE parent=:parent AND title=:title",
                     {{"parent", parentKey}, {"title", title}});
        return query->Eof() ? std::string() : Text(*query, "treeid");
    });
}

// Gives 0 both when no feed has the address and when the search fails. The quick lookup comes
// first; the walk compares keys made by FeedAddressKey on both sides, so each stored address is
// brought to the same form as the one sought.
int32_t Tdm::FindFeedByURL(const std::string& url)
{
    const std::string address = FeedAddress(url);
    return Quietly(int32_t{0}, [&] {
        // The address as it is stored finds its row through the index; one stored with its scheme
        // or host in another case, or with blanks around it, only by a walk of the feeds.
        if (const auto query = OpenRows("SELECT id FROM feeds WHERE url=:url", {{"url", address}}); !query->Eof())
            return Integer(*query, "id");
        const std::string key = FeedAddressKey(address);
        for (const auto rows = OpenRows("SELECT id,url FROM feeds"); !rows->Eof(); rows->Next())
            if (FeedAddressKey(Text(*rows, "url")) == key) return Integer(*rows, "id");
        return 0;
    });
}

bool Tdm::GetFeedFavourite(int32_t feedId, std::string& flag)
{
    // The default is set before the read. A feed without a row leaves it standing and still
    // returns true; false means that the read failed. The list position methods below work in the
    // same way with 0.
    flag = "N";
    return Quietly(false, [&] {
        const auto query = OpenRows("SELECT id,isfav FROM feeds WHERE id=:id", {{"id", feedId}});
        if (!query->Eof()) flag = Text(*query, "isfav");
        return true;
    });
}

bool Tdm::GetFeedListPos(int32_t feedId, int32_t& itemId)
{
    itemId = 0;
    return Quietly(false, [&] {
        const auto query = OpenRows("SELECT id,listpos FROM feeds WHERE id=:id", {{"id", feedId}});
        if (!query->Eof()) itemId = Integer(*query, "listpos");
        return true;
    });
}

bool Tdm::GetFolderListPos(const std::string& nodeKey, int32_t& itemId)
{
    itemId = 0;
    if (const std::string key = RootPositionKey(nodeKey); !key.empty()) {
        // sysreg keeps the position as text; a missing or unreadable value counts as 0.
        itemId = SettingInteger(ReadSysValue(key)).value_or(0);
        return true;
    }
    return Quietly(false, [&] {
        const auto query = OpenRows("SELECT treeid,listpos FROM cats WHERE treeid=:treeid", {{"treeid", nodeKey}});
        if (!query->Eof()) itemId = Integer(*query, "listpos");
        return true;
    });
}

namespace {

// The count of the statement's field x into count; false when it failed (count stays 0).
bool CountInto(const std::string& sql, int32_t& count, Values values = {})
{
    count = 0;
    return Quietly(false, [&] {
        const auto query = OpenRows(sql, values);
        // A count(*) without grouping gives one row even when nothing matches, so no test for Eof
        // is needed.
        count = Integer(*query, "x");
        return true;
    });
}

} // namespace

bool Tdm::GetFeedItemCounts(int32_t feedId, int32_t& total, int32_t& unread)
{
    const std::string feed = ItemFeedId(feedId);
    const bool counted = CountInto("SELECT count(*) as x FROM fdata WHERE feedid=:feedid", total, {{"feedid", feed}});
    // The unread count is made even when the total failed: counted stands last, so && cannot skip
    // this call. The result is true only if both went through, and a count that failed is 0.
    return CountInto("SELECT count(*) as x FROM fdata WHERE feedid=:feedid AND readed='N'", unread,
                     {{"feedid", feed}}) &&
           counted;
}

bool Tdm::GetMarkedCounts(int32_t& total, int32_t& unread)
{
    const bool counted = CountInto("SELECT count(*) as x FROM fdata WHERE marked='Y'", total);
    return CountInto("SELECT count(*) as x FROM fdata WHERE marked='Y' AND readed='N'", unread) && counted;
}

std::string Tdm::GetFeedLayout(int32_t feedId)
{
    return Quietly(std::string(), [&] {
        const auto query = OpenRows("SELECT fil FROM feeds WHERE id=:id", {{"id", feedId}});
        return query->Eof() ? std::string() : Text(*query, "fil");
    });
}

std::string Tdm::GetFolderLayout(const std::string& folderKey)
{
    return Quietly(std::string(), [&] {
        const auto query = OpenRows("SELECT fil FROM cats WHERE treeid=:treeid", {{"treeid", folderKey}});
        return query->Eof() ? std::string() : Text(*query, "fil");
    });
}

// Takes any data set positioned on a feeds row, a table as well as a query. The counts and the
// last result are handed on as text; the period is given both ways, as text in Period and as a
// number in PeriodNum. r1, r2 and r3 become the login flag, user and password.
void ReadFeedFields(const tw::TDataSet& row, FeedInfo& info)
{
    auto text = [&](std::string_view field) { return row.FieldByName(field)->AsString(); };
    info.Url = text("url");
    info.Title = text("title");
    info.Language = text("language");
    info.FolderKey = text("treeid");
    info.Link = text("link");
    info.LastGet = text("lastget");
    info.LastResult = text("lastresult");
    info.Description = text("description");
    info.Encoding = text("encoding");
    info.Charsets = text("charsets");
    info.Active = text("active");
    info.IsFav = text("isfav");
    info.Cnt = text("cnt");
    info.Cntn = text("cntn");
    info.Copyright = text("copyright");
    info.Period = text("dperiod");
    info.RegDate = text("regdate");
    info.NeedsLogin = IsTrue(text("r1"));
    info.LoginUser = text("r2");
    info.LoginPassword = text("r3");
    info.AllowPop = text("allowpop");
    info.Sound = text("snd");
    info.PeriodNum = row.FieldByName("dperiod")->AsInteger();
    info.ErrorCount = row.FieldByName("ecnt")->AsInteger();
}

bool Tdm::ReadFeedInfo(int32_t feedId, FeedInfo& info)
{
    return Quietly(false, [&] {
        const auto row = OpenRows("SELECT * FROM feeds WHERE id=:id", {{"id", feedId}});
        // A feed without a row leaves info as the caller passed it and still gives true, so true
        // alone does not prove that the feed exists. GetMsgInfo does likewise.
        if (row->Eof()) return true;
        ReadFeedFields(*row, info);
        return true;
    });
}

bool Tdm::GetMsgInfo(int32_t itemId, MsgInfo& info)
{
    return Quietly(false, [&] {
        const auto row = OpenRows("SELECT * FROM fdata WHERE id=:id", {{"id", itemId}});
        if (!row->Eof()) FillMsgInfo(*row, info);
        return true;
    });
}

bool Tdm::GetFolderInfo(const std::string& folderKey, FolderInfo& info)
{
    return Quietly(false, [&] {
        const auto row = OpenRows("SELECT * FROM cats WHERE treeid=:treeid", {{"treeid", folderKey}});
        if (row->Eof()) return true;
        // Filled in only when the folder was found; a caller that passes an empty FolderInfo can
        // tell by it whether there was a row.
        info.FolderKey = folderKey;
        info.Title = Text(*row, "title");
        info.Sound = Text(*row, "snd");
        info.Layout = Text(*row, "fil");
        info.LayoutFlag = Integer(*row, "fila");
        info.AllowPop = Text(*row, "allowpop");
        return true;
    });
}

// Appends up to limit items, newest first, to what items already holds. Items fetched together
// share a getdate, so the id decides among them and the order stays the same from call to call.
// After a failed read the items added so far remain in the list.
bool Tdm::ReadNewestItems(const ItemSelection& selection, int32_t limit, std::vector<MsgInfo>& items)
{
    if (limit < 1) return true;
    return Quietly(false, [&] {
        vellum::TVellumQuery rows;
        switch (selection.Of) {
        case ItemSelection::Kind::All:
            SetStatement(rows, "SELECT * FROM fdata ORDER BY getdate DESC,id DESC");
            break;
        case ItemSelection::Kind::Feed:
            SetStatement(rows, "SELECT * FROM fdata WHERE feedid=:feedid ORDER BY getdate DESC,id DESC",
                         {{"feedid", ItemFeedId(selection.FeedId)}});
            break;
        case ItemSelection::Kind::Folder:
            SetStatement(rows, "SELECT * FROM fdata WHERE treeid=:treeid ORDER BY getdate DESC,id DESC",
                         {{"treeid", selection.FolderKey}});
            break;
        case ItemSelection::Kind::Marked:
            SetStatement(rows, "SELECT * FROM fdata WHERE marked='Y' ORDER BY getdate DESC,id DESC");
            break;
        }
        rows.Open();
        for (int32_t read = 0; read < limit && !rows.Eof(); ++read, rows.Next())
            FillMsgInfo(rows, items.emplace_back());
        return true;
    });
}

// Climbs from the folder to the root and puts each title in front. For F5 "Linux" in F2 "News" in
// the root F, the path is "\Linux", then "\News\Linux", and the one-letter key "F" ends the walk.
// A failed read ends it too and leaves the path built so far; without any step the result is a
// single backslash.
std::string Tdm::GetFolderPath(const std::string& folderKey)
{
    std::string path;
    std::string key = folderKey;
    FolderStep step("SELECT treeid,parent,title FROM cats WHERE treeid=:treeid");
    // The limit on steps ends the walk even when folders name each other as parents in a circle.
    for (int32_t steps = 0; key.size() >= 2 && key != "TOP" && steps < FolderWalkSteps; ++steps) {
        std::string title, parent;
        const bool read = Quietly(false, [&] {
            vellum::TVellumQuery& row = step.Open(key);
            if (!row.Eof()) {
                title = Text(row, "title");
                parent = Text(row, "parent");
            }
            return true;
        });
        if (!read) break;
        path = "\\" + title + path;
        key = std::move(parent);
    }
    return path.empty() ? "\\" : path;
}

// Walks up from the folder and lets the nearest setting decide. The first "Y" or "N" met settles
// whether popups are allowed: a "Y" in F5 outweighs an "N" in its parent F2, and without any
// setting they are allowed. The sound is the first one found that is not empty, looked for
// separately, so the walk goes on after the popup question is settled.
bool Tdm::GetNotifySettings(const std::string& folderKey, std::string& sound)
{
    bool allowed = true, yesSeen = false;
    sound.clear();
    std::string key = folderKey;
    FolderStep step("SELECT treeid,parent,allowpop,snd FROM cats WHERE treeid=:treeid");
    for (int32_t steps = 0; key != "F" && key != "TOP" && steps < FolderWalkSteps; ++steps) {
        std::string allowPop, folderSound;
        bool found = false;
        const bool read = Quietly(false, [&] {
            vellum::TVellumQuery& row = step.Open(key);
            if (!row.Eof()) {
                found = true;
                key = Text(row, "parent");
                allowPop = Text(row, "allowpop");
                folderSound = Text(row, "snd");
            }
            return true;
        });
        // A failed read answers no and gives no sound, whatever the folders read before it said.
        if (!read) {
            sound.clear();
            return false;
        }
        if (!found) break;  // the walk would go on with an empty key and find nothing more
        if (allowPop == "Y") yesSeen = true;
        if (allowed && allowPop == "N" && !yesSeen) allowed = false;
        if (sound.empty() && !folderSound.empty()) sound = folderSound;
    }
    return allowed;
}

// These methods reach only the shared state and never the tables; RenameFeed and RenameFolder
// write the row first and then call them.
void Tdm::SetFeedTitle(int32_t feedId, const std::string& title) { state_.FeedTitles.Set(feedId, title); }
std::string Tdm::GetFeedTitle(int32_t feedId) const { return state_.FeedTitles.Get(feedId); }
void Tdm::SetFolderTitle(int32_t folderNumber, const std::string& title)
{
    state_.FolderTitles.Set(folderNumber, title);
}
std::string Tdm::GetFolderTitle(int32_t folderNumber) const { return state_.FolderTitles.Get(folderNumber); }
void Tdm::SetFeedFailing(int32_t feedId, bool failing) { state_.FeedFailing.Set(feedId, failing); }
bool Tdm::IsFeedFailing(int32_t feedId) const { return state_.FeedFailing.Get(feedId); }

// ---------------------------------------------------------------------------------------------
// Mobile profiles

namespace {

// PUBLIC is a word of the SQL language: the column is named in brackets.
constexpr const char* ProfileColumns = "pname,owner,ptype,pid,ppass,[public]";

bool ReadProfileRows(vellum::TVellumQuery& query, std::vector<MobileProfile>& rows)
{
    rows.clear();
    for (query.First(); !query.Eof(); query.Next()) {
        MobileProfile row;
        row.Name = Text(query, "pname");
        row.Owner = Text(query, "owner");
        row.Kind = Text(query, "ptype");
        row.Id = Text(query, "pid");
        row.Password = Text(query, "ppass");
        row.Public = IsTrue(Text(query, "public"));
        rows.push_back(std::move(row));
    }
    return true;
}

// Compares lengths in bytes with the declared size. It suits text columns only: pdata, a memo, is
// declared with size 0 and would let nothing but an empty value through. A column that is not
// declared gives false.
bool FitsColumn(const std::string& value, std::string_view column)
{
    for (const FieldDecl& field : MprofileFields)
        if (column == field.Name) return value.size() <= static_cast<size_t>(field.Size);
    return false;
}

} // namespace

bool Tdm::AppendProfile(const MobileProfile& profile, const std::string& stamp)
{
    // The flag is held in a variable of its own because the values bound below are only views of
    // their texts.
    const std::string flag = BoolToYN(profile.Public);
    const std::pair<std::string_view, const std::string&> values[] = {
        {"pname", profile.Name}, {"owner", profile.Owner},   {"ptype", profile.Kind},
        {"pid", profile.Id},     {"ppass", profile.Password}, {"dlastco", stamp},
    };
    // A value too long for its column is refused before anything is written, so that no identifier
    // or password is stored cut short.
    for (const auto& [column, value] : values)
        if (!FitsColumn(value, column)) return false;
    return Quietly(false, [&] {
        Execute({std::string("INSERT INTO mprofile (") + ProfileColumns +
                 ",dlastco,feedcnt) VALUES (:pname,:owner,:ptype,:pid,:ppass,:pub,:dlastco,0)"},
                {{"pname", profile.Name},
                 {"owner", profile.Owner},
                 {"ptype", profile.Kind},
                 {"pid", profile.Id},
                 {"ppass", profile.Password},
                 {"pub", flag},
                 {"dlastco", stamp}});
        return true;
    });
}

bool Tdm::FindProfiles(const std::string& id, std::vector<MobileProfile>& rows)
{
    rows.clear();
    const bool read = Quietly(false, [&] {
        auto query = OpenRows(std::string("SELECT ") + ProfileColumns + " FROM mprofile WHERE pid=:pid", {{"pid", id}});
        return ReadProfileRows(*query, rows);
    });
    // If the read breaks off midway, the rows gathered so far are dropped, so that a caller never
    // takes part of the list for the whole.
    if (!read) rows.clear();
    return read;
}

bool Tdm::ReadProfiles(std::vector<MobileProfile>& rows)
{
    rows.clear();
    const bool read = Quietly(false, [&] {
        auto query = OpenRows(std::string("SELECT ") + ProfileColumns + " FROM mprofile");
        return ReadProfileRows(*query, rows);
    });
    if (!read) rows.clear();
    return read;
}

bool Tdm::DeleteProfiles(const std::string& id)
{
    return Quietly(false, [&] {
        // Removes all rows with this id, and gives true also when there were none.
        Execute({"DELETE FROM mprofile WHERE pid=:pid"}, {{"pid", id}});
        return true;
    });
}

} // namespace tidewell
