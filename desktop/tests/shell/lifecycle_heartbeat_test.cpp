// The heartbeat against a peer of the test's own: timing, the one served connection, and its end.
#include "backend/lifecycle_heartbeat.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

sockaddr_in loopback(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

int listen_on_loopback(std::uint16_t& port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = loopback(0);
    socklen_t length = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 128) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ADD_FAILURE() << "cannot listen on loopback";
    }
    port = ntohs(address.sin_port);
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

void set_read_timeout(int fd, std::chrono::milliseconds timeout) {
    timeval value{};
    value.tv_sec = timeout.count() / 1000;
    value.tv_usec = (timeout.count() % 1000) * 1000;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &value, sizeof value);
}

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

TEST(LifecycleHeartbeat, SendsOneZeroByteASecondAfterTheFirstSecond) {
    std::uint16_t port = 0;
    const int listener = listen_on_loopback(port);
    std::thread heartbeat(shell::serve_lifecycle_heartbeat, listener);

    const int peer = connect_to(port);
    ASSERT_GE(peer, 0);
    const auto accepted = Clock::now();
    set_read_timeout(peer, 3s);
    // What the peer writes is never read and changes nothing.
    ASSERT_EQ(::send(peer, "ignored", 7, MSG_NOSIGNAL), 7);

    // The first gap runs from the accept, each further one from the beat before.
    std::vector<double> gaps;
    auto last = accepted;
    for (int beat = 0; beat < 5; ++beat) {
        char byte = 1;
        ASSERT_EQ(::recv(peer, &byte, 1, 0), 1);
        EXPECT_EQ(byte, '\0');
        gaps.push_back(seconds_since(last));
        last = Clock::now();
    }
    // A busy machine may wake the heartbeat late once; the median shows the second it keeps. No beat
    // comes sooner than its sleep (less a quarter second for this reader's own wake-up), and none so
    // late that the backend's end would go unnoticed for more than the two seconds the heartbeat allows.
    EXPECT_NEAR(median(gaps), 1.0, 0.25) << ::testing::PrintToString(gaps);
    for (const double gap : gaps) {
        EXPECT_GE(gap, 0.75) << ::testing::PrintToString(gaps);
        EXPECT_LE(gap, 2.0) << ::testing::PrintToString(gaps);
    }

    ::close(peer);
    heartbeat.join();  // ends at a failed send, without raising SIGPIPE in this process
    EXPECT_LT(connect_to(port), 0) << "the listener is closed once the heartbeat ends";
}

TEST(LifecycleHeartbeat, NeverServesASecondConnectionAndEndsWithinTwoSendsOfThePeersEnd) {
    std::uint16_t port = 0;
    const int listener = listen_on_loopback(port);
    std::thread heartbeat(shell::serve_lifecycle_heartbeat, listener);

    const int backend = connect_to(port);
    ASSERT_GE(backend, 0);
    std::this_thread::sleep_for(100ms);
    const int intruder = connect_to(port);
    ASSERT_GE(intruder, 0) << "the system completes the connection in the listener's queue";
    set_read_timeout(intruder, 2500ms);
    char byte = 1;
    EXPECT_LT(::recv(intruder, &byte, 1, 0), 0) << "the second connection is sent nothing";

    const auto closed = Clock::now();
    ::close(backend);
    heartbeat.join();
    EXPECT_LT(seconds_since(closed), 2.5);
    EXPECT_LE(::recv(intruder, &byte, 1, 0), 0) << "the queued connection ends with the listener";
    ::close(intruder);
}

}  // namespace
