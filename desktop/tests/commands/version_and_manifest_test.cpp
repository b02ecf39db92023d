// The version parser and order, and the manifest reader, as tables.
#include "release_manifest.hpp"
#include "semver.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using shell::compare_versions;
using shell::parse_semver;

// The whole text must match with nothing trimmed, so a leading "v", a blank on either side or a
// trailing newline is refused. Leading zeros fail in the three numbers and in an all-digit
// pre-release part ("0.1.8-01"), yet pass in build metadata ("1.0.0+001"). 18446744073709551615 is
// the largest unsigned 64-bit value and parses; one more must be refused rather than wrap to zero.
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
    };
    for (const auto& c : cases) {
        const auto parsed = parse_semver(c.text);
        EXPECT_EQ(parsed.ok(), c.valid) << '"' << c.text << '"';
        // A refusal only has to give some reason here; the exact wording is pinned in the next
        // test.
        if (!parsed.ok()) {
            EXPECT_FALSE(parsed.error().empty()) << c.text;
        }
    }
}

// Messages are compared in full, so rewording one in the parser means changing it here too.
// Positions count from 1, a blank is named instead of quoted, and "0.1" runs out of text where the
// second dot should be.
TEST(SemVer, DescribesTheFault) {
    EXPECT_EQ(parse_semver("v0.1.8").error(), "expected the major version number, found 'v' at position 1");
    EXPECT_EQ(parse_semver(" 0.1.8").error(),
              "expected the major version number, found a blank at position 1");
    EXPECT_EQ(parse_semver("0.1").error(), "expected '.' after the minor version, found the end of the text");
    EXPECT_EQ(parse_semver("01.1.8").error(), "the major version number 01 has a leading zero");
}

TEST(SemVer, KeepsTheParts) {
    const auto parsed = parse_semver("1.22.333-rc.1+build.005");
    ASSERT_TRUE(parsed.ok());
    EXPECT_EQ(parsed.value().major, 1u);
    EXPECT_EQ(parsed.value().minor, 22u);
    EXPECT_EQ(parsed.value().patch, 333u);
    // Both lists are split at the dots and kept as text, so "005" keeps its zeros; the order needs
    // them to tell 1.0.0+1 from 1.0.0+01.
    EXPECT_EQ(parsed.value().pre_release, (std::vector<std::string>{"rc", "1"}));
    EXPECT_EQ(parsed.value().build, (std::vector<std::string>{"build", "005"}));
}

// Each list is in strictly ascending order; every pair is checked both ways.
TEST(SemVer, OrdersVersionsWithBuildMetadataAsTieBreak) {
    // Numbers compare by value, so 0.1.10 follows 0.1.8 and beta.11 follows beta.2. A pre-release
    // comes before its release; inside it a number sorts before a word, and a list before its
    // longer extension. SemVer precedence ignores build metadata, but here it separates otherwise
    // equal versions: none comes first, then numbers by value with fewer leading zeros first (1,
    // 01, 001, 2), then words. build.10.a precedes buildz because the first part already decides.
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
            EXPECT_TRUE(compare_versions(a.value(), a.value()) == 0) << ladder[i];
            // Distant pairs are tried as well as neighbours, so an order that is not transitive
            // shows up: the nine versions of the first list give 36 pairs.
            for (std::size_t j = i + 1; j < ladder.size(); ++j) {
                const auto b = parse_semver(ladder[j]);
                ASSERT_TRUE(b.ok()) << ladder[j];
                EXPECT_TRUE(compare_versions(a.value(), b.value()) < 0) << ladder[i] << " < " << ladder[j];
                EXPECT_TRUE(compare_versions(b.value(), a.value()) > 0) << ladder[j] << " > " << ladder[i];
            }
        }
    }
}

