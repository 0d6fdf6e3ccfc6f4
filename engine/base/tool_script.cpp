/*
 * Builds the command line for a tool script without starting it; the parameters must come after
 * -File and the path, because PowerShell hands everything following them to the script.
 */
#include "base/tool_script.h"

#include "base/paths.h"
#include "base/settings.h"

namespace tarnbeck {

platform::ProcessRequest tool_script_request(const std::string& script, const std::vector<std::string>& parameters) {
  platform::ProcessRequest request;
  request.arguments = {"powershell.exe", "-NoProfile", "-ExecutionPolicy",
                       "Bypass",         "-File",      path_text(app_dir() / "tools" / script)};
  request.arguments.insert(request.arguments.end(), parameters.begin(), parameters.end());
  return request;
}

}  // namespace tarnbeck
