/*
 * Follows the program's update check from the request URL to the text shown to the user, then
 * covers the feed validation address and the about text. UpdateRequestUrl builds the address, the
 * fetch yields an error flag, a status and the content, and ClassifyUpdateAnswer turns these into
 * an outcome with a description. UpdateCheckReport then decides whether that outcome is worth a
 * message. The check runs against a local HTTP server, so real replies, refusals and stalls are
 * covered; the parsing tests work on plain strings.
 */
#include "reader/ProgramInfo.h"

#include "reader/rssglobal.h"
#include "reader/uhttplib.h"
#include "tests/support/LocalHttpServer.h"

#include <gtest/gtest.h>

#include <memory>
#include <regex>

using namespace tidewell;
using vellum::test_support::HttpReply;
using vellum::test_support::HttpRequest;
using vellum::test_support::LocalHttpServer;

namespace {

// Holds the three results ClassifyUpdateAnswer needs, in the order it takes them.
struct Fetched {
    int errorFlag = 0;
    int status = 0;
    std::string content;
};

// A request as the program's check sends it, bounded to the description's size.
Fetched Fetch(const std::string& url)
{
    THTTPG getter;
    Fetched f;
    // The size limit is part of what is tested: without it the oversized reply further down would
    // arrive whole.
    getter.Get(url, false, "", "", f.content, f.errorFlag, f.status, MaxUpdateDescriptionBytes);
    return f;
}

// The body is taken by value and moved into the reply, so handlers can pass a temporary string.
HttpReply Text(int status, std::string body)
{
    HttpReply r;
    r.status = status;
    r.body = std::move(body);
    r.headers.emplace_back("Content-Type", "text/plain; charset=utf-8");
    return r;
}

} // namespace

TEST(UpdateRequest, AsksWithThisBuildsTagAndAFreshId)
{
    EXPECT_EQ(UpdateRequestUrl("http://127.0.0.1:8080/info", "1234567"), "http://127.0.0.1:8080/info?v=2b9&t=1234567");
    const std::string url = UpdateRequestUrl("https://a.b/info", RandomRequestId());
    // The id is random, so only its form can be checked: one to seven digits at the very end of
    // the URL.
    EXPECT_TRUE(std::regex_match(url, std::regex(R"(https://a\.b/info\?v=2b9&t=[0-9]{1,7})"))) << url;
}

TEST(UpdateDescription, ReadsItsThreeKeys)
{
    // The input packs several tolerated oddities together: a byte order mark, CRLF line ends, an
    // empty line and the unknown key "channel". None of them may leak into the values, and the "&"
    // in the message is kept as plain text.
    const auto d = ReadUpdateDescription("\xEF\xBB\xBFversion=30\r\nmessage=Rychlejší stahování & nové ikony\r\n"
                                         "\r\nurl=https://tidewell.example/download\r\nchannel=beta\r\n");
    ASSERT_TRUE(d);
    EXPECT_EQ(*d, (UpdateDescription{30, "Rychlejší stahování & nové ikony", "https://tidewell.example/download"}));
    EXPECT_TRUE(IsNewerThanThisBuild(*d));

    const auto current = ReadUpdateDescription("version=29\n");
    ASSERT_TRUE(current);
    // 29 is not newer while 30 above is, so an equal version must not be offered.
    EXPECT_FALSE(IsNewerThanThisBuild(*current));
    // Only the version is required; a missing message or url reads as an empty string.
    EXPECT_EQ(current->Message, "");
    EXPECT_EQ(current->Url, "");
}

TEST(UpdateDescription, OpensOnlyWebPages)
{
    for (const char* url : {"file:///etc/passwd", "javascript:alert(1)", "mailto:a@b.c", "/usr/bin/xterm", ""}) {
        // A refused address empties Url but leaves the description readable, so the user still
        // learns of the new version.
        const auto d = ReadUpdateDescription(std::string("version=31\nurl=") + url + "\n");
        ASSERT_TRUE(d) << url;
        EXPECT_EQ(d->Url, "") << url;
    }
    // The scheme is matched without regard to case, and the address keeps its own spelling.
    EXPECT_EQ(ReadUpdateDescription("version=31\nurl=HTTP://a.b/\n")->Url, "HTTP://a.b/");
}

