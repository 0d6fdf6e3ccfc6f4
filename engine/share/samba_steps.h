#pragma once

#include <string>
#include <vector>

#include "platform/host.h"

namespace tarnbeck {

// The message for a missing Samba program: the package to install; empty for other programs.
std::string missing_samba_package(const std::string& program);

// Runs one program of the Samba share set-up. A program that cannot start names the package to
// install where it is one of Samba's; one that ends with an error fails the whole run with the
// step's name and the program's output. With `may_fail`, the result is returned whatever it is.
platform::ProcessResult run_samba_step(platform::Host& host, std::vector<std::string> arguments,
                                       const std::string& step, const std::string& input = "", bool may_fail = false);

}  // namespace tarnbeck
