#include "backend/backend_launch.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <system_error>
#include <thread>
#include <utility>

#include "backend/backend_process.hpp"
#include "backend/lifecycle_heartbeat.hpp"
#include "backend/output_relay.hpp"
#include "backend/startup_task.hpp"
#include "framework/os_error.hpp"
#include "framework/runtime.hpp"
#include "framework/sidecar.hpp"

namespace shell {

namespace {

constexpr int kListenBacklog = 128;
constexpr const char* kLoopback = "127.0.0.1";
constexpr const char* kBackendProgram = "halvex-media-backend";

// A listening loopback socket on a port of the system's choice, closed unless released.
class LoopbackListener {
  public:
    explicit LoopbackListener(int fd) : fd_(fd) {}
    ~LoopbackListener() {
        if (fd_ >= 0) ::close(fd_);
    }
    LoopbackListener(LoopbackListener&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    LoopbackListener(const LoopbackListener&) = delete;
    LoopbackListener& operator=(const LoopbackListener&) = delete;

    int fd() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }

  private:
    int fd_;
};

// Close-on-exec, so the backend started later inherits neither listener; address reuse allowed.
framework::Result<LoopbackListener> listen_on_loopback() {
    LoopbackListener listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (listener.fd() < 0) return framework::fail(framework::os_error_text(errno));
    const int yes = 1;
    if (::setsockopt(listener.fd(), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes) != 0) {
        return framework::fail(framework::os_error_text(errno));
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = 0;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listener.fd(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener.fd(), kListenBacklog) != 0) {
        return framework::fail(framework::os_error_text(errno));
    }
    return listener;
}

framework::Result<std::uint16_t> local_port(const LoopbackListener& listener) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (::getsockname(listener.fd(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return framework::fail(framework::os_error_text(errno));
    }
    return ntohs(address.sin_port);
}

// The backend's port, held by a listener of ours until the caller lets it go.
struct PortReservation {
    LoopbackListener listener;
    std::uint16_t port;
};

framework::Result<PortReservation> reserve_backend_port() {
    framework::Result<LoopbackListener> socket = listen_on_loopback();
    if (!socket) return framework::fail("Cannot reserve a local port: " + socket.error());
    framework::Result<std::uint16_t> port = local_port(socket.value());
    if (!port) return framework::fail("Cannot read the local port: " + port.error());
    return PortReservation{std::move(socket).value(), port.value()};
}

framework::Result<std::uint16_t> start_lifecycle_heartbeat() {
    framework::Result<LoopbackListener> listener = listen_on_loopback();
    if (!listener) return framework::fail("Cannot start backend lifecycle listener: " + listener.error());
    framework::Result<std::uint16_t> port = local_port(listener.value());
    if (!port) return framework::fail("Cannot read backend lifecycle port: " + port.error());
    try {
        // Never joined: the thread ends with its connection, or with the process.
        std::thread(serve_lifecycle_heartbeat, listener.value().release()).detach();
    } catch (const std::system_error& error) {
        return framework::fail("Cannot start backend lifecycle thread: " +
                               framework::os_error_text(error.code().value()));
    }
    return port.value();
}

struct Ports {
    std::uint16_t backend;
    std::uint16_t lifecycle;
};

// The backend's port stays reserved while the lifecycle listener binds, so the system cannot hand
// that listener the same port again; the reservation closes on return, and from then on nothing holds
// the port until the backend's own bind.
framework::Result<Ports> choose_ports() {
    framework::Result<PortReservation> reservation = reserve_backend_port();
    if (!reservation) return framework::fail(reservation.error());
    framework::Result<std::uint16_t> lifecycle_port = start_lifecycle_heartbeat();
    if (!lifecycle_port) return framework::fail(lifecycle_port.error());
    return Ports{reservation.value().port, lifecycle_port.value()};
}

}  // namespace

framework::Result<void> setup_backend(framework::AppHandle& app) {
    framework::Result<Ports> ports = choose_ports();
    if (!ports) return framework::fail(ports.error());
    const std::uint16_t backend_port = ports.value().backend;
    const std::string port_text = std::to_string(backend_port);

    app.state().manage(BackendOrigin{std::string("http://") + kLoopback + ":" + port_text});

    framework::Result<std::filesystem::path> data_dir = app.app_data_dir();
    if (!data_dir) return framework::fail("Cannot resolve application data directory: " + data_dir.error());
    const std::filesystem::path artifacts_dir = data_dir.value() / "artifacts";

    framework::Result<std::filesystem::path> resource_dir = app.resource_dir();
    if (!resource_dir) return framework::fail("Cannot resolve bundled FFmpeg: " + resource_dir.error());
    const std::filesystem::path ffmpeg_dir = resource_dir.value() / "ffmpeg";

    framework::Result<framework::SidecarCommand> command =
        framework::SidecarCommand::build(app, kBackendProgram);
    if (!command) return framework::fail("Cannot locate backend sidecar: " + command.error());
    // On top of the shell's whole environment; the paths go as their bytes, unconverted.
    command.value()
        .env("HOST", kLoopback)
        .env("PORT", port_text)
        .env("ARTIFACTS_DIR", artifacts_dir.native())
        .env("HALVEX_FFMPEG_DIR", ffmpeg_dir.native())
        .env("HALVEX_DESKTOP_WATCH_PORT", std::to_string(ports.value().lifecycle));

    auto started = command.value().spawn();
    if (!started) return framework::fail("Cannot start backend sidecar: " + started.error());
    auto [events, child] = std::move(started).value();

    app.state().manage(BackendProcess(std::move(child)));

    // The runtime's tasks are copyable functions; the channel is not, so it travels behind a pointer.
    auto channel = std::make_shared<framework::SidecarEvents>(std::move(events));
    app.runtime().spawn([app, channel] { relay_backend_events(app, std::move(*channel)); });
    launch_main_window(app, backend_port);
    return {};
}

}  // namespace shell
