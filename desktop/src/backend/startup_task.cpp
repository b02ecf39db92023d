#include "backend/startup_task.hpp"

#include <chrono>
#include <exception>
#include <string>
#include <thread>

#include "backend/backend_health.hpp"
#include "backend/backend_listening.hpp"
#include "backend/backend_process.hpp"
#include "framework/runtime.hpp"
#include "framework/window.hpp"

namespace shell {

namespace {

constexpr int kWindowWidth = 1100;
constexpr int kWindowHeight = 640;
constexpr int kWindowMinWidth = 860;
constexpr int kWindowMinHeight = 560;
// How often the socket table is read while waiting for the backend's listener.
constexpr auto kListenerLookPause = std::chrono::milliseconds(2);

void open_main_window(const framework::AppHandle& app) {
    framework::Result<framework::Window> window = framework::WindowBuilder(app, "main", "index.html")
                                                      .title("Halvex Nembrel")
                                                      .inner_size(kWindowWidth, kWindowHeight)
                                                      .min_inner_size(kWindowMinWidth, kWindowMinHeight)
                                                      .build();
    if (!window) {
        report_fatal_error(app, "Cannot create application window: " + window.error());
        return;
    }
    // A window that cannot be centred still serves; where it sits is the window manager's business.
    (void)window.value().center();
}

// The backend listens a few milliseconds after its start, but the task starts at once: a first knock
// then would be refused and cost the probe its whole pause. So the probe starts once the port has a
// listener, or once that pause has passed, when its second knock would have come.
void wait_for_listener(std::uint16_t port) {
    const auto until = std::chrono::steady_clock::now() + kProbeRetryPause;
    while (!port_has_listener(port) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(kListenerLookPause);
}

// The probe's outcome, or the failure of the task that ran it.
framework::Result<void> probe_backend(std::uint16_t port) {
    try {
        wait_for_listener(port);
        return wait_for_backend_health(port);
    } catch (const std::exception& error) {
        return framework::fail(std::string("Backend startup task failed: ") + error.what());
    }
}

}  // namespace

void launch_main_window(framework::AppHandle app, std::uint16_t backend_port) {
    // The probe blocks for up to about 46 seconds, so it takes a thread of the blocking pool and hands
    // its outcome back to a worker instead of having a worker wait for it.
    (void)app.runtime().spawn_blocking([app, backend_port] {
        framework::Result<void> ready = probe_backend(backend_port);
        app.runtime().spawn([app, ready = std::move(ready)] {
            if (!ready) {
                report_fatal_error(app, ready.error());
                return;
            }
            open_main_window(app);
        });
    });
}

}  // namespace shell
