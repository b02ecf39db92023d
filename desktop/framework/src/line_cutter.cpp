/*
 * Reads a byte stream through a fixed buffer and hands it on line by line, each with its ending,
 * until end of input or a read error. Text left without an ending is delivered in both cases.
 */
#include "framework/line_cutter.hpp"

#include "framework/os_error.hpp"

#include <algorithm>
#include <array>
#include <cerrno>

namespace framework {

Result<void> cut_lines(const ReadBytes& read, const TakeLine& take) {
    std::array<char, kLineBufferSize> buffer;
    std::size_t start = 0;
    std::size_t end = 0;
    std::string line;
    while (true) {
        if (start == end) {
            const ssize_t count = read(buffer.data(), buffer.size());
            if (count < 0 && errno == EINTR) continue;
            if (count <= 0) {
                // Saved first, since `take` may change errno.
                const int error = count < 0 ? errno : 0;
                if (!line.empty()) take(std::move(line));
                if (count == 0) return {};
                return fail(os_error_text(error));
            }
            start = 0;
            end = static_cast<std::size_t>(count);
        }
        const char* first = buffer.data() + start;
        const char* last = buffer.data() + end;
        const char* ending = std::find(first, last, '\n');
        // A '\r' ends a line only when no '\n' is left in the buffer: "10%\r20%\r" gives two
        // lines, "a\rb\n" just one.
        if (ending == last) ending = std::find(first, last, '\r');
        if (ending == last) {
            line.append(first, last);
            start = end;
            continue;
        }
        line.append(first, ending + 1);
        start = static_cast<std::size_t>(ending + 1 - buffer.data());
        take(std::move(line));
        line.clear();
    }
}

}  // namespace framework
