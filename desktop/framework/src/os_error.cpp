#include "framework/os_error.hpp"

#include <fmt/format.h>

#include <cstring>

namespace framework {

std::string os_error_text(int error_number) {
    char buffer[256];
    // The GNU strerror_r returns the message, which may or may not live in `buffer`; unlike strerror it
    // is safe on any thread.
    const char* message = strerror_r(error_number, buffer, sizeof buffer);
    return fmt::format("{} (os error {})", message, error_number);
}

}  // namespace framework
