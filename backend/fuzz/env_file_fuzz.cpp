// Any text as a .env file: no crash, and every key read back is lower case, non-empty and one line.
#include "nembrel/config.hpp"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    for (const auto& [key, value] : nembrel::parse_env_text(text)) {
        if (key.empty() || key.find('\n') != std::string::npos || key.find('=') != std::string::npos)
            std::abort();
        for (const char ch : key) {
            if (ch >= 'A' && ch <= 'Z') std::abort();
        }
    }
    return 0;
}
