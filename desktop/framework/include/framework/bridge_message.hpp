// bridge_message.hpp — the page's messages to the shell as the bridge script sends them.
#pragma once

#include "framework/app_context.hpp"
#include "framework/result.hpp"

#include <boost/json/object.hpp>

#include <string>
#include <string_view>

namespace framework {

// The failure for a message that does not come from the page's own bridge script.
inline constexpr std::string_view kForeignOriginText = "this page's origin may not call the shell";

struct BridgeCall {
    std::string command;
    boost::json::object args;
};

// {"token": …, "command": "…", "args": {…}}. The token proves the message came from the bridge script
// of the page's own origin; any other sender gets kForeignOriginText. A message that is not JSON, has
// no command name or whose arguments are not an object fails with a description of its fault.
Result<BridgeCall> parse_bridge_call(std::string_view json, std::string_view token);

struct KeyringCall {
    enum class Op { Load, Store, Clear } op;
    std::string key;  // Store only
};

// {"token": …, "op": "load" | "store" | "clear", "key": "…"}
Result<KeyringCall> parse_keyring_call(std::string_view json, std::string_view token);

// The bridge script put on every page of the origin before its own scripts run, under the context's
// names of the origin, the script interface and the two message handlers.
std::string bridge_script(const AppContext& context, std::string_view token);

}  // namespace framework
