/*
 * Starts a helper program from the executable's folder and gives the caller two handles: one to
 * receive its events, one to kill it. Both rest on shared state, a channel for events and a
 * process record with the pid and the write end of stdin, which the watching code set up in spawn
 * also receives.
 */
#include "framework/sidecar.hpp"

#include "child_pipes.hpp"
#include "child_start.hpp"
#include "child_watch.hpp"
#include "framework/os_error.hpp"
#include "framework/paths.hpp"
#include "sidecar_channel.hpp"
#include "sidecar_process.hpp"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <utility>

namespace framework {

namespace {

std::string optional_text(const std::optional<int>& value) {
    return value ? std::to_string(*value) : "absent";
}

}  // namespace

std::string debug_text(const TerminatedPayload& payload) {
    return "TerminatedPayload { code: " + optional_text(payload.code) +
           ", signal: " + optional_text(payload.signal) + " }";
}

SidecarEvents::SidecarEvents(std::shared_ptr<detail::SidecarChannel> channel)
    : channel_(std::move(channel)) {}

SidecarEvents::~SidecarEvents() {
    // The channel is null in an object that has been moved from, and such an object must not close
    // the receiver.
    if (channel_) channel_->close_receiver();
}

std::optional<SidecarEvent> SidecarEvents::recv() {
    return channel_->recv();
}

Result<void> SidecarChild::kill() const {
    std::lock_guard lock(process_->mutex);
    std::optional<std::string> failure;
    // Once the child has been collected its pid may belong to another process, so no signal is
    // sent then, and that counts as success.
    if (!process_->collected && ::kill(process_->pid, SIGKILL) != 0) failure = os_error_text(errno);
    if (process_->stdin_fd >= 0) {
        ::close(process_->stdin_fd);
        // Stdin is closed even when the signal failed. The -1 keeps a second kill from closing a
        // descriptor number that has since been reused.
        process_->stdin_fd = -1;
    }
    if (failure) return fail(*failure);
    return {};
}

int SidecarChild::pid() const {
    return process_->pid;
}

Result<SidecarCommand> SidecarCommand::build(AppHandle, std::string program_name) {
    // Packaged programs sit beside the executable, which is not always the resource folder.
    Result<std::filesystem::path> directory = executable_dir();
    if (!directory.ok()) return fail(directory.error());
    return SidecarCommand((directory.value() / program_name).string());
}

SidecarCommand& SidecarCommand::env(std::string key, std::string value) {
    env_.emplace_back(std::move(key), std::move(value));
    return *this;
}

// The child's pipes, its start, then the threads that follow it. A failure at any step leaves
// nothing behind: the pipes close with `pipes`, and a child that cannot be followed is killed.
Result<std::pair<SidecarEvents, SidecarChild>> SidecarCommand::spawn() {
    detail::ChildPipes pipes;
    if (auto opened = pipes.open(); !opened.ok()) return fail(opened.error());
    Result<pid_t> pid = detail::start_child(program_, env_, pipes);
    if (!pid.ok()) return fail(pid.error());

    auto process = std::make_shared<detail::SidecarProcess>();
    process->pid = pid.value();
    // The write end now belongs to the process record, where kill closes it.
    process->stdin_fd = detail::take(pipes.in.write);
    auto channel = std::make_shared<detail::SidecarChannel>();
    // The child has its own copies by now; a copy of an output pipe's write end left open here
    // would hold back end of file.
    pipes.close_child_ends();
    if (auto watched = detail::watch_child(process, channel, pipes); !watched.ok())
        return fail(watched.error());
    return std::make_pair(SidecarEvents(channel), SidecarChild(process));
}

}  // namespace framework
