/*
 * Converts text between UTF-8 and the wide strings of Windows calls, and builds readable error
 * messages on top of that.
 */
#include "utf16/windows_text.h"

#include "utf16/utf16_text.h"

namespace tarnbeck {

std::optional<std::wstring> utf16_ptr(const std::string& utf8) {
  auto text = utf16_text(utf8);
  if (!text) return std::nullopt;
  // Windows has a 16-bit wchar_t, so the units copy one for one.
  return std::wstring(text->begin(), text->end());
}

std::string narrow(const std::wstring& utf16) {
  // WideCharToMultiByte reports a length of zero as an error, so empty text returns early.
  if (utf16.empty()) return {};
  // The first call only measures; the second fills a buffer of exactly that size.
  int size =
      WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), out.data(), size, nullptr, nullptr);
  return out;
}

std::string system_error_text(DWORD code) {
  // FormatMessageW allocates this buffer itself, so it must be released with LocalFree.
  wchar_t* buffer = nullptr;
  DWORD length =
      FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                     nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring text = length ? std::wstring(buffer, length) : L"error " + std::to_wstring(code);
  if (buffer) LocalFree(buffer);
  while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ')) text.pop_back();
  return narrow(text);
}

}  // namespace tarnbeck
