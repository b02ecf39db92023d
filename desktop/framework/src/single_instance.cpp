#include "framework/single_instance.hpp"

#include <gdk/gdk.h>
#include <gio/gio.h>
#include <unistd.h>

#include <fstream>
#include <future>
#include <iterator>
#include <thread>

namespace framework {

namespace {

constexpr const char* kInterface = "org.SingleInstance.DBus";
// ExecuteCallbackWithStartupId is ExecuteCallback with the caller's startup notification id: a copy that
// has one sends it there, and falls back to ExecuteCallback when the running copy does not know it.
constexpr const char* kIntrospection = R"(<node>
  <interface name="org.SingleInstance.DBus">
    <method name="ExecuteCallback">
      <arg type="as" name="argv" direction="in"/>
      <arg type="s" name="cwd" direction="in"/>
    </method>
    <method name="ExecuteCallbackWithStartupId">
      <arg type="as" name="argv" direction="in"/>
      <arg type="s" name="cwd" direction="in"/>
      <arg type="s" name="startup_id" direction="in"/>
    </method>
  </interface>
</node>)";
constexpr int kHandOverTimeoutMs = 5000;

// The request-name answers of the bus.
constexpr guint32 kPrimaryOwner = 1;
constexpr guint32 kAlreadyOwner = 4;

std::vector<std::string> own_arguments() {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    const std::string all{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::vector<std::string> argv;
    std::size_t start = 0;
    while (start < all.size()) {
        const std::size_t end = all.find('\0', start);
        argv.push_back(all.substr(start, end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return argv;
}

// Empty when it cannot be read or is not UTF-8.
std::string own_working_directory() {
    g_autofree char* cwd = g_get_current_dir();
    return cwd && g_utf8_validate(cwd, -1, nullptr) ? cwd : "";
}

// The id of the launch that started this copy: on Wayland its activation token, else the X11 startup
// notification id. Empty when there is none or it is not UTF-8 (a bus string must be).
std::string launch_startup_id() {
    for (const char* name : {"XDG_ACTIVATION_TOKEN", "DESKTOP_STARTUP_ID"}) {
        const char* id = g_getenv(name);
        if (id && *id && g_utf8_validate(id, -1, nullptr)) return id;
    }
    return "";
}

}  // namespace

std::string single_instance_bus_name(std::string_view identifier) {
    return std::string(identifier) + ".SingleInstance";
}

std::string single_instance_object_path(std::string_view bus_name) {
    std::string path = std::string("/").append(bus_name);
    for (char& c : path) {
        if (c == '.') c = '/';
        if (c == '-') c = '_';
    }
    return path;
}

struct SingleInstance::Bus {
    std::thread thread;
    GMainContext* context = nullptr;
    GMainLoop* loop = nullptr;
    GDBusConnection* connection = nullptr;
    guint registration = 0;
    std::string name;
    std::optional<AppHandle> app;
    HandOverCallback* callback = nullptr;
};

SingleInstance::SingleInstance(HandOverCallback callback)
    : callback_(std::move(callback)), launch_startup_id_(launch_startup_id()) {}

SingleInstance::~SingleInstance() = default;

namespace {

enum class Claim { Owner, TakenByOther, Unavailable };

void on_method_call(GDBusConnection*, const char*, const char*, const char*, const char* method,
                    GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    auto& bus = *static_cast<SingleInstance::Bus*>(data);
    const std::string_view name(method);
    const bool plain = name == "ExecuteCallback" && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ass)"));
    const bool with_id =
        name == "ExecuteCallbackWithStartupId" && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(asss)"));
    if (!plain && !with_id) {
        g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod",
                                                   "unknown method");
        return;
    }
    g_autofree const char** strings = nullptr;
    const char* cwd = nullptr;
    const char* startup_id = nullptr;
    g_autoptr(GVariant) list = nullptr;
    if (with_id)
        g_variant_get(parameters, "(@as&s&s)", &list, &cwd, &startup_id);
    else
        g_variant_get(parameters, "(@as&s)", &list, &cwd);
    std::vector<std::string> argv;
    strings = g_variant_get_strv(list, nullptr);
    for (const char** s = strings; s && *s; ++s) argv.emplace_back(*s);
    g_dbus_method_invocation_return_value(invocation, nullptr);
    if (bus.callback && *bus.callback && bus.app)
        (*bus.callback)(*bus.app, std::move(argv), cwd ? cwd : "", startup_id ? startup_id : "");
}

}  // namespace

Result<void> SingleInstance::initialise(AppHandle& app) {
    bus_ = std::make_unique<Bus>();
    bus_->name = single_instance_bus_name(app.context().identifier);
    bus_->app = app;
    bus_->callback = &callback_;
    const std::string path = single_instance_object_path(bus_->name);

    std::promise<Claim> claimed;
    auto claim = claimed.get_future();
    Bus* bus = bus_.get();
    // The bus thread serves ExecuteCallback on its own main context, so hand-overs never wait for the UI.
    bus->thread = std::thread([bus, path, &claimed] {
        bus->context = g_main_context_new();
        g_main_context_push_thread_default(bus->context);
        bus->loop = g_main_loop_new(bus->context, FALSE);
        g_autoptr(GError) error = nullptr;
        bus->connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
        Claim outcome = Claim::Unavailable;
        if (bus->connection) {
            g_autoptr(GDBusNodeInfo) node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
            static const GDBusInterfaceVTable vtable{on_method_call, nullptr, nullptr, {}};
            bus->registration = g_dbus_connection_register_object(
                bus->connection, path.c_str(), g_dbus_node_info_lookup_interface(node, kInterface), &vtable,
                bus, nullptr, nullptr);
            g_autoptr(GVariant) reply = g_dbus_connection_call_sync(
                bus->connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                "RequestName", g_variant_new("(su)", bus->name.c_str(), 4u /* do not queue */),
                G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
            guint32 answer = 0;
            if (reply) g_variant_get(reply, "(u)", &answer);
            outcome = answer == kPrimaryOwner || answer == kAlreadyOwner ? Claim::Owner
                      : reply                                            ? Claim::TakenByOther
                                                                         : Claim::Unavailable;
            if (outcome != Claim::Owner && bus->registration) {
                g_dbus_connection_unregister_object(bus->connection, bus->registration);
                bus->registration = 0;
            }
        }
        const bool serve = outcome == Claim::Owner;
        claimed.set_value(outcome);
        if (serve) g_main_loop_run(bus->loop);
        g_main_context_pop_thread_default(bus->context);
    });
    const Claim outcome = claim.get();
    if (outcome == Claim::Owner) return {};
    bus_->thread.join();
    if (outcome == Claim::Unavailable) return {};  // no bus to hand over on: this copy runs on its own

    // Another copy runs: give it our arguments, working directory and startup id, whatever it answers,
    // end this launch's startup notification (the launcher's busy cursor) and leave.
    hand_over(path);
    if (!launch_startup_id_.empty()) {
        gdk_notify_startup_complete_with_id(launch_startup_id_.c_str());
        // The exit follows at once: the message must have reached the display server before it.
        if (GdkDisplay* display = gdk_display_get_default()) gdk_display_sync(display);
    }
    app.exit(0);
    return {};
}

void SingleInstance::hand_over(const std::string& path) {
    const std::vector<std::string> arguments = own_arguments();
    const std::string cwd = own_working_directory();
    // False when the running copy does not know `method`; any other outcome is ignored.
    const auto call = [&](const char* method, bool with_id) {
        g_autoptr(GVariantBuilder) argv = g_variant_builder_new(G_VARIANT_TYPE("as"));
        for (const auto& argument : arguments) g_variant_builder_add(argv, "s", argument.c_str());
        GVariant* parameters = with_id
                                   ? g_variant_new("(asss)", argv, cwd.c_str(), launch_startup_id_.c_str())
                                   : g_variant_new("(ass)", argv, cwd.c_str());
        g_autoptr(GError) error = nullptr;
        [[maybe_unused]] g_autoptr(GVariant) ignored = g_dbus_connection_call_sync(
            bus_->connection, bus_->name.c_str(), path.c_str(), kInterface, method, parameters, nullptr,
            G_DBUS_CALL_FLAGS_NONE, kHandOverTimeoutMs, nullptr, &error);
        return !g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD);
    };
    // A running copy of an earlier version knows only ExecuteCallback.
    if (launch_startup_id_.empty() || !call("ExecuteCallbackWithStartupId", true))
        call("ExecuteCallback", false);
}

void SingleInstance::clean_up() {
    if (!bus_ || !bus_->connection) return;
    if (bus_->registration) {
        [[maybe_unused]] g_autoptr(GVariant) released = g_dbus_connection_call_sync(
            bus_->connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            "ReleaseName", g_variant_new("(s)", bus_->name.c_str()), G_VARIANT_TYPE("(u)"),
            G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
        // Quit from the bus thread's own context: a quit that came before the loop had started would be
        // lost, as starting it marks it running again.
        g_main_context_invoke(
            bus_->context,
            [](gpointer loop) -> gboolean {
                g_main_loop_quit(static_cast<GMainLoop*>(loop));
                return G_SOURCE_REMOVE;
            },
            bus_->loop);
        if (bus_->thread.joinable() && bus_->thread.get_id() != std::this_thread::get_id())
            bus_->thread.join();
    }
    g_dbus_connection_flush_sync(bus_->connection, nullptr, nullptr);
}

}  // namespace framework
