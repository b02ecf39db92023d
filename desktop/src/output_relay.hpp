// output_relay.hpp — copies the backend's output to the shell's console and reports its end.
#pragma once

#include <cstdio>
#include <string_view>

#include "framework/app.hpp"
#include "framework/sidecar.hpp"

namespace shell {

// Writes "[backend] ", `text` and a line feed to `stream` (stdout or stderr) in one go under the
// stream's lock, past any buffer. A console that cannot take it (a reader that has gone) loses the
// line; it never ends the shell.
void write_backend_line(std::FILE* stream, std::string_view text);

// The relay task: takes the backend's events one at a time until its end. Lines go to the shell's
// standard output or error, decoded as UTF-8 with invalid sequences replaced; an end of the backend
// that the shell did not cause is reported as a fatal error. Blocks its thread for the backend's life.
void relay_backend_events(framework::AppHandle app, framework::SidecarEvents events);

}  // namespace shell
