/*
 * Calls choose_boot_drivers in a loop until its own stop signal or the shared stop event is set.
 */
#include "sessions/boot_driver_watch.h"

namespace tarnbeck {

BootDriverWatch::BootDriverWatch(std::shared_ptr<BootSessions> sessions, std::shared_ptr<Signal> stop_event)
    : sessions_(std::move(sessions)), stop_event_(std::move(stop_event)) {}

void BootDriverWatch::stop() { stopped_.set(); }

void BootDriverWatch::run() {
  mark_ready();
  while (!stopped_.is_set() && !stop_event_->is_set()) {
    beat();
    sessions_->choose_boot_drivers();
    // Waits on stopped_ alone, so stop_event_ is noticed only on the next turn.
    stopped_.wait_for(std::chrono::duration_cast<std::chrono::milliseconds>(interval));
  }
}

}  // namespace tarnbeck
