/*
 * Runs the main window on the calling thread, from class registration to the end of the message
 * loop. A Window struct on that function's stack reaches the window procedure through the creation
 * parameter and records what the controls show. A change in LauncherState wakes the window with a
 * posted message; the handler compares the new view with the shown one, updates what differs and
 * opens the queued message boxes. Button clicks go to the launcher, whose answer tells whether a
 * box or an owned window opens here.
 */
#include "win32/main_window.h"

#include <windows.h>

#include <deque>
#include <optional>

#include "core/install_layout.h"
#include "core/window_layout.h"
#include "win32/dialog_keys.h"
#include "win32/drawing_resources.h"
#include "win32/message_box.h"
#include "win32/settings_window.h"
#include "win32/suite_link_window.h"
#include "utf16/windows_text.h"

namespace tarnbeck::desktop {
namespace {

constexpr UINT wake_message = WM_APP + 1;

// Everything the window procedure needs; lives on run_main_window's stack.
struct Window {
  Launcher& launcher;
  LauncherState& state;
  const DrawingResources& resources;
  HWND status_line = nullptr;
  HWND dashboard_line = nullptr;
  UiView shown;                      // what the controls show now
  std::deque<std::string> messages;  // waiting for their message box
  bool showing_message = false;
  const OwnedWindowContext* owned = nullptr;  // set once the window exists
  HWND focus = nullptr;                       // the focused button while the window is inactive
};

HWND add_static(HWND parent, int id, const Rect& r, const std::string& text, HFONT font) {
  auto wide = utf16_ptr(text);
  HWND control =
      CreateWindowExW(0, L"STATIC", pointer_or_null(wide), WS_CHILD | WS_VISIBLE | SS_NOPREFIX, r.x, r.y, r.w, r.h,
                      parent, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), GetModuleHandleW(nullptr), nullptr);
  SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
  return control;
}

// No font is set here: draw_button selects the button font itself, and the label it draws comes
// from button_label, not from the window text.
HWND add_button(HWND parent, int id, const Rect& r, const std::string& text) {
  auto wide = utf16_ptr(text);
  return CreateWindowExW(0, L"BUTTON", pointer_or_null(wide), WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_OWNERDRAW, r.x,
                         r.y, r.w, r.h, parent, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                         GetModuleHandleW(nullptr), nullptr);
}

// Runs inside WM_CREATE, so w.shown must already hold the first view. The status and dashboard
// lines keep their handles for apply_pending_updates; the buttons are found by id instead.
void create_controls(HWND window, Window& w) {
  for (const auto& control : text_controls(w.shown.status, w.shown.dashboard)) {
    HWND handle = add_static(window, control.id, control.rect, control.text, w.resources.font(control.font));
    if (control.id == control::status_line) w.status_line = handle;
    if (control.id == control::dashboard_line) w.dashboard_line = handle;
  }
  for (const auto& button : button_controls()) add_button(window, button.id, button.rect, button.label);
}

void fill(HDC dc, int left, int top, int right, int bottom, HBRUSH brush) {
  RECT r{left, top, right, bottom};
  FillRect(dc, &r, brush);
}

// Paints from the back forward: background, header, white band, logo, cards, panel.
// WS_CLIPCHILDREN keeps these fills off the child controls. After a successful BeginPaint,
// EndPaint must run, or Windows keeps sending WM_PAINT.
void paint_main(HWND window, const DrawingResources& res) {
  PAINTSTRUCT paint;
  HDC dc = BeginPaint(window, &paint);
  if (!dc) return;
  RECT client;
  GetClientRect(window, &client);
  FillRect(dc, &client, res.brush(Brush::background));
  fill(dc, 0, 0, client.right, header_bottom, res.brush(Brush::accent));
  fill(dc, 0, header_bottom, client.right, status_band_bottom, res.brush(Brush::white));
  if (res.logo()) {
    HDC memory = CreateCompatibleDC(dc);
    // A bitmap is drawn by way of a memory DC, and it must be swapped out again before that DC is
    // deleted.
    HGDIOBJ previous = SelectObject(memory, res.logo());
    SetStretchBltMode(dc, HALFTONE);
    StretchBlt(dc, logo_rect.x, logo_rect.y, logo_rect.w, logo_rect.h, memory, 0, 0, 128, 128, SRCCOPY);
    SelectObject(memory, previous);
    DeleteDC(memory);
  }
  HGDIOBJ old_pen = SelectObject(dc, GetStockObject(NULL_PEN));
  for (const auto& card : cards) {
    const Rect& r = card.rect;
    HGDIOBJ old_brush = SelectObject(dc, res.brush(Brush::white));
    RoundRect(dc, r.x, r.y, r.x + r.w, r.y + r.h, card_corner, card_corner);
    SelectObject(dc, old_brush);
    // The accent stripe leaves out 14 pixels at each rounded end: a card at y 100 with height 120
    // gets a stripe 5 pixels wide from 114 to 206.
    fill(dc, r.x, r.y + 14, r.x + 5, r.y + r.h - 14, res.brush(Brush::accent));
  }
  HGDIOBJ old_brush = SelectObject(dc, res.brush(Brush::light_accent));
  const Rect& p = quick_start_panel;
  RoundRect(dc, p.x, p.y, p.x + p.w, p.y + p.h, panel_corner, panel_corner);
  SelectObject(dc, old_brush);
  SelectObject(dc, old_pen);
  EndPaint(window, &paint);
}

void set_text(HWND control, const std::string& text) {
  auto wide = utf16_ptr(text);
  SetWindowTextW(control, pointer_or_null(wide));
  InvalidateRect(control, nullptr, TRUE);
}

// applyPendingUpdates. Message boxes open one after another: an update that arrives while a
// box is open (its modal loop dispatches the wake message) queues its messages behind it.
void apply_pending_updates(HWND window, Window& w) {
  std::vector<std::string> messages;
  UiView view = w.state.take(messages);
  if (view.status != w.shown.status) set_text(w.status_line, view.status);
  if (view.dashboard != w.shown.dashboard) set_text(w.dashboard_line, "Dashboard: " + view.dashboard);
  if (view.busy != w.shown.busy) {
    EnableWindow(GetDlgItem(window, control::start), !view.busy);
    EnableWindow(GetDlgItem(window, control::stop), !view.busy);
  }
  // The look of the status line depends on the running flag, which can change while the text stays
  // the same.
  if (view.running != w.shown.running) InvalidateRect(w.status_line, nullptr, TRUE);
  // Recorded before a box opens, because a nested call compares against it.
  w.shown = view;
  w.messages.insert(w.messages.end(), messages.begin(), messages.end());
  // A nested call stops here and leaves its messages to the outer loop. With A and B queued and A
  // on screen, an update bringing C only appends it, and the user sees A, B, C.
  if (w.showing_message) return;
  w.showing_message = true;
  while (!w.messages.empty()) {
    // Taken out of the queue before the box opens, since nested calls add to the same queue.
    std::string message = std::move(w.messages.front());
    w.messages.pop_front();
    message_box(window, message, text::caption, box::information);
  }
  w.showing_message = false;
}

LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM first, LPARAM second) {
  // CreateWindowExW passes the Window pointer as its creation parameter; it is stored here so that
  // later messages find it. Messages that come before WM_NCCREATE find null and get the default
  // handling.
  if (message == WM_NCCREATE) {
    auto create = reinterpret_cast<CREATESTRUCTW*>(second);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* w = reinterpret_cast<Window*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (!w) return DefWindowProcW(window, message, first, second);
  switch (message) {
    case WM_CREATE: create_controls(window, *w); return 0;
    case WM_PAINT: paint_main(window, w->resources); return 0;
    case WM_CTLCOLORSTATIC: {
      auto dc = reinterpret_cast<HDC>(first);
      int id = GetDlgCtrlID(reinterpret_cast<HWND>(second));
      StaticLook look = static_look(id, w->state.running());
      SetBkMode(dc, TRANSPARENT);
      SetTextColor(dc, colour_ref(look.text));
      // Windows fills the control's background with the returned brush and does not delete it, so
      // it has to be a shared one.
      return reinterpret_cast<LRESULT>(w->resources.brush(look.background));
    }
    case WM_DRAWITEM:
      if (draw_button(*reinterpret_cast<const DRAWITEMSTRUCT*>(second), w->resources)) return TRUE;
      break;
    case WM_COMMAND:
      // Owner-drawn buttons also report double clicks; a double click is one click, not two actions.
      if (HIWORD(first) != BN_CLICKED) return 0;
      switch (w->launcher.handle_action(LOWORD(first)).kind) {
        case ActionKind::help: message_box(window, help_text(), text::help_caption, box::information); break;
        case ActionKind::settings: show_settings_window(*w->owned); break;
        case ActionKind::suite_link: show_suite_link_window(*w->owned); break;
        default: break;
      }
      return 0;
    case WM_ACTIVATE: keep_focus(window, first, w->focus); return 0;
    // Enter presses the focused button.
    case DM_GETDEFID: return default_button(window, DLGC_BUTTON, 0);
    case WM_TIMER: w->launcher.timer_tick(); return 0;
    case wake_message: apply_pending_updates(window, *w); return 0;
    case WM_CLOSE:
      w->launcher.log().write("Tarnbeck Desktop window closed");
      DefWindowProcW(window, message, first, second);
      return 0;
    case WM_DESTROY: PostQuitMessage(0); return 0;
  }
  return DefWindowProcW(window, message, first, second);
}

}  // namespace

