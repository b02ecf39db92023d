// Whether a port has a listener yet, from the kernel's socket table: rows as Linux writes them, and a
// real listener of the test's own.
#include "backend/backend_listening.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr const char* kHeading =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n";

TEST(BackendListening, ReadsTheListenStateOfThePortFromTheSocketTable) {
    const struct {
        const char* rows;
        bool listening;
    } cases[] = {
        {"   0: 0100007F:1F90 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 1 1\n",
         true},
        {"   0: 00000000:1F90 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 1 1",
         true},
        // The port as the peer's end of a connection, or connected rather than listening.
        {"   0: 0100007F:A1B2 0100007F:1F90 01 00000000:00000000 00:00000000 00000000     0        0 1 1\n",
         false},
        {"   0: 0100007F:1F90 0100007F:A1B2 01 00000000:00000000 00:00000000 00000000     0        0 1 1\n",
         false},
        {"   0: 0100007F:1F91 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 1 1\n",
         false},
        {"", false},
        {"   0: garbage\n\n", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(shell::table_has_listener(std::string(kHeading) + c.rows, 8080), c.listening) << c.rows;
    // The heading alone, or a table cut short, holds no listener.
    EXPECT_FALSE(shell::table_has_listener("0A 1F90", 8080));
}

TEST(BackendListening, SeesARealListenerOnlyOnceItListens) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const std::uint16_t port = ntohs(address.sin_port);
    EXPECT_FALSE(shell::port_has_listener(port));
    ASSERT_EQ(::listen(fd, 1), 0);
    EXPECT_TRUE(shell::port_has_listener(port));
    ::close(fd);
    EXPECT_FALSE(shell::port_has_listener(port));
}

}  // namespace
