// child_watch.hpp — the threads that follow a started child: a reader for each output stream and a
// watcher for its end. Internal to the sidecar facility.
#pragma once

#include "child_pipes.hpp"
#include "framework/result.hpp"
#include "sidecar_channel.hpp"
#include "sidecar_process.hpp"

#include <memory>

namespace framework::detail {

// Starts the readers of the child's standard output and error, which hand on each line as an event
// and own their pipe from then on, and the watcher, which reports the child's end once both readers
// have delivered their last line. Every thread starts here, so that a system that refuses one (too
// many threads, no memory) fails the start with its reason instead of ending the shell; the child is
// then killed and reaped.
Result<void> watch_child(const std::shared_ptr<SidecarProcess>& process,
                         const std::shared_ptr<SidecarChannel>& channel, ChildPipes& pipes);

}  // namespace framework::detail
