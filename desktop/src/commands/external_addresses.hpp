// external_addresses.hpp — the web addresses the shell itself knows. They sit under the reserved
// domain halvex.example until the maker's own addresses are settled.
#pragma once
#include <array>
#include <string_view>

namespace shell {

inline constexpr std::string_view kMakerSiteUrl = "https://halvex.example/";
inline constexpr std::string_view kAuthorProfileUrl = "https://halvex.example/about/author";
// Also the `downloadUrl` of the update notice: a newer release is always fetched from here.
inline constexpr std::string_view kDownloadPageUrl = "https://halvex.example/download";

// The only addresses `open_external_url` opens, compared byte for byte.
inline constexpr std::array<std::string_view, 3> kAllowedExternalUrls = {kMakerSiteUrl, kAuthorProfileUrl,
                                                                         kDownloadPageUrl};

inline constexpr std::string_view kDefaultManifestUrl =
    "https://halvex.example/releases/halvex-nembrel/latest.json";
// Replaces kDefaultManifestUrl when set and not empty, so a mirror or a test server can stand in.
inline constexpr const char* kManifestUrlVariable = "HALVEX_UPDATE_MANIFEST_URL";

}  // namespace shell
