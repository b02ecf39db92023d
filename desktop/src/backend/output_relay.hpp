// output_relay.hpp — copies the backend's output to the shell's console and reports its end.
#pragma once

#include "framework/app.hpp"
#include "framework/sidecar.hpp"

namespace shell {

// The relay task: takes the backend's events one at a time until its end. Lines go to the shell's
// standard output or error, decoded as UTF-8 with invalid sequences replaced, each written whole under
// the stream's lock; a console that cannot take a line (its reader has gone) loses it and never ends
// the shell. An end of the backend that the shell did not cause is reported as a fatal error. Blocks
// its thread for the backend's life.
void relay_backend_events(framework::AppHandle app, framework::SidecarEvents events);

}  // namespace shell
