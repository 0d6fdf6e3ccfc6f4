/*
 * Turns an error code into readable text that ends with the number.
 */
#include "platform/windows/winhttp_support.h"

#include "platform/windows/wide_text.h"

namespace tarnbeck::platform {

std::string winhttp_error_text(DWORD code) {
  wchar_t* text = nullptr;
  DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_FROM_SYSTEM;
  HMODULE winhttp = GetModuleHandleW(L"winhttp.dll");
  // WinHTTP's own codes, 12000 to 12999, are looked up in its loaded module first and then in the
  // system's table.
  if (winhttp && code >= WINHTTP_ERROR_BASE && code <= WINHTTP_ERROR_BASE + 999) flags |= FORMAT_MESSAGE_FROM_HMODULE;
  DWORD length = FormatMessageW(flags, winhttp, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string message = length ? narrow(std::wstring(text, length)) : std::string();
  // FormatMessageW allocated the text; after a failure the pointer is still null, which LocalFree
  // accepts.
  LocalFree(text);
  while (!message.empty() &&
         (message.back() == '\n' || message.back() == '\r' || message.back() == ' ' || message.back() == '.'))
    message.pop_back();
  if (message.empty()) message = "WinHTTP error";
  return message + " (error " + std::to_string(code) + ")";
}

}  // namespace tarnbeck::platform
