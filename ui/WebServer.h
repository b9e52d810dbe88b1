// The local HTTP server on libmicrohttpd: one thread per connection, on 127.0.0.1 only, at most
// 16 connections, each closed after 10 s of silence. GET and form POST reach the handler with the
// raw query or body; other methods get 405 and longer bodies 413. Every answer names the server.
#pragma once

#include "reader/exchange/WebServerAnswer.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

struct MHD_Daemon;

namespace tidewell {

class WebServer {
public:
    // Runs on the connection's thread, possibly on several at once.
    using Handler = std::function<WebServerAnswer(std::string_view path, std::string_view raw)>;

    explicit WebServer(Handler handler);
    ~WebServer();
    WebServer(const WebServer&) = delete;
    WebServer& operator=(const WebServer&) = delete;

    // Listens on the port of the loopback address (0: any free one). False with the reason in
    // error when the port cannot be opened.
    bool Start(uint16_t port, std::string& error);
    void Stop();
    bool Running() const { return daemon_ != nullptr; }
    // The port listened on; 0 when stopped.
    uint16_t Port() const { return port_; }

    WebServerAnswer Answer(std::string_view path, std::string_view raw) const { return handler_(path, raw); }

private:
    Handler handler_;
    MHD_Daemon* daemon_ = nullptr;
    uint16_t port_ = 0;
};

} // namespace tidewell
