#pragma once

#include <windows.h>

#include <filesystem>

#include "core/launcher.h"
#include "win32/drawing_resources.h"

namespace tarnbeck::desktop {

// What the owned windows of the main window use; outlives them.
struct OwnedWindowContext {
  HWND main_window;
  std::filesystem::path root;
  Launcher& launcher;
  LauncherState& state;
  const DrawingResources& resources;
};

// Opens the Settings window, or brings the open one forward.
void show_settings_window(const OwnedWindowContext& context);

}  // namespace tarnbeck::desktop
