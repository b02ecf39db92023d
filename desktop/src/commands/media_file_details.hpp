// media_file_details.hpp — the name and size of a file the user picked or dropped.
#pragma once
#include "framework/result.hpp"

#include <boost/json/value.hpp>

#include <cstdint>
#include <string>
#include <string_view>

namespace shell {

struct MediaFileDetails {
    std::string path;        // exactly as the page sent it
    std::string name;        // its last component, invalid UTF-8 shown as U+FFFD
    std::uint64_t size = 0;  // of the file a symbolic link leads to
};

// Reads the file status of `path` (links followed); the file itself is not opened.
framework::Result<MediaFileDetails> read_media_file_details(std::string_view path);

// {"path": …, "name": …, "size": …} in this member order.
boost::json::value to_json(const MediaFileDetails& details);

}  // namespace shell
