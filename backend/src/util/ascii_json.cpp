/*
 * Turns a Boost.JSON value into one line of ASCII text by walking it recursively and appending to
 * a single string. Containers call append_value again for their elements, so the call depth
 * follows the nesting of the value. Strings and member keys share append_string, which repairs the
 * UTF-8, decodes it to code points and has each one escaped where needed. Numbers are formatted
 * apart, because infinities and NaN need forms of their own.
 */
#include "util/ascii_json.hpp"

#include "util/text.hpp"

#include <fmt/format.h>
#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>

#include <cmath>
#include <cstdint>
#include <iterator>
#include <string_view>

namespace nembrel::json_text {

namespace {

void append_unicode_escape(std::string& out, std::uint32_t unit) {
    fmt::format_to(std::back_inserter(out), "\\u{:04x}", unit);
}

void append_code_point(std::string& out, std::uint32_t code_point) {
    switch (code_point) {
        case '"':
            out.append("\\\"");
            return;
        case '\\':
            out.append("\\\\");
            return;
        case '\n':
            out.append("\\n");
            return;
        case '\r':
            out.append("\\r");
            return;
        case '\t':
            out.append("\\t");
            return;
        case '\b':
            out.append("\\b");
            return;
        case '\f':
            out.append("\\f");
            return;
        default:
            break;
    }
    if (code_point >= 0x20 && code_point <= 0x7E) {
        out.push_back(static_cast<char>(code_point));
    } else if (code_point <= 0xFFFF) {
        append_unicode_escape(out, code_point);
    } else {
        const std::uint32_t offset = code_point - 0x10000;
        append_unicode_escape(out, 0xD800 + (offset >> 10));
        append_unicode_escape(out, 0xDC00 + (offset & 0x3FF));
    }
}

// Decodes valid UTF-8 (text::utf8_sanitize has already replaced every broken sequence).
void append_string(std::string& out, std::string_view raw) {
    const std::string valid = text::utf8_sanitize(raw);
    out.push_back('"');
    std::size_t at = 0;
    while (at < valid.size()) {
        const auto lead = static_cast<unsigned char>(valid[at]);
        std::size_t length = 1;
        std::uint32_t code_point = lead;
        // The tests run from the highest lead byte down, because a four-byte lead would pass the
        // lower thresholds too. Each mask strips the bits that only tell the length.
        if (lead >= 0xF0) {
            length = 4;
            code_point = lead & 0x07;
        } else if (lead >= 0xE0) {
            length = 3;
            code_point = lead & 0x0F;
        } else if (lead >= 0xC0) {
            length = 2;
            code_point = lead & 0x1F;
        }
        // Each continuation byte adds six bits: for C3 A9 the lead leaves 3, and (3 << 6) | 0x29
        // is 0xE9. There is no bounds check on at + i, so this loop relies on the sanitized copy
        // and must not be run over `raw`.
        for (std::size_t i = 1; i < length; ++i) {
            code_point = (code_point << 6) | (static_cast<unsigned char>(valid[at + i]) & 0x3F);
        }
        append_code_point(out, code_point);
        at += length;
    }
    out.push_back('"');
}

// The library writes an infinity as "Infinity", which no JSON reader takes, and NaN as "NaN". An infinity
// goes out as a number too large for a double, which readers take back as that infinity; NaN has no JSON
// form and goes out as null.
void append_double(std::string& out, double number) {
    if (std::isnan(number)) {
        out.append("null");
    } else if (std::isinf(number)) {
        out.append(number > 0 ? "1e99999" : "-1e99999");
    } else {
        out.append(boost::json::serialize(boost::json::value(number)));
    }
}

void append_value(std::string& out, const boost::json::value& value) {
    switch (value.kind()) {
        case boost::json::kind::null:
            out.append("null");
            break;
        case boost::json::kind::bool_:
            out.append(value.get_bool() ? "true" : "false");
            break;
        case boost::json::kind::int64:
            // Integers are printed from their own 64-bit type, never by way of a double, so values
            // above 2^53 keep every digit.
            fmt::format_to(std::back_inserter(out), "{}", value.get_int64());
            break;
        case boost::json::kind::uint64:
            fmt::format_to(std::back_inserter(out), "{}", value.get_uint64());
            break;
        case boost::json::kind::double_:
            append_double(out, value.get_double());
            break;
        case boost::json::kind::string:
            append_string(out, value.get_string());
            break;
        case boost::json::kind::array: {
            out.push_back('[');
            bool first = true;
            for (const auto& element : value.get_array()) {
                if (!first) out.append(", ");
                first = false;
                append_value(out, element);
            }
            out.push_back(']');
            break;
        }
        case boost::json::kind::object: {
            out.push_back('{');
            bool first = true;
            for (const auto& member : value.get_object()) {
                if (!first) out.append(", ");
                first = false;
                append_string(out, member.key());
                out.append(": ");
                append_value(out, member.value());
            }
            out.push_back('}');
            break;
        }
    }
}

}  // namespace

std::string ascii_json(const boost::json::value& value) {
    std::string out;
    append_value(out, value);
    return out;
}

}  // namespace nembrel::json_text
