// child_start.hpp — starting a packaged program on the pipes of its standard streams. Internal to
// the sidecar facility.
#pragma once

#include "child_pipes.hpp"
#include "framework/result.hpp"

#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

namespace framework::detail {

// Starts `program` with no arguments in the shell's working directory: its standard streams on the
// child ends of `pipes`, the inherited environment with `variables` set over it, no other descriptor
// of the shell, and SIGPIPE at its default with no signal blocked, whatever the shell set for itself.
// Gives the child's pid, or the system's reason why it could not start.
Result<pid_t> start_child(const std::string& program,
                          const std::vector<std::pair<std::string, std::string>>& variables,
                          const ChildPipes& pipes);

}  // namespace framework::detail
