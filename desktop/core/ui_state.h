#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tarnbeck::desktop {

// One change posted to the window thread; an empty text or absent flag leaves its field alone.
struct UiUpdate {
  std::string status;
  std::string dashboard;
  std::optional<bool> running;
  std::optional<bool> busy;
  std::string message;  // shown in a message box when not empty
};

// What the window shows: the shared state after every update taken so far.
struct UiView {
  std::string status;
  std::string dashboard;
  bool running = false;
  bool busy = false;
};

inline constexpr const char* initial_status = "Ready — start the PXE server when you are ready.";
inline constexpr const char* initial_dashboard = "Detecting LAN address...";

// The launcher state shared by the window thread and the background tasks, behind one lock
// that is held only for short reads and writes. Updates queue up until the window thread
// takes them; `wake` (called outside the lock) tells it there is something to take.
class LauncherState {
 public:
  LauncherState();

  void set_wake(std::function<void()> wake);

  // Any thread.
  void post(UiUpdate update);

  // Window thread: applies every queued update in order and returns the resulting view and the
  // messages to show, in queue order.
  UiView take(std::vector<std::string>& messages);

  bool running() const;

  // Sets busy and returns true, or returns false when a busy action already runs.
  bool try_begin_busy();
  // Clears busy and queues the update in one step, so that a busy action started right after
  // cannot have its busy flag cleared by this one's update.
  void end_busy_and_post(UiUpdate update);

  // Sets refresh pending and returns true, or returns false when a refresh already runs.
  bool try_begin_refresh();
  void end_refresh();

  // Under the lock: true when running and status already hold these values.
  bool shows(bool running, const std::string& status) const;

 private:
  mutable std::mutex lock_;
  UiView view_;
  bool refresh_pending_ = false;
  std::vector<UiUpdate> pending_;
  std::function<void()> wake_;
};

}  // namespace tarnbeck::desktop
