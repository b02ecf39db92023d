// The release manifest reader, as tables.
#include "commands/release_manifest.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

// The reader sees the body in whatever pieces the network delivers: whole, and byte by byte.
framework::Result<std::string> read_in_pieces(const std::string& body, std::size_t piece, bool& stopped) {
    shell::ReleaseManifestReader reader;
    stopped = false;
    // The piece size must not be zero, or the loop would not advance. An empty body feeds nothing
    // and leaves the verdict to finish. After a refusal no more is fed, but finish is still
    // called, since it holds the error.
    for (std::size_t at = 0; at < body.size() && !stopped; at += piece)
        stopped = !reader.feed(std::string_view(body).substr(at, piece));
    return reader.finish();
}

TEST(ReleaseManifest, ReadsTheVersionOrSaysWhyNot) {
    // A manifest is an object with one version member or an array of exactly one string. Version
    // members nested in other values do not count, so the one inside notes neither wins over the
    // real one nor makes it a duplicate. The large size value, 12345678901234567890, is beyond a
    // signed 64-bit integer and must be skipped without an error.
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
        // Pieces of one byte cut through member names, escapes and numbers, so state the reader
        // fails to carry from one feed to the next shows up as a different answer.
        for (const std::size_t piece : {c.body.size(), std::size_t{1}}) {
            bool stopped = false;
            const auto result = read_in_pieces(c.body, piece, stopped);
            if (c.version) {
                ASSERT_TRUE(result.ok()) << c.body << " (pieces of " << piece << "): " << result.error();
                EXPECT_EQ(result.value(), c.version) << c.body;
                // A readable manifest must be taken to its end: a feed that returned false would
                // make the caller give up on it.
                EXPECT_FALSE(stopped) << c.body;
            } else {
                ASSERT_FALSE(result.ok()) << c.body;
                EXPECT_EQ(result.error(), c.error) << c.body << " (pieces of " << piece << ")";
            }
        }
    }
}

// A version or a member name longer than any real one is refused as soon as it is, whatever follows,
// so a server that streams one without end is never kept in memory.
TEST(ReleaseManifest, StopsAtOverlongVersionsAndNames) {
    // The 6 bytes of 1.0.0- and 250 letters make exactly 256, the longest version accepted. The
    // next row adds one letter, 257 in all, and is refused.
    const std::string longest_version = "1.0.0-" + std::string(250, 'a');
    // The flood is 1 MiB and its string is never closed. The error must therefore be about length
    // and not about JSON that ends too soon.
    const std::string flood(1 << 20, '1');
    // The limits apply to versions and member names, at the top or nested: a skipped value of 4096
    // bytes passes, as does a name of exactly 1024.
    const struct {
        std::string body;
        const char* error;  // nullptr: the version is read
    } cases[] = {
        {R"({"version": ")" + longest_version + R"("})", nullptr},
        {R"({"version": ")" + longest_version + R"(a"})", "the version is longer than 256 bytes"},
        {R"({"version": ")" + flood, "the version is longer than 256 bytes"},
        {R"([")" + flood, "the version is longer than 256 bytes"},
        {R"({"notes": ")" + std::string(4096, 'n') + R"(", "version": "0.1.8"})", nullptr},
        {R"({")" + std::string(1024, 'k') + R"(": 1, "version": "0.1.8"})", nullptr},
        {R"({")" + flood, "a member name is longer than 1024 bytes"},
        {R"({"notes": {")" + flood, "a member name is longer than 1024 bytes"},
    };
    for (const auto& c : cases) {
        // Keeps a failed check from printing a megabyte of body.
        const std::string shown = c.body.substr(0, 40);
        for (const std::size_t piece : {c.body.size(), std::size_t{4096}}) {
            bool stopped = false;
            const auto result = read_in_pieces(c.body, piece, stopped);
            if (!c.error) {
                ASSERT_TRUE(result.ok()) << shown << ": " << result.error().substr(0, 200);
                continue;
            }
            ASSERT_FALSE(result.ok()) << shown;
            EXPECT_EQ(result.error().substr(0, 200), c.error) << shown << " (pieces of " << piece << ")";
            // The refusal must come out of feed itself, because its false return is what tells the
            // caller to stop receiving.
            EXPECT_TRUE(stopped) << shown;
        }
    }
}

// Covers nothing at all, blanks, a web page, an object cut off before its brace, a trailing comma
// and a byte that is not UTF-8. The wording is left open; the test asks just for a failure with
// some text.
TEST(ReleaseManifest, RefusesWhatIsNotJson) {
    for (const std::string body :
         {"", "   ", "<!doctype html><html><body>Not here</body></html>", R"({"version": "0.1.8")",
          R"({"version": "0.1.8",})", "{\"version\": \"\xff\"}"}) {
        shell::ReleaseManifestReader reader;
        // The return value is passed over on purpose of the check below: whether or not feed stops
        // early, finish has to report the failure.
        reader.feed(body);
        const auto result = reader.finish();
        ASSERT_FALSE(result.ok()) << body;
        EXPECT_FALSE(result.error().empty()) << body;
    }
}

}  // namespace
