#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/service.h"
#include "base/signal.h"

namespace tarnbeck {

// The line that `systemctl status` shows for the engine while nothing else runs ("Serving 3
// media to PXE clients"); sent now and again whenever a busy step ends. Nothing happens where no
// service manager listens.
void set_idle_status(const std::string& text);

// The idle line of a serving engine with this many catalog images.
std::string serving_status(std::size_t media);

// Shows what the engine is doing while it lives ("Importing Lab Win.iso"), then the idle line
// again. A start-up step that may take minutes (a boot-file download, the share step) asks the
// service manager every 20 s for another 60 s, so a slow first start is not killed for its
// start time-out.
class BusyStatus {
 public:
  enum class StartTime { fixed, extended };
  explicit BusyStatus(const std::string& text, StartTime start_time = StartTime::fixed);
  ~BusyStatus();
  BusyStatus(const BusyStatus&) = delete;
  BusyStatus& operator=(const BusyStatus&) = delete;

 private:
  struct Extender;
  std::shared_ptr<Extender> extender_;
};

// Feeds the service manager's watchdog (WATCHDOG=1, at a third of the interval it asks for)
// for as long as every service is responsive within half that interval, until the stop signal
// is set. A hung or ended service stops the feeding, and the service manager restarts the
// engine. Does nothing when the service manager asks for no watchdog.
void start_service_watchdog(std::vector<std::shared_ptr<Service>> services, std::shared_ptr<Signal> stop);

}  // namespace tarnbeck
