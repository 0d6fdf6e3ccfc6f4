#include "platform/file_change_time.h"

#include <windows.h>

namespace tarnbeck::platform {

std::optional<std::chrono::system_clock::time_point> file_change_time(const std::filesystem::path& file) {
  // Attributes only, shared every way: a file another program is still writing can be examined.
  HANDLE handle =
      CreateFileW(file.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return std::nullopt;
  FILE_BASIC_INFO info{};
  const bool read = GetFileInformationByHandleEx(handle, FileBasicInfo, &info, sizeof info);
  CloseHandle(handle);
  if (!read) return std::nullopt;
  // 100-nanosecond ticks since 1601-01-01; the Unix epoch is 11644473600 seconds later.
  const long long ticks = info.ChangeTime.QuadPart - 116444736000000000LL;
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::nanoseconds(ticks * 100)));
}

}  // namespace tarnbeck::platform
