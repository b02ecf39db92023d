/*
 * Checks how a page request becomes an embedded file: the URI path is first normalised to an asset
 * path, then looked up with fallbacks, and the result carries the bytes, the content type and, for
 * the document, a security policy. Served bytes are compared with the fixture page's files on
 * disk, so the embedded copy and that folder have to match.
 */
#include "framework/asset_protocol.hpp"
#include "framework/csp.hpp"
#include "generated_assets.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

namespace {

// Binary mode keeps the bytes unchanged for the comparison. A file that cannot be opened yields an
// empty string, not an error.
std::string fixture_file(const std::string& relative) {
    std::ifstream in(std::string(NEMBREL_FIXTURE_PAGE) + relative, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Only one trailing slash is dropped, so "/x//" becomes "/x/". Percent sequences that are not
// valid hex stay as written, and an empty path means the document.
TEST(RequestAssetPath, DropsQueryAndSlashThenDecodes) {
    const struct {
        const char* uri_path;
        const char* path;
    } cases[] = {
        {"", "/index.html"},
        {"/", "/index.html"},
        {"/assets/app.js?v=3#top", "/assets/app.js"},
        {"/assets/", "/assets"},
        {"/%69ndex%2Ehtml", "/index.html"},
        {"/a%20b", "/a b"},
        {"/bad%zzescape%", "/bad%zzescape%"},
        {"index.html", "/index.html"},
        {"/x//", "/x/"},
    };
    for (const auto& c : cases) EXPECT_EQ(framework::request_asset_path(c.uri_path), c.path) << c.uri_path;
}

TEST(ServeAsset, TriesThePathThenHtmlThenIndexThenTheDocument) {
    framework::AssetTable table(app_config::embedded_assets());
    const struct {
        const char* request;
        const char* served;
    } cases[] = {
        {"/index.html", "/index.html"},
        {"/assets/app.js", "/assets/app.js"},
        {"/inline", "/inline.html"},
        {"/nested", "/nested/index.html"},
        {"/nowhere", "/index.html"},
        {"/assets", "/index.html"},
        {"/assets/missing.css", "/index.html"},
        {"/ASSETS/APP.JS", "/index.html"},
        {"/../../etc/passwd", "/index.html"},
        {"/assets/../index.html", "/index.html"},
    };
    for (const auto& c : cases) {
        auto served = framework::serve_asset(table, "default-src 'self'", c.request);
        ASSERT_TRUE(served) << c.request;
        // The path names the file that was found, not the one requested: "/nested" reports
        // "/nested/index.html", and a miss reports "/index.html".
        EXPECT_EQ(served->path, c.served) << c.request;
        EXPECT_EQ(served->bytes, fixture_file(c.served)) << c.request;
    }
}

TEST(ServeAsset, PolicyAndTypeFollowTheServedFile) {
    framework::AssetTable table(app_config::embedded_assets());
    auto document = framework::serve_asset(table, "default-src 'self'", framework::request_asset_path("/"));
    ASSERT_TRUE(document);
    EXPECT_EQ(document->content_type, "text/html");
    EXPECT_EQ(document->content_security_policy,
              framework::assemble_csp("default-src 'self'", {}, table.csp_hashes("/index.html")));
    // The comparison above uses assemble_csp on both sides; this one checks independently that
    // script hashes were added to a base policy that has no script-src.
    EXPECT_NE(document->content_security_policy->find("script-src 'self' 'sha256-"), std::string::npos);

    const struct {
        const char* path;
        const char* type;
    } files[] = {{"/assets/app.js", "text/javascript"}, {"/assets/style.css", "text/css"}};
    for (const auto& f : files) {
        auto served = framework::serve_asset(table, "default-src 'self'", f.path);
        ASSERT_TRUE(served);
        EXPECT_EQ(served->content_type, f.type);
        EXPECT_FALSE(served->content_security_policy) << f.path;
    }
}

}  // namespace
