#include "child_watch.hpp"

#include "framework/line_cutter.hpp"
#include "framework/os_error.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>
#include <thread>
#include <tuple>

namespace framework::detail {

namespace {

void read_stream(int fd, SidecarEvent::Kind kind, const std::shared_ptr<SidecarChannel>& channel,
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
void watch_process(std::shared_ptr<SidecarProcess> process, std::shared_ptr<SidecarChannel> channel) {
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

// A child nobody can follow: it is killed and reaped, and the readers that did start are let go.
void abandon_child(SidecarProcess& process, SidecarChannel& channel) {
    channel.close_receiver();
    ::kill(process.pid, SIGKILL);
    int status = 0;
    while (::waitpid(process.pid, &status, 0) < 0 && errno == EINTR) {
    }
    process.collected = true;
    channel.wait_for_readers();
}

}  // namespace

Result<void> watch_child(const std::shared_ptr<SidecarProcess>& process,
                         const std::shared_ptr<SidecarChannel>& channel, ChildPipes& pipes) {
    channel->senders = 1;  // the watcher, which reports the end after both readers
    try {
        for (auto [pipe, kind, name] :
             {std::tuple(&pipes.out, SidecarEvent::Kind::Stdout, "standard output"),
              std::tuple(&pipes.err, SidecarEvent::Kind::Stderr, "standard error")}) {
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
        abandon_child(*process, *channel);
        return fail("cannot start the thread that watches it: " + os_error_text(error.code().value()));
    }
    return {};
}

}  // namespace framework::detail
