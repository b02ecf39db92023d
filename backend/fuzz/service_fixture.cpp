#include "service_fixture.hpp"

#include "nembrel/config.hpp"
#include "nembrel/main.hpp"

#include <boost/asio/io_context.hpp>

#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

namespace nembrel::fuzzing {

int start_service() {
    static int port = [] {
        char artifacts[] = "/tmp/nembrel-fuzz-XXXXXX";
        if (!::mkdtemp(artifacts)) std::abort();
        ::setenv("ARTIFACTS_DIR", artifacts, 1);
        ::setenv("HALVEX_FFMPEG_DIR", artifacts, 1);
        ::setenv("PATH", artifacts, 1);
        ::setenv("OPENAI_BASE_URL", "http://127.0.0.1:9/v1", 1);
        ::unsetenv("OPENAI_API_KEY");
        ::unsetenv("HALVEX_DESKTOP_WATCH_PORT");
        // Both live for the whole process: the fuzzer ends it without unwinding.
        auto* service = new Service(get_settings());
        auto* context = new boost::asio::io_context(1);
        const int bound = http::serve(*context, service->app, {"127.0.0.1", 0});
        std::thread([context] { context->run(); }).detach();
        return bound;
    }();
    return port;
}

}  // namespace nembrel::fuzzing
