/*
 * Turns HTTP requests under /api/transcriptions into jobs and reports on those jobs. Registration
 * binds the paths to coroutines that share one job manager and, for uploads, one media service,
 * both held by reference. The two creating handlers check the output choice and the source kind
 * before they call create_job. The handlers that take an id answer 404 when it is unknown, and
 * copy what they need from the job before they suspend to reply. Refusals found in a catch block
 * or loop are kept in a variable and sent afterwards, as co_await is not allowed inside a catch
 * block.
 */
#include "nembrel/routes.hpp"

#include "nembrel/errors.hpp"
#include "nembrel/jobs.hpp"
#include "nembrel/media.hpp"
#include "nembrel/schemas.hpp"
#include "util/logging.hpp"
#include "util/text.hpp"
#include "util/worker_pool.hpp"

#include <fmt/format.h>
#include <boost/asio/this_coro.hpp>
#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/serialize.hpp>

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace nembrel {

namespace {

namespace fs = std::filesystem;
using http::Exchange;
using http::PathParams;
using http::Response;

constexpr log::Logger routes_log("nembrel.main");

// Generous for any list of paths a person selects, small enough that a runaway client is refused early.
constexpr std::size_t kPathsBodyLimit = 4 * 1024 * 1024;

// Shared by the three handlers that look a job up by id, so an unknown id reads the same
// everywhere.
constexpr std::string_view kJobNotFound = "transcription job not found";

std::string quoted_or_absent(const std::optional<std::string>& value) {
    return value ? log::quoted(*value) : std::string(log::kAbsent);
}

// A query flag: absent means true; the usual spellings of a boolean are accepted in any letter case.
bool query_flag(const http::RequestHead& request, std::string_view name) {
    const auto raw = request.query_param(name);
    if (!raw) return true;
    const std::string value = text::ascii_lower(*raw);
    if (value == "true" || value == "1" || value == "yes" || value == "on") return true;
    if (value == "false" || value == "0" || value == "no" || value == "off") return false;
    // A value that fits neither list, such as "maybe", is refused rather than read as true, so a
    // typing error cannot quietly start unwanted work.
    throw http::RequestError(422, fmt::format("{}: value is not a valid boolean", name));
}

// The request's own key; a missing or blank header means the job has none.
std::optional<std::string> request_key(const http::RequestHead& request) {
    auto key = request.header("X-OpenAI-API-Key");
    if (key && key->empty()) key.reset();
    return key;
}

std::string json_list(const std::vector<TranscriptionJobOut>& jobs) {
    boost::json::array list;
    list.reserve(jobs.size());
    for (const auto& job : jobs) list.emplace_back(job.to_json());
    return boost::json::serialize(list);
}

std::string json_record(const TranscriptionJobOut& job) {
    return boost::json::serialize(job.to_json());
}

// Used for log lines, where a failed size query must not disturb the reply. On failure file_size
// returns the largest value of its type, hence the explicit 0.
std::uint64_t size_or_zero(const fs::path& path) {
    std::error_code error;
    const auto size = fs::file_size(path, error);
    return error ? 0 : size;
}

// A null user_name asks for the user the process runs as. The strings of entry lie inside buffer,
// so the directory is copied out before both go away.
std::optional<std::string> passwd_home(const char* user_name) {
    // sysconf returns -1 when the system states no limit; the fixed size stands in then.
    long buffer_size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(buffer_size > 0 ? static_cast<std::size_t>(buffer_size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    const int status = user_name ? ::getpwnam_r(user_name, &entry, buffer.data(), buffer.size(), &found)
                                 : ::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found);
    // An unknown user is not an error for these calls: status is 0 and found stays null, so both
    // must be tested.
    if (status != 0 || !found || !found->pw_dir) return std::nullopt;
    return std::string(found->pw_dir);
}

// "~" and "~/..." -> the backend user's home ($HOME first); "~name/..." -> that user's home.
std::string expand_home(const std::string& entry) {
    if (entry.empty() || entry.front() != '~') return entry;
    const auto slash = entry.find('/');
    // For "~bob/a.mp3" the slash is at 4, so three characters from position 1 give "bob"; for
    // "~/a.mp3" it is at 1 and the name is empty. Without a slash everything after the tilde is
    // the name.
    const std::string user = entry.substr(1, slash == std::string::npos ? std::string::npos : slash - 1);
    std::optional<std::string> home;
    if (user.empty()) {
        // A HOME that is set but empty counts as unset and falls through to the password database.
        const char* from_environment = std::getenv("HOME");
        home = from_environment && *from_environment ? std::optional<std::string>(from_environment)
                                                     : passwd_home(nullptr);
    } else {
        home = passwd_home(user.c_str());
    }
    if (!home) throw std::runtime_error("could not determine the home directory for " + log::quoted(entry));
    while (home->size() > 1 && home->back() == '/') home->pop_back();
    // rest keeps its leading slash, which is why trailing slashes were stripped from home:
    // "/home/u/" with "~/a.mp3" gives "/home/u/a.mp3".
    const std::string rest = slash == std::string::npos ? "" : entry.substr(slash);
    // The stripping loop leaves a home of "/" alone, so joining would give "//a.mp3"; rest is
    // already the full path. A bare "~" has no rest and still gives "/".
    if (*home == "/" && !rest.empty()) return rest;
    return *home + rest;
}

// Relative entries are taken from the working directory with links and dot segments resolved; an
// absolute one is used exactly as given.
fs::path resolve_entry(const std::string& entry) {
    // The tilde is expanded first, so an entry under an absolute home directory counts as absolute
    // and is not resolved further.
    fs::path path(expand_home(entry));
    if (path.is_absolute()) return path;
    const fs::path joined = fs::current_path() / path;
    std::error_code error;
    // weakly_canonical accepts a path whose tail does not exist, so a missing file gets as far as
    // the caller's own check and its 404. If resolving fails, the dot segments are removed by text
    // alone.
    fs::path resolved = fs::weakly_canonical(joined, error);
    return error ? joined.lexically_normal() : resolved;
}

// The characters RFC 5987 allows unescaped in an extended parameter. The percent sign, apostrophe
// and asterisk are left out because they have a meaning in that syntax. The ranges are spelled out
// so that the locale has no say.
bool is_attr_char(unsigned char ch) {
    return (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') ||
           std::string_view("!#$&+-.^_`|~").find(static_cast<char>(ch)) != std::string_view::npos;
}

// An attachment header that survives any file name: the plain quoted form when the name is simple
// printable ASCII, else an ASCII stand-in plus the exact name as UTF-8 in the extended form.
std::string attachment_disposition(std::string_view name) {
    std::string fallback;
    bool plain = true;
    for (const char ch : name) {
        const auto byte = static_cast<unsigned char>(ch);
        // A quote or backslash would end or alter the quoted string, and control characters, line
        // breaks among them, must not reach a header line.
        const bool simple = byte >= 0x20 && byte <= 0x7E && ch != '"' && ch != '\\';
        plain = plain && simple;
        if (simple) {
            fallback.push_back(ch);
        } else if ((byte & 0xC0) != 0x80) {  // one stand-in per character, not per byte
            fallback.push_back('_');
        }
    }
    if (plain) return fmt::format("attachment; filename=\"{}\"", name);
    // The exact name is escaped byte by byte, so "é.txt" becomes "%C3%A9.txt", while its fallback
    // is "_.txt" with one underscore for the two bytes. Clients that know the extended form prefer
    // it to the fallback.
    std::string encoded;
    for (const char ch : name) {
        const auto byte = static_cast<unsigned char>(ch);
        // byte is unsigned on purpose: a plain char may be negative above 0x7F and would not
        // format as two hex digits.
        if (is_attr_char(byte)) {
            encoded.push_back(ch);
        } else {
            fmt::format_to(std::back_inserter(encoded), "%{:02X}", byte);
        }
    }
    return fmt::format("attachment; filename=\"{}\"; filename*=UTF-8''{}", fallback, encoded);
}

// An empty file gives an engaged, empty string, which the download handler sends as an empty body;
// nullopt is what it answers with 404. The read blocks, so call it from a worker.
std::optional<std::string> read_whole_file(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) return std::nullopt;
    std::string content((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (file.bad()) return std::nullopt;
    return content;
}

awaitable<void> list_transcriptions(Exchange& exchange, TranscriptionJobManager& jobs) {
    // Named, so the copies of the records die here and not at the end of the co_await: held across the
    // write they would stay in memory as long as a slow client reads, and freeing them afterwards holds
    // up the next request on the loop.
    Response response = http::json_response(200, json_list(jobs.list_jobs()));
    co_await exchange.respond(std::move(response));
}

// job_id is taken by value so that the coroutine's frame owns it, whatever becomes of the router's
// parameters.
awaitable<void> get_transcription(Exchange& exchange, TranscriptionJobManager& jobs, std::string job_id) {
    const TranscriptionJob* job = jobs.find(job_id);
    // The record is turned into text before the co_await and the pointer is not used after it, so
    // the reply does not depend on the job while a slow client reads.
    Response response =
        job ? http::json_response(200, json_record(job_out(*job))) : http::detail_response(404, kJobNotFound);
    co_await exchange.respond(std::move(response));
}

// g++ 12 takes the sized release of this coroutine's frame for a mismatched one (GCC bug 109224).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
awaitable<void> upload_transcription_source(Exchange& exchange, MediaSourceService& media,
                                            TranscriptionJobManager& jobs) {
    const auto& request = exchange.request();
    // Flags are checked before the body is read, so a bad value or an impossible choice is refused
    // without storing anything.
    const bool generate_mp3 = query_flag(request, "generate_mp3");
    const bool generate_txt = query_flag(request, "generate_txt");
    if (const auto refusal = output_choice_problem(generate_mp3, generate_txt)) {
        co_await exchange.respond(http::detail_response(400, *refusal));
        co_return;
    }
    std::string filename = request.header("X-Filename").value_or("");
    // Catches both a missing header and an empty one, so the log and save_upload get a non-empty
    // name.
    if (filename.empty()) filename = "source";
    routes_log.info(
        "Upload request received: filename={} content_type={} content_length={} generate_mp3={} "
        "generate_txt={}",
        log::quoted(filename), quoted_or_absent(request.header("Content-Type")),
        quoted_or_absent(request.header("Content-Length")), log::flag_text(generate_mp3),
        log::flag_text(generate_txt));

    fs::path stored;
    // Carries the message out of the catch block, where a co_await is not allowed. MediaError
    // alone becomes a 400 here; other exceptions leave the handler.
    std::optional<std::string> refusal;
    try {
        stored = co_await media.save_upload(filename, exchange.body());
    } catch (const MediaError& error) {
        refusal = error.what();
    }
    if (refusal) {
        routes_log.warning("Upload rejected: filename={} error={}", log::quoted(filename), *refusal);
        co_await exchange.respond(http::detail_response(400, *refusal));
        co_return;
    }

    // The kind is taken from the stored path, the one the job will be given, not from the name the
    // client sent. By now the body is on disk, so a refusal has to delete it.
    const std::string kind = MediaSourceService::source_kind(stored);
    if (!is_transcribable_kind(kind)) {
        routes_log.warning("Upload rejected: path={} kind={} size={}", stored.string(), kind,
                           size_or_zero(stored));
        // The size was logged above while the file still existed. A failed removal is ignored so
        // that the client still receives the reason for the refusal.
        std::error_code ignored;
        fs::remove(stored, ignored);
        co_await exchange.respond(
            http::detail_response(400, "file cannot be transcribed: " + stored.filename().string()));
        co_return;
    }

    const auto executor = co_await boost::asio::this_coro::executor;
    // The request's key travels in the job options and is left out of the log lines here. The
    // returned record is a copy, used for both the log and the reply.
    const TranscriptionJobOut job =
        jobs.create_job(executor, stored, {generate_mp3, generate_txt, request_key(request)});
    routes_log.info("Upload accepted: job_id={} path={} size={}", job.id, stored.string(), job.size);
    co_await exchange.respond(http::json_response(201, json_record(job)));
}

#pragma GCC diagnostic pop

awaitable<void> create_path_transcriptions(Exchange& exchange, TranscriptionJobManager& jobs) {
    const auto body = PathTranscriptionCreateBody::parse(co_await exchange.read_body(kPathsBodyLimit));
    // One refusal is reported per request: the output choice comes first, then an empty list, then
    // the first entry that fails, at which point the loop stops.
    std::optional<Response> refusal;
    if (const auto nothing = output_choice_problem(body.generate_mp3, body.generate_txt)) {
        refusal = http::detail_response(400, *nothing);
    } else if (body.paths.empty()) {
        refusal = http::detail_response(400, "add at least one file path");
    }
    // Every entry passes before the first job exists, so a refusal creates nothing.
    std::vector<fs::path> sources;
    for (std::size_t i = 0; !refusal && i < body.paths.size(); ++i) {
        const std::string& entry = body.paths[i];
        const fs::path path = resolve_entry(entry);
        std::error_code error;
        // A path that cannot be examined, for instance in a closed directory, sets error, yields
        // false and is reported as not found. The message repeats the entry as the client wrote
        // it, not the resolved path.
        if (!fs::is_regular_file(path, error)) {
            refusal = http::detail_response(404, "file not found: " + entry);
        } else if (!is_transcribable_kind(MediaSourceService::source_kind(path))) {
            // Existence is tested before the kind, so a missing file with an unsupported suffix
            // gets 404 rather than 400.
            refusal = http::detail_response(400, "file cannot be processed: " + path.filename().string());
        } else {
            sources.push_back(path);
        }
    }
    if (refusal) {
        co_await exchange.respond(std::move(*refusal));
        co_return;
    }

    const auto executor = co_await boost::asio::this_coro::executor;
    // One key serves all jobs of the request; it is copied into each job's options.
    const auto key = request_key(exchange.request());
    std::vector<TranscriptionJobOut> created;
    created.reserve(sources.size());
    // Jobs are created in the order of the request, and the reply lists them in that order.
    // Repeated entries are not merged: a path given twice leads to two create_job calls.
    for (const auto& source : sources) {
        created.push_back(jobs.create_job(executor, source, {body.generate_mp3, body.generate_txt, key}));
    }
    co_await exchange.respond(http::json_response(201, json_list(created)));
}

awaitable<void> transcription_events(Exchange& exchange, TranscriptionJobManager& jobs, std::string job_id) {
    TranscriptionJob* job = jobs.find(job_id);
    if (!job) {
        co_await exchange.respond(http::detail_response(404, kJobNotFound));
        co_return;
    }
    routes_log.info("SSE client connected: job_id={}", job_id);
    // The stream is obtained before the reply starts, and the job pointer is not needed after this
    // line.
    const std::shared_ptr<EventStream> stream = jobs.stream_events(*job);
    Response head;
    head.content_type = "text/event-stream";
    head.headers = {{"Cache-Control", "no-cache"}, {"Connection", "keep-alive"}};
    // Named, not a temporary inside the co_await: g++ 12 destroys such a temporary twice.
    http::StreamSource frames = [stream] { return stream->next(); };
    // The frame source holds its own share of the stream, which therefore stays alive as long as
    // the source does. Calling the source asks the stream for its next frame.
    co_await exchange.stream(std::move(head), std::move(frames));
}

awaitable<void> download_transcription(Exchange& exchange, TranscriptionJobManager& jobs,
                                       std::string job_id) {
    const TranscriptionJob* job = jobs.find(job_id);
    if (!job) {
        co_await exchange.respond(http::detail_response(404, kJobNotFound));
        co_return;
    }
    // Copied out of the record because the handler suspends for the file read and again for the
    // reply, and the name is still needed in between.
    const std::optional<fs::path> transcript_path = job->record.transcript_path;
    // Named for the same reason as the stream source above.
    auto read_transcript = [path = transcript_path]() -> std::optional<std::string> {
        std::error_code error;
        // A job without a transcript path and one whose file has vanished end alike, as nullopt
        // and the 404 below.
        if (!path || !fs::is_regular_file(*path, error)) return std::nullopt;
        return read_whole_file(*path);
    };
    // Reading on the files lane keeps a slow disk from holding up other requests on the event
    // loop.
    const std::optional<std::string> content = co_await run_blocking(Lane::files, std::move(read_transcript));
    if (!content) {
        co_await exchange.respond(http::detail_response(404, "transcript is not ready"));
        co_return;
    }
    Response response;
    response.content_type = "text/plain; charset=utf-8";
    // Content is set only if the path was, so dereferencing transcript_path for the file name
    // below is valid.
    response.body = *content;
    response.headers = {
        {"Content-Disposition", attachment_disposition(transcript_path->filename().string())}};
    co_await exchange.respond(std::move(response));
}

}  // namespace

// The handlers capture both services by reference, so these must outlive the router and any
// request still running.
void register_transcription_routes(http::Router& router, MediaSourceService& media_service,
                                   TranscriptionJobManager& job_manager) {
    auto& media = media_service;
    auto& jobs = job_manager;
    router.add("GET", "/api/transcriptions", [&jobs](Exchange& exchange, const PathParams&) {
        return list_transcriptions(exchange, jobs);
    });
    router.add("POST", "/api/transcriptions/upload", [&media, &jobs](Exchange& exchange, const PathParams&) {
        return upload_transcription_source(exchange, media, jobs);
    });
    router.add("POST", "/api/transcriptions/paths", [&jobs](Exchange& exchange, const PathParams&) {
        return create_path_transcriptions(exchange, jobs);
    });
    // The name in braces must match the key given to params.at, which throws for an unknown key.
    // The id is copied into the coroutine's by-value parameter as the call is made.
    router.add("GET", "/api/transcriptions/{job_id}", [&jobs](Exchange& exchange, const PathParams& params) {
        return get_transcription(exchange, jobs, params.at("job_id"));
    });
    router.add("GET", "/api/transcriptions/{job_id}/events",
               [&jobs](Exchange& exchange, const PathParams& params) {
                   return transcription_events(exchange, jobs, params.at("job_id"));
               });
    router.add("GET", "/api/transcriptions/{job_id}/download",
               [&jobs](Exchange& exchange, const PathParams& params) {
                   return download_transcription(exchange, jobs, params.at("job_id"));
               });
}

}  // namespace nembrel
