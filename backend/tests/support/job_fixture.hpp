// job_fixture.hpp — a job manager on real media services over a scratch directory, for tests.
#pragma once

#include "nembrel/jobs.hpp"
#include "nembrel/media.hpp"
#include "nembrel/transcription.hpp"
#include "support/scratch_dir.hpp"

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/json/object.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace nembrel::testing {

// One frame of an event stream, read back.
struct StreamFrame {
    std::string event;
    boost::json::object message;
};

// "event: NAME\ndata: JSON\n\n" -> its parts; a frame of any other shape fails the test.
StreamFrame parse_frame(const std::string& text);

// Every frame up to the end of the stream.
boost::asio::awaitable<std::vector<StreamFrame>> collect(EventStream& stream);

class JobFixture : public ::testing::Test {
  protected:
    void SetUp() override;

    // Writes a tone of `seconds` with the real ffmpeg.
    void make_tone(const std::filesystem::path& path, double seconds = 1.0);

    // The services, built at the first call with the settings as the test has set them.
    TranscriptionJobManager& jobs(TranscriptionJobManager::Clock clock = current_time);
    MediaSourceService& media();

    boost::asio::any_io_executor executor() { return context_.get_executor(); }

    // Runs `work` and everything it started (job tasks included) until the event loop runs out of work.
    template <class T>
    T run(boost::asio::awaitable<T> work) {
        auto result = boost::asio::co_spawn(context_, std::move(work), boost::asio::use_future);
        context_.restart();
        context_.run();
        return result.get();
    }

    // Runs whatever is pending (job tasks included) until the event loop runs out of work.
    void run_all() {
        context_.restart();
        context_.run();
    }

    ScratchDir scratch_;
    std::filesystem::path dir_ = scratch_.path();
    Settings settings_;
    TranscriptionTiming timing_;  // the transcriber's waits, as the test sets them before the first use
    std::optional<OpenAITranscriber> transcriber_;
    std::optional<MediaSourceService> media_;
    std::optional<TranscriptionJobManager> manager_;
    // Declared last so it goes first: unfinished tasks and streams still find the manager when they are
    // destroyed with it.
    boost::asio::io_context context_;
};

}  // namespace nembrel::testing
