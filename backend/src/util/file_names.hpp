// file_names.hpp — the parts of a file name: last component, last suffix and stem.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace nembrel::file_names {

// The last "/"-separated component of `path`, skipping empty and "." components; empty when none is left.
// A backslash is an ordinary character.
std::string_view last_component(std::string_view path);

// From the last "." to the end, unless that dot is the first or the last character; else empty.
std::string_view last_suffix(std::string_view name);

// `name` without its last suffix.
std::string_view stem(std::string_view name);

// The last suffix of the file name of `path`, lower-cased, for comparing against the suffix sets.
std::string lower_suffix(const std::filesystem::path& path);

// `path` with the last suffix of its file name replaced by `suffix` (appended when it has none), in the
// same directory.
std::filesystem::path with_suffix(const std::filesystem::path& path, std::string_view suffix);

}  // namespace nembrel::file_names
