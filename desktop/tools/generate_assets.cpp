// generate_assets — embeds a page build directory into the shell at build time.
//
//   nembrel_asset_generator <page dir> <icon png> <output .cpp>
//
// Every file of the directory becomes an entry under its path relative to it ("/index.html"), stored as
// a Brotli stream, behind a perfect hash. Script files give the policy hashes that apply to every HTML
// page, inline scripts those of their own page; the icon is decoded to 32x32 RGBA pixels.
#include "framework/app_context.hpp"
#include "framework/asset_hash.hpp"

#include <brotli/encode.h>
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Entry {
    std::string path;
    std::string stored;
};

std::string read_file(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + file.string());
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string brotli(const std::string& plain) {
    std::string out(BrotliEncoderMaxCompressedSize(plain.size()), '\0');
    std::size_t size = out.size();
    if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, plain.size(),
                               reinterpret_cast<const std::uint8_t*>(plain.data()), &size,
                               reinterpret_cast<std::uint8_t*>(out.data())))
        throw std::runtime_error("Brotli compression failed");
    out.resize(size);
    return out;
}

// "'sha256-" + Base64(SHA-256(bytes)) + "'"
std::string sha256_source(const std::string& bytes) {
    g_autoptr(GChecksum) checksum = g_checksum_new(G_CHECKSUM_SHA256);
    g_checksum_update(checksum, reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
    std::uint8_t digest[32];
    gsize length = sizeof digest;
    g_checksum_get_digest(checksum, digest, &length);
    g_autofree char* base64 = g_base64_encode(digest, length);
    return std::string("'sha256-") + base64 + "'";
}

bool has_suffix(const std::string& text, std::string_view suffix) {
    return text.size() >= suffix.size() &&
           text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// The contents of every <script> element without a src attribute that holds something.
std::vector<std::string> inline_scripts(const std::string& html) {
    std::vector<std::string> scripts;
    const std::string folded = lower(html);
    std::size_t at = 0;
    while ((at = folded.find("<script", at)) != std::string::npos) {
        const std::size_t after_name = at + 7;
        if (after_name >= folded.size()) break;
        const char next = folded[after_name];
        if (next != '>' && !std::isspace(static_cast<unsigned char>(next)) && next != '/') {
            at = after_name;
            continue;
        }
        const std::size_t tag_end = folded.find('>', after_name);
        if (tag_end == std::string::npos) break;
        const std::string attributes = folded.substr(after_name, tag_end - after_name);
        const std::size_t close = folded.find("</script", tag_end + 1);
        if (close == std::string::npos) break;
        bool has_src = false;
        for (std::size_t s = attributes.find("src"); s != std::string::npos;
             s = attributes.find("src", s + 3)) {
            const bool starts = s == 0 || std::isspace(static_cast<unsigned char>(attributes[s - 1]));
            std::size_t e = s + 3;
            while (e < attributes.size() && std::isspace(static_cast<unsigned char>(attributes[e]))) ++e;
            if (starts && e < attributes.size() && attributes[e] == '=') has_src = true;
        }
        std::string content = html.substr(tag_end + 1, close - tag_end - 1);
        if (!has_src && !content.empty()) scripts.push_back(std::move(content));
        at = close + 8;
    }
    return scripts;
}

std::string c_literal(std::string_view text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c >= 0x7f) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\%03o", c);
            out += escape;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

void write_bytes(std::ostream& out, const std::string& name, const std::string& bytes) {
    out << "alignas(16) const std::uint8_t " << name << "[] = {";
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i % 24 == 0) out << "\n    ";
        out << static_cast<unsigned>(static_cast<unsigned char>(bytes[i])) << ',';
    }
    out << "\n};\n";
}

std::string decode_icon(const fs::path& png) {
    g_autoptr(GError) error = nullptr;
    g_autoptr(GdkPixbuf) loaded = gdk_pixbuf_new_from_file(png.c_str(), &error);
    if (!loaded) throw std::runtime_error("cannot decode " + png.string() + ": " + error->message);
    const int side = static_cast<int>(framework::kWindowIconSide);
    if (gdk_pixbuf_get_width(loaded) != side || gdk_pixbuf_get_height(loaded) != side)
        throw std::runtime_error(png.string() + " is not 32x32 pixels");
    g_autoptr(GdkPixbuf) rgba = gdk_pixbuf_add_alpha(loaded, FALSE, 0, 0, 0);
    const guchar* pixels = gdk_pixbuf_read_pixels(rgba);
    const int stride = gdk_pixbuf_get_rowstride(rgba);
    std::string out;
    for (int y = 0; y < side; ++y)
        out.append(reinterpret_cast<const char*>(pixels + y * stride), static_cast<std::size_t>(side) * 4);
    return out;
}

