/*
 * Tries each PATH folder in order and stops at the first where access allows execution.
 */
#include "platform/program_search.h"

#include <unistd.h>

#include <cstdlib>
#include <string_view>

namespace tarnbeck::platform {

bool program_on_search_path(const std::string& name) {
  if (name.empty() || name.find('/') != std::string::npos) return false;
  const char* path = std::getenv("PATH");
  std::string_view rest = path ? path : "";
  while (true) {
    std::size_t colon = rest.find(':');
    std::string folder(rest.substr(0, colon));
    // An empty entry means the current folder: "/bin::/usr/bin" gives "/bin/x", "./x" and
    // "/usr/bin/x".
    std::string candidate = (folder.empty() ? std::string(".") : folder) + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) return true;
    if (colon == std::string_view::npos) return false;
    rest.remove_prefix(colon + 1);
  }
}

}  // namespace tarnbeck::platform
