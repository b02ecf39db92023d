/*
 * Sends the chunks of a recording to OpenAI's transcription endpoint and joins the replies into
 * one text. transcribe_audio_file drives the run: it measures and plans, hands the chunks to
 * transcribe_chunks, removes the chunk files whatever the outcome, and then joins or rethrows.
 * With several chunks, one task per chunk runs on the same executor with a staggered start, and a
 * shared ChunkRun collects texts by position and counts completions. Each task goes through
 * transcribe_chunk_with_retries, which calls transcribe_openai_file and decides from the resulting
 * exception whether another attempt is worthwhile.
 */
#include "nembrel/transcription.hpp"

#include "http/client.hpp"
#include "http/form_upload.hpp"
#include "nembrel/errors.hpp"
#include "util/logging.hpp"
#include "util/scoped_removal.hpp"
#include "util/text.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>
#include <boost/system/system_error.hpp>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <random>
#include <regex>

namespace nembrel {

namespace {

namespace asio = boost::asio;

constexpr log::Logger transcription_log("nembrel.transcription");
constexpr std::size_t kErrorBodyCharacters = 500;
constexpr std::string_view kRedacted = "[redacted]";

// A uniform draw from [low, high); `low` when the range is empty.
double uniform(double low, double high) {
    // Written as a negation so that a NaN bound also returns here; the distribution below requires
    // ordered bounds.
    if (!(high > low)) return low;
    thread_local std::mt19937_64 engine{std::random_device{}()};
    return std::uniform_real_distribution<double>(low, high)(engine);
}

// A cancelled wait throws system_error with operation_aborted, the form is_cancellation
// recognises, so a sleeping task ends at once instead of finishing its delay.
awaitable<void> sleep_for(double seconds) {
    asio::steady_timer timer(
        co_await asio::this_coro::executor,
        std::chrono::duration_cast<asio::steady_timer::duration>(std::chrono::duration<double>(seconds)));
    co_await timer.async_wait(asio::use_awaitable);
}

std::string error_text(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown error";
    }
}

// Recognises only a system_error carrying operation_aborted. A cancelled operation that surfaces
// as another exception type gives false, which is why the retry loop also looks at the coroutine's
// cancellation state.
bool is_cancellation(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const boost::system::system_error& e) {
        return e.code() == asio::error::operation_aborted;
    } catch (...) {
        return false;
    }
}

// The reply body as UTF-8 text: Latin-1 bodies are widened, anything else is read as UTF-8 and repaired.
std::string decoded_body(const http::ClientReply& reply) {
    const std::string& charset = reply.charset;
    if (charset == "iso-8859-1" || charset == "latin1" || charset == "latin-1" || charset == "l1" ||
        charset == "iso_8859-1") {
        std::string out;
        out.reserve(reply.body.size());
        for (const char ch : reply.body) {
            const auto byte = static_cast<unsigned char>(ch);
            if (byte < 0x80) {
                out.push_back(ch);
            } else {
                // Latin-1 bytes equal their code points, so 0x80 to 0xFF take exactly two UTF-8
                // bytes: 0xE9 becomes 0xC3 (0xC0 with the top two bits) and 0xA9 (0x80 with the
                // low six).
                out.push_back(static_cast<char>(0xC0 | (byte >> 6)));
                out.push_back(static_cast<char>(0x80 | (byte & 0x3F)));
            }
        }
        return out;
    }
    return text::utf8_sanitize(reply.body);
}

// A service that echoes the credentials it was given must not carry them into our messages.
std::string without_key(std::string text, std::string_view key) {
    // An empty key would match at every position, and since each replacement lengthens the text,
    // the loop below would not end.
    if (key.empty()) return text;
    // The search resumes behind the inserted marker, so a key that happens to be part of the
    // marker's own text cannot be matched again without end.
    for (auto at = text.find(key); at != std::string::npos; at = text.find(key, at + kRedacted.size())) {
        text.replace(at, key.size(), kRedacted);
    }
    return text;
}

// A missing or null "text" counts as silence and gives an empty string, while a value of another
// type is kept as its JSON form: {"text": 12} gives "12". The exception for a malformed reply
// contains no status number, so is_retryable_transcription_error rejects it and the chunk is not
// sent again.
std::string reply_text(const std::string& body) {
    boost::system::error_code parse_error;
    const boost::json::value document = boost::json::parse(body, parse_error);
    if (parse_error || !document.is_object()) {
        throw TranscriptionError("OpenAI transcription failed: the reply is not a JSON object");
    }
    const boost::json::value* member = document.as_object().if_contains("text");
    if (!member || member->is_null()) return {};
    if (member->is_string()) return std::string(text::trim(member->as_string()));
    return std::string(text::trim(boost::json::serialize(*member)));
}

