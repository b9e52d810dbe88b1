/*
 * Turns the round's entries, each "feed id|[item id][item id]" and separated by ";", into the
 * pop-up's HTML and the ticker's lists. An entry first passes the feed's and its folder's
 * notification settings, which also yield its sound; then one query fetches the rows of its item
 * ids. An entry that cannot be parsed is skipped, so the rest of the round is still told.
 */
#include "reader/PopupText.h"

#include "engine/datasets/VellumMain.h"
#include "platform/Exceptions.h"
#include "reader/TextView.h"

#include <algorithm>
#include <charconv>

namespace tidewell {

namespace {

// from_chars must use up the whole text, so "12" gives 12 while "12x", " 12", an empty text and a
// number too large for 32 bits give nothing.
std::optional<int32_t> Number(std::string_view text)
{
    int32_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// "[3][5]" as "3,5"; nothing when anything else stands there.
std::optional<std::string> IdList(std::string_view bracketed)
{
    std::string list;
    while (!bracketed.empty()) {
        const size_t close = bracketed.find(']');
        if (bracketed.front() != '[' || close == std::string_view::npos) return std::nullopt;
        const auto id = Number(bracketed.substr(1, close - 1));
        if (!id) return std::nullopt;
        // The list is rebuilt from the parsed numbers, never copied from the entry, so only
        // integers and commas reach the SQL text.
        list += (list.empty() ? "" : ",") + std::to_string(*id);
        // For "[3][5]" close is 2: the digits are the one character after "[", and removing 3
        // characters leaves "[5]" for the next turn.
        bracketed.remove_prefix(close + 1);
    }
    if (list.empty()) return std::nullopt;
    return list;
}

// The title cut to PopupTitleLimit characters followed by "...", never inside a character.
std::string ShortTitle(const std::string& title)
{
    size_t characters = 0, cut = 0;
    for (; cut < title.size(); ++cut) {
        // Bytes of the form 10xxxxxx continue a UTF-8 character and are not counted. The loop
        // therefore stops on the first byte of the character after the limit; a title of exactly
        // the limit runs to its end and stays whole.
        if ((static_cast<unsigned char>(title[cut]) & 0xC0) == 0x80) continue;
        if (characters++ == static_cast<size_t>(PopupTitleLimit)) break;
    }
    return cut < title.size() ? title.substr(0, cut) + "..." : title;
}

// The feed's or folder's name in the pop-up: as long as the tables' title fields hold, so that a
// longer title that a feed sent into the title cache cannot stall the pop-up's layout.
constexpr size_t PopupNameBytes = 200;

std::string ShortName(const std::string& name)
{
    return name.size() > PopupNameBytes ? std::string(CutUtf8(name, PopupNameBytes)) + "..." : name;
}

} // namespace

PopupText BuildPopupText(const ReaderState& state, Tdm& dm)
{
    PopupText text;
    const bool folderNames = state.Settings().whattopop == 1;
    std::string_view entries = state.RoundFeedItems;
    while (!entries.empty()) {
        const size_t end = entries.find(';');
        const std::string_view entry = entries.substr(0, end);
        entries = end == std::string_view::npos ? std::string_view() : entries.substr(end + 1);
        const size_t bar = entry.find('|');
        if (bar == std::string_view::npos) continue;
        const auto feedId = Number(entry.substr(0, bar));
        if (!feedId) continue;

        FeedInfo info;
        std::string sound;
        if (dm.ReadFeedInfo(*feedId, info)) {
            const bool allowed = dm.GetNotifySettings(info.FolderKey, sound);
            if (info.AllowPop == "N" || !allowed) continue;
            // The feed's own sound takes precedence over the one from GetNotifySettings.
            if (!info.Sound.empty()) sound = info.Sound;
        }
        if (!sound.empty() && std::none_of(text.Sounds.begin(), text.Sounds.end(),
                                           [&](const std::string& s) { return EqualsNoCase(s, sound); }))
            text.Sounds.push_back(sound);
        // Counted before the ids are parsed, so a feed whose id list is malformed still counts and
        // still adds its sound.
        ++text.FeedsNotified;

        const auto ids = IdList(entry.substr(bar + 1));
        if (!ids) continue;
        try {
            vellum::TVellumQuery rows;
            rows.SQL().SetText("SELECT id,title,feedid,treeid,link FROM fdata WHERE id IN (" + *ids + ")");
            rows.Open();
            for (; !rows.Eof(); rows.Next()) {
                const std::string title = rows.FieldByName("title")->AsString();
                std::string name;
                if (folderNames) {
                    const std::string folder = rows.FieldByName("treeid")->AsString();
                    // The number follows one leading character, so "x12" gives 12. A shorter or
                    // otherwise unreadable value leaves the name empty, and the item is still
                    // listed.
                    if (auto number = Number(folder.size() > 1 ? std::string_view(folder).substr(1) : ""))
                        name = dm.GetFolderTitle(*number);
                } else {
                    name = dm.GetFeedTitle(Number(rows.FieldByName("feedid")->AsString()).value_or(0));
                }
                // Only the HTML stops at the limit; the ticker lists below take the further rows
                // too.
                if (text.Lines < PopupItemLimit) {
                    text.Html += "<a href=\"\"><font size=\"8\" color=\"" + std::string(PopupNameColour) + "\">" +
                                 HtmlEncode(ShortName(name)) + "</font>: <font size=\"8\" color=\"" +
                                 std::string(PopupTitleColour) + "\">" + HtmlEncode(ShortTitle(title)) +
                                 "</font></a><br>";
                }
                text.Data.push_back(name + ": " + title);
                text.DataUrl.push_back(rows.FieldByName("link")->AsString());
                ++text.Lines;
            }
        } catch (const tw::Exception&) {
            // The feed is told without its lines.
        }
    }
    // Depends on NewCount alone, so the total can stand under an empty list.
    if (state.NewCount > 0)
        text.Html += "<br><font size=\"8\" color=\"#cc0000\"><b>" + HtmlEncode(state.Texts.Text("total_newm")) + ": " +
                     std::to_string(state.NewCount) + "</b></font>";
    return text;
}

} // namespace tidewell
