// run_async.hpp — runs one coroutine to its end on a fresh event loop, for tests.
#pragma once

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <chrono>
#include <stdexcept>
#include <utility>

namespace nembrel::testing {

// The coroutine's result, or the exception it ended with.
template <class T>
T run_async(boost::asio::awaitable<T> work) {
    boost::asio::io_context context;
    auto future = boost::asio::co_spawn(context, std::move(work), boost::asio::use_future);
    context.run();
    return future.get();
}

}  // namespace nembrel::testing
