#pragma once

#include <memory>
#include <string>

#include "base/service.h"
#include "base/signal.h"
#include "sessions/boot_sessions.h"

namespace tarnbeck {

// The "Boot-Drivers" worker: every few seconds it lets the sessions choose the firmware's own
// network driver for the PCs where iPXE did not start, so their next request gets it.
class BootDriverWatch : public ThreadedService {
 public:
  static constexpr auto interval = std::chrono::seconds(2);

  BootDriverWatch(std::shared_ptr<BootSessions> sessions, std::shared_ptr<Signal> stop_event);
  void stop() override;

 protected:
  std::string thread_name() const override { return "Boot-Drivers"; }
  std::string start_failure(const std::string& reason) const override { return "Boot-Drivers: " + reason; }
  void run() override;

 private:
  std::shared_ptr<BootSessions> sessions_;
  std::shared_ptr<Signal> stop_event_;
  Signal stopped_;
};

}  // namespace tarnbeck
