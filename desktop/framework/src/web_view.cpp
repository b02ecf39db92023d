// The page's side of every window: the asset protocol of the page's origin, the bridge script and its
// two message channels (commands, keyring), the event module and the windows themselves.
#include "framework/asset_protocol.hpp"
#include "framework/bridge_message.hpp"
#include "framework/capability.hpp"
#include "framework/window.hpp"
#include "native_window.hpp"
#include "responder_state.hpp"

#include <boost/json/serialize.hpp>

#include <cstdio>
#include <random>

namespace framework::detail {

namespace {

// --- the asset protocol ---

void answer_asset_request(WebKitURISchemeRequest* request, gpointer data) {
    // The core comes as the bare pointer that install_web_context registered, so it must still be
    // alive whenever a request is served.
    const auto& core = *static_cast<AppCore*>(data);
    // "nembrel://localhost/assets/x.js?v=1" → "/assets/x.js?v=1"
    std::string_view uri = webkit_uri_scheme_request_get_uri(request);
    // The 3 skips "://". The clamp matters because substr throws when its start lies past the end.
    // For the address above, 7 + 3 = 10 characters go, the slash is then found at 9, and the query
    // stays in the path. An address with nothing after its host gives an empty path.
    std::string_view rest = uri.substr(std::min(uri.size(), kPageScheme.size() + 3));
    const std::size_t slash = rest.find_first_of("/?#");
    const std::string_view path = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);

    auto served =
        serve_asset(*core.context.assets, core.context.content_security_policy, request_asset_path(path));
    if (!served) {
        g_autoptr(GError) error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no page in the asset table");
        webkit_uri_scheme_request_finish_error(request, error);
        return;
    }
    // The bytes move into a heap string that the GBytes wraps without copying. The free function
    // deletes that string when the last reference goes, which may be after this function has
    // returned, as the stream still reads from it.
    auto* bytes = new std::string(std::move(served->bytes));
    g_autoptr(GBytes) body = g_bytes_new_with_free_func(
        bytes->data(), bytes->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, bytes);
    g_autoptr(GInputStream) stream = g_memory_input_stream_new_from_bytes(body);
    g_autoptr(WebKitURISchemeResponse) response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(body)));
    webkit_uri_scheme_response_set_status(response, 200, "OK");
    webkit_uri_scheme_response_set_content_type(response, served->content_type.c_str());
    // The response takes over the headers when they are set below, so they are not freed here.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    if (served->content_security_policy)
        soup_message_headers_append(headers, "Content-Security-Policy",
                                    served->content_security_policy->c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
}

// --- replies to the page ---

bool page_origin_is_ours(WebKitWebView* web_view) {
    // The address is null before anything is loaded, which counts as foreign. The slash is part of
    // the comparison so that a host that merely begins with ours, such as "localhost.example",
    // does not match.
    const char* uri = webkit_web_view_get_uri(web_view);
    const std::string origin_with_slash = std::string(kPageOrigin) + "/";
    return uri && std::string_view(uri).starts_with(origin_with_slash);
}

// Answers one message with {"ok": …, "value"|"error": …}, on the main loop, whatever thread answers.
std::function<void(bool, std::string)> reply_later(const std::shared_ptr<AppCore>& core, JSCValue* message,
                                                   WebKitScriptMessageReply* reply) {
    // Holds the message's context and its reply until the answer is there; made once, never copied.
    struct Pending {
        // Takes a reference of its own on both objects, as the message handler returns before a
        // late answer comes.
        Pending(JSCContext* c, WebKitScriptMessageReply* r)
            : context(JSC_CONTEXT(g_object_ref(c))), reply(webkit_script_message_reply_ref(r)) {}
        // A copy would release the same two references a second time in the destructor.
        Pending(const Pending&) = delete;
        Pending& operator=(const Pending&) = delete;
        ~Pending() {
            g_object_unref(context);
            webkit_script_message_reply_unref(reply);
        }
        JSCContext* context;
        WebKitScriptMessageReply* reply;
    };
    // Shared because std::function needs a copyable callable, while Pending itself cannot be
    // copied.
    auto pending = std::make_shared<Pending>(jsc_value_get_context(message), reply);
    // Held weakly, so an unanswered message does not keep the core alive. An answer that comes
    // after the core is gone is dropped.
    std::weak_ptr<AppCore> weak = core;
    return [weak, pending](bool ok, std::string json) {
        auto owner = weak.lock();
        if (!owner) return;
        // On success `json` is quoted once more as a string: {"b":1} is sent as
        // {"ok":true,"json":"{\"b\":1}"}. On failure it is inserted as it stands, so an error must
        // already be JSON text, quotes included.
        AppHandle(owner).run_on_main_thread([pending, ok, json = std::move(json)] {
            // A value goes across as its JSON text, which the bridge parses in the page: handed over as
            // an object it would lose the order of its members on the way to the web process.
            const std::string text =
                ok ? R"({"ok":true,"json":)" + boost::json::serialize(boost::json::value(json)) + "}"
                   : R"({"ok":false,"error":)" + json + "}";
            g_autoptr(JSCValue) value = jsc_value_new_from_json(pending->context, text.c_str());
            webkit_script_message_reply_return_value(pending->reply, value);
        });
    };
}

