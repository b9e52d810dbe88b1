/*
 * Checks how a request to the reader's web server turns into a hand-over of a feed address or a
 * profile, and which status and page go back. The first test feeds raw parameter text straight to
 * ReceivedText, which decodes one value or refuses it. The others build a whole WebRequest with
 * Get, change single fields where needed, and pass it to AnswerWebRequest. A request that hands
 * something over is answered with 200 here, and one that is refused gets an error status and an
 * empty hand-over list.
 */
#include "reader/exchange/WebServerAnswer.h"

#include "reader/exchange/FeedImport.h"

#include <gtest/gtest.h>

#include <string>

using namespace tidewell;

namespace {

// Fills in a request that passes the checks on method, version and Host, so that each case has to
// change only the one thing it is about.
WebRequest Get(std::string_view path, std::string_view query)
{
    WebRequest request;
    request.Method = "GET";
    request.Version = "HTTP/1.1";
    // Without this flag an HTTP/1.1 request is answered with 400 before its address counts for
    // anything.
    request.HasHost = true;
    request.Path = path;
    request.Query = query;
    return request;
}

// The string constructor repeats only a single character; this builds runs of a whole escape such
// as "%78", where three raw bytes decode to one.
std::string Repeated(std::string_view text, size_t times)
{
    std::string repeated;
    for (size_t i = 0; i < times; ++i) repeated += text;
    return repeated;
}

// An empty optional stands for both a missing parameter and a refused value; ReceivedText does not
// tell the two apart.
struct ReceivedCase {
    std::string raw;
    std::optional<std::string> text;
};

TEST(WebServerAnswer, ReceivedTextIsTheWholeValueOfAFirstParameterOfItsNameDecodedOnce)
{
    const ReceivedCase cases[] = {
        {"url=http%3A%2F%2Fa.b%2Ff.xml", "http://a.b/f.xml"},
        // An unencoded address keeps its own "&".
        {"url=http://a/f?x=1&y=2", "http://a/f?x=1&y=2"},
        // Decoded once: "%2541" is "%41", not "A".
        {"url=http://a/%2541", "http://a/%41"},
        {"url=+http://a/+", "http://a/"},
        {"URL=http://a/", "http://a/"},
        {"url=http://a/%C4%8Desk%C3%A9", "http://a/\xC4\x8D" "esk\xC3\xA9"},
        {"url=", std::nullopt},
        {"url=%20%20", std::nullopt},
        {"", std::nullopt},
        {"url", std::nullopt},
        // Only a parameter of the name read, and only as the first one.
        {"xyz=http://a/", std::nullopt},
        {"urls=http://a/", std::nullopt},
        {"a=1&url=http://a/", std::nullopt},
        // Malformed encoding is refused.
        {"url=http://a/%G1", std::nullopt},
        {"url=http://a/%4", std::nullopt},
        // Control characters and what is not UTF-8 are refused, decoded or sent raw.
        {"url=http://a/%00b", std::nullopt},
        {"url=http://a/%00", std::nullopt},
        {"url=%0Ahttp://a/", std::nullopt},
        {"url=http://a/\tb", std::nullopt},
        {"url=http://a/%0D%0Ab", std::nullopt},
        {"url=http://a/%7F", std::nullopt},
        {"url=http://a/%C2%85", std::nullopt},
        {"url=http://a/%C0%AF", std::nullopt},          // overlong "/"
        {"url=http://a/%E0%80%AF", std::nullopt},       // overlong "/" in three bytes
        {"url=http://a/%ED%A0%80", std::nullopt},       // a surrogate
        {"url=http://a/%FF", std::nullopt},
        {"url=http://a/\xC3", std::nullopt},
        // The longest raw value passes whole; one byte more is refused, never cut.
        {"url=http://a/" + std::string(MaxReceivedTextBytes - 9, 'x'), "http://a/" + std::string(MaxReceivedTextBytes - 9, 'x')},
        {"url=http://a/" + std::string(MaxReceivedTextBytes - 8, 'x'), std::nullopt},
        // The bound holds before decoding: 519 raw bytes that decode to 179 are refused.
        {"url=http://a/" + Repeated("%78", 170), std::nullopt},
    };
    for (const ReceivedCase& c : cases) EXPECT_EQ(ReceivedText(c.raw, "url"), c.text) << c.raw;
    // The caller chooses the name: the same raw text gives a value for "pid" and nothing for
    // "url".
    EXPECT_EQ(ReceivedText("pid=abcde", "pid"), "abcde");
    EXPECT_EQ(ReceivedText("pid=abcde", "url"), std::nullopt);
}

TEST(WebServerAnswer, PathsAreRecognisedInAnyCase)
{
    // Left empty, since only status, hand-overs and the cache flag are compared here, not the
    // words on the page.
    const LocalizedTexts texts;
    struct Case {
        const char* path;
        const char* raw;
        // An empty list means that the request must hand nothing over; the expected status and
        // cache flag below are derived from it.
        std::vector<HandOver> handOvers;
    };
    const Case cases[] = {
        {"/subscription/add", "url=http%3A%2F%2Fa.b%2Ff.xml", {{HandOverKind::Subscription, "http://a.b/f.xml"}}},
        {"/Subscription/ADD", "url=https://a.b/f.xml", {{HandOverKind::Subscription, "https://a.b/f.xml"}}},
        {"/subscription", "url=http://a.b/f.xml", {}},
        {"/mobileprofile/add", "pid=abcde", {{HandOverKind::Profile, "abcde"}}},
        // A path of both kinds reads each kind's own parameter.
        {"/mobileprofile/subscription/add", "pid=http://a.b/", {{HandOverKind::Profile, "http://a.b/"}}},
        {"/mobileprofile/subscription/add", "url=http://a.b/", {{HandOverKind::Subscription, "http://a.b/"}}},
        {"/mobileprofile/add", "url=abcde", {}},
        {"/subscription/add", "pid=http://a.b/", {}},
        // Only web addresses become subscriptions.
        {"/subscription/add", "url=file:///etc/passwd", {}},
        {"/subscription/add", "url=javascript:alert(1)", {}},
        {"/subscription/add", "url=http://", {}},
        {"/subscription/add", "", {}},
        {"/", "url=http://a.b/", {}},
    };
    for (const Case& c : cases) {
        const WebServerAnswer answer = AnswerWebRequest(Get(c.path, c.raw), texts);
        EXPECT_EQ(answer.HandOvers, c.handOvers) << c.path << " " << c.raw;
        EXPECT_EQ(answer.Status, c.handOvers.empty() ? 404 : 200) << c.path << " " << c.raw;
        // An answer that handed something over must not be cached: a browser that showed its
        // stored copy would not send the request again, and opening the same address a second time
        // would do nothing.
        EXPECT_EQ(answer.NoCache, !c.handOvers.empty());
    }
}

// Each of these was handed over once; now each is refused with an error page and nothing opens.
TEST(WebServerAnswer, RequestsThatHandNothingOver)
{
    const LocalizedTexts texts;
    const std::string fitting = "http://a/" + std::string(MaxFeedUrlBytes - 9, 'x');
    struct Case {
        const char* what;
        WebRequest request;
        int status;
    };
    auto get = [](std::string_view query) { return Get("/subscription/add", query); };
    // Takes the request by value and returns the changed copy, so a case can be written in one
    // expression. The change is a generic parameter because every lambda has a type of its own.
    auto with = [](WebRequest request, auto change) {
        change(request);
        return request;
    };
    const std::string longRaw = "url=http://a/" + std::string(600, 'x');
    // Raw, the value is 9 + 170 * 3 = 519 bytes; decoded it is only 9 + 170 = 179. It is refused
    // by its raw length.
    const std::string longEncoded = "url=http://a/" + Repeated("%78", 170);
    const std::string overColumn = "url=" + fitting + "y";
    // The form body case shows that a form replaces the query: the query has a good address, yet
    // the answer is 404 because the body lacks "url". Method names are compared with their case,
    // so "get" is as unknown as "PUT" and gives 405.
    const Case cases[] = {
        {"another parameter name", get("xyz=http://a.b/"), 404},
        {"url not the first parameter", get("x=1&url=http://a.b/"), 404},
        {"a NUL byte", get("url=http://a.b/%00.xml"), 404},
        {"a line break", get("url=http://a.b/%0D%0AX:%20y"), 404},
        {"overlong UTF-8", get("url=http://a.b/%C0%AE%C0%AE/"), 404},
        {"no UTF-8", get("url=http://a.b/%E9"), 404},
        {"malformed encoding", get("url=http://a.b/%zz"), 404},
        {"longer than 512 raw bytes", get(longRaw), 404},
        {"longer than 512 raw bytes, shorter decoded", get(longEncoded), 404},
        {"longer than the feed's url column", get(overColumn), 404},
        {"HTTP/1.1 without Host", with(get("url=http://a.b/"), [](WebRequest& r) { r.HasHost = false; }), 400},
        {"HTTP/2 without Host", with(get("url=http://a.b/"), [](WebRequest& r) { r.HasHost = false; r.Version = "HTTP/2.0"; }), 400},
        {"a text/plain body",
         with(get(""), [](WebRequest& r) { r.Method = "POST"; r.ContentType = "text/plain"; r.Body = "url=http://a.b/"; }),
         404},
        {"a body without a type", with(get(""), [](WebRequest& r) { r.Method = "POST"; r.Body = "url=http://a.b/"; }), 404},
        {"a form body that lacks the parameter",
         with(get("url=http://a.b/"),
              [](WebRequest& r) { r.Method = "POST"; r.ContentType = "application/x-www-form-urlencoded"; r.Body = "x=1"; }),
         404},
        {"a too large body",
         with(get(""), [](WebRequest& r) { r.Method = "POST"; r.ContentType = "application/x-www-form-urlencoded"; r.BodyTooLarge = true; }),
         413},
        {"another method", with(get("url=http://a.b/"), [](WebRequest& r) { r.Method = "PUT"; }), 405},
        {"a lower-case method", with(get("url=http://a.b/"), [](WebRequest& r) { r.Method = "get"; }), 405},
    };
    for (const Case& c : cases) {
        const WebServerAnswer answer = AnswerWebRequest(c.request, texts);
        EXPECT_EQ(answer.Status, c.status) << c.what;
        // The page is the plain error page of the status, so nothing from the request is echoed in
        // it.
        EXPECT_EQ(answer.Page, WebErrorPage(c.status)) << c.what;
        EXPECT_FALSE(answer.NoCache) << c.what;
        EXPECT_TRUE(answer.HandOvers.empty()) << c.what;
    }

    // What still passes: the longest address the column holds, HTTP/1.0 without Host, a form
    // body with its type (charset and case as browsers send them), and a POST's query when the
    // body is no form.
    struct Passing {
        const char* what;
        WebRequest request;
        std::string text;
    };
    const std::string fittingRaw = "url=" + fitting;
    // Query and body carry different addresses in the POST cases, so the text handed over tells
    // which of the two was read.
    const Passing passing[] = {
        {"as long as the column", get(fittingRaw), fitting},
        {"HTTP/1.0 without Host", with(get("url=http://a.b/"), [](WebRequest& r) { r.HasHost = false; r.Version = "HTTP/1.0"; }),
         "http://a.b/"},
        {"a form body",
         with(get("url=http://query/"),
              [](WebRequest& r) {
                  r.Method = "POST";
                  // The leading blank, the mixed case and the blank before the semicolon must not
                  // matter, nor the charset after it; otherwise the query would be read in place
                  // of the body.
                  r.ContentType = " Application/X-WWW-Form-URLencoded ; charset=UTF-8";
                  r.Body = "url=http%3A%2F%2Fform%2F";
              }),
         "http://form/"},
        {"the query of a text/plain POST",
         with(get("url=http://query/"),
              [](WebRequest& r) { r.Method = "POST"; r.ContentType = "text/plain"; r.Body = "url=http://body/"; }),
         "http://query/"},
    };
    for (const Passing& c : passing) {
        const WebServerAnswer answer = AnswerWebRequest(c.request, texts);
        EXPECT_EQ(answer.Status, 200) << c.what;
        // The extra parentheses keep the macro from splitting its arguments at the comma inside
        // the braces.
        EXPECT_EQ(answer.HandOvers, (std::vector<HandOver>{{HandOverKind::Subscription, c.text}})) << c.what;
    }
}

TEST(WebServerAnswer, PagesShowTheTextEscaped)
{
    // Each key gets a different text, so the pages show where it goes: "tcpinfo1" and "tcpinfo1b"
    // are the lines for a subscription and a profile, "tcpinfo2" closes both pages, and "mobp"
    // labels the profile.
    LocalizedTexts texts;
    texts.SetText("tcpinfo1", "Opening");
    texts.SetText("tcpinfo2", "Close me");
    texts.SetText("tcpinfo1b", "Profile opening");
    texts.SetText("mobp", "Profile");
    // "%26" decodes to "&" first and is escaped for the page afterwards, so it appears there as
    // "&amp;". The quotes are escaped too, since the address also stands inside the href
    // attribute, which a bare quote would end.
    const WebServerAnswer page = AnswerWebRequest(Get("/subscription/add", "url=http://a/?q=\"x\"%26y=<b>"), texts);
    EXPECT_EQ(page.Page,
              "<h3>Tidewell 2 beta 9</h3>\r\n"
              "<b>URL:</b> <a href=\"http://a/?q=&quot;x&quot;&amp;y=&lt;b&gt;\">"
              "http://a/?q=&quot;x&quot;&amp;y=&lt;b&gt;</a><br>\r\n"
              "<br>\r\n"
              "Opening<br>\r\n"
              "<br>\r\n"
              "<i>Close me</i>\r\n");
    ASSERT_EQ(page.HandOvers.size(), 1u);
    // The hand-over carries the decoded text without the page's escaping; "&amp;" here would be a
    // different address.
    EXPECT_EQ(page.HandOvers[0].Text, "http://a/?q=\"x\"&y=<b>");

    // A profile is no address, so its page shows the escaped text without a link.
    const WebServerAnswer profile = AnswerWebRequest(Get("/mobileprofile/add", "pid=<i>x"), texts);
    EXPECT_EQ(profile.Page,
              "<h3>Tidewell 2 beta 9</h3>\r\n"
              "<b>Profile:</b> &lt;i&gt;x<br>\r\n"
              "<br>\r\n"
              "Profile opening<br>\r\n"
              "<br>\r\n"
              "<i>Close me</i>\r\n");
    EXPECT_EQ(WebServerName(), "Tidewell 2 beta 9 - WEBSERVER");
}

} // namespace
