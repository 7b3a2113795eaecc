// The registry of typed application states: one value per type, found by its type. Registering a type that
// is already registered keeps the first value and discards the new one.
#pragma once

#include <memory>
#include <mutex>
#include <typeindex>
#include <unordered_map>

namespace quorval::platform {

class StateRegistry {
 public:
  // Registers `value` under its type. Returns false (and drops `value`) when the type is already registered.
  template <class T>
  bool manage(T value) {
    std::lock_guard lock(mutex_);
    auto [it, inserted] = states_.try_emplace(std::type_index(typeid(T)));
    if (inserted) it->second = std::make_shared<T>(std::move(value));
    return inserted;
  }

  // The registered value of type T, or null. The pointer stays valid for the life of the registry.
  template <class T>
  T* try_get() const {
    std::lock_guard lock(mutex_);
    auto it = states_.find(std::type_index(typeid(T)));
    return it == states_.end() ? nullptr : static_cast<T*>(it->second.get());
  }

 private:
  mutable std::mutex mutex_;  // guards states_
  std::unordered_map<std::type_index, std::shared_ptr<void>> states_;
};

}  // namespace quorval::platform
