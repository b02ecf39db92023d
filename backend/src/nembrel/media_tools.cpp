/*
 * Locates media tools on disk and runs commands off the event loop. A lookup walks the bundled
 * directories in order, then PATH, and caches nothing, so a tool installed while the program runs
 * is found by the next call. A run passes its argument vector to a blocking job on the tools lane;
 * the outcome comes back as a value holding either output or failure text, and the template
 * wrapper turns that text into the error type its caller chose.
 */
#include "nembrel/media_tools.hpp"

#include "nembrel/errors.hpp"
#include "util/subprocess.hpp"
#include "util/text.hpp"
#include "util/worker_pool.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <system_error>
#include <utility>

namespace nembrel {

namespace fs = std::filesystem;

namespace {

// Where a bundled copy of the tools may lie, most specific first.
std::vector<fs::path> bundled_directories(const Settings& settings) {
    // The push order is the search order: a configured directory beats dist/ffmpeg, and the
    // executable's own directory and the packaged files join only in a packaged run.
    std::vector<fs::path> directories;
    if (settings.ffmpeg_dir) directories.push_back(*settings.ffmpeg_dir);
    directories.push_back(repo_root() / "dist" / "ffmpeg");
    if (runs_packaged()) {
        directories.push_back(executable_dir());
        if (auto packaged = packaged_files_dir()) directories.push_back(*packaged);
    }
    return directories;
}

// Directories usually carry the execute bit too, so access() alone would accept them. The
// error_code overload turns a missing or unreadable path into false instead of an exception.
bool is_executable_file(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec) && ::access(path.c_str(), X_OK) == 0;
}

// The first executable `file_name` in the PATH directories; an empty entry means the working directory.
std::optional<fs::path> search_path(std::string_view file_name) {
    const char* path_variable = std::getenv("PATH");
    // The default applies when PATH is unset. A PATH that is set but empty is one empty entry, so
    // the working directory alone is searched.
    const std::string_view entries = path_variable ? path_variable : "/bin:/usr/bin";
    std::size_t at = 0;
    // The <= lets a trailing colon yield its last empty entry: for "/bin:" the first round ends at
    // 4, the second starts at 5, equal to the size, and tries ".", then 6 ends the loop.
    while (at <= entries.size()) {
        const std::size_t end = std::min(entries.find(':', at), entries.size());
        const std::string_view entry = entries.substr(at, end - at);
        const fs::path candidate = fs::path(entry.empty() ? "." : entry) / file_name;
        if (is_executable_file(candidate)) return candidate;
        at = end + 1;
    }
    return std::nullopt;
}

std::string joined(const std::vector<fs::path>& directories) {
    std::string text;
    for (const auto& directory : directories) {
        if (!text.empty()) text.append(", ");
        text.append(directory.string());
    }
    return text;
}

// What a run that ended with a non-zero status tells the user: its error output, else its standard output,
// else the bare status.
std::string failure_message(const subprocess::Completed& completed) {
    const std::string& chosen =
        completed.stderr_bytes.empty() ? completed.stdout_bytes : completed.stderr_bytes;
    // Tool output may hold any bytes, so it is made valid UTF-8 before it enters an error message.
    // The result needs a name because trimmed is a view into it.
    const std::string decoded = text::utf8_sanitize(chosen);
    const std::string_view trimmed = text::trim(decoded);
    if (trimmed.empty()) return fmt::format("command failed with exit code {}", completed.exit_code);
    return std::string(trimmed);
}

// When failure is set, result is empty; when it is not, the command exited with zero and result
// holds both streams.
struct Finished {
    RunResult result;
    std::optional<std::string> failure;
};

// The one implementation behind every error kind of run_command.
boost::asio::awaitable<Finished> run_tool(std::vector<std::string> command) {
    ChildProcesses& children = worker_pool(co_await boost::asio::this_coro::executor).children();
    // A named job rather than a temporary inside the co_await: g++ 12 destroys such temporaries twice.
    auto job = [command = std::move(command), &children]() -> Finished {
        subprocess::Completed completed;
        try {
            completed = subprocess::run(command, &children);
        } catch (const subprocess::StartError& e) {
            // A command that could not start is reported like one that failed, as text in a value.
            // Other exceptions are not caught here.
            return Finished{{}, std::string(e.what())};
        }
        if (completed.exit_code != 0) return Finished{{}, failure_message(completed)};
        return Finished{{std::move(completed.stdout_bytes), std::move(completed.stderr_bytes)}, std::nullopt};
    };
    Finished finished = co_await run_blocking(Lane::tools, std::move(job));
    co_return finished;
}

}  // namespace

std::string media_tool_path(const Settings& settings, std::string_view tool_name) {
    const std::string executable_name = fmt::format("{}{}", tool_name, EXECUTABLE_SUFFIX);
    const std::vector<fs::path> directories = bundled_directories(settings);
    for (const auto& directory : directories) {
        const fs::path candidate = directory / executable_name;
        std::error_code ec;
        if (fs::is_regular_file(candidate, ec)) return candidate.string();
    }
    if (auto found = search_path(executable_name)) return found->string();
    // With an empty suffix both names are equal and a second identical search is skipped; with a
    // suffix the bare name gets its own try on PATH.
    if (executable_name != tool_name) {
        if (auto found = search_path(tool_name)) return found->string();
    }
    throw ToolNotFoundError(fmt::format(
        "{} was not found. Searched bundled directories: {}. Install ffmpeg and ffprobe on the PATH, put "
        "them "
        "into dist/ffmpeg under the project root, or set HALVEX_FFMPEG_DIR to the directory that holds them.",
        executable_name, joined(directories)));
}

template <class Error>
boost::asio::awaitable<RunResult> run_command(std::vector<std::string> command) {
    // The error is thrown after the worker has finished, in the awaiting coroutine, so callers
    // catch it around their co_await.
    Finished finished = co_await run_tool(std::move(command));
    if (finished.failure) throw Error(*finished.failure);
    co_return std::move(finished.result);
}

// The template body is visible in this source alone, so another error type needs its own
// instantiation here or its callers will not link.
template boost::asio::awaitable<RunResult> run_command<MediaError>(std::vector<std::string> command);
template boost::asio::awaitable<RunResult> run_command<TranscriptionError>(std::vector<std::string> command);

}  // namespace nembrel
