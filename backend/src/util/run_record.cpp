#include "util/run_record.hpp"

#include "util/file_descriptor.hpp"
#include "util/text.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <optional>
#include <random>
#include <set>

namespace nembrel {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kLockSuffix = ".lock";
constexpr std::string_view kRecordSuffix = ".record";
// A file of the folder while it is being made: hidden, with this after its name.
constexpr std::string_view kPendingSuffix = ".new";
constexpr std::string_view kRecordHeader = "nembrel run record 1\n";
// Far above what any run writes down (a few names per job); a larger record is not read.
constexpr std::uintmax_t kMaxRecordBytes = 4 * 1024 * 1024;
constexpr int kStartAttempts = 16;

// A run is named by its process id and 64 random bits: "<pid>-<16 hex digits>".
bool is_run_name(std::string_view name) {
    const auto dash = name.find('-');
    if (dash == 0 || dash == std::string_view::npos || name.size() - dash - 1 != 16) return false;
    for (std::size_t i = 0; i < dash; ++i) {
        if (name[i] < '0' || name[i] > '9') return false;
    }
    return text::is_lower_hex(name.substr(dash + 1));
}

std::string new_run_name() {
    std::random_device source;
    const std::uint64_t tag = (static_cast<std::uint64_t>(source()) << 32) ^ source();
    return fmt::format("{}-{:016x}", ::getpid(), tag);
}

fs::path lock_path(const fs::path& folder, std::string_view run) {
    return folder / fmt::format("{}{}", run, kLockSuffix);
}
fs::path pending_lock_path(const fs::path& folder, std::string_view run) {
    return folder / fmt::format(".{}{}{}", run, kLockSuffix, kPendingSuffix);
}
fs::path record_path(const fs::path& folder, std::string_view run) {
    return folder / fmt::format("{}{}", run, kRecordSuffix);
}
fs::path pending_record_path(const fs::path& folder, std::string_view run) {
    return folder / fmt::format(".{}{}{}", run, kRecordSuffix, kPendingSuffix);
}

// The run a file of the folder belongs to, or nothing for a name that is none of the four kinds.
std::optional<std::string> run_of(std::string_view name) {
    if (name.size() > 1 && name.front() == '.' && name.ends_with(kPendingSuffix)) {
        name = name.substr(1, name.size() - 1 - kPendingSuffix.size());
    }
    for (const auto suffix : {kLockSuffix, kRecordSuffix}) {
        if (name.ends_with(suffix)) {
            name.remove_suffix(suffix.size());
            if (is_run_name(name)) return std::string(name);
            return std::nullopt;
        }
    }
    return std::nullopt;
}

void unlink_quietly(const fs::path& path) {
    ::unlink(path.c_str());
}

enum class LockState { absent, alive, taken };

// Takes the lock of the file at `path` when its run has ended. Whatever cannot be told for sure counts as
// alive, so nothing of a living run is ever touched.
LockState take_lock(const fs::path& path, std::optional<FileDescriptor>& held) {
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (!fd) return errno == ENOENT ? LockState::absent : LockState::alive;
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return LockState::alive;
    // Another run's sweep may have removed the name between the open and the lock.
    struct stat opened {};
    struct stat named {};
    if (::fstat(fd.get(), &opened) != 0 || ::lstat(path.c_str(), &named) != 0 ||
        opened.st_dev != named.st_dev || opened.st_ino != named.st_ino) {
        return LockState::alive;
    }
    held.emplace(std::move(fd));
    return LockState::taken;
}

// The names a record holds, each ended by a NUL (no path holds one); nothing for a file that is no record.
std::optional<std::vector<fs::path>> read_record(const fs::path& path) {
    const FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (!fd)
        return errno == ENOENT ? std::optional<std::vector<fs::path>>(std::vector<fs::path>{}) : std::nullopt;
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode) ||
        static_cast<std::uintmax_t>(status.st_size) > kMaxRecordBytes) {
        return std::nullopt;
    }
    std::string content(static_cast<std::size_t>(status.st_size), '\0');
    std::size_t have = 0;
    while (have < content.size()) {
        const ssize_t got = ::read(fd.get(), content.data() + have, content.size() - have);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        have += static_cast<std::size_t>(got);
    }
    content.resize(have);
    if (!std::string_view(content).starts_with(kRecordHeader)) return std::nullopt;
    std::vector<fs::path> paths;
    std::string_view rest = std::string_view(content).substr(kRecordHeader.size());
    // A name without its NUL is cut off; it is not read.
    for (auto end = rest.find('\0'); end != std::string_view::npos; end = rest.find('\0')) {
        if (end > 0) paths.emplace_back(std::string(rest.substr(0, end)));
        rest.remove_prefix(end + 1);
    }
    return paths;
}

enum class Spelling { resolved, through_link, missing };

// Whether `folder` is spelled as the system resolves it: no link, "." or ".." on the way.
Spelling folder_spelling(const fs::path& folder) {
    char* resolved = ::realpath(folder.c_str(), nullptr);
    if (!resolved) return errno == ENOENT ? Spelling::missing : Spelling::through_link;
    const bool same = folder.native() == resolved;
    ::free(resolved);
    return same ? Spelling::resolved : Spelling::through_link;
}