// Builds the one object through which a command answers its message. `command` only serves the
// text for a command that ends without an answer.
Responder make_responder(const std::shared_ptr<AppCore>& core, JSCValue* message,
                         WebKitScriptMessageReply* reply, std::string command) {
    auto state = std::make_shared<ResponderState>();
    state->deliver = reply_later(core, message, reply);
    // Serialized to a quoted JSON string, the form that reply_later expects of an error.
    state->unanswered_text =
        boost::json::serialize(boost::json::value("command " + command + " did not answer"));
    return Responder(std::move(state));
}

// A message that is not a string gives an empty text, which is left to the parser to judge.
std::string message_text(JSCValue* message) {
    if (!jsc_value_is_string(message)) return {};
    g_autofree char* text = jsc_value_to_string(message);
    return text ? text : "";
}

// Handles one command from the page: checks where it comes from, parses it, then routes it by name
// and window. Refusals are answered through a responder as well, so the page's call gets an error.
// FALSE is returned only when the core is gone and nobody can answer.
gboolean on_invoke_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                           gpointer data) {
    auto& window = *static_cast<NativeWindow*>(data);
    auto core = window.core.lock();
    if (!core) return FALSE;
    // The origin is checked first, so the text of a page from elsewhere is not even parsed. The
    // window's token goes to the parser to be compared with the one in the message.
    auto call = page_origin_is_ours(window.web_view)
                    ? parse_bridge_call(message_text(message), window.token)
                    : Result<BridgeCall>(fail(std::string(kForeignOriginText)));
    if (!call.ok()) {
        // No command name is known at this point, so "?" stands in for it.
        make_responder(core, message, reply, "?").reject(call.error());
        return TRUE;
    }
    AppHandle app(core);
    // Braced initializers are evaluated from left to right, and only the arguments are moved out,
    // so the command name can still be read for the responder.
    Invoke invoke{call.value().command, std::move(call.value().args), app, window.label,
                  make_responder(core, message, reply, call.value().command)};
    // The origin is passed as Local because page_origin_is_ours has already held for this message.
    switch (route_command(core->context.allowed_commands, invoke.command, window.label, OriginKind::Local)) {
        case CommandRoute::Framework:
            if (auto command = core->framework_commands.find(invoke.command);
                command != core->framework_commands.end())
                command->second(app, invoke);
            else
                invoke.responder.reject("command " + invoke.command + " not found");
            break;
        case CommandRoute::Application:
            // A missing handler and a handler that returns false look the same to the page: the
            // command was not found.
            if (!core->command_handler || !core->command_handler(invoke))
                invoke.responder.reject("command " + invoke.command + " not found");
            break;
        case CommandRoute::Refused:
            invoke.responder.reject("command " + invoke.command + " is not allowed in window \"" +
                                    window.label + "\"");
            break;
    }
    return TRUE;
}

