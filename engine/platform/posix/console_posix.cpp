/*
 * Console helpers; the argument list leaves out the program name, and an argc of 0 gives an empty
 * list.
 */
#include "platform/console.h"

#include <unistd.h>

namespace tarnbeck::platform {

void prepare_console() {}

bool standard_input_is_terminal() { return ::isatty(STDIN_FILENO) == 1; }

std::vector<std::string> command_arguments(int argc, char** argv) {
  return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

}  // namespace tarnbeck::platform
