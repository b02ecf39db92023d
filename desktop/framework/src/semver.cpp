/*
 * Parses version text into numbers and identifier lists, and puts two parsed versions in a total
 * order. The parser moves one position through the text from left to right; its helpers return an
 * empty string on success or a message that parse turns into a failure. Comparison goes from
 * major, minor and patch to the pre-release list and last to the build metadata, and the first
 * difference decides.
 */
#include "framework/semver.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>

namespace framework {
namespace {

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

bool is_identifier_char(char c) {
    return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

bool is_numeric(std::string_view identifier) {
    return !identifier.empty() && std::all_of(identifier.begin(), identifier.end(), is_digit);
}

// A character as the parser's messages show it: printable ASCII as itself, anything else as a byte.
std::string shown(char c) {
    // The unsigned cast keeps bytes from 0x80 up from turning negative where char is signed, which
    // would break the range test and the hex output.
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x21 && byte < 0x7f) return fmt::format("'{}'", c);
    if (c == ' ') return "a blank";
    return fmt::format("byte 0x{:02x}", byte);
}

// A part as the parser's messages quote it: whole when short, else its start, so a refusal stays a
// line however long the text it refuses.
std::string quoted_part(std::string_view part) {
    constexpr std::size_t kQuotedLength = 32;
    if (part.size() <= kQuotedLength) return std::string(part);
    return std::string(part.substr(0, kQuotedLength)) + "…";
}

// Holds a view, not a copy, so the text must outlive the parser. An instance is good for one
// parse, because the position is never reset.
class Parser {
  public:
    explicit Parser(std::string_view text) : text_(text) {}

    // "1.2.3-rc.1+5" gives 1, 2 and 3, the pre-release list rc, 1 and the build list 5. The
    // pre-release has to be read before the build metadata, since '+' ends an identifier but '-'
    // may be part of one.
    Result<SemVer> parse() {
        SemVer version;
        if (auto failure = number("major", version.major); !failure.empty()) return fail(failure);
        if (auto failure = expect('.', "after the major version"); !failure.empty()) return fail(failure);
        if (auto failure = number("minor", version.minor); !failure.empty()) return fail(failure);
        if (auto failure = expect('.', "after the minor version"); !failure.empty()) return fail(failure);
        if (auto failure = number("patch", version.patch); !failure.empty()) return fail(failure);
        if (at('-')) {
            ++pos_;
            if (auto failure = identifiers("pre-release", true, version.pre_release); !failure.empty())
                return fail(failure);
        }
        if (at('+')) {
            ++pos_;
            if (auto failure = identifiers("build metadata", false, version.build); !failure.empty())
                return fail(failure);
        }
        // Whatever no rule consumed is refused, so "1.2.3 " fails with "unexpected a blank at
        // position 6". Positions in messages count from 1.
        if (pos_ != text_.size())
            return fail(fmt::format("unexpected {} at position {}", shown(text_[pos_]), pos_ + 1));
        return version;
    }

  private:
    static Result<SemVer> fail(std::string message) { return framework::fail(std::move(message)); }

    bool at(char c) const { return pos_ < text_.size() && text_[pos_] == c; }

    std::string describe_here() const {
        if (pos_ == text_.size()) return "the end of the text";
        return fmt::format("{} at position {}", shown(text_[pos_]), pos_ + 1);
    }

    std::string expect(char c, std::string_view where) {
        if (at(c)) {
            ++pos_;
            return {};
        }
        return fmt::format("expected '{}' {}, found {}", c, where, describe_here());
    }

    std::string number(std::string_view part, std::uint64_t& out) {
        const std::size_t start = pos_;
        while (pos_ < text_.size() && is_digit(text_[pos_])) ++pos_;
        if (pos_ == start)
            return fmt::format("expected the {} version number, found {}", part, describe_here());
        const std::string_view digits = text_.substr(start, pos_ - start);
        // A lone "0" is valid, while "01" is refused.
        if (digits.size() > 1 && digits.front() == '0')
            return fmt::format("the {} version number {} has a leading zero", part, quoted_part(digits));
        const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), out);
        // from_chars reports overflow instead of wrapping: 18446744073709551615 still fits the
        // 64-bit field, and one more is "too large".
        if (error != std::errc{} || end != digits.data() + digits.size())
            return fmt::format("the {} version number {} is too large", part, quoted_part(digits));
        return {};
    }

