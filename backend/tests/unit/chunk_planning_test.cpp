#include "nembrel/errors.hpp"
#include "nembrel/media_tools.hpp"
#include "nembrel/transcription.hpp"
#include "support/run_async.hpp"
#include "support/scratch_dir.hpp"
#include "util/subprocess.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <locale>
#include <memory>
#include <set>
#include <sstream>

namespace nembrel {
namespace {

namespace fs = std::filesystem;
using testing::run_async;
using testing::ScopedEnv;
using testing::ScopedPath;
using testing::ScratchDir;

Settings settings_with(int chunk_seconds, std::optional<fs::path> ffmpeg_dir = std::nullopt) {
    Settings settings;
    settings.openai_audio_chunk_seconds = chunk_seconds;
    settings.ffmpeg_dir = std::move(ffmpeg_dir);
    return settings;
}

TEST(PlanBoundaries, ChunkCountAndIdealPoints) {
    const struct {
        double duration;
        std::vector<double> expected;
    } cases[] = {
        {140.0, {0.0, 140.0}},
        {140.01, {0.0, 70.005, 140.01}},
        {600.0, {0.0, 120.0, 240.0, 360.0, 480.0, 600.0}},
        {600.5,
         {0.0, 100.08333333333333, 200.16666666666666, 300.25, 400.3333333333333, 500.4166666666667, 600.5}},
        {-3.0, {0.0, 0.0}},
    };
    for (const auto& c : cases) {
        const auto boundaries = OpenAITranscriber::plan_boundaries(c.duration, 120.0, {});
        ASSERT_EQ(boundaries.size(), c.expected.size()) << c.duration;
        for (std::size_t i = 0; i < boundaries.size(); ++i) {
            EXPECT_DOUBLE_EQ(boundaries[i], c.expected[i]) << c.duration << " boundary " << i;
        }
    }
}

TEST(PlanBoundaries, InnerBoundariesMoveToTheNearestPause) {
    const std::vector<Silence> silences = {{115.0, 116.0}, {125.5, 126.5}, {245.0, 253.0}, {355.0, 356.0}};
    EXPECT_EQ(OpenAITranscriber::plan_boundaries(600.0, 120.0, silences),
              (std::vector<double>{0.0, 115.5, 249.0, 355.5, 480.0, 600.0}));
}

TEST(ClosestSilenceMidpoint, WindowAndTies) {
    const struct {
        const char* name;
        std::vector<Silence> silences;
        std::optional<double> expected;
    } cases[] = {
        {"nearer of two", {{115.0, 116.0}, {125.5, 126.5}}, 115.5},
        {"tie keeps the earlier", {{116.0, 118.0}, {122.0, 124.0}}, 117.0},
        {"tie keeps the earlier, listed later", {{122.0, 124.0}, {116.0, 118.0}}, 123.0},
        {"exactly the window away", {{129.0, 131.0}}, std::nullopt},
        {"just inside the window", {{129.0, 130.998}}, 129.999},
        {"exactly the window away before", {{109.0, 111.0}}, std::nullopt},
        {"none in the window", {{10.0, 12.0}, {200.0, 201.0}}, std::nullopt},
        {"no silences", {}, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(
            OpenAITranscriber::closest_silence_midpoint(c.silences, 120.0, SILENCE_ALIGN_WINDOW_SECONDS),
            c.expected)
            << c.name;
    }
}

TEST(ParseSilences, PairsStartsWithEndsByPosition) {
    const struct {
        const char* name;
        std::string log;
        std::vector<Silence> expected;
    } cases[] = {
        {"ffmpeg's own lines",
         "size=N/A time=00:00:01.00 bitrate=N/A speed= 200x    \r"
         "[silencedetect @ 0x55d6c462a580] silence_start: 3.67079\n"
         "[silencedetect @ 0x55d6c462a580] silence_end: 5.68912 | silence_duration: 2.01832\n"
         "[silencedetect @ 0x55d6c462a580] silence_start: 8.86544\n"
         "[silencedetect @ 0x55d6c462a580] silence_end: 10.8681 | silence_duration: 2.00268\n",
         {{3.67079, 5.68912}, {8.86544, 10.8681}}},
        {"one start more than ends", "silence_start: 1\nsilence_end: 2\nsilence_start: 58.5\n", {{1.0, 2.0}}},
        {"leading minus shifts the later starts",
         "silence_start: -0.0123\nsilence_end: 1.5\nsilence_start: 10\nsilence_end: 12\n"
         "silence_start: 20\nsilence_end: 22\n",
         {}},
        {"equal start and end",
         "silence_start: 5\nsilence_end: 5\nsilence_start: 7\nsilence_end: 8\n",
         {{7.0, 8.0}}},
        {"invalid UTF-8 around", "\xff\xfe silence_start: 4.5 \xc3\nsilence_end:\t6\n", {{4.5, 6.0}}},
        {"nothing reported",
         "Stream mapping:\n  Stream #0:0 -> #0:0 (mp3 (mp3float) -> pcm_s16le (native))\n",
         {}},
    };
    for (const auto& c : cases) EXPECT_EQ(OpenAITranscriber::parse_silences(c.log), c.expected) << c.name;
}

// A chunk length of 120 s with a 20 s tail: 140 s is one chunk, the recording itself, and no tool runs.
TEST(PlanChunks, ShortRecordingIsOneChunkWithoutAnyToolRun) {
    const ScratchDir dir;
    const ScopedPath no_tools(dir.path().string());
    const Settings settings = settings_with(120, dir.path());
    OpenAITranscriber transcriber(settings);
    const auto chunks = run_async(transcriber.plan_chunks(dir / "talk.mp3", 140.0));
    ASSERT_EQ(chunks.size(), 1u);
    EXPECT_EQ(chunks[0].index, 0);
    EXPECT_EQ(chunks[0].path, dir / "talk.mp3");
    EXPECT_EQ(chunks[0].start_seconds, 0.0);
    EXPECT_EQ(chunks[0].end_seconds, 140.0);
    EXPECT_FALSE(chunks[0].owns_file);
}

// ffmpeg and ffprobe stand-ins in a private tool directory that record every call, one line each with
// the arguments separated by tabs.
class FakeTools : public ::testing::Test {
  protected:
    const ScratchDir dir_;
    const fs::path tools_ = dir_ / "tools";
    const fs::path log_ = dir_ / "calls.log";
    const Settings settings_ = settings_with(120, tools_);
    OpenAITranscriber transcriber_{settings_};

    std::string record_call() const {
        return fmt::format("printf '%s\\t' \"$0\" \"$@\" >> '{0}'; echo >> '{0}'\n", log_.string());
    }

    // `silence_detection`: shell code run for the silence pass; `failing_extraction`: the 1-based number of
    // the extraction that fails after writing part of its output (0: none fails).
    void write_ffmpeg(std::string_view silence_detection, int failing_extraction = 0) const {
        dir_.write_script("tools/ffmpeg",
                          record_call() + fmt::format(R"sh(case "$*" in *silencedetect*) {0} ;; esac
for output; do :; done
printf 'partial mp3' > "$output"
if [ "$(grep -c '	-ss	' '{1}')" -eq {2} ]; then echo 'Error while encoding: simulated failure' >&2; exit 1; fi)sh",
                                                      silence_detection, log_.string(), failing_extraction));
    }
    void write_ffprobe(std::string_view body) const {
        dir_.write_script("tools/ffprobe", record_call() + std::string(body));
    }

    std::vector<std::vector<std::string>> calls() const {
        std::vector<std::vector<std::string>> calls;
        std::ifstream in(log_);
        for (std::string line; std::getline(in, line);) {
            std::vector<std::string> arguments;
            std::istringstream fields(line);
            for (std::string field; std::getline(fields, field, '\t');) arguments.push_back(field);
            calls.push_back(std::move(arguments));
        }
        return calls;
    }

    std::vector<std::string> extraction(const std::string& ss, const std::string& t,
                                        const std::string& output) const {
        return {(tools_ / "ffmpeg").string(),
                "-y",
                "-ss",
                ss,
                "-t",
                t,
                "-i",
                (dir_ / "talk.mp3").string(),
                "-vn",
                "-ac",
                "1",
                "-ar",
                "16000",
                "-b:a",
                "64k",
                output};
    }
};

TEST_F(FakeTools, DurationFromFfprobe) {
    const struct {
        const char* body;
        std::optional<double> duration;
        const char* error;
    } cases[] = {
        {"printf '600.500000\\n'", 600.5, nullptr},
        {"printf ' 12\\n'", 12.0, nullptr},
        {"printf 'N/A\\n'", std::nullopt, "could not read audio duration"},
        {"printf ''", std::nullopt, "could not read audio duration"},
        {"printf '12.5 s\\n'", std::nullopt, "could not read audio duration"},
        {"printf 'nan\\n'", std::nullopt, "could not read audio duration"},
        {"printf '0.000000\\n'", std::nullopt, "audio duration is empty"},
        {"printf -- '-1.5\\n'", std::nullopt, "audio duration is empty"},
        {"echo 'talk.mp3: Invalid data found when processing input' >&2; exit 1", std::nullopt,
         "talk.mp3: Invalid data found when processing input"},
    };
    for (const auto& c : cases) {
        write_ffprobe(c.body);
        try {
            EXPECT_EQ(run_async(transcriber_.audio_duration(dir_ / "talk.mp3")), c.duration) << c.body;
            EXPECT_EQ(c.error, nullptr) << c.body;
        } catch (const TranscriptionError& e) {
            EXPECT_STREQ(e.what(), c.error) << c.body;
        }
    }
    EXPECT_EQ(calls().front(),
              (std::vector<std::string>{(tools_ / "ffprobe").string(), "-v", "error", "-show_entries",
                                        "format=duration", "-of", "default=noprint_wrappers=1:nokey=1",
                                        (dir_ / "talk.mp3").string()}));
}

struct CommaDecimal : std::numpunct<char> {
    char do_decimal_point() const override { return ','; }
};

TEST_F(FakeTools, ExtractionTimesHaveThreeDecimalsWhateverTheLocale) {
    write_ffmpeg("exit 0");
    const std::locale previous = std::locale::global(std::locale(std::locale::classic(), new CommaDecimal));
    const struct {
        double start;
        double end;
        const char* ss;
        const char* t;
    } cases[] = {
        {0.0, 120.0, "0.000", "120.000"}, {119.99749, 240.0, "119.997", "120.003"},
        {5.0, 5.05, "5.000", "0.100"},    {300.0, 290.0, "300.000", "0.100"},
        {-1.0, 10.0, "0.000", "11.000"},
    };
    std::set<fs::path> paths;
    for (const auto& c : cases) {
        const fs::path path = run_async(transcriber_.extract_chunk(dir_ / "talk.mp3", c.start, c.end));
        EXPECT_EQ(path.parent_path(), fs::temp_directory_path());
        EXPECT_EQ(path.extension(), ".mp3");
        EXPECT_TRUE(fs::exists(path));
        EXPECT_EQ(calls().back(), extraction(c.ss, c.t, path.string())) << c.start << " " << c.end;
        paths.insert(path);
    }
    std::locale::global(previous);
    EXPECT_EQ(paths.size(), std::size(cases));
    for (const auto& path : paths) fs::remove(path);
}

TEST_F(FakeTools, FailedSilenceDetectionLeavesTheIdealBoundaries) {
    write_ffmpeg("echo 'silencedetect: simulated failure' >&2; exit 1");
    const auto chunks = run_async(transcriber_.plan_chunks(dir_ / "talk.mp3", 600.0));

    ASSERT_EQ(chunks.size(), 5u);
    const auto recorded = calls();
    ASSERT_EQ(recorded.size(), 6u);
    EXPECT_EQ(recorded[0],
              (std::vector<std::string>{(tools_ / "ffmpeg").string(), "-i", (dir_ / "talk.mp3").string(),
                                        "-af", "silencedetect=noise=-30dB:d=0.4", "-f", "null", "-"}));
    for (int i = 0; i < 5; ++i) {
        const auto& chunk = chunks[i];
        EXPECT_EQ(chunk.index, i);
        EXPECT_EQ(chunk.start_seconds, 120.0 * i);
        EXPECT_EQ(chunk.end_seconds, 120.0 * (i + 1));
        EXPECT_TRUE(chunk.owns_file);
        EXPECT_TRUE(fs::exists(chunk.path));
        EXPECT_EQ(recorded[i + 1],
                  extraction(fmt::format("{:.3f}", 120.0 * i), "120.000", chunk.path.string()));
    }

    const fs::path recording = dir_.write_file("talk.mp3", "the recording itself");
    auto with_recording = chunks;
    with_recording.push_back(AudioChunk{5, recording, 0.0, 600.0, false});
    run_async(transcriber_.cleanup_chunks(with_recording));
    for (const auto& chunk : chunks) EXPECT_FALSE(fs::exists(chunk.path));
    EXPECT_TRUE(fs::exists(recording));
    EXPECT_NO_THROW(run_async(transcriber_.cleanup_chunks(chunks)));  // already gone is no error
}

TEST_F(FakeTools, FailedThirdOfFiveExtractionsRemovesEveryChunkFileMadeSoFar) {
    const std::string real_ffmpeg = media_tool_path(Settings{}, "ffmpeg");
    const auto made = subprocess::run({real_ffmpeg, "-v", "error", "-f", "lavfi", "-i",
                                       "sine=frequency=440:duration=2", (dir_ / "talk.mp3").string()});
    ASSERT_EQ(made.exit_code, 0) << made.stderr_bytes;
    write_ffmpeg(fmt::format("exec '{}' \"$@\"", real_ffmpeg), 3);
    write_ffprobe("echo 600");

    try {
        const double duration = run_async(transcriber_.audio_duration(dir_ / "talk.mp3"));
        run_async(transcriber_.plan_chunks(dir_ / "talk.mp3", duration));
        FAIL() << "planned although an extraction failed";
    } catch (const TranscriptionError& e) {
        EXPECT_STREQ(e.what(), "Error while encoding: simulated failure");
    }

    const auto recorded = calls();
    ASSERT_EQ(recorded.size(), 5u);  // ffprobe, the silence pass, three extractions and no fourth
    EXPECT_EQ(recorded[0].front(), (tools_ / "ffprobe").string());
    for (std::size_t i = 2; i < recorded.size(); ++i) {
        const fs::path output = recorded[i].back();
        EXPECT_EQ(output.extension(), ".mp3");
        EXPECT_FALSE(fs::exists(output)) << output;
    }
}

TEST_F(FakeTools, MissingFfmpegFailsPlanningEvenThoughSilencesAreOptional) {
    write_ffprobe("echo 600");
    const ScopedPath no_tools(dir_.path().string());
    for (const auto& attempt :
         {std::function<void()>([&] { run_async(transcriber_.plan_chunks(dir_ / "talk.mp3", 600.0)); }),
          std::function<void()>([&] { run_async(transcriber_.detect_silences(dir_ / "talk.mp3")); })}) {
        try {
            attempt();
            ADD_FAILURE() << "planned without ffmpeg";
        } catch (const ToolNotFoundError& e) {
            EXPECT_EQ(std::string_view(e.what()).substr(0, 21), "ffmpeg was not found.");
        }
    }
    fs::remove(tools_ / "ffprobe");
    EXPECT_THROW(run_async(transcriber_.audio_duration(dir_ / "talk.mp3")), ToolNotFoundError);
}

// ffmpeg gone between the silence pass and a cut: the chunk file reserved for the cut goes with it.
TEST_F(FakeTools, CutWithoutFfmpegLeavesNoChunkFile) {
    const ScratchDir temporary;
    const ScopedEnv tmpdir("TMPDIR", temporary.path().string());
    const ScopedPath no_tools(dir_.path().string());
    EXPECT_THROW(run_async(transcriber_.extract_chunk(dir_ / "talk.mp3", 0.0, 120.0)), ToolNotFoundError);
    EXPECT_TRUE(fs::is_empty(temporary.path()));
}

// A spoken recording of about three minutes with pauses of known length between its paragraphs.
class SpeechRecording : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        dir_ = std::make_unique<ScratchDir>();
        const char* sentences[] = {
            "The quick brown fox jumps over the lazy dog near the quiet river bank.",
            "Every morning the baker opens his small shop before the sun rises over the hills.",
            "Our meeting will start at nine and should end well before lunch time.",
            "Please remember to water the plants while we are away on holiday.",
            "The library keeps its oldest maps in a cool room on the second floor.",
            "A light rain fell all afternoon, and the streets smelled of wet stone.",
            "She packed two sandwiches, an apple and a bottle of water for the long walk.",
            "The train to the coast leaves from platform four every half hour.",
        };
        std::string ssml = "<speak>";
        for (int paragraph = 0; paragraph < 18; ++paragraph) {
            ssml += sentences[paragraph % 8];
            ssml += " ";
            ssml += sentences[(paragraph + 3) % 8];
            ssml += fmt::format(" <break time=\"{}ms\"/> ", 1500 + 250 * (paragraph % 3));
        }
        ssml += "</speak>";
        const auto text = dir_->write_file("speech.xml", ssml);
        const auto wav = *dir_ / "speech.wav";
        recording_ = *dir_ / "speech.mp3";
        run_tool({"espeak-ng", "-m", "-w", wav.string(), "-f", text.string()});
        // Stereo at 44.1 kHz, as an uploaded MP3 may be, so that the chunks' own format shows.
        run_tool({media_tool_path(Settings{}, "ffmpeg"), "-v", "error", "-i", wav.string(), "-ac", "2", "-ar",
                  "44100", "-b:a", "128k", recording_.string()});
    }
    static void TearDownTestSuite() { dir_.reset(); }

