/*
 * Starts real child processes through the sidecar command and checks what comes back on their
 * event channel. Most tests pick the child's behaviour with an environment variable, spawn it,
 * then drain the channel until it closes and compare the collected events. The child's end must be
 * the last event, which is why the tests look at the back of the list for an exit code or a
 * signal. The remaining tests cover a program that does not exist and the printed form of an end.
 */
#include "framework/sidecar.hpp"
#include "framework/app_core.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

namespace {

using Kind = framework::SidecarEvent::Kind;

framework::AppHandle test_app() {
    return framework::AppHandle(std::make_shared<framework::detail::AppCore>());
}

// The mode travels as an environment variable, so a test can add further variables to the returned
// command before it spawns.
framework::SidecarCommand child_command(const char* mode) {
    auto command = framework::SidecarCommand::build(test_app(), "nembrel_sidecar_child");
    EXPECT_TRUE(command.ok());
    command.value().env("SIDECAR_MODE", mode);
    return command.value();
}

// Blocks until the channel closes, so it returns only for a child that ends by itself or has been
// killed.
std::vector<framework::SidecarEvent> all_events(framework::SidecarEvents& events) {
    std::vector<framework::SidecarEvent> out;
    while (auto event = events.recv()) out.push_back(std::move(*event));
    return out;
}

TEST(Sidecar, DeliversLinesOfBothStreamsThenTheEnd) {
    auto started = child_command("lines").spawn();
    ASSERT_TRUE(started.ok()) << started.error();
    auto events = all_events(started.value().first);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().kind, Kind::Terminated);
    EXPECT_EQ(events.back().terminated.code, 3);
    EXPECT_FALSE(events.back().terminated.signal);
    std::vector<std::string> out, err;
    // Lines are sorted by stream before comparing, because the order between the two streams is
    // not part of the check.
    for (const auto& e : events) {
        if (e.kind == Kind::Stdout) out.push_back(e.bytes);
        if (e.kind == Kind::Stderr) err.push_back(e.bytes);
        EXPECT_NE(e.kind, Kind::Error) << e.bytes;
    }
    // A carriage return ends a line just as a newline does, endings stay in the bytes, and an
    // unended tail is still delivered when the stream closes.
    EXPECT_EQ(out, (std::vector<std::string>{"out one\n", "out two\r", "tail without ending"}));
    EXPECT_EQ(err, std::vector<std::string>{"err one\n"});
    // A drained channel keeps answering with nothing instead of blocking.
    EXPECT_FALSE(started.value().first.recv());
}

TEST(Sidecar, PassesTheEnvironmentOverTheInheritedOne) {
    auto command = child_command("env");
    // The later value for the same name wins, and HOME, which is never set here, must still reach
    // the child from this process.
    command.env("SIDECAR_VALUE", "first").env("SIDECAR_VALUE", "second");
    auto started = command.spawn();
    ASSERT_TRUE(started.ok());
    auto events = all_events(started.value().first);
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events[0].bytes, "second|home\n");
}

TEST(Sidecar, ChildInheritsNoOtherDescriptor) {
    const int leaked = ::open("/dev/null", O_RDONLY);  // deliberately without O_CLOEXEC
    ASSERT_GE(leaked, 0);
    // The descriptor has to stay open across the spawn, or the child would have nothing to inherit
    // and the test would prove nothing.
    auto started = child_command("fds").spawn();
    ::close(leaked);
    ASSERT_TRUE(started.ok());
    auto events = all_events(started.value().first);
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events[0].bytes, "0\n");
}

TEST(Sidecar, KillEndsTheChildWithSigkill) {
    auto started = child_command("wait").spawn();
    ASSERT_TRUE(started.ok());
    auto& [events, child] = started.value();
    // Waiting for this line proves that the child is running its own code before the kill. It
    // would otherwise stay in its read or its pause, so only a signal ends it.
    auto first = events.recv();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->bytes, "waiting\n");
    EXPECT_TRUE(child.kill().ok());
    auto rest = all_events(events);
    ASSERT_FALSE(rest.empty());
    EXPECT_EQ(rest.back().kind, Kind::Terminated);
    EXPECT_EQ(rest.back().terminated.signal, SIGKILL);
    // An end by signal carries no exit code; the two fields exclude each other here.
    EXPECT_FALSE(rest.back().terminated.code);
    // Once collected, a second kill sends nothing to a pid that may be someone else's now.
    EXPECT_TRUE(child.kill().ok());
}

TEST(Sidecar, MissingProgramFailsWithTheSystemReason) {
    // Building the command succeeds even for a missing program; the fault appears only at the
    // spawn.
    auto command = framework::SidecarCommand::build(test_app(), "no-such-sidecar");
    ASSERT_TRUE(command.ok());
    auto started = command.value().spawn();
    ASSERT_FALSE(started.ok());
    EXPECT_EQ(started.error(), "No such file or directory (os error 2)");
}

TEST(Sidecar, DebugTextNamesBothFields) {
    EXPECT_EQ(framework::debug_text({1, std::nullopt}), "TerminatedPayload { code: 1, signal: absent }");
    EXPECT_EQ(framework::debug_text({std::nullopt, 9}), "TerminatedPayload { code: absent, signal: 9 }");
    EXPECT_EQ(framework::debug_text({-2, std::nullopt}), "TerminatedPayload { code: -2, signal: absent }");
}

}  // namespace
