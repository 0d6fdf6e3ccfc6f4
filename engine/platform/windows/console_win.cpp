#include "platform/console.h"

#include <windows.h>
#include <shellapi.h>

#include "platform/windows/wide_text.h"

namespace tarnbeck::platform {

void prepare_console() { SetConsoleOutputCP(CP_UTF8); }

bool standard_input_is_terminal() {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode) != 0;
}

std::vector<std::string> command_arguments(int, char**) {
  // The narrow argv is in the ANSI code page; the wide command line keeps every character.
  int count = 0;
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::string> arguments;
  for (int i = 1; wide && i < count; ++i) arguments.push_back(narrow(wide[i]));
  if (wide) LocalFree(wide);
  return arguments;
}

}  // namespace tarnbeck::platform
