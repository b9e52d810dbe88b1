/*
 * Turns node keys, stored layout text, stamps and feed values into the strings and small structs
 * behind the news list and its content view. The functions keep no state between calls, so their
 * order matters only where one's result feeds another. The leading letter of a node key picks the
 * filter, the query and the place of the layout, with FeedIdOfKey reading the number of a feed
 * key. A layout goes from text to ListLayout and back through ParseListLayout and ListLayoutText.
 * Key and search text passes through SqlQuoted before it joins a filter or query.
 */
#include "ui/main/NewsList.h"

#include "platform/DateTime.h"
#include "reader/LocalizedTexts.h"
#include "reader/rssglobal.h"
#include "ui/ShownText.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cctype>

namespace tidewell {

namespace {

// ColumnKindOf takes the kind minus one as the index, so the entries must stay in the order of
// their kinds without gaps.
constexpr std::array<ColumnKindDef, 9> ColumnKinds = {{
    {1, "title", "title", true, false},
    {2, "getdate", "got", true, false},
    {3, "author", "author", true, false},
    {4, "feedid", "feed", true, false},
    {5, "treeid", "folder", true, false},
    {6, "pubdate", "published", true, false},
    {7, "link", "url", false, false},
    {8, "datalen", "size", true, true},
    {9, "dcsubject", "dcsubject", false, false},
}};

// Blanks around the number are allowed, anything else is not: " 12 " gives 12, while "12x", "+1",
// an empty text and a number beyond 32 bits give nothing.
std::optional<int32_t> ToInt(std::string_view text)
{
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    int32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return value;
}

std::string Trimmed(std::string_view text)
{
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
    return std::string(text);
}

std::string Lower(std::string_view text)
{
    std::string lower(text);
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower;
}

void ReplaceAll(std::string& text, std::string_view from, std::string_view to)
{
    // An empty text is found at every position, so the loop below would never end.
    if (from.empty()) return;
    // The search goes on behind the inserted text, so a replacement that holds the searched text
    // is not replaced again.
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

bool IsRootKey(std::string_view key, char letter) { return key.size() == 1 && key[0] == letter; }

} // namespace

// ---------------------------------------------------------------------------------------------
// Columns

const ColumnKindDef* ColumnKindOf(int32_t kind)
{
    if (kind < 1 || kind > static_cast<int32_t>(ColumnKinds.size())) return nullptr;
    return &ColumnKinds[static_cast<size_t>(kind - 1)];
}

int32_t ColumnKindOfField(std::string_view field)
{
    for (const ColumnKindDef& def : ColumnKinds)
        if (def.Field == field) return def.Kind;
    return 0;
}

std::vector<ListColumn> DefaultListColumns() { return {{1, 220}, {2, 100}, {4, 100}, {3, 100}}; }

// Takes four fields, each ended by "]", and then the column entries "kind|width;". Of
// "title]ASC]Y]N]1|5;12|80;" it makes a list sorted by title, ascending, striped, with one column:
// kind 1 widened to 10. Kind 12 is skipped.
ListLayout ParseListLayout(std::string_view text)
{
    ListLayout layout;
    // An empty text is read as this one, which leaves no column entries and so leads to the
    // default columns.
    std::string rest(text.empty() ? std::string_view("getdate]DESC]N]N]") : text);
    std::array<std::string, 4> fields;
    for (std::string& field : fields) field = SplitFirst(rest, ']');
    if (!fields[0].empty()) layout.SortField = fields[0];
    if (!fields[1].empty()) layout.SortOrder = fields[1];
    layout.Stripes = fields[2] == "Y";
    layout.Grid = fields[3] == "Y";
    const ColumnKindDef* sortKind = ColumnKindOf(ColumnKindOfField(layout.SortField));
    // ListIndexName builds an index name from this field, so only a sortable one may stay. "link"
    // has a column kind but still falls back.
    if (sortKind == nullptr || !sortKind->Sortable) layout.SortField = "getdate";
    // The match is exact: "asc" in lower case also becomes "DESC".
    if (layout.SortOrder != "ASC") layout.SortOrder = "DESC";

    rest = Trimmed(rest);
    if (rest.empty()) {
        layout.Columns = DefaultListColumns();
        return layout;
    }
    while (!rest.empty()) {
        const std::string entry = SplitFirst(rest, ';');
        const size_t bar = entry.find('|');
        if (bar == std::string::npos) continue;
        const auto kind = ToInt(std::string_view(entry).substr(0, bar));
        const auto width = ToInt(std::string_view(entry).substr(bar + 1));
        if (!kind || !width || ColumnKindOf(*kind) == nullptr) continue;
        // A width below 10, zero and negative ones included, is raised to 10.
        layout.Columns.push_back({*kind, std::max(*width, 10)});
    }
    return layout;
}

// Writes what ParseListLayout reads. Each field and each column ends with its separator, the last
// one too, so the parser finds the columns right after the fourth "]".
std::string ListLayoutText(const ListLayout& layout)
{
    std::string text = layout.SortField + "]" + layout.SortOrder + "]" + (layout.Stripes ? "Y" : "N") + "]" +
                       (layout.Grid ? "Y" : "N") + "]";
    for (const ListColumn& column : layout.Columns)
        text += std::to_string(column.Kind) + "|" + std::to_string(column.Width) + ";";
    return text;
}

std::string ListIndexName(const ListLayout& layout)
{
    return layout.SortField + (layout.SortOrder == "DESC" ? "_r" : "");
}

LayoutPlace LayoutPlaceOf(std::string_view nodeKey)
{
    LayoutPlace place;
    if (nodeKey.empty()) return place;
    if (nodeKey[0] == 'R') {
        if (const int32_t id = FeedIdOfKey(nodeKey); id > 0) {
            place.Of = LayoutPlace::Kind::Feed;
            place.FeedId = id;
        }
        // A feed key without a positive number, such as "Rx", has no place; Of stays None.
        return place;
    }
    // Only a key with something after the "F" is a folder. A bare "F" is the folders root and
    // falls through to the table, where it gets "columns5".
    if (nodeKey[0] == 'F' && nodeKey.size() > 1) {
        place.Of = LayoutPlace::Kind::Folder;
        place.Key = std::string(nodeKey);
        return place;
    }
    static constexpr std::array<std::pair<char, std::string_view>, 5> Roots = {
        {{'L', "columns1"}, {'A', "columns2"}, {'M', "columns3"}, {'V', "columns4"}, {'F', "columns5"}}};
    if (nodeKey.size() == 1)
        for (const auto& [letter, key] : Roots)
            if (nodeKey[0] == letter) {
                place.Of = LayoutPlace::Kind::SysKey;
                place.Key = std::string(key);
            }
    return place;
}

// ---------------------------------------------------------------------------------------------
// The filter step

std::string SqlQuoted(std::string_view text)
{
    std::string quoted = "'";
    for (char c : text) {
        quoted += c;
        if (c == '\'') quoted += '\'';
    }
    return quoted + "'";
}

// The number may be zero or negative, as in "R-3", so the callers that need a real feed test for a
// value above 0.
int32_t FeedIdOfKey(std::string_view nodeKey)
{
    if (nodeKey.size() < 2 || nodeKey[0] != 'R') return 0;
    return ToInt(nodeKey.substr(1)).value_or(0);
}

int32_t FolderNumberOfKey(std::string_view folderKey)
{
    if (folderKey.size() < 2 || folderKey[0] != 'F') return 0;
    return ToInt(folderKey.substr(1)).value_or(0);
}

std::optional<std::string> ItemFolderCaption(const Tdm& dm, const LocalizedTexts& texts, std::string_view folderKey)
{
    if (folderKey == "F") return texts.Text("root_folder");
    // "F0" and "Fx" both end up without a caption, as only numbers above 0 are looked up.
    if (const int32_t number = FolderNumberOfKey(folderKey); number > 0) return dm.GetFolderTitle(number);
    return std::nullopt;
}

namespace {

// The escape of the search's LIKE: a typed "%", "_" or "\" goes in after it and matches as
// itself, compared as every other character is (case aside). The pattern stays ASCII where the
// text is, which the engine matches fastest.
constexpr char kSearchEscape = '\\';

// The LIKE pattern that finds the search text anywhere. A NUL ends every stored text, so none
// can hold one: NULs are left out, and the search is for what the box shows. Empty when nothing
// is left to search for.
std::string SearchPattern(std::string_view searchText)
{
    std::string pattern;
    for (const char c : searchText) {
        // The escape goes in front of the character it protects: a typed 50% becomes %50\%%, where
        // only the outer signs are wildcards.
        if (c == '%' || c == '_' || c == kSearchEscape) pattern += kSearchEscape;
        if (c != '\0') pattern += c;
    }
    return pattern.empty() ? pattern : "%" + pattern + "%";
}

} // namespace

// Builds the search condition once and joins it to the node's own condition. For "R5" and the
// search "a" the result starts with [feedid] = '5' and goes on with the search after " and ". A
// key with no condition of its own, such as "L", gives the search alone.
std::string ListFilterText(std::string_view nodeKey, std::string_view searchText)
{
    std::string search;
    if (const std::string pattern = SearchPattern(searchText); !pattern.empty()) {
        const std::string like = " like " + SqlQuoted(pattern) + " escape " + SqlQuoted(std::string(1, kSearchEscape));
        // The brackets keep the "or" together. Without them, "and" would bind more tightly, and a
        // match in the description would bypass the node's condition.
        search = "([title]" + like + " or [description]" + like + ")";
    }
    const std::string appended = search.empty() ? std::string() : " and " + search;
    if (nodeKey.empty()) return search;
    switch (nodeKey[0]) {
    case 'R':
        // The id is written anew from the converted number, so other text in the key never reaches
        // the filter. A key that does not convert asks for feed '0'.
        return "[feedid] = " + SqlQuoted(std::to_string(FeedIdOfKey(nodeKey))) + appended;
    case 'F':
        return "[treeid] = " + SqlQuoted(FirstField(nodeKey, ';')) + appended;
    case 'M':
        return "[marked] = 'Y'" + appended;
    case 'V':
        return "[isfav] = 'Y'" + appended;
    case 'A':
        return "[active] = 'Y'" + appended;
    default:
        return search;
    }
}

std::string FilterStepPositionKey(std::string_view nodeKey)
{
    if (FeedIdOfKey(nodeKey) > 0) return std::string(nodeKey);
    if (nodeKey.size() > 1 && nodeKey[0] == 'F') return std::string(nodeKey);
    return {};
}

// ---------------------------------------------------------------------------------------------
// Cells

std::string StampCellText(const ReaderState& state, std::string_view stamp)
{
    // The date takes the first 8 characters and the hour and minute the next 4; a shorter stamp
    // gives an empty cell.
    if (stamp.size() < 12) return {};
    const std::string_view day = stamp.substr(0, 8);
    if (!state.TodayDate.empty() && day == state.TodayDate)
        return state.Texts.Text("today") + " " + FormatStampTime(stamp);
    if (!state.YesterdayDate.empty() && day == state.YesterdayDate)
        return state.Texts.Text("yesterday") + " " + FormatStampTime(stamp);
    // A stamp from any other day gets its weekday and date; one that cannot be formatted gives an
    // empty text.
    return FormatStampWeekday(state, stamp).value_or(std::string());
}

StampCellParts StampCellWordsOf(const ReaderState& state)
{
    StampCellParts parts;
    parts.Fronts = {state.Texts.Text("today") + " ", state.Texts.Text("yesterday") + " "};
    // The names are read from index 1 to 7, so DayNames must have at least eight entries.
    for (size_t day = 1; day <= 7; ++day) parts.Weekdays.push_back(state.DayNames[day] + " ");
    return parts;
}

StampCellParts StampCellPartsOf(const ReaderState& state)
{
    StampCellParts parts = StampCellWordsOf(state);
    // 2024 is a leap year, so "29.2. " is among the days.
    for (int month = 1; month <= 12; ++month)
        for (int day = 1; day <= tw::DaysInMonth(2024, month); ++day)
            parts.Days.push_back(std::to_string(day) + "." + std::to_string(month) + ". ");
    // Writes each minute of the day into a sample stamp and lets FormatStampTime shape it, so the
    // measured texts match those StampCellText shows. Minute 845 is 14:05: 845 / 600 gives 1, 14 %
    // 10 gives 4, 5 / 10 gives 0 and 845 % 10 gives 5.
    for (int minute = 0; minute < 24 * 60; ++minute) {
        char stamp[] = "20240101hhnn00";
        stamp[8] = static_cast<char>('0' + minute / 600);
        stamp[9] = static_cast<char>('0' + minute / 60 % 10);
        stamp[10] = static_cast<char>('0' + minute % 60 / 10);
        stamp[11] = static_cast<char>('0' + minute % 10);
        parts.Times.push_back(FormatStampTime(stamp));
    }
    return parts;
}

int32_t NewMarkerImage(const ReaderState& state, int32_t itemId, std::string_view getDate)
{
    // The ids are looked up with their brackets; without them, item 5 would also be found in
    // "[15]". This test comes first, so an item of this round gets 3 even when it was also fetched
    // today.
    if (state.RoundNewIds.find("[" + std::to_string(itemId) + "]") != std::string::npos) return 3;
    if (getDate.size() >= 8 && !state.TodayDate.empty() && getDate.substr(0, 8) == state.TodayDate) return 4;
    return -1;
}

std::string SubjectOf(std::string_view description)
{
    static constexpr std::string_view Marker = "<@SUBJECT@>";
    const size_t at = description.find(Marker);
    return at == std::string_view::npos ? std::string() : std::string(description.substr(at + Marker.size()));
}

std::string DescriptionText(std::string_view description)
{
    const size_t at = description.find("<@SUBJECT@>");
    if (at == std::string_view::npos) return std::string(description);
    size_t end = at;
    // Takes off one line break before the marker, the LF first and then the CR, since the CR is
    // last only once the LF is gone. Further blank lines stay part of the text.
    if (end > 0 && description[end - 1] == '\n') --end;
    if (end > 0 && description[end - 1] == '\r') --end;
    return std::string(description.substr(0, end));
}

// ---------------------------------------------------------------------------------------------
// Read all and unread all

NodeConditionResult NodeConditionQuery(std::string_view nodeKey, std::string_view mode,
                                       const std::vector<std::string>& folderKeys)
{
    NodeConditionResult result;
    if (nodeKey.empty()) return result;
    // Mode "RN" selects the items already read; any other mode selects the unread ones. The
    // trailing blank lets the conditions below be appended directly.
    const std::string head =
        std::string("SELECT id,feedid FROM fdata ") + (mode == "RN" ? "WHERE readed='Y' " : "WHERE readed='N' ");
    const char letter = nodeKey[0];
    if (IsRootKey(nodeKey, 'L')) {
        result.Keyword = "all";
        result.Sql = head;
    } else if (IsRootKey(nodeKey, 'A')) {
        result.Keyword = "active";
        result.Sql = head + "AND active='Y'";
    } else if (IsRootKey(nodeKey, 'M')) {
        result.Keyword = "marked";
        result.Sql = head + "AND marked='Y'";
    } else if (IsRootKey(nodeKey, 'V')) {
        result.Keyword = "fav";
        result.Sql = head + "AND isfav='Y'";
    } else if (letter == 'F') {
        // The folders root shares the keyword "all" with key "L", but its query is still limited
        // to the folder keys passed in.
        if (nodeKey.size() == 1) result.Keyword = "all";
        std::string keys;
        for (const std::string& key : folderKeys) keys += (keys.empty() ? "" : ",") + SqlQuoted(key);
        // Without folder keys the node's own key stands in, so the IN list always has an entry.
        if (keys.empty()) keys = SqlQuoted(nodeKey);
        result.Sql = head + "AND treeid IN (" + keys + ")";
    } else if (const int32_t feedId = FeedIdOfKey(nodeKey); feedId > 0) {
        result.Sql = head + "AND feedid=" + SqlQuoted(std::to_string(feedId));
    }
    // A key that no branch takes, such as "O" or "R0", leaves both the keyword and the query
    // empty.
    return result;
}

// ---------------------------------------------------------------------------------------------
// Content view

int32_t NodeKindOfKey(std::string_view key)
{
    if (key.empty()) return 0;
    if (key.size() == 1) {
        // The order of the letters is the numbering: "M" stands at index 3 and gives kind 4. A
        // letter moved here changes the kinds after it.
        static constexpr std::string_view Roots = "OLAMVF";
        const size_t at = Roots.find(key[0]);
        return at == std::string_view::npos ? 0 : static_cast<int32_t>(at) + 1;
    }
    if (key[0] == 'R') return 7;
    if (key[0] == 'F') return 8;
    return 0;
}

std::optional<TidewellCommand> ParseTidewellCommand(std::string_view url)
{
    // The whole address is lower-cased, parameters included: "Tidewell: Open; ABC" gives the
    // command "open" and the parameter "abc".
    std::string text = Lower(Trimmed(url));
    if (text.compare(0, 9, "tidewell:") != 0) return std::nullopt;
    std::string rest = Trimmed(std::string_view(text).substr(9));
    TidewellCommand command;
    command.Command = Trimmed(SplitFirst(rest, ';'));
    while (!rest.empty()) command.Params.push_back(Trimmed(SplitFirst(rest, ';')));
    return command;
}

std::string ShortFeedUrl(std::string_view url)
{
    std::string shown(url);
    if (Lower(shown.substr(0, 7)) == "http://") shown.erase(0, 7);
    // Twenty characters, not bytes: a cut never splits a UTF-8 sequence.
    size_t characters = 0;
    for (size_t at = 0; at < shown.size(); ++at) {
        // Bytes of the form 10xxxxxx continue a character and are not counted. The cut falls on
        // the first byte of the 21st character, so a text of exactly 20 stays whole.
        if ((static_cast<unsigned char>(shown[at]) & 0xC0) == 0x80) continue;
        if (++characters > 20) {
            shown = shown.substr(0, at) + "...";
            break;
        }
    }
    return shown;
}

std::string FillInfoTemplate(std::string_view infoTemplate, const FeedInfo& feed, const InfoValues& values)
{
    std::string text(infoTemplate);
    // Values pasted into attributes and text alike: HtmlEncode quotes double quotes too. What is
    // shown is bounded; the addresses of the links stay whole.
    const auto encoded = [](std::string_view value) {
        std::string html = HtmlEncode(value);
        // Comes after HtmlEncode, which would otherwise encode the ampersand of this entity once
        // more.
        ReplaceAll(html, "'", "&#39;");
        return html;
    };
    // The text is bounded before it is encoded, so the cut cannot fall inside an entity.
    const auto shown = [&](std::string_view value) { return encoded(ShownUtf8(value, ShownLineBytes)); };
    ReplaceAll(text, "#ST#", shown(feed.Title));
    ReplaceAll(text, "#SL#", shown(Lower(feed.Language)));
    ReplaceAll(text, "#URL#", encoded(feed.Url));
    ReplaceAll(text, "#LINK#", encoded(feed.Link));
    ReplaceAll(text, "#SU#", shown(ShortFeedUrl(feed.Url)));
    ReplaceAll(text, "#SG#", shown(values.LastGet));
    ReplaceAll(text, "#SS#", shown(values.LastResult));
    ReplaceAll(text, "#SC#", shown(values.FolderTitle));
    ReplaceAll(text, "#CP#", shown(feed.Encoding));
    return text;
}

// Goes from tag to tag: the text between them is copied as it is, and each tag is rewritten,
// dropped or copied according to its lower-cased name.
std::string InfoRichText(std::string_view html)
{
    // Qt's rich text reads <font size> as HTML's steps 1 to 7 and knows no bgcolor on <font>:
    // each <font> becomes a span with the same look, its size in points. The label loads what the
    // markup names: pictures other than the program's own, style sheets and backgrounds are left
    // out.
    std::string out;
    std::vector<bool> open;  // per open <font>: written as a span
    size_t at = 0;
    while (at < html.size()) {
        const size_t lt = html.find('<', at);
        if (lt == std::string_view::npos) {
            out.append(html.substr(at));
            break;
        }
        out.append(html.substr(at, lt - at));
        const size_t gt = html.find('>', lt);
        // A "<" that no ">" follows is not treated as a tag; the rest is copied unchanged.
        if (gt == std::string_view::npos) {
            out.append(html.substr(lt));
            break;
        }
        const std::string_view tag = html.substr(lt, gt - lt + 1);
        const std::string lower = Lower(tag);
        size_t nameEnd = 1;
        // The slash counts as part of the name, so a closing tag is told apart as "/font" or
        // "/style".
        while (nameEnd < lower.size() && (std::isalnum(static_cast<unsigned char>(lower[nameEnd])) || lower[nameEnd] == '/'))
            ++nameEnd;
        const std::string name = lower.substr(1, nameEnd - 1);
        // Searches the lower-cased copy but cuts the value from the original tag, so its case
        // survives; both have the same length, so the positions agree. Only values in double
        // quotes are found.
        const auto attribute = [&](std::string_view attributeName) -> std::optional<std::string> {
            const std::string wanted = std::string(attributeName) + "=\"";
            size_t p = lower.find(wanted);
            // A letter before the match means the end of a longer name: the search for "color"
            // passes over "bgcolor".
            while (p != std::string::npos && p > 0 && std::isalpha(static_cast<unsigned char>(lower[p - 1])))
                p = lower.find(wanted, p + 1);
            if (p == std::string::npos) return std::nullopt;
            const size_t start = p + attributeName.size() + 2;
            const size_t end = lower.find('"', start);
            if (end == std::string::npos) return std::nullopt;
            return std::string(tag.substr(start, end - start));
        };
        at = gt + 1;
        if (name == "font") {
            std::string style;
            if (auto color = attribute("color")) style += "color:" + *color + ";";
            if (auto back = attribute("bgcolor")) style += "background-color:" + *back + ";";
            if (auto face = attribute("face")) style += "font-family:" + *face + ";";
            // The size is used only when it is a whole number. A font tag with color "red" and
            // size "3" gives the style "color:red;font-size:3pt;", while size "+1" is left out.
            if (auto size = attribute("size"); size && ToInt(*size)) style += "font-size:" + *size + "pt;";
            out += "<span style=\"" + style + "\">";
            open.push_back(true);
        } else if (name == "/font") {
            // A closing tag without an open font is dropped, so no span is closed that was never
            // opened here.
            if (!open.empty()) {
                out += "</span>";
                open.pop_back();
            }
        } else if (name == "img") {
            // A picture without a readable src has an empty source and is dropped like one from
            // elsewhere.
            const std::string source = attribute("src").value_or("");
            if (source.starts_with(":/") || source.starts_with("qrc:")) out.append(tag);
        } else if (name == "link" || name == "/style") {
        } else if (name == "style") {
            // Skips the style sheet's text up to its closing tag, which the next round reads as
            // "/style" and drops. Without a closing tag, everything that follows is left out.
            const size_t close = Lower(html.substr(at)).find("</style");
            at = close == std::string::npos ? html.size() : at + close;
        } else if (lower.find("background") != std::string::npos || lower.find("url(") != std::string::npos) {
            // Only the bare name is kept, so the tag loses its other attributes too, but its
            // element stays and the nesting is not disturbed.
            out += "<" + name + ">";
        } else {
            out.append(tag);
        }
    }
    return out;
}

std::string EmptyNodeInfo(const LocalizedTexts& texts, std::string_view caption)
{
    return "<b>" + HtmlEncode(ShownUtf8(caption, ShownLineBytes)) + "</b><hr><br>" + HtmlEncode(texts.Text("contnodata"));
}

void AddUrlHistory(std::vector<std::string>& history, const std::string& text)
{
    // Looked up before anything is inserted, so the list holds no text twice through this
    // function.
    if (std::find(history.begin(), history.end(), text) != history.end()) return;
    history.insert(history.begin(), text);
    // The newest text stands first, so the 21st entry that falls off is the one added longest ago.
    if (history.size() > 20) history.resize(20);
}

std::string UrlBoxAddress(std::string_view text)
{
    const std::string trimmed = Trimmed(text);
    const size_t colon = trimmed.find(':');
    // A scheme needs at least one character before the colon: a letter first, then letters,
    // digits, "+", "-" or ".". This loop checks only the characters; "localhost:8080" passes it
    // and is turned down by the test for "://" below.
    bool scheme = colon != std::string::npos && colon > 0;
    for (size_t i = 0; scheme && i < colon; ++i) {
        const unsigned char c = static_cast<unsigned char>(trimmed[i]);
        scheme = std::isalpha(c) || (i > 0 && (std::isdigit(c) || c == '+' || c == '-' || c == '.'));
    }
    // "host:8080/x" reads as a scheme-less address with a port.
    if (scheme && trimmed.compare(colon, 3, "://") != 0 && Lower(trimmed.substr(0, colon)) != "mailto") scheme = false;
    return scheme ? trimmed : "http://" + trimmed;
}

} // namespace tidewell
