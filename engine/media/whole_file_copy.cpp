/*
 * Puts a file in place in one step. copy_file_whole fills a sibling and hands it to
 * platform::replace_file; move_file_whole tries replace_file on the source itself before falling
 * back on that copy.
 */
#include "media/whole_file_copy.h"

#include <atomic>
#include <string>
#include <system_error>

#include "base/paths.h"
#include "platform/process_info.h"
#include "platform/shared_file.h"

namespace tarnbeck {
namespace {

namespace fs = std::filesystem;

fs::path temporary_beside(const fs::path& target) {
  // The process id keeps processes apart and the serial keeps calls apart.
  static std::atomic<unsigned> serial{0};
  fs::path temporary = target;
  temporary += ".partial" + std::to_string(platform::current_process_id()) + "-" + std::to_string(serial++);
  return temporary;
}

}  // namespace

void copy_file_whole(const fs::path& source, const fs::path& target) {
  const fs::path temporary = temporary_beside(target);
  try {
    fs::copy_file(source, temporary, fs::copy_options::overwrite_existing);
    // Set before the replacement, so the target appears with its final time.
    fs::last_write_time(temporary, fs::last_write_time(source));
    if (std::error_code error = platform::replace_file(temporary, target))
      throw std::system_error(error, "Could not replace " + path_text(target));
  } catch (...) {
    // A failed removal must not displace the exception being rethrown.
    std::error_code ignored;
    fs::remove(temporary, ignored);
    throw;
  }
}

void move_file_whole(const fs::path& source, const fs::path& target) {
  std::error_code error = platform::replace_file(source, target);
  if (!error) return;
  copy_file_whole(source, target);
  fs::remove(source, error);
}

}  // namespace tarnbeck
