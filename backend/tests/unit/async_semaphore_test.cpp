#include "util/async_semaphore.hpp"

#include <gtest/gtest.h>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/system/system_error.hpp>

#include <string>
#include <vector>

namespace nembrel {
namespace {

boost::asio::awaitable<void> take(AsyncSemaphore& semaphore, std::vector<std::string>& log,
                                  std::string name) {
    co_await semaphore.acquire();
    log.push_back(name);
}

TEST(AsyncSemaphore, ServesWaitersInArrivalOrderAndSkipsCancelledOnes) {
    boost::asio::io_context context;
    AsyncSemaphore semaphore(1);
    std::vector<std::string> log;
    boost::asio::cancellation_signal cancel_b;
    std::exception_ptr b_outcome;

    boost::asio::co_spawn(context, take(semaphore, log, "a"), boost::asio::detached);
    boost::asio::co_spawn(
        context, take(semaphore, log, "b"),
        boost::asio::bind_cancellation_slot(cancel_b.slot(), [&](std::exception_ptr e) { b_outcome = e; }));
    boost::asio::co_spawn(context, take(semaphore, log, "c"), boost::asio::detached);
    boost::asio::co_spawn(context, take(semaphore, log, "d"), boost::asio::detached);
    // poll(), not run(): the waiters' timers keep the loop busy for good.
    context.poll();
    EXPECT_EQ(log, (std::vector<std::string>{"a"}));
    EXPECT_EQ(semaphore.waiting(), 3u);

    cancel_b.emit(boost::asio::cancellation_type::terminal);
    context.restart();
    context.poll();
    ASSERT_TRUE(b_outcome);
    EXPECT_THROW(std::rethrow_exception(b_outcome), boost::system::system_error);
    EXPECT_EQ(semaphore.waiting(), 2u);

    // A permit released while others wait goes to the oldest one; a newcomer queues behind them.
    semaphore.release();
    boost::asio::co_spawn(context, take(semaphore, log, "e"), boost::asio::detached);
    context.restart();
    context.poll();
    EXPECT_EQ(log, (std::vector<std::string>{"a", "c"}));
    semaphore.release();
    semaphore.release();
    semaphore.release();
    context.restart();
    context.poll();
    EXPECT_EQ(log, (std::vector<std::string>{"a", "c", "d", "e"}));
    EXPECT_EQ(semaphore.available(), 1);
    EXPECT_EQ(semaphore.waiting(), 0u);
}

}  // namespace
}  // namespace nembrel
