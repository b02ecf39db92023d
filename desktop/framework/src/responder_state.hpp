// responder_state.hpp — the one-time answer behind a Responder. Internal to the framework.
#pragma once

#include <atomic>
#include <functional>
#include <string>

namespace framework::detail {

struct ResponderState {
    // Gets ok and the answer as JSON text (the value, or the failure string); called at most once.
    std::function<void(bool ok, std::string json)> deliver;
    std::atomic<bool> answered{false};
    // Said to the page when the last copy of the responder goes without an answer.
    std::string unanswered_text;

    ~ResponderState() {
        if (!answered.load() && deliver) deliver(false, unanswered_text);
    }

    void answer(bool ok, std::string json) {
        if (answered.exchange(true)) return;
        deliver(ok, std::move(json));
    }
};

}  // namespace framework::detail
