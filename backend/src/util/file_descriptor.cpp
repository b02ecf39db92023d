/*
 * Closes an owned descriptor at most once and writes a whole buffer through a raw one, with
 * failures returned as error codes.
 */
#include "util/file_descriptor.hpp"

#include <unistd.h>

#include <cerrno>

namespace nembrel {

void FileDescriptor::reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

std::error_code current_error() {
    return {errno, std::generic_category()};
}

std::error_code write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t written = ::write(fd, data.data(), data.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return current_error();
        }
        // A write may take only part of the data, so the rest goes round again.
        data.remove_prefix(static_cast<std::size_t>(written));
    }
    return {};
}

}  // namespace nembrel
