// keyring_channel.hpp — the page's keyring calls, answered from the application's secret store.
// Internal to the framework; main thread only.
#pragma once

#include <webkit2/webkit2.h>

namespace framework::detail {

// The keyring message handler of a window's content manager; `data` is its NativeWindow.
gboolean on_keyring_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                            gpointer data);

}  // namespace framework::detail
