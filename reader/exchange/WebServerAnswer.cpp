#include "reader/exchange/WebServerAnswer.h"

#include "reader/TextView.h"
#include "reader/rssglobal.h"

namespace tidewell {

namespace {

bool PathHas(std::string_view path, std::string_view a, std::string_view b)
{
    return FindNoCase(path, a) != std::string_view::npos && FindNoCase(path, b) != std::string_view::npos;
}

bool IsWebAddress(std::string_view text)
{
    return (StartsWithNoCase(text, "http://") && text.size() > 7) ||
           (StartsWithNoCase(text, "https://") && text.size() > 8);
}

std::string Page(std::string_view line2, std::string_view info, const LocalizedTexts& texts)
{
    std::string page;
    page += "<h3>" + std::string(AppName) + " " + std::string(AppVersion) + "</h3>\r\n";
    page += line2;
    page += "\r\n<br>\r\n";
    page += info;
    page += "<br>\r\n<br>\r\n<i>" + texts.Text("tcpinfo2") + "</i>\r\n";
    return page;
}

} // namespace

std::string WebServerName()
{
    return std::string(AppName) + " " + std::string(AppVersion) + " - WEBSERVER";
}

std::optional<std::string> ReceivedText(std::string_view raw)
{
    if (raw.size() <= 4) return std::nullopt;
    std::optional<std::string> decoded = URLDecode(raw.substr(4, MaxReceivedTextBytes));
    if (!decoded) return std::nullopt;
    std::string text(TrimmedView(*decoded));
    if (text.empty()) return std::nullopt;
    return text;
}

WebServerAnswer AnswerWebRequest(std::string_view path, std::string_view raw, const LocalizedTexts& texts)
{
    WebServerAnswer answer;
    const bool subscription = PathHas(path, "subscription", "add");
    const bool profile = PathHas(path, "mobileprofile", "add");
    if (!subscription && !profile) {
        answer.Page = WebErrorPage(404);
        return answer;
    }
    const std::optional<std::string> text = ReceivedText(raw);
    // Only a web address may become a subscription: a page must not make the reader fetch a
    // local file or another scheme.
    const bool subscribes = subscription && text && IsWebAddress(*text);
    if (!subscribes && !(profile && text)) {
        answer.Page = WebErrorPage(404);
        return answer;
    }
    const std::string shown = HtmlEncode(*text);
    answer.Status = 200;
    answer.NoCache = true;
    if (subscribes) {
        answer.Page = Page("<b>URL:</b> <a href=\"" + shown + "\">" + shown + "</a><br>", texts.Text("tcpinfo1"), texts);
        answer.HandOvers.push_back({HandOverKind::Subscription, *text});
    }
    if (profile) {
        answer.Page = Page("<b>" + texts.Text("mobp") + ":</b> " + shown + "<br>", texts.Text("tcpinfo1b"), texts);
        answer.HandOvers.push_back({HandOverKind::Profile, *text});
    }
    return answer;
}

std::string WebErrorPage(int status)
{
    const char* what = status == 404   ? "404 Not Found"
                       : status == 405 ? "405 Method Not Allowed"
                       : status == 413 ? "413 Payload Too Large"
                                       : "400 Bad Request";
    return "<html><head><title>" + std::string(what) + "</title></head>\r\n<body><h1>" + what +
           "</h1></body></html>\r\n";
}

} // namespace tidewell
