/*
 * Decides how a local web request is answered and which feed address or profile id it passes on to
 * the reader. AnswerWebRequest checks the protocol first, then picks the raw parameters, has
 * ReceivedText extract the value and builds either a page with a hand-over or a refusal. Nothing
 * is carried out here: the caller gets the hand-overs as data in the answer.
 */
#include "reader/exchange/WebServerAnswer.h"

#include "reader/TextView.h"
#include "reader/exchange/FeedImport.h"
#include "reader/rssglobal.h"

namespace tidewell {

namespace {

bool PathHas(std::string_view path, std::string_view a, std::string_view b)
{
    return FindNoCase(path, a) != std::string_view::npos && FindNoCase(path, b) != std::string_view::npos;
}

// line2 and info go into the page as markup, so text from a request must be passed through
// HtmlEncode before it gets here.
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

WebServerAnswer Refused(int status)
{
    WebServerAnswer answer;
    answer.Status = status;
    answer.Page = WebErrorPage(status);
    return answer;
}

} // namespace

std::string WebServerName()
{
    return std::string(AppName) + " " + std::string(AppVersion) + " - WEBSERVER";
}

std::optional<std::string> ReceivedText(std::string_view raw, std::string_view name)
{
    // The size check comes first so that raw[name.size()] exists: a bare "url" stops here, while
    // "url=" passes and is refused below as empty.
    if (raw.size() <= name.size() || !StartsWithNoCase(raw, name) || raw[name.size()] != '=') return std::nullopt;
    const std::string_view value = raw.substr(name.size() + 1);
    // Counts encoded bytes, so "%41" uses three of the limit.
    if (value.size() > MaxReceivedTextBytes) return std::nullopt;
    const std::optional<std::string> decoded = URLDecode(value);
    // A control character refuses the text even where trimming would drop it.
    if (!decoded || !IsPlainUtf8(*decoded)) return std::nullopt;
    const std::string_view text = TrimmedView(*decoded);
    if (text.empty()) return std::nullopt;
    return std::string(text);
}

bool IsFormContentType(std::string_view contentType)
{
    return EqualsNoCase(TrimmedView(contentType.substr(0, contentType.find(';'))), "application/x-www-form-urlencoded");
}

WebServerAnswer AnswerWebRequest(const WebRequest& request, const LocalizedTexts& texts)
{
    // The first check that fails sets the status, so a PUT over HTTP/1.1 without Host gets 400,
    // not 405.
    if (!request.HasHost && !EqualsNoCase(request.Version, "HTTP/1.0")) return Refused(400);
    const bool post = request.Method == "POST";
    if (request.Method != "GET" && !post) return Refused(405);
    // Must come before the parameters are read: a body over the limit arrives empty and would
    // otherwise end as 404.
    if (request.BodyTooLarge) return Refused(413);

    const bool subscription = PathHas(request.Path, "subscription", "add");
    const bool profile = PathHas(request.Path, "mobileprofile", "add");
    // A POST with another content type is still answered, from its query.
    const std::string_view raw = post && IsFormContentType(request.ContentType) ? request.Body : request.Query;
    // Only a web address that fits the feed's column may become a subscription: a page must not
    // make the reader fetch a local file or another scheme.
    std::optional<std::string> address = subscription ? ReceivedText(raw, "url") : std::nullopt;
    if (address && !IsImportableFeedUrl(*address)) address.reset();
    const std::optional<std::string> id = profile ? ReceivedText(raw, "pid") : std::nullopt;
    // At most one of the two is set, even for a path that matches both, because each must be the
    // first parameter of the same raw text. So the blocks below never overwrite each other's page.
    if (!address && !id) return Refused(404);

    WebServerAnswer answer;
    answer.Status = 200;
    answer.NoCache = true;
    if (address) {
        // Only the page gets the escaped form; the hand-over carries the address itself, with "&"
        // and not "&amp;".
        const std::string shown = HtmlEncode(*address);
        answer.Page = Page("<b>URL:</b> <a href=\"" + shown + "\">" + shown + "</a><br>", texts.Text("tcpinfo1"), texts);
        answer.HandOvers.push_back({HandOverKind::Subscription, *address});
    }
    if (id) {
        answer.Page = Page("<b>" + texts.Text("mobp") + ":</b> " + HtmlEncode(*id) + "<br>", texts.Text("tcpinfo1b"), texts);
        answer.HandOvers.push_back({HandOverKind::Profile, *id});
    }
    return answer;
}

// A status without a text of its own here gets the 400 page.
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
