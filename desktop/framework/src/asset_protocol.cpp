/*
 * Turns the path of a page request into an asset, its content type and, for HTML, a content
 * security policy. request_asset_path normalises the raw path into the form with a leading slash,
 * and serve_asset then tries that path and its fallbacks against the table. Type and policy follow
 * the candidate that was found, not the path that was asked for.
 */
#include "framework/asset_protocol.hpp"

#include "framework/csp.hpp"

#include <array>
#include <utility>

namespace framework {

namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A "%" that does not start a valid escape is kept as it is.
std::string percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Both digits must exist: "%2F" gives 2 * 16 + 15 = 47, a slash, while a final "%2" is
        // copied through unchanged.
        if (text[i] == '%' && i + 2 < text.size()) {
            const int high = hex_value(text[i + 1]);
            const int low = hex_value(text[i + 2]);
            if (high >= 0 && low >= 0) {
                out += static_cast<char>(high * 16 + low);
                i += 2;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

bool ends_with(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

}  // namespace

// Query and fragment are cut before decoding, so an encoded "%3F" stays part of the name.
// "/docs/?x=1" becomes "/docs", and "/" shrinks to nothing and becomes "/index.html".
std::string request_asset_path(std::string_view uri_path) {
    if (auto cut = uri_path.find_first_of("?#"); cut != std::string_view::npos)
        uri_path = uri_path.substr(0, cut);
    if (ends_with(uri_path, "/")) uri_path.remove_suffix(1);
    std::string path = percent_decode(uri_path);
    if (path.empty()) path = "index.html";
    if (path.front() != '/') path.insert(path.begin(), '/');
    return path;
}

std::string content_type_of(std::string_view path) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 16> kTypes{{
        {".html", "text/html"},
        {".js", "text/javascript"},
        {".mjs", "text/javascript"},
        {".css", "text/css"},
        {".json", "application/json"},
        {".map", "application/json"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
        {".jpg", "image/jpeg"},
        {".webp", "image/webp"},
        {".ico", "image/vnd.microsoft.icon"},
        {".woff", "font/woff"},
        {".woff2", "font/woff2"},
        {".ttf", "font/ttf"},
        {".wasm", "application/wasm"},
        {".txt", "text/plain"},
    }};
    // The comparison is case-sensitive, so "a.PNG" falls through to the generic binary type.
    for (const auto& [suffix, type] : kTypes)
        if (ends_with(path, suffix)) return std::string(type);
    return "application/octet-stream";
}

std::optional<ServedAsset> serve_asset(const AssetTable& assets, std::string_view configured_csp,
                                       std::string_view path) {
    const std::string base(path);
    // For "/about" the order is "/about", "/about.html", "/about/index.html", "/index.html". The
    // last lets an unknown path open the start page, so the result is empty only when that page is
    // missing too.
    for (const std::string& candidate :
         {base, base + ".html", base + "/index.html", std::string("/index.html")}) {
        std::optional<std::string> bytes = assets.get(candidate);
        if (!bytes) continue;
        ServedAsset served{candidate, std::move(*bytes), content_type_of(candidate), std::nullopt};
        if (ends_with(candidate, ".html"))
            served.content_security_policy = assemble_csp(configured_csp, {}, assets.csp_hashes(candidate));
        return served;
    }
    return std::nullopt;
}

}  // namespace framework
