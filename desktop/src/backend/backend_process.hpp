// backend_process.hpp — the shell's record of its backend child, how it is stopped, and the one-time
// fatal-error report.
#pragma once

#include <atomic>
#include <mutex>
#include <optional>
#include <string>

#include "framework/app.hpp"
#include "framework/sidecar.hpp"

namespace shell {

// Registered once by setup as application-wide state. The registry hands out const references, so the
// members that change are mutable: the record guards itself (a lock for the child, atomics for the flags).
class BackendProcess {
  public:
    explicit BackendProcess(framework::SidecarChild child) : child_(std::move(child)) {}
    // For the move into the state registry, before any other thread can see the record.
    BackendProcess(BackendProcess&& other) noexcept;

    // The shell itself is killing the backend; set before the kill, never reset.
    bool stopping() const { return stopping_.load(); }

  private:
    friend void stop_backend(const BackendProcess& backend);
    friend void report_fatal_error(const framework::AppHandle& app, std::string message);

    mutable std::mutex child_lock_;
    mutable std::optional<framework::SidecarChild> child_;
    mutable std::atomic<bool> stopping_{false};
    mutable std::atomic<bool> fatal_error_reported_{false};
};

// Marks the backend as stopping and kills it (SIGKILL unless it was already collected, then closes its
// standard input). Never fails and never waits; later calls only mark it again.
void stop_backend(const BackendProcess& backend);

// Shows `message` in the error dialog "Halvex Nembrel" for the first report of the process only and
// exits with status 1 once the dialog is closed; every later report is dropped without a word. Returns
// at once.
void report_fatal_error(const framework::AppHandle& app, std::string message);

}  // namespace shell
