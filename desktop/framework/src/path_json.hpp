// path_json.hpp — file paths as JSON text for the page. Internal to the framework.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace framework::detail {

// `path` as a JSON string. Linux names are bytes: each byte that is not part of valid UTF-8 becomes the
// lone surrogate U+DC00 + byte ("\udce9" for 0xE9), so the page holds every path exactly and can tell
// such names apart, while nothing that parses JSON strictly turns one back into a different file.
std::string path_json(std::string_view path);

// The paths as a JSON array of path_json strings.
std::string paths_json(const std::vector<std::string>& paths);

}  // namespace framework::detail
