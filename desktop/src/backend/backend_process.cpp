#include "backend/backend_process.hpp"

#include <utility>

#include "framework/dialog.hpp"

namespace shell {

namespace {

constexpr int kFatalExitStatus = 1;

// The body of the thread that the dialog facility starts once the dialog is answered: whatever the
// answer, the shell ends, and the exit request stops a backend that still runs.
void await_fatal_dialog_and_exit(const framework::AppHandle& app) {
    app.exit(kFatalExitStatus);
}

}  // namespace

BackendProcess::BackendProcess(BackendProcess&& other) noexcept
    : child_(std::move(other.child_)),
      stopping_(other.stopping_.load()),
      fatal_error_reported_(other.fatal_error_reported_.load()) {}

void stop_backend(const BackendProcess& backend) {
    // Before the kill, so the relay always sees a termination caused here together with the flag.
    backend.stopping_.store(true);
    std::lock_guard lock(backend.child_lock_);
    if (std::optional<framework::SidecarChild> child = std::exchange(backend.child_, std::nullopt)) {
        // A backend that is already gone is no failure of the shell's exit.
        (void)child->kill();
    }
}

void report_fatal_error(const framework::AppHandle& app, std::string message) {
    const BackendProcess& backend = app.state().get<BackendProcess>();
    bool expected = false;
    if (!backend.fatal_error_reported_.compare_exchange_strong(expected, true)) return;

    framework::MessageDialog dialog{"Halvex Nembrel", std::move(message), framework::MessageKind::Error,
                                    framework::MessageButtons::Ok};
    // A shell whose main loop has already gone is exiting anyway: then nothing is shown and the flag
    // keeps every later report quiet.
    app.run_on_main_thread([app, dialog = std::move(dialog)]() mutable {
        framework::show_message_dialog(app, std::move(dialog), [app] { await_fatal_dialog_and_exit(app); });
    });
}

}  // namespace shell
