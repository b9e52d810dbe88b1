// An HTTP (or HTTPS) server inside the test process, on 127.0.0.1 and a port of the system's
// choice, for code that fetches over the network. libmicrohttpd runs one thread per connection;
// the handler answers each request and every request is recorded. Shared by tests and benchmarks,
// so it does not depend on a test framework.
#pragma once

#include <microhttpd.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace vellum::test_support {

// Runs a web server for tests: a request arrives on a connection thread, is gathered piece by
// piece, recorded, handed to the handler, and the handler's reply is sent. OnUri opens the
// per-request state, OnRequest fills it over several calls and queues the answer, and OnCompleted
// frees it. A chunked or stalling reply is fed through Stream, other replies from a copied buffer.
// Connections run in parallel, so the record of requests is guarded by a mutex, and a handler that
// touches shared data needs its own locking.
struct HttpRequest {
    std::string method;
    std::string url;  // as it stood in the request line (absolute when it came through a proxy)
    std::string target;  // the request line's target as sent, query included
    std::map<std::string, std::string> headers;  // names lower-cased
    std::map<std::string, std::string> arguments;  // the query's, decoded
    std::string body;

    // The lookup is exact, so name must be given in lower case. An absent header and one with an
    // empty value both give an empty string.
    std::string Header(const std::string& name) const
    {
        auto it = headers.find(name);
        return it == headers.end() ? std::string() : it->second;
    }
};

struct HttpReply {
    int status = 200;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    // Sent without a length, in chunks.
    bool chunked = false;
    // After this many bytes of the body the answer stalls (until the server stops or stallMs
    // passed) and the connection then breaks; npos sends the whole body.
    size_t stallAfter = std::string::npos;
    // With 0 the connection breaks as soon as stallAfter is reached. Without stallAfter this value
    // has no effect.
    int stallMs = 0;

    static HttpReply Redirect(int status, const std::string& location)
    {
        HttpReply r;
        r.status = status;
        r.headers.emplace_back("Location", location);
        return r;
    }
};

// A PEM key and certificate for a TLS server.
struct TlsIdentity {
    std::string keyPem;
    std::string certPem;
};

class LocalHttpServer {
public:
    using Handler = std::function<HttpReply(const HttpRequest&)>;

    explicit LocalHttpServer(Handler handler, const TlsIdentity* tls = nullptr) : handler_(std::move(handler))
    {
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = 0;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        unsigned flags = MHD_USE_THREAD_PER_CONNECTION | MHD_USE_INTERNAL_POLLING_THREAD;
        if (tls) {
            // The identity is copied into the member because the daemon is given pointers into its
            // strings, and Url() picks the scheme from it.
            tls_ = *tls;
            flags |= MHD_USE_TLS;
            daemon_ = MHD_start_daemon(flags, 0, nullptr, nullptr, &OnRequest, this,
                                       MHD_OPTION_SOCK_ADDR, &addr, MHD_OPTION_NOTIFY_COMPLETED, &OnCompleted,
                                       this, MHD_OPTION_URI_LOG_CALLBACK, &OnUri, this, MHD_OPTION_HTTPS_MEM_KEY, tls_.keyPem.c_str(),
                                       MHD_OPTION_HTTPS_MEM_CERT, tls_.certPem.c_str(), MHD_OPTION_END);
        } else {
            daemon_ = MHD_start_daemon(flags, 0, nullptr, nullptr, &OnRequest, this, MHD_OPTION_SOCK_ADDR,
                                       &addr, MHD_OPTION_NOTIFY_COMPLETED, &OnCompleted, this,
                                       MHD_OPTION_URI_LOG_CALLBACK, &OnUri, this, MHD_OPTION_END);
        }
        if (!daemon_) throw std::runtime_error("cannot start the local HTTP server");
        // The socket was bound with port 0, so the port the system picked has to be read back from
        // the daemon.
        const MHD_DaemonInfo* info = MHD_get_daemon_info(daemon_, MHD_DAEMON_INFO_BIND_PORT);
        port_ = info ? info->port : 0;
    }

    ~LocalHttpServer()
    {
        // Raised before the daemon is stopped, because stopping waits for the connection threads:
        // one inside Sleep would otherwise hold up the destructor for its full time.
        stopping_.store(true);
        MHD_stop_daemon(daemon_);
    }

    // The daemon's callbacks hold this object's address, so it must stay where it was built.
    LocalHttpServer(const LocalHttpServer&) = delete;
    LocalHttpServer& operator=(const LocalHttpServer&) = delete;

    static bool TlsSupported() { return MHD_is_feature_supported(MHD_FEATURE_TLS) == MHD_YES; }

    uint16_t Port() const { return port_; }
    std::string Url(const std::string& path = "/") const
    {
        return std::string(tls_.certPem.empty() ? "http" : "https") + "://127.0.0.1:" + std::to_string(port_) + path;
    }

    // Returns a copy taken under the lock, since connection threads may append while the caller
    // reads.
    std::vector<HttpRequest> Requests() const
    {
        std::lock_guard lock(lock_);
        return requests_;
    }
    size_t RequestCount() const
    {
        std::lock_guard lock(lock_);
        return requests_.size();
    }

