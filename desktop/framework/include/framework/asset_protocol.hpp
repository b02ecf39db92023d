// asset_protocol.hpp — how a request of the page's origin is answered from the asset table.
#pragma once

#include "framework/app_context.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace framework {

// The asset path a request names: query and fragment dropped, one trailing "/" dropped,
// percent-decoded, "index.html" when empty, with a leading "/".
std::string request_asset_path(std::string_view uri_path);

struct ServedAsset {
    std::string path;  // the entry that answered
    std::string bytes;
    std::string content_type;
    std::optional<std::string> content_security_policy;  // HTML only
};

// Tries `path`, `path` + ".html", `path` + "/index.html", then "/index.html"; nothing only when even
// the document is missing. HTML answers carry the policy assembled with the page's hashes.
std::optional<ServedAsset> serve_asset(const AssetTable& assets, std::string_view configured_csp,
                                       std::string_view path);

// The content type of a served file, from its name.
std::string content_type_of(std::string_view path);

}  // namespace framework
