// secret_store.hpp — where the page's remembered key lives. The framework forwards the page's keyring
// calls here and answers the page from the main loop; completions may come from any thread. The key is
// never logged and never part of an error text.
#pragma once

#include "framework/result.hpp"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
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

// The writes asked of a secret store that have not finished yet, counted from any thread, so the
// process can give them a moment before it ends: a key typed just before a close is kept.
class PendingWrites {
  public:
    // A keyring that answers is done well within this; one that does not holds the exit up no longer.
    static constexpr std::chrono::milliseconds kWaitAtExit{2000};

    void begin();
    void end();
    // Returns once no write is left or `limit` has passed, whichever comes first; true for the first.
    bool wait_for_all(std::chrono::milliseconds limit);

  private:
    std::mutex mutex_;
    std::condition_variable all_done_;
    std::size_t pending_ = 0;
};

}  // namespace framework
