// async_semaphore.hpp — a counting semaphore for coroutines of one event loop, served first come, first
// served.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <deque>
#include <memory>

namespace nembrel {

// Not thread-safe: every call happens on the one event loop that runs the waiting coroutines.
class AsyncSemaphore {
  public:
    explicit AsyncSemaphore(int permits);
    ~AsyncSemaphore();
    AsyncSemaphore(const AsyncSemaphore&) = delete;
    AsyncSemaphore& operator=(const AsyncSemaphore&) = delete;

    // Takes a permit, waiting behind every earlier waiter when none is free. A released permit goes
    // straight to the oldest waiter, so a newcomer never overtakes it. A cancelled wait throws
    // boost::system::system_error (operation_aborted) and takes nothing.
    boost::asio::awaitable<void> acquire();
    void release();

    int available() const { return permits_; }
    std::size_t waiting() const { return waiters_.size(); }

  private:
    struct Waiter;
    int permits_;
    std::deque<std::shared_ptr<Waiter>> waiters_;
};

// Holds one permit taken with acquire() and gives it back when it goes out of scope.
class SemaphorePermit {
  public:
    explicit SemaphorePermit(AsyncSemaphore& semaphore) : semaphore_(semaphore) {}
    ~SemaphorePermit() { semaphore_.release(); }
    SemaphorePermit(const SemaphorePermit&) = delete;
    SemaphorePermit& operator=(const SemaphorePermit&) = delete;

  private:
    AsyncSemaphore& semaphore_;
};

}  // namespace nembrel
