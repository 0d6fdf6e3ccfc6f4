/*
 * Turns terminal echo off for as long as a ConsoleEchoOff lives, and keeps the earlier mode at
 * file level too, so that a signal handler can put it back without the object.
 */
#include <csignal>
#include <termios.h>
#include <unistd.h>

#include "platform/console_echo.h"
#include "platform/posix/console_echo_restore.h"

namespace tarnbeck::platform {
namespace {

// The mode to put back, for the interrupt handler; set while echo is off.
termios saved_mode{};
volatile std::sig_atomic_t echo_is_off = 0;

}  // namespace

ConsoleEchoOff::ConsoleEchoOff() {
  termios mode{};
  if (!isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &mode) != 0) return;
  saved_ = mode.c_lflag;
  saved_mode = mode;
  // Set before the terminal changes, so an interrupt between the two steps still restores echo.
  echo_is_off = 1;
  mode.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  changed_ = tcsetattr(STDIN_FILENO, TCSAFLUSH, &mode) == 0;
  if (!changed_) echo_is_off = 0;
}

ConsoleEchoOff::~ConsoleEchoOff() {
  termios mode{};
  if (!changed_ || tcgetattr(STDIN_FILENO, &mode) != 0) return;
  mode.c_lflag = static_cast<tcflag_t>(saved_);
  tcsetattr(STDIN_FILENO, TCSAFLUSH, &mode);
  echo_is_off = 0;
}

void restore_console_echo_from_signal() {
  if (echo_is_off) tcsetattr(STDIN_FILENO, TCSANOW, &saved_mode);
}

}  // namespace tarnbeck::platform
