#pragma once

#include <windows.h>

namespace tarnbeck::desktop {

// Dialog-style keyboard use for the launcher's plain windows: Tab and Shift+Tab move between
// WS_TABSTOP controls, Enter presses the default button, Escape sends IDCANCEL.

// Marks a top-level window for the dialog keys; the mark goes with the window.
void use_dialog_keys(HWND window);

// For the message loop: true when the message was a dialog key of a marked window and has been
// handled (it must then not be dispatched).
bool handle_dialog_keys(MSG& message);

// The answer to DM_GETDEFID: the focused control when it answers WM_GETDLGCODE with any of
// `focus_codes`, otherwise `fallback` (0: no default button).
LRESULT default_button(HWND window, UINT focus_codes, int fallback);

// WM_ACTIVATE: remembers the focused control when the window loses activation and gives it back
// (or the first tab stop) when it regains it, as dialogs do.
void keep_focus(HWND window, WPARAM activation, HWND& saved);

}  // namespace tarnbeck::desktop
