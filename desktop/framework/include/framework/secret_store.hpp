// secret_store.hpp — where the page's remembered key lives. The framework forwards the page's keyring
// calls here and answers the page from the main loop; completions may come from any thread. The key is
// never logged and never part of an error text.
#pragma once

#include "framework/result.hpp"

#include <functional>
#include <optional>
#include <string>

namespace framework {

class SecretStore {
  public:
    virtual ~SecretStore() = default;

    // The stored key, or nothing when none is stored.
    virtual void load(std::function<void(Result<std::optional<std::string>>)> done) = 0;
    virtual void store(std::string key, std::function<void(Result<void>)> done) = 0;
    virtual void clear(std::function<void(Result<void>)> done) = 0;
};

}  // namespace framework
