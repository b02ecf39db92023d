// Any bytes sent to the running service over a real loopback connection: it answers or closes the
// connection, and neither crashes nor hangs.
#include "service_fixture.hpp"

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

int g_port = 0;

void send_all(int fd, const uint8_t* data, size_t size) {
    while (size > 0) {
        const ssize_t sent = ::send(fd, data, size, MSG_NOSIGNAL);
        if (sent <= 0) return;  // the service closed the connection early: a valid outcome
        data += sent;
        size -= static_cast<size_t>(sent);
    }
}

// A connection to the service; aborts when the service accepts none for a second. Each connection comes
// from its own loopback address: tens of thousands of runs would otherwise use up the local ports of one
// address with connections waiting out TIME_WAIT.
int connect_to_service() {
    static uint32_t next_source = 0;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(g_port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int error = 0;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) std::abort();
        sockaddr_in source{};
        source.sin_family = AF_INET;
        source.sin_addr.s_addr = htonl(0x7F000000u | (1u + (next_source++ % 0xFFFFF0u)));
        ::bind(fd, reinterpret_cast<sockaddr*>(&source), sizeof source);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return fd;
        error = errno;
        ::close(fd);
        ::usleep(10'000);
    }
    std::fprintf(stderr, "service stopped accepting connections: %s\n", std::strerror(error));
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    g_port = nembrel::fuzzing::start_service();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const int fd = connect_to_service();
    const timeval limit{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    send_all(fd, data, size);
    ::shutdown(fd, SHUT_WR);
    char sink[4096];
    while (true) {
        const ssize_t got = ::recv(fd, sink, sizeof sink, 0);
        if (got > 0) continue;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            std::fprintf(stderr, "service neither answered nor closed within 5 s\n");
            std::abort();
        }
        break;
    }
    ::close(fd);
    return 0;
}
