// errors.hpp — one error kind per layer, each carrying the message that reaches the user unchanged.
#pragma once

#include <stdexcept>

namespace nembrel {

// Upload handling and media preprocessing.
class MediaError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Probing, chunking and the transcription request.
class TranscriptionError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// ffmpeg or ffprobe found nowhere. Deliberately neither of the two kinds above, so no caller that
// tolerates a failed tool run swallows a missing tool.
class ToolNotFoundError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// A job id the job manager does not hold; the message is the id.
class JobNotFoundError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

}  // namespace nembrel