// What one call of transcribe_chunks shares between its chunk tasks. All tasks run on one event loop
// thread, so the count needs no lock; the callback still comes after the count has been updated.
struct ChunkRun {
    // Sized once before the tasks start and not resized while they run; each task writes only its
    // own slot, so the texts stay in chunk order whatever order the replies arrive in.
    std::vector<std::string> texts;
    int completed = 0;
    int count = 0;
    // Points at the callback held in the frame of transcribe_chunks, which stays alive until the
    // task group has completed.
    const ProgressCallback* on_chunk_done = nullptr;
};

awaitable<void> chunk_task(OpenAITranscriber& transcriber, AudioChunk chunk, std::size_t slot,
                           double start_delay, std::optional<std::string> openai_api_key, ChunkRun& run) {
    transcription_log.info("Transcribing chunk scheduled: chunk_index={} path={} start_delay={:.2f}",
                           chunk.index, chunk.path.string(), start_delay);
    // Copied first because the chunk is moved into the call below.
    const int index = chunk.index;
    run.texts[slot] = co_await transcriber.transcribe_chunk_with_retries(
        std::move(chunk), std::move(openai_api_key), start_delay);
    // The count is taken into a local before the callback is awaited, since other tasks may raise
    // it during that wait. Chunks can finish out of order: if chunk 2 of 3 is first, the callback
    // gets (2, 1, 3). An exception from the callback fails this task and with it the whole group.
    const int completed = ++run.completed;
    if (*run.on_chunk_done) co_await (*run.on_chunk_done)(index, completed, run.count);
}

}  // namespace

std::optional<std::string> resolve_api_key(const std::optional<std::string>& job_key,
                                           const Settings& settings) {
    if (job_key && !job_key->empty()) return job_key;
    if (settings.openai_api_key && !settings.openai_api_key->empty()) return settings.openai_api_key;
    return std::nullopt;
}

std::string_view audio_mime_type(const std::filesystem::path& file_path) {
    const std::string suffix = text::ascii_lower(file_path.extension().string());
    if (suffix == ".flac") return "audio/flac";
    if (suffix == ".mp4" || suffix == ".m4a") return "audio/mp4";
    if (suffix == ".ogg") return "audio/ogg";
    if (suffix == ".wav") return "audio/wav";
    if (suffix == ".webm") return "audio/webm";
    return "audio/mpeg";  // .mp3, .mpeg, .mpga and anything else
}

// The settings are held by reference and the run record by pointer, so both must outlive the
// transcriber; a null run record is the default.
OpenAITranscriber::OpenAITranscriber(const Settings& settings_in, TranscriptionTiming timing,
                                     RunRecord* run_record)
    : settings(settings_in), timing_(timing), run_record_(run_record) {}

awaitable<std::string> OpenAITranscriber::transcribe_audio_file(std::filesystem::path audio_path,
                                                                std::optional<std::string> openai_api_key,
                                                                ProgressCallback on_chunk_done) {
    const double duration = co_await audio_duration(audio_path);
    transcription_log.info("Audio duration detected: audio_path={} duration_seconds={:.2f}",
                           audio_path.string(), duration);
    const std::vector<AudioChunk> chunks = co_await plan_chunks(audio_path, duration);
    transcription_log.info("Audio chunk plan ready: audio_path={} chunks_count={}", audio_path.string(),
                           chunks.size());
    // Only for a task abandoned mid-way (the service stopping); every other end removes them below.
    ScopedRemoval chunk_files(run_record_);
    for (const auto& chunk : chunks) {
        // A chunk that does not own its file may point at the recording itself, which must survive
        // the run.
        if (chunk.owns_file) chunk_files.add(chunk.path);
    }

    std::vector<std::string> texts;
    std::exception_ptr failure;
    try {
        // The chunks are passed as a copy because the list is needed again for the cleanup.
        texts = co_await transcribe_chunks(chunks, std::move(openai_api_key), std::move(on_chunk_done));
    } catch (...) {
        // A handler cannot contain co_await, so the exception is stored and rethrown after the
        // awaited cleanup.
        failure = std::current_exception();
    }
    // The chunk files go even when this call itself is being cancelled, so the cleanup must not be
    // interrupted by the cancellation that may already be pending.
    const bool throw_if_cancelled = co_await asio::this_coro::throw_if_cancelled();
    co_await asio::this_coro::throw_if_cancelled(false);
    std::exception_ptr cleanup_failure;
    try {
        co_await cleanup_chunks(chunks);
    } catch (...) {
        cleanup_failure = std::current_exception();
    }
    chunk_files.release();
    co_await asio::this_coro::throw_if_cancelled(throw_if_cancelled);
    // The transcription's own failure takes precedence over one from the cleanup. A cleanup
    // failure alone still fails the call, even though all texts have arrived.
    if (failure) std::rethrow_exception(failure);
    if (cleanup_failure) std::rethrow_exception(cleanup_failure);

    std::string transcript;
    for (const std::string& chunk_text : texts) {
        // Skipping silent chunks avoids doubled spaces: "a", "" and "b" join to "a b".
        if (chunk_text.empty()) continue;
        if (!transcript.empty()) transcript.push_back(' ');
        transcript.append(chunk_text);
    }
    co_return std::string(text::trim(transcript));
}

