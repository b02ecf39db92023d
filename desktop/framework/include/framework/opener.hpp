// opener.hpp — the "opener" facility: hands a file or an address to the desktop's default
// application, and shows a file in the file manager.
#pragma once

#include "framework/app.hpp"
#include "framework/result.hpp"

#include <filesystem>
#include <string_view>

namespace framework {

class OpenerFacility : public Facility {
  public:
    std::string_view name() const override { return "opener"; }
    Result<void> initialise(AppHandle&) override { return {}; }
};

// Starts the first desktop launcher that can be started (xdg-open, gio open, gnome-open, kde-open;
// wslview first under the Windows Subsystem for Linux) for `url_or_path`, detached in a session of
// its own with its standard streams on /dev/null. Does not wait for the launcher, so success means
// only that one started; the failure is the last attempt's system error. Blocks the calling thread
// only for the start.
Result<void> open_with_default_app(std::string_view url_or_path);

// Asks the file manager to show the file (org.freedesktop.FileManager1.ShowItems) and, when that
// fails, the desktop portal to open its folder (org.freedesktop.portal.OpenURI.OpenDirectory).
// Waits for the answers on the calling thread.
Result<void> reveal_in_file_manager(const std::filesystem::path& path);

}  // namespace framework
