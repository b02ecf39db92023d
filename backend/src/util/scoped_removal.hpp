// scoped_removal.hpp — files that go when a scope ends, however it ends: an error, a cancelled task, or a
// task abandoned because the service is stopping.
#pragma once

#include <filesystem>
#include <system_error>
#include <utility>
#include <vector>

namespace nembrel {

class ScopedRemoval {
  public:
    ScopedRemoval() = default;
    explicit ScopedRemoval(std::filesystem::path path) { add(std::move(path)); }
    ScopedRemoval(const ScopedRemoval&) = delete;
    ScopedRemoval& operator=(const ScopedRemoval&) = delete;
    ~ScopedRemoval() {
        for (const auto& path : paths_) {
            std::error_code ignored;
            std::filesystem::remove(path, ignored);
        }
    }

    // An empty path is no file and is skipped.
    void add(std::filesystem::path path) {
        if (!path.empty()) paths_.push_back(std::move(path));
    }
    // The files stay: the scope has handed them on or removed them itself.
    void release() { paths_.clear(); }

  private:
    std::vector<std::filesystem::path> paths_;
};

}  // namespace nembrel
