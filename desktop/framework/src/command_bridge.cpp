/*
 * Takes a command message from the page through origin check, parsing and routing to the handler
 * that answers it. The origin is checked before the message is parsed, and a failure in either is
 * answered with a rejection. Handlers settle the call through the responder in the Invoke, which
 * is built before routing so that a refusal can use it too.
 */
#include "command_bridge.hpp"

#include "framework/bridge_message.hpp"
#include "framework/capability.hpp"
#include "native_window.hpp"
#include "page_reply.hpp"

namespace framework::detail {

gboolean on_invoke_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                           gpointer data) {
    auto& window = *static_cast<NativeWindow*>(data);
    auto core = window.core.lock();
    // The window holds the core weakly; once the core is gone, the message is reported as
    // unhandled.
    if (!core) return FALSE;
    auto call = page_origin_is_ours(core->context, window.web_view)
                    ? parse_bridge_call(message_text(message), window.token)
                    : Result<BridgeCall>(fail(std::string(kForeignOriginText)));
    if (!call.ok()) {
        make_responder(core, message, reply, "?").reject(call.error());
        return TRUE;
    }
    AppHandle app(core);
    Invoke invoke{call.value().command, std::move(call.value().args), app, window.label,
                  make_responder(core, message, reply, call.value().command)};
    // The origin check above has already passed, so the call is routed as local.
    switch (route_command(core->context.allowed_commands, invoke.command, window.label, OriginKind::Local)) {
        case CommandRoute::Framework:
            if (auto command = core->framework_commands.find(invoke.command);
                command != core->framework_commands.end())
                command->second(app, invoke);
            else
                invoke.responder.reject("command " + invoke.command + " not found");
            break;
        case CommandRoute::Application:
            // A handler that returns false did not know the command, so the rejection happens
            // here.
            if (!core->command_handler || !core->command_handler(invoke))
                invoke.responder.reject("command " + invoke.command + " not found");
            break;
        case CommandRoute::Refused:
            invoke.responder.reject("command " + invoke.command + " is not allowed in window \"" +
                                    window.label + "\"");
            break;
    }
    return TRUE;
}

}  // namespace framework::detail
