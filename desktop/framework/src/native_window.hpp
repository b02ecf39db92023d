// native_window.hpp — one GTK window with its web view. Internal to the framework; main thread only.
#pragma once

#include "dropped_uris.hpp"
#include "framework/app_core.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace framework::detail {

struct NativeWindow {
    std::weak_ptr<AppCore> core;
    std::string label;
    std::string token;  // known only to the bridge script of this window's page
    GtkWindow* window = nullptr;
    WebKitWebView* web_view = nullptr;
    // The page's listeners by event name, as plugin:event|listen registered them.
    std::map<std::string, std::set<std::int64_t>, std::less<>> listeners;

    // A file drag in progress over the web view.
    struct Drag {
        bool active = false;
        bool entered = false;  // the enter event (with paths) has gone out
        bool refused = false;  // its uri-list holds no file: no event goes to the page
        bool dropping = false;
        guint pending_leave = 0;
        int requests_in_flight = 0;  // data requests whose answers are ours, not the page's
        DroppedFiles files;
        int x = 0;
        int y = 0;
    } drag;
};

// Makes the window with its web view and registers it under its label; main thread.
Result<NativeWindow*> create_native_window(const std::shared_ptr<AppCore>& core, const std::string& label,
                                           const std::string& title, std::pair<int, int> inner_size,
                                           std::optional<std::pair<int, int>> min_inner_size,
                                           const std::string& app_page);

// Takes file drops on the web view and hands them to the page as drag-drop events.
void attach_file_drops(NativeWindow& window);

void emit_to_window(NativeWindow& window, const std::string& event, const std::string& payload_json);

}  // namespace framework::detail
