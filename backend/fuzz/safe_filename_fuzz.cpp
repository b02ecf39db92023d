// Any X-Filename value through the upload's name cleaning: the stored name is one plain component of at
// most 255 bytes (with room for a "-9999" number), never "", "." or "..", and joined onto the uploads
// directory it stays directly inside it.
#include "nembrel/media.hpp"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

namespace {

constexpr std::size_t kNameMax = 255;
constexpr std::size_t kNumberRoom = 5;  // "-9999" added when the name is taken

[[noreturn]] void fail(const char* what, const std::string& name) {
    std::fprintf(stderr, "%s: \"%s\" (%zu bytes)\n", what, name.c_str(), name.size());
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view header(reinterpret_cast<const char*>(data), size);
    const std::string name = nembrel::MediaSourceService::safe_filename(header);

    if (name.empty() || name == "." || name == "..") fail("empty or dot name", name);
    if (name.find('/') != std::string::npos) fail("slash in name", name);
    if (name.find('\0') != std::string::npos) fail("NUL in name", name);
    if (name.size() + kNumberRoom > kNameMax) fail("name too long", name);

    const std::filesystem::path uploads("/srv/artifacts/uploads");
    const std::filesystem::path joined = (uploads / name).lexically_normal();
    if (joined.parent_path() != uploads) fail("name leaves the uploads directory", name);
    if (joined.filename() != name) fail("name changes when joined", name);
    return 0;
}
