// A list of callbacks: added to from any thread, kept for the life of their owner, and called
// in the order they were added with no lock held, so that a callback may add another.
#pragma once

#include <cstddef>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

namespace shell {

template <class... Args>
class ObserverList {
 public:
  using Observer = std::function<void(Args...)>;

  void add(Observer observer) {
    std::lock_guard lock(mutex_);
    observers_.push_back(std::move(observer));
  }

  // Calls every observer added so far with `args`.
  void notify(Args... args) const {
    std::vector<Observer> observers;
    {
      std::lock_guard lock(mutex_);
      observers = observers_;
    }
    for (const auto& observer : observers) observer(args...);
  }

  std::size_t size() const {
    std::lock_guard lock(mutex_);
    return observers_.size();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Observer> observers_;
};

}  // namespace shell
