// The readiness probe against a health server of the test's own that answers each connection as told.
#include "backend/backend_health.hpp"
#include "loopback.hpp"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// How often the test servers look whether they should stop.
constexpr auto kAcceptTick = 100ms;

// Answers its n-th connection with answers[n] (the last one repeating), each sent in the given parts.
// It listens at once on a port the system picks; with `listen_after`, only after that long, on a port
// that refuses connections until then.
class HealthServer {
  public:
    using Answer = std::vector<std::string>;

    // Without a delay the socket is listening before the constructor returns, so a client may
    // connect at once. If no listener can be had, no thread starts and port() answers 0.
    explicit HealthServer(std::vector<Answer> answers, std::chrono::milliseconds listen_after = {})
        : answers_(std::move(answers)) {
        int listener = -1;
        if (listen_after == listen_after.zero()) {
            listener = shell_test::listen_on_loopback(port_, kAcceptTick);
            if (listener < 0) return;
        } else {
            port_ = shell_test::unused_port();
        }
        // Started last, since the new thread reads the port and the answers set above.
        thread_ = std::thread([this, listener, listen_after] { serve(listener, listen_after); });
    }
    // The thread uses the members, so it is joined before they go. It sees the flag after its
    // current accept or answer, which can hold the destructor up for a moment.
    ~HealthServer() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }

    // 0 once it has failed the test for want of a port.
    std::uint16_t port() const { return thread_.joinable() ? port_ : 0; }

    // Returns a copy made under the lock, because the serving thread may still be appending.
    std::vector<std::string> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }

  private:
    void serve(int listener, std::chrono::milliseconds listen_after) {
        if (listener < 0) {
            std::this_thread::sleep_for(listen_after);
            // A copy is handed over so that this thread never writes port_, which the test may be
            // reading through port().
            std::uint16_t port = port_;
            listener = shell_test::listen_on_loopback(port, kAcceptTick);
            if (listener < 0) return;
        }
        while (!stop_) {
            const int connection = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            // A timed-out accept lands here too and leads back to the stop flag.
            if (connection < 0) continue;
            answer(connection);
            ::close(connection);
        }
        ::close(listener);
    }

    void answer(int connection) {
        std::string request;
        char buffer[512];
        // A request may arrive in pieces, so reading goes on until the blank line that ends its
        // head, or until the peer closes or fails.
        while (request.find("\r\n\r\n") == std::string::npos) {
            const ssize_t got = ::recv(connection, buffer, sizeof buffer, 0);
            if (got <= 0) break;
            request.append(buffer, static_cast<std::size_t>(got));
        }
        std::size_t index = 0;
        {
            std::lock_guard lock(mutex_);
            requests_.push_back(request);
            // With two answers, the first request gives min(1, 2) - 1 = 0 and the third min(3, 2)
            // - 1 = 1, so the last answer repeats. The list must hold at least one answer. The
            // request is recorded before any reply goes out, so a client that has its reply will
            // find it listed.
            index = std::min(requests_.size(), answers_.size()) - 1;
        }
        // An answer without parts sends nothing, and the caller then closes the connection.
        for (const std::string& part : answers_[index]) {
            ::send(connection, part.data(), part.size(), MSG_NOSIGNAL);
            // The pause lets the client read one part before the next is sent; without it both
            // could arrive in a single read.
            std::this_thread::sleep_for(100ms);
        }
    }

    std::vector<Answer> answers_;
    std::uint16_t port_ = 0;
    mutable std::mutex mutex_;
    std::vector<std::string> requests_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

const std::string kOk = "HTTP/1.1 200 OK\r\ncontent-length: 15\r\n\r\n{\"status\":\"ok\"}";

