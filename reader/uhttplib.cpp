/*
 * Fetches web addresses with libcurl, reads local feed files and resolves relative links against a
 * base address. A request runs through Get, which has SetUp configure the easy handle and Perform
 * drive it on a multi handle, while the callbacks gather body, status line and size overruns in a
 * Transfer on Get's stack. Cancel works through an atomic flag that the loop and the progress
 * callback check, plus a wake-up of the waiting loop. HTTPGet and HTTPPost wrap one request in a
 * getter of its own. The link functions are independent of all this and work on text alone.
 */
#include "reader/uhttplib.h"

#include "reader/TextView.h"
#include "reader/rssglobal.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <string_view>
#include <system_error>
#include <filesystem>

namespace tidewell {

namespace {

void GlobalInitOnce()
{
    // The flag is shared by every getter: when several are built at once on different threads, one
    // runs the set-up and the others wait until it is done, so no handle is created before it.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

} // namespace

// What the callbacks know of one request. curl holds a raw pointer to it, so it must stay alive
// until Perform has returned; the next SetUp resets the handle and replaces the pointer.
struct THTTPG::Transfer {
    THTTPG* self = nullptr;
    std::string body;
    size_t maxBytes = kMaxBodySize;
    bool tooLarge = false;
    std::string statusLine;  // of the last answer, for the message of an error status
};

THTTPG::THTTPG()
{
    GlobalInitOnce();
    // Either call can return null; the constructor does not report that, Get does, with errorFlag
    // 1 and kStatusNoResponse.
    curl_ = curl_easy_init();
    multi_ = curl_multi_init();
}

THTTPG::~THTTPG()
{
    if (curl_) curl_easy_cleanup(static_cast<CURL*>(curl_));
    if (multi_) curl_multi_cleanup(static_cast<CURLM*>(multi_));
}

size_t THTTPG::OnWrite(char* data, size_t size, size_t count, void* user)
{
    auto* t = static_cast<Transfer*>(user);
    size_t n = size * count;
    // The min keeps the unsigned subtraction from wrapping. With a limit of 100 and 90 bytes
    // stored there is room for 10: a block of 10 is taken, one of 11 refused.
    if (n > t->maxBytes - std::min(t->maxBytes, t->body.size())) {
        t->tooLarge = true;
        return 0;  // ends the transfer with a write error
    }
    t->body.append(data, n);
    return n;
}

size_t THTTPG::OnHeader(char* data, size_t size, size_t count, void* user)
{
    auto* t = static_cast<Transfer*>(user);
    size_t n = size * count;
    std::string_view line(data, n);
    if (StartsWithNoCase(line, "HTTP/")) {
        // A new answer begins (after a redirect or an interim 1xx).
        t->statusLine = std::string(TrimmedView(line));
        // Body and status line must belong to the same answer, so what an earlier answer left is
        // dropped. The size limit in OnWrite thereby starts afresh as well.
        t->body.clear();
    }
    return n;
}

// A return other than 0 makes curl end the transfer with CURLE_ABORTED_BY_CALLBACK. Cancelling and
// an oversized answer both end this way; Get tells them apart by the cancel flag and tooLarge.
int THTTPG::OnProgress(void* user, int64_t, int64_t dlNow, int64_t, int64_t)
{
    auto* t = static_cast<Transfer*>(user);
    if (t->self->cancelled_.load(std::memory_order_acquire)) return 1;
    if (dlNow > 0 && static_cast<uint64_t>(dlNow) > t->maxBytes) {
        t->tooLarge = true;
        return 1;
    }
    return 0;
}

// curl copies the string options but not the POST data, so encodedPost has to live until the
// transfer is over. It belongs to Get for that reason, as does transfer.
void THTTPG::SetUp(const std::string& url, bool useLogin, const std::string& user, const std::string& password,
                   Transfer& transfer, const std::string& encodedPost)
{
    auto* c = static_cast<CURL*>(curl_);
    // Every option is set anew for each request, so nothing (a login, a proxy) carries over.
    curl_easy_reset(c);
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    // Redirects have their own list, so that an answer cannot lead the request on to another kind
    // of address such as file:.
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    // After a redirect to another host the login is not sent along.
    curl_easy_setopt(c, CURLOPT_UNRESTRICTED_AUTH, 0L);

    if (useLogin) {
        curl_easy_setopt(c, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
        curl_easy_setopt(c, CURLOPT_USERNAME, user.c_str());
        curl_easy_setopt(c, CURLOPT_PASSWORD, password.c_str());
    }

    // The proxy is always set: "" switches off http_proxy and friends from the environment.
    if (Settings.httpuseproxy) {
        curl_easy_setopt(c, CURLOPT_PROXY, Settings.httpproxyaddr.c_str());
        curl_easy_setopt(c, CURLOPT_PROXYPORT, static_cast<long>(Settings.httpproxyport));
        curl_easy_setopt(c, CURLOPT_PROXYTYPE, static_cast<long>(CURLPROXY_HTTP));
        // An empty list overrides no_proxy from the environment, so that no host bypasses the
        // configured proxy.
        curl_easy_setopt(c, CURLOPT_NOPROXY, "");
        if (Settings.httpproxyauth) {
            curl_easy_setopt(c, CURLOPT_PROXYAUTH, static_cast<long>(CURLAUTH_BASIC));
            curl_easy_setopt(c, CURLOPT_PROXYUSERNAME, Settings.httpproxyuser.c_str());
            curl_easy_setopt(c, CURLOPT_PROXYPASSWORD, Settings.httpproxypass.c_str());
        }
    } else {
        curl_easy_setopt(c, CURLOPT_PROXY, "");
    }

    curl_easy_setopt(c, CURLOPT_USERAGENT, Settings.httpuseragent2.c_str());

    // 0 would switch the limits off, so the time-out is clamped.
    long timeout = std::clamp<long>(Settings.httptimeout, 1, 60);
    // The value limits connecting and the time without data, and ten times the value limits the
    // whole request: 30 gives 30, 30 and 300 seconds, while 0 is raised to 1 and gives 1, 1 and
    // 10.
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, timeout);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, timeout);
    curl_easy_setopt(c, CURLOPT_TIMEOUT, 10 * timeout);

