/*
 * Appends to files and reads the local time through Windows calls.
 */
#include <windows.h>

#include "core/append_file.h"

namespace tarnbeck::desktop {

// The share flags let other processes read, append to, rename or delete the file while this handle
// is open.
bool append_file(const std::filesystem::path& file, std::string_view bytes) {
  // FILE_APPEND_DATA without FILE_WRITE_DATA: every write goes to the end of the file atomically.
  HANDLE handle = CreateFileW(file.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  BOOL ok = WriteFile(handle, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  CloseHandle(handle);
  return ok && written == bytes.size();
}

std::tm local_time_now() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  // Microsoft's localtime_s takes the result first, the reverse of localtime_r.
  localtime_s(&local, &now);
  return local;
}

}  // namespace tarnbeck::desktop
