/*
 * Runs the transcriber against a fake HTTP service inside the test process and checks what it
 * sends, returns, logs and reports as progress. A test scripts the replies through the fixture,
 * builds a transcriber from the settings, drives its coroutine to the end with run_async and then
 * inspects the service's records and the captured stderr. The service has to be started before the
 * transcriber is built, because starting it writes the base URL into the settings. Timing matters
 * throughout: start gaps decide the order in which requests arrive, and elapsed time shows whether
 * sleeping or waiting work was cancelled. The last two tests need no service and call the retry
 * decision and the start delays directly.
 */
#include "nembrel/transcription.hpp"

#include "http/client.hpp"
#include "nembrel/errors.hpp"
#include "nembrel/media_tools.hpp"
#include "support/fake_service.hpp"
#include "support/run_async.hpp"
#include "util/subprocess.hpp"

#include <gtest/gtest.h>

#include <boost/json/serialize.hpp>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <random>
#include <set>
#include <sstream>

namespace nembrel {
namespace {

namespace fs = std::filesystem;
using testing::FakeService;
using testing::FakeServiceOptions;
using testing::record_filename;
using testing::record_header;
using testing::run_async;

// SetUp stores this as the service key, and the upload test expects it back in the Authorization
// header.
constexpr const char* kKey = "sk-test-7fK2mQ9xLpV4";

// Waits shortened a hundredfold; the start gap stays long enough to order arrivals.
constexpr TranscriptionTiming kFastTiming{.start_delay_seconds = 0.3,
                                          .start_jitter_seconds = 0.0,
                                          .retry_base_delay = 0.05,
                                          .retry_max_delay = 1.0,
                                          .retry_jitter_seconds = 0.01};

// One progress report, with its members in the order of the callback's arguments. The defaulted
// equality lets whole lists of reports be compared at once.
struct Call {
    int index;
    int completed;
    int count;
    bool operator==(const Call&) const = default;
};

// GoogleTest finds this by argument-dependent lookup and uses it to print a mismatch as (0, 1, 4)
// instead of raw bytes.
void PrintTo(const Call& call, std::ostream* out) {
    *out << "(" << call.index << ", " << call.completed << ", " << call.count << ")";
}

// Returns the log lines that contain the words anywhere, in log order and without their line
// breaks. Tests use the size of the result to count how often something was logged.
std::vector<std::string> lines_with(const std::string& log, std::string_view words) {
    std::vector<std::string> found;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        if (line.find(words) != std::string::npos) found.push_back(line);
    }
    return found;
}

// Gives each test its own temporary directory, settings with a key and a short request timeout,
// and helpers to start the service and make chunk files.
class Transcription : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp overwrites the X characters in place, so this must be a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/nembrel-transcription-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir_ = pattern;
        settings_.openai_api_key = kKey;
        settings_.openai_request_timeout_s = 5;
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Starts the fake service and points the transcriber made next at it.
    FakeService& serve(FakeServiceOptions options = {}) {
        // emplace destroys a previous service before it starts the new one, so each case of a loop
        // begins with no records. The settings then have to take the new address.
        fake_.emplace(options);
        settings_.openai_base_url = fake_->base_url();
        return *fake_;
    }
    // Shorthand for the common case in which only the scripted answers matter.
    FakeService& serve_script(std::string script) { return serve({.script = std::move(script)}); }

