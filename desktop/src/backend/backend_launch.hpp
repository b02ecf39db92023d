// backend_launch.hpp — the shell's setup step: ports, lifecycle listener, and the backend child.
#pragma once

#include <string>

#include "framework/app.hpp"
#include "framework/result.hpp"

namespace shell {

// The backend's address as the page reaches it: "http://127.0.0.1:" and the backend port.
struct BackendOrigin {
    std::string text;
};

// Runs once on the main thread before any window exists: reserves the backend port, opens the
// lifecycle listener and starts its heartbeat thread, registers `BackendOrigin`, starts
// halvex-media-backend beside the shell's executable with its environment, registers `BackendProcess`
// and starts the output relay and the start-up task. Fails with a message that names the step and
// the reason; it waits for neither the backend nor the window.
framework::Result<void> setup_backend(framework::AppHandle& app);

}  // namespace shell
