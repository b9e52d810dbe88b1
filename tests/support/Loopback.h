// TCP on 127.0.0.1 for tests that stand in for servers: a socket bound at a port of the system's
// choice, and a port where nothing listens.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

namespace vellum::test_support {

// A TCP socket bound to 127.0.0.1 at a port of the system's choice, which lands in `port`; -1 when
// none can be had.
inline int BindLoopback(uint16_t& port)
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return -1;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        close(fd);
        return -1;
    }
    port = ntohs(addr.sin_port);
    return fd;
}

// A port on 127.0.0.1 where nothing listens: bound once and given back.
inline uint16_t ClosedPort()
{
    uint16_t port = 0;
    if (const int fd = BindLoopback(port); fd >= 0) close(fd);
    return port;
}

} // namespace vellum::test_support
