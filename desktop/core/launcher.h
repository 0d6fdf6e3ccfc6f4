#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "core/actions.h"
#include "core/desktop_log.h"
#include "core/failure.h"
#include "core/host.h"
#include "core/ui_state.h"

namespace tarnbeck::desktop {

// The launcher's actions and engine control. Called on the window thread, it never waits for a
// child process: starts, stops, wizards, firewall runs, dashboard work and refreshes run as
// background tasks and report back only through the state's update queue.
class Launcher {
 public:
  Launcher(std::filesystem::path root, Host& host, LauncherState& state);

  // Dispatches a button of the main window and returns its action; the window itself shows
  // what needs a window (the help box).
  Action handle_action(int id);

  // Once the window exists: the first status refresh and dashboard resolution.
  void window_started();
  // Each tick of the 5-second timer.
  void timer_tick();

  // The parts, callable on their own (the busy actions run them in the background).
  Failure start_pxe();
  Failure stop_pxe();
  void refresh_status();
  void resolve_dashboard_and_post();
  void resolve_dashboard_in_background();
  void open_dashboard();
  void run_firewall();
  void launch_wizard(const std::string& option);
  void run_async(const std::string& label, std::function<Failure()> action);
  // Opens a file or address with its associated program.
  void open_file(const std::string& target);
  // The dashboard address as resolve_dashboard_url finds it now.
  std::string dashboard_address();
  void run_task(std::function<void()> work) { host_.run_task(std::move(work)); }

  const DesktopLog& log() const { return log_; }

 private:
  std::filesystem::path engine() const;
  // The engine's identifier when the PID file names a live engine process.
  std::optional<long> running_engine();

  std::filesystem::path root_;
  Host& host_;
  LauncherState& state_;
  DesktopLog log_;
};

}  // namespace tarnbeck::desktop
