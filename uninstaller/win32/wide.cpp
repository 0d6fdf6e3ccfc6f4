/*
 * Converts between the UTF-8 used in the program's own strings and the UTF-16 of the Windows
 * calls, and turns system error codes into text. Both conversions call the system twice, first for
 * the size and then for the text.
 */
#include "win32/wide.h"

namespace tarnbeck::uninstaller {

std::optional<std::wstring> utf16_ptr(const std::string& utf8) {
  // Windows would stop reading at an inner NUL and act on a shortened path or command, so such
  // text is refused.
  if (utf8.find('\0') != std::string::npos) return std::nullopt;
  // The conversion call reports an error for a length of zero.
  if (utf8.empty()) return std::wstring();
  int size = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), size);
  return out;
}

std::string narrow(const std::wstring& utf16) {
  if (utf16.empty()) return {};
  int size =
      WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), out.data(), size, nullptr, nullptr);
  return out;
}

std::string system_error_text(DWORD code) {
  wchar_t* buffer = nullptr;
  DWORD length =
      FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                     nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  // A code without a system message still gives readable text, such as "error 5".
  std::wstring text = length ? std::wstring(buffer, length) : L"error " + std::to_wstring(code);
  // The system allocated this buffer, so it has to be released with LocalFree once copied.
  if (buffer) LocalFree(buffer);
  while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ')) text.pop_back();
  return narrow(text);
}

int message_box(const std::string& text, const std::string& caption, UINT flags) {
  auto wide_text = utf16_ptr(text);
  auto wide_caption = utf16_ptr(caption);
  return MessageBoxW(nullptr, pointer_or_null(wide_text), pointer_or_null(wide_caption), flags);
}

}  // namespace tarnbeck::uninstaller