TEST(UpdateDescription, BrokenInputIsUnreadable)
{
    // The text around the filler takes 20 bytes, so this is 20 over the limit.
    const std::string tooLong = "version=30\nmessage=" + std::string(MaxUpdateDescriptionBytes, 'x') + "\n";
    // One flaw is enough to reject the whole text: no usable version, a number too large for 32
    // bits, a repeated key, a line without "=", or an empty key. The web page stands for a
    // network's login page answering in place of the server.
    for (const std::string& text : {
             std::string(""),
             std::string("message=no version\n"),
             std::string("version=\n"),
             std::string("version=-30\n"),
             std::string("version=30.1\n"),
             std::string("version=99999999999\n"),
             std::string("version=30\nversion=31\n"),
             std::string("version=30\nurl=https://a/\nurl=https://b/\n"),
             std::string("version=30\njust a line\n"),
             std::string("version=30\n=value\n"),
             std::string("version=30\nmessage=\xC3\x28\n"),  // not UTF-8
             std::string("<!DOCTYPE html>\n<html lang=\"en\"><body>Sign in to the network</body></html>\n"),
             tooLong,
         })
        EXPECT_FALSE(ReadUpdateDescription(text)) << text.substr(0, 60);
    // Exactly the limit still reads.
    const std::string atLimit = "version=30\nmessage=" + std::string(MaxUpdateDescriptionBytes - 19, 'x');
    // "version=30", its line break and "message=" take 10 + 1 + 8 = 19 bytes, which is why 19 is
    // subtracted above. The assertion guards that sum against a changed prefix.
    ASSERT_EQ(atLimit.size(), MaxUpdateDescriptionBytes);
    EXPECT_TRUE(ReadUpdateDescription(atLimit));
}

TEST(UpdateCheck, EveryOutcomeOfARealRequest)
{
    LocalHttpServer server([](const HttpRequest& r) {
        // Requests arrive with "?v=...&t=..." attached and t is random, so only the part before
        // the "?" is compared.
        const std::string path = r.url.substr(0, r.url.find('?'));
        if (path == "/30") return Text(200, "version=30\nmessage=Nová verze\nurl=https://tidewell.example/\n");
        if (path == "/29") return Text(200, "version=29\n");
        if (path == "/missing") return Text(404, "not here");
        if (path == "/failing") return Text(503, "later");
        if (path == "/big") return Text(200, "version=30\nmessage=" + std::string(MaxUpdateDescriptionBytes, 'x'));
        if (path == "/html") return Text(200, "<html><body>Přihlaste se</body></html>");
        HttpReply cut = Text(200, "version=30\nmessage=" + std::string(5000, 'x'));
        // Reached by "/cut". The body is 5019 bytes long and the stall is set at 100, so the
        // client cannot receive it in full.
        cut.stallAfter = 100;
        return cut;
    });
    std::string closedUrl;
    {
        LocalHttpServer gone([](const HttpRequest&) { return Text(200, ""); });
        // The URL is taken while the server lives. The server ends with this block, so later
        // requests to the address find nobody listening.
        closedUrl = gone.Url("/info");
    }
    // key is the name of the text that belongs to the outcome, so the table checks the mapping to
    // texts too.
    struct Case {
        std::string url;
        UpdateOutcome outcome;
        const char* key;
    } cases[] = {
        {server.Url("/30"), UpdateOutcome::Newer, "liveuask"},
        {server.Url("/29"), UpdateOutcome::NoneNewer, "liveunoavail"},
        {server.Url("/missing"), UpdateOutcome::HostUnreachable, "liveuhunr"},
        {server.Url("/failing"), UpdateOutcome::HostUnreachable, "liveuhunr"},
        {closedUrl, UpdateOutcome::HostUnreachable, "liveuhunr"},
        {server.Url("/big"), UpdateOutcome::ConnectionLost, "liveuclost"},
        {server.Url("/html"), UpdateOutcome::ConnectionLost, "liveuclost"},
        {server.Url("/cut"), UpdateOutcome::ConnectionLost, "liveuclost"},
    };
    for (const Case& c : cases) {
        const Fetched f = Fetch(UpdateRequestUrl(c.url, RandomRequestId()));
        // A status of 404 or 503 counts like a server that cannot be reached. A reply that is cut,
        // too big or not a description counts as a lost connection, even when its status is 200.
        const UpdateAnswer answer = ClassifyUpdateAnswer(f.errorFlag, f.status, f.content);
        EXPECT_EQ(answer.Outcome, c.outcome) << c.url;
        EXPECT_EQ(UpdateOutcomeKey(answer.Outcome), c.key) << c.url;
    }
    const Fetched f = Fetch(UpdateRequestUrl(server.Url("/30"), "77"));
    const UpdateAnswer newer = ClassifyUpdateAnswer(f.errorFlag, f.status, f.content);
    // The description must reach the caller together with the outcome, since the message shown to
    // the user is built from it.
    EXPECT_EQ(newer.Description, (UpdateDescription{30, "Nová verze", "https://tidewell.example/"}));
}

