#pragma once
// Managed state: one shared object per type, registered once and looked up by type from any
// thread (commands, handlers, tasks).

#include <expected>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <typeindex>
#include <typeinfo>
#include <unordered_map>
#include <utility>

namespace vellan {

// The shell's error text for a lookup of a type nobody registered.
[[nodiscard]] std::string state_not_managed_error(const std::type_info& type);

class StateRegistry {
 public:
  // Registers `state` under T. Returns false (and keeps the first) when T is already managed:
  // managed state is never replaced. Any thread.
  template <class T>
  bool manage(std::shared_ptr<T> state) {
    std::unique_lock lock(mutex_);
    return states_.try_emplace(std::type_index(typeid(T)), std::move(state)).second;
  }

  // The state registered under T, or the shell's error text. Any thread.
  template <class T>
  [[nodiscard]] std::expected<std::shared_ptr<T>, std::string> get() const {
    std::shared_lock lock(mutex_);
    const auto it = states_.find(std::type_index(typeid(T)));
    if (it == states_.end()) {
      return std::unexpected(state_not_managed_error(typeid(T)));
    }
    return std::static_pointer_cast<T>(it->second);
  }

 private:
  mutable std::shared_mutex mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> states_;
};

}  // namespace vellan
