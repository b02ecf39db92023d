/*
 * Works out where the application keeps its data, where its executable lies and where its
 * resources are. The answers come from the environment and the file system on each call, with
 * nothing cached and no directory created.
 */
#include "framework/paths.hpp"

#include "framework/os_error.hpp"

#include <cstdlib>
#include <string>
#include <system_error>

namespace framework {

namespace {

// Unset, empty and relative values all give an empty path, so callers need a single check before
// falling back.
std::filesystem::path absolute_env(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') return {};
    std::filesystem::path path(value);
    return path.is_absolute() ? path : std::filesystem::path();
}

}  // namespace

Result<std::filesystem::path> resolve_app_data_dir(std::string_view identifier) {
    std::filesystem::path data_home = absolute_env("XDG_DATA_HOME");
    if (data_home.empty()) {
        const std::filesystem::path home = absolute_env("HOME");
        if (home.empty()) return fail("no absolute XDG_DATA_HOME and no home directory");
        data_home = home / ".local" / "share";
    }
    return data_home / identifier;
}

Result<std::filesystem::path> executable_dir() {
    std::error_code error;
    const std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return fail("cannot read the path of the running executable: " + os_error_text(error.value()));
    return executable.parent_path();
}

Result<std::filesystem::path> resolve_resource_dir(std::string_view product_folder) {
    Result<std::filesystem::path> own_dir = executable_dir();
    if (!own_dir) return own_dir;
    std::error_code ignored;
    // A CMakeFiles folder marks a build tree, where the resources lie next to the executable.
    // Otherwise /opt/x/bin/app looks in /opt/x/lib/<product_folder>, then under APPDIR, then in
    // /usr/lib; the last two are returned without checking that they exist.
    if (std::filesystem::is_directory(own_dir.value() / "CMakeFiles", ignored)) return own_dir;
    const std::filesystem::path beside = own_dir.value().parent_path() / "lib" / product_folder;
    if (std::filesystem::is_directory(beside, ignored)) return beside;
    if (const char* appdir = std::getenv("APPDIR"); appdir != nullptr) {
        return std::filesystem::path(appdir) / "usr" / "lib" / product_folder;
    }
    return std::filesystem::path("/usr/lib") / product_folder;
}

}  // namespace framework