// Serves the keyring channel, which bypasses command routing and has its own check: besides the
// origin, the window must be the one labelled "main". Other windows get the same refusal as a
// foreign page.
gboolean on_keyring_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                            gpointer data) {
    auto& window = *static_cast<NativeWindow*>(data);
    auto core = window.core.lock();
    if (!core) return FALSE;
    // Made before parsing, so that refusals and the store's answers go through the same responder.
    Responder responder = make_responder(core, message, reply, "keyring");
    auto call = page_origin_is_ours(window.web_view) && window.label == "main"
                    ? parse_keyring_call(message_text(message), window.token)
                    : Result<KeyringCall>(fail(std::string(kForeignOriginText)));
    if (!call.ok()) {
        responder.reject(call.error());
        return TRUE;
    }
    if (!core->secret_store) {
        responder.reject("the keyring is not available");
        return TRUE;
    }
    // Shared by Store and Clear, which have no value to return: success resolves with null. The
    // responder is captured by copy, so the callback does not depend on this stack frame.
    auto answer_done = [responder](const Result<void>& done) {
        if (done.ok())
            responder.resolve(nullptr);
        else
            responder.reject(done.error());
    };
    switch (call.value().op) {
        case KeyringCall::Op::Load:
            // Three outcomes reach the page: an error, the stored key as a string, or null when no
            // key is stored. A missing key is therefore not an error.
            core->secret_store->load([responder](const Result<std::optional<std::string>>& loaded) {
                if (!loaded.ok())
                    responder.reject(loaded.error());
                else if (loaded.value())
                    responder.resolve(boost::json::value(*loaded.value()));
                else
                    responder.resolve(nullptr);
            });
            break;
        case KeyringCall::Op::Store:
            core->secret_store->store(std::move(call.value().key), answer_done);
            break;
        case KeyringCall::Op::Clear:
            core->secret_store->clear(answer_done);
            break;
    }
    return TRUE;
}

// --- the event module ---

NativeWindow* window_of(AppCore& core, std::string_view label) {
    // The map does not own through its pointer; a null result means that the window has already
    // been destroyed.
    auto found = core.windows.find(label);
    return found == core.windows.end() ? nullptr : found->second;
}

// Records a page's handler id under the event name, which is what makes emit_to_window send that
// event to this window. Without both arguments nothing is recorded.
void listen_command(AppHandle& app, Invoke& invoke) {
    auto event = invoke.arg<std::string>("event");
    if (!event) return;
    auto handler = invoke.arg<std::int64_t>("handler");
    if (!handler) return;
    if (NativeWindow* window = window_of(*app.core(), invoke.window_label))
        window->listeners[*event].insert(*handler);
    // The handler id doubles as the listener id: listening with handler 7 resolves to 7, and
    // unlisten_command later takes that 7 as "eventId". It resolves even when the window is gone.
    invoke.responder.resolve(*handler);
}

// Undoes listen_command. An unknown event, id or window is no error: the call still resolves with
// null.
void unlisten_command(AppHandle& app, Invoke& invoke) {
    auto event = invoke.arg<std::string>("event");
    if (!event) return;
    auto id = invoke.arg<std::int64_t>("eventId");
    if (!id) return;
    if (NativeWindow* window = window_of(*app.core(), invoke.window_label)) {
        if (auto found = window->listeners.find(*event); found != window->listeners.end()) {
            found->second.erase(*id);
            // An empty set must not stay behind, because emit_to_window only looks whether the
            // event has an entry.
            if (found->second.empty()) window->listeners.erase(found);
        }
    }
    invoke.responder.resolve(nullptr);
}

// Returns 32 hexadecimal digits, made of four random 32-bit numbers. Each window gets its own
// token, known to its bridge script and compared on incoming messages.
std::string random_token() {
    std::random_device device;
    std::string token;
    for (int i = 0; i < 4; ++i) {
        // Eight digits and the terminating zero. The padding keeps the length fixed: 0x1f becomes
        // "0000001f".
        char part[9];
        std::snprintf(part, sizeof part, "%08x", device());
        token += part;
    }
    return token;
}

// Passes an event to the application's callback, if there is one. The locked pointer keeps the
// core alive while the callback runs.
void notify_window_event(NativeWindow& window, WindowEventKind kind) {
    auto core = window.core.lock();
    if (!core || !core->on_window_event) return;
    Window handle(core, window.label);
    core->on_window_event(handle, WindowEvent{kind});
}

