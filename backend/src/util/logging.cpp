/*
 * Builds each log line in memory and then writes it to standard error, without a buffer that would
 * need flushing at exit. `quoted` escapes control characters, so a file name containing a line
 * break cannot split a log line in two.
 */
#include "util/logging.hpp"

#include <unistd.h>

#include <cerrno>

namespace nembrel::log {

namespace {

constexpr std::string_view level_name(Level level) {
    switch (level) {
        case Level::info:
            return "INFO";
        case Level::warning:
            return "WARNING";
        case Level::error:
            return "ERROR";
    }
    return "INFO";
}

}  // namespace

void Logger::write(Level level, std::string_view message) const {
    std::string line;
    // The 16 spare bytes cover the longest level name (7), two colons and the line break, 10 in
    // all, so the appends need no further allocation.
    line.reserve(message.size() + name_.size() + 16);
    line.append(level_name(level)).append(":").append(name_).append(":").append(message).append("\n");
    const char* data = line.data();
    std::size_t left = line.size();
    while (left > 0) {
        const ssize_t written = ::write(STDERR_FILENO, data, left);
        if (written < 0) {
            if (errno == EINTR) continue;
            // The rest of the line is dropped, as a failed log write has nowhere to be reported.
            return;
        }
        data += written;
        left -= static_cast<std::size_t>(written);
    }
}

std::string quoted(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out.push_back('\'');
    for (const char ch : text) {
        // Where char is signed, UTF-8 bytes from 0x80 up are negative and would pass a plain
        // "below 0x20" test; as unsigned values they are copied unchanged.
        const auto byte = static_cast<unsigned char>(ch);
        switch (ch) {
            case '\'':
                out.append("\\'");
                break;
            case '\\':
                out.append("\\\\");
                break;
            case '\n':
                out.append("\\n");
                break;
            case '\r':
                out.append("\\r");
                break;
            case '\t':
                out.append("\\t");
                break;
            default:
                if (byte < 0x20 || byte == 0x7f) {
                    out.append(fmt::format("\\x{:02x}", byte));
                } else {
                    out.push_back(ch);
                }
        }
    }
    out.push_back('\'');
    return out;
}

}  // namespace nembrel::log