    static void run_tool(std::vector<std::string> command) {
        if (command.front().find('/') == std::string::npos) command.front() = "/usr/bin/" + command.front();
        const auto done = subprocess::run(command);
        if (done.exit_code != 0) throw std::runtime_error(command.front() + ": " + done.stderr_bytes);
    }

    static std::unique_ptr<ScratchDir> dir_;
    static fs::path recording_;
};

std::unique_ptr<ScratchDir> SpeechRecording::dir_;
fs::path SpeechRecording::recording_;

TEST_F(SpeechRecording, ChunksAreCutInsidePausesAndCoverTheWholeRecording) {
    const Settings settings = settings_with(30);
    OpenAITranscriber transcriber(settings);
    const double duration = run_async(transcriber.audio_duration(recording_));
    ASSERT_GT(duration, 150.0);
    ASSERT_LT(duration, 240.0);
    const auto silences = run_async(transcriber.detect_silences(recording_));
    ASSERT_FALSE(silences.empty());

    const auto chunks = run_async(transcriber.plan_chunks(recording_, duration));
    ASSERT_EQ(chunks.size(), static_cast<std::size_t>(std::ceil(duration / 30.0)));
    EXPECT_EQ(chunks.front().start_seconds, 0.0);
    EXPECT_EQ(chunks.back().end_seconds, duration);
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        const auto& chunk = chunks[i];
        EXPECT_EQ(chunk.index, static_cast<int>(i));
        EXPECT_TRUE(chunk.owns_file);
        if (i > 0) {
            EXPECT_EQ(chunk.start_seconds, chunks[i - 1].end_seconds);
            const double boundary = chunk.start_seconds;
            const bool in_pause = std::any_of(silences.begin(), silences.end(), [&](const Silence& s) {
                return s.first <= boundary && boundary <= s.second;
            });
            EXPECT_TRUE(in_pause) << "boundary " << boundary << " is not inside a pause";
        }

        const auto probe = run_async(run_command<TranscriptionError>(
            {media_tool_path(settings, "ffprobe"), "-v", "error", "-show_entries",
             "stream=codec_name,channels,sample_rate:format=duration", "-of", "default=noprint_wrappers=1",
             chunk.path.string()}));
        const std::string& out = probe.stdout_bytes;
        EXPECT_NE(out.find("codec_name=mp3\n"), std::string::npos) << out;
        EXPECT_NE(out.find("sample_rate=16000\n"), std::string::npos) << out;
        EXPECT_NE(out.find("channels=1\n"), std::string::npos) << out;
        const auto at = out.find("duration=");
        ASSERT_NE(at, std::string::npos) << out;
        // The encoder pads the last frame, so a chunk may run a few frames longer than it was cut.
        EXPECT_NEAR(std::stod(out.substr(at + 9)), chunk.end_seconds - chunk.start_seconds, 0.25) << out;
    }

    run_async(transcriber.cleanup_chunks(chunks));
    for (const auto& chunk : chunks) EXPECT_FALSE(fs::exists(chunk.path)) << chunk.path;
}

}  // namespace
}  // namespace nembrel
