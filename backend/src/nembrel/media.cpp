#include "nembrel/media.hpp"

#include "nembrel/errors.hpp"
#include "nembrel/media_tools.hpp"
#include "nembrel/work_files.hpp"
#include "util/file_names.hpp"
#include "util/logging.hpp"
#include "util/new_file.hpp"
#include "util/scoped_removal.hpp"
#include "util/text.hpp"
#include "util/worker_pool.hpp"

#include <algorithm>
#include <cstdint>
#include <system_error>
#include <utility>
#include <vector>

namespace nembrel {

namespace fs = std::filesystem;

namespace {

constexpr log::Logger media_log("nembrel.media");

constexpr int kMaxNumberedNames = 9999;
constexpr std::size_t kMaxStemBytes = 200;
constexpr std::size_t kMaxSuffixBytes = 32;
constexpr std::uint64_t kBytesPerMegabyte = 1024 * 1024;

template <std::size_t N>
bool holds(const std::array<std::string_view, N>& set, std::string_view suffix) {
    return std::find(set.begin(), set.end(), suffix) != set.end();
}

std::string_view trim_chars(std::string_view text, std::string_view chars) {
    const auto first = text.find_first_not_of(chars);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(chars) - first + 1);
}

bool is_ascii_alnum(char ch) {
    return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9');
}

bool has_ascii_alnum(std::string_view text) {
    return std::any_of(text.begin(), text.end(), is_ascii_alnum);
}

// Every run of characters other than ASCII letters, digits and `punctuation` becomes one "_". A plain scan:
// the standard regex engine recurses once per character of a run and overflows the stack on a name of a
// few thousand such bytes, which any caller can send in a header.
std::string replace_unsafe_runs(std::string_view text, std::string_view punctuation) {
    std::string out;
    out.reserve(text.size());
    bool in_run = false;
    for (const char ch : text) {
        if (is_ascii_alnum(ch) || punctuation.find(ch) != std::string_view::npos) {
            out.push_back(ch);
            in_run = false;
        } else if (!in_run) {
            out.push_back('_');
            in_run = true;
        }
    }
    return out;
}

// Two spellings of one folder (a link, "..") still name one lock.
std::string lock_key(const fs::path& path) {
    std::error_code error;
    const fs::path canonical = fs::weakly_canonical(path, error);
    return (error ? path.lexically_normal() : canonical).native();
}

bool is_nonempty_file(const fs::path& path) {
    std::error_code error;
    return fs::is_regular_file(path, error) && fs::file_size(path, error) > 0 && !error;
}

// Mono, 16 kHz, variable bit rate of quality 4, any video dropped; -y lets ffmpeg write over the empty
// file that reserves the output's name.
std::vector<std::string> mp3_command(const std::string& ffmpeg, const fs::path& source,
                                     const fs::path& output) {
    return {ffmpeg, "-y",    "-i",       source.native(), "-vn",  "-ac", "1",
            "-ar",  "16000", "-codec:a", "libmp3lame",    "-q:a", "4",   output.native()};
}

// The upload's file at the first free numbered name. Choosing the name and creating the file exclusively
// go together, so two uploads of one name never share a file: when another task or process took the name
// in between, the next number is tried.
NewFile create_upload_file(const fs::path& wanted) {
    for (;;) {
        const fs::path target = MediaSourceService::unique_path(wanted);
        std::error_code error;
        if (auto file = NewFile::create(target, error)) return std::move(*file);
        if (error != std::errc::file_exists)
            throw fs::filesystem_error("could not create upload", target, error);
    }
}

}  // namespace

std::optional<std::string_view> output_choice_problem(bool generate_mp3, bool generate_txt) {
    if (generate_mp3 || generate_txt) return std::nullopt;
    return "select MP3, TXT or both";
}

MediaSourceService::MediaSourceService(const Settings& settings_in, OpenAITranscriber& transcriber_in,
                                       RunRecord* run_record)
    : settings(settings_in), transcriber(transcriber_in), run_record_(run_record) {}

std::string MediaSourceService::source_kind(const fs::path& path) {
    const std::string suffix = file_names::lower_suffix(path);
    if (holds(TEXT_SUFFIXES, suffix)) return "text";
    if (holds(AUDIO_SUFFIXES, suffix)) return "audio";
    if (holds(VIDEO_SUFFIXES, suffix)) return "video";
    return "file";
}

