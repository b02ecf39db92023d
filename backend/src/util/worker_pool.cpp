#include "util/worker_pool.hpp"

#include <boost/asio/execution/context.hpp>
#include <boost/asio/query.hpp>

#include <algorithm>
#include <thread>

namespace nembrel {

namespace {

// Every tool run holds one thread for its whole life; jobs × chunk extractions rarely exceed this.
unsigned tool_threads() {
    return std::max(8u, std::thread::hardware_concurrency());
}

// File work is short and mostly waits for the disk; a few threads keep several uploads and outputs going.
constexpr unsigned kFileThreads = 4;

}  // namespace

WorkerPool::WorkerPool(boost::asio::execution_context& owner)
    : boost::asio::execution_context::service(owner) {}

WorkerPool::~WorkerPool() {
    stop(kChildGrace);
}

boost::asio::thread_pool& WorkerPool::lane(Lane lane) {
    const std::lock_guard lock(mutex_);
    auto& threads = lane == Lane::tools ? tools_ : files_;
    if (!threads) threads.emplace(lane == Lane::tools ? tool_threads() : kFileThreads);
    return *threads;
}

void WorkerPool::stop(std::chrono::milliseconds grace) {
    {
        const std::lock_guard lock(mutex_);
        if (stopped_) return;
        stopped_ = true;
    }
    children_.stop_all(grace);
    // Work still queued runs now, quickly: a tool run is refused and file work is short.
    if (tools_) tools_->join();
    if (files_) files_->join();
}

void WorkerPool::shutdown() {
    stop(kChildGrace);
}

WorkerPool& worker_pool(const boost::asio::any_io_executor& executor) {
    return boost::asio::use_service<WorkerPool>(
        boost::asio::query(executor, boost::asio::execution::context));
}

}  // namespace nembrel
