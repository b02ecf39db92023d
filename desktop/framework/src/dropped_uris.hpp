// dropped_uris.hpp — what the URIs of a dragged text/uri-list are to the user. Internal to the
// framework.
#pragma once

#include <string>
#include <vector>

namespace framework::detail {

struct DroppedFiles {
    // Files the page can take: their local paths, also those of network locations that GIO mounts
    // locally (its FUSE mount).
    std::vector<std::string> paths;
    // Files that have no local path (sftp://, smb://, mtp:// shown by a file manager), as locations to
    // show the user: unescaped, valid UTF-8, without a password.
    std::vector<std::string> remote;

    bool any() const { return !paths.empty() || !remote.empty(); }
};

// Sorts `uris` in their order. Web addresses (http, https, and those without "//": mailto:, data:…) are
// links, not files, and are left out: a drag of a link offers no file at all.
DroppedFiles sort_dropped_uris(const std::vector<std::string>& uris);

}  // namespace framework::detail
