#include "dropped_uris.hpp"

#include <gio/gio.h>

#include <string_view>

namespace framework::detail {

namespace {

bool is_web_link(const char* uri) {
    g_autofree char* scheme = g_uri_parse_scheme(uri);
    if (!scheme) return true;
    const std::string_view name(scheme);
    if (name == "http" || name == "https") return true;
    return !std::string_view(uri).substr(name.size()).starts_with("://");
}

std::string shown_location(const char* uri) {
    g_autoptr(GUri) parsed =
        g_uri_parse(uri, GUriFlags(G_URI_FLAGS_ENCODED | G_URI_FLAGS_HAS_PASSWORD), nullptr);
    g_autofree char* bare = parsed ? g_uri_to_string_partial(parsed, G_URI_HIDE_PASSWORD) : g_strdup(uri);
    g_autofree char* unescaped = g_uri_unescape_string(bare, nullptr);
    g_autofree char* valid = g_utf8_make_valid(unescaped ? unescaped : bare, -1);
    return valid;
}

}  // namespace

DroppedFiles sort_dropped_uris(const std::vector<std::string>& uris) {
    DroppedFiles sorted;
    for (const std::string& uri : uris) {
        if (is_web_link(uri.c_str())) continue;
        g_autoptr(GFile) file = g_file_new_for_uri(uri.c_str());
        g_autofree char* path = g_file_get_path(file);
        if (path)
            sorted.paths.emplace_back(path);
        else
            sorted.remote.push_back(shown_location(uri.c_str()));
    }
    return sorted;
}

}  // namespace framework::detail
