#include "win32/settings_window.h"

#include <map>

#include "core/actions.h"
#include "core/config_file.h"
#include "core/install_layout.h"
#include "core/settings_form.h"
#include "core/utf8_path.h"
#include "win32/message_box.h"
#include "win32/owned_controls.h"
#include "utf16/windows_text.h"

namespace tarnbeck::desktop {
namespace {

constexpr const wchar_t* class_name = L"HalcrestTarnbeckSettings070";
constexpr int save_id = 4401, cancel_id = 4402, open_config_id = 4403;

// The window's state for this run: one window at a time.
struct SettingsWindow {
  const OwnedWindowContext* context = nullptr;
  HWND handle = nullptr;
  bool class_registered = false;
  std::map<int, HWND> controls;  // edits and check boxes
};
SettingsWindow settings;

void create_settings_controls(HWND window) {
  const DrawingResources& res = settings.context->resources;
  HFONT subtitle = res.font(Font::subtitle);
  // A configuration that cannot be read shows the defaults.
  nlohmann::json config = load_config_map(layout::config(settings.context->root)).object;
  add_owned_text(window, 4001, {28, 22, 620, 38}, settings_text::title, res.font(Font::title));
  add_owned_text(window, 4002, {30, 64, 620, 44}, settings_text::intro, res.font(Font::body));
  int y = 126;
  for (const SettingsField& field : settings_fields) {
    add_owned_text(window, field.label_id, {32, y, 190, 28}, field.label, subtitle);
    settings.controls[field.edit_id] =
        add_owned_edit(window, field.edit_id, {228, y - 3, 410, 34}, shown_text(config, field), subtitle);
    y += 48;
  }
  add_owned_text(window, 4110, {228, 103, 410, 22}, settings_text::auto_hint, res.font(Font::body));
  for (const SettingsCheckbox& box : settings_checkboxes) {
    settings.controls[box.id] = add_owned_checkbox(window, box.id, {box.x, box.y, 285, 28}, box.label,
                                                   shown_checked(config, box.key), subtitle);
  }
  HFONT button = res.font(Font::button);
  add_owned_button(window, open_config_id, {30, 630, 170, 42}, "Open config.json", button);
  add_owned_button(window, cancel_id, {430, 630, 95, 42}, "Cancel", button);
  add_owned_button(window, save_id, {540, 630, 100, 42}, "Save", button);
}

HWND control(int id) {
  auto found = settings.controls.find(id);
  return found == settings.controls.end() ? nullptr : found->second;
}

Failure save_settings_from_window() {
  SettingsControls controls{[](int id) { return read_control_text(control(id)); },
                            [](int id) {
                              HWND box = control(id);
                              return box && SendMessageW(box, BM_GETCHECK, 0, 0) == BST_CHECKED;
                            }};
  const OwnedWindowContext& context = *settings.context;
  if (Failure failure = save_settings(context.root, controls, context.launcher.log())) return failure;
  context.launcher.resolve_dashboard_in_background();
  std::string message = settings_text::saved;
  if (context.state.running()) message += settings_text::restart;
  message_box(settings.handle, message, settings_text::title, box::information);
  DestroyWindow(settings.handle);
  return std::nullopt;
}

LRESULT CALLBACK settings_window_procedure(HWND window, UINT message, WPARAM first, LPARAM second) {
  switch (message) {
    case WM_CREATE:
      settings.handle = window;
      create_settings_controls(window);
      return 0;
    case WM_DESTROY:
      settings.handle = nullptr;
      settings.controls.clear();
      return 0;
    case WM_CLOSE: DestroyWindow(window); return 0;
    case WM_CTLCOLORSTATIC: return owned_static_colours(first, settings.context->resources.brush(Brush::white));
    case WM_COMMAND:
      switch (LOWORD(first)) {
        case save_id:
          if (Failure failure = save_settings_from_window()) {
            message_box(window, *failure, settings_text::title, box::error);
          }
          return 0;
        case cancel_id: DestroyWindow(window); return 0;
        case open_config_id:
          settings.context->launcher.open_file(path_utf8(layout::config(settings.context->root)));
          return 0;
      }
      break;
  }
  return DefWindowProcW(window, message, first, second);
}

}  // namespace

void show_settings_window(const OwnedWindowContext& context) {
  if (settings.handle) {
    ShowWindow(settings.handle, SW_SHOW);
    SetForegroundWindow(settings.handle);
    return;
  }
  settings.context = &context;
  if (!settings.class_registered) {
    settings.class_registered =
        register_owned_class(class_name, settings_window_procedure, context.resources.brush(Brush::white));
  }
  auto title = utf16_ptr(settings_text::title);
  HWND window =
      CreateWindowExW(WS_EX_DLGMODALFRAME, class_name, pointer_or_null(title), WS_VISIBLE | WS_CAPTION | WS_SYSMENU,
                      250, 90, 690, 720, context.main_window, nullptr, GetModuleHandleW(nullptr), nullptr);
  if (!window) {
    message_box(context.main_window, settings_text::open_failed + system_error_text(GetLastError()), text::caption,
                box::error);
    return;
  }
  ShowWindow(window, SW_SHOW);
  UpdateWindow(window);
}

}  // namespace tarnbeck::desktop
