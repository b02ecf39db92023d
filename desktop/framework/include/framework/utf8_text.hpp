// utf8_text.hpp — bytes that should be UTF-8 (a child's output, a file name) as text for messages.
#pragma once
#include <filesystem>
#include <string>
#include <string_view>

namespace framework {

// The bytes as UTF-8 text, each maximal invalid sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);

// A path as text for messages (its native bytes through lossy_utf8).
inline std::string path_text(const std::filesystem::path& path) {
    return lossy_utf8(path.native());
}

}  // namespace framework
