/*
 * Carries out the window's actions by controlling the engine process through Host and reporting
 * back through LauncherState. Slow work goes to host_.run_task, and its results reach the window
 * as posted updates. The PID file links the operations: start writes it, status reads it and stop
 * removes it, and a PID counts as running only when the host confirms that it belongs to this
 * engine. Start and stop share one busy flag, while timer refreshes have their own.
 */
#include "core/launcher.h"

#include <system_error>

#include "core/dashboard_url.h"
#include "core/install_layout.h"
#include "core/pid_file.h"
#include "core/utf8_path.h"

namespace tarnbeck::desktop {

namespace fs = std::filesystem;

// The log path is built from the member root_, since the parameter has been moved from; root_ must
// therefore be declared before log_ in the class.
Launcher::Launcher(fs::path root, Host& host, LauncherState& state)
    : root_(std::move(root)), host_(host), state_(state), log_(layout::desktop_log(root_)) {}

fs::path Launcher::engine() const { return layout::engine_program(root_); }

std::optional<long> Launcher::running_engine() {
  auto pid = read_pid(layout::desktop_pid(root_));
  if (pid && host_.is_running_engine(*pid, engine())) return pid;
  return std::nullopt;
}

// Returns the action as well, because settings, suite link and help do nothing here and are left
// to the caller.
Action Launcher::handle_action(int id) {
  Action action = action_for(id);
  switch (action.kind) {
    case ActionKind::start: run_async(text::starting, [this] { return start_pxe(); }); break;
    case ActionKind::stop: run_async(text::stopping, [this] { return stop_pxe(); }); break;
    case ActionKind::open_dashboard: host_.run_task([this] { open_dashboard(); }); break;
    case ActionKind::wizard: launch_wizard(action.wizard_option); break;
    case ActionKind::open_install_root: host_.shell_open(path_utf8(root_)); break;
    case ActionKind::open_library: {
      // A failure to create the folder is ignored and the open request is made anyway.
      std::error_code ignored;
      fs::create_directories(root_ / "data", ignored);
      host_.shell_open(path_utf8(root_ / "data"));
      break;
    }
    case ActionKind::open_logs: host_.shell_open(path_utf8(layout::logs(root_))); break;
    case ActionKind::settings:
    case ActionKind::suite_link:
    case ActionKind::help:
    case ActionKind::none: break;
  }
  return action;
}

void Launcher::resolve_dashboard_in_background() {
  host_.run_task([this] { resolve_dashboard_and_post(); });
}

void Launcher::open_file(const std::string& target) { host_.shell_open(target); }

void Launcher::window_started() {
  host_.run_task([this] { refresh_status(); });
  host_.run_task([this] { resolve_dashboard_and_post(); });
}

void Launcher::timer_tick() {
  // A tick that arrives while the previous refresh is still running is dropped, so slow checks do
  // not pile up.
  if (!state_.try_begin_refresh()) return;
  host_.run_task([this] {
    refresh_status();
    state_.end_refresh();
  });
}

// Runs one start or stop at a time; a second request while busy only posts a message. The busy
// flag is taken before the task is queued, so two quick clicks cannot both get through.
void Launcher::run_async(const std::string& label, std::function<Failure()> action) {
  if (!state_.try_begin_busy()) {
    state_.post({.message = text::already_busy});
    return;
  }
  state_.post({.status = label, .busy = true});
  // The task captures this, so the launcher has to outlive its background work.
  host_.run_task([this, action = std::move(action)] {
    Failure failure = action();
    if (failure) {
      // Returns without a status refresh, so the failure text is not replaced at once by the
      // running or stopped text.
      state_.end_busy_and_post({.status = text::action_failed, .busy = false, .message = *failure});
      return;
    }
    // Refreshed before the busy flag is released, so the new state is posted before another action
    // can begin.
    refresh_status();
    state_.end_busy_and_post({.busy = false});
  });
}

Failure Launcher::start_pxe() {
  if (auto pid = running_engine()) {
    log_.write(format_message("Start ignored; server already running PID %ld", *pid));
    return std::nullopt;
  }
  Host::Started started = host_.start_engine(engine(), root_, layout::console_log(root_));
  // Checked first, so a console log that cannot be opened is reported with its own reason and
  // without the failed-to-start prefix.
  if (started.log_failed) return started.error;
  if (!started.error.empty()) return text::failed_to_start + started.error;
  // Has to happen before this action ends, because the status refresh that follows finds the
  // engine through this file.
  write_pid(layout::desktop_pid(root_), started.pid);
  log_.write(format_message("server process started pid=%ld", started.pid));
  // Queued as its own task, so the start does not wait for the firewall tool.
  host_.run_task([this] { run_firewall(); });
  // Delays only this background task; the busy state lasts through the pause.
  host_.sleep_ms(600);
  host_.run_task([this] { resolve_dashboard_and_post(); });
  return std::nullopt;
}

Failure Launcher::stop_pxe() {
  auto pid = read_pid(layout::desktop_pid(root_));
  // Without a recorded PID there is nothing to stop, and that counts as success.
  if (!pid) return std::nullopt;
  // A PID file left from before a reboot may name some other program now: only the engine is
  // ended, and the stale file is removed all the same.
  if (host_.is_running_engine(*pid, engine())) host_.end_engine_tree(*pid, engine());
  std::error_code ignored;
  fs::remove(layout::desktop_pid(root_), ignored);
  log_.write(format_message("server stop requested pid=%ld", *pid));
  return std::nullopt;
}

void Launcher::refresh_status() {
  auto pid = running_engine();
  std::string status = pid ? format_message(text::running, static_cast<int>(*pid)) : std::string(text::stopped);
  // Nothing is posted when the window already shows this state, so repeated ticks cause no
  // needless updates.
  if (state_.shows(pid.has_value(), status)) return;
  state_.post({.status = status, .running = pid.has_value()});
}

void Launcher::resolve_dashboard_and_post() {
  state_.post({.dashboard = resolve_dashboard_url(root_, [this] { return host_.route_probe(); })});
}

// Resolves on the calling thread and returns the address without posting it, unlike the function
// above.
std::string Launcher::dashboard_address() {
  return resolve_dashboard_url(root_, [this] { return host_.route_probe(); });
}

void Launcher::open_dashboard() {
  std::string url = resolve_dashboard_url(root_, [this] { return host_.route_probe(); });
  state_.post({.dashboard = url});
  host_.shell_open(url);
  log_.write("Opened dashboard at " + url);
}

void Launcher::run_firewall() {
  fs::path tool = layout::firewall_tool(root_);
  std::error_code error;
  // A missing tool, or an error while looking for it, skips the step silently.
  if (!fs::is_regular_file(tool, error)) return;
  host_.run_firewall_tool(tool, layout::firewall_log(root_));
}

void Launcher::launch_wizard(const std::string& option) {
  // The option is captured by value, because the task may run after the caller's string is gone.
  host_.run_task([this, option] {
    std::string error = host_.start_wizard(engine(), root_, option);
    if (!error.empty()) state_.post({.message = text::wizard_failed + error});
  });
}

}  // namespace tarnbeck::desktop
