#include "dropped_uris.hpp"

#include <gio/gio.h>

#include <string>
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

// The location without the user information's password. GLib's relaxed parser, since a file manager
// offers locations that the strict one refuses (a bare '%') or reads so that part of a password is
// taken for the host (an '@' in it); what neither takes (a port out of range) loses everything up to
// its last '@', as where its user information ends cannot be told, and a path cut short costs less
// than a password shown.
std::string without_password(const char* uri) {
    g_autoptr(GUri) parsed = g_uri_parse(
        uri, GUriFlags(G_URI_FLAGS_PARSE_RELAXED | G_URI_FLAGS_ENCODED | G_URI_FLAGS_HAS_PASSWORD), nullptr);
    if (parsed) {
        g_autofree char* bare = g_uri_to_string_partial(parsed, G_URI_HIDE_PASSWORD);
        return bare;
    }
    std::string text(uri);
    const std::size_t authority = text.find("://") + 3;
    const std::size_t at = text.rfind('@');
    if (at != std::string::npos && at >= authority) text.erase(authority, at + 1 - authority);
    return text;
}

std::string shown_location(const char* uri) {
    const std::string bare = without_password(uri);
    g_autofree char* unescaped = g_uri_unescape_string(bare.c_str(), nullptr);
    g_autofree char* valid = g_utf8_make_valid(unescaped ? unescaped : bare.c_str(), -1);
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
