/*
 * Starts a Python HTTP service as a child process and exchanges data with it through a temporary
 * directory and a pipe. The constructor writes the answer script there, spawns the child and waits
 * for the port it prints on stdout. From then on the child appends a JSON line per request to a
 * log, which records() reads afresh at each call. The destructor ends the child before it removes
 * the directory. The free functions at the end pick single values out of such a record.
 */
#include "support/fake_service.hpp"

#include <boost/json/parse.hpp>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace nembrel::testing {

namespace fs = std::filesystem;

namespace {

std::string lower(std::string_view text) {
    std::string out(text);
    for (char& ch : out) {
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    }
    return out;
}

// A file that does not exist reads as an empty string, so records() returns an empty list while
// there is no log yet.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

// The first line the child prints, within `limit`.
std::string read_first_line(int fd, std::chrono::milliseconds limit) {
    // Leaves the loop at a line break, at the deadline, or when the child closes its output, for
    // instance because it exited. In the latter two cases the result is whatever came so far,
    // perhaps nothing, and the caller must check it.
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (line.find('\n') == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd watch{fd, POLLIN, 0};
        // A timeout or a signal leads back to the top, where the remaining time is worked out
        // again, so interruptions do not extend the limit.
        if (::poll(&watch, 1, static_cast<int>(left.count())) <= 0) continue;
        char block[256];
        const ssize_t got = ::read(fd, block, sizeof block);
        if (got <= 0) break;
        line.append(block, static_cast<std::size_t>(got));
    }
    return line.substr(0, line.find('\n'));
}

}  // namespace

FakeService::FakeService(const FakeServiceOptions& options) : tls_(options.tls) {
    char pattern[] = "/tmp/nembrel-fake-XXXXXX";
    if (!::mkdtemp(pattern)) throw std::runtime_error("cannot make a directory for the fake service");
    dir_ = pattern;
    std::ofstream(dir_ / "script.json") << options.script;

    std::vector<std::string> args = {
        "python3",  std::string(NEMBREL_TEST_SUPPORT_DIR) + "/fake_transcription_service.py",
        "--script", (dir_ / "script.json").string(),
        "--log",    (dir_ / "records.jsonl").string()};
    // Options left at their defaults are not passed on, which leaves the choice to the Python
    // script.
    if (options.keep_bodies) args.insert(args.end(), {"--bodies", (dir_ / "bodies").string()});
    if (options.tls) args.insert(args.end(), {"--tls-dir", (dir_ / "tls").string()});
    if (!options.tls_names.empty()) args.insert(args.end(), {"--tls-names", options.tls_names});
    if (!options.default_text.empty()) args.insert(args.end(), {"--default-text", options.default_text});
    if (options.default_delay > 0) {
        args.insert(args.end(), {"--default-delay", std::to_string(options.default_delay)});
    }
    // These pointers refer to the strings in `args`, which must not be changed or grow from here
    // until the spawn. The list has to end with a null pointer.
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);

    int pipe_fds[2];
    // Both ends close on exec, so the child keeps only the copy that adddup2 makes as its stdout.
    // With the parent's write end closed after the spawn, the child's exit shows up as end of file
    // in read_first_line.
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) {
        throw std::runtime_error("cannot make a pipe for the fake service");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
    const int spawned = ::posix_spawnp(&pid_, "python3", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_fds[1]);
    output_ = pipe_fds[0];
    // posix_spawnp returns the error number itself and leaves the pid unspecified on failure.
    if (spawned != 0) {
        pid_ = -1;
        throw std::runtime_error("cannot start python3 for the fake service");
    }
    const std::string line = read_first_line(output_, std::chrono::seconds(30));
    if (line.rfind("PORT ", 0) != 0) {
        throw std::runtime_error("the fake service did not report its port: " + line);
    }
    // "PORT 40123" gives 40123; the prefix is five characters long.
    port_ = std::stoi(line.substr(5));
}

FakeService::~FakeService() {
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        int status = 0;
        // Waiting reaps the child and makes sure that it no longer writes into the directory
        // removed below. A wait interrupted by a signal is repeated.
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
    }
    if (output_ >= 0) ::close(output_);
    // The overload with an error code keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
}

std::string FakeService::base_url() const {
    return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) + "/v1";
}

std::vector<boost::json::object> FakeService::records() const {
    std::vector<boost::json::object> out;
    const std::string content = read_file(dir_ / "records.jsonl");
    std::size_t start = 0;
    // Only whole lines: the service may be writing the last one right now.
    for (auto end = content.find('\n'); end != std::string::npos; end = content.find('\n', start)) {
        // For two full lines and a half-written third, this runs twice and the rest is left for a
        // later call.
        out.push_back(boost::json::parse(std::string_view(content).substr(start, end - start)).as_object());
        start = end + 1;
    }
    return out;
}

std::vector<boost::json::object> FakeService::wait_for_records(std::size_t count,
                                                               std::chrono::milliseconds limit) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    auto found = records();
    // Blocks the calling thread and looks again every 20 ms. Fewer than `count` records can come
    // back, so the caller has to check the size.
    while (found.size() < count && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        found = records();
    }
    return found;
}

std::string FakeService::body_of(const boost::json::object& record) const {
    // Throws if the record has no "body_file" entry.
    return read_file(std::string(record.at("body_file").as_string()));
}

std::optional<std::string> record_header(const boost::json::object& record, std::string_view name) {
    for (const auto& header : record.at("headers").as_array()) {
        // Each header is a [name, value] pair in a list, which preserves repeated names and their
        // order.
        const auto& pair = header.as_array();
        if (lower(pair.at(0).as_string()) == lower(name)) return std::string(pair.at(1).as_string());
    }
    return std::nullopt;
}

std::string record_filename(const boost::json::object& record) {
    for (const auto& part : record.at("parts").as_array()) {
        const auto& filename = part.as_object().at("filename");
        // Parts whose filename is not a string, such as null, are passed over.
        if (filename.is_string()) return std::string(filename.as_string());
    }
    return {};
}

}  // namespace nembrel::testing