    fs::path write_file(const std::string& name, const std::string& bytes) {
        const fs::path path = dir_ / name;
        // The name may contain directories, as in nested/dir/clip.m4a, and they must exist before
        // the file can be opened.
        fs::create_directories(path.parent_path());
        // The temporary stream is closed at the end of this statement, so the bytes are in the
        // file before its path is handed out.
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    AudioChunk chunk(int index, const std::string& name) {
        // Chunks are laid end to end, 120 seconds each: index 3 covers 360 to 480. The file holds
        // a short text, not audio, which is enough because the fake service does the answering.
        return {index, write_file(name, "audio of " + name), index * 120.0, (index + 1) * 120.0, true};
    }
    std::vector<AudioChunk> chunks(int count) {
        std::vector<AudioChunk> out;
        // The names c0.mp3, c1.mp3 and so on are what the filename rules in the scripts match.
        for (int i = 0; i < count; ++i) out.push_back(chunk(i, "c" + std::to_string(i) + ".mp3"));
        return out;
    }

    // The error text a transcription ends with; fails the test when it succeeds.
    template <class T>
    std::string failure_of(boost::asio::awaitable<T> work) {
        // The result of the coroutine is dropped, since only the way it fails is of interest.
        try {
            run_async(std::move(work));
        } catch (const std::exception& e) {
            return e.what();
        }
        // Marks the test as failed without ending it. The caller then receives an empty text,
        // which its own comparison will most likely report as well.
        ADD_FAILURE() << "succeeded";
        return {};
    }

    // Makes a callback that appends each report to the given list. The list is captured by
    // reference, so it has to outlive the transcription that uses the callback.
    ProgressCallback recorder(std::vector<Call>& calls) {
        return [&calls](int index, int completed, int count) -> awaitable<void> {
            calls.push_back({index, completed, count});
            // Without a co_return the lambda would be no coroutine and could not return an
            // awaitable.
            co_return;
        };
    }

    // Holds the files a test makes; TearDown deletes it with everything in it.
    fs::path dir_;
    // Tests change these before they build a transcriber.
    Settings settings_;
    // Optional because a test may start several services one after another, or stop one to leave
    // its port without a listener.
    std::optional<FakeService> fake_;
};

TEST_F(Transcription, SingleChunkStartsAtOnceAndReportsAfterItsText) {
    FakeService& fake = serve({.default_text = "Hello there."});
    OpenAITranscriber transcriber(settings_);  // the service's own waits
    std::size_t requests_at_callback = 0;
    std::vector<Call> calls;
    const ProgressCallback callback = [&](int index, int completed, int count) -> awaitable<void> {
        // Reading the number of recorded requests inside the callback shows that the report came
        // after the service had handled the chunk, not when it was scheduled.
        requests_at_callback = fake.records().size();
        calls.push_back({index, completed, count});
        co_return;
    };
    const auto started = std::chrono::steady_clock::now();
    const auto texts =
        run_async(transcriber.transcribe_chunks({chunk(0, "only.mp3")}, std::nullopt, callback));
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(texts, std::vector<std::string>{"Hello there."});
    // Index 0, one chunk completed, one in total: the count already includes the chunk being
    // reported.
    EXPECT_EQ(calls, (std::vector<Call>{{0, 1, 1}}));
    EXPECT_EQ(requests_at_callback, 1u);
    EXPECT_EQ(fake.records().size(), 1u);
    // With the default timing 2.5 s is the shortest gap that can be drawn between two chunks, so
    // finishing sooner means no such gap was waited for.
    EXPECT_LT(took.count(), 2.5) << "a lone chunk waits for no stagger";
}

TEST_F(Transcription, RetriesBusyRepliesWithTheServiceBackOff) {
    // The answers are handed out in request order, so the third attempt is the first to succeed.
    FakeService& fake = serve_script(R"({"rules": [{"answers": [
        {"status": 503, "body": "busy"}, {"status": 503, "body": "busy"}, {"json": {"text": "Third time."}}]}]})");
    OpenAITranscriber transcriber(settings_);  // the service's own back-off: 2 s, then 4 s, each plus < 1 s
    ::testing::internal::CaptureStderr();
    const std::string text =
        run_async(transcriber.transcribe_chunk_with_retries(chunk(3, "a.mp3"), std::nullopt, 0.0));
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(text, "Third time.");
    const auto records = fake.records();
    // Fatal, since the loop below relies on having a record for each of the three attempts.
    ASSERT_EQ(records.size(), 3u);
    for (std::size_t i = 1; i < records.size(); ++i) {
        // Measured from the end of one reply to the arrival of the next request, so the time spent
        // answering does not count as waiting.
        const double wait = records[i].at("received").as_double() - records[i - 1].at("done").as_double();
        // The shift doubles the wait for each attempt: 1 << 0 gives the base delay and 1 << 1
        // twice that.
        const double backoff = CHUNK_RETRY_BASE_DELAY * static_cast<double>(1 << (i - 1));
        EXPECT_GE(wait, backoff) << "attempt " << i;
        // Of the 1.5 s allowed on top, up to one is the random addition and the rest leaves room
        // for connecting and scheduling.
        EXPECT_LT(wait, backoff + 1.5) << "attempt " << i;
    }
    const auto warnings = lines_with(log, "WARNING:nembrel.transcription:");
    ASSERT_EQ(warnings.size(), 2u) << log;
    // The logged delay is the plain back-off without the random addition, which is why the text
    // can be compared exactly.
    EXPECT_EQ(warnings[0],
              "WARNING:nembrel.transcription:Chunk transcription retry scheduled: chunk_index=3 attempt=1 "
              "delay=2.00 "
              "error=OpenAI transcription failed: HTTP 503: busy");
    EXPECT_NE(warnings[1].find("attempt=2 delay=4.00 "), std::string::npos) << warnings[1];
    EXPECT_EQ(
        lines_with(log, "INFO:nembrel.transcription:Sending chunk to OpenAI: chunk_index=3 attempt=").size(),
        3u);
}