// Smallest power of two with at least twice as many slots as entries; then the first seed that puts
// every path in a slot of its own.
std::pair<std::uint64_t, std::vector<std::int32_t>> perfect_hash(const std::vector<Entry>& entries) {
    std::size_t slot_count = 1;
    while (slot_count < entries.size() * 2) slot_count *= 2;
    for (std::uint64_t seed = 0;; ++seed) {
        std::vector<std::int32_t> slots(slot_count, -1);
        bool collided = false;
        for (std::size_t i = 0; i < entries.size() && !collided; ++i) {
            auto& slot = slots[framework::asset_slot(entries[i].path, seed, slot_count)];
            collided = slot != -1;
            slot = static_cast<std::int32_t>(i);
        }
        if (!collided) return {seed, slots};
        if (seed > 10'000'000) slot_count *= 2, seed = 0;
    }
}

void generate(const fs::path& page_dir, const fs::path& icon, const fs::path& output) {
    if (!fs::is_directory(page_dir)) throw std::runtime_error(page_dir.string() + " is not a directory");
    std::vector<fs::path> files;
    for (const auto& item : fs::recursive_directory_iterator(page_dir))
        if (item.is_regular_file()) files.push_back(item.path());
    std::sort(files.begin(), files.end());

    std::vector<Entry> entries;
    std::vector<std::string> script_hashes;
    std::map<std::string, std::vector<std::string>> inline_hashes;
    for (const auto& file : files) {
        const std::string path = std::string("/").append(fs::relative(file, page_dir).generic_string());
        const std::string plain = read_file(file);
        if (has_suffix(path, ".js") || has_suffix(path, ".mjs"))
            script_hashes.push_back(sha256_source(plain));
        if (has_suffix(path, ".html")) {
            auto& hashes = inline_hashes[path];
            for (const auto& script : inline_scripts(plain)) hashes.push_back(sha256_source(script));
        }
        entries.push_back({path, brotli(plain)});
    }
    const auto [seed, slots] = perfect_hash(entries);

    std::ostringstream out;
    out << "// Generated by nembrel_asset_generator from " << page_dir.generic_string() << "; do not edit.\n"
        << "#include \"generated_assets.hpp\"\n\n#include <algorithm>\n#include <cstdint>\n#include "
           "<iterator>\n#include <string_view>\n\n"
        << "namespace app_config {\n\nnamespace {\n\n";
    for (std::size_t i = 0; i < entries.size(); ++i)
        write_bytes(out, "stored_" + std::to_string(i), entries[i].stored);
    out << "\nconst framework::StoredAsset entries[] = {\n";
    for (std::size_t i = 0; i < entries.size(); ++i)
        out << "    {" << c_literal(entries[i].path) << ", stored_" << i << "},\n";
    if (entries.empty()) out << "    {\"\", {}},\n";
    out << "};\n\nconst std::int32_t slots[] = {";
    for (auto slot : slots) out << slot << ',';
    out << "};\n\nconst std::string_view script_hashes[] = {";
    for (const auto& hash : script_hashes) out << c_literal(hash) << ',';
    if (script_hashes.empty()) out << "\"\"";
    out << "};\n\n";
    std::size_t page = 0;
    for (const auto& [path, hashes] : inline_hashes) {
        out << "const std::string_view inline_" << page++ << "[] = {";
        for (const auto& hash : hashes) out << c_literal(hash) << ',';
        if (hashes.empty()) out << "\"\"";
        out << "};\n";
    }
    out << "\nconst framework::PageScriptHashes pages[] = {\n";
    page = 0;
    for (const auto& [path, hashes] : inline_hashes)
        out << "    {" << c_literal(path) << ", std::span(inline_" << page++ << ", " << hashes.size()
            << ")},\n";
    if (inline_hashes.empty()) out << "    {\"\", {}},\n";
    out << "};\n\n";
    write_bytes(out, "icon_pixels", decode_icon(icon));
    out << "\n}  // namespace\n\n"
        << "const framework::AssetData& embedded_assets() {\n"
        << "    static const framework::AssetData data{\n"
        << "        std::span(entries, " << entries.size() << "), slots, " << seed << "ULL,\n"
        << "        std::span(script_hashes, " << script_hashes.size() << "), std::span(pages, "
        << inline_hashes.size() << ")};\n"
        << "    return data;\n}\n\n"
        << "const framework::WindowIcon& embedded_window_icon() {\n"
        << "    static const framework::WindowIcon icon = [] {\n"
        << "        framework::WindowIcon pixels{};\n"
        << "        std::copy(std::begin(icon_pixels), std::end(icon_pixels), pixels.begin());\n"
        << "        return pixels;\n    }();\n    return icon;\n}\n\n"
        << "}  // namespace app_config\n";

    // Written beside the target and renamed, so a failed run never leaves half a table behind.
    const fs::path partial = output.string() + ".partial";
    {
        std::ofstream file(partial, std::ios::binary | std::ios::trunc);
        file << out.str();
        if (!file.flush()) throw std::runtime_error("cannot write " + partial.string());
    }
    fs::rename(partial, output);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::cerr << "usage: " << argv[0] << " <page dir> <icon png> <output .cpp>\n";
        return 2;
    }
    try {
        generate(argv[1], argv[2], argv[3]);
    } catch (const std::exception& error) {
        std::cerr << "nembrel_asset_generator: " << error.what() << '\n';
        return 1;
    }
    return 0;
}
