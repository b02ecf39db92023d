// child_processes.hpp — the programs that the service has started and not yet reaped, so that an orderly
// end can stop them.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>

namespace nembrel {

class ChildProcesses {
  public:
    // Records a started child. False once stopping has begun: the caller then ends the child at once.
    bool add(pid_t pid);
    // Forgets a child that has exited; called before it is reaped, so its pid is never reused meanwhile.
    void remove(pid_t pid);
    bool stopping() const;
    // Refuses every later child, asks the running ones to end (SIGTERM) and kills (SIGKILL) those still
    // running after `grace`.
    void stop_all(std::chrono::milliseconds grace);

  private:
    mutable std::mutex mutex_;
    std::condition_variable exited_;
    std::set<pid_t> running_;
    bool stopping_ = false;
};

}  // namespace nembrel
