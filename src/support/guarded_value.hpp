#pragma once
// A value and the mutex that guards it: the value is reachable only through a locked view, so
// the rule "hold the mutex to touch it" is kept by the type instead of a comment.

#include <mutex>
#include <utility>

namespace mirt::support {

template <typename T>
class Guarded {
  public:
    // The value with its mutex held for the view's lifetime.
    class Locked {
      public:
        T& operator*() const { return *value_; }
        T* operator->() const { return value_; }

      private:
        friend class Guarded;
        Locked(std::mutex& mutex, T& value) : lock_(mutex), value_(&value) {}
        std::unique_lock<std::mutex> lock_;
        T* value_;
    };

    Guarded() = default;
    explicit Guarded(T value) : value_(std::move(value)) {}
    Guarded(const Guarded&) = delete;
    Guarded& operator=(const Guarded&) = delete;

    Locked lock() { return Locked(mutex_, value_); }
    // A copy of the value, taken under the lock.
    T get() {
        std::lock_guard held(mutex_);
        return value_;
    }
    void set(T value) {
        std::lock_guard held(mutex_);
        value_ = std::move(value);
    }

  private:
    std::mutex mutex_;
    T value_{};
};

}  // namespace mirt::support
