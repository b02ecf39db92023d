// page_commands.hpp — the six commands the page may call on the shell.
#pragma once
#include "framework/app.hpp"

namespace shell {

// Handles backend_origin, open_external_url, open_output_file, reveal_output_file,
// media_file_details and check_for_update (byte-for-byte names) and nothing else: false lets the
// framework answer an unknown name. Runs on the main loop; every command but check_for_update has
// answered when it returns, check_for_update answers later from the worker pool.
bool dispatch_command(framework::Invoke& call);

}  // namespace shell
