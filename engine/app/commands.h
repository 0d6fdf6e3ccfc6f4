#pragma once

#include "app/command_line.h"

namespace tarnbeck {

// Loads the configuration, runs the first command that applies (or the server run) and turns
// an uncaught error into the "Tarnbeck failed: " record, the "ERROR: " line and exit code 1.
int run_command(const CommandLine& line);

}  // namespace tarnbeck
