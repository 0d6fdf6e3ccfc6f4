#pragma once

#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace tarnbeck {

// A malformed command line; main prints the usage line and this message and exits with 2.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct CommandLine {
  bool help = false;
  // Option names without the leading dashes; the value is absent for bare options.
  std::map<std::string, std::optional<std::string>> options;
  std::optional<int> edition;
  // Every --from value, in order: the copy --install-boot-files takes the boot files from.
  std::vector<std::string> from;
  // --client-boot MAC PROGRAM, the two words as given.
  std::optional<std::pair<std::string, std::string>> client_boot;

  bool has(const std::string& name) const { return options.count(name) != 0; }
  std::optional<std::string> value(const std::string& name) const;
};

// Long options only, unambiguous prefixes, "--opt=value" and "--opt value".
CommandLine parse_command_line(const std::vector<std::string>& arguments);

std::string usage_text();  // "usage: tarnbeck [--help] ..." wrapped, with a trailing newline
std::string help_text();   // usage, description and every option with its help text

}  // namespace tarnbeck
