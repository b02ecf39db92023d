// Semantic versions: which texts parse, what a refusal says, the parts kept, and the order.
#include "framework/semver.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using framework::compare_versions;
using framework::parse_semver;

// The table pins both edges of each rule. A major of 18446744073709551615, the largest unsigned
// 64-bit value, parses and the next number up is refused, so an overflow is a fault and never
// wraps. A leading zero is refused in the three numbers and in a numeric pre-release identifier
// ("0.1.8-01"), yet a lone "0" is fine ("1.0.0-0.3.7") and build identifiers may have one
// ("1.0.0+001").
TEST(SemVer, ParsesStrictVersionsOnly) {
    const struct {
        const char* text;
        bool valid;
    } cases[] = {
        {"0.1.7", true},
        {"0.1.10", true},
        {"1.0.0-alpha", true},
        {"1.0.0-alpha.1", true},
        {"1.0.0-0.3.7", true},
        {"1.0.0-x.7.z.92", true},
        {"1.0.0-x-y-z.--", true},
        {"1.0.0+20130313144700", true},
        {"1.0.0-beta+exp.sha.5114f85", true},
        {"1.0.0+001", true},
        {"1.22.333-rc.1+build.5", true},
        {"18446744073709551615.0.0", true},
        {"v0.1.8", false},
        {" 0.1.8", false},
        {"0.1.8 ", false},
        {"0.1", false},
        {"0.1.8.1", false},
        {"01.1.8", false},
        {"0.01.8", false},
        {"0.1.08", false},
        {"18446744073709551616.0.0", false},
        {"0.1.8-", false},
        {"0.1.8-01", false},
        {"0.1.8-a..b", false},
        {"0.1.8+", false},
        {"0.1.8+a..b", false},
        {"0.1.8-a_b", false},
        {"0.1.8+build!", false},
        {"", false},
        {"0.1.8\n", false},
        {"1", false},
        {"1.2", false},
        {"01.2.3", false},
        {"1.2.3-", false},
        {"1.2.3+", false},
        {"a.b.c", false},
        {"1.2.3.4", false},
        {"1..3", false},
    };
    for (const auto& c : cases) {
        const auto parsed = parse_semver(c.text);
        // The quotes in the failure text make a stray blank or an empty case visible.
        EXPECT_EQ(parsed.ok(), c.valid) << '"' << c.text << '"';
        // The refusal's text is read only when there is one; a case that wrongly parses is already
        // reported by the line above.
        if (!parsed.ok()) {
            EXPECT_FALSE(parsed.error().empty()) << c.text;
        }
    }
}

TEST(SemVer, DescribesTheFault) {
    EXPECT_EQ(parse_semver("v0.1.8").error(), "expected the major version number, found 'v' at position 1");
    EXPECT_EQ(parse_semver(" 0.1.8").error(),
              "expected the major version number, found a blank at position 1");
    EXPECT_EQ(parse_semver("0.1").error(), "expected '.' after the minor version, found the end of the text");
    EXPECT_EQ(parse_semver("01.1.8").error(), "the major version number 01 has a leading zero");
    // A refusal quotes the start of an overlong part, not all of it.
    const std::string ones(100000, '1');
    // The quote is cut after 32 characters and closed with an ellipsis.
    const std::string quoted_ones = std::string(32, '1') + "…";
    // The leading zero counts towards the 32 characters, so only 31 ones follow it.
    const std::string quoted_zero_ones = "0" + std::string(31, '1') + "…";
    EXPECT_EQ(parse_semver(ones + ".0.0").error(),
              "the major version number " + quoted_ones + " is too large");
    // This number is both too large and zero-led; the leading zero is the fault that must be
    // reported.
    EXPECT_EQ(parse_semver("0.0" + ones + ".0").error(),
              "the minor version number " + quoted_zero_ones + " has a leading zero");
    EXPECT_EQ(parse_semver("1.2.3-0" + ones).error(),
              "the numeric pre-release identifier " + quoted_zero_ones + " has a leading zero");
}

TEST(SemVer, KeepsTheParts) {
    // Build "005" keeps its zeros because identifiers stay text, while the three numbers are
    // converted.
    const auto parsed = parse_semver("1.22.333-rc.1+build.005");
    ASSERT_TRUE(parsed.ok());
    EXPECT_EQ(parsed.value().major, 1u);
    EXPECT_EQ(parsed.value().minor, 22u);
    EXPECT_EQ(parsed.value().patch, 333u);
    EXPECT_EQ(parsed.value().pre_release, (std::vector<std::string>{"rc", "1"}));
    EXPECT_EQ(parsed.value().build, (std::vector<std::string>{"build", "005"}));
}

// Each list is in strictly ascending order; every pair is checked both ways.
TEST(SemVer, OrdersVersionsWithBuildMetadataAsTieBreak) {
    // Numbers compare by value, so 0.1.8 comes before 0.1.10 and beta.2 before beta.11. A
    // pre-release precedes its release, a numeric identifier precedes a worded one, and a shorter
    // list precedes its own extension. Among builds, none comes first, and equal values fall back
    // on length: 0, 00, 1, 01, 001, 2.
    const std::vector<std::vector<const char*>> ladders = {
        {"0.1.6", "0.1.7-rc.1", "0.1.7", "0.1.7+build.5", "0.1.8", "0.1.10", "0.2.0-beta.1", "0.2.0",
         "1.0.0"},
        {"1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta", "1.0.0-beta.2", "1.0.0-beta.11",
         "1.0.0-rc.1", "1.0.0"},
        {"1.0.0", "1.0.0+0", "1.0.0+00", "1.0.0+1", "1.0.0+01", "1.0.0+001", "1.0.0+2", "1.0.0+a",
         "1.0.0+a.0"},
        {"1.0.0+build.9", "1.0.0+build.10", "1.0.0+build.10.a", "1.0.0+buildz"},
        {"2.0.0", "10.0.0", "18446744073709551615.0.0"},
    };
    for (const auto& ladder : ladders) {
        for (std::size_t i = 0; i < ladder.size(); ++i) {
            const auto a = parse_semver(ladder[i]);
            ASSERT_TRUE(a.ok()) << ladder[i];
            // Without this a comparison that never answers "equal" would still pass the pair
            // checks.
            EXPECT_TRUE(compare_versions(a.value(), a.value()) == 0) << ladder[i];
            // Starting at i + 1 covers distant pairs as well as neighbours: nine rungs give 36
            // pairs, so an order that holds only from step to step is caught.
            for (std::size_t j = i + 1; j < ladder.size(); ++j) {
                const auto b = parse_semver(ladder[j]);
                ASSERT_TRUE(b.ok()) << ladder[j];
                EXPECT_TRUE(compare_versions(a.value(), b.value()) < 0) << ladder[i] << " < " << ladder[j];
                // The reverse call must mirror the first; an order that is not antisymmetric fails
                // here.
                EXPECT_TRUE(compare_versions(b.value(), a.value()) > 0) << ladder[j] << " > " << ladder[i];
            }
        }
    }
}

}  // namespace
