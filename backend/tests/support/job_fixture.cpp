/*
 * Builds the objects a job test needs and turns the job's event stream into frames that can be
 * compared. SetUp prepares the settings; media() and jobs() then create their objects at first
 * use, so a test can still adjust the settings before that. collect() reads a stream to its end
 * and passes each text through parse_frame.
 */
#include "support/job_fixture.hpp"

#include "nembrel/media_tools.hpp"
#include "util/subprocess.hpp"

#include <boost/json/parse.hpp>

namespace nembrel::testing {

namespace fs = std::filesystem;

StreamFrame parse_frame(const std::string& text) {
    const std::string prefix = "event: ";
    const auto line_end = text.find('\n');
    EXPECT_EQ(text.rfind(prefix, 0), 0u) << text;
    EXPECT_EQ(text.substr(line_end + 1, 6), "data: ") << text;
    EXPECT_EQ(text.substr(text.size() - 2), "\n\n") << text;
    StreamFrame frame;
    frame.event = text.substr(prefix.size(), line_end - prefix.size());
    // The 7 skips the line break and "data: "; the 9 also leaves out the two closing line breaks.
    // "event: a\ndata: {}\n\n" has 19 characters and line_end 8, so this takes 2 characters from
    // position 15: "{}".
    const std::string data = text.substr(line_end + 7, text.size() - line_end - 9);
    EXPECT_EQ(data.find('\n'), std::string::npos) << text;
    frame.message = boost::json::parse(data).as_object();
    EXPECT_EQ(frame.message.at("event"), frame.event.c_str());
    return frame;
}

boost::asio::awaitable<std::vector<StreamFrame>> collect(EventStream& stream) {
    std::vector<StreamFrame> frames;
    while (auto text = co_await stream.next()) frames.push_back(parse_frame(*text));
    co_return frames;
}

void JobFixture::make_tone(const fs::path& path, double seconds) {
    const auto made = subprocess::run(
        {media_tool_path(settings_, "ffmpeg"), "-v", "error", "-y", "-f", "lavfi", "-i",
         "sine=frequency=440:duration=" + std::to_string(seconds), "-ac", "1", path.string()});
    // A fatal failure here returns from make_tone only; the calling test goes on.
    ASSERT_EQ(made.exit_code, 0) << made.stderr_bytes;
}

void JobFixture::SetUp() {
    // Nothing in these tests may reach a real transcription service; a test with a fake one points there.
    settings_.openai_base_url = "http://127.0.0.1:9/v1";
    settings_.artifacts_dir = dir_ / "artifacts";
    settings_.openai_api_key.reset();
}

MediaSourceService& JobFixture::media() {
    if (!media_) {
        // The transcriber comes first because the media service is built on it.
        transcriber_.emplace(settings_, timing_);
        media_.emplace(settings_, *transcriber_);
    }
    return *media_;
}

TranscriptionJobManager& JobFixture::jobs(TranscriptionJobManager::Clock clock) {
    // `clock` matters only in the first call; later calls return the existing manager and ignore
    // it.
    if (!manager_) manager_.emplace(settings_, media(), std::move(clock));
    return *manager_;
}

}  // namespace nembrel::testing
