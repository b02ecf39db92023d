// The readiness probe against a health server of the test's own that answers each connection as told.
#include "backend/backend_health.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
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

// Reserves a loopback port the way the shell does: bind port 0, read it, close.
std::uint16_t free_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

// A listener on the loopback port whose accept gives up every 100 ms, so that a serving loop can look
// whether it should stop; -1 when the port cannot be had.
int loopback_listener(std::uint16_t port) {
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int yes = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(listener);
        return -1;
    }
    ::listen(listener, 16);
    timeval tick{0, 100'000};
    ::setsockopt(listener, SOL_SOCKET, SO_RCVTIMEO, &tick, sizeof tick);
    return listener;
}

// Answers its n-th connection with answers[n] (the last one repeating), each sent in the given parts.
class HealthServer {
  public:
    using Answer = std::vector<std::string>;

    HealthServer(std::uint16_t port, std::vector<Answer> answers, std::chrono::milliseconds bind_after)
        : answers_(std::move(answers)) {
        thread_ = std::thread([this, port, bind_after] { serve(port, bind_after); });
    }
    ~HealthServer() {
        stop_ = true;
        thread_.join();
    }

    std::vector<std::string> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }

  private:
    void serve(std::uint16_t port, std::chrono::milliseconds bind_after) {
        std::this_thread::sleep_for(bind_after);
        const int listener = loopback_listener(port);
        ASSERT_GE(listener, 0);
        while (!stop_) {
            const int connection = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection < 0) continue;
            answer(connection);
            ::close(connection);
        }
        ::close(listener);
    }

    void answer(int connection) {
        std::string request;
        char buffer[512];
        while (request.find("\r\n\r\n") == std::string::npos) {
            const ssize_t got = ::recv(connection, buffer, sizeof buffer, 0);
            if (got <= 0) break;
            request.append(buffer, static_cast<std::size_t>(got));
        }
        std::size_t index = 0;
        {
            std::lock_guard lock(mutex_);
            requests_.push_back(request);
            index = std::min(requests_.size(), answers_.size()) - 1;
        }
        for (const std::string& part : answers_[index]) {
            ::send(connection, part.data(), part.size(), MSG_NOSIGNAL);
            std::this_thread::sleep_for(100ms);
        }
    }

    std::vector<Answer> answers_;
    mutable std::mutex mutex_;
    std::vector<std::string> requests_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

const std::string kOk = "HTTP/1.1 200 OK\r\ncontent-length: 15\r\n\r\n{\"status\":\"ok\"}";

TEST(BackendHealth, SendsExactlyTheFourLinesAndPassesOnAnImmediate200) {
    const std::uint16_t port = free_port();
    HealthServer server(port, {{kOk}}, 0ms);
    std::this_thread::sleep_for(50ms);

    EXPECT_TRUE(shell::wait_for_backend_health(port).ok());
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0], "GET /api/health HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                               "\r\nConnection: close\r\n\r\n");
}

TEST(BackendHealth, RetriesRefusedConnectionsEveryQuarterSecondUntilTheServerListens) {
    const std::uint16_t port = free_port();
    const auto start = Clock::now();
    HealthServer server(port, {{kOk}}, 800ms);

    EXPECT_TRUE(shell::wait_for_backend_health(port).ok());
    const double waited = std::chrono::duration<double>(Clock::now() - start).count();
    EXPECT_GE(waited, 0.8);
    EXPECT_LT(waited, 0.8 + 0.25 + 0.2) << "the first attempt after the server listens passes";
    EXPECT_EQ(server.requests().size(), 1u);
}

TEST(BackendHealth, RepliesThatAreNotAnHttp11Status200AreNotReady) {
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
        const std::uint16_t port = free_port();
        HealthServer server(port, {c.answer, {kOk}}, 0ms);
        std::this_thread::sleep_for(50ms);
        const auto start = Clock::now();

        EXPECT_TRUE(shell::wait_for_backend_health(port).ok()) << c.name;
        EXPECT_EQ(server.requests().size(), 2u) << c.name << ": passes only on the next connection";
        EXPECT_GE(Clock::now() - start, 250ms) << c.name << ": pauses before the next attempt";
    }
}

void ignore_signal(int) {}

// Keeps its first connection open and silent for two seconds, and answers every later one at once.
class SilentFirstServer {
  public:
    explicit SilentFirstServer(std::uint16_t port) : listener_(loopback_listener(port)) {
        thread_ = std::thread([this] { serve(); });
    }
    ~SilentFirstServer() {
        thread_.join();
        ::close(listener_);
    }

  private:
    void serve() {
        int silent = -1;
        while (silent < 0) silent = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        const auto until = Clock::now() + 2s;
        for (bool answered = false; !answered;) {
            if (silent >= 0 && Clock::now() >= until) {
                ::close(silent);
                silent = -1;
            }
            const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection < 0) continue;
            ::send(connection, kOk.data(), kOk.size(), MSG_NOSIGNAL);
            ::close(connection);
            answered = true;
        }
        if (silent >= 0) ::close(silent);
    }

    int listener_;
    std::thread thread_;
};

TEST(BackendHealth, SignalsDuringTheReadLeaveItItsHalfSecondInAll) {
    // Signals that interrupt system calls instead of restarting them, one every 100 ms to this thread.
    struct sigaction action {};
    action.sa_handler = ignore_signal;
    struct sigaction before {};
    ASSERT_EQ(::sigaction(SIGUSR1, &action, &before), 0);
    const pthread_t probe = ::pthread_self();
    std::atomic<bool> probing{true};
    std::thread interrupter([&] {
        while (probing) {
            ::pthread_kill(probe, SIGUSR1);
            std::this_thread::sleep_for(100ms);
        }
    });

    const std::uint16_t port = free_port();
    SilentFirstServer server(port);
    const auto start = Clock::now();
    const bool ready = shell::wait_for_backend_health(port).ok();
    const auto waited = Clock::now() - start;
    probing = false;
    interrupter.join();
    ::sigaction(SIGUSR1, &before, nullptr);

    EXPECT_TRUE(ready);
    EXPECT_GE(waited, 500ms + 250ms);
    EXPECT_LT(waited, 1500ms) << "the first read went on until its silent connection closed";
}

}  // namespace
