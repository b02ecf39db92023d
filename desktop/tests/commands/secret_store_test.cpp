// The page's key in a real Secret Service: gnome-keyring-daemon on the test's own session bus
// (run_gui_test --keyring), and a bus on which no Secret Service exists or can be started.
#include "commands/secret_service_store.hpp"

#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include <chrono>
#include <future>
#include <optional>
#include <string>

using namespace std::chrono_literals;

namespace {

// Exercises an asynchronous key store against a real keyring. The store answers through callbacks,
// and the helpers below turn each call into a blocking one with a promise, so most tests read as
// plain sequences. The keyring is shared by the tests and outlives each store object, so a test
// that stores keys clears them before the next relies on an empty one. Locking the keyring cannot
// be undone here, which fixes that test's place after the others that use it.
constexpr const char* kApplicationId = "com.halvex.nembrel";

// This thread blocks until the callback runs, so the store has to deliver it from another thread.
// The callback must come exactly once, as a second set_value would throw. After 30 seconds the
// check fails, but get still waits, so the promise is not destroyed under a callback that comes
// late.
framework::Result<std::optional<std::string>> load(shell::SecretServiceStore& store) {
    std::promise<framework::Result<std::optional<std::string>>> done;
    auto answer = done.get_future();
    store.load(
        [&](framework::Result<std::optional<std::string>> result) { done.set_value(std::move(result)); });
    EXPECT_EQ(answer.wait_for(30s), std::future_status::ready);
    return answer.get();
}

framework::Result<void> store_key(shell::SecretServiceStore& store, std::string key) {
    std::promise<framework::Result<void>> done;
    auto answer = done.get_future();
    store.store(std::move(key), [&](framework::Result<void> result) { done.set_value(std::move(result)); });
    EXPECT_EQ(answer.wait_for(30s), std::future_status::ready);
    return answer.get();
}

framework::Result<void> clear(shell::SecretServiceStore& store) {
    std::promise<framework::Result<void>> done;
    auto answer = done.get_future();
    store.clear([&](framework::Result<void> result) { done.set_value(std::move(result)); });
    EXPECT_EQ(answer.wait_for(30s), std::future_status::ready);
    return answer.get();
}

// Nothing stored and a failed read both return nullopt; the check on ok is what tells them apart
// in the test's report.
std::optional<std::string> loaded(shell::SecretServiceStore& store) {
    auto result = load(store);
    EXPECT_TRUE(result.ok()) << result.error();
    return result.ok() ? result.value() : std::nullopt;
}

TEST(SecretStore, StoresReadsReplacesAndClearsTheKey) {
    shell::SecretServiceStore store(kApplicationId);
    // Needs a keyring without this application's key, which is why the tests that run before the
    // locking one end with a clear.
    EXPECT_EQ(loaded(store), std::nullopt);
    ASSERT_TRUE(store_key(store, "sk-test-first").ok());
    EXPECT_EQ(loaded(store), "sk-test-first");
    ASSERT_TRUE(store_key(store, "sk-test-second").ok());
    EXPECT_EQ(loaded(store), "sk-test-second");

    // Another store of the same application finds it: the key outlives the process that stored it.
    shell::SecretServiceStore again(kApplicationId);
    EXPECT_EQ(loaded(again), "sk-test-second");
    // Another identifier is another item.
    shell::SecretServiceStore other("com.halvex.other");
    // A lookup by too little, for instance by a shared schema alone, would find the other
    // application's key here.
    EXPECT_EQ(loaded(other), std::nullopt);

    ASSERT_TRUE(clear(store).ok());
    EXPECT_EQ(loaded(store), std::nullopt);
    EXPECT_TRUE(clear(store).ok());  // nothing stored is no failure
}

TEST(SecretStore, KeepsTheOrderOfCallsMadeOneAfterAnother) {
    shell::SecretServiceStore store(kApplicationId);
    // Slots 0 to 9 are for the numbered stores, 10 for the clear and 11 for the last store.
    std::vector<std::promise<void>> finished(12);
    // The calls are issued without waiting for their answers. If the store ran them in parallel,
    // an earlier key or the clear could land after the last one. The callback copies i, since the
    // loop variable changes before it runs.
    for (int i = 0; i < 10; ++i)
        store.store("sk-typed-" + std::to_string(i),
                    [&, i](framework::Result<void>) { finished[i].set_value(); });
    store.clear([&](framework::Result<void>) { finished[10].set_value(); });
    store.store("sk-typed-last", [&](framework::Result<void>) { finished[11].set_value(); });
    // Every callback refers to the vector, so all twelve must have run before the test may leave.
    for (auto& call : finished) ASSERT_EQ(call.get_future().wait_for(30s), std::future_status::ready);
    EXPECT_EQ(loaded(store), "sk-typed-last");
    ASSERT_TRUE(clear(store).ok());
}

// Last in this process: a locked keyring stays locked, since unlocking needs the user.
TEST(SecretStore, ReportsALockedKeyringWithoutAskingToUnlockIt) {
    shell::SecretServiceStore store(kApplicationId);
    // Stored while the keyring is open, so the later read has a real key it must not report as
    // absent.
    ASSERT_TRUE(store_key(store, "sk-test-locked").ok());

    g_autoptr(GError) error = nullptr;
    g_autoptr(SecretService) service =
        secret_service_get_sync(SECRET_SERVICE_LOAD_COLLECTIONS, nullptr, &error);
    ASSERT_NE(service, nullptr);
    g_autoptr(SecretCollection) collection = secret_collection_for_alias_sync(
        service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
    ASSERT_NE(collection, nullptr);
    // The list only borrows the collection. g_list_free releases the list's nodes, and the
    // automatic pointer releases the collection at the end of the test.
    GList* objects = g_list_append(nullptr, collection);
    // The result is the number of objects locked, so 1 means the collection really was.
    ASSERT_EQ(secret_service_lock_sync(service, objects, nullptr, nullptr, &error), 1);
    g_list_free(objects);

    const auto read = load(store);
    // A locked keyring must be a failure and not an empty answer, which would look as if no key
    // had ever been saved.
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error(), "Cannot read the keyring: the keyring is locked");
    const auto written = store_key(store, "sk-test-other");
    ASSERT_FALSE(written.ok());
    EXPECT_EQ(written.error(), "Cannot write the keyring: the keyring is locked");
    // The common beginning sk-test is searched for, which catches both the key in the keyring and
    // the one just refused.
    EXPECT_EQ(written.error().find("sk-test"), std::string::npos);
}

// Runs on the bus without a service. A result of 0 from rfind means the text starts with the
// prefix; what follows it is left open.
TEST(NoSecretService, FailsEveryCallWithoutTheKeyInIt) {
    shell::SecretServiceStore store(kApplicationId);
    const auto read = load(store);
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error().rfind("Cannot reach the keyring: ", 0), 0u) << read.error();
    const auto written = store_key(store, "sk-never-anywhere");
    ASSERT_FALSE(written.ok());
    EXPECT_EQ(written.error().rfind("Cannot reach the keyring: ", 0), 0u) << written.error();
    EXPECT_EQ(written.error().find("sk-never-anywhere"), std::string::npos);
    // Clearing succeeds when nothing is stored, but here it is not known what is stored, so it
    // must fail.
    EXPECT_FALSE(clear(store).ok());
}

}  // namespace
