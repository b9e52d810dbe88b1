// A request to the local HTTP server as a web page or a local program may make it: a request
// line, header lines and a body, split as the server splits them. Only parameters named url and
// pid are handed over, form bodies only as forms, only plain UTF-8 text that was not cut, only
// web addresses that fit the feed's column as subscriptions; the page never shows the text
// unescaped, and nothing is handed over without a 200 answer.
#include "fuzz/FuzzSupport.h"
#include "reader/TextView.h"
#include "reader/exchange/FeedImport.h"
#include "reader/exchange/WebServerAnswer.h"
#include "reader/rssglobal.h"

#include <string_view>

using namespace tidewell;
using vellum::fuzz::Check;

namespace {

std::string_view NextLine(std::string_view& rest)
{
    const size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
}

std::string_view NextWord(std::string_view& rest)
{
    const size_t end = rest.find(' ');
    const std::string_view word = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    return word;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const LocalizedTexts texts;
    std::string_view rest(reinterpret_cast<const char*>(data), size);
    std::string_view line = NextLine(rest);
    WebRequest request;
    request.Method = NextWord(line);
    const std::string_view target = NextWord(line);
    request.Version = line;
    const size_t question = target.find('?');
    request.Path = target.substr(0, question);
    request.Query = question == std::string_view::npos ? std::string_view() : target.substr(question + 1);
    for (std::string_view header = NextLine(rest); !header.empty(); header = NextLine(rest)) {
        const size_t colon = header.find(':');
        const std::string_view name = header.substr(0, colon);
        const std::string_view value =
            colon == std::string_view::npos ? std::string_view() : TrimmedView(header.substr(colon + 1));
        if (EqualsNoCase(name, "Host")) request.HasHost = true;
        if (EqualsNoCase(name, "Content-Type")) request.ContentType = value;
    }
    request.BodyTooLarge = rest.size() > MaxWebFormBodyBytes;
    if (!request.BodyTooLarge) request.Body = rest;

    const WebServerAnswer answer = AnswerWebRequest(request, texts);
    Check(answer.HandOvers.empty() == (answer.Status != 200));
    Check(answer.NoCache == (answer.Status == 200));
    if (!request.HasHost && request.Version == "HTTP/1.1") Check(answer.Status == 400);
    const bool form = request.Method == "POST" && IsFormContentType(request.ContentType);
    const std::string_view raw = form ? request.Body : request.Query;
    for (const HandOver& handOver : answer.HandOvers) {
        const std::string_view name = handOver.Kind == HandOverKind::Subscription ? "url=" : "pid=";
        Check(StartsWithNoCase(raw, name) && raw.size() - name.size() <= MaxReceivedTextBytes);
        Check(!handOver.Text.empty() && handOver.Text == TrimmedView(handOver.Text));
        Check(IsPlainUtf8(handOver.Text));
        if (handOver.Kind == HandOverKind::Subscription) {
            Check(StartsWithNoCase(handOver.Text, "http://") || StartsWithNoCase(handOver.Text, "https://"));
            Check(handOver.Text.size() <= MaxFeedUrlBytes);
        }
        // The text shows only escaped: no tag or attribute of its own reaches the page.
        const std::string shown = HtmlEncode(handOver.Text);
        Check(shown.find_first_of("<>\"") == std::string::npos);
        Check(answer.Page.find(shown) != std::string::npos);
    }
    return 0;
}
