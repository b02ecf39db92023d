// A small application on the framework for the GUI test: the fixture page in the window "main" and in a
// second window "other", an echo command (also answered from a worker thread), a plain failure, an
// in-memory keyring, the teardown of a dialog and of a window, and every report of the page printed as
// "REPORT <json>" for the driver to check; a reply of WebKit's let go off the main thread is printed too.
#include "fixture_context.hpp"
#include "framework/app.hpp"
#include "framework/csp.hpp"
#include "framework/dialog.hpp"
#include "framework/secret_store.hpp"
#include "framework/window.hpp"
#include "native_window.hpp"

#include <boost/json/serialize.hpp>

#include <dlfcn.h>
#include <glib.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace {

class MemorySecretStore : public framework::SecretStore {
  public:
    void load(std::function<void(framework::Result<std::optional<std::string>>)> done) override {
        std::lock_guard lock(mutex_);
        done(key_);
    }
    void store(std::string key, std::function<void(framework::Result<void>)> done) override {
        std::lock_guard lock(mutex_);
        key_ = std::move(key);
        done({});
    }
    void clear(std::function<void(framework::Result<void>)> done) override {
        std::lock_guard lock(mutex_);
        key_.reset();
        done({});
    }

  private:
    std::mutex mutex_;
    std::optional<std::string> key_;
};

void print_line(const std::string& line) {
    std::fprintf(stdout, "%s\n", line.c_str());
    std::fflush(stdout);
}

const std::thread::id main_thread = std::this_thread::get_id();

}  // namespace

// WebKit's objects may only be touched on the main thread. Every release of a page call's reply passes
// through this definition, which the program's own code links to before WebKit's, so one let go on
// another thread is seen here, whatever the framework does to prevent it.
extern "C" void webkit_script_message_reply_unref(WebKitScriptMessageReply* reply) {
    using Unref = void (*)(WebKitScriptMessageReply*);
    static const auto webkit_unref =
        reinterpret_cast<Unref>(dlsym(RTLD_NEXT, "webkit_script_message_reply_unref"));
    if (std::this_thread::get_id() != main_thread) print_line("REPLY RELEASED OFF THE MAIN THREAD");
    webkit_unref(reply);
}

namespace {

// Destroys the window and counts the signal handlers that still carry its native side, on the window's
// web view and content manager, which the test keeps alive past the window.
std::int64_t destroy_window(const framework::AppHandle& app, const std::string& label) {
    auto found = app.core()->windows.find(label);
    if (found == app.core()->windows.end()) return -1;
    gpointer native = found->second;
    g_autoptr(WebKitWebView) view = WEBKIT_WEB_VIEW(g_object_ref(found->second->web_view));
    g_autoptr(WebKitUserContentManager) content =
        WEBKIT_USER_CONTENT_MANAGER(g_object_ref(webkit_web_view_get_user_content_manager(view)));
    gtk_widget_destroy(GTK_WIDGET(found->second->window));
    std::int64_t handlers = 0;
    for (gpointer instance : {gpointer(view), gpointer(content)}) {
        while (gulong id =
                   g_signal_handler_find(instance, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, native)) {
            ++handlers;
            g_signal_handler_disconnect(instance, id);
        }
    }
    return handlers;
}

bool handle(framework::Invoke& call) {
    print_line("COMMAND " + call.command + " " + call.window_label);
    if (call.command == "echo") {
        auto text = call.arg<std::string>("text");
        if (!text) return true;
        call.responder.resolve(boost::json::object{{"text", *text}, {"window", call.window_label}});
        return true;
    }
    if (call.command == "echo_from_worker") {
        auto text = call.arg<std::string>("text");
        if (!text) return true;
        // The answer comes from a thread of its own, which then keeps the last copy of the responder
        // a while and lets it go there: the reply's WebKit objects must still be let go on the main
        // thread.
        std::thread([responder = call.responder, text = std::move(*text)]() mutable {
            responder.resolve(boost::json::object{{"text", text}});
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            { const framework::Responder last = std::move(responder); }
            print_line("WORKER LET ITS ANSWER GO");
        }).detach();
        return true;
    }
    if (call.command == "destroy_dialogs") {
        // Destroyed without a response, as a dialog that goes with its window.
        g_autoptr(GList) toplevels = gtk_window_list_toplevels();
        for (GList* item = toplevels; item; item = item->next)
            if (GTK_IS_FILE_CHOOSER_DIALOG(item->data)) gtk_widget_destroy(GTK_WIDGET(item->data));
        call.responder.resolve(nullptr);
        return true;
    }
    if (call.command == "destroy_window") {
        auto label = call.arg<std::string>("label");
        if (!label) return true;
        call.responder.resolve(boost::json::object{{"handlers", destroy_window(call.app, *label)}});
        return true;
    }
    if (call.command == "fail_plainly") {
        call.responder.reject("it failed plainly");
        return true;
    }
    if (call.command == "report") {
        print_line("REPORT " + boost::json::serialize(boost::json::object{{"window", call.window_label},
                                                                          {"name", call.args["name"]},
                                                                          {"result", call.args["result"]}}));
        call.responder.resolve(nullptr);
        return true;
    }
    if (call.command == "finish") {
        call.responder.resolve(nullptr);
        call.app.exit(0);
        return true;
    }
    return false;
}

}  // namespace

