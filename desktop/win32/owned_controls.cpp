/*
 * Builds and reads the plain child controls of owned windows. The add functions pick a window
 * class and styles and share one helper, which converts the text, creates the control and sets its
 * font; a failed creation gives null. The caller keeps the handles it wants to read back.
 */
#include "win32/owned_controls.h"

#include "base/text.h"
#include "win32/drawing_resources.h"
#include "utf16/windows_text.h"

namespace tarnbeck::desktop {
namespace {

HWND add_control(HWND parent, const wchar_t* kind, int id, const Rect& r, const std::string& text, DWORD style,
                 HFONT font) {
  auto wide = utf16_ptr(text);
  HWND control =
      CreateWindowExW(0, kind, pointer_or_null(wide), WS_CHILD | WS_VISIBLE | style, r.x, r.y, r.w, r.h, parent,
                      reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), GetModuleHandleW(nullptr), nullptr);
  if (control) SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
  return control;
}

}  // namespace

HWND add_owned_text(HWND parent, int id, const Rect& r, const std::string& text, HFONT font) {
  return add_control(parent, L"STATIC", id, r, text, SS_NOPREFIX, font);
}

HWND add_owned_edit(HWND parent, int id, const Rect& r, const std::string& text, HFONT font, DWORD extra_style) {
  return add_control(parent, L"EDIT", id, r, text, WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL | extra_style, font);
}

HWND add_owned_checkbox(HWND parent, int id, const Rect& r, const std::string& label, bool checked, HFONT font) {
  HWND box = add_control(parent, L"BUTTON", id, r, label, WS_TABSTOP | BS_AUTOCHECKBOX, font);
  // BS_AUTOCHECKBOX toggles itself on a click, so only the first state is set.
  if (box) SendMessageW(box, BM_SETCHECK, checked ? BST_CHECKED : BST_UNCHECKED, 0);
  return box;
}

HWND add_owned_button(HWND parent, int id, const Rect& r, const std::string& label, HFONT font, DWORD extra_style) {
  return add_control(parent, L"BUTTON", id, r, label, WS_TABSTOP | extra_style, font);
}

std::string read_control_text(HWND control) {
  if (!control) return {};
  int length = GetWindowTextLengthW(control);
  // The extra place is for the terminating null. For "abc" the length is 3, the buffer 4 and the
  // copied count 3; resizing to that count drops the terminator and whatever the length
  // overestimated.
  std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
  int copied = GetWindowTextW(control, text.data(), length + 1);
  text.resize(static_cast<std::size_t>(copied < 0 ? 0 : copied));
  return trim(narrow(text));
}

// A second registration of the same name in this process fails, so callers remember that the first
// one succeeded.
bool register_owned_class(const wchar_t* name, WNDPROC procedure, HBRUSH background) {
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof window_class;
  window_class.style = CS_HREDRAW | CS_VREDRAW;
  window_class.lpfnWndProc = procedure;
  window_class.hInstance = GetModuleHandleW(nullptr);
  window_class.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
  window_class.hbrBackground = background;
  window_class.lpszClassName = name;
  return RegisterClassExW(&window_class) != 0;
}

LRESULT owned_static_colours(WPARAM dc, HBRUSH white) {
  SetBkMode(reinterpret_cast<HDC>(dc), TRANSPARENT);
  SetTextColor(reinterpret_cast<HDC>(dc), colour_ref(colour::dark));
  // Windows paints the background with the returned brush but leaves it to its owner.
  return reinterpret_cast<LRESULT>(white);
}

}  // namespace tarnbeck::desktop