Failure run_main_window(const std::filesystem::path& root, Launcher& launcher, LauncherState& state) {
  HINSTANCE instance = GetModuleHandleW(nullptr);
  DrawingResources resources(layout::logo(root));
  Window w{launcher, state, resources};
  std::vector<std::string> none;
  // Read before the window exists, because WM_CREATE builds the controls from it during
  // CreateWindowExW.
  w.shown = state.take(none);

  auto class_name = utf16_ptr(window_class_name);
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof window_class;
  window_class.style = CS_HREDRAW | CS_VREDRAW;
  window_class.lpfnWndProc = window_procedure;
  window_class.hInstance = instance;
  window_class.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
  window_class.hbrBackground = resources.brush(Brush::background);
  window_class.lpszClassName = pointer_or_null(class_name);
  if (!RegisterClassExW(&window_class)) return "could not register window: " + system_error_text(GetLastError());

  auto title = utf16_ptr(window_title());
  HWND window = CreateWindowExW(WS_EX_APPWINDOW, pointer_or_null(class_name), pointer_or_null(title),
                                WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_CLIPCHILDREN, window_x, window_y,
                                window_width, window_height, nullptr, nullptr, instance, &w);
  if (!window) return "could not create window: " + system_error_text(GetLastError());
  OwnedWindowContext owned{window, root, launcher, state, resources};
  // The owned windows keep a pointer to this local; Windows destroys them along with their owner,
  // before this function returns.
  w.owned = &owned;
  // Posting returns at once and works from another thread, so the state can wake the window
  // without touching its controls. It is installed before window_started, so that updates from
  // work begun there reach the window.
  state.set_wake([window] { PostMessageW(window, wake_message, 0, 0); });
  use_dialog_keys(window);
  ShowWindow(window, SW_SHOW);
  UpdateWindow(window);
  SetTimer(window, timer_id, timer_period_ms, nullptr);
  launcher.window_started();

  MSG message;
  // GetMessageW returns 0 for WM_QUIT and -1 on an error; both end the loop.
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    if (handle_dialog_keys(message)) continue;
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  // Background tasks can outlast the window; without this they would go on posting to a dead
  // handle.
  state.set_wake(nullptr);
  return std::nullopt;
}

}  // namespace tarnbeck::desktop
