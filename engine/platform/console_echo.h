#pragma once

namespace tarnbeck::platform {

// While it lives, what is typed on the console's standard input is not shown; a standard input
// that is not a console is left as it is.
class ConsoleEchoOff {
 public:
  ConsoleEchoOff();
  ~ConsoleEchoOff();
  ConsoleEchoOff(const ConsoleEchoOff&) = delete;
  ConsoleEchoOff& operator=(const ConsoleEchoOff&) = delete;

 private:
  bool changed_ = false;
  unsigned long saved_ = 0;
};

}  // namespace tarnbeck::platform
