/*
 * Reads folders from environment variables; an unset variable gives no value and an empty one an
 * empty path, but home_folder treats both as missing.
 */
#include "platform/environment.h"

#include <windows.h>

#include <string>

#include "platform/windows/wide_text.h"

namespace tarnbeck::platform {

std::optional<std::filesystem::path> environment_folder(const char* name) {
  std::wstring wide_name = widen(name);
  DWORD size = GetEnvironmentVariableW(wide_name.c_str(), nullptr, 0);
  if (size == 0) {
    if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    return std::filesystem::path();
  }
  std::wstring value(size, L'\0');
  DWORD length = GetEnvironmentVariableW(wide_name.c_str(), value.data(), size);
  // The first call counts the terminating null and the second does not: 5, then 4 for "C:\A". A
  // value that grew in between gives an empty path.
  value.resize(length < size ? length : 0);
  return std::filesystem::path(value);
}

std::optional<std::filesystem::path> home_folder() {
  auto home = environment_folder("USERPROFILE");
  if (!home || home->empty()) return std::nullopt;
  return home;
}

}  // namespace tarnbeck::platform
