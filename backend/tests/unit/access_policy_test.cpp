#include "http/access_policy.hpp"

#include <gtest/gtest.h>

namespace nembrel::http {
namespace {

TEST(AccessPolicy, HostNamesThatAreNoRebindingAttempt) {
    const struct {
        const char* host;
        bool allowed;
    } cases[] = {
        {"127.0.0.1", true},
        {"127.0.0.1:3933", true},
        {"localhost", true},
        {"LOCALHOST:80", true},
        {"localhost.", true},
        {"[::1]:3933", true},
        {"[::1]", true},
        {"192.168.1.20:3933", true},
        {"evil.example", false},
        {"localhost.evil.example", false},
        {"127.0.0.1.nip.example", false},
        {"[::1]x", false},
        {"localhost:abc", false},
        {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AccessPolicy::host_allowed(std::string_view(c.host)), c.allowed) << c.host;
    EXPECT_TRUE(AccessPolicy::host_allowed(std::nullopt));
}

TEST(AccessPolicy, ForeignOriginIsRefusedBeforeAnyHandler) {
    const AccessPolicy policy({"nembrel://localhost"});
    RequestHead request;
    request.method = "POST";
    request.headers = {{"Origin", "https://evil.example"}, {"Content-Type", "text/plain"}};
    const auto refusal = policy.refusal(request);
    ASSERT_TRUE(refusal.has_value());
    EXPECT_EQ(refusal->status, 403);
    request.headers = {{"origin", "nembrel://localhost"}};
    EXPECT_FALSE(policy.refusal(request).has_value());
    EXPECT_EQ(policy.cors_headers(request).front().value, "nembrel://localhost");
}

}  // namespace
}  // namespace nembrel::http
