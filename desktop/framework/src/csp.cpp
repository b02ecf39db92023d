/*
 * Rebuilds a configured content security policy with nonces and hashes added to its script-src
 * directive. The text is split into directives, changed as a list and joined again, which also
 * evens out whitespace and drops empty directives. Without nonces or hashes no source is added.
 */
#include "framework/csp.hpp"

#include <algorithm>
#include <utility>

namespace framework {

namespace {

struct Directive {
    std::string name;
    std::vector<std::string> sources;
};

std::vector<std::string> words(std::string_view text) {
    std::vector<std::string> out;
    std::size_t at = 0;
    while (at < text.size()) {
        while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) ++at;
        std::size_t end = at;
        while (end < text.size() && !std::isspace(static_cast<unsigned char>(text[end]))) ++end;
        if (end > at) out.emplace_back(text.substr(at, end - at));
        at = end;
    }
    return out;
}

std::vector<Directive> parse(std::string_view policy) {
    std::vector<Directive> directives;
    std::size_t start = 0;
    // When no ";" is left, end is the policy's size, so start becomes size + 1 and the loop stops.
    // An empty policy gets one pass and yields nothing.
    while (start <= policy.size()) {
        std::size_t end = policy.find(';', start);
        if (end == std::string_view::npos) end = policy.size();
        auto parts = words(policy.substr(start, end - start));
        if (!parts.empty()) {
            Directive directive{std::move(parts.front()), {}};
            directive.sources.assign(std::make_move_iterator(parts.begin() + 1),
                                     std::make_move_iterator(parts.end()));
            directives.push_back(std::move(directive));
        }
        start = end + 1;
    }
    return directives;
}

void add_once(std::vector<std::string>& sources, std::string source) {
    if (std::find(sources.begin(), sources.end(), source) == sources.end())
        sources.push_back(std::move(source));
}

}  // namespace

std::string assemble_csp(std::string_view configured, const std::vector<std::string>& nonces,
                         const std::vector<std::string>& hashes) {
    auto directives = parse(configured);
    // "default-src 'self'" with hash H becomes "default-src 'self'; script-src 'self' H".
    if (!nonces.empty() || !hashes.empty()) {
        auto script_src = std::find_if(directives.begin(), directives.end(),
                                       [](const Directive& d) { return d.name == "script-src"; });
        if (script_src == directives.end()) {
            directives.push_back({"script-src", {}});
            // push_back may move the vector's storage, so the iterator is taken again afterwards.
            script_src = directives.end() - 1;
        }
        auto& sources = script_src->sources;
        // An explicit script-src replaces default-src for scripts, so a newly added one without
        // 'self' would block the page's own script files.
        if (std::find(sources.begin(), sources.end(), "'self'") == sources.end())
            sources.insert(sources.begin(), "'self'");
        // Nonces arrive bare and are wrapped here, while hashes must already be in their quoted
        // source form.
        for (const auto& nonce : nonces) add_once(sources, "'nonce-" + nonce + "'");
        for (const auto& hash : hashes) add_once(sources, hash);
    }
    std::string policy;
    for (const auto& directive : directives) {
        if (!policy.empty()) policy += "; ";
        policy += directive.name;
        for (const auto& source : directive.sources) policy += " " + source;
    }
    return policy;
}

}  // namespace framework
