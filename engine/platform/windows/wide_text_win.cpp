/*
 * Converts text between UTF-8 and UTF-16, calling the Windows function once to measure and once to
 * fill.
 */
#include "platform/windows/wide_text.h"

#include <windows.h>

namespace tarnbeck::platform {

std::wstring widen(const std::string& utf8) {
  // Windows rejects a zero length, so empty text returns early.
  if (utf8.empty()) return {};
  // The explicit length means no terminator is counted: the bytes C3 BC give one unit, 00FC.
  int length = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring result(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), result.data(), length);
  return result;
}

std::string narrow(const std::wstring& utf16) {
  if (utf16.empty()) return {};
  int length =
      WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), nullptr, 0, nullptr, nullptr);
  std::string result(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), result.data(), length, nullptr,
                      nullptr);
  return result;
}

}  // namespace tarnbeck::platform
