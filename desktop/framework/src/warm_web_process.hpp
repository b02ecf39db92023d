// warm_web_process.hpp — WebKit's web and network processes started before the first window is asked
// for. Internal to the framework; main thread only.
#pragma once

#include "framework/app_core.hpp"

#include <webkit2/webkit2.h>

namespace framework::detail {

// The settings of every page view: the hidden one and the windows' own.
WebKitSettings* new_page_settings();

// Starts the web process on a hidden blank view, unless a window exists or one is already warming.
void prewarm_web_process(const std::shared_ptr<AppCore>& core);

// A new view for a window's page: on the warmed-up web process when there is one, which the hidden
// view then hands over; otherwise on a process of its own.
WebKitWebView* new_page_view(const std::shared_ptr<AppCore>& core, WebKitUserContentManager* content);

}  // namespace framework::detail
