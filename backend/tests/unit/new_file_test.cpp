#include "util/new_file.hpp"

#include "support/scratch_dir.hpp"
#include "util/run_record.hpp"
#include "util/scoped_removal.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <set>

namespace nembrel {
namespace {

namespace fs = std::filesystem;
using testing::ScratchDir;
using testing::write_file;

constexpr log::Logger kRemovalLog("nembrel.test");

// Every name the ended runs of `folder` still have written down, whatever became of it.
std::set<fs::path> written_down(const fs::path& folder) {
    std::set<fs::path> names;
    RunRecord::sweep(
        folder, [](const fs::path&) { return true; },
        [&names](const RunRecord::Leftover& leftover) { names.insert(leftover.path); });
    return names;
}

// A folder that holds a file cannot be removed as a file is, so it stands for a file the system will not
// let go.
void make_unremovable(const fs::path& path) {
    fs::remove(path);
    fs::create_directory(path);
    write_file(path / "inside", "x");
}

// A file that is gone no longer needs a later start to remove it; one that could not be removed must stay
// written down, or nothing ever removes it.
TEST(NewFileRemoval, CrossesOutOnlyWhatIsGone) {
    enum class Owner { new_file, scoped_removal };
    const struct {
        const char* name;
        Owner owner;
        bool removable;
    } cases[] = {
        {"a file being made, removed", Owner::new_file, true},
        {"a file being made, not removable", Owner::new_file, false},
        {"a file of a scope, removed", Owner::scoped_removal, true},
        {"a file of a scope, not removable", Owner::scoped_removal, false},
    };
    for (const auto& c : cases) {
        const ScratchDir dir;
        const fs::path folder = dir / "runs";
        const fs::path path = fs::weakly_canonical(dir.path()) / "work.mp3";
        std::optional<RunRecord> record;
        record.emplace(folder, kRemovalLog);

        if (c.owner == Owner::new_file) {
            std::error_code error;
            auto file = NewFile::create(path, error, &*record);
            ASSERT_TRUE(file) << c.name << ": " << error.message();
            if (!c.removable) make_unremovable(path);
        } else {
            record->add(path);
            write_file(path, "x");
            if (!c.removable) make_unremovable(path);
            const ScopedRemoval removal(path, &*record);
        }
        EXPECT_EQ(fs::exists(path), !c.removable) << c.name;

        record.reset();
        const std::set<fs::path> expected = c.removable ? std::set<fs::path>{} : std::set<fs::path>{path};
        EXPECT_EQ(written_down(folder), expected) << c.name;
    }
}

}  // namespace
}  // namespace nembrel
