/*
 * Counts writes in progress under a mutex, so that a caller can wait, up to a time limit, for the
 * count to reach zero.
 */
#include "framework/secret_store.hpp"

namespace framework {

void PendingWrites::begin() {
    std::lock_guard lock(mutex_);
    ++pending_;
}

void PendingWrites::end() {
    std::lock_guard lock(mutex_);
    if (pending_ > 0 && --pending_ == 0) all_done_.notify_all();
}

bool PendingWrites::wait_for_all(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return all_done_.wait_for(lock, limit, [this] { return pending_ == 0; });
}

}  // namespace framework
