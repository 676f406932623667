// Typed managed state: each type registered once, looked up anywhere by its type.
#pragma once

#include <any>
#include <memory>
#include <mutex>
#include <typeindex>
#include <typeinfo>
#include <unordered_map>

#include "base/fatal.h"

namespace shell {

class StateRegistry {
 public:
  // Registers `value` unless a state of the same type is already there; answers whether it was
  // registered (false: the new value is dropped).
  template <class T>
  bool manage(std::shared_ptr<T> value) {
    std::lock_guard lock(mutex_);
    return states_.try_emplace(std::type_index(typeid(T)), std::move(value)).second;
  }

  // The registered state of type T, or null.
  template <class T>
  std::shared_ptr<T> try_get() const {
    std::lock_guard lock(mutex_);
    auto it = states_.find(std::type_index(typeid(T)));
    if (it == states_.end()) return nullptr;
    return std::any_cast<std::shared_ptr<T>>(it->second);
  }

  // The registered state of type T; a missing state is a programming error that ends the process.
  template <class T>
  T& get() const {
    auto state = try_get<T>();
    if (!state) {
      base::fatal(std::string("state not managed for field `") + typeid(T).name() +
                  "`: call .manage() before using it");
    }
    return *state;  // the registry keeps every state alive until the process ends
  }

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::type_index, std::any> states_;
};

}  // namespace shell