TEST_F(Transcription, GivesUpAfterFourAttemptsWithTheLastReply) {
    // Each character takes two bytes in UTF-8, so a limit counted in bytes gives a different
    // result from one counted in characters.
    std::string long_body;
    for (int i = 0; i < 600; ++i) long_body += "\xC3\xA9";  // 600 characters, 1200 bytes
    // A default answer applies to every request, so the retries never run out of replies.
    serve_script(R"({"default": {"status": 429, "body": ")" + long_body + R"("}})");
    OpenAITranscriber transcriber(settings_, kFastTiming);
    ::testing::internal::CaptureStderr();
    const std::string error =
        failure_of(transcriber.transcribe_chunk_with_retries(chunk(0, "a.mp3"), std::nullopt, 0));
    const std::string log = ::testing::internal::GetCapturedStderr();
    std::string first_500;
    for (int i = 0; i < 500; ++i) first_500 += "\xC3\xA9";
    // The error keeps 500 characters, which are 1000 bytes here. Cutting at 500 bytes would keep
    // only 250 of them.
    EXPECT_EQ(error, "OpenAI transcription failed: HTTP 429: " + first_500);
    EXPECT_EQ(fake_->records().size(), 4u);
    const auto warnings = lines_with(log, "WARNING:");
    // Four attempts give three warnings, because nothing is scheduled after the last one.
    ASSERT_EQ(warnings.size(), 3u) << log;
    // The base of 0.05 s doubles to 0.10 and 0.20, all below the 1.0 s maximum of the fast timing.
    EXPECT_NE(warnings[0].find("attempt=1 delay=0.05 "), std::string::npos);
    EXPECT_NE(warnings[1].find("attempt=2 delay=0.10 "), std::string::npos);
    EXPECT_NE(warnings[2].find("attempt=3 delay=0.20 "), std::string::npos);
}

TEST_F(Transcription, FinalFailuresAreNotRetried) {
    // Two groups of failures end the work at once: client error statuses, and successful replies
    // whose body is no JSON object. The second group has no status in its error text that could
    // call for a retry.
    const struct {
        const char* answer;
        const char* error;
    } cases[] = {
        {R"({"status": 400, "body": "bad audio"})", "OpenAI transcription failed: HTTP 400: bad audio"},
        {R"({"status": 401, "body": "who are you"})", "OpenAI transcription failed: HTTP 401: who are you"},
        // The leftmost status decides: 400, not the 503 further on.
        {R"({"status": 400, "body": "upstream said status code: 503"})",
         "OpenAI transcription failed: HTTP 400: upstream said status code: 503"},
        {R"({"status": 422, "body": "caf\u00e9 au lait", "content_type": "text/plain; charset=ISO-8859-1"})",
         "OpenAI transcription failed: HTTP 422: caf\u00e9 au lait"},
        {R"({"status": 200, "body": "<html>ok</html>", "content_type": "text/html"})",
         "OpenAI transcription failed: the reply is not a JSON object"},
        {R"({"json": ["text", "in a list"]})", "OpenAI transcription failed: the reply is not a JSON object"},
    };
    for (const auto& c : cases) {
        serve_script(std::string(R"({"rules": [{"answers": [)") + c.answer + "]}]}");
        OpenAITranscriber transcriber(settings_, kFastTiming);
        ::testing::internal::CaptureStderr();
        const std::string error =
            failure_of(transcriber.transcribe_chunk_with_retries(chunk(1, "a.mp3"), {}, 0));
        const std::string log = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(error, c.error);
        // Exactly one request proves that no second attempt was made.
        EXPECT_EQ(fake_->records().size(), 1u) << c.answer;
        const auto warnings = lines_with(log, "WARNING:");
        // The single warning is the one for giving up; a retry would have logged a different one.
        ASSERT_EQ(warnings.size(), 1u) << log;
        EXPECT_EQ(warnings[0],
                  std::string("WARNING:nembrel.transcription:Chunk transcription failed without retry: "
                              "chunk_index=1 attempt=1 error=") +
                      c.error);
    }
}

