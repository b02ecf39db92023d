/*
 * Checks which files a sweep removes once a run has ended, going by the names in its record. One
 * test writes the lock and the record by hand to get damaged content; the other uses a real
 * RunRecord, whose held lock marks the run as living until the object is destroyed. Both compare
 * what the sweep reports with what is left on disk.
 */
#include "util/run_record.hpp"

#include "support/scratch_dir.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>

namespace nembrel {
namespace {

namespace fs = std::filesystem;
using testing::ScratchDir;
using namespace std::string_view_literals;

// Must open the record, newline included; without it none of the names are acted on.
constexpr std::string_view kHeader = "nembrel run record 1\n";
constexpr log::Logger kLog("nembrel.test");

// Collects only paths whose removal succeeded; the predicate agrees to every path, so it never
// decides a case.
std::set<fs::path> swept(const fs::path& folder) {
    std::set<fs::path> removed;
    RunRecord::sweep(
        folder, [](const fs::path&) { return true; },
        [&removed](const RunRecord::Leftover& leftover) {
            if (leftover.outcome == RunRecord::Outcome::removed) removed.insert(leftover.path);
        });
    return removed;
}

// A run that ended without a word: its lock file is held by no one.
TEST(RunRecordSweep, ReadsOnlyTheWholeNamesOfARecord) {
    // A name counts only with its closing zero byte: where the last one is missing, a is removed
    // and b stays.
    const struct {
        const char* name;
        bool header;
        std::string_view names;  // after the header; %a and %b stand for the two files' paths
        bool removes_a;
        bool removes_b;
    } cases[] = {
        {"both names", true, "%a\0%b\0"sv, true, true},
        {"the last name cut off", true, "%a\0%b"sv, true, false},
        {"an empty name between", true, "%a\0\0%b\0"sv, true, true},
        {"no header", false, "%a\0%b\0"sv, false, false},
        {"nothing", false, ""sv, false, false},
    };
    for (const auto& c : cases) {
        const ScratchDir dir;
        const fs::path a = dir.write_file("a.mp3", "a");
        const fs::path b = dir.write_file("b.mp3", "b");
        std::string content(c.header ? kHeader : "");
        // Appended as a view with its own length, since a plain C string would end at the first
        // zero byte.
        content.append(c.names);
        for (const auto& [mark, path] : {std::pair{"%a", a}, std::pair{"%b", b}}) {
            if (const auto at = content.find(mark); at != std::string::npos)
                content.replace(at, 2, path.native());
        }
        dir.write_file("runs/7-0123456789abcdef.lock", "");
        dir.write_file("runs/7-0123456789abcdef.record", content);

        std::set<fs::path> expected;
        if (c.removes_a) expected.insert(a);
        if (c.removes_b) expected.insert(b);
        EXPECT_EQ(swept(dir / "runs"), expected) << c.name;
        EXPECT_EQ(fs::exists(a), !c.removes_a) << c.name;
        EXPECT_EQ(fs::exists(b), !c.removes_b) << c.name;
        EXPECT_TRUE(fs::is_empty(dir / "runs")) << c.name << ": the record and the lock go";
    }
}

TEST(RunRecordSweep, LeavesALiveRunAloneAndTakesOverWhatItCouldNotRemove) {
    const ScratchDir dir;
    const fs::path folder = dir / "runs";
    const fs::path first = dir.write_file("first.mp3", "1");
    const fs::path second = dir.write_file("second.mp3", "2");
    std::optional<RunRecord> live;
    live.emplace(folder, kLog);
    live->add(first);
    live->add(second);
    EXPECT_EQ(swept(folder), std::set<fs::path>{}) << "a run whose lock is held lives";
    EXPECT_TRUE(fs::exists(first));

    // Crossing out a name leaves the file itself alone, so only the second is left for a sweep.
    live->forget(first);
    // Destroying the record releases the lock, which turns the run into an ended one.
    live.reset();
    EXPECT_FALSE(fs::is_empty(folder)) << "an orderly end with a file still written down keeps the record";
    EXPECT_EQ(swept(folder), std::set<fs::path>{second});
    EXPECT_TRUE(fs::exists(first));
    EXPECT_TRUE(fs::is_empty(folder));

    live.emplace(folder, kLog);
    live->add(first);
    live->forget(first);
    live.reset();
    EXPECT_TRUE(fs::is_empty(folder)) << "an orderly end with nothing written down leaves nothing";
}

}  // namespace
}  // namespace nembrel
