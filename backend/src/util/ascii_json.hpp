// ascii_json.hpp — JSON text that is pure printable ASCII on one line, for the event-stream frames.
#pragma once

#include <boost/json/fwd.hpp>

#include <string>

namespace nembrel::json_text {

// `value` as JSON with ", " and ": " separators, members in their stored order and no line breaks. Every
// character outside 0x20-0x7E is escaped (\n \r \t \b \f, else \uXXXX in lower-case hex, a surrogate pair
// above U+FFFF); '"' and '\' take a backslash, '/' stays as it is. Strings holding invalid UTF-8 have each
// broken sequence written as U+FFFD. An infinite number is written as 1e99999 (or -1e99999), NaN as null.
std::string ascii_json(const boost::json::value& value);

}  // namespace nembrel::json_text
