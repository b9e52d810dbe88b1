// Mailing items: the message built from an item, and the queue sending it to an SMTP server in
// this process.
#include "reader/Mailer.h"

#include "tests/support/FakeRowReader.h"
#include "tests/support/Loopback.h"
#include "tests/support/ReaderPorts.h"
#include "tests/support/SmtpSink.h"
#include "tests/support/Wakeups.h"

#include <gtest/gtest.h>

using namespace tidewell;
using vellum::test_support::ClosedPort;
using vellum::test_support::FakeRowReader;
using vellum::test_support::RecordingLog;
using vellum::test_support::SmtpSink;
using vellum::test_support::Wakeups;

namespace {

TEST(MailText, DescriptionEndsBeforeTheStoredSubject)
{
    EXPECT_EQ(MailDescription("Text\r<@SUBJECT@>Sport"), "Text");
    EXPECT_EQ(MailDescription("A whole text"), "A whole text");
    EXPECT_EQ(MailDescription("<@SUBJECT@>Sport"), "");
    // Without the CR nothing of the text is lost.
    EXPECT_EQ(MailDescription("Text<@SUBJECT@>Sport"), "Text");
}

// A value put into the template is not searched for parameters again. The title is "%FEED% and
// %URL%" and the description "%TITLE%", and both come out as they are. The lone percent sign after
// 100 names no parameter and stays.
TEST(MailText, ParametersAreFilledInOnePass)
{
    MailItem item{"%FEED% and %URL%", "Feed", "http://x/", "%TITLE%"};
    EXPECT_EQ(FillMailTemplate("%FEED%: %TITLE% %DESCRIPTION% 100%", item), "Feed: %FEED% and %URL% %TITLE% 100%");
}

// The list is split at commas, and blanks around an entry and its angle brackets are taken off. An
// entry with a line break or a further bracket inside is dropped whole, not repaired, because a CR
// LF would end the SMTP command that carries the address and begin another one. The other entries
// still count: "<a@x\n>, <b@y>" gives just b@y.
TEST(MailText, RecipientsHoldingLineBreaksOrBracketsAreNotUsed)
{
    struct Case {
        const char* recipients;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"<a@x>, <b@y>", {"a@x", "b@y"}},
        {"<a@x>", {"a@x"}},
        {" <a@x> ,<b@y>,", {"a@x", "b@y"}},
        {"<a@x\r\nRCPT TO:<evil@z>>", {}},
        {"<a>b@y>", {}},
        {"<a@x\n>, <b@y>", {"b@y"}},
        {"<>", {}},
        {"", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(MailRecipients(c.recipients), c.expected) << c.recipients;
}

// The address is trimmed before it is compared and stored, so " a@x " is found as the a@x already
// there. The return value tells whether the history changed; a blank or known address leaves it
// alone, and a new one goes to the end.
TEST(MailText, HandSentAddressJoinsTheHistoryOnce)
{
    std::vector<std::string> history{"a@x"};
    EXPECT_FALSE(AddToAddressHistory(history, " a@x "));
    EXPECT_FALSE(AddToAddressHistory(history, "  "));
    EXPECT_TRUE(AddToAddressHistory(history, "b@y "));
    EXPECT_EQ(history, (std::vector<std::string>{"a@x", "b@y"}));
}

// In a reply of several lines a hyphen after the code announces another line, and a space or the
// line's end marks the last one. The texts are joined with single spaces. No reply comes back
// while the last line or its LF is missing, when the codes differ between lines, or when the code
// is malformed. In "250-a\r250 b\r\n" the CR alone ends nothing, so the whole is one continued
// line without a last one.
TEST(MailText, RepliesAreReadWholeOrNotAtAll)
{
    struct Case {
        const char* lines;
        int code;  // 0: no reply
        const char* text;
    };
    const Case cases[] = {
        {"250 OK\r\n", 250, "OK"},
        {"550 5.1.1 No such user\r\n", 550, "5.1.1 No such user"},
        {"250-sink\r\n250-SIZE 100\r\n250 HELP\r\n", 250, "sink SIZE 100 HELP"},
        {"421\r\n", 421, ""},
        {"250-sink\r\n", 0, ""},
        {"250 OK", 0, ""},
        {"250-a\r\n251 b\r\n", 0, ""},
        {"25O OK\r\n", 0, ""},
        {"250xOK\r\n", 0, ""},
        {"199 early\r\n", 0, ""},
        {"", 0, ""},
        // Only LF ends a line; a CR alone ends nothing and is no part of the text.
        {"250 ok\rX\r\n", 250, "okX"},
        {"250 ok\n", 250, "ok"},
        {"250-a\r250 b\r\n", 0, ""},
        {"250-a\r\r\n250 b\r\n", 250, "a b"},
    };
    // Each failing expectation prints the raw input, since the table rows have no names of their
    // own.
    for (const auto& c : cases) {
        auto reply = ParseSmtpReply(c.lines);
        if (c.code == 0) {
            EXPECT_FALSE(reply) << c.lines;
            continue;
        }
        ASSERT_TRUE(reply) << c.lines;
        EXPECT_EQ(reply->Code, c.code);
        EXPECT_EQ(reply->Text, c.text);
    }
}

// Returns the value of the named header, or an empty string when there is none. A folded value
// keeps its CR LF and space, because the search for the end passes over each line break followed
// by a space. The message must hold the blank line that ends its headers.
std::string HeaderOf(const std::string& message, const std::string& name)
{
    // Cutting two characters into the blank line keeps the line break of the last header, so its
    // value has an end to find.
    const std::string text = message.substr(0, message.find("\r\n\r\n") + 2);
    const std::string key = "\r\n" + name + ": ";
    // The line break put in front lets the first header match as well. The position found counts
    // those two extra characters, and so the key's length less two leads to the value in the text
    // itself.
    size_t at = ("\r\n" + text).find(key);
    if (at == std::string::npos) return "";
    at += key.size() - 2;
    size_t end = text.find("\r\n", at);
    while (end != std::string::npos && end + 2 < text.size() && text[end + 2] == ' ') end = text.find("\r\n", end + 2);
    return text.substr(at, end - at);
}

std::string BodyOf(const std::string& text) { return text.substr(text.find("\r\n\r\n") + 4); }

// Each CR and each LF of a value becomes one space, so "Title\r\nBcc" reads "Title  Bcc" with two
// spaces and stays inside the subject. Otherwise text from a feed could add headers of its own.
TEST(MailMessageText, HeadersCarryNoLineBreaksOfTheItem)
{
    MailItem item{"Title\r\nBcc: evil@z", "Feed\n", "http://x/", "Text"};
    auto m = BuildMailMessage("host", {"Reader\r\nX: y", "me@x"}, {"a@x", "b@y"}, item, 0);
    EXPECT_EQ(HeaderOf(m.Text, "Subject"), "Feed : Title  Bcc: evil@z");
    EXPECT_EQ(HeaderOf(m.Text, "From"), "\"Reader  X: y\" <me@x>");
    EXPECT_EQ(HeaderOf(m.Text, "To"), "<a@x>, <b@y>");
    EXPECT_EQ(HeaderOf(m.Text, "X-Mailer"), "TIDEWELL2-MAILER-1");
    // An empty result means that no line of the headers begins with Bcc, though the word is part
    // of the subject.
    EXPECT_EQ(HeaderOf(m.Text, "Bcc"), "");
    EXPECT_EQ(m.From, "me@x");

    // Display names are cleaned, but a sender address with a bracket or line break is refused as a
    // whole and leaves From empty.
    auto bad = BuildMailMessage("host", {"", "me@x>\r\nRCPT"}, {"a@x"}, item, 0);
    EXPECT_EQ(bad.From, "");
}

// The charset is chosen for the whole body: one character outside windows-1250, such as those of
// the second title, turns all of it into UTF-8. The subject doesn't follow that choice and is
// encoded as UTF-8 even when the body is windows-1250.
TEST(MailMessageText, BodyIsWindows1250WhenEveryCharacterFitsElseUtf8)
{
    MailItem czech{"Žluťoučký kůň", "Zprávy", "http://x/", "Text"};
    auto m = BuildMailMessage("host", {"", "me@x"}, {"a@x"}, czech, 0);
    EXPECT_EQ(HeaderOf(m.Text, "Content-Type"), "text/plain; charset=windows-1250");
    EXPECT_EQ(HeaderOf(m.Text, "Content-Transfer-Encoding"), "quoted-printable");
    // Ž is 0x8E in windows-1250.
    EXPECT_NE(BodyOf(m.Text).find("Zpr=E1vy: =8Elu=9Dou=E8k=FD k=F9=F2"), std::string::npos);
    // The subject: UTF-8 in encoded words.
    EXPECT_EQ(HeaderOf(m.Text, "Subject"), "=?UTF-8?B?WnByw6F2eTogxb1sdcWlb3XEjWvDvSBrxa/FiA==?=");

    MailItem wide{"日本", "Feed", "http://x/", "Text"};
    auto u = BuildMailMessage("host", {"", "me@x"}, {"a@x"}, wide, 0);
    EXPECT_EQ(HeaderOf(u.Text, "Content-Type"), "text/plain; charset=utf-8");
    EXPECT_NE(BodyOf(u.Text).find("Feed: =E6=97=A5=E6=9C=AC"), std::string::npos);
}

// An encoded word may have 75 characters. Its frame takes 12, which leaves room for 60 of base64,
// or 45 bytes. That is 22 whole two-byte letters, so 40 of them need two words.
TEST(MailMessageText, LongEncodedSubjectsFoldBetweenWholeCharacters)
{
    std::string title;
    for (int i = 0; i < 40; ++i) title += "č";
    const std::string subject = EncodeHeaderWord(title);
    size_t words = 0;
    for (size_t pos = 0; pos < subject.size();) {
        size_t end = subject.find("\r\n ", pos);
        const std::string word = subject.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
        EXPECT_LE(word.size(), 75u);
        EXPECT_EQ(word.rfind("=?UTF-8?B?", 0), 0u);
        ++words;
        // Steps over the CR LF and the space of the fold to the start of the next word.
        pos = end == std::string::npos ? subject.size() : end + 3;
    }
    EXPECT_EQ(words, 2u);
    // Plain ASCII is encoded too when it contains "=?", since a mail program could otherwise take
    // that part for an encoded word and decode it.
    EXPECT_EQ(EncodeHeaderWord("Plain =?x?= text").substr(0, 10), "=?UTF-8?B?");
}

// Quoted-printable allows 76 characters in a line, so the 300 letters have to be spread over
// several. The equals sign is written =3D because it starts an escape, and the space at the end of
// a line =20 because blanks there may be lost on the way.
TEST(MailMessageText, LongBodyLinesAreSoftBroken)
{
    MailItem item{"T", "F", "http://x/", std::string(300, 'a') + "=\r\nend "};
    auto m = BuildMailMessage("host", {"", "me@x"}, {"a@x"}, item, 0);
    const std::string body = BodyOf(m.Text);
    for (size_t pos = 0; pos < body.size();) {
        size_t end = body.find("\r\n", pos);
        EXPECT_LE(end - pos, 76u);
        pos = end + 2;
    }
    EXPECT_NE(body.find("=3D\r\nend=20\r\n"), std::string::npos);
}

// In a POSIX zone string the sign is reversed: -2 means two hours ahead of UTC. The timestamp is
// 11:30 UTC, which gives 13:30 +0200. The day and month names must not follow the locale, as the
// mail format fixes the English ones.
TEST(MailMessageText, DateUsesEnglishNamesAndTheZone)
{
    // TZ is <+02>-2 for the reader's tests.
    EXPECT_EQ(MailDate(1797161400), "Sun, 13 Dec 2026 13:30:00 +0200");
}

// Sets up one stored item with id 7 in feed 3 and a mailer that sends from its own thread. The
// mailer is declared last, so it is destroyed first, while the state and the log it works on still
// exist. Tests queue a mail, call Tick to start it and AwaitOutcome to finish it.
class MailQueue : public ::testing::Test {
protected:
    MailQueue()
    {
        state.Started = true;
        state.FeedTitles.Set(3, "Feed");
        MsgInfo& item = rows.Items[7];
        item.Id = 7;
        item.Title = "Title";
        item.FeedId = 3;
        item.Link = "http://x/a%20b";
        item.Description = "Text\r<@SUBJECT@>Sport";
        Server("");
    }

    // Sets the server together with a fixed sender. An empty string leaves the mailer without a
    // server, which is how each test begins.
    void Server(const std::string& server)
    {
        state.ChangeSettings([&](ReaderSettings& s) {
            s.smtpserver = server;
            s.smtpservern = "Reader";
            s.smtpservera = "me@x";
        });
    }

    // Waits for the send to end, then delivers its outcome as the program would.
    void AwaitOutcome()
    {
        ASSERT_TRUE(wakeups.Await());
        mailer.DeliverOutcome();
    }

    // Gives an empty string when nothing was logged, so a missing line fails the comparison
    // instead of reading past the list.
    std::string LastLine() const
    {
        auto lines = log.Lines();
        return lines.empty() ? "" : lines.back().text;
    }

    ReaderState state;
    FakeRowReader rows;
    RecordingLog log;
    Wakeups wakeups;
    TMailer mailer{state, rows, log, wakeups.Callback()};
};

TEST_F(MailQueue, SendsTheItemToEveryRecipient)
{
    SmtpSink sink;
    Server(sink.Server());
    // A queue entry is the item's id, a semicolon and the recipient list; the item itself is
    // looked up by that id.
    mailer.Enqueue("7;<a@x>, <b@y>");
    ASSERT_TRUE(mailer.Tick());
    // The mailer counts as busy until the outcome is delivered, not just until the sending thread
    // is done, so this holds however quick the send is.
    EXPECT_TRUE(mailer.MailBusy());
    EXPECT_FALSE(mailer.Tick());  // one send at a time
    AwaitOutcome();
    EXPECT_FALSE(mailer.MailBusy());

    auto sessions = sink.Sessions();
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_EQ(sessions[0].MailFrom, "<me@x>");
    EXPECT_EQ(sessions[0].Recipients, (std::vector<std::string>{"<a@x>", "<b@y>"}));
    const std::string& data = sessions[0].Data;
    EXPECT_EQ(HeaderOf(data, "Subject"), "Feed: Title");
    EXPECT_EQ(HeaderOf(data, "From"), "\"Reader\" <me@x>");
    // The stored link has %20, which is written as a space here, and the description stops at the
    // marker of the stored subject. The server receives CR LF line ends throughout.
    EXPECT_EQ(BodyOf(data), "Feed: Title\r\nhttp://x/a b\r\n\r\nText\r\n\r\n-\r\nTidewell 2 beta 9\r\n");

    auto lines = log.Lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], (RecordingLog::Line{0, "SMTP: [<a@x>, <b@y>] <- Title"}));
    EXPECT_EQ(lines[1], (RecordingLog::Line{1, "SMTP: Sent"}));
}

