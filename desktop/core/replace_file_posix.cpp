/*
 * Replaces a file through POSIX rename, which swaps the target atomically and fails across file
 * systems; the errno text becomes the failure.
 */
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "core/replace_file.h"

namespace tarnbeck::desktop {

Failure replace_file(const std::filesystem::path& source, const std::filesystem::path& target) {
  if (std::rename(source.c_str(), target.c_str()) == 0) return std::nullopt;
  return std::string(std::strerror(errno));
}

}  // namespace tarnbeck::desktop
