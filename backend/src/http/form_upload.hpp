// form_upload.hpp — a multipart/form-data request body: text fields, then one file read from disk as it is
// sent.
#pragma once

#include "http/client.hpp"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace nembrel::http {

class FormUpload final : public BodySource {
  public:
    struct Field {
        std::string name;
        std::string value;
    };

    // Opens the file at once and takes its size; throws std::system_error naming the path when it cannot.
    FormUpload(const std::vector<Field>& fields, std::string_view file_field,
               const std::filesystem::path& file_path, std::string_view file_content_type);
    ~FormUpload() override;
    FormUpload(const FormUpload&) = delete;
    FormUpload& operator=(const FormUpload&) = delete;

    // "multipart/form-data; boundary=..." for the request's Content-Type header.
    std::string content_type() const;

    std::uint64_t size() const override;
    // Throws std::system_error when the file cannot be read or ends before the size it had when opened.
    // The file's bytes are read on the file threads, so a slow disk never stalls the event loop.
    awaitable<std::string_view> next_block() override;

  private:
    std::string_view read_file_block();

    enum class Stage { head, file, tail, done };

    std::string boundary_;
    std::string head_;  // the fields and the file part's own headers
    std::string tail_;  // after the file's bytes: the closing boundary
    std::filesystem::path path_;
    int fd_ = -1;
    std::uint64_t file_size_ = 0;
    std::uint64_t file_left_ = 0;
    std::vector<char> block_;
    Stage stage_ = Stage::head;
};

}  // namespace nembrel::http