TEST_F(Transcription, TakesTheTextMemberOfTheReply) {
    // Text is stripped of surrounding white space. A null, empty or missing member counts as an
    // empty transcript and not as an error. Other kinds of value are taken over as compact JSON,
    // so 42 becomes the text 42.
    const struct {
        const char* json;
        const char* text;
    } cases[] = {
        {R"({"text": "  Spoken words.\n"})", "Spoken words."},
        {R"({"text": null})", ""},
        {R"({"text": ""})", ""},
        {R"({"language": "en"})", ""},
        {R"({"text": 42})", "42"},
        {R"({"text": {"a": [1, true]}})", R"({"a":[1,true]})"},
    };
    std::string answers;
    for (const auto& c : cases) {
        // The comma goes in front of every answer but the first, which keeps the joined list valid
        // JSON.
        answers += std::string(answers.empty() ? "" : ",") + R"({"json": )" + c.json + "}";
    }
    // All answers belong to one rule and are used up in order, so the loop below must go through
    // the cases in the same order as the one above.
    serve_script(R"({"rules": [{"answers": [)" + answers + "]}]}");
    OpenAITranscriber transcriber(settings_, kFastTiming);
    const fs::path file = write_file("a.mp3", "abc");
    for (const auto& c : cases) {
        EXPECT_EQ(run_async(transcriber.transcribe_openai_file(file)), c.text) << c.json;
    }
}

TEST_F(Transcription, RetriesADroppedConnectionAndAStalledReply) {
    // The first attempt loses its connection, the second gets no reply for 3 s and the third
    // succeeds.
    FakeService& fake = serve_script(
        R"({"rules": [{"answers": [{"drop": true}, {"delay": 3}, {"json": {"text": "Recovered."}}]}]})");
    // One second is shorter than the scripted 3 s stall, so the second attempt times out. It is
    // set before the transcriber is built from these settings.
    settings_.openai_request_timeout_s = 1;
    OpenAITranscriber transcriber(settings_, kFastTiming);
    ::testing::internal::CaptureStderr();
    const std::string text =
        run_async(transcriber.transcribe_chunk_with_retries(chunk(0, "a.mp3"), std::nullopt, 0));
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(text, "Recovered.");
    const auto warnings = lines_with(log, "WARNING:");
    ASSERT_EQ(warnings.size(), 2u) << log;
    // The port differs from run to run, so it is taken from the running service.
    EXPECT_NE(warnings[0].find("attempt=1 delay=0.05 error=127.0.0.1:" + std::to_string(fake.port()) +
                               " closed the connection without a reply"),
              std::string::npos)
        << warnings[0];
    EXPECT_NE(warnings[1].find("attempt=2 delay=0.10 error=Timed out waiting for the reply"),
              std::string::npos)
        << warnings[1];
    // The retry can succeed about a second after the stalled request began, while its 3 s answer
    // is still pending, so the test waits for all three records.
    const auto records = fake.wait_for_records(3);
    ASSERT_EQ(records.size(), 3u);
    for (const auto& record : records) {  // the stalled attempt's connection was closed, and only that one
        EXPECT_EQ(record.at("client_gone").as_bool(), record.at("answer").as_object().contains("delay"));
    }
}

TEST_F(Transcription, FirstFinalFailureCancelsEveryOtherChunk) {
    // In the first case chunk 0 is still waiting for its reply when chunk 1 fails, so nothing was
    // completed. In the second, chunk 0 has already finished and was reported as one of four,
    // chunk 1 is waiting, and chunk 2 fails.
    const struct {
        const char* script;
        std::set<std::string> requested;
        const char* abandoned;  // the chunk whose request was in flight
        std::vector<Call> calls;
        double failing_start;  // seconds after the start at which the failing chunk starts
    } cases[] = {
        {R"({"rules": [{"filename": "c0.mp3", "answers": [{"delay": 8}]},
                       {"filename": "c1.mp3", "answers": [{"status": 400, "body": "bad audio"}]}]})",
         {"c0.mp3", "c1.mp3"},
         "c0.mp3",
         {},
         1.0},
        {R"({"rules": [{"filename": "c1.mp3", "answers": [{"delay": 8}]},
                       {"filename": "c2.mp3", "answers": [{"status": 400, "body": "bad audio"}]}]})",
         {"c0.mp3", "c1.mp3", "c2.mp3"},
         "c1.mp3",
         {{0, 1, 4}},
         2.0},
    };
    for (const auto& c : cases) {
        FakeService& fake = serve_script(c.script);
        TranscriptionTiming timing = kFastTiming;
        // The gap is wider than in the fast timing so that the failure arrives well before the
        // next chunk is due to start.
        timing.start_delay_seconds = 1.0;  // starts at 0, 1, 2 and 3 s
        OpenAITranscriber transcriber(settings_, timing);
        std::vector<Call> calls;
        const auto started = std::chrono::steady_clock::now();
        ::testing::internal::CaptureStderr();
        const std::string error =
            failure_of(transcriber.transcribe_chunks(chunks(4), std::nullopt, recorder(calls)));
        const std::string log = ::testing::internal::GetCapturedStderr();
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;

        EXPECT_EQ(error, "OpenAI transcription failed: HTTP 400: bad audio");
        // Reports made before the failure stay; the cancelled chunks add none.
        EXPECT_EQ(calls, c.calls);
        // Sleeping chunks end at once instead of at their start time a second later.
        EXPECT_LT(took.count(), c.failing_start + 0.8);
        // Waits for exactly the requests that should have been made. The chunks after the failing
        // one must not appear among them.
        const auto records = fake.wait_for_records(c.requested.size());
        std::set<std::string> requested;
        for (const auto& record : records) {
            requested.insert(record_filename(record));
            // The client may have hung up on the abandoned request only. The completed and the
            // failed chunk both read their replies to the end.
            EXPECT_EQ(record.at("client_gone").as_bool(), record_filename(record) == c.abandoned);
        }
        EXPECT_EQ(requested, c.requested);
        // All four chunks log their schedule up front, including those that are cancelled before
        // sending anything.
        EXPECT_EQ(lines_with(log, "Transcribing chunk scheduled:").size(), 4u);
        EXPECT_EQ(lines_with(log, "WARNING:").size(), 1u) << log;  // a cancellation is no failure
    }
}

