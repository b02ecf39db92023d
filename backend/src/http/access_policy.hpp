// access_policy.hpp — who may talk to the service: the admitted cross-origin callers and the Host names
// that are not a DNS-rebinding attempt.
#pragma once

#include "http/exchange.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nembrel::http {

class AccessPolicy {
  public:
    explicit AccessPolicy(std::vector<std::string> allowed_origins)
        : allowed_origins_(std::move(allowed_origins)) {}

    bool origin_allowed(std::string_view origin) const;

    // IP literals (with or without a port) and "localhost" pass; any other DNS name does not. A request
    // without Host passes: browsers always send one, so its absence is no rebinding attempt.
    static bool host_allowed(std::optional<std::string_view> host_header);

    // The refusal for a request that must not reach a handler, or nothing when it may.
    std::optional<Response> refusal(const RequestHead& request) const;

    // The answer to a cross-origin preflight request, when this is one.
    std::optional<Response> preflight(const RequestHead& request) const;

    // Headers that every answer to an admitted cross-origin request carries.
    std::vector<Header> cors_headers(const RequestHead& request) const;

  private:
    std::vector<std::string> allowed_origins_;
};

}  // namespace nembrel::http
