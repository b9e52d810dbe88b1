// Message filters: the immutable filter set, the evaluation of one new item, and filters.dat.
#include "reader/rssglobal.h"

#include "platform/Files.h"
#include "reader/TextView.h"

#include <filesystem>
#include <system_error>

namespace tidewell {

namespace {

// The columns of a filters.dat line: offset and width in bytes.
struct Column {
    size_t Offset;
    size_t Width;
};
// Each column starts where the one before it ends: 1 + 200 = 201, then 201 + 4096 = 4297. Offsets
// count bytes, not characters, and changing one makes filter files already saved read wrongly.
constexpr Column ActiveColumn{0, 1};
constexpr Column TitleColumn{1, 200};
constexpr Column KeywordsColumn{201, 4096};
constexpr Column OccursColumn{4297, 1};
constexpr Column CaseColumn{4298, 1};
constexpr Column AutoMarkColumn{4299, 1};
constexpr Column SpareColumn{4300, 20};
constexpr Column OnlyValidColumn{4320, 1};
constexpr Column PlaySoundColumn{4321, 1};
constexpr Column SoundColumn{4322, 400};
constexpr Column SendMailColumn{4722, 1};
constexpr Column MailColumn{4723, 400};
constexpr Column FidColumn{5123, 4};
// The last column ends at 5123 + 4 = 5127, which has to be the line's full length, because the
// reader drops lines of another length.
static_assert(FidColumn.Offset + FidColumn.Width == FilterLineBytes);

// Replaces as many bytes as it writes, so the line keeps its length and the columns behind stay in
// place. The rest of the column keeps the blanks FilterLine put there.
void PutText(std::string& line, Column column, std::string_view text)
{
    const std::string_view cut = CutUtf8(text, column.Width);
    line.replace(column.Offset, cut.size(), cut);
}

void PutFlag(std::string& line, Column column, bool flag)
{
    line[column.Offset] = flag ? 'Y' : 'N';
}

// Returns a view into the line, valid only as long as the line is. A line shorter than the
// column's offset makes substr throw, which EndLine rules out by checking the length first.
std::string_view Field(std::string_view line, Column column)
{
    return line.substr(column.Offset, column.Width);
}

// Trimming takes off the padding, and with it blanks at either end of the original value.
std::string TextField(std::string_view line, Column column)
{
    return std::string(TrimmedView(Field(line, column)));
}

bool FlagField(std::string_view line, Column column)
{
    return IsTrue(Field(line, column));
}

// The reverse of FilterLine; it expects a line of exactly FilterLineBytes.
TFilter FilterOfLine(std::string_view line)
{
    TFilter filter;
    filter.Active = FlagField(line, ActiveColumn);
    filter.Title = TextField(line, TitleColumn);
    filter.Keywords = TextField(line, KeywordsColumn);
    filter.Occurs = FlagField(line, OccursColumn);
    filter.CaseSensitive = FlagField(line, CaseColumn);
    filter.AutoMark = FlagField(line, AutoMarkColumn);
    filter.Spare = TextField(line, SpareColumn);
    filter.OnlyValid = FlagField(line, OnlyValidColumn);
    filter.PlaySound = FlagField(line, PlaySoundColumn);
    filter.SoundFile = TextField(line, SoundColumn);
    filter.SendMail = FlagField(line, SendMailColumn);
    filter.MailAddress = TextField(line, MailColumn);
    // "  12" gives 12. A column that holds no number gives 0, an id that TFilterSet enters in no
    // slot.
    filter.Fid = SettingInteger(TextField(line, FidColumn)).value_or(0);
    return filter;
}

// Cuts a file's text into lines as it arrives; a line is kept only up to one byte past the
// length a filter line has, so a file of any size reads in bounded memory.
class FilterLineCollector {
public:
    // May be called once per piece of a file: the unfinished line and the CR state live in
    // members, so a piece may end anywhere.
    void Feed(std::string_view chunk)
    {
        for (char c : chunk) {
            // The LF of a CR LF pair belongs to the line end already handled, even when the CR was
            // the last byte of the previous piece.
            if (afterCr_ && c == '\n') {
                afterCr_ = false;
                continue;
            }
            afterCr_ = c == '\r';
            if (c == '\r' || c == '\n') {
                EndLine();
            } else if (line_.size() <= FilterLineBytes) {
                // The test lets a line grow to 5128 bytes, one too many. That extra byte is how
                // EndLine recognizes an overlong line; stopping at 5127 would pass off its
                // beginning as a filter.
                line_ += c;
            }
        }
    }
    // Takes in a last line that has no line end, then moves the list out, so call it once, after
    // the last Feed.
    std::vector<TFilter> Finish()
    {
        if (!line_.empty()) EndLine();
        return std::move(filters_);
    }

private:
    void EndLine()
    {
        // Lines of another length, empty ones included, are skipped without a message, and the
        // lines after them are still read.
        if (line_.size() == FilterLineBytes) filters_.push_back(FilterOfLine(line_));
        line_.clear();
    }

