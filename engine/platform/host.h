#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace tarnbeck::platform {

// A program to run: the program first, then its arguments, each passed as one argument.
struct ProcessRequest {
  std::vector<std::string> arguments;
  // Empty: the engine's own working folder.
  std::filesystem::path working_folder;
  // Captured: standard output and standard error are collected and returned. Passed through:
  // the child writes to the engine's own console.
  bool capture_output = true;
  // Windows only: the child gets a console window of its own.
  bool new_console = false;
  // Windows only: the child gets no console window at all (a program that shows a window of its
  // own, such as a PowerShell dialog).
  bool no_window = false;
  // With capture_output: standard error is collected apart, in ProcessResult::error_output.
  bool separate_error_output = false;
  // Variables added to (or replacing those of) the engine's own environment. Secrets travel
  // here rather than on the command line, which other users of the machine can read.
  std::vector<std::pair<std::string, std::string>> environment;
  // Written to the child's standard input, which is then closed; without it the child reads
  // nothing.
  std::string input;
};

struct ProcessResult {
  ProcessResult(int exit_code = 0, std::string output = "", std::string error_output = "")
      : exit_code(exit_code), output(std::move(output)), error_output(std::move(error_output)) {}

  int exit_code;
  std::string output;        // captured standard output and standard error, in arrival order
  std::string error_output;  // captured standard error, when separate_error_output asked for it
};

// Everything the engine asks of the machine it runs on, so that tests can play another host:
// which operating system it is, running programs, the computer name and the browser.
class Host {
 public:
  virtual ~Host() = default;

  virtual bool is_windows() const = 0;
  // Runs the program to its end. A program that cannot be started fails with an error naming it.
  virtual ProcessResult run(const ProcessRequest& request) = 0;
  // True when the program can be started by its bare name from the search path.
  virtual bool has_program(const std::string& name) const = 0;
  // COMPUTERNAME when set, else the host name; cut at its first dot, case kept.
  virtual std::string computer_name() const = 0;
  // Opens the address in the default web browser; false when that could not be started.
  virtual bool open_in_browser(const std::string& url) = 0;
};

// The machine the engine runs on.
Host& real_host();

}  // namespace tarnbeck::platform
