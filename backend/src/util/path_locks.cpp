#include "util/path_locks.hpp"

#include "util/async_semaphore.hpp"

#include <unordered_map>

namespace nembrel {

// A key has an entry while a task holds it or waits for it: a one-permit semaphore, which serves the
// waiters in the order they came.
struct PathLocks::Table {
    std::unordered_map<std::string, std::unique_ptr<AsyncSemaphore>> held;
};

PathLocks::PathLocks() : table_(std::make_unique<Table>()) {}
PathLocks::~PathLocks() = default;

PathLocks::Guard::Guard(Guard&& other) noexcept : owner_(other.owner_), key_(std::move(other.key_)) {
    other.owner_ = nullptr;
}

PathLocks::Guard::~Guard() {
    if (owner_) owner_->release(key_);
}

boost::asio::awaitable<PathLocks::Guard> PathLocks::lock(std::string key) {
    auto& slot = table_->held[key];
    if (!slot) slot = std::make_unique<AsyncSemaphore>(1);
    AsyncSemaphore& semaphore = *slot;
    co_await semaphore.acquire();
    co_return Guard(this, std::move(key));
}

void PathLocks::release(const std::string& key) {
    const auto found = table_->held.find(key);
    if (found == table_->held.end()) return;
    AsyncSemaphore& semaphore = *found->second;
    semaphore.release();
    if (semaphore.available() == 1 && semaphore.waiting() == 0) table_->held.erase(found);
}

}  // namespace nembrel
