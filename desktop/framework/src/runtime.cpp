#include "framework/runtime.hpp"

#include <algorithm>
#include <thread>

namespace framework {

namespace {

// Blocking work (probes, file dialogs' waits) gets threads of its own so it never starves the workers.
constexpr std::size_t kBlockingThreads = 8;

std::size_t worker_count() {
    return std::max<std::size_t>(2, std::thread::hardware_concurrency());
}

}  // namespace

Runtime::Runtime() : workers_(worker_count()), blocking_(kBlockingThreads) {}

Runtime::~Runtime() {
    workers_.join();
    blocking_.join();
}

void Runtime::spawn(std::function<void()> task) {
    boost::asio::post(workers_, std::move(task));
}

}  // namespace framework
