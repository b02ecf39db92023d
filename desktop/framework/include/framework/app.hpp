// app.hpp — the application: builder, run loop, exit requests, the page's command calls and the handle
// that every part of the shell holds.
#pragma once

#include "framework/app_context.hpp"
#include "framework/result.hpp"
#include "framework/state.hpp"

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>
#include <boost/json/value_to.hpp>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace framework {

class AppHandle;
class Runtime;
class SecretStore;
class Window;

namespace detail {
struct AppCore;
struct ResponderState;
}  // namespace detail

// A part of the framework that the application takes in order (single-instance, dialog, opener, ...).
class Facility {
  public:
    virtual ~Facility() = default;
    virtual std::string_view name() const = 0;
    // Called in registration order while the application is built; a failure fails the build.
    virtual Result<void> initialise(AppHandle& app) = 0;
    // Called once before the process exits, in reverse registration order.
    virtual void clean_up() {}
};

enum class RunEventKind { Ready, ExitRequested, Exit };

struct RunEvent {
    RunEventKind kind;
    int exit_code = 0;  // the requested status, for ExitRequested and Exit
};

enum class WindowEventKind { CloseRequested, Destroyed, Focused, Unfocused };

struct WindowEvent {
    WindowEventKind kind;
};

// Answers one call of the page exactly once; later answers are ignored. Callable from any thread.
class Responder {
  public:
    explicit Responder(std::shared_ptr<detail::ResponderState> state) : state_(std::move(state)) {}

    void resolve(boost::json::value value) const;
    // Resolves with JSON text made elsewhere, for strings that boost::json cannot hold, such as file
    // names with lone-surrogate escapes; `json` must be one complete JSON value.
    void resolve_json_text(std::string json) const;
    // The page's promise rejects with `message` as a plain string.
    void reject(std::string message) const;

  private:
    std::shared_ptr<detail::ResponderState> state_;
};

class AppHandle {
  public:
    explicit AppHandle(std::shared_ptr<detail::AppCore> core) : core_(std::move(core)) {}

    // Requests the exit with `status` from any thread. The run-event handler sees ExitRequested, the
    // main loop ends and the process exits with `status`. When the main loop is not running (not yet or
    // no more), the clean-up runs and the process ends at once.
    void exit(int status) const;
    // Queues `task` on the main loop; false once the main loop has gone. Either way the task and its
    // captures are destroyed on the main thread only: a refused task is never run and never destroyed
    // on the calling thread.
    bool run_on_main_thread(std::function<void()> task) const;
    StateRegistry& state() const;
    // $XDG_DATA_HOME (when absolute) or ~/.local/share, joined with the application identifier.
    Result<std::filesystem::path> app_data_dir() const;
    // The installed application's resource folder, named after the product: the executable's own in its
    // build tree, else ../lib/<product> beside it, else $APPDIR/usr/lib/<product>, else /usr/lib/<product>.
    Result<std::filesystem::path> resource_dir() const;
    Runtime& runtime() const;
    std::optional<Window> get_window(std::string_view label) const;
    // Delivers `payload` to the page's `listen` handlers of `event`, in every window. Any thread.
    void emit(std::string_view event, boost::json::value payload) const;
    const AppContext& context() const;

    const std::shared_ptr<detail::AppCore>& core() const { return core_; }

  private:
    std::shared_ptr<detail::AppCore> core_;
};

// One call of the page to a command that is not the framework's own.
struct Invoke {
    std::string command;
    boost::json::object args;
    AppHandle app;
    std::string window_label;
    Responder responder;

    // The argument `key` converted to T. When it is missing or of the wrong type the call is answered
    // with the framework's own failure and nothing is returned; the handler then reports it handled.
    template <class T>
    std::optional<T> arg(std::string_view key) {
        const boost::json::value* found = args.if_contains(key);
        if (!found) {
            responder.reject(missing_argument_text(key));
            return std::nullopt;
        }
        auto converted = boost::json::try_value_to<T>(*found);
        if (!converted) {
            responder.reject(invalid_argument_text(key, converted.error().message()));
            return std::nullopt;
        }
        return std::move(*converted);
    }

  private:
    std::string missing_argument_text(std::string_view key) const;
    std::string invalid_argument_text(std::string_view key, std::string_view reason) const;
};

// True when the handler took the call (and answers it through the responder, now or later); false makes
// the framework fail the call with its own command-not-found failure naming the command.
using CommandHandler = std::function<bool(Invoke&)>;
using SetupStep = std::function<Result<void>(AppHandle&)>;
using WindowEventHandler = std::function<void(Window&, const WindowEvent&)>;
using RunEventHandler = std::function<void(AppHandle&, RunEvent&)>;

class App {
  public:
    explicit App(std::shared_ptr<detail::AppCore> core) : core_(std::move(core)) {}

    // Runs the setup step once on the main thread when the loop is ready and before any window exists
    // (a failure: its text on the standard error stream and a non-zero exit), then the GTK main loop
    // until an exit request; ends the process with that request's status.
    [[noreturn]] void run(RunEventHandler on_run_event);

    AppHandle handle() const { return AppHandle(core_); }

  private:
    std::shared_ptr<detail::AppCore> core_;
};

class AppBuilder {
  public:
    AppBuilder();
    ~AppBuilder();
    AppBuilder(AppBuilder&&) noexcept;
    AppBuilder& operator=(AppBuilder&&) noexcept;

    AppBuilder& facility(std::unique_ptr<Facility> facility);
    AppBuilder& on_window_event(WindowEventHandler handler);
    AppBuilder& invoke_handler(CommandHandler handler);
    AppBuilder& setup(SetupStep step);
    // Where the page's keyring calls go; without one they fail.
    AppBuilder& secret_store(std::unique_ptr<SecretStore> store);

    // Initialises GTK and the facilities in order. Consumes the builder's settings.
    Result<App> build(AppContext context);

  private:
    struct Parts;
    std::unique_ptr<Parts> parts_;
};

}  // namespace framework
