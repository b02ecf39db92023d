// media.hpp — a source file's kind, stored uploads, MP3 conversion and the transcript beside the source.
#pragma once

#include "http/exchange.hpp"
#include "nembrel/config.hpp"
#include "nembrel/transcription.hpp"
#include "util/path_locks.hpp"

#include <boost/asio/awaitable.hpp>

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace nembrel {

inline constexpr std::array<std::string_view, 5> TEXT_SUFFIXES = {".md", ".log", ".rst", ".markdown", ".txt"};
inline constexpr std::array<std::string_view, 9> AUDIO_SUFFIXES = {".aac",  ".m4a",  ".oga", ".ogg", ".wav",
                                                                   ".flac", ".mp4a", ".mp3", ".webm"};
inline constexpr std::array<std::string_view, 6> VIDEO_SUFFIXES = {".avi", ".m4v", ".mkv",
                                                                   ".mov", ".mp4", ".webm"};
// Besides ASCII letters and digits, what a stored upload name keeps of its stem and of its suffix.
inline constexpr std::string_view SAFE_STEM_PUNCTUATION = "._ -";
inline constexpr std::string_view SAFE_SUFFIX_PUNCTUATION = ".";

// The refusal of a request or job that asks for neither an MP3 nor a transcript; nothing otherwise.
std::optional<std::string_view> output_choice_problem(bool generate_mp3, bool generate_txt);

// Only audio and video become jobs.
inline bool is_transcribable_kind(std::string_view kind) {
    return kind == "audio" || kind == "video";
}

struct MediaResult {
    std::string transcript;
    std::filesystem::path transcript_path;
    std::filesystem::path audio_path;
};

class RunRecord;

class MediaSourceService {
  public:
    // With `run_record`, every partial output and temporary MP3 is written down there while it exists.
    MediaSourceService(const Settings& settings, OpenAITranscriber& transcriber,
                       RunRecord* run_record = nullptr);

    const Settings& settings;
    OpenAITranscriber& transcriber;

    // "text", "audio", "video" or "file", by the lower-cased last suffix.
    static std::string source_kind(const std::filesystem::path& path);

    // Stores the body under uploads/ with a safe, unique name; throws MediaError for an empty or too
    // large body. Nothing is left behind when it fails, however it fails.
    awaitable<std::filesystem::path> save_upload(std::string filename, http::BodyStream& chunks);

    // One job's media work: the MP3, the transcript beside the source, the temporary MP3 removed.
    awaitable<MediaResult> transcribe_media_file(std::filesystem::path source_path, bool generate_mp3,
                                                 bool generate_txt,
                                                 std::optional<std::string> openai_api_key = std::nullopt,
                                                 ProgressCallback on_chunk_done = {});

    awaitable<std::filesystem::path> audio_path_for(std::filesystem::path source_path, bool generate_mp3);
    awaitable<void> convert_to_mp3(std::filesystem::path source_path, std::filesystem::path output_path);
    awaitable<std::filesystem::path> convert_to_temp_mp3(std::filesystem::path source_path);
    awaitable<std::filesystem::path> write_sidecar_text(std::filesystem::path source_path, std::string text);

    static std::string safe_filename(std::string_view filename);
    static std::filesystem::path unique_path(const std::filesystem::path& path);

  private:
    // Jobs whose sources share a stem in one folder share the MP3 beside them; one converts, the other
    // waits and then reuses it.
    PathLocks output_locks_;
    RunRecord* run_record_;
};

}  // namespace nembrel
