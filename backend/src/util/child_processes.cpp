#include "util/child_processes.hpp"

#include <signal.h>

namespace nembrel {

bool ChildProcesses::add(pid_t pid) {
    const std::lock_guard lock(mutex_);
    if (stopping_) return false;
    running_.insert(pid);
    return true;
}

void ChildProcesses::remove(pid_t pid) {
    {
        const std::lock_guard lock(mutex_);
        running_.erase(pid);
    }
    exited_.notify_all();
}

bool ChildProcesses::stopping() const {
    const std::lock_guard lock(mutex_);
    return stopping_;
}

void ChildProcesses::stop_all(std::chrono::milliseconds grace) {
    std::unique_lock lock(mutex_);
    stopping_ = true;
    // Signalling under the lock: a child leaves the set only before it is reaped, so each pid here still
    // names our own child, never a process that later took over its number.
    for (const pid_t pid : running_) ::kill(pid, SIGTERM);
    if (exited_.wait_for(lock, grace, [this] { return running_.empty(); })) return;
    for (const pid_t pid : running_) ::kill(pid, SIGKILL);
}

}  // namespace nembrel
