/*
 * Declares what a main window control can ask for, as a kind plus an optional wizard option,
 * together with the fixed texts shown to the user. The lookup from identifier to action is
 * separate from carrying it out.
 */
#pragma once

#include <string>

namespace tarnbeck::desktop {

enum class ActionKind {
  none,
  start,
  stop,
  open_dashboard,
  wizard,
  open_install_root,
  open_library,
  open_logs,
  settings,
  suite_link,
  help,
};

struct Action {
  ActionKind kind = ActionKind::none;
  // Null unless the kind is wizard; check the kind before using it as a string.
  const char* wizard_option = nullptr;  // the engine option of a wizard
};

// What the main window's control `id` does; ActionKind::none for any other identifier.
Action action_for(int id);

std::string help_text();

namespace text {
inline constexpr const char* caption = "Tarnbeck Desktop";
inline constexpr const char* help_caption = "Tarnbeck Help";
inline constexpr const char* starting = "Starting Tarnbeck…";
inline constexpr const char* stopping = "Stopping Tarnbeck…";
// A printf format: %d takes the process ID as an int.
inline constexpr const char* running = "PXE server is running — PID %d";
inline constexpr const char* stopped = "PXE server is stopped — click Start PXE when ready.";
inline constexpr const char* action_failed = "Action failed — check the Tarnbeck logs.";
inline constexpr const char* already_busy = "Tarnbeck is already completing another action.";
// Ends in a colon and a space so that a reason can follow directly.
inline constexpr const char* failed_to_start = "Tarnbeck failed to start: ";
inline constexpr const char* wizard_failed = "Could not open the Tarnbeck wizard:\n\n";
inline constexpr const char* prepare_failed = "Tarnbeck could not prepare its working folder:\n\n";
}  // namespace text

}  // namespace tarnbeck::desktop
