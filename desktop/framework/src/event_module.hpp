// event_module.hpp — the page's event listeners ("plugin:event|listen" and "|unlisten"). Internal to
// the framework; main thread only.
#pragma once

#include "framework/app_core.hpp"

namespace framework::detail {

void register_event_commands(AppCore& core);

}  // namespace framework::detail
