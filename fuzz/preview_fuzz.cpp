// Web pages as they come from anywhere, with an item link, title and Content-Type of the
// fuzzer's choosing, through the preview builder and the feed-link search. Nothing may crash;
// every tag of the preview's body is one the builder writes, every link in it opens with http,
// https, ftp or mailto, and the head holds nothing but the title and a charset that names one.
#include "fuzz/FuzzSupport.h"
#include "reader/uPreviewControl.h"
#include "reader/uhandleurl.h"

#include <cstdlib>
#include <set>
#include <string>
#include <string_view>

using namespace tidewell;
using vellum::fuzz::Check;

namespace {

// The length of the tag of the builder's own that the text begins with; 0 when none does.
size_t OwnTagLength(std::string_view text)
{
    for (std::string_view tag : {"<br>", "<b>", "</b>", "<strong>", "</strong>", "<i>", "</i>", "<em>", "</em>", "</a>",
                                 "<a name=\"focus\"><span class=\"spot\">", "</span>"})
        if (text.substr(0, tag.size()) == tag) return tag.size();
    if (text.substr(0, 9) == "<a href=\"" && IsOpenableScheme(text.substr(9))) {
        const size_t end = text.find("\">");
        return end == std::string_view::npos || text.substr(0, end).find('<', 1) != std::string_view::npos ? 0 : end + 2;
    }
    return 0;
}

void CheckBody(std::string_view body)
{
    for (size_t at = body.find('<'); at != std::string_view::npos; at = body.find('<', at)) {
        const size_t length = OwnTagLength(body.substr(at));
        Check(length > 0);
        at += length;
    }
}

void CheckHead(std::string_view preview)
{
    static constexpr std::string_view Start = "<html><head>", Meta = "<meta http-equiv=\"content-type\" content=\"text/html; charset=";
    size_t at = preview.find(Start);
    Check(at != std::string_view::npos);
    at += Start.size();
    if (preview.substr(at, Meta.size()) == Meta) {
        at += Meta.size();
        const size_t end = preview.find("\">", at);
        Check(end != std::string_view::npos && end > at);
        for (char c : preview.substr(at, end - at))
            Check((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.' || c == ':');
        at = end + 2;
    }
    static constexpr std::string_view TitleStart = "\r\n<title>Tidewell: ";
    Check(preview.substr(at, TitleStart.size()) == TitleStart);
    at += TitleStart.size();
    const size_t close = preview.find("</title>", at);
    Check(close != std::string_view::npos);
    Check(preview.substr(at, close - at).find('<') == std::string_view::npos);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    auto [link, rest] = vellum::fuzz::SplitAtZero(data, size);
    auto [title, rest2] = vellum::fuzz::SplitAtZero(reinterpret_cast<const uint8_t*>(rest.data()), rest.size());
    auto [contentType, page] = vellum::fuzz::SplitAtZero(reinterpret_cast<const uint8_t*>(rest2.data()), rest2.size());
    const std::string base(link);

    const std::string preview = BuildPreview(base, page, std::string(title), contentType, "p {}");
    CheckHead(preview);
    const std::string start = "<div class=\"msgbody\">\r\n", end = "\r\n</div></body></html>";
    const size_t body = preview.find(start);
    Check(body != std::string::npos && preview.ends_with(end));
    CheckBody(std::string_view(preview).substr(body + start.size(), preview.size() - body - start.size() - end.size()));

    std::string links = FindFeedLinks(base, page);
    std::set<std::string> seen;
    while (!links.empty()) {
        const size_t crlf = links.find("\r\n");
        Check(crlf != std::string::npos && crlf > 0);
        const std::string address = links.substr(0, crlf);
        Check(address.find("://") != std::string::npos);
        for (char c : address) Check(static_cast<unsigned char>(c) >= ' ');
        Check(seen.insert(address).second);
        links.erase(0, crlf + 2);
    }
    return 0;
}
