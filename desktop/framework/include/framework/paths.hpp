// paths.hpp — where the application's per-user data and its installed resources are on Linux.
#pragma once

#include "framework/result.hpp"

#include <filesystem>
#include <string_view>

namespace framework {

// $XDG_DATA_HOME when it holds an absolute path, else $HOME/.local/share, joined with `identifier`.
// Fails when neither gives an absolute directory.
Result<std::filesystem::path> resolve_app_data_dir(std::string_view identifier);

// The folder of the installed application's resources, named `product_folder`: the first of these
// that applies:
//   1. the executable's own folder, when it runs from its CMake build tree (a CMakeFiles folder
//      beside it);
//   2. ../lib/<product_folder> from the executable's folder, when that folder exists;
//   3. $APPDIR/usr/lib/<product_folder>, when APPDIR is set (a portable application image);
//   4. /usr/lib/<product_folder>.
// Fails only when the executable's own path cannot be read.
Result<std::filesystem::path> resolve_resource_dir(std::string_view product_folder);

// The folder that holds the running executable (from /proc/self/exe).
Result<std::filesystem::path> executable_dir();

}  // namespace framework