TEST(UpdateCheck, ATimerCheckSpeaksOnlyOfANewerVersion)
{
    const LocalizedTexts texts;
    const UpdateAnswer newer{UpdateOutcome::Newer, {30, "Nová verze", "https://tidewell.example/"}};
    // A newer version is reported the same way whether the check came from the timer or the menu.
    for (bool silent : {false, true}) {
        const std::optional<UpdateReport> report = UpdateCheckReport(newer, silent, texts);
        ASSERT_TRUE(report);
        EXPECT_EQ(report->Kind, MsgDlgType::Confirmation);
        // The server's message follows the fixed question after two CRs, which make an empty line
        // in the box.
        EXPECT_EQ(report->Text, "Byla nalezena nová verze programu. Chcete provést aktualizaci?\r\rNová verze");
        EXPECT_TRUE(report->Asks);
    }
    // These outcomes are told only when the user asked. With silent set the result is an empty
    // optional, not a report with empty text.
    struct Case {
        UpdateOutcome outcome;
        MsgDlgType kind;
        const char* text;
    } cases[] = {
        {UpdateOutcome::NoneNewer, MsgDlgType::Information, "Aktuálně není k dispozici žádná aktualizace."},
        {UpdateOutcome::HostUnreachable, MsgDlgType::Error, "Nyní nelze navázat spojení se serverem aktualizací!"},
        {UpdateOutcome::ConnectionLost, MsgDlgType::Error,
         "Připojení se serverem aktualizací bylo přerušeno. Aktualizaci nelze dokončit!"},
    };
    for (const Case& c : cases) {
        const std::optional<UpdateReport> fromMenu = UpdateCheckReport({c.outcome, {}}, false, texts);
        ASSERT_TRUE(fromMenu) << c.text;
        EXPECT_EQ(fromMenu->Kind, c.kind) << c.text;
        EXPECT_EQ(fromMenu->Text, c.text);
        EXPECT_FALSE(fromMenu->Asks) << c.text;
        EXPECT_FALSE(UpdateCheckReport({c.outcome, {}}, true, texts)) << c.text;
    }
}

TEST(FeedValidation, TheFeedAddressIsOneQueryValue)
{
    // "/", "?", "=" and "&" are all escaped. An unescaped "&" would end the value, and the
    // validator would see y=2 as a parameter of its own.
    EXPECT_EQ(FeedValidationUrl("a.b/f?x=1&y=2"), std::string(ValidatorUrl) + "a.b%2Ff%3Fx%3D1%26y%3D2");
    EXPECT_EQ(FeedValidationUrl("https://a.b/f#top"), std::string(ValidatorUrl) + "https%3A%2F%2Fa.b%2Ff%23top");
    EXPECT_EQ(FeedValidationUrl(""), "");  // a folder or system node is shown
    // The address is appended directly, so the constant has to end with the name of its parameter.
    EXPECT_TRUE(std::string(ValidatorUrl).ends_with("url="));
}

TEST(AboutText, PlaceholdersTakeTheProgramsValues)
{
    // Only the placeholders change; the markup around them passes through as it is.
    EXPECT_EQ(FillAboutPlaceholders("<b>#APPNAME# #APPVERSION#</b><hr>"), "<b>Tidewell 2 beta 9</b><hr>");
    const std::string info = FillAboutPlaceholders("Verze: #APPVERSION#, Sestavení: #BUILD#\nDatum vydání: #APPDATE#");
    // The build number is asked from the program instead of written here, so it may change without
    // breaking this test. The next check covers its form.
    EXPECT_EQ(info, "Verze: 2 beta 9, Sestavení: " + GetFileVersionText() + "\nDatum vydání: 4.5.2005");
    EXPECT_TRUE(std::regex_match(GetFileVersionText(), std::regex(R"(\d+\.\d+\.\d+\.\d+)")));
    // Filled once, a second filling finds nothing to replace.
    EXPECT_EQ(FillAboutPlaceholders(info), info);
}
