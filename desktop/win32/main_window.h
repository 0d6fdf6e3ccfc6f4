#pragma once

#include <filesystem>

#include "core/failure.h"
#include "core/launcher.h"
#include "core/ui_state.h"

namespace tarnbeck::desktop {

// Registers, creates and runs the main window until it is closed (createGUI); returns the
// registration or creation error.
Failure run_main_window(const std::filesystem::path& root, Launcher& launcher, LauncherState& state);

}  // namespace tarnbeck::desktop
