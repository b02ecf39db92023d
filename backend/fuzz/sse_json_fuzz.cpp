// Any bytes as event-stream JSON: the input parsed as JSON when it is JSON, and the raw bytes as a string
// after UTF-8 repair. The written text is printable ASCII on one line and reads back as the same value.
#include "util/ascii_json.hpp"
#include "util/text.hpp"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

[[noreturn]] void fail(const char* what, const boost::json::value& value, const std::string& text) {
    std::fprintf(stderr, "%s\n  value: %s\n  text:  %s\n", what, boost::json::serialize(value).c_str(),
                 text.c_str());
    std::abort();
}

// `a` read back equals `b` written, except that doubles may differ in their last digits: this library
// version reads long decimal mantissas to within a unit or two in the last place, so even its own shortest
// text of a double may read back as a neighbour.
// A NaN, which this library version reads from texts like "0e99999", has no JSON form and is written as
// null.
bool same(const boost::json::value& a, const boost::json::value& b) {
    if (a.is_null() && b.is_double() && std::isnan(b.get_double())) return true;
    if (a.is_double() && b.is_double()) {
        const double x = a.get_double();
        const double y = b.get_double();
        return x == y || std::fabs(x - y) <= 1e-15 * std::max(std::fabs(x), std::fabs(y));
    }
    if (a.kind() != b.kind()) return false;
    if (a.is_array()) {
        const auto& left = a.get_array();
        const auto& right = b.get_array();
        if (left.size() != right.size()) return false;
        for (std::size_t i = 0; i < left.size(); ++i) {
            if (!same(left[i], right[i])) return false;
        }
        return true;
    }
    if (a.is_object()) {
        const auto& left = a.get_object();
        const auto& right = b.get_object();
        if (left.size() != right.size()) return false;
        auto other = right.begin();
        for (const auto& member : left) {
            if (member.key() != other->key() || !same(member.value(), other->value())) return false;
            ++other;
        }
        return true;
    }
    return a == b;
}

void check_round_trip(const boost::json::value& value) {
    const std::string text = nembrel::json_text::ascii_json(value);
    for (const char ch : text) {
        if (ch < 0x20 || ch > 0x7E) fail("byte outside printable ASCII", value, text);
    }
    boost::json::error_code error;
    const boost::json::value back = boost::json::parse(text, error);
    if (error) fail("written text does not parse", value, text);
    if (!same(back, value)) fail("written text reads back as another value", value, text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);

    boost::json::error_code error;
    const boost::json::value parsed = boost::json::parse(input, error);
    if (!error) check_round_trip(parsed);

    check_round_trip(boost::json::value(nembrel::text::utf8_sanitize(input)));
    return 0;
}
