#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace tarnbeck {

// Manual-reset signal: once set it stays set, and every wait returns at once. The supervisor's
// stop signal is one, shared by every service and worker; a service's readiness is another.
class Signal {
 public:
  void set() {
    {
      std::lock_guard lock(mutex_);
      set_ = true;
    }
    changed_.notify_all();
  }

  bool is_set() const {
    std::lock_guard lock(mutex_);
    return set_;
  }

  // Waits until the signal is set or the time has passed; true when it is set.
  bool wait_for(std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [this] { return set_; });
  }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  bool set_ = false;
};

}  // namespace tarnbeck
