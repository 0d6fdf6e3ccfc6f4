/*
 * Opens a URL with the program Windows has registered for it.
 */
#include "platform/browser.h"

#include <windows.h>
#include <shellapi.h>

#include "platform/windows/wide_text.h"

namespace tarnbeck::platform {

bool open_in_browser(const std::string& url) {
  auto result = ShellExecuteW(nullptr, L"open", widen(url).c_str(), nullptr, nullptr, SW_SHOWNORMAL);
  // The result is a number, not a real handle; values up to 32 are errors.
  return reinterpret_cast<INT_PTR>(result) > 32;
}

}  // namespace tarnbeck::platform