int main() {
    auto context = fixture::fixture_context();
    if (!context.ok()) {
        std::fprintf(stderr, "context: %s\n", context.error().c_str());
        return 101;
    }
    // The test page probes the bridge from a frame of the driver's HTTP server, which the shipped
    // policy would not load.
    context.value().content_security_policy += "; frame-src http://127.0.0.1:*";
    const char* frame = std::getenv("FOREIGN_FRAME_URL");
    static const std::string main_page = std::string("index.html?frame=") + (frame ? frame : "");
    print_line("EXPECTED_CSP " + framework::assemble_csp(context.value().content_security_policy, {},
                                                         context.value().assets->csp_hashes("/index.html")));

    framework::AppBuilder builder;
    builder.facility(std::make_unique<framework::DialogFacility>())
        .on_window_event([](framework::Window& window, const framework::WindowEvent& event) {
            if (event.kind == framework::WindowEventKind::CloseRequested)
                print_line("CLOSE " + window.label());
        })
        .invoke_handler(handle)
        .secret_store(std::make_unique<MemorySecretStore>())
        .setup([](framework::AppHandle& app) -> framework::Result<void> {
            if (app.get_window("main")) return framework::fail("a window exists before setup");
            auto other = framework::WindowBuilder(app, "other", "index.html?role=other")
                             .title("Other")
                             .inner_size(300, 200)
                             .build();
            if (!other.ok()) return framework::fail(other.error());
            auto main_window = framework::WindowBuilder(app, "main", main_page)
                                   .title("Framework fixture")
                                   .inner_size(800, 600)
                                   .min_inner_size(400, 300)
                                   .build();
            if (!main_window.ok()) return framework::fail(main_window.error());
            return {};
        });
    auto app = builder.build(std::move(context.value()));
    if (!app.ok()) {
        std::fprintf(stderr, "failed to build: %s\n", app.error().c_str());
        return 2;
    }
    // The driver writes a line to standard input when it has seen enough: then the application exits.
    framework::AppHandle handle = app.value().handle();
    GIOChannel* input = g_io_channel_unix_new(STDIN_FILENO);
    g_io_add_watch(
        input, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP),
        [](GIOChannel*, GIOCondition, gpointer data) -> gboolean {
            static_cast<framework::AppHandle*>(data)->exit(0);
            return G_SOURCE_REMOVE;
        },
        &handle);
    app.value().run([](framework::AppHandle&, framework::RunEvent& event) {
        if (event.kind == framework::RunEventKind::ExitRequested)
            print_line("EXIT_REQUESTED " + std::to_string(event.exit_code));
    });
}
