/*
 * Gives plain windows dialog-like keyboard handling. A window property marks those that take part,
 * and the message loop offers each message to handle_dialog_keys before dispatching it.
 */
#include "win32/dialog_keys.h"

namespace tarnbeck::desktop {
namespace {

constexpr const wchar_t* mark = L"TarnbeckDialogKeys";

}  // namespace

// The value must be non-zero, because GetPropW returns null for a window without the property.
void use_dialog_keys(HWND window) { SetPropW(window, mark, reinterpret_cast<HANDLE>(1)); }

bool handle_dialog_keys(MSG& message) {
  // Only keyboard messages go further; IsDialogMessageW never sees the others.
  if (message.message < WM_KEYFIRST || message.message > WM_KEYLAST) return false;
  HWND root = GetAncestor(message.hwnd, GA_ROOT);
  return root && GetPropW(root, mark) && IsDialogMessageW(root, &message);
}

LRESULT default_button(HWND window, UINT focus_codes, int fallback) {
  HWND focus = GetFocus();
  if (focus && IsChild(window, focus) && (SendMessageW(focus, WM_GETDLGCODE, 0, 0) & focus_codes)) {
    // The high word DC_HASDEFID tells the caller that the low word holds a control ID.
    return MAKELRESULT(GetDlgCtrlID(focus), DC_HASDEFID);
  }
  return fallback ? MAKELRESULT(fallback, DC_HASDEFID) : 0;
}

void keep_focus(HWND window, WPARAM activation, HWND& saved) {
  if (LOWORD(activation) == WA_INACTIVE) {
    HWND focus = GetFocus();
    if (focus && IsChild(window, focus)) saved = focus;
    return;
  }
  // The saved control may have been destroyed or moved to another parent meanwhile, so it is
  // checked before use.
  HWND target = saved && IsWindow(saved) && IsChild(window, saved) ? saved : GetNextDlgTabItem(window, nullptr, FALSE);
  if (target) SetFocus(target);
}

}  // namespace tarnbeck::desktop
