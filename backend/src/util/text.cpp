/*
 * Byte-level string helpers that neither consult the locale nor throw on malformed text: bad UTF-8
 * is replaced, a broken percent escape is kept as it stands, and a bad number gives an empty
 * optional. Sanitizing walks the input with two private scanners, one measuring a valid sequence
 * and the other how much of a broken one to skip. Counting and cutting only tell lead bytes from
 * continuation bytes, so their results are exact only for valid UTF-8. Functions that return a
 * view point into the caller's bytes, which must outlive it.
 */
#include "util/text.hpp"

#include <algorithm>
#include <charconv>

namespace nembrel::text {

namespace {

constexpr std::string_view kWhiteSpace = " \t\r\n\f\v";
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

int hex_value(char ch) {
    if (ch >= '0' && ch <= '9') return ch - '0';
    if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
    if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
    return -1;
}

// Length of the valid UTF-8 sequence at `at`, or 0 when the bytes there do not form one.
std::size_t valid_sequence_length(std::string_view bytes, std::size_t at) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    const unsigned char lead = byte(at);
    if (lead < 0x80) return 1;
    std::size_t length = 0;
    // These bounds apply to the second byte only. Raising the lower one for E0 and F0 rejects
    // overlong forms, and lowering the upper one for F4 stops at U+10FFFF.
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    // Must precede the reads below, which index without a bounds check.
    if (at + length > bytes.size()) return 0;
    if (byte(at + 1) < low || byte(at + 1) > high) return 0;
    for (std::size_t i = 2; i < length; ++i) {
        if (byte(at + i) < 0x80 || byte(at + i) > 0xBF) return 0;
    }
    return length;
}

// Bytes of the maximal invalid prefix at `at`, so one broken sequence becomes one U+FFFD.
std::size_t invalid_run_length(std::string_view bytes, std::size_t at) {
    const unsigned char lead = static_cast<unsigned char>(bytes[at]);
    std::size_t expected = 0;
    if (lead >= 0xC2 && lead <= 0xDF)
        expected = 2;
    else if (lead >= 0xE0 && lead <= 0xEF)
        expected = 3;
    else if (lead >= 0xF0 && lead <= 0xF4)
        expected = 4;
    else
        return 1;
    // Starting at one guarantees that the caller moves forward. For E2 82 41 the run is 2, so the
    // 41 survives as "A" after a single replacement.
    std::size_t i = 1;
    while (i < expected && at + i < bytes.size()) {
        const unsigned char next = static_cast<unsigned char>(bytes[at + i]);
        if (next < 0x80 || next > 0xBF) break;
        // A second byte outside the lead's allowed range ends the run at the lead alone.
        if (i == 1 && ((lead == 0xE0 && next < 0xA0) || (lead == 0xED && next > 0x9F) ||
                       (lead == 0xF0 && next < 0x90) || (lead == 0xF4 && next > 0x8F))) {
            break;
        }
        ++i;
    }
    return i;
}

}  // namespace

std::string_view trim(std::string_view text) {
    const auto first = text.find_first_not_of(kWhiteSpace);
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(kWhiteSpace);
    return text.substr(first, last - first + 1);
}

std::string utf8_sanitize(std::string_view bytes) {
    std::string out;
    // Only a first guess: one bad byte grows into the three bytes of the replacement.
    out.reserve(bytes.size());
    std::size_t at = 0;
    while (at < bytes.size()) {
        const auto length = valid_sequence_length(bytes, at);
        if (length > 0) {
            out.append(bytes.substr(at, length));
            at += length;
        } else {
            out.append(kReplacement);
            at += invalid_run_length(bytes, at);
        }
    }
    return out;
}

std::size_t utf8_length(std::string_view text) {
    std::size_t count = 0;
    for (const char ch : text) {
        if ((static_cast<unsigned char>(ch) & 0xC0) != 0x80) ++count;
    }
    return count;
}

std::string_view utf8_prefix(std::string_view text, std::size_t count) {
    std::size_t seen = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
            // Cuts just before the lead byte of the first character too many, so no sequence is
            // split: with a count of 2, "aéb" gives its first three bytes, "aé".
            if (seen == count) return text.substr(0, i);
            ++seen;
        }
    }
    return text;
}

std::string percent_decode(std::string_view encoded) {
    std::string out;
    out.reserve(encoded.size());
    for (std::size_t i = 0; i < encoded.size(); ++i) {
        // Decodes in one pass, so "%2541" becomes "%41" and no further. The result may hold NUL
        // bytes or invalid UTF-8.
        if (encoded[i] == '%' && i + 2 < encoded.size()) {
            const int high = hex_value(encoded[i + 1]);
            const int low = hex_value(encoded[i + 2]);
            if (high >= 0 && low >= 0) {
                out.push_back(static_cast<char>(high * 16 + low));
                i += 2;
                continue;
            }
        }
        out.push_back(encoded[i]);
    }
    return out;
}

std::optional<long long> parse_integer(std::string_view text) {
    text = trim(text);
    // from_chars takes a minus sign but no plus.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    long long value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Overflow sets ec, and trailing characters leave end short, so "12px" is rejected rather than
    // read as 12.
    if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& ch : out) {
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    }
    return out;
}

// True for an empty string, so callers that need digits must check the length themselves.
bool is_lower_hex(std::string_view text) {
    return std::all_of(text.begin(), text.end(),
                       [](char ch) { return (ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f'); });
}

}  // namespace nembrel::text
