/*
 * Forces a file's buffered data to disk and returns the system's error code on failure.
 */
#include "platform/file_sync.h"

#include <windows.h>

namespace tarnbeck::platform {

std::error_code sync_file(const std::filesystem::path& file) {
  // FlushFileBuffers needs write access; full sharing lets this open succeed beside other handles
  // that are still in use.
  HANDLE handle = CreateFileW(file.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return {static_cast<int>(GetLastError()), std::system_category()};
  std::error_code result;
  // The error is taken before CloseHandle, which could overwrite it.
  if (!FlushFileBuffers(handle)) result = {static_cast<int>(GetLastError()), std::system_category()};
  CloseHandle(handle);
  return result;
}

}  // namespace tarnbeck::platform
