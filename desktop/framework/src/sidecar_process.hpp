// sidecar_process.hpp — the shell's record of one started child, shared by its handle and its
// watcher. Internal to the sidecar facility.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <mutex>

namespace framework::detail {

struct SidecarProcess {
    pid_t pid = -1;
    std::mutex mutex;
    bool collected = false;  // the exit status was taken: the pid may belong to someone else now
    int stdin_fd = -1;

    ~SidecarProcess() {
        if (stdin_fd >= 0) ::close(stdin_fd);
    }
};

}  // namespace framework::detail
