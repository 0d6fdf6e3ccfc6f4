/*
 * Flushes a file to disk through a descriptor of its own, opened for reading only; an fsync error
 * is stored before close can change errno.
 */
#include "platform/file_sync.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace tarnbeck::platform {

std::error_code sync_file(const std::filesystem::path& file) {
  int handle = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (handle < 0) return {errno, std::generic_category()};
  std::error_code result;
  if (::fsync(handle) != 0) result = {errno, std::generic_category()};
  ::close(handle);
  return result;
}

}  // namespace tarnbeck::platform
