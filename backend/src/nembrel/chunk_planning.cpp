// Measuring a recording and cutting it into chunks whose inner boundaries sit in the middle of a pause.
#include "nembrel/errors.hpp"
#include "nembrel/media_tools.hpp"
#include "nembrel/transcription.hpp"
#include "nembrel/work_files.hpp"
#include "util/logging.hpp"
#include "util/new_file.hpp"
#include "util/run_record.hpp"
#include "util/scoped_removal.hpp"
#include "util/text.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <exception>
#include <regex>
#include <system_error>

namespace nembrel {

namespace fs = std::filesystem;

namespace {

constexpr log::Logger chunk_planning_log("nembrel.transcription");

// Shortest chunk ever cut, so that two boundaries almost on top of each other still give ffmpeg a length.
constexpr double kMinChunkLengthSeconds = 0.1;

// Three decimals with a point whatever the locale: ffmpeg reads its time arguments in the C notation.
std::string seconds_argument(double seconds) {
    return fmt::format("{:.3f}", seconds);
}

// A decimal number that fills all of `text`, else nothing.
std::optional<double> parse_number(std::string_view text) {
    double value = 0.0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// The captured number of every match of `pattern` in `text`, in order of appearance.
std::vector<double> reported_values(const std::string& text, const std::regex& pattern) {
    std::vector<double> values;
    for (std::sregex_iterator match(text.begin(), text.end(), pattern), end; match != end; ++match) {
        // "[0-9.]+" also matches texts such as "." that are no number; those carry no time.
        if (auto value = parse_number((*match)[1].str())) values.push_back(*value);
    }
    return values;
}

}  // namespace

awaitable<double> OpenAITranscriber::audio_duration(fs::path audio_path) {
    std::vector<std::string> command{
        media_tool_path(settings, "ffprobe"),
        "-v",
        "error",
        "-show_entries",
        "format=duration",
        "-of",
        "default=noprint_wrappers=1:nokey=1",
        audio_path.string(),
    };
    const auto result = co_await run_command<TranscriptionError>(std::move(command));
    const std::string decoded = text::utf8_sanitize(result.stdout_bytes);
    const auto duration = parse_number(text::trim(decoded));
    // "inf" and "nan" parse as numbers but no plan can be made from them.
    if (!duration || !std::isfinite(*duration)) throw TranscriptionError("could not read audio duration");
    if (*duration <= 0.0) throw TranscriptionError("audio duration is empty");
    co_return *duration;
}

std::vector<double> OpenAITranscriber::plan_boundaries(double duration_seconds, double chunk_seconds,
                                                       const std::vector<Silence>& silences) {
    const double duration = std::max(duration_seconds, 0.0);
    if (duration <= chunk_seconds + MIN_TAIL_SECONDS) return {0.0, duration};
    const auto count = std::max<long long>(2, static_cast<long long>(std::ceil(duration / chunk_seconds)));
    const double ideal_length = duration / static_cast<double>(count);
    std::vector<double> boundaries{0.0};
    for (long long i = 1; i < count; ++i) {
        // A product, not a running sum, so rounding errors do not pile up towards the end.
        const double ideal = static_cast<double>(i) * ideal_length;
        boundaries.push_back(
            closest_silence_midpoint(silences, ideal, SILENCE_ALIGN_WINDOW_SECONDS).value_or(ideal));
    }
    boundaries.push_back(duration);
    return boundaries;
}

awaitable<std::vector<AudioChunk>> OpenAITranscriber::plan_chunks(fs::path audio_path,
                                                                  double duration_seconds) {
    const double chunk_seconds = static_cast<double>(settings.openai_audio_chunk_seconds);
    const double duration = std::max(duration_seconds, 0.0);
    if (duration <= chunk_seconds + MIN_TAIL_SECONDS) {
        chunk_planning_log.info(
            "Audio fits single chunk: audio_path={} duration_seconds={:.2f} target_chunk_seconds={:.2f}",
            audio_path.string(), duration, chunk_seconds);
        co_return std::vector<AudioChunk>{AudioChunk{0, audio_path, 0.0, duration, false}};
    }

    const auto silences = co_await detect_silences(audio_path);
    const auto boundaries = plan_boundaries(duration, chunk_seconds, silences);

    std::vector<AudioChunk> chunks;
    // The chunks cut so far go with a failed or abandoned plan.
    ScopedRemoval cut(run_record_);
    for (std::size_t i = 0; i + 1 < boundaries.size(); ++i) {
        const double start = boundaries[i];
        const double end = boundaries[i + 1];
        chunk_planning_log.info(
            "Extracting audio chunk: audio_path={} chunk_index={} start={:.2f} end={:.2f}",
            audio_path.string(), i, start, end);
        auto path = co_await extract_chunk(audio_path, start, end);
        cut.add(path);
        chunks.push_back(AudioChunk{static_cast<int>(i), std::move(path), start, end, true});
    }
    cut.release();
    co_return chunks;
}

std::vector<Silence> OpenAITranscriber::parse_silences(std::string_view stderr_text) {
    static const std::regex start_pattern(SILENCE_START_RE.data(), SILENCE_START_RE.size());
    static const std::regex end_pattern(SILENCE_END_RE.data(), SILENCE_END_RE.size());
    const std::string decoded = text::utf8_sanitize(stderr_text);
    const auto starts = reported_values(decoded, start_pattern);
    const auto ends = reported_values(decoded, end_pattern);

    std::vector<Silence> silences;
    const std::size_t pairs = std::min(starts.size(), ends.size());
    for (std::size_t k = 0; k < pairs; ++k) {
        if (ends[k] > starts[k]) silences.emplace_back(starts[k], ends[k]);
    }
    return silences;
}

awaitable<std::vector<Silence>> OpenAITranscriber::detect_silences(fs::path audio_path) {
    // Found outside the try: a missing ffmpeg is a setup fault that must end the job, not a quiet recording.
    std::vector<std::string> command{
        media_tool_path(settings, "ffmpeg"),
        "-i",
        audio_path.string(),
        "-af",
        fmt::format("silencedetect=noise={}:d={}", SILENCE_NOISE_DB, SILENCE_MIN_DURATION),
        "-f",
        "null",
        "-",
    };
    RunResult result;
    try {
        result = co_await run_command<TranscriptionError>(std::move(command));
    } catch (const TranscriptionError&) {
        // Without pauses the boundaries stay at their ideal points; the chunks are still usable.
        co_return std::vector<Silence>{};
    }
    co_return parse_silences(result.stderr_bytes);
}

std::optional<double> OpenAITranscriber::closest_silence_midpoint(const std::vector<Silence>& silences,
                                                                  double target, double window) {
    std::optional<double> closest;
    double best_distance = window;
    for (const auto& [start, end] : silences) {
        const double midpoint = (start + end) / 2.0;
        const double distance = std::abs(midpoint - target);
        // Strictly nearer only: a midpoint exactly `window` away is out, and ties keep the earlier pause.
        if (distance < best_distance) {
            closest = midpoint;
            best_distance = distance;
        }
    }
    return closest;
}

awaitable<fs::path> OpenAITranscriber::extract_chunk(fs::path audio_path, double start_seconds,
                                                     double end_seconds) {
    // Created exclusively, so that no other plan (of this service or another process) holds the same name;
    // ffmpeg then writes over it. Until it is kept, the file goes however the cut ends, also when ffmpeg
    // wrote part of it before it failed or was stopped.
    std::error_code error;
    auto chunk =
        NewFile::create_unique(fs::temp_directory_path(), kChunkPrefix, kMp3Suffix, error, run_record_);
    if (!chunk) {
        throw TranscriptionError(fmt::format("could not create a temporary chunk file: {}", error.message()));
    }
    chunk->close();
    const std::string ffmpeg = media_tool_path(settings, "ffmpeg");
    const double length = std::max(end_seconds - start_seconds, kMinChunkLengthSeconds);
    std::vector<std::string> command{
        ffmpeg,
        "-y",
        // Before "-i", so both apply to the input: ffmpeg seeks instead of decoding up to the start.
        "-ss",
        seconds_argument(start_seconds > 0.0 ? start_seconds : 0.0),
        "-t",
        seconds_argument(length),
        "-i",
        audio_path.string(),
        "-vn",
        "-ac",
        "1",
        "-ar",
        std::string(CHUNK_SAMPLE_RATE),
        "-b:a",
        std::string(CHUNK_AUDIO_BITRATE),
        chunk->path().string(),
    };
    co_await run_command<TranscriptionError>(std::move(command));
    chunk->keep();
    co_return chunk->path();
}

awaitable<void> OpenAITranscriber::cleanup_chunks(const std::vector<AudioChunk>& chunks) {
    for (const auto& chunk : chunks) {
        if (!chunk.owns_file) continue;
        // A file that cannot go is left behind rather than hiding the outcome of the transcription; it stays
        // written down, so the next start tries again.
        if (const auto ec = remove_and_forget(chunk.path, run_record_)) {
            chunk_planning_log.warning("Could not delete chunk file: path={} error={}", chunk.path.string(),
                                       ec.message());
        }
    }
    co_return;
}

}  // namespace nembrel
