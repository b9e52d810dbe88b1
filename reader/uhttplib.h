// The reader's one way of fetching a document: THTTPG over libcurl (http and https only, the
// certificate and host always verified, redirects and sizes and times bounded), the reading of a
// feed file the user typed as a file: address, and ResolveURL for links found in pages and feeds.
//
// A getter belongs to one thread; only Cancel() and ContentType() may be called from others.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

namespace tidewell {

// The connection settings a request reads, named after their settings keys. A settings snapshot
// fills them; the defaults are the built-in ones.
struct HttpSettings {
    std::string httpuseragent2 = "Tidewell/2 (2b9;#OS#)";
    int32_t httptimeout = 30;  // seconds; clamped to 1..60 at use
    bool httpuseproxy = false;
    std::string httpproxyaddr;
    int32_t httpproxyport = 3128;
    bool httpproxyauth = false;
    std::string httpproxyuser;
    std::string httpproxypass;
};

// Statuses of the getter's own for a request that got no answer (100), or whose answer broke
// off after its status line (110).
inline constexpr int kStatusNoResponse = 100;
inline constexpr int kStatusBrokenTransfer = 110;

// Bodies longer than this end like a broken transfer unless a request asks for less.
inline constexpr size_t kMaxBodySize = 32u * 1024u * 1024u;

class THTTPG {
public:
    THTTPG();
    ~THTTPG();
    THTTPG(const THTTPG&) = delete;
    THTTPG& operator=(const THTTPG&) = delete;

    // Empty: a request is a GET; otherwise a form POST of this text, encoded whole.
    std::string PostData;
    // Message of the last failure; cleared when a request or a local read starts.
    std::string LastError;
    // Read at every request.
    HttpSettings Settings;

    // Sends one request; returns errorFlag (0 success, 1 failure). On failure content is empty
    // and status is the answer's status, or 100 without an answer, or 110 when an answer with
    // status 200 broke off. maxBytes bounds the body.
    int Get(const std::string& url, bool useLogin, const std::string& user, const std::string& password,
            std::string& content, int& errorFlag, int& status, size_t maxBytes = kMaxBodySize);

    // Reads the feed file of a "file://" address: the path is what follows "file://". Appends
    // CR LF and each non-blank line to content, then drops what stands before the first "<?xml".
    // 0 read, 1 no such file, 2 not readable (LastError says why).
    uint8_t ReadLocalFile(const std::string& url, std::string& content);

    // Ends the running request at once (it fails with status 100 or 110); when none runs, the
    // next one. Safe from any thread.
    void Cancel();
    // Drops a cancel no request took yet.
    void ClearCancel() { cancelled_.store(false, std::memory_order_release); }

    // The Content-Type of the last answer ("" when it had none). Safe from any thread.
    std::string ContentType() const;

private:
    struct Transfer;
    static size_t OnWrite(char* data, size_t size, size_t count, void* user);
    static size_t OnHeader(char* data, size_t size, size_t count, void* user);
    static int OnProgress(void* user, int64_t dlTotal, int64_t dlNow, int64_t ulTotal, int64_t ulNow);
    void SetUp(const std::string& url, bool useLogin, const std::string& user, const std::string& password,
               Transfer& transfer, const std::string& encodedPost);
    int Perform();

    void* curl_ = nullptr;   // CURL*
    void* multi_ = nullptr;  // CURLM*: lets Cancel wake a waiting transfer
    std::atomic<bool> cancelled_{false};
    mutable std::mutex contentTypeLock_;
    std::string contentType_;
};

// The absolute form of link against base (RFC 3986), without the link's fragment. An empty
// link, a "mailto:" link and a link with a scheme of its own come back trimmed and unchanged.
std::string ResolveURL(const std::string& base, const std::string& link);

// One-shot requests on a getter of their own.
int HTTPGet(const HttpSettings& settings, const std::string& url, bool useLogin, const std::string& user,
            const std::string& password, std::string& content, int& errorFlag, int& status);
int HTTPPost(const HttpSettings& settings, const std::string& url, const std::string& postData, bool useLogin,
             const std::string& user, const std::string& password, std::string& content, int& errorFlag,
             int& status);

} // namespace tidewell
