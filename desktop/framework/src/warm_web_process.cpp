#include "warm_web_process.hpp"

#include <webkit2/webkit2.h>

#include <utility>

namespace framework::detail {

namespace {

WebKitSettings* new_page_settings() {
    // The page is a form and a list: it gains nothing from GPU compositing, and without it a window
    // starts sooner and its web processes use about a third less memory (bench/app).
    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    return settings;
}

// The warm view has served once a window's view shares its process.
void drop_warm_view(AppCore& core) {
    if (WebKitWebView* warm = std::exchange(core.warm_view, nullptr)) {
        gtk_widget_destroy(GTK_WIDGET(warm));
        g_object_unref(warm);
    }
}

}  // namespace

void warm_web_process(const std::shared_ptr<AppCore>& core) {
    if (core->warm_view || !core->windows.empty()) return;
    g_autoptr(WebKitSettings) settings = new_page_settings();
    core->warm_view = WEBKIT_WEB_VIEW(g_object_ref_sink(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context(core), "settings", settings, nullptr)));
    // An empty document of the page's own origin, so that the page that follows it into this process
    // is no navigation to another site, which would start a process of its own.
    webkit_web_view_load_html(core->warm_view, "", (page_origin(core->context) + "/").c_str());
}

WebKitWebView* new_page_view(const std::shared_ptr<AppCore>& core, WebKitUserContentManager* content) {
    g_autoptr(WebKitSettings) settings = new_page_settings();
    if (!core->warm_view) {
        return WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context(core),
                                            "user-content-manager", content, "settings", settings, nullptr));
    }
    // A related view shares the warm view's web process and context; the warm view is done then.
    auto* view =
        WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", core->warm_view,
                                     "user-content-manager", content, "settings", settings, nullptr));
    drop_warm_view(*core);
    return view;
}

}  // namespace framework::detail
