/*
 * Opens the three pipes for a child's standard streams and closes their ends, with -1 marking an
 * end no longer held.
 */
#include "child_pipes.hpp"

#include "framework/os_error.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace framework::detail {

Pipe::~Pipe() {
    if (read >= 0) ::close(read);
    if (write >= 0) ::close(write);
}

namespace {

Result<void> open_pipe(Pipe& pipe) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return fail(os_error_text(errno));
    pipe.read = fds[0];
    pipe.write = fds[1];
    return {};
}

}  // namespace

Result<void> ChildPipes::open() {
    // Stops at the first failure; pipes opened before it stay held until their destructors close
    // them.
    for (Pipe* pipe : {&in, &out, &err})
        if (auto opened = open_pipe(*pipe); !opened.ok()) return opened;
    return {};
}

void ChildPipes::close_child_ends() {
    ::close(take(in.read));
    ::close(take(out.write));
    ::close(take(err.write));
}

int take(int& fd) {
    return std::exchange(fd, -1);
}

}  // namespace framework::detail
