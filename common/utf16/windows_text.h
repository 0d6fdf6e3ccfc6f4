#pragma once

#include <windows.h>

#include <optional>
#include <string>

namespace tarnbeck {

// A NUL-terminated UTF-16 copy of a UTF-8 text for the wide-character calls; nothing for a text
// that itself holds a NUL (pass `pointer_or_null` to the call then).
std::optional<std::wstring> utf16_ptr(const std::string& utf8);
inline const wchar_t* pointer_or_null(const std::optional<std::wstring>& text) {
  return text ? text->c_str() : nullptr;
}

std::string narrow(const std::wstring& utf16);

// The system's text for an error code, without the line end.
std::string system_error_text(DWORD code);

}  // namespace tarnbeck
