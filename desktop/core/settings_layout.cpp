/*
 * Computes the fixed positions of the Settings window's controls as one list, built afresh on each
 * call. Label and edit rows follow the order of settings_fields, while checkboxes bring their own
 * coordinates. settings_rect searches that same list.
 */
#include "core/settings_layout.h"

#include "core/settings_form.h"

namespace tarnbeck::desktop {
namespace {

// The intro's two lines end above the hint, and the hint above the first edit.
constexpr int first_row = 129, row_step = 48;

}  // namespace

std::vector<PlacedControl> settings_layout() {
  std::vector<PlacedControl> controls = {
      {settings_control::title, {28, 22, 620, 38}},
      {settings_control::intro, {30, 60, 620, 44}},
      {settings_control::auto_hint, {228, 104, 410, 22}},
  };
  int y = first_row;
  // Rows are 48 pixels apart, so the eighth label stands at 129 + 7 * 48 = 465 and its edit 3
  // pixels higher.
  for (const SettingsField& field : settings_fields) {
    controls.push_back({field.label_id, {32, y, 190, 28}});
    controls.push_back({field.edit_id, {228, y - 3, 410, 34}});
    y += row_step;
  }
  for (const SettingsCheckbox& box : settings_checkboxes) controls.push_back({box.id, {box.x, box.y, 285, 28}});
  controls.push_back({settings_control::open_config, {30, 630, 170, 42}});
  controls.push_back({settings_control::cancel, {430, 630, 95, 42}});
  controls.push_back({settings_control::save, {540, 630, 100, 42}});
  return controls;
}

Rect settings_rect(int id) {
  for (const PlacedControl& control : settings_layout()) {
    if (control.id == id) return control.rect;
  }
  // An unknown id yields an empty rectangle, not an error.
  return {0, 0, 0, 0};
}

}  // namespace tarnbeck::desktop
