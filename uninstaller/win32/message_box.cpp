/*
 * Shows UTF-8 text in a message box by converting it to UTF-16, and returns the identifier of the
 * chosen button.
 */
#include "win32/message_box.h"

#include "utf16/windows_text.h"

namespace tarnbeck::uninstaller {

int message_box(const std::string& text, const std::string& caption, UINT flags) {
  auto wide_text = utf16_ptr(text);
  auto wide_caption = utf16_ptr(caption);
  return MessageBoxW(nullptr, pointer_or_null(wide_text), pointer_or_null(wide_caption), flags);
}

}  // namespace tarnbeck::uninstaller
