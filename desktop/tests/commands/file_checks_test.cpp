// resolve_output_file and read_media_file_details on a tree of real files, links, a socket and a
// FIFO, made for each run in a temporary folder.
#include "commands/media_file_details.hpp"
#include "commands/output_files.hpp"
#include "framework/utf8_text.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <boost/json/serialize.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

namespace {

// Checks how two lookups judge file paths: one must hand back the canonical path of an existing
// .txt or .mp3 regular file, the other the path as it was sent, with a display name and a size.
// The fixture builds a fresh tree for each of its tests and makes the root the working directory,
// so absolute and relative spellings reach the same entries. The tests walk tables of sent paths
// with the exact value or error text expected. A last test, which needs no tree, pins how invalid
// UTF-8 is replaced.
void write_file(const fs::path& path, std::size_t size) {
    std::ofstream(path, std::ios::binary) << std::string(size, 'x');
}

class FileChecks : public ::testing::Test {
  protected:
    // Builds entries whose name, type and link target disagree in turn. The tables below depend on
    // the exact names and sizes given here, so a change to either has to be made in both places.
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "nembrel-file-checks-XXXXXX").string();
        // mkdtemp writes the unique ending over the six X inside the string's own buffer, so
        // pattern holds the real folder name afterwards.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        // The tests expect canonical paths built from root_. Were the temporary folder itself
        // reached through a link, an unresolved root would make those comparisons fail.
        root_ = fs::canonical(pattern);
        previous_cwd_ = fs::current_path();
        // notes.txt is a directory: its name passes the extension check, so the refusal has to
        // come from its type.
        fs::create_directories(root_ / "home/user/notes.txt");
        fs::create_directories(root_ / "data/out");
        fs::create_directories(root_ / "data/raw");
        // One name is split into two literals because a hex escape takes in the hex digits that
        // follow it, and the d of d.mp3 would become part of \xff.
        for (const char* name : {"Talk.TXT", "talk.Mp3", "talk.txt.bak", "talk", ".mp3", "talk.",
                                 "talk.tar.mp3", "a.mp3", "b.mp3", "caf\xe9.txt", "caf\xe9.bin",
                                 "b\xff"
                                 "d.mp3"})
            write_file(root_ / "home/user" / name, 3);
        // The sizes 3, 5, 7 and 4096 differ so that a reported size tells which file was measured.
        write_file(root_ / "data/out/result.bin", 5);
        write_file(root_ / "data/out/x.mp3", 7);
        write_file(root_ / "data/raw/0001.mp4", 4096);
        fs::create_symlink(root_ / "data/out/result.bin", root_ / "home/user/result.txt");
        // A relative target is resolved from the folder that holds the link: from home/user,
        // ../../data/out/x.mp3 leads to data/out/x.mp3 under the root.
        fs::create_symlink("../../data/out/x.mp3", root_ / "home/user/latest.txt");
        fs::create_symlink(root_ / "data/raw/0001.mp4", root_ / "home/user/clip.mp4");
        fs::create_symlink(root_ / "home/user/gone.mp3", root_ / "home/user/dangling.mp3");
        // Opening a FIFO for reading blocks until a writer comes, so a check that opened the path
        // before looking at its type would hang on this entry.
        ASSERT_EQ(mkfifo((root_ / "home/user/pipe.txt").c_str(), 0600), 0);
        make_socket(root_ / "home/user/socket.mp3");
        fs::current_path(root_);
    }

    // Leaves the tree before deleting it, since the working directory is inside it. remove_all
    // deletes links themselves and does not follow them.
    void TearDown() override {
        fs::current_path(previous_cwd_);
        if (socket_fd_ >= 0) close(socket_fd_);
        fs::remove_all(root_);
    }

    // bind alone creates the socket's entry in the file system; nothing has to listen on it. The
    // descriptor stays open until TearDown.
    void make_socket(const fs::path& path) {
        socket_fd_ = socket(AF_UNIX, SOCK_STREAM, 0);
        ASSERT_GE(socket_fd_, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The strict comparison leaves room for the terminating zero that the zeroed structure
        // already holds. On Linux the field has 108 bytes, so a path may have up to 107, which
        // limits how deep the temporary folder can lie.
        ASSERT_LT(path.native().size(), sizeof address.sun_path);
        std::copy(path.native().begin(), path.native().end(), address.sun_path);
        ASSERT_EQ(bind(socket_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    }

    // The argument must not begin with a slash: joining an absolute path would drop root_ and
    // point outside the tree.
    std::string at(const std::string& relative) const { return (root_ / relative).string(); }

    fs::path root_;
    fs::path previous_cwd_;
    int socket_fd_ = -1;
};

// Links are resolved before the extension is judged: latest.txt is accepted as x.mp3, while
// result.txt is refused under the name of its target, result.bin. A path that cannot be resolved
// is reported as it was sent, relative or not.
TEST_F(FileChecks, ResolvesOnlyExistingTxtAndMp3RegularFiles) {
    const std::string user = at("home/user");
    // The explicit length keeps the bytes after the embedded zero: 15 for home/user/a.mp3, one
    // zero and 4 for .txt make 20. Cut at the zero, the path would name an existing file and be
    // accepted.
    const std::string nul_path("home/user/a.mp3\0.txt", 20);
    const struct {
        std::string sent;
        std::string canonical;  // empty: fails with `error`
        std::string error;
    } cases[] = {
        {user + "/Talk.TXT", user + "/Talk.TXT", ""},
        {user + "/talk.Mp3", user + "/talk.Mp3", ""},
        {user + "/talk.tar.mp3", user + "/talk.tar.mp3", ""},
        {"home/user/Talk.TXT", user + "/Talk.TXT", ""},
        {"./home/../home/user/./notes.txt/../a.mp3", user + "/a.mp3", ""},
        {user + "/latest.txt", at("data/out/x.mp3"), ""},
        {user + "/caf\xe9.txt", user + "/caf\xe9.txt", ""},
        {user + "/talk.txt.bak", "", "Unsupported output file: " + user + "/talk.txt.bak"},
        {user + "/talk", "", "Unsupported output file: " + user + "/talk"},
        {user + "/.mp3", "", "Unsupported output file: " + user + "/.mp3"},
        {user + "/talk.", "", "Unsupported output file: " + user + "/talk."},
        {user + "/result.txt", "", "Unsupported output file: " + at("data/out/result.bin")},
        {user + "/caf\xe9.bin", "", "Unsupported output file: " + user + "/caf\xef\xbf\xbd.bin"},
        {user + "/notes.txt", "", "Output path is not a file: " + user + "/notes.txt"},
        {user + "/pipe.txt", "", "Output path is not a file: " + user + "/pipe.txt"},
        {user + "/socket.mp3", "", "Output path is not a file: " + user + "/socket.mp3"},
        {user + "/gone.txt", "",
         "Cannot find output file " + user + "/gone.txt: No such file or directory (os error 2)"},
        {"home/user/gone.txt", "",
         "Cannot find output file home/user/gone.txt: No such file or directory (os error 2)"},
        {user + "/dangling.mp3", "",
         "Cannot find output file " + user + "/dangling.mp3: No such file or directory (os error 2)"},
        {user + "/Talk.TXT/x.txt", "",
         "Cannot find output file " + user + "/Talk.TXT/x.txt: Not a directory (os error 20)"},
        {"", "", "Cannot find output file : No such file or directory (os error 2)"},
        {user + "/gone\xff.txt", "",
         "Cannot find output file " + user + "/gone\xef\xbf\xbd.txt: No such file or directory (os error 2)"},
        {nul_path, "", "Cannot find output file " + nul_path + ": Invalid argument (os error 22)"},
    };
    for (const auto& c : cases) {
        const auto resolved = shell::resolve_output_file(c.sent);
        if (c.canonical.empty()) {
            // A fatal check, so that the next line reads an error only from a result that has one.
            ASSERT_FALSE(resolved.ok()) << c.sent;
            EXPECT_EQ(resolved.error(), c.error) << c.sent;
        } else {
            ASSERT_TRUE(resolved.ok()) << c.sent << ": " << resolved.error();
            EXPECT_EQ(resolved.value(), fs::path(c.canonical)) << c.sent;
        }
    }
}

// The first call proves the path was good, so both failures come from the deletion and not from an
// earlier answer being reused.
TEST_F(FileChecks, FileThatVanishesIsNotFound) {
    const std::string path = at("home/user/b.mp3");
    ASSERT_TRUE(shell::resolve_output_file(path).ok());
    fs::remove(path);
    EXPECT_EQ(shell::resolve_output_file(path).error(),
              "Cannot find output file " + path + ": No such file or directory (os error 2)");
    EXPECT_EQ(shell::read_media_file_details(path).error(),
              "Cannot read " + path + ": No such file or directory (os error 2)");
}

// Unlike resolve_output_file, this lookup accepts other extensions and keeps the path as sent. For
// clip.mp4 the name is the link's, but the size, 4096, is that of the file it leads to.
TEST_F(FileChecks, ReadsNameAndSizeOfRegularFiles) {
    const std::string user = at("home/user");
    const struct {
        std::string sent;
        std::string json;  // empty: fails with `error`
        std::string error;
    } cases[] = {
        {user + "/a.mp3", R"({"path":")" + user + R"(/a.mp3","name":"a.mp3","size":3})", ""},
        {"home/user/a.mp3", R"({"path":"home/user/a.mp3","name":"a.mp3","size":3})", ""},
        {"./home/user/../user/a.mp3", R"({"path":"./home/user/../user/a.mp3","name":"a.mp3","size":3})", ""},
        {"home/user/clip.mp4", R"({"path":"home/user/clip.mp4","name":"clip.mp4","size":4096})", ""},
        {"home/user/talk.txt.bak", R"({"path":"home/user/talk.txt.bak","name":"talk.txt.bak","size":3})", ""},
        {user + "/notes.txt", "", "Not a file: " + user + "/notes.txt"},
        {"home/user/pipe.txt", "", "Not a file: home/user/pipe.txt"},
        {"home/user/socket.mp3", "", "Not a file: home/user/socket.mp3"},
        {"home/user/..", "", "Not a file: home/user/.."},
        {"/", "", "Not a file: /"},
        {"home/user/gone.mp3", "", "Cannot read home/user/gone.mp3: No such file or directory (os error 2)"},
        {"home/user/dangling.mp3", "",
         "Cannot read home/user/dangling.mp3: No such file or directory (os error 2)"},
        {"home/user/a.mp3/", "", "Cannot read home/user/a.mp3/: Not a directory (os error 20)"},
        {"", "", "Cannot read : No such file or directory (os error 2)"},
    };
    for (const auto& c : cases) {
        const auto details = shell::read_media_file_details(c.sent);
        if (!c.error.empty()) {
            ASSERT_FALSE(details.ok()) << c.sent;
            EXPECT_EQ(details.error(), c.error) << c.sent;
        } else if (!c.json.empty()) {
            ASSERT_TRUE(details.ok()) << c.sent << ": " << details.error();
            // The serialized text is compared whole, so the member order path, name, size is part
            // of what is checked.
            EXPECT_EQ(boost::json::serialize(shell::to_json(details.value())), c.json) << c.sent;
        }
    }
    // The name, not the path, is made valid text.
    const auto odd = shell::read_media_file_details(
        "home/user/b\xff"
        "d.mp3");
    ASSERT_TRUE(odd.ok());
    EXPECT_EQ(odd.value().path,
              "home/user/b\xff"
              "d.mp3");
    EXPECT_EQ(odd.value().name,
              "b\xef\xbf\xbd"
              "d.mp3");
}

// Bytes that begin a valid sequence but are cut short become one U+FFFD together: E2 82 before z
// gives one. A byte that cannot belong to what precedes it counts alone: ED allows only 80 to 9F
// next, so ED A0 80 gives three.
TEST(PathText, ReplacesEachInvalidSequenceOnce) {
    const struct {
        std::string bytes;
        std::string text;
    } cases[] = {
        {"plain/ascii.txt", "plain/ascii.txt"},
        {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xa4", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xa4"},
        {"a\xffz", "a\xef\xbf\xbdz"},
        {"a\xe2\x82z", "a\xef\xbf\xbdz"},                          // a cut-off sequence is one replacement
        {"\xc0\xaf", "\xef\xbf\xbd\xef\xbf\xbd"},                  // overlong forms are never valid
        {"\xed\xa0\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},  // nor surrogates
        {"\xf4\x90\x80\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},  // nor above U+10FFFF
        {"end\xf0\x9f", "end\xef\xbf\xbd"},
    };
    for (const auto& c : cases) EXPECT_EQ(framework::lossy_utf8(c.bytes), c.text) << c.bytes;
}

}  // namespace
