// semver.hpp — strict semantic versions and the order the update check ranks them by.
#pragma once
#include "framework/result.hpp"

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace framework {

struct SemVer {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::vector<std::string> pre_release;  // identifiers between "-" and "+"
    std::vector<std::string> build;        // identifiers after "+"
};

// Parses MAJOR.MINOR.PATCH[-pre.release][+build.metadata] with nothing around it: no blanks, no "v",
// no leading zeros in the three numbers or in numeric pre-release identifiers. The error text says
// what was wrong and where.
Result<SemVer> parse_semver(std::string_view text);

// Semantic-version precedence, then build metadata as a last tie-break so that a rebuild of the same
// release still ranks above it: no metadata < any metadata; numeric identifiers by value, equal values
// by their count of leading zeros (0 < 00 < 1 < 01 < 001 < 2); numeric below alphanumeric;
// alphanumeric by ASCII bytes; a longer list above its own prefix.
std::strong_ordering compare_versions(const SemVer& a, const SemVer& b);

}  // namespace framework
