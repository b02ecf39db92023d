// The single-instance test's application: the hand-over facility first, a window "main" made in setup,
// and every hand-over printed with the outcome of focusing that window from the bus thread. With
// FAIL_SETUP_ON_HANDOVER set, the setup step waits for a hand-over to arrive and then fails. Once the main
// loop has gone, a task is offered to it from another thread, and whether that thread destroyed it is
// printed.
#include "fixture_context.hpp"
#include "framework/app.hpp"
#include "framework/app_core.hpp"
#include "framework/single_instance.hpp"
#include "framework/window.hpp"

#include <glib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace {

void print_line(const std::string& line) {
    std::fprintf(stdout, "%s\n", line.c_str());
    std::fflush(stdout);
}

std::string outcome(const framework::Result<void>& result) {
    return result.ok() ? "ok" : result.error();
}

// Set on the bus thread when a hand-over arrives, before its window calls.
std::promise<void> handover_arrived;
std::atomic<bool> late_capture_dropped_off_main{false};

// Stands for a capture that may only go on the main thread, as a WebKit reply does.
struct MainThreadOnly {
    explicit MainThreadOnly(std::thread::id main) : main_thread(main) {}
    MainThreadOnly(const MainThreadOnly&) = delete;
    MainThreadOnly& operator=(const MainThreadOnly&) = delete;
    ~MainThreadOnly() {
        if (std::this_thread::get_id() != main_thread) late_capture_dropped_off_main = true;
    }
    std::thread::id main_thread;
};

// From a thread of its own, once the main loop has gone: the task can no longer run, and its capture
// must not be destroyed on the offering thread either.
std::string offer_late_task(const framework::AppHandle& app) {
    bool accepted = true;
    const std::thread::id main_thread = std::this_thread::get_id();
    std::thread([&] {
        auto capture = std::make_shared<MainThreadOnly>(main_thread);
        accepted = app.run_on_main_thread([capture = std::move(capture)] {});
    }).join();
    return std::string("accepted=") + (accepted ? "yes" : "no") +
           " dropped-off-main=" + (late_capture_dropped_off_main ? "yes" : "no");
}

}  // namespace

int main() {
    auto context = fixture::fixture_context();
    if (!context.ok()) return 101;
    framework::AppBuilder builder;
    builder
        .facility(std::make_unique<framework::SingleInstance>([](framework::AppHandle& app,
                                                                 std::vector<std::string> argv,
                                                                 std::string cwd, std::string startup_id) {
            static std::once_flag first;
            std::call_once(first, [] { handover_arrived.set_value(); });
            std::string line =
                "HANDOVER on-main-thread=" + std::string(app.core()->on_main_thread() ? "yes" : "no") +
                " cwd=" + cwd + " startup-id=" + startup_id + " argv=";
            for (const auto& a : argv) line += a + ",";
            if (auto window = app.get_window("main")) {
                line += " unminimize=" + outcome(window->unminimize()) + " show=" + outcome(window->show()) +
                        " focus=" + outcome(window->set_focus(startup_id));
            }
            print_line(line);
        }))
        .setup([](framework::AppHandle& app) -> framework::Result<void> {
            print_line("SETUP");
            auto window = framework::WindowBuilder(app, "main", "index.html").inner_size(320, 200).build();
            if (!window.ok()) return framework::fail(window.error());
            print_line("CENTER " + outcome(window.value().center()));
            if (std::getenv("FAIL_SETUP_ON_HANDOVER")) {
                // The main loop stays blocked here while the hand-over's window calls wait for it.
                if (handover_arrived.get_future().wait_for(std::chrono::seconds(60)) !=
                    std::future_status::ready)
                    return framework::fail("no hand-over arrived");
                return framework::fail("failing after the hand-over, as asked");
            }
            return {};
        });
    auto app = builder.build(std::move(context.value()));
    if (!app.ok()) {
        std::fprintf(stderr, "failed to build: %s\n", app.error().c_str());
        return 2;
    }
    framework::AppHandle handle = app.value().handle();
    // A line (or the end) on standard input asks the application to exit with status 0, from a thread.
    std::thread([handle] {
        char byte;
        while (read(STDIN_FILENO, &byte, 1) > 0 && byte != '\n') {
        }
        handle.exit(0);
    }).detach();
    app.value().run([](framework::AppHandle& running, framework::RunEvent& event) {
        if (event.kind == framework::RunEventKind::Ready) print_line("READY");
        if (event.kind != framework::RunEventKind::Exit) return;
        print_line("EXIT " + std::to_string(event.exit_code));
        print_line("LATE_TASK " + offer_late_task(running));
    });
}
