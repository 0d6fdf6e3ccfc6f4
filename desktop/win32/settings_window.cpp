/*
 * Shows one settings window at a time and saves what the user enters. One static struct carries
 * the context, window handle and control map between calls. Controls are built from the field
 * tables and entered in the map by id, and saving reads them back through the same ids. A
 * successful save closes the window, and WM_DESTROY clears the handles for the next opening.
 */
#include "win32/settings_window.h"

#include <map>

#include "core/actions.h"
#include "core/config_file.h"
#include "core/install_layout.h"
#include "core/settings_form.h"
#include "core/settings_layout.h"
#include "core/utf8_path.h"
#include "win32/dialog_keys.h"
#include "win32/message_box.h"
#include "win32/owned_controls.h"
#include "utf16/windows_text.h"

namespace tarnbeck::desktop {
namespace {

constexpr const wchar_t* class_name = L"HalcrestTarnbeckSettings070";

// The window's state for this run: one window at a time.
struct SettingsWindow {
  const OwnedWindowContext* context = nullptr;
  HWND handle = nullptr;
  // The class stays registered after the window closes, so WM_DESTROY does not reset this.
  bool class_registered = false;
  std::map<int, HWND> controls;  // edits and check boxes
  HWND focus = nullptr;          // the focused control while the window is inactive
};
SettingsWindow settings;

void create_settings_controls(HWND window) {
  const DrawingResources& res = settings.context->resources;
  HFONT subtitle = res.font(Font::subtitle);
  // A configuration that cannot be read shows the defaults.
  nlohmann::json config = load_config_map(layout::config(settings.context->root)).object;
  add_owned_text(window, settings_control::title, settings_rect(settings_control::title), settings_text::title,
                 res.font(Font::title));
  add_owned_text(window, settings_control::intro, settings_rect(settings_control::intro), settings_text::intro,
                 res.font(Font::body));
  for (const SettingsField& field : settings_fields) {
    add_owned_text(window, field.label_id, settings_rect(field.label_id), field.label, subtitle);
    // Only controls that saving reads go in the map; labels and buttons do not.
    settings.controls[field.edit_id] =
        add_owned_edit(window, field.edit_id, settings_rect(field.edit_id), shown_text(config, field), subtitle);
  }
  add_owned_text(window, settings_control::auto_hint, settings_rect(settings_control::auto_hint),
                 settings_text::auto_hint, res.font(Font::body));
  for (const SettingsCheckbox& box : settings_checkboxes) {
    settings.controls[box.id] =
        add_owned_checkbox(window, box.id, settings_rect(box.id), box.label, shown_checked(config, box.key), subtitle);
  }
  HFONT button = res.font(Font::button);
  add_owned_button(window, settings_control::open_config, settings_rect(settings_control::open_config),
                   "Open config.json", button);
  add_owned_button(window, settings_control::cancel, settings_rect(settings_control::cancel), "Cancel", button);
  add_owned_button(window, settings_control::save, settings_rect(settings_control::save), "Save", button,
                   BS_DEFPUSHBUTTON);
}

// Looks up without inserting. A missing id gives null, which read_control_text turns into an empty
// string and the check box reader into unchecked.
HWND control(int id) {
  auto found = settings.controls.find(id);
  return found == settings.controls.end() ? nullptr : found->second;
}

// Failure leaves the window open with the entries intact, for the caller to show the error. On
// success the window is already destroyed on return, so the caller must not use it.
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
  // Shown before the window is destroyed, because the box needs it as its owner.
  message_box(settings.handle, message, settings_text::title, box::information);
  DestroyWindow(settings.handle);
  return std::nullopt;
}

LRESULT CALLBACK settings_window_procedure(HWND window, UINT message, WPARAM first, LPARAM second) {
  switch (message) {
    case WM_CREATE:
      // CreateWindowExW has not returned yet, so the handle is stored here; show_settings_window
      // tests it to find an open window.
      settings.handle = window;
      create_settings_controls(window);
      use_dialog_keys(window);
      return 0;
    case WM_DESTROY:
      // A null handle lets the next call open a new window, and the child handles die with this
      // one.
      settings.handle = nullptr;
      settings.controls.clear();
      settings.focus = nullptr;
      return 0;
    case WM_ACTIVATE: keep_focus(window, first, settings.focus); return 0;
    case DM_GETDEFID: return default_button(window, DLGC_DEFPUSHBUTTON | DLGC_UNDEFPUSHBUTTON, settings_control::save);
    case WM_CLOSE: DestroyWindow(window); return 0;
    case WM_CTLCOLORSTATIC: return owned_static_colours(first, settings.context->resources.brush(Brush::white));
    case WM_COMMAND:
      switch (LOWORD(first)) {
        case settings_control::save:
          if (Failure failure = save_settings_from_window()) {
            message_box(window, *failure, settings_text::title, box::error);
          }
          return 0;
        case settings_control::cancel:
        // Cancel has an id of its own; IDCANCEL is what dialog keyboard handling sends for Esc.
        case IDCANCEL: DestroyWindow(window); return 0;
        case settings_control::open_config:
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
  // Must come before CreateWindowExW, since WM_CREATE uses the context during that call. The
  // pointer is kept, not a copy.
  settings.context = &context;
  if (!settings.class_registered) {
    // A failed registration is tried again on the next opening; this time CreateWindowExW fails
    // too, and the box below reports it.
    settings.class_registered =
        register_owned_class(class_name, settings_window_procedure, context.resources.brush(Brush::white));
  }
  auto title = utf16_ptr(settings_text::title);
  // The main window is the owner: this window stays in front of it and is destroyed with it.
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