TEST_F(Transcription, WholeRecordingJoinsTheTextsAndRemovesItsChunkFilesWhateverHappens) {
    // 75 s of tone with 30 s chunks: three chunks cut by the real ffmpeg into this test's directory.
    const fs::path recording = dir_ / "talk.mp3";
    // ffmpeg generates the tone itself, so the test needs no audio file of its own.
    const auto made =
        subprocess::run({media_tool_path(settings_, "ffmpeg"), "-v", "error", "-f", "lavfi", "-i",
                         "sine=frequency=440:duration=75", "-ac", "1", recording.string()});
    ASSERT_EQ(made.exit_code, 0) << made.stderr_bytes;
    // Two chunks of 30 s would cover only 60 of the 75 seconds, so three are needed.
    settings_.openai_audio_chunk_seconds = 30;
    const char* old_tmpdir = std::getenv("TMPDIR");
    // Copied into a string because setenv may invalidate the pointer that getenv returned.
    const std::optional<std::string> saved_tmpdir =
        old_tmpdir ? std::optional<std::string>(old_tmpdir) : std::nullopt;
    ::setenv("TMPDIR", dir_.c_str(), 1);

    // A case sets either transcript or error and leaves the other null. The number of callbacks
    // equals the number of chunks that completed, and a chunk with empty text counts too.
    const struct {
        const char* answers;  // in the order the chunks start
        const char* transcript;
        const char* error;
        std::size_t callbacks;
    } cases[] = {
        {R"({"json": {"text": "One."}}, {"json": {"text": ""}}, {"json": {"text": " two "}})", "One. two",
         nullptr, 3},
        // The second chunk's request is still in flight when the third fails.
        {R"({"json": {"text": "One."}}, {"delay": 5}, {"status": 400, "body": "no"})", nullptr,
         "OpenAI transcription failed: HTTP 400: no", 1},
    };
    for (const auto& c : cases) {
        // The rule names no file, so answers go out by order of arrival. The 0.3 s start gap of
        // the fast timing keeps that order equal to the chunk order.
        FakeService& fake = serve_script(std::string(R"({"rules": [{"answers": [)") + c.answers + "]}]}");
        OpenAITranscriber transcriber(settings_, kFastTiming);
        std::vector<Call> calls;
        ::testing::internal::CaptureStderr();
        std::string transcript;
        std::string error;
        try {
            // On a failure the assignment never happens and transcript stays empty, which is what
            // the check below expects for a null transcript.
            transcript =
                run_async(transcriber.transcribe_audio_file(recording, std::nullopt, recorder(calls)));
        } catch (const TranscriptionError& e) {
            error = e.what();
        }
        const std::string log = ::testing::internal::GetCapturedStderr();
        // The empty second text leaves no double space behind, and the third is trimmed before
        // joining: One. and two give One. two.
        EXPECT_EQ(transcript, c.transcript ? c.transcript : "");
        EXPECT_EQ(error, c.error ? c.error : "");
        // Must hold before the loop, whose expected values depend on the number of reports.
        ASSERT_EQ(calls.size(), c.callbacks);
        for (std::size_t i = 0; i < calls.size(); ++i) {
            // completed counts up from 1 in the order of the reports, whichever chunk each of them
            // belongs to.
            EXPECT_EQ(calls[i].completed, static_cast<int>(i) + 1);
            EXPECT_EQ(calls[i].count, 3);
        }
        // In the failing case all three requests still reach the service: the third starts about
        // 0.6 s in, while the second waits on its 5 s delay.
        EXPECT_EQ(fake.wait_for_records(3).size(), 3u);
        // TMPDIR points at this directory, so chunk files that were not removed would be found
        // here. This runs for the failing case as well.
        for (const auto& entry : fs::directory_iterator(dir_)) {
            EXPECT_EQ(entry.path().filename().string().rfind("nembrel-chunk-", 0), std::string::npos)
                << entry.path() << " left behind";
        }
        // The searched text stops after the decimal point, because an encoded file is rarely
        // exactly 75 seconds long and the fraction may vary.
        EXPECT_EQ(lines_with(log, "INFO:nembrel.transcription:Audio duration detected: audio_path=" +
                                      recording.string() + " duration_seconds=75.")
                      .size(),
                  1u)
            << log;
        EXPECT_EQ(lines_with(log, "INFO:nembrel.transcription:Audio chunk plan ready: audio_path=" +
                                      recording.string() + " chunks_count=3")
                      .size(),
                  1u)
            << log;
    }
    // The environment belongs to the whole process, so later tests need the earlier value back. A
    // variable that was not set is removed again and not left empty.
    if (saved_tmpdir) {
        ::setenv("TMPDIR", saved_tmpdir->c_str(), 1);
    } else {
        ::unsetenv("TMPDIR");
    }
}