awaitable<std::vector<std::string>> OpenAITranscriber::transcribe_chunks(
    std::vector<AudioChunk> chunks, std::optional<std::string> openai_api_key,
    ProgressCallback on_chunk_done) {
    if (chunks.empty()) co_return std::vector<std::string>{};
    // A lone chunk needs neither a stagger nor a task group; it starts at once and reports
    // progress as 1 of 1.
    if (chunks.size() == 1) {
        AudioChunk& chunk = chunks.front();
        transcription_log.info("Transcribing single chunk: chunk_index={} path={}", chunk.index,
                               chunk.path.string());
        const int index = chunk.index;
        std::string chunk_text =
            co_await transcribe_chunk_with_retries(std::move(chunk), std::move(openai_api_key), 0.0);
        if (on_chunk_done) co_await on_chunk_done(index, 1, 1);
        co_return std::vector<std::string>{std::move(chunk_text)};
    }

    ChunkRun run;
    run.texts.resize(chunks.size());
    run.count = static_cast<int>(chunks.size());
    run.on_chunk_done = &on_chunk_done;
    const std::vector<double> delays = chunk_start_delays(chunks);

    auto executor = co_await asio::this_coro::executor;
    using Task = decltype(asio::co_spawn(executor, std::declval<awaitable<void>>(), asio::deferred));
    std::vector<Task> tasks;
    tasks.reserve(chunks.size());
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        // With the deferred token nothing runs yet; the tasks start when the group below is
        // awaited. Each one receives its own copy of the chunk and the key, but shares run and
        // this object by reference.
        tasks.push_back(asio::co_spawn(
            executor, chunk_task(*this, chunks[i], i, delays[i], openai_api_key, run), asio::deferred));
    }
    // The first task to fail makes the group cancel every other one at its current wait, and the group
    // completes only once every task has ended.
    auto [order, failures] = co_await asio::experimental::make_parallel_group(std::move(tasks))
                                 .async_wait(asio::experimental::wait_for_one_error(), asio::use_awaitable);
    // The order lists tasks as they finished, so the first stored exception is the one that broke
    // the group. Going by chunk position instead could report the abort of a cancelled neighbour
    // and hide the real cause.
    for (const std::size_t finished : order) {
        if (failures[finished]) std::rethrow_exception(failures[finished]);
    }
    co_return std::move(run.texts);
}

awaitable<std::string> OpenAITranscriber::transcribe_chunk_with_retries(
    AudioChunk chunk, std::optional<std::string> openai_api_key, double start_delay) {
    // Applied once, ahead of the first attempt; later attempts wait only for their backoff.
    if (start_delay > 0) co_await sleep_for(start_delay);
    std::exception_ptr last_failure;
    for (int attempt = 1; attempt <= CHUNK_MAX_ATTEMPTS; ++attempt) {
        transcription_log.info("Sending chunk to OpenAI: chunk_index={} attempt={} path={}", chunk.index,
                               attempt, chunk.path.string());
        std::exception_ptr failure;
        try {
            co_return co_await transcribe_openai_file(chunk.path, openai_api_key);
        } catch (...) {
            failure = std::current_exception();
        }
        // Both signs are checked because a cancelled request may fail with an exception that looks
        // retryable, and a cancelled task must neither sleep nor send again.
        const auto cancelled = (co_await asio::this_coro::cancellation_state).cancelled();
        if (cancelled != asio::cancellation_type::none || is_cancellation(failure)) {
            std::rethrow_exception(failure);
        }
        if (!is_retryable_transcription_error(failure)) {
            transcription_log.warning(
                "Chunk transcription failed without retry: chunk_index={} attempt={} error={}", chunk.index,
                attempt, error_text(failure));
            std::rethrow_exception(failure);
        }
        last_failure = failure;
        // Leaves before the backoff, so the last failure is reported without a pointless wait.
        if (attempt == CHUNK_MAX_ATTEMPTS) break;
        // Doubles from the base up to the cap: with the default timing the three waits are 2, 4
        // and 8 seconds. The jitter is added after the cap, so a wait can exceed the cap by up to
        // that amount, and chunks that failed together do not all return together.
        const double backoff =
            std::min(timing_.retry_max_delay, timing_.retry_base_delay * std::pow(2.0, attempt - 1));
        transcription_log.warning(
            "Chunk transcription retry scheduled: chunk_index={} attempt={} delay={:.2f} error={}",
            chunk.index, attempt, backoff, error_text(failure));
        co_await sleep_for(backoff + uniform(0.0, timing_.retry_jitter_seconds));
    }
    std::rethrow_exception(last_failure);
}

