// line_cutter.hpp — cuts a child's output stream into lines, each with the byte that ended it.
#pragma once

#include "framework/result.hpp"

#include <sys/types.h>
#include <cstddef>
#include <functional>
#include <string>

namespace framework {

inline constexpr std::size_t kLineBufferSize = 8 * 1024;

// Reads up to `size` bytes into `buffer`: the count, 0 at the end, or -1 with errno set.
using ReadBytes = std::function<ssize_t(char* buffer, std::size_t size)>;
using TakeLine = std::function<void(std::string line)>;

// Reads through a buffer of kLineBufferSize bytes. Among the buffered bytes not yet taken a line ends at
// the first LF, or, when there is none, at the first CR; with neither, all of them join the line and
// the buffer is refilled. At the end the bytes taken so far form a last line without an ending.
// A failed read ends the stream with the system's description of the error (the line begun is given
// first).
Result<void> cut_lines(const ReadBytes& read, const TakeLine& take);

}  // namespace framework