    // Sleeps up to ms, less when the server stops; for handlers that keep an answer waiting.
    void Sleep(int ms) const
    {
        // Waits in steps of 5 ms so that a stop is noticed soon; the steady clock keeps the length
        // independent of changes to the system time.
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (!stopping_.load() && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }

private:
    // State of one request across the calls of OnRequest. OnUri has already set the pointer by the
    // first call, so started, not a null pointer, marks that call.
    struct Pending {
        HttpRequest request;
        bool started = false;
    };

    // Sees the target before it is split and decoded; what it returns becomes the request's state.
    static void* OnUri(void*, const char* uri, MHD_Connection*)
    {
        auto* pending = new Pending;
        pending->request.target = uri ? uri : "";
        return pending;
    }
    struct Streamed {
        LocalHttpServer* server;
        HttpReply reply;
    };

    static MHD_Result CollectHeader(void* cls, MHD_ValueKind, const char* key, const char* value)
    {
        auto* request = static_cast<HttpRequest*>(cls);
        std::string name(key ? key : "");
        std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
        // A header sent twice keeps its last value; names that differ only in case count as the
        // same header.
        request->headers[name] = value ? value : "";
        return MHD_YES;
    }

    static MHD_Result CollectArgument(void* cls, MHD_ValueKind, const char* key, const char* value)
    {
        // An argument without a value, as in "?a", is stored with an empty string; a repeated one
        // keeps the last value.
        static_cast<HttpRequest*>(cls)->arguments[key ? key : ""] = value ? value : "";
        return MHD_YES;
    }

    static MHD_Result OnRequest(void* cls, MHD_Connection* connection, const char* url, const char* method,
                                const char*, const char* uploadData, size_t* uploadDataSize, void** conCls)
    {
        auto* self = static_cast<LocalHttpServer*>(cls);
        auto* pending = static_cast<Pending*>(*conCls);
        if (!pending) *conCls = pending = new Pending;
        // The first call brings only the request line and headers. Returning without a queued
        // response makes the library go on to the body.
        if (!pending->started) {
            pending->started = true;
            pending->request.method = method;
            pending->request.url = url;
            MHD_get_connection_values(connection, MHD_HEADER_KIND, &CollectHeader, &pending->request);
            MHD_get_connection_values(connection, MHD_GET_ARGUMENT_KIND, &CollectArgument, &pending->request);
            *conCls = pending;
            return MHD_YES;
        }
        // Body data may come in several pieces. Setting the size to 0 reports the piece as
        // consumed; a later call with size 0 means the body is complete.
        if (*uploadDataSize > 0) {
            pending->request.body.append(uploadData, *uploadDataSize);
            *uploadDataSize = 0;
            return MHD_YES;
        }
        {
            // Recorded before the handler runs, so RequestCount() inside a handler already
            // includes its own request. The lock is released first, or such a call would deadlock.
            std::lock_guard lock(self->lock_);
            self->requests_.push_back(pending->request);
        }
        HttpReply reply = self->handler_(pending->request);
        // Headers and status are taken out here because the streamed branch moves the reply away.
        const auto headers = reply.headers;
        const int status = reply.status;
        MHD_Response* response;
        if (reply.chunked || reply.stallAfter != std::string::npos) {
            // An unknown size makes the library send chunks. A stalling reply that is not chunked
            // announces the full body length, so the client can tell that the answer was cut
            // short.
            uint64_t size = reply.chunked ? MHD_SIZE_UNKNOWN : reply.body.size();
            auto* streamed = new Streamed{self, std::move(reply)};
            response = MHD_create_response_from_callback(size, 4096, &Stream, streamed, &FreeStreamed);
        } else {
            // The library must copy the body, as reply is gone when this function returns and
            // sending happens later.
            response = MHD_create_response_from_buffer(reply.body.size(), reply.body.data(), MHD_RESPMEM_MUST_COPY);
        }
        for (const auto& [name, value] : headers) MHD_add_response_header(response, name.c_str(), value.c_str());
        MHD_Result queued = MHD_queue_response(connection, static_cast<unsigned>(status), response);
        // Gives up only this function's reference; a queued response lives on until it has been
        // sent.
        MHD_destroy_response(response);
        return queued;
    }

    // The library calls this repeatedly, pos being the bytes delivered so far. With a 10-byte body
    // and stallAfter 4, pos 0 yields 4 bytes, and pos 4 sleeps and then breaks the connection.
    static ssize_t Stream(void* cls, uint64_t pos, char* buf, size_t max)
    {
        auto* s = static_cast<Streamed*>(cls);
        const std::string& body = s->reply.body;
        size_t limit = std::min(body.size(), s->reply.stallAfter);
        if (pos >= limit) {
            // The clean end needs stallAfter unset: a chunked reply whose stallAfter lies beyond
            // the body still stalls and breaks after the last byte.
            if (pos >= body.size() && s->reply.stallAfter == std::string::npos) return MHD_CONTENT_READER_END_OF_STREAM;
            s->server->Sleep(s->reply.stallMs);
            return MHD_CONTENT_READER_END_WITH_ERROR;
        }
        size_t n = std::min<size_t>(max, limit - static_cast<size_t>(pos));
        std::memcpy(buf, body.data() + pos, n);
        return static_cast<ssize_t>(n);
    }

    // Called by the library once the response is no longer referenced, so the body outlives the
    // last Stream call.
    static void FreeStreamed(void* cls) { delete static_cast<Streamed*>(cls); }

    static void OnCompleted(void*, MHD_Connection*, void** conCls, MHD_RequestTerminationCode)
    {
        delete static_cast<Pending*>(*conCls);
        *conCls = nullptr;
    }

    Handler handler_;
    TlsIdentity tls_;
    MHD_Daemon* daemon_ = nullptr;
    uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
    mutable std::mutex lock_;
    std::vector<HttpRequest> requests_;
};

} // namespace vellum::test_support
