/*
 * Runs sync passes on a detached thread until the shared stop signal is set. The constructor fixes
 * the interval, start() launches the thread, and run() alternates between a pass and a wait on the
 * signal, so a stop during a pass takes effect when that pass is over.
 */
#include "link/halcrest_sync_worker.h"

#include <algorithm>
#include <thread>

#include "base/log.h"
#include "link/halcrest_sync.h"
#include "platform/process_info.h"

namespace tarnbeck {

HalcrestSyncWorker::HalcrestSyncWorker(Settings settings, std::string server_ip, std::shared_ptr<Signal> stop_signal)
    : settings_(std::move(settings)),
      server_ip_(std::move(server_ip)),
      stop_signal_(std::move(stop_signal)),
      interval_seconds_(std::max(shortest_interval, settings_.halcrest_sync_interval_seconds())) {}

// Logged before the thread runs, so the record comes before whatever the starter prints next.
void HalcrestSyncWorker::start() {
  log::info("Halcrest synchronisation worker started; interval " + std::to_string(interval_seconds_) + " seconds");
  // The thread keeps the worker alive through its own shared_ptr. The worker must therefore
  // already be owned by one, or shared_from_this() throws std::bad_weak_ptr.
  std::thread([self = shared_from_this()] {
    platform::set_thread_name("Halcrest-Sync");
    self->run();
  }).detach();
}

void HalcrestSyncWorker::run() {
  if (stop_signal_->wait_for(first_delay)) return;
  do {
    pass();
  } while (!stop_signal_->wait_for(std::chrono::seconds(interval_seconds_)));
}

void HalcrestSyncWorker::pass() {
  // An exception leaving the thread function would end the process. A failed sync also skips the
  // retry of reports until the next pass.
  try {
    sync_halcrest(settings_, server_ip_);
    retry_pending_halcrest_reports(settings_);
  } catch (const std::exception& failure) {
    record_halcrest_sync_failure(failure.what());
    log::warning(std::string("Halcrest synchronisation failed: ") + failure.what());
  }
}

}  // namespace tarnbeck
