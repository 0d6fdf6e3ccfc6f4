/*
 * Replaces a path's permissions so that its owner alone has access: 0700 for a folder, 0600 for
 * anything else, with links followed.
 */
#include "platform/owner_only.h"

namespace tarnbeck::platform {

std::error_code make_owner_only(const std::filesystem::path& path) {
  namespace fs = std::filesystem;
  std::error_code error;
  bool folder = fs::is_directory(path, error);
  if (error) return error;
  fs::permissions(path, folder ? fs::perms::owner_all : fs::perms::owner_read | fs::perms::owner_write,
                  fs::perm_options::replace, error);
  return error;
}

}  // namespace tarnbeck::platform
