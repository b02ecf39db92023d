/*
 * Decides from a request's Origin and Host headers whether it may go on, and builds the CORS
 * headers for listed origins. A refusal is a ready 403 answer and an empty optional means "carry
 * on", so the caller has to look at the result before it runs a handler. A preflight is answered
 * here in full and starts from the same headers as ordinary answers. The origin list is the only
 * state and is just read.
 */
#include "http/access_policy.hpp"

#include "util/text.hpp"

#include <arpa/inet.h>

#include <algorithm>

namespace nembrel::http {

namespace {

bool is_ipv4_literal(const std::string& host) {
    in_addr address{};
    return ::inet_pton(AF_INET, host.c_str(), &address) == 1;
}

bool is_port(std::string_view text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

bool AccessPolicy::origin_allowed(std::string_view origin) const {
    return std::find(allowed_origins_.begin(), allowed_origins_.end(), origin) != allowed_origins_.end();
}

bool AccessPolicy::host_allowed(std::optional<std::string_view> host_header) {
    if (!host_header) return true;
    std::string_view host = text::trim(*host_header);
    if (host.starts_with('[')) {
        const auto close = host.find(']');
        if (close == std::string_view::npos) return false;
        const std::string_view rest = host.substr(close + 1);
        if (!rest.empty() && !(rest.front() == ':' && is_port(rest.substr(1)))) return false;
        // For "[::1]:8000" the bracket closes at 4, so three characters from 1 on give "::1".
        const std::string literal(host.substr(1, close - 1));
        in6_addr address{};
        return ::inet_pton(AF_INET6, literal.c_str(), &address) == 1;
    }
    const auto colon = host.rfind(':');
    // An IPv6 address without brackets fails: "::1" splits into host ":" and port "1", and ":" is
    // no admitted name.
    if (colon != std::string_view::npos) {
        if (!is_port(host.substr(colon + 1))) return false;
        host = host.substr(0, colon);
    }
    std::string name = text::ascii_lower(host);
    // "localhost." with the root dot is the same name; just one dot is dropped.
    if (name.ends_with('.')) name.pop_back();
    return name == "localhost" || is_ipv4_literal(name);
}

std::optional<Response> AccessPolicy::refusal(const RequestHead& request) const {
    if (const auto origin = request.header("Origin"); origin && !origin_allowed(*origin)) {
        return detail_response(403, "origin not allowed");
    }
    if (!host_allowed(request.header("Host"))) return detail_response(403, "host not allowed");
    return std::nullopt;
}

std::optional<Response> AccessPolicy::preflight(const RequestHead& request) const {
    if (request.method != "OPTIONS") return std::nullopt;
    const auto origin = request.header("Origin");
    const auto method = request.header("Access-Control-Request-Method");
    // An OPTIONS request that lacks either header is no preflight and is left to the caller.
    if (!origin || !method || !origin_allowed(*origin)) return std::nullopt;
    Response response;
    response.status = 200;
    response.content_type = "text/plain; charset=utf-8";
    response.body = "OK";
    response.headers = cors_headers(request);
    response.headers.push_back({"Access-Control-Allow-Methods", *method});
    if (const auto headers = request.header("Access-Control-Request-Headers"); headers && !headers->empty()) {
        response.headers.push_back({"Access-Control-Allow-Headers", *headers});
    }
    response.headers.push_back({"Access-Control-Max-Age", "600"});
    return response;
}

std::vector<Header> AccessPolicy::cors_headers(const RequestHead& request) const {
    const auto origin = request.header("Origin");
    if (!origin || !origin_allowed(*origin)) return {};
    // Vary keeps a cache from handing an answer made for one origin to another.
    return {{"Access-Control-Allow-Origin", *origin},
            {"Access-Control-Allow-Credentials", "true"},
            {"Vary", "Origin"}};
}

}  // namespace nembrel::http
