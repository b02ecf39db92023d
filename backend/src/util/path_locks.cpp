#include "util/path_locks.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <deque>
#include <unordered_map>

namespace nembrel {

namespace asio = boost::asio;

namespace {

// A task waiting for a key; its timer never expires and is cancelled to wake it.
struct Waiter {
    explicit Waiter(const asio::any_io_executor& executor)
        : wake(executor, asio::steady_timer::time_point::max()) {}
    asio::steady_timer wake;
    bool granted = false;
};

}  // namespace

// A key is held while it has an entry; the entry lists the tasks waiting for it.
struct PathLocks::Table {
    std::unordered_map<std::string, std::deque<std::shared_ptr<Waiter>>> held;
};

PathLocks::PathLocks() : table_(std::make_unique<Table>()) {}
PathLocks::~PathLocks() = default;

PathLocks::Guard::Guard(Guard&& other) noexcept : owner_(other.owner_), key_(std::move(other.key_)) {
    other.owner_ = nullptr;
}

PathLocks::Guard::~Guard() {
    if (owner_) owner_->release(key_);
}

asio::awaitable<PathLocks::Guard> PathLocks::lock(std::string key) {
    auto& held = table_->held;
    const auto found = held.find(key);
    if (found == held.end()) {
        held.emplace(key, std::deque<std::shared_ptr<Waiter>>{});
        co_return Guard(this, std::move(key));
    }
    auto waiter = std::make_shared<Waiter>(co_await asio::this_coro::executor);
    found->second.push_back(waiter);

    // Whatever ends the wait other than being granted the key (cancellation, the loop going away) must
    // neither leave a dead waiter in the queue nor keep a key that was handed over but never taken.
    struct Pending {
        PathLocks* owner;
        const std::string& key;
        std::shared_ptr<Waiter> waiter;
        bool taken = false;
        ~Pending() {
            if (taken) return;
            if (waiter->granted) {
                owner->release(key);
                return;
            }
            auto& queue = owner->table_->held.at(key);
            queue.erase(std::find(queue.begin(), queue.end(), waiter));
        }
    } pending{this, key, waiter};

    co_await waiter->wake.async_wait(asio::as_tuple(asio::use_awaitable));
    if (!waiter->granted) throw boost::system::system_error(asio::error::operation_aborted);
    pending.taken = true;
    co_return Guard(this, std::move(key));
}

void PathLocks::release(const std::string& key) {
    const auto found = table_->held.find(key);
    if (found == table_->held.end()) return;
    auto& queue = found->second;
    if (queue.empty()) {
        table_->held.erase(found);
        return;
    }
    const auto next = queue.front();
    queue.pop_front();
    next->granted = true;
    next->wake.cancel();
}

}  // namespace nembrel
