#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "base/service.h"
#include "base/settings.h"
#include "base/signal.h"

namespace tarnbeck {

// The background worker "Halcrest-Sync": a first pass soon after start, then one pass every
// halcrest_sync_interval_seconds (at least 10). A pass is sync_halcrest followed by
// retry_pending_halcrest_reports; a failed pass is recorded in the sync state and logged. The
// thread ends at its next wait once the stop signal is set.
class HalcrestSyncWorker : public Service, public std::enable_shared_from_this<HalcrestSyncWorker> {
 public:
  static constexpr std::chrono::seconds first_delay{4};
  static constexpr long long shortest_interval = 10;

  // Reads the interval now, so a value that is not a whole number fails the start.
  HalcrestSyncWorker(Settings settings, std::string server_ip, std::shared_ptr<Signal> stop_signal);

  long long interval_seconds() const { return interval_seconds_; }

  void start() override;
  // The worker ends at its next wait once the shared stop signal is set.
  void stop() override {}

 private:
  void run();
  void pass();

  Settings settings_;
  std::string server_ip_;
  std::shared_ptr<Signal> stop_signal_;
  long long interval_seconds_;
};

}  // namespace tarnbeck