// Returning FALSE lets GTK go on to destroy the window, which leads to on_destroy.
gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    notify_window_event(*static_cast<NativeWindow*>(data), WindowEventKind::CloseRequested);
    return FALSE;  // never prevents the close
}

gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer data) {
    // FALSE lets GTK's own focus handling run after this.
    notify_window_event(*static_cast<NativeWindow*>(data), WindowEventKind::Focused);
    return FALSE;
}

gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer data) {
    notify_window_event(*static_cast<NativeWindow*>(data), WindowEventKind::Unfocused);
    return FALSE;
}

// A new document starts without listeners; the ids of the one before mean nothing to it.
void on_load_changed(WebKitWebView*, WebKitLoadEvent load_event, gpointer data) {
    // Clearing at the start of the load, not at its end, keeps the listeners that the new document
    // registers while it loads.
    if (load_event == WEBKIT_LOAD_STARTED) static_cast<NativeWindow*>(data)->listeners.clear();
}

// The end of a NativeWindow: tells the application, takes the window out of the core's records and
// frees it. The order matters, since each step still reads the window.
void on_destroy(GtkWidget*, gpointer data) {
    auto* window = static_cast<NativeWindow*>(data);
    // Sent while the window is still in the core's maps, so a callback can still find it by its
    // label.
    notify_window_event(*window, WindowEventKind::Destroyed);
    // A source left behind could still fire with a pointer to the freed window. Zero means that
    // none is pending.
    if (window->drag.pending_leave) g_source_remove(window->drag.pending_leave);
    if (auto core = window->core.lock()) {
        {
            // The lock covers the label set alone and is released before request_exit below. From
            // here on the label can be used again.
            std::lock_guard lock(core->labels_mutex);
            core->labels.erase(window->label);
        }
        // Must come before the check for the last window, which would otherwise still count this
        // one.
        core->windows.erase(window->label);
        // The last window gone without anyone asking to exit: the application ends with it.
        if (core->windows.empty() && !core->exit_requested && !core->exit_pending) core->request_exit(0);
    }
    // Last, as the signal handlers and the core's map shared this pointer.
    delete window;
}

}  // namespace

// Prepares what windows rely on, so it must run before create_native_window, which reads
// core->web_context. The context is WebKit's default one and is borrowed, not owned.
void install_web_context(const std::shared_ptr<AppCore>& core) {
    core->web_context = webkit_web_context_get_default();
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(core->web_context);
    const std::string scheme(kPageScheme);
    // The null at the end means that nothing is released with the registration: the core is passed
    // without a reference.
    webkit_web_context_register_uri_scheme(core->web_context, scheme.c_str(), answer_asset_request,
                                           core.get(), nullptr);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
    // These two names are looked up by on_invoke_message when the routing sends a command to the
    // framework.
    register_framework_command(*core, "plugin:event|listen", listen_command);
    register_framework_command(*core, "plugin:event|unlisten", unlisten_command);
}

// Runs a script in the page that hands it the event, but only if the page listens to it. The
// payload is inserted unquoted, so it must be valid JSON: event "done" with {"n":1} calls
// __nembrelShellEmit("done", {"n":1}). The test before the call makes the script do nothing in a
// document without the bridge.
void emit_to_window(NativeWindow& window, const std::string& event, const std::string& payload_json) {
    if (!window.listeners.contains(event)) return;
    const std::string script = "window.__nembrelShellEmit && window.__nembrelShellEmit(" +
                               boost::json::serialize(boost::json::value(event)) + ", " + payload_json + ");";
    // The length is given explicitly, and no callback is set, so the script's result and errors
    // are not looked at.
    webkit_web_view_evaluate_javascript(window.web_view, script.c_str(), static_cast<gssize>(script.size()),
                                        nullptr, nullptr, nullptr, nullptr, nullptr);
}

void emit_to_windows(AppCore& core, const std::string& event, const std::string& payload_json) {
    for (auto& [label, window] : core.windows) emit_to_window(*window, event, payload_json);
}

