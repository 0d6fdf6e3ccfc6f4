/*
 * Replaces a file through MoveFileExW. Copying is not allowed by the flags, so a move to another
 * volume fails, and write-through delays the return until the move is on disk.
 */
#include <windows.h>

#include <system_error>

#include "core/replace_file.h"

namespace tarnbeck::desktop {

Failure replace_file(const std::filesystem::path& source, const std::filesystem::path& target) {
  if (MoveFileExW(source.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return std::nullopt;
  }
  return std::system_category().message(static_cast<int>(GetLastError()));
}

}  // namespace tarnbeck::desktop
