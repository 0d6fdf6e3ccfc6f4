#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>

#include "base/signal.h"

namespace tarnbeck {

// A service could not be started (a port that cannot be bound, no ready signal in time): the
// server run ends with exit code 3.
class ServiceStartError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A network service or background worker that the supervisor starts and stops.
class Service {
 public:
  virtual ~Service() = default;
  // Returns once the service is ready; fails with ServiceStartError when it cannot start.
  virtual void start() = 0;
  // Ends the service within a second; never fails and is harmless to call twice. Work in
  // progress (a transfer, a connection) finishes on its own thread.
  virtual void stop() = 0;
  // Whether the service still does its work: the service manager's watchdog is fed only while
  // every service is. A worker whose pass may rightly take long (an import) is always.
  virtual bool responsive(std::chrono::steady_clock::duration) const { return true; }
};

// A service whose loop runs on one detached, named thread that reports readiness: either it is
// bound, or the bind failed. The thread keeps the object alive, so it is owned by a shared_ptr.
class ThreadedService : public Service, public std::enable_shared_from_this<ThreadedService> {
 public:
  static constexpr std::chrono::seconds ready_wait{3};

  // Starts the thread and waits up to ready_wait for its ready signal.
  void start() override;
  // The loop went round within `limit` and has not ended on its own.
  bool responsive(std::chrono::steady_clock::duration limit) const override;

 protected:
  virtual std::string thread_name() const = 0;
  // The loop; calls mark_ready once, with the bind error or none.
  virtual void run() = 0;
  // The start failure for a reason: "TFTP could not bind UDP port 69: {reason}".
  virtual std::string start_failure(const std::string& reason) const = 0;

  void mark_ready(const std::string& bind_error = {});
  // Called by the loop each time round (it wakes at least once a second when idle).
  void beat();

 private:
  std::atomic<std::chrono::steady_clock::rep> last_beat_{0};
  std::atomic<bool> loop_ended_{false};

  Signal ready_;
  std::string bind_error_;  // written before ready_ is set, read after
};

}  // namespace tarnbeck
