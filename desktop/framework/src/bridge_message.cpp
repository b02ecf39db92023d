/*
 * Holds both ends of the page's message format: the script that gives the page its bridge object,
 * and the parsers for the JSON that script sends. The script puts the token into each message, and
 * both parsers go through parse_from_page, which compares it before looking at any other field.
 * Changes to field names such as "command", "args", "op" or "key" must be made on both sides.
 */
#include "framework/bridge_message.hpp"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

namespace framework {

namespace {

// Broken JSON, a non-object, and a missing or wrong token all end in the same error text. The
// object is returned as a copy because the parsed value is local.
Result<boost::json::object> parse_from_page(std::string_view json, std::string_view token) {
    boost::system::error_code error;
    boost::json::value message = boost::json::parse(json, error);
    // The token check comes first: a stranger learns nothing about what a well-formed call would be.
    const boost::json::object* object = error ? nullptr : message.if_object();
    const boost::json::value* sent = object ? object->if_contains("token") : nullptr;
    if (!sent || !sent->is_string() || sent->get_string() != token)
        return fail(std::string(kForeignOriginText));
    return *object;
}

}  // namespace

Result<BridgeCall> parse_bridge_call(std::string_view json, std::string_view token) {
    auto message = parse_from_page(json, token);
    if (!message.ok()) return fail(message.error());
    const auto& object = message.value();
    const boost::json::value* command = object.if_contains("command");
    if (!command || !command->is_string() || command->get_string().empty())
        return fail("the call names no command");
    BridgeCall call{std::string(command->get_string()), {}};
    // Absent or null arguments leave call.args as an empty object, so a command always receives an
    // object; a list or a plain value is refused.
    if (const boost::json::value* args = object.if_contains("args"); args && !args->is_null()) {
        if (!args->is_object()) return fail("the arguments of " + call.command + " are not an object");
        call.args = args->get_object();
    }
    return call;
}

// Only "store" carries a key, which must be text but may be empty. For "load" and "clear" a key in
// the message is ignored.
Result<KeyringCall> parse_keyring_call(std::string_view json, std::string_view token) {
    auto message = parse_from_page(json, token);
    if (!message.ok()) return fail(message.error());
    const auto& object = message.value();
    const boost::json::value* op = object.if_contains("op");
    if (op && op->is_string() && op->get_string() == "load") return KeyringCall{KeyringCall::Op::Load, {}};
    if (op && op->is_string() && op->get_string() == "clear") return KeyringCall{KeyringCall::Op::Clear, {}};
    if (op && op->is_string() && op->get_string() == "store") {
        const boost::json::value* key = object.if_contains("key");
        if (!key || !key->is_string()) return fail("the keyring store call carries no key text");
        return KeyringCall{KeyringCall::Op::Store, std::string(key->get_string())};
    }
    return fail("unknown keyring call");
}

// The script installs nothing in a subframe, on another origin, or when either message handler is
// missing. A listener is entered in the map before the listen call goes out, so an event arriving
// ahead of the reply still reaches it, and it is removed again if the call fails. The unlisten
// function sends its message once, since a second delete finds nothing. The Emit function catches
// what a handler throws, so the remaining handlers still run.
std::string bridge_script(const AppContext& context, std::string_view token) {
    // Names and token are spliced in as serialised JSON, which supplies the quotes and escapes;
    // pasting them raw would break the script on a quote or backslash.
    const boost::json::object names{{"origin", page_origin(context)},
                                    {"bridge", context.bridge_object},
                                    {"invoke", context.invoke_handler},
                                    {"keyring", context.keyring_handler}};
    // The token lives only in this closure; frames of other origins never get the script.
    return R"JS((() => {
  const names = )JS" +
           boost::json::serialize(names) + R"JS(;
  if (window.top !== window || window.location.origin !== names.origin) return;
  const channels = window.webkit && window.webkit.messageHandlers;
  if (!channels || !channels[names.invoke] || !channels[names.keyring]) return;
  const token = )JS" +
           boost::json::serialize(boost::json::value(std::string(token))) + R"JS(;
  const send = (channel, message) =>
    channel.postMessage(JSON.stringify(Object.assign({ token }, message))).then((reply) => {
      if (reply && reply.ok) return JSON.parse(reply.json);
      throw reply ? reply.error : 'the shell did not answer';
    });
  const invoke = (command, args) =>
    send(channels[names.invoke], { command, args: args === undefined ? {} : args });
  const listeners = new Map();
  let nextListener = 1;
  const listen = (event, handler) => {
    const id = nextListener++;
    listeners.set(id, { event, handler });
    return invoke('plugin:event|listen', { event, handler: id }).then(
      () => () => {
        if (listeners.delete(id)) invoke('plugin:event|unlisten', { event, eventId: id }).catch(() => {});
      },
      (error) => {
        listeners.delete(id);
        throw error;
      });
  };
  Object.defineProperty(window, names.bridge + 'Emit', {
    value: (event, payload) => {
      for (const [id, entry] of listeners) {
        if (entry.event !== event) continue;
        try {
          entry.handler({ event, id, payload });
        } catch (error) {
          console.error(error);
        }
      }
    },
  });
  const keyring = Object.freeze({
    load: () => send(channels[names.keyring], { op: 'load' }),
    store: (key) => send(channels[names.keyring], { op: 'store', key }),
    clear: () => send(channels[names.keyring], { op: 'clear' }),
  });
  Object.defineProperty(window, names.bridge, {
    value: Object.freeze({ invoke, listen, keyring }),
    enumerable: true,
  });
})();
)JS";
}

}  // namespace framework
