// path_text.hpp — how the shell's messages show paths and system errors.
#pragma once
#include "framework/os_error.hpp"

#include <filesystem>
#include <string>
#include <string_view>

namespace shell {

// The bytes as UTF-8 text, each maximal invalid sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);

// A path as text for messages (its native bytes through lossy_utf8).
inline std::string path_text(const std::filesystem::path& path) {
    return lossy_utf8(path.native());
}

// System errors read as the framework writes them: the system's message and " (os error N)".
using framework::os_error_text;

}  // namespace shell
