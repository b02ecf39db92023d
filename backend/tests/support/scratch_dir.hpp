// scratch_dir.hpp — a private temporary directory per test, small fake tools inside it, and a PATH swap.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

namespace nembrel::testing {

// A fresh directory under the system's temporary directory, removed with everything in it at the end.
class ScratchDir {
  public:
    ScratchDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "nembrel-test-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) throw std::runtime_error("cannot create a scratch directory");
        path_ = pattern;
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    ~ScratchDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

    std::filesystem::path write_file(std::string_view name, std::string_view content) const {
        const auto file = path_ / name;
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << content;
        return file;
    }

    // A `#!/bin/sh` script with `body`, executable unless told otherwise.
    std::filesystem::path write_script(std::string_view name, std::string_view body,
                                       bool executable = true) const {
        const auto file = write_file(name, "#!/bin/sh\n" + std::string(body) + "\n");
        using std::filesystem::perms;
        std::filesystem::permissions(file,
                                     executable ? perms::owner_all : perms::owner_read | perms::owner_write);
        return file;
    }

  private:
    std::filesystem::path path_;
};

// Writes `content` to `path`, replacing what was there.
inline void write_file(const std::filesystem::path& path, std::string_view content) {
    std::ofstream(path, std::ios::binary) << content;
}

// An environment variable set to `value` while the object lives, then restored (or unset again).
class ScopedEnv {
  public:
    ScopedEnv(std::string name, const std::string& value) : name_(std::move(name)) {
        if (const char* current = std::getenv(name_.c_str())) saved_ = current;
        ::setenv(name_.c_str(), value.c_str(), 1);
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;
    ~ScopedEnv() {
        if (saved_) {
            ::setenv(name_.c_str(), saved_->c_str(), 1);
        } else {
            ::unsetenv(name_.c_str());
        }
    }

  private:
    std::string name_;
    std::optional<std::string> saved_;
};

// PATH set to `value` while the object lives, then restored.
class ScopedPath : public ScopedEnv {
  public:
    explicit ScopedPath(const std::string& value) : ScopedEnv("PATH", value) {}
};

}  // namespace nembrel::testing
