// single_instance.hpp — the "single-instance" facility: the first copy owns a name on the session bus;
// a second start hands its argument list and working directory over to it and exits with status 0.
#pragma once

#include "framework/app.hpp"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace framework {

using HandOverCallback = std::function<void(AppHandle&, std::vector<std::string> argv, std::string cwd)>;

// "org.example.app" → "org.example.app.SingleInstance"
std::string single_instance_bus_name(std::string_view identifier);
// "org.example.app.SingleInstance" → "/org/example/app/SingleInstance" ("-" becomes "_")
std::string single_instance_object_path(std::string_view bus_name);

class SingleInstance : public Facility {
  public:
    // `callback` runs on the facility's own session-bus thread, once per hand-over.
    explicit SingleInstance(HandOverCallback callback);
    ~SingleInstance() override;

    std::string_view name() const override { return "single-instance"; }
    Result<void> initialise(AppHandle& app) override;
    void clean_up() override;

    struct Bus;

  private:
    HandOverCallback callback_;
    std::unique_ptr<Bus> bus_;
};

}  // namespace framework
