#pragma once
// Guarded<T>: a value behind a mutex that is marked broken ("poisoned") when a
// holder of the lock leaves by an exception, so later lockers learn that the
// value may be half-updated instead of silently using it.
#include <atomic>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "base/expected.h"

namespace base {

inline constexpr const char* kPoisonedLockMessage = "poisoned lock: another task failed inside";

template <class T>
class Guarded {
 public:
  class Lock {
   public:
    T& operator*() const { return owner_->value_; }
    T* operator->() const { return &owner_->value_; }

    Lock(Lock&& other) noexcept
        : owner_(std::exchange(other.owner_, nullptr)),
          lock_(std::move(other.lock_)),
          exceptions_at_entry_(other.exceptions_at_entry_) {}
    Lock& operator=(Lock&&) = delete;

    ~Lock() {
      if (owner_ && std::uncaught_exceptions() > exceptions_at_entry_) {
        owner_->poisoned_.store(true, std::memory_order_release);
      }
    }

   private:
    friend class Guarded;
    explicit Lock(Guarded& owner)
        : owner_(&owner), lock_(owner.mutex_), exceptions_at_entry_(std::uncaught_exceptions()) {}
    Lock(Guarded& owner, std::unique_lock<std::mutex> held)
        : owner_(&owner), lock_(std::move(held)), exceptions_at_entry_(std::uncaught_exceptions()) {}

    Guarded* owner_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_at_entry_;
  };

  Guarded() = default;
  explicit Guarded(T value) : value_(std::move(value)) {}
  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

  // The lock, or kPoisonedLockMessage when an earlier holder failed inside.
  Expected<Lock> lock() {
    Lock held(*this);
    if (poisoned_.load(std::memory_order_acquire)) {
      return unexpected(std::string(kPoisonedLockMessage));
    }
    return Expected<Lock>(std::move(held));
  }

  // Like lock(), but answers nothing at once when another holder has it.
  std::optional<Expected<Lock>> try_lock() {
    std::unique_lock<std::mutex> attempt(mutex_, std::try_to_lock);
    if (!attempt.owns_lock()) return std::nullopt;
    Lock held(*this, std::move(attempt));
    if (poisoned_.load(std::memory_order_acquire)) {
      return Expected<Lock>(unexpected(std::string(kPoisonedLockMessage)));
    }
    return Expected<Lock>(std::move(held));
  }

  bool is_poisoned() const { return poisoned_.load(std::memory_order_acquire); }

 private:
  std::mutex mutex_;
  T value_{};
  std::atomic<bool> poisoned_{false};
};

}  // namespace base
