// text.hpp — small text helpers shared by the modules: white space, UTF-8 repair, percent coding.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace nembrel::text {

// `text` without white space (space, tab, line breaks, form feed, vertical tab) at either end.
std::string_view trim(std::string_view text);

// `bytes` read as UTF-8, every invalid sequence replaced by U+FFFD.
std::string utf8_sanitize(std::string_view bytes);

// Number of characters (code points) of valid UTF-8 text.
std::size_t utf8_length(std::string_view text);

// The first `count` characters of valid UTF-8 text.
std::string_view utf8_prefix(std::string_view text, std::size_t count);

// "%XX" -> byte; "+" and a "%" without two hex digits stay as they are. The result is raw bytes.
std::string percent_decode(std::string_view encoded);

// A decimal integer with an optional sign, white space around it allowed; nothing for anything else.
std::optional<long long> parse_integer(std::string_view text);

// Lower-cased ASCII letters, everything else unchanged.
std::string ascii_lower(std::string_view text);

// Whether `text` is nothing but the digits 0-9 and a-f, as "{:x}" writes a number.
bool is_lower_hex(std::string_view text);

}  // namespace nembrel::text
