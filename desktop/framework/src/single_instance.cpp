#include "framework/single_instance.hpp"

#include <gio/gio.h>
#include <unistd.h>

#include <fstream>
#include <future>
#include <iterator>
#include <thread>

namespace framework {

namespace {

constexpr const char* kInterface = "org.SingleInstance.DBus";
constexpr const char* kIntrospection = R"(<node>
  <interface name="org.SingleInstance.DBus">
    <method name="ExecuteCallback">
      <arg type="as" name="argv" direction="in"/>
      <arg type="s" name="cwd" direction="in"/>
    </method>
  </interface>
</node>)";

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

SingleInstance::SingleInstance(HandOverCallback callback) : callback_(std::move(callback)) {}

SingleInstance::~SingleInstance() = default;

namespace {

enum class Claim { Owner, TakenByOther, Unavailable };

void on_method_call(GDBusConnection*, const char*, const char*, const char*, const char* method,
                    GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    auto& bus = *static_cast<SingleInstance::Bus*>(data);
    if (std::string_view(method) != "ExecuteCallback" ||
        !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ass)"))) {
        g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod",
                                                   "unknown method");
        return;
    }
    g_autofree const char** strings = nullptr;
    const char* cwd = nullptr;
    g_autoptr(GVariant) list = nullptr;
    g_variant_get(parameters, "(@as&s)", &list, &cwd);
    std::vector<std::string> argv;
    strings = g_variant_get_strv(list, nullptr);
    for (const char** s = strings; s && *s; ++s) argv.emplace_back(*s);
    g_dbus_method_invocation_return_value(invocation, nullptr);
    if (bus.callback && *bus.callback && bus.app) (*bus.callback)(*bus.app, std::move(argv), cwd ? cwd : "");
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

    // Another copy runs: give it our arguments and working directory, whatever it answers, and leave.
    g_autoptr(GVariantBuilder) argv = g_variant_builder_new(G_VARIANT_TYPE("as"));
    for (const auto& argument : own_arguments()) g_variant_builder_add(argv, "s", argument.c_str());
    [[maybe_unused]] g_autoptr(GVariant) ignored = g_dbus_connection_call_sync(
        bus_->connection, bus_->name.c_str(), path.c_str(), kInterface, "ExecuteCallback",
        g_variant_new("(ass)", argv, own_working_directory().c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000,
        nullptr, nullptr);
    app.exit(0);
    return {};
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
