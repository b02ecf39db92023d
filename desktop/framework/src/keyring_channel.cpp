/*
 * Answers the page's keyring messages by loading, storing or clearing the one key in the
 * application's secret store. A message passes the origin and window check, then parsing with the
 * window's token, then the check that a store exists; the store's callback settles the reply.
 */
#include "keyring_channel.hpp"

#include "framework/bridge_message.hpp"
#include "native_window.hpp"
#include "page_reply.hpp"

#include <optional>
#include <string>

namespace framework::detail {

gboolean on_keyring_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                            gpointer data) {
    auto& window = *static_cast<NativeWindow*>(data);
    auto core = window.core.lock();
    if (!core) return FALSE;
    Responder responder = make_responder(core, message, reply, "keyring");
    // The message is parsed only if the page has our origin and sits in the configured keyring
    // window; either mismatch gives the same refusal.
    auto call =
        page_origin_is_ours(core->context, window.web_view) && window.label == core->context.keyring_window
            ? parse_keyring_call(message_text(message), window.token)
            : Result<KeyringCall>(fail(std::string(kForeignOriginText)));
    if (!call.ok()) {
        responder.reject(call.error());
        return TRUE;
    }
    if (!core->secret_store) {
        responder.reject("the keyring is not available");
        return TRUE;
    }
    // A write counts as pending from its hand-over to the store until the store has finished it, so
    // the process can wait for it before it ends.
    auto answer_write = [responder, weak = std::weak_ptr<AppCore>(core)](const Result<void>& done) {
        if (done.ok())
            responder.resolve(nullptr);
        else
            responder.reject(done.error());
        if (auto owner = weak.lock()) owner->keyring_writes.end();
    };
    switch (call.value().op) {
        case KeyringCall::Op::Load:
            core->secret_store->load([responder](const Result<std::optional<std::string>>& loaded) {
                if (!loaded.ok())
                    responder.reject(loaded.error());
                else if (loaded.value())
                    responder.resolve(boost::json::value(*loaded.value()));
                else
                    responder.resolve(nullptr);
            });
            break;
        case KeyringCall::Op::Store:
            // Counted before the call, so that the `end` in answer_write finds its `begin` even if
            // the store answers at once.
            core->keyring_writes.begin();
            core->secret_store->store(std::move(call.value().key), answer_write);
            break;
        case KeyringCall::Op::Clear:
            core->keyring_writes.begin();
            core->secret_store->clear(answer_write);
            break;
    }
    return TRUE;
}

}  // namespace framework::detail
