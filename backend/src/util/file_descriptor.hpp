// file_descriptor.hpp — an owned POSIX file descriptor, and the two calls every user of a raw one needs.
#pragma once

#include <string_view>
#include <system_error>
#include <utility>

namespace nembrel {

// One open descriptor, closed when it goes.
class FileDescriptor {
  public:
    FileDescriptor() = default;
    explicit FileDescriptor(int fd) : fd_(fd) {}
    FileDescriptor(FileDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() { reset(); }

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    // The descriptor is the caller's to close from now on.
    int release() { return std::exchange(fd_, -1); }
    void reset();

  private:
    int fd_ = -1;
};

// What `errno` holds now, as an error code.
std::error_code current_error();

// Writes all of `data` to `fd`, going on after an interrupted write.
std::error_code write_all(int fd, std::string_view data);

}  // namespace nembrel
