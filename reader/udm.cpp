#include "reader/udm.h"

#include "platform/Exceptions.h"

#include <span>
#include <unistd.h>

namespace tidewell {

namespace {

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

ReaderLog::ReaderLog(const ReaderState& state, const IClock& clock, IUi& ui, std::function<void()> notify)
    : state_(state), clock_(clock), ui_(ui), notify_(std::move(notify))
{
}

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
    std::string line = "[" + Stamp() + " " + std::to_string(gettid()) + "] " + MaskUrlPasswords(text);
    {
        std::lock_guard lock(mutex_);
        lines_.push_back(std::move(line));
        while (lines_.size() > static_cast<size_t>(LogLineLimit)) lines_.pop_front();
        ++written_;
    }
    if (notify_) notify_();
}

std::vector<std::string> ReaderLog::Lines() const
{
    std::lock_guard lock(mutex_);
    return {lines_.begin(), lines_.end()};
}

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
    table.SetIndexName(activeIndex);
}

constexpr FieldDecl CatsFields[] = {
    {"treeid", tw::ftString, 20}, {"lvl", tw::ftInteger}, {"parent", tw::ftString, 20},
    {"title", tw::ftString, 200}, {"cnt", tw::ftInteger}, {"cntn", tw::ftInteger}, {"expa", tw::ftInteger},
    {"listpos", tw::ftInteger}, {"snd", tw::ftMemo}, {"fil", tw::ftMemo}, {"fila", tw::ftInteger},
    {"allowpop", tw::ftString, 1},
};
constexpr IndexDecl CatsIndexes[] = {{"main", "lvl;treeid"}};

constexpr FieldDecl SysregFields[] = {{"syskey", tw::ftString, 20}, {"sysval", tw::ftString, 200}};
constexpr IndexDecl SysregIndexes[] = {{"main", "syskey"}};

constexpr FieldDecl FeedsFields[] = {
    {"id", tw::ftAutoInc}, {"active", tw::ftString, 1}, {"isfav", tw::ftString, 1},
    {"treeid", tw::ftString, 20}, {"title", tw::ftString, 200}, {"encoding", tw::ftString, 12},
    {"url", tw::ftString, 255}, {"link", tw::ftMemo}, {"description", tw::ftMemo},
    {"language", tw::ftString, 5}, {"copyright", tw::ftString, 5}, {"ititle", tw::ftString, 20},
    {"ilink", tw::ftMemo}, {"iurl", tw::ftMemo}, {"idescription", tw::ftMemo}, {"iheight", tw::ftString, 5},
    {"iwidth", tw::ftString, 5}, {"valid", tw::ftString, 1}, {"dperiod", tw::ftInteger},
    {"lastget", tw::ftString, 14}, {"lastresult", tw::ftInteger}, {"cnt", tw::ftInteger},
    {"cntn", tw::ftInteger}, {"regdate", tw::ftString, 14}, {"afilter", tw::ftString, 1},
    {"r1", tw::ftString, 1}, {"r2", tw::ftString, 10}, {"r3", tw::ftString, 20}, {"listpos", tw::ftInteger},
    {"snd", tw::ftMemo}, {"fil", tw::ftMemo}, {"fila", tw::ftInteger}, {"ecnt", tw::ftInteger},
    {"allowpop", tw::ftString, 1},
};
constexpr IndexDecl FeedsIndexes[] = {{"id", "id"}, {"url", "url"}};

constexpr FieldDecl FdataFields[] = {
    {"id", tw::ftAutoInc}, {"feedid", tw::ftString, 20}, {"treeid", tw::ftString, 20},
    {"getdate", tw::ftString, 14}, {"tcrc", tw::ftWord}, {"ucrc", tw::ftWord}, {"title", tw::ftString, 200},
    {"link", tw::ftString, 255}, {"description", tw::ftMemo}, {"marked", tw::ftString, 1},
    {"datalen", tw::ftLargeint}, {"deleted", tw::ftString, 1}, {"readed", tw::ftString, 1},
    {"author", tw::ftString, 60}, {"pubdate", tw::ftString, 30}, {"r1", tw::ftString, 1},
    {"r2", tw::ftString, 1}, {"r3", tw::ftString, 10}, {"active", tw::ftString, 1}, {"isfav", tw::ftString, 1},
};
// The news list sorts by a field through the index of its name, descending through the twin
// with "_r" appended.
constexpr IndexDecl FdataIndexes[] = {
    {"id", "id"},
    {"feedid", "feedid"},
    {"feedid_r", "feedid", true},
    {"treeid", "treeid"},
    {"treeid_r", "treeid", true},
    {"getdate", "getdate"},
    {"getdate_r", "getdate", true},
    {"tcrc", "tcrc"},
    {"ucrc", "ucrc"},
    {"title", "title"},
    {"title_r", "title", true},
    {"datalen", "datalen"},
    {"datalen_r", "datalen", true},
    {"marked", "marked"},
    {"deleted", "deleted"},
    {"readed", "readed"},
    {"author", "author"},
    {"author_r", "author", true},
    {"pubdate", "pubdate"},
    {"pubdate_r", "pubdate", true},
    {"main", "feedid;tcrc"},
    {"active", "active"},
    {"isfav", "isfav"},
};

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

} // namespace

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

vellum::TVellumTable* Tdm::TableNamed(std::string_view name)
{
    for (vellum::TVellumTable* table : {&cats, &sysreg, &feeds, &fdata, &fselect, &fdeleted, &mprofile})
        if (table->TableName() == name) return table;
    return nullptr;
}

void Tdm::WriteSysValue(const std::string& key, const std::string& value)
{
    try {
        if (sysreg.Locate("syskey", {tw::Variant(key)}, 0)) {
            sysreg.Edit();
        } else {
            sysreg.Append();
            sysreg.FieldByName("syskey")->SetAsString(key);
        }
        sysreg.FieldByName("sysval")->SetAsString(value);
        sysreg.Post();
    } catch (const tw::Exception&) {
        // A record left in edit or insert would be posted again, and fail again, by every later
        // search of the table.
        try {
            if (sysreg.State() == tw::dsEdit || sysreg.State() == tw::dsInsert) sysreg.Cancel();
        } catch (const tw::Exception&) {
        }
    }
}

std::string Tdm::ReadSysValue(const std::string& key)
{
    try {
        if (sysreg.Locate("syskey", {tw::Variant(key)}, 0)) return sysreg.FieldByName("sysval")->AsString();
    } catch (const tw::Exception&) {
    }
    return {};
}

} // namespace tidewell