TEST_F(Transcription, UnreadableChunkFileFailsAtOnceWithoutARequest) {
    FakeService& fake = serve();
    OpenAITranscriber transcriber(settings_, kFastTiming);
    const fs::path missing = dir_ / "gone.mp3";
    ::testing::internal::CaptureStderr();
    const std::string error =
        failure_of(transcriber.transcribe_chunk_with_retries({0, missing}, std::nullopt, 0));
    const std::string log = ::testing::internal::GetCapturedStderr();
    // The operating system's reason is part of the text. A missing file would not appear by
    // waiting, so it counts as final and is logged after a single attempt.
    EXPECT_EQ(error, "Cannot open " + missing.string() + ": No such file or directory");
    EXPECT_EQ(lines_with(log, "Chunk transcription failed without retry:").size(), 1u) << log;
    // The file is opened before anything is sent, so the service sees no request.
    EXPECT_TRUE(fake.records().empty());
}

TEST_F(Transcription, JobKeyFallsBackToTheServiceKey) {
    // The key of the job wins over the key of the service. An empty key is treated like a missing
    // one at both levels, and with neither the work fails before a request is made.
    const struct {
        std::optional<std::string> job_key;
        std::optional<std::string> service_key;
        const char* authorization;  // nullptr: no request at all
    } cases[] = {
        {"sk-job", "sk-service", "Bearer sk-job"},
        {"", "sk-service", "Bearer sk-service"},
        {std::nullopt, "sk-service", "Bearer sk-service"},
        {"", std::nullopt, nullptr},
        {std::nullopt, "", nullptr},
    };
    for (const auto& c : cases) {
        // A fresh service per case keeps the record count below at one.
        FakeService& fake = serve();
        settings_.openai_api_key = c.service_key;
        OpenAITranscriber transcriber(settings_, kFastTiming);
        // Calling the coroutine does not run it yet; it starts when run_async drives it. That
        // allows the error capture to be set up afterwards.
        auto run = transcriber.transcribe_chunk_with_retries(chunk(0, "a.mp3"), c.job_key, 0);
        if (!c.authorization) {
            ::testing::internal::CaptureStderr();
            // An awaitable can be run only once and only be moved, hence the move here and in the
            // other branch.
            EXPECT_EQ(failure_of(std::move(run)), "OPENAI_API_KEY is not set");
            ::testing::internal::GetCapturedStderr();
            EXPECT_TRUE(fake.records().empty());
            continue;
        }
        run_async(std::move(run));
        const auto records = fake.records();
        ASSERT_EQ(records.size(), 1u);
        // Comparing the whole header value covers the Bearer prefix as well as the choice of key.
        EXPECT_EQ(record_header(records[0], "Authorization"), c.authorization);
    }
}

