// child_pipes.hpp — the three pipes of a child's standard streams. Internal to the sidecar facility.
#pragma once

#include "framework/result.hpp"

namespace framework::detail {

// Both ends are the shell's until given away; whatever end is still held is closed on destruction.
struct Pipe {
    int read = -1;
    int write = -1;

    Pipe() = default;
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;
    ~Pipe();
};

// Opened close-on-exec, so that no other child the shell starts inherits them; the child itself gets
// its ends as its standard streams.
struct ChildPipes {
    Pipe in;
    Pipe out;
    Pipe err;

    Result<void> open();
    // Once the child runs, its ends are its own: the readers see the end of a stream when it exits.
    void close_child_ends();
};

// The descriptor, which `fd` no longer holds.
int take(int& fd);

}  // namespace framework::detail
