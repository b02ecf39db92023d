// media_tools.hpp — finding and running ffmpeg and ffprobe.
#pragma once

#include "nembrel/config.hpp"

#include <boost/asio/awaitable.hpp>

#include <string>
#include <string_view>
#include <vector>

namespace nembrel {

// Appended to a tool name to form its file name; empty on Linux.
inline constexpr std::string_view EXECUTABLE_SUFFIX = "";

struct RunResult {
    std::string stdout_bytes;
    std::string stderr_bytes;
};

// Path of `tool_name` ("ffmpeg" or "ffprobe"), looked up afresh at every call; throws ToolNotFoundError
// naming every bundled directory tried.
std::string media_tool_path(const Settings& settings, std::string_view tool_name);

// Runs `command` (an argument vector, never a shell) on the worker pool; throws `Error` (MediaError or
// TranscriptionError) with the tool's own words when it cannot start or exits non-zero.
template <class Error>
boost::asio::awaitable<RunResult> run_command(std::vector<std::string> command);

}  // namespace nembrel
