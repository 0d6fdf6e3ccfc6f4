#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// How cmd.exe reads the lines of a batch file (command extensions on, delayed expansion off),
// written for the fuzz oracles and independent of the engine's generators.
namespace tarnbeck::fuzz {

// Lines as cmd reads a batch file: LF ends a line and so does Ctrl-Z (0x1A).
std::vector<std::string> batch_file_lines(std::string_view file);

// Variables by upper-case name, as cmd looks them up without regard to case.
using BatchEnvironment = std::map<std::string, std::string>;

// What one line does after percent expansion and the parser's caret, quote and special
// character rules. `text` is the line as its commands receive it: "%" references replaced,
// carets removed outside quotes, quotes kept, CRs dropped, separators, redirections and block
// parentheses removed.
struct BatchLine {
  std::string text;
  int expansions = 0;     // %VAR%, %0-%9, %*, %~..., or a lone "%" that vanishes
  int separators = 0;     // & && | || outside quotes
  int redirections = 0;   // < > >> outside quotes
  int quote_toggles = 0;  // unescaped double quotes
  int blocks = 0;         // ( that opens and ) that closes a block
  bool continued = false; // ends in a lone caret, so the next line joins it
};

// Reads one line; `depth` is the number of blocks open before it and is updated.
BatchLine read_batch_line(std::string_view line, const BatchEnvironment& environment, int& depth);

// The text an echo or title command shows: what follows the command word and one delimiter.
// Nothing when the line's text does not start with that word.
std::optional<std::string> shown_text(const BatchLine& line, std::string_view command);

// `set "NAME=value"` as cmd stores it: the name up to the first "=", the value up to the last
// double quote. Nothing for another form.
std::optional<std::pair<std::string, std::string>> quoted_assignment(const BatchLine& line);

}  // namespace tarnbeck::fuzz
