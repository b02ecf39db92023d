// Stopping the backend record's child: a real child started through the sidecar facility beside this
// test program (a copy of cat, which runs until it is killed or its standard input closes).
#include "backend/backend_process.hpp"

#include <gtest/gtest.h>

#include <optional>

#include "framework/sidecar.hpp"

namespace {

framework::TerminatedPayload wait_for_end(framework::SidecarEvents& events) {
    while (std::optional<framework::SidecarEvent> event = events.recv()) {
        if (event->kind == framework::SidecarEvent::Kind::Terminated) return event->terminated;
    }
    ADD_FAILURE() << "the channel closed without the child's end";
    return {};
}

TEST(BackendProcess, StopMarksStoppingKillsTheChildOnceAndLaterCallsOnlyMarkAgain) {
    auto command = framework::SidecarCommand::build(framework::AppHandle(nullptr), "waiting_child");
    ASSERT_TRUE(command.ok()) << command.error();
    auto started = command.value().spawn();
    ASSERT_TRUE(started.ok()) << started.error();
    auto [events, child] = std::move(started).value();

    const shell::BackendProcess backend(std::move(child));
    EXPECT_FALSE(backend.stopping());
    shell::stop_backend(backend);
    EXPECT_TRUE(backend.stopping());

    // Killed, not ended by its closed input: the kill went out before the pipe was closed.
    const framework::TerminatedPayload end = wait_for_end(events);
    EXPECT_EQ(end.signal, std::optional<int>(9));
    EXPECT_EQ(end.code, std::nullopt);

    // The child is gone and collected: a later stop has nothing to kill and raises nothing.
    shell::stop_backend(backend);
    EXPECT_TRUE(backend.stopping());
}

}  // namespace