awaitable<std::string> OpenAITranscriber::transcribe_openai_file(std::filesystem::path file_path,
                                                                 std::optional<std::string> openai_api_key) {
    const std::optional<std::string> resolved = resolve_api_key(openai_api_key, settings);
    // Checked before the file or a connection is touched. The message holds no status number, so
    // the retry loop gives up at once.
    if (!resolved) throw TranscriptionError("OPENAI_API_KEY is not set");
    const std::string& key = *resolved;

    http::ClientReply reply;
    {
        auto form = std::make_unique<http::FormUpload>(
            std::vector<http::FormUpload::Field>{{"model", settings.openai_transcription_model}}, "file",
            file_path, audio_mime_type(file_path));
        http::ClientRequest request;
        request.method = "POST";
        request.url = settings.openai_base_url + "/audio/transcriptions";
        // The content type is read here because the form is moved into the request body just
        // below.
        request.headers = {{"Authorization", "Bearer " + key},
                           {"Accept", "application/json"},
                           {"Content-Type", form->content_type()}};
        request.body = std::move(form);
        http::ClientOptions options;
        options.timeout = std::chrono::seconds(settings.openai_request_timeout_s);
        // The request owns the open file; it is closed, with the connection, when the call returns.
        reply = co_await http::send_request(std::move(request), options);
    }
    transcription_log.info("OpenAI transcription response received: file={} status_code={}",
                           file_path.string(), reply.status);

    if (reply.status >= HTTP_BAD_REQUEST) {
        // The key is removed before the text is cut to length; cutting first could split a key at
        // the limit and leave a part that no longer matches.
        const std::string body = without_key(decoded_body(reply), key);
        // The "HTTP {}" wording is also input: is_retryable_transcription_error reads the status
        // back out of this message. It must stay ahead of the body, because the first match counts
        // and the body may contain similar text.
        throw TranscriptionError(fmt::format("OpenAI transcription failed: HTTP {}: {}", reply.status,
                                             text::utf8_prefix(body, kErrorBodyCharacters)));
    }
    co_return reply_text(reply.body);
}

// Delays accumulate from the start of the run, not from the previous chunk. With the default
// timing each step is 2.5 to 3.5 seconds, so the first chunk starts at 0, the second at about 3
// and the third between 5 and 7.
std::vector<double> OpenAITranscriber::chunk_start_delays(const std::vector<AudioChunk>& chunks) const {
    std::vector<double> delays;
    delays.reserve(chunks.size());
    double delay = 0.0;
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        if (i > 0) {
            const double step = timing_.start_delay_seconds +
                                uniform(-timing_.start_jitter_seconds, timing_.start_jitter_seconds);
            // Jitter larger than the base delay could make a step negative; the floor at zero
            // keeps the starts in chunk order.
            delay += std::max(0.0, step);
        }
        delays.push_back(delay);
    }
    return delays;
}

// Transport errors are judged by their kind, a TranscriptionError by the status number in its
// text. "HTTP 429: ..." yields 429, which is listed and so retried; 401 is not listed. Anything
// else, including a null pointer, is not retried.
bool OpenAITranscriber::is_retryable_transcription_error(const std::exception_ptr& exc) {
    if (!exc) return false;
    try {
        std::rethrow_exception(exc);
    } catch (const http::HttpClientError& e) {
        using Kind = http::HttpClientError::Kind;
        return e.kind() == Kind::timeout || e.kind() == Kind::connect || e.kind() == Kind::protocol;
    } catch (const TranscriptionError& e) {
        static const std::regex status_pattern(R"(HTTP\s+(\d+)|status(?: code)?[=: ]+(\d+))",
                                               std::regex::ECMAScript | std::regex::icase);
        std::cmatch match;
        const char* message = e.what();
        if (!std::regex_search(message, match, status_pattern)) return false;
        // Only one alternative of the pattern can have matched: group 1 holds the number after
        // "HTTP", group 2 the one after "status" or "status code".
        const auto& digits = match[1].matched ? match[1] : match[2];
        int status = 0;
        const auto [end, error] = std::from_chars(digits.first, digits.second, status);
        // A run of digits too long for an int is reported as an error and treated as not
        // retryable.
        if (error != std::errc() || end != digits.second) return false;
        return std::find(RETRYABLE_STATUS_CODES.begin(), RETRYABLE_STATUS_CODES.end(), status) !=
               RETRYABLE_STATUS_CODES.end();
    } catch (...) {
        return false;
    }
}

}  // namespace nembrel