// Replies from the server are logged with their code and text, whether the refusal is final (550)
// or for now (450). Failures without a reply get a fixed text. Each case must also leave the
// mailer free again, as the next one uses the same mailer.
TEST_F(MailQueue, EachFailureEndsAsItsOwnLine)
{
    struct Case {
        std::optional<SmtpSink::Mode> mode;  // none: nothing listens
        std::string server;                  // used when no sink runs; "closed" a closed port
        const char* line;
    };
    const Case cases[] = {
        {SmtpSink::Mode::RejectRecipients, "", "SMTP: [550] 5.1.1 No such user"},
        {SmtpSink::Mode::DeferRecipients, "", "SMTP: [450] 4.2.1 Mailbox busy, try again later"},
        {SmtpSink::Mode::CloseAfterGreeting, "", "SMTP: Connection Lost"},
        {SmtpSink::Mode::Silent, "", "SMTP: Wait Timeout Expired"},
        {std::nullopt, "closed", "SMTP: Host Unreachable"},
        {std::nullopt, "", "SMTP: Any Error"},
    };
    // The silent server never answers, so that case ends only when the time for the whole send
    // runs out; a small limit keeps the test short.
    mailer.Timeouts.Total = 1;
    for (const auto& c : cases) {
        std::optional<SmtpSink> sink;
        if (c.mode) sink.emplace(*c.mode);
        // A running sink gives its own address, "closed" stands for a local port nobody listens
        // on, and the last case passes its empty string on as it is.
        Server(sink ? sink->Server() : c.server == "closed" ? "127.0.0.1:" + std::to_string(ClosedPort()) : c.server);
        mailer.Enqueue("7;<a@x>");
        ASSERT_TRUE(mailer.Tick());
        AwaitOutcome();
        EXPECT_EQ(LastLine(), c.line);
        EXPECT_FALSE(mailer.MailBusy());
        if (sink) {
            EXPECT_TRUE(sink->Sessions().empty());
        }
    }
}

