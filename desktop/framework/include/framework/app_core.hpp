// app_core.hpp — the application's shared core behind AppHandle. Internal to the framework.
#pragma once

#include "framework/app.hpp"
#include "framework/runtime.hpp"
#include "framework/secret_store.hpp"

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitWebView WebKitWebView;

namespace framework::detail {

struct NativeWindow;

enum class LoopState { Building, Running, Gone };

struct AppCore : std::enable_shared_from_this<AppCore> {
    AppContext context;
    StateRegistry state;
    std::unique_ptr<Runtime> runtime;
    std::vector<std::unique_ptr<Facility>> facilities;
    std::size_t initialised_facilities = 0;
    WindowEventHandler on_window_event;
    CommandHandler command_handler;
    SetupStep setup;
    std::unique_ptr<SecretStore> secret_store;
    // The page's keyring writes still on their way; terminate() gives them a moment.
    PendingWrites keyring_writes;
    RunEventHandler on_run_event;
    std::map<std::string, std::function<void(AppHandle&, Invoke&)>, std::less<>> framework_commands;

    std::atomic<LoopState> loop_state{LoopState::Building};
    std::thread::id main_thread;
    std::once_flag clean_up_once;
    std::atomic<bool> exit_pending{false};  // an exit request is on its way to the main loop
    bool exit_requested = false;            // main thread only
    int exit_status = 0;                    // main thread only

    // Labels of the open windows, readable from any thread; the native windows are main-thread only.
    mutable std::mutex labels_mutex;
    std::set<std::string, std::less<>> labels;
    std::map<std::string, NativeWindow*, std::less<>> windows;
    // Made after the setup step (App::run), or by a window that the setup step opens.
    WebKitWebContext* web_context = nullptr;
    // The view whose web process the first window takes over (warm_web_process.hpp).
    WebKitWebView* warm_view = nullptr;

    bool on_main_thread() const { return std::this_thread::get_id() == main_thread; }
    // Runs the facilities' clean-up once, in reverse order.
    void clean_up();
    // Clean-up, flushed output, and the end of the process with `status`, from any thread.
    [[noreturn]] void terminate(int status);
    // Main thread: the exit request reaches the run-event handler, then the main loop ends.
    void request_exit(int status);
};

// Runs `task` on the main loop and waits for it; fails when the main loop has gone meanwhile.
Result<void> run_on_main_and_wait(const std::shared_ptr<AppCore>& core, std::function<void()> task);

// The web context with the page's protocol, created on the first call; main thread.
WebKitWebContext* web_context(const std::shared_ptr<AppCore>& core);
// Emits `event` to the page's listeners of every window; main thread.
void emit_to_windows(AppCore& core, const std::string& event, const std::string& payload_json);
// The framework's own "plugin:" commands (event module, dialog facility) are registered here.
void register_framework_command(AppCore& core, std::string identifier,
                                std::function<void(AppHandle&, Invoke&)> command);

}  // namespace framework::detail
