#include "backend/lifecycle_heartbeat.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

namespace shell {

namespace {

constexpr std::chrono::seconds kHeartbeatInterval{1};

int accept_first_connection(int listener) {
    int connection = -1;
    do {
        // Close-on-exec, so no program the shell starts can keep the backend's sign of life open.
        connection = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    } while (connection < 0 && errno == EINTR);
    return connection;
}

bool send_heartbeat(int connection) {
    const char beat = '\0';
    ssize_t sent = -1;
    do {
        // A peer that has gone must fail the send, not end the shell with SIGPIPE.
        sent = ::send(connection, &beat, 1, MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    return sent == 1;
}

}  // namespace

void serve_lifecycle_heartbeat(int listener) {
    const int connection = accept_first_connection(listener);
    if (connection >= 0) {
        // The listener stays open while the heartbeat runs, so a second caller waits in its queue
        // and is never served.
        do {
            std::this_thread::sleep_for(kHeartbeatInterval);
        } while (send_heartbeat(connection));
        ::close(connection);
    }
    ::close(listener);
}

}  // namespace shell
