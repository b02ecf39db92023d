#include "service_fixture.hpp"

#include "nembrel/config.hpp"
#include "nembrel/main.hpp"

#include <boost/asio/io_context.hpp>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <thread>

namespace nembrel::fuzzing {

namespace {

// What the fuzzer's one service leaves on disk (hundreds of stored uploads) and the loop that runs it.
char g_artifacts[] = "/tmp/nembrel-fuzz-XXXXXX";
boost::asio::io_context* g_context = nullptr;

// The fuzzer ends through exit() once its time is up: stop the loop, then take its files along.
void remove_artifacts() {
    if (g_context) g_context->stop();
    std::error_code ignored;
    std::filesystem::remove_all(g_artifacts, ignored);
}

}  // namespace

int start_service() {
    static int port = [] {
        if (!::mkdtemp(g_artifacts)) std::abort();
        std::atexit(remove_artifacts);
        ::setenv("ARTIFACTS_DIR", g_artifacts, 1);
        ::setenv("HALVEX_FFMPEG_DIR", g_artifacts, 1);
        ::setenv("PATH", g_artifacts, 1);
        ::setenv("OPENAI_BASE_URL", "http://127.0.0.1:9/v1", 1);
        ::unsetenv("OPENAI_API_KEY");
        ::unsetenv("HALVEX_DESKTOP_WATCH_PORT");
        // Both live for the whole process: the fuzzer ends it without unwinding.
        auto* service = new Service(get_settings());
        auto* context = new boost::asio::io_context(1);
        g_context = context;
        const int bound = http::serve(*context, service->app, {"127.0.0.1", 0});
        std::thread([context] { context->run(); }).detach();
        return bound;
    }();
    return port;
}

}  // namespace nembrel::fuzzing