std::string MediaSourceService::safe_filename(std::string_view filename) {
    const std::string decoded = text::utf8_sanitize(text::percent_decode(filename));
    std::string_view name = file_names::last_component(text::trim(decoded));
    if (name.empty()) name = "source";

    const std::string suffix = replace_unsafe_runs(file_names::last_suffix(name), SAFE_SUFFIX_PUNCTUATION);
    const std::string stem = replace_unsafe_runs(file_names::stem(name), SAFE_STEM_PUNCTUATION);

    // Both parts hold only ASCII by now, so cutting bytes cuts characters. The caps keep a numbered name
    // ("stem-9999.suffix") well inside the file system's 255-byte limit.
    std::string safe(trim_chars(trim_chars(stem, " .").substr(0, kMaxStemBytes), " ."));
    if (!has_ascii_alnum(safe)) safe = "source";
    safe.append(trim_chars(trim_chars(suffix, " _").substr(0, kMaxSuffixBytes), " _"));
    return safe;
}

fs::path MediaSourceService::unique_path(const fs::path& path) {
    // A dangling link counts as taken: exclusive creation would refuse it.
    const auto taken = [](const fs::path& candidate) {
        std::error_code ignored;
        return fs::exists(fs::symlink_status(candidate, ignored));
    };
    if (!taken(path)) return path;
    const std::string name = path.filename().native();
    std::string stem(file_names::stem(name));
    if (stem.empty()) stem = "source";
    const std::string_view suffix = file_names::last_suffix(name);
    for (int number = 1; number <= kMaxNumberedNames; ++number) {
        fs::path candidate = path.parent_path() / fmt::format("{}-{}{}", stem, number, suffix);
        if (!taken(candidate)) return candidate;
    }
    throw MediaError("could not create unique upload path for " + path.string());
}

awaitable<fs::path> MediaSourceService::save_upload(std::string filename, http::BodyStream& chunks) {
    const fs::path upload_dir = settings.artifacts_dir / "uploads";
    fs::create_directories(upload_dir);
    const std::string safe_name = safe_filename(filename);
    const std::uint64_t limit =
        static_cast<std::uint64_t>(settings.transcription_upload_max_mb) * kBytesPerMegabyte;

    NewFile file = create_upload_file(upload_dir / safe_name);
    media_log.info("Saving upload: original_filename={} safe_filename={} target={}", log::quoted(filename),
                   log::quoted(safe_name), file.path().native());

    // Each block goes to disk before the next is read, so the body is never held whole in memory. The
    // writes run on the file threads: a slow disk delays this upload alone, not the event loop.
    std::uint64_t total = 0;
    while (const auto block = co_await chunks.next_block()) {
        if (block->empty()) continue;
        total += block->size();
        if (total > limit) {
            throw MediaError(
                fmt::format("uploaded file is larger than {} MB", settings.transcription_upload_max_mb));
        }
        auto write_block = [&file, data = *block] { return file.write(data); };
        if (const auto error = co_await run_blocking(Lane::files, std::move(write_block))) {
            throw fs::filesystem_error("could not write upload", file.path(), error);
        }
    }
    auto close_file = [&file] { return file.close(); };
    if (const auto error = co_await run_blocking(Lane::files, std::move(close_file)))
        throw fs::filesystem_error("could not write upload", file.path(), error);
    if (total == 0) throw MediaError("uploaded file is empty");
    file.keep();

    media_log.info("Upload saved: path={} size={}", file.path().native(), total);
    co_return file.path();
}

awaitable<MediaResult> MediaSourceService::transcribe_media_file(fs::path source_path, bool generate_mp3,
                                                                 bool generate_txt,
                                                                 std::optional<std::string> openai_api_key,
                                                                 ProgressCallback on_chunk_done) {
    const std::string kind = source_kind(source_path);
    media_log.info("Media processing started: path={} kind={} generate_mp3={} generate_txt={}",
                   source_path.native(), kind, log::flag_text(generate_mp3), log::flag_text(generate_txt));
    if (!is_transcribable_kind(kind)) {
        throw MediaError("file cannot be transcribed: " + source_path.filename().string());
    }
    if (const auto refusal = output_choice_problem(generate_mp3, generate_txt))
        throw MediaError(std::string(*refusal));
    if (generate_txt && !resolve_api_key(openai_api_key, settings))
        throw MediaError("OPENAI_API_KEY is not set");

    MediaResult result;
    result.audio_path = co_await audio_path_for(source_path, generate_mp3);
    const ScopedRemoval temporary_mp3(
        !generate_mp3 && result.audio_path != source_path ? result.audio_path : fs::path{}, run_record_);
    result.transcript_path = file_names::with_suffix(source_path, ".txt");

    if (generate_txt) {
        media_log.info("Transcription started: audio_path={} source_path={}", result.audio_path.native(),
                       source_path.native());
        try {
            result.transcript =
                co_await transcriber.transcribe_audio_file(result.audio_path, openai_api_key, on_chunk_done);
        } catch (const TranscriptionError& error) {
            throw MediaError(error.what());
        }
        result.transcript_path = co_await write_sidecar_text(source_path, result.transcript);
        media_log.info("Transcription text written: transcript_path={} characters={}",
                       result.transcript_path.native(), text::utf8_length(result.transcript));
    } else if (on_chunk_done) {
        // An MP3-only job reports itself as one finished chunk of one.
        co_await on_chunk_done(0, 1, 1);
    }
    co_return result;
}

