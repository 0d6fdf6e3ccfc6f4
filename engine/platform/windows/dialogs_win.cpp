/*
 * Shows message boxes that have no owner window, returning the pressed button's ID, and hides the
 * console window if there is one.
 */
#include <windows.h>

#include "platform/dialogs.h"
#include "platform/windows/wide_text.h"

namespace tarnbeck::platform {

int diagnostic_message(const std::string& text, const std::string& title, unsigned style) {
  return MessageBoxW(nullptr, widen(text).c_str(), widen(title).c_str(), style | MB_SETFOREGROUND);
}

void hide_diagnostic_console() {
  if (HWND console = GetConsoleWindow()) ShowWindow(console, SW_HIDE);
}

}  // namespace tarnbeck::platform
