/*
 * Joins libmicrohttpd's C callbacks to the handler of a WebServer. For each request KeepRawUri
 * makes an Exchange, OnRequest fills it over several calls and answers through Send, and Forget
 * deletes it. Start opens the daemon with a pointer to the WebServer, which the callbacks use from
 * the connections' threads, so the object must outlive the daemon; the destructor sees to that by
 * calling Stop.
 */
#include "ui/WebServer.h"

#include <microhttpd.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace tidewell {

namespace {

// One request's state between libmicrohttpd's calls: the raw query seen before the library
// decodes it, and the body as it arrives.
struct Exchange {
    std::string RawQuery;
    std::string Body;
    bool Started = false;
    bool TooLarge = false;
};

constexpr unsigned MaxConnections = 16;
constexpr unsigned IdleSeconds = 10;

// Runs before the URL is parsed; the pointer returned becomes *state in OnRequest. "/a?x=%41"
// leaves "x=%41" in RawQuery, and a URL without "?" leaves it empty.
void* KeepRawUri(void*, const char* uri, MHD_Connection*)
{
    auto* exchange = new Exchange;
    const char* query = uri ? std::strchr(uri, '?') : nullptr;
    if (query) exchange->RawQuery = query + 1;
    return exchange;
}

void Forget(void*, MHD_Connection*, void** state, MHD_RequestTerminationCode)
{
    delete static_cast<Exchange*>(*state);
    *state = nullptr;
}

MHD_Result Send(MHD_Connection* connection, int status, const std::string& page, bool noCache)
{
    // The page is copied because the library sends it after Send has returned, when the caller's
    // string may be gone.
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
    // Drops only this function's reference; a queued response keeps its own until it is sent.
    MHD_destroy_response(response);
    return queued;
}

// Called several times for a POST: with the headers, with each piece of the body, then with *size
// 0, when the answer is due. Other methods are answered in the first call.
MHD_Result OnRequest(void* self, MHD_Connection* connection, const char* url, const char* method, const char*,
                     const char* data, size_t* size, void** state)
{
    const auto* server = static_cast<const WebServer*>(self);
    auto* exchange = static_cast<Exchange*>(*state);
    const bool get = std::strcmp(method, MHD_HTTP_METHOD_GET) == 0;
    const bool post = std::strcmp(method, MHD_HTTP_METHOD_POST) == 0;
    if (!exchange->Started) {
        // The first call brings only the headers.
        exchange->Started = true;
        // Returning without a queued response asks the library to go on with the body.
        if (post) return MHD_YES;
    }
    if (post && *size > 0) {
        // The body arrives in pieces; a too long one is read to its end and refused.
        if (exchange->Body.size() + *size > MaxWebFormBodyBytes)
            exchange->TooLarge = true;
        else
            exchange->Body.append(data, *size);
        *size = 0;
        // The zero size set above says the piece was consumed; otherwise the library would offer
        // it again.
        return MHD_YES;
    }
    if (!get && !post) return Send(connection, 405, WebErrorPage(405), false);
    if (exchange->TooLarge) return Send(connection, 413, WebErrorPage(413), false);
    const WebServerAnswer answer = server->Answer(url ? url : "", post ? exchange->Body : exchange->RawQuery);
    return Send(connection, answer.Status, answer.Page, answer.NoCache);
}

} // namespace

WebServer::WebServer(Handler handler) : handler_(std::move(handler)) {}

WebServer::~WebServer() { Stop(); }

bool WebServer::Start(uint16_t port, std::string& error)
{
    Stop();
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Cleared so that an old error is not reported when the daemon fails without setting errno.
    errno = 0;
    daemon_ = MHD_start_daemon(
        MHD_USE_THREAD_PER_CONNECTION | MHD_USE_INTERNAL_POLLING_THREAD, port, nullptr, nullptr,
        &OnRequest, this, MHD_OPTION_SOCK_ADDR, &address,
        MHD_OPTION_CONNECTION_LIMIT, MaxConnections, MHD_OPTION_CONNECTION_TIMEOUT, IdleSeconds,
        MHD_OPTION_URI_LOG_CALLBACK, &KeepRawUri, nullptr, MHD_OPTION_NOTIFY_COMPLETED, &Forget, nullptr,
        MHD_OPTION_END);
    if (!daemon_) {
        error = errno ? std::strerror(errno) : "the server did not start";
        return false;
    }
    // With port 0 the system picks the port, so the real one is asked for.
    const MHD_DaemonInfo* info = MHD_get_daemon_info(daemon_, MHD_DAEMON_INFO_BIND_PORT);
    port_ = info ? info->port : port;
    return true;
}

// MHD_stop_daemon waits for the connections' threads, so the handler must not call this. A second
// call does nothing.
void WebServer::Stop()
{
    if (daemon_) MHD_stop_daemon(daemon_);
    daemon_ = nullptr;
    port_ = 0;
}

} // namespace tidewell