// Builds a window in a fixed order: claim the label, record the window, prepare the bridge, create
// the view, connect the signals, load the page. The returned pointer is not the caller's to free;
// on_destroy deletes it.
Result<NativeWindow*> create_native_window(const std::shared_ptr<AppCore>& core, const std::string& label,
                                           const std::string& title, std::pair<int, int> inner_size,
                                           std::optional<std::pair<int, int>> min_inner_size,
                                           const std::string& app_page) {
    if (core->loop_state.load() == LoopState::Gone) return fail("the application is exiting");
    {
        // The insert tests and claims the label in one step under the lock, so two callers cannot
        // both get it.
        std::lock_guard lock(core->labels_mutex);
        if (!core->labels.insert(label).second)
            return fail("a window labelled \"" + label + "\" already exists");
    }
    // The two null pointers are the web view and the GTK window, filled in below. Until then the
    // window has no listeners, so emit_to_window returns before it would use the view.
    auto* window = new NativeWindow{core, label, random_token(), nullptr, nullptr, {}, {}};
    core->windows.emplace(label, window);

    g_autoptr(WebKitUserContentManager) content = webkit_user_content_manager_new();
    // Connected before the handlers are registered, so no message can arrive without a receiver.
    g_signal_connect(content, "script-message-with-reply-received::nembrelInvoke",
                     G_CALLBACK(on_invoke_message), window);
    g_signal_connect(content, "script-message-with-reply-received::nembrelKeyring",
                     G_CALLBACK(on_keyring_message), window);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "nembrelInvoke", nullptr);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "nembrelKeyring",
                                                                           nullptr);
    // The script carries this window's token. It is injected only into the top frame, so embedded
    // frames do not receive it, and at document start, before the page's own scripts run.
    const std::string script = bridge_script(window->token);
    g_autoptr(WebKitUserScript) bridge =
        webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, bridge);

    // The page is a form and a list: it gains nothing from GPU compositing, and without it a window
    // starts sooner and its web processes use about a third less memory (bench/app).
    g_autoptr(WebKitSettings) settings = webkit_settings_new();
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    window->web_view =
        WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", core->web_context,
                                     "user-content-manager", content, "settings", settings, nullptr));
    window->window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_title(window->window, title.c_str());
    gtk_window_set_default_size(window->window, inner_size.first, inner_size.second);
    // The minimum is set on the web view, not on the window, so it applies to the page's area
    // without the window's decorations.
    if (min_inner_size)
        gtk_widget_set_size_request(GTK_WIDGET(window->web_view), min_inner_size->first,
                                    min_inner_size->second);

    // The icon is raw RGBA with 8 bits per channel and no padding, so a row takes side * 4 bytes
    // and the data must hold side * side * 4. For a side of 32 that would be 128 bytes a row.
    const auto& pixels = core->context.default_window_icon;
    g_autoptr(GBytes) icon_bytes = g_bytes_new(pixels.data(), pixels.size());
    g_autoptr(GdkPixbuf) icon =
        gdk_pixbuf_new_from_bytes(icon_bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(kWindowIconSide),
                                  static_cast<int>(kWindowIconSide), static_cast<int>(kWindowIconSide * 4));
    gtk_window_set_icon(window->window, icon);

    g_signal_connect(window->window, "delete-event", G_CALLBACK(on_delete), window);
    g_signal_connect(window->window, "focus-in-event", G_CALLBACK(on_focus_in), window);
    g_signal_connect(window->window, "focus-out-event", G_CALLBACK(on_focus_out), window);
    // The handlers here all hold the bare window pointer, which stays valid until on_destroy
    // deletes it.
    g_signal_connect(window->window, "destroy", G_CALLBACK(on_destroy), window);
    g_signal_connect(window->web_view, "load-changed", G_CALLBACK(on_load_changed), window);
    attach_file_drops(*window);

    gtk_container_add(GTK_CONTAINER(window->window), GTK_WIDGET(window->web_view));
    // The origin has no slash at its end, so the page must begin with one: "index.html" becomes
    // "/index.html", and an empty page becomes "/".
    std::string page = app_page;
    if (page.empty() || page.front() != '/') page.insert(page.begin(), '/');
    // Loading starts only now, with the bridge script added and the signals connected, so
    // on_load_changed sees the first load too.
    webkit_web_view_load_uri(window->web_view, (std::string(kPageOrigin) + page).c_str());
    gtk_widget_show_all(GTK_WIDGET(window->window));
    return window;
}

}  // namespace framework::detail
