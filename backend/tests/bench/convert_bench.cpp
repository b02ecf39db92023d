// convert_bench.cpp — runs one MP3-only job on the given source, as the service would, for bench/convert.
#include "nembrel/config.hpp"
#include "nembrel/media.hpp"
#include "nembrel/transcription.hpp"

#include <fmt/format.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <exception>

// Exits with 2 for a wrong argument count and with 1 when the setup or the job throws.
int main(int argc, char** argv) {
    if (argc != 2) {
        fmt::print(stderr, "usage: {} SOURCE\n", argv[0]);
        return 2;
    }
    try {
        const nembrel::Settings settings = nembrel::load_settings(nembrel::process_settings_sources());
        nembrel::OpenAITranscriber transcriber(settings);
        nembrel::MediaSourceService media(settings, transcriber);
        // Declared last so that it is destroyed first: a job coroutine still held by the context
        // uses `media`.
        boost::asio::io_context context;
        auto job = boost::asio::co_spawn(context, media.transcribe_media_file(argv[1], true, false),
                                         boost::asio::use_future);
        // The job was only queued above and runs in here; once run() returns, get() hands over its
        // result or rethrows its exception.
        context.run();
        fmt::print("{}\n", job.get().audio_path.string());
    } catch (const std::exception& error) {
        fmt::print(stderr, "{}\n", error.what());
        return 1;
    }
    return 0;
}
