/*
 * Checks three small parts of the framework that need no running application: a registry holding
 * one value per type, the parsers for calls a page sends to the shell, and the bus names of the
 * single-instance facility. The parser tests feed JSON texts with the expected token and compare
 * either the fields kept or the exact refusal.
 */
#include "framework/state.hpp"
#include "framework/bridge_message.hpp"
#include "framework/single_instance.hpp"

#include <gtest/gtest.h>

namespace shell {
// The type sits in a namespace so that the death test can show that the report names it without
// its qualifier.
struct BackendProcess {
    int pid;
};
}  // namespace shell

namespace {

TEST(StateRegistry, FirstRegistrationWins) {
    framework::StateRegistry state;
    EXPECT_EQ(state.try_get<int>(), nullptr);
    EXPECT_TRUE(state.manage(7));
    // The refused 8 must leave the 7 in place, and a string can still be registered because each
    // type has its own slot.
    EXPECT_FALSE(state.manage(8));
    EXPECT_EQ(state.get<int>(), 7);
    EXPECT_TRUE(state.manage(std::string("text")));
    EXPECT_EQ(state.get<std::string>(), "text");
}

TEST(StateRegistryDeathTest, UnregisteredTypeIsReportedByName) {
    framework::StateRegistry state;
    // A missing type ends the process, so the statement runs in a child process and its error
    // output is matched; try_get is the way to ask without that risk.
    EXPECT_DEATH(state.get<shell::BackendProcess>(), "state not managed: BackendProcess");
}

TEST(BridgeMessage, MalformedCallsFailWithTheirFault) {
    const std::string token = "t0k";
    // The rows follow the order of the checks: token first, then command, then arguments. Text
    // that is not JSON, or not an object, yields no token and so gets the same refusal as a wrong
    // one. An empty or non-text command counts as none.
    const struct {
        const char* json;
        const char* error;
    } failures[] = {
        {"not json", "this page's origin may not call the shell"},
        {"[]", "this page's origin may not call the shell"},
        {R"({"command":"echo"})", "this page's origin may not call the shell"},
        {R"({"token":"other","command":"echo"})", "this page's origin may not call the shell"},
        {R"({"token":"t0k"})", "the call names no command"},
        {R"({"token":"t0k","command":""})", "the call names no command"},
        {R"({"token":"t0k","command":7})", "the call names no command"},
        {R"({"token":"t0k","command":"echo","args":[1]})", "the arguments of echo are not an object"},
        {R"({"token":"t0k","command":"echo","args":"x"})", "the arguments of echo are not an object"},
    };
    for (const auto& f : failures) {
        auto call = framework::parse_bridge_call(f.json, token);
        ASSERT_FALSE(call.ok()) << f.json;
        EXPECT_EQ(call.error(), f.error) << f.json;
    }
    auto call = framework::parse_bridge_call(R"({"token":"t0k","command":"echo","args":{"a":1}})", token);
    ASSERT_TRUE(call.ok());
    EXPECT_EQ(call.value().command, "echo");
    EXPECT_EQ(call.value().args.at("a").as_int64(), 1);
    // Arguments may be left out altogether; only a value that is present and not an object is
    // refused.
    EXPECT_TRUE(framework::parse_bridge_call(R"({"token":"t0k","command":"echo"})", token).ok());
}

TEST(BridgeMessage, KeyringCallsAndTheirFaults) {
    auto store = framework::parse_keyring_call(R"({"token":"k","op":"store","key":"sk-1"})", "k");
    ASSERT_TRUE(store.ok());
    EXPECT_EQ(store.value().key, "sk-1");
    EXPECT_TRUE(framework::parse_keyring_call(R"({"token":"k","op":"load"})", "k").ok());
    // A store needs its key as text, so the number 5 is refused.
    auto keyless = framework::parse_keyring_call(R"({"token":"k","op":"store","key":5})", "k");
    ASSERT_FALSE(keyless.ok());
    EXPECT_EQ(keyless.error().find("sk-"), std::string::npos);
    // An unknown operation fails even with the right token, and the next line shows a known one
    // failing without it.
    EXPECT_FALSE(framework::parse_keyring_call(R"({"token":"k","op":"drop"})", "k").ok());
    EXPECT_FALSE(framework::parse_keyring_call(R"({"op":"load"})", "k").ok());
}

TEST(SingleInstance, NamesDeriveFromTheIdentifier) {
    const std::string bus = framework::single_instance_bus_name("com.halvex.nembrel");
    EXPECT_EQ(bus, "com.halvex.nembrel.SingleInstance");
    EXPECT_EQ(framework::single_instance_object_path(bus), "/com/halvex/nembrel/SingleInstance");
    // Dots become slashes and the hyphen becomes an underscore, because a D-Bus object path allows
    // only letters, digits and underscores between its slashes, while a bus name may contain
    // hyphens.
    EXPECT_EQ(framework::single_instance_object_path("org.my-app.SingleInstance"),
              "/org/my_app/SingleInstance");
}

}  // namespace
