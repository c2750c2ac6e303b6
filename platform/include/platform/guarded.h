// A value under a mutex that remembers an abnormal end inside its critical section.
#pragma once

#include <mutex>
#include <optional>
#include <type_traits>

namespace platform {

template <class T>
class Guarded {
 public:
  Guarded() = default;
  explicit Guarded(T value) : value_(std::move(value)) {}

  // Runs f(value) under the lock. Answers nothing when the lock is poisoned; an exception that
  // escapes f poisons the lock and goes on to the caller.
  template <class F>
  auto with(F&& f) {
    using R = std::invoke_result_t<F, T&>;
    std::lock_guard lock(mutex_);
    if constexpr (std::is_void_v<R>) {
      if (poisoned_) return false;
      run(f);
      return true;
    } else {
      if (poisoned_) return std::optional<R>{};
      return std::optional<R>{run(f)};
    }
  }

  // For the one user that treats a poisoned lock as sound.
  template <class F>
  auto with_even_if_poisoned(F&& f) {
    std::lock_guard lock(mutex_);
    return run(f);
  }

  bool poisoned() const {
    std::lock_guard lock(mutex_);
    return poisoned_;
  }

  // Tests use this to check what each caller does with a poisoned lock.
  void poison() {
    std::lock_guard lock(mutex_);
    poisoned_ = true;
  }

 private:
  template <class F>
  decltype(auto) run(F& f) {
    try {
      return f(value_);
    } catch (...) {
      poisoned_ = true;
      throw;
    }
  }

  mutable std::mutex mutex_;
  T value_{};
  bool poisoned_ = false;
};

}  // namespace platform
