#include "nembrel/desktop_entry.hpp"

#include "nembrel/config.hpp"
#include "nembrel/main.hpp"
#include "util/logging.hpp"
#include "util/text.hpp"
#include "util/worker_pool.hpp"

#include <fmt/format.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>

#include <fcntl.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace nembrel {

namespace {

const log::Logger kLog("nembrel.main");

constexpr int kConnectTimeoutMs = 10'000;

// Connects to 127.0.0.1:port within the time-out; -1 when that fails in any way.
int connect_loopback(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        if (errno != EINPROGRESS) {
            ::close(fd);
            return -1;
        }
        pollfd waiting{fd, POLLOUT, 0};
        int error = 0;
        socklen_t length = sizeof error;
        if (::poll(&waiting, 1, kConnectTimeoutMs) != 1 ||
            ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) {
            ::close(fd);
            return -1;
        }
    }
    return fd;
}

}  // namespace

std::optional<DesktopParentMonitor> DesktopParentMonitor::from_value(std::string_view value) {
    const auto port = text::parse_integer(value);
    if (!port) return std::nullopt;
    if (*port < 1 || *port > MAX_TCP_PORT) return std::nullopt;
    return DesktopParentMonitor(static_cast<int>(*port));
}

std::optional<DesktopParentMonitor> DesktopParentMonitor::from_environment() {
    const char* value = std::getenv("HALVEX_DESKTOP_WATCH_PORT");
    return from_value(value ? value : "");
}

void DesktopParentMonitor::start() const {
    std::thread thread([monitor = *this] {
        // The kernel keeps the first 15 characters of a thread's name.
        ::prctl(PR_SET_NAME, "desktop-parent-monitor");
        monitor.watch();
    });
    thread.detach();
}

void DesktopParentMonitor::watch() const {
    const int fd = connect_loopback(watch_port);
    if (fd >= 0) {
        // Blocking reads without a time-out from here on: the shell's heartbeat may pause arbitrarily.
        const int current = ::fcntl(fd, F_GETFL);
        ::fcntl(fd, F_SETFL, current & ~O_NONBLOCK);
        char byte = 0;
        while (true) {
            const ssize_t got = ::recv(fd, &byte, 1, 0);
            if (got == 1) continue;
            if (got < 0 && errno == EINTR) continue;
            break;
        }
    }
    // The shell is gone: end at once, leaving running tools and temporary files as they are.
    std::_Exit(0);
}

namespace desktop_entry {

int main() {
    std::signal(SIGPIPE, SIG_IGN);
    try {
        check_listen_port(get_settings());
        Service service(get_settings());
        boost::asio::io_context context(1);

        if (const auto monitor = DesktopParentMonitor::from_environment()) monitor->start();

        const Settings& serving = get_settings();
        http::serve(context, service.app, {serving.host, serving.port});
        boost::asio::signal_set stop_signals(context, SIGINT, SIGTERM);
        stop_signals.async_wait([&](const boost::system::error_code& ec, int signal_number) {
            if (ec) return;
            kLog.info("Stopping on signal {}", signal_number);
            context.stop();
        });
        context.run();
        // An orderly end: nothing runs on the loop any more. The tool children go first and the workers
        // are joined, so no finished run reaches the loop; then leaving this scope destroys the loop with
        // every unfinished request, stream and job task, which closes their connections and removes their
        // partial outputs, temporary MP3s and chunk files.
        worker_pool(context.get_executor()).stop(kChildGrace);
        kLog.info("Stopped");
        return 0;
    } catch (const SettingsError& e) {
        fmt::print(stderr, "halvex-media-backend: {}\n", e.what());
        return 2;
    } catch (const std::exception& e) {
        fmt::print(stderr, "halvex-media-backend: {}\n", e.what());
        return 1;
    }
}

}  // namespace desktop_entry

}  // namespace nembrel
