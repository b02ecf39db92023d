/*
 * Looks up the page's call by name in a fixed table and runs the matching handler, which answers
 * through the call's responder. What the page sends is checked before it is acted on: addresses
 * against a fixed list, output paths through resolve_output_file. The two output-file commands
 * share one routine and differ in their action and the wording of a failure. The update check is
 * the one command that hands its work to a spawned task.
 */
#include "commands/page_commands.hpp"

#include "backend/backend_launch.hpp"
#include "commands/external_addresses.hpp"
#include "commands/media_file_details.hpp"
#include "commands/output_files.hpp"
#include "commands/update_check.hpp"
#include "framework/opener.hpp"
#include "framework/runtime.hpp"
#include "framework/utf8_text.hpp"

#include <fmt/format.h>
#include <boost/json/array.hpp>

#include <algorithm>
#include <array>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace shell {
namespace {

void backend_origin(framework::Invoke& call) {
    const auto* origin = call.app.state().try_get<BackendOrigin>();
    if (!origin) {
        call.responder.reject("state not managed for field `config` on command `backend_origin`");
        return;
    }
    call.responder.resolve(boost::json::string(origin->text));
}

void open_external_url(framework::Invoke& call) {
    const auto url = call.arg<std::string>("url");
    if (!url) return;
    // Compared as sent: a normalised address could be steered to something we never meant to open.
    if (std::find(kAllowedExternalUrls.begin(), kAllowedExternalUrls.end(), *url) ==
        kAllowedExternalUrls.end()) {
        call.responder.reject("External URL is not allowed");
        return;
    }
    if (auto opened = framework::open_with_default_app(*url); !opened) {
        call.responder.reject("Cannot open external URL: " + opened.error());
        return;
    }
    call.responder.resolve(nullptr);
}

// The output-file commands: resolve the page's path to one of our outputs, run `action` on it, and
// answer "<verb> <file>: <why>" when the desktop refuses.
template <typename Action>
void act_on_output_file(framework::Invoke& call, std::string_view verb, Action action) {
    const auto path = call.arg<std::string>("path");
    if (!path) return;
    const auto file = resolve_output_file(*path);
    if (!file) {
        call.responder.reject(file.error());
        return;
    }
    // The action gets the canonical path, not the page's text, so any links in that text are
    // already resolved and a failure names the real file.
    if (auto done = action(file.value()); !done) {
        call.responder.reject(
            fmt::format("{} {}: {}", verb, framework::path_text(file.value()), done.error()));
        return;
    }
    call.responder.resolve(nullptr);
}

void open_output_file(framework::Invoke& call) {
    act_on_output_file(call, "Cannot open", [](const std::filesystem::path& file) {
        return framework::open_with_default_app(file.native());
    });
}

void reveal_output_file(framework::Invoke& call) {
    act_on_output_file(call, "Cannot show", framework::reveal_in_file_manager);
}

void media_file_details(framework::Invoke& call) {
    const auto paths = call.arg<std::vector<std::string>>("paths");
    if (!paths) return;
    boost::json::array records;
    records.reserve(paths->size());
    // Records keep the order of the paths. The first path that cannot be read rejects the whole
    // call and drops the records built so far; an empty list answers with an empty array.
    for (const auto& path : *paths) {
        const auto details = read_media_file_details(path);
        if (!details) {
            call.responder.reject(details.error());
            return;
        }
        records.push_back(to_json(details.value()));
    }
    call.responder.resolve(std::move(records));
}

void check_for_update(framework::Invoke& call) {
    // The task holds its own copy of the responder and nothing else of the call, because `call` is
    // a reference that may be gone by the time a worker runs this.
    call.app.runtime().spawn([responder = call.responder] {
        auto answer = run_update_check(default_update_check_settings());
        if (answer) {
            responder.resolve(std::move(answer).value());
        } else {
            responder.reject(answer.error());
        }
    });
}

struct Command {
    std::string_view name;
    void (*run)(framework::Invoke&);
};

// The count must match the rows: too small does not compile, while too large leaves a row with an
// empty name and a null function, which an empty command name would match and call.
constexpr std::array<Command, 6> kCommands = {{
    {"backend_origin", &backend_origin},
    {"open_external_url", &open_external_url},
    {"open_output_file", &open_output_file},
    {"reveal_output_file", &reveal_output_file},
    {"media_file_details", &media_file_details},
    {"check_for_update", &check_for_update},
}};

}  // namespace

bool dispatch_command(framework::Invoke& call) {
    for (const auto& command : kCommands) {
        if (call.command == command.name) {
            // True means the name was known, not that the command succeeded; a rejected call
            // returns true as well.
            command.run(call);
            return true;
        }
    }
    return false;
}

}  // namespace shell
