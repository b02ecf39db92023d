// The single-instance test's application: the hand-over facility first, a window "main" made in setup,
// and every hand-over printed with the outcome of focusing that window from the bus thread.
#include "fixture_context.hpp"
#include "framework/app.hpp"
#include "framework/app_core.hpp"
#include "framework/single_instance.hpp"
#include "framework/window.hpp"

#include <glib.h>
#include <unistd.h>

#include <cstdio>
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

}  // namespace

int main() {
    auto context = fixture::fixture_context();
    if (!context.ok()) return 101;
    framework::AppBuilder builder;
    builder
        .facility(std::make_unique<framework::SingleInstance>(
            [](framework::AppHandle& app, std::vector<std::string> argv, std::string cwd) {
                std::string line =
                    "HANDOVER on-main-thread=" + std::string(app.core()->on_main_thread() ? "yes" : "no") +
                    " cwd=" + cwd + " argv=";
                for (const auto& a : argv) line += a + ",";
                if (auto window = app.get_window("main")) {
                    line += " unminimize=" + outcome(window->unminimize()) +
                            " show=" + outcome(window->show()) + " focus=" + outcome(window->set_focus());
                }
                print_line(line);
            }))
        .setup([](framework::AppHandle& app) -> framework::Result<void> {
            print_line("SETUP");
            auto window = framework::WindowBuilder(app, "main", "index.html").inner_size(320, 200).build();
            if (!window.ok()) return framework::fail(window.error());
            print_line("CENTER " + outcome(window.value().center()));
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
    app.value().run([](framework::AppHandle&, framework::RunEvent& event) {
        if (event.kind == framework::RunEventKind::Ready) print_line("READY");
        if (event.kind == framework::RunEventKind::Exit)
            print_line("EXIT " + std::to_string(event.exit_code));
    });
}
