/*
 * Checks that a path lock admits one holder per key, hands over in order of arrival and drops a
 * waiter that is cancelled. Four coroutines share one io_context and one event list, so the order
 * of the entries shows who held which key and when.
 */
#include "util/path_locks.hpp"

#include <gtest/gtest.h>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <string>
#include <vector>

namespace nembrel {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

TEST(PathLocks, OneHolderPerKeyInTurnAndACancelledWaiterLeavesTheQueue) {
    asio::io_context context;
    PathLocks locks;
    std::vector<std::string> events;
    // Key and name are taken by value because the coroutines first run inside run_for, when the
    // temporaries passed at co_spawn are gone; the closure has to stay alive until then as well.
    const auto hold = [&](std::string key, std::string name,
                          std::chrono::milliseconds busy) -> asio::awaitable<void> {
        const auto guard = co_await locks.lock(key);
        events.push_back(name + " in");
        asio::steady_timer timer(co_await asio::this_coro::executor, busy);
        co_await timer.async_wait(asio::use_awaitable);
        events.push_back(name + " out");
    };

    asio::cancellation_signal cancel_b;
    bool b_failed = false;
    asio::co_spawn(context, hold("/out/clip.mp3", "a", 50ms), asio::detached);
    asio::co_spawn(context, hold("/out/clip.mp3", "b", 0ms),
                   asio::bind_cancellation_slot(cancel_b.slot(),
                                                [&](std::exception_ptr failure) { b_failed = !!failure; }));
    asio::co_spawn(context, hold("/out/clip.mp3", "c", 0ms), asio::detached);
    asio::co_spawn(context, hold("/out/other.mp3", "d", 0ms), asio::detached);
    // Queued behind the four coroutine starts, so b is already waiting for a's key when the signal
    // fires.
    asio::post(context, [&] { cancel_b.emit(asio::cancellation_type::terminal); });
    context.run_for(5s);  // a waiter left behind in the queue would stall the key for good

    EXPECT_TRUE(b_failed);
    EXPECT_EQ(events, (std::vector<std::string>{"a in", "d in", "d out", "a out", "c in", "c out"}));
}

}  // namespace
}  // namespace nembrel
