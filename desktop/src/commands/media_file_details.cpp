#include "commands/media_file_details.hpp"

#include "framework/os_error.hpp"
#include "framework/utf8_text.hpp"

#include <fmt/format.h>
#include <sys/stat.h>
#include <boost/json/object.hpp>

#include <cerrno>
#include <optional>

namespace shell {
namespace {

// The last component that names something, as a path's own parsing sees it: trailing slashes and
// "." components do not count, and a path that ends in ".." or has no component at all has none.
std::optional<std::string_view> last_component(std::string_view path) {
    std::optional<std::string_view> last;
    std::size_t start = 0;
    while (start <= path.size()) {
        auto end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        const std::string_view component = path.substr(start, end - start);
        if (!component.empty() && component != ".") last = component;
        start = end + 1;
    }
    if (last && *last == "..") return std::nullopt;
    return last;
}

}  // namespace

framework::Result<MediaFileDetails> read_media_file_details(std::string_view path) {
    const std::string requested(path);
    const std::string shown = framework::lossy_utf8(path);
    struct stat status {};
    // A NUL byte would cut the path short at the system call; no file has such a name.
    const bool has_nul = requested.find('\0') != std::string::npos;
    if (has_nul || stat(requested.c_str(), &status) != 0) {
        const int error = has_nul ? EINVAL : errno;
        return framework::fail(fmt::format("Cannot read {}: {}", shown, framework::os_error_text(error)));
    }
    if (!S_ISREG(status.st_mode)) return framework::fail(fmt::format("Not a file: {}", shown));
    const auto name = last_component(path);
    if (!name) return framework::fail(fmt::format("File name is missing: {}", shown));
    return MediaFileDetails{requested, framework::lossy_utf8(*name),
                            static_cast<std::uint64_t>(status.st_size)};
}

boost::json::value to_json(const MediaFileDetails& details) {
    boost::json::object record;
    record["path"] = details.path;
    record["name"] = details.name;
    record["size"] = details.size;
    return record;
}

}  // namespace shell