    // Reads identifiers separated by dots until something other than a dot follows. On failure
    // `out` may already hold the earlier ones, which does no harm because parse then discards the
    // whole version.
    std::string identifiers(std::string_view part, bool numeric_without_leading_zero,
                            std::vector<std::string>& out) {
        while (true) {
            const std::size_t start = pos_;
            while (pos_ < text_.size() && is_identifier_char(text_[pos_])) ++pos_;
            const std::string_view identifier = text_.substr(start, pos_ - start);
            // Catches a missing identifier at the start, between dots and at the end: "1.0.0-a..b"
            // stops at the '.' at position 9.
            if (identifier.empty())
                return fmt::format("empty {} identifier, found {}", part, describe_here());
            // Applies to digits alone, so "rc.01" is refused as a pre-release but "rc.0a" is
            // accepted. Build metadata may keep its leading zeros.
            if (numeric_without_leading_zero && is_numeric(identifier) && identifier.size() > 1 &&
                identifier.front() == '0')
                return fmt::format("the numeric {} identifier {} has a leading zero", part,
                                   quoted_part(identifier));
            out.emplace_back(identifier);
            if (!at('.')) return {};
            ++pos_;
        }
    }

    std::string_view text_;
    std::size_t pos_ = 0;
};

// Numeric identifiers of any length compare by value without converting: strip the leading zeros,
// then the longer digit string is larger, and equal lengths compare as text.
std::strong_ordering compare_numeric(std::string_view a, std::string_view b) {
    const auto significant = [](std::string_view digits) {
        const auto first = digits.find_first_not_of('0');
        // Zero becomes an empty view however many zeros spell it, so "0" and "000" compare equal
        // and rank below every other number.
        return first == std::string_view::npos ? std::string_view{} : digits.substr(first);
    };
    const std::string_view va = significant(a);
    const std::string_view vb = significant(b);
    // "007" against "12" compares lengths 1 and 2, so 7 is less without looking at the digits.
    if (va.size() != vb.size()) return va.size() <=> vb.size();
    return va.compare(vb) <=> 0;
}

// With `leading_zeros_rank` set, "007" ranks above "7"; without it the two are equal.
std::strong_ordering compare_identifier(std::string_view a, std::string_view b, bool leading_zeros_rank) {
    const bool a_numeric = is_numeric(a);
    const bool b_numeric = is_numeric(b);
    if (a_numeric && b_numeric) {
        if (const auto order = compare_numeric(a, b); order != 0) return order;
        // Equal values: more leading zeros means a longer text (metadata only; pre-release
        // identifiers have none, so their lengths are then equal too).
        return leading_zeros_rank ? a.size() <=> b.size() : std::strong_ordering::equal;
    }
    if (a_numeric != b_numeric) return a_numeric ? std::strong_ordering::less : std::strong_ordering::greater;
    // Plain text order applies once letters or hyphens are involved, so "rc10" ranks below "rc9",
    // whereas the separate identifiers 10 and 9 compare as numbers.
    return a.compare(b) <=> 0;
}

std::strong_ordering compare_lists(const std::vector<std::string>& a, const std::vector<std::string>& b,
                                   bool leading_zeros_rank) {
    const std::size_t shared = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < shared; ++i) {
        if (const auto order = compare_identifier(a[i], b[i], leading_zeros_rank); order != 0) return order;
    }
    // When all shared positions are equal the longer list ranks higher: "alpha" is below
    // "alpha.1".
    return a.size() <=> b.size();
}

}  // namespace

Result<SemVer> parse_semver(std::string_view text) {
    return Parser(text).parse();
}

// Build metadata is the last tiebreak, so 1.0.0+1 and 1.0.0+2 are not equal here. Code that wants
// them treated alike has to clear the build lists first.
std::strong_ordering compare_versions(const SemVer& a, const SemVer& b) {
    if (const auto order = a.major <=> b.major; order != 0) return order;
    if (const auto order = a.minor <=> b.minor; order != 0) return order;
    if (const auto order = a.patch <=> b.patch; order != 0) return order;
    // A release ranks above its own pre-releases.
    if (a.pre_release.empty() != b.pre_release.empty())
        return a.pre_release.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
    if (const auto order = compare_lists(a.pre_release, b.pre_release, false); order != 0) return order;
    // compare_lists also puts "no metadata" below "some metadata", since an empty list is a prefix.
    return compare_lists(a.build, b.build, true);
}

}  // namespace framework
