// worker_pool.hpp — the threads that blocking work occupies while the event loop goes on. Tool runs and
// file work have threads of their own, so a long conversion never holds up a disk write and a slow disk
// never holds up a conversion. The pool belongs to the event loop's context: the context's end stops it
// before any of the loop's handlers is destroyed, so no finished work ever reaches a loop that is gone.
#pragma once

#include "util/child_processes.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <exception>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

namespace nembrel {

enum class Lane {
    tools,  // ffmpeg and ffprobe runs, each holding a thread for its whole life
    files,  // writes, flushes, renames and reads of files that may be large
};

class WorkerPool : public boost::asio::execution_context::service {
  public:
    static inline boost::asio::execution_context::id id;

    explicit WorkerPool(boost::asio::execution_context& owner);
    ~WorkerPool() override;

    // The threads of one lane, started at first use.
    boost::asio::thread_pool& lane(Lane lane);
    ChildProcesses& children() { return children_; }

    // Ends the running tool children (SIGTERM, then SIGKILL after `grace`) and waits until every thread
    // has finished what it holds. Later calls do nothing.
    void stop(std::chrono::milliseconds grace);

  private:
    void shutdown() override;

    std::mutex mutex_;
    std::optional<boost::asio::thread_pool> tools_;
    std::optional<boost::asio::thread_pool> files_;
    ChildProcesses children_;
    bool stopped_ = false;
};

// How long tool children get to end on their own before they are killed.
inline constexpr std::chrono::milliseconds kChildGrace{300};

// The pool of the context that `executor` belongs to, made at first use.
WorkerPool& worker_pool(const boost::asio::any_io_executor& executor);

// Runs `work` on a thread of `lane` and resumes the awaiting coroutine on its own executor with the
// result, or with the exception that `work` threw.
template <class Work>
boost::asio::awaitable<std::invoke_result_t<Work>> run_blocking(Lane lane, Work work) {
    using Result = std::invoke_result_t<Work>;
    using Value = std::conditional_t<std::is_void_v<Result>, bool, Result>;
    auto& threads = worker_pool(co_await boost::asio::this_coro::executor).lane(lane);
    auto value = co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&,
                                                      void(std::exception_ptr, std::optional<Value>)>(
        [&threads](auto handler, Work job) {
            boost::asio::post(threads, [handler = std::move(handler), job = std::move(job)]() mutable {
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
