#pragma once

#include <windows.h>

#include <string>

#include "core/window_layout.h"

namespace tarnbeck::desktop {

// The controls of the Settings and suite link windows: plain Windows controls in the shared fonts.
HWND add_owned_text(HWND parent, int id, const Rect& r, const std::string& text, HFONT font);
HWND add_owned_edit(HWND parent, int id, const Rect& r, const std::string& text, HFONT font, DWORD extra_style = 0);
HWND add_owned_checkbox(HWND parent, int id, const Rect& r, const std::string& label, bool checked, HFONT font);
HWND add_owned_button(HWND parent, int id, const Rect& r, const std::string& label, HFONT font, DWORD extra_style = 0);

// The control's text with white space trimmed from both ends; empty for a null handle.
std::string read_control_text(HWND control);

// Registers an owned window's class once per run: arrow cursor, white background, redrawn on
// resizing; false with the system's error when that fails.
bool register_owned_class(const wchar_t* name, WNDPROC procedure, HBRUSH background);

// Dark text on the window's white background, for WM_CTLCOLORSTATIC.
LRESULT owned_static_colours(WPARAM dc, HBRUSH white);

}  // namespace tarnbeck::desktop
