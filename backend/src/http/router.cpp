/*
 * Matches paths segment by segment against the routes in the order they were added. Patterns and
 * request paths go through the same split_path, so both follow the same slash rules. The first
 * route that fits both path and method wins.
 */
#include "http/router.hpp"

#include "util/text.hpp"

namespace nembrel::http {

namespace {

std::vector<std::string_view> split_path(std::string_view path) {
    std::vector<std::string_view> segments;
    if (path.starts_with('/')) path.remove_prefix(1);
    // A trailing slash counts: "/a/" gives "a" and an empty segment, while "/" gives one empty
    // segment.
    while (true) {
        const auto slash = path.find('/');
        segments.push_back(path.substr(0, slash));
        if (slash == std::string_view::npos) break;
        path.remove_prefix(slash + 1);
    }
    return segments;
}

bool is_parameter(std::string_view segment) {
    // "{}" has no name inside and is therefore compared as literal text.
    return segment.size() > 2 && segment.front() == '{' && segment.back() == '}';
}

}  // namespace

void Router::add(std::string method, std::string pattern, Handler handler) {
    Route route{std::move(method), {}, std::move(handler)};
    for (const auto segment : split_path(pattern)) route.segments.emplace_back(segment);
    routes_.push_back(std::move(route));
}

Router::Match Router::match(std::string_view method, std::string_view path) const {
    const auto segments = split_path(path);
    Match result;
    for (const auto& route : routes_) {
        if (route.segments.size() != segments.size()) continue;
        PathParams params;
        bool matches = true;
        for (std::size_t i = 0; i < segments.size() && matches; ++i) {
            const auto& expected = route.segments[i];
            if (is_parameter(expected)) {
                if (segments[i].empty()) {
                    matches = false;
                } else {
                    // Decoded only after splitting, so an encoded slash stays within its
                    // parameter. Literal segments are compared undecoded.
                    params[expected.substr(1, expected.size() - 2)] = text::percent_decode(segments[i]);
                }
            } else {
                matches = expected == segments[i];
            }
        }
        if (!matches) continue;
        result.path_known = true;
        // A literal route ("/upload") registered before a parameter route wins for its own method only.
        if (route.method == method) {
            // Points into routes_, so a later add may leave it dangling.
            result.handler = &route.handler;
            result.params = std::move(params);
            return result;
        }
    }
    return result;
}

}  // namespace nembrel::http
