// The getter against servers of its own in this process (127.0.0.1, ports of the system's choice).
#include "reader/uhttplib.h"

#include "tests/support/LocalHttpServer.h"
#include "tests/support/Loopback.h"
#include "tests/support/ScratchFiles.h"
#include "tests/support/SelfSignedCert.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

using namespace tidewell;
using vellum::test_support::ClosedPort;
using vellum::test_support::HttpReply;
using vellum::test_support::HttpRequest;
using vellum::test_support::LocalHttpServer;
using vellum::test_support::ScratchFolder;
using vellum::test_support::WriteFileText;

namespace {

struct Outcome {
    int result = -1;
    int errorFlag = -1;
    int status = -1;
    std::string content = "untouched";
    std::string lastError;
};

Outcome Fetch(THTTPG& getter, const std::string& url, bool useLogin = false, const std::string& user = "",
              const std::string& password = "", size_t maxBytes = kMaxBodySize)
{
    Outcome o;
    o.result = getter.Get(url, useLogin, user, password, o.content, o.errorFlag, o.status, maxBytes);
    o.lastError = getter.LastError;
    return o;
}

HttpReply Body(std::string text)
{
    HttpReply r;
    r.body = std::move(text);
    r.headers.emplace_back("Content-Type", "application/rss+xml; charset=utf-8");
    return r;
}

// Sets an environment variable for one test and puts the old value back.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value) : name_(name)
    {
        if (const char* old = std::getenv(name)) old_ = old;
        setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv()
    {
        if (old_) setenv(name_, old_->c_str(), 1);
        else unsetenv(name_);
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

double SecondsOf(const std::function<void()>& f)
{
    auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

TEST(Getter, AnswerComesWholeFromATrimmedAddress)
{
    LocalHttpServer server([](const HttpRequest&) { return Body("<rss/>"); });
    THTTPG getter;
    getter.Settings.httpuseragent2 = "Tidewell/2 (2b9;Linux 6.1)";
    Outcome o = Fetch(getter, "  " + server.Url("/feed.xml") + " \t");
    EXPECT_EQ(o.result, 0);
    EXPECT_EQ(o.errorFlag, 0);
    EXPECT_EQ(o.status, 200);
    EXPECT_EQ(o.content, "<rss/>");
    EXPECT_EQ(o.lastError, "");
    EXPECT_EQ(getter.ContentType(), "application/rss+xml; charset=utf-8");
    auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].url, "/feed.xml");
    EXPECT_EQ(requests[0].Header("user-agent"), "Tidewell/2 (2b9;Linux 6.1)");
}

TEST(Getter, ErrorStatusFailsWithItsStatusAndNoContent)
{
    LocalHttpServer server([](const HttpRequest& r) {
        HttpReply reply = Body("not here");
        reply.status = std::stoi(r.url.substr(1));
        return reply;
    });
    THTTPG getter;
    // 400 is the lowest error status.
    for (int status : {400, 404, 500}) {
        SCOPED_TRACE(status);
        Outcome o = Fetch(getter, server.Url("/" + std::to_string(status)));
        EXPECT_EQ(o.result, 1);
        EXPECT_EQ(o.errorFlag, 1);
        EXPECT_EQ(o.status, status);
        EXPECT_EQ(o.content, "");
        EXPECT_NE(o.lastError.find(std::to_string(status)), std::string::npos) << o.lastError;
    }
}

TEST(Getter, NoAnswerGivesStatus100)
{
    THTTPG getter;
    for (const std::string& url : {"http://127.0.0.1:" + std::to_string(ClosedPort()) + "/", std::string(""),
                                  std::string("not an address"), std::string("http://")}) {
        Outcome o = Fetch(getter, url);
        EXPECT_EQ(o.result, 1) << url;
        EXPECT_EQ(o.status, kStatusNoResponse) << url;
        EXPECT_EQ(o.content, "") << url;
        EXPECT_NE(o.lastError, "") << url;
    }
}

TEST(Getter, RedirectsAreFollowedToTheFinalBody)
{
    LocalHttpServer server([](const HttpRequest& r) {
        if (r.url == "/a") return HttpReply::Redirect(301, "/b");
        if (r.url == "/b") return HttpReply::Redirect(302, "/c");
        return Body("final");
    });
    THTTPG getter;
    Outcome o = Fetch(getter, server.Url("/a"));
    EXPECT_EQ(o.result, 0);
    EXPECT_EQ(o.status, 200);
    EXPECT_EQ(o.content, "final");
    EXPECT_EQ(server.RequestCount(), 3u);
}

TEST(Getter, EndlessRedirectsStop)
{
    LocalHttpServer server([](const HttpRequest& r) { return HttpReply::Redirect(302, r.url + "x"); });
    THTTPG getter;
    Outcome o = Fetch(getter, server.Url("/r"));
    EXPECT_EQ(o.result, 1);
    EXPECT_EQ(o.content, "");
    EXPECT_LE(server.RequestCount(), 11u);
}

// Only http and https are reachable, also through a redirect: curl never reads a file.
TEST(Getter, OtherSchemesAreRefusedAlsoBehindARedirect)
{
    LocalHttpServer server([](const HttpRequest&) { return HttpReply::Redirect(302, "file:///etc/passwd"); });
    THTTPG getter;
    for (const std::string& url : {server.Url("/feed"), std::string("file:///etc/passwd"),
                                  std::string("ftp://127.0.0.1/x")}) {
        Outcome o = Fetch(getter, url);
        EXPECT_EQ(o.result, 1) << url;
        EXPECT_EQ(o.content, "") << url;
        EXPECT_NE(o.lastError, "") << url;
    }
}

TEST(Getter, LoginIsSentOnlyWhenAskedAndNeverToAnotherHost)
{
    LocalHttpServer other([](const HttpRequest&) { return Body("elsewhere"); });
    const std::string otherUrl = "http://localhost:" + std::to_string(other.Port()) + "/x";
    LocalHttpServer server([&](const HttpRequest& r) {
        if (r.url == "/away") return HttpReply::Redirect(302, otherUrl);
        return Body("ok");
    });
    THTTPG getter;
    Fetch(getter, server.Url("/one"), true, "joe", "secret");
    Fetch(getter, server.Url("/two"), false, "joe", "secret");
    auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].Header("authorization"), "Basic am9lOnNlY3JldA==");
    EXPECT_EQ(requests[1].Header("authorization"), "");

