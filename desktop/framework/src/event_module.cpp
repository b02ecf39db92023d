/*
 * Keeps, per window, the listener ids its page has registered for each event name, and sends
 * events as script calls into the page. The two commands change the listeners of the window that
 * invoked them, and emit_to_window reads that same map to skip events the page does not listen
 * for.
 */
#include "event_module.hpp"

#include "native_window.hpp"

#include <boost/json/serialize.hpp>

#include <cstdint>
#include <string>
#include <string_view>

namespace framework::detail {

namespace {

NativeWindow* window_of(AppCore& core, std::string_view label) {
    auto found = core.windows.find(label);
    return found == core.windows.end() ? nullptr : found->second;
}

void listen_command(AppHandle& app, Invoke& invoke) {
    auto event = invoke.arg<std::string>("event");
    if (!event) return;
    auto handler = invoke.arg<std::int64_t>("handler");
    if (!handler) return;
    if (NativeWindow* window = window_of(*app.core(), invoke.window_label))
        window->listeners[*event].insert(*handler);
    // The handler id doubles as the listener's id: the page hands it back as `eventId` to
    // unlisten. Being in a set, an id registered twice for one event is gone after one unlisten.
    invoke.responder.resolve(*handler);
}

void unlisten_command(AppHandle& app, Invoke& invoke) {
    auto event = invoke.arg<std::string>("event");
    if (!event) return;
    auto id = invoke.arg<std::int64_t>("eventId");
    if (!id) return;
    if (NativeWindow* window = window_of(*app.core(), invoke.window_label)) {
        if (auto found = window->listeners.find(*event); found != window->listeners.end()) {
            found->second.erase(*id);
            // emit_to_window asks only whether the event name is present, so an empty set left
            // here would keep scripts running for nobody.
            if (found->second.empty()) window->listeners.erase(found);
        }
    }
    invoke.responder.resolve(nullptr);
}

}  // namespace

void register_event_commands(AppCore& core) {
    register_framework_command(core, "plugin:event|listen", listen_command);
    register_framework_command(core, "plugin:event|unlisten", unlisten_command);
}

void emit_to_window(NativeWindow& window, const std::string& event, const std::string& payload_json) {
    auto core = window.core.lock();
    if (!core || !window.listeners.contains(event)) return;
    const std::string hook = "window." + core->context.bridge_object + "Emit";
    // The `&&` makes the script do nothing in a document where the hook is not defined. The event
    // name is serialized into a quoted string, but `payload_json` is pasted in as it is, so
    // callers must pass complete JSON text.
    const std::string script = hook + " && " + hook + "(" +
                               boost::json::serialize(boost::json::value(event)) + ", " + payload_json + ");";
    webkit_web_view_evaluate_javascript(window.web_view, script.c_str(), static_cast<gssize>(script.size()),
                                        nullptr, nullptr, nullptr, nullptr, nullptr);
}

void emit_to_windows(AppCore& core, const std::string& event, const std::string& payload_json) {
    g_assert(core.on_main_thread());
    for (auto& [label, window] : core.windows) emit_to_window(*window, event, payload_json);
}

}  // namespace framework::detail
