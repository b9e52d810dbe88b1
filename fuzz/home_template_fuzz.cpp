// Home-page templates and the item rows they list, both of the fuzzer's choosing: an item title,
// an item link, an action title and the template, separated by zero bytes. Nothing may crash;
// each template line is expanded on its own and a line without "<@" comes back as it was; the
// item list holds only its own tags, every link opening by http, https, ftp, mailto or a
// tidewell: command.
#include "fuzz/FuzzSupport.h"
#include "reader/rssglobal.h"
#include "reader/udm.h"

#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

using namespace tidewell;
using vellum::fuzz::Check;

namespace {

class NoLog final : public ILog {
public:
    void AddLog(uint8_t, const std::string&) override {}
    void Write(const std::string&) override {}
};

class ZeroClock final : public IClock {
public:
    tw::TDateTime Now() const override { return tw::EncodeDate(2005, 5, 4); }
};

// Two items: the fuzzer's title and link, and the same swapped; the first unread.
class FuzzRows final : public IRowReader {
public:
    FuzzRows(std::string_view title, std::string_view link)
    {
        items_.resize(2);
        items_[0].Id = 1;
        items_[0].FeedId = 1;
        items_[0].Title = title;
        items_[0].Link = link;
        items_[0].Readed = "N";
        items_[1].Id = 2;
        items_[1].FeedId = 2;
        items_[1].Title = link;
        items_[1].Link = title;
        items_[1].Readed = "Y";
    }
    bool ReadFeedInfo(int32_t, FeedInfo&) override { return true; }
    bool GetMsgInfo(int32_t, MsgInfo&) override { return true; }
    std::string GetFolderPath(const std::string&) override { return "\\"; }
    int64_t CountRows(CountTable, CountCondition) override { return 7; }
    bool ReadNewestItems(const ItemSelection&, int32_t limit, std::vector<MsgInfo>& items) override
    {
        for (int32_t i = 0; i < limit && i < static_cast<int32_t>(items_.size()); ++i) items.push_back(items_[i]);
        return true;
    }

private:
    std::vector<MsgInfo> items_;
};

// The length of the list's own tag that the text begins with; 0 when none does.
size_t ListTagLength(std::string_view text)
{
    for (std::string_view tag : {"<ul>", "</ul>", "<li>", "</li>", "<strong>", "</strong>", "</a>",
                                 "<div class=\"showmore\">", "</div>"})
        if (text.substr(0, tag.size()) == tag) return tag.size();
    static constexpr std::string_view LinkStart = "<a href=\"";
    if (text.substr(0, LinkStart.size()) != LinkStart) return 0;
    const std::string_view address = text.substr(LinkStart.size());
    if (!IsOpenableScheme(address) && address.substr(0, 9) != "tidewell:") return 0;
    const size_t end = text.find('>');
    if (end == std::string_view::npos) return 0;
    const std::string_view tag = text.substr(0, end + 1);
    // The address, closed by its quote, then nothing or the list's own attributes.
    const size_t quote = tag.find('"', LinkStart.size());
    if (quote == std::string_view::npos) return 0;
    const std::string_view after = tag.substr(quote);
    if (after != "\">" && after != "\" target=\"_blank\">" && after != "\" class=\"doaction\">") return 0;
    if (tag.substr(LinkStart.size(), quote - LinkStart.size()).find('<') != std::string_view::npos) return 0;
    return tag.size();
}

void CheckList(std::string_view list)
{
    size_t at = 0;
    while (at < list.size()) {
        if (list[at] == '<') {
            const size_t length = ListTagLength(list.substr(at));
            Check(length > 0);
            at += length;
        } else {
            Check(list[at] != '"' && list[at] != '>');
            ++at;
        }
    }
}

std::vector<std::string_view> LinesOf(std::string_view text)
{
    std::vector<std::string_view> lines;
    for (size_t pos = 0; pos < text.size();) {
        const size_t end = text.find_first_of("\r\n", pos);
        lines.push_back(text.substr(pos, end == std::string_view::npos ? end : end - pos));
        if (end == std::string_view::npos) break;
        pos = end + (text.compare(end, 2, "\r\n") == 0 ? 2 : 1);
    }
    return lines;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    auto [title, rest] = vellum::fuzz::SplitAtZero(data, size);
    auto [link, rest2] = vellum::fuzz::SplitAtZero(reinterpret_cast<const uint8_t*>(rest.data()), rest.size());
    auto [actionTitle, body] = vellum::fuzz::SplitAtZero(reinterpret_cast<const uint8_t*>(rest2.data()), rest2.size());

    ReaderState state;
    state.ActionCount = 1;
    state.ActionTitles[0] = std::string(actionTitle);
    state.FeedActions.Set(1, 0);
    state.FeedTitles.Set(1, title);
    state.FolderTitles.Set(1, link);
    ZeroClock clock;
    NoLog log;
    FuzzRows rows(title, link);
    const HomePageSources sources{state, clock, log, rows};

    // The list alone on its line; titles may hold line breaks, which stay text.
    std::string list = ExpandTemplateText(sources, "<@list;9;_blank;yes;all@>");
    Check(list.ends_with("\r\n"));
    list.resize(list.size() - 2);
    CheckList(list);

    // Line by line: one finished line per template line, and a line without "<@" as it was.
    std::string expected;
    for (std::string_view line : LinesOf(body)) {
        if (line.find("<@") == std::string_view::npos) {
            expected += std::string(line) + "\r\n";
        } else {
            Check(ExpandTemplateText(sources, line) == ExpandTemplateText(sources, std::string(line) + "\n"));
            expected += ExpandTemplateText(sources, line);
        }
    }
    Check(ExpandTemplateText(sources, body) == expected);
    return 0;
}
