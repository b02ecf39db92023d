#include "util/async_semaphore.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include <algorithm>

namespace nembrel {

// A waiter sleeps on a timer that never expires; release() marks it granted and wakes it by cancelling
// the timer, so a wake-up and an outside cancellation are told apart by `granted`.
struct AsyncSemaphore::Waiter {
    explicit Waiter(const boost::asio::any_io_executor& executor)
        : timer(executor, boost::asio::steady_timer::time_point::max()) {}
    boost::asio::steady_timer timer;
    bool granted = false;
};

AsyncSemaphore::AsyncSemaphore(int permits) : permits_(permits) {}

AsyncSemaphore::~AsyncSemaphore() = default;

boost::asio::awaitable<void> AsyncSemaphore::acquire() {
    if (permits_ > 0 && waiters_.empty()) {
        --permits_;
        co_return;
    }
    auto waiter = std::make_shared<Waiter>(co_await boost::asio::this_coro::executor);
    waiters_.push_back(waiter);
    // However the wait ends without the permit being taken (cancelled, or the coroutine destroyed while it
    // waits), the waiter leaves the queue, and a permit already handed to it goes on to the next one.
    struct Leave {
        AsyncSemaphore& semaphore;
        const std::shared_ptr<Waiter>& waiter;
        bool taken = false;
        ~Leave() {
            if (taken) return;
            if (waiter->granted) {
                semaphore.release();
                return;
            }
            auto& queue = semaphore.waiters_;
            queue.erase(std::remove(queue.begin(), queue.end(), waiter), queue.end());
        }
    } leave{*this, waiter};
    co_await waiter->timer.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
    if (!waiter->granted) throw boost::system::system_error(boost::asio::error::operation_aborted);
    leave.taken = true;
}

void AsyncSemaphore::release() {
    if (waiters_.empty()) {
        ++permits_;
        return;
    }
    const auto next = waiters_.front();
    waiters_.pop_front();
    next->granted = true;
    next->timer.cancel();
}

}  // namespace nembrel
