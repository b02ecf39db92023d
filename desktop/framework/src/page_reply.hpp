// page_reply.hpp — answering a message of the page, for both channels of the bridge. Internal to the
// framework; main thread only.
#pragma once

#include "framework/app_core.hpp"

#include <webkit2/webkit2.h>

#include <memory>
#include <string>

namespace framework::detail {

bool page_origin_is_ours(const AppContext& context, WebKitWebView* web_view);

// A responder that answers `message` through `reply`; `command` names it when it goes unanswered.
Responder make_responder(const std::shared_ptr<AppCore>& core, JSCValue* message,
                         WebKitScriptMessageReply* reply, std::string command);

std::string message_text(JSCValue* message);

}  // namespace framework::detail
