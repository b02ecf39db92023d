// subprocess.hpp — running a program from an argument vector and collecting everything it writes.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

namespace nembrel {
class ChildProcesses;
}

namespace nembrel::subprocess {

// The program could not be started; the message is the system's reason followed by the program's path.
class StartError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

struct Completed {
    std::string stdout_bytes;
    std::string stderr_bytes;
    int exit_code = 0;  // the exit status, or minus the signal number for a child ended by a signal
};

// Starts argv[0] directly (no shell, no PATH search) with its standard output and error each on a pipe,
// standard input, environment and working directory shared with this process and no other descriptor
// inherited; reads both pipes while it runs and waits for its end, however long that takes.
// Blocks the calling thread throughout. With `children`, the child is recorded there while it runs, so
// that the service can end it; once the service is stopping no program starts (StartError).
Completed run(const std::vector<std::string>& argv, ChildProcesses* children = nullptr);

}  // namespace nembrel::subprocess
