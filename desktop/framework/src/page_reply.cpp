#include "page_reply.hpp"

#include "responder_state.hpp"

#include <boost/json/serialize.hpp>

#include <thread>

namespace framework::detail {

bool page_origin_is_ours(const AppContext& context, WebKitWebView* web_view) {
    const char* uri = webkit_web_view_get_uri(web_view);
    const std::string origin_with_slash = page_origin(context) + "/";
    return uri && std::string_view(uri).starts_with(origin_with_slash);
}

namespace {

// The message's context and its reply, kept until the answer is there. WebKit and JSC objects may only
// be touched on the main thread, so the last owner of a Pending, on whatever thread it lets go, hands
// the release to the main loop; made once, never copied.
class Pending {
  public:
    static std::shared_ptr<Pending> make(JSCContext* context, WebKitScriptMessageReply* reply,
                                         std::string command) {
        return std::shared_ptr<Pending>(new Pending(context, reply, std::move(command)), release_on_main);
    }
    Pending(const Pending&) = delete;
    Pending& operator=(const Pending&) = delete;

    // Main thread: hands {"ok": …, "json"|"error": …} to the page, or, when that cannot be built, a
    // rejection that says why, so the page's promise never stays pending.
    void answer(bool ok, const std::string& json) const {
        g_assert(std::this_thread::get_id() == main_thread_);
        // A value goes across as its JSON text, which the bridge parses in the page: handed over as an
        // object it would lose the order of its members on the way to the web process.
        const std::string text =
            ok ? R"({"ok":true,"json":)" + boost::json::serialize(boost::json::value(json)) + "}"
               : R"({"ok":false,"error":)" + json + "}";
        g_autoptr(JSCValue) value = nullptr;
        if (g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr))
            value = jsc_value_new_from_json(context_, text.c_str());
        if (!value) {
            const std::string refusal =
                R"({"ok":false,"error":)" +
                boost::json::serialize(boost::json::value(
                    "the answer of " + command_ + " cannot be passed to the page: it is not UTF-8 JSON")) +
                "}";
            value = jsc_value_new_from_json(context_, refusal.c_str());
        }
        if (value)
            webkit_script_message_reply_return_value(reply_, value);
        else
            webkit_script_message_reply_return_error_message(reply_, "the shell's answer could not be built");
    }

  private:
    Pending(JSCContext* context, WebKitScriptMessageReply* reply, std::string command)
        : context_(JSC_CONTEXT(g_object_ref(context))),
          reply_(webkit_script_message_reply_ref(reply)),
          command_(std::move(command)),
          main_thread_(std::this_thread::get_id()) {}
    ~Pending() {
        g_assert(std::this_thread::get_id() == main_thread_);
        g_object_unref(context_);
        webkit_script_message_reply_unref(reply_);
    }

    // Deletes at once on the main thread; from any other thread the deletion waits for the main loop.
    // Once the main loop has gone it never comes, and the process ends without it.
    static void release_on_main(Pending* pending) {
        if (std::this_thread::get_id() == pending->main_thread_) {
            delete pending;
            return;
        }
        g_idle_add_full(
            G_PRIORITY_DEFAULT,
            [](gpointer data) -> gboolean {
                delete static_cast<Pending*>(data);
                return G_SOURCE_REMOVE;
            },
            pending, nullptr);
    }

    JSCContext* context_;
    WebKitScriptMessageReply* reply_;
    std::string command_;
    std::thread::id main_thread_;
};

// Answers one message on the main loop, whatever thread answers.
std::function<void(bool, std::string)> reply_later(const std::shared_ptr<AppCore>& core, JSCValue* message,
                                                   WebKitScriptMessageReply* reply, std::string command) {
    auto pending = Pending::make(jsc_value_get_context(message), reply, std::move(command));
    std::weak_ptr<AppCore> weak = core;
    return [weak, pending](bool ok, std::string json) {
        auto owner = weak.lock();
        if (!owner) return;
        AppHandle(owner).run_on_main_thread(
            [pending, ok, json = std::move(json)] { pending->answer(ok, json); });
    };
}

}  // namespace

Responder make_responder(const std::shared_ptr<AppCore>& core, JSCValue* message,
                         WebKitScriptMessageReply* reply, std::string command) {
    auto state = std::make_shared<ResponderState>();
    state->deliver = reply_later(core, message, reply, command);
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