// The entry's only recipient has a line break in it and is dropped. Tick still takes the entry,
// and the failure arrives through the same delivery as that of a send that did start.
TEST_F(MailQueue, NoUsableRecipientSendsNothing)
{
    SmtpSink sink;
    Server(sink.Server());
    mailer.Enqueue("7;<a@x\r\nRCPT TO:<b@y>>");
    ASSERT_TRUE(mailer.Tick());
    AwaitOutcome();
    EXPECT_EQ(LastLine(), "SMTP: Any Error");
    EXPECT_TRUE(sink.Sessions().empty());
}

// The silent server would keep the send waiting, so Shutdown has to break it off rather than wait
// for it. The second mail is discarded from the queue. The outcome of the first still has to be
// delivered before its line appears in the log.
TEST_F(MailQueue, ShutdownAbortsARunningSend)
{
    SmtpSink sink(SmtpSink::Mode::Silent);
    Server(sink.Server());
    mailer.Enqueue("7;<a@x>");
    mailer.Enqueue("7;<b@y>");
    ASSERT_TRUE(mailer.Tick());
    const auto started = std::chrono::steady_clock::now();
    mailer.Shutdown();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
    AwaitOutcome();
    EXPECT_EQ(LastLine(), "SMTP: Aborted");
    EXPECT_EQ(mailer.Queued(), 0u);
}

// Before the start and during closing Tick leaves the mail in the queue and logs nothing, so the
// entry isn't lost by being asked for too early.
TEST_F(MailQueue, WaitsForStartAndStopsAtClosing)
{
    mailer.Enqueue("7;<a@x>");
    state.Started = false;
    EXPECT_FALSE(mailer.Tick());
    state.Started = true;
    state.Closing = true;
    EXPECT_FALSE(mailer.Tick());
    EXPECT_EQ(mailer.Queued(), 1u);
    EXPECT_TRUE(log.Lines().empty());
}

// No row has id 99, so title and feed name are empty and only the separator between them is left
// of the subject. The mail still goes out and counts as sent.
TEST_F(MailQueue, AMissingItemIsSentWithEmptyValues)
{
    SmtpSink sink;
    Server(sink.Server());
    mailer.Enqueue("99;<a@x>");
    ASSERT_TRUE(mailer.Tick());
    AwaitOutcome();
    auto sessions = sink.Sessions();
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_EQ(HeaderOf(sessions[0].Data, "Subject"), ": ");
    EXPECT_EQ(LastLine(), "SMTP: Sent");
}

} // namespace
