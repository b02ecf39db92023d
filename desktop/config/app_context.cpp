/*
 * Assembles the framework's application context from string constants, the embedded page data and
 * two command tables. build_app_context fills the fields in turn and stops at the first URL,
 * version or window pattern that does not parse, returning a prefixed error in place of a context.
 * The core table feeds both the permission manifests and the grants, so a command added there is
 * declared, made a default and granted to the window in one edit. The facility table feeds the
 * manifests alone, and a facility's grant is written out by hand in allowed_commands.
 */
#include "app_context.hpp"

#include "generated_assets.hpp"

#include <array>
#include <string_view>
#include <vector>

namespace app_config {

namespace {

// The adjacent literals join into one string, so the space or "; " at the end of each piece keeps
// the sources and directives apart. The websocket source has the host and port of dev_url below,
// and the two must change together. There is no script-src, so scripts fall under default-src.
constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; connect-src 'self' ipc: http://ipc.localhost http://127.0.0.1:* "
    "ws://localhost:8933; "
    "img-src 'self' asset: http://asset.localhost data: blob:; style-src 'self' 'unsafe-inline'; "
    "font-src 'self' data:";

// The framework's core modules and their commands, in the form the capability resolves them.
struct ModuleCommands {
    // The bare name; the manifests put "core:" before it and the grants "plugin:".
    std::string_view module;
    std::vector<std::string_view> commands;
};

// The size is written out: a tenth entry without raising it does not compile, while a removed one
// leaves an empty module that would still get a manifest named "core:". The vectors are filled
// during static initialisation, so no other file's static initialiser may rely on this table.
const std::array<ModuleCommands, 9> kCoreModules{{
    {"app",
     {"bundle_type", "identifier", "name", "register_listener", "remove_listener",
      "supports_multiple_windows", "version", "framework_version"}},
    {"event", {"emit", "emit_to", "listen", "unlisten"}},
    {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
    {"menu",
     {"append",
      "create_default",
      "get",
      "insert",
      "is_checked",
      "is_enabled",
      "items",
      "new",
      "popup",
      "prepend",
      "remove",
      "remove_at",
      "set_accelerator",
      "set_as_app_menu",
      "set_as_help_menu_for_nsapp",
      "set_as_window_menu",
      "set_as_windows_menu_for_nsapp",
      "set_checked",
      "set_enabled",
      "set_icon",
      "set_text",
      "text"}},
    {"path",
     {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"}},
    {"resources", {"close"}},
    {"tray",
     {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template",
      "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip",
      "set_visible"}},
    {"webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
    {"window", {"activity_name",      "available_monitors", "current_monitor", "cursor_position",
                "get_all_windows",    "inner_position",     "inner_size",      "internal_toggle_maximize",
                "is_always_on_top",   "is_closable",        "is_decorated",    "is_enabled",
                "is_focused",         "is_fullscreen",      "is_maximizable",  "is_maximized",
                "is_minimizable",     "is_minimized",       "is_resizable",    "is_visible",
                "monitor_from_point", "outer_position",     "outer_size",      "primary_monitor",
                "scale_factor",       "scene_identifier",   "theme",           "title"}},
}};

// The facilities' own commands; of these the capability grants only the dialog's "open".
const std::array<ModuleCommands, 3> kFacilities{{
    {"dialog", {"open", "save", "message", "ask", "confirm"}},
    {"opener", {"open_url", "open_path", "reveal_item_in_dir"}},
    {"shell", {"spawn", "execute", "stdin_write", "kill", "open"}},
}};

std::vector<std::string> commands_of(const ModuleCommands& module) {
    return {module.commands.begin(), module.commands.end()};
}

// Gives 13 manifests: "core", whose default set names the nine module sets such as
// "core:app:default", then one per core module, then one per facility.
std::vector<framework::PermissionManifest> permission_manifests() {
    std::vector<framework::PermissionManifest> manifests;
    framework::PermissionManifest core{"core", {}, {}};
    for (const auto& module : kCoreModules)
        core.default_set.push_back("core:" + std::string(module.module) + ":default");
    manifests.push_back(std::move(core));
    for (const auto& module : kCoreModules) {
        auto commands = commands_of(module);
        // Copied before the move below empties commands; a core module's default set is its full
        // command list.
        auto defaults = commands;
        manifests.push_back({"core:" + std::string(module.module), std::move(commands), std::move(defaults)});
    }
    for (const auto& facility : kFacilities) {
        // A facility's default set grants nothing; the capability picks its permissions one by one.
        manifests.push_back({std::string(facility.module), commands_of(facility), {}});
    }
    return manifests;
}

// The capability of the window "main": the core default set and the dialog's "allow-open", resolved
// into one grant per command, local origin only.
framework::Result<std::vector<framework::CommandGrant>> allowed_commands() {
    auto main_window = framework::GlobPattern::compile("main");
    if (!main_window.ok()) return framework::fail(main_window.error());
    std::vector<framework::CommandGrant> grants;
    // grant("window", "title") adds "plugin:window|title", with no "core:" in it. Each grant holds
    // its own pattern.
    auto grant = [&](std::string_view module, std::string_view command) {
        grants.push_back({"plugin:" + std::string(module) + "|" + std::string(command), main_window.value(),
                          framework::OriginKind::Local});
    };
    // Reads the table and not the manifests, so narrowing a default set there withdraws no grant
    // here.
    for (const auto& module : kCoreModules)
        for (auto command : module.commands) grant(module.module, command);
    grant("dialog", "open");
    return grants;
}

}  // namespace

framework::Result<framework::AppContext> build_app_context() {
    framework::AppContext context;
    context.product_name = NEMBREL_PRODUCT_NAME;
    context.version = NEMBREL_VERSION;
    context.identifier = NEMBREL_IDENTIFIER;
    context.page_scheme = "nembrel";
    // With "Emit" appended, the event hook is "__nembrelShellEmit"; the page's script has to use
    // the same names.
    context.bridge_object = "__nembrelShell";
    context.invoke_handler = "nembrelInvoke";
    context.keyring_handler = "nembrelKeyring";
    // The same label as the pattern in allowed_commands; renaming the window means changing both.
    context.keyring_window = "main";
    context.content_security_policy = std::string(kContentSecurityPolicy);

    auto dev_url = framework::parse_url("http://localhost:8933/");
    if (!dev_url.ok()) return framework::fail("development URL: " + dev_url.error());
    context.dev_url = std::move(dev_url.value());
    context.frontend_dist = "../frontend/dist";
    context.icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                     "icons/icon.ico"};
    context.external_programs = {"binaries/halvex-media-backend"};
    // The table copies only spans and views, so the generated data must outlive it.
    context.assets = std::make_unique<framework::AssetTable>(embedded_assets());

    // Needs context.version set above; text that is not a semantic version fails the whole build
    // of the context.
    auto version = framework::parse_semver(context.version);
    if (!version.ok()) return framework::fail("version: " + version.error());
    context.package = {context.product_name, std::move(version.value()), "Halvex",
                       "Native desktop shell for " NEMBREL_PRODUCT_NAME, "halvex-nembrel-desktop"};
    context.default_window_icon = embedded_window_icon();
    context.permission_manifests = permission_manifests();

    auto grants = allowed_commands();
    if (!grants.ok()) return framework::fail("window pattern: " + grants.error());
    context.allowed_commands = std::move(grants.value());
    return context;
}

}  // namespace app_config
