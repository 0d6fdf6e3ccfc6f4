#pragma once

#include <string>

namespace tarnbeck::platform {

// True when a program of that name can be started from the search path (PATH; on Windows also
// with the extension .exe appended).
bool program_on_search_path(const std::string& name);

}  // namespace tarnbeck::platform
