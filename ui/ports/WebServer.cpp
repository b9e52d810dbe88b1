/*
 * Serves HTTP on the loopback address from a single thread that both drives libmicrohttpd and
 * calls the handler. Start opens the wake-up descriptor and the daemon, then the thread, whose
 * Loop closes overdue connections, waits in poll and lets MHD_run do the work. From there the
 * library calls back: KeepRawUri makes an Exchange for a request, OnRequest fills it and turns it
 * into a WebRequest for the handler, and Forget frees it. Notice keeps open_ in step with the
 * library's connections. Stop must join the thread before it takes down what the thread uses.
 */
#include "ui/ports/WebServer.h"

#include <microhttpd.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <system_error>

namespace tidewell {

namespace {

// One request's state between libmicrohttpd's calls: the raw query seen before the library
// decodes it, what the headers say, and the body as it arrives.
struct Exchange {
    std::string RawQuery;
    std::string Version;
    std::string ContentType;
    std::string Body;
    bool HasHost = false;
    bool Started = false;
    bool TooLarge = false;
};

// The returned pointer becomes the first *state OnRequest sees, so an Exchange is there before the
// headers are read. "/list?a=1%20b" keeps "a=1%20b", still encoded; a URI without "?" leaves the
// query empty.
void* KeepRawUri(void*, const char* uri, MHD_Connection*)
{
    auto* exchange = new Exchange;
    const char* query = uri ? std::strchr(uri, '?') : nullptr;
    if (query) exchange->RawQuery = query + 1;
    return exchange;
}

// Called when a request ends, however it ended, so an aborted one frees its Exchange too.
// Connections that are kept alive get a new Exchange for the next request.
void Forget(void*, MHD_Connection*, void** state, MHD_RequestTerminationCode)
{
    delete static_cast<Exchange*>(*state);
    *state = nullptr;
}

void Notice(void* self, MHD_Connection* connection, void**, MHD_ConnectionNotificationCode code)
{
    auto* server = static_cast<WebServer*>(self);
    if (code == MHD_CONNECTION_NOTIFY_STARTED)
        server->Opened(connection);
    else
        server->Closed(connection);
}

MHD_Result Send(MHD_Connection* connection, int status, const std::string& page, bool noCache)
{
    // The page is copied because it belongs to OnRequest's local answer, which is gone before the
    // library has sent the reply.
    MHD_Response* response =
        MHD_create_response_from_buffer(page.size(), const_cast<char*>(page.data()), MHD_RESPMEM_MUST_COPY);
    if (!response) return MHD_NO;
    MHD_add_response_header(response, MHD_HTTP_HEADER_SERVER, WebServerName().c_str());
    MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, "text/html; charset=utf-8");
    if (noCache) {
        MHD_add_response_header(response, MHD_HTTP_HEADER_CACHE_CONTROL, "no-cache, must-revalidate");
        MHD_add_response_header(response, MHD_HTTP_HEADER_PRAGMA, "no-cache");
    }
    const MHD_Result queued = MHD_queue_response(connection, static_cast<unsigned>(status), response);
    // This drops only our own reference; a queued response is held by the library until it is
    // sent.
    MHD_destroy_response(response);
    return queued;
}

// For a POST the library calls this with the headers, then with each piece of the body, then once
// more with a size of 0, and only that last call reaches the handler. Other methods are answered
// in the first call.
MHD_Result OnRequest(void* self, MHD_Connection* connection, const char* url, const char* method,
                     const char* version, const char* data, size_t* size, void** state)
{
    const auto* server = static_cast<const WebServer*>(self);
    auto* exchange = static_cast<Exchange*>(*state);
    const bool post = std::strcmp(method, MHD_HTTP_METHOD_POST) == 0;
    if (!exchange->Started) {
        // The first call brings only the headers.
        exchange->Started = true;
        exchange->Version = version ? version : "";
        exchange->HasHost = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_HOST) != nullptr;
        const char* type = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_CONTENT_TYPE);
        exchange->ContentType = type ? type : "";
        if (post) return MHD_YES;
    }
    if (post && *size > 0) {
        // The body arrives in pieces; a too long one is read to its end and refused.
        if (exchange->Body.size() + *size > MaxWebFormBodyBytes) {
            exchange->TooLarge = true;
            exchange->Body.clear();
        } else if (!exchange->TooLarge) {
            // After a refusal Body is empty again, so a later small piece would pass the length
            // test; the flag keeps it from starting a truncated body.
            exchange->Body.append(data, *size);
        }
        *size = 0;
        // A size of 0 tells the library that the whole piece was taken; bytes left over would be
        // offered again.
        return MHD_YES;
    }
    WebRequest request;
    request.Method = method;
    request.Version = exchange->Version;
    request.HasHost = exchange->HasHost;
    request.ContentType = exchange->ContentType;
    request.Path = url ? url : "";
    request.Query = exchange->RawQuery;
    request.Body = exchange->Body;
    request.BodyTooLarge = exchange->TooLarge;
    const WebServerAnswer answer = server->Answer(request);
    return Send(connection, answer.Status, answer.Page, answer.NoCache);
}

} // namespace

WebServer::WebServer(Handler handler, WebServerLimits limits) : handler_(std::move(handler)), limits_(limits) {}

WebServer::~WebServer() { Stop(); }