// The reader sees the body in whatever pieces the network delivers: whole, and byte by byte.
framework::Result<std::string> read_in_pieces(const std::string& body, std::size_t piece, bool& stopped) {
    shell::ReleaseManifestReader reader;
    stopped = false;
    // A piece size of zero would never advance through a body that has bytes. substr shortens the
    // last piece to what is left, and feeding ends once feed() returns false.
    for (std::size_t at = 0; at < body.size() && !stopped; at += piece)
        stopped = !reader.feed(std::string_view(body).substr(at, piece));
    // Called even after an early stop, because the version or the error is taken from here.
    return reader.finish();
}

// Only a top-level `version` key counts: those nested in `notes` are passed over, and "Version" is
// a different key. An array of exactly one string is accepted in place of the object.
TEST(ReleaseManifest, ReadsTheVersionOrSaysWhyNot) {
    const struct {
        std::string body;
        const char* version;  // nullptr: refused with `error`
        const char* error;
    } cases[] = {
        {R"({"version": "0.1.8"})", "0.1.8", nullptr},
        {" \r\n\t{\"version\":\"0.1.8\"}\n\n ", "0.1.8", nullptr},
        {R"(["0.1.8"])", "0.1.8", nullptr},
        {R"({"notes": {"version": "9.9.9", "list": [1, {"version": 2}]}, "url": "https://elsewhere.example/",
            "size": 12345678901234567890, "x": -1.5e3, "ok": true, "n": null, "version": "0.1.8-rc.1+b"})",
         "0.1.8-rc.1+b", nullptr},
        {R"({"version": "caf\u00e9"})", "caf\xc3\xa9", nullptr},
        {R"({"Version": "0.1.8"})", nullptr, "missing field `version`"},
        {R"({})", nullptr, "missing field `version`"},
        {R"({"version": "0.1.8", "version": "0.1.9"})", nullptr, "duplicate field `version`"},
        {R"({"version": 18})", nullptr, "invalid type: a number, expected a version string"},
        {R"({"version": ["0.1.8"]})", nullptr, "invalid type: an array, expected a version string"},
        {R"({"version": null})", nullptr, "invalid type: null, expected a version string"},
        {R"([])", nullptr, "the array is empty, expected one version"},
        {R"(["0.1.8", "0.1.9"])", nullptr, "the array holds more than one element, expected one version"},
        {R"([18])", nullptr, "invalid type: a number, expected a version string"},
        {R"("0.1.8")", nullptr, "invalid type: a string, expected a release manifest"},
        {R"(42)", nullptr, "invalid type: a number, expected a release manifest"},
        {R"({"version": "0.1.8"} x)", nullptr, "trailing characters after the JSON value"},
        {R"({"version": "0.1.8"}{})", nullptr, "trailing characters after the JSON value"},
    };
    for (const auto& c : cases) {
        for (const std::size_t piece : {c.body.size(), std::size_t{1}}) {
            bool stopped = false;
            const auto result = read_in_pieces(c.body, piece, stopped);
            if (c.version) {
                ASSERT_TRUE(result.ok()) << c.body << " (pieces of " << piece << "): " << result.error();
                EXPECT_EQ(result.value(), c.version) << c.body;
                // Trailing blanks after a complete manifest must not make feed() ask for a stop.
                EXPECT_FALSE(stopped) << c.body;
            } else {
                ASSERT_FALSE(result.ok()) << c.body;
                EXPECT_EQ(result.error(), c.error) << c.body << " (pieces of " << piece << ")";
            }
        }
    }
}

TEST(ReleaseManifest, RefusesWhatIsNotJson) {
    for (const std::string body :
         {"", "   ", "<!doctype html><html><body>Not here</body></html>", R"({"version": "0.1.8")",
          R"({"version": "0.1.8",})", "{\"version\": \"\xff\"}"}) {
        shell::ReleaseManifestReader reader;
        // The return value is not needed: finish() must report the failure whether it shows up
        // while feeding or, as with an empty or cut-off body, only at the end.
        reader.feed(body);
        const auto result = reader.finish();
        ASSERT_FALSE(result.ok()) << body;
        EXPECT_FALSE(result.error().empty()) << body;
    }
}

}  // namespace