RunRecord::Outcome remove_leftover(const fs::path& path, const RunRecord::MayRemove& may_remove,
                                   std::error_code& error) {
    using Outcome = RunRecord::Outcome;
    if (!path.is_absolute() || path != path.lexically_normal() || !path.has_filename() || !may_remove(path)) {
        return Outcome::refused;
    }
    const fs::path folder = path.parent_path();
    switch (folder_spelling(folder)) {
        case Spelling::missing:
            return Outcome::absent;
        case Spelling::through_link:
            return Outcome::refused;
        case Spelling::resolved:
            break;
    }
    const FileDescriptor directory(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!directory) return errno == ENOENT ? Outcome::absent : Outcome::refused;
    const std::string name = path.filename().native();
    struct stat status {};
    if (::fstatat(directory.get(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) return Outcome::absent;
        error = current_error();
        return Outcome::failed;
    }
    if (!S_ISREG(status.st_mode) || status.st_uid != ::geteuid()) return Outcome::refused;
    if (::unlinkat(directory.get(), name.c_str(), 0) != 0) {
        if (errno == ENOENT) return Outcome::absent;
        error = current_error();
        return Outcome::failed;
    }
    return Outcome::removed;
}

void sweep_run(const fs::path& folder, const std::string& run, const RunRecord::MayRemove& may_remove,
               const RunRecord::Report& report) {
    // A run holds its lock under the hidden name while it starts and under the plain one afterwards; it
    // writes no record before the plain name exists, so a record with neither lock belongs to no live run.
    std::optional<FileDescriptor> starting;
    std::optional<FileDescriptor> started;
    if (take_lock(pending_lock_path(folder, run), starting) == LockState::alive) return;
    if (take_lock(lock_path(folder, run), started) == LockState::alive) return;

    if (const auto paths = read_record(record_path(folder, run))) {
        for (const auto& path : *paths) {
            std::error_code error;
            const RunRecord::Outcome outcome = remove_leftover(path, may_remove, error);
            report({run, path, outcome, error});
        }
    }
    unlink_quietly(pending_record_path(folder, run));
    unlink_quietly(record_path(folder, run));
    unlink_quietly(pending_lock_path(folder, run));
    unlink_quietly(lock_path(folder, run));
}

// The path with its folder's links resolved, so that a sweep can tell it from a path that reaches
// elsewhere through a link. A folder that cannot be resolved is kept as it is spelled.
fs::path resolved_spelling(const fs::path& path) {
    std::error_code ignored;
    const fs::path folder = fs::weakly_canonical(fs::absolute(path.parent_path(), ignored), ignored);
    return folder.empty() ? path : folder / path.filename();
}

}  // namespace

void RunRecord::sweep(const fs::path& folder, const MayRemove& may_remove, const Report& report) {
    std::set<std::string> runs;
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        if (auto run = run_of(it->path().filename().native())) runs.insert(std::move(*run));
    }
    for (const auto& run : runs) sweep_run(folder, run, may_remove, report);
}

RunRecord::RunRecord(const fs::path& folder, log::Logger log) : folder_(folder), log_(log) {
    fs::create_directories(folder_);
    for (int attempt = 0; attempt < kStartAttempts; ++attempt) {
        std::string run = new_run_name();
        const fs::path pending = pending_lock_path(folder_, run);
        FileDescriptor fd(::open(pending.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
        if (!fd) {
            if (errno == EEXIST) continue;
            throw std::system_error(current_error(), "cannot start the record of files in progress");
        }
        // Another run's sweep may take the new file for a dead run's, lock it and remove it before this one
        // does: then this name is given up and another one tried. The lock is held from before the file
        // has its plain name, so no sweep ever finds that name unlocked while this run lives.
        if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0 ||
            ::rename(pending.c_str(), lock_path(folder_, run).c_str()) != 0) {
            continue;
        }
        // The descriptor closes on exec: a tool that this run starts and that runs on after it ends must not
        // keep the lock alive.
        lock_fd_ = fd.release();
        run_ = std::move(run);
        return;
    }
    throw std::system_error(std::make_error_code(std::errc::file_exists),
                            "cannot start the record of files in progress");
}

RunRecord::~RunRecord() {
    const std::lock_guard hold(mutex_);
    if (entries_.empty()) {
        unlink_quietly(record_path(folder_, run_));
        unlink_quietly(lock_path(folder_, run_));
    }
    ::close(lock_fd_);
}

void RunRecord::add(const fs::path& path) {
    const std::lock_guard hold(mutex_);
    entries_.emplace_back(path, resolved_spelling(path));
    write_locked();
}

void RunRecord::forget(const fs::path& path) {
    const std::lock_guard hold(mutex_);
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
        if (it->first == path) {
            entries_.erase(it);
            write_locked();
            return;
        }
    }
}

void RunRecord::write_locked() {
    const fs::path record = record_path(folder_, run_);
    if (entries_.empty()) {
        if (::unlink(record.c_str()) != 0 && errno != ENOENT) {
            log_.warning("Cannot update the record of files in progress: path={} error={}", record.native(),
                         current_error().message());
        }
        return;
    }
    std::string content(kRecordHeader);
    for (const auto& [given, resolved] : entries_) {
        content.append(resolved.native());
        content.push_back('\0');
    }
    // Written beside the record and renamed over it. It guards against a killed process, not a lost disk,
    // so it is not flushed: after the rename every later reader sees the whole new record.
    const fs::path pending = pending_record_path(folder_, run_);
    std::error_code error;
    {
        const FileDescriptor fd(
            ::open(pending.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
        error = fd ? write_all(fd.get(), content) : current_error();
    }
    if (!error && ::rename(pending.c_str(), record.c_str()) != 0) error = current_error();
    if (error) {
        unlink_quietly(pending);
        log_.warning("Cannot update the record of files in progress: path={} error={}", record.native(),
                     error.message());
    }
}

}  // namespace nembrel
