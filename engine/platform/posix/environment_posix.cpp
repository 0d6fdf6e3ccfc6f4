#include "platform/environment.h"

#include <cstdlib>

namespace tarnbeck::platform {

std::optional<std::filesystem::path> environment_folder(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return std::nullopt;
  return std::filesystem::path(value);
}

}  // namespace tarnbeck::platform
