// Plans one recording the way a transcription job does (measure, find the pauses, cut every chunk, remove
// the chunks) and prints the wall time followed by the plan, one "chunk SS T" line per chunk with the "-ss"
// and "-t" values of its extraction, so that a baseline can run the very same tool commands.
#include "nembrel/config.hpp"
#include "nembrel/transcription.hpp"

#include <fmt/format.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <string>

namespace {

boost::asio::awaitable<std::vector<nembrel::AudioChunk>> plan_and_clean(
    nembrel::OpenAITranscriber& transcriber, std::filesystem::path recording) {
    const double duration = co_await transcriber.audio_duration(recording);
    auto chunks = co_await transcriber.plan_chunks(recording, duration);
    co_await transcriber.cleanup_chunks(chunks);
    co_return chunks;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: %s RECORDING.mp3 [CHUNK_SECONDS]\n", argv[0]);
        return 2;
    }
    nembrel::Settings settings;
    if (argc == 3) settings.openai_audio_chunk_seconds = std::stoi(argv[2]);
    nembrel::OpenAITranscriber transcriber(settings);

    try {
        boost::asio::io_context context;
        const auto started = std::chrono::steady_clock::now();
        auto planned =
            boost::asio::co_spawn(context, plan_and_clean(transcriber, argv[1]), boost::asio::use_future);
        context.run();
        const auto chunks = planned.get();
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - started;
        fmt::print("seconds {:.3f}\n", elapsed.count());
        for (const auto& chunk : chunks) {
            fmt::print("chunk {:.3f} {:.3f}\n", std::max(chunk.start_seconds, 0.0),
                       std::max(chunk.end_seconds - chunk.start_seconds, 0.1));
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "planning failed: %s\n", e.what());
        return 1;
    }
    return 0;
}
