// path_locks.hpp — one holder at a time per output path, for the tasks of one single-threaded event loop.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <string>

namespace nembrel {

class PathLocks {
  public:
    // Holds one key from `lock` until it ends; the next waiter for that key then takes it over.
    class Guard {
      public:
        Guard(Guard&& other) noexcept;
        Guard& operator=(Guard&&) = delete;
        ~Guard();

      private:
        friend class PathLocks;
        Guard(PathLocks* owner, std::string key) : owner_(owner), key_(std::move(key)) {}
        PathLocks* owner_;
        std::string key_;
    };

    PathLocks();
    PathLocks(const PathLocks&) = delete;
    PathLocks& operator=(const PathLocks&) = delete;
    ~PathLocks();

    // Waits until no other task holds `key`, then holds it; waiters are served in the order they came.
    // A cancelled wait leaves the queue and ends with operation_aborted. Every caller runs on the same
    // single-threaded event loop, so no mutex guards the table.
    boost::asio::awaitable<Guard> lock(std::string key);

  private:
    struct Table;
    void release(const std::string& key);
    std::unique_ptr<Table> table_;
};

}  // namespace nembrel
