#pragma once

#include "win32/settings_window.h"

namespace tarnbeck::desktop {

// Opens the Halcrest Suite Link window, or brings the open one forward.
void show_suite_link_window(const OwnedWindowContext& context);

}  // namespace tarnbeck::desktop
