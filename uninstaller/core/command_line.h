#pragma once

#include <string>
#include <vector>

namespace tarnbeck::uninstaller {

// One Windows command line from a program and its arguments, quoted so that the C runtime's
// parser gives back exactly these arguments: an argument with a space, a tab or a quote (or an
// empty one) is put in double quotes, with its quotes and the backslashes before them escaped.
std::string windows_command_line(const std::vector<std::string>& arguments);

}  // namespace tarnbeck::uninstaller
