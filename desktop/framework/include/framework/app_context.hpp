// app_context.hpp — the compiled-in description of the application that the framework is built from:
// identity, security policy, bundle and package data, the embedded page and the page's capability.
#pragma once

#include "framework/glob.hpp"
#include "framework/result.hpp"
#include "framework/semver.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace framework {

class AppHandle;

// One embedded file as the generator stored it: its URL path and its Brotli stream.
struct StoredAsset {
    std::string_view path;
    std::span<const std::uint8_t> stored;
};

// The inline-script hashes of one HTML page.
struct PageScriptHashes {
    std::string_view html_path;
    std::span<const std::string_view> hashes;
};

// Constant data emitted by the asset generator at build time.
struct AssetData {
    std::span<const StoredAsset> entries;
    // Perfect-hash slots: asset_slot(path, seed, slots.size()) gives an index into `entries`, or -1.
    std::span<const std::int32_t> slots;
    std::uint64_t seed = 0;
    std::span<const std::string_view> script_hashes;
    std::span<const PageScriptHashes> inline_script_hashes;
};

// The embedded page. Lookups decompress into a new buffer each time: no cache, no lock.
class AssetTable {
  public:
    explicit AssetTable(const AssetData& data) : data_(data) {}

    // The application's set-up hook; the embedded table needs nothing.
    void setup(AppHandle&) {}
    // The plain bytes of the asset at exactly `path` (letter case counts), or nothing when there is no
    // such asset or its stream does not decompress.
    std::optional<std::string> get(std::string_view path) const;
    // Every entry as (path, stored bytes), in no particular order.
    std::vector<std::pair<std::string_view, std::span<const std::uint8_t>>> entries() const;
    // The policy sources for one HTML page: the script hashes, then that page's inline-script hashes.
    std::vector<std::string> csp_hashes(std::string_view html_path) const;

  private:
    AssetData data_;
};

struct PackageInfo {
    std::string name;
    SemVer version;
    std::string authors;
    std::string description;
    std::string package_name;
};

// A URL taken apart once, at context build time.
struct ParsedUrl {
    std::string text;
    std::string scheme;
    std::string host;
    std::uint16_t port = 0;
    std::string path;
};

Result<ParsedUrl> parse_url(std::string_view text);

// A module's or facility's permissions: its name, its commands, and what its default set grants
// (commands of its own, or other permission sets by name).
struct PermissionManifest {
    std::string name;
    std::vector<std::string> commands;
    std::vector<std::string> default_set;
};

// Where a call comes from: the page's own origin, or anywhere else.
enum class OriginKind { Local, Remote };

// One grant of the allowed-command table.
struct CommandGrant {
    std::string identifier;  // "plugin:" module "|" command
    GlobPattern window;
    OriginKind origin = OriginKind::Local;
};

inline constexpr std::size_t kWindowIconSide = 32;
using WindowIcon = std::array<std::uint8_t, kWindowIconSide * kWindowIconSide * 4>;

struct AppContext {
    // Also the name of the installed resources' folder (see resolve_resource_dir).
    std::string product_name;
    std::string version;
    std::string identifier;
    // The page's origin is page_origin(): this scheme with the host localhost.
    std::string page_scheme;
    // The page's script interface: the object on its window (beside it, with "Emit" appended, the hook
    // through which events reach the page) and the script message handlers of its command calls and of
    // its keyring calls.
    std::string bridge_object;
    std::string invoke_handler;
    std::string keyring_handler;
    // The label of the one window whose page may use the keyring.
    std::string keyring_window;
    std::string content_security_policy;
    ParsedUrl dev_url;
    std::string frontend_dist;
    std::vector<std::string> icons;
    std::vector<std::string> external_programs;
    std::unique_ptr<AssetTable> assets;
    PackageInfo package;
    WindowIcon default_window_icon{};
    std::vector<PermissionManifest> permission_manifests;
    std::vector<CommandGrant> allowed_commands;
};

// "<page_scheme>://localhost"
std::string page_origin(const AppContext& context);

}  // namespace framework
