#pragma once

#include <string>
#include <vector>

// Splits a PowerShell script, already decoded to characters, into its single-quoted string
// literals and the code between them, the way PowerShell's tokenizer finds them. Written for
// the fuzz oracles, independent of the script generators.
namespace tarnbeck::oracle {

struct PsPiece {
  bool literal = false;  // a single-quoted literal (its value) or code (its text as written)
  std::u32string text;
};

struct PsReading {
  std::vector<PsPiece> pieces;
  bool unterminated = false;  // a string or block comment runs to the end of the script
};

// Single quotes are ' and U+2018 to U+201B; inside a literal two of them in a row (any two of
// that set) stand for the second, and one alone ends the literal. Code keeps comments, double-
// quoted strings (", U+201C to U+201E; backtick escapes) and backtick escapes as written, so a
// quote inside them opens no literal.
PsReading read_powershell(const std::u32string& script);

}  // namespace tarnbeck::oracle