    Outcome o = Fetch(getter, server.Url("/away"), true, "joe", "secret");
    EXPECT_EQ(o.content, "elsewhere");
    ASSERT_EQ(other.RequestCount(), 1u);
    EXPECT_EQ(other.Requests()[0].Header("authorization"), "");
}

TEST(Getter, PostSendsTheWholeDataFormEncoded)
{
    LocalHttpServer server([](const HttpRequest&) { return Body("OK"); });
    std::string content;
    int errorFlag = -1, status = -1;
    int result = HTTPPost(HttpSettings{}, server.Url("/profile"), "a=b c&d~\xc5\xbe", false, "", "", content,
                          errorFlag, status);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(content, "OK");
    auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].body, "a%3Db+c%26d%7E%C5%BE");
    EXPECT_EQ(requests[0].Header("content-type"), "application/x-www-form-urlencoded");

    result = HTTPGet(HttpSettings{}, server.Url("/list"), false, "", "", content, errorFlag, status);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(server.Requests()[1].method, "GET");
}

TEST(Getter, ProxyGetsTheAbsoluteAddressAndItsOwnLogin)
{
    LocalHttpServer proxy([](const HttpRequest&) { return Body("via proxy"); });
    THTTPG getter;
    getter.Settings.httpuseproxy = true;
    getter.Settings.httpproxyaddr = "127.0.0.1";
    getter.Settings.httpproxyport = proxy.Port();
    getter.Settings.httpproxyauth = true;
    getter.Settings.httpproxyuser = "pu";
    getter.Settings.httpproxypass = "pp";
    Outcome o = Fetch(getter, "http://feeds.invalid/rss.xml");
    EXPECT_EQ(o.content, "via proxy");

    getter.Settings.httpproxyauth = false;
    Fetch(getter, "http://feeds.invalid/two.xml");
    auto requests = proxy.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].url, "http://feeds.invalid/rss.xml");
    EXPECT_EQ(requests[0].Header("proxy-authorization"), "Basic cHU6cHA=");
    EXPECT_EQ(requests[1].url, "http://feeds.invalid/two.xml");
    EXPECT_EQ(requests[1].Header("proxy-authorization"), "");
}

