// desktop_entry.hpp — the program's entry and its lifecycle monitor, the backend's half of the lifecycle
// socket that the desktop shell holds open.
#pragma once

#include <optional>
#include <string_view>

namespace nembrel {

inline constexpr int MAX_TCP_PORT = 65535;

class DesktopParentMonitor {
  public:
    explicit DesktopParentMonitor(int port) : watch_port(port) {}

    // A monitor for the port in HALVEX_DESKTOP_WATCH_PORT, or nothing when it is unset or no valid port.
    static std::optional<DesktopParentMonitor> from_environment();
    // The same rule for a given value (unset counts as empty).
    static std::optional<DesktopParentMonitor> from_value(std::string_view value);

    // Starts the detached "desktop-parent-monitor" thread and returns at once.
    void start() const;
    // Connects, reads until the connection ends, then ends the process with status 0. Never returns.
    [[noreturn]] void watch() const;

    int watch_port;
};

namespace desktop_entry {

// Sets up logging, settings, services and the HTTP application, starts the monitor when the shell asked
// for one, and serves until the server stops.
int main();

}  // namespace desktop_entry

}  // namespace nembrel
