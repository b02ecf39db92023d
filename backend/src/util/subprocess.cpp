#include "util/subprocess.hpp"

#include "util/child_processes.hpp"
#include "util/file_descriptor.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <system_error>

extern char** environ;

namespace nembrel::subprocess {

namespace {

std::string system_message(int error) {
    return std::generic_category().message(error);
}

// A process started with one of its standard streams closed hands out 0, 1 or 2 for a new pipe; such a
// pipe end would be overwritten by the child's own redirections, so it is moved above them.
int above_standard_streams(int fd) {
    if (fd > STDERR_FILENO) return fd;
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    const int error = errno;
    ::close(fd);
    if (moved < 0) errno = error;
    return moved;
}

struct Pipe {
    FileDescriptor read;
    FileDescriptor write;
};

// Both ends close on exec, so a child started by another thread at the same moment never inherits them.
Pipe make_pipe(const std::string& program) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw StartError(fmt::format("{}: {}", system_message(errno), program));
    Pipe pipe{FileDescriptor(above_standard_streams(fds[0])), FileDescriptor(above_standard_streams(fds[1]))};
    if (pipe.read.get() < 0 || pipe.write.get() < 0) {
        throw StartError(fmt::format("{}: {}", system_message(errno), program));
    }
    return pipe;
}

class SpawnSetup {
  public:
    SpawnSetup(int stdout_fd, int stderr_fd) {
        ::posix_spawn_file_actions_init(&actions_);
        ::posix_spawn_file_actions_adddup2(&actions_, stdout_fd, STDOUT_FILENO);
        ::posix_spawn_file_actions_adddup2(&actions_, stderr_fd, STDERR_FILENO);
        // The service's listening and client sockets must never outlive it in a long ffmpeg run.
        ::posix_spawn_file_actions_addclosefrom_np(&actions_, STDERR_FILENO + 1);

        ::posix_spawnattr_init(&attributes_);
        // Whatever the calling thread blocks or the service ignores (SIGPIPE, typically), the child starts
        // with no signal blocked and every signal at its default action, as if started from a shell.
        sigset_t signals;
        sigemptyset(&signals);
        ::posix_spawnattr_setsigmask(&attributes_, &signals);
        sigfillset(&signals);
        ::posix_spawnattr_setsigdefault(&attributes_, &signals);
        ::posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;
    ~SpawnSetup() {
        ::posix_spawnattr_destroy(&attributes_);
        ::posix_spawn_file_actions_destroy(&actions_);
    }

    const posix_spawn_file_actions_t* actions() const { return &actions_; }
    const posix_spawnattr_t* attributes() const { return &attributes_; }

  private:
    posix_spawn_file_actions_t actions_;
    posix_spawnattr_t attributes_;
};

// Reads both pipes to their end, whichever has data first, so a child that fills one while the other is
// quiet never stalls.
void drain(FileDescriptor& out, FileDescriptor& err, Completed& completed) {
    std::array<pollfd, 2> watched{{{out.get(), POLLIN, 0}, {err.get(), POLLIN, 0}}};
    std::array<std::string*, 2> sinks{&completed.stdout_bytes, &completed.stderr_bytes};
    std::array<char, 64 * 1024> buffer;
    int open = 2;
    while (open > 0) {
        if (::poll(watched.data(), watched.size(), -1) < 0) {
            if (errno == EINTR) continue;
            // Without poll the pipes cannot be read safely; the caller closes them, so the child's writes
            // fail and it runs to its end instead of blocking on a full pipe.
            return;
        }
        for (std::size_t i = 0; i < watched.size(); ++i) {
            if (watched[i].fd < 0 || watched[i].revents == 0) continue;
            const ssize_t got = ::read(watched[i].fd, buffer.data(), buffer.size());
            if (got > 0) {
                sinks[i]->append(buffer.data(), static_cast<std::size_t>(got));
            } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
                watched[i].fd = -1;
                --open;
            }
        }
    }
}

// Waits until the child has exited without reaping it, so that `children` can forget it while its pid
// still belongs to it.
void wait_until_exited(pid_t pid) {
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) < 0) {
        if (errno != EINTR) return;
    }
}

int wait_for_exit(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) throw std::system_error(errno, std::generic_category(), "waitpid");
    }
    if (WIFSIGNALED(status)) return -WTERMSIG(status);
    return WEXITSTATUS(status);
}

}  // namespace

Completed run(const std::vector<std::string>& argv, ChildProcesses* children) {
    if (argv.empty()) throw StartError("no program to run");
    const std::string& program = argv.front();
    if (children && children->stopping()) throw StartError("the service is stopping: " + program);

    Pipe out = make_pipe(program);
    Pipe err = make_pipe(program);

    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);

    pid_t pid = 0;
    {
        const SpawnSetup setup(out.write.get(), err.write.get());
        const int failed =
            ::posix_spawn(&pid, program.c_str(), setup.actions(), setup.attributes(), args.data(), environ);
        if (failed != 0) throw StartError(fmt::format("{}: {}", system_message(failed), program));
    }
    // A child that started while the service began to stop ends at once; it is still waited for below.
    if (children && !children->add(pid)) ::kill(pid, SIGKILL);
    // Only the child may hold the write ends, or the reads below would never see the end of the output.
    out.write.reset();
    err.write.reset();

    Completed completed;
    drain(out.read, err.read, completed);
    out.read.reset();
    err.read.reset();
    if (children) {
        wait_until_exited(pid);
        children->remove(pid);
    }
    completed.exit_code = wait_for_exit(pid);
    return completed;
}

}  // namespace nembrel::subprocess
