// dialog.hpp — the "dialog" facility: the page's native file-open dialog (plugin:dialog|open) and
// message dialogs for native code.
#pragma once

#include "framework/app.hpp"

#include <functional>
#include <string>

namespace framework {

enum class MessageKind { Info, Warning, Error };
enum class MessageButtons { Ok, OkCancel, YesNo };

struct MessageDialog {
    std::string title;
    std::string message;
    MessageKind kind = MessageKind::Info;
    MessageButtons buttons = MessageButtons::Ok;
};

// Shows a modal message dialog from the main loop and returns at once; `on_closed` runs on a thread of
// its own once the user has closed it. Any thread.
void show_message_dialog(const AppHandle& app, MessageDialog dialog, std::function<void()> on_closed);

class DialogFacility : public Facility {
  public:
    std::string_view name() const override { return "dialog"; }
    Result<void> initialise(AppHandle& app) override;
};

}  // namespace framework
