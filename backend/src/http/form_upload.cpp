/*
 * Builds a form body from three pieces: a text head and a closing tail, both made once in the
 * constructor, and the file's bytes, read in between on demand. next_block steps through the
 * stages and returns an empty view once the tail has gone out. One random boundary is shared by
 * head_, tail_ and content_type(), so the header must come from the same object as the body. The
 * length is fixed when the file is opened, and reads are held to it.
 */
#include "http/form_upload.hpp"

#include "util/worker_pool.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <system_error>

namespace nembrel::http {

namespace {

constexpr std::size_t kFileBlock = 64 * 1024;

// 128 random bits: a boundary that the file's bytes cannot be expected to contain.
std::string random_boundary() {
    static constexpr char kHex[] = "0123456789abcdef";
    std::random_device source;
    std::string boundary = "nembrel-form-";
    // Each word gives eight hex digits, highest four bits first: 0xA1B2C3D4 becomes a1b2c3d4. With
    // the 13-character prefix the boundary has 45 characters, under the 70 that multipart allows.
    for (int i = 0; i < 4; ++i) {
        const auto word = static_cast<std::uint32_t>(source());
        for (int shift = 28; shift >= 0; shift -= 4) boundary.push_back(kHex[(word >> shift) & 0xf]);
    }
    return boundary;
}

// A name inside a quoted Content-Disposition parameter, escaped the way browsers send form data.
std::string quoted_parameter(std::string_view value) {
    // The name a"b becomes "a%22b", outer quotes included; a raw quote or line break would end the
    // parameter or the header early.
    std::string out = "\"";
    for (const char ch : value) {
        switch (ch) {
            case '"':
                out.append("%22");
                break;
            case '\r':
                out.append("%0D");
                break;
            case '\n':
                out.append("%0A");
                break;
            default:
                out.push_back(ch);
        }
    }
    out.push_back('"');
    return out;
}

[[noreturn]] void fail_file(int error, const std::filesystem::path& path, std::string_view what) {
    throw std::system_error(error, std::generic_category(), std::string(what) + " " + path.string());
}

}  // namespace

FormUpload::FormUpload(const std::vector<Field>& fields, std::string_view file_field,
                       const std::filesystem::path& file_path, std::string_view file_content_type)
    : boundary_(random_boundary()), path_(file_path) {
    fd_ = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) fail_file(errno, path_, "Cannot open");
    struct stat info {};
    if (::fstat(fd_, &info) != 0) {
        // Saved first because close may overwrite errno. The descriptor is closed by hand since a
        // constructor that throws never runs the destructor.
        const int error = errno;
        ::close(fd_);
        fail_file(error, path_, "Cannot read");
    }
    if (!S_ISREG(info.st_mode)) {
        ::close(fd_);
        fail_file(EINVAL, path_, "Not a regular file:");
    }
    file_size_ = file_left_ = static_cast<std::uint64_t>(info.st_size);

    for (const Field& field : fields) {
        head_.append("--").append(boundary_).append("\r\n");
        head_.append("Content-Disposition: form-data; name=")
            .append(quoted_parameter(field.name))
            .append("\r\n\r\n");
        head_.append(field.value).append("\r\n");
    }
    head_.append("--").append(boundary_).append("\r\n");
    head_.append("Content-Disposition: form-data; name=").append(quoted_parameter(file_field));
    head_.append("; filename=").append(quoted_parameter(path_.filename().string())).append("\r\n");
    head_.append("Content-Type: ").append(file_content_type).append("\r\n\r\n");
    // The leading line break belongs to the delimiter, not to the file; the two dashes after the
    // boundary end the form.
    tail_.append("\r\n--").append(boundary_).append("--\r\n");
}

FormUpload::~FormUpload() {
    if (fd_ >= 0) ::close(fd_);
}

std::string FormUpload::content_type() const {
    return "multipart/form-data; boundary=" + boundary_;
}

std::uint64_t FormUpload::size() const {
    return head_.size() + file_size_ + tail_.size();
}

std::string_view FormUpload::read_file_block() {
    // Asks for no more than is left of the opening size, so a file that grows cannot overrun
    // Content-Length: with full reads, 100000 bytes arrive as 65536, then 34464.
    block_.resize(static_cast<std::size_t>(std::min<std::uint64_t>(kFileBlock, file_left_)));
    ssize_t got = 0;
    do {
        got = ::read(fd_, block_.data(), block_.size());
    } while (got < 0 && errno == EINTR);
    if (got < 0) fail_file(errno, path_, "Cannot read");
    if (got == 0) fail_file(EIO, path_, "File became shorter while being sent:");
    file_left_ -= static_cast<std::uint64_t>(got);
    // Without this change of stage the next call would read zero bytes and report a shortened
    // file.
    if (file_left_ == 0) stage_ = Stage::tail;
    return {block_.data(), static_cast<std::size_t>(got)};
}

awaitable<std::string_view> FormUpload::next_block() {
    switch (stage_) {
        case Stage::head:
            // An empty file goes straight to the tail for the same reason.
            stage_ = file_left_ > 0 ? Stage::file : Stage::tail;
            co_return head_;
        case Stage::file: {
            auto read_block = [this] { return read_file_block(); };
            co_return co_await run_blocking(Lane::files, std::move(read_block));
        }
        case Stage::tail:
            stage_ = Stage::done;
            co_return tail_;
        case Stage::done:
            break;
    }
    co_return std::string_view{};
}

}  // namespace nembrel::http
