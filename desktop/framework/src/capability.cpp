/*
 * Decides who handles a command: one starting with "plugin:" always needs a grant matching
 * identifier, origin and window, while an application command needs one only when its origin is
 * not local.
 */
#include "framework/capability.hpp"

#include <algorithm>

namespace framework {

CommandRoute route_command(const std::vector<CommandGrant>& table, std::string_view identifier,
                           std::string_view window_label, OriginKind origin) {
    const bool framework_command = identifier.starts_with("plugin:");
    if (!framework_command && origin == OriginKind::Local) return CommandRoute::Application;
    const bool granted = std::any_of(table.begin(), table.end(), [&](const CommandGrant& grant) {
        return grant.identifier == identifier && grant.origin == origin && grant.window.matches(window_label);
    });
    // "plugin:dialog|open" without a matching grant is refused even for a local page.
    if (!granted) return CommandRoute::Refused;
    return framework_command ? CommandRoute::Framework : CommandRoute::Application;
}

}  // namespace framework
