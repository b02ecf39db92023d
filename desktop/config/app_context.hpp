// app_context.hpp — the application's compiled-in context: identity, the page's origin and bridge names,
// security policy, bundle and package data, the embedded page and the capability of the window "main".
#pragma once

#include "framework/app_context.hpp"

namespace app_config {

// Built from constants alone; the entry runs it once, on a thread with an 8 MiB stack.
framework::Result<framework::AppContext> build_app_context();

}  // namespace app_config
