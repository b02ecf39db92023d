/*
 * Opens IPv4 loopback TCP sockets for tests, with ports in host byte order at the interface and
 * network order inside the address. Listening and finding an unused port both build on the bind
 * step, which reports the actual port through its reference parameter. Bind and listen failures
 * are recorded as test failures, while a failed connect only returns -1, so callers can probe for
 * a peer. Callers own the returned descriptors.
 */
#include "loopback.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace shell_test {

namespace {

sockaddr_in loopback(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

}  // namespace

int bind_loopback(std::uint16_t& port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int yes = 1;
    sockaddr_in address = loopback(port);
    socklen_t length = sizeof address;
    // The checks short-circuit in order: SO_REUSEADDR must precede bind to let it reuse a port
    // with connections in TIME_WAIT, and getsockname then replaces a requested port 0 with the one
    // assigned.
    if (fd < 0 || ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes) != 0 ||
        ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ADD_FAILURE() << "cannot bind 127.0.0.1:" << port << ": " << std::strerror(errno);
        if (fd >= 0) ::close(fd);
        return -1;
    }
    port = ntohs(address.sin_port);
    return fd;
}

int listen_on_loopback(std::uint16_t& port, std::chrono::milliseconds accept_tick) {
    const int fd = bind_loopback(port);
    if (fd < 0) return -1;
    const auto tick = std::chrono::duration_cast<std::chrono::microseconds>(accept_tick).count();
    // Microseconds must stay below one million, hence the split: 1500 ms becomes 1 s and 500000
    // us. A zero tick gives a zero timeval, which means accept blocks without limit.
    const timeval timeout{static_cast<time_t>(tick / 1'000'000), static_cast<suseconds_t>(tick % 1'000'000)};
    if (::listen(fd, 128) != 0 || ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout) != 0) {
        ADD_FAILURE() << "cannot listen on 127.0.0.1:" << port << ": " << std::strerror(errno);
        ::close(fd);
        return -1;
    }
    return fd;
}

int connect_to(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = loopback(port);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

std::uint16_t unused_port() {
    std::uint16_t port = 0;
    const int fd = bind_loopback(port);
    // Closing releases the port, so another process may take it before the caller does; if binding
    // failed, 0 is returned.
    if (fd >= 0) ::close(fd);
    return port;
}

}  // namespace shell_test