TEST_F(Transcription, SendsTheFileByteForByte) {
    // The service is asked to keep request bodies, since this test compares the whole upload.
    FakeService& fake = serve({.keep_bodies = true});
    settings_.openai_transcription_model = "test-transcribe-model";
    // A fixed seed makes the generator produce the same bytes on every run, so a failure can be
    // repeated.
    std::mt19937 bytes_source(7);
    std::string bytes = "\r\n--\r\n\"quoted\"\r\n";  // framing look-alikes inside the file
    // Adds 200 KiB holding arbitrary byte values, among them zeros and line breaks, which would
    // expose text handling anywhere along the way.
    for (int i = 0; i < 200 * 1024; ++i) bytes.push_back(static_cast<char>(bytes_source()));
    // The directories must not leak into the upload: the expected part below names only clip.m4a.
    const fs::path file = write_file("nested/dir/clip.m4a", bytes);
    OpenAITranscriber transcriber(settings_, kFastTiming);
    EXPECT_EQ(run_async(transcriber.transcribe_openai_file(file)), "transcript of clip.m4a");

    const auto records = fake.records();
    ASSERT_EQ(records.size(), 1u);
    const auto& record = records[0];
    EXPECT_EQ(record.at("method").as_string(), "POST");
    EXPECT_EQ(record.at("path").as_string(), "/v1/audio/transcriptions");
    EXPECT_EQ(record_header(record, "Authorization"), std::string("Bearer ") + kKey);
    // The client picks the boundary, so it is read from the header and the expected body is then
    // built around it.
    const std::string content_type = record_header(record, "Content-Type").value_or("");
    const std::string prefix = "multipart/form-data; boundary=";
    ASSERT_EQ(content_type.rfind(prefix, 0), 0u) << content_type;
    const std::string boundary = content_type.substr(prefix.size());
    // Order and line endings count. The model field comes before the file, an empty line separates
    // headers from content, and the closing boundary has two extra dashes.
    const std::string expected = "--" + boundary +
                                 "\r\n"
                                 "Content-Disposition: form-data; name=\"model\"\r\n\r\n"
                                 "test-transcribe-model\r\n--" +
                                 boundary +
                                 "\r\n"
                                 "Content-Disposition: form-data; name=\"file\"; filename=\"clip.m4a\"\r\n"
                                 "Content-Type: audio/mp4\r\n\r\n" +
                                 bytes + "\r\n--" + boundary + "--\r\n";
    const std::string body = fake.body_of(record);
    // Comparing inside EXPECT_TRUE keeps the binary bodies out of the failure message, which gives
    // their sizes instead.
    EXPECT_TRUE(body == expected) << "body of " << body.size() << " bytes differs from the expected "
                                  << expected.size();
    // The announced length covers the multipart framing and the file together.
    EXPECT_EQ(record_header(record, "Content-Length"), std::to_string(expected.size()));
    // If the boundary occurred in the file, a receiver would end the part too early.
    EXPECT_EQ(bytes.find(boundary), std::string::npos);
}

TEST_F(Transcription, KeyAppearsInNoLogLineAndNoErrorText) {
    // The service echoes the header it was sent; a connection that cannot be made fails in the client.
    const std::string key = "sk-live-Z9q8W7e6R5t4Y3u2";
    serve_script(R"({"default": {"status": 401, "body": "Incorrect API key provided: {authorization}"}})");
    // With the service key cleared, the key can come only from the argument of the calls below.
    settings_.openai_api_key = std::nullopt;
    OpenAITranscriber transcriber(settings_, kFastTiming);
    ::testing::internal::CaptureStderr();
    const std::string rejected = failure_of(transcriber.transcribe_chunks(chunks(2), key));
    // The transcriber keeps the address it was built with, so its next requests meet a closed
    // port.
    fake_.reset();  // nothing listens on its port any more
    const std::string unreachable = failure_of(transcriber.transcribe_chunks(chunks(1), key));
    const std::string log = ::testing::internal::GetCapturedStderr();
    // The reply echoes the header, so the key would be in this text if it were not replaced by the
    // marker.
    EXPECT_EQ(rejected,
              "OpenAI transcription failed: HTTP 401: Incorrect API key provided: Bearer [redacted]");
    EXPECT_NE(unreachable.find("Cannot connect to 127.0.0.1"), std::string::npos) << unreachable;
    // All three come from the unreachable run: one chunk with four attempts. The 401 is final and
    // adds none.
    EXPECT_EQ(lines_with(log, "Chunk transcription retry scheduled:").size(), 3u) << log;
    // The log covers both runs, so retry warnings and final failures are searched along with the
    // two error texts.
    for (const std::string& text : {rejected, unreachable, log}) {
        EXPECT_EQ(text.find(key), std::string::npos) << text;
    }
}

