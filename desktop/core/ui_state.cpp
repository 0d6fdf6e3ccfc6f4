/*
 * Collects changes from several threads in a queue and folds them into one view when the window
 * thread takes them. Posting alone does not alter the view; the busy flag is the exception, since
 * it is also set and cleared directly so that it takes effect at once. All members are guarded by
 * the same mutex.
 */
#include "core/ui_state.h"

namespace tarnbeck::desktop {

LauncherState::LauncherState() {
  view_.status = initial_status;
  view_.dashboard = initial_dashboard;
}

void LauncherState::set_wake(std::function<void()> wake) {
  std::lock_guard<std::mutex> guard(lock_);
  wake_ = std::move(wake);
}

void LauncherState::post(UiUpdate update) {
  // The callback is copied under the lock and called after its release, so a callback that calls
  // back into this object cannot deadlock.
  std::function<void()> wake;
  {
    std::lock_guard<std::mutex> guard(lock_);
    pending_.push_back(std::move(update));
    wake = wake_;
  }
  if (wake) wake();
}

UiView LauncherState::take(std::vector<std::string>& messages) {
  std::lock_guard<std::mutex> guard(lock_);
  for (auto& update : pending_) {
    // Later updates overwrite earlier ones, so only the last non-empty text of a batch reaches the
    // view.
    if (!update.status.empty()) view_.status = update.status;
    if (!update.dashboard.empty()) view_.dashboard = update.dashboard;
    if (update.running) view_.running = *update.running;
    if (update.busy) view_.busy = *update.busy;
    // Messages are appended; what the caller's vector already holds stays.
    if (!update.message.empty()) messages.push_back(std::move(update.message));
  }
  pending_.clear();
  return view_;
}

bool LauncherState::running() const {
  std::lock_guard<std::mutex> guard(lock_);
  // Reflects the last take; a queued change does not count yet.
  return view_.running;
}

bool LauncherState::try_begin_busy() {
  std::lock_guard<std::mutex> guard(lock_);
  if (view_.busy) return false;
  view_.busy = true;
  return true;
}

void LauncherState::end_busy_and_post(UiUpdate update) {
  std::function<void()> wake;
  {
    std::lock_guard<std::mutex> guard(lock_);
    // Cleared here and not only through the queue, so the next action can begin before the window
    // thread has taken the update.
    view_.busy = false;
    pending_.push_back(std::move(update));
    wake = wake_;
  }
  if (wake) wake();
}

bool LauncherState::try_begin_refresh() {
  std::lock_guard<std::mutex> guard(lock_);
  if (refresh_pending_) return false;
  refresh_pending_ = true;
  return true;
}

void LauncherState::end_refresh() {
  std::lock_guard<std::mutex> guard(lock_);
  refresh_pending_ = false;
}

bool LauncherState::shows(bool running, const std::string& status) const {
  std::lock_guard<std::mutex> guard(lock_);
  // Compares with the view alone; updates still in the queue are ignored.
  return view_.running == running && view_.status == status;
}

}  // namespace tarnbeck::desktop
