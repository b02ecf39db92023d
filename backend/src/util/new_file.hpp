// new_file.hpp — a file the service is making, removed again unless it is kept or put in its place.
#pragma once

#include "util/file_descriptor.hpp"

#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>

namespace nembrel {

class RunRecord;

// Unless it is kept, the file is closed and removed when the object ends, however the work that made it
// ends: an error, a broken request body, a cancelled task. With a record, the file is written down there
// before it is made and crossed out once it is gone or in its place; a file that is kept stays written
// down, for whoever takes it over to cross out.
class NewFile {
  public:
    // Created exclusively (never an existing file or a link); nothing when that fails, with `error` set.
    static std::optional<NewFile> create(const std::filesystem::path& path, std::error_code& error,
                                         RunRecord* record = nullptr);

    // A new file in `directory` named `prefix`, a random tag and `suffix`.
    static std::optional<NewFile> create_unique(const std::filesystem::path& directory,
                                                std::string_view prefix, std::string_view suffix,
                                                std::error_code& error, RunRecord* record = nullptr);

    // A new hidden file beside `target`, named after its stem, ending in `suffix`.
    static std::optional<NewFile> beside(const std::filesystem::path& target, std::string_view suffix,
                                         std::error_code& error, RunRecord* record = nullptr);

    // Whether `name` has the form of a name `create_unique` / `beside` gives with these parts.
    static bool is_unique_name(std::string_view name, std::string_view prefix, std::string_view suffix);
    static bool is_beside_name(std::string_view name, std::string_view suffix);

    NewFile(NewFile&& other) noexcept;
    NewFile& operator=(NewFile&&) = delete;
    ~NewFile();

    const std::filesystem::path& path() const { return path_; }

    std::error_code write(std::string_view data);
    std::error_code close();

    // Flushes the whole file to disk and renames it over `target`, so `target` is either its old self or
    // complete, also after a crash. The permissions of a file it replaces carry over.
    std::error_code replace(const std::filesystem::path& target);

    // The file stays where it is and is handed on.
    void keep() { end_ = End::handed_on; }

  private:
    enum class End { remove, placed, handed_on };

    NewFile(std::filesystem::path path, int fd, RunRecord* record)
        : path_(std::move(path)), fd_(fd), record_(record) {}

    std::filesystem::path path_;
    FileDescriptor fd_;
    RunRecord* record_;
    End end_ = End::remove;
};

}  // namespace nembrel
