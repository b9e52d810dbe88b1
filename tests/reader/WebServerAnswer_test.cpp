#include "reader/exchange/WebServerAnswer.h"

#include <gtest/gtest.h>

#include <string>

using namespace tidewell;

namespace {

struct ReceivedCase {
    const char* raw;
    std::optional<std::string> text;
};

TEST(WebServerAnswer, ReceivedTextIsTheRawTextFromItsFifthCharacterDecodedOnce)
{
    const ReceivedCase cases[] = {
        {"url=http%3A%2F%2Fa.b%2Ff.xml", "http://a.b/f.xml"},
        // An unencoded address keeps its own "&".
        {"url=http://a/f?x=1&y=2", "http://a/f?x=1&y=2"},
        // Decoded once: "%2541" is "%41", not "A".
        {"url=http://a/%2541", "http://a/%41"},
        {"url=+http://a/+", "http://a/"},
        {"pid=abcde", "abcde"},
        {"url=", std::nullopt},
        {"url=%20%20", std::nullopt},
        {"", std::nullopt},
        {"url", std::nullopt},
        // Malformed encoding is not recognised.
        {"url=http://a/%G1", std::nullopt},
        {"url=http://a/%4", std::nullopt},
    };
    for (const ReceivedCase& c : cases) EXPECT_EQ(ReceivedText(c.raw), c.text) << c.raw;
}

TEST(WebServerAnswer, ALongTextIsCutBeforeDecoding)
{
    // The cut falls inside the closing escape, which is then malformed.
    std::string raw = "url=http://a/" + std::string(MaxReceivedTextBytes - 11, 'x') + "%41";
    EXPECT_EQ(ReceivedText(raw), std::nullopt);
    raw = "url=http://a/" + std::string(600, 'x');
    const std::optional<std::string> text = ReceivedText(raw);
    ASSERT_TRUE(text);
    EXPECT_EQ(text->size(), MaxReceivedTextBytes);
}

TEST(WebServerAnswer, PathsAreRecognisedInAnyCase)
{
    const LocalizedTexts texts;
    struct Case {
        const char* path;
        const char* raw;
        std::vector<HandOver> handOvers;
    };
    const Case cases[] = {
        {"/subscription/add", "url=http%3A%2F%2Fa.b%2Ff.xml", {{HandOverKind::Subscription, "http://a.b/f.xml"}}},
        {"/Subscription/ADD", "url=https://a.b/f.xml", {{HandOverKind::Subscription, "https://a.b/f.xml"}}},
        {"/subscription", "url=http://a.b/f.xml", {}},
        {"/mobileprofile/add", "pid=abcde", {{HandOverKind::Profile, "abcde"}}},
        {"/mobileprofile/subscription/add", "pid=http://a.b/",
         {{HandOverKind::Subscription, "http://a.b/"}, {HandOverKind::Profile, "http://a.b/"}}},
        // Only web addresses become subscriptions.
        {"/subscription/add", "url=file:///etc/passwd", {}},
        {"/subscription/add", "url=javascript:alert(1)", {}},
        {"/subscription/add", "url=http://", {}},
        {"/subscription/add", "", {}},
        {"/", "url=http://a.b/", {}},
    };
    for (const Case& c : cases) {
        const WebServerAnswer answer = AnswerWebRequest(c.path, c.raw, texts);
        EXPECT_EQ(answer.HandOvers, c.handOvers) << c.path << " " << c.raw;
        EXPECT_EQ(answer.Status, c.handOvers.empty() ? 404 : 200) << c.path << " " << c.raw;
        EXPECT_EQ(answer.NoCache, !c.handOvers.empty());
    }
}

TEST(WebServerAnswer, PagesShowTheTextEscaped)
{
    LocalizedTexts texts;
    texts.SetText("tcpinfo1", "Opening");
    texts.SetText("tcpinfo2", "Close me");
    texts.SetText("tcpinfo1b", "Profile opening");
    texts.SetText("mobp", "Profile");
    const WebServerAnswer page =
        AnswerWebRequest("/subscription/add", "url=http://a/?q=\"x\"%26y=<b>", texts);
    EXPECT_EQ(page.Page,
              "<h3>Tidewell 2 beta 9</h3>\r\n"
              "<b>URL:</b> <a href=\"http://a/?q=&quot;x&quot;&amp;y=&lt;b&gt;\">"
              "http://a/?q=&quot;x&quot;&amp;y=&lt;b&gt;</a><br>\r\n"
              "<br>\r\n"
              "Opening<br>\r\n"
              "<br>\r\n"
              "<i>Close me</i>\r\n");
    ASSERT_EQ(page.HandOvers.size(), 1u);
    EXPECT_EQ(page.HandOvers[0].Text, "http://a/?q=\"x\"&y=<b>");

    const WebServerAnswer profile = AnswerWebRequest("/mobileprofile/add", "pid=<i>x", texts);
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
