#include "framework/app_context.hpp"
#include "generated_assets.hpp"

#include <gtest/gtest.h>

#include <brotli/decode.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string run(const std::string& command) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return out;
    char buffer[256];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
    pclose(pipe);
    return out;
}

std::string run_text(const std::string& command) {
    std::string out = run(command);
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

std::string brotli_decode(std::span<const std::uint8_t> stored, std::size_t plain_size) {
    std::string plain(plain_size, '\0');
    std::size_t size = plain.size();
    if (BrotliDecoderDecompress(stored.size(), stored.data(), &size,
                                reinterpret_cast<std::uint8_t*>(plain.data())) !=
        BROTLI_DECODER_RESULT_SUCCESS)
        return "<not brotli>";
    plain.resize(size);
    return plain;
}

TEST(Generator, EmbedsEveryFileOfThePageDirectoryCompressed) {
    const fs::path page = NEMBREL_FIXTURE_PAGE;
    std::set<std::string> on_disk;
    for (const auto& item : fs::recursive_directory_iterator(page))
        if (item.is_regular_file())
            on_disk.insert(std::string("/").append(fs::relative(item.path(), page).generic_string()));

    framework::AssetTable table(app_config::embedded_assets());
    std::set<std::string> embedded;
    for (const auto& [path, stored] : table.entries()) {
        embedded.insert(std::string(path));
        const std::string plain = read_file(page / std::string(path).substr(1));
        EXPECT_EQ(brotli_decode(stored, plain.size()), plain) << path;
        EXPECT_EQ(table.get(path), plain) << path;
    }
    EXPECT_EQ(embedded, on_disk);
}

TEST(Generator, ScriptHashesMatchOpenssl) {
    const fs::path script = fs::path(NEMBREL_FIXTURE_PAGE) / "assets" / "app.js";
    const std::string digest =
        run_text("openssl dgst -sha256 -binary '" + script.string() + "' | openssl base64 -A");
    ASSERT_FALSE(digest.empty());
    framework::AssetTable table(app_config::embedded_assets());
    EXPECT_EQ(table.csp_hashes("/index.html"), std::vector<std::string>{"'sha256-" + digest + "'"});
}

TEST(Generator, InlineScriptsAreHashedPerPage) {
    framework::AssetTable table(app_config::embedded_assets());
    // inline.html holds an external script, an empty one and two with content (one in capitals).
    auto hashes = table.csp_hashes("/inline.html");
    ASSERT_EQ(hashes.size(), 3u);
    const std::string expected =
        run_text("printf %s \"window.inlineRan = true;\" | openssl dgst -sha256 -binary | openssl base64 -A");
    EXPECT_EQ(hashes[2], "'sha256-" + expected + "'");
    EXPECT_EQ(table.csp_hashes("/no-such-page.html").size(), 1u);
}

TEST(Generator, WindowIconIsDecodedToRgba) {
    const auto& icon = app_config::embedded_window_icon();
    const std::string expected = run("convert '" NEMBREL_ICON_PNG "' -depth 8 rgba:-");
    ASSERT_EQ(expected.size(), icon.size());
    EXPECT_TRUE(std::equal(icon.begin(), icon.end(), expected.begin(),
                           [](std::uint8_t a, char b) { return a == static_cast<std::uint8_t>(b); }));
    EXPECT_EQ(icon[3], 0);                         // a transparent corner
    EXPECT_EQ(icon[(16 * 32 + 16) * 4 + 3], 255);  // an opaque middle
}

TEST(AssetTable, LooksUpExactPathsOnly) {
    framework::AssetTable table(app_config::embedded_assets());
    for (const char* absent :
         {"/INDEX.HTML", "index.html", "/index.html/", "/assets", "", "/assets/app.js?x"})
        EXPECT_FALSE(table.get(absent)) << absent;
}

}  // namespace
