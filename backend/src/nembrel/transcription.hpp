// transcription.hpp — measuring, cutting and transcribing one MP3 recording through OpenAI.
#pragma once

#include "nembrel/config.hpp"

#include <boost/asio/awaitable.hpp>

#include <array>
#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace nembrel {

class RunRecord;

template <class T>
using awaitable = boost::asio::awaitable<T>;

// One chunk of a planned recording.
struct AudioChunk {
    int index = 0;
    std::filesystem::path path;
    double start_seconds = 0.0;
    double end_seconds = 0.0;
    bool owns_file = false;  // true: a temporary file made for this chunk, deleted by cleanup_chunks
};

// A pause reported by ffmpeg: (start, end) in seconds, end > start.
using Silence = std::pair<double, double>;

// Called once per finished chunk, awaited before the transcriber goes on.
using ProgressCallback =
    std::function<awaitable<void>(int chunk_index, int chunks_completed, int chunks_count)>;

inline constexpr double MIN_TAIL_SECONDS = 20.0;
inline constexpr double SILENCE_ALIGN_WINDOW_SECONDS = 10.0;
inline constexpr std::string_view SILENCE_NOISE_DB = "-30dB";
inline constexpr double SILENCE_MIN_DURATION = 0.4;
inline constexpr std::string_view CHUNK_SAMPLE_RATE = "16000";
inline constexpr std::string_view CHUNK_AUDIO_BITRATE = "64k";
inline constexpr std::string_view SILENCE_START_RE = R"(silence_start:\s*([0-9.]+))";
inline constexpr std::string_view SILENCE_END_RE = R"(silence_end:\s*([0-9.]+))";

inline constexpr double CHUNK_START_DELAY_SECONDS = 3.0;
inline constexpr double CHUNK_START_JITTER_SECONDS = 0.5;
inline constexpr int CHUNK_MAX_ATTEMPTS = 4;
inline constexpr double CHUNK_RETRY_BASE_DELAY = 2.0;
inline constexpr double CHUNK_RETRY_MAX_DELAY = 30.0;
inline constexpr std::array<int, 7> RETRYABLE_STATUS_CODES = {408, 409, 429, 500, 502, 503, 504};
inline constexpr int HTTP_BAD_REQUEST = 400;

// The key a job's requests use: its own when it brought a non-empty one, else the settings' key when that
// is non-empty; nothing when neither is.
std::optional<std::string> resolve_api_key(const std::optional<std::string>& job_key,
                                           const Settings& settings);

// Content type of an uploaded file by its lower-cased last suffix; "audio/mpeg" for any other.
std::string_view audio_mime_type(const std::filesystem::path& file_path);

// The waits between and before attempts. The service always uses the defaults; tests shorten them.
struct TranscriptionTiming {
    double start_delay_seconds = CHUNK_START_DELAY_SECONDS;
    double start_jitter_seconds = CHUNK_START_JITTER_SECONDS;
    double retry_base_delay = CHUNK_RETRY_BASE_DELAY;
    double retry_max_delay = CHUNK_RETRY_MAX_DELAY;
    double retry_jitter_seconds = 1.0;
};

class OpenAITranscriber {
  public:
    // With `run_record`, every chunk file is written down there while it exists.
    explicit OpenAITranscriber(const Settings& settings, TranscriptionTiming timing = {},
                               RunRecord* run_record = nullptr);

    const Settings& settings;

    // The whole recording: measure, plan, transcribe every chunk, remove the chunk files, join the texts.
    awaitable<std::string> transcribe_audio_file(std::filesystem::path audio_path,
                                                 std::optional<std::string> openai_api_key = std::nullopt,
                                                 ProgressCallback on_chunk_done = {});

    awaitable<std::vector<std::string>> transcribe_chunks(
        std::vector<AudioChunk> chunks, std::optional<std::string> openai_api_key = std::nullopt,
        ProgressCallback on_chunk_done = {});
    awaitable<std::string> transcribe_chunk_with_retries(AudioChunk chunk,
                                                         std::optional<std::string> openai_api_key,
                                                         double start_delay);
    awaitable<std::string> transcribe_openai_file(std::filesystem::path file_path,
                                                  std::optional<std::string> openai_api_key = std::nullopt);
    std::vector<double> chunk_start_delays(const std::vector<AudioChunk>& chunks) const;
    static bool is_retryable_transcription_error(const std::exception_ptr& exc);

    // Planning at silences.
    awaitable<double> audio_duration(std::filesystem::path audio_path);
    awaitable<std::vector<AudioChunk>> plan_chunks(std::filesystem::path audio_path, double duration_seconds);
    awaitable<std::vector<Silence>> detect_silences(std::filesystem::path audio_path);
    static std::optional<double> closest_silence_midpoint(const std::vector<Silence>& silences, double target,
                                                          double window);
    awaitable<std::filesystem::path> extract_chunk(std::filesystem::path audio_path, double start_seconds,
                                                   double end_seconds);
    awaitable<void> cleanup_chunks(const std::vector<AudioChunk>& chunks);

    // The boundaries of a plan from the duration, chunk length and silences (pure; used by plan_chunks).
    static std::vector<double> plan_boundaries(double duration_seconds, double chunk_seconds,
                                               const std::vector<Silence>& silences);
    // The pauses in a silence detection's error output, paired start with end in the order reported (pure).
    static std::vector<Silence> parse_silences(std::string_view stderr_text);

  private:
    TranscriptionTiming timing_;
    RunRecord* run_record_;
};

}  // namespace nembrel
