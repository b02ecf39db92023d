// The floor of bench/shell-page and bench/app: a bare GTK window with a WebKitGTK view on a page, with
// the framework's hardware acceleration policy ("never") so both draw alike; the window takes the
// page's title, as a browser's does, and "PAINTED <monotonic µs>" is printed when the page posts its
// message.
//   nembrel_bare_webview <URI>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    if (argc != 2) return 2;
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
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1]);
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
