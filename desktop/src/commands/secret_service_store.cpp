#include "commands/secret_service_store.hpp"

#include <libsecret/secret.h>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

namespace shell {
namespace {

// Our own schema, so no other program's items are ever matched; the attribute holds the
// application identifier.
const SecretSchema kKeySchema = {
    "com.halvex.nembrel.OpenAiKey",
    SECRET_SCHEMA_NONE,
    {{"application", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
    0,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr};

constexpr const char* kItemLabel = "Halvex Nembrel OpenAI key";

struct HashTableUnref {
    void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
using Attributes = std::unique_ptr<GHashTable, HashTableUnref>;

Attributes attributes_for(const std::string& application_id) {
    Attributes attributes(g_hash_table_new(g_str_hash, g_str_equal));
    g_hash_table_insert(attributes.get(), const_cast<char*>("application"),
                        const_cast<char*>(application_id.c_str()));
    return attributes;
}

// libsecret's errors describe the bus or the service, never the secret.
framework::Failure keyring_failure(std::string_view what, const GError* error) {
    return framework::fail(std::string(what).append(": ").append(error ? error->message : "unknown error"));
}

// The process-wide connection to the Secret Service; libsecret keeps it once it has been made.
framework::Result<SecretService*> connect(GError** error) {
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, error);
    if (!service) return keyring_failure("Cannot reach the keyring", *error);
    return service;
}

framework::Result<std::optional<std::string>> load_key(const std::string& application_id) {
    g_autoptr(GError) error = nullptr;
    auto service = connect(&error);
    if (!service) return framework::fail(service.error());
    g_autoptr(SecretService) owned = service.value();
    const Attributes attributes = attributes_for(application_id);
    GList* items = secret_service_search_sync(owned, &kKeySchema, attributes.get(),
                                              SECRET_SEARCH_LOAD_SECRETS, nullptr, &error);
    if (error) return keyring_failure("Cannot read the keyring", error);
    if (!items) return std::optional<std::string>();
    auto* item = SECRET_ITEM(items->data);
    framework::Result<std::optional<std::string>> result = std::optional<std::string>();
    // Secrets are loaded for unlocked items only; the item's own flag may still show the state from
    // before the keyring was locked, so a missing secret means locked as well.
    SecretValue* value = secret_item_get_locked(item) ? nullptr : secret_item_get_secret(item);
    if (value) {
        gsize length = 0;
        const char* text = secret_value_get(value, &length);
        result = std::optional<std::string>(std::string(text, length));
        secret_value_unref(value);
    } else {
        result = framework::fail("Cannot read the keyring: the keyring is locked");
    }
    g_list_free_full(items, g_object_unref);
    return result;
}

framework::Result<void> store_key(const std::string& application_id, const std::string& key) {
    g_autoptr(GError) error = nullptr;
    auto service = connect(&error);
    if (!service) return framework::fail(service.error());
    g_autoptr(SecretService) owned = service.value();
    g_autoptr(SecretCollection) collection = secret_collection_for_alias_sync(
        owned, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
    if (!collection) {
        if (error) return keyring_failure("Cannot write the keyring", error);
        return framework::fail("Cannot write the keyring: there is no default keyring");
    }
    if (secret_collection_get_locked(collection))
        return framework::fail("Cannot write the keyring: the keyring is locked");
    const Attributes attributes = attributes_for(application_id);
    SecretValue* value = secret_value_new(key.data(), static_cast<gssize>(key.size()), "text/plain");
    const gboolean stored = secret_service_store_sync(
        owned, &kKeySchema, attributes.get(), SECRET_COLLECTION_DEFAULT, kItemLabel, value, nullptr, &error);
    secret_value_unref(value);
    if (!stored) return keyring_failure("Cannot write the keyring", error);
    return {};
}

framework::Result<void> clear_key(const std::string& application_id) {
    g_autoptr(GError) error = nullptr;
    auto service = connect(&error);
    if (!service) return framework::fail(service.error());
    g_autoptr(SecretService) owned = service.value();
    const Attributes attributes = attributes_for(application_id);
    // False without an error only means that nothing was stored.
    if (!secret_service_clear_sync(owned, &kKeySchema, attributes.get(), nullptr, &error) && error)
        return keyring_failure("Cannot clear the keyring", error);
    return {};
}

}  // namespace

// A write that the store's thread has not begun. A later write takes its place, and whoever asked
// for either hears the outcome of the one that runs: a burst of keystrokes costs the keyring two
// writes, the running one and the last, so the last is kept within the wait at exit however slowly
// the keyring answers each.
struct WaitingWrite {
    std::optional<std::string> key;  // nothing: clear the stored key
    std::vector<std::function<void(framework::Result<void>)>> done;
};

struct SecretServiceStore::Worker {
    boost::asio::thread_pool thread{1};
    std::mutex mutex;
    std::optional<WaitingWrite> waiting;
};

SecretServiceStore::SecretServiceStore(std::string application_id)
    : application_id_(std::move(application_id)), worker_(std::make_unique<Worker>()) {}

SecretServiceStore::~SecretServiceStore() {
    worker_->thread.stop();
    worker_->thread.join();
}

void SecretServiceStore::load(std::function<void(framework::Result<std::optional<std::string>>)> done) {
    boost::asio::post(worker_->thread,
                      [id = application_id_, done = std::move(done)] { done(load_key(id)); });
}

void SecretServiceStore::store(std::string key, std::function<void(framework::Result<void>)> done) {
    write(std::move(key), std::move(done));
}

void SecretServiceStore::clear(std::function<void(framework::Result<void>)> done) {
    write(std::nullopt, std::move(done));
}

void SecretServiceStore::write(std::optional<std::string> key,
                               std::function<void(framework::Result<void>)> done) {
    std::lock_guard lock(worker_->mutex);
    // A write already waiting takes this one's key and caller; only a new one is handed to the thread.
    const bool queued = worker_->waiting.has_value();
    if (!queued) worker_->waiting.emplace();
    worker_->waiting->key = std::move(key);
    worker_->waiting->done.push_back(std::move(done));
    if (queued) return;
    // The thread outlives every task posted to it: the destructor joins it before the worker goes.
    boost::asio::post(worker_->thread, [worker = worker_.get(), id = application_id_] {
        WaitingWrite write;
        {
            std::lock_guard taken(worker->mutex);
            write = std::move(*worker->waiting);
            worker->waiting.reset();
        }
        const framework::Result<void> result = write.key ? store_key(id, *write.key) : clear_key(id);
        for (const auto& answer : write.done) answer(result);
    });
}

}  // namespace shell