    // This stops a transfer whose announced length is too large before its body is read; OnWrite
    // keeps the limit for answers that announce no length.
    curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(transfer.maxBytes));
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &THTTPG::OnWrite);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &THTTPG::OnHeader);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &transfer);
    // Without this curl would not call OnProgress at all.
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &THTTPG::OnProgress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &transfer);

    // Setting the fields is what turns the request into a POST; with empty PostData it stays a
    // GET. Get does not clear PostData, so a getter used again sends it again.
    if (!PostData.empty()) {
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(encodedPost.size()));
        curl_easy_setopt(c, CURLOPT_POSTFIELDS, encodedPost.c_str());
    }
}

// Runs the transfer on the getter's multi handle, so that Cancel can wake it from its wait.
int THTTPG::Perform()
{
    auto* c = static_cast<CURL*>(curl_);
    auto* m = static_cast<CURLM*>(multi_);
    if (curl_multi_add_handle(m, c) != CURLM_OK) return CURLE_FAILED_INIT;
    CURLcode result = CURLE_OK;
    for (;;) {
        // Checked before each step, so a Cancel that came before the transfer began also counts:
        // Get resets the flag only after this function returns.
        if (cancelled_.load(std::memory_order_acquire)) {
            result = CURLE_ABORTED_BY_CALLBACK;
            break;
        }
        int running = 0;
        if (curl_multi_perform(m, &running) != CURLM_OK) {
            result = CURLE_FAILED_INIT;
            break;
        }
        if (running == 0) {
            int left = 0;
            // Stands if no completion message for this handle turns up, so that a transfer without
            // a known result is not taken for a success.
            result = CURLE_GOT_NOTHING;
            while (CURLMsg* msg = curl_multi_info_read(m, &left))
                if (msg->msg == CURLMSG_DONE && msg->easy_handle == c) result = msg->data.result;
            break;
        }
        // Waits for network activity, at most 1000 ms at a time; curl_multi_wakeup ends the wait
        // early.
        if (curl_multi_poll(m, nullptr, 0, 1000, nullptr) != CURLM_OK) {
            result = CURLE_FAILED_INIT;
            break;
        }
    }
    // Each way out of the loop passes here. A handle left attached could not be added again by the
    // next Get. The result was copied before, as removal invalidates curl's messages.
    curl_multi_remove_handle(m, c);
    return result;
}

