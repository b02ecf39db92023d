// The heartbeat against a peer of the test's own: timing, the one served connection, and its end.
#include "backend/lifecycle_heartbeat.hpp"
#include "loopback.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using shell_test::connect_to;
using shell_test::listen_on_loopback;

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
    ASSERT_GE(listener, 0);
    std::thread heartbeat(shell::serve_lifecycle_heartbeat, listener);

    // No beat can come sooner than its sleep after the heartbeat's accept, which comes after this.
    const auto connecting = Clock::now();
    const int peer = connect_to(port);
    ASSERT_GE(peer, 0);
    const auto accepted = Clock::now();
    set_read_timeout(peer, 3s);
    // What the peer writes is never read and changes nothing.
    ASSERT_EQ(::send(peer, "ignored", 7, MSG_NOSIGNAL), 7);

    // The first gap runs from the accept, each further one from the beat before.
    std::vector<double> gaps;
    std::vector<double> since_connecting;
    auto last = accepted;
    for (int beat = 0; beat < 5; ++beat) {
        char byte = 1;
        ASSERT_EQ(::recv(peer, &byte, 1, 0), 1);
        EXPECT_EQ(byte, '\0');
        gaps.push_back(seconds_since(last));
        since_connecting.push_back(seconds_since(connecting));
        last = Clock::now();
    }
    // A busy machine may wake the heartbeat or this reader late once; the median shows the second the
    // heartbeat keeps, and no beat is so late that the backend's end would go unnoticed for more than
    // the two seconds the heartbeat allows. A late read shortens the gap after it, so "never sooner
    // than its sleep" is held by the beats' own times: the n-th beat not before n seconds.
    EXPECT_NEAR(median(gaps), 1.0, 0.25) << ::testing::PrintToString(gaps);
    for (std::size_t beat = 0; beat < gaps.size(); ++beat) {
        EXPECT_GE(since_connecting[beat], static_cast<double>(beat + 1))
            << ::testing::PrintToString(since_connecting);
        EXPECT_LE(gaps[beat], 2.0) << ::testing::PrintToString(gaps);
    }

    ::close(peer);
    heartbeat.join();  // ends at a failed send, without raising SIGPIPE in this process
    EXPECT_LT(connect_to(port), 0) << "the listener is closed once the heartbeat ends";
}

TEST(LifecycleHeartbeat, NeverServesASecondConnectionAndEndsWithinTwoSendsOfThePeersEnd) {
    std::uint16_t port = 0;
    const int listener = listen_on_loopback(port);
    ASSERT_GE(listener, 0);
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
