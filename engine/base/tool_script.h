#pragma once

#include <string>
#include <vector>

#include "platform/host.h"

namespace tarnbeck {

// A tool script of the install root's tools folder as Windows PowerShell runs it:
// powershell.exe -NoProfile -ExecutionPolicy Bypass -File {script} followed by the named
// parameters, each name followed by its value (a switch by its name alone).
platform::ProcessRequest tool_script_request(const std::string& script, const std::vector<std::string>& parameters);

}  // namespace tarnbeck
