// csp.hpp — the Content-Security-Policy of a served HTML page: the configured policy plus the sources
// that let the page's own scripts run.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace framework {

// Adds to script-src (created when missing, with 'self' first when missing) the nonces as
// "'nonce-…'" sources and then the hash sources, each once. Other directives stay as configured;
// directives are joined by "; ". With neither nonces nor hashes the policy is only normalised.
std::string assemble_csp(std::string_view configured, const std::vector<std::string>& nonces,
                         const std::vector<std::string>& hashes);

}  // namespace framework
