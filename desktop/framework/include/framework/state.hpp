// state.hpp — application-wide values, one per type, registered once and shared by every thread.
#pragma once

#include <memory>
#include <mutex>
#include <string_view>
#include <typeindex>
#include <unordered_map>

namespace framework {

// Ends the process with a report naming the type; looking up unregistered state is a programming error.
[[noreturn]] void report_missing_state(const std::type_info& type);

class StateRegistry {
  public:
    // Registers `value` as the state of type T. The first registration wins: returns false (and drops
    // `value`) when T is already registered.
    template <class T>
    bool manage(T value) {
        std::lock_guard lock(mutex_);
        auto [it, inserted] = values_.try_emplace(std::type_index(typeid(T)));
        if (inserted) it->second = std::make_shared<T>(std::move(value));
        return inserted;
    }

    // The registered value of T; aborts with "state not managed: T" when T was never registered.
    template <class T>
    const T& get() const {
        if (const T* value = try_get<T>()) return *value;
        report_missing_state(typeid(T));
    }

    template <class T>
    const T* try_get() const {
        std::lock_guard lock(mutex_);
        auto it = values_.find(std::type_index(typeid(T)));
        if (it == values_.end()) return nullptr;
        return static_cast<const T*>(it->second.get());
    }

  private:
    mutable std::mutex mutex_;
    // Values live behind their own allocation, so references stay valid while others register.
    std::unordered_map<std::type_index, std::shared_ptr<void>> values_;
};

}  // namespace framework