bool WebServer::Start(uint16_t port, std::string& error)
{
    // A second Start replaces the running server, so its thread, daemon and descriptor must go
    // before the members are set anew.
    Stop();
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    wake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_ < 0) {
        error = std::strerror(errno);
        return false;
    }
    // Cleared so that a 0 after a failed start means the library gave no system reason, and the
    // fixed text is used instead.
    errno = 0;
    // The library's own limit stays above ours: it is reached only while closed connections
    // are still being taken down, and then new ones wait in the listen queue.
    daemon_ = MHD_start_daemon(
        MHD_USE_EPOLL, port, nullptr, nullptr, &OnRequest, this, MHD_OPTION_SOCK_ADDR, &address,
        MHD_OPTION_CONNECTION_LIMIT, static_cast<unsigned>(limits_.Connections * 2), MHD_OPTION_URI_LOG_CALLBACK,
        &KeepRawUri, nullptr, MHD_OPTION_NOTIFY_COMPLETED, &Forget, nullptr, MHD_OPTION_NOTIFY_CONNECTION, &Notice,
        this, MHD_OPTION_END);
    if (!daemon_) {
        error = errno ? std::strerror(errno) : "the server did not start";
        close(wake_);
        wake_ = -1;
        return false;
    }
    const MHD_DaemonInfo* polled = MHD_get_daemon_info(daemon_, MHD_DAEMON_INFO_EPOLL_FD);
    if (!polled) {
        error = "the server has no epoll descriptor";
        Stop();
        return false;
    }
    // With port 0 the system picks the port, so the real one is read back from the daemon.
    const MHD_DaemonInfo* info = MHD_get_daemon_info(daemon_, MHD_DAEMON_INFO_BIND_PORT);
    port_ = info ? info->port : port;
    // An earlier Stop leaves this true, and the new loop would end before its first wait.
    stopping_.store(false);
    try {
        loop_ = std::thread([this, events = polled->epoll_fd] { Loop(events); });
    } catch (const std::system_error& e) {
        // No thread to be had: the server does not run, and the reason goes to the caller.
        error = e.what();
        Stop();
        return false;
    }
    return true;
}

// Also cleans up after a Start that failed halfway, so each part is checked before it is released.
// It joins the server's thread and so must be called from another one.
void WebServer::Stop()
{
    if (loop_.joinable()) {
        stopping_.store(true);
        const uint64_t one = 1;
        if (write(wake_, &one, sizeof one) < 0) {
            // The counter is full: the loop wakes anyway.
        }
        // The loop uses daemon_, wake_ and open_ without a lock; they may be touched here only
        // once it has ended.
        loop_.join();
    }
    if (daemon_) MHD_stop_daemon(daemon_);
    daemon_ = nullptr;
    open_.clear();
    if (wake_ >= 0) close(wake_);
    wake_ = -1;
    port_ = 0;
}

void WebServer::Loop(int events)
{
    pollfd waits[2] = {{events, POLLIN, 0}, {wake_, POLLIN, 0}};
    while (!stopping_.load()) {
        // A wait of -1 lets poll sleep without a limit. With 9800 ms left for the oldest
        // connection and a library timeout of 0, the wait becomes 0 and the library runs at once.
        long wait = CloseExpired();
        // The library may need to run sooner, for data it has already read.
        MHD_UNSIGNED_LONG_LONG library = 0;
        if (MHD_get_timeout(daemon_, &library) == MHD_YES) {
            const long due = static_cast<long>(std::min<MHD_UNSIGNED_LONG_LONG>(library, INT_MAX));
            wait = wait < 0 ? due : std::min(wait, due);
        }
        if (poll(waits, 2, static_cast<int>(wait)) < 0 && errno != EINTR) break;
        // Looked at again because the wake-up may have come from Stop, and then the library need
        // not run another round.
        if (stopping_.load()) break;
        MHD_run(daemon_);
    }
}

void WebServer::Close(OpenConnection& open)
{
    shutdown(open.Socket, SHUT_RDWR);
    // The entry stays in open_ until the library reports the end to Closed; meanwhile the flag
    // keeps it from being counted or shut down again.
    open.Closing = true;
}

long WebServer::CloseExpired()
{
    const Clock::time_point now = Clock::now();
    long next = -1;
    for (OpenConnection& open : open_) {
        if (open.Closing) continue;
        const Clock::time_point end = open.Accepted + limits_.RequestTime;
        if (end <= now) {
            Close(open);
            continue;
        }
        // Rounded up: 0.4 ms left gives 1, where 0 would make the loop spin until the connection
        // is due.
        const long left =
            static_cast<long>(std::chrono::ceil<std::chrono::milliseconds>(end - now).count());
        next = next < 0 ? left : std::min(next, left);
    }
    return next;
}

// The new connection is entered before counting. With a limit of 64, the 65th makes the count 65,
// and the first entry not yet closing, which is the oldest, is shut down.
void WebServer::Opened(MHD_Connection* connection)
{
    const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
    if (!info) return;
    open_.push_back({connection, info->connect_fd, Clock::now(), false});
    size_t counted = 0;
    for (const OpenConnection& open : open_) counted += open.Closing ? 0 : 1;
    if (counted <= limits_.Connections) return;
    for (OpenConnection& open : open_)
        if (!open.Closing) {
            Close(open);
            break;
        }
}

void WebServer::Closed(MHD_Connection* connection)
{
    std::erase_if(open_, [connection](const OpenConnection& open) { return open.Connection == connection; });
}

} // namespace tidewell