    std::string line_;
    bool afterCr_ = false;
    std::vector<TFilter> filters_;
};

// Whether a keyword stands in the text; the text is lower-cased already unless caseSensitive.
bool KeywordOccurs(std::string_view text, std::string keyword, bool caseSensitive)
{
    // An empty keyword, as between the semicolons of "a;;b", would otherwise be found in every
    // text.
    if (keyword.empty()) return false;
    if (!caseSensitive)
        for (char& c : keyword) c = LowerAscii(c);
    return text.find(keyword) != std::string_view::npos;
}

// Whether one of the filter's keywords stands in the text; keywords end at ";", and what
// follows the last ";" counts as one too.
bool AnyKeywordOccurs(const TFilter& filter, std::string_view text)
{
    // SplitFirst takes the keywords off the front of its argument, hence the copy. "rain;snow"
    // tries "rain", then "snow", and stops at the first hit.
    std::string keywords = filter.Keywords;
    while (!keywords.empty())
        if (KeywordOccurs(text, SplitFirst(keywords, ';'), filter.CaseSensitive)) return true;
    return false;
}

// False for an address with a CR, an LF or "|", which EvaluateFilters then leaves out of the
// recipients. Nothing else is checked, so an empty address passes.
bool IsSafeMailAddress(std::string_view address)
{
    return address.find_first_of("\r\n|") == std::string_view::npos;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// The set

TFilterSet::TFilterSet()
{
    // -1 marks an id without a filter, since 0 is a valid index into the list.
    slots_.fill(-1);
}

TFilterSet::TFilterSet(std::vector<TFilter> filters) : filters_(std::move(filters))
{
    slots_.fill(-1);
    // When two filters share an id, the later one wins the slot. Both stay in the list, as does a
    // filter whose id is outside 1 to MaxFilters; such a filter just cannot be found by id.
    for (size_t i = 0; i < filters_.size(); ++i)
        if (filters_[i].Fid >= 1 && filters_[i].Fid <= MaxFilters) slots_[filters_[i].Fid] = static_cast<int32_t>(i);
}

// The pointer leads into the set's own list, so the caller has to keep the set alive while using
// it.
const TFilter* TFilterSet::FilterSlots(int32_t fid) const
{
    if (fid < 1 || fid > MaxFilters || slots_[fid] < 0) return nullptr;
    return &filters_[static_cast<size_t>(slots_[fid])];
}

// The lock covers only copying the pointer. The copy keeps its set alive, so a reader can finish
// with it while another set is published.
std::shared_ptr<const TFilterSet> ReaderState::Filters() const
{
    std::lock_guard lock(filtersMutex_);
    return filters_;
}

void ReaderState::PublishFilters(std::shared_ptr<const TFilterSet> filters)
{
    // Readers dereference the pointer without a test, so a null is replaced by an empty set before
    // it is stored.
    if (!filters) filters = std::make_shared<const TFilterSet>();
    std::lock_guard lock(filtersMutex_);
    // After the swap the parameter holds the old set. Parameters outlive the lock, so if this was
    // the last reference, the set is destroyed after the mutex is free.
    filters_.swap(filters);
}

// ---------------------------------------------------------------------------------------------
// Evaluation

FilterVerdict EvaluateFilters(const TFilterSet& filters, const FilterChoice& choice, std::string_view title,
                              std::string_view description, std::string& sounds)
{
    FilterVerdict verdict;
    // The blank keeps the title's last word from running into the description's first.
    const std::string text = std::string(title) + " " + std::string(description);
    std::string lowerText;  // made when a filter first needs it
    bool applied = false;
    for (int32_t fid = 1; fid <= MaxFilters; ++fid) {
        if (!choice[fid]) continue;
        const TFilter* filter = filters.FilterSlots(fid);
        if (!filter || !filter->Active) continue;
        if (!applied) {
            applied = true;
            // The first active filter chosen turns storing off, and from then on some filter has
            // to turn it on again. With no such filter the verdict keeps its initial value.
            verdict.Store = false;
        }
        // Empty is a sufficient sign of "not made yet", because the text holds at least the
        // joining blank.
        if (!filter->CaseSensitive && lowerText.empty()) {
            lowerText = text;
            for (char& c : lowerText) c = LowerAscii(c);
        }
        const bool occurs = AnyKeywordOccurs(*filter, filter->CaseSensitive ? text : lowerText);
        // With Occurs off the filter is met when no keyword is found. A filter without keywords is
        // therefore met only when Occurs is off.
        const bool valid = occurs == filter->Occurs;
        // One filter is enough to store the item: if filter 1 has OnlyValid and is not met but
        // filter 2 is met, the item is stored.
        if (valid || !filter->OnlyValid) verdict.Store = true;
        if (!valid) continue;
        if (filter->PlaySound) {
            // The list belongs to the caller and may already hold entries from earlier items, so
            // it is added to and not cleared.
            const std::string entry = filter->SoundFile + ";";
            if (sounds.find(entry) == std::string::npos) sounds += entry;
        }
        // An empty address adds nothing, since searching for an empty text succeeds at position 0.
        if (filter->SendMail && IsSafeMailAddress(filter->MailAddress) &&
            verdict.Recipients.find(filter->MailAddress) == std::string::npos) {
            if (!verdict.Recipients.empty()) verdict.Recipients += ", ";
            verdict.Recipients += "<" + filter->MailAddress + ">";
        }
        if (filter->AutoMark) verdict.Marked = true;
    }
    return verdict;
}

// ---------------------------------------------------------------------------------------------
// filters.dat

std::string FilterLine(const TFilter& filter)
{
    std::string line(FilterLineBytes, ' ');
    PutFlag(line, ActiveColumn, filter.Active);
    PutText(line, TitleColumn, filter.Title);
    PutText(line, KeywordsColumn, filter.Keywords);
    PutFlag(line, OccursColumn, filter.Occurs);
    PutFlag(line, CaseColumn, filter.CaseSensitive);
    PutFlag(line, AutoMarkColumn, filter.AutoMark);
    PutText(line, SpareColumn, filter.Spare);
    PutFlag(line, OnlyValidColumn, filter.OnlyValid);
    PutFlag(line, PlaySoundColumn, filter.PlaySound);
    PutText(line, SoundColumn, filter.SoundFile);
    PutFlag(line, SendMailColumn, filter.SendMail);
    PutText(line, MailColumn, filter.MailAddress);
    // Four bytes hold -999 to 9999, and a longer number would push the line past its length. 7 is
    // written as three blanks and "7"; 10000 is written as 0.
    const int32_t fid = filter.Fid >= -999 && filter.Fid <= 9999 ? filter.Fid : 0;
    const std::string number = PadLeft(std::to_string(fid), static_cast<int32_t>(FidColumn.Width), " ");
    line.replace(FidColumn.Offset, FidColumn.Width, number);
    return line;
}

std::vector<TFilter> ReadFilterLines(std::string_view text)
{
    FilterLineCollector collector;
    collector.Feed(text);
    return collector.Finish();
}

std::string FiltersFileText(const TFilterSet& filters)
{
    std::string text;
    text.reserve(filters.Filters().size() * (FilterLineBytes + 2));
    for (const TFilter& filter : filters.Filters()) text += FilterLine(filter) + "\r\n";
    return text;
}

void LoadFilters(ReaderState& state, ILog& log)
{
    const std::string fileName = state.DataDir + std::string(FiltersFileName);
    std::error_code ec;
    // Without a file the set published before stays in force.
    if (!std::filesystem::exists(fileName, ec)) return;
    FilterLineCollector collector;
    const int handle = tw::FileOpen(fileName, tw::fmOpenRead);
    bool failed = handle == tw::InvalidFileHandle;
    char buffer[65536];
    while (!failed) {
        const int32_t got = tw::FileRead(handle, buffer, sizeof buffer);
        // A negative count is a failure and 0 is the end of the file; both leave the loop, but
        // only the first discards what was read.
        if (got < 0) failed = true;
        if (got <= 0) break;
        collector.Feed(std::string_view(buffer, static_cast<size_t>(got)));
    }
    tw::FileClose(handle);
    if (failed) {
        log.AddLog(2, state.Texts.Text("errlfilters"));
        // Filters read before the failure are dropped with the collector, so a half-read set is
        // not put to use.
        state.PublishFilters(std::make_shared<const TFilterSet>());
        return;
    }
    state.PublishFilters(std::make_shared<const TFilterSet>(collector.Finish()));
}

bool SaveFilters(const ReaderState& state, ILog& log)
{
    // The session's filters last as long as it does.
    if (state.KeepsNothing) return true;
    const std::string fileName = state.DataDir + std::string(FiltersFileName);
    // The temporary pointer from Filters() lives until the whole condition is evaluated, so the
    // set cannot vanish while its text is built.
    if (tw::ReplaceFileContent(fileName, FiltersFileText(*state.Filters()))) return true;
    log.AddLog(2, state.Texts.Text("filtersaveerror"));
    return false;
}

} // namespace tidewell
