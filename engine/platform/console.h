#pragma once

#include <string>
#include <vector>

namespace tarnbeck::platform {

// Makes the console show UTF-8 output.
void prepare_console();

// Whether standard input is a terminal (a console on Windows) that a person types into.
bool standard_input_is_terminal();

// The program's arguments as UTF-8 text, the program name excluded.
std::vector<std::string> command_arguments(int argc, char** argv);

}  // namespace tarnbeck::platform
