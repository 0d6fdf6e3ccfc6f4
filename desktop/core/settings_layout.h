#pragma once

#include <vector>

#include "core/window_layout.h"

namespace tarnbeck::desktop {

// Where each control of the Settings window stands, in client pixels.
struct PlacedControl {
  int id;
  Rect rect;
};
std::vector<PlacedControl> settings_layout();

// The rectangle of one control of settings_layout().
Rect settings_rect(int id);

namespace settings_control {
inline constexpr int title = 4001, intro = 4002, auto_hint = 4110;
inline constexpr int save = 4401, cancel = 4402, open_config = 4403;
}  // namespace settings_control

}  // namespace tarnbeck::desktop