// Returns the same value as errorFlag: 0 with the body in content, or 1 with content empty and the
// reason in LastError. The status is the HTTP code unless the transfer itself failed, when it may
// be one of the kStatus values.
int THTTPG::Get(const std::string& url, bool useLogin, const std::string& user, const std::string& password,
                std::string& content, int& errorFlag, int& status, size_t maxBytes)
{
    errorFlag = 0;
    status = 0;
    LastError.clear();
    {
        std::lock_guard lock(contentTypeLock_);
        contentType_.clear();
    }
    std::string address(TrimmedView(url));
    auto* c = static_cast<CURL*>(curl_);
    if (!c || !multi_) {
        LastError = "HTTP client not available";
        errorFlag = 1;
        status = kStatusNoResponse;
        content.clear();
        return errorFlag;
    }

    Transfer transfer;
    transfer.self = this;
    transfer.maxBytes = maxBytes;
    std::string encodedPost = PostData.empty() ? std::string() : URLEncode(PostData);
    char errorBuffer[CURL_ERROR_SIZE] = {};
    SetUp(address, useLogin, user, password, transfer, encodedPost);
    // Has to follow SetUp, whose reset would drop the buffer again. It is detached after the
    // transfer because it is local to this call.
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errorBuffer);

    auto result = static_cast<CURLcode>(Perform());
    // Reads and clears the flag in one step, so this cancellation does not also end the next
    // request.
    bool cancelled = cancelled_.exchange(false, std::memory_order_acq_rel);

    long code = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &code);
    status = static_cast<int>(code);
    char* type = nullptr;
    if (curl_easy_getinfo(c, CURLINFO_CONTENT_TYPE, &type) == CURLE_OK && type) {
        // The lock covers just the copying, so ContentType can be called from another thread while
        // a transfer runs.
        std::lock_guard lock(contentTypeLock_);
        contentType_ = type;
    }
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, nullptr);

    if (result == CURLE_OK && code < 400) {
        content = std::move(transfer.body);
        return errorFlag;
    }

    errorFlag = 1;
    content.clear();
    if (result == CURLE_OK) {
        LastError = transfer.statusLine.empty() ? "HTTP status " + std::to_string(code) : transfer.statusLine;
        return errorFlag;
    }
    if (cancelled && result == CURLE_ABORTED_BY_CALLBACK) {
        LastError = "Request cancelled";
    } else if (transfer.tooLarge || result == CURLE_FILESIZE_EXCEEDED) {
        LastError = "Answer larger than " + std::to_string(maxBytes) + " bytes";
    } else {
        LastError = errorBuffer[0] ? std::string(errorBuffer) : std::string(curl_easy_strerror(result));
    }
    // A transfer can fail after a good status line has arrived; a plain 200 would then look like
    // success. Other codes stay: a 404 whose body broke off is still reported as 404.
    if (status == 0) status = kStatusNoResponse;
    else if (status == 200) status = kStatusBrokenTransfer;
    return errorFlag;
}

void THTTPG::Cancel()
{
    // The flag is set before the wake-up, so the loop finds it when it leaves its wait. curl
    // allows the wake-up from another thread.
    cancelled_.store(true, std::memory_order_release);
    if (multi_) curl_multi_wakeup(static_cast<CURLM*>(multi_));
}

std::string THTTPG::ContentType() const
{
    std::lock_guard lock(contentTypeLock_);
    return contentType_;
}

namespace {

bool HasWideUnicodeMark(std::string_view text)
{
    // Lengths are given because the first mark begins with zero bytes: without one, the view would
    // end there, be empty and match any text.
    static constexpr std::string_view marks[] = {
        {"\x00\x00\xFE\xFF", 4}, {"\xFF\xFE", 2}, {"\xFE\xFF", 2}}; // UTF-32LE starts as UTF-16LE
    for (std::string_view mark : marks)
        if (text.substr(0, mark.size()) == mark) return true;
    return false;
}

} // namespace

