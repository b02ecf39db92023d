/*
 * Compares the server-sent event frames built from job events, and the ASCII-only JSON inside
 * them, with exact expected text. sse_message puts the event name on one line and the JSON on a
 * single data line, then ends the frame with an empty line. A raw line break inside the JSON would
 * split that data line, which is why the escaping done by ascii_json is tested separately as well.
 */
#include "nembrel/jobs.hpp"
#include "util/ascii_json.hpp"

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

#include <algorithm>
#include <chrono>
#include <limits>

namespace nembrel {
namespace {

using namespace std::chrono;

// Builds a moment on one fixed day, so that a test varies only the time of day and the
// microseconds.
Timestamp at(int hour, int minute, int second, int micros) {
    return time_point_cast<microseconds>(sys_days{year{2026} / 12 / 16}) + hours(hour) + minutes(minute) +
           seconds(second) + microseconds(micros);
}

TEST(SseMessage, FramesAChunkMessageOnOneAsciiLine) {
    // The values cover umlauts, a character beyond 16 bits, quotes, backslashes, a slash and
    // control characters. Index 2 with one chunk completed also shows that the two numbers are
    // independent.
    JobEvent message;
    message.event = "job.chunk_done";
    message.job.id = "0b6f7c8e-1d2a-4c3b-9e8f-123456789abc";
    message.job.name = "Grüße 🎤.mp3";
    message.job.source_path = "/data/in/Grüße 🎤.mp3";
    message.job.source_kind = "audio";
    message.job.size = 1234;
    message.job.status = JobStatus::transcribing;
    message.job.created_at = at(9, 12, 13, 123456);
    message.job.updated_at = at(9, 12, 14, 1);
    message.job.chunks_completed = 1;
    message.job.chunks_count = 3;
    message.job.generate_txt = false;
    message.job.transcript = "Zeile eins\nZeile \"zwei\"\tC:\\temp a/b\r\x01\b\f";
    message.job.audio_path = "/data/in/x.mp3";
    message.chunk = ChunkProgress{2, 1, 3};

    const std::string expected =
        "event: job.chunk_done\n"
        R"(data: {"event": "job.chunk_done", "job": {"id": "0b6f7c8e-1d2a-4c3b-9e8f-123456789abc", )"
        R"("name": "Gr\u00fc\u00dfe \ud83c\udfa4.mp3", "source_path": "/data/in/Gr\u00fc\u00dfe \ud83c\udfa4.mp3", )"
        R"("source_kind": "audio", "size": 1234, "status": "transcribing", )"
        R"("created_at": "2026-12-16T09:12:13.123456Z", "updated_at": "2026-12-16T09:12:14.000001Z", )"
        R"("chunks_completed": 1, "chunks_count": 3, "generate_mp3": true, "generate_txt": false, )"
        R"("transcript": "Zeile eins\nZeile \"zwei\"\tC:\\temp a/b\r\u0001\b\f", )"
        R"("transcript_path": null, "audio_path": "/data/in/x.mp3", "error": null}, )"
        R"("chunk_index": 2, "chunks_completed": 1, "chunks_count": 3})"
        "\n\n";
    const std::string frame = sse_message(message);
    EXPECT_EQ(frame, expected);

    // The data line is valid JSON that reads back to the original text.
    const auto data = frame.substr(frame.find("data: ") + 6);
    // The last two characters are the line breaks that end the frame, not part of the JSON.
    const auto parsed = boost::json::parse(data.substr(0, data.size() - 2));
    EXPECT_EQ(parsed.at("job").at("transcript").as_string(), message.job.transcript);
    EXPECT_EQ(parsed.at("job").at("name").as_string(), message.job.name);
}

TEST(SseMessage, OtherEventsCarryOnlyEventAndJob) {
    JobEvent message;
    message.event = "job.failed";
    message.job.status = JobStatus::failed;
    message.job.error = "OPENAI_API_KEY is not set";
    const std::string frame = sse_message(message);
    // rfind with start position 0 can match only at the beginning, so this is a prefix test.
    EXPECT_EQ(frame.rfind("event: job.failed\ndata: {\"event\": \"job.failed\", \"job\": {\"id\": \"\"", 0),
              0u);
    // The two closing braces end the job and then the whole object, so no chunk fields follow the
    // job.
    EXPECT_NE(frame.find(R"("error": "OPENAI_API_KEY is not set"}})"), std::string::npos) << frame;
    EXPECT_EQ(frame.substr(frame.size() - 3), "}\n\n");
    // One line break follows the event line and two end the frame, which leaves none inside the
    // JSON.
    EXPECT_EQ(std::count(frame.begin(), frame.end(), '\n'), 3);
}

TEST(AsciiJson, EscapesEverythingOutsidePrintableAscii) {
    const struct {
        const char* text;
        const char* json;
    } cases[] = {
        {"plain ~ text", R"("plain ~ text")"},
        {"a/b", R"("a/b")"},
        {"\"\\", R"("\"\\")"},
        {"\n\r\t\b\f", R"("\n\r\t\b\f")"},
        {"\x1f\x7f", R"("\u001f\u007f")"},
        {"\xc2\x80", R"("\u0080")"},
        {"\xe2\x80\xa8", R"("\u2028")"},
        {"\xef\xbf\xbf", R"("\uffff")"},
        {"\xf0\x90\x80\x80", R"("\ud800\udc00")"},
        {"\xf4\x8f\xbf\xbf", R"("\udbff\udfff")"},
        {"bad \xff byte", R"("bad \ufffd byte")"},
    };
    // The rows sit on the edges of the escaping rules. DEL is escaped although it is ASCII, and a
    // slash is left alone. U+FFFF is the last character with a single escape, U+10000 the first
    // with a surrogate pair and U+10FFFF the last of all. A byte that is not valid UTF-8 turns
    // into the replacement character fffd.
    for (const auto& c : cases) {
        EXPECT_EQ(json_text::ascii_json(boost::json::value(c.text)), c.json) << c.text;
    }
}

TEST(AsciiJson, SeparatorsAndScalars) {
    // The large number is the maximum of an unsigned 64-bit integer, which a detour through double
    // would round. Key b stays ahead of a, so members are not sorted.
    const auto value = boost::json::parse(
        R"({"b": [1, -2, true, false, null, {}], "a": {"x": []}, "é": 18446744073709551615})");
    EXPECT_EQ(json_text::ascii_json(value),
              R"({"b": [1, -2, true, false, null, {}], "a": {"x": []}, "\u00e9": 18446744073709551615})");
}

TEST(AsciiJson, NumbersWithoutAJsonFormStillReadBack) {
    const boost::json::array numbers{0.5, std::numeric_limits<double>::infinity(),
                                     -std::numeric_limits<double>::infinity(),
                                     std::numeric_limits<double>::quiet_NaN()};
    const std::string text = json_text::ascii_json(numbers);
    // JSON has no infinity, so a number too large for a double is written instead, and reading it
    // overflows back to infinity. NaN becomes null and therefore does not read back as a number.
    EXPECT_EQ(text, "[5E-1, 1e99999, -1e99999, null]");
    const auto back = boost::json::parse(text).as_array();
    EXPECT_EQ(back[1], numbers[1]);
    EXPECT_EQ(back[2], numbers[2]);
}

}  // namespace
}  // namespace nembrel
