// capability.hpp — which of the page's calls the framework lets through.
#pragma once

#include "framework/app_context.hpp"

#include <string_view>
#include <vector>

namespace framework {

enum class CommandRoute {
    Framework,    // a "plugin:" command the table grants to this window and origin
    Application,  // the application's own command, for its command handler
    Refused,
};

// "plugin:" identifiers need a grant whose window pattern matches `window_label` and whose origin kind
// is `origin`. Other identifiers go to the application from the local origin; from a remote one they
// would need a grant too, and the table holds none for them.
CommandRoute route_command(const std::vector<CommandGrant>& table, std::string_view identifier,
                           std::string_view window_label, OriginKind origin);

}  // namespace framework
