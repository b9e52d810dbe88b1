// The local HTTP server on libmicrohttpd, on 127.0.0.1 only. One thread of its own runs the
// library's epoll loop and the handler, so a slow or idle client keeps no other one waiting. A
// connection gets 10 s from its accept for its request, however slowly it sends, and is then
// closed; when 64 are open, the oldest is closed to make room for a new one, so no number of
// idle clients shuts the server off. The handler sees each request with its raw query, what its
// headers say and a POST's body; a longer body than MaxWebFormBodyBytes is read to its end and
// refused. Every answer names the server.
#pragma once

#include "reader/exchange/WebServerAnswer.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

struct MHD_Connection;
struct MHD_Daemon;

namespace tidewell {

struct WebServerLimits {
    std::chrono::steady_clock::duration RequestTime = std::chrono::seconds(10);  // from accept to the answer
    size_t Connections = 64;                                                    // open at once
};

class WebServer {
public:
    // Runs on the server's thread.
    using Handler = std::function<WebServerAnswer(const WebRequest& request)>;
    using Clock = std::chrono::steady_clock;

    explicit WebServer(Handler handler, WebServerLimits limits = {});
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

    WebServerAnswer Answer(const WebRequest& request) const { return handler_(request); }

    // The library's notices of opened and closed connections, on the server's thread.
    void Opened(MHD_Connection* connection);
    void Closed(MHD_Connection* connection);

private:
    struct OpenConnection {
        MHD_Connection* Connection;
        int Socket;
        Clock::time_point Accepted;
        bool Closing;
    };

    // Waits on the library's epoll descriptor and the wake-up, runs the library, closes what is due.
    void Loop(int events);
    // Shuts the socket down; the library sees the end and closes the connection itself.
    static void Close(OpenConnection& open);
    // Closes the connections whose time is up; the milliseconds until the next is due, -1 for
    // none.
    long CloseExpired();

    Handler handler_;
    WebServerLimits limits_;
    MHD_Daemon* daemon_ = nullptr;
    uint16_t port_ = 0;
    int wake_ = -1;  // an eventfd that ends the loop's wait
    std::atomic<bool> stopping_{false};
    std::thread loop_;
    // In the order of their accept; only the server's thread touches it while it runs.
    std::vector<OpenConnection> open_;
};

} // namespace tidewell
