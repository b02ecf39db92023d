/*
 * Turns a path sent by the page into the canonical path of an existing .txt or .mp3 regular file,
 * or into the message that refuses it. The path is resolved first; file type and extension are
 * then judged on the resolved name, so a link counts as what it leads to, whatever the link itself
 * is called.
 */
#include "commands/output_files.hpp"

#include "framework/os_error.hpp"
#include "framework/utf8_text.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>
#include <string>

namespace shell {
namespace {

// The text after the last "." of the last component, unless that "." starts the component.
std::string_view extension_of(std::string_view canonical) {
    const std::string_view name = canonical.substr(canonical.rfind('/') + 1);
    const auto dot = name.rfind('.');
    // "/out/talk.final.MP3" gives "MP3"; "/out/.mp3" gives nothing, so it is refused as
    // unsupported.
    if (dot == std::string_view::npos || dot == 0) return {};
    return name.substr(dot + 1);
}

bool is_output_extension(std::string_view extension) {
    std::string lowered(extension);
    for (char& c : lowered) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return lowered == "txt" || lowered == "mp3";
}

}  // namespace

framework::Result<std::filesystem::path> resolve_output_file(std::string_view path) {
    const std::string requested(path);
    // A NUL byte would cut the path short at the system call; no file has such a name.
    const bool has_nul = requested.find('\0') != std::string::npos;
    const std::unique_ptr<char, decltype(&std::free)> resolved(
        has_nul ? nullptr : realpath(requested.c_str(), nullptr), &std::free);
    if (!resolved) {
        // When the path holds a NUL, realpath has not run and errno means nothing here, so EINVAL
        // is given instead. Otherwise errno is read before the formatting below can change it.
        const int error = has_nul ? EINVAL : errno;
        return framework::fail(fmt::format("Cannot find output file {}: {}", framework::lossy_utf8(path),
                                           framework::os_error_text(error)));
    }
    const std::string canonical(resolved.get());

    struct stat status {};
    if (stat(canonical.c_str(), &status) != 0 || !S_ISREG(status.st_mode))
        return framework::fail(
            fmt::format("Output path is not a file: {}", framework::lossy_utf8(canonical)));

    if (!is_output_extension(extension_of(canonical)))
        return framework::fail(fmt::format("Unsupported output file: {}", framework::lossy_utf8(canonical)));
    return std::filesystem::path(canonical);
}

}  // namespace shell
