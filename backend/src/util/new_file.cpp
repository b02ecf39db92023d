/*
 * Makes files under names that are not yet taken and settles their fate when the NewFile object
 * ends. Creation runs from beside through create_unique to create, and the two name checks mirror
 * the patterns built there, so a change to one side needs the other changed too. The end_ state
 * decides what the destructor does: remove the file, cross it out of the record, or leave both
 * alone. It starts as remove, so an early return or an exception cleans up by itself.
 */
#include "util/new_file.hpp"

#include "util/file_descriptor.hpp"
#include "util/file_names.hpp"
#include "util/run_record.hpp"
#include "util/scoped_removal.hpp"
#include "util/text.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <utility>

namespace nembrel {

namespace fs = std::filesystem;

namespace {

// Bytes of the stem kept in the hidden name of a file being made, so that name stays within NAME_MAX.
constexpr std::size_t kHiddenStemBytes = 96;
// Must equal the width in random_tag: 64 random bits make 16 hex digits, padded with zeros.
constexpr std::size_t kTagDigits = 16;
constexpr int kUniqueNameAttempts = 100;

std::string random_tag() {
    // One generator per thread, so drawing a tag needs no lock.
    thread_local std::mt19937_64 generator{std::random_device{}()};
    return fmt::format("{:016x}", generator());
}

bool is_tag(std::string_view text) {
    return text.size() == kTagDigits && text::is_lower_hex(text);
}

// `text` cut to at most `bytes` bytes without splitting a UTF-8 sequence.
std::string_view byte_prefix(std::string_view text, std::size_t bytes) {
    // This return also keeps text[bytes] below within bounds.
    if (text.size() <= bytes) return text;
    while (bytes > 0 && (static_cast<unsigned char>(text[bytes]) & 0xC0) == 0x80) --bytes;
    return text.substr(0, bytes);
}

// Makes a rename durable; a folder that cannot be opened or flushed costs only that.
void sync_directory(const fs::path& directory) {
    // A bare target name has an empty parent path, which stands for the current directory.
    const int fd = ::open(directory.empty() ? "." : directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

}  // namespace

std::optional<NewFile> NewFile::create(const fs::path& path, std::error_code& error, RunRecord* record) {
    // Recorded before the open, so a run killed between the two steps leaves at worst a name
    // without a file, never a file without a name.
    if (record) record->add(path);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
        // errno is read at once, before forget can make calls that change it.
        error = current_error();
        if (record) record->forget(path);
        return std::nullopt;
    }
    error.clear();
    return NewFile(path, fd, record);
}

std::optional<NewFile> NewFile::create_unique(const fs::path& directory, std::string_view prefix,
                                              std::string_view suffix, std::error_code& error,
                                              RunRecord* record) {
    for (int attempt = 0; attempt < kUniqueNameAttempts; ++attempt) {
        auto file = create(directory / fmt::format("{}{}{}", prefix, random_tag(), suffix), error, record);
        // Only a name collision is worth another tag; any other error would recur and is returned
        // at once. After the last attempt `error` still holds file_exists.
        if (file || error != std::errc::file_exists) return file;
    }
    return std::nullopt;
}

std::optional<NewFile> NewFile::beside(const fs::path& target, std::string_view suffix,
                                       std::error_code& error, RunRecord* record) {
    const std::string name = target.filename().native();
    // `stem` is a view into `name`, so that must stay a named local. For the target "talk.mp3" and
    // the suffix ".part.mp3" the result is ".talk.", 16 hex digits and ".part.mp3".
    const auto stem = byte_prefix(file_names::stem(name), kHiddenStemBytes);
    return create_unique(target.parent_path(), fmt::format(".{}.", stem), suffix, error, record);
}

bool NewFile::is_unique_name(std::string_view name, std::string_view prefix, std::string_view suffix) {
    if (name.size() != prefix.size() + kTagDigits + suffix.size()) return false;
    return name.starts_with(prefix) && name.ends_with(suffix) &&
           is_tag(name.substr(prefix.size(), kTagDigits));
}

bool NewFile::is_beside_name(std::string_view name, std::string_view suffix) {
    // "." stem "." tag suffix, the stem at most kHiddenStemBytes long.
    const std::size_t fixed = 2 + kTagDigits + suffix.size();
    // With ".part.mp3" the fixed part is 2 + 16 + 9 = 27 bytes, so names of 27 to 123 bytes pass.
    // The lower bound also keeps the index arithmetic below from underflowing.
    if (name.size() < fixed || name.size() > fixed + kHiddenStemBytes) return false;
    if (name.front() != '.' || !name.ends_with(suffix)) return false;
    const std::string_view tagged = name.substr(0, name.size() - suffix.size());
    // The tag is counted from the end, because the stem may contain dots itself.
    return tagged[tagged.size() - kTagDigits - 1] == '.' && is_tag(tagged.substr(tagged.size() - kTagDigits));
}

NewFile::NewFile(NewFile&& other) noexcept
    : path_(std::move(other.path_)),
      fd_(std::move(other.fd_)),
      record_(std::exchange(other.record_, nullptr)),
      end_(std::exchange(other.end_, End::handed_on)) {}

// The descriptor is closed in every case, also for a file handed on; that one is neither removed
// nor crossed out here.
NewFile::~NewFile() {
    fd_.reset();
    // A file that is gone or in its place no longer needs a later run to remove it.
    if (end_ == End::remove) {
        remove_and_forget(path_, record_);
    } else if (end_ == End::placed && record_) {
        record_->forget(path_);
    }
}

std::error_code NewFile::write(std::string_view data) {
    return write_all(fd_.get(), data);
}

std::error_code NewFile::close() {
    // A second close counts as success, which lets replace run after the caller has closed the
    // file.
    if (!fd_) return {};
    const int result = ::close(fd_.release());
    // Ownership is given up before the call, so the destructor cannot close the same number again.
    // On Linux an interrupted close has already freed the descriptor, hence EINTR is no error and
    // there is no retry.
    return result < 0 && errno != EINTR ? current_error() : std::error_code{};
}

std::error_code NewFile::replace(const fs::path& target) {
    if (!fd_) {
        // Written by another program (ffmpeg); open it again only to flush it.
        fd_ = FileDescriptor(::open(path_.c_str(), O_RDONLY | O_CLOEXEC));
        if (!fd_) return current_error();
    }
    // When the target does not exist or is no regular file, the new file keeps the mode it was
    // created with.
    struct stat existing {};
    if (::stat(target.c_str(), &existing) == 0 && S_ISREG(existing.st_mode) &&
        ::fchmod(fd_.get(), existing.st_mode & 07777) < 0) {
        return current_error();
    }
    // The data must reach the disk before the rename; otherwise a crash could leave the target's
    // name on an incomplete file.
    if (::fsync(fd_.get()) < 0) return current_error();
    if (const auto error = close()) return error;
    if (::rename(path_.c_str(), target.c_str()) < 0) return current_error();
    // Set only once the rename has succeeded: after any earlier failure the destructor still
    // treats the file as unplaced.
    end_ = End::placed;
    sync_directory(target.parent_path());
    return {};
}

}  // namespace nembrel
