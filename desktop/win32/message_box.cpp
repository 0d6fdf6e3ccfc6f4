/*
 * Converts text and caption to UTF-16 for MessageBoxW, then blocks until the user answers and
 * returns the chosen button.
 */
#include "win32/message_box.h"

#include "utf16/windows_text.h"

namespace tarnbeck::desktop {

int message_box(HWND owner, const std::string& text, const std::string& caption, UINT flags) {
  auto wide_text = utf16_ptr(text);
  auto wide_caption = utf16_ptr(caption);
  return MessageBoxW(owner, pointer_or_null(wide_text), pointer_or_null(wide_caption), flags);
}

}  // namespace tarnbeck::desktop
