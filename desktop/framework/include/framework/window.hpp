// window.hpp — application windows, each with one web view showing a page of the embedded assets.
// Every call may come from any thread: the GTK work runs on the main loop and the call waits for it.
#pragma once

#include "framework/app.hpp"
#include "framework/result.hpp"

#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace framework {

// A handle on a window by its label; it stays valid (and its calls fail) after the window is gone.
class Window {
  public:
    Window(std::shared_ptr<detail::AppCore> core, std::string label)
        : core_(std::move(core)), label_(std::move(label)) {}

    const std::string& label() const { return label_; }
    Result<void> unminimize() const;
    Result<void> show() const;
    // Brings the window to the front and gives it the input focus. `startup_id`, the startup
    // notification id (or Wayland activation token) of the launch that asks for it, lets it past
    // focus-stealing prevention.
    Result<void> set_focus(std::string startup_id = {}) const;
    // Moves the window to the middle of the monitor it is on.
    Result<void> center() const;

  private:
    std::shared_ptr<detail::AppCore> core_;
    std::string label_;
};

class WindowBuilder {
  public:
    // `app_page` is a path of the embedded page ("index.html").
    WindowBuilder(AppHandle app, std::string label, std::string app_page);

    WindowBuilder& title(std::string title);
    WindowBuilder& inner_size(int width, int height);
    WindowBuilder& min_inner_size(int width, int height);
    // Builds and shows the window on the main loop and waits for it; its web view shows in it once the
    // page's load has finished. Fails when the label is taken or the main loop has gone.
    Result<Window> build();

  private:
    AppHandle app_;
    std::string label_;
    std::string app_page_;
    std::string title_;
    std::pair<int, int> inner_size_{800, 600};
    std::optional<std::pair<int, int>> min_inner_size_;
};

}  // namespace framework
