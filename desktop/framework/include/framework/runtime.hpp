// runtime.hpp — the shell's async runtime: worker threads for tasks, a separate pool for blocking work.
#pragma once

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

#include <functional>
#include <future>
#include <memory>
#include <type_traits>

namespace framework {

class Runtime {
  public:
    Runtime();
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    // Runs `task` on a worker thread; nobody waits for it. Any thread.
    void spawn(std::function<void()> task);

    // Runs `work` on the blocking pool; the future carries its result, or the exception that ended it.
    template <class F>
    auto spawn_blocking(F work) -> std::future<std::invoke_result_t<F>> {
        using R = std::invoke_result_t<F>;
        auto task = std::make_shared<std::packaged_task<R()>>(std::move(work));
        auto result = task->get_future();
        boost::asio::post(blocking_, [task] { (*task)(); });
        return result;
    }

    boost::asio::thread_pool& workers() { return workers_; }

  private:
    boost::asio::thread_pool workers_;
    boost::asio::thread_pool blocking_;
};

}  // namespace framework
