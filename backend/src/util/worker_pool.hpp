// worker_pool.hpp — the pool of threads that blocking work (tool runs) occupies while the event loop goes on.
#pragma once

#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

namespace nembrel {

// The process's worker pool, made at first use.
boost::asio::thread_pool& worker_pool();

// Runs `work` on a worker thread and resumes the awaiting coroutine on its own executor with the result,
// or with the exception that `work` threw.
template <class Work>
boost::asio::awaitable<std::invoke_result_t<Work>> run_blocking(Work work) {
    using Result = std::invoke_result_t<Work>;
    using Value = std::conditional_t<std::is_void_v<Result>, bool, Result>;
    auto value = co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&,
                                                      void(std::exception_ptr, std::optional<Value>)>(
        [](auto handler, Work job) {
            boost::asio::post(worker_pool(), [handler = std::move(handler), job = std::move(job)]() mutable {
                std::exception_ptr failure;
                std::optional<Value> result;
                try {
                    if constexpr (std::is_void_v<Result>) {
                        job();
                        result.emplace(true);
                    } else {
                        result.emplace(job());
                    }
                } catch (...) {
                    failure = std::current_exception();
                }
                auto executor = boost::asio::get_associated_executor(handler);
                boost::asio::dispatch(
                    executor, [handler = std::move(handler), failure, result = std::move(result)]() mutable {
                        std::move(handler)(failure, std::move(result));
                    });
            });
        },
        boost::asio::use_awaitable, std::move(work));
    if constexpr (!std::is_void_v<Result>) co_return std::move(*value);
}

}  // namespace nembrel
