/*
 * Removes the partial files that ended runs left behind, then opens the record for the present
 * run. start_run_record resolves the temporary directory, gives RunRecord::sweep a name check and
 * a reporting callback, and collects the paths that were removed. Those paths go into the new
 * record, so the sweep must finish before it is filled. The name check looks only at the path's
 * text and never at the disk.
 */
#include "nembrel/work_files.hpp"

#include "util/logging.hpp"
#include "util/new_file.hpp"

#include <system_error>
#include <vector>

namespace nembrel {

namespace fs = std::filesystem;

namespace {

constexpr log::Logger work_files_log("nembrel.main");

// The folder inside the artifacts directory that holds every run's lock and record.
constexpr std::string_view kRunsFolder = "runs";

// is_work_file_name compares parent directories by their text, so symbolic links are resolved here
// first. Any failure gives an empty path, which switches off the temporary-directory rule and
// leaves only the hidden partial names matching.
fs::path resolved_temp_dir() {
    std::error_code error;
    fs::path temp = fs::temp_directory_path(error);
    if (error) return {};
    fs::path resolved = fs::canonical(temp, error);
    return error ? fs::path{} : resolved;
}

void report(const RunRecord::Leftover& leftover) {
    using Outcome = RunRecord::Outcome;
    switch (leftover.outcome) {
        case Outcome::removed:
            work_files_log.info("Removed a file an ended run left: run={} path={}", leftover.run,
                                log::quoted(leftover.path.native()));
            break;
        case Outcome::absent:
            break;
        case Outcome::refused:
            work_files_log.warning(
                "Kept a file that an ended run's record names but the service never makes: run={} path={}",
                leftover.run, log::quoted(leftover.path.native()));
            break;
        case Outcome::failed:
            work_files_log.warning("Could not remove a file an ended run left: run={} path={} error={}",
                                   leftover.run, log::quoted(leftover.path.native()),
                                   leftover.error.message());
            break;
    }
}

}  // namespace

bool is_work_file_name(const fs::path& path, const fs::path& temp_dir) {
    const std::string name = path.filename().native();
    if (NewFile::is_beside_name(name, kPartialMp3Suffix) ||
        NewFile::is_beside_name(name, kPartialTextSuffix)) {
        return true;
    }
    // The empty test matters because a bare file name also has an empty parent path and would
    // otherwise equal an empty temp_dir.
    if (temp_dir.empty() || path.parent_path() != temp_dir) return false;
    // The two prefixes cannot be confused, since the length must fit exactly: 8 + 16 + 4 = 28
    // bytes for a temporary MP3, 14 + 16 + 4 = 34 for a chunk.
    return NewFile::is_unique_name(name, kTemporaryMp3Prefix, kMp3Suffix) ||
           NewFile::is_unique_name(name, kChunkPrefix, kMp3Suffix);
}

std::unique_ptr<RunRecord> start_run_record(const Settings& settings) {
    const fs::path folder = settings.artifacts_dir / kRunsFolder;
    const fs::path temp_dir = resolved_temp_dir();
    std::vector<fs::path> removed;
    RunRecord::sweep(
        folder, [&temp_dir](const fs::path& path) { return is_work_file_name(path, temp_dir); },
        [&removed](const RunRecord::Leftover& leftover) {
            report(leftover);
            if (leftover.outcome == RunRecord::Outcome::removed) removed.push_back(leftover.path);
        });
    try {
        auto record = std::make_unique<RunRecord>(folder, work_files_log);
        // A tool of an ended run may still be starting and create its output only after the removal. The
        // names stay written down in this run's record, so that the start after this run removes whatever
        // appeared there since.
        for (const auto& path : removed) record->add(path);
        return record;
    } catch (const std::exception& error) {
        work_files_log.warning(
            "Cannot record the files in progress; a killed run's partial files will stay: folder={} error={}",
            folder.native(), error.what());
        return nullptr;
    }
}

}  // namespace nembrel
