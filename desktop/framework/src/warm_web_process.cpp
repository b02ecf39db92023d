#include "warm_web_process.hpp"

#include <utility>

namespace framework::detail {

WebKitSettings* new_page_settings() {
    // The page is a form and a list: it gains nothing from GPU compositing, and without it a window
    // starts sooner and its web processes use about a third less memory (bench/app).
    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    return settings;
}

void prewarm_web_process(const std::shared_ptr<AppCore>& core) {
    if (core->warm_view || !core->windows.empty()) return;
    g_autoptr(WebKitSettings) settings = new_page_settings();
    // A blank document is no page of ours: it only makes WebKit launch and set up its processes.
    core->warm_view = WEBKIT_WEB_VIEW(g_object_ref_sink(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context(core), "settings", settings, nullptr)));
    webkit_web_view_load_uri(core->warm_view, "about:blank");
}

WebKitWebView* new_page_view(const std::shared_ptr<AppCore>& core, WebKitUserContentManager* content) {
    g_autoptr(WebKitSettings) settings = new_page_settings();
    if (!core->warm_view) {
        return WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context(core),
                                            "user-content-manager", content, "settings", settings, nullptr));
    }
    // A related view shares the hidden view's web process and context; the hidden view is done then.
    auto* view =
        WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", core->warm_view,
                                     "user-content-manager", content, "settings", settings, nullptr));
    WebKitWebView* warm = std::exchange(core->warm_view, nullptr);
    gtk_widget_destroy(GTK_WIDGET(warm));
    g_object_unref(warm);
    return view;
}

}  // namespace framework::detail
