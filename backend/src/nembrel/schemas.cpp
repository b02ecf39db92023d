/*
 * Turns the API's records into JSON and one request body from JSON into a record. Output goes
 * through the to_json methods: an event's message nests the whole job object, which takes its
 * status name and timestamps from the helpers here. Input goes through
 * PathTranscriptionCreateBody::parse, which stops at the first problem by throwing a RequestError
 * with status 422, so a caller gets either a fully checked body or an exception. No state is
 * shared between calls.
 */
#include "nembrel/schemas.hpp"

#include "http/exchange.hpp"
#include "util/text.hpp"

#include <fmt/format.h>
#include <boost/json/object.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

#include <ctime>

namespace nembrel {

namespace {

boost::json::value path_json(const std::optional<std::filesystem::path>& path) {
    if (!path) return nullptr;
    return boost::json::value(text::utf8_sanitize(path->string()));
}

[[noreturn]] void refuse(const std::string& message) {
    throw http::RequestError(422, message);
}

// An absent key keeps the fallback, but a key that is present with null is refused like any other
// non-boolean.
bool flag_member(const boost::json::object& body, std::string_view key, bool fallback) {
    const auto* value = body.if_contains(key);
    if (!value) return fallback;
    if (!value->is_bool()) refuse(fmt::format("{}: must be a boolean", key));
    return value->get_bool();
}

}  // namespace

std::string_view to_text(JobStatus status) {
    switch (status) {
        case JobStatus::queued:
            return "queued";
        case JobStatus::processing:
            return "processing";
        case JobStatus::transcribing:
            return "transcribing";
        case JobStatus::completed:
            return "completed";
        case JobStatus::failed:
            return "failed";
    }
    // Reached only when the value matches no enumerator, for instance after a cast from an
    // unrelated integer.
    return "queued";
}

bool is_final(JobStatus status) {
    return status == JobStatus::completed || status == JobStatus::failed;
}

Timestamp current_time() {
    return std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now());
}

std::string iso_utc(Timestamp moment) {
    // Rounds down rather than toward zero, so the fraction stays within 0 to 999999 even before
    // 1970: one microsecond before the epoch becomes second -1 with micros 999999, not a negative
    // fraction.
    const auto seconds = std::chrono::floor<std::chrono::seconds>(moment);
    const auto micros = (moment - seconds).count();
    const std::time_t whole = std::chrono::system_clock::to_time_t(seconds);
    std::tm parts{};
    ::gmtime_r(&whole, &parts);
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:06}Z", parts.tm_year + 1900, parts.tm_mon + 1,
                       parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec, micros);
}

boost::json::object TranscriptionJobOut::to_json() const {
    boost::json::object out;
    // Room for the sixteen keys below, so the object need not grow while it is filled. Boost.JSON
    // keeps insertion order, so the order of these lines is the order clients see.
    out.reserve(16);
    out["id"] = id;
    out["name"] = text::utf8_sanitize(name);
    out["source_path"] = text::utf8_sanitize(source_path.string());
    out["source_kind"] = source_kind;
    out["size"] = size;
    out["status"] = to_text(status);
    out["created_at"] = iso_utc(created_at);
    out["updated_at"] = iso_utc(updated_at);
    out["chunks_completed"] = chunks_completed;
    out["chunks_count"] = chunks_count;
    out["generate_mp3"] = generate_mp3;
    out["generate_txt"] = generate_txt;
    out["transcript"] = transcript;
    out["transcript_path"] = path_json(transcript_path);
    out["audio_path"] = path_json(audio_path);
    out["error"] = error ? boost::json::value(text::utf8_sanitize(*error)) : boost::json::value(nullptr);
    return out;
}

PathTranscriptionCreateBody PathTranscriptionCreateBody::parse(std::string_view json_text) {
    boost::system::error_code error;
    const boost::json::value parsed = boost::json::parse(json_text, error);
    if (error) refuse("body is not valid JSON");
    if (!parsed.is_object()) refuse("body must be a JSON object");
    const auto& body = parsed.get_object();

    PathTranscriptionCreateBody result;
    const auto* paths = body.if_contains("paths");
    if (!paths) refuse("paths: field required");
    if (!paths->is_array()) refuse("paths: must be a list of texts");
    // The first entry that is not a string ends the parse and is named by its zero-based position:
    // ["a", 5] is refused with "paths[1]: must be a text". An empty list passes and yields no
    // paths.
    for (std::size_t i = 0; i < paths->get_array().size(); ++i) {
        const auto& entry = paths->get_array()[i];
        if (!entry.is_string()) refuse(fmt::format("paths[{}]: must be a text", i));
        result.paths.emplace_back(entry.get_string());
    }
    // The fallback is the member's own initial value, so the defaults are set in one place, the
    // struct.
    result.generate_mp3 = flag_member(body, "generate_mp3", result.generate_mp3);
    result.generate_txt = flag_member(body, "generate_txt", result.generate_txt);
    return result;
}

boost::json::object HealthOut::to_json() const {
    return boost::json::object{{"status", status}};
}

boost::json::object JobEvent::to_json() const {
    boost::json::object out;
    out["event"] = event;
    out["job"] = job.to_json();
    if (chunk) {
        out["chunk_index"] = chunk->chunk_index;
        out["chunks_completed"] = chunk->chunks_completed;
        out["chunks_count"] = chunk->chunks_count;
    }
    return out;
}

}  // namespace nembrel
