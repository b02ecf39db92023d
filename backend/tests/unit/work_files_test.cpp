#include "nembrel/work_files.hpp"

#include "support/scratch_dir.hpp"
#include "util/new_file.hpp"

#include <gtest/gtest.h>

#include <string>

namespace nembrel {
namespace {

namespace fs = std::filesystem;
using testing::ScratchDir;

const fs::path kTemp = "/var/tmp/work";
const fs::path kMedia = "/home/user/Music";

// The names the service itself gives, for sources with the names users give theirs.
TEST(WorkFileName, TakesEveryNameTheServiceGivesItsPartialOutputs) {
    const ScratchDir dir;
    const std::string long_stem(300, 'a');
    // A stem cut at 96 bytes falls inside the two bytes of "é" here.
    const std::string cut_letter = std::string(95, 'b') + "\xc3\xa9" + "c";
    const std::string sources[] = {"talk.flac",        ".bashrc",           "README",         "a..b.mkv",
                                   long_stem + ".wav", cut_letter + ".ogg", "line\nbreak.m4a"};
    for (const auto& source : sources) {
        for (const auto suffix : {kPartialMp3Suffix, kPartialTextSuffix}) {
            std::error_code error;
            const auto file = NewFile::beside(dir / source, suffix, error);
            ASSERT_TRUE(file) << source << ": " << error.message();
            EXPECT_TRUE(is_work_file_name(file->path(), kTemp)) << file->path();
        }
    }
    for (const auto prefix : {kTemporaryMp3Prefix, kChunkPrefix}) {
        std::error_code error;
        const auto file = NewFile::create_unique(dir.path(), prefix, kMp3Suffix, error);
        ASSERT_TRUE(file) << error.message();
        EXPECT_TRUE(is_work_file_name(file->path(), dir.path())) << file->path();
    }
}

TEST(WorkFileName, RefusesEveryOtherName) {
    const std::string tag = "0123456789abcdef";
    const struct {
        fs::path path;
        bool taken;
    } cases[] = {
        {kMedia / (".talk." + tag + ".part.mp3"), true},
        {kTemp / (".nembrel-" + tag + "." + tag + ".part.mp3"), true},
        {kTemp / ("nembrel-" + tag + ".mp3"), true},
        {kTemp / ("nembrel-chunk-" + tag + ".mp3"), true},
        {kMedia / "talk.mp3", false},
        {kMedia / "talk.txt", false},
        {kMedia / ("talk." + tag + ".part.mp3"), false},                           // not hidden
        {kMedia / (".talk." + tag + ".part.wav"), false},                          // no suffix of ours
        {kMedia / (".talk." + tag.substr(1) + ".part.txt"), false},                // a tag too short
        {kMedia / (".talk.0123456789ABCDEF.part.txt"), false},                     // not our tag's digits
        {kMedia / (".talk-" + tag + ".part.txt"), false},                          // no dot before the tag
        {kMedia / ("." + std::string(97, 's') + "." + tag + ".part.txt"), false},  // a stem never cut so long
        {kMedia / ("nembrel-" + tag + ".mp3"), false},  // a temporary name outside the temp folder
        {kTemp / "sub" / ("nembrel-chunk-" + tag + ".mp3"), false},  // below it
        {kTemp / ("nembrel-chunk-" + tag + ".mp3.txt"), false},
        {kTemp / ("nembrel-" + tag + "0.mp3"), false},
        {kTemp / "nembrel-chunk-ovKUez.mp3", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_work_file_name(c.path, kTemp), c.taken) << c.path;
}

}  // namespace
}  // namespace nembrel
