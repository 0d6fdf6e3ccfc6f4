/*
 * Opens and replaces files, reporting failures as error codes.
 */
#include <cerrno>
#include <cstdio>
#include <fstream>

#include "platform/shared_file.h"

namespace tarnbeck::platform {

// POSIX systems never let a reader stop a rename.
std::unique_ptr<std::istream> open_for_reading(const std::filesystem::path& file, std::error_code& error) {
  // The stream gives no reason of its own, so errno is cleared first and EIO stands in if it stays
  // 0.
  errno = 0;
  auto in = std::make_unique<std::ifstream>(file, std::ios::binary);
  if (*in) {
    error.clear();
    return in;
  }
  error = std::error_code(errno != 0 ? errno : EIO, std::generic_category());
  return nullptr;
}

std::error_code replace_file(const std::filesystem::path& source, const std::filesystem::path& target) {
  // Readers with the old file open keep its content. Across file systems rename fails with EXDEV.
  if (std::rename(source.c_str(), target.c_str()) == 0) return {};
  return std::error_code(errno, std::generic_category());
}

}  // namespace tarnbeck::platform
