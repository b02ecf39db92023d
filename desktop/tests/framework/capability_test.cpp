/*
 * Pins the settings built into the application context and the rules that decide which page
 * commands are let through. Each context test builds its own context; the routing test passes its
 * grant table to route_command together with the command, the window label and the origin of the
 * call. The other tests hold the table, the settings and the glob matcher to fixed values, so a
 * deliberate change to the grants or the settings has to be made here as well.
 */
#include "framework/capability.hpp"
#include "app_context.hpp"
#include "framework/semver.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

namespace {

using framework::CommandRoute;
using framework::OriginKind;

// A plugin command needs a grant that fits its identifier, window and origin together; changing
// just one, as with "main2", a remote origin or "plugin:Dialog|open", turns Framework into
// Refused. The application's own backend_origin goes through from "other" too, although the table
// grants nothing outside "main", but is still refused to a remote origin.
TEST(Capability, MainMayCallOnlyWhatTheTableGrants) {
    auto context = app_config::build_app_context();
    ASSERT_TRUE(context.ok()) << context.error();
    // A reference into the context, which therefore has to outlive every use of the table.
    const auto& table = context.value().allowed_commands;
    const struct {
        const char* identifier;
        const char* window;
        OriginKind origin;
        CommandRoute route;
    } cases[] = {
        {"plugin:dialog|open", "main", OriginKind::Local, CommandRoute::Framework},
        {"plugin:event|listen", "main", OriginKind::Local, CommandRoute::Framework},
        {"plugin:event|unlisten", "main", OriginKind::Local, CommandRoute::Framework},
        {"plugin:dialog|save", "main", OriginKind::Local, CommandRoute::Refused},
        {"plugin:dialog|message", "main", OriginKind::Local, CommandRoute::Refused},
        {"plugin:opener|open_url", "main", OriginKind::Local, CommandRoute::Refused},
        {"plugin:opener|reveal_item_in_dir", "main", OriginKind::Local, CommandRoute::Refused},
        {"plugin:shell|spawn", "main", OriginKind::Local, CommandRoute::Refused},
        {"plugin:window|set_title", "main", OriginKind::Local, CommandRoute::Refused},
        {"plugin:dialog|open", "other", OriginKind::Local, CommandRoute::Refused},
        {"plugin:event|listen", "main2", OriginKind::Local, CommandRoute::Refused},
        {"plugin:dialog|open", "main", OriginKind::Remote, CommandRoute::Refused},
        {"backend_origin", "main", OriginKind::Local, CommandRoute::Application},
        {"backend_origin", "other", OriginKind::Local, CommandRoute::Application},
        {"backend_origin", "main", OriginKind::Remote, CommandRoute::Refused},
        {"plugin:Dialog|open", "main", OriginKind::Local, CommandRoute::Refused},
    };
    for (const auto& c : cases)
        EXPECT_EQ(framework::route_command(table, c.identifier, c.window, c.origin), c.route)
            << c.identifier << " from " << c.window;
}

TEST(Capability, TableHoldsTheNinetyThreeGrantedCommands) {
    auto context = app_config::build_app_context();
    ASSERT_TRUE(context.ok());
    const auto& table = context.value().allowed_commands;
    std::set<std::string> identifiers;
    for (const auto& grant : table) {
        identifiers.insert(grant.identifier);
        EXPECT_EQ(grant.window.text(), "main");
        EXPECT_EQ(grant.origin, OriginKind::Local);
    }
    EXPECT_EQ(table.size(), 93u);
    // The set drops repeats, so the same count as the table proves that no command is granted
    // twice.
    EXPECT_EQ(identifiers.size(), 93u);
    // The counts add up to 93, so together with the totals above they leave no room for a command
    // from another module. The zeros for opener and shell state that nothing of theirs is granted.
    const std::pair<const char*, std::size_t> per_module[] = {
        {"app", 8},   {"event", 4},   {"image", 5},   {"menu", 22},  {"path", 8},   {"resources", 1},
        {"tray", 12}, {"webview", 4}, {"window", 28}, {"dialog", 1}, {"opener", 0}, {"shell", 0},
    };
    for (const auto& [module, count] : per_module) {
        // The closing bar ends the module name, so a module whose name merely starts the same way
        // is not counted.
        const std::string prefix = "plugin:" + std::string(module) + "|";
        EXPECT_EQ(std::count_if(identifiers.begin(), identifiers.end(),
                                [&](const std::string& id) { return id.starts_with(prefix); }),
                  static_cast<std::ptrdiff_t>(count))
            << module;
    }
    // Spot checks by name, since the counts alone would not notice one command being swapped for
    // another in the same module.
    for (const char* sample : {"plugin:menu|set_as_help_menu_for_nsapp", "plugin:window|scene_identifier",
                               "plugin:tray|set_icon_with_as_template", "plugin:resources|close",
                               "plugin:webview|internal_toggle_devtools", "plugin:path|resolve_directory"})
        EXPECT_TRUE(identifiers.contains(sample)) << sample;
}

TEST(AppContext, CarriesTheApplicationsSettings) {
    auto built = app_config::build_app_context();
    ASSERT_TRUE(built.ok());
    const auto& c = built.value();
    EXPECT_EQ(c.product_name, NEMBREL_PRODUCT_NAME);
    EXPECT_EQ(c.identifier, NEMBREL_IDENTIFIER);
    EXPECT_EQ(framework::page_origin(c), "nembrel://localhost");
    EXPECT_EQ(c.bridge_object, "__nembrelShell");
    EXPECT_EQ(c.invoke_handler, "nembrelInvoke");
    EXPECT_EQ(c.keyring_handler, "nembrelKeyring");
    EXPECT_EQ(c.keyring_window, "main");
    EXPECT_EQ(c.content_security_policy.size(), 218u);
    // The configured policy has no script-src of its own; the asset tests show that directive
    // appearing when the document is served.
    EXPECT_EQ(c.content_security_policy.find("script-src"), std::string::npos);
    EXPECT_EQ(c.dev_url.host, "localhost");
    EXPECT_EQ(c.dev_url.port, 8933);
    EXPECT_EQ(c.icons.size(), 5u);
    EXPECT_EQ(c.external_programs, std::vector<std::string>{"binaries/halvex-media-backend"});
    EXPECT_EQ(c.version, NEMBREL_VERSION);
    const auto version = framework::parse_semver(NEMBREL_VERSION);
    ASSERT_TRUE(version.ok()) << version.error();
    // The package holds a parsed version, so the build's version text is parsed as well and the
    // two are compared by the version order.
    EXPECT_EQ(framework::compare_versions(c.package.version, version.value()), std::strong_ordering::equal);
    EXPECT_EQ(c.package.package_name, "halvex-nembrel-desktop");
    EXPECT_EQ(c.permission_manifests.size(), 13u);
    EXPECT_TRUE(c.assets->get("/index.html"));
}

// The pattern has to cover the whole text, and case counts. A star also matches nothing, "?" takes
// one character, and a backslash makes the next character literal. For "a*b*c" on "aXbYc" the
// stars take X and Y; "aXbY" fails because no final c is left.
TEST(GlobPattern, MatchesWholeLabels) {
    const struct {
        const char* pattern;
        const char* text;
        bool matches;
    } cases[] = {
        {"main", "main", true}, {"main", "Main", false}, {"main", "main2", false}, {"main*", "main2", true},
        {"*", "", true},        {"m?in", "moin", true},  {"a*b*c", "aXbYc", true}, {"a*b*c", "aXbY", false},
        {"\\*", "*", true},     {"\\*", "x", false},
    };
    for (const auto& c : cases) {
        auto glob = framework::GlobPattern::compile(c.pattern);
        ASSERT_TRUE(glob.ok());
        EXPECT_EQ(glob.value().matches(c.text), c.matches) << c.pattern << " ~ " << c.text;
    }
    // A backslash at the end has no character to make literal, so the pattern is refused when
    // compiled, before any matching.
    EXPECT_FALSE(framework::GlobPattern::compile("trailing\\").ok());
}

}  // namespace
