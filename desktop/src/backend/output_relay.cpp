#include "backend/output_relay.hpp"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <string>

#include "backend/backend_process.hpp"
#include "framework/utf8_text.hpp"

namespace shell {

namespace {

// Writing to a pipe whose reader has gone raises SIGPIPE in the writing thread. Blocking it around the
// write, and taking back the one the write raised, keeps the process-wide disposition untouched, so the
// backend and every other child still start with the default one.
class SigpipeBlocked {
  public:
    SigpipeBlocked() {
        sigemptyset(&pipe_);
        sigaddset(&pipe_, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe_, &previous_);
        sigset_t pending;
        sigpending(&pending);
        was_pending_ = sigismember(&pending, SIGPIPE) == 1;
    }
    ~SigpipeBlocked() {
        if (raised_ && !was_pending_) {
            const timespec no_wait{};
            while (sigtimedwait(&pipe_, nullptr, &no_wait) < 0 && errno == EINTR) {
            }
        }
        pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
    }
    SigpipeBlocked(const SigpipeBlocked&) = delete;
    SigpipeBlocked& operator=(const SigpipeBlocked&) = delete;

    void note_broken_pipe() { raised_ = true; }

  private:
    sigset_t pipe_{};
    sigset_t previous_{};
    bool was_pending_ = false;
    bool raised_ = false;
};

void write_all(int fd, std::string_view bytes, SigpipeBlocked& guard) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) {
            if (written < 0 && errno == EPIPE) guard.note_broken_pipe();
            return;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
}

void report_unexpected_stop(const framework::AppHandle& app, const framework::TerminatedPayload& end) {
    if (app.state().get<BackendProcess>().stopping()) return;
    report_fatal_error(app, "Backend stopped unexpectedly: " + framework::debug_text(end));
}

// "[backend] ", the text and a line feed in one write under the stream's lock, past any buffer.
void write_backend_line(std::FILE* stream, std::string_view text) {
    std::string line;
    line.reserve(text.size() + 11);
    line.append("[backend] ").append(text).push_back('\n');

    SigpipeBlocked guard;
    ::flockfile(stream);
    // Whatever the shell put into the stream's buffer goes out first, so the console keeps its order;
    // a failed flush leaves the stream's error flag, which is cleared for the next line.
    if (std::fflush(stream) != 0 && errno == EPIPE) guard.note_broken_pipe();
    write_all(::fileno(stream), line, guard);
    std::clearerr(stream);
    ::funlockfile(stream);
}

}  // namespace

void relay_backend_events(framework::AppHandle app, framework::SidecarEvents events) {
    while (std::optional<framework::SidecarEvent> event = events.recv()) {
        switch (event->kind) {
            case framework::SidecarEvent::Kind::Stdout:
                write_backend_line(stdout, framework::lossy_utf8(event->bytes));
                break;
            case framework::SidecarEvent::Kind::Stderr:
                write_backend_line(stderr, framework::lossy_utf8(event->bytes));
                break;
            case framework::SidecarEvent::Kind::Error:
                write_backend_line(stderr, event->bytes);
                break;
            case framework::SidecarEvent::Kind::Terminated:
                report_unexpected_stop(app, event->terminated);
                return;
        }
    }
}

}  // namespace shell
