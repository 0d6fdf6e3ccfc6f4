#include <termios.h>
#include <unistd.h>

#include "platform/console_echo.h"

namespace tarnbeck::platform {

ConsoleEchoOff::ConsoleEchoOff() {
  termios mode{};
  if (!isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &mode) != 0) return;
  saved_ = mode.c_lflag;
  mode.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  changed_ = tcsetattr(STDIN_FILENO, TCSAFLUSH, &mode) == 0;
}

ConsoleEchoOff::~ConsoleEchoOff() {
  termios mode{};
  if (!changed_ || tcgetattr(STDIN_FILENO, &mode) != 0) return;
  mode.c_lflag = static_cast<tcflag_t>(saved_);
  tcsetattr(STDIN_FILENO, TCSAFLUSH, &mode);
}

}  // namespace tarnbeck::platform
