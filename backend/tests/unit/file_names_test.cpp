/*
 * Pins down how a path is cut into last component, stem and suffix, and how a suffix is swapped or
 * lowered, mostly through tables of input and expected text.
 */
#include "util/file_names.hpp"

#include <gtest/gtest.h>

namespace nembrel::file_names {
namespace {

// A dot in first or last place starts no suffix, so ".." is all stem. In "a..mp3" the last dot is
// at index 2, which leaves the stem "a.".
TEST(FileNames, SuffixRunsFromTheLastDotUnlessItIsFirstOrLast) {
    const struct {
        const char* name;
        const char* suffix;
        const char* stem;
    } cases[] = {
        {"clip.mp4", ".mp4", "clip"},
        {"archive.tar.gz", ".gz", "archive.tar"},
        {"a..mp3", ".mp3", "a."},
        {".bashrc", "", ".bashrc"},
        {"trailing.", "", "trailing."},
        {"README", "", "README"},
        {"..", "", ".."},
        {"", "", ""},
        {".hidden.txt", ".txt", ".hidden"},
        {"x.Y", ".Y", "x"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(last_suffix(c.name), c.suffix) << c.name;
        EXPECT_EQ(stem(c.name), c.stem) << c.name;
    }
}

// Only "." and empty parts are passed over; ".." counts as a component, and a backslash is an
// ordinary character.
TEST(FileNames, LastComponentSkipsEmptyAndDotComponents) {
    const struct {
        const char* path;
        const char* component;
    } cases[] = {
        {"/home/user/talk.mp3", "talk.mp3"},
        {"talk.mp3", "talk.mp3"},
        {"dir/sub/", "sub"},
        {"dir/./", "dir"},
        {"../../etc/passwd", "passwd"},
        {"a/..", ".."},
        {"a\\b.txt", "a\\b.txt"},
        {"/", ""},
        {"./.", ""},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(last_component(c.path), c.component) << c.path;
}

// Only the last suffix is swapped, so "a.b.c" becomes "a.b.txt"; a name without one gets it
// appended.
TEST(FileNames, SuffixReplacementStaysInTheFolder) {
    EXPECT_EQ(with_suffix("/media/Lecture.MKV", ".mp3"), std::filesystem::path("/media/Lecture.mp3"));
    EXPECT_EQ(with_suffix("/media/README", ".txt"), std::filesystem::path("/media/README.txt"));
    EXPECT_EQ(with_suffix("/media/.hidden", ".txt"), std::filesystem::path("/media/.hidden.txt"));
    EXPECT_EQ(with_suffix("a.b.c", ".txt"), std::filesystem::path("a.b.txt"));
    EXPECT_EQ(lower_suffix("/media/Talk.WEBM"), ".webm");
}

}  // namespace
}  // namespace nembrel::file_names
