#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include "frame/stop_signal.h"
#include "platform/process_info.h"

namespace tarnbeck {

// A network service could not be started (a port that cannot be bound, a missing ready
// signal): the server run ends with exit code 3.
class ServiceStartError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A network service or worker that the supervisor starts and stops.
class Service {
 public:
  virtual ~Service() = default;
  // Ends the service's loop; never fails and is harmless to call twice.
  virtual void stop() = 0;
};

// A service running on one detached background thread that reports readiness: either its
// socket is bound, or the bind failed and the error is recorded. The thread keeps the object
// alive, so it must be owned by a shared_ptr.
class ThreadedService : public Service, public std::enable_shared_from_this<ThreadedService> {
 public:
  // Starts the named background thread running run().
  void start() {
    auto self = shared_from_this();
    std::thread([self] {
      platform::set_thread_name(self->thread_name().c_str());
      self->run();
    }).detach();
  }

  // True when the ready signal came within the time.
  bool wait_ready(std::chrono::milliseconds timeout) const { return ready_.wait_for(timeout); }

  // The recorded bind error; empty when the socket was bound.
  std::string bind_error() const {
    std::lock_guard lock(error_mutex_);
    return bind_error_;
  }

 protected:
  virtual std::string thread_name() const = 0;
  virtual void run() = 0;

  void mark_ready(const std::string& bind_error = {}) {
    {
      std::lock_guard lock(error_mutex_);
      bind_error_ = bind_error;
    }
    ready_.set();
  }

 private:
  ReadySignal ready_;
  mutable std::mutex error_mutex_;
  std::string bind_error_;
};

}  // namespace tarnbeck
