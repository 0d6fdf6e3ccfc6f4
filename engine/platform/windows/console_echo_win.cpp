/*
 * Switches off console echo for an object's lifetime and puts the saved mode back at its end.
 */
#include <windows.h>

#include "platform/console_echo.h"

namespace tarnbeck::platform {

ConsoleEchoOff::ConsoleEchoOff() {
  DWORD mode = 0;
  HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  // Fails when input is redirected; no mode is changed then.
  if (!GetConsoleMode(input, &mode)) return;
  saved_ = mode;
  changed_ = SetConsoleMode(input, mode & ~static_cast<DWORD>(ENABLE_ECHO_INPUT)) != 0;
}

ConsoleEchoOff::~ConsoleEchoOff() {
  if (changed_) SetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), static_cast<DWORD>(saved_));
}

}  // namespace tarnbeck::platform
