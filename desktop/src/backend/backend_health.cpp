#include "backend/backend_health.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <span>
#include <string>
#include <string_view>
#include <thread>

namespace shell {

namespace {

using namespace std::chrono_literals;

constexpr auto kConnectTimeout = 300ms;
constexpr auto kReadTimeout = 500ms;
constexpr std::size_t kReadLimit = 64;
constexpr long kLimitSeconds = 45;
constexpr std::string_view kReadyPrefix = "HTTP/1.1 200";

// Owns one probe connection, so every way out of an attempt closes it.
class ProbeSocket {
  public:
    ProbeSocket() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0)) {}
    ~ProbeSocket() {
        if (fd_ >= 0) ::close(fd_);
    }
    ProbeSocket(const ProbeSocket&) = delete;
    ProbeSocket& operator=(const ProbeSocket&) = delete;

    int fd() const { return fd_; }

  private:
    int fd_;
};

// A non-blocking connect awaited with poll() is the one way to bound connect() by a time-out.
bool connect_within(int fd, std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return true;
    if (errno != EINPROGRESS) return false;

    pollfd waiting{fd, POLLOUT, 0};
    const auto deadline = std::chrono::steady_clock::now() + kConnectTimeout;
    for (;;) {
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left <= 0ms) return false;
        const int ready = ::poll(&waiting, 1, static_cast<int>(left.count()));
        if (ready > 0) break;
        if (ready == 0 || errno != EINTR) return false;
    }
    int error = 0;
    socklen_t length = sizeof error;
    return ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
}

void set_read_timeout(int fd, std::chrono::microseconds left) {
    timeval timeout{};
    timeout.tv_sec = static_cast<time_t>(left.count() / 1'000'000);
    timeout.tv_usec = static_cast<suseconds_t>(left.count() % 1'000'000);
    // Without the time-out the attempt still goes on: a failure here only loses the bound on the read.
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
}

// Back to blocking mode with the read time-out, since the rest of the attempt is plain send and recv.
void use_read_timeout(int fd) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    set_read_timeout(fd, kReadTimeout);
}

// The one read of an attempt. The time-out bounds it as a whole: a read that a signal interrupts goes
// on with the time that is left, not with a fresh 500 ms.
ssize_t read_once(int fd, std::span<char> buffer) {
    const auto deadline = std::chrono::steady_clock::now() + kReadTimeout;
    for (;;) {
        const ssize_t received = ::recv(fd, buffer.data(), buffer.size(), 0);
        if (received >= 0 || errno != EINTR) return received;
        const auto left =
            std::chrono::ceil<std::chrono::microseconds>(deadline - std::chrono::steady_clock::now());
        if (left <= 0us) return -1;
        set_read_timeout(fd, left);
    }
}

bool send_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        if (sent <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

bool attempt(std::uint16_t port, std::string_view request) {
    ProbeSocket socket;
    if (socket.fd() < 0 || !connect_within(socket.fd(), port)) return false;
    use_read_timeout(socket.fd());
    if (!send_all(socket.fd(), request)) return false;

    // Exactly one read: a status line split before its twelfth byte fails this attempt, and the next
    // one starts afresh on a new connection.
    std::array<char, kReadLimit> reply{};
    const ssize_t received = read_once(socket.fd(), reply);
    if (received < 0) return false;
    // The prefix is ASCII, so comparing bytes is the same test as comparing the reply decoded as UTF-8
    // with its invalid sequences replaced.
    return std::string_view(reply.data(), static_cast<std::size_t>(received)).starts_with(kReadyPrefix);
}

}  // namespace

framework::Result<void> wait_for_backend_health(std::uint16_t port) {
    const auto start = std::chrono::steady_clock::now();
    const std::string request = "GET /api/health HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                                "\r\nConnection: close\r\n\r\n";
    for (;;) {
        // Checked only before an attempt: one under way is never cut short.
        const auto elapsed = std::chrono::steady_clock::now() - start;
        if (std::chrono::duration_cast<std::chrono::seconds>(elapsed).count() >= kLimitSeconds) {
            return framework::fail("Backend did not start within " + std::to_string(kLimitSeconds) +
                                   " seconds.");
        }
        if (attempt(port, request)) return {};
        std::this_thread::sleep_for(kProbeRetryPause);
    }
}

}  // namespace shell
