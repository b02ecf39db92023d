// warm_web_process.hpp — WebKit's web process started before the first window is asked for, so that a
// window built later loads its page into a process that is already up. Internal; main thread only.
#pragma once

#include "framework/app_core.hpp"

typedef struct _WebKitUserContentManager WebKitUserContentManager;
typedef struct _WebKitWebView WebKitWebView;

namespace framework::detail {

// Starts a web process on an empty document of the page's origin, in a view that no window holds.
void warm_web_process(const std::shared_ptr<AppCore>& core);

// A web view for a window's page with `content`: in the warm process while there is one, else new.
WebKitWebView* new_page_view(const std::shared_ptr<AppCore>& core, WebKitUserContentManager* content);

}  // namespace framework::detail
