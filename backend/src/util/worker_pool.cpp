#include "util/worker_pool.hpp"

#include <algorithm>
#include <thread>

namespace nembrel {

boost::asio::thread_pool& worker_pool() {
    // Every tool run holds one thread for its whole life; jobs × chunk extractions rarely exceed this.
    static boost::asio::thread_pool pool(std::max(8u, std::thread::hardware_concurrency()));
    return pool;
}

}  // namespace nembrel