// Returns 0 when read, 1 when the path is empty or not found, 2 when the file is too large or
// unreadable; content is changed only on 0.
uint8_t THTTPG::ReadLocalFile(const std::string& url, std::string& content)
{
    LastError.clear();
    std::string_view address = TrimmedView(url);
    if (StartsWithNoCase(address, "file://")) address.remove_prefix(7);
    else if (StartsWithNoCase(address, "file:")) address.remove_prefix(5);
    const std::string path(address);

    std::error_code ec;
    // With the error code, exists does not throw; a path that cannot be examined counts as not
    // found.
    if (path.empty() || !std::filesystem::exists(path, ec)) return 1;

    std::ifstream in(path, std::ios::binary);
    std::string text;
    if (in) {
        char buffer[65536];
        // The last block is usually short: read then fails but gcount is above 0. A file of 70000
        // bytes comes as 65536 and 4464, and a third read with 0 ends the loop.
        while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
            if (text.size() + static_cast<size_t>(in.gcount()) > kMaxBodySize) {
                LastError = "File larger than " + std::to_string(kMaxBodySize) + " bytes: " + path;
                return 2;
            }
            text.append(buffer, static_cast<size_t>(in.gcount()));
        }
    }
    // Reaching the end is the one sign of a complete read. A file that did not open has not
    // reached it either, so both failures end here.
    if (!in.eof()) {
        LastError = "Cannot read file " + path + ": " + std::strerror(errno);
        return 2;
    }

    // Text in UTF-16 or UTF-32 goes to the parser whole: splitting its lines byte-wise would cut
    // code units apart.
    if (HasWideUnicodeMark(text)) {
        content += text;
        return 0;
    }
    // Lines end at CR LF, LF or CR; blank lines are dropped, the others kept as they stand.
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find_first_of("\r\n", pos);
        if (end == std::string::npos) end = text.size();
        std::string_view line(text.data() + pos, end - pos);
        if (!TrimmedView(line).empty()) {
            content += "\r\n";
            content += line;
        }
        pos = end + 1;
        // CR LF counts as one line end. "a\r\n\r\nb" gives the lines "a", "" and "b", and adds
        // "\r\na\r\nb" to content.
        if (end + 1 < text.size() && text[end] == '\r' && text[end + 1] == '\n') ++pos;
    }
    // An XML declaration must be the very first thing, so the line break written before it, and
    // whatever else precedes it, is cut. Without a declaration the text keeps its leading line
    // break.
    size_t decl = FindNoCase(content, "<?xml");
    if (decl != std::string::npos) content.erase(0, decl);
    return 0;
}

namespace {

// An address taken apart as RFC 3986 appendix B does.
struct UriParts {
    std::string scheme;
    bool hasAuthority = false;
    std::string authority;
    std::string path;
    bool hasQuery = false;
    std::string query;
};

bool IsSchemeChar(char c, bool first)
{
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) return true;
    return !first && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.');
}

// The scheme of an address ("" when it has none).
std::string_view SchemeOf(std::string_view s)
{
    size_t colon = s.find(':');
    if (colon == std::string_view::npos || colon == 0) return {};
    // A "/" before the colon rules a scheme out, so "a/b:c" is a relative path, whereas "host:80"
    // yields "host".
    for (size_t i = 0; i < colon; ++i)
        if (!IsSchemeChar(s[i], i == 0)) return {};
    return s.substr(0, colon);
}

UriParts ParseUri(std::string_view s)
{
    UriParts p;
    // The fragment goes first, since it may itself hold "/" or "?"; it is not kept, so resolved
    // addresses have none.
    size_t hash = s.find('#');
    if (hash != std::string_view::npos) s = s.substr(0, hash);
    std::string_view scheme = SchemeOf(s);
    if (!scheme.empty()) {
        p.scheme = std::string(scheme);
        s.remove_prefix(scheme.size() + 1);
    }
    if (s.substr(0, 2) == "//") {
        s.remove_prefix(2);
        size_t end = s.find_first_of("/?");
        if (end == std::string_view::npos) end = s.size();
        p.hasAuthority = true;
        p.authority = std::string(s.substr(0, end));
        s.remove_prefix(end);
    }
    size_t q = s.find('?');
    if (q != std::string_view::npos) {
        p.hasQuery = true;
        p.query = std::string(s.substr(q + 1));
        s = s.substr(0, q);
    }
    p.path = std::string(s);
    return p;
}

