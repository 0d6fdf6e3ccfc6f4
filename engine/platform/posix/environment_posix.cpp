/*
 * Reads folders from environment variables: an unset one gives nullopt, a set but empty one an
 * empty path, which home_folder turns into nullopt too.
 */
#include "platform/environment.h"

#include <cstdlib>

namespace tarnbeck::platform {

std::optional<std::filesystem::path> environment_folder(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return std::nullopt;
  return std::filesystem::path(value);
}

std::optional<std::filesystem::path> home_folder() {
  auto home = environment_folder("HOME");
  if (!home || home->empty()) return std::nullopt;
  return home;
}

}  // namespace tarnbeck::platform
