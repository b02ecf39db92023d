// Whether a port has a listener yet, from the kernel's socket table: rows as Linux writes them, and a
// real listener of the test's own.
#include "backend/backend_listening.hpp"
#include "loopback.hpp"

#include <gtest/gtest.h>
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
    std::uint16_t port = 0;
    const int fd = shell_test::bind_loopback(port);
    ASSERT_GE(fd, 0);
    EXPECT_FALSE(shell::port_has_listener(port));
    ASSERT_EQ(::listen(fd, 1), 0);
    EXPECT_TRUE(shell::port_has_listener(port));
    ::close(fd);
    EXPECT_FALSE(shell::port_has_listener(port));
}

}  // namespace
