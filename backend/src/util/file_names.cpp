/*
 * Cuts file names into stem and suffix by looking for the last dot. last_suffix holds the rule and
 * the other suffix functions build on it, so they all agree. The string_view results point into
 * the caller's text, which must outlive them.
 */
#include "util/file_names.hpp"

#include "util/text.hpp"

namespace nembrel::file_names {

std::string_view last_component(std::string_view path) {
    while (!path.empty()) {
        const auto slash = path.rfind('/');
        const std::string_view component = slash == std::string_view::npos ? path : path.substr(slash + 1);
        if (!component.empty() && component != ".") return component;
        if (slash == std::string_view::npos) break;
        // For "a/b/./" the path shrinks to "a/b/." and then "a/b", which yields "b".
        path = path.substr(0, slash);
    }
    return {};
}

std::string_view last_suffix(std::string_view name) {
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size()) return {};
    return name.substr(dot);
}

std::string_view stem(std::string_view name) {
    return name.substr(0, name.size() - last_suffix(name).size());
}

std::string lower_suffix(const std::filesystem::path& path) {
    return text::ascii_lower(last_suffix(path.filename().native()));
}

std::filesystem::path with_suffix(const std::filesystem::path& path, std::string_view suffix) {
    std::string name(stem(path.filename().native()));
    name.append(suffix);
    return path.parent_path() / name;
}

}  // namespace nembrel::file_names