awaitable<fs::path> MediaSourceService::audio_path_for(fs::path source_path, bool generate_mp3) {
    if (file_names::lower_suffix(source_path) == ".mp3") co_return source_path;
    if (generate_mp3) {
        fs::path output_path = file_names::with_suffix(source_path, ".mp3");
        co_await convert_to_mp3(source_path, output_path);
        co_return output_path;
    }
    co_return co_await convert_to_temp_mp3(source_path);
}

awaitable<void> MediaSourceService::convert_to_mp3(fs::path source_path, fs::path output_path) {
    // A second job for the same output waits here and then finds the first one's MP3 finished.
    const auto hold = co_await output_locks_.lock(lock_key(output_path));
    if (is_nonempty_file(output_path)) {
        media_log.info("MP3 already exists, skipping conversion: output_path={}", output_path.native());
        co_return;
    }
    media_log.info("Converting media to MP3: source_path={} output_path={}", source_path.native(),
                   output_path.native());
    const std::string ffmpeg = media_tool_path(settings, "ffmpeg");

    // ffmpeg writes a hidden file beside the output that takes the output's name only once it is complete:
    // a failed or interrupted run must not leave an MP3 that a later job would reuse as finished. The
    // hidden name ends in ".mp3" too, which is what selects ffmpeg's MP3 writer.
    std::error_code error;
    auto partial = NewFile::beside(output_path, kPartialMp3Suffix, error, run_record_);
    if (!partial)
        throw MediaError(fmt::format("could not write {}: {}", output_path.native(), error.message()));
    partial->close();

    co_await run_command<MediaError>(mp3_command(ffmpeg, source_path, partial->path()));
    // The flush of a long recording's MP3 waits for the disk: off the event loop.
    auto put_in_place = [&partial, &output_path] { return partial->replace(output_path); };
    if (const auto failure = co_await run_blocking(Lane::files, std::move(put_in_place))) {
        throw MediaError(fmt::format("could not write {}: {}", output_path.native(), failure.message()));
    }
    media_log.info("MP3 conversion completed: output_path={}", output_path.native());
}

awaitable<fs::path> MediaSourceService::convert_to_temp_mp3(fs::path source_path) {
    // The empty file keeps the name reserved until the conversion replaces it.
    std::error_code error;
    auto reserved = NewFile::create_unique(fs::temp_directory_path(), kTemporaryMp3Prefix, kMp3Suffix, error,
                                           run_record_);
    if (!reserved) throw MediaError(fmt::format("could not create a temporary MP3: {}", error.message()));
    reserved->close();

    co_await convert_to_mp3(source_path, reserved->path());
    reserved->keep();
    co_return reserved->path();
}

awaitable<fs::path> MediaSourceService::write_sidecar_text(fs::path source_path, std::string text) {
    const fs::path path = file_names::with_suffix(source_path, ".txt");
    // Written beside the old transcript and renamed over it, so a failed write leaves the old one whole.
    // The hidden file is made here, on the loop, so a task abandoned while the write runs still owns it
    // and removes it.
    std::error_code error;
    auto file = NewFile::beside(path, kPartialTextSuffix, error, run_record_);
    if (file) {
        auto write_whole = [&file, &text, &path] {
            std::error_code failure = file->write(text);
            if (!failure) failure = file->replace(path);
            return failure;
        };
        error = co_await run_blocking(Lane::files, std::move(write_whole));
    }
    if (error) throw MediaError("could not write transcript: " + error.message());
    co_return path;
}

}  // namespace nembrel