TEST(Getter, WithoutProxyTheEnvironmentsProxyIsIgnored)
{
    LocalHttpServer proxy([](const HttpRequest&) { return Body("via proxy"); });
    LocalHttpServer server([](const HttpRequest&) { return Body("direct"); });
    ScopedEnv http("http_proxy", proxy.Url(""));
    ScopedEnv all("ALL_PROXY", proxy.Url(""));
    THTTPG getter;
    Outcome o = Fetch(getter, server.Url("/feed"));
    EXPECT_EQ(o.content, "direct");
    EXPECT_EQ(proxy.RequestCount(), 0u);
}

// The sandbox answers outside addresses itself, so a connect that hangs is made with a local
// listener whose accept queue is full.
TEST(Getter, ConnectTimeOutGivesStatus100)
{
    uint16_t port = 0;
    const int listener = vellum::test_support::BindLoopback(port);
    ASSERT_GE(listener, 0);
    ASSERT_EQ(listen(listener, 0), 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    std::vector<int> fillers;
    for (int i = 0; i < 4; ++i) {
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        fillers.push_back(fd);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));

    THTTPG getter;
    getter.Settings.httptimeout = 1;
    Outcome o;
    double seconds =
        SecondsOf([&] { o = Fetch(getter, "http://127.0.0.1:" + std::to_string(port) + "/"); });
    EXPECT_EQ(o.status, kStatusNoResponse);
    EXPECT_EQ(o.result, 1);
    EXPECT_GT(seconds, 0.8);
    EXPECT_LT(seconds, 30.0);
    for (int fd : fillers) close(fd);
    close(listener);
}

// curl measures the read time-out on its average speed over the last seconds, so the answer
// stalls before its first byte of body to time out after httptimeout alone.
TEST(Getter, AnswerThatStallsAfterItsStatusGivesStatus110)
{
    LocalHttpServer server([](const HttpRequest&) {
        HttpReply r = Body(std::string(1000, 'x'));
        r.stallAfter = 0;
        r.stallMs = 60000;
        return r;
    });
    THTTPG getter;
    getter.Settings.httptimeout = 1;
    Outcome o;
    double seconds = SecondsOf([&] { o = Fetch(getter, server.Url("/slow")); });
    EXPECT_EQ(o.result, 1);
    EXPECT_EQ(o.status, kStatusBrokenTransfer);
    EXPECT_EQ(o.content, "");
    EXPECT_LT(seconds, 30.0);
}

TEST(Getter, CancelFromAnotherThreadEndsTheRequestAtOnce)
{
    LocalHttpServer server([&](const HttpRequest& r) {
        HttpReply reply = Body(std::string(1000, 'x'));
        if (r.url == "/before") {
            server.Sleep(60000);  // no status line yet
        } else {
            reply.stallAfter = 10;
            reply.stallMs = 60000;
        }
        return reply;
    });
    for (auto [path, status] : {std::pair{"/before", kStatusNoResponse}, std::pair{"/during", kStatusBrokenTransfer}}) {
        THTTPG getter;
        std::thread canceller([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            getter.Cancel();
        });
        Outcome o;
        double seconds = SecondsOf([&] { o = Fetch(getter, server.Url(path)); });
        canceller.join();
        EXPECT_EQ(o.result, 1) << path;
        EXPECT_EQ(o.status, status) << path;
        EXPECT_EQ(o.content, "") << path;
        // Well before the stall ends, however busy the machine.
        EXPECT_LT(seconds, 30.0) << path;
        // The getter serves the next request as before.
        Outcome next = Fetch(getter, "http://127.0.0.1:" + std::to_string(ClosedPort()) + "/");
        EXPECT_NE(next.lastError, "Request cancelled");
    }
}

