// secret_service_store.hpp — the page's remembered key in the desktop keyring (the Secret Service,
// through libsecret), one item per application identifier.
#pragma once
#include "framework/secret_store.hpp"

#include <memory>
#include <string>

namespace shell {

// Every operation runs on one thread of the store's own, in the order asked, so the keyring's D-Bus
// round trips never hold the main loop up and a later store never loses to an earlier one; a write
// that has not begun when a later one is asked is replaced by it. A locked keyring is reported, never
// unlocked: unlocking would ask the user through a prompt the page knows nothing about.
class SecretServiceStore : public framework::SecretStore {
  public:
    explicit SecretServiceStore(std::string application_id);
    ~SecretServiceStore() override;

    void load(std::function<void(framework::Result<std::optional<std::string>>)> done) override;
    void store(std::string key, std::function<void(framework::Result<void>)> done) override;
    void clear(std::function<void(framework::Result<void>)> done) override;

  private:
    struct Worker;
    // Stores `key`, or clears the stored key when there is none.
    void write(std::optional<std::string> key, std::function<void(framework::Result<void>)> done);
    std::string application_id_;
    std::unique_ptr<Worker> worker_;
};

}  // namespace shell
