#include "native_window.hpp"

#include "command_bridge.hpp"
#include "framework/bridge_message.hpp"
#include "framework/window.hpp"
#include "keyring_channel.hpp"
#include "warm_web_process.hpp"

#include <cstdio>
#include <mutex>
#include <random>
#include <string>

namespace framework::detail {

namespace {

std::string random_token() {
    std::random_device device;
    std::string token;
    for (int i = 0; i < 4; ++i) {
        char part[9];
        std::snprintf(part, sizeof part, "%08x", device());
        token += part;
    }
    return token;
}

void notify_window_event(NativeWindow& window, WindowEventKind kind) {
    auto core = window.core.lock();
    if (!core || !core->on_window_event) return;
    Window handle(core, window.label);
    core->on_window_event(handle, WindowEvent{kind});
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    notify_window_event(*static_cast<NativeWindow*>(data), WindowEventKind::CloseRequested);
    return FALSE;  // never prevents the close
}

gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer data) {
    notify_window_event(*static_cast<NativeWindow*>(data), WindowEventKind::Focused);
    return FALSE;
}

gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer data) {
    notify_window_event(*static_cast<NativeWindow*>(data), WindowEventKind::Unfocused);
    return FALSE;
}

// Drawn before it has anything to show, a web view waits on the main thread, up to half a second, for
// the web process to paint. While a page's first load is under way the web process does not paint, and
// that load moves on only as the main loop serves the page's files: the main loop would stand still for
// the whole half second. So the view is shown once the load has finished (a failed one finishes too) or
// its web process has gone; from then on the web process paints when asked.
void reveal_web_view(NativeWindow& window) {
    GtkWidget* view = GTK_WIDGET(window.web_view);
    gtk_widget_show(view);
    // A window shown without a widget that can take focus keeps none when one appears later: the view
    // takes it, so keys typed into the window reach the page as they would have from the start.
    if (!gtk_window_get_focus(GTK_WINDOW(window.window))) gtk_widget_grab_focus(view);
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent load_event, gpointer data) {
    auto& window = *static_cast<NativeWindow*>(data);
    // A new document starts without listeners; the ids of the one before mean nothing to it.
    if (load_event == WEBKIT_LOAD_STARTED) window.listeners.clear();
    if (load_event == WEBKIT_LOAD_FINISHED) reveal_web_view(window);
}

void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data) {
    reveal_web_view(*static_cast<NativeWindow*>(data));
}

void on_destroy(GtkWidget*, gpointer data) {
    auto* window = static_cast<NativeWindow*>(data);
    notify_window_event(*window, WindowEventKind::Destroyed);
    if (window->drag.pending_leave) g_source_remove(window->drag.pending_leave);
    // The web view and its content manager go after this handler, and whoever holds them longer may
    // still emit: none of our handlers may reach the window once it is deleted.
    g_signal_handlers_disconnect_by_data(webkit_web_view_get_user_content_manager(window->web_view), window);
    g_signal_handlers_disconnect_by_data(window->web_view, window);
    g_signal_handlers_disconnect_by_data(window->window, window);
    if (auto core = window->core.lock()) {
        {
            std::lock_guard lock(core->labels_mutex);
            core->labels.erase(window->label);
        }
        core->windows.erase(window->label);
        // The last window gone without anyone asking to exit: the application ends with it.
        if (core->windows.empty() && !core->exit_requested && !core->exit_pending) core->request_exit(0);
    }
    delete window;
}

}  // namespace

Result<NativeWindow*> create_native_window(const std::shared_ptr<AppCore>& core, const std::string& label,
                                           const std::string& title, std::pair<int, int> inner_size,
                                           std::optional<std::pair<int, int>> min_inner_size,
                                           const std::string& app_page) {
    g_assert(core->on_main_thread());
    if (core->loop_state.load() == LoopState::Gone) return fail("the application is exiting");
    {
        std::lock_guard lock(core->labels_mutex);
        if (!core->labels.insert(label).second)
            return fail("a window labelled \"" + label + "\" already exists");
    }
    auto* window = new NativeWindow{core, label, random_token(), nullptr, nullptr, {}, {}};
    core->windows.emplace(label, window);

    g_autoptr(WebKitUserContentManager) content = webkit_user_content_manager_new();
    const std::string& invoke = core->context.invoke_handler;
    const std::string& keyring = core->context.keyring_handler;
    g_signal_connect(content, ("script-message-with-reply-received::" + invoke).c_str(),
                     G_CALLBACK(on_invoke_message), window);
    g_signal_connect(content, ("script-message-with-reply-received::" + keyring).c_str(),
                     G_CALLBACK(on_keyring_message), window);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, invoke.c_str(), nullptr);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, keyring.c_str(), nullptr);
    const std::string script = bridge_script(core->context, window->token);
    g_autoptr(WebKitUserScript) bridge =
        webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, bridge);

    window->web_view = new_page_view(core, content);
    window->window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_title(window->window, title.c_str());
    gtk_window_set_default_size(window->window, inner_size.first, inner_size.second);
    if (min_inner_size)
        gtk_widget_set_size_request(GTK_WIDGET(window->web_view), min_inner_size->first,
                                    min_inner_size->second);

    const auto& pixels = core->context.default_window_icon;
    g_autoptr(GBytes) icon_bytes = g_bytes_new(pixels.data(), pixels.size());
    g_autoptr(GdkPixbuf) icon =
        gdk_pixbuf_new_from_bytes(icon_bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(kWindowIconSide),
                                  static_cast<int>(kWindowIconSide), static_cast<int>(kWindowIconSide * 4));
    gtk_window_set_icon(window->window, icon);

    g_signal_connect(window->window, "delete-event", G_CALLBACK(on_delete), window);
    g_signal_connect(window->window, "focus-in-event", G_CALLBACK(on_focus_in), window);
    g_signal_connect(window->window, "focus-out-event", G_CALLBACK(on_focus_out), window);
    g_signal_connect(window->window, "destroy", G_CALLBACK(on_destroy), window);
    g_signal_connect(window->web_view, "load-changed", G_CALLBACK(on_load_changed), window);
    g_signal_connect(window->web_view, "web-process-terminated", G_CALLBACK(on_web_process_terminated),
                     window);
    attach_file_drops(*window);

    gtk_container_add(GTK_CONTAINER(window->window), GTK_WIDGET(window->web_view));
    std::string page = app_page;
    if (page.empty() || page.front() != '/') page.insert(page.begin(), '/');
    webkit_web_view_load_uri(window->web_view, (page_origin(core->context) + page).c_str());
    // The window itself shows at once; its web view once its page can be drawn (reveal_web_view).
    gtk_widget_show(GTK_WIDGET(window->window));
    return window;
}

}  // namespace framework::detail