TEST(Getter, CancelBeforeARequestEndsTheNextOne)
{
    LocalHttpServer server([](const HttpRequest&) { return Body("x"); });
    THTTPG getter;
    getter.Cancel();
    Outcome o = Fetch(getter, server.Url("/"));
    EXPECT_EQ(o.result, 1);
    EXPECT_EQ(o.status, kStatusNoResponse);
    EXPECT_EQ(Fetch(getter, server.Url("/")).content, "x");
}

TEST(Getter, BodyOverItsLimitFailsWithNoContent)
{
    LocalHttpServer server([](const HttpRequest& r) {
        HttpReply reply = Body(std::string(r.url == "/big" ? 6000 : 5999, 'i'));
        reply.chunked = r.url == "/chunked";
        if (reply.chunked) reply.body = std::string(50000, 'c');
        return reply;
    });
    THTTPG getter;
    EXPECT_EQ(Fetch(getter, server.Url("/fits"), false, "", "", 5999).content.size(), 5999u);
    for (const char* path : {"/big", "/chunked"}) {
        Outcome o = Fetch(getter, server.Url(path), false, "", "", 5999);
        EXPECT_EQ(o.result, 1) << path;
        EXPECT_EQ(o.status, kStatusBrokenTransfer) << path;
        EXPECT_EQ(o.content, "") << path;
        EXPECT_NE(o.lastError, "") << path;
    }
}

TEST(Getter, SelfSignedCertificateIsRefused)
{
    if (!LocalHttpServer::TlsSupported()) GTEST_SKIP() << "libmicrohttpd without TLS";
    auto identity = vellum::test_support::MakeSelfSignedIdentity();
    LocalHttpServer server([](const HttpRequest&) { return Body("secret feed"); }, &identity);
    THTTPG getter;
    for (std::string url : {server.Url("/feed"), "HTTPS://127.0.0.1:" + std::to_string(server.Port()) + "/feed"}) {
        Outcome o = Fetch(getter, url);
        EXPECT_EQ(o.result, 1) << url;
        EXPECT_EQ(o.status, kStatusNoResponse) << url;
        EXPECT_EQ(o.content, "") << url;
        EXPECT_NE(o.lastError.find("certificate"), std::string::npos) << o.lastError;
    }
}

TEST(ResolveURL, FollowsRfc3986AndDropsTheFragment)
{
    const std::string base = "http://host/dir/page.html";
    struct Case {
        std::string base, link, expected;
    } cases[] = {
        {base, "a.png", "http://host/dir/a.png"},
        {base, "img/a.png", "http://host/dir/img/a.png"},
        {base, "/img/a.png", "http://host/img/a.png"},
        {base, "?p=2", "http://host/dir/page.html?p=2"},
        {base, "a.png#top", "http://host/dir/a.png"},
        {base, "#top", "http://host/dir/page.html"},
        {base, "../a.png", "http://host/a.png"},
        {base, "../../../a.png", "http://host/a.png"},
        {base, "./a.png", "http://host/dir/a.png"},
        {base, "sub/../b/./c.png", "http://host/dir/b/c.png"},
        {base, "//other:81/x.png", "http://other:81/x.png"},
        {base, "  a.png  ", "http://host/dir/a.png"},
        {base, "go?to=https://x/y", "http://host/dir/go?to=https://x/y"},
        {"http://host:8080/x/", "y.html", "http://host:8080/x/y.html"},
        {"http://host", "a.png", "http://host/a.png"},
        {"https://host/feed.xml?a=1", "/favicon.ico", "https://host/favicon.ico"},
        {base, "mailto:me@host", "mailto:me@host"},
        {base, "MAILTO:me@host", "MAILTO:me@host"},
        {base, "", ""},
        {base, "  ", ""},
        {base, "https://elsewhere/x#y", "https://elsewhere/x#y"},
        {base, "javascript:alert(1)", "javascript:alert(1)"},
    };
    for (const Case& c : cases) EXPECT_EQ(ResolveURL(c.base, c.link), c.expected) << c.base << " + " << c.link;
}

