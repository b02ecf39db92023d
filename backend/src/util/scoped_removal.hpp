// scoped_removal.hpp — removing a file the service made, crossed out of the run record once it is gone;
// and files that go so when a scope ends, however it ends: an error, a cancelled task, or a task
// abandoned because the service is stopping.
#pragma once

#include "util/run_record.hpp"

#include <filesystem>
#include <system_error>
#include <utility>
#include <vector>

namespace nembrel {

// Removes the file at `path` and, with `record`, crosses it out there once it is gone. A file that cannot
// be removed stays written down, so the next start tries again.
inline std::error_code remove_and_forget(const std::filesystem::path& path, RunRecord* record) {
    std::error_code error;
    std::filesystem::remove(path, error);
    if (record && !error) record->forget(path);
    return error;
}

class ScopedRemoval {
  public:
    // With `record`, each file removed is crossed out there; one that cannot be removed stays written down.
    explicit ScopedRemoval(RunRecord* record = nullptr) : record_(record) {}
    explicit ScopedRemoval(std::filesystem::path path, RunRecord* record = nullptr) : record_(record) {
        add(std::move(path));
    }
    ScopedRemoval(const ScopedRemoval&) = delete;
    ScopedRemoval& operator=(const ScopedRemoval&) = delete;
    ~ScopedRemoval() {
        for (const auto& path : paths_) remove_and_forget(path, record_);
    }

    // An empty path is no file and is skipped.
    void add(std::filesystem::path path) {
        if (!path.empty()) paths_.push_back(std::move(path));
    }
    // The files stay: the scope has handed them on or removed them itself.
    void release() { paths_.clear(); }

  private:
    RunRecord* record_;
    std::vector<std::filesystem::path> paths_;
};

}  // namespace nembrel
