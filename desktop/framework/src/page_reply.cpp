#include "page_reply.hpp"

#include "responder_state.hpp"

#include <boost/json/serialize.hpp>

namespace framework::detail {

bool page_origin_is_ours(const AppContext& context, WebKitWebView* web_view) {
    const char* uri = webkit_web_view_get_uri(web_view);
    const std::string origin_with_slash = page_origin(context) + "/";
    return uri && std::string_view(uri).starts_with(origin_with_slash);
}

namespace {

// Answers one message with {"ok": …, "value"|"error": …}, on the main loop, whatever thread answers.
std::function<void(bool, std::string)> reply_later(const std::shared_ptr<AppCore>& core, JSCValue* message,
                                                   WebKitScriptMessageReply* reply) {
    // Holds the message's context and its reply until the answer is there; made once, never copied.
    struct Pending {
        Pending(JSCContext* c, WebKitScriptMessageReply* r)
            : context(JSC_CONTEXT(g_object_ref(c))), reply(webkit_script_message_reply_ref(r)) {}
        Pending(const Pending&) = delete;
        Pending& operator=(const Pending&) = delete;
        ~Pending() {
            g_object_unref(context);
            webkit_script_message_reply_unref(reply);
        }
        JSCContext* context;
        WebKitScriptMessageReply* reply;
    };
    auto pending = std::make_shared<Pending>(jsc_value_get_context(message), reply);
    std::weak_ptr<AppCore> weak = core;
    return [weak, pending](bool ok, std::string json) {
        auto owner = weak.lock();
        if (!owner) return;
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

}  // namespace

Responder make_responder(const std::shared_ptr<AppCore>& core, JSCValue* message,
                         WebKitScriptMessageReply* reply, std::string command) {
    auto state = std::make_shared<ResponderState>();
    state->deliver = reply_later(core, message, reply);
    state->unanswered_text =
        boost::json::serialize(boost::json::value("command " + command + " did not answer"));
    return Responder(std::move(state));
}

std::string message_text(JSCValue* message) {
    if (!jsc_value_is_string(message)) return {};
    g_autofree char* text = jsc_value_to_string(message);
    return text ? text : "";
}

}  // namespace framework::detail