class LocalFile : public ::testing::Test {
protected:
    std::string Write(const std::string& name, const std::string& text)
    {
        const std::string path = scratch_.path + name;
        WriteFileText(path, text);
        return path;
    }
    ScratchFolder scratch_{"getter"};
    const std::string folder_ = scratch_.path.substr(0, scratch_.path.size() - 1);
};

TEST_F(LocalFile, ReadsTheAbsolutePathFromTheDeclarationOn)
{
    std::string path = Write("a.xml", "\n  \r\n<?XML version=\"1.0\"?>\r\n<rss>\n\n  <channel/>\r</rss>\n");
    ASSERT_EQ(path.front(), '/');
    THTTPG getter;
    std::string content;
    EXPECT_EQ(getter.ReadLocalFile("file://" + path, content), 0);
    EXPECT_EQ(content, "<?XML version=\"1.0\"?>\r\n<rss>\r\n  <channel/>\r\n</rss>");
}

TEST_F(LocalFile, TextWithoutDeclarationKeepsItsNonBlankLines)
{
    std::string path = Write("b.xml", "<rss>\n\t\n<channel/></rss>");
    THTTPG getter;
    std::string content;
    EXPECT_EQ(getter.ReadLocalFile("file://" + path, content), 0);
    EXPECT_EQ(content, "\r\n<rss>\r\n<channel/></rss>");
}

// A CR or LF byte inside UTF-16 or UTF-32 is part of a code unit: such a file is handed over whole.
TEST_F(LocalFile, WideUnicodeTextIsHandedOverWhole)
{
    const std::string marks[] = {std::string("\xFF\xFE\0\0", 4), std::string("\0\0\xFE\xFF", 4),
                                 "\xFF\xFE", "\xFE\xFF"};
    for (const std::string& mark : marks) {
        std::string text = mark;
        for (char c : std::string("<rss>\r\n\n<channel/>\n</rss>\n")) {
            const size_t unit = mark.size();
            const bool big = mark[0] == '\0' || mark[0] == '\xFE';
            for (size_t i = 0; i < unit; ++i) text += (big ? i == unit - 1 : i == 0) ? c : '\0';
        }
        THTTPG getter;
        std::string content;
        EXPECT_EQ(getter.ReadLocalFile("file://" + Write("w.xml", text), content), 0);
        EXPECT_EQ(content, text) << mark.size();
    }
}

TEST_F(LocalFile, MissingAndUnreadableFilesAreReported)
{
    THTTPG getter;
    std::string content;
    EXPECT_EQ(getter.ReadLocalFile("file://" + folder_ + "/none.xml", content), 1);
    EXPECT_EQ(getter.ReadLocalFile("file://", content), 1);
    EXPECT_EQ(getter.ReadLocalFile("file://" + folder_, content), 2);
    EXPECT_NE(getter.LastError, "");
    // A backslash is part of a Linux file name, not a separator.
    std::string path = Write("c\\d.xml", "<x/>");
    content.clear();
    EXPECT_EQ(getter.ReadLocalFile("file://" + path, content), 0);
    EXPECT_EQ(getter.LastError, "");
    EXPECT_EQ(content, "\r\n<x/>");
}
