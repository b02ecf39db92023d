// The floor of bench/shell-page, bench/app and bench/shell-startup: a bare GTK window with a WebKitGTK
// view on a page, with the framework's hardware acceleration policy ("never") so both draw alike; the
// window takes the page's title, as a browser's does, and "PAINTED <monotonic µs>" is printed when the
// page posts its message. A folder is served on a custom scheme of its own, as the shell serves its
// page; anything else is loaded as the URI it is.
//   nembrel_bare_webview <URI or folder>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>

namespace {

constexpr const char* kScheme = "nembrel";

const char* page_folder = nullptr;

void serve_file(WebKitURISchemeRequest* request, gpointer) {
    const char* path = webkit_uri_scheme_request_get_path(request);
    if (path == nullptr || *path == '\0' || g_strcmp0(path, "/") == 0) path = "/index.html";
    g_autofree char* file = g_build_filename(page_folder, path, nullptr);
    char* contents = nullptr;
    gsize length = 0;
    if (!g_file_get_contents(file, &contents, &length, nullptr)) {
        g_autoptr(GError) error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, path);
        webkit_uri_scheme_request_finish_error(request, error);
        return;
    }
    const char* type = g_str_has_suffix(path, ".js")    ? "text/javascript"
                       : g_str_has_suffix(path, ".css") ? "text/css"
                                                        : "text/html";
    g_autoptr(GInputStream) stream = g_memory_input_stream_new_from_data(contents, length, g_free);
    webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(length), type);
}

// Serves `folder` on the scheme, secure and open to cross-origin requests as the shell's own is.
void serve_folder(const char* folder) {
    page_folder = folder;
    WebKitWebContext* context = webkit_web_context_get_default();
    webkit_web_context_register_uri_scheme(context, kScheme, serve_file, nullptr, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
}

}  // namespace

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    if (argc != 2) return 2;
    g_autofree char* uri = nullptr;
    if (g_file_test(argv[1], G_FILE_TEST_IS_DIR)) {
        serve_folder(argv[1]);
        uri = g_strdup_printf("%s://localhost/index.html", kScheme);
    } else {
        uri = g_strdup(argv[1]);
    }
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    g_signal_connect(content, "script-message-received::painted",
                     G_CALLBACK(+[](WebKitUserContentManager*, JSCValue*, gpointer) {
                         std::printf("PAINTED %lld\n", static_cast<long long>(g_get_monotonic_time()));
                         std::fflush(stdout);
                     }),
                     nullptr);
    webkit_user_content_manager_register_script_message_handler(content, "painted");
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1100, 640);
    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    GtkWidget* view = GTK_WIDGET(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content, "settings", settings, nullptr));
    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(view, "notify::title", G_CALLBACK(+[](WebKitWebView* page, GParamSpec*, gpointer top) {
                         const char* title = webkit_web_view_get_title(page);
                         if (title) gtk_window_set_title(GTK_WINDOW(top), title);
                     }),
                     window);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), uri);
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
