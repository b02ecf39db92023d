// main.cpp — the shell's entry: assembles the application from the framework, builds the compiled-in
// context on a thread with a large stack, and runs the main loop until an exit request ends it.
#include <pthread.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app_context.hpp"
#include "backend/backend_launch.hpp"
#include "backend/backend_process.hpp"
#include "commands/page_commands.hpp"
#include "commands/secret_service_store.hpp"
#include "framework/app.hpp"
#include "framework/dialog.hpp"
#include "framework/opener.hpp"
#include "framework/sidecar.hpp"
#include "framework/single_instance.hpp"
#include "framework/window.hpp"

namespace {

constexpr std::size_t kContextStackSize = 8 * 1024 * 1024;
constexpr int kBuildFailedStatus = 2;
constexpr int kContextThreadFailedStatus = 3;
constexpr int kContextFailedStatus = 101;

// The hand-over callback of a second start, on the single-instance facility's bus thread. The window
// requests go to the main loop; the second copy's arguments and directory change nothing here, its
// startup id lets the window to the front.
void focus_main_window(framework::AppHandle& app, std::vector<std::string>, std::string,
                       std::string startup_id) {
    app.run_on_main_thread([app, startup_id = std::move(startup_id)] {
        const std::optional<framework::Window> window = app.get_window("main");
        if (!window) return;  // the start-up task has not opened it yet
        (void)window->unminimize();
        (void)window->show();
        (void)window->set_focus(startup_id);
    });
}

// A close request of any window stops the backend and ends the shell with status 0; the close itself
// goes on.
void handle_window_close(const framework::AppHandle& app, const framework::WindowEvent& event) {
    if (event.kind != framework::WindowEventKind::CloseRequested) return;
    shell::stop_backend(app.state().get<shell::BackendProcess>());
    app.exit(0);
}

// Every orderly exit passes here, whatever asked for it, so no backend outlives the shell.
void handle_run_event(framework::AppHandle& app, framework::RunEvent& event) {
    if (event.kind != framework::RunEventKind::ExitRequested) return;
    shell::stop_backend(app.state().get<shell::BackendProcess>());
}

struct ContextBuild {
    std::optional<framework::AppContext> context;
};

void* build_context(void* out) {
    auto& build = *static_cast<ContextBuild*>(out);
    std::string reason;
    try {
        framework::Result<framework::AppContext> context = app_config::build_app_context();
        if (context)
            build.context.emplace(std::move(context).value());
        else
            reason = context.error();
    } catch (const std::exception& error) {
        reason = error.what();
    }
    if (!build.context)
        std::fprintf(stderr, "creating the generated application context failed: %s\n", reason.c_str());
    return nullptr;
}

// The context's constant tables are built on a thread of their own with an 8 MiB stack, whatever the
// main thread's stack limit is. Ends the process when it cannot be built.
framework::AppContext build_context_on_own_thread() {
    ContextBuild build;
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, kContextStackSize);
    pthread_t thread;
    const int error = pthread_create(&thread, &attributes, build_context, &build);
    pthread_attr_destroy(&attributes);
    if (error != 0) {
        std::fprintf(stderr,
                     "failed to create a thread with an 8 MiB stack for the application context: %s\n",
                     std::strerror(error));
        std::exit(kContextThreadFailedStatus);
    }
    pthread_join(thread, nullptr);
    if (!build.context) std::exit(kContextFailedStatus);
    return std::move(*build.context);
}

}  // namespace

int main() {
    framework::AppBuilder builder;
    builder.facility(std::make_unique<framework::SingleInstance>(focus_main_window))
        .facility(std::make_unique<framework::DialogFacility>())
        .facility(std::make_unique<framework::OpenerFacility>())
        .facility(std::make_unique<framework::SidecarFacility>());

    // Window events carry no application handle; the handler gets the one of the built application,
    // which exists before the main loop can deliver any event.
    auto built_app = std::make_shared<std::optional<framework::AppHandle>>();
    builder.on_window_event([built_app](framework::Window&, const framework::WindowEvent& event) {
        handle_window_close(built_app->value(), event);
    });

    framework::AppContext context = build_context_on_own_thread();
    // The page's remembered key lives in the desktop keyring, under our identifier.
    builder.secret_store(std::make_unique<shell::SecretServiceStore>(context.identifier));

    builder.invoke_handler(shell::dispatch_command).setup(shell::setup_backend);

    framework::Result<framework::App> app = builder.build(std::move(context));
    if (!app) {
        std::fprintf(stderr, "failed to build Halvex Nembrel: %s\n", app.error().c_str());
        return kBuildFailedStatus;
    }
    *built_app = app.value().handle();
    app.value().run(handle_run_event);
}
