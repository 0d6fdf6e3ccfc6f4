/*
 * Reads a file's st_ctim, which moves when the content or metadata such as the mode changes;
 * symbolic links are followed.
 */
#include "platform/file_change_time.h"

#include <sys/stat.h>

namespace tarnbeck::platform {

std::optional<std::chrono::system_clock::time_point> file_change_time(const std::filesystem::path& file) {
  struct stat status {};
  if (stat(file.c_str(), &status) != 0) return std::nullopt;
  const auto since_epoch =
      std::chrono::seconds(status.st_ctim.tv_sec) + std::chrono::nanoseconds(status.st_ctim.tv_nsec);
  // The clock may be coarser than nanoseconds, so the cast drops the rest.
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(since_epoch));
}

}  // namespace tarnbeck::platform
