// output_files.hpp — which paths the page may open or reveal: existing .txt and .mp3 regular files.
#pragma once
#include "framework/result.hpp"

#include <filesystem>
#include <string_view>

namespace shell {

// The canonical path (absolute, every link, "." and ".." resolved; relative to the working
// directory) of an existing regular file whose extension is txt or mp3 in any ASCII letter case,
// or the message that tells the page why not.
framework::Result<std::filesystem::path> resolve_output_file(std::string_view path);

}  // namespace shell
