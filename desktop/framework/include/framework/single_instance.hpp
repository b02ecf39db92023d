// single_instance.hpp — the "single-instance" facility: the first copy owns a name on the session bus;
// a second start hands its argument list, working directory and startup notification id over to it,
// ends its own startup notification and exits with status 0.
#pragma once

#include "framework/app.hpp"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace framework {

// `startup_id`: the second copy's startup notification id (DESKTOP_STARTUP_ID, or XDG_ACTIVATION_TOKEN
// on Wayland), with which a window may be brought to the front (Window::set_focus); empty when it was
// started without one, or handed over only its arguments and directory.
using HandOverCallback =
    std::function<void(AppHandle&, std::vector<std::string> argv, std::string cwd, std::string startup_id)>;

// "org.example.app" → "org.example.app.SingleInstance"
std::string single_instance_bus_name(std::string_view identifier);
// "org.example.app.SingleInstance" → "/org/example/app/SingleInstance" ("-" becomes "_")
std::string single_instance_object_path(std::string_view bus_name);

class SingleInstance : public Facility {
  public:
    // `callback` runs on the facility's own session-bus thread, once per hand-over. Made before the
    // application is built: this copy's startup notification id is read from the environment here,
    // before GTK takes DESKTOP_STARTUP_ID out of it.
    explicit SingleInstance(HandOverCallback callback);
    ~SingleInstance() override;

    std::string_view name() const override { return "single-instance"; }
    Result<void> initialise(AppHandle& app) override;
    void clean_up() override;

    struct Bus;

  private:
    // Calls the running copy at `path` with this copy's arguments, directory and startup id.
    void hand_over(const std::string& path);

    HandOverCallback callback_;
    std::unique_ptr<Bus> bus_;
    std::string launch_startup_id_;
};

}  // namespace framework
