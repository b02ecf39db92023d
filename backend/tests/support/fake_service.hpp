// fake_service.hpp — runs fake_transcription_service.py for one test and reads what it received.
#pragma once

#include <boost/json/object.hpp>

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nembrel::testing {

struct FakeServiceOptions {
    std::string script = "{}";  // how to answer; the format is described at the top of the Python script
    bool tls = false;
    std::string tls_names = {};     // subjectAltName of its certificate; empty: the service's default
    std::string default_text = {};  // text of the default answer; empty: the service's default
    double default_delay = 0.0;
    bool keep_bodies = false;  // keep every raw request body, for body_of
};

class FakeService {
  public:
    // Starts the service and waits until it listens; throws std::runtime_error when it does not.
    explicit FakeService(const FakeServiceOptions& options = {});
    ~FakeService();
    FakeService(const FakeService&) = delete;
    FakeService& operator=(const FakeService&) = delete;

    int port() const { return port_; }
    // http(s)://127.0.0.1:<port>/v1, the form OPENAI_BASE_URL takes.
    std::string base_url() const;
    // The throwaway authority that signed the service's certificate (TLS only).
    std::filesystem::path ca_file() const { return dir_ / "tls" / "ca.pem"; }

    // One record per request handled so far, in the order the service finished them.
    std::vector<boost::json::object> records() const;
    // The records once there are at least `count` of them, or whatever there is when `limit` has passed.
    std::vector<boost::json::object> wait_for_records(
        std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
    // The raw body of a recorded request (keep_bodies only).
    std::string body_of(const boost::json::object& record) const;

  private:
    std::filesystem::path dir_;
    pid_t pid_ = -1;
    int output_ = -1;
    int port_ = 0;
    bool tls_ = false;
};

// Value of the first header of that name in a record, letter case ignored.
std::optional<std::string> record_header(const boost::json::object& record, std::string_view name);

// The file name of the upload a record carried; empty when there was none.
std::string record_filename(const boost::json::object& record);

}  // namespace nembrel::testing
