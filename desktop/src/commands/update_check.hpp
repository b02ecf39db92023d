// update_check.hpp — asks the release manifest whether a newer version than ours exists.
#pragma once
#include "framework/result.hpp"

#include <boost/json/value.hpp>

#include <chrono>
#include <string>

namespace shell {

// The version the build gives the program, the one written in the top-level project().
inline constexpr std::string_view kShellVersion = NEMBREL_VERSION;

struct UpdateInfo {
    std::string current_version;
    std::string latest_version;  // the manifest's text exactly as received
    std::string download_url;
};

// {"currentVersion": …, "latestVersion": …, "downloadUrl": …} in this member order.
boost::json::value to_json(const UpdateInfo& info);

struct UpdateCheckSettings {
    std::string manifest_url;
    std::string download_url;
    std::string current_version;
    std::string user_agent;
    // Without limits a server that accepts and never answers would hold a check for good.
    std::chrono::milliseconds connect_timeout{10'000};
    std::chrono::milliseconds total_timeout{30'000};
};

// The shell's compiled-in settings, with the manifest address taken from HALVEX_UPDATE_MANIFEST_URL
// when that is set.
UpdateCheckSettings default_update_check_settings();

// One check from scratch, blocking the calling thread: the page's answer (null or an UpdateInfo)
// or the message of the step that failed.
framework::Result<boost::json::value> run_update_check(const UpdateCheckSettings& settings);

}  // namespace shell
