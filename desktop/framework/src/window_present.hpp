// window_present.hpp — bringing a window to the front for a second launch. Internal to the framework;
// main thread only.
#pragma once

#include <gtk/gtk.h>

#include <string>

namespace framework::detail {

// Presents `window`. Focus-stealing prevention lets a window to the front only for a request that shows
// the user asked for it: `startup_id` (the launch's DESKTOP_STARTUP_ID, or the activation token on
// Wayland) is that proof; empty, the window is presented with the time of the current event, if any.
void present_window(GtkWindow* window, const std::string& startup_id);

}  // namespace framework::detail
