#include "framework/sidecar.hpp"

#include "framework/line_cutter.hpp"
#include "framework/os_error.hpp"
#include "framework/paths.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <tuple>
#include <utility>

extern char** environ;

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

namespace detail {

// A channel that holds one event at a time: a sender waits until the receiver took the previous one.
struct SidecarChannel {
    std::mutex mutex;
    std::condition_variable changed;
    std::optional<SidecarEvent> slot;
    int senders = 0;
    bool receiver_gone = false;
    bool terminated = false;

    void send(SidecarEvent event) {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return !slot || receiver_gone; });
        if (receiver_gone) return;
        slot = std::move(event);
        changed.notify_all();
    }

    void sender_done() {
        std::lock_guard lock(mutex);
        --senders;
        changed.notify_all();
    }

    std::optional<SidecarEvent> recv() {
        std::unique_lock lock(mutex);
        if (terminated) return std::nullopt;
        changed.wait(lock, [&] { return slot || senders == 0; });
        if (!slot) return std::nullopt;
        SidecarEvent event = std::move(*slot);
        slot.reset();
        if (event.kind == SidecarEvent::Kind::Terminated) terminated = true;
        changed.notify_all();
        return event;
    }

    // Reader threads that have not delivered their last line yet; the end is reported after them.
    int readers = 0;

    void reader_starting() {
        std::lock_guard lock(mutex);
        ++readers;
    }

    void reader_done() {
        std::lock_guard lock(mutex);
        --readers;
        changed.notify_all();
    }

    void wait_for_readers() {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return readers == 0; });
    }

    void close_receiver() {
        std::lock_guard lock(mutex);
        receiver_gone = true;
        changed.notify_all();
    }
};

struct SidecarProcess {
    pid_t pid = -1;
    std::mutex mutex;
    bool collected = false;  // the exit status was taken: the pid may belong to someone else now
    int stdin_fd = -1;

    ~SidecarProcess() {
        if (stdin_fd >= 0) ::close(stdin_fd);
    }
};

}  // namespace detail

SidecarEvents::SidecarEvents(std::shared_ptr<detail::SidecarChannel> channel)
    : channel_(std::move(channel)) {}

SidecarEvents::~SidecarEvents() {
    if (channel_) channel_->close_receiver();
}

std::optional<SidecarEvent> SidecarEvents::recv() {
    return channel_->recv();
}

Result<void> SidecarChild::kill() const {
    std::lock_guard lock(process_->mutex);
    std::optional<std::string> failure;
    if (!process_->collected && ::kill(process_->pid, SIGKILL) != 0) failure = os_error_text(errno);
    if (process_->stdin_fd >= 0) {
        ::close(process_->stdin_fd);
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

namespace {

struct Pipe {
    int read = -1;
    int write = -1;
    ~Pipe() {
        if (read >= 0) ::close(read);
        if (write >= 0) ::close(write);
    }
};

Result<void> open_pipe(Pipe& pipe) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return fail(os_error_text(errno));
    pipe.read = fds[0];
    pipe.write = fds[1];
    return {};
}

int take(int& fd) {
    return std::exchange(fd, -1);
}

void read_stream(int fd, SidecarEvent::Kind kind, const std::shared_ptr<detail::SidecarChannel>& channel,
                 const char* stream_name) {
    Result<void> read = cut_lines([fd](char* buffer, std::size_t size) { return ::read(fd, buffer, size); },
                                  [&](std::string line) {
                                      channel->send({kind, std::move(line), {}});
                                  });
    if (!read.ok())
        channel->send({SidecarEvent::Kind::Error,
                       std::string("cannot read the child's ") + stream_name + ": " + read.error(),
                       {}});
    ::close(fd);
    channel->reader_done();
}

// Waits for the child's end without reaping it first, so kill() never signals a recycled pid; reaps
// under the lock, and reports the end once both readers have delivered their last line.
void watch_process(std::shared_ptr<detail::SidecarProcess> process,
                   std::shared_ptr<detail::SidecarChannel> channel) {
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(process->pid), &info, WEXITED | WNOWAIT) != 0 &&
           errno == EINTR) {
    }
    TerminatedPayload end;
    int status = 0;
    {
        std::lock_guard lock(process->mutex);
        if (::waitpid(process->pid, &status, 0) == process->pid) {
            if (WIFEXITED(status)) end.code = WEXITSTATUS(status);
            if (WIFSIGNALED(status)) end.signal = WTERMSIG(status);
        }
        process->collected = true;
    }
    channel->wait_for_readers();
    channel->send({SidecarEvent::Kind::Terminated, {}, end});
    channel->sender_done();
}

}  // namespace

Result<std::pair<SidecarEvents, SidecarChild>> SidecarCommand::spawn() {
    Pipe in, out, err;
    for (Pipe* pipe : {&in, &out, &err})
        if (auto opened = open_pipe(*pipe); !opened.ok()) return fail(opened.error());

    // The inherited environment with our variables set over it.
    std::map<std::string, std::string> variables;
    std::vector<std::string> order;
    for (char** entry = environ; entry && *entry; ++entry) {
        std::string_view text(*entry);
        const auto equals = text.find('=');
        if (equals == std::string_view::npos) continue;
        std::string key(text.substr(0, equals));
        if (variables.emplace(key, std::string(text.substr(equals + 1))).second) order.push_back(key);
    }
    for (const auto& [key, value] : env_) {
        if (variables.find(key) == variables.end()) order.push_back(key);
        variables[key] = value;
    }
    std::vector<std::string> entries;
    for (const auto& key : order) entries.push_back(key + "=" + variables[key]);
    std::vector<char*> envp;
    for (auto& entry : entries) envp.push_back(entry.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in.read, STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out.write, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err.write, STDERR_FILENO);
    // Whatever else the shell holds open stays with the shell, CLOEXEC or not.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    std::string program = program_;
    char* argv[] = {program.data(), nullptr};
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, &attributes, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (spawned != 0) return fail(os_error_text(spawned));

    auto process = std::make_shared<detail::SidecarProcess>();
    process->pid = pid;
    process->stdin_fd = take(in.write);
    auto channel = std::make_shared<detail::SidecarChannel>();
    channel->senders = 1;  // the watcher, which reports the end after both readers

    // The child's ends of the pipes are the child's alone now: the readers see the end when it exits.
    ::close(take(in.read));
    ::close(take(out.write));
    ::close(take(err.write));
    // Every thread starts here, so that a system that refuses one (too many threads, no memory) fails
    // the start with its reason instead of ending the shell; the child is then killed and reaped. Each
    // reader owns its pipe once it runs.
    try {
        for (auto [pipe, kind, name] : {std::tuple(&out, SidecarEvent::Kind::Stdout, "standard output"),
                                        std::tuple(&err, SidecarEvent::Kind::Stderr, "standard error")}) {
            channel->reader_starting();
            try {
                std::thread(read_stream, pipe->read, kind, channel, name).detach();
            } catch (...) {
                channel->reader_done();
                throw;
            }
            pipe->read = -1;
        }
        std::thread(watch_process, process, channel).detach();
    } catch (const std::system_error& error) {
        channel->close_receiver();
        ::kill(pid, SIGKILL);
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        process->collected = true;
        channel->wait_for_readers();
        return fail("cannot start the thread that watches it: " + os_error_text(error.code().value()));
    }

    return std::make_pair(SidecarEvents(channel), SidecarChild(process));
}

}  // namespace framework
