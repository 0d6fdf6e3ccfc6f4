#include <windows.h>

#include <cerrno>
#include <fstream>

#include "platform/new_file.h"

namespace tarnbeck::platform {

// Windows files have no modes; CREATE_NEW creates only a name that is free, and the stream then
// opens what was created.
std::unique_ptr<std::ostream> create_new_file(const std::filesystem::path& file, std::optional<std::filesystem::perms>,
                                              std::error_code& error) {
  HANDLE handle = ::CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    error = std::error_code(static_cast<int>(::GetLastError()), std::system_category());
    return nullptr;
  }
  ::CloseHandle(handle);
  auto out = std::make_unique<std::ofstream>(file, std::ios::binary | std::ios::trunc);
  if (!*out) {
    error = std::error_code(EIO, std::generic_category());
    return nullptr;
  }
  error.clear();
  return out;
}

}  // namespace tarnbeck::platform
