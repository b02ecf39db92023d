// startup_task.hpp — waits for the backend to answer, then opens the window "main" on the page.
#pragma once

#include <cstdint>

#include "framework/app.hpp"

namespace shell {

// The start-up task: runs the readiness probe on the runtime's blocking pool (holding no worker thread
// while it waits), then builds the window "main" on a worker and asks for it to be centred. A probe
// that gives up, a probe task that fails, or a window that cannot be built is reported as a fatal
// error. Returns at once.
void launch_main_window(framework::AppHandle app, std::uint16_t backend_port);

}  // namespace shell
