#include "framework/app.hpp"

#include "event_module.hpp"
#include "framework/app_core.hpp"
#include "framework/paths.hpp"
#include "framework/window.hpp"
#include "responder_state.hpp"
#include "warm_web_process.hpp"

#include <gtk/gtk.h>
#include <unistd.h>

#include <boost/json/serialize.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>

#if defined(__SANITIZE_ADDRESS__)
#define FRAMEWORK_LEAK_CHECK 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define FRAMEWORK_LEAK_CHECK 1
#endif
#endif
#ifdef FRAMEWORK_LEAK_CHECK
#include <sanitizer/lsan_interface.h>
#endif

namespace framework {

namespace detail {

void AppCore::clean_up() {
    std::call_once(clean_up_once, [this] {
        for (std::size_t i = initialised_facilities; i > 0; --i) facilities[i - 1]->clean_up();
    });
}

void AppCore::terminate(int status) {
    // Ended from its own thread, the main loop never turns again: whoever waits for it stops waiting,
    // and the bus thread that the clean-up joins may be one of them.
    if (on_main_thread()) loop_state = LoopState::Gone;
    keyring_writes.wait_for_all(PendingWrites::kWaitAtExit);
    clean_up();
    std::fflush(stdout);
    std::fflush(stderr);
#ifdef FRAMEWORK_LEAK_CHECK
    // _exit skips the leak check that a sanitized program makes at its exit: it is made here, where
    // everything the process still holds is reachable, and a leak ends the process with its report.
    __lsan_do_leak_check();
#endif
    // Worker threads may still be busy; nothing of theirs may run static destructors under them.
    _exit(status);
}

void AppCore::request_exit(int status) {
    g_assert(on_main_thread());
    if (exit_requested) return;
    exit_requested = true;
    RunEvent event{RunEventKind::ExitRequested, status};
    if (on_run_event) {
        AppHandle handle(shared_from_this());
        on_run_event(handle, event);
    }
    exit_status = status;
    gtk_main_quit();
}

Result<void> run_on_main_and_wait(const std::shared_ptr<AppCore>& core, std::function<void()> task) {
    if (core->on_main_thread()) {
        task();
        return {};
    }
    auto done = std::make_shared<std::promise<void>>();
    auto finished = done->get_future();
    AppHandle app(core);
    if (!app.run_on_main_thread([task = std::move(task), done] {
            task();
            done->set_value();
        }))
        return fail("the main loop has gone");
    // Queued tasks die with the main loop: keep looking whether it is still there.
    while (finished.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready)
        if (core->loop_state.load() == LoopState::Gone) return fail("the main loop has gone");
    return {};
}

void register_framework_command(AppCore& core, std::string identifier,
                                std::function<void(AppHandle&, Invoke&)> command) {
    core.framework_commands.insert_or_assign(std::move(identifier), std::move(command));
}

}  // namespace detail

// --- Responder ---

void Responder::resolve(boost::json::value value) const {
    if (state_) state_->answer(true, boost::json::serialize(value));
}

void Responder::resolve_json_text(std::string json) const {
    if (state_) state_->answer(true, std::move(json));
}

void Responder::reject(std::string message) const {
    if (state_) state_->answer(false, boost::json::serialize(boost::json::value(message)));
}

// --- Invoke ---

std::string Invoke::missing_argument_text(std::string_view key) const {
    return "command " + command + " is missing its argument `" + std::string(key) + "`";
}

std::string Invoke::invalid_argument_text(std::string_view key, std::string_view reason) const {
    return "command " + command + " got an invalid argument `" + std::string(key) +
           "`: " + std::string(reason);
}

// --- AppHandle ---

void AppHandle::exit(int status) const {
    if (core_->loop_state.load() == detail::LoopState::Running) {
        auto core = core_;
        core->exit_pending = true;
        if (run_on_main_thread([core, status] { core->request_exit(status); })) return;
    }
    core_->terminate(status);
}

namespace {

gboolean run_queued_task(gpointer data) {
    (*static_cast<std::function<void()>*>(data))();
    return G_SOURCE_REMOVE;
}

gboolean skip_queued_task(gpointer) {
    return G_SOURCE_REMOVE;
}

void drop_queued_task(gpointer data) {
    delete static_cast<std::function<void()>*>(data);
}

}  // namespace

bool AppHandle::run_on_main_thread(std::function<void()> task) const {
    // A task refused because the main loop has gone still goes to the main loop, never to run: what it
    // holds may only be let go on the main thread, and the process ends before that comes back.
    const bool running = core_->loop_state.load() != detail::LoopState::Gone;
    g_idle_add_full(G_PRIORITY_DEFAULT, running ? run_queued_task : skip_queued_task,
                    new std::function<void()>(std::move(task)), drop_queued_task);
    return running;
}

StateRegistry& AppHandle::state() const {
    return core_->state;
}

Result<std::filesystem::path> AppHandle::app_data_dir() const {
    return resolve_app_data_dir(core_->context.identifier);
}

Result<std::filesystem::path> AppHandle::resource_dir() const {
    return resolve_resource_dir(core_->context.product_name);
}

Runtime& AppHandle::runtime() const {
    return *core_->runtime;
}

std::optional<Window> AppHandle::get_window(std::string_view label) const {
    std::lock_guard lock(core_->labels_mutex);
    if (!core_->labels.contains(label)) return std::nullopt;
    return Window(core_, std::string(label));
}

void AppHandle::emit(std::string_view event, boost::json::value payload) const {
    auto core = core_;
    run_on_main_thread([core, name = std::string(event), json = boost::json::serialize(payload)] {
        detail::emit_to_windows(*core, name, json);
    });
}

const AppContext& AppHandle::context() const {
    return core_->context;
}

// --- App ---

void App::run(RunEventHandler on_run_event) {
    core_->on_run_event = std::move(on_run_event);
    AppHandle handle(core_);
    core_->loop_state = detail::LoopState::Running;
    auto* core = core_.get();

    // The first main-loop iteration: the setup step, before any window exists, then WebKit's context
    // and a web process, then Ready. Both cost a connection to the GL driver, so they come after the
    // setup step: whatever the setup step started (a backend) comes up meanwhile, and a window asked
    // for once it is up finds its web process running.
    g_idle_add_full(
        G_PRIORITY_HIGH,
        [](gpointer data) -> gboolean {
            auto& app = *static_cast<AppHandle*>(data);
            auto& c = *app.core();
            if (c.setup) {
                Result<void> set_up = c.setup(app);
                if (!set_up.ok()) {
                    std::fprintf(stderr, "error while running the setup step: %s\n", set_up.error().c_str());
                    c.terminate(1);
                }
            }
            detail::warm_web_process(app.core());
            RunEvent ready{RunEventKind::Ready, 0};
            if (c.on_run_event) c.on_run_event(app, ready);
            return G_SOURCE_REMOVE;
        },
        &handle, nullptr);

    gtk_main();

    core->loop_state = detail::LoopState::Gone;
    RunEvent exit_event{RunEventKind::Exit, core->exit_status};
    if (core->on_run_event) core->on_run_event(handle, exit_event);
    core->terminate(core->exit_status);
}

// --- AppBuilder ---

struct AppBuilder::Parts {
    std::vector<std::unique_ptr<Facility>> facilities;
    WindowEventHandler on_window_event;
    CommandHandler command_handler;
    SetupStep setup;
    std::unique_ptr<SecretStore> secret_store;
};

AppBuilder::AppBuilder() : parts_(std::make_unique<Parts>()) {}
AppBuilder::~AppBuilder() = default;
AppBuilder::AppBuilder(AppBuilder&&) noexcept = default;
AppBuilder& AppBuilder::operator=(AppBuilder&&) noexcept = default;

AppBuilder& AppBuilder::facility(std::unique_ptr<Facility> facility) {
    parts_->facilities.push_back(std::move(facility));
    return *this;
}

AppBuilder& AppBuilder::on_window_event(WindowEventHandler handler) {
    parts_->on_window_event = std::move(handler);
    return *this;
}

AppBuilder& AppBuilder::invoke_handler(CommandHandler handler) {
    parts_->command_handler = std::move(handler);
    return *this;
}

AppBuilder& AppBuilder::setup(SetupStep step) {
    parts_->setup = std::move(step);
    return *this;
}

AppBuilder& AppBuilder::secret_store(std::unique_ptr<SecretStore> store) {
    parts_->secret_store = std::move(store);
    return *this;
}

Result<App> AppBuilder::build(AppContext context) {
    if (!context.assets) return fail("the application context has no asset table");
    if (!gtk_init_check(nullptr, nullptr)) return fail("cannot open the display");

    auto core = std::make_shared<detail::AppCore>();
    core->context = std::move(context);
    core->main_thread = std::this_thread::get_id();
    core->runtime = std::make_unique<Runtime>();
    core->on_window_event = std::move(parts_->on_window_event);
    core->command_handler = std::move(parts_->command_handler);
    core->setup = std::move(parts_->setup);
    core->secret_store = std::move(parts_->secret_store);
    core->facilities = std::move(parts_->facilities);

    AppHandle handle(core);
    core->context.assets->setup(handle);
    for (auto& facility : core->facilities) {
        Result<void> initialised = facility->initialise(handle);
        if (!initialised.ok())
            return fail("facility \"" + std::string(facility->name()) + "\" failed: " + initialised.error());
        ++core->initialised_facilities;
    }
    detail::register_event_commands(*core);
    return App(core);
}

}  // namespace framework
