// The home page's template language: the macros, their values and the expansion of a template
// file into the page the content view shows.
#include "reader/rssglobal.h"

#include "platform/Files.h"
#include "platform/TextConvert.h"
#include "reader/TextView.h"
#include "reader/udm.h"

#include <array>
#include <exception>
#include <fstream>
#include <iterator>

namespace tidewell {

namespace {

constexpr std::string_view MacroStart = "<@";
constexpr std::string_view MacroEnd = "@>";

std::string Lower(std::string_view text)
{
    std::string lower(text);
    for (char& c : lower) c = LowerAscii(c);
    return lower;
}

std::string ErrorSpan(std::string_view name)
{
    return "<span class=\"errstate\">Err:" + std::string(name) + "?</span>";
}

// A count as the counters show it: in bold only when positive and asked for.
std::string CounterText(int64_t count, std::string_view f2)
{
    const std::string text = std::to_string(count);
    return count > 0 && EqualsNoCase(f2, "bold") ? "<strong>" + text + "</strong>" : text;
}

// An item's link as it goes into an href: trimmed, "&amp;" read as "&" (stored links often hold
// it), then escaped. Nothing for a scheme the program does not open.
std::optional<std::string> ItemHref(std::string_view link)
{
    std::string href(TrimmedView(link));
    // This has to come before the encoding, or an ampersand stored in escaped form would be
    // escaped twice. The scheme is tested in between, on the plain address.
    ReplaceEvery(href, "&amp;", "&");
    if (!IsOpenableScheme(href)) return std::nullopt;
    return HtmlEncode(href);
}

std::string ItemLine(const ReaderState& state, const MsgInfo& item, const std::string& target)
{
    std::string line = "<li>";
    // Anything but "Y" counts as unread, an empty flag included.
    const bool unread = item.Readed != "Y";
    if (unread) line += "<strong>";
    const std::string title = HtmlEncode(item.Title);
    // A link whose scheme is refused leaves the title as plain text, so the item is still listed.
    if (const auto href = ItemHref(item.Link))
        line += "<a href=\"" + *href + "\"" + target + ">" + title + "</a>";
    else
        line += title;
    if (unread) line += "</strong>";
    const int32_t action = state.FeedActions.Get(item.FeedId);
    // Rejects -1, meaning no action, and keeps the index within ActionTitles. For feed 5 and item
    // 12 the link carries "doaction;5;12".
    if (action >= 0 && action < MaxActions)
        line += " " + state.Texts.Text("top_adiv") + " <a href=\"tidewell:doaction;" + std::to_string(item.FeedId) +
                ";" + std::to_string(item.Id) + "\" class=\"doaction\">" + HtmlEncode(state.ActionTitles[action]) +
                "</a>";
    return line + "</li>";
}

// The list macro, built in value: an exception leaves what was built so far.
void BuildItemList(const HomePageSources& sources, std::string_view f2, std::string_view f3, std::string_view f4,
                   std::string_view f5, std::string_view f6, std::string& value)
{
    // Removes the error text ExpandMacro put in, so an exception before the list starts leaves an
    // empty value.
    value.clear();
    // A missing or unreadable count means 3. Zero or a negative count lists no items and ends in
    // the "no data" line.
    const int32_t count = SettingInteger(f2).value_or(3);
    const std::string target = f3.empty() ? std::string() : " target=\"" + Lower(f3) + "\"";
    const std::string kind = Lower(f5);
    const std::string showMore = sources.State.Texts.Text("top_showmore");

    ItemSelection selection;
    // Becomes the target of the "show more" link, so each kind sets it together with its
    // selection; feed 7 gives "gotofeed;7".
    std::string command;
    if (kind == "all") {
        selection.Of = ItemSelection::Kind::All;
        command = "golistnew";
    } else if (kind == "feed") {
        selection.Of = ItemSelection::Kind::Feed;
        selection.FeedId = tw::StrToInt(f6);
        command = "gotofeed;" + std::to_string(selection.FeedId);
    } else if (kind == "cat") {
        selection.Of = ItemSelection::Kind::Folder;
        selection.FolderKey = std::string(f6);
        command = "gotofolder;" + std::string(f6);
    } else if (kind == "marked") {
        selection.Of = ItemSelection::Kind::Marked;
        command = "gomarked";
    } else {
        // An unknown kind expands to nothing, unlike an unknown macro name, which shows an error.
        return;
    }

    value = "<ul>";
    std::vector<MsgInfo> items;
    sources.Rows.ReadNewestItems(selection, count, items);  // a failure ends the rows
    // Holds the list to the count even if more rows arrive. The signed 64-bit comparison keeps a
    // negative count from turning into a huge unsigned one.
    for (size_t i = 0; i < items.size() && static_cast<int64_t>(i) < count; ++i)
        value += ItemLine(sources.State, items[i], target);
    value += "</ul>";
    // A value that is still the bare frame means that no item was added. Returning here also
    // leaves out the "show more" link.
    if (value == "<ul></ul>") {
        value = "<ul><li>" + sources.State.Texts.Text("top_nodata") + "</li></ul>";
        return;
    }
    if (Lower(f4) == "yes") value += "<div class=\"showmore\"><a href=\"tidewell:" + command + "\">" + showMore + "</a></div>";
}

// The macro between "<@" and "@>": the trimmed text split at ";" into six trimmed fields (what
// follows a sixth ";" is dropped).
std::string ExpandMacroText(const HomePageSources& sources, std::string_view macro)
{
    std::string rest(TrimmedView(macro));
    std::array<std::string, 6> f;
    // SplitFirst shortens the rest on each turn, and missing fields come out empty.
    // "list;5;;yes;feed;7" gives a count of 5, no target, a "show more" link and feed 7.
    for (std::string& field : f) field = std::string(TrimmedView(SplitFirst(rest, ';')));
    return ExpandMacro(sources, f[0], f[1], f[2], f[3], f[4], f[5]);
}

// Works on a single line, so a macro has to open and close on the same one. A start without an end
// stays in the page as text.
std::string ExpandTemplateLine(const HomePageSources& sources, std::string_view line)
{
    std::string out;
    size_t pos = 0;
    for (;;) {
        const size_t start = line.find(MacroStart, pos);
        if (start == std::string_view::npos) break;
        // The search begins behind the start marker so that the marker's own "@" cannot count as
        // part of an end.
        const size_t end = line.find(MacroEnd, start + MacroStart.size());
        if (end == std::string_view::npos) break;
        out.append(line.substr(pos, start - pos));
        out += ExpandMacroText(sources, line.substr(start + MacroStart.size(), end - start - MacroStart.size()));
        // Goes on behind the macro in the template, so markers inside an inserted value are not
        // expanded.
        pos = end + MacroEnd.size();
    }
    out.append(line.substr(pos));
    return out;
}

// Nothing for a missing or unopenable file, but an empty text for an empty file, which
// ExpandTemplateFile turns into an empty page.
std::optional<std::string> FileBytes(const std::string& path)
{
    if (!tw::FileExists(path)) return std::nullopt;
    // Binary mode leaves the line ends as they are for ExpandTemplateText to handle.
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::nullopt;
    return bytes;
}

} // namespace

std::string ExpandMacro(const HomePageSources& sources, std::string_view name, std::string_view f2,
                        std::string_view f3, std::string_view f4, std::string_view f5, std::string_view f6)
{
    const ReaderState& state = sources.State;
    // The error text is the starting value, so it remains for an unknown name and for a macro that
    // fails before assigning its value.
    std::string value = ErrorSpan(name);
    try {
        const std::string key = Lower(name);
        // Names are compared in lower case, so "NewCnt" works like "newcnt".
        if (key == "build")
            value = GetFileVersionText();
        else if (key == "apppath")
            value = state.AppDir;
        else if (key == "dppath")
            value = state.DataDir;
        else if (key == "appname")
            value = AppName;
        else if (key == "appversion")
            value = AppVersion;
        else if (key == "appdate")
            value = AppDate;
        else if (key == "date")
            value = FormatStampDate(state, NowStamp(sources.Clock));
        else if (key == "datacnt")
            value = CounterText(sources.Rows.CountRows(CountTable::fdata, CountCondition::NotDeleted), f2);
        else if (key == "newcnt")
            value = CounterText(sources.Rows.CountRows(CountTable::fdata, CountCondition::Unread), f2);
        else if (key == "feedcnt")
            value = CounterText(sources.Rows.CountRows(CountTable::feeds, CountCondition::None), f2);
        else if (key == "afeedcnt")
            value = CounterText(sources.Rows.CountRows(CountTable::feeds, CountCondition::Active), f2);
        else if (key == "foldercnt")
            value = CounterText(sources.Rows.CountRows(CountTable::cats, CountCondition::None), f2);
        else if (key == "getfoldername")
            value = HtmlEncode(state.FolderTitles.Get(tw::StrToInt(f2)));
        else if (key == "getfeedname")
            value = HtmlEncode(state.FeedTitles.Get(tw::StrToInt(f2)));
        else if (key == "list")
            BuildItemList(sources, f2, f3, f4, f5, f6, value);
    } catch (const std::exception& e) {
        // The exception ends here, so one failing macro does not cost the rest of the page. A
        // count keeps its error text, a list what it had built.
        sources.Log.AddLog(4, e.what());
    }
    return value;
}

// Gives each line a CR LF whatever ended it before, the last one included: "a", LF, "b" becomes
// "a", CR LF, "b", CR LF. A line end at the very end of the text adds no extra empty line.
std::string ExpandTemplateText(const HomePageSources& sources, std::string_view text)
{
    std::string out;
    for (size_t pos = 0; pos < text.size();) {
        const size_t end = text.find_first_of("\r\n", pos);
        out += ExpandTemplateLine(sources, text.substr(pos, end == std::string_view::npos ? end : end - pos));
        out += "\r\n";
        if (end == std::string_view::npos) break;
        // CR LF is skipped as one line end; stepping by 1 there would insert an empty line after
        // each line.
        pos = end + (text.compare(end, 2, "\r\n") == 0 ? 2 : 1);
    }
    return out;
}

// An unreadable template gives false without a log entry; a failure while expanding or writing is
// logged as well.
bool ExpandTemplateFile(const HomePageSources& sources, const std::string& templatePath, const std::string& resultPath)
{
    const auto text = FileBytes(templatePath);
    if (!text) return false;
    try {
        // The page is fully expanded before the replacement starts, so an exception during
        // expansion leaves the existing result file untouched.
        tw::ReplaceFileAtomically(resultPath, ExpandTemplateText(sources, *text));
        return true;
    } catch (const std::exception& e) {
        sources.Log.AddLog(4, e.what());
        return false;
    }
}

} // namespace tidewell
