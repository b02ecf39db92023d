/*
 * Finds out whether a TCP port has a listener by scanning the text of the kernel's IPv4 socket
 * table. port_has_listener reads the whole table and passes it to table_has_listener, which walks
 * the rows and splits each with next_field. A row counts only if its state is LISTEN and its local
 * port matches.
 */
#include "backend/backend_listening.hpp"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <iterator>
#include <string>

namespace shell {

namespace {

constexpr std::string_view kSocketTable = "/proc/net/tcp";
constexpr std::string_view kListenState = "0A";

// The next field of `line` separated by spaces, taken off its front.
std::string_view next_field(std::string_view& line) {
    const std::size_t start = line.find_first_not_of(' ');
    if (start == std::string_view::npos) return line = {};
    line.remove_prefix(start);
    // With no further space, find gives npos, and the minimum makes the field run to the end of
    // the line.
    const std::size_t end = std::min(line.find(' '), line.size());
    const std::string_view field = line.substr(0, end);
    line.remove_prefix(end);
    return field;
}

// "0100007F:1F90" (address and port in hexadecimal) → 8080.
bool has_port(std::string_view local_address, std::uint16_t port) {
    const std::size_t colon = local_address.find(':');
    if (colon == std::string_view::npos) return false;
    const std::string_view digits = local_address.substr(colon + 1);
    unsigned value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value, 16);
    // The digits must be used up entirely, and the value stays wider than 16 bits: "11F90" gives
    // 73616, which does not wrap round to match 8080.
    return error == std::errc() && end == digits.data() + digits.size() && value == port;
}

}  // namespace

bool table_has_listener(std::string_view table, std::uint16_t port) {
    // Each row after the heading: slot, local address, remote address, state, ...
    std::size_t line_start = table.find('\n');
    // line_start rests on the newline before a row, so the heading is skipped and a last row
    // without a newline is still read.
    while (line_start != std::string_view::npos && line_start < table.size()) {
        const std::size_t line_end = std::min(table.find('\n', line_start + 1), table.size());
        std::string_view line = table.substr(line_start + 1, line_end - line_start - 1);
        next_field(line);
        const std::string_view local = next_field(line);
        next_field(line);
        if (next_field(line) == kListenState && has_port(local, port)) return true;
        line_start = line_end;
    }
    return false;
}

bool port_has_listener(std::uint16_t port) {
    std::ifstream file{std::string(kSocketTable)};
    if (!file) return false;
    const std::string table{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    return table_has_listener(table, port);
}

}  // namespace shell
