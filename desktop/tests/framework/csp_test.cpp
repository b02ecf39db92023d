#include "framework/csp.hpp"

#include <gtest/gtest.h>

namespace {

constexpr const char* kConfigured =
    "default-src 'self'; connect-src 'self' ipc: http://ipc.localhost http://127.0.0.1:* "
    "ws://localhost:8933; "
    "img-src 'self' asset: http://asset.localhost data: blob:; style-src 'self' 'unsafe-inline'; "
    "font-src 'self' data:";

TEST(AssembleCsp, AddsScriptSourcesAfterSelf) {
    const struct {
        const char* configured;
        std::vector<std::string> nonces;
        std::vector<std::string> hashes;
        std::string expected;
    } cases[] = {
        {kConfigured, {}, {"'sha256-abc='"}, std::string(kConfigured) + "; script-src 'self' 'sha256-abc='"},
        {kConfigured, {}, {}, kConfigured},
        {kConfigured,
         {"n1"},
         {"'sha256-a='", "'sha256-b='"},
         std::string(kConfigured) + "; script-src 'self' 'nonce-n1' 'sha256-a=' 'sha256-b='"},
        {"script-src https://cdn.example; default-src 'self'",
         {},
         {"'sha256-a='"},
         "script-src 'self' https://cdn.example 'sha256-a='; default-src 'self'"},
        {"script-src 'self' 'sha256-a='", {}, {"'sha256-a='"}, "script-src 'self' 'sha256-a='"},
        {"  default-src   'self' ;; ", {}, {}, "default-src 'self'"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(framework::assemble_csp(c.configured, c.nonces, c.hashes), c.expected) << c.configured;
}

}  // namespace