// Moves one segment at a time, with its leading slash, from in to out; ".." takes the last one
// back. "/a/b/../c" builds "/a", "/a/b", returns to "/a" and ends as "/a/c". At the root there is
// nothing to take back, so "/../x" gives "/x".
std::string RemoveDotSegments(std::string_view in)
{
    std::string out;
    while (!in.empty()) {
        if (in.substr(0, 3) == "../") in.remove_prefix(3);
        else if (in.substr(0, 2) == "./") in.remove_prefix(2);
        else if (in.substr(0, 3) == "/./") in.remove_prefix(2);
        else if (in == "/.") in = "/";
        else if (in.substr(0, 4) == "/../" || in == "/..") {
            in = in.size() == 3 ? std::string_view("/") : in.substr(3);
            size_t last = out.rfind('/');
            out.erase(last == std::string::npos ? 0 : last);
        } else if (in == "." || in == "..") {
            in = {};
        } else {
            size_t next = in.find('/', in[0] == '/' ? 1 : 0);
            if (next == std::string_view::npos) next = in.size();
            out.append(in.substr(0, next));
            in.remove_prefix(next);
        }
    }
    return out;
}

} // namespace

std::string ResolveURL(const std::string& base, const std::string& link)
{
    std::string_view l = TrimmedView(link);
    // A link with its own scheme is returned as it stands apart from outer blanks, so its fragment
    // and dot segments remain.
    if (l.empty() || FindNoCase(l, "mailto:") != std::string_view::npos || !SchemeOf(l).empty())
        return std::string(l);

    UriParts b = ParseUri(TrimmedView(base));
    UriParts r = ParseUri(l);
    UriParts t;
    if (r.hasAuthority) {
        t.hasAuthority = true;
        t.authority = r.authority;
        t.path = RemoveDotSegments(r.path);
        t.hasQuery = r.hasQuery;
        t.query = r.query;
    } else {
        if (r.path.empty()) {
            t.path = b.path;
            t.hasQuery = r.hasQuery || b.hasQuery;
            t.query = r.hasQuery ? r.query : b.query;
        } else {
            if (r.path.front() == '/') {
                t.path = RemoveDotSegments(r.path);
            } else if (b.hasAuthority && b.path.empty()) {
                t.path = RemoveDotSegments("/" + r.path);
            } else {
                // The base path up to its last slash is the folder: for "/a/b.html" and "../c.xml"
                // the merged "/a/../c.xml" becomes "/c.xml".
                size_t slash = b.path.rfind('/');
                std::string merged = slash == std::string::npos ? std::string() : b.path.substr(0, slash + 1);
                t.path = RemoveDotSegments(merged + r.path);
            }
            t.hasQuery = r.hasQuery;
            t.query = r.query;
        }
        t.hasAuthority = b.hasAuthority;
        t.authority = b.authority;
    }

    std::string out;
    if (!b.scheme.empty()) out += b.scheme + ":";
    if (t.hasAuthority) out += "//" + t.authority;
    out += t.path;
    if (t.hasQuery) out += "?" + t.query;
    return out;
}

// The getter lives for this one call, so its LastError and content type are lost and nobody can
// cancel it from outside.
int HTTPGet(const HttpSettings& settings, const std::string& url, bool useLogin, const std::string& user,
            const std::string& password, std::string& content, int& errorFlag, int& status)
{
    THTTPG getter;
    getter.Settings = settings;
    return getter.Get(url, useLogin, user, password, content, errorFlag, status);
}

int HTTPPost(const HttpSettings& settings, const std::string& url, const std::string& postData, bool useLogin,
             const std::string& user, const std::string& password, std::string& content, int& errorFlag,
             int& status)
{
    THTTPG getter;
    getter.Settings = settings;
    // Get encodes the data itself, so it is passed in unencoded; empty data results in a GET.
    getter.PostData = postData;
    return getter.Get(url, useLogin, user, password, content, errorFlag, status);
}

} // namespace tidewell
