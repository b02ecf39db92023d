// run_record.hpp — the files one run of the service is making, written down in a folder that every run
// shares, so that a later run can remove what a killed one left behind.
#pragma once

#include "util/logging.hpp"

#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace nembrel {

// Each run holds an exclusive lock on a file of its own in the folder for as long as its process lives; the
// kernel drops the lock when the process ends, however it ends, so a lock that can be taken names a run
// that has ended. Beside the lock lies the run's record: the files it is making, each written down before
// the file is made and crossed out once the file is gone or in its place. The record is replaced whole at
// every change, so a reader never sees half of one.
class RunRecord {
  public:
    enum class Outcome {
        removed,
        absent,   // gone already: put in place or removed before the run ended
        refused,  // not a name `may_remove` allows, reached through a link, or not a regular file of ours
        failed,   // the system refused the removal
    };
    struct Leftover {
        std::string run;
        std::filesystem::path path;
        Outcome outcome;
        std::error_code error;  // for `failed`
    };
    // Whether an ended run's record may have this file removed. A record is a file that whoever can write the
    // folder could have written, so the answer may rest only on the name and the place.
    using MayRemove = std::function<bool(const std::filesystem::path&)>;
    using Report = std::function<void(const Leftover&)>;

    // For every run recorded in `folder` that has ended: removes each file its record names that
    // `may_remove` allows and that is a regular file of this user, reached without a symbolic link; then the
    // run's record and lock. Runs still alive are not touched. `report` hears of every name read.
    static void sweep(const std::filesystem::path& folder, const MayRemove& may_remove, const Report& report);

    // Starts this run's record in `folder`, creating the folder; throws std::system_error when it cannot.
    // Failures to write the record later are logged to `log` and cost only the record.
    RunRecord(const std::filesystem::path& folder, log::Logger log);
    RunRecord(const RunRecord&) = delete;
    RunRecord& operator=(const RunRecord&) = delete;
    // An orderly end: the record and the lock go, unless files are still written down (a removal that
    // failed), which the next run then tries again.
    ~RunRecord();

    const std::string& run() const { return run_; }

    // Writes `path` down; called before its file is made.
    void add(const std::filesystem::path& path);
    // Crosses `path` out; called once its file is gone or in its place. A path not written down is ignored.
    void forget(const std::filesystem::path& path);

  private:
    void write_locked();

    std::filesystem::path folder_;
    log::Logger log_;
    std::string run_;
    int lock_fd_ = -1;
    std::mutex mutex_;
    // As given (what `forget` is called with) and with the folder's links resolved (what a sweep checks).
    std::vector<std::pair<std::filesystem::path, std::filesystem::path>> entries_;
};

}  // namespace nembrel
