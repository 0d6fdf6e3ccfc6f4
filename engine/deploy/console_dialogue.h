#pragma once

#include <istream>
#include <ostream>
#include <string>

namespace tarnbeck {

// The questions of a console wizard: each prompt is printed, one line is read.
class ConsoleDialogue {
 public:
  // `console_input`: the input is the process's own standard input, so secrets are read with
  // the console's echo off.
  ConsoleDialogue(std::istream& in, std::ostream& out, bool console_input = false)
      : in_(in), out_(out), console_input_(console_input) {}

  // The answer line as typed (a trailing carriage return removed). End of input fails.
  std::string ask(const std::string& prompt);
  // The answer trimmed.
  std::string ask_trimmed(const std::string& prompt);
  // The answer trimmed, read without showing it on the console; a line end is printed after it.
  std::string ask_secret(const std::string& prompt);

  std::ostream& out() { return out_; }

 private:
  std::istream& in_;
  std::ostream& out_;
  bool console_input_;
};

}  // namespace tarnbeck
