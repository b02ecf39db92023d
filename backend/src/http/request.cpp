/*
 * Looks up headers and query parameters by scanning on each call, first match winning, and builds
 * JSON replies, with detail_response going through json_response.
 */
#include "http/exchange.hpp"

#include "util/text.hpp"

#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>

#include <strings.h>

namespace nembrel::http {

std::optional<std::string> RequestHead::header(std::string_view name) const {
    for (const auto& h : headers) {
        // Equal lengths are required first, so a mere prefix does not match and the comparison
        // stays inside both names.
        if (h.name.size() == name.size() && ::strncasecmp(h.name.data(), name.data(), name.size()) == 0) {
            return std::string(text::trim(h.value));
        }
    }
    return std::nullopt;
}

std::optional<std::string> RequestHead::query_param(std::string_view name) const {
    std::string_view rest = query;
    while (!rest.empty()) {
        const auto amp = rest.find('&');
        const std::string_view pair = rest.substr(0, amp);
        rest = amp == std::string_view::npos ? std::string_view{} : rest.substr(amp + 1);
        const auto equals = pair.find('=');
        std::string key(pair.substr(0, equals));
        std::string value(equals == std::string_view::npos ? std::string_view{} : pair.substr(equals + 1));
        // Plus signs are replaced before percent-decoding, so an encoded one survives: a%2Bb+c
        // becomes "a+b c".
        for (char& ch : key) ch = ch == '+' ? ' ' : ch;
        for (char& ch : value) ch = ch == '+' ? ' ' : ch;
        // A parameter without "=" yields an empty string, which differs from the nullopt of an
        // absent one.
        if (text::percent_decode(key) == name) return text::percent_decode(value);
    }
    return std::nullopt;
}

Response detail_response(int status, std::string_view message) {
    boost::json::object body;
    // Serializing through a JSON object escapes quotes and control characters in the message.
    body["detail"] = message;
    return json_response(status, boost::json::serialize(body));
}

Response json_response(int status, std::string json_text) {
    Response response;
    response.status = status;
    response.body = std::move(json_text);
    return response;
}

}  // namespace nembrel::http
