/*
 * Appends to files and reads the local time through POSIX calls.
 */
#include <fcntl.h>
#include <unistd.h>

#include "core/append_file.h"

namespace tarnbeck::desktop {

bool append_file(const std::filesystem::path& file, std::string_view bytes) {
  // O_APPEND moves to the end and writes as one step, so no separate seek can race with another
  // writer.
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  ssize_t written = ::write(fd, bytes.data(), bytes.size());
  ::close(fd);
  // A short write counts as failure, although its bytes stay in the file.
  return written == static_cast<ssize_t>(bytes.size());
}

std::tm local_time_now() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return local;
}

}  // namespace tarnbeck::desktop
