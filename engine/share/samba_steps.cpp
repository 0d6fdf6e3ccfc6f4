/*
 * Starts one external program for the Samba set-up and turns both kinds of failure into a
 * std::runtime_error with a readable text. A std::system_error from the host counts as a program
 * that did not start, a non-zero exit code as a step that failed; the package lookup serves only
 * the first case.
 */
#include "share/samba_steps.h"

#include <stdexcept>
#include <system_error>

#include "base/text.h"

namespace tarnbeck {
std::string missing_samba_package(const std::string& program) {
  if (program == "net" || program == "smbpasswd" || program == "smbcontrol")
    return "Samba is not installed: install the samba package (it provides net and smbpasswd) to share Windows "
           "media from Linux";
  if (program == "smbclient")
    return "smbclient is not installed: install the smbclient package, which checks that Windows clients can open "
           "the share";
  return "";
}

platform::ProcessResult run_samba_step(platform::Host& host, std::vector<std::string> arguments,
                                       const std::string& step, const std::string& input, bool may_fail) {
  platform::ProcessRequest request;
  request.arguments = std::move(arguments);
  request.input = input;
  platform::ProcessResult result;
  // Refers into request.arguments, so the vector must hold at least one entry and stay unchanged
  // while the name is in use.
  const std::string& program = request.arguments.front();
  try {
    result = host.run(request);
  } catch (const std::system_error&) {
    if (std::string package = missing_samba_package(program); !package.empty()) throw std::runtime_error(package);
    throw std::runtime_error("Samba share configuration failed: " + step + ": " + program + " could not be started");
  }
  // may_fail excuses only the exit code; a program that did not start has already thrown above.
  if (result.exit_code != 0 && !may_fail) {
    std::string detail = trim(result.output);
    throw std::runtime_error("Samba share configuration failed: " + step + " (exit code " +
                             std::to_string(result.exit_code) + (detail.empty() ? "" : ": " + detail) + ")");
  }
  return result;
}

}  // namespace tarnbeck