TEST(BackendHealth, SendsExactlyTheFourLinesAndPassesOnAnImmediate200) {
    HealthServer server({{kOk}});
    const std::uint16_t port = server.port();
    ASSERT_NE(port, 0);

    EXPECT_TRUE(shell::wait_for_backend_health(port).ok());
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    // The whole text is compared, so an added, missing or reordered header fails.
    EXPECT_EQ(requests[0], "GET /api/health HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                               "\r\nConnection: close\r\n\r\n");
}

TEST(BackendHealth, RetriesRefusedConnectionsEveryQuarterSecondUntilTheServerListens) {
    // Taken before the server exists, so the 0.8 seconds until it listens lie wholly within the
    // measured time.
    const auto start = Clock::now();
    HealthServer server({{kOk}}, 800ms);
    const std::uint16_t port = server.port();

    EXPECT_TRUE(shell::wait_for_backend_health(port).ok());
    const double waited = std::chrono::duration<double>(Clock::now() - start).count();
    EXPECT_GE(waited, 0.8);
    // The bound is 1.25 seconds: the delay, at most one pause between attempts, and 0.2 to spare.
    EXPECT_LT(waited, 0.8 + 0.25 + 0.2) << "the first attempt after the server listens passes";
    // Refused attempts never reach the server, so only the passing one is counted.
    EXPECT_EQ(server.requests().size(), 1u);
}

TEST(BackendHealth, RepliesThatAreNotAnHttp11Status200AreNotReady) {
    // Each reply fails for one reason. The split one cuts a good reply after "HTTP/1.1 2", which
    // shows that the probe judges its first read alone and does not wait for the rest.
    const struct {
        const char* name;
        HealthServer::Answer answer;
    } cases[] = {
        {"503", {"HTTP/1.1 503 Service Unavailable\r\ncontent-length: 0\r\n\r\n"}},
        {"HTTP/1.0 200", {"HTTP/1.0 200 OK\r\ncontent-length: 0\r\n\r\n"}},
        {"10 bytes in the first read", {kOk.substr(0, 10), kOk.substr(10)}},
        {"closed without a reply", {}},
        {"invalid UTF-8", {"\xff\xfeHTTP/1.1 200 OK\r\n\r\n"}},
    };
    for (const auto& c : cases) {
        // The good second answer lets the probe finish, so the number of requests tells whether
        // the first answer was turned down.
        HealthServer server({c.answer, {kOk}});
        const std::uint16_t port = server.port();
        ASSERT_NE(port, 0) << c.name;
        const auto start = Clock::now();

        EXPECT_TRUE(shell::wait_for_backend_health(port).ok()) << c.name;
        EXPECT_EQ(server.requests().size(), 2u) << c.name << ": passes only on the next connection";
        EXPECT_GE(Clock::now() - start, 250ms) << c.name << ": pauses before the next attempt";
    }
}

// A handler that does nothing is still needed: the default action of SIGUSR1 would end the
// process, and an ignored signal would interrupt no call.
void ignore_signal(int) {}

// Keeps its first connection open and silent for two seconds, and answers the next one at once.
class SilentFirstServer {
  public:
    SilentFirstServer() : listener_(shell_test::listen_on_loopback(port_, kAcceptTick)) {
        if (listener_ >= 0) thread_ = std::thread([this] { serve(); });
    }
    // The listener is closed only after the join, because the thread accepts on it until then.
    ~SilentFirstServer() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (listener_ >= 0) ::close(listener_);
    }

    // 0 once it has failed the test for want of a port.
    std::uint16_t port() const { return listener_ >= 0 ? port_ : 0; }

  private:
    void serve() {
        int silent = -1;
        while (silent < 0 && !stop_) silent = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        // The silence outlasts the 1500 ms the test allows, so a probe that waits for this
        // connection to close is caught.
        const auto until = Clock::now() + 2s;
        while (!stop_) {
            if (silent >= 0 && Clock::now() >= until) {
                ::close(silent);
                silent = -1;
            }
            // The accept gives up after each tick, which brings the loop back to the stop flag and
            // to the silent connection's deadline.
            const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection < 0) continue;
            ::send(connection, kOk.data(), kOk.size(), MSG_NOSIGNAL);
            ::close(connection);
            break;
        }
        if (silent >= 0) ::close(silent);
    }

    // Must stay declared before listener_: members are initialised in this order, and the zero set
    // here would otherwise overwrite the port that listening has just stored.
    std::uint16_t port_ = 0;
    int listener_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

TEST(BackendHealth, SignalsDuringTheReadLeaveItItsHalfSecondInAll) {
    SilentFirstServer server;
    const std::uint16_t port = server.port();
    ASSERT_NE(port, 0);
    // Signals that interrupt system calls instead of restarting them, one every 100 ms to this thread.
    struct sigaction action {};
    // No flags are set, so SA_RESTART is absent and a blocked read returns with EINTR when the
    // signal comes.
    action.sa_handler = ignore_signal;
    struct sigaction before {};
    ASSERT_EQ(::sigaction(SIGUSR1, &action, &before), 0);
    // The probe runs on the test's own thread, so the signals are aimed at that thread and not at
    // the process as a whole.
    const pthread_t probe = ::pthread_self();
    std::atomic<bool> probing{true};
    std::thread interrupter([&] {
        while (probing) {
            ::pthread_kill(probe, SIGUSR1);
            std::this_thread::sleep_for(100ms);
        }
    });

    const auto start = Clock::now();
    const bool ready = shell::wait_for_backend_health(port).ok();
    const auto waited = Clock::now() - start;
    probing = false;
    // Joined before the old handler is put back; a signal sent after that could meet the default
    // action and end the test program.
    interrupter.join();
    ::sigaction(SIGUSR1, &before, nullptr);

    EXPECT_TRUE(ready);
    // Half a second for the silent read plus the quarter-second pause gives at least 750 ms before
    // the second attempt.
    EXPECT_GE(waited, 500ms + 250ms);
    // With a signal every 100 ms, a read that began its half second anew after each interruption
    // would never time out and would last until the close at two seconds.
    EXPECT_LT(waited, 1500ms) << "the first read went on until its silent connection closed";
}

}  // namespace
