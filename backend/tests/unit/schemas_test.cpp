/*
 * Pins down the text, time and JSON forms that jobs take on their way out, and the reading of a
 * creation request on its way in. Most tests walk a table of cases, so a new status, timestamp or
 * refusal is covered by adding a row. Clients see the key names, key order and message texts
 * compared here, so a change to one of them shows up as a failing test.
 */
#include "nembrel/schemas.hpp"
#include "http/exchange.hpp"

#include <gtest/gtest.h>

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <chrono>

namespace nembrel {
namespace {

using namespace std::chrono;

TEST(JobStatus, TextsAndFinality) {
    const struct {
        JobStatus status;
        const char* text;
        bool final;
    } cases[] = {
        {JobStatus::queued, "queued", false},
        {JobStatus::processing, "processing", false},
        {JobStatus::transcribing, "transcribing", false},
        {JobStatus::completed, "completed", true},
        {JobStatus::failed, "failed", true},
    };
    // The text of the case is streamed into the second check because a bare true or false mismatch
    // would not tell which status failed.
    for (const auto& c : cases) {
        EXPECT_EQ(to_text(c.status), c.text);
        EXPECT_EQ(is_final(c.status), c.final) << c.text;
    }
}

TEST(IsoUtc, MicrosecondsAndTheOffset) {
    // 29 February exists only in leap years such as 2024. The cast turns a day count into
    // microseconds so that smaller units can be added.
    const auto day = time_point_cast<microseconds>(sys_days{year{2024} / 2 / 29});
    const struct {
        Timestamp moment;
        const char* text;
    } cases[] = {
        {Timestamp{}, "1970-01-01T00:00:00.000000Z"},
        {Timestamp{} - microseconds(1), "1969-12-31T23:59:59.999999Z"},
        {day + hours(23) + minutes(59) + seconds(59) + microseconds(123456), "2024-02-29T23:59:59.123456Z"},
        {day + microseconds(7), "2024-02-29T00:00:00.000007Z"},
    };
    // One microsecond before the epoch must borrow from the whole second and give 23:59:59.999999
    // of the previous day, not a negative fraction.
    for (const auto& c : cases) EXPECT_EQ(iso_utc(c.moment), c.text);
}

TEST(TranscriptionJobOut, SixteenKeysInOrderWithNulls) {
    TranscriptionJobOut job;
    job.id = "id-1";
    job.name = "talk.mp3";
    job.source_path = "/tmp/talk.mp3";
    job.source_kind = "audio";
    // Five thousand million exceeds the 32-bit limit of 4,294,967,295, so a narrowing on the way
    // to JSON would change the number read back below.
    job.size = 5'000'000'000ULL;
    job.created_at = time_point_cast<microseconds>(sys_days{year{2026} / 1 / 2});
    job.updated_at = job.created_at;
    const boost::json::object json = job.to_json();

    const char* keys[] = {"id",           "name",         "source_path", "source_kind",      "size",
                          "status",       "created_at",   "updated_at",  "chunks_completed", "chunks_count",
                          "generate_mp3", "generate_txt", "transcript",  "transcript_path",  "audio_path",
                          "error"};
    // This has to be fatal: the loop below indexes keys without a bound and would run past the
    // array if the object had more members.
    ASSERT_EQ(json.size(), std::size(keys));
    std::size_t i = 0;
    // Boost.JSON objects iterate in insertion order, so this compares the order in which the keys
    // are written too.
    for (const auto& member : json) EXPECT_EQ(member.key(), keys[i++]);

    EXPECT_EQ(json.at("size").to_number<std::uint64_t>(), 5'000'000'000ULL);
    EXPECT_EQ(json.at("status"), "queued");
    EXPECT_EQ(json.at("created_at"), "2026-01-02T00:00:00.000000Z");
    EXPECT_EQ(json.at("chunks_completed"), 0);
    EXPECT_EQ(json.at("generate_mp3"), true);
    EXPECT_EQ(json.at("transcript"), "");
    EXPECT_TRUE(json.at("transcript_path").is_null());
    EXPECT_TRUE(json.at("audio_path").is_null());
    EXPECT_TRUE(json.at("error").is_null());

    job.transcript_path = "/tmp/talk.txt";
    // An error that is set but empty must come out as an empty text, distinct from the null of an
    // unset one.
    job.error = "";
    EXPECT_EQ(job.to_json().at("transcript_path"), "/tmp/talk.txt");
    EXPECT_EQ(job.to_json().at("error"), "");
}

TEST(PathTranscriptionCreateBody, ReadsPathsAndFlags) {
    // The unknown key is ignored, and both flags are true when the body leaves them out.
    auto body = PathTranscriptionCreateBody::parse(R"({"paths": ["/a.mp3", "~/b c.wav"], "extra": 1})");
    EXPECT_EQ(body.paths, (std::vector<std::string>{"/a.mp3", "~/b c.wav"}));
    EXPECT_TRUE(body.generate_mp3);
    EXPECT_TRUE(body.generate_txt);

    body =
        PathTranscriptionCreateBody::parse(R"({"paths": [], "generate_mp3": false, "generate_txt": true})");
    // An empty list passes the parser; only a missing or wrongly typed one is refused.
    EXPECT_TRUE(body.paths.empty());
    EXPECT_FALSE(body.generate_mp3);
    EXPECT_TRUE(body.generate_txt);
}

TEST(PathTranscriptionCreateBody, RefusesMalformedBodiesWith422) {
    const struct {
        const char* body;
        const char* message;
    } cases[] = {
        {"", "body is not valid JSON"},
        {"{\"paths\": [", "body is not valid JSON"},
        {"[\"/a.mp3\"]", "body must be a JSON object"},
        {"{}", "paths: field required"},
        {R"({"paths": "/a.mp3"})", "paths: must be a list of texts"},
        {R"({"paths": null})", "paths: must be a list of texts"},
        {R"({"paths": ["/a.mp3", 3]})", "paths[1]: must be a text"},
        {R"({"paths": ["/a.mp3"], "generate_mp3": "false"})", "generate_mp3: must be a boolean"},
        {R"({"paths": ["/a.mp3"], "generate_txt": 0})", "generate_txt: must be a boolean"},
        {R"({"paths": ["/a.mp3"], "generate_txt": null})", "generate_txt: must be a boolean"},
    };
    for (const auto& c : cases) {
        try {
            PathTranscriptionCreateBody::parse(c.body);
            // Reached only when parse returns normally. The failure is not fatal, so the remaining
            // bodies are still tried.
            ADD_FAILURE() << c.body << " was accepted";
        } catch (const http::RequestError& e) {
            // Syntax errors and wrong types share status 422, and the message tells them apart.
            // For a bad list element it gives the zero-based position: the 3 in second place is
            // reported as paths[1].
            EXPECT_EQ(e.status(), 422) << c.body;
            EXPECT_STREQ(e.what(), c.message) << c.body;
        }
    }
}

TEST(HealthOut, OneKey) {
    EXPECT_EQ(HealthOut{"ok"}.to_json(), (boost::json::object{{"status", "ok"}}));
}

}  // namespace
}  // namespace nembrel