TEST(TranscriptionRetryDecision, RetriesOnlyPassingTroubleAndRetryableStatuses) {
    using http::HttpClientError;
    using Kind = HttpClientError::Kind;
    // Exception pointers let errors of different types share one table. For client errors the kind
    // decides and the text is ignored, so an io error mentioning HTTP 503 is final. Only a
    // TranscriptionError has its text searched for a status, in any letter case and with several
    // separators, and the first one found counts: 400 wins over a later 503. A number too large
    // for an integer is simply not retryable.
    const struct {
        std::exception_ptr error;
        bool retryable;
    } cases[] = {
        {std::make_exception_ptr(HttpClientError(Kind::timeout, "t")), true},
        {std::make_exception_ptr(HttpClientError(Kind::connect, "c")), true},
        {std::make_exception_ptr(HttpClientError(Kind::protocol, "p")), true},
        {std::make_exception_ptr(HttpClientError(Kind::io, "HTTP 503")), false},
        {std::make_exception_ptr(HttpClientError(Kind::invalid_request, "i")), false},
        {std::make_exception_ptr(TranscriptionError("OpenAI transcription failed: HTTP 503: x")), true},
        {std::make_exception_ptr(TranscriptionError("OpenAI transcription failed: HTTP 404: x")), false},
        {std::make_exception_ptr(TranscriptionError("upstream Status Code: 502")), true},
        {std::make_exception_ptr(TranscriptionError("status=429")), true},
        {std::make_exception_ptr(TranscriptionError("http\t\t408")), true},
        {std::make_exception_ptr(TranscriptionError("HTTP 400: status code: 503")), false},
        {std::make_exception_ptr(TranscriptionError("status 99999999999999999999")), false},
        {std::make_exception_ptr(TranscriptionError("OPENAI_API_KEY is not set")), false},
        {std::make_exception_ptr(std::runtime_error("HTTP 503")), false},
        {std::make_exception_ptr(std::system_error(ENOENT, std::generic_category(), "Cannot open a.mp3")),
         false},
    };
    for (const auto& c : cases) {
        // The lambda rethrows the stored exception to get at its message, the only way to read it
        // from an exception pointer.
        EXPECT_EQ(OpenAITranscriber::is_retryable_transcription_error(c.error), c.retryable) << [&] {
            try {
                std::rethrow_exception(c.error);
            } catch (const std::exception& e) {
                return std::string(e.what());
            }
        }();
    }
}

TEST(TranscriptionStartDelays, StaggerTheChunksByFreshDraws) {
    const Settings settings;
    const OpenAITranscriber transcriber(settings);
    // The chunks are all default-constructed, so the delays checked here follow from their number
    // alone.
    const std::vector<AudioChunk> five(5);
    // A set keeps equal values once, so its size tells how many different delays were drawn.
    std::set<double> second_delays;
    for (int round = 0; round < 50; ++round) {
        const auto delays = transcriber.chunk_start_delays(five);
        ASSERT_EQ(delays.size(), 5u);
        EXPECT_EQ(delays[0], 0.0);
        for (std::size_t i = 1; i < delays.size(); ++i) {
            // Delays count from the common start and add up, so the gap between two chunks is the
            // difference of neighbours.
            const double step = delays[i] - delays[i - 1];
            // About 3 seconds apart, each gap drawn within half a second either side.
            EXPECT_GE(step, 2.5);
            EXPECT_LE(step, 3.5);
        }
        second_delays.insert(delays[1]);
    }
    // Delays drawn once and reused would leave a single value here. The limit of 40 out of 50
    // leaves room for chance repeats.
    EXPECT_GT(second_delays.size(), 40u);
    EXPECT_TRUE(transcriber.chunk_start_delays({}).empty());

    // A jitter larger than the gap never makes a chunk start before its predecessor.
    const OpenAITranscriber jittery(settings, {.start_delay_seconds = 0.1, .start_jitter_seconds = 0.5});
    int zero_steps = 0;
    for (int round = 0; round < 20; ++round) {
        // The gap can be drawn anywhere from 0.1 - 0.5 = -0.4 to 0.1 + 0.5 = 0.6 s. Negative draws
        // are raised to zero, which keeps the delays from running backwards.
        const auto delays = jittery.chunk_start_delays(five);
        for (std::size_t i = 1; i < delays.size(); ++i) {
            EXPECT_GE(delays[i], delays[i - 1]);
            // The small allowance absorbs rounding from adding up and subtracting doubles.
            EXPECT_LE(delays[i] - delays[i - 1], 0.6 + 1e-9);
            zero_steps += delays[i] == delays[i - 1];
        }
    }
    // Among 80 steps some draws must have fallen below zero; otherwise the limit at zero would not
    // have been exercised.
    EXPECT_GT(zero_steps, 0);
}

}  // namespace
}  // namespace nembrel
