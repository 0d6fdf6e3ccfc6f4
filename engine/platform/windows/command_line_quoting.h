#pragma once

#include <string>
#include <vector>

namespace tarnbeck::platform {

// One Windows command line from separate arguments, quoted so that CommandLineToArgvW and the
// C runtime split it back into exactly these arguments (backslashes doubled before quotes).
std::string quoted_command_line(const std::vector<std::string>& arguments);

}  // namespace tarnbeck::platform
