/*
 * Tells whether Windows finds a program by its bare name; empty names and names with a slash are
 * refused first.
 */
#include "platform/program_search.h"

#include <windows.h>

#include "platform/windows/wide_text.h"

namespace tarnbeck::platform {

bool program_on_search_path(const std::string& name) {
  if (name.empty() || name.find_first_of("/\\") != std::string::npos) return false;
  wchar_t found[MAX_PATH];
  // The extension is added only to a name that has none.
  return SearchPathW(nullptr, widen(name).c_str(), L".exe", MAX_PATH, found, nullptr) > 0;
}

}  // namespace tarnbeck::platform
