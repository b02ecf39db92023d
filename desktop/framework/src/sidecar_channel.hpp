// sidecar_channel.hpp — the channel that carries one child's events to its receiver. Internal to the
// sidecar facility.
#pragma once

#include "framework/sidecar.hpp"

#include <condition_variable>
#include <mutex>
#include <optional>
#include <utility>

namespace framework::detail {

// A channel that holds one event at a time: a sender waits until the receiver took the previous one.
struct SidecarChannel {
    std::mutex mutex;
    std::condition_variable changed;
    std::optional<SidecarEvent> slot;
    int senders = 0;
    bool receiver_gone = false;
    bool terminated = false;

    void send(SidecarEvent event) {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return !slot || receiver_gone; });
        if (receiver_gone) return;
        slot = std::move(event);
        changed.notify_all();
    }

    void sender_done() {
        std::lock_guard lock(mutex);
        --senders;
        changed.notify_all();
    }

    std::optional<SidecarEvent> recv() {
        std::unique_lock lock(mutex);
        if (terminated) return std::nullopt;
        changed.wait(lock, [&] { return slot || senders == 0; });
        if (!slot) return std::nullopt;
        SidecarEvent event = std::move(*slot);
        slot.reset();
        if (event.kind == SidecarEvent::Kind::Terminated) terminated = true;
        changed.notify_all();
        return event;
    }

    // Reader threads that have not delivered their last line yet; the end is reported after them.
    int readers = 0;

    void reader_starting() {
        std::lock_guard lock(mutex);
        ++readers;
    }

    void reader_done() {
        std::lock_guard lock(mutex);
        --readers;
        changed.notify_all();
    }

    void wait_for_readers() {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return readers == 0; });
    }

    void close_receiver() {
        std::lock_guard lock(mutex);
        receiver_gone = true;
        changed.notify_all();
    }
};

}  // namespace framework::detail
