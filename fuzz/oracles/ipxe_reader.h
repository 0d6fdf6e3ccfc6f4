#pragma once

#include <set>
#include <string>
#include <string_view>
#include <vector>

// How iPXE reads a script, written for the fuzz oracles from iPXE's reading rules and
// independent of the engine's generators.
namespace tarnbeck::fuzz {

// The command lines of a script: split at LF, one CR before the LF dropped, a line that then
// ends in a backslash continued by the next (the backslash removed; at the end of the script
// such a line is lost), and each line read only up to its first NUL, as iPXE hands a C string
// to its command parser.
std::vector<std::string> ipxe_lines(std::string_view script);

// Words as iPXE splits a command line: at space, tab, LF, CR, vertical tab and form feed.
std::vector<std::string> ipxe_words(std::string_view line);

// "||", "&&" and ";" end a command; a word starting with "#" starts a comment.
bool ipxe_command_end(std::string_view word);
bool ipxe_comment(std::string_view word);

// The words after the command word as iPXE's getopt reads them: options while a word starts
// with "-" (those in `with_argument` take the next word too); "--" ends the options and is
// none itself; the rest are positional.
struct IpxeArguments {
  std::vector<std::string> options;
  std::vector<std::string> positional;
};
IpxeArguments ipxe_arguments(const std::vector<std::string>& words, const std::set<std::string>& with_argument);

}  // namespace tarnbeck::fuzz
