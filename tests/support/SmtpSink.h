// An SMTP server inside the test process, on 127.0.0.1 and a port of the system's choice, that
// keeps every message it is given. One connection at a time; the mode decides how it behaves.
#pragma once

#include "tests/support/Loopback.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace vellum::test_support {

struct SmtpSession {
    std::string MailFrom;                 // the MAIL FROM argument as sent
    std::vector<std::string> Recipients;  // the RCPT TO arguments as sent
    std::string Data;                     // the message, dots unstuffed, without the final "."
};

class SmtpSink {
public:
    enum class Mode {
        Accept,              // takes every message
        RejectRecipients,    // answers every RCPT with "550 5.1.1 No such user"
        DeferRecipients,     // answers every RCPT with the temporary "450 4.2.1 Mailbox busy, ..."
        CloseAfterGreeting,  // greets, then closes the connection
        Silent,              // accepts the connection and never says anything
    };

    explicit SmtpSink(Mode mode = Mode::Accept) : mode_(mode)
    {
        listener_ = BindLoopback(port_);
        if (listener_ < 0 || listen(listener_, 4) != 0) throw std::runtime_error("SMTP sink cannot listen");
        thread_ = std::thread([this] { Run(); });
    }
    ~SmtpSink()
    {
        stop_ = true;
        thread_.join();
        close(listener_);
    }
    SmtpSink(const SmtpSink&) = delete;
    SmtpSink& operator=(const SmtpSink&) = delete;

    uint16_t Port() const { return port_; }
    std::string Server() const { return "127.0.0.1:" + std::to_string(port_); }

    // The messages that reached the end of DATA.
    std::vector<SmtpSession> Sessions() const
    {
        std::lock_guard lock(mutex_);
        return sessions_;
    }

private:
    void Run()
    {
        while (!stop_) {
            pollfd p{listener_, POLLIN, 0};
            if (poll(&p, 1, 20) <= 0) continue;
            const int fd = accept(listener_, nullptr, nullptr);
            if (fd < 0) continue;
            Serve(fd);
            close(fd);
        }
    }

    // The next line without its CR LF; false when the peer closed or the sink stops.
    bool ReadLine(int fd, std::string& buffer, std::string& line)
    {
        for (;;) {
            if (auto end = buffer.find("\r\n"); end != std::string::npos) {
                line = buffer.substr(0, end);
                buffer.erase(0, end + 2);
                return true;
            }
            pollfd p{fd, POLLIN, 0};
            if (stop_) return false;
            if (poll(&p, 1, 20) <= 0) continue;
            char chunk[4096];
            const ssize_t n = read(fd, chunk, sizeof chunk);
            if (n <= 0) return false;
            buffer.append(chunk, static_cast<size_t>(n));
        }
    }

    static void Say(int fd, const std::string& text)
    {
        const std::string line = text + "\r\n";
        (void)!write(fd, line.data(), line.size());
    }

    void Serve(int fd)
    {
        if (mode_ == Mode::Silent) {
            std::string buffer, line;
            while (ReadLine(fd, buffer, line)) {
            }
            return;
        }
        Say(fd, "220 sink ready");
        if (mode_ == Mode::CloseAfterGreeting) return;
        std::string buffer, line;
        SmtpSession session;
        while (ReadLine(fd, buffer, line)) {
            const std::string verb = line.substr(0, 4);
            if (verb == "EHLO" || verb == "HELO") {
                Say(fd, "250 sink");
            } else if (verb == "MAIL") {
                session = {};
                session.MailFrom = line.size() > 10 ? line.substr(10) : "";
                Say(fd, "250 OK");
            } else if (verb == "RCPT") {
                if (mode_ == Mode::RejectRecipients) {
                    Say(fd, "550 5.1.1 No such user");
                    continue;
                }
                if (mode_ == Mode::DeferRecipients) {
                    Say(fd, "450 4.2.1 Mailbox busy, try again later");
                    continue;
                }
                session.Recipients.push_back(line.size() > 8 ? line.substr(8) : "");
                Say(fd, "250 OK");
            } else if (verb == "DATA") {
                Say(fd, "354 go ahead");
                std::string data;
                while (ReadLine(fd, buffer, line) && line != ".") {
                    if (!line.empty() && line[0] == '.') line.erase(0, 1);
                    data += line + "\r\n";
                }
                session.Data = data;
                {
                    std::lock_guard lock(mutex_);
                    sessions_.push_back(session);
                }
                Say(fd, "250 queued");
            } else if (verb == "QUIT") {
                Say(fd, "221 bye");
                return;
            } else if (verb == "RSET" || verb == "NOOP") {
                Say(fd, "250 OK");
            } else {
                Say(fd, "500 unknown command");
            }
        }
    }

    const Mode mode_;
    int listener_ = -1;
    uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    mutable std::mutex mutex_;
    std::vector<SmtpSession> sessions_;
};

} // namespace vellum::test_support
