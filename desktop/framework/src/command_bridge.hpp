// command_bridge.hpp — the page's command calls, routed to the framework's or the application's
// commands. Internal to the framework; main thread only.
#pragma once

#include <webkit2/webkit2.h>

namespace framework::detail {

// The command message handler of a window's content manager; `data` is its NativeWindow.
gboolean on_invoke_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                           gpointer data);

}  // namespace framework::detail
