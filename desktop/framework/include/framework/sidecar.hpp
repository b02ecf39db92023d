// sidecar.hpp — the "shell" facility: packaged programs beside the shell's executable, started with
// all three standard streams piped, their output delivered line by line and their end reported.
#pragma once

#include "framework/app.hpp"
#include "framework/result.hpp"

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace framework {

namespace detail {
struct SidecarChannel;
struct SidecarProcess;
}  // namespace detail

// How the process ended: an exit status, or the signal that killed it.
struct TerminatedPayload {
    std::optional<int> code;
    std::optional<int> signal;
};

// "TerminatedPayload { code: 1, signal: absent }"
std::string debug_text(const TerminatedPayload& payload);

struct SidecarEvent {
    enum class Kind { Stdout, Stderr, Error, Terminated };
    Kind kind;
    // Stdout/Stderr: one line with the byte that ended it; Error: the facility's description.
    std::string bytes;
    TerminatedPayload terminated;  // Terminated only
};

// The receiving end of one child's events. The readers wait until the previous event was taken, so a
// child that writes faster than the receiver reads is slowed down through its pipes.
class SidecarEvents {
  public:
    explicit SidecarEvents(std::shared_ptr<detail::SidecarChannel> channel);
    SidecarEvents(SidecarEvents&&) noexcept = default;
    SidecarEvents& operator=(SidecarEvents&&) noexcept = default;
    ~SidecarEvents();

    // Blocks for the next event; nothing once Terminated was taken or every sender is gone.
    std::optional<SidecarEvent> recv();

  private:
    std::shared_ptr<detail::SidecarChannel> channel_;
};

class SidecarChild {
  public:
    explicit SidecarChild(std::shared_ptr<detail::SidecarProcess> process) : process_(std::move(process)) {}

    // SIGKILL unless the exit status was already collected, then closes the shell's end of the child's
    // standard input.
    Result<void> kill() const;
    int pid() const;

  private:
    std::shared_ptr<detail::SidecarProcess> process_;
};

class SidecarCommand {
  public:
    // Resolves `program_name` beside the shell's executable; build() fails only when the executable's
    // own path cannot be found. The file itself is not looked at until spawn().
    static Result<SidecarCommand> build(AppHandle app, std::string program_name);

    // Adds (or replaces) one variable of the inherited environment.
    SidecarCommand& env(std::string key, std::string value);
    // Starts the program with no arguments in the shell's working directory.
    Result<std::pair<SidecarEvents, SidecarChild>> spawn();

    const std::string& program() const { return program_; }

  private:
    explicit SidecarCommand(std::string program) : program_(std::move(program)) {}

    std::string program_;
    std::vector<std::pair<std::string, std::string>> env_;
};

// Registered as "shell".
class SidecarFacility : public Facility {
  public:
    std::string_view name() const override { return "shell"; }
    Result<void> initialise(AppHandle&) override { return {}; }
};

}  // namespace framework
