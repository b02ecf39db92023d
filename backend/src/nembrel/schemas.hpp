// schemas.hpp — the records the HTTP API exchanges: job status, job record, path request, health reply and
// the message of a job's event stream.
#pragma once

#include <boost/json/fwd.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nembrel {

enum class JobStatus { queued, processing, transcribing, completed, failed };

// "queued", "processing", "transcribing", "completed" or "failed".
std::string_view to_text(JobStatus status);
// Completed and failed jobs never change again.
bool is_final(JobStatus status);

// A moment in UTC, to the microsecond the records show.
using Timestamp = std::chrono::time_point<std::chrono::system_clock, std::chrono::microseconds>;

// The clock, cut to whole microseconds.
Timestamp current_time();
// ISO 8601 in UTC with six fraction digits and the offset as "Z": "2026-12-16T09:12:13.123456Z".
std::string iso_utc(Timestamp moment);

// A job as clients see it. There is deliberately no key field: the record that holds the key never
// leaves the job manager.
struct TranscriptionJobOut {
    std::string id;
    std::string name;
    std::filesystem::path source_path;
    std::string source_kind;
    std::uint64_t size = 0;
    JobStatus status = JobStatus::queued;
    Timestamp created_at;
    Timestamp updated_at;
    int chunks_completed = 0;
    int chunks_count = 0;
    bool generate_mp3 = true;
    bool generate_txt = true;
    std::string transcript;
    std::optional<std::filesystem::path> transcript_path;
    std::optional<std::filesystem::path> audio_path;
    std::optional<std::string> error;

    // The 16 keys in field order; paths as text (invalid UTF-8 replaced), null for absent ones.
    boost::json::object to_json() const;
};

// The body of a request that names files on this machine.
struct PathTranscriptionCreateBody {
    std::vector<std::string> paths;
    bool generate_mp3 = true;
    bool generate_txt = true;

    // Strict: text that is not a JSON object, a missing `paths`, anything but a list of texts in it, or a
    // flag that is not a boolean throws http::RequestError(422) saying what is wrong. Other keys are ignored.
    static PathTranscriptionCreateBody parse(std::string_view json_text);
};

struct HealthOut {
    std::string status;

    boost::json::object to_json() const;
};

// The numbers that come with "job.chunk_done".
struct ChunkProgress {
    int chunk_index = 0;
    int chunks_completed = 0;
    int chunks_count = 0;
};

// One message of a job's event stream: its name, the job as it was when the message was made and, for
// "job.chunk_done" alone, the chunk numbers.
struct JobEvent {
    std::string event;
    TranscriptionJobOut job;
    std::optional<ChunkProgress> chunk;

    // {"event", "job", then "chunk_index", "chunks_completed", "chunks_count" when there is a chunk}.
    boost::json::object to_json() const;
    // True when the job in it is completed or failed: the last message a stream sends.
    bool is_final() const { return nembrel::is_final(job.status); }
};

}  // namespace nembrel
