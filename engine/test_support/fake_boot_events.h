/*
 * Records boot service events for a test: the overrides store what they are told in public vectors
 * under one mutex, and those that wake waiters do so through one condition variable. A test blocks
 * in wait, which evaluates its condition with that mutex held. With hold_dhcp set, the order is
 * dhcp_entered turning true, the test's checks, then release; the sighting is stored only after
 * the hold ends.
 */
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "base/boot_events.h"

namespace tarnbeck::testing {

// Records what a service tells the boot sessions. `hold_dhcp` makes dhcp() wait until
// release() (at most five seconds), to show what the client has received by then.
class FakeBootEvents : public BootEvents {
 public:
  struct Transfer {
    std::string ip;
    StepSource source;
    std::string file;
    std::uint64_t size;
    std::shared_ptr<TransferProgress> progress;
    bool ended = false;
    std::uint64_t bytes = 0;
    bool size_probe = false;
  };

  void dhcp(const DhcpSighting& sighting) noexcept override {
    std::unique_lock lock(mutex_);
    entered_ = true;
    changed_.notify_all();
    // Waiting gives up the mutex, so other events and release() get through during the hold.
    // released_ stays true, so later calls do not wait.
    if (hold_dhcp) changed_.wait_for(lock, std::chrono::seconds(5), [this] { return released_; });
    sightings.push_back(sighting);
    changed_.notify_all();
  }
  void tftp_missing(const std::string& ip, const std::string& file) noexcept override {
    std::lock_guard lock(mutex_);
    missing.push_back(ip + " " + file);
    changed_.notify_all();
  }
  TransferTicket transfer_started(const std::string& ip, StepSource source, const std::string& file, std::uint64_t size,
                                  BootStage) noexcept override {
    std::lock_guard lock(mutex_);
    auto progress = std::make_shared<TransferProgress>(std::chrono::steady_clock::now());
    transfers.push_back({ip, source, file, size, progress});
    changed_.notify_all();
    // The step is the position counted from 1: the first transfer gets step 1 and transfer_ended
    // finds it at index 0, so entries must keep their places.
    return {transfers.size(), size, progress};
  }
  void transfer_ended(const TransferTicket& ticket, std::uint64_t bytes, bool size_probe) noexcept override {
    std::lock_guard lock(mutex_);
    Transfer& transfer = transfers.at(ticket.step - 1);
    transfer.ended = true;
    transfer.bytes = bytes;
    transfer.size_probe = size_probe;
    changed_.notify_all();
  }
  void fetched(const FetchSighting& sighting) noexcept override {
    std::lock_guard lock(mutex_);
    // Nothing is notified here; a wait on fetches sees the entry at its next 10 ms check.
    fetches.push_back(sighting.text);
  }
  void reported(const ReportSighting&) noexcept override {}

  // Waits up to five seconds for the condition, checked under the lock at every event and every
  // 10 ms (a transfer's progress moves without an event).
  template <typename Condition>
  bool wait(Condition condition) {
    std::unique_lock lock(mutex_);
    // 500 slices of 10 ms make the five seconds. The condition must read the vectors directly,
    // since dhcp_entered() would lock the held mutex again.
    for (int slice = 0; slice < 500; ++slice)
      if (changed_.wait_for(lock, std::chrono::milliseconds(10), [&] { return condition(*this); })) return true;
    return false;
  }
  bool dhcp_entered() {
    std::lock_guard lock(mutex_);
    return entered_;
  }
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

  bool hold_dhcp = false;
  std::vector<DhcpSighting> sightings;
  std::vector<std::string> missing;
  std::vector<Transfer> transfers;
  std::vector<std::string> fetches;

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool entered_ = false;
  bool released_ = false;
};

}  // namespace tarnbeck::testing
