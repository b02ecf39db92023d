#include "dropped_uris.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using framework::detail::DroppedFiles;
using framework::detail::sort_dropped_uris;

TEST(DroppedUris, TakesLocalPathsNamesTheRestAndLeavesLinksOut) {
    const struct {
        const char* uri;
        std::vector<std::string> paths;
        std::vector<std::string> remote;
    } cases[] = {
        {"file:///m/a%20b.wav", {"/m/a b.wav"}, {}},
        {"file:///m/caf%E9.wav", {"/m/caf\xE9.wav"}, {}},
        {"sftp://server/home/me/talk%20one.mp3", {}, {"sftp://server/home/me/talk one.mp3"}},
        {"smb://nas/share/b.wav", {}, {"smb://nas/share/b.wav"}},
        {"mtp://Pixel_7/Internal%20storage/rec.m4a", {}, {"mtp://Pixel_7/Internal storage/rec.m4a"}},
        // What the user reads holds no password and no byte that is not UTF-8.
        {"sftp://me:s3cret@server/x.mp3", {}, {"sftp://me@server/x.mp3"}},
        {"sftp://me:s3cret@server/50%.mp3", {}, {"sftp://me@server/50%.mp3"}},
        {"sftp://me:p@ss@server/x.mp3", {}, {"sftp://me@server/x.mp3"}},
        // Beyond the parser: everything up to the last '@' goes, the user name with the password.
        {"sftp://me:s3cret@server:99999/Talk.wav", {}, {"sftp://server:99999/Talk.wav"}},
        {"sftp://me:s3/cret@server:99999/Talk.wav", {}, {"sftp://server:99999/Talk.wav"}},
        {"sftp://me:s3cret@[::1/x.mp3", {}, {"sftp://[::1/x.mp3"}},
        {"ftp://server/caf%E9.mp3", {}, {"ftp://server/caf\uFFFD.mp3"}},
        {"https://example.com/talk.mp3", {}, {}},
        {"http://example.com/", {}, {}},
        {"mailto:me@example.com", {}, {}},
        {"data:text/plain,hello", {}, {}},
        {"not a uri", {}, {}},
    };
    for (const auto& c : cases) {
        const DroppedFiles sorted = sort_dropped_uris({c.uri});
        EXPECT_EQ(sorted.paths, c.paths) << c.uri;
        EXPECT_EQ(sorted.remote, c.remote) << c.uri;
        EXPECT_EQ(sorted.any(), !c.paths.empty() || !c.remote.empty()) << c.uri;
    }
}

// A network location that GIO mounts locally, as its FUSE mount does, is taken by that local path: a
// scheme of the test's own, registered with GIO, stands for the mounted one.
TEST(DroppedUris, TakesTheLocalPathGioGivesANetworkLocation) {
    GVfs* vfs = g_vfs_get_default();
    ASSERT_TRUE(g_vfs_register_uri_scheme(
        vfs, "mounted",
        [](GVfs*, const char* uri, gpointer) -> GFile* {
            return g_file_new_for_path(
                (std::string("/run/mount") + (uri + std::string("mounted:/").size())).c_str());
        },
        nullptr, nullptr, nullptr, nullptr, nullptr));
    const DroppedFiles sorted =
        sort_dropped_uris({"file:///m/one.wav", "mounted://server/two.wav", "sftp://server/three.wav",
                           "https://example.com/", "file:///m/four.wav"});
    g_vfs_unregister_uri_scheme(vfs, "mounted");
    EXPECT_EQ(sorted.paths,
              (std::vector<std::string>{"/m/one.wav", "/run/mount/server/two.wav", "/m/four.wav"}));
    EXPECT_EQ(sorted.remote, std::vector<std::string>{"sftp://server/three.wav"});
}

}  // namespace
