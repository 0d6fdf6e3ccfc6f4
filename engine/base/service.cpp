/*
 * Runs a service loop on its own detached thread, makes the starter wait until it reports ready,
 * and lets others judge from its last beat whether it still turns.
 */
#include "base/service.h"

#include <thread>

#include "platform/process_info.h"

namespace tarnbeck {

void ThreadedService::start() {
  auto self = shared_from_this();
  std::thread([self] {
    platform::set_thread_name(self->thread_name().c_str());
    // A first beat before the loop, so that responsive() does not measure from the initial zero.
    self->beat();
    self->run();
    self->loop_ended_ = true;
  }).detach();
  if (!ready_.wait_for(ready_wait)) throw ServiceStartError(start_failure("startup timeout"));
  if (!bind_error_.empty()) throw ServiceStartError(start_failure(bind_error_));
}

bool ThreadedService::responsive(std::chrono::steady_clock::duration limit) const {
  if (loop_ended_) return false;
  const auto since = std::chrono::steady_clock::now().time_since_epoch().count() - last_beat_.load();
  return std::chrono::steady_clock::duration(since) <= limit;
}

void ThreadedService::beat() { last_beat_ = std::chrono::steady_clock::now().time_since_epoch().count(); }

void ThreadedService::mark_ready(const std::string& bind_error) {
  bind_error_ = bind_error;
  ready_.set();
}

}  // namespace tarnbeck
